/*
 * Answers typed questions about a picture from its JSON metadata. Construction parses or clones
 * the document, and init then picks the lookup root: the first entry of the frame array when there
 * is one, else the document itself. The getters read from that root, passing a key, whether it is
 * required, and a fallback value. Three values are read once, cached and handed out as writable
 * references, so a caller's change stays in this object without touching the JSON.
 */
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
#include "lfe/raw/metadata_keys.h"

namespace LFE {

namespace Key = MetadataKey;

namespace {

// The vendor tag group's name holds dots, so its paths are walked with "/"
// for exactly one read.
class SlashSeparatedRead {
 public:
  // The separator is state of the Json object itself, so while this guard lives every path read
  // through that object is split at slashes.
  explicit SlashSeparatedRead(Json& json) : json(json) { json.SetSeparator('/'); }
  SlashSeparatedRead(const SlashSeparatedRead&) = delete;
  SlashSeparatedRead& operator=(const SlashSeparatedRead&) = delete;
  // Runs on exceptions too, so a failed read cannot leave later dotted keys unsplit. It sets the
  // dot rather than the previous separator, so guards must not be nested on one object.
  ~SlashSeparatedRead() { json.SetSeparator('.'); }

 private:
  Json& json;
};

}  // namespace

Metadata::Metadata(const char* text) : document(std::make_unique<Json>(text)) { init(); }

Metadata::Metadata(const Json& source) : document(source.Clone()) { init(); }

Metadata::~Metadata() = default;

void Metadata::init() {
  // Set before anything can throw, and moved only once rootView has been built, so the catch below
  // leaves a usable root. The pointer owns nothing; document and rootView keep the objects alive.
  lookupRoot = document.get();
  try {
    const std::optional<std::vector<void*>> frames = document->GetObjectArray(Key::kFrameArray, true);
    if (frames && !frames->empty()) {
      rootView = std::make_unique<Json>(frames->front());
      lookupRoot = rootView.get();
    }
  } catch (...) {
    // Not a wrapped document (or an unreadable wrapper): the frame is the
    // document itself.
  }
}

// Copies the whole document rather than the lookup root, so init finds the frame again in the new
// object. Values changed through the cached references are not in the document, and the copy
// starts from the stored ones. The caller owns the result.
Metadata* Metadata::Clone() const { return new Metadata(*document); }

bool Metadata::IsRaw() {
  // The text "raw+rgb" makes both this and IsRgb true, so the two are not opposites; "rawPacked"
  // counts as raw only.
  const std::string v = lookupRoot->GetString(Key::kRepresentationText, true, "");
  return v == "raw" || v == "raw+rgb" || v == "rawPacked";
}

bool Metadata::IsRgb() {
  const std::string v = lookupRoot->GetString(Key::kRepresentationText, true, "");
  return v == "rgb" || v == "raw+rgb";
}

bool Metadata::IsBigEndian() { return lookupRoot->GetString(Key::kEndianFlag, false, "little") == "big"; }

bool Metadata::IsDemodulated() { return lookupRoot->GetBool(Key::kDemodulated, false, false); }

bool Metadata::IsIsoModeManual() { return lookupRoot->GetString(Key::kIsoMode, false, "auto") == "manual"; }

bool Metadata::IsExposureDurationModeManual() {
  return lookupRoot->GetString(Key::kExposureDurationMode, false, "auto") == "manual";
}

bool Metadata::GetVendorTag(const char* key) {
  // The result is computed before the guard is destroyed, so the read itself sees the slash.
  // Because the shared root is altered meanwhile, other reads on the same object must not run at
  // the same time.
  const SlashSeparatedRead slash(*lookupRoot);
  return lookupRoot->GetBool(key, false, false);
}

bool Metadata::IsDarkFrame() {
  const bool vendor = GetVendorTag(Key::kVendorDarkFrame);
  const bool custom = lookupRoot->GetBool(Key::kCustomDarkFrame, false, false);
  return vendor || custom;
}

bool Metadata::IsModulationFrame() {
  const bool vendor = GetVendorTag(Key::kVendorModulationFrame);
  const std::string custom = lookupRoot->GetString(Key::kCustomTag, false, "");
  return vendor || custom == "modulation";
}

// A dark frame counts unless the vendor tag marks it as modulation. The custom text "modulation",
// which IsModulationFrame accepts, does not exclude it here, while the custom text compared below
// is enough on its own.
bool Metadata::IsHotDarkFrame() {
  const bool modulation = GetVendorTag(Key::kVendorModulationFrame);
  const bool dark = IsDarkFrame();
  const std::string custom = lookupRoot->GetString(Key::kCustomTag, false, "");
  return (dark && !modulation) || custom == "T2DarkFrameSingleGrab";
}

// Lengths are stored in metres; the engine wants millimetres. Reals are read
// as double and narrowed at the end.
float Metadata::GetExitPupilHeight() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kExitPupilOffset, true, 0.0) * 1000.0);
}

