#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

namespace detail {

// An integral float as an int, limited in float first (converting a float
// beyond the int range is undefined): values beyond the range give its ends,
// NaN gives 0. A kernel of NaN or infinite width thus stays a finite span.
inline std::int64_t IntegralToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 0x1p31f) return INT32_MAX;
  if (v <= -0x1p31f) return INT32_MIN;
  return static_cast<std::int64_t>(v);
}

// A span of an int start whose width, and end, keep to the int range.
inline SpanI SpanOfEnds(std::int64_t start, std::int64_t width) {
  const std::int64_t lowest = std::max<std::int64_t>(INT32_MIN, INT32_MIN - start);
  const std::int64_t highest = std::min<std::int64_t>(INT32_MAX, INT32_MAX - start);
  return SpanI(static_cast<int>(start), static_cast<int>(std::clamp(width, lowest, highest)));
}

}  // namespace detail

// The integers inside the closed interval d: from ceil(start) to
// floor(end), both included. Ends beyond the int range are limited to it
// and NaN ends count as 0 (a NaN interval holds the one integer 0); the width
// saturates at the int range.
inline SpanI IntegersIn(const SpanF& d) {
  const std::int64_t first = detail::IntegralToInt(std::ceil(d.Start()));
  const std::int64_t last = detail::IntegralToInt(std::floor(d.End()));
  return detail::SpanOfEnds(first, last - first + 1);
}

// A real function of one float argument that also reports its domain: every
// filter kernel, tone curve and wrapped curve of the engine. Filters sample a
// kernel at the integers of DomainI (or through a table, raster_function.h)
// and keep their own Clone. Evaluation is const and allocation-free, so one
// object may be evaluated from any number of threads.
class IFunction : public virtual ICloneable {
 public:
  // The interval outside which the function is zero or not meant to be
  // evaluated.
  virtual SpanF DomainF() const = 0;
  virtual float operator()(float x) const = 0;
  IFunction* Clone() const override = 0;

  // The integers inside the closed domain: from ceil(start) to floor(end),
  // both included, so [-1.5, 1.5] gives start -1 and width 3.
  SpanI DomainI() const { return IntegersIn(DomainF()); }

  // The domain moved by `offset`, each end rounded to the nearest integer
  // (halves up); the width is the difference of the rounded ends, without the
  // +1 of DomainI. Ends are limited as in DomainI.
  SpanI DomainRaster(float offset) const {
    const SpanF d = DomainF();
    const std::int64_t a = detail::IntegralToInt(std::floor(d.Start() + offset + 0.5f));
    const std::int64_t b = detail::IntegralToInt(std::floor(d.End() + offset + 0.5f));
    return detail::SpanOfEnds(a, b - a);
  }

 protected:
  IFunction() = default;
  IFunction(const IFunction&) = default;
  IFunction& operator=(const IFunction&) = default;
};

// An even kernel of full support `width`: its domain is [-width/2, width/2].
class ISymmetricFunction : public virtual IFunction {
 public:
  SpanF DomainF() const override { return SpanF(-width / 2, width); }

 protected:
  explicit ISymmetricFunction(float width) : width(width) {}
  ISymmetricFunction(const ISymmetricFunction&) = default;
  ISymmetricFunction& operator=(const ISymmetricFunction&) = default;

  float width;
};

// 1 where |x| <= width/2 (the edge included), else 0. The domain is twice the
// non-zero extent, [-width, width], so that its integer domain always has an
// odd number of taps, the ones beyond width/2 being 0.
class BoxFunction : public ISymmetricFunction {
 public:
  explicit BoxFunction(float width) : ISymmetricFunction(width) {}
  SpanF DomainF() const override { return SpanF(-width, 2 * width); }
  float operator()(float x) const override;
  BoxFunction* Clone() const override { return new BoxFunction(*this); }
};

// 1 - |x|/(width/2) inside [-width/2, width/2], else 0.
class TentFunction : public ISymmetricFunction {
 public:
  explicit TentFunction(float width) : ISymmetricFunction(width) {}
  float operator()(float x) const override;
  TentFunction* Clone() const override { return new TentFunction(*this); }
};

// exp(-x^2 / (2 std^2)) inside [-numStd std, numStd std], else 0. Peak 1, not
// normalised: filters divide by the sum of their taps. std must be positive.
class GaussianFunction : public ISymmetricFunction {
 public:
  GaussianFunction(float std, float numStd) : ISymmetricFunction(std * 2 * numStd), m_std(std) {}
  float operator()(float x) const override;
  GaussianFunction* Clone() const override { return new GaussianFunction(*this); }

  float Std() const { return m_std; }
  float NumStd() const { return width / (m_std * 2); }

 private:
  float m_std;
};

// The Mitchell-Netravali cubic family with parameters B and C, its natural
// support [-2, 2] stretched onto [-width/2, width/2]. width must be positive.
class CubicFunction : public ISymmetricFunction {
 public:
  CubicFunction(float width, float B, float C) : ISymmetricFunction(width), B(B), C(C) {}
  float operator()(float x) const override;
  CubicFunction* Clone() const override { return new CubicFunction(*this); }

 private:
  float B;
  float C;
};

// B = C = 0.3333333 (the float one unit below the float nearest 1/3).
class MitchellCubicFunction : public CubicFunction {
 public:
  explicit MitchellCubicFunction(float width) : CubicFunction(width, 0.3333333f, 0.3333333f) {}
  MitchellCubicFunction* Clone() const override { return new MitchellCubicFunction(*this); }
};

