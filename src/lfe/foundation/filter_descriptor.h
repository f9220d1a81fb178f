#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "lfe/foundation/cloneable.h"

namespace LFE {

class IFunction;

// One reconstruction filter for one lambda (refocus depth). Descriptors are
// held through shared handles in the configuration's lists and never change
// after construction, so copies of a configuration share them. Lists of
// descriptors are kept in ascending lambda.
class FilterDescriptor {
 public:
  explicit FilterDescriptor(double lambda) : lambda(lambda) {}
  virtual ~FilterDescriptor() = default;

  // Writes nothing, in every kind: descriptors have no diagnostic output.
  virtual void print() const = 0;

  // Orders by lambda alone, strictly: equal lambdas are unordered, and the
  // kind plays no part.
  bool operator<(const FilterDescriptor& other) const { return lambda < other.lambda; }
  static bool FilterDescriptorSortPredicate(std::shared_ptr<FilterDescriptor> a, std::shared_ptr<FilterDescriptor> b) {
    return a->lambda < b->lambda;
  }

  double lambda;

 protected:
  FilterDescriptor(const FilterDescriptor&) = default;
  FilterDescriptor& operator=(const FilterDescriptor&) = default;
};

// Widths relative to four projected microlens cells at the requested lambda,
// horizontally (image width) and vertically (image height).
class GaussianFilterDescriptor : public FilterDescriptor {
 public:
  GaussianFilterDescriptor(double lambda, double widthX, double widthY)
      : FilterDescriptor(lambda), widthX(widthX), widthY(widthY) {}
  GaussianFilterDescriptor(const GaussianFilterDescriptor&) = default;
  GaussianFilterDescriptor& operator=(const GaussianFilterDescriptor&) = default;
  void print() const override {}

  double widthX;
  double widthY;
};

// The same widths as the Gaussian kind, for a Mitchell cubic kernel.
class MitchellCubicFilterDescriptor : public FilterDescriptor {
 public:
  MitchellCubicFilterDescriptor(double lambda, double widthX, double widthY)
      : FilterDescriptor(lambda), widthX(widthX), widthY(widthY) {}
  MitchellCubicFilterDescriptor(const MitchellCubicFilterDescriptor&) = default;
  MitchellCubicFilterDescriptor& operator=(const MitchellCubicFilterDescriptor&) = default;
  void print() const override {}

  double widthX;
  double widthY;
};

// A filter given by its linear response at band positions, per axis. Band
// positions count cycles across the output image's width (X) or height (Y);
// each gain list is read at the indices of its band list and is at least as
// long. supportScale sets the kernel length: positive, the kernel has P + 1
// taps with P the smallest power of two not below the output length times
// supportScale / 2; zero or negative, P follows the projected cell size.
class SpecifiedBandsFilterDescriptor : public FilterDescriptor {
 public:
  SpecifiedBandsFilterDescriptor(double lambda, const std::vector<double>& bandsX, const std::vector<double>& gainsX,
                                 const std::vector<double>& bandsY, const std::vector<double>& gainsY,
                                 double supportScale)
      : FilterDescriptor(lambda),
        bandsX(bandsX),
        gainsX(gainsX),
        bandsY(bandsY),
        gainsY(gainsY),
        supportScale(supportScale) {}
  SpecifiedBandsFilterDescriptor(const SpecifiedBandsFilterDescriptor&) = default;
  SpecifiedBandsFilterDescriptor& operator=(const SpecifiedBandsFilterDescriptor&) = default;
  void print() const override {}

  std::vector<double> bandsX;
  std::vector<double> gainsX;
  std::vector<double> bandsY;
  std::vector<double> gainsY;
  double supportScale;
};

// Carries two lists that nothing interprets; the reconstruction-filter
// builder rejects this kind.
class SpecifiedKernelFilterDescriptor : public FilterDescriptor {
 public:
  SpecifiedKernelFilterDescriptor(double lambda, const std::vector<double>& kernelX, const std::vector<double>& kernelY)
      : FilterDescriptor(lambda), kernelX(kernelX), kernelY(kernelY) {}
  SpecifiedKernelFilterDescriptor(const SpecifiedKernelFilterDescriptor&) = default;
  SpecifiedKernelFilterDescriptor& operator=(const SpecifiedKernelFilterDescriptor&) = default;
  void print() const override {}

