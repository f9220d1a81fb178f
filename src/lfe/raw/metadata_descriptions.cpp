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

namespace LFE {

namespace {

constexpr char kBitsPerPixel[] =
    "image.raw.pixelFormat.bpp,frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel,image.rawDetails."
    "pixelPacking.bitsPerPixel";
constexpr char kBlackLevel[] =
    "image.raw.pixelRange.black,frame.metadata.image.rawDetails.pixelFormat.black.gb,image.rawDetails.pixelFormat."
    "black.gb";
constexpr char kWhiteLevel[] =
    "image.raw.pixelRange.white,frame.metadata.image.rawDetails.pixelFormat.white.gb,image.rawDetails.pixelFormat."
    "white.gb";
constexpr char kRightShift[] =
    "image.raw.pixelFormat.shift,frame.metadata.image.rawDetails.pixelFormat.rightShift,image.rawDetails.pixelFormat."
    "rightShift";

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
    const int bpp = lookupRoot->GetInt(kBitsPerPixel, true, 0);
    const std::string endian = lookupRoot->GetString(
        "image.raw.pixelFormat.endian,frame.metadata.image.rawDetails.pixelPacking.endianness,image.rawDetails."
        "pixelPacking.endianness",
        true, "");
    const int shift = lookupRoot->GetInt(kRightShift, true, 0);
    rawBufferLayout = std::make_unique<RawBufferLayout>(bpp, endian == "little", shift);
  }
  return *rawBufferLayout;
}

