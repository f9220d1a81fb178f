#include "pcapp/shell/camera_parts.h"

#include <QQmlEngine>
#include <mutex>
#include <utility>

#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_interface.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture_jobs.h"

namespace {

// Where the camera listener's thread reports an attached camera: the
// controller's callback while the listening part lives. The lock is held during
// the call, so the controller's end waits for a call under way.
struct AttachTarget {
  std::mutex lock;
  std::function<void(std::shared_ptr<Camera>)> attached;
};

AttachTarget& TheAttachTarget() {
  // Left to the end of the process: the listener thread is never stopped.
  static AttachTarget* const target = new AttachTarget;
  return *target;
}

void OnCameraAttached(std::shared_ptr<WinCommCamera> camera, void*) {
  AttachTarget& target = TheAttachTarget();
  std::lock_guard lock(target.lock);
  if (target.attached) target.attached(std::move(camera));
}

}  // namespace

CameraParts::~CameraParts() {
  if (!m_listening) return;
  AttachTarget& ended = TheAttachTarget();
  std::lock_guard lock(ended.lock);
  ended.attached = nullptr;
}

bool CameraParts::LibraryReady(Library& library) { return library.isReady(); }

void CameraParts::Listen(std::function<void(std::shared_ptr<Camera>)> attached) {
  AttachTarget& target = TheAttachTarget();
  {
    std::lock_guard lock(target.lock);
    target.attached = std::move(attached);
  }
  m_listening = true;
  ListenForCameraAttach(&OnCameraAttached, nullptr);
}

void CameraParts::Attached(QObject* cameraItem, std::shared_ptr<Camera> camera, Library* library,
                           IPictureJobs* jobs) {
  auto* item = qobject_cast<CameraInterface*>(cameraItem);
  QQmlEngine* engine = item ? qmlEngine(item) : nullptr;
  if (!engine) return;
  // The previews' provider joins the engine of the main view with the
  // first camera.
  auto* provider = dynamic_cast<CameraImageProvider*>(engine->imageProvider(QStringLiteral("camera")));
  if (!provider) provider = CameraImageProvider::Register(engine);
  item->CameraAttached(std::move(camera), library, provider, jobs, m_versions);
}

void CameraParts::CollectLogs(QObject* cameraItem, TarBall& tarBall) {
  if (auto* item = qobject_cast<CameraInterface*>(cameraItem)) item->CollectCameraLogs(tarBall);
}
