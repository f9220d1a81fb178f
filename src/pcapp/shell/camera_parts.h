#pragma once

// The cameras as the application controller drives them: the listener for
// attached cameras, the camera item of the main view that takes each one,
// and the logs the cameras keep. GUI thread unless a member says otherwise.

#include <functional>
#include <memory>
#include <utility>

class Camera;
class IPictureJobs;
class ISupportedVersionsTable;
class Library;
class QObject;
class TarBall;

class ICameraParts {
 public:
  virtual ~ICameraParts() = default;

  // Whether the library can take cameras' pictures: it has loaded.
  virtual bool LibraryReady(Library& library) = 0;
  // Starts listening for cameras; `attached` runs on the listener's thread
  // for each camera that arrives. Throws a standard exception when it cannot
  // start.
  virtual void Listen(std::function<void(std::shared_ptr<Camera>)> attached) = 0;
  // The camera item takes an attached camera and starts its thread, which
  // imports into `library` and queues the pictures' processing on `jobs`.
  virtual void Attached(QObject* cameraItem, std::shared_ptr<Camera> camera, Library* library,
                        IPictureJobs* jobs) = 0;
  // The camera item adds the logs of each attached camera to the archive,
  // as "cam" + number from 1 + "/" + file name.
  virtual void CollectLogs(QObject* cameraItem, TarBall& tarBall) = 0;
};

// The program's: the system's camera listener and the camera item. The
// listener's calls end when the part goes (with the controller); each camera
// thread checks its firmware against `versions`.
class CameraParts final : public ICameraParts {
 public:
  explicit CameraParts(std::shared_ptr<ISupportedVersionsTable> versions) : m_versions(std::move(versions)) {}
  ~CameraParts() override;

  bool LibraryReady(Library& library) override;
  void Listen(std::function<void(std::shared_ptr<Camera>)> attached) override;
  void Attached(QObject* cameraItem, std::shared_ptr<Camera> camera, Library* library, IPictureJobs* jobs) override;
  void CollectLogs(QObject* cameraItem, TarBall& tarBall) override;

 private:
  const std::shared_ptr<ISupportedVersionsTable> m_versions;
  bool m_listening = false;
};
