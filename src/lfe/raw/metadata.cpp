#include "lfe/raw/metadata.h"

#include <optional>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/camera_model.h"

namespace LFE {

namespace {

constexpr char kRepresentationText[] = "image.format,frame.metadata.image.representation,image.representation";

// The vendor tag group's name holds dots, so its paths are walked with "/"
// for exactly one read.
class SlashSeparatedRead {
 public:
  explicit SlashSeparatedRead(Json& json) : json(json) { json.SetSeparator('/'); }
  SlashSeparatedRead(const SlashSeparatedRead&) = delete;
  SlashSeparatedRead& operator=(const SlashSeparatedRead&) = delete;
  ~SlashSeparatedRead() { json.SetSeparator('.'); }

 private:
  Json& json;
};

}  // namespace

Metadata::Metadata(const char* text) : document(std::make_unique<Json>(text)) { init(); }

Metadata::Metadata(const Json& source) : document(source.Clone()) { init(); }

Metadata::~Metadata() = default;

void Metadata::init() {
  lookupRoot = document.get();
  try {
    const std::optional<std::vector<void*>> frames = document->GetObjectArray("master.picture.frameArray", true);
    if (frames && !frames->empty()) {
      rootView = std::make_unique<Json>(frames->front());
      lookupRoot = rootView.get();
    }
  } catch (...) {
    // Not a wrapped document (or an unreadable wrapper): the frame is the
    // document itself.
  }
}

Metadata* Metadata::Clone() const { return new Metadata(*document); }

bool Metadata::IsRaw() {
  const std::string v = lookupRoot->GetString(kRepresentationText, true, "");
  return v == "raw" || v == "raw+rgb" || v == "rawPacked";
}

bool Metadata::IsRgb() {
  const std::string v = lookupRoot->GetString(kRepresentationText, true, "");
  return v == "rgb" || v == "raw+rgb";
}

bool Metadata::IsBigEndian() {
  return lookupRoot->GetString(
             "image.raw.pixelFormat.endian,frame.metadata.image.raw.pixelFormat.endian,,image.raw.pixelFormat.endian,",
             false, "little") == "big";
}

bool Metadata::IsDemodulated() {
  return lookupRoot->GetBool("lightfield.sensor.demodulated,frame.lightfield.sensor.demodulated", false, false);
}

bool Metadata::IsIsoModeManual() {
  return lookupRoot->GetString("frame.metadata.modes.isoMode", false, "auto") == "manual";
}

bool Metadata::IsExposureDurationModeManual() {
  return lookupRoot->GetString("frame.metadata.modes.exposureDurationMode", false, "auto") == "manual";
}

bool Metadata::GetVendorTag(const char* tag) {
  const SlashSeparatedRead slash(*lookupRoot);
  return lookupRoot->GetBool(std::string("parameters/vendorContent/com.kelvo.tags/") + tag, false, false);
}

bool Metadata::IsDarkFrame() {
  const bool vendor = GetVendorTag("darkFrame");
  const bool custom = lookupRoot->GetBool("custom.darkFrame", false, false);
  return vendor || custom;
}

bool Metadata::IsModulationFrame() {
  const bool vendor = GetVendorTag("modulationFrame");
  const std::string custom = lookupRoot->GetString("custom.customTag", false, "");
  return vendor || custom == "modulation";
}

bool Metadata::IsHotDarkFrame() {
  const bool modulation = GetVendorTag("modulationFrame");
  const bool dark = IsDarkFrame();
  const std::string custom = lookupRoot->GetString("custom.customTag", false, "");
  return (dark && !modulation) || custom == "T2DarkFrameSingleGrab";
}

float Metadata::GetExitPupilHeight() {
  return static_cast<float>(lookupRoot->GetDouble("lightfield.lens.exitPupilOffset.z,frame.metadata.devices.lens."
                                                  "exitPupilOffset.z,devices.lens.exitPupilOffset.z",
                                                  true, 0.0) *
                            1000.0);
}

float Metadata::GetMainLensFocalLength() {
  return static_cast<float>(
      lookupRoot->GetDouble("devices.lens.focalLength,frame.metadata.devices.lens.focalLength,devices.lens.focalLength",
                            true, 0.0) *
      1000.0);
}

float Metadata::GetMainLensFNumber() {
  return static_cast<float>(lookupRoot->GetDouble(
      "devices.lens.fNumber,frame.metadata.devices.lens.entranceFNumber,frame.metadata.devices.lens.fNumber,devices."
      "lens.entranceFNumber,frame.metadata.devices.lens.fNumber",
      true, 0.0));
}

int Metadata::GetMainLensZoomPosition() {
  return lookupRoot->GetInt(
      "devices.lens.motorPosition.zoom,frame.metadata.devices.lens.zoomStep,devices.lens.zoomStep", true, 0);
}

int Metadata::GetMainLensFocusPosition() {
  return lookupRoot->GetInt(
      "devices.lens.motorPosition.focus,frame.metadata.devices.lens.focusStep,devices.lens.focusStep", true, 0);
}

float Metadata::GetSensorExposureDuration() {
  return static_cast<float>(lookupRoot->GetDouble(
      "devices.sensor.exposureDuration,frame.metadata.devices.shutter.frameExposureDuration,devices.shutter."
      "frameExposureDuration",
      true, 0.0));
}

float Metadata::GetSensorAnalogGainGr() {
  return static_cast<float>(lookupRoot->GetDouble(
      "custom.sensorGainGr,devices.sensor.analogGain.gr,frame.metadata.devices.sensor.analogGain.gr", true, 0.0));
}

float Metadata::GetSensorAnalogGainGb() {
  return static_cast<float>(lookupRoot->GetDouble(
      "custom.sensorGainGb,devices.sensor.analogGain.gb,frame.metadata.devices.sensor.analogGain.gb", true, 0.0));
}

float Metadata::GetSensorAnalogGainR() {
  return static_cast<float>(lookupRoot->GetDouble(
      "custom.sensorGainR,devices.sensor.analogGain.r,frame.metadata.devices.sensor.analogGain.r", true, 0.0));
}

float Metadata::GetSensorAnalogGainB() {
  return static_cast<float>(lookupRoot->GetDouble(
      "custom.sensorGainB,devices.sensor.analogGain.b,frame.metadata.devices.sensor.analogGain.b", true, 0.0));
}

ImageOrientation Metadata::GetOrientation() {
  return static_cast<ImageOrientation>(
      lookupRoot->GetInt("image.orientation,frame.metadata.image.orientation,image.orientation", true, 0));
}

FrameImageRepresentation& Metadata::GetFrameImageRepresentation() {
  if (!frameImageRepresentation) {
    frameImageRepresentation = std::make_unique<FrameImageRepresentation>(static_cast<FrameImageRepresentation>(
        lookupRoot->GetInt("image.representation,frame.metadata.image.representation,image.representation", true, 0)));
  }
  return *frameImageRepresentation;
}

float& Metadata::GetModulationExposureBias() {
  if (!modulationExposureBias) {
    modulationExposureBias = std::make_unique<float>(static_cast<float>(lookupRoot->GetDouble(
        "image.modulationExposureBias,frame.metadata.image.modulationExposureBias,image.modulationExposureBias", false,
        0.0)));
  }
  return *modulationExposureBias;
}

float& Metadata::GetLimitExposureBias() {
  if (!limitExposureBias) {
    limitExposureBias = std::make_unique<float>(static_cast<float>(lookupRoot->GetDouble(
        "image.limitExposureBias,frame.metadata.image.limitExposureBias,image.limitExposureBias", false, 0.0)));
  }
  return *limitExposureBias;
}

std::string Metadata::GetCameraModelName() {
  try {
    std::string name = lookupRoot->GetString("frame.metadata.camera.model", true, "");
    // ASCII only: the application runs in the user's locale, and a model name
    // is compared with a fixed list.
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  } catch (...) {
    return "UNKNOWN";
  }
}

bool Metadata::GetCustomBool(const std::string& key, bool required) { return lookupRoot->GetBool(key, required, false); }

int Metadata::GetCustomInt(const std::string& key, bool required) { return lookupRoot->GetInt(key, required, 0); }

double Metadata::GetCustomDouble(const std::string& key, bool required) {
  return lookupRoot->GetDouble(key, required, 0.0);
}

std::string Metadata::GetCustomString(const std::string& key, bool required) {
  return lookupRoot->GetString(key, required, "");
}

std::string Metadata::dumpMap() const { return lookupRoot->dumpMap(); }

}  // namespace LFE
