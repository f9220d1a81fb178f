#pragma once

// Helpers of the service's tests: temporary folders, command blocks, and the
// emulated daemon run as a child with its own systemd notification socket.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvoservice/protocol/pipe_protocol.h"

namespace ServiceTest {

// The sequence field of every notification (messages the service sends unasked).
inline constexpr std::uint32_t kNotify = PipeProtocol::kNotificationSequence;

// A fresh folder under the temporary folder (mode 0755, so other accounts
// can reach a socket in it), removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);

// A command block with the given leading bytes, zeros after.
PipeProtocol::CommandBlock Block(std::initializer_list<std::uint8_t> bytes);
// A camera path with its terminating NUL, as the open command sends it.
std::vector<std::uint8_t> PathBytes(const std::string& path);

// The emulated (or shipped) service program as a child: its runtime folder,
// its NOTIFY_SOCKET, its standard output and error in files.
class Daemon {
 public:
  struct Options {
    std::string program;                  // default: kelvoservice-emulated
    std::vector<std::string> arguments;   // after the program name
    std::vector<std::string> environment; // extra NAME=value entries
    std::filesystem::path runtimeFolder;  // default: a fresh folder of the daemon's own
  };
  explicit Daemon(Options options);
  Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Kills a daemon still running.
  ~Daemon();

  // Waits for READY=1 on the notification socket; false at the deadline or
  // when the daemon ended first.
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // One line to the control socket, its answer back (without the line end).
  std::string Control(const std::string& line);
  // Sends SIGTERM and waits for the end; the wait status, or nothing at the deadline.
  std::optional<int> Terminate(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for the daemon to end by itself.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether STOPPING=1 came on the notification socket (read after the end).
  bool SawStopping();

  // A connected client socket (blocking, with a receive time limit).
  int Connect() const;
  std::string SocketPath() const { return (m_runtime / "kelvocamera").string(); }
  const std::filesystem::path& RuntimeFolder() const { return m_runtime; }
  pid_t Pid() const { return m_pid; }
  std::string Output() const;
  std::string Errors() const;
  // The daemon's resident memory in KiB, from /proc.
  long ResidentKiB() const;

 private:
  std::vector<std::string> ReadNotifications(std::chrono::milliseconds limit);

  TempDir m_dir;
  std::filesystem::path m_runtime;
  int m_notify = -1;
  int m_control = -1;
  pid_t m_pid = -1;
  int m_pidfd = -1;
  std::vector<std::string> m_notifications;
};

// What a writer put into the FIFO at `path` until it closed it, or nothing
// when no writer came and went within the limit.
std::optional<std::string> ReadFifo(const std::filesystem::path& path,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Blocking helpers on a client socket with a receive time limit.
bool SendAll(int fd, const std::vector<std::uint8_t>& bytes);
// The next whole message, or nothing when the peer closed or time ran out.
std::optional<PipeProtocol::Message> ReceiveMessage(int fd);
// True when the peer closed the connection before any byte came.
bool ReceivesEndOfStream(int fd);

}  // namespace ServiceTest
