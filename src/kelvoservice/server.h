#pragma once

// The heart of the camera service: the listening socket, the connected
// application clients and the registry of attached cameras. Everything here
// runs on the one thread that drains the completion port; other threads reach
// the server only by posting to the port.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvoservice/io_operation.h"

namespace Platform {
class CompletionPort;
}

namespace KelvoService {

class Device;
class IConsole;
class IDeviceBackend;
class ServerClient;

struct ServerSettings {
  // The listening socket; its folder must exist and be the service's.
  std::string socketPath;
  // The configuration file naming the application to start.
  std::string configPath;
};

// What all clients together may hold in messages waiting to be written and
// transfers in flight before the largest holders are no longer read from.
constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;

// Device-change event types as posted to the port (the completion key).
constexpr std::uintptr_t kDeviceArrival = 0x8000;
constexpr std::uintptr_t kDeviceRemoveComplete = 0x8004;

class Server {
 public:
  // Scans for cameras (possibly starting the application), then listens.
  // Throws SystemError "Failed to create named pipe.", "Failed to connect
  // pipe to IOCompletionPort." or "ConnectNamedPipe failed." when the socket
  // cannot be made, attached or accepted on.
  Server(Platform::CompletionPort& port, IDeviceBackend& backend, IConsole& console, ServerSettings settings);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // After the completion loop: ends every client and command still under way
  // and takes their packets, so nothing outlives the server.
  ~Server();

  // Posts the stop marker: the loop ends when it reaches it, after the
  // packets queued before it.
  void Stop();

  // The registry's device for an id, or null.
  std::shared_ptr<Device> FindCamera(std::uint32_t id) const;
  // Erases a client from the list and ends its connection. Throws
  // std::logic_error "RemoveClient() on non-existing client." for a client
  // that is not listed.
  void RemoveClient(ServerClient& client);
  // Handing a command to the camera failed: it leaves the registry, is marked
  // removed and every client hears of it.
  void RemoveCamera(Device& device);

  // Start-up scan of the backend's devices, in enumeration order.
  void ScanDevices();
  // A node appeared: registered when it is a camera not yet registered.
  void DeviceArrival(const std::string& path);
  // A node went away: the first registered camera with that path is removed.
  void DeviceRemoval(const std::string& path);
  // Any thread: queues an arrival or removal for the port's thread.
  void PostDeviceEvent(std::uintptr_t eventType, const std::string& path);

  // Makes a client of a connected, non-blocking socket whose peer was
  // admitted; it hears of every registered camera at once. Null when the
  // socket cannot be attached to the port: it is then closed and the
  // failure printed, and the server goes on serving the others.
  std::shared_ptr<ServerClient> AddClient(int fd);

  // The memory the clients hold: each adds what it takes and gives back
  // what it lets go of. Once the sum is past kMaxHeldBytes, a client that
  // holds at least its share of the bound (kMaxHeldBytes / ClientCount())
  // is not read from until it drains; every waiting client is tried again
  // when the sum falls below the bound or a client goes.
  void Hold(std::size_t bytes) { m_heldBytes += bytes; }
  void Release(std::size_t bytes);
  bool IsOverShare(std::size_t held) const;
  std::size_t HeldBytes() const { return m_heldBytes; }
  // Whether a peer of this user id may talk to the service: the service's own
  // user and the active console user.
  bool IsAdmitted(uid_t uid) const;

  std::size_t ClientCount() const { return m_clients.size(); }
  std::size_t CameraCount() const { return m_registry.size(); }
  bool IsStopping() const { return m_stopping; }
  Platform::CompletionPort& Port() { return m_port; }

 private:
  void CreatePipeInstance();
  void StartAccept();
  void AcceptComplete(IoOperation& operation);
  void DeviceEventComplete(IoOperation& operation);
  void RegisterCamera(const std::string& path);
  bool IsRegistered(const std::string& path) const;
  void NotifyRemoved(Device& device);
  void ResumeWaitingClients();

  Platform::CompletionPort& m_port;
  IDeviceBackend& m_backend;
  IConsole& m_console;
  ServerSettings m_settings;
  int m_listenFd = -1;
  std::uint32_t m_nextCameraId = 1;
  IoOperation m_accept;
  IoOperation m_stop;
  std::vector<std::shared_ptr<ServerClient>> m_clients;
  std::map<std::uint32_t, std::shared_ptr<Device>> m_registry;
  bool m_stopping = false;
  std::size_t m_heldBytes = 0;
};

// Runs the completion loop until the stop marker: every other packet is
// delivered to its operation.
void RunCompletionLoop(Platform::CompletionPort& port);

}  // namespace KelvoService
