#pragma once

// The shipped service's cameras: sg nodes found and watched through udev,
// identified through sysfs, driven through the sg driver.

#include <memory>
#include <string>
#include <vector>

#include "kelvoservice/device.h"

namespace Platform {
class CompletionPort;
class ScsiGenericDevice;
class UdevMonitor;
}  // namespace Platform

namespace KelvoService {

class LinuxDeviceBackend : public IDeviceBackend {
 public:
  // `sysfsRoot` is where the identities are read ("/sys" on a running system).
  explicit LinuxDeviceBackend(Platform::CompletionPort& port, std::string sysfsRoot = "/sys");
  ~LinuxDeviceBackend() override;

  std::vector<std::string> ListDevices() override;
  bool ReadIdentity(const std::string& path, std::string& vendor, std::string& revision) override;
  std::shared_ptr<IDeviceChannel> OpenDevice(const std::string& path) override;
  void StartMonitor(EventSink sink) override;
  void CancelAll() override;

 private:
  Platform::CompletionPort& m_port;
  std::string m_sysfsRoot;
  std::unique_ptr<Platform::UdevMonitor> m_monitor;
  std::vector<std::weak_ptr<Platform::ScsiGenericDevice>> m_opened;
};

}  // namespace KelvoService