// B = 0, C = 0.5: interpolating, 1 at 0 and 0 at the other sample positions.
class CatmullRomSpline : public CubicFunction {
 public:
  explicit CatmullRomSpline(float width) : CubicFunction(width, 0.0f, 0.5f) {}
  CatmullRomSpline* Clone() const override { return new CatmullRomSpline(*this); }
};

// B = 1, C = 0: the smoothing cubic B-spline.
class CubicBSpline : public CubicFunction {
 public:
  explicit CubicBSpline(float width) : CubicFunction(width, 1.0f, 0.0f) {}
  CubicBSpline* Clone() const override { return new CubicBSpline(*this); }
};

// B = 0, C = -a.
class CardinalCubicFunction : public CubicFunction {
 public:
  CardinalCubicFunction(float width, float a) : CubicFunction(width, 0.0f, -a) {}
  CardinalCubicFunction* Clone() const override { return new CardinalCubicFunction(*this); }
};

// A negated normalised Gaussian with a positive centre tap
// (1 - 1/(sqrt(2 pi) std)) x centerStrength, over [-2.6 std, 2.6 std].
// Evaluated in double, returned as float.
class GaussianSharpenFunction : public ISymmetricFunction {
 public:
  GaussianSharpenFunction(float std, float centerStrength)
      : ISymmetricFunction(std * 2.6f * 2), m_std(std), m_centerStrength(centerStrength) {}
  float operator()(float x) const override;
  GaussianSharpenFunction* Clone() const override { return new GaussianSharpenFunction(*this); }

  float Std() const { return m_std; }
  float CenterStrength() const { return m_centerStrength; }

 private:
  float m_std;
  float m_centerStrength;
};

// x^gamma on [0, 1]: 0 for x <= 0 or NaN, the result clamped to [0, 1].
class GammaFunction : public IFunction {
 public:
  GammaFunction() : GammaFunction(0.45f) {}
  explicit GammaFunction(float gamma) : gamma(gamma) {}
  SpanF DomainF() const override { return SpanF(0.0f, 1.0f); }
  float operator()(float x) const override;
  GammaFunction* Clone() const override { return new GammaFunction(*this); }

 private:
  float gamma;
};

// The HDTV (BT.709) transfer curve, clamped to [0, 1].
class GammaFunctionHDTV : public IFunction {
 public:
  GammaFunctionHDTV() = default;
  SpanF DomainF() const override { return SpanF(0.0f, 1.0f); }
  float operator()(float x) const override;
  GammaFunctionHDTV* Clone() const override { return new GammaFunctionHDTV(*this); }
};

// The sRGB transfer curve (exponent 0.416667), clamped to [0, 1].
class GammaFunctionSRGB : public IFunction {
 public:
  GammaFunctionSRGB() = default;
  SpanF DomainF() const override { return SpanF(0.0f, 1.0f); }
  float operator()(float x) const override;
  GammaFunctionSRGB* Clone() const override { return new GammaFunctionSRGB(*this); }
};

// Undoes an HDTV-style curve of exponent `gamma`: the power branch inverts
// 1.099 x^gamma - 0.099, the linear branch x / 4.5. Not clamped: inputs above
// 1 give values above 1.
class InvGammaFunction : public IFunction {
 public:
  InvGammaFunction() : InvGammaFunction(0.45f) {}
  explicit InvGammaFunction(float gamma) : gamma(gamma) {}
  SpanF DomainF() const override { return SpanF(0.0f, 1.0f); }
  float operator()(float x) const override;
  InvGammaFunction* Clone() const override { return new InvGammaFunction(*this); }

 private:
  float gamma;
};

// weight x first + (1 - weight) x second over the union of both domains, 0
// outside it. Holds its own clones of both functions; copied only by Clone.
class BlendedFunction : public IFunction {
 public:
  BlendedFunction(const IFunction& first, const IFunction& second, float weight);
  BlendedFunction(const BlendedFunction&) = delete;
  BlendedFunction& operator=(const BlendedFunction&) = delete;
  ~BlendedFunction() override;

  SpanF DomainF() const override { return SpanF(start, end - start); }
  float operator()(float x) const override;
  BlendedFunction* Clone() const override;

 private:
  std::unique_ptr<IFunction> first;
  std::unique_ptr<IFunction> second;
  float weight;
  float start;
  float end;
};

// A function that wraps an owned clone of another one and changes its
// argument.
class IDomainFunction : public virtual IFunction {
 public:
  IDomainFunction(const IDomainFunction&) = delete;
  IDomainFunction& operator=(const IDomainFunction&) = delete;
  ~IDomainFunction() override;

 protected:
  explicit IDomainFunction(const IFunction& inner);
  const IFunction& Inner() const { return *inner; }

 private:
  std::unique_ptr<IFunction> inner;
};

// g(q) = inner(sqrt(q)): a kernel of the distance turned into a kernel of the
// squared distance, over [max(s, 0)^2, e^2] for an inner domain [s, e]. A
// negative q passes NaN to the inner function.
class DomainSqrtFunction : public IDomainFunction {
 public:
  explicit DomainSqrtFunction(const IFunction& inner);

  SpanF DomainF() const override { return SpanF(start, end - start); }
  float operator()(float x) const override;
  DomainSqrtFunction* Clone() const override { return new DomainSqrtFunction(Inner()); }

 private:
  float start;
  float end;
};

// The output curve that the configuration selects; every value other than
// SRGB and HDTV means no curve.
enum class GammaFunctionType : std::int32_t {
  None = 0,
  SRGB = 2,
  HDTV = 3,
};

}  // namespace LFE
