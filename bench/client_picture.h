#pragma once

// A picture as a user imports it and as the processing client loads it: a
// full-size (3280 x 3280) raw of the synthetic test camera (two planes
// before a far one, disk centres displaced by a smooth field of 0.6 pixels)
// with the camera's calibration package beside it (three modulation frames
// around the picture's zoom and focus, a hot dark frame), read by the
// file-based calibration supplier and standardized with the bitmap-database
// demodulation. Its light field then carries the geometry error table that
// the calibration measures, which every later projection applies. The
// table-less variant is the same raw standardized without calibration data,
// as a camera without a calibration folder loads.

#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"

namespace KelvoBench {

inline constexpr int kClientSide = 3280;
inline constexpr const char* kClientSerial = "TCCLIENT0001";

struct ClientPicture {
  LFE::RawTest::TempFolder folder;
  std::string calibrationBase;
  std::shared_ptr<LFE::Metadata> metadata;
  std::vector<unsigned char> raw;

  ClientPicture() {
    const std::string side = std::to_string(kClientSide);
    const std::vector<std::string> camera = {"--width",        side,  "--height", side,         "--serial",
                                             kClientSerial,    "--displacement", "0.6", "--vignette-radius",
                                             "0.6"};
    calibrationBase = (folder.Path() / "cameras").string();
    std::vector<std::string> calibration = {"calibration", calibrationBase, "--dark", "hot", "--hot-pixels", "40"};
    calibration.insert(calibration.end(), camera.begin(), camera.end());
    for (const char* frame : {"830:410:0.0167", "1010:520:0.008", "650:300:0.033"}) {
      calibration.push_back("--modulation");
      calibration.push_back(frame);
    }
    LFE::RawTest::Generate(calibration);
    const std::string stem = (folder.Path() / "picture").string();
    std::vector<std::string> picture = {"picture",      stem,  "--no-truth", "--zoom-step", "830", "--focus-step",
                                        "410",          "--exposure", "0.0167", "--plane=-3:rect:0.06,0.1,0.46,0.9",
                                        "--plane=2:disc:0.72,0.5,0.22", "--plane=6:full"};
    picture.insert(picture.end(), camera.begin(), camera.end());
    LFE::RawTest::Generate(picture);
    metadata = std::make_shared<LFE::Metadata>(LFE::RawTest::ReadFile(stem + ".json").c_str());
    const std::string bytes = LFE::RawTest::ReadFile(stem + ".raw");
    raw.assign(bytes.begin(), bytes.end());
  }
};

// Made on first use (about half a minute of the generator).
inline const ClientPicture& TheClientPicture() {
  static const ClientPicture picture;
  return picture;
}

// Raw bytes to the standardized light field as the client does it: decode,
// the calibration supplier over the camera folders (with `calibrated`) or
// none, StandardizeRaw with demodulation on and the bitmap database allowed
// when the supplier has demodulation data. `usedDatabase` says whether it did.
inline LFE::RawTest::PipelineFields ClientStandardized(LFE::ThreadPool* pool, bool calibrated,
                                                       bool* usedDatabase = nullptr) {
  const ClientPicture& picture = TheClientPicture();
  const LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::RawTest::PipelineFields fields = LFE::RawTest::Decode(picture.raw, *picture.metadata, pool);
  BasicCalibrationDataManager manager(calibrated ? picture.calibrationBase : std::string());
  manager.Initialize(*fields.metadata, never);
  const bool database = manager.HasDemodulationData();
  if (usedDatabase != nullptr) *usedDatabase = database;
  LFE::ThreadStatusBoolPtr status(nullptr);
  LFE::StandardizeLightfield(true, database).StandardizeRaw(*fields.raw, *fields.output, &manager, pool, status);
  fields.raw.reset();
  return fields;
}

}  // namespace KelvoBench
