#include "pcapp/shell/app_controller.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QWindow>
#include <QtQml>

#include "lfe/foundation/configuration.h"
#include "pcapp/camera/camera_interface.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_sizing.h"
#include "pcapp/shell/app_version.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/lib_mgmt_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/program_look.h"
#include "pcapp/shell/program_quit.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/quit_signals.h"
#include "pcapp/ui/qml_module.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace fs = std::filesystem;

namespace {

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

// Shown while a start waits for an instance that is still closing.
std::unique_ptr<QWidget> ShowClosingNotice() {
  auto notice = std::make_unique<QLabel>(
      QCoreApplication::translate("AppController", "Kelvo is still closing. It opens again as soon as it has closed."));
  notice->setWindowTitle(QStringLiteral("Kelvo"));
  notice->setWindowFlag(Qt::WindowStaysOnTopHint);
  notice->setAlignment(Qt::AlignCenter);
  notice->setMargin(24);
  notice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: #E6E6E6; font-size: 14px; }")
                            .arg(AppView::BackgroundColor().name()));
  notice->show();
  return notice;
}

}  // namespace

AppController::AppController(int& argc, char** argv, LfeManagerFactory makeLfeManager,
                             std::shared_ptr<ApplicationLinks> links)
    : QApplication(argc, argv),
      m_supportedVersions(AppVersionText()),
      m_links(links ? std::move(links) : std::make_shared<ApplicationLinks>()) {
  KLOG_INFO(kAppLogModule, "Starting Kelvo Desktop Application version %d.%d.%d (%s)", kAppVersionMajor, kAppVersionMinor,
            kAppVersionRevision, kAppVersionBuild);
  qInstallMessageHandler(QtMessageToLog);

  // Added, never set: setting the list would drop the framework's own plug-in
  // folder with the image formats. Each add goes in front, so the last added
  // is searched first.
  const QString programFolder = applicationDirPath();
  addLibraryPath(programFolder + "/PlugIns");
  addLibraryPath(programFolder + "/../PlugIns");
  // Before any widget exists, so that every menu and dialog has the look.
  ApplyProgramLook(*this);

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

  if (makeLfeManager) m_lfeManager = makeLfeManager(pool, sizing.budget);
  // From here the engine manager alone keeps the pool.
  pool.reset();

  m_quitSignals = new QuitSignals(this);
  // What the parts built from here on call up to.
  m_links->Attach(this);
}

AppController::~AppController() {
  m_links->DetachVersionsTable();
  ReleaseWindows();
  // Without an end (no event loop ran to its end), the work stops here.
  if (!m_ended) {
    m_updater.Cleanup();
    StopBackgroundWork();
  }
  DeliverDeferredDeletes(*this);
  // The views' controllers give back their lent workers as they go, so the
  // controllers' way to the application stays until the work has stopped.
  m_links->Detach();
  delete m_quitSignals;
  m_quitSignals = nullptr;
}

AppController* AppController::Instance() { return qobject_cast<AppController*>(QCoreApplication::instance()); }

