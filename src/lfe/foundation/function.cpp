#include "lfe/foundation/function.h"

#include <algorithm>
#include <cmath>

namespace LFE {

namespace {

// Transfer curves clamp to [0, 1]; a NaN result becomes 0, never passes on.
float ClampUnit(float y) {
  if (!(y >= 0.0f)) return 0.0f;
  return y > 1.0f ? 1.0f : y;
}

}  // namespace

float BoxFunction::operator()(float x) const { return std::fabs(x) <= width / 2 ? 1.0f : 0.0f; }

float TentFunction::operator()(float x) const {
  const float a = width / 2;
  const float ax = std::fabs(x);
  return ax > a ? 0.0f : 1.0f - ax / a;
}

float GaussianFunction::operator()(float x) const {
  if (std::fabs(x) > width / 2) return 0.0f;
  return std::exp(-(x * x) / (m_std * 2 * m_std));
}

float CubicFunction::operator()(float x) const {
  const float ax = std::fabs(x);
  if (ax > width / 2) return 0.0f;
  const float t = ax / (width * 0.25f);
  // The float nearest 1/6; coefficients are multiplied by it, not divided by
  // 6, which keeps the presets' values at the sample positions exact.
  const float k = 0.16666667f;
  if (t < 1.0f) {
    return ((12 - 9 * B - 6 * C) * k * t + (-18 + 12 * B + 6 * C) * k) * t * t + (6 - 2 * B) * k;
  }
  if (t < 2.0f) {
    return (((-B - 6 * C) * k * t + (6 * B + 30 * C) * k) * t + (-12 * B - 48 * C) * k) * t + (8 * B + 24 * C) * k;
  }
  return 0.0f;
}

float GaussianSharpenFunction::operator()(float x) const {
  if (std::fabs(x) > width / 2) return 0.0f;
  const double sigma = std::fabs(m_std) > 1e-10 ? static_cast<double>(m_std) : 1.0;
  // 2 pi as a float, widened: the kernel's taps were always computed with it.
  const double norm = 1.0 / (std::sqrt(6.2831854820251465) * sigma);
  double value;
  if (std::fabs(x) >= 1e-6) {
    const float x2 = x * x;
    value = -(norm * std::exp(-static_cast<double>(x2) * (1.0 / (2 * sigma * sigma))));
  } else {
    value = (1.0 - norm) * static_cast<double>(m_centerStrength);
  }
  return static_cast<float>(value);
}

float GammaFunction::operator()(float x) const {
  if (!(x > 0.0f)) return 0.0f;
  return ClampUnit(std::pow(x, gamma));
}

float GammaFunctionHDTV::operator()(float x) const {
  const float y = x > 0.018f ? 1.099f * std::pow(x, 0.45f) - 0.099f : 4.5f * x;
  return ClampUnit(y);
}

float GammaFunctionSRGB::operator()(float x) const {
  const float y = x > 0.0031308f ? 1.055f * std::pow(x, 0.416667f) - 0.055f : 12.92f * x;
  return ClampUnit(y);
}

float InvGammaFunction::operator()(float x) const {
  // The branch is chosen on the linear-branch value t, not on x.
  const float t = x * 0.22222222f;
  if (t > 0.018f) return std::pow((x + 0.099f) * 0.90991813f, 1.0f / gamma);
  return t;
}

BlendedFunction::BlendedFunction(const IFunction& first, const IFunction& second, float weight)
    : first(first.Clone()), second(second.Clone()), weight(weight) {
  const SpanF a = this->first->DomainF();
  const SpanF b = this->second->DomainF();
  start = std::min(a.Start(), b.Start());
  end = std::max(a.End(), b.End());
}

BlendedFunction::~BlendedFunction() = default;

float BlendedFunction::operator()(float x) const {
  if (!(x >= start && x <= end)) return 0.0f;
  return weight * (*first)(x) + (1 - weight) * (*second)(x);
}

BlendedFunction* BlendedFunction::Clone() const { return new BlendedFunction(*first, *second, weight); }

IDomainFunction::IDomainFunction(const IFunction& inner) : inner(inner.Clone()) {}

IDomainFunction::~IDomainFunction() = default;

DomainSqrtFunction::DomainSqrtFunction(const IFunction& inner) : IDomainFunction(inner) {
  const SpanF d = Inner().DomainF();
  const float s = std::max(d.Start(), 0.0f);
  const float e = d.End();
  start = s * s;
  end = e * e;  // not clamped: an inner domain ending below 0 still squares
}

float DomainSqrtFunction::operator()(float x) const { return Inner()(std::sqrt(x)); }

}  // namespace LFE
