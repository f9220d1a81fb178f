/*
 * Stands in for the SCSI devices of the host: it runs each command on a CameraEmulator and posts
 * the completion to the port, at once or from a timer that models latency and throughput. Cameras
 * are plugged and unplugged through methods or through text commands on an optional local socket,
 * and arrivals and removals go to the sink given to StartMonitor. Open channels, timers and the
 * node table share a Plugged object, whose present flag tells late users that the device has gone.
 * A reboot requested by a command is carried out after that command completes, as a removal
 * followed by an arrival with a fresh Plugged object.
 */
#include "kelvoservice/emulator/emulated_backend.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <sstream>
#include <stdexcept>

#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/io_operation.h"
#include "platform/local_socket.h"
#include "platform/system_error.h"

namespace KelvoEmulator {

namespace fs = std::filesystem;
using Clock = Platform::CompletionPort::Clock;

namespace {

// Bytes written as pairs of hexadecimal digits, without separators.
std::vector<std::uint8_t> ParseHex(const std::string& text) {
  // Empty text passes and gives no bytes.
  if (text.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::size_t used = 0;
    const std::string pair = text.substr(i, 2);
    // The conversion itself throws when no digit comes first; the check below catches a pair such
    // as "1g", where only one character was used.
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, &used, 16)));
    if (used != 2) throw std::invalid_argument("bad hex digits " + pair);
  }
  return bytes;
}

// High nibble first and lower case, so 0x1F becomes "1f", a form ParseHex reads back.
std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace

// One attachment of a camera to a node. The node table, channels and timers hold it jointly, so it
// outlives its removal from the table for as long as one of them needs it.
struct EmulatedBackend::Plugged {
  std::string node;
  std::shared_ptr<CameraEmulator> camera;
  // Unplug clears this and nothing sets it again; a camera that returns after a reboot gets a new
  // object.
  bool present = true;
  // The device does one command at a time: the next one finishes after this.
  Clock::time_point busyUntil{};
  // Copied to the new object at a reboot, so the setting lasts over several reboots.
  std::uint32_t rebootDelayMs = 0;
};

// Keeps its Plugged object alive but refers to the backend directly, so the backend must outlive
// the channels used on it. After an unplug or reboot, Submit on an old channel fails and the
// device has to be opened again.
class EmulatedBackend::Channel : public KelvoService::IDeviceChannel {
 public:
  Channel(EmulatedBackend& backend, std::shared_ptr<Plugged> plugged)
      : m_backend(backend), m_plugged(std::move(plugged)) {}
  bool Submit(Platform::ScsiTransfer& transfer, KelvoService::IoOperation& operation) override {
    return m_backend.Submit(m_plugged, transfer, operation);
  }

 private:
  EmulatedBackend& m_backend;
  std::shared_ptr<Plugged> m_plugged;
};

EmulatedBackend::EmulatedBackend(Platform::CompletionPort& port, fs::path workFolder, std::string controlPath)
    : m_port(port), m_workFolder(std::move(workFolder)), m_controlPath(std::move(controlPath)) {
  // Without a control path there is no socket, and the backend is steered only through its
  // methods.
  if (m_controlPath.empty()) return;
  m_controlFd = Platform::ListenOnLocalSocket(m_controlPath);
  if (m_controlFd < 0) throw Platform::SystemError("Emulator control socket failed.");
  // Only the account that runs the tests steers the emulator.
  chmod(m_controlPath.c_str(), 0600);
  if (!m_port.Watch(m_controlFd, [this] { AcceptControl(); })) {
    // close may change errno, so it is saved first. The destructor does not run when a constructor
    // throws, hence the close by hand.
    const int error = errno;
    close(m_controlFd);
    throw Platform::SystemError("Emulator control socket failed.", error);
  }
}

EmulatedBackend::~EmulatedBackend() {
  // Operations still waiting get their completion before the backend goes away.
  CancelAll();
  for (const auto& [fd, pending] : m_connections) {
    // Unwatched before it is closed, since the system may hand the same descriptor number out
    // again.
    m_port.Unwatch(fd);
    close(fd);
  }
  if (m_controlFd >= 0) {
    m_port.Unwatch(m_controlFd);
    close(m_controlFd);
  }
}

