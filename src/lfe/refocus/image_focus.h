#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

// A focus weight per normalised picture position (x, y in -0.5 .. 0.5).
class IFocusFunction : public virtual IFunction2D {
 public:
  IFocusFunction() = default;
  IFocusFunction(const IFocusFunction&) = default;
  IFocusFunction& operator=(const IFocusFunction&) = default;
  ~IFocusFunction() override = default;

  RectangleF DomainF() const override { return RectangleF::FullNormalizedRectangle(); }
};

// A focus weight held as a raster over the normalised picture: the nearest
// sample, 0 outside. The blended renderer reads the raster as its focus mask.
class ImageFocus : public IFocusFunction {
 public:
  // A zeroed raster of `size`.
  explicit ImageFocus(const SizeI& size);
  // A copy of `image` as the raster.
  explicit ImageFocus(const Image<Color1<float>>& image);
  ImageFocus(const ImageFocus&) = delete;
  ImageFocus& operator=(const ImageFocus&) = delete;
  ~ImageFocus() override;

  float operator()(float x, float y) const override { return (*raster)(x, y); }
  Image<Color1<float>>& Raster() const { return raster->Raster(); }
  // A new function over a copy of the raster.
  ImageFocus* Clone() const override;

 private:
  std::unique_ptr<ImageFunction> raster;
};

}  // namespace LFE
