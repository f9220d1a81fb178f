#include "pcapp/camera/wincommcamera.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "platform/local_socket.h"
#include "util/log.h"

using namespace PipeProtocol;

namespace {

constexpr const char* kWinCommLogModule = "wincomm";
constexpr const char* kDefaultSocketPath = "/run/kelvo/kelvocamera";
constexpr int kRetrySeconds = 2;
// A connect that fails with EAGAIN has already waited in the service's
// queue; pause briefly before queueing again.
constexpr std::chrono::milliseconds kBusyPause{100};

// The listener's state, for the whole process. Never destroyed: the detached
// listener thread may outlive the statics.
struct Listener {
  // The camera list lock: guards `cameras` and every camera's lost flag and
  // lost callback. No callback runs while it is held.
  std::mutex listLock;
  std::vector<std::shared_ptr<WinCommCamera>> cameras;

  // Guards the rest: the thread's callback, whether it runs, its connection.
  std::mutex runLock;
  std::condition_variable changed;
  AttachCallback attach = nullptr;
  void* receiver = nullptr;
  bool running = false;
  bool stopping = false;
  int fd = -1;
};

Listener& TheListener() {
  static Listener* const listener = new Listener;
  return *listener;
}

// The service's socket: $KELVO_CAMERA_SOCKET, read at every attempt, else
// the service unit's runtime folder.
std::string CameraServiceSocketPath() {
  const char* path = std::getenv("KELVO_CAMERA_SOCKET");
  return path && path[0] != '\0' ? path : kDefaultSocketPath;
}

// Waits `duration`; false when the wait was cut short because the caller
// should give up.
using Pause = std::function<bool(std::chrono::milliseconds duration)>;

bool Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

// A connection to the service, retried while the service is missing (no
// socket, or a stale one that refuses) or busy. -1 with errno for any other
// error, a service of another user among them, or when `pause` gives up.
int ConnectToService(const Pause& pause) {
  for (;;) {
    int fd = Platform::ConnectToLocalSocket(CameraServiceSocketPath());
    int error = errno;
    if (fd >= 0) {
      // Whoever serves the path would see every command: only the shipped
      // service (root) or one of our own user (a test daemon) is trusted.
      const std::optional<uid_t> peer = Platform::PeerUserId(fd);
      if (peer && (*peer == 0 || *peer == getuid())) return fd;
      close(fd);
      error = EACCES;
    }
    KLOG_ERROR(kWinCommLogModule, "Failed to open pipe for camera, error: %u", static_cast<unsigned>(error));
    bool goOn = false;
    if (error == EAGAIN) {
      KLOG_ERROR(kWinCommLogModule, "pipe busy, waiting...");
      goOn = pause(kBusyPause);
    } else if (error == ENOENT || error == ECONNREFUSED) {
      KLOG_ERROR(kWinCommLogModule, "pipe not found, retrying in %d seconds...", kRetrySeconds);
      goOn = pause(std::chrono::seconds(kRetrySeconds));
    } else {
      errno = error;
      return -1;
    }
    if (!goOn) {
      errno = ECANCELED;
      return -1;
    }
  }
}

// Bytes sent of `size`; stops at the first failure, leaving errno.
std::size_t SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t done = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  return sent;
}

// Bytes received of `size`, fewer at the end of the stream or a failure
// (errno then says which: 0 for the end).
std::size_t ReceiveAll(int fd, std::uint8_t* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t done = recv(fd, bytes + got, size - got, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = 0;
    if (done <= 0) break;
    got += static_cast<std::size_t>(done);
  }
  return got;
}

// Reads and drops `size` bytes of a body; the bytes received.
std::size_t Skip(int fd, std::size_t size, std::vector<std::uint8_t>& scratch) {
  scratch.resize(std::min<std::size_t>(size, kMaxDataSize));
  std::size_t got = 0;
  while (got < size) {
    const std::size_t piece = ReceiveAll(fd, scratch.data(), std::min(size - got, scratch.size()));
    got += piece;
    if (piece == 0) break;
  }
  return got;
}

std::uint32_t KindOf(Camera::Direction direction) {
  switch (direction) {
    case Camera::Direction::ToCamera:
      return kDataToCamera;
    case Camera::Direction::FromCamera:
      return kDataFromCamera;
    case Camera::Direction::None:
      break;
  }
  return kNoData;
}

void EndListener(Listener& listener) {
  std::lock_guard lock(listener.runLock);
  listener.running = false;
  listener.changed.notify_all();
}

}  // namespace

