/*
 * Computes the hexagon's derived measures, compares apertures and builds the rasterised ones.
 * Equals first checks the other's kind with a dynamic_cast, then compares parameters; composite
 * apertures recurse into the ones they hold. An image aperture samples its source once at
 * construction and may then average the raster in place, so later lookups never evaluate the
 * source.
 */
#include "lfe/foundation/aperture.h"

#include <cmath>

#include "lfe/foundation/function.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

HexAperture::HexAperture(float size, float angle, bool arrayAligned)
    : size(size),
      apothem(size / 2),
      invSqrt3(1 / std::sqrt(3.0f)),
      angle(angle),
      sinAngle(std::sin(angle)),
      cosAngle(std::cos(angle)),
      arrayAligned(arrayAligned) {
  // For size 1 the apothem is 0.5, innerHalfHeight 0.2887 and circumradius 0.5774. The corners
  // beside the flat sides lie at (0.5, 0.2887), so the rectangle up to them is wholly inside, and
  // the slanted edge through them satisfies u / sqrt(3) + v = circumradius: 0.2887 + 0.2887 =
  // 0.5774.
  const float sqrt3 = std::sqrt(3.0f);
  innerHalfHeight = apothem / sqrt3;
  circumradius = 2 * apothem / sqrt3;
  halfWidth = apothem;
}

bool HexAperture::Equals(const IAperture& other) const {
  const auto* hex = dynamic_cast<const HexAperture*>(&other);
  return hex != nullptr && Mathx::FloatNearEquals(size, hex->size) && Mathx::FloatNearEquals(angle, hex->angle) &&
         arrayAligned == hex->arrayAligned;
}

bool CircularAperture::Equals(const IAperture& other) const {
  const auto* circle = dynamic_cast<const CircularAperture*>(&other);
  return circle != nullptr && Mathx::FloatNearEquals(diameter, circle->diameter);
}

ShiftedAperture::ShiftedAperture(const IAperture& inner, float du, float dv, const IAperture& bounding)
    : inner(inner.Clone()), bounding(bounding.Clone()), du(du), dv(dv) {}

ShiftedAperture::~ShiftedAperture() = default;

bool ShiftedAperture::Equals(const IAperture& other) const {
  const auto* shifted = dynamic_cast<const ShiftedAperture*>(&other);
  return shifted != nullptr && Mathx::FloatNearEquals(du, shifted->du) && Mathx::FloatNearEquals(dv, shifted->dv) &&
         inner->Equals(*shifted->inner) && bounding->Equals(*shifted->bounding);
}

ImageAperture::ImageAperture(const IAperture& aperture, const SizeI& size)
    : source(aperture.Clone()),
      smoothing(0),
      imageFn(std::make_unique<ImageFunction>(static_cast<const IFunction2D&>(aperture), size)) {}

ImageAperture::ImageAperture(const IAperture& aperture, float smoothing, const ImageFunction& image)
    : source(aperture.Clone()), smoothing(smoothing), imageFn(image.Clone()) {}

ImageAperture::ImageAperture(const IAperture& aperture, float smoothing, const SizeI& size)
    : ImageAperture(aperture, size) {
  // The delegated constructor left smoothing at 0, and smoothEdges divides by the field, so it
  // must be set first.
  this->smoothing = smoothing;
  smoothEdges();
}

ImageAperture::~ImageAperture() = default;

bool ImageAperture::Equals(const IAperture& other) const {
  const auto* image = dynamic_cast<const ImageAperture*>(&other);
  return image != nullptr && source->Equals(*image->source) && Raster().Size() == image->Raster().Size();
}

void ImageAperture::smoothEdges() {
  // The box reports twice its extent as its domain, so its integer domain
  // always has an odd number of taps and the filter accepts it: a moving
  // average over 2 floor(w/2) + 1 pixels, renormalised at the raster's edges.
  const float w = (1 / smoothing) * static_cast<float>(Raster().Width());
  const SpatiallyFilterImage filter{BoxFunction(w)};
  ThreadStatusBoolPtr never(nullptr);
  filter(Raster(), Raster(), never);
}

}  // namespace LFE
