#pragma once

// The camera over the camera service's local socket, and the listener that
// learns which cameras exist. The socket is "kelvocamera" in the service
// unit's runtime folder, /run/kelvo/kelvocamera; the environment variable
// KELVO_CAMERA_SOCKET names another path (tests point it at their own
// service).
//
// Each attached camera gets its own WinCommCamera with its own connection,
// over which its commands go one at a time: a request {kind, sequence,
// camera id, length} with the command block and data, then the reply with
// the same sequence; notifications and stale replies met on the way are read
// whole and dropped. One listener thread keeps a further connection that
// only reads notifications: it creates a camera for each attach and hands it
// to the application, and marks cameras lost when they are removed.
//
// Connecting waits for the service without limit: while the socket is
// missing or refuses (no service yet, or a stale socket) it logs and retries
// every 2 seconds. Only a service run by root, or by this process's own
// user, is spoken to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/camera/camera.h"

class WinCommCamera;

// The application's hook for a new camera, run on the listener's thread with
// the receiver given when the listener started.
using AttachCallback = void (*)(std::shared_ptr<WinCommCamera> camera, void* receiver);

class WinCommCamera : public Camera {
 public:
  // A camera the service announced with this id, not yet connected.
  explicit WinCommCamera(std::uint32_t cameraId);
  // For tests: a camera whose connection is `fd`, already connected (one end
  // of a socket pair); it takes ownership.
  WinCommCamera(std::uint32_t cameraId, int fd);
  WinCommCamera(const WinCommCamera&) = delete;
  WinCommCamera& operator=(const WinCommCamera&) = delete;
  // Closes the connection when open.
  ~WinCommCamera() override;

  // Empty texts.
  std::string GetVendorName() const override;
  std::string GetProductName() const override;
  // Connects (see above); true when connected or already open, false on an
  // error other than a missing or busy service, or a service of another user.
  bool Open() override;
  void Close() override;
  // Raises CameraError "ListenForCameraLost : Camera already disconnected"
  // once the camera is lost; otherwise the callback runs once, on the
  // listener's thread, when the service reports the camera removed.
  void ListenForCameraLost(LostCallback callback, void* user) override;
  bool IsLost() const override;
  bool IsCameraLinkUp() const override { return true; }
  bool IsOpen() const override { return m_fd >= 0; }
  // One request and its reply. A refused command raises the plain
  // CameraError. So does a connection that fails, ends or announces a reply
  // above 65536 bytes: the stream cannot be followed any further, so the
  // connection is closed first (Open connects again). Data to the camera
  // above 65536 bytes is refused without being sent.
  void Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) override;
  bool IsCameraSupported() const override { return true; }

  std::uint32_t CameraId() const { return m_cameraId; }

  // Stores the callback and receiver and starts ListenerThreadProc on a new
  // thread; raises CameraError "CreateThread() failed." when it cannot. One
  // listener runs per process: a call while it runs changes nothing.
  static void StartListenerThread(AttachCallback callback, void* receiver);
  // The listener loop: connect, then follow the notifications until the
  // connection ends.
  static void ListenerThreadProc();
  // The application never stops the listener; tests do, to start the next
  // one against a fresh service. Ends the listener's connection or its wait
  // for the service, waits for the thread to finish and empties the list.
  static void StopListenerThread();

 private:
  void CloseConnection();
  // Closes the connection and raises the plain CameraError.
  [[noreturn]] void Broken();

  const std::uint32_t m_cameraId;
  std::uint32_t m_nextSequence = 1;
  int m_fd = -1;
  // Where the bodies of messages that are not the reply's data are dropped.
  std::vector<std::uint8_t> m_body;
  // Guarded by the process-wide camera list lock.
  bool m_lost = false;
  LostCallback m_lostCallback = nullptr;
  void* m_lostUser = nullptr;
};

// Starts listening for cameras (WinCommCamera::StartListenerThread).
void ListenForCameraAttach(AttachCallback callback, void* receiver);

// The first listed camera that this transport can serve; raises CameraError
// "Camera not found." when there is none.
std::shared_ptr<Camera> FindSupportedCamera();
