// The descriptions that Metadata derives from the picture's keys and caches.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/matrix.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/metadata_keys.h"

namespace LFE {

namespace Key = MetadataKey;

namespace {

// A level v given at b bits on the 16-bit scale by bit replication, so that
// levels meet the samples the raw decoder unpacks: (v << (16 - b)) | (v >>
// (2b - 16)), the right shift arithmetic. Shift counts are taken modulo 32,
// and the left shift wraps in 32 bits, so any b from a file is harmless.
int ExpandTo16Bits(int v, int b) {
  const auto ub = static_cast<std::uint32_t>(b);
  const std::uint32_t left = (16u - ub) & 31u;
  const std::uint32_t right = (2u * ub - 16u) & 31u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << left) | (v >> right);
}

constexpr float kDefaultGamma = 0.45f;

template <class Curve>
void BuildCurves(Json& root, const char* key, const char* wrongLength, std::unique_ptr<IFunction> (&cache)[3]) {
  const std::optional<std::vector<double>> values = root.GetDoubleArray(key, false);
  std::unique_ptr<IFunction> curves[3];
  if (!values) {
    for (auto& c : curves) c = std::make_unique<Curve>(kDefaultGamma);
  } else if (values->size() == 3) {
    for (int i = 0; i < 3; ++i) curves[i] = std::make_unique<Curve>(static_cast<float>((*values)[i]));
  } else {
    Throw(wrongLength);
  }
  for (int i = 0; i < 3; ++i) cache[i] = std::move(curves[i]);
}

void CheckChannel(int channel) {
  if (channel < 0 || channel > 2) throw std::out_of_range("gamma channel outside 0 to 2");
}

}  // namespace

const RawBufferLayout& Metadata::GetRawBufferLayout() {
  if (!rawBufferLayout) {
    const int bpp = lookupRoot->GetInt(Key::kBitsPerPixel, true, 0);
    const std::string endian = lookupRoot->GetString(Key::kEndianness, true, "");
    const int shift = lookupRoot->GetInt(Key::kRightShift, true, 0);
    rawBufferLayout = std::make_unique<RawBufferLayout>(bpp, endian == "little", shift);
  }
  return *rawBufferLayout;
}

const WhiteBalance& Metadata::GetWhiteBalance() {
  if (!whiteBalance) {
    const int bpp = lookupRoot->GetInt(Key::kBitsPerPixel, true, 0);
    const int black = ExpandTo16Bits(lookupRoot->GetInt(Key::kBlackLevel, true, 0), bpp);
    const int white = ExpandTo16Bits(lookupRoot->GetInt(Key::kWhiteLevel, true, 0), bpp);
    std::vector<float> multipliers;
    try {
      const double r = lookupRoot->GetDouble(Key::kGainR, true, 0.0);
      const double gr = lookupRoot->GetDouble(Key::kGainGr, true, 0.0);
      const double gb = lookupRoot->GetDouble(Key::kGainGb, true, 0.0);
      const double b = lookupRoot->GetDouble(Key::kGainB, true, 0.0);
      multipliers = {static_cast<float>(r), static_cast<float>((gr + gb) * 0.5), static_cast<float>(b)};
    } catch (...) {
      // Older frames give the multipliers as one array instead of the gains.
      const std::optional<std::vector<double>> values = lookupRoot->GetDoubleArray(Key::kWhiteBalanceMultipliers, true);
      if (!values || values->size() != 3) Throw(Msg::kInvalidFileFormat0082);
      multipliers.assign(values->begin(), values->end());
    }
    const Color4<float> whitePoint(1.0f / multipliers[0], 1.0f / multipliers[1], 1.0f / multipliers[2], 0.0f);
    whiteBalance = std::make_unique<WhiteBalance>(multipliers, whitePoint, black, white, true);
  }
  return *whiteBalance;
}

