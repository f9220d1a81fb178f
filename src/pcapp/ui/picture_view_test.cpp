// The picture view's removal against a real library: deleting a story's
// only picture fades it out, returns to the library view and deletes the
// picture's row.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <memory>
#include <string>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/thumbnail_test_support.h"

namespace {

// What the picture view calls on the application object.
class App : public QObject {
  Q_OBJECT
  Q_PROPERTY(float playerX MEMBER playerX)
  Q_PROPERTY(float playerY MEMBER playerY)
  Q_PROPERTY(float playerWidth MEMBER playerWidth)
  Q_PROPERTY(float playerHeight MEMBER playerHeight)

 public:
  // The calls do nothing: they are here so that the QML finds them on the application object and
  // raises no warning, which the test would count as a failure.
  Q_INVOKABLE void ShowPlayer() {}
  Q_INVOKABLE void HidePlayer() {}
  Q_INVOKABLE void setPictureViewMode(bool) {}
  Q_INVOKABLE void pictureSelected(const QVariant&) {}
  float playerX = 0, playerY = 0, playerWidth = 0, playerHeight = 0;
};

// The root item around the view, with the names the view's surroundings offer. It starts in state
// "PICVIEW" and nothing in it changes that, so a later "NORMAL" comes from the view. open() gives
// the thumbnail its story and picture before it hands it to the view, so that setPicture gets a
// complete one.
constexpr char kPictureViewRoot[] = R"qml(
import QtQuick
import com.kelvo.qml

Item {
    id: ostrevin
    width: 1400
    height: 900
    property string state: "PICVIEW"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool inThumbAnimation: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property int topBarHeight: 41
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextActiveColor: "#ECECEC"
    property alias view: view
    signal infoStateChanged(bool shown)
    signal filterStateChanged(bool shown)
    function setThumbInView(thumb) {}
    function showMetadataDialog() {}
    function viewMenuShowInfo() {}
    function open(story, picture) {
        storyItem.eventDataModel = story
        thumb.parentEvent = storyItem
        thumb.picturePtr = picture
        view.setPicture(thumb)
    }
    Item { id: grid }
    Item { id: storyItem; property var eventDataModel: null }
    Thumbnail {
        id: thumb
        parent: grid
        indexInEvent: 0
        // As the story list's thumbnails answer it.
        function setSelected(on) { selected = on }
    }
    PictureView { id: view; anchors.fill: parent }
}
)qml";

class PictureViewTest : public ThumbnailTest::PictureFixture {};

TEST_F(PictureViewTest, DeletingAStorysOnlyPictureRemovesItsRowAndGoesBack) {
  RegisterKelvoQmlModule();
  const PictureHandle picture = NewStoredPicture();
  const std::string count = "SELECT count(*) FROM pictures WHERE pid = " + std::to_string(picture->GetPid()) + ";";
  // The row must be there first, or the count of 0 at the end would prove nothing.
  ASSERT_EQ(LibraryTest::RunSqlite(DbPath(), count), "1\n");

  QQmlEngine engine;
  AddKelvoQmlImportPath(engine);
  QStringList warnings;
  // QML reports a failed binding or an unknown name as a warning and carries on, so the warnings
  // are gathered here and checked at the end.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
    for (const QQmlError& e : errors) warnings << e.toString();
  });
  App app;
  QQmlContext* context = engine.rootContext();
  // The context properties are set before the component is created, because its bindings look
  // these names up while it is being built.
  context->setContextProperty("app", &app);
  context->setContextProperty("library", library.get());
  context->setContextProperty("proMode", false);
  context->setContextProperty("internalMode", false);
  context->setContextProperty("lfePosix", false);
  QQmlComponent component(&engine);
  component.setData(kPictureViewRoot, QUrl("qrc:/test/picture_view_root.qml"));
  // Declared after the engine, the application object and the component, so it is destroyed before
  // them and no item outlives what its bindings refer to.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();

  // A QML function with untyped parameters takes each of them as a QVariant, so both arguments are
  // wrapped in one; with the bare pointer types the call would find no match.
  QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, QVariant::fromValue(static_cast<QObject*>(story.get()))),
                            Q_ARG(QVariant, QVariant::fromValue(picture.get())));
  QObject* view = root->property("view").value<QObject*>();
  ASSERT_TRUE(view);
  QMetaObject::invokeMethod(view, "deletePicture");
  QObject* carousel = view->findChild<QObject*>("carousel");
  ASSERT_TRUE(carousel);
  // Checked straight after the call, before the event loop runs again: the deletion has begun with
  // the fade and not skipped it.
  EXPECT_TRUE(carousel->property("animating").toBool());
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return root->property("state").toString() == "NORMAL"; }, 5000));
  // The state may change before the library's work is done, so the library is drained before the
  // row is counted.
  LibraryTest::Drain(*library);
  EXPECT_EQ(LibraryTest::RunSqlite(DbPath(), count), "0\n");
  // The handle held by the test keeps the picture object usable after its row is gone.
  EXPECT_TRUE(picture->IsMarkedForDeletion());
  EXPECT_FALSE(view->property("currentPicValid").toBool());
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

}  // namespace

#include "picture_view_test.moc"
