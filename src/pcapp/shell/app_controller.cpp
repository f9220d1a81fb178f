#include "pcapp/shell/app_controller.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QNetworkReply>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <QtQml>

#include "lfe/foundation/configuration.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/locale_helper.h"
#include "pcapp/server/metrics_manager.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_sizing.h"
#include "pcapp/shell/app_version.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/lib_mgmt_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/quit_signals.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/image_thumbnail_controller.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/text_validator.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "util/log.h"
#include "util/numbered_file_names.h"
#include "util/user_folders.h"

namespace fs = std::filesystem;

namespace {

// The platform the views name in the About dialog.
QString PlatformName() {
#if defined(__APPLE__)
  return QStringLiteral("mac");
#elif defined(_WIN32)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

constexpr int kDefaultThumbnailSize = 40;
// The player sits below the picture view's top bar.
constexpr int kPlayerTopOffset = 41;

// A file-system entry that can be seen: its status is neither an error nor
// "not found".
bool Exists(const fs::path& path, std::error_code& error) {
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    error.clear();
    return false;
  }
  return !error && status.type() != fs::file_type::none;
}

// An integer setting; missing, not a number, or below `minimum`: nothing.
std::optional<int> ReadInt(const QSettings& settings, const QString& key, int minimum) {
  const QVariant value = settings.value(key);
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const int number = value.toInt(&ok);
  if (!ok || number < minimum) return std::nullopt;
  return number;
}

bool ReadBool(const QString& group, const QString& key, bool fallback) {
  QSettings settings;
  settings.beginGroup(group);
  const QVariant value = settings.value(key);
  if (!value.isValid()) return fallback;
  // Only what a boolean setting holds counts; anything else is the default.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString().trimmed().toLower();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

QString ReadResourceText(const QString& path, bool utf8) {
  // A resource stored compressed is decompressed by QFile.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.readAll();
  return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

}  // namespace

namespace {

// How long the thumbnail jobs wait for the main window to be exposed.
constexpr int kThumbnailJobsHoldMs = 5000;

// Calls `fired` once: at the window's first expose or when Fire is called,
// whichever comes first; then goes. A child of the window, so it goes with it.
class FirstExposeWatch final : public QObject {
 public:
  FirstExposeWatch(QWindow* window, std::function<void()> fired) : QObject(window), m_fired(std::move(fired)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) Fire();
    return false;
  }
  void Fire() {
    if (!m_fired) return;
    const std::function<void()> fired = std::move(m_fired);
    m_fired = nullptr;
    fired();
    deleteLater();
  }

 private:
  std::function<void()> m_fired;
};

// Counts the deferred deletions the application delivers while it is
// installed as the application's event filter.
class DeferredDeleteCounter final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DeferredDelete) ++delivered;
    return false;
  }
  int delivered = 0;
};

// Runs the deletions posted once the event loop had ended (the windows' QML
// items post their web requests' and managers' as they go), and those that
// these post in turn, until a pass delivers none. No loop runs them any more:
// a web manager left so would keep its network thread running through the
// program's exit, while the framework and the statics it uses go.
void DeliverDeferredDeletes(QCoreApplication& application) {
  DeferredDeleteCounter counter;
  application.installEventFilter(&counter);
  do {
    counter.delivered = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (counter.delivered > 0);
  application.removeEventFilter(&counter);
}

}  // namespace

AppController::AppController(int& argc, char** argv)
    : QApplication(argc, argv), m_supportedVersions(AppVersionText()) {
  KLOG_INFO(kAppLogModule, "Starting Kelvo Desktop Application version %d.%d.%d (%s)", kAppVersionMajor, kAppVersionMinor,
            kAppVersionRevision, kAppVersionBuild);
  qInstallMessageHandler(QtMessageToLog);

  // Added, never set: setting the list would drop the framework's own plug-in
  // folder with the image formats. Each add goes in front, so the last added
  // is searched first.
  const QString programFolder = applicationDirPath();
  addLibraryPath(programFolder + "/PlugIns");
  addLibraryPath(programFolder + "/../PlugIns");

  const int clusterCount = LFE::Configuration::GetDefaultConfiguration().LambdaClusterCount;
  const ProcessingSizing sizing = ComputeProcessingSizing(QThread::idealThreadCount(), clusterCount);
  m_workers = sizing.workers;
  m_poolSize = sizing.poolSize;
  KLOG_INFO(kAppLogModule, "Using %d workers and %d threads. Available Memory = %lld", m_workers, m_poolSize,
            static_cast<long long>(sizing.budget));

  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(m_poolSize);
  pool->setThreadPriority(QThread::NormalPriority);
  m_processingPool = pool;

  qputenv("QML_ENABLE_TEXT_IMAGE_CACHE", "true");

  if (const ShellHooks& hooks = GetShellHooks(); hooks.CreateLfeManager) {
    m_lfeManager = hooks.CreateLfeManager(pool, sizing.budget);
  }
  // From here the engine manager alone keeps the pool.
  pool.reset();

  m_quitSignals = new QuitSignals(this);
  // What the parts built from here on call up to.
  ApplicationLinks::OfProcess().Attach(this);
}

