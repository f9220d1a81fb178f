#pragma once

// The camera service in the calling process, on emulated cameras: a server,
// its port and an emulated backend, with clients connected over socket pairs
// and the loop run by the caller. For tests and fuzzing of the service, and
// for later tests that want a service without a daemon.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvoservice/emulator/emulated_backend.h"
#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/server.h"

namespace KelvoEmulator {

class InProcessService {
 public:
  // Everything lives in `folder` (the socket, the cameras' drives); it must exist.
  explicit InProcessService(const std::filesystem::path& folder);
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;
  ~InProcessService();

  // A connected client: the returned end is the application's (non-blocking,
  // close-on-exec); the other end is already the server's client.
  int Connect();

  // Closes a client end (the application going away).
  void Disconnect(int fd);

  // Delivers packets until `done` answers true or the deadline passes;
  // false at the deadline. `done` is asked before each wait.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Delivers what is ready now and returns when nothing is left.
  void RunReady();

  // Reads whole messages from a client end, running the loop, until `count`
  // have arrived or the deadline passed; what came is returned either way.
  std::vector<PipeProtocol::Message> Receive(int fd, std::size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Writes all bytes to a client end, running the loop while the socket is full.
  bool Send(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The server's client behind a client end, while it lives.
  std::shared_ptr<KelvoService::ServerClient> ClientOf(int fd) const;

  EmulatedBackend& Backend() { return *m_backend; }
  KelvoService::Server& Server() { return *m_server; }
  Platform::CompletionPort& Port() { return *m_port; }

 private:
  std::unique_ptr<Platform::CompletionPort> m_port;
  std::unique_ptr<EmulatedBackend> m_backend;
  std::unique_ptr<KelvoService::Server> m_server;
  std::map<int, PipeProtocol::MessageReader> m_readers;
  std::map<int, std::weak_ptr<KelvoService::ServerClient>> m_clients;
};

}  // namespace KelvoEmulator
