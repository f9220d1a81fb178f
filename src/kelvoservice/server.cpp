/*
 * Accepts application connections, keeps the camera registry and tells clients when cameras come
 * and go. Work arrives as packets on the completion port: RunCompletionLoop delivers each to its
 * operation, whose callback leads back into the server. Accepting is a chain in which each
 * completed accept starts the next. Lists are copied before clients are called, because a client
 * may drop out during the call. The loop must have ended before the server is destroyed, since the
 * destructor drains the port itself.
 */
#include "kelvoservice/server.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "kelvoservice/device.h"
#include "kelvoservice/launch.h"
#include "kelvoservice/server_client.h"
#include "platform/completion_port.h"
#include "platform/local_socket.h"
#include "platform/system_error.h"

namespace KelvoService {

namespace {

// An accept that fails for want of descriptors is tried again after this
// long, so a flood of connections cannot end the service.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

Server::Server(Platform::CompletionPort& port, IDeviceBackend& backend, IConsole& console, ServerSettings settings)
    : m_port(port),
      m_backend(backend),
      m_console(console),
      m_settings(std::move(settings)),
      m_accept([this](IoOperation& operation) { AcceptComplete(operation); }),
      m_stop([](IoOperation&) {}) {
  m_stop.status = IoOperation::kStop;
  // Scanning before listening means no client exists yet, so a camera found here leads to the
  // application being launched; clients that connect later learn of it in AddClient.
  ScanDevices();
  CreatePipeInstance();
}

Server::~Server() {
  // Set first, so that the callbacks run by the drain below start no new accept and handle no
  // device event.
  m_stopping = true;
  const std::vector<std::shared_ptr<ServerClient>> clients = std::move(m_clients);
  m_clients.clear();
  for (const auto& client : clients) client->Shutdown();
  if (m_listenFd >= 0) {
    m_port.Detach(m_listenFd);
    close(m_listenFd);
  }
  m_backend.CancelAll();
  m_registry.clear();
  // Take every packet still owed (cancelled reads, writes, accepts and
  // commands), so the records and clients they hold are released here.
  while (const auto packet = m_port.Wait(std::chrono::milliseconds(0))) {
    // A stop marker may still be queued; it carries no work and must not end the drain early.
    if (static_cast<IoOperation*>(packet->overlapped)->status == IoOperation::kStop) continue;
    DeliverPacket(*packet);
  }
}

void Server::CreatePipeInstance() {
  m_listenFd = Platform::ListenOnLocalSocket(m_settings.socketPath);
  if (m_listenFd < 0) throw Platform::SystemError("Failed to create named pipe.");
  if (!m_port.Attach(m_listenFd)) throw Platform::SystemError("Failed to connect pipe to IOCompletionPort.");
  StartAccept();
}

void Server::StartAccept() {
  if (!m_port.Accept(m_listenFd, &m_accept)) throw Platform::SystemError("ConnectNamedPipe failed.");
}

void Server::AcceptComplete(IoOperation& operation) {
  if (m_stopping) return;
  if (operation.status == IoOperation::kFailed) {
    const int error = static_cast<int>(operation.errorCode);
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      std::fprintf(stderr, "%s\n", Platform::SystemErrorText("ConnectNamedPipe failed.", error).c_str());
      // The single accept operation is reused for the retry, so its failed result is cleared
      // first. Errors other than these four are thrown out of the callback.
      operation.Reset();
      m_port.AddTimer(Platform::CompletionPort::Clock::now() + kAcceptRetry, [this] {
        if (!m_stopping) StartAccept();
      });
      return;
    }
    throw Platform::SystemError("ConnectNamedPipe failed.", error);
  }
  // The descriptor is taken out before the operation is reset and handed to the next accept.
  const int fd = operation.acceptedFd;
  operation.acceptedFd = -1;
  operation.Reset();
  // The next accept is under way before this peer is judged, so refusing or losing this connection
  // does not stop the listening.
  StartAccept();
  // The peer is checked before anything is sent: a stranger's connection is
  // closed unread.
  const std::optional<uid_t> peer = Platform::PeerUserId(fd);
  if (!peer || !IsAdmitted(*peer)) {
    std::fprintf(stderr, "Client refused: uid %ld\n", peer ? static_cast<long>(*peer) : -1L);
    close(fd);
    return;
  }
  AddClient(fd);
}

bool Server::IsAdmitted(uid_t uid) const {
  if (uid == geteuid()) return true;
  const std::optional<Platform::ConsoleUser> user = m_console.ActiveUser();
  // With no active console user, only the service's own user is admitted.
  return user && user->uid == uid;
}

std::shared_ptr<ServerClient> Server::AddClient(int fd) {
  if (!m_port.Attach(fd)) {
    // This connection is lost; the others and the listening socket are not.
    const int error = errno;
    // The error was saved above because close may overwrite errno.
    close(fd);
    std::fprintf(stderr, "%s\n",
                 Platform::SystemErrorText("Failed to connect pipe to IOCompletionPort.", error).c_str());
    return nullptr;
  }
  auto client = std::make_shared<ServerClient>(*this, fd);
  // Listed before it is started, since RemoveClient throws for a client that is not in the list.
  m_clients.push_back(client);
  std::fprintf(stderr, "Client connected.\n");
  client->Start();
  for (const auto& [id, device] : m_registry) {
    if (client->IsClosed()) break;
    client->NotifyCameraAttached(*device);
  }
  return client;
}

void Server::RemoveClient(ServerClient& client) {
  const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                  [&client](const std::shared_ptr<ServerClient>& listed) { return listed.get() == &client; });
  if (found == m_clients.end()) throw std::logic_error("RemoveClient() on non-existing client.");
  // Keep the client alive while it shuts down.
  const std::shared_ptr<ServerClient> removed = *found;
  // Erased before the shutdown, so the list and the share computed from it no longer count this
  // client.
  m_clients.erase(found);
  removed->Shutdown();
  // One client fewer: the others' share of the bound grows.
  ResumeWaitingClients();
}