const ColorMosaic& Metadata::GetColorMosaic() {
  if (!colorMosaic) {
    constexpr int kUnset = -1000000;
    std::string tile = lookupRoot->GetString(Key::kMosaicTile, true, "");
    const std::string upperLeft = lookupRoot->GetString(Key::kMosaicUpperLeft, false, "");
    int x = lookupRoot->GetInt(Key::kMosaicIndexX, false, kUnset);
    int y = lookupRoot->GetInt(Key::kMosaicIndexY, false, kUnset);
    if (tile == "r,gr:gb,b") {
      tile = "r,g;g,b";
      if (upperLeft == "r") {
        x = 0, y = 0;
      } else if (upperLeft == "gr") {
        x = 1, y = 0;
      } else if (upperLeft == "gb") {
        x = 0, y = 1;
      } else if (upperLeft == "b") {
        x = 1, y = 1;
      } else {
        Throw(Msg::kInvalidFileFormat0084);
      }
    } else if (x == kUnset || y == kUnset) {
      Throw(Msg::kInvalidFileFormat0085);
    }
    if (tile != "r,g;g,b") Throw(Msg::kInvalidFileFormat0086);
    colorMosaic = std::make_unique<ColorMosaic>(ColorMosaicPattern::RGGB(), x, y);
  }
  return *colorMosaic;
}

