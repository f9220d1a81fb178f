#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

// A coarse grid of tiles over the normalised picture rectangle
// (-0.5, -0.5, 1, 1), each with one lambda and one confidence, held as two
// rasters: the first and last samples of each lie on the rectangle's edges.
// Evaluation is the lambda of the nearest tile, 0 outside. A copy never
// shares rasters with its source; evaluation may run on several threads.
class FocusConfidenceFunction : public virtual IFunction2D {
 public:
  // Copies of the two rasters; each may have its own size.
  FocusConfidenceFunction(const Image<Color1<float>>& lambdas, const Image<Color1<float>>& confidences);
  FocusConfidenceFunction(const FocusConfidenceFunction& other);
  FocusConfidenceFunction& operator=(const FocusConfidenceFunction&) = delete;
  ~FocusConfidenceFunction() override;

  FocusConfidenceFunction* Clone() const override;

  float operator()(float x, float y) const override { return (*lambdaFunction)(x, y); }
  RectangleF DomainF() const override { return RectangleF::FullNormalizedRectangle(); }

  // The raster images themselves (writable).
  Image<Color1<float>>& LambdaRaster() const { return lambdaFunction->Raster(); }
  Image<Color1<float>>& ConfidenceRaster() const { return confidenceFunction->Raster(); }

 private:
  std::unique_ptr<ImageFunction> lambdaFunction;
  std::unique_ptr<ImageFunction> confidenceFunction;
};

}  // namespace LFE