WinCommCamera::WinCommCamera(std::uint32_t cameraId) : m_cameraId(cameraId) {}

WinCommCamera::WinCommCamera(std::uint32_t cameraId, int fd) : m_cameraId(cameraId), m_fd(fd) {}

WinCommCamera::~WinCommCamera() { CloseConnection(); }

std::string WinCommCamera::GetVendorName() const { return {}; }

std::string WinCommCamera::GetProductName() const { return {}; }

bool WinCommCamera::Open() {
  if (m_fd >= 0) {
    KLOG_ERROR(kWinCommLogModule, "Pipe already open!");
    return true;
  }
  const int fd = ConnectToService(Sleep);
  if (fd < 0) return false;
  m_fd = fd;
  KLOG_ERROR(kWinCommLogModule, "Pipe successfully opened!");
  return true;
}

void WinCommCamera::Close() { CloseConnection(); }

void WinCommCamera::CloseConnection() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
}

void WinCommCamera::ListenForCameraLost(LostCallback callback, void* user) {
  std::lock_guard lock(TheListener().listLock);
  if (m_lost) throw CameraError("ListenForCameraLost : Camera already disconnected");
  m_lostCallback = callback;
  m_lostUser = user;
}

bool WinCommCamera::IsLost() const {
  std::lock_guard lock(TheListener().listLock);
  return m_lost;
}

void WinCommCamera::Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) {
  const bool toCamera = direction == Direction::ToCamera;
  if (toCamera && size > kMaxDataSize) throw CameraError();
  std::uint32_t sequence = m_nextSequence++;
  // The notifications' mark is never a request's: its reply could not be told apart.
  if (sequence == kNotificationSequence) sequence = m_nextSequence++;
  const std::vector<std::uint8_t> request =
      EncodeRequest(KindOf(direction), sequence, m_cameraId, block,
                    toCamera ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>());
  // Header and block in one write, the payload in a second.
  constexpr std::size_t kMessageSize = kHeaderSize + kCommandBlockSize;
  const std::size_t wrote = SendAll(m_fd, request.data(), kMessageSize);
  if (wrote != kMessageSize) {
    KLOG_ERROR(kWinCommLogModule, "Failed to write to service: bytesWritten=%d, sizeof(message)=%d, error=%u",
               static_cast<int>(wrote), static_cast<int>(kMessageSize), static_cast<unsigned>(errno));
  }
  if (toCamera) {
    const std::size_t wrotePayload = SendAll(m_fd, request.data() + kMessageSize, size);
    if (wrotePayload != size) {
      KLOG_ERROR(kWinCommLogModule, "Failed to write payload to service: bytesWritten=%d, size=%d, error=%u",
                 static_cast<int>(wrotePayload), static_cast<int>(size), static_cast<unsigned>(errno));
    }
  }
  // Messages are read header first, so a body is never taken before its
  // length is known and checked, and the reply's data goes straight from the
  // socket to the caller's buffer.
  for (;;) {
    std::uint8_t headerBytes[kHeaderSize];
    const std::size_t gotHeader = ReceiveAll(m_fd, headerBytes, kHeaderSize);
    if (gotHeader != kHeaderSize) {
      KLOG_ERROR(kWinCommLogModule, "Failed to read header from service: sizeof(response)=%d, bytesRead=%d, error=%u",
                 static_cast<int>(kHeaderSize), static_cast<int>(gotHeader), static_cast<unsigned>(errno));
      Broken();
    }
    const MessageHeader header = DecodeHeader(headerBytes);
    const bool isReply = IsReplyTo(header, sequence);
    const bool withData = isReply && header.kind != kFailed && direction == Direction::FromCamera;
    const std::uint32_t wanted = withData ? std::min(header.length, size) : 0;
    std::size_t got = 0;
    if (header.length <= kMaxDataSize) {
      got = ReceiveAll(m_fd, data, wanted);
      if (got == wanted) got += Skip(m_fd, header.length - wanted, m_body);
    }
    if (got != header.length) {
      KLOG_ERROR(kWinCommLogModule, "Failed to read from service: response.size=%d, bytesRead=%d",
                 static_cast<int>(header.length), static_cast<int>(got));
      Broken();
    }
    if (!isReply) continue;
    if (header.kind == kFailed) {
      KLOG_ERROR(kWinCommLogModule, "Transfer failed!");
      throw CameraError();
    }
    if (direction == Direction::FromCamera) size = wanted;
    return;
  }
}

