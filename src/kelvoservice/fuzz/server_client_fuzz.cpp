// Feeds a byte stream, cut at points the input chooses, into a server client
// over a socket pair, with an emulated camera behind it. Every whole request
// of kind 2, 3 or 4 must get exactly one reply with its sequence and camera
// id, in order; nothing may crash, hang or leak.
//
// Input: one byte n, then n cut offsets (u16, little-endian), then the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kelvoservice/emulator/in_process_service.h"
#include "kelvoservice/protocol/pipe_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace PipeProtocol;

struct Expected {
  std::uint32_t sequence;
  std::uint32_t cameraId;
};

// What the stream asks for, read without the server's code: the requests that
// get a reply, and whether a length no request can have ends the stream.
std::vector<Expected> ExpectedReplies(const std::vector<std::uint8_t>& stream, bool& closes) {
  std::vector<Expected> expected;
  closes = false;
  for (std::size_t at = 0; stream.size() - at >= kHeaderSize;) {
    const MessageHeader header = DecodeHeader(stream.data() + at);
    if (header.length > kMaxRequestLength) {
      closes = true;
      break;
    }
    if (stream.size() - at - kHeaderSize < header.length) break;
    if (header.kind >= 2 && header.kind <= 4) expected.push_back({header.sequence, header.cameraId});
    at += kHeaderSize + header.length;
  }
  return expected;
}

// One scratch folder per fuzzing process, removed when it ends.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "kelvoservice-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

const fs::path& Scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cutCount = data[0];
  if (size < 1 + 2 * cutCount) return 0;
  std::set<std::size_t> cuts;
  for (std::size_t i = 0; i < cutCount; ++i) cuts.insert(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  const std::vector<std::uint8_t> stream(data + 1 + 2 * cutCount, data + size);

  const fs::path folder = Scratch() / "run";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The service's own messages (arrivals, client ends) are not the point here.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  {
    KelvoEmulator::InProcessService service(folder);
    service.Backend().Plug();
    service.RunReady();
    const int fd = service.Connect();

    bool closes = false;
    const std::vector<Expected> expected = ExpectedReplies(stream, closes);
    std::size_t from = 0;
    cuts.insert(stream.size());
    for (const std::size_t cut : cuts) {
      if (cut <= from || cut > stream.size()) continue;
      if (!service.Send(fd, std::span(stream).subspan(from, cut - from))) std::abort();
      service.RunReady();
      from = cut;
    }

    std::vector<Message> replies;
    MessageReader reader(kMaxDataSize);
    bool closed = false;
    // Notifications (a reboot detaches and re-attaches the camera) may come
    // between the replies; a length no request can have closes the stream.
    const bool done = service.RunUntil([&] {
      std::uint8_t buffer[65536];
      for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) closed = true;
        if (got <= 0) break;
        reader.Feed(std::span(buffer, static_cast<std::size_t>(got)));
      }
      while (auto message = reader.Next()) {
        if (message->header.kind == kDone || message->header.kind == kFailed) replies.push_back(std::move(*message));
      }
      return closed || replies.size() >= expected.size();
    });
    if (!done || (closed && !closes)) std::abort();
    if (replies.size() > expected.size()) std::abort();
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const MessageHeader& header = replies[i].header;
      if (header.sequence != expected[i].sequence || header.cameraId != expected[i].cameraId) std::abort();
      if (header.kind == kFailed && header.length != 0) std::abort();
      if (header.length > kMaxDataSize) std::abort();
    }
    service.Disconnect(fd);
    service.RunReady();
  }
  return 0;
}
