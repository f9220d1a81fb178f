/*
 * Pairs two rasters, lambda and confidence, stretched over the same normalised rectangle.
 * Construction and copying give each object rasters of its own through ImageFunction, while both
 * assignments hand the existing rasters over. The two pointers are filled and emptied together, so
 * code that writes tiles or takes raster references needs an object that has not been assigned
 * from.
 */
#include "lfe/foundation/focus_confidence_function.h"

#include <utility>

namespace LFE {

FocusConfidenceFunction::FocusConfidenceFunction(const SizeI& size)
    : lambdaFunction(std::make_unique<ImageFunction>(RectangleF::FullNormalizedRectangle(), size)),
      confidenceFunction(std::make_unique<ImageFunction>(RectangleF::FullNormalizedRectangle(), size)) {}

FocusConfidenceFunction::FocusConfidenceFunction(const Image<Color1<float>>& lambdas,
                                                 const Image<Color1<float>>& confidences)
    : lambdaFunction(std::make_unique<ImageFunction>(lambdas, RectangleF::FullNormalizedRectangle())),
      confidenceFunction(std::make_unique<ImageFunction>(confidences, RectangleF::FullNormalizedRectangle())) {}

// An emptied source has null pointers, which are passed on as null instead of being dereferenced.
FocusConfidenceFunction::FocusConfidenceFunction(const FocusConfidenceFunction& other)
    : lambdaFunction(other.lambdaFunction ? other.lambdaFunction->Clone() : nullptr),
      confidenceFunction(other.confidenceFunction ? other.confidenceFunction->Clone() : nullptr) {}

FocusConfidenceFunction& FocusConfidenceFunction::operator=(FocusConfidenceFunction& other) {
  // The cast selects the rvalue overload below, which also handles self-assignment for this one.
  return *this = std::move(other);
}

FocusConfidenceFunction& FocusConfidenceFunction::operator=(FocusConfidenceFunction&& other) noexcept {
  // Self-assignment keeps the rasters: moving a unique_ptr onto itself would
  // leave it empty.
  if (this != &other) {
    lambdaFunction = std::move(other.lambdaFunction);
    confidenceFunction = std::move(other.confidenceFunction);
  }
  return *this;
}

FocusConfidenceFunction::~FocusConfidenceFunction() = default;

FocusConfidenceFunction* FocusConfidenceFunction::Clone() const { return new FocusConfidenceFunction(*this); }

}  // namespace LFE