AppController::~AppController() {
  ApplicationLinks::OfProcess().DetachVersionsTable();
  ReleaseWindows();
  m_updater.Cleanup();
  StopBackgroundWork();
  DeliverDeferredDeletes(*this);
  // The views' controllers give back their lent workers as they go, so the
  // controllers' way to the application stays until the work has stopped.
  ApplicationLinks::OfProcess().Detach();
  delete m_quitSignals;
  m_quitSignals = nullptr;
}

AppController* AppController::Instance() { return qobject_cast<AppController*>(QCoreApplication::instance()); }

bool AppController::IsAnotherInstanceRunning() { return !m_singleInstance.Acquire(); }

int AppController::StartApplicationPart1() {
  KLOG_INFO(kAppLogModule, "Starting application Part 1");
  setOrganizationName("Kelvo, Inc.");
  setApplicationName("Kelvo");
  // Every window carries the program's icon, the one of its menu entry.
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/kelvo.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  // The settings store is chosen by the two names above; the maker's site is
  // one of its settings.
  setOrganizationDomain(QUrl(Endpoints::FromSettings().makerSite).host());
  connect(this, &QCoreApplication::aboutToQuit, this, &AppController::SlotAboutToQuit);
  MetricsManager::incrementCount(MetricsManager::kTimesStarted);
  return ChooseLibraryAndStart();
}

int AppController::ChooseLibraryAndStart() {
  // The framework's query reads the keys held now.
  const Qt::KeyboardModifiers modifiers = m_queryModifiers ? m_queryModifiers() : queryKeyboardModifiers();
  const bool ctrlHeld = modifiers.testFlag(Qt::ControlModifier);
  // The check runs (and tells what is wrong) whether or not Ctrl is held.
  const bool usable = CheckDefaultLibrary();
  if (!ctrlHeld && usable) return StartApplicationPart2();
  return RunLibrarySelection();
}

int AppController::RunLibrarySelection() {
  RegisterKelvoQmlModule();
  // The library list's messages go through the shell's dialogs like every other.
  m_libMgmtView = new LibMgmtView(nullptr, &ApplicationLinks::OfProcess());
  QQmlContext* context = m_libMgmtView->rootContext();
  context->setContextProperty("dynamicMode", true);
  context->setContextProperty("appBackgroundColor", AppView::BackgroundColor());
  context->setContextProperty("app", this);
  context->setContextProperty("libMgmtHelper", m_libMgmtView->Helper());
  m_libMgmtView->setSource(QUrl("qrc:/ui/library_mgmt.qml"));

  m_libMgmtWindow = new LibMgmtWindow();
  m_libMgmtWindow->setCentralWidget(m_libMgmtView);
  m_libMgmtWindow->setWindowTitle("Kelvo Library Selection");
  m_libMgmtWindow->show();
  m_libMgmtWindow->activateWindow();
  m_libMgmtWindow->raise();

  // A choice starts part 2 inside this loop, which then runs the session.
  m_startedFromSelection = true;
  return RunEventLoop();
}

bool AppController::CheckDefaultLibrary() {
  int count = 0;
  const bool found = LibMgmtHelper::GetCurrentLibrary(m_libraryName, m_libraryPath, count);
  if (!found && count == 0) {
    m_libraryPath = GetUserDataDirectory();
    m_libraryName = DefaultLibraryName();
    LibraryInfo entry;
    entry.name = m_libraryName;
    entry.displayName = m_libraryName;
    entry.path = m_libraryPath;
    entry.current = true;
    entry.isDefault = true;
    LibMgmtHelper().ReplaceLibraries(entry);
  }
  std::error_code error;
  const bool database = !m_libraryPath.isEmpty() && Exists(ToFilesystemPath(m_libraryPath) / "library.db", error);
  if (error) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", error.message().c_str());
    return false;
  }
  if ((found || count == 0) && database) return true;
  const bool camerasFolder = Exists(GetCamerasDirectory(), error);
  if (error) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", error.message().c_str());
    return false;
  }
  if (count > 0 || camerasFolder) {
    ShowCriticalMessage(nullptr, tr("Library Directory"),
                        tr("The default Kelvo Library cannot be found.\n\nPlease choose another Kelvo Library."));
    return false;
  }
  m_firstUse = true;
  return true;
}

