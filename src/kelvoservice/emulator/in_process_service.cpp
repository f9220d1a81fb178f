/*
 * Runs the camera service inside the calling process: a server on an emulated backend, both
 * sharing one completion port. Packets are delivered on the caller's thread, by RunUntil or
 * RunReady, so a client sees no progress between those calls; Receive and Send go through RunUntil
 * themselves. Connect must come first, as it creates the descriptor and the message reader that
 * Receive looks up.
 */
#include "kelvoservice/emulator/in_process_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace KelvoEmulator {

using Clock = std::chrono::steady_clock;

InProcessService::InProcessService(const std::filesystem::path& folder)
    : m_port(std::make_unique<Platform::CompletionPort>()),
      m_backend(std::make_unique<EmulatedBackend>(*m_port, folder)) {
  KelvoService::ServerSettings settings;
  settings.socketPath = (folder / "kelvocamera").string();
  settings.configPath = (folder / "kelvoservice.conf").string();
  // The backend is passed twice because it serves both as the device backend and as the console.
  m_server = std::make_unique<KelvoService::Server>(*m_port, *m_backend, *m_backend, settings);
  // The sink uses m_server, so the monitor is started after the server exists.
  m_backend->StartMonitor([this](bool added, const std::string& path) {
    m_server->PostDeviceEvent(added ? KelvoService::kDeviceArrival : KelvoService::kDeviceRemoveComplete, path);
  });
}

InProcessService::~InProcessService() {
  for (const auto& [fd, reader] : m_readers) close(fd);
  // The server holds references to the backend and the port, so it goes first. The port is
  // declared first in the class and is therefore destroyed last.
  m_server.reset();
  m_backend.reset();
}

int InProcessService::Connect() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    throw Platform::SystemError("socketpair failed.");
  }
  // The server gets ends[1]; a weak pointer is kept here, so ClientOf turns null once the client
  // is gone.
  m_clients[ends[0]] = m_server->AddClient(ends[1]);
  m_readers.emplace(ends[0], PipeProtocol::MessageReader(PipeProtocol::kMaxDataSize));
  return ends[0];
}

void InProcessService::Disconnect(int fd) {
  // An unknown or already disconnected descriptor is ignored, so its number is not closed twice.
  // Dropping the reader also matters for a reused number, where emplace in Connect would keep the
  // old one.
  if (m_readers.erase(fd) == 0) return;
  m_clients.erase(fd);
  close(fd);
}

std::shared_ptr<KelvoService::ServerClient> InProcessService::ClientOf(int fd) const {
  const auto found = m_clients.find(fd);
  return found == m_clients.end() ? nullptr : found->second.lock();
}

bool InProcessService::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Waits are cut to 20 ms so that `done` is asked again even when no packet comes: with 50 ms
    // left it waits 20, with 7 left it waits 7.
    const auto packet = m_port->Wait(std::min(left, std::chrono::milliseconds(20)));
    if (!packet) continue;
    // The stop marker is not pending, so delivering it would just print an error.
    if (static_cast<KelvoService::IoOperation*>(packet->overlapped)->status == KelvoService::IoOperation::kStop) {
      continue;
    }
    KelvoService::DeliverPacket(*packet);
  }
  return true;
}

void InProcessService::RunReady() {
  while (const auto packet = m_port->Wait(std::chrono::milliseconds(0))) {
    if (static_cast<KelvoService::IoOperation*>(packet->overlapped)->status == KelvoService::IoOperation::kStop) {
      continue;
    }
    KelvoService::DeliverPacket(*packet);
  }
}

std::vector<PipeProtocol::Message> InProcessService::Receive(int fd, std::size_t count,
                                                             std::chrono::milliseconds limit) {
  std::vector<PipeProtocol::Message> messages;
  // Throws std::out_of_range for a descriptor that is not connected.
  PipeProtocol::MessageReader& reader = m_readers.at(fd);
  const auto take = [&] {
    // Stops at `count`; further messages already read stay in the reader for the next Receive.
    while (messages.size() < count) {
      if (auto message = reader.Next()) {
        messages.push_back(std::move(*message));
        continue;
      }
      std::uint8_t buffer[65536];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return messages.size() >= count;
      reader.Feed(std::span(buffer, static_cast<std::size_t>(got)));
    }
    return true;
  };
  RunUntil(take, limit);
  return messages;
}

bool InProcessService::Send(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit) {
  std::size_t sent = 0;
  return RunUntil(
      [&] {
        while (sent < bytes.size()) {
          const ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          // A full socket returns false, so the loop lets the server read before the next try, and
          // `sent` keeps the position. Another error, such as a closed peer, ends the wait with
          // true, so true does not prove delivery.
          if (done < 0) return errno != EAGAIN && errno != EINTR ? (sent = bytes.size(), true) : false;
          sent += static_cast<std::size_t>(done);
        }
        return true;
      },
      limit);
}

}  // namespace KelvoEmulator
