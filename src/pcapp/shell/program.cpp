// The program's composition: who is built with what, and who talks to whom.
//
// Built in the order the program starts:
//   the links (ApplicationLinks), which answer nothing until the application
//     object attaches itself, and nothing again once it has gone;
//   the application object (AppController), with the program's engine
//     factory and the links: the processing pool and the engine manager;
//   the parts it calls down into (MakeProgramParts), each handed what it
//     uses:
//     the cameras (CameraParts): the links as their versions table, which
//       each camera thread keeps; at each attached camera the controller
//       hands them the camera item, the library and the thumbnail jobs, and
//       with the first one the previews' provider (CameraImageProvider)
//       joins the camera item's engine;
//     the exports (ExportParts): the controller as their parent and as the
//       receiver of their progress (its export slots, by their texts), the
//       engine manager the JPEG exports render on, the links their image
//       controllers keep; at each export the main view's root, whose
//       progress bar can cancel a JPEG export;
//     the picture processing (PictureProcessing): nothing yet; start-up part
//       2 hands it the library, the thumbnail jobs and the main view (whose
//       root holds the selection) as it builds them;
//     the picture viewer and player part (ViewerParts): nothing;
//     the tutorial's picture (ProgramFtuPictureOpener): the engine manager
//       its interactive image controller runs on and the links it keeps;
//     the start-up parts (ProgramStartUp, below): the controller, the viewer
//       part and the picture processing;
//   then Run: the single-instance rule, the engine's result types, start-up
//     part 1 and the library's choice. The controller takes the steps that
//     follow, in its order, and ProgramStartUp builds each:
//     the library selection, when it runs: its list (LibMgmtView, the links
//       for its messages, the controller as "app" and the list's helper as
//       "libMgmtHelper" in its context) in its window (LibMgmtWindow);
//     start-up part 2 (StartApplicationPart2), once the library is chosen:
//       the library (Library, at the chosen folder; its readiness reaches the
//         controller, which then starts the cameras' listener);
//       the main view (AppView, its web requests through the controller's
//         network factory) and the player widget (Player) in it;
//       the thumbnail provider (ThumbnailImageProvider: the library, the
//         engine manager's reading of stacks) in the view's engine, and the
//         thumbnail jobs (ThumbnailJobManager: the library, the worker limit,
//         and a host whose image controllers run on the engine manager with
//         the links and the jobs themselves, and which tells the large
//         picture of the root's picture view of a processed picture through
//         the viewer part); the provider's requests reach the jobs queued,
//         the jobs' cancels the controller; the picture processing gets the
//         library, the jobs and the view;
//       the context properties of the main view (the controller as "app",
//         the library as "library", the locale helper and the text
//         validator, children of the controller, the versions and addresses);
//       the main window (MainWindow: the controller, pro mode) around the
//         view, before main.qml makes its scene.
//
// The main view's QML makes the web session and the camera item; they are
// taken over in one place after each root is loaded, the controller's
// ConnectToRoot: it keeps the camera item and the picture view, and calls
// ProgramStartUp::ConnectRoot, where the thumbnail jobs learn the picture
// view, the picture viewer and the carousel get their host (MakeViewerHost:
// the player and the thumbnail jobs built above, image controllers on the
// engine manager with the links and the jobs, so a changed picture asks
// IPictureJobs for its thumbnail in one call; the controller places the
// player and answers the icon settings) and the web session the versions
// table and the thumbnail jobs.
//
// Who talks to whom: the parts below the shell call up only through the
// links (IApplicationHook, ISupportedVersionsTable, ICriticalMessage) and the
// thumbnail jobs (IPictureJobs); the QML calls the controller as "app"; the
// controller calls the root's functions by name (qml_calls.h), its own
// objects (the library, the jobs, the player) directly, and its parts through
// ShellParts; no part of ShellParts holds the controller, but the exports
// report to its slots by their texts and the viewer host asks it to place the
// player.
//
// The links are shared: the program object, the controller, and each part
// that may outlive the controller (a camera thread, an image controller still
// held by engine work) keep them, so none is left with a dangling pointer at
// the end. The program itself ends its process at the end of its run.

#include "pcapp/shell/program.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThreadPool>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/locale_helper.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_version.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/camera_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/lib_mgmt_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/player_ftu.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/text_validator.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "util/crash_handler.h"
#include "util/user_folders.h"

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

}  // namespace

Program::Program(int& argc, char** argv, std::function<void(QObject* root)> deleteWebCookies)
    : m_links(std::make_shared<ApplicationLinks>()),
      m_app(std::make_unique<AppController>(argc, argv, ProgramLfeManagerFactory(), m_links)) {
  ShellParts parts = MakeProgramParts(*m_app);
  parts.deleteWebCookies = std::move(deleteWebCookies);
  m_app->SetParts(std::move(parts));
}