int AppController::StartApplicationPart2() {
  KLOG_INFO(kAppLogModule, "Starting application Part 2");

  m_library.reset();
  m_library = std::make_unique<Library>(ToFilesystemPath(m_libraryPath));
  if (m_library->metaObject()->indexOfSignal("readyChanged()") >= 0) {
    connect(m_library.get(), SIGNAL(readyChanged()), this, SLOT(SlotReadyChanged()));
  }

  RegisterKelvoQmlModule();

  qRegisterMetaType<qint64>("int64_t");
  qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
  qRegisterMetaType<ServerSession::UploadInfo>("ServerSession::UploadInfo");
  qRegisterMetaType<std::shared_ptr<Camera>>("std::shared_ptr<Camera>");

  m_mainView = new AppView();
  auto* player = new Player(m_mainView);
  m_player = player;
  m_player->resize(0, 0);
  m_player->show();

  // Added in reverse: each goes in front of the framework's own folder.
  QQmlEngine* engine = m_mainView->engine();
  const QString programFolder = applicationDirPath();
  engine->addImportPath(programFolder + "/Imports");
  engine->addImportPath(programFolder + "/../Imports");
  m_mainView->setResizeMode(QQuickWidget::SizeRootObjectToView);
  // The engine owns the provider; it measures depth scores with the engine
  // manager's reading of stack files.
  auto* thumbnailProvider = new ThumbnailImageProvider(m_library.get(), StackParallaxQualityOf(m_lfeManager));
  engine->addImageProvider("thumbnail", thumbnailProvider);
  engine->setNetworkAccessManagerFactory(&m_networkFactory);

  CreateThumbnailJobManager();
  // The provider asks from the image-loading threads: queued to the manager.
  connect(thumbnailProvider, &ThumbnailImageProvider::GenerateThumbnail, m_thumbnailJobManager.get(),
          &ThumbnailJobManager::SlotGenerateThumbnail);
  connect(thumbnailProvider, &ThumbnailImageProvider::CheckForParallax, m_thumbnailJobManager.get(),
          &ThumbnailJobManager::SlotCheckForParallax);
  connect(m_thumbnailJobManager.get(), &ThumbnailJobManager::ThumbnailCanceled, this,
          &AppController::SlotThumbnailCancelled);

  if (!m_proMode) m_proMode = ReadProModeSetting();

  QQmlContext* context = m_mainView->rootContext();
  // lfePosix stays false off the Mac; the platform's own name tells Linux apart.
  context->setContextProperty("lfePosix", false);
  context->setContextProperty("lfePlatformName", PlatformName());
  context->setContextProperty("debugMode", false);
  context->setContextProperty("internalMode", false);
  context->setContextProperty("dynamicMode", false);
  context->setContextProperty("proMode", m_proMode);
  context->setContextProperty("app", this);
  context->setContextProperty("appVersionMajor", kAppVersionMajor);
  context->setContextProperty("appVersionMinor", kAppVersionMinor);
  context->setContextProperty("appVersionRevision", kAppVersionRevision);
  context->setContextProperty("appVersionBuild", QString::fromLatin1(kAppVersionBuild));
  context->setContextProperty("appBackgroundColor", AppView::BackgroundColor());
  context->setContextProperty("library", m_library.get());
  context->setContextProperty("kThumbnailBorderWidth", 3);
  context->setContextProperty("localeHelper", new LocaleHelper(this));
  context->setContextProperty("endpoints", Endpoints::FromSettings().ViewAddresses());
  if (!m_textValidator) m_textValidator = new TextValidator(this);
  context->setContextProperty("textValidator", m_textValidator);

  if (arguments().contains("--report-first-frame")) m_mainView->ReportFirstFrame();
  m_mainView->setSource(QUrl("qrc:/ui/main.qml"));

  ConnectToRoot();

  m_mainWindow = new MainWindow(nullptr, m_proMode);
  RestoreWindowSettings();
  m_mainWindow->setCentralWidget(m_mainView);
  m_mainWindow->setWindowTitle("Kelvo");
  m_mainWindow->show();
  ReleaseThumbnailJobsOnceShown();
  m_singleInstance.SetWindow(m_mainWindow);
  m_mainWindow->activateWindow();
  m_mainWindow->raise();

  ConnectByName(m_mainWindow, "swipeGesture(int,int,qreal)", Root(), "swipeGesture(int,int,qreal)");
  ConnectByName(m_mainWindow, "zoomGesture(bool,qreal)", Root(), "zoomGesture(bool,qreal)");
  CreateMenus();

  QDir::setCurrent(QDir::homePath());

  m_updater.SetAppDetails("Kelvo, Inc.", "Kelvo", "Kelvo Desktop Application", QString::fromLatin1(kAppVersionBuild),
                          AppVersionText());
  m_updater.SetAppcastUrl(QUrl(Endpoints::FromSettings().makerSite + "/support/software_update"));
  m_updater.Init();

  m_started = true;
  SlotReadyChanged();

  CallQml(Root(), "showNormalView");

  // Under the default time-sharing policy every thread has the same static
  // priority; the request changes nothing there and is kept for policies
  // that have levels.
  QThread::currentThread()->setPriority(QThread::HighestPriority);

  LoadSupportedVersions();

  if (m_startedFromSelection) return -1;
  return RunEventLoop();
}

int AppController::RunEventLoop() {
  try {
    return exec();
  } catch (const std::exception& e) {
    return ShowCriticalError(e.what());
  } catch (...) {
    return ShowCriticalError(nullptr);
  }
}

void AppController::ConnectToRoot() {
  QObject* root = Root();
  ConnectByName(this, "lastWindowClosed()", root, "slotLastWindowClosed()");
  ConnectByName(m_mainView, "fpsInfoUpdated(bool,int)", root, "fpsUpdated(bool,int)");
  ConnectByName(this, "updateProgress(QVariant,QVariant,QVariant)", root, "updateProgress(QVariant,QVariant,QVariant)");
  ConnectByName(this, "progressComplete(QVariant)", root, "progressComplete(QVariant)");
  m_pictureView = root ? root->findChild<QObject*>("pictureView") : nullptr;
  m_cameraItem = root ? root->findChild<QObject*>("cameraInterface") : nullptr;
  // The picture view's items draw through the player and borrow a worker.
  ConnectViewerItems(root, MakeViewerHost(*this));
  // The web session the view made: its version check fills the table, its
  // uploads wait on the thumbnail jobs.
  if (root) {
    for (ServerSession* session : root->findChildren<ServerSession*>()) {
      session->SetSupportedVersionsTable(&ApplicationLinks::OfProcess());
      session->SetPictureJobs(m_thumbnailJobManager);
    }
  }
  ConnectByName(m_cameraItem, "backupInProgressChanged(bool)", this, "SlotBackupStatus(bool)");
  if (root && m_mainView) {
    m_mainView->setMinimumSize(root->property("minimumWidth").toInt(), root->property("minimumHeight").toInt());
  }
}

