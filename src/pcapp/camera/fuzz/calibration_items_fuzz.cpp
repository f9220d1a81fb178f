// Feeds bytes as a camera's HOTPIXEL.BIN item and as the geometry table file
// of its one modulation frame. The hot-pixel list must be the item's points
// when the item holds as many as it counts, and unchanged (empty) otherwise;
// the table must be the file's when it loads and recomputed when it does
// not; nothing may crash or read beyond the bytes. The recomputation runs
// up to the engine's table computation, which is switched off here: it is
// fuzzed with the engine, and would take most of each run.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/fuzz/fuzz_folder.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

// A modulation frame of 8 x 4 pixels.
std::vector<CameraTest::PartFile> Frame() {
  LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Flat, LFE::RawTest::Picture());
  fields.push_back({"parameters/vendorContent/com.kelvo.tags/modulationFrame", "true"});
  const std::vector<unsigned char> raw = LFE::RawTest::Pack12(std::vector<std::uint16_t>(32, 0x800));
  return {{"C:\\T1\\MOD01.RAW", std::string(raw.begin(), raw.end())},
          {"C:\\T1\\MOD01.TXT", LFE::RawTest::ToJson(fields)}};
}

class Manager : public CameraCalibrationDataManager {
 public:
  explicit Manager(const fs::path& folder) : CameraCalibrationDataManager(folder.string(), nullptr) {
    LFE::ConfigurationParameters parameters = geometryComputation.GetConfiguration();
    parameters.UseGeometryCorrection = false;
    geometryComputation.Configure(parameters);
  }
};

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    const fs::path made = FuzzFolder("kelvo-items-fuzz");
    fs::create_directories(made / "Calibration");
    return made;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<CameraTest::PartFile> items = Frame();
  items.push_back({"C:\\T1\\HOTPIXEL.BIN", bytes});
  CameraTest::WritePart(folder / "data.C.0", items);
  {
    std::ofstream table(folder / "Calibration" / "MOD01.GCT", std::ios::binary | std::ios::trunc);
    table.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  const LFE::ThreadStatusBoolPtr never(nullptr);
  Manager manager(folder);
  LFE::Metadata picture("{}");
  manager.Initialize(picture, never);
  if (!manager.IsInitialized() || manager.GetModulationZoom().size() != 1) std::abort();

  const std::vector<LFE::Point2I> hot = manager.GetHotPixelList(never);
  const std::uint64_t count = size >= 4 ? U32(data) : 0;
  if (size >= 4 && (size - 4) / 4 >= count) {
    if (hot.size() != count) std::abort();
    for (std::size_t k = 0; k < hot.size(); ++k) {
      if (hot[k].x != (data[4 + 2 * k] | data[5 + 2 * k] << 8) ||
          hot[k].y != (data[4 + 2 * count + 2 * k] | data[5 + 2 * count + 2 * k] << 8)) {
        std::abort();
      }
    }
  } else if (!hot.empty()) {
    std::abort();
  }

  std::unique_ptr<LFE::GeometryErrorTable> stored;
  try {
    stored = LFE::GeometryErrorTable::Deserialize(std::vector<char>(bytes.begin(), bytes.end()), never);
  } catch (const std::exception&) {
  }
  const std::shared_ptr<LFE::GeometryErrorTable> table = manager.GetGeometryCorrectionTable(0, nullptr, never);
  if (stored != nullptr ? table == nullptr || *table->Serialize(never) != *stored->Serialize(never) : table != nullptr) {
    std::abort();
  }
  return 0;
}
