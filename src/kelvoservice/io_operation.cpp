/*
 * Takes an operation record from pending to complete or failed and then calls its function.
 * DeliverPacket chooses between Complete and Error by the packet's error, and the status check in
 * both keeps a record from finishing twice unless Reset has made it pending again.
 */
#include "kelvoservice/io_operation.h"

#include <cstdio>

#include "kelvoservice/device.h"

namespace KelvoService {

IoOperation::IoOperation(Function function) : m_function(std::move(function)) {}

IoOperation::~IoOperation() = default;

void IoOperation::Complete(std::uint32_t count, std::uintptr_t completionKey) {
  if (status != kPending) {
    std::fprintf(stderr, "IoOperation::Complete expected status == kPending, instead status = %d\n", status);
    return;
  }
  status = kComplete;
  key = completionKey;
  byteCount = count;
  // Called through a copy: the function may delete this record.
  const Function function = m_function;
  function(*this);
}

void IoOperation::Error(int error) {
  if (status != kPending) {
    std::fprintf(stderr, "IoOperation::Error expected status == kPending, instead status = %d\n", status);
    return;
  }
  status = kFailed;
  errorCode = static_cast<std::uint32_t>(error);
  // Copied for the same reason as in Complete.
  const Function function = m_function;
  function(*this);
}

// Leaves transfer, devicePath, heldBytes and keepAlive alone. DeliverPacket has moved keepAlive
// out, so whoever starts the record again must set it anew if it is needed.
void IoOperation::Reset() {
  if (status == kPending) {
    std::fprintf(stderr, "IoOperation::Reset expected status != kPending, instead status = %d\n", status);
    return;
  }
  status = kPending;
  key = 0;
  byteCount = 0;
  errorCode = 0;
}

void DeliverPacket(const Platform::CompletionPort::Packet& packet) {
  auto* operation = static_cast<IoOperation*>(packet.overlapped);
  // The holder outlives the call, which may end the last other reference.
  const std::shared_ptr<void> holder = std::move(operation->keepAlive);
  if (packet.error == 0) {
    operation->Complete(packet.bytes, packet.key);
  } else {
    operation->Error(packet.error);
  }
}

}  // namespace KelvoService
