#include "lfe/foundation/band_filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lfe/foundation/filter_descriptor.h"

namespace LFE {

SpecifiedBandsFilter::SpecifiedBandsFilter(const SpecifiedBandsFilterDescriptor& descriptor, const SizeI& size,
                                           bool vertical, int taps) {
  const std::vector<double>& bands = vertical ? descriptor.bandsY : descriptor.bandsX;
  const std::vector<double>& gains = vertical ? descriptor.gainsY : descriptor.gainsX;
  const double length = vertical ? size.height : size.width;

  // The response in cycles per pixel, linear between the bands and held
  // beyond them.
  SparseFunction response;
  const size_t bandCount = std::min(bands.size(), gains.size());
  for (size_t i = 0; i < bandCount; ++i) {
    response.Add(static_cast<float>(bands[i] * (1 / length)), static_cast<float>(gains[i]));
  }
  if (taps < 1) return;

  // The logarithm is taken in float, whose log of a power of two lies just
  // above the true value: such tap counts get one more level, as the
  // filters were always designed.
  const int k = static_cast<int>(std::ceil(std::log(static_cast<float>(taps)) / std::log(2.0)));
  const int m = (1 << k) + 1;
  const int n = 2 * (m - 1);

  // Hermitian spectrum with the linear phase that delays the impulse
  // response by (taps - 1) / 2 samples, so the centre tap lands on 0.
  std::vector<double> re(n, 0.0);
  std::vector<double> im(n, 0.0);
  const float delay = static_cast<float>(-((taps - 1) / 2));
  for (int j = 0; j < m; ++j) {
    const float f = static_cast<float>(j) / static_cast<float>(m - 1) * 0.5f;
    const double g = response(f);
    const float phi = delay * 3.1415927f * f * 2;
    re[j] = g * std::cos(static_cast<double>(phi));
    im[j] = g * std::sin(static_cast<double>(phi));
    if (j > 0 && j < m - 1) {
      re[n - j] = re[j];
      im[n - j] = -im[j];
    }
  }

  // Inverse transform by direct sum, for the first `taps` outputs only; the
  // angle k j 2 pi / n depends on k j mod n alone, so one table of n
  // rotations serves every term. The imaginary parts are discarded.
  const double c = -1 * -2 * 3.1415927410125732;
  std::vector<double> cosTable(n);
  std::vector<double> sinTable(n);
  for (int i = 0; i < n; ++i) {
    const double theta = c * i * (1.0 / n);
    cosTable[i] = std::cos(theta);
    sinTable[i] = std::sin(theta);
  }
  for (int t = 0; t < taps; ++t) {
    double sum = 0;
    long long index = 0;  // t * j mod n
    for (int j = 0; j < n; ++j) {
      sum += re[j] * cosTable[index] - im[j] * sinTable[index];
      index += t;
      if (index >= n) index %= n;
    }
    Add(static_cast<float>(t - taps / 2), static_cast<float>(sum * (1.0 / n)));
  }
}

float SpecifiedBandsFilter::operator()(float x) const {
  const SpanF domain = DomainF();
  if (x < domain.Start() || x > domain.End()) return 0.0f;
  return SparseFunction::operator()(x);
}

}  // namespace LFE