bool AppController::IsAnotherInstanceRunning() {
  // An instance that is closing is waited for; a short notice says so.
  std::unique_ptr<QWidget> notice;
  const QMetaObject::Connection connection =
      connect(&m_singleInstance, &SingleInstance::waiting, this, [&notice] { notice = ShowClosingNotice(); });
  const bool acquired = m_singleInstance.Acquire();
  disconnect(connection);
  return !acquired;
}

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
  m_libMgmtWindow = m_parts.startUp->MakeLibrarySelection(m_libMgmtView);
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
  m_library = m_parts.startUp->MakeLibrary(m_libraryPath);

  RegisterKelvoQmlModule();

  qRegisterMetaType<qint64>("int64_t");
  qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
  qRegisterMetaType<ServerSession::UploadInfo>("ServerSession::UploadInfo");
  qRegisterMetaType<std::shared_ptr<Camera>>("std::shared_ptr<Camera>");

  m_mainView = m_parts.startUp->MakeMainView(m_networkFactory, m_player);
  CreateThumbnailJobManager();

  if (!m_proMode) m_proMode = ReadProModeSetting();
  m_parts.startUp->SetContextProperties(*m_mainView, *m_library, m_proMode);

  // The view goes into its window before its scene is made: moved into
  // another window later, a view that renders through the graphics hardware
  // drops its scene and makes it anew, and what was wired to the first scene
  // (the picture viewer's player, the calls by name) would be lost.
  m_mainWindow = m_parts.startUp->MakeMainWindow(*m_mainView, m_proMode);

  if (arguments().contains("--report-first-frame")) m_mainView->ReportFirstFrame();
  m_mainView->setSource(QUrl("qrc:/ui/main.qml"));

  ConnectToRoot();

  RestoreWindowSettings();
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
  EndProgram();
}

int AppController::Quit(int status) {
  // The end has run at aboutToQuit unless no event loop ran to its end.
  EndProgram();
  return status;
}

void AppController::EndProgram() {
  if (m_ended) return;
  m_ended = true;
  QuitSteps steps;
  steps.hideWindows = [this] {
    // A start from now on waits for this one's locks instead of raising a
    // window that is about to go.
    m_singleInstance.StopListening();
    m_singleInstance.SetWindow(nullptr);
    if (m_mainWindow) m_mainWindow->hide();
    if (m_libMgmtWindow) m_libMgmtWindow->hide();
  };
  steps.stopBackgroundWork = [this] {
    // The cameras' threads import into the library until they stop.
    if (auto* cameras = qobject_cast<CameraInterface*>(m_cameraItem.data())) cameras->StopCameraThreads();
    m_updater.Cleanup();
    StopBackgroundWork();
    emit backgroundWorkStopped();
  };
  steps.library = m_library.get();
  steps.releaseLocks = [this] { m_singleInstance.Release(); };
  steps.teardown = [this] {
    emit teardownStarting();
    if (!m_processEndsAtQuit) {
      ReleaseWindows();
      return;
    }
    // The windows go from the window system now; the scene's objects, some
    // hundred thousand in a large library, go with the process's memory
    // when the program ends right after its loop (RunKelvo): freeing them
    // one by one would only delay the end.
    for (QWidget* window : {static_cast<QWidget*>(m_mainWindow), static_cast<QWidget*>(m_libMgmtWindow)}) {
      if (QWindow* native = window ? window->windowHandle() : nullptr) native->destroy();
    }
    m_singleInstance.Release();
  };
  QuitProgram(steps, 0);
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

void AppController::StopBackgroundWork() {
  // No picture starts processing from here on; the workers running stop
  // their tasks as they go. A holder of another reference (an upload) keeps
  // the manager, held.
  if (m_thumbnailJobManager) m_thumbnailJobManager->SetHeld(true);
  m_thumbnailJobManager.reset();
  if (m_parts.exports) m_parts.exports->CancelAll();
  // Whatever engine work is left (the picture view's, the tutorial's) is
  // lost with the program, and nothing queued later runs.
  if (m_lfeManager) m_lfeManager->StopAllTasks();
  // Exports and folder imports run on the global pool and picture processing
  // on the processing pool; both read the library, which goes next.
  QThreadPool::globalInstance()->waitForDone();
  if (const std::shared_ptr<QThreadPool> pool = m_processingPool.lock()) pool->waitForDone();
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
                     tr("The chosen folder ") + '"' + folder + '"' +
                         tr(" does not contain the Kelvo library file.\n\n") + tr("Please select a different folder."));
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
    ShowCriticalMessage(
        m_libMgmtWindow, tr("Library Directory"),
        tr("The selected file ") + '"' + path + '"' + tr(" is not a folder.\n\n") + tr("Please select a new folder."));
  }
  StartWithChosenLibrary(path);
}
