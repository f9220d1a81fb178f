// Feeds a byte stream, cut at points the input chooses, to the camera's
// socket transport over a socket pair, as the service's side of a few
// transfers: stale sequences, notifications, split headers, huge lengths and
// an early end. Each transfer must return a reply that fits what it asked
// for, or raise CameraError; nothing may crash or hang.
//
// Input: one byte choosing direction and size, one byte n, then n cut
// offsets (u16, little-endian), then the stream. The stream ends after its
// last byte, which ends any transfer still waiting.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pcapp/camera/wincommcamera.h"
#include "util/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every failed transfer logs; the lines would only slow the fuzzing down.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::uint32_t kSizes[] = {0, 1, 10, 512, 65536};
  const auto direction = static_cast<Camera::Direction>(data[0] % 3);
  const std::uint32_t asked = kSizes[data[0] / 3 % 5];
  std::size_t at = 2;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < data[1] && at + 2 <= size; ++i, at += 2) cuts.push_back(data[at] | data[at + 1] << 8);
  const std::vector<std::uint8_t> stream(data + at, data + size);
  cuts.push_back(stream.size());
  std::sort(cuts.begin(), cuts.end());

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  // The service's side: the stream in pieces, then its end; meanwhile and
  // after, whatever the camera sends is read and dropped, so it never waits.
  std::thread service([&stream, &cuts, fd = ends[1]] {
    std::thread drain([fd] {
      std::uint8_t buffer[65536];
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    });
    std::size_t sent = 0;
    for (const std::size_t cut : cuts) {
      const std::size_t to = std::min(cut, stream.size());
      if (to > sent && send(fd, stream.data() + sent, to - sent, MSG_NOSIGNAL) != static_cast<ssize_t>(to - sent)) break;
      sent = std::max(sent, to);
    }
    shutdown(fd, SHUT_WR);
    drain.join();
  });
  {
    WinCommCamera camera(1, ends[0]);
    std::vector<std::uint8_t> buffer(65536, 0);
    for (int transfer = 0; transfer < 3; ++transfer) {
      std::uint32_t got = asked;
      try {
        camera.Transfer(Camera::CommandBlock{0xC4, 0, 1}, direction, got, buffer.data());
        if (direction == Camera::Direction::FromCamera && got > asked) std::abort();
      } catch (const CameraError&) {
      }
    }
  }  // the camera's end closes here, which ends the drain
  service.join();
  close(ends[1]);
  return 0;
}
