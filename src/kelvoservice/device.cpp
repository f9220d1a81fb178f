/*
 * Recognises cameras by their identity texts and passes requests to an opened one. Open and Close
 * count users around one shared channel; Transfer needs that channel, turns the request into a
 * SCSI transfer and leaves its buffer with the operation, where the completion finds it.
 */
#include "kelvoservice/device.h"

#include <cerrno>

#include "kelvoservice/io_operation.h"
#include "platform/sysfs_identity.h"
#include "platform/system_error.h"

namespace KelvoService {

bool IsCameraIdentity(const std::string& vendor, const std::string& revision) {
  return Platform::TrimSpaces(vendor) == "Kelvo" && Platform::TrimSpaces(revision) == "M3Q";
}

bool IsCameraDevice(IDeviceBackend& backend, const std::string& path) {
  std::string vendor;
  std::string revision;
  // The texts are looked at only if the backend could read them.
  return backend.ReadIdentity(path, vendor, revision) && IsCameraIdentity(vendor, revision);
}

Device::Device(std::string path, std::uint32_t cameraId, IDeviceBackend& backend)
    : m_path(std::move(path)), m_cameraId(cameraId), m_backend(backend) {}

void Device::Open() {
  if (m_openCount == 0) {
    std::shared_ptr<IDeviceChannel> channel = m_backend.OpenDevice(m_path);
    if (!channel) throw Platform::SystemError("Device::Open() failed.");
    // The count rises only after the node has opened, so a failed Open needs no Close.
    m_channel = std::move(channel);
  }
  ++m_openCount;
}

void Device::Close() {
  // A surplus Close is ignored, which keeps the count from going negative.
  if (m_openCount == 0) return;
  if (--m_openCount == 0) m_channel.reset();
}

void Device::Transfer(IoOperation& operation, const PipeProtocol::MessageHeader& header,
                      const PipeProtocol::CommandBlock& block, std::span<const std::uint8_t> payload,
                      std::uint32_t length) {
  if (m_removed) throw Platform::SystemError("Transfer Request for device that has already been removed.", ENODEV);
  auto buffer = std::make_unique<TransferBuffer>();
  buffer->sequence = header.sequence;
  buffer->cameraId = header.cameraId;
  buffer->fromCamera = header.kind == PipeProtocol::kDataFromCamera;
  buffer->scsi.cdb = block;
  switch (header.kind) {
    case PipeProtocol::kDataToCamera:
      buffer->scsi.direction = Platform::ScsiDirection::ToDevice;
      // The smaller size wins: 10 payload bytes with a length of 6 send 6, and with a length of 20
      // send 10.
      buffer->scsi.data.assign(payload.begin(), payload.begin() + std::min<std::size_t>(payload.size(), length));
      break;
    case PipeProtocol::kDataFromCamera:
      buffer->scsi.direction = Platform::ScsiDirection::FromDevice;
      buffer->scsi.data.resize(length);
      break;
    default:
      // No data direction: whatever a no-data request carries after its block
      // does not reach the device.
      buffer->scsi.direction = Platform::ScsiDirection::None;
      break;
  }
  if (!m_channel) throw Platform::SystemError("DeviceIoControl() failed.", EBADF);
  // Taken before the move below. The buffer stays at its heap address, so the reference holds
  // after the operation owns it.
  Platform::ScsiTransfer& scsi = buffer->scsi;
  // The operation must own the buffer before Submit, since the completion may be handled before
  // Submit returns.
  operation.transfer = std::move(buffer);
  if (!m_channel->Submit(scsi, operation)) {
    // Saved first, because freeing the buffer may change errno.
    const int error = errno;
    operation.transfer.reset();
    throw Platform::SystemError("DeviceIoControl() failed.", error);
  }
}

}  // namespace KelvoService
