/*
 * Sends SCSI commands through a Linux sg node without blocking and reports their outcome as
 * packets on a completion port. A submitted command is written to the node at once or put in a
 * backlog; when the node turns readable, replies are matched to their commands and the backlog is
 * tried again. Both collections keep plain pointers, so a transfer and its Overlapped must live
 * until their packet arrives. They are changed without a lock, so calls on one device must not
 * overlap.
 */
#include "platform/scsi_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/completion_port.h"
#include "platform/sg_io_header.h"

namespace Platform {

void FillSgIoHeader(ScsiTransfer& transfer, void* userPointer, sg_io_hdr_t& header) {
  // Zeroes the fields not assigned below, such as flags, pack_id and resid, and leaves length and
  // data pointer at 0 and null when nothing is to move.
  std::memset(&header, 0, sizeof header);
  header.interface_id = 'S';
  header.cmd_len = kScsiCommandLength;
  // The header points into the transfer, here and for the data below, so the transfer must neither
  // move nor resize its buffer while the command runs.
  header.cmdp = transfer.cdb.data();
  header.mx_sb_len = 0;
  header.sbp = nullptr;
  header.timeout = kScsiTimeoutMs;
  header.usr_ptr = userPointer;
  switch (transfer.direction) {
    case ScsiDirection::ToDevice:
      header.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case ScsiDirection::FromDevice:
      header.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case ScsiDirection::None:
      header.dxfer_direction = SG_DXFER_NONE;
      break;
  }
  if (transfer.direction != ScsiDirection::None && !transfer.data.empty()) {
    header.dxfer_len = static_cast<unsigned>(transfer.data.size());
    header.dxferp = transfer.data.data();
  }
}

void TakeSgIoResult(const sg_io_hdr_t& header, ScsiTransfer& transfer) {
  transfer.status = header.status;
  transfer.hostStatus = header.host_status;
  transfer.driverStatus = header.driver_status;
  // The residue comes from the device: never trust it past the buffer.
  const long long moved = static_cast<long long>(header.dxfer_len) - header.resid;
  // The subtraction above is done in long long because unsigned arithmetic would turn 100 - 200
  // into a huge count; here it is -100 and becomes 0. A residue of -5 on 100 bytes gives 105 and
  // is cut to 100.
  transfer.transferred = static_cast<std::uint32_t>(moved < 0 ? 0 : std::min<long long>(moved, header.dxfer_len));
}

std::shared_ptr<ScsiGenericDevice> ScsiGenericDevice::Open(const std::string& node, CompletionPort& port) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<ScsiGenericDevice> device(new ScsiGenericDevice(fd, port));
  // The watch gets a plain pointer; a shared one would keep the device alive for as long as it is
  // watched, and the destructor that ends the watch would not run.
  ScsiGenericDevice* raw = device.get();
  if (!port.Watch(fd, [raw] { raw->OnReadable(); })) {
    // Saved because close may change errno. Setting m_fd to -1 keeps the destructor from
    // unwatching and closing the descriptor a second time.
    const int error = errno;
    device->m_fd = -1;
    close(fd);
    errno = error;
    return nullptr;
  }
  return device;
}

ScsiGenericDevice::ScsiGenericDevice(int fd, CompletionPort& port) : m_fd(fd), m_port(port) {}

ScsiGenericDevice::~ScsiGenericDevice() {
  if (m_fd < 0) return;
  m_port.Unwatch(m_fd);
  close(m_fd);
}

bool ScsiGenericDevice::Submit(ScsiTransfer& transfer, Overlapped* overlapped) {
  // While older commands wait, a new one goes behind them, even if the driver had room, so that
  // commands keep their order.
  if (!m_backlog.empty()) {
    m_backlog.push_back({&transfer, overlapped});
    return true;
  }
  if (!Issue(transfer, overlapped)) {
    // These three errors mean "not now", and the command waits for OnReadable. Any other error
    // returns false with errno set, and no packet will follow.
    if (errno != EDOM && errno != EAGAIN && errno != EBUSY) return false;
    m_backlog.push_back({&transfer, overlapped});
  }
  UpdateHold();
  return true;
}

bool ScsiGenericDevice::Issue(ScsiTransfer& transfer, Overlapped* overlapped) {
  sg_io_hdr_t header;
  FillSgIoHeader(transfer, overlapped, header);
  ssize_t written;
  do {
    written = write(m_fd, &header, sizeof header);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(sizeof header)) {
    // A short write sets no errno, so one is supplied for the callers that decide by it.
    if (written >= 0) errno = EIO;
    return false;
  }
  m_inFlight.emplace(overlapped, &transfer);
  return true;
}

void ScsiGenericDevice::OnReadable() {
  // Keep this alive while the completions below may release the last holder.
  const std::shared_ptr<ScsiGenericDevice> self = shared_from_this();
  // Reads until no whole header comes back, since several replies may be waiting behind one
  // notification.
  for (;;) {
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    const ssize_t got = read(m_fd, &header, sizeof header);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof header)) break;
    auto* overlapped = static_cast<Overlapped*>(header.usr_ptr);
    auto found = m_inFlight.find(overlapped);
    if (found == m_inFlight.end()) continue;
    TakeSgIoResult(header, *found->second);
    // Taken before the entry is erased and the packet posted; after that the owner may free the
    // transfer.
    const std::uint32_t transferred = found->second->transferred;
    m_inFlight.erase(found);
    m_port.Post(overlapped, 0, transferred, 0);
  }
  // Finished replies may have made room in the driver. A command that is still put off stays at
  // the front and ends the loop; one that fails outright is reported with its errno and removed.
  while (!m_backlog.empty()) {
    const Command next = m_backlog.front();
    if (!Issue(*next.transfer, next.overlapped)) {
      if (errno == EDOM || errno == EAGAIN || errno == EBUSY) break;
      m_port.Post(next.overlapped, 0, 0, errno);
    }
    m_backlog.pop_front();
  }
  UpdateHold();
}

void ScsiGenericDevice::CancelAll() {
  // Keeps the device alive to the end of this function, because UpdateHold may drop the last
  // reference.
  const std::shared_ptr<ScsiGenericDevice> self = shared_from_this();
  // The driver holds each command in flight with the address of its owner's
  // buffer, and copies the reply there when the reply is read. Closed first,
  // the node can no longer be read, and the driver drops those replies;
  // only then may the owners hear that their buffers are free.
  if (m_fd >= 0) {
    m_port.Unwatch(m_fd);
    close(m_fd);
    m_fd = -1;
  }
  for (const auto& [overlapped, transfer] : m_inFlight) m_port.Post(overlapped, 0, 0, ECANCELED);
  for (const Command& command : m_backlog) m_port.Post(command.overlapped, 0, 0, ECANCELED);
  m_inFlight.clear();
  m_backlog.clear();
  UpdateHold();
}

// While any command is in flight or waiting, the device holds a reference to itself, so a caller
// may let go of it without losing replies. Every change to the two collections must be followed by
// this call, or the device could vanish too early or never be released.
void ScsiGenericDevice::UpdateHold() {
  if (m_inFlight.empty() && m_backlog.empty()) {
    m_hold.reset();
  } else if (!m_hold) {
    m_hold = shared_from_this();
  }
}

}  // namespace Platform
