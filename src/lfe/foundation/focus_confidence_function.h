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
// Assignment transfers the rasters: the source is left empty, and an empty
// function evaluates to 0 everywhere, has size 0 x 0 and copies as empty.
class FocusConfidenceFunction : public virtual IFunction2D {
 public:
  // Two zeroed rasters of `size`, to be filled with SetLambda.
  explicit FocusConfidenceFunction(const SizeI& size);
  // Copies of the two rasters; each may have its own size.
  FocusConfidenceFunction(const Image<Color1<float>>& lambdas, const Image<Color1<float>>& confidences);
  FocusConfidenceFunction(const FocusConfidenceFunction& other);
  // Take over the other's rasters, deleting this one's; `other` is emptied.
  FocusConfidenceFunction& operator=(FocusConfidenceFunction& other);
  FocusConfidenceFunction& operator=(FocusConfidenceFunction&& other) noexcept;
  ~FocusConfidenceFunction() override;

  FocusConfidenceFunction* Clone() const override;

  float operator()(float x, float y) const override { return lambdaFunction ? (*lambdaFunction)(x, y) : 0.0f; }
  // The confidence of the nearest tile, 0 outside.
  virtual float ConfidenceAt(float x, float y) const {
    return confidenceFunction ? (*confidenceFunction)(x, y) : 0.0f;
  }
  RectangleF DomainF() const override { return RectangleF::FullNormalizedRectangle(); }

  // The size of the lambda raster.
  int ImageWidth() const { return lambdaFunction ? lambdaFunction->Raster().Width() : 0; }
  int ImageHeight() const { return lambdaFunction ? lambdaFunction->Raster().Height() : 0; }

  // Writes tile (i, j) of both rasters; unchecked, the caller stays inside.
  void SetLambda(int i, int j, float lambda, float confidence) {
    lambdaFunction->Raster()(i, j).v = lambda;
    confidenceFunction->Raster()(i, j).v = confidence;
  }

  // The raster images themselves (writable); not for an empty function.
  Image<Color1<float>>& LambdaRaster() const { return lambdaFunction->Raster(); }
  Image<Color1<float>>& ConfidenceRaster() const { return confidenceFunction->Raster(); }

 private:
  std::unique_ptr<ImageFunction> lambdaFunction;
  std::unique_ptr<ImageFunction> confidenceFunction;
};

}  // namespace LFE
