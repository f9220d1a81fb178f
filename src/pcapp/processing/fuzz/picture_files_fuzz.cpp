// Arbitrary bytes as a picture file and as a depth-map file, read the way
// the light-field load and the depth-map load read them. Besides the
// sanitizers it checks that neither reader lets anything be raised, that a
// picture file read whole gave a raw image no larger than the sensor's
// 16-bit size, and that a depth map read has maps of the size it declares.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lfe/foundation/image.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/metadata.h"
#include "lfe/refocus/depth_map_state.h"
#include "pcapp/processing/lfe_workers.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;

// The file of this process in a memory file system, rewritten by each run.
fs::path Scratch() {
  static const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("kelvo-picture-files-fuzz-" + std::to_string(getpid()) + ".lfp");
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);
}

void ReadAsPicture(const fs::path& file) {
  LFEWorkers::LoadLightfield task(nullptr, "fuzz", PictureHandle(), nullptr);
  if (!task.ReadPictureFile(file)) return;
  if (!task.metadata || !task.rawBytes || task.rawSize <= 0) std::abort();
  const LFE::SizeI sensor = task.metadata->GetCameraModel().Sensor().ImageSize();
  if (task.rawSize > std::int64_t{2} * sensor.width * sensor.height) std::abort();
}

void ReadAsDepthMap(const fs::path& file) {
  const SharedDepthMapStatePtr state = LFEWorkers::ReadDepthMapFile(file);
  if (!state) return;
  const LFE::SizeI size(state->Width(), state->Height());
  if (state->depthMap->Size() != size || state->confidenceMap->Size() != size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers' lines would flood the output; their formatting is not what
  // is fuzzed here.
  SetLogLevel(kLogNone);
  SetLogPath(fs::temp_directory_path() / ("kelvo-picture-files-fuzz-" + std::to_string(getpid())));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = Scratch();
  WriteFile(file, data, size);
  ReadAsPicture(file);
  ReadAsDepthMap(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  return 0;
}
