// The QML tests: each tst_*.qml of qmltests/ runs against the module as the
// program loads it, with recording fakes (qmltests/fakes/) as the context
// properties "app" (C++: its invokables start in capitals, which QML functions cannot),
// "libMgmtHelper" and "library" and as the type
// ServerSession, and the real text validator. Any QML warning fails the run.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStringList>
#include <QtQuickTest>

#include "pcapp/library/event.h"
#include "pcapp/library/picture.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/text_validator.h"
#include "qmltests/fake_app.h"

namespace {

QMutex g_warningsMutex;
QStringList g_warnings;  // guarded by g_warningsMutex

void Record(const QString& warning) {
  QMutexLocker lock(&g_warningsMutex);
  g_warnings << warning;
}

QtMessageHandler g_previousHandler = nullptr;

void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString category = QString::fromLatin1(context.category ? context.category : "");
  if (type != QtDebugMsg && type != QtInfoMsg && (category == "qml" || category == "js" || category.startsWith("qt.qml"))) {
    Record(message);
  }
  if (g_previousHandler) g_previousHandler(type, context, message);
}

QString FakeUrl(const char* file) { return QStringLiteral(KELVO_UI_QML_TESTS "/fakes/") + file; }

}  // namespace

// A square of one colour per id: hue 40 x id, full saturation and value.
class ColourProvider : public QQuickImageProvider {
 public:
  ColourProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
  QPixmap requestPixmap(const QString& id, QSize*, const QSize&) override {
    QPixmap pixmap(64, 64);
    pixmap.fill(QColor::fromHsv((id.toInt() * 40) % 360, 255, 255));
    return pixmap;
  }
};

// Stories for the views to show ("stories" in QML): pictures in memory only,
// outside any library, their thumbnails from the provider "colour".
class StoryMaker : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // A story of one picture per entry of `starred`.
  Q_INVOKABLE QObject* make(const QVariantList& starred) {
    EventHandle story(new Event(nullptr));
    for (int i = 0; i < starred.size(); ++i)
      new Picture(story.get(), "image://colour/" + std::to_string(i), starred[i].toBool(), 0);
    m_stories.push_back(story);
    QQmlEngine::setObjectOwnership(story.get(), QQmlEngine::CppOwnership);
    return story.get();
  }

 private:
  std::vector<EventHandle> m_stories;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    g_previousHandler = qInstallMessageHandler(MessageHandler);
    RegisterKelvoQmlModule();
    // Registered after the module: main.qml's session is the recording fake.
    qmlRegisterType(QUrl::fromLocalFile(FakeUrl("FakeServerSession.qml")), "com.kelvo.qml", 1, 0, "ServerSession");
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    AddKelvoQmlImportPath(*engine);
    connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) Record(error.toString());
    });
    QQmlContext* context = engine->rootContext();
    context->setContextProperty("textValidator", new TextValidator(engine));
    context->setContextProperty("appBackgroundColor", QColor(0x1B, 0x1B, 0x1B));
    context->setContextProperty("lfePosix", false);
    context->setContextProperty("lfePlatformName", QVariant("linux"));
    context->setContextProperty("appVersionMajor", QVariant(2));
    context->setContextProperty("appVersionMinor", QVariant(0));
    context->setContextProperty("appVersionRevision", QVariant(1));
    context->setContextProperty("appVersionBuild", QVariant("130118.4280"));
    context->setContextProperty("debugMode", false);
    context->setContextProperty("internalMode", false);
    context->setContextProperty("dynamicMode", false);
    context->setContextProperty("proMode", false);
    context->setContextProperty("kThumbnailBorderWidth", 3);
    context->setContextProperty("endpoints", Endpoints::Defaults().ViewAddresses());
    context->setContextProperty("localeHelper", new FakeLocaleHelper(engine));
    context->setContextProperty("app", new FakeApp(engine));
    context->setContextProperty("stories", new StoryMaker(engine));
    // Where tst_grabs writes its pictures of the views.
    const QString grabs = qEnvironmentVariableIsSet("KELVO_GRABS") ? qEnvironmentVariable("KELVO_GRABS")
                                                                   : QStringLiteral(KELVO_UI_GRABS);
    QDir().mkpath(grabs);
    context->setContextProperty("grabFolder", grabs);
    engine->addImageProvider("colour", new ColourProvider);
    // The module's listing, for the test that loads every type.
    QFile listing(":/ui/qmldir");
    listing.open(QIODevice::ReadOnly);
    context->setContextProperty("moduleListing", QString::fromUtf8(listing.readAll()));
    for (const auto& [name, file] : {std::pair{"libMgmtHelper", "FakeLibMgmtHelper.qml"}, std::pair{"library", "FakeLibrary.qml"}}) {
      QQmlComponent component(engine, QUrl::fromLocalFile(FakeUrl(file)));
      QObject* fake = component.create();
      if (!fake) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::_Exit(2);
      }
      fake->setParent(engine);
      context->setContextProperty(name, fake);
    }
  }

  void cleanupTestCase() {
    QMutexLocker lock(&g_warningsMutex);
    if (g_warnings.isEmpty()) return;
    std::fprintf(stderr, "FAIL: %lld QML warning(s):\n", static_cast<long long>(g_warnings.size()));
    for (const QString& warning : g_warnings) std::fprintf(stderr, "  %s\n", qPrintable(warning));
    std::fflush(stderr);
    std::_Exit(1);
  }
};

QUICK_TEST_MAIN_WITH_SETUP(kelvo_ui_qml, Setup)

#include "qml_test_main.moc"
