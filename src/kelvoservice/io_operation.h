#pragma once

// The record of one started operation of the service: a socket read or write,
// an accept, a device transfer, a posted device event or the stop marker. The
// port's packet names it; delivering the packet calls its completion function
// once. Whoever starts an operation keeps the record alive until its packet
// has been delivered, also when the object that started it is gone by then.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/completion_port.h"

namespace KelvoService {

struct TransferBuffer;

class IoOperation : public Platform::Overlapped {
 public:
  enum Status { kPending = 0, kComplete = 1, kFailed = 2, kStop = 3 };
  using Function = std::function<void(IoOperation&)>;

  explicit IoOperation(Function function);
  IoOperation(const IoOperation&) = delete;
  IoOperation& operator=(const IoOperation&) = delete;
  ~IoOperation();

  // A pending operation becomes complete with the byte count and key of its
  // packet and calls its function; any other status prints
  // "IoOperation::Complete expected status == kPending, instead status = N"
  // on standard error and does nothing more. The function may delete the
  // record: nothing of it is touched after the call.
  void Complete(std::uint32_t byteCount, std::uintptr_t key);
  // The same for a failed operation, with the errno of the failure.
  void Error(int error);
  // Makes a finished operation pending again, with key, byte count and error
  // 0; a pending one prints "IoOperation::Reset expected status != kPending,
  // instead status = N" and is left as it is.
  void Reset();

  Status status = kPending;
  std::uintptr_t key = 0;
  std::uint32_t byteCount = 0;
  std::uint32_t errorCode = 0;
  // What travels with the operation: a device transfer's buffer, or the node
  // of a posted device event.
  std::unique_ptr<TransferBuffer> transfer;
  std::string devicePath;
  // The bytes a device transfer's buffer counts against the memory bounds of
  // the client that asked for it, from its start to its completion.
  std::size_t heldBytes = 0;
  // Holds the object that started the operation until its packet is
  // delivered; DeliverPacket lets go of it after the function returned.
  std::shared_ptr<void> keepAlive;

 private:
  Function m_function;
};

// Hands a packet to the operation it names: Complete on success, Error on
// failure. The stop marker is never handed here.
void DeliverPacket(const Platform::CompletionPort::Packet& packet);

}  // namespace KelvoService
