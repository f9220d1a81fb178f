// Feeds bytes as a camera's answers to the commands that decode what a
// camera sends: the picture index, a directory listing, the console log and
// a file read. Each must give its result or raise CameraError; nothing may
// crash, hang or take memory beyond what the answers announce. The input
// read as text is also parsed as a camera version and compared.
//
// Input: a script consumed answer by answer by every command from the
// camera, in order. A control byte, then for 0x00 to 0x7F that many bytes of
// answer; for 0x80 a full answer (as many bytes as asked), every byte the
// next input byte; 0x81 to 0xFF refuse the command. An ended script answers
// empty. Commands without data from the camera succeed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_version.h"
#include "pcapp/camera/fuzz/fuzz_camera.h"
#include "util/log.h"

namespace {

class ScriptedCamera : public FuzzCamera {
 public:
  ScriptedCamera(const std::uint8_t* data, std::size_t size) : m_at(data), m_end(data + size) {}

  void Transfer(const CommandBlock&, Direction direction, std::uint32_t& size, std::uint8_t* data) override {
    if (direction != Direction::FromCamera) return;
    if (m_at == m_end) {
      size = 0;
      return;
    }
    const std::uint8_t control = *m_at++;
    if (control > 0x80) throw CameraError();
    if (control == 0x80) {
      const std::uint8_t fill = m_at == m_end ? 0 : *m_at++;
      std::memset(data, fill, size);
      return;
    }
    const std::size_t answer = std::min<std::size_t>(control, static_cast<std::size_t>(m_end - m_at));
    const std::size_t length = std::min<std::size_t>(answer, size);
    std::memcpy(data, m_at, length);
    m_at += answer;
    size = static_cast<std::uint32_t>(length);
  }

 private:
  const std::uint8_t* m_at;
  const std::uint8_t* m_end;
};

void CheckProgress(void*, float fraction) {
  if (!(fraction >= 0.0f && fraction <= 1.0f)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Warnings of unreadable versions would only slow the fuzzing down.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScriptedCamera camera(data, size);
  try {
    for (const PictureEntry& entry : camera.GetPictureList()) (void)PictureFileName(entry, kPictureRaw);
  } catch (const CameraError&) {
  }
  try {
    std::vector<CameraFile> files;
    for (const DirectoryEntry& entry : camera.ListDirectory("A:")) files.push_back({entry.name, entry.size});
  } catch (const CameraError&) {
  }
  try {
    bool flag = false;
    camera.ConsoleLog(flag);
  } catch (const CameraError&) {
  }
  try {
    camera.ReadFile("A:\\F", &CheckProgress, nullptr);
  } catch (const CameraError&) {
  }
  const CameraVersion version(std::string(reinterpret_cast<const char*>(data), size));
  const CameraVersion known("1.0a60");
  if ((version < known) + (version == known) + (version > known) != 1) std::abort();
  return 0;
}
