#pragma once

// Vendor SCSI commands through the Linux SCSI generic driver (sg, version 3
// interface), issued asynchronously: a command is written to the node and its
// completion read back when the node turns readable, on the port's thread, so
// no transfer blocks the loop.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform {

class CompletionPort;
struct Overlapped;

enum class ScsiDirection { None, ToDevice, FromDevice };

// Only the first 8 bytes of the 16-byte block reach the device.
constexpr unsigned kScsiCommandLength = 8;
constexpr unsigned kScsiTimeoutMs = 100000;

// One command with its data phase. `data` holds the payload for ToDevice and
// the room for the answer for FromDevice (its size is the transfer length);
// None moves no data. The status fields and `transferred` are filled when the
// command completes.
struct ScsiTransfer {
  std::array<std::uint8_t, 16> cdb{};
  ScsiDirection direction = ScsiDirection::None;
  std::vector<std::uint8_t> data;
  std::uint8_t status = 0;
  std::uint16_t hostStatus = 0;
  std::uint16_t driverStatus = 0;
  std::uint32_t transferred = 0;

  // All three statuses are 0.
  bool Succeeded() const { return status == 0 && hostStatus == 0 && driverStatus == 0; }
};

// One open sg node. It stays open, and watched by the port, while a command
// is in flight even when its owner lets go of it: closing the node would lose
// the completion and leave the requester waiting for ever.
class ScsiGenericDevice : public std::enable_shared_from_this<ScsiGenericDevice> {
 public:
  // Opens the node for reading and writing, exclusively, non-blocking. Null
  // with errno when it cannot be opened or watched.
  static std::shared_ptr<ScsiGenericDevice> Open(const std::string& node, CompletionPort& port);
  ScsiGenericDevice(const ScsiGenericDevice&) = delete;
  ScsiGenericDevice& operator=(const ScsiGenericDevice&) = delete;
  ~ScsiGenericDevice();

  // Issues one command; `transfer` must live until its packet. The packet for
  // `overlapped` carries the bytes moved (0 without data) and error 0 once the
  // device answered (read the statuses then), or an errno when the driver
  // failed it. A full driver queue holds the command back until a slot frees.
  // False with errno when it cannot be issued at all.
  bool Submit(ScsiTransfer& transfer, Overlapped* overlapped);
  // Closes the node, so the driver drops the replies of the commands still
  // in flight instead of copying them into their buffers later, then
  // finishes every command not yet completed with ECANCELED; from that
  // packet on an owner may free its buffer. At shut-down: the device takes
  // no command afterwards (EBADF).
  void CancelAll();

 private:
  ScsiGenericDevice(int fd, CompletionPort& port);
  bool Issue(ScsiTransfer& transfer, Overlapped* overlapped);
  void OnReadable();
  void UpdateHold();

  struct Command {
    ScsiTransfer* transfer;
    Overlapped* overlapped;
  };
  int m_fd;
  CompletionPort& m_port;
  std::unordered_map<Overlapped*, ScsiTransfer*> m_inFlight;
  std::deque<Command> m_backlog;
  std::shared_ptr<ScsiGenericDevice> m_hold;  // self, while anything is in flight
};

}  // namespace Platform