std::vector<std::string> EmulatedBackend::ListDevices() {
  std::vector<std::pair<unsigned, std::string>> numbered;
  for (const auto& [node, plugged] : m_plugged) {
    // Sorts by the number after "sg", because as plain text "emulated/sg10" would come before
    // "emulated/sg2". Every node name must therefore end in "sg" and a number, as Plug makes them.
    numbered.emplace_back(static_cast<unsigned>(std::stoul(node.substr(node.find("sg") + 2))), node);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> nodes;
  for (auto& entry : numbered) nodes.push_back(std::move(entry.second));
  return nodes;
}

bool EmulatedBackend::ReadIdentity(const std::string& path, std::string& vendor, std::string& revision) {
  const auto found = m_plugged.find(path);
  if (found == m_plugged.end()) return false;
  // As sysfs shows them: padded to the inquiry's field widths.
  vendor = found->second->camera->identity.PaddedVendor();
  revision = found->second->camera->identity.PaddedRevision();
  return true;
}

std::shared_ptr<KelvoService::IDeviceChannel> EmulatedBackend::OpenDevice(const std::string& path) {
  const auto found = m_plugged.find(path);
  if (found == m_plugged.end()) {
    // The null result carries its reason in errno: ENOENT for a node that is not plugged, EBUSY
    // for the open failure switched on by the fault command.
    errno = ENOENT;
    return nullptr;
  }
  if (found->second->camera->faults.openFailure) {
    errno = EBUSY;
    return nullptr;
  }
  // Counts successful opens only, over all devices; the state command reports it.
  ++m_opens;
  return std::make_shared<Channel>(*this, found->second);
}

// Nodes plugged before this call are not reported afterwards; ListDevices gives those.
void EmulatedBackend::StartMonitor(EventSink sink) { m_sink = std::move(sink); }

// Each timer is cancelled before its operation is posted with ECANCELED, so no operation completes
// twice. The camera has already carried out these commands, and only their results are dropped;
// AfterCommand is not run for them.
void EmulatedBackend::CancelAll() {
  for (const auto& [operation, timer] : m_inFlight) {
    m_port.CancelTimer(timer);
    m_port.Post(operation, 0, 0, ECANCELED);
  }
  m_inFlight.clear();
}

std::optional<Platform::ConsoleUser> EmulatedBackend::ActiveUser() {
  if (!m_activeUser) return std::nullopt;
  Platform::ConsoleUser user;
  user.uid = *m_activeUser;
  user.seat = "seat0";
  return user;
}

void EmulatedBackend::SetActiveUser(std::optional<uid_t> uid) { m_activeUser = uid; }

std::string EmulatedBackend::Plug(const fs::path& root) {
  // The plug command draws from the same counter, so default folders do not clash within one
  // backend.
  const fs::path folder = root.empty() ? m_workFolder / ("camera-" + std::to_string(m_nextFolder++)) : root;
  return Plug(std::make_shared<CameraEmulator>(folder));
}

std::string EmulatedBackend::Plug(std::shared_ptr<CameraEmulator> camera) {
  auto plugged = std::make_shared<Plugged>();
  // The number only goes up, so a node name is not given to another camera after an unplug.
  plugged->node = "emulated/sg" + std::to_string(m_nextNode++);
  plugged->camera = std::move(camera);
  // Entered in the table before the report, so a sink that opens the node at once finds it.
  m_plugged[plugged->node] = plugged;
  Report(true, plugged->node);
  return plugged->node;
}

bool EmulatedBackend::Unplug(const std::string& node) {
  const auto found = m_plugged.find(node);
  if (found == m_plugged.end()) return false;
  // Open channels and running timers still hold this object; the flag makes their next Submit fail
  // and their waiting commands end with EIO.
  found->second->present = false;
  m_plugged.erase(found);
  Report(false, node);
  return true;
}

// Repeats the arrival event for a node that is already plugged and changes no state, which lets a
// test send a duplicate event.
bool EmulatedBackend::Announce(const std::string& node) {
  if (m_plugged.count(node) == 0) return false;
  Report(true, node);
  return true;
}

std::shared_ptr<CameraEmulator> EmulatedBackend::Camera(const std::string& node) const {
  const auto found = m_plugged.find(node);
  return found == m_plugged.end() ? nullptr : found->second->camera;
}

void EmulatedBackend::Report(bool added, const std::string& node) {
  if (m_sink) m_sink(added, node);
}

// The camera executes the command right here; only the completion is delayed. False with errno set
// means that no completion will come, true that one follows through the port.
bool EmulatedBackend::Submit(const std::shared_ptr<Plugged>& plugged, Platform::ScsiTransfer& transfer,
                             KelvoService::IoOperation& operation) {
  if (!plugged->present) {
    errno = ENODEV;
    return false;
  }
  CameraEmulator& camera = *plugged->camera;
  Direction direction = Direction::None;
  if (transfer.direction == Platform::ScsiDirection::ToDevice) direction = Direction::ToCamera;
  if (transfer.direction == Platform::ScsiDirection::FromDevice) direction = Direction::FromCamera;
  // Only a transfer to the device hands its data over; otherwise the camera gets an empty span. In
  // the same way maxOut is 0 unless data is to be read.
  const std::span<const std::uint8_t> dataIn =
      direction == Direction::ToCamera ? std::span<const std::uint8_t>(transfer.data) : std::span<const std::uint8_t>();
  const std::uint32_t maxOut = direction == Direction::FromCamera ? static_cast<std::uint32_t>(transfer.data.size()) : 0;
  CommandResult result = camera.Execute(std::span<const std::uint8_t, 16>(transfer.cdb), direction, dataIn, maxOut);
  // The command did not reach the device, which is reported at once and not as a SCSI status.
  if (!result.handedOver) {
    errno = EIO;
    return false;
  }
  // A failing status is still a completed transfer: the operation is posted with error 0, and the
  // caller has to look at this field.
  transfer.status = result.status;
  transfer.hostStatus = 0;
  transfer.driverStatus = 0;
  std::uint32_t moved = 0;
  if (direction == Direction::FromCamera) {
    // The answer becomes the transfer's data (never longer than asked for).
    moved = static_cast<std::uint32_t>(std::min(result.data.size(), transfer.data.size()));
    // The buffer ends up as long as the answer: 512 bytes asked for and 100 given leaves 100.
    result.data.resize(moved);
    transfer.data = std::move(result.data);
  } else if (direction == Direction::ToCamera) {
    moved = static_cast<std::uint32_t>(transfer.data.size());
  }
  transfer.transferred = moved;

  // With 5 ms latency and 1000000 bytes per second, 48 bytes take 5000 + 48 = 5048 microseconds.
  // The product is formed in 64 bits, since 32 would overflow above 4294 bytes. A rate of 0 means
  // no limit and also avoids a division by zero.
  auto delay = std::chrono::microseconds(std::uint64_t{camera.timing.latencyMs} * 1000);
  if (camera.timing.bytesPerSecond > 0) {
    delay += std::chrono::microseconds(std::uint64_t{moved} * 1000000 / camera.timing.bytesPerSecond);
  }
  const Clock::time_point now = Clock::now();
  // The device must be idle as well, or a command without delay would overtake one still waiting.
  if (delay.count() == 0 && plugged->busyUntil <= now) {
    m_port.Post(&operation, 0, moved, 0);
    AfterCommand(plugged);
    return true;
  }
  // Commands queue up: if the device is busy for another 10 ms and this one takes 5, it ends in
  // 15.
  const Clock::time_point deadline = std::max(now, plugged->busyUntil) + delay;
  plugged->busyUntil = deadline;
  KelvoService::IoOperation* pending = &operation;
  // Keyed by the operation, so an operation must not be submitted again while it is pending. The
  // timer holds the Plugged object, which therefore survives an unplug in the meantime.
  m_inFlight[pending] = m_port.AddTimer(deadline, [this, pending, moved, plugged] {
    // Erased before posting, so a later CancelAll cannot complete it a second time.
    m_inFlight.erase(pending);
    // If the device was unplugged while the command waited, it ends with EIO and no bytes,
    // although the camera has executed it.
    m_port.Post(pending, 0, plugged->present ? moved : 0, plugged->present ? 0 : EIO);
    AfterCommand(plugged);
  });
  return true;
}

// Runs after a completion is posted, so the command that asked for the reboot still ends normally
// and the device goes away only afterwards.
void EmulatedBackend::AfterCommand(const std::shared_ptr<Plugged>& plugged) {
  CameraEmulator& camera = *plugged->camera;
  if (!camera.rebootPending || !plugged->present) return;
  // A reboot detaches the device; it comes back under the same node.
  camera.rebootPending = false;
  const std::string node = plugged->node;
  // The same camera comes back, with its files, settings and counters. Only the Plugged object is
  // new, so channels from before the reboot stay dead.
  std::shared_ptr<CameraEmulator> kept = plugged->camera;
  const std::uint32_t delayMs = plugged->rebootDelayMs;
  Unplug(node);
  // Even a delay of 0 goes through the timer, so the arrival is reported separately from the
  // removal.
  m_port.AddTimer(Clock::now() + std::chrono::milliseconds(delayMs), [this, node, kept, delayMs] {
    // Leaves a device that already stands under this node alone.
    if (m_plugged.count(node) != 0) return;
    auto again = std::make_shared<Plugged>();
    again->node = node;
    again->camera = kept;
    again->rebootDelayMs = delayMs;
    m_plugged[node] = again;
    Report(true, node);
  });
}

// Takes the waiting connections in one go and stops at the first accept that fails. The new
// sockets are non-blocking, so a slow peer does not hold up the port's callbacks.
void EmulatedBackend::AcceptControl() {
  for (;;) {
    const int fd = accept4(m_controlFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!m_port.Watch(fd, [this, fd] { ReadControl(fd); })) {
      close(fd);
      continue;
    }
    // Creates the empty line buffer, and with it the entry through which the destructor finds the
    // descriptor.
    m_connections[fd];
  }
}

// A stream may split or join lines, so text is kept per connection until a newline comes: "li"
// followed by "st\n" runs one list command.
void EmulatedBackend::ReadControl(int fd) {
  char buffer[4096];
  const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero bytes mean that the peer has closed; errors other than the two above end the connection
  // too.
  if (got <= 0) {
    m_port.Unwatch(fd);
    close(fd);
    m_connections.erase(fd);
    return;
  }
  std::string& pending = m_connections[fd];
  pending.append(buffer, static_cast<std::size_t>(got));
  // Several commands in one read are run and answered in their order.
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    const std::string reply = Command(line) + "\n";
    // Replies are short and the peer waits for each: a plain send suffices.
    [[maybe_unused]] const ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  // Whole lines are gone by now, so this is one unfinished line. Past 65536 bytes its text is
  // dropped while the connection stays open.
  if (pending.size() > 65536) pending.clear();
}

// The first word selects the command, and each reply starts with "ok" or "error". Missing words
// and bad numbers throw inside the try block and become an error reply, so they do not escape into
// the port's callback.
std::string EmulatedBackend::Command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return "error empty command";
  const std::string& verb = words[0];
  try {
    if (verb == "plug") {
      fs::path root;
      Identity identity;
      for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        const std::string key = words[i].substr(0, equals);
        // A setting without "=" has an empty value. Values cannot hold spaces, because the line is
        // already split at them.
        const std::string value = equals == std::string::npos ? std::string() : words[i].substr(equals + 1);
        if (key == "root") {
          root = value;
        } else if (key == "vendor") {
          identity.vendor = value;
        } else if (key == "product") {
          identity.product = value;
        } else if (key == "revision") {
          identity.revision = value;
        } else {
          return "error unknown plug setting " + key;
        }
      }
      if (root.empty()) root = m_workFolder / ("camera-" + std::to_string(m_nextFolder++));
      auto camera = std::make_shared<CameraEmulator>(root);
      // Set before Plug, whose report may lead the sink to read the identity straight away.
      camera->identity = identity;
      return "ok " + Plug(camera);
    }
    if (verb == "user") {
      if (words.size() != 2) return "error usage: user <uid>|none";
      SetActiveUser(words[1] == "none" ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(std::stoul(words[1]))));
      return "ok";
    }
    if (verb == "list") {
      std::string reply = "ok";
      for (const std::string& node : ListDevices()) reply += " " + node;
      return reply;
    }
    // The commands above take no node; from here on the second word is one.
    if (words.size() < 2) return "error usage: " + verb + " <node> ...";
    if (verb == "unplug") return Unplug(words[1]) ? "ok" : "error no such node";
    if (verb == "announce") return Announce(words[1]) ? "ok" : "error no such node";
    const auto found = m_plugged.find(words[1]);
    if (found == m_plugged.end()) return "error no such node";
    Plugged& plugged = *found->second;
    CameraEmulator& camera = *plugged.camera;
    // Base 0 takes the notation from the prefix: "16", "0x10" and "020" are all sixteen. A missing
    // word throws.
    const auto number = [&words](std::size_t i) { return std::stoull(words.at(i), nullptr, 0); };
    if (verb == "latency") {
      camera.timing.latencyMs = static_cast<std::uint32_t>(number(2));
    } else if (verb == "throughput") {
      camera.timing.bytesPerSecond = number(2);
    } else if (verb == "reboot-delay") {
      // Kept with the attachment and not with the camera; it applies from the next reboot on.
      plugged.rebootDelayMs = static_cast<std::uint32_t>(number(2));
    } else if (verb == "ready") {
      camera.readyAfterPolls = static_cast<std::uint32_t>(number(2));
    } else if (verb == "battery") {
      camera.batteryPercent = std::stof(words.at(2));
    } else if (verb == "info") {
      camera.sku = words.at(2);
      camera.serial = words.at(3);
      camera.firmwareVersion = words.at(4);
    } else if (verb == "log") {
      camera.consoleLogFlag = static_cast<std::uint32_t>(number(2));
      // The text is the rest of the line after the flag, spaces and all.
      std::istringstream rest(line);
      std::string skipped;
      // Passes over the command, the node and the flag. The blanks before the text are then
      // dropped, those within it kept.
      rest >> skipped >> skipped >> skipped;
      std::getline(rest >> std::ws, camera.consoleLog);
    } else if (verb == "full-burn") {
      const std::string& mode = words.at(2);
      if (mode != "wipe" && mode != "keep") return "error usage: full-burn <node> wipe|keep";
      camera.fullBurnWipes = mode == "wipe";
    } else if (verb == "upgrade") {
      // Collected aside and stored only when every step has parsed, so a bad step leaves the old
      // script in place. "50:0:0 100:1:1" gives two steps, the last one done and successful; no
      // steps at all give an empty script.
      std::vector<UpgradeStatus> script;
      for (std::size_t i = 2; i < words.size(); ++i) {
        UpgradeStatus status;
        char colon1 = 0, colon2 = 0;
        int done = 0, success = 0;
        std::istringstream step(words[i]);
        if (!(step >> status.progress >> colon1 >> done >> colon2 >> success) || colon1 != ':' || colon2 != ':') {
          return "error usage: upgrade <node> <progress>:<done>:<success> ...";
        }
        status.done = done != 0;
        status.success = success != 0;
        script.push_back(status);
      }
      camera.upgradeScript = script;
    } else if (verb == "fault") {
      const std::string& what = words.at(2);
      if (what == "opcode") {
        // The first number is the key and the second the status to answer with. A second fault for
        // the same key replaces the first.
        camera.faults.statusByOpcode[static_cast<std::uint8_t>(number(3))] = static_cast<std::uint8_t>(number(4));
      } else if (what == "command") {
        camera.faults.statusByCommand[number(3)] = static_cast<std::uint8_t>(number(4));
      } else if (what == "query") {
        camera.faults.statusByQuery[static_cast<std::uint8_t>(number(3))] = static_cast<std::uint8_t>(number(4));
      } else if (what == "handover") {
        // Any word other than "on" switches the fault off.
        camera.faults.handOverFailure = words.at(3) == "on";
      } else if (what == "open") {
        camera.faults.openFailure = words.at(3) == "on";
      } else if (what == "clear") {
        camera.faults = FaultPlan{};
      } else {
        return "error unknown fault " + what;
      }
    } else if (verb == "answer") {
      // Handled before the numbers are read, because "clear" is not one. It removes the overrides
      // of all opcodes of this camera.
      if (words.at(2) == "clear") {
        camera.answerOverrides.clear();
        return "ok";
      }
      const std::pair<std::uint8_t, std::uint8_t> key{static_cast<std::uint8_t>(number(2)),
                                                      static_cast<std::uint8_t>(number(3))};
      AnswerOverride answer;
      if (words.at(4) == "bytes") {
        // "bytes" without a hex word means an empty answer.
        answer.bytes = ParseHex(words.size() > 5 ? words[5] : std::string());
      } else if (words.at(4) == "size") {
        answer.size = static_cast<std::uint32_t>(number(5));
      } else {
        return "error usage: answer <node> <opcode> <sub-code> bytes <hex>|size <n>";
      }
      camera.answerOverrides[key] = answer;
    } else if (verb == "index") {
      if (words.at(2) == "clear") {
        camera.pictureIndexOverride.reset();
      } else {
        // Bad digits throw before the assignment, so the previous override stays.
        camera.pictureIndexOverride = ParseHex(words[2]);
      }
    } else if (verb == "info-block") {
      if (words.at(2) == "clear") {
        camera.informationOverride.reset();
      } else {
        camera.informationOverride = ParseHex(words[2]);
      }
    } else if (verb == "clock") {
      // Filled aside, so a bad field leaves the camera's clock as it was. Only the 16-bit range is
      // checked: a month of 13 is accepted.
      std::array<std::uint16_t, 7> clock{};
      std::istringstream fields(words.at(2));
      for (std::size_t i = 0; i < clock.size(); ++i) {
        long value = -1;
        char comma = ',';
        // A comma is read before each field but the first, which relies on the initial value to
        // pass the check.
        if ((i > 0 && !(fields >> comma)) || comma != ',' || !(fields >> value) || value < 0 || value > 0xFFFF) {
          return "error usage: clock <node> <year>,<month>,<day>,<hour>,<minute>,<second>,<ms>";
        }
        clock[i] = static_cast<std::uint16_t>(value);
      }
      camera.clock = clock;
    } else if (verb == "mark") {
      if (words.at(2) == "clear") {
        camera.pictureMarks.clear();
        return "ok";
      }
      // The same parser as in the folder scan, so the key matches the picture found there. The
      // picture need not exist yet.
      const std::optional<PictureKey> key = ParsePictureName(words.at(2), words.at(3));
      if (!key) return "error not a picture name: " + words[2] + " " + words[3];
      // Creates the marks if there are none; settings not named in the command keep their earlier
      // values.
      PictureMarks& marks = camera.pictureMarks[*key];
      for (std::size_t i = 4; i < words.size(); ++i) {
        if (words[i].rfind("starred=", 0) == 0) {
          marks.starred = words[i].substr(8) != "0";
        } else if (words[i].rfind("lambda=", 0) == 0) {
          marks.lambda = std::stof(words[i].substr(7));
        } else {
          return "error usage: mark <node> <folder> <stem> [starred=0|1] [lambda=<float>]";
        }
      }
    } else if (verb == "picture") {
      TestCameraPicture picture;
      picture.folder = words.at(2);
      picture.stem = words.at(3);
      // A path without extension, to which AddTestCameraPicture appends the ending of each file.
      picture.source = words.at(4);
      for (std::size_t i = 5; i < words.size(); ++i) {
        if (words[i] == "no-raw") {
          picture.raw = false;
        } else if (words[i] == "no-txt") {
          picture.txt = false;
        } else if (words[i] == "no-128") {
          picture.thumbnail = false;
        } else {
          return "error usage: picture <node> <folder> <stem> <source stem> [no-raw] [no-txt] [no-128]";
        }
      }
      AddTestCameraPicture(camera.Root(), picture);
    } else if (verb == "blocks") {
      std::string reply = "ok " + std::to_string(camera.blockRecord.size());
      for (const BlockRecord& record : camera.blockRecord) {
        // One word per record: the command block in hex, the direction as its enum number and the
        // data length, separated by slashes.
        reply += " " + Hex(record.block) + "/" + std::to_string(static_cast<int>(record.direction)) + "/" +
                 std::to_string(record.dataLength);
      }
      return reply;
    } else if (verb == "clear-blocks") {
      camera.blockRecord.clear();
    } else if (verb == "state") {
      std::ostringstream out;
      // A single line of key=value words. The opens and inflight counts cover the whole backend,
      // the others this camera; the clock is printed in the form the clock command takes.
      out << "ok commands=" << camera.commandsReceived << " done=" << camera.doneCount << " clock=";
      for (std::size_t i = 0; i < camera.clock.size(); ++i) out << (i ? "," : "") << camera.clock[i];
      out << " firmware=" << camera.firmwareImage.size() << " announced=" << camera.firmwareLength
          << " finished=" << camera.firmwareFinished << " reboots=" << camera.reboots << " wipes=" << camera.wipes
          << " strings=" << camera.commandStrings.size() << " opens=" << m_opens << " inflight=" << m_inFlight.size()
          << " root=" << camera.Root().string();
      return out.str();
    } else {
      return "error unknown command " + verb;
    }
    // Commands that only change a setting end up here.
    return "ok";
  } catch (const std::exception& error) {
    return std::string("error ") + error.what();
  }
}

}  // namespace KelvoEmulator