void WinCommCamera::Broken() {
  // Part of a message may be gone, or one too long to take is coming:
  // nothing later on this stream can be trusted to start a message.
  CloseConnection();
  throw CameraError();
}

void WinCommCamera::StartListenerThread(AttachCallback callback, void* receiver) {
  Listener& listener = TheListener();
  std::lock_guard lock(listener.runLock);
  if (listener.running) return;
  listener.attach = callback;
  listener.receiver = receiver;
  listener.stopping = false;
  listener.running = true;
  try {
    std::thread(&WinCommCamera::ListenerThreadProc).detach();
  } catch (const std::system_error&) {
    listener.running = false;
    throw CameraError("CreateThread() failed.");
  }
}

void WinCommCamera::ListenerThreadProc() {
  Listener& listener = TheListener();
  const Pause pause = [&listener](std::chrono::milliseconds duration) {
    std::unique_lock lock(listener.runLock);
    return !listener.changed.wait_for(lock, duration, [&listener] { return listener.stopping; });
  };
  const int fd = ConnectToService(pause);
  const int error = errno;
  AttachCallback attach = nullptr;
  void* receiver = nullptr;
  bool stopped = false;
  {
    std::lock_guard lock(listener.runLock);
    stopped = listener.stopping;
    if (fd >= 0 && !stopped) {
      listener.fd = fd;
      attach = listener.attach;
      receiver = listener.receiver;
    }
  }
  if (fd < 0 || stopped) {
    if (fd >= 0) close(fd);
    if (!stopped) KLOG_ERROR(kWinCommLogModule, "Failed to open connection to service: %x", static_cast<unsigned>(error));
    EndListener(listener);
    return;
  }
  KLOG_ERROR(kWinCommLogModule, "pipe connected!");

  std::vector<std::uint8_t> body;
  for (;;) {
    std::uint8_t headerBytes[kHeaderSize];
    if (ReceiveAll(fd, headerBytes, kHeaderSize) != kHeaderSize) {
      KLOG_ERROR(kWinCommLogModule, "Failed to read header from service");
      break;
    }
    // Notifications carry no body; whatever one announces is read and
    // dropped, up to the largest the service ever sends.
    const MessageHeader header = DecodeHeader(headerBytes);
    if (header.length > kMaxDataSize || Skip(fd, header.length, body) != header.length) {
      KLOG_ERROR(kWinCommLogModule, "Failed to read from service");
      break;
    }
    if (header.kind == kCameraAttached) {
      auto camera = std::make_shared<WinCommCamera>(header.cameraId);
      {
        std::lock_guard lock(listener.listLock);
        listener.cameras.push_back(camera);
      }
      if (attach) attach(camera, receiver);
    } else if (header.kind == kCameraRemoved) {
      LostCallback lost = nullptr;
      void* user = nullptr;
      {
        std::lock_guard lock(listener.listLock);
        const auto found = std::find_if(listener.cameras.begin(), listener.cameras.end(),
                                        [&header](const auto& camera) { return camera->m_cameraId == header.cameraId; });
        if (found != listener.cameras.end()) {
          WinCommCamera& camera = **found;
          camera.m_lost = true;
          // Taken out here, so the callback runs at most once.
          std::swap(lost, camera.m_lostCallback);
          std::swap(user, camera.m_lostUser);
          listener.cameras.erase(found);
        }
      }
      if (lost) lost(user);
    }
  }
  {
    std::lock_guard lock(listener.runLock);
    listener.fd = -1;
  }
  close(fd);
  EndListener(listener);
}

void WinCommCamera::StopListenerThread() {
  Listener& listener = TheListener();
  {
    std::unique_lock lock(listener.runLock);
    listener.stopping = true;
    if (listener.fd >= 0) shutdown(listener.fd, SHUT_RDWR);
    listener.changed.notify_all();
    listener.changed.wait(lock, [&listener] { return !listener.running; });
  }
  std::lock_guard lock(listener.listLock);
  listener.cameras.clear();
}

void ListenForCameraAttach(AttachCallback callback, void* receiver) {
  WinCommCamera::StartListenerThread(callback, receiver);
}

std::shared_ptr<Camera> FindSupportedCamera() {
  std::vector<std::shared_ptr<WinCommCamera>> cameras;
  {
    std::lock_guard lock(TheListener().listLock);
    cameras = TheListener().cameras;
  }
  for (const auto& camera : cameras) {
    if (camera->IsCameraSupported()) return camera;
  }
  throw CameraError("Camera not found.");
}
