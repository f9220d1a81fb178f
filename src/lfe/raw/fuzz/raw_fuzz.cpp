// Picture metadata and a raw buffer from one input: the text up to the first
// zero byte is the metadata, the bytes after it the raw sensor data. The
// metadata goes through every accessor and description, its 16-bit copy and
// a clone; the raw data through both decoders, inline and through a pool.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"

namespace {

// Runs each task on the calling thread, as a pool would, so the banded path
// is fuzzed without threads.
class InlinePool : public LFE::ThreadPool {
 public:
  void AddTask(LFE::Task* task, int) override {
    const std::unique_ptr<LFE::Task> owned(task);
    LFE::ThreadStatusBoolPtr status(CanceledFlag());
    try {
      owned->Run(status);
    } catch (const std::exception& e) {
      SetError(e);
    }
  }
  void WaitForAll() override { RethrowErrors(); }
};

// Only the engine's own errors are expected; anything else (or a crash)
// is a finding.
template <class Call>
void Try(Call call) {
  try {
    call();
  } catch (const LFE::LightfieldException&) {
  } catch (const std::out_of_range&) {
  }
}

void Describe(LFE::Metadata& m) {
  Try([&] { m.IsRaw(); });
  Try([&] { m.IsRgb(); });
  m.IsBigEndian();
  m.IsDemodulated();
  m.IsIsoModeManual();
  m.IsExposureDurationModeManual();
  m.IsDarkFrame();
  m.IsModulationFrame();
  m.IsHotDarkFrame();
  Try([&] { m.GetExitPupilHeight(); });
  Try([&] { m.GetMainLensFocalLength(); });
  Try([&] { m.GetMainLensFNumber(); });
  Try([&] { m.GetMainLensZoomPosition(); });
  Try([&] { m.GetMainLensFocusPosition(); });
  Try([&] { m.GetSensorExposureDuration(); });
  Try([&] { m.GetSensorAnalogGainGr(); });
  Try([&] { m.GetSensorAnalogGainGb(); });
  Try([&] { m.GetSensorAnalogGainR(); });
  Try([&] { m.GetSensorAnalogGainB(); });
  Try([&] { m.GetOrientation(); });
  Try([&] { m.GetFrameImageRepresentation(); });
  m.GetModulationExposureBias();
  m.GetLimitExposureBias();
  m.GetCameraModelName();
  Try([&] { m.GetCustomBool("custom.flag,image.width", true); });
  Try([&] { m.GetCustomInt("image.width,,frame.metadata.image.width", true); });
  Try([&] { m.GetCustomDouble("devices.lens.focalLength", true); });
  Try([&] { m.GetCustomString("camera.model", true); });
  Try([&] { m.GetRawBufferLayout(); });
  Try([&] { m.GetWhiteBalance(); });
  Try([&] { m.GetColorMosaic().ColorChannel(3, 5); });
  Try([&] { m.GetRgbToSrgb(); });
  for (int channel = -1; channel <= 3; ++channel) {
    Try([&] { m.GetGamma(channel)(0.5f); });
    Try([&] { m.GetDegamma(channel)(0.5f); });
  }
  Try([&] { m.GetRawInfo(); });
  Try([&] { m.GetImageInfo(); });
  Try([&] { m.IsoDigitalGain(); });
  Try([&] {
    const LFE::CameraModel& camera = m.GetCameraModel();
    const LFE::HexDiskArrayModel lattice(camera, m.GetMainLensFocalLength());
    lattice.DiskCenter(-3, 7);
    camera.MicrolensArray().DiskMaxPitch(camera.MainLens(), camera.Sensor(), 6.5f);
    camera.MicrolensArray().DefectsAs2dArray();
  });
  m.dumpMap();
}

void Decode(LFE::Metadata& m, const unsigned char* raw, std::int64_t length) {
  const LFE::ThreadStatusBoolPtr status(nullptr);
  InlinePool pool;
  Try([&] { LFE::DecodeRaw<LFE::Color1<unsigned short>>(raw, length, m, nullptr, status); });
  Try([&] { LFE::DecodeRaw<LFE::Color1<float>>(raw, length, m, &pool, status); });
  Try([&] {
    const std::unique_ptr<LFE::Metadata> copy = m.NewRaw16bpp();
    Describe(*copy);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t textSize = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::string text(reinterpret_cast<const char*>(data), textSize);
  // The raw bytes on a heap block of their own size, so that a read past them
  // is caught.
  const std::size_t rawSize = end == nullptr ? 0 : size - textSize - 1;
  const std::unique_ptr<unsigned char[]> raw(new unsigned char[rawSize + 1]);
  if (rawSize > 0) std::memcpy(raw.get(), data + textSize + 1, rawSize);

  std::unique_ptr<LFE::Metadata> metadata;
  try {
    metadata = std::make_unique<LFE::Metadata>(text.c_str());
  } catch (const LFE::LightfieldException&) {
    return 0;
  }
  Decode(*metadata, raw.get(), static_cast<std::int64_t>(rawSize));
  Describe(*metadata);
  const std::unique_ptr<LFE::Metadata> clone(metadata->Clone());
  Decode(*clone, raw.get(), static_cast<std::int64_t>(rawSize));
  return 0;
}