const ColorspaceTransformation& Metadata::GetRgbToSrgb() {
  if (!rgbToSrgb) {
    const std::optional<std::vector<double>> m = lookupRoot->GetDoubleArray(Key::kRgbToSrgb, false);
    // A shorter array is as unusable as none: the matrix needs nine numbers.
    if (!m || m->size() < 9) Throw(Msg::kInvalidFileFormat0083);
    const std::vector<double>& v = *m;
    rgbToSrgb = std::make_unique<ColorspaceTransformation>(
        Matrix<float, 3, 3>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
  }
  return *rgbToSrgb;
}

const IFunction& Metadata::GetGamma(int channel) {
  CheckChannel(channel);
  if (!gammas[0]) BuildCurves<GammaFunction>(*lookupRoot, Key::kGamma, Msg::kInvalidFileFormat0087, gammas);
  return *gammas[channel];
}

const IFunction& Metadata::GetDegamma(int channel) {
  CheckChannel(channel);
  if (!degammas[0]) {
    BuildCurves<InvGammaFunction>(*lookupRoot, Key::kDegamma, Msg::kInvalidFileFormat0088, degammas);
  }
  return *degammas[channel];
}

const RawInfo& Metadata::GetRawInfo() {
  if (!rawInfo) {
    const float limitBias = GetLimitExposureBias();
    const float modulationBias = GetModulationExposureBias();
    const float gainGr = GetSensorAnalogGainGr();
    const RawBufferLayout& layout = GetRawBufferLayout();
    const ColorspaceTransformation& toSrgb = GetRgbToSrgb();
    const ColorMosaic& mosaic = GetColorMosaic();
    const WhiteBalance& balance = GetWhiteBalance();
    rawInfo = std::make_unique<RawInfo>(balance, mosaic, toSrgb, layout, gainGr, modulationBias, limitBias);
  }
  return *rawInfo;
}

const CameraModel& Metadata::GetCameraModel() {
  if (!cameraModel) {
    Json& j = *lookupRoot;
    // Every key is read before the tiling is tested, so a missing key is
    // reported before an unknown tiling. Lengths in metres become
    // micrometres (millimetres for the exit pupil).
    const std::string tiling = j.GetString(Key::kTiling, true, "");
    const double pitch = j.GetDouble(Key::kLensPitch, true, 0.0) * 1000000.0;
    const double scaleX = j.GetDouble(Key::kScaleX, true, 0.0);
    const double scaleY = j.GetDouble(Key::kScaleY, true, 0.0);
    const double offsetX = j.GetDouble(Key::kSensorOffsetX, true, 0.0) * 1000000.0;
    const double offsetY = j.GetDouble(Key::kSensorOffsetY, true, 0.0) * 1000000.0;
    const double offsetZ = j.GetDouble(Key::kSensorOffsetZ, true, 0.0) * 1000000.0;
    const double rotation = j.GetDouble(Key::kRotation, true, 0.0);
    const std::vector<Point2I> defects = j.GetIntPointArray(Key::kDefects, false).value_or(std::vector<Point2I>());
    const double pixelPitch = j.GetDouble(Key::kPixelPitch, true, 0.0) * 1000000.0;
    const int width = j.GetInt(Key::kWidth, true, 0);
    const int height = j.GetInt(Key::kHeight, true, 0);
    const int left = j.GetInt(Key::kMarginLeft, false, 0);
    const int top = j.GetInt(Key::kMarginTop, false, 0);
    const int right = j.GetInt(Key::kMarginRight, false, 0);
    const int bottom = j.GetInt(Key::kMarginBottom, false, 0);
    const double exitPupil = j.GetDouble(Key::kExitPupilOffset, true, 0.0) * 1000.0;
    if (tiling != "hexRowMajor" && tiling != "hexUniformRowMajor") Throw(Msg::kInvalidFileFormat0081);

    // The microlens f-number is separation over pitch, in float.
    const auto pitchF = static_cast<float>(pitch);
    const auto offsetZF = static_cast<float>(offsetZ);
    const HexMicrolensArrayModel array(
        offsetZF / pitchF, pitchF, Vector3F(static_cast<float>(offsetX), static_cast<float>(offsetY), offsetZF),
        static_cast<float>(rotation), Vector2F(static_cast<float>(scaleX), static_cast<float>(scaleY)), defects);
    const MainLensModel lens(static_cast<float>(exitPupil));
    const SensorModel sensor(SizeI(width, height), Margins(left, right, top, bottom), static_cast<float>(pixelPitch));
    cameraModel = std::make_unique<CameraModel>(array, lens, sensor);
  }
  return *cameraModel;
}

const ImageInfo& Metadata::GetImageInfo() {
  if (!imageInfo) {
    Json& j = *lookupRoot;
    auto info = std::make_unique<ImageInfo>();
    info->serialNumber = j.GetString(Key::kSerial, false, "Not found");
    info->cameraMake = j.GetString(Key::kMake, true, "");
    info->cameraModel = j.GetString(Key::kModel, true, "");
    info->firmware = j.GetString(Key::kFirmware, true, "");
    info->timeStamp = j.GetString(Key::kTimeStamp, false, "");
    info->iso = j.GetInt(Key::kIso, true, 0);
    info->macro = j.GetBool(Key::kMacro, false, false);
    info->infinityLambda = static_cast<float>(j.GetDouble(Key::kInfinityLambda, false, 5.0));
    imageInfo = std::move(info);
  }
  return *imageInfo;
}

float Metadata::IsoDigitalGain() {
  static const char* const kKnownModels[] = {"M3Q", "UNKNOWN", "UNKNOWN-NORMAL",
                                             "TORVALE INTERNAL PROTOTYPE - EVT 0 TO 4 [A]"};
  const std::string name = GetCameraModelName();
  bool known = false;
  for (const char* model : kKnownModels) known = known || name == model;
  if (!known) Throw(Msg::kUnknownCameraModel);
  constexpr int kBaseIso = 793;
  const int iso = GetImageInfo().iso;
  return iso <= kBaseIso ? 1.0f : static_cast<float>(iso / kBaseIso);
}

std::unique_ptr<Metadata> Metadata::NewRaw16bpp() const {
  std::unique_ptr<Metadata> copy(new Metadata(*document));
  Json& root = *copy->lookupRoot;
  const int bpp = root.GetInt(Key::kBitsPerPixel, true, 0);
  if (root.GetInt(Key::kRightShift, true, 0) != 0) Throw(Msg::kInvalidFileFormat0080);
  const int black = root.GetInt(Key::kBlackLevel, true, 0);
  const int white = root.GetInt(Key::kWhiteLevel, true, 0);
  // Members named by the whole dotted key: the path-walking accessors above go
  // on reading the frame's own values, so the copy's white balance keeps the
  // source's 16-bit levels; the members travel with the serialised document.
  root.SetInt(Key::kCopyBpp, 16);
  root.SetString(Key::kCopyEndian, "little");
  root.SetInt(Key::kCopyShift, 0);
  root.SetInt(Key::kCopyBlack, ExpandTo16Bits(black, bpp));
  root.SetInt(Key::kCopyWhite, ExpandTo16Bits(white, bpp));
  return copy;
}

}  // namespace LFE
