#pragma once

// A registered camera, the transfer that hands one request's command block to
// it, the camera test, and the interface to where cameras come from: the Linux
// devices in the shipped service, the emulator in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "platform/scsi_transfer.h"

namespace KelvoService {

class IoOperation;

// One command on its way to a camera and back. Lives in the operation of the
// transfer until the requesting client has taken its completion.
struct TransferBuffer {
  Platform::ScsiTransfer scsi;
  std::uint32_t sequence = 0;  // of the request, for the reply
  std::uint32_t cameraId = 0;  // of the request, for the reply
  bool fromCamera = false;     // a kind-3 request
};

// An opened device that takes commands.
class IDeviceChannel {
 public:
  virtual ~IDeviceChannel() = default;
  // Issues one command; its packet comes through the port for `operation`
  // (the bytes moved, or an errno). False with errno when it cannot be issued.
  virtual bool Submit(Platform::ScsiTransfer& transfer, IoOperation& operation) = 0;
};

class IDeviceBackend {
 public:
  // `added` true for a node that appeared, false for one that went away.
  using EventSink = std::function<void(bool added, const std::string& path)>;

  virtual ~IDeviceBackend() = default;
  // The nodes present now, in enumeration order.
  virtual std::vector<std::string> ListDevices() = 0;
  // The identity of the device behind a node, when it has one.
  virtual bool ReadIdentity(const std::string& path, std::string& vendor, std::string& revision) = 0;
  // Null with errno when the node cannot be opened.
  virtual std::shared_ptr<IDeviceChannel> OpenDevice(const std::string& path) = 0;
  // Reports arrivals and removals on the port's thread from now on. Throws
  // SystemError when it cannot.
  virtual void StartMonitor(EventSink sink) = 0;
  // Finishes every command still in flight with ECANCELED (at shut-down).
  virtual void CancelAll() = 0;
};

// The camera test: the vendor is "Kelvo" and the product revision "M3Q",
// both after trimming spaces and with case as it stands.
bool IsCameraIdentity(const std::string& vendor, const std::string& revision);
bool IsCameraDevice(IDeviceBackend& backend, const std::string& path);

class Device {
 public:
  Device(std::string path, std::uint32_t cameraId, IDeviceBackend& backend);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Counts one more user, opening the node for the first. Throws SystemError
  // "Device::Open() failed." when it cannot be opened.
  void Open();
  // Counts one user less; the node closes with the last (commands in flight
  // keep it open until they complete).
  void Close();

  // Hands one request to the camera: kind 2 sends `payload` (`length` bytes),
  // kind 3 asks for up to `length` bytes, kind 4 moves no data. The operation
  // gets the transfer buffer and completes through the port. Throws
  // SystemError "Transfer Request for device that has already been removed."
  // for a removed device and "DeviceIoControl() failed." when the command
  // cannot be issued (the buffer is then freed).
  void Transfer(IoOperation& operation, const PipeProtocol::MessageHeader& header,
                const PipeProtocol::CommandBlock& block, std::span<const std::uint8_t> payload, std::uint32_t length);

  std::uint32_t CameraId() const { return m_cameraId; }
  const std::string& Path() const { return m_path; }
  int OpenCount() const { return m_openCount; }
  bool IsRemoved() const { return m_removed; }
  void MarkRemoved() { m_removed = true; }

 private:
  std::string m_path;
  std::uint32_t m_cameraId;
  IDeviceBackend& m_backend;
  int m_openCount = 0;
  std::shared_ptr<IDeviceChannel> m_channel;
  bool m_removed = false;
};

}  // namespace KelvoService
