/*
 * Finds SCSI generic nodes through libudev, once as a sorted list and continuously through a
 * monitor. The monitor hands its socket to the completion port; when that turns readable,
 * OnReadable drains the queued events and passes additions and removals to the callback. The
 * libudev handles are released by hand on each path, the monitor or enumeration before its
 * context.
 */
#include "platform/udev_devices.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/completion_port.h"
#include "platform/system_error.h"
#include "platform/sysfs_identity.h"

namespace Platform {

std::vector<std::string> ListScsiGenericNodes() {
  std::vector<std::string> nodes;
  udev* context = udev_new();
  if (!context) return nodes;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate && udev_enumerate_add_match_subsystem(enumerate, "scsi_generic") >= 0 &&
      udev_enumerate_scan_devices(enumerate) >= 0) {
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (!device) continue;
      if (const char* node = udev_device_get_devnode(device)) {
        if (ScsiGenericNumber(node)) nodes.emplace_back(node);
      }
      udev_device_unref(device);
    }
  }
  if (enumerate) udev_enumerate_unref(enumerate);
  udev_unref(context);
  // Sorts by number, since text order would put sg10 before sg2. The dereferences rely on the loop
  // above, which kept only nodes whose name gives a number.
  std::stable_sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return *ScsiGenericNumber(a) < *ScsiGenericNumber(b);
  });
  return nodes;
}

struct UdevMonitor::Impl {
  CompletionPort& port;
  Callback callback;
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int fd = -1;
};

UdevMonitor::UdevMonitor(CompletionPort& port, Callback callback)
    : m_impl(std::make_unique<Impl>(Impl{port, std::move(callback)})) {
  Impl& impl = *m_impl;
  impl.context = udev_new();
  if (impl.context) impl.monitor = udev_monitor_new_from_netlink(impl.context, "udev");
  if (!impl.monitor || udev_monitor_filter_add_match_subsystem_devtype(impl.monitor, "scsi_generic", nullptr) < 0 ||
      udev_monitor_enable_receiving(impl.monitor) < 0) {
    // Saved before the releases below, which may change errno; ENODEV stands in when errno is 0,
    // so that the exception does not report success. The destructor does not run for a constructor
    // that throws, so what was made so far is released here, and likewise when Watch fails.
    const int error = errno ? errno : ENODEV;
    if (impl.monitor) udev_monitor_unref(impl.monitor);
    if (impl.context) udev_unref(impl.context);
    throw SystemError("udev monitor failed.", error);
  }
  impl.fd = udev_monitor_get_fd(impl.monitor);
  if (!port.Watch(impl.fd, [this] { OnReadable(); })) {
    const int error = errno;
    udev_monitor_unref(impl.monitor);
    udev_unref(impl.context);
    throw SystemError("udev monitor failed.", error);
  }
}

UdevMonitor::~UdevMonitor() {
  // The port lets go first: its handler captures this object, and the descriptor belongs to the
  // monitor, which closes it when released.
  m_impl->port.Unwatch(m_impl->fd);
  udev_monitor_unref(m_impl->monitor);
  udev_unref(m_impl->context);
}

void UdevMonitor::OnReadable() {
  // The monitor's socket is non-blocking: take every event that is there.
  while (udev_device* device = udev_monitor_receive_device(m_impl->monitor)) {
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node) {
      if (std::strcmp(action, "add") == 0) {
        // The node text belongs to the device released below; the callback gets a temporary string
        // made from it and must copy what it keeps. It must not destroy this monitor either,
        // because the loop goes on to use it.
        m_impl->callback(true, node);
      } else if (std::strcmp(action, "remove") == 0) {
        m_impl->callback(false, node);
      }
    }
    udev_device_unref(device);
  }
}

}  // namespace Platform
