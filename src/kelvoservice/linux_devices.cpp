/*
 * Implements the device backend on top of the platform layer. Listing and identity calls pass
 * through, while opening a path yields a channel that shares ownership of the device and forwards
 * transfers to it. The backend keeps weak references only, so it does not hold a device open, yet
 * CancelAll can still reach those in use.
 */
#include "kelvoservice/linux_devices.h"

#include <algorithm>

#include "kelvoservice/io_operation.h"
#include "platform/scsi_transfer.h"
#include "platform/sysfs_identity.h"
#include "platform/udev_devices.h"

namespace KelvoService {

namespace {

class ScsiChannel : public IDeviceChannel {
 public:
  explicit ScsiChannel(std::shared_ptr<Platform::ScsiGenericDevice> device) : m_device(std::move(device)) {}
  bool Submit(Platform::ScsiTransfer& transfer, IoOperation& operation) override {
    return m_device->Submit(transfer, &operation);
  }

 private:
  std::shared_ptr<Platform::ScsiGenericDevice> m_device;
};

}  // namespace

LinuxDeviceBackend::LinuxDeviceBackend(Platform::CompletionPort& port, std::string sysfsRoot)
    : m_port(port), m_sysfsRoot(std::move(sysfsRoot)) {}

LinuxDeviceBackend::~LinuxDeviceBackend() = default;

std::vector<std::string> LinuxDeviceBackend::ListDevices() { return Platform::ListScsiGenericNodes(); }

bool LinuxDeviceBackend::ReadIdentity(const std::string& path, std::string& vendor, std::string& revision) {
  const std::optional<Platform::ScsiIdentity> identity = Platform::ReadScsiIdentity(path, m_sysfsRoot);
  if (!identity) return false;
  vendor = identity->vendor;
  revision = identity->revision;
  return true;
}

std::shared_ptr<IDeviceChannel> LinuxDeviceBackend::OpenDevice(const std::string& path) {
  std::shared_ptr<Platform::ScsiGenericDevice> device = Platform::ScsiGenericDevice::Open(path, m_port);
  if (!device) return nullptr;
  // Pruning on each open keeps the list from growing with every device ever opened and since
  // released.
  std::erase_if(m_opened, [](const auto& opened) { return opened.expired(); });
  // The weak reference must be taken before the next line moves the pointer away.
  m_opened.push_back(device);
  return std::make_shared<ScsiChannel>(std::move(device));
}

void LinuxDeviceBackend::StartMonitor(EventSink sink) {
  m_monitor = std::make_unique<Platform::UdevMonitor>(m_port, std::move(sink));
}

void LinuxDeviceBackend::CancelAll() {
  for (const auto& opened : m_opened) {
    // A device whose last owner has gone fails to lock and is skipped.
    if (const auto device = opened.lock()) device->CancelAll();
  }
  m_opened.clear();
  m_monitor.reset();
}

}  // namespace KelvoService
