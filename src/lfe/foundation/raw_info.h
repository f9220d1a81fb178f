#pragma once

#include <cstdint>
#include <string>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/white_balance.h"

namespace LFE {

// How raw samples are packed in a picture's raw buffer. The raw unpacker
// decides which combinations it accepts.
class RawBufferLayout {
 public:
  // bits per sample (12 packed, 16 plain), byte order, right shift of values
  RawBufferLayout(int rawBpp, bool littleEndian, int pixelShift)
      : rawBpp(rawBpp), littleEndian(littleEndian), pixelShift(pixelShift) {}

  int RawBpp() const { return rawBpp; }
  bool LittleEndian() const { return littleEndian; }
  int PixelShift() const { return pixelShift; }

 private:
  std::int32_t rawBpp;
  bool littleEndian;
  std::int32_t pixelShift;
};

// Everything raw processing needs about one picture's sensor data. It holds
// copies of its parts; fields are read directly.
struct RawInfo {
  RawInfo(const WhiteBalance& whiteBalance, const ColorMosaic& colorMosaic, const ColorspaceTransformation& rgbToSrgb,
          const RawBufferLayout& rawBufferLayout, float sensorAnalogGainGr, float modulationExposureBias,
          float limitExposureBias)
      : whiteBalance(whiteBalance),
        colorMosaic(colorMosaic),
        rgbToSrgb(rgbToSrgb),
        rawBufferLayout(rawBufferLayout),
        sensorAnalogGainGr(sensorAnalogGainGr),
        modulationExposureBias(modulationExposureBias),
        limitExposureBias(limitExposureBias) {}

  WhiteBalance whiteBalance;
  ColorMosaic colorMosaic;
  ColorspaceTransformation rgbToSrgb;  // camera RGB to linear sRGB
  RawBufferLayout rawBufferLayout;
  float sensorAnalogGainGr;      // analogue gain of the green-in-red-rows channel
  float modulationExposureBias;  // of the modulation (calibration) images
  float limitExposureBias;
};

// The camera facts of one picture, read directly. The calibration look-up
// keys on serialNumber; the light-field model takes iso and infinityLambda.
struct ImageInfo {
  std::string serialNumber;
  std::string cameraMake;
  std::string cameraModel;
  std::string firmware;
  std::string timeStamp;  // capture time as the metadata stores it (zulu time)
  std::int32_t iso = 0;
  bool macro = false;           // macro mode of the main lens
  float infinityLambda = 5.0f;  // refocus depth at which the main lens focuses at infinity
};

// Marker types of the raw path with nothing to copy but their value.
class Raw {};

class IntensityScaleImage {
 public:
  float scale = 0;
};

}  // namespace LFE
