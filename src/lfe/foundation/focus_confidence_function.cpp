#include "lfe/foundation/focus_confidence_function.h"

namespace LFE {

FocusConfidenceFunction::FocusConfidenceFunction(const Image<Color1<float>>& lambdas,
                                                 const Image<Color1<float>>& confidences)
    : lambdaFunction(std::make_unique<ImageFunction>(lambdas, RectangleF::FullNormalizedRectangle())),
      confidenceFunction(std::make_unique<ImageFunction>(confidences, RectangleF::FullNormalizedRectangle())) {}

FocusConfidenceFunction::FocusConfidenceFunction(const FocusConfidenceFunction& other)
    : FocusConfidenceFunction(other.LambdaRaster(), other.ConfidenceRaster()) {}

FocusConfidenceFunction::~FocusConfidenceFunction() = default;

FocusConfidenceFunction* FocusConfidenceFunction::Clone() const { return new FocusConfidenceFunction(*this); }

}  // namespace LFE