float Metadata::GetMainLensFocalLength() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kFocalLength, true, 0.0) * 1000.0);
}

float Metadata::GetMainLensFNumber() { return static_cast<float>(lookupRoot->GetDouble(Key::kFNumber, true, 0.0)); }

int Metadata::GetMainLensZoomPosition() { return lookupRoot->GetInt(Key::kZoomPosition, true, 0); }

int Metadata::GetMainLensFocusPosition() { return lookupRoot->GetInt(Key::kFocusPosition, true, 0); }

float Metadata::GetSensorExposureDuration() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kExposureDuration, true, 0.0));
}

float Metadata::GetSensorAnalogGainGr() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kAnalogGainGr, true, 0.0));
}

float Metadata::GetSensorAnalogGainGb() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kAnalogGainGb, true, 0.0));
}

float Metadata::GetSensorAnalogGainR() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kAnalogGainR, true, 0.0));
}

float Metadata::GetSensorAnalogGainB() {
  return static_cast<float>(lookupRoot->GetDouble(Key::kAnalogGainB, true, 0.0));
}

ImageOrientation Metadata::GetOrientation() {
  // The document stores the enumerator's number, so renumbering ImageOrientation would change how
  // existing pictures are read.
  return static_cast<ImageOrientation>(lookupRoot->GetInt(Key::kOrientation, true, 0));
}

// Reads the document on the first call only. Later calls return the same object, including
// anything a caller has written to it, and the reference is valid only as long as this Metadata.
FrameImageRepresentation& Metadata::GetFrameImageRepresentation() {
  if (!frameImageRepresentation) {
    frameImageRepresentation = std::make_unique<FrameImageRepresentation>(
        static_cast<FrameImageRepresentation>(lookupRoot->GetInt(Key::kRepresentation, true, 0)));
  }
  return *frameImageRepresentation;
}

// Cached like the representation, but the key is optional and the bias falls back to 0.
float& Metadata::GetModulationExposureBias() {
  if (!modulationExposureBias) {
    modulationExposureBias =
        std::make_unique<float>(static_cast<float>(lookupRoot->GetDouble(Key::kModulationExposureBias, false, 0.0)));
  }
  return *modulationExposureBias;
}

float& Metadata::GetLimitExposureBias() {
  if (!limitExposureBias) {
    limitExposureBias =
        std::make_unique<float>(static_cast<float>(lookupRoot->GetDouble(Key::kLimitExposureBias, false, 0.0)));
  }
  return *limitExposureBias;
}

// Returns the name in upper case, so "b01" and "B01" compare equal. Bytes outside a to z,
// including those of multi-byte characters, stay as they are.
std::string Metadata::GetCameraModelName() {
  try {
    std::string name = lookupRoot->GetString(Key::kCameraModelName, true, "");
    // ASCII only: the application runs in the user's locale, and a model name
    // is compared with a fixed list.
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  } catch (...) {
    // Any failed read ends here, so callers get a name that is already upper case instead of an
    // exception.
    return "UNKNOWN";
  }
}

// The custom getters take keys relative to the lookup root, with dots between levels. Their
// fallbacks are false, 0, 0.0 and the empty string, so for an optional key a caller cannot tell a
// fallback from the same value stored in the document.
bool Metadata::GetCustomBool(const std::string& key, bool required) {
  return lookupRoot->GetBool(key, required, false);
}

int Metadata::GetCustomInt(const std::string& key, bool required) { return lookupRoot->GetInt(key, required, 0); }

double Metadata::GetCustomDouble(const std::string& key, bool required) {
  return lookupRoot->GetDouble(key, required, 0.0);
}

std::string Metadata::GetCustomString(const std::string& key, bool required) {
  return lookupRoot->GetString(key, required, "");
}

// Dumps the lookup root, so for a wrapped document the output covers the first frame and not the
// wrapper around it.
std::string Metadata::dumpMap() const { return lookupRoot->dumpMap(); }

}  // namespace LFE
