#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/orientation.h"

namespace LFE {

class CameraModel;
class ColorMosaic;
class ColorspaceTransformation;
class IFunction;
class Json;
class RawBufferLayout;
class WhiteBalance;
struct ImageInfo;
struct RawInfo;

// How a frame's image is represented, as the integer the metadata stores. The
// engine carries it along and interprets none of its values.
enum FrameImageRepresentation : std::int32_t {};

// The JSON description the camera writes for one picture frame, answering
// typed questions about it. Keys exist in three layouts (flat, below
// "frame.metadata", and the frame layout without that prefix), and every
// accessor names its key as alternatives separated by ","; the last
// alternative found with the requested type wins, and a required read of a
// key found nowhere raises the document's "Parsing error (0038)" (int),
// "(0039)" (double), "(0040)" (string) or "(0041)" (bool). A document that
// wraps the frame as the first element of "master.picture.frameArray" is read
// below that element.
//
// Derived descriptions (white balance, mosaic, camera model, ...) are built on
// first request, cached and returned by reference; they live as long as the
// metadata, and a build that fails leaves nothing cached, so the next call
// tries again. Reading appends to the document's lookup record and fills
// caches, so a metadata must be used by one thread at a time.
class Metadata : public virtual ICloneable {
 public:
  // Parses zero-terminated text: "Parsing error (0035)" for no text or a
  // syntax error, "(0036)" for a root that is not an object.
  explicit Metadata(const char* text);
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;
  ~Metadata() override;

  // A new metadata over a deep copy of the document, with empty caches.
  Metadata* Clone() const override;

  // Frame kind and format.
  bool IsRaw();        // "raw", "raw+rgb" or "rawPacked"
  bool IsRgb();        // "rgb" or "raw+rgb"
  bool IsBigEndian();  // "big" exactly; false without the key
  bool IsDemodulated();
  bool IsIsoModeManual();
  bool IsExposureDurationModeManual();
  // Calibration frames: dark, hot dark and modulation (white-field) frames,
  // from the camera's vendor tags and the older custom tags.
  bool IsDarkFrame();
  bool IsModulationFrame();
  bool IsHotDarkFrame();

  // Lens and sensor settings. Lengths stored in metres are returned in
  // millimetres; the motor positions are steps.
  float GetExitPupilHeight();
  float GetMainLensFocalLength();
  float GetMainLensFNumber();
  int GetMainLensZoomPosition();
  int GetMainLensFocusPosition();
  float GetSensorExposureDuration();
  float GetSensorAnalogGainGr();
  float GetSensorAnalogGainGb();
  float GetSensorAnalogGainR();
  float GetSensorAnalogGainB();
  // The stored integer, unchecked.
  ImageOrientation GetOrientation();
  FrameImageRepresentation& GetFrameImageRepresentation();
  // 0 when absent.
  float& GetModulationExposureBias();
  float& GetLimitExposureBias();
  // The model in upper case (ASCII letters only, whatever the locale), or
  // "UNKNOWN" when it cannot be read. Never throws.
  std::string GetCameraModelName();

  // Reads of the caller's key (alternatives allowed). When not required they
  // return false, 0, 0.0 or the empty text for a key missing or of another
  // type; when required they raise the getters' errors.
  bool GetCustomBool(const std::string& key, bool required);
  int GetCustomInt(const std::string& key, bool required);
  double GetCustomDouble(const std::string& key, bool required);
  std::string GetCustomString(const std::string& key, bool required);

  // Derived descriptions. Errors: "Invalid file format (0081)" for a microlens
  // tiling other than "hexRowMajor" or "hexUniformRowMajor" (tested after
  // every camera-model key is read), "(0082)" for a white-balance multiplier
  // array not of length 3, "(0083)" for a missing RGB-to-sRGB matrix or one
  // of fewer than nine numbers, "(0084)" for an unknown upper-left mosaic
  // colour, "(0085)" for missing first-pixel mosaic indices, "(0086)" for a
  // mosaic tile other than "r,g;g,b", "(0087)" and "(0088)" for gamma and
  // inverse-gamma arrays not of length 3.
  const RawBufferLayout& GetRawBufferLayout();
  // Black and white levels on the 16-bit scale, by bit replication.
  const WhiteBalance& GetWhiteBalance();
  const ColorMosaic& GetColorMosaic();
  const ColorspaceTransformation& GetRgbToSrgb();
  // Per-channel curves, channel 0 to 2 (std::out_of_range otherwise); 0.45
  // curves when the metadata has none.
  const IFunction& GetGamma(int channel);
  const IFunction& GetDegamma(int channel);
  const RawInfo& GetRawInfo();
  const CameraModel& GetCameraModel();
  const ImageInfo& GetImageInfo();
  // 1 up to ISO 793, above it the truncated quotient ISO / 793; "Unknown
  // camera model" for a model outside the known list.
  float IsoDigitalGain();

  // A copy that describes the unpacked 16-bit little-endian image: the 16-bit
  // format and levels are recorded as members of the copy's root named by the
  // whole dotted keys (as the camera's own tools read them), beside the
  // frame's unchanged values. "Invalid file format (0080)" when the frame's
  // samples are shifted.
  std::unique_ptr<Metadata> NewRaw16bpp() const;

  // The lookup record, one line per alternative tried so far.
  std::string dumpMap() const;

 private:
  friend struct MetadataPeer;  // tests read the document itself

  explicit Metadata(const Json& document);
  // Sets the lookup root; never throws.
  void init();
  // A bool below the vendor tags, read with "/" as the separator.
  bool GetVendorTag(const char* key);

  std::unique_ptr<Json> document;
  Json* lookupRoot = nullptr;      // the document, or rootView
  std::unique_ptr<Json> rootView;  // view of the first frame of a wrapped document
  std::unique_ptr<CameraModel> cameraModel;
  std::unique_ptr<WhiteBalance> whiteBalance;
  std::unique_ptr<float> modulationExposureBias;
  std::unique_ptr<float> limitExposureBias;
  std::unique_ptr<FrameImageRepresentation> frameImageRepresentation;
  std::unique_ptr<ColorspaceTransformation> rgbToSrgb;
  std::unique_ptr<ColorMosaic> colorMosaic;
  std::unique_ptr<RawInfo> rawInfo;
  std::unique_ptr<RawBufferLayout> rawBufferLayout;
  std::unique_ptr<ImageInfo> imageInfo;
  std::unique_ptr<IFunction> gammas[3];
  std::unique_ptr<IFunction> degammas[3];
};

}  // namespace LFE
