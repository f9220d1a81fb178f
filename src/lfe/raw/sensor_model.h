#pragma once

#include <type_traits>

#include "lfe/foundation/geometry.h"

namespace LFE {

// The camera's sensor as the engine sees it: the image size in pixels, the
// unused raw margins and the width of one pixel in micrometres. A plain value;
// it checks nothing.
class SensorModel {
 public:
  SensorModel() = default;
  SensorModel(const SizeI& imageSize, const Margins& rawMargins, float pixelWidthMicrons)
      : imageSize(imageSize), rawMargins(rawMargins), pixelWidthMicrons(pixelWidthMicrons) {}

  SizeI ImageSize() const { return imageSize; }
  Margins RawMargins() const { return rawMargins; }
  float PixelWidthMicrons() const { return pixelWidthMicrons; }
  // Width divided by height, both as floats.
  float AspectRatio() const { return static_cast<float>(imageSize.width) / static_cast<float>(imageSize.height); }

  friend bool operator==(const SensorModel&, const SensorModel&) = default;

 private:
  SizeI imageSize;
  Margins rawMargins;
  float pixelWidthMicrons = 0;
};

static_assert(std::is_trivially_copyable_v<SensorModel>);

}  // namespace LFE