  std::vector<double> kernelX;
  std::vector<double> kernelY;
};

using FilterDescriptorList = std::vector<std::shared_ptr<FilterDescriptor>>;

// The two descriptors of an ascending list around a lambda: `lower` is the
// last whose lambda is at most the requested one (the first descriptor when
// none is), `upper` the first whose lambda is at least it (the last when none
// is). Both are the same handle when the lambda hits a descriptor or lies
// outside the list; both are null for an empty list. Compared in double.
struct DescriptorBracket {
  std::shared_ptr<FilterDescriptor> lower;
  std::shared_ptr<FilterDescriptor> upper;
};
DescriptorBracket BracketingDescriptors(const FilterDescriptorList& descriptors, double lambda);

// A row of automatic white balance: channel gains at one colour temperature
// (kelvin). Lists of rows are in ascending temperature.
struct WhitePointGain {
  float redGain;
  float greenGain;
  float blueGain;
  float temperature;

  constexpr WhitePointGain(float redGain = 1.0f, float greenGain = 1.0f, float blueGain = 1.0f,
                           float temperature = 6500.0f)
      : redGain(redGain), greenGain(greenGain), blueGain(blueGain), temperature(temperature) {}
  friend bool operator==(const WhitePointGain&, const WhitePointGain&) = default;
};

// A lambda near which artefacts need extra filtering: the row applies up to
// `range` away from `lambda`, with the multiplier `strength` at the centre
// falling by `falloff` per unit of distance.
struct BadLambda {
  float lambda;
  float range;
  float strength;
  float falloff;

  constexpr BadLambda() : BadLambda(-1000.0f, 0.0f, 0.0f, 0.0f) {}
  constexpr BadLambda(float lambda, float range, float strength, float falloff)
      : lambda(lambda), range(range), strength(strength), falloff(falloff) {}
  friend bool operator==(const BadLambda&, const BadLambda&) = default;
};

// The artefact-removal multiplier at `lambda`: of the rows within their range,
// the nearest (the earlier one on equal distances) gives strength - distance
// x falloff; -1 when no row applies. Callers blur only for a positive result.
float BadLambdaMultiplier(const std::vector<BadLambda>& rows, float lambda);

// One point of a setting over sensor gain (gain is the abscissa).
struct ParamVsGain {
  float gain;
  float value;

  constexpr ParamVsGain() : ParamVsGain(0.0f, 0.0f) {}
  constexpr ParamVsGain(float gain, float value) : gain(gain), value(value) {}
  friend bool operator==(const ParamVsGain&, const ParamVsGain&) = default;
};

// One sample (x, y) of a sampled curve.
struct ParamSparseFunctionPair {
  float x;
  float y;

  constexpr ParamSparseFunctionPair() : ParamSparseFunctionPair(0.0f, 0.0f) {}
  constexpr ParamSparseFunctionPair(float x, float y) : x(x), y(y) {}
  friend bool operator==(const ParamSparseFunctionPair&, const ParamSparseFunctionPair&) = default;
};

static_assert(std::is_trivially_copyable_v<WhitePointGain> && std::is_trivially_copyable_v<BadLambda> &&
              std::is_trivially_copyable_v<ParamVsGain> && std::is_trivially_copyable_v<ParamSparseFunctionPair>);

// The setting of an unsharp mask: the blur's standard deviation in output
// pixels, the weight of the detail added back, and the threshold handed to
// the unsharp-mask image filters.
class UnsharpMask {
 public:
  UnsharpMask(float radius, float amount, float threshold) : radius(radius), amount(amount), threshold(threshold) {}
  float Radius() const { return radius; }
  float Amount() const { return amount; }
  float Threshold() const { return threshold; }

 private:
  float radius;
  float amount;
  float threshold;
};

// An edge-preserving filter: weights over spatial distance and over the
// difference of values, one pair for the luminance channel and one for the
// two chrominance channels, applied `iterations` times. The filter owns
// private clones of its four functions.
class BilateralFilter : public virtual ICloneable {
 public:
  BilateralFilter(const IFunction& spatialY, const IFunction& rangeY, const IFunction& spatialUV,
                  const IFunction& rangeUV, int iterations);
  ~BilateralFilter() override;

  // A filter with its own copies of the four functions.
  BilateralFilter* Clone() const override;

  const IFunction& SpatialFilterY() const { return *spatialY; }
  const IFunction& RangeFilterY() const { return *rangeY; }
  const IFunction& SpatialFilterUV() const { return *spatialUV; }
  const IFunction& RangeFilterUV() const { return *rangeUV; }
  int NumIterations() const { return iterations; }

 protected:
  BilateralFilter(const BilateralFilter& other);
  BilateralFilter& operator=(const BilateralFilter&) = delete;

 private:
  std::unique_ptr<IFunction> spatialY;
  std::unique_ptr<IFunction> rangeY;
  std::unique_ptr<IFunction> spatialUV;
  std::unique_ptr<IFunction> rangeUV;
  int iterations;
};

}  // namespace LFE
