// The application controller's own wiring: the main view's root and the
// parts it names, the thumbnail jobs held until the window shows, the camera
// listener. What each part is built with comes from the composition
// (program.cpp).

#include "pcapp/shell/app_controller.h"

#include <exception>

#include <QEvent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>
#include <QtQml>

#include "pcapp/camera/camera_interface.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/camera_parts.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/viewer_parts.h"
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
  if (m_parts.startUp) m_parts.startUp->ConnectRoot(root, m_pictureView);
  if (auto* camera = qobject_cast<CameraInterface*>(m_cameraItem.data())) {
    connect(camera, &CameraInterface::backupInProgressChanged, this, &AppController::SlotBackupStatus);
  }
  if (root && m_mainView) {
    m_mainView->setMinimumSize(root->property("minimumWidth").toInt(), root->property("minimumHeight").toInt());
  }
}

void AppController::CreateThumbnailJobManager() {
  m_thumbnailJobManager = m_parts.startUp->MakeThumbnailJobs(*m_mainView, *m_library);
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
  if (pid >= 0 && m_parts.processing) m_parts.processing->GenerateThumbnail(pid);
}

QObject* AppController::FindMainPicture() const { return MainPictureOf(m_pictureView); }

QQmlEngine* AppController::QmlEngine() const { return m_mainView ? m_mainView->engine() : nullptr; }

void AppController::SlotCameraAttached(std::shared_ptr<Camera> camera) {
  if (m_parts.cameras) {
    m_parts.cameras->Attached(m_cameraItem.data(), std::move(camera), m_library.get(), m_thumbnailJobManager.get());
  }
}

void AppController::SlotReadyChanged() {
  ICameraParts* cameras = m_parts.cameras.get();
  if (m_cameraListening || !m_library || !cameras || !cameras->LibraryReady(*m_library)) return;
  connect(this, &AppController::cameraAttached, this, &AppController::SlotCameraAttached, Qt::AutoConnection);
  try {
    cameras->Listen([this](std::shared_ptr<Camera> camera) { emit cameraAttached(std::move(camera)); });
  } catch (const std::exception&) {
    KLOG_ERROR(kAppLogModule, "ListenForCameraAttach() failed.");
  }
  m_cameraListening = true;
}