int AppController::ShowCriticalError(const char* text) {
  KLOG_ERROR(kAppLogModule, "Critical error: %s", text ? text : "Unknown.");
  try {
    ShowCriticalMessage(nullptr, tr("Problem running the Kelvo Application"),
                        tr("Critical error when running the Kelvo Application.") + tr("\n\nClosing the application."),
                        QMessageBox::Close);
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Critical error: %s", e.what());
  } catch (...) {
  }
  return -1;
}

bool AppController::notify(QObject* receiver, QEvent* event) {
  try {
    const bool handled = QApplication::notify(receiver, event);
    KeepPlainKeysInTextFields(receiver, event);
    return handled;
  } catch (const std::exception& e) {
    ShowCriticalError(e.what());
  } catch (...) {
    ShowCriticalError(nullptr);
  }
  exit(-1);
  return false;
}

void AppController::SlotAboutToQuit() {
  KLOG_INFO(kAppLogModule, "The application is shutting down.");
  SaveWindowSettings();
  ReleaseWindows();
}

void AppController::ReleaseWindows() {
  if (m_started) {
    m_singleInstance.SetWindow(nullptr);
    // The main view, the player and the QML scene go with the main window;
    // the image controllers ask for the player at each use and find none.
    m_player = nullptr;
    delete m_mainWindow;
    m_mainWindow = nullptr;
    m_mainView = nullptr;
    m_player = nullptr;
  }
  // The selection window also goes when the user closed it without choosing
  // (part 2 never ran).
  delete m_libMgmtWindow;
  m_libMgmtWindow = nullptr;
  m_libMgmtView = nullptr;
  m_singleInstance.Release();
  m_started = false;
}

void SetThumbnailJobHooks(ShellHooks& hooks) {
  const auto jobs = [] {
    AppController* app = AppController::Instance();
    return app ? app->GetThumbnailJobManager() : nullptr;
  };
  const auto picture = [](int pid) {
    AppController* app = AppController::Instance();
    return app && app->GetLibrary() ? app->GetLibrary()->GetPicture(pid) : PictureHandle();
  };
  hooks.GenerateThumbnail = [jobs](int pid) {
    if (const auto manager = jobs()) manager->SlotGenerateThumbnail(pid);
  };
  hooks.ReprocessPicture = [jobs](int pid) {
    if (const auto manager = jobs()) manager->ReprocessPicture(pid);
  };
  hooks.CancelPicture = [jobs, picture](int pid) {
    const auto manager = jobs();
    if (const PictureHandle handle = picture(pid); manager && handle) manager->CancelPicture(handle);
  };
  hooks.CancelAllProcessing = [jobs] {
    if (const auto manager = jobs()) manager->CancelProcessing();
  };
  hooks.PrioritizePicture = [jobs, picture](int pid) {
    const auto manager = jobs();
    if (const PictureHandle handle = picture(pid); manager && handle) manager->PrioritizePicture(handle);
  };
}

void AppController::CreateThumbnailJobManager() {
  ThumbnailJobHost host;
  host.makeController = [manager = m_lfeManager](const PictureHandle& picture) -> std::shared_ptr<ThumbnailController> {
    return std::make_shared<ImageThumbnailController>(manager, picture, &ApplicationLinks::OfProcess());
  };
  host.pictureProcessed = [this](const PictureHandle& picture) {
    const ShellHooks& hooks = GetShellHooks();
    QObject* viewer = FindMainPicture();
    if (!viewer || !picture || !hooks.IsPictureViewer || !hooks.IsPictureViewer(viewer)) return;
    if (hooks.ViewerShowsPicture && hooks.ViewerShowsPicture(viewer, *picture) && hooks.ViewerPictureProcessed)
      hooks.ViewerPictureProcessed(viewer);
  };
  m_thumbnailJobManager = std::make_shared<ThumbnailJobManager>(m_library.get(), m_workers, std::move(host));
  // The thumbnails' first requests come before the window system has mapped
  // the main window; pictures left unprocessed by the last session would take
  // every core first and keep the window from appearing.
  m_thumbnailJobManager->SetHeld(true);
}

void AppController::ReleaseThumbnailJobsOnceShown() {
  QWindow* window = m_mainWindow ? m_mainWindow->windowHandle() : nullptr;
  const std::weak_ptr<ThumbnailJobManager> jobs = m_thumbnailJobManager;
  const auto release = [jobs] {
    if (const std::shared_ptr<ThumbnailJobManager> manager = jobs.lock()) manager->SetHeld(false);
  };
  if (!window || window->isExposed()) {
    release();
    return;
  }
  auto* watch = new FirstExposeWatch(window, release);
  QTimer::singleShot(kThumbnailJobsHoldMs, watch, [watch] { watch->Fire(); });
}

