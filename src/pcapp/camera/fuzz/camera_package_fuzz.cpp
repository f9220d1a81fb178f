// Feeds bytes as part 0 of a camera's package "C" ("data.C.0" in a camera
// folder) to everything that reads packages: the completeness check, the
// package reader (every item read whole), the removal, and the calibration
// manager with the frames and hot pixels it finds. Each must answer, raise
// the container's or the JSON layer's error, or find no calibration; nothing
// may crash, read out of bounds or loop. The seeds are parts written as a
// backup writes them.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/raw/metadata.h"
#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_files.h"
#include "pcapp/camera/fuzz/fuzz_folder.h"
#include "util/log.h"

namespace fs = std::filesystem;


extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Unreadable tables and frames are logged; the log would only slow it down.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = FuzzFolder("kelvo-package-fuzz");
  {
    std::ofstream part(folder / "data.C.0", std::ios::binary | std::ios::trunc);
    part.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CameraFiles files(nullptr, folder);
  const bool complete = files.IsPackageComplete("C");
  try {
    const CameraPackage package = files.ReadPackage("C");
    if (!complete) std::abort();
    for (const auto& [name, item] : package) {
      if (item == nullptr || item->Size() > static_cast<std::int64_t>(size)) std::abort();
      std::vector<unsigned char> bytes(static_cast<std::size_t>(item->Size()));
      ReadPackageItem(*item, bytes.data());
    }
  } catch (const LFEIO::LfpError&) {
  } catch (const json::Exception&) {
  }

  const LFE::ThreadStatusBoolPtr never(nullptr);
  CameraCalibrationDataManager manager(folder.string(), nullptr);
  LFE::Metadata picture("{}");
  manager.Initialize(picture, never);
  const std::size_t frames = manager.GetModulationZoom().size();
  if (manager.GetModulationFocus().size() != frames || manager.GetModulationExposure().size() != frames ||
      manager.GetModulationBlackLevel().size() != frames || manager.HasDemodulationData() != (frames > 0)) {
    std::abort();
  }
  (void)manager.GetHotPixelList(never);
  // Frames are decoded only as far as the engine's own checks allow.
  for (std::size_t i = 0; i <= frames; ++i) {
    try {
      (void)manager.GetModulationImage(static_cast<int>(i), nullptr, never);
    } catch (const LFE::LightfieldException&) {
    }
  }
  try {
    (void)manager.GetDarkFrame(never);
  } catch (const LFE::LightfieldException&) {
  }
  files.RemovePackage("C");
  return 0;
}
