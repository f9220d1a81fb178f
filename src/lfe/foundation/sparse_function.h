#pragma once

#include <vector>

#include "lfe/foundation/function.h"

namespace LFE {

// A curve given by samples (x, y), added in any order and kept sorted by x.
// Between samples it interpolates linearly, or, after Smooth, along a natural
// cubic spline; outside the sampled range it holds the end values. Curves
// hold tens of samples and are built once: each Add costs O(n), evaluation
// is a bisection plus a few multiplications. All arithmetic is float.
class SparseFunction : public virtual IFunction {
 public:
  SparseFunction() = default;
  SparseFunction(const SparseFunction&) = default;
  SparseFunction& operator=(const SparseFunction&) = default;
  ~SparseFunction() override = default;

  // Inserts (x, y) after every sample whose x is not greater, so a repeated
  // abscissa keeps insertion order. Throws "Invalid function (0098)" once the
  // function is smoothed.
  void Add(float x, float y);

  // Fits the natural cubic spline through the samples and freezes them.
  // Throws "Invalid function (0099)" when already smoothed and "Invalid
  // function (0100)" when there are no samples. Abscissae must be distinct.
  void Smooth();

  // From the smallest to the largest x added; while empty the start is the
  // largest float and the width negative infinity.
  SpanF DomainF() const override { return SpanF(domainMin, domainMax - domainMin); }

  // Throws "Invalid function (0100)" when there are no samples.
  float operator()(float x) const override;

  SparseFunction* Clone() const override { return new SparseFunction(*this); }

 private:
  // Index of the last sample with x[i] <= x within [lo, hi], lo - 1 when x
  // lies below x[lo] (or is NaN).
  int find(float x, int lo, int hi) const;
  int find(float x) const;

  float domainMin = 3.4028235e38f;
  float domainMax = -3.4028235e38f;
  std::vector<float> xs;
  std::vector<float> ys;
  bool smoothed = false;
  // Spline pieces: on interval i the value is a[i] + b[i] t + c[i] t^2 +
  // d[i] t^3 with t = x - x[i]; a and c have one entry per sample, b and d one
  // per interval.
  std::vector<float> a;
  std::vector<float> b;
  std::vector<float> c;
  std::vector<float> d;
};

}  // namespace LFE