void AppController::StopBackgroundWork() {
  const ShellHooks& hooks = GetShellHooks();
  // Its running workers stop their tasks as they go; a holder of another
  // reference (an upload) keeps it, and its tasks are awaited below.
  m_thumbnailJobManager.reset();
  if (hooks.CancelExports) hooks.CancelExports();
  // Exports and folder imports run on the global pool and picture processing
  // on the processing pool; both read the library, which goes next.
  QThreadPool::globalInstance()->waitForDone();
  if (const std::shared_ptr<QThreadPool> pool = m_processingPool.lock()) pool->waitForDone();
}

QObject* AppController::Root() const { return m_mainView ? m_mainView->rootObject() : nullptr; }

void AppController::GenerateThumbnail(int pid) {
  const ShellHooks& hooks = GetShellHooks();
  if (pid >= 0 && hooks.GenerateThumbnail) hooks.GenerateThumbnail(pid);
}

QObject* AppController::FindMainPicture() const {
  if (!m_pictureView || !m_pictureView->findChild<QObject*>("carouselArea")) return nullptr;
  return m_pictureView->findChild<QObject*>("mainPicture");
}

QQmlEngine* AppController::QmlEngine() const { return m_mainView ? m_mainView->engine() : nullptr; }

bool AppController::CanQuit() {
  if (!m_mainView) return true;
  QVariant answer;
  if (!CallQml(Root(), "canQuit", {}, &answer)) return true;
  return answer.toBool();
}

QString AppController::LastExportDirectory() {
  if (!m_lastExportDirectory.isEmpty()) return m_lastExportDirectory;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QSettings settings;
  const QVariant stored = settings.value("Export/lastDirectory");
  // SetLastExportDirectory stores the folder itself; only the default, the
  // pictures folder, is reduced to the folder that holds it.
  QString folder = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
  if (folder.isEmpty()) folder = QFileInfo(pictures).absolutePath();
  if (!QFileInfo(folder).isDir()) folder = pictures;
  m_lastExportDirectory = folder;
  return m_lastExportDirectory;
}

void AppController::SetLastExportDirectory(const QString& path) {
  m_lastExportDirectory = QFileInfo(path).absolutePath();
  QSettings settings;
  settings.setValue("Export/lastDirectory", m_lastExportDirectory);
}

bool AppController::ExportFilesExist(const QString& folder, const QString& prefix, const QString& suffix, int count) {
  const QDir dir(folder);
  if (folder.isEmpty() || !dir.exists()) return false;
  const int width = NumberedFileIndexWidth(count);
  for (int i = 0; i < count; ++i) {
    if (QFileInfo::exists(dir.filePath(NumberedFileName(prefix, i, width, suffix)))) return true;
  }
  return false;
}

bool AppController::ReadShowStarIconSetting() { return ReadBool("ShowStarIcon", "ShowStarIcon", true); }

bool AppController::ReadShowPSIconSetting() { return ReadBool("ShowPSIcon", "ShowPSIcon", true); }

bool AppController::ReadProModeSetting() {
  QSettings settings;
  return ReadInt(settings, "MainWindow/psp", std::numeric_limits<int>::min()).value_or(0) != 0;
}

void AppController::SaveWindowSettings() {
  if (!m_mainWindow) return;
  QSettings settings;
  settings.beginGroup("MainWindow");
  settings.setValue("geometry", m_mainWindow->saveGeometry());
  settings.setValue("windowState", m_mainWindow->saveState(0));
  QVariant size;
  if (CallQml(Root(), "getThumbnailSize", {}, &size)) settings.setValue("thumbnailSize", size.toInt());
}

void AppController::RestoreWindowSettings() {
  if (!m_mainWindow) return;
  QSettings settings;
  settings.beginGroup("MainWindow");
  m_mainWindow->restoreGeometry(settings.value("geometry").toByteArray());
  m_mainWindow->restoreState(settings.value("windowState").toByteArray(), 0);
  if (!m_mainView) return;
  if (const std::optional<int> size = ReadInt(settings, "thumbnailSize", 0)) {
    CallQml(Root(), "setThumbnailSize", {*size});
  }
}

float AppController::playerX() const { return m_player ? static_cast<float>(m_player->x()) : 0.0f; }
float AppController::playerY() const { return m_player ? static_cast<float>(m_player->y()) : 0.0f; }
float AppController::playerWidth() const { return m_player ? static_cast<float>(m_player->width()) : 0.0f; }
float AppController::playerHeight() const { return m_player ? static_cast<float>(m_player->height()) : 0.0f; }