void Server::Release(std::size_t bytes) {
  assert(bytes <= m_heldBytes && "a client gave back more than it held");
  const bool wasOver = m_heldBytes > kMaxHeldBytes;
  // Never below zero: a miscount must not make every client wait for ever.
  m_heldBytes -= std::min(bytes, m_heldBytes);
  // Clients are resumed only by the release that crosses the bound, not by each one made below it.
  if (wasOver && m_heldBytes <= kMaxHeldBytes) ResumeWaitingClients();
}

bool Server::IsOverShare(std::size_t held) const {
  if (m_heldBytes <= kMaxHeldBytes || m_clients.empty()) return false;
  // With four clients the share is 16 MiB. Once the total is past 64 MiB, at least one of them
  // must hold that much if their holdings add up to the total. The empty-list test above also
  // prevents a division by zero.
  return held >= kMaxHeldBytes / m_clients.size();
}

void Server::ResumeWaitingClients() {
  if (m_stopping) return;
  // A copy: a client whose read cannot be started leaves the list.
  const std::vector<std::shared_ptr<ServerClient>> clients = m_clients;
  for (const auto& client : clients) client->ResumeReading();
}

void Server::Stop() { m_port.Post(&m_stop, 0, 0); }

std::shared_ptr<Device> Server::FindCamera(std::uint32_t id) const {
  const auto found = m_registry.find(id);
  return found == m_registry.end() ? nullptr : found->second;
}

void Server::ScanDevices() {
  for (const std::string& path : m_backend.ListDevices()) {
    std::printf("DeviceArrival: %s\n", path.c_str());
    if (IsCameraDevice(m_backend, path) && !IsRegistered(path)) RegisterCamera(path);
  }
  std::fflush(stdout);
}

void Server::DeviceArrival(const std::string& path) {
  std::printf("DeviceArrival: %s\n", path.c_str());
  std::fflush(stdout);
  if (!IsCameraDevice(m_backend, path) || IsRegistered(path)) return;
  RegisterCamera(path);
}

bool Server::IsRegistered(const std::string& path) const {
  // Device nodes are case-sensitive names: compared as they stand.
  return std::any_of(m_registry.begin(), m_registry.end(),
                     [&path](const auto& entry) { return entry.second->Path() == path; });
}

void Server::RegisterCamera(const std::string& path) {
  // Ids count up from 1 and are not returned on removal, so a camera plugged in again gets a new
  // id and an old one does not find it.
  auto device = std::make_shared<Device>(path, m_nextCameraId++, m_backend);
  // Registered before anyone is told, so FindCamera already knows the id a client hears of.
  m_registry.emplace(device->CameraId(), device);
  if (m_clients.empty()) {
    LaunchApplication(m_console, m_settings.configPath);
    return;
  }
  const std::vector<std::shared_ptr<ServerClient>> clients = m_clients;
  for (const auto& client : clients) client->NotifyCameraAttached(*device);
}

void Server::DeviceRemoval(const std::string& path) {
  const auto found = std::find_if(m_registry.begin(), m_registry.end(),
                                  [&path](const auto& entry) { return entry.second->Path() == path; });
  if (found == m_registry.end()) return;
  const std::shared_ptr<Device> device = found->second;
  // The local pointer keeps the device alive after it leaves the registry, through the marking and
  // the notifications.
  m_registry.erase(found);
  device->MarkRemoved();
  NotifyRemoved(*device);
}

void Server::RemoveCamera(Device& device) {
  // This may drop the registry's reference while the device is still used below, so the caller
  // must hold its own.
  m_registry.erase(device.CameraId());
  device.MarkRemoved();
  NotifyRemoved(device);
}

void Server::NotifyRemoved(Device& device) {
  // A copy: a client whose socket fails while it is told leaves the list.
  const std::vector<std::shared_ptr<ServerClient>> clients = m_clients;
  for (const auto& client : clients) client->NotifyCameraRemoved(device);
}

void Server::PostDeviceEvent(std::uintptr_t eventType, const std::string& path) {
  // The operation is allocated per event and belongs to the queue until DeviceEventComplete takes
  // it back. Only the port is touched here, not the registry or the client list.
  auto* operation = new IoOperation([this](IoOperation& done) { DeviceEventComplete(done); });
  operation->devicePath = path;
  m_port.Post(operation, eventType, 0);
}

void Server::DeviceEventComplete(IoOperation& operation) {
  // Ownership is taken before the early return, so events drained during destruction are freed
  // too.
  const std::unique_ptr<IoOperation> owned(&operation);
  if (m_stopping || operation.status != IoOperation::kComplete) return;
  if (operation.key == kDeviceArrival) {
    DeviceArrival(operation.devicePath);
  } else if (operation.key == kDeviceRemoveComplete) {
    DeviceRemoval(operation.devicePath);
  }
}

void RunCompletionLoop(Platform::CompletionPort& port) {
  for (;;) {
    const auto packet = port.Wait();
    if (!packet) continue;
    // Tested before delivery: packets queued behind the marker stay in the port for the server's
    // destructor to take.
    if (static_cast<IoOperation*>(packet->overlapped)->status == IoOperation::kStop) return;
    DeliverPacket(*packet);
  }
}

}  // namespace KelvoService
