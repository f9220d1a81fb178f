#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IThreadStatus;

// A Gaussian blur whose cost does not depend on its standard deviation: a
// third-order recursion (Young and van Vliet) run forward and backward along
// every row, then along every column. It approximates a Gaussian: the
// response sums to 1 and its second moment is close to sigma^2, but its peak
// lies some 10 to 18 % above a true Gaussian's for sigma 2 to 10. Outside
// each line the edge samples repeat, so a constant image stays constant.
// Follows the rules of spatial_filter.h, except that the status is polled
// once, between the row and the column passes.
class GaussianFilterImage : public virtual ISpatialSupport {
 public:
  // sigma in pixels; 0 gives the identity. Not validated: a NaN sigma gives
  // NaN pixels.
  explicit GaussianFilterImage(float sigma);

  // sigma x 2.6, truncated toward zero; 0 when that is negative or NaN.
  int SupportWidth() const override;

  // All channels alike. "Buffer size mismatch (0010)" before anything is
  // written when dst is smaller than src; src and dst may be the same image.
  // Each image is walked through its own stride.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

  // The recursion's coefficients: w[n] = B x[n] + c1 w[n-1] + c2 w[n-2] +
  // c3 w[n-3], and the same backward.
  struct Coefficients {
    float B;
    float c1;
    float c2;
    float c3;
  };
  Coefficients GetCoefficients() const { return coefficients; }

 private:
  float sigma;
  Coefficients coefficients;
};

namespace detail {

// For tests: true runs the recursive filters on the x86-64 baseline (four
// lanes) even where wider vector instructions exist. Not to be called while
// filters run.
void UseBaselineRecursiveKernels(bool useBaseline);

}  // namespace detail

}  // namespace LFE