Program::~Program() = default;

int Program::Run() {
  if (m_app->IsAnotherInstanceRunning()) return 0;
  RegisterLfeMetaTypes();
  m_app->SetProcessEndsAtQuit(true);
  const int status = m_app->Quit(m_app->StartApplicationPart1());
  // Everything that must last is written by now (settings, library, log) and
  // every lock is given up; the rest of the teardown would only free memory,
  // which goes with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}

LfeManagerFactory ProgramLfeManagerFactory() {
  return [](std::shared_ptr<QThreadPool> pool, qint64 budget) {
    auto manager = std::make_shared<LFEManager>(nullptr, std::move(pool), budget);
    // Loads calibrate with the package backed up from the picture's camera.
    manager->SetCalibrationFactory([](const std::string& cameraFolder, LFE::ThreadPool* enginePool) {
      return std::make_unique<CameraCalibrationDataManager>(cameraFolder, enginePool);
    });
    return manager;
  };
}

ShellParts MakeProgramParts(AppController& app) {
  ShellParts parts;
  parts.cameras = std::make_shared<CameraParts>(app.Links());
  parts.exports = std::make_shared<ExportParts>(&app, app.GetLfeManager(), app.Links());
  const auto processing = std::make_shared<PictureProcessing>();
  parts.processing = processing;
  const auto viewer = std::make_shared<ViewerParts>();
  parts.viewer = viewer;
  parts.tutorialPicture = std::make_shared<ProgramFtuPictureOpener>(app.GetLfeManager(), app.Links());
  parts.startUp = std::make_shared<ProgramStartUp>(app, viewer, processing);
  return parts;
}

struct ProgramStartUp::Built {
  QPointer<QWidget> player;
  std::weak_ptr<ThumbnailJobManager> jobs;
  // The loaded root's picture view, where a processed picture is shown.
  QPointer<QObject> pictureView;
};

ProgramStartUp::ProgramStartUp(AppController& app, std::shared_ptr<IViewerParts> viewer,
                               std::shared_ptr<PictureProcessing> processing)
    : m_app(app), m_viewer(std::move(viewer)), m_processing(std::move(processing)), m_built(std::make_shared<Built>()) {}

ProgramStartUp::~ProgramStartUp() = default;

LibMgmtWindow* ProgramStartUp::MakeLibrarySelection(LibMgmtView*& view) {
  // The library list's messages go through the shell's dialogs like every other.
  view = new LibMgmtView(nullptr, m_app.Links().get());
  QQmlContext* context = view->rootContext();
  context->setContextProperty("dynamicMode", true);
  context->setContextProperty("appBackgroundColor", AppView::BackgroundColor());
  context->setContextProperty("app", &m_app);
  context->setContextProperty("libMgmtHelper", view->Helper());
  view->setSource(QUrl("qrc:/ui/library_mgmt.qml"));

  auto* window = new LibMgmtWindow();
  window->setCentralWidget(view);
  window->setWindowTitle("Kelvo Library Selection");
  return window;
}

std::unique_ptr<Library> ProgramStartUp::MakeLibrary(const QString& path) {
  auto library = std::make_unique<Library>(ToFilesystemPath(path));
  QObject::connect(library.get(), &Library::readyChanged, &m_app, &AppController::SlotReadyChanged);
  return library;
}

AppView* ProgramStartUp::MakeMainView(QQmlNetworkAccessManagerFactory& network, QWidget*& player) {
  auto* view = new AppView();
  player = new Player(view);
  player->resize(0, 0);
  player->show();
  m_built->player = player;

  // Added in reverse: each goes in front of the framework's own folder.
  QQmlEngine* engine = view->engine();
  const QString programFolder = QCoreApplication::applicationDirPath();
  engine->addImportPath(programFolder + "/Imports");
  engine->addImportPath(programFolder + "/../Imports");
  view->setResizeMode(QQuickWidget::SizeRootObjectToView);
  engine->setNetworkAccessManagerFactory(&network);
  return view;
}

std::shared_ptr<ThumbnailJobManager> ProgramStartUp::MakeThumbnailJobs(AppView& view, Library& library) {
  // The engine owns the provider; it measures depth scores with the engine
  // manager's reading of stack files.
  auto* thumbnailProvider = new ThumbnailImageProvider(&library, StackParallaxQualityOf(m_app.GetLfeManager()));
  view.engine()->addImageProvider("thumbnail", thumbnailProvider);

  ThumbnailJobHost host;
  host.makeController = [built = m_built, manager = m_app.GetLfeManager(),
                         links = m_app.Links()](const PictureHandle& picture) -> std::shared_ptr<ThumbnailController> {
    // Priority class 0: background work, on the jobs that make it.
    return std::make_shared<ImageController>(manager, picture, 0, links, built->jobs.lock().get());
  };
  host.pictureProcessed = [built = m_built, viewerParts = m_viewer](const PictureHandle& picture) {
    QObject* viewer = MainPictureOf(built->pictureView);
    if (!viewer || !picture || !viewerParts || !viewerParts->IsPictureViewer(viewer)) return;
    if (viewerParts->ShowsPicture(viewer, *picture)) viewerParts->PictureProcessed(viewer);
  };
  AppController& app = m_app;
  auto jobs = std::make_shared<ThumbnailJobManager>(&library, app.Workers(), std::move(host));
  m_built->jobs = jobs;
  if (m_processing) m_processing->Use(&library, jobs, &view);

  // The provider asks from the image-loading threads: queued to the manager.
  QObject::connect(thumbnailProvider, &ThumbnailImageProvider::GenerateThumbnail, jobs.get(),
                   &ThumbnailJobManager::SlotGenerateThumbnail);
  QObject::connect(thumbnailProvider, &ThumbnailImageProvider::CheckForParallax, jobs.get(),
                   &ThumbnailJobManager::SlotCheckForParallax);
  QObject::connect(jobs.get(), &ThumbnailJobManager::ThumbnailCanceled, &app, &AppController::SlotThumbnailCancelled);
  return jobs;
}

void ProgramStartUp::SetContextProperties(AppView& view, Library& library, bool proMode) {
  QQmlContext* context = view.rootContext();
  // lfePosix stays false off the Mac; the platform's own name tells Linux apart.
  context->setContextProperty("lfePosix", false);
  context->setContextProperty("lfePlatformName", PlatformName());
  context->setContextProperty("debugMode", false);
  context->setContextProperty("internalMode", false);
  context->setContextProperty("dynamicMode", false);
  context->setContextProperty("proMode", proMode);
  context->setContextProperty("app", &m_app);
  context->setContextProperty("appVersionMajor", kAppVersionMajor);
  context->setContextProperty("appVersionMinor", kAppVersionMinor);
  context->setContextProperty("appVersionRevision", kAppVersionRevision);
  context->setContextProperty("appVersionBuild", QString::fromLatin1(kAppVersionBuild));
  context->setContextProperty("appBackgroundColor", AppView::BackgroundColor());
  context->setContextProperty("library", &library);
  context->setContextProperty("kThumbnailBorderWidth", 3);
  context->setContextProperty("localeHelper", new LocaleHelper(&m_app));
  context->setContextProperty("endpoints", Endpoints::FromSettings().ViewAddresses());
  if (!m_textValidator) m_textValidator = new TextValidator(&m_app);
  context->setContextProperty("textValidator", m_textValidator);
}

MainWindow* ProgramStartUp::MakeMainWindow(AppView& view, bool proMode) {
  auto* window = new MainWindow(nullptr, proMode, &m_app);
  window->setCentralWidget(&view);
  return window;
}

void ProgramStartUp::ConnectRoot(QObject* root, QObject* pictureView) {
  m_built->pictureView = pictureView;
  if (!root) return;
  // The picture view's items draw through the player and borrow a worker.
  ConnectViewerItems(root, MakeViewerHost(m_app, m_built->player, m_built->jobs, m_app.GetLfeManager(), m_app.Links()));
  // The web session the view made: its version check fills the table, its
  // uploads wait on the thumbnail jobs.
  for (ServerSession* session : root->findChildren<ServerSession*>()) {
    session->SetSupportedVersionsTable(m_app.Links().get());
    session->SetPictureJobs(m_built->jobs);
  }
}

int RunKelvo(int argc, char** argv, std::function<void(QObject* root)> deleteWebCookies) {
  InstallCrashHandler();
  std::set_new_handler(OnOutOfMemory);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--log-dialogs") SetDialogProvider(MakeLoggingDialogProvider());
  }
  int status = 0;
  std::exception_ptr escaped;
  {
    Program program(argc, argv, std::move(deleteWebCookies));
    try {
      status = program.Run();
    } catch (...) {
      escaped = std::current_exception();
    }
  }
  // Reached after a second instance stood down, or after an exception: the
  // application object is gone (settings saved, library closed); what
  // escaped still ends the program through the crash handler.
  if (escaped) std::rethrow_exception(escaped);
  return status;
}
