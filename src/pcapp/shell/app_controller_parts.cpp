// The application controller's composition: the thumbnail jobs and what they
// tell, the main view's root and the parts it names, the camera listener.

#include "pcapp/shell/app_controller.h"

#include <exception>

#include <QEvent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>
#include <QtQml>

#include "pcapp/camera/camera_interface.h"
#include "pcapp/library/library.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/image_thumbnail_controller.h"
#include "pcapp/ui/qml_module.h"
#include "util/log.h"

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

}  // namespace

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
  if (auto* camera = qobject_cast<CameraInterface*>(m_cameraItem.data())) {
    connect(camera, &CameraInterface::backupInProgressChanged, this, &AppController::SlotBackupStatus);
  }
  if (root && m_mainView) {
    m_mainView->setMinimumSize(root->property("minimumWidth").toInt(), root->property("minimumHeight").toInt());
  }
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

void AppController::SlotCameraAttached(std::shared_ptr<Camera> camera) {
  const ShellHooks& hooks = GetShellHooks();
  if (hooks.CameraAttached) hooks.CameraAttached(m_cameraItem.data(), std::move(camera), m_library.get());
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