namespace {

// Truncated toward zero like a plain conversion, but a value past the range
// of int is held at its end instead of being undefined.
int ToPixels(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

void AppController::setPlayerX(float x) {
  if (m_player) m_player->move(ToPixels(x), m_player->y());
}
void AppController::setPlayerY(float y) {
  if (m_player) m_player->move(m_player->x(), ToPixels(y));
}
void AppController::setPlayerWidth(float width) {
  if (m_player) m_player->resize(ToPixels(width), m_player->height());
}
void AppController::setPlayerHeight(float height) {
  if (m_player) m_player->resize(m_player->width(), ToPixels(height));
}

void AppController::SlotAbout() {
  if (m_legalText.isEmpty()) m_legalText = ReadResourceText(":/text/legal.txt", false);
  if (m_softwareAgreement.isEmpty()) m_softwareAgreement = ReadResourceText(":/text/software_agreement.txt", true);
  CallQml(Root(), "showAboutDialog", {m_legalText, m_softwareAgreement});
}

void AppController::SlotSignin() { CallQml(Root(), "signInAction"); }

void AppController::SetMenuText(QAction* action, bool shown, const char* hide, const char* show) {
  if (action) action->setText(shown ? tr(hide) : tr(show));
}

void AppController::SlotPicInfoStateChanged(bool shown) {
  SetMenuText(m_actions.infoToggle, shown, "Hide Info", "Show Info");
}

void AppController::SlotPicFilterStateChanged(bool shown) {
  SetMenuText(m_actions.filtersToggle, shown, "Hide Filters", "Show Filters");
}

void AppController::SlotShowDepthChanged(bool shown) {
  SetMenuText(m_actions.pictureDepthToggle, shown, "Hide Picture Depth", "Show Picture Depth");
}

void AppController::IconVisibilityChanged(const char* key, QAction* action, bool shown, const char* hide,
                                          const char* show, bool& flag) {
  {
    QSettings settings;
    settings.setValue(key, shown);
  }
  SetMenuText(action, shown, hide, show);
  flag = shown;
  if (m_mainView) m_mainView->update();
}

void AppController::SlotShowStarIconChanged(bool shown) {
  IconVisibilityChanged("ShowStarIcon/ShowStarIcon", m_actions.starIconToggle, shown, "Hide Starred Icons",
                        "Show Starred Icons", m_showStarIcons);
}

void AppController::SlotShowParallaxIconChanged(bool shown) {
  IconVisibilityChanged("ShowPSIcon/ShowPSIcon", m_actions.psIconToggle, shown, "Hide Perspective Shift Icons",
                        "Show Perspective Shift Icons", m_showPSIcons);
}

void AppController::SlotProcessForParallax() {
  const int missing = ProcessForParallax(1);
  if (missing > 0) CallQml(Root(), "handleInsufficientParallaxProcessingDiskSpace", {missing});
}

void AppController::SlotSetUpdateServer(QAction* action) {
  if (m_mainView && action) CallQml(Root(), "setUpdateServer", {action->text()});
}

void AppController::SlotSupport() {
  QDesktopServices::openUrl(QUrl(Endpoints::FromSettings().makerSite + "/r/desktop-support"));
}

void AppController::SlotFeedback() {
  QDesktopServices::openUrl(QUrl(Endpoints::FromSettings().makerSite + "/r/mac/feedback"));
}

void AppController::SlotReloadLFEConfig() {}

void AppController::SlotSetDeleteAfterImportOption(QAction* action) {
  if (!action) return;
  bool ok = false;
  const int option = action->data().toInt(&ok);
  // 0 ask, 1 always delete, 2 never delete; the camera thread reads nothing else.
  if (!ok || option < 0 || option > 2) return;
  QSettings settings;
  settings.setValue("Preferences/Camera/DeleteAfterImport", option);
}

void AppController::SlotCameraAttached(std::shared_ptr<Camera> camera) {
  const ShellHooks& hooks = GetShellHooks();
  if (hooks.CameraAttached) hooks.CameraAttached(m_cameraItem.data(), std::move(camera), m_library.get());
}

void AppController::SlotLaunchProcessPicturesDialogFromMenu() {
  const ShellHooks& hooks = GetShellHooks();
  if (m_mainView && hooks.ShowProcessPicturesDialog) hooks.ShowProcessPicturesDialog(m_mainView, false);
}

void AppController::SlotDepthIndicatorEducation() { CallQml(Root(), "showDepthIndicatorEducationDialog"); }

void AppController::SlotFilterHelp() { CallQml(Root(), "showFilterHelpDialog"); }

void AppController::SlotCheckUpdate() { m_updater.CheckUpdateWithUi(); }

void AppController::SlotExportFinished(int id) { emit progressComplete("export" + QString::number(id)); }

void AppController::SlotExportError(int id) {
  emit updateProgress("export" + QString::number(id), tr("Export failed"), QVariant(100.0f));
}

void AppController::SlotExportJPGProgress(int id, float progress) {
  emit updateProgress("export" + QString::number(id), tr("Exporting JPG Images"), QVariant(progress));
}

void AppController::SlotExportProgress(int id, float progress) {
  emit updateProgress("export" + QString::number(id), tr("Exporting Pictures"), QVariant(progress));
}

void AppController::SlotReadyChanged() {
  const ShellHooks& hooks = GetShellHooks();
  if (m_cameraListening || !m_library || !hooks.IsReady || !hooks.IsReady(*m_library)) return;
  connect(this, &AppController::cameraAttached, this, &AppController::SlotCameraAttached, Qt::AutoConnection);
  try {
    if (hooks.ListenForCameraAttach) {
      hooks.ListenForCameraAttach([this](std::shared_ptr<Camera> camera) { emit cameraAttached(std::move(camera)); });
    }
  } catch (const std::exception&) {
    KLOG_ERROR(kAppLogModule, "ListenForCameraAttach() failed.");
  }
  m_cameraListening = true;
}

void AppController::SlotBackupStatus(bool) {}

void AppController::SlotShowFtuParallax() { CallQml(Root(), "showWelcomeTutorial", {false}); }

void AppController::RegisterEventViewWheelHandler(MouseWheelHandler* handler) {
  if (handler) m_eventViewWheelHandler = handler;
}

bool AppController::HandleEventViewWheelEvent(QPointF scenePosition, QWheelEvent* event) {
  if (!m_eventViewWheelHandler) return false;
  return m_eventViewWheelHandler->HandleViewWheelEvent(scenePosition, event);
}

void AppController::toggleFpsCounter() {
  if (m_mainView) m_mainView->SetFpsCounter(!m_mainView->FpsCounterOn());
}

void AppController::StartWithChosenLibrary(const QString& path) {
  if (LibMgmtHelper* helper = m_libMgmtView ? m_libMgmtView->Helper() : nullptr) {
    helper->AddLibrary(path);
  } else {
    LibMgmtHelper list;
    list.getLibrariesList();
    list.AddLibrary(path);
  }
  m_libraryPath = path;
  m_libraryName = path;
  if (m_libMgmtWindow) m_libMgmtWindow->hide();
  if (m_libMgmtView) m_libMgmtView->ClearHelper();
  StartApplicationPart2();
}

void AppController::otherLibrary() {
  FileDialogRequest request;
  request.parent = m_libMgmtWindow;
  request.caption = tr("Library Directory");
  request.startPath = QDir::homePath() + "/Pictures/";
  request.options = QFileDialog::ShowDirsOnly;
  const QString folder = Dialogs()->GetExistingDirectory(request);
  if (folder.isEmpty()) return;
  std::error_code error;
  const bool hasDatabase = Exists(ToFilesystemPath(folder) / "library.db", error);
  if (error) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", error.message().c_str());
    return;
  }
  if (hasDatabase) {
    StartWithChosenLibrary(folder);
    return;
  }
  ShowWarningMessage(m_libMgmtWindow, tr("Library Directory"),
                     tr("The chosen folder ") + '"' + folder + '"' + tr(" does not contain the Kelvo library file.\n\n") +
                         tr("Please select a different folder."));
}

bool AppController::chooseLibrary(int index) {
  LibMgmtHelper* helper = m_libMgmtView ? m_libMgmtView->Helper() : nullptr;
  if (!helper || !helper->HasValidLibrary(m_libMgmtWindow)) return false;
  // After a refresh dropped the current entry the screen asks for -1 while
  // "Choose" stays active: no entry of the list is chosen, so none starts
  // (making it current would change nothing and start the one current before).
  if (index < 0 || index >= helper->getSize()) return false;
  helper->SetCurrentLibrary(index);
  int count = 0;
  LibMgmtHelper::GetCurrentLibrary(m_libraryName, m_libraryPath, count);
  if (!helper->CheckCurrentLibraryExists()) return false;
  if (m_libMgmtWindow) m_libMgmtWindow->hide();
  m_libMgmtView->ClearHelper();
  StartApplicationPart2();
  return true;
}

void AppController::createNewLibrary() {
  QString suggestion = QDir::homePath() + "/Pictures/";
  {
    std::error_code error;
    if (!Exists(ToFilesystemPath(suggestion + "Kelvo"), error)) suggestion += "Kelvo";
  }
  FileDialogRequest request;
  request.parent = m_libMgmtWindow;
  request.caption = tr("Library Directory");
  request.startPath = suggestion;
  request.options = QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails;
  QString path;
  for (;;) {
    path = Dialogs()->GetSaveFileName(request);
    if (path.isEmpty()) return;
    try {
      const fs::path target = ToFilesystemPath(path);
      const fs::file_status status = fs::status(target);
      if (status.type() == fs::file_type::not_found) {
        fs::create_directory(target);
        fs::create_directory(target / "thumbs");
        fs::create_directory(target / "images");
        break;
      }
      if (fs::is_directory(status)) break;
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
      return;
    }
    ShowCriticalMessage(m_libMgmtWindow, tr("Library Directory"),
                        tr("The selected file ") + '"' + path + '"' + tr(" is not a folder.\n\n") +
                            tr("Please select a new folder."));
  }
  StartWithChosenLibrary(path);
}

void AppController::setPictureViewMode(bool inPicView) {
  if (m_mainView) m_mainView->SetMinimalUpdates(inPicView);
}

void AppController::setCursorForObject(QQuickItem* object, QString shape) {
  if (!object) return;
  if (shape.trimmed().isEmpty()) {
    object->unsetCursor();
    return;
  }
  Qt::CursorShape cursor = Qt::ArrowCursor;
  if (shape == "PointingHandCursor") {
    cursor = Qt::PointingHandCursor;
  } else if (shape == "IBeamCursor") {
    cursor = Qt::IBeamCursor;
  } else if (shape == "BlankCursor") {
    cursor = Qt::BlankCursor;
  }
  object->setCursor(QCursor(cursor));
}

void AppController::clearCookies() {
  m_networkFactory.ClearCookies();
  if (const ShellHooks& hooks = GetShellHooks(); hooks.DeleteWebCookies) hooks.DeleteWebCookies(Root());
}

void AppController::deletePictures(QVariant selector) {
  QObject* helper = selector.value<QObject*>();
  const ShellHooks& hooks = GetShellHooks();
  if (!helper || !m_library || !hooks.GetSelectedPictures) return;
  const std::vector<int> pictures = hooks.GetSelectedPictures(helper);
  if (hooks.DeletePicture) {
    for (const int pid : pictures) hooks.DeletePicture(*m_library, pid);
  }
  // Cancelled after every deletion is queued, so no job starts on a picture
  // that is about to go.
  if (hooks.IsProcessing && hooks.CancelPicture) {
    for (const int pid : pictures) {
      if (hooks.IsProcessing(*m_library, pid)) hooks.CancelPicture(pid);
    }
  }
  EmitSelectionDisabledChanged();
}

int AppController::getInitialThumbSize() {
  QSettings settings;
  return ReadInt(settings, "MainWindow/thumbnailSize", 0).value_or(kDefaultThumbnailSize);
}

void AppController::setDeleteAfterImportMenuOption(bool doDelete, bool remember) {
  QAction* choice = !remember ? m_actions.deleteAsk : (doDelete ? m_actions.deleteAlways : m_actions.deleteNever);
  if (choice) choice->setChecked(true);
}

QVariant AppController::getSetting(QString key, QVariant defaultValue) {
  QSettings settings;
  return settings.value(key, defaultValue);
}

void AppController::setSetting(QString key, QVariant value) {
  QSettings settings;
  settings.setValue(key, value);
}

void AppController::setInitialLoadingComplete() { m_initialLoadingComplete = true; }

void AppController::checkUpdate() { SlotCheckUpdate(); }

int ParallaxSecondsPerPicture(int poolSize) {
  return static_cast<int>(82.15 * std::pow(static_cast<double>(std::max(poolSize, 1)), -0.424));
}

int AppController::getDurationToProcessSinglePictureForParallax() { return ParallaxSecondsPerPicture(m_poolSize); }

void AppController::HandleEventViewEmptyChange(bool isEmpty) {
  if (m_actions.batchProcess) m_actions.batchProcess->setEnabled(!isEmpty);
}

void AppController::ShowPlayer() {
  if (!m_player) return;
  const QString state = Root() ? Root()->property("state").toString() : QString();
  if (state != "PICVIEW" && state != "NORMAL" && state != "FTU_PARALLAX") return;
  if (state == "PICVIEW") {
    QObject* picture = FindMainPicture();
    const ShellHooks& hooks = GetShellHooks();
    if (picture && hooks.IsPictureViewer && hooks.IsPictureViewer(picture)) {
      if (hooks.ViewerShowsBrokenPicture && hooks.ViewerShowsBrokenPicture(picture)) {
        m_player->hide();
        return;
      }
      m_player->setGeometry(picture->property("x").toInt(), picture->property("y").toInt() + kPlayerTopOffset,
                            picture->property("width").toInt(), picture->property("height").toInt());
    }
  }
  m_player->show();
}

void AppController::HidePlayer() {
  if (m_player) m_player->hide();
}

void AppController::ConnectPlayerToController() {
  QObject* picture = FindMainPicture();
  const ShellHooks& hooks = GetShellHooks();
  if (picture && hooks.IsPictureViewer && hooks.IsPictureViewer(picture) && hooks.ConnectPlayer) {
    hooks.ConnectPlayer(picture);
  }
}

void AppController::DisconnectPlayerFromController() {
  if (const ShellHooks& hooks = GetShellHooks(); hooks.ClearPlayerImageController) hooks.ClearPlayerImageController();
  HidePlayer();
}

namespace {

const FtuRequirement* FtuEntry(int type) {
  if (type < 0 || type >= static_cast<int>(std::size(kFtuRequirements))) return nullptr;
  return &kFtuRequirements[type];
}

int ReadFtuCounter(const FtuRequirement& entry) {
  QSettings settings;
  settings.beginGroup("Ftu");
  return ReadInt(settings, entry.settingsKey, 0).value_or(0);
}

}  // namespace

bool AppController::NeedToShowFtu(int ftuDialogType) {
  const FtuRequirement* entry = FtuEntry(ftuDialogType);
  if (!entry) return false;
  const int counter = ReadFtuCounter(*entry);
  if (entry->kind == FtuRequirement::Kind::ExactStep) return counter == entry->required - 1;
  return counter < entry->required;
}

void AppController::SetFtuUsage(int ftuDialogType, bool completedRequirement) {
  const FtuRequirement* entry = FtuEntry(ftuDialogType);
  if (!entry) return;
  const int counter = ReadFtuCounter(*entry);
  if (counter >= entry->required) return;
  QSettings settings;
  settings.beginGroup("Ftu");
  settings.setValue(entry->settingsKey, completedRequirement ? entry->required : counter + 1);
}

void AppController::SetSupportedVersions(const QString& text, bool merge, bool store) {
  m_supportedVersions.SetSupportedVersions(text, merge, store);
}

void AppController::LoadSupportedVersions() { m_supportedVersions.LoadSupportedVersions(); }

int AppController::CheckCameraVersion(const QString& version) const {
  return m_supportedVersions.CheckCameraVersion(version);
}

bool AppController::appVersionSupported() const { return m_supportedVersions.AppVersionSupported(); }

bool AppController::HasVersionInformation() const { return m_supportedVersions.HasVersionInformation(); }

ShellHooks& GetShellHooks() {
  static ShellHooks hooks;
  return hooks;
}
