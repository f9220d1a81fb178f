#pragma once

// SCSI generic nodes as udev knows them: the ones present now, and a monitor
// that reports nodes coming and going, on the port's thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

class CompletionPort;

// The device nodes of the scsi_generic subsystem present now, in sg order
// (sg0, sg1, ..., sg10). Empty when udev cannot be asked.
std::vector<std::string> ListScsiGenericNodes();

class UdevMonitor {
 public:
  // `added` true for a node that appeared, false for one that went away.
  using Callback = std::function<void(bool added, const std::string& node)>;

  // Listens for scsi_generic events of udev on the port. Throws SystemError
  // when the monitor cannot be made or watched.
  UdevMonitor(CompletionPort& port, Callback callback);
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;
  ~UdevMonitor();

 private:
  void OnReadable();

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Platform