const WhiteBalance& Metadata::GetWhiteBalance() {
  if (!whiteBalance) {
    const int bpp = lookupRoot->GetInt(kBitsPerPixel, true, 0);
    const int black = ExpandTo16Bits(lookupRoot->GetInt(kBlackLevel, true, 0), bpp);
    const int white = ExpandTo16Bits(lookupRoot->GetInt(kWhiteLevel, true, 0), bpp);
    std::vector<float> multipliers;
    try {
      const double r = lookupRoot->GetDouble(
          "image.color.whiteBalanceGain.r,frame.metadata.image.color.whiteBalanceGain.r,image.color.whiteBalanceGain.r",
          true, 0.0);
      const double gr = lookupRoot->GetDouble(
          "image.color.whiteBalanceGain.gr,frame.metadata.image.color.whiteBalanceGain.gr,image.color."
          "whiteBalanceGain.gr",
          true, 0.0);
      const double gb = lookupRoot->GetDouble(
          "image.color.whiteBalanceGain.gb,frame.metadata.image.color.whiteBalanceGain.gb,image.color."
          "whiteBalanceGain.gb",
          true, 0.0);
      const double b = lookupRoot->GetDouble(
          "image.color.whiteBalanceGain.b,frame.metadata.image.color.whiteBalanceGain.b,image.color.whiteBalanceGain.b",
          true, 0.0);
      multipliers = {static_cast<float>(r), static_cast<float>((gr + gb) * 0.5), static_cast<float>(b)};
    } catch (...) {
      // Older frames give the multipliers as one array instead of the gains.
      const std::optional<std::vector<double>> values = lookupRoot->GetDoubleArray(
          "image.whiteBalanceMultipliers,frame.metadata.image.whiteBalanceMultipliers,image.whiteBalanceMultipliers",
          true);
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
    std::string tile = lookupRoot->GetString(
        "image.raw.mosaic.type,frame.metadata.image.rawDetails.mosaic.tile,image.rawDetails.mosaic.tile", true, "");
    // The first alternative's "mosiac" is how older frames spell it.
    const std::string upperLeft = lookupRoot->GetString(
        "image.rawDetails.mosiac.upperLeftPixel,frame.metadata.image.rawDetails.mosaic.upperLeftPixel,image."
        "rawDetails.mosaic.upperLeftPixel",
        false, "");
    int x = lookupRoot->GetInt(
        "image.raw.mosaic.firstPixelMosaicIndex.x,frame.metadata.image.raw.mosaic.firstPixelMosaicIndex.x,image.raw."
        "mosaic.firstPixelMosaicIndex.x",
        false, kUnset);
    int y = lookupRoot->GetInt(
        "image.raw.mosaic.firstPixelMosaicIndex.y,frame.metadata.image.raw.mosaic.firstPixelMosaicIndex.y,image.raw."
        "mosaic.firstPixelMosaicIndex.y",
        false, kUnset);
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
    const std::optional<std::vector<double>> m = lookupRoot->GetDoubleArray(
        "image.ccmRgbToSrgb,frame.metadata.image.color.ccmRgbToSrgbArray,image.color.ccmRgbToSrgbArray", false);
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
  if (!gammas[0]) BuildCurves<GammaFunction>(*lookupRoot, "image.gamma,image.color.gamma", Msg::kInvalidFileFormat0087, gammas);
  return *gammas[channel];
}

const IFunction& Metadata::GetDegamma(int channel) {
  CheckChannel(channel);
  if (!degammas[0]) {
    BuildCurves<InvGammaFunction>(*lookupRoot, "image.gamma,frame.metadata.image.color.gamma,image.color.gamma",
                                  Msg::kInvalidFileFormat0088, degammas);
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
    const std::string tiling =
        j.GetString("lightfield.mla.type,frame.metadata.devices.mla.tiling,devices.mla.tiling", true, "");
    const double pitch =
        j.GetDouble("lightfield.mla.pitch,frame.metadata.devices.mla.lensPitch,devices.mla.lensPitch", true, 0.0) *
        1000000.0;
    const double scaleX =
        j.GetDouble("lightfield.mla.scale.x,frame.metadata.devices.mla.scaleFactor.x,devices.mla.scaleFactor.x", true,
                    0.0);
    const double scaleY =
        j.GetDouble("lightfield.mla.scale.y,frame.metadata.devices.mla.scaleFactor.y,devices.mla.scaleFactor.y", true,
                    0.0);
    const double offsetX = j.GetDouble(
                               "lightfield.mla.sensorOffset.x,frame.metadata.devices.mla.sensorOffset.x,devices.mla."
                               "sensorOffset.x",
                               true, 0.0) *
                           1000000.0;
    const double offsetY = j.GetDouble(
                               "lightfield.mla.sensorOffset.y,frame.metadata.devices.mla.sensorOffset.y,devices.mla."
                               "sensorOffset.y",
                               true, 0.0) *
                           1000000.0;
    const double offsetZ = j.GetDouble(
                               "lightfield.mla.sensorOffset.z,frame.metadata.devices.mla.sensorOffset.z,devices.mla."
                               "sensorOffset.z",
                               true, 0.0) *
                           1000000.0;
    const double rotation =
        j.GetDouble("lightfield.mla.rotation,frame.metadata.devices.mla.rotation,devices.mla.rotation", true, 0.0);
    const std::vector<Point2I> defects =
        j.GetIntPointArray("lightfield.mla.defects,frame.metadata.devices.mla.defectArray,devices.mla.defectArray",
                           false)
            .value_or(std::vector<Point2I>());
    const double pixelPitch = j.GetDouble(
                                  "lightfield.sensor.pixelPitch,frame.metadata.devices.sensor.pixelPitch,devices.sensor."
                                  "pixelPitch",
                                  true, 0.0) *
                              1000000.0;
    const int width = j.GetInt("image.width,frame.metadata.image.width,image.width", true, 0);
    const int height = j.GetInt("image.height,frame.metadata.image.height,image.height", true, 0);
    const int left =
        j.GetInt("image.raw.margins.left,frame.metadata.image.raw.margins.left,image.raw.margins.left", false, 0);
    const int top = j.GetInt("image.raw.margins.top,frame.metadata.image.raw.margins.top,image.raw.margins.top", false, 0);
    const int right =
        j.GetInt("image.raw.margins.right,frame.metadata.image.raw.margins.right,image.raw.margins.right", false, 0);
    const int bottom =
        j.GetInt("image.raw.margins.bottom,frame.metadata.image.raw.margins.bottom,image.raw.margins.bottom", false, 0);
    const double exitPupil = j.GetDouble(
                                 "lightfield.lens.exitPupilOffset.z,frame.metadata.devices.lens.exitPupilOffset.z,"
                                 "devices.lens.exitPupilOffset.z",
                                 true, 0.0) *
                             1000.0;
    if (tiling != "hexRowMajor" && tiling != "hexUniformRowMajor") Throw(Msg::kInvalidFileFormat0081);

    const auto pitchF = static_cast<float>(pitch);
    const auto offsetZF = static_cast<float>(offsetZ);
    const HexMicrolensArrayModel array(offsetZF / pitchF, pitchF,
                                       Vector3F(static_cast<float>(offsetX), static_cast<float>(offsetY), offsetZF),
                                       static_cast<float>(rotation),
                                       Vector2F(static_cast<float>(scaleX), static_cast<float>(scaleY)), defects);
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
    info->serialNumber = j.GetString("removable.serial,frame.privateMetadata.camera.serialNumber", false, "Not found");
    info->cameraMake = j.GetString("camera.make,frame.metadata.camera.make,camera.make", true, "");
    info->cameraModel = j.GetString("camera.model,frame.metadata.camera.model,camera.model", true, "");
    info->firmware = j.GetString("camera.firmware,frame.metadata.camera.firmware,camera.firmware", true, "");
    info->timeStamp = j.GetString("image.timeStamp,frame.metadata.devices.clock.zuluTime,devices.clock.zuluTime", false, "");
    info->iso = j.GetInt("devices.sensor.iso,frame.metadata.devices.sensor.iso,devices.sensor.iso", true, 0);
    info->macro = j.GetBool("devices.lens.macro,frame.metadata.modes.macro,modes.macro", false, false);
    info->infinityLambda = static_cast<float>(j.GetDouble(
        "devices.lens.infinityLambda.target,frame.metadata.devices.lens.infinityLambda,devices.lens.infinityLambda."
        "targetValue,devices.lens.infinityLambda,devices.lens.infinityLambda.targetValue",
        false, 5.0));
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
  const int bpp = root.GetInt(kBitsPerPixel, true, 0);
  if (root.GetInt(kRightShift, true, 0) != 0) Throw(Msg::kInvalidFileFormat0080);
  const int black = root.GetInt(kBlackLevel, true, 0);
  const int white = root.GetInt(kWhiteLevel, true, 0);
  // Members named by the whole dotted key: the path-walking accessors above go
  // on reading the frame's own values, so the copy's white balance keeps the
  // source's 16-bit levels; the members travel with the serialised document.
  root.SetInt("image.raw.pixelFormat.bpp", 16);
  root.SetString("image.raw.pixelFormat.endian", "little");
  root.SetInt("image.raw.pixelFormat.shift", 0);
  root.SetInt("image.raw.pixelRange.black", ExpandTo16Bits(black, bpp));
  root.SetInt("image.raw.pixelRange.white", ExpandTo16Bits(white, bpp));
  return copy;
}

}  // namespace LFE
