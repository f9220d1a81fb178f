#pragma once

// Emulated cameras as the service's devices: the device and discovery backend
// of the test-only daemon kelvoservice-emulated, and of in-process server
// tests. Cameras are plugged and unplugged from C++ or through a control
// socket (one text line per command, one line back; see README.md), which
// also sets the console user, faults, timing and the camera's state.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvoservice/device.h"
#include "kelvoservice/launch.h"
#include "platform/completion_port.h"

namespace KelvoEmulator {

class CameraEmulator;

class EmulatedBackend : public KelvoService::IDeviceBackend, public KelvoService::IConsole {
 public:
  // Made cameras keep their drives under `workFolder`. With a control path,
  // the control socket listens there (throws SystemError when it cannot).
  EmulatedBackend(Platform::CompletionPort& port, std::filesystem::path workFolder, std::string controlPath = {});
  ~EmulatedBackend() override;

  // IDeviceBackend: nodes are "emulated/sg<N>", numbered in plug order.
  std::vector<std::string> ListDevices() override;
  bool ReadIdentity(const std::string& path, std::string& vendor, std::string& revision) override;
  std::shared_ptr<KelvoService::IDeviceChannel> OpenDevice(const std::string& path) override;
  void StartMonitor(EventSink sink) override;
  void CancelAll() override;

  // IConsole: the user set with SetActiveUser (none at first).
  std::optional<Platform::ConsoleUser> ActiveUser() override;
  void SetActiveUser(std::optional<uid_t> uid);

  // Plugs a camera (a new one in `root`, or in a fresh folder when empty) and
  // reports its arrival; returns its node.
  std::string Plug(const std::filesystem::path& root = {});
  // Plugs an existing camera again under a new node.
  std::string Plug(std::shared_ptr<CameraEmulator> camera);
  // Reports the removal; commands in flight on it fail. False for an unknown node.
  bool Unplug(const std::string& node);
  // Reports the arrival of a plugged node once more, as a repeated hot-plug
  // event would. False for an unknown node.
  bool Announce(const std::string& node);
  // The camera behind a node, or null.
  std::shared_ptr<CameraEmulator> Camera(const std::string& node) const;

  std::size_t CommandsInFlight() const { return m_inFlight.size(); }
  // How often the service opened a node.
  std::uint64_t Opens() const { return m_opens; }

 private:
  struct Plugged;
  class Channel;
  struct Connection;

  bool Submit(const std::shared_ptr<Plugged>& plugged, Platform::ScsiTransfer& transfer,
              KelvoService::IoOperation& operation);
  void Finish(KelvoService::IoOperation* operation, int error);
  void AfterCommand(const std::shared_ptr<Plugged>& plugged);
  void Report(bool added, const std::string& node);
  void AcceptControl();
  void ReadControl(int fd);
  std::string Command(const std::string& line);

  Platform::CompletionPort& m_port;
  std::filesystem::path m_workFolder;
  std::string m_controlPath;
  int m_controlFd = -1;
  std::map<int, std::string> m_connections;  // control connection -> bytes not yet a whole line
  EventSink m_sink;
  std::map<std::string, std::shared_ptr<Plugged>> m_plugged;
  unsigned m_nextNode = 0;
  unsigned m_nextFolder = 0;
  std::optional<uid_t> m_activeUser;
  // Commands handed over and not yet finished, with the timer that finishes them.
  std::map<KelvoService::IoOperation*, Platform::CompletionPort::TimerId> m_inFlight;
  std::uint64_t m_opens = 0;
};

}  // namespace KelvoEmulator
