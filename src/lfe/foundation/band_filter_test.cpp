#include "lfe/foundation/band_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

// The response through the band points (frequency / length, gain), linear
// between them and held beyond them, in double.
double Response(const std::vector<double>& bands, const std::vector<double>& gains, double length, double f) {
  std::vector<double> x;
  for (double b : bands) x.push_back(static_cast<float>(b * (1 / length)));
  if (f <= x.front()) return gains.front();
  if (f >= x.back()) return gains.back();
  size_t i = 0;
  while (x[i + 1] <= f) ++i;
  const double t = (f - x[i]) / (x[i + 1] - x[i]);
  return (1 - t) * gains[i] + t * gains[i + 1];
}

// The taps by an inverse DFT written independently of the filter: the
// spectrum is Hermitian, so the real output is the cosine sum
// (1/N) (S0 + (-1)^n S_{M-1} + 2 sum g_j cos(phi_j + 2 pi j n / N)). The
// transform size follows the design rule (the float logarithm adds a level
// for powers of two); the sample frequencies and phases are rounded to float
// as the design defines them.
std::vector<double> ReferenceTaps(const std::vector<double>& bands, const std::vector<double>& gains, double length,
                                  int taps, int levels) {
  const int m = (1 << levels) + 1;
  const int n = 2 * (m - 1);
  const float delay = static_cast<float>(-((taps - 1) / 2));
  std::vector<double> out;
  for (int k = 0; k < taps; ++k) {
    double sum = 0;
    for (int j = 0; j < m; ++j) {
      const float f = static_cast<float>(j) / static_cast<float>(m - 1) * 0.5f;
      const float phi = delay * 3.1415927f * f * 2;
      const double g = Response(bands, gains, length, f);
      const double term = g * std::cos(static_cast<double>(phi) + 2 * M_PI * j * k / n);
      sum += (j == 0 || j == m - 1) ? term : 2 * term;
    }
    out.push_back(sum / n);
  }
  return out;
}

TEST(SpecifiedBandsFilterTest, TapsMatchAnIndependentInverseTransform) {
  const std::vector<double> bandsX = {0, 40, 90, 160, 250};
  const std::vector<double> gainsX = {1, 1.3, 0.8, 0.35, 0.05};
  const std::vector<double> bandsY = {10, 300};
  const std::vector<double> gainsY = {0.9, 0.2, 7};  // a longer gain list is allowed
  const SpecifiedBandsFilterDescriptor descriptor(0, bandsX, gainsX, bandsY, gainsY, 1);
  const SizeI size(640, 480);
  struct Case {
    int taps;
    int levels;  // of the transform: 2^levels + 1 frequencies
  };
  // 4 is a power of two: its float logarithm gives one level more.
  const Case cases[] = {{1, 0}, {4, 3}, {7, 3}, {33, 6}, {2, 2}};
  for (bool vertical : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.taps << " taps, vertical " << vertical);
      const SpecifiedBandsFilter filter(descriptor, size, vertical, c.taps);
      const std::vector<double> want = vertical ? ReferenceTaps(bandsY, {0.9, 0.2}, 480, c.taps, c.levels)
                                                : ReferenceTaps(bandsX, gainsX, 640, c.taps, c.levels);
      const int first = -(c.taps / 2);
      EXPECT_EQ(filter.DomainF(), SpanF(static_cast<float>(first), static_cast<float>(c.taps - 1)));
      for (int t = 0; t < c.taps; ++t) EXPECT_NEAR(filter(static_cast<float>(first + t)), want[t], 1e-6) << t;
    }
  }
}

TEST(SpecifiedBandsFilterTest, FlatResponsesGiveAnImpulseOrNothing) {
  const SizeI size(100, 100);
  const SpecifiedBandsFilterDescriptor one(0, {0, 50}, {1, 1}, {0}, {0}, 1);
  const SpecifiedBandsFilter impulse(one, size, false, 7);
  const SpecifiedBandsFilter zero(one, size, true, 7);
  for (int x = -3; x <= 3; ++x) {
    EXPECT_NEAR(impulse(static_cast<float>(x)), x == 0 ? 1.0 : 0.0, 1e-7) << x;
    EXPECT_EQ(zero(static_cast<float>(x)), 0.0f) << x;
  }
  // Linear between taps, 0 beyond them.
  EXPECT_NEAR(impulse(-0.25f), 0.75, 1e-6);
  EXPECT_EQ(impulse(-3.5f), 0.0f);
  EXPECT_EQ(impulse(3.5f), 0.0f);

  // An even count: taps at -2 .. 1, the impulse delayed by one sample.
  const SpecifiedBandsFilter even(one, size, false, 4);
  EXPECT_EQ(even.DomainF(), SpanF(-2, 3));
  for (int x = -2; x <= 1; ++x) EXPECT_NEAR(even(static_cast<float>(x)), x == -1 ? 1.0 : 0.0, 1e-7) << x;
}

TEST(SpecifiedBandsFilterTest, OneTapAveragesTheResponseAtZeroAndHalf) {
  // Response 2 at 0 cycles per pixel and 0.5 at half a cycle per pixel.
  const SpecifiedBandsFilterDescriptor d(0, {0, 64}, {2, 0.5}, {}, {}, 1);
  const SpecifiedBandsFilter filter(d, SizeI(128, 1), false, 1);
  EXPECT_EQ(filter.DomainF(), SpanF(0, 0));
  EXPECT_NEAR(filter(0.0f), 1.25, 1e-7);
  EXPECT_EQ(filter(0.5f), 0.0f);
}

TEST(SpecifiedBandsFilterTest, CloneIsAPlainSparseFunctionOfTheTaps) {
  const SpecifiedBandsFilterDescriptor d(0, {0, 20, 50}, {1, 0.5, 0}, {}, {}, 1);
  const SpecifiedBandsFilter filter(d, SizeI(100, 100), false, 5);
  std::unique_ptr<SparseFunction> clone(filter.Clone());
  const auto& cloned = *clone;
  EXPECT_EQ(typeid(cloned), typeid(SparseFunction));
  for (float x = -2; x <= 2; x += 0.25f) EXPECT_EQ((*clone)(x), filter(x)) << x;
  // Outside the taps the clone holds the end taps, the filter gives 0.
  EXPECT_EQ((*clone)(-5.0f), filter(-2.0f));
  EXPECT_EQ((*clone)(5.0f), filter(2.0f));
  EXPECT_EQ(filter(-5.0f), 0.0f);
  EXPECT_NE(filter(2.0f), 0.0f);
}

TEST(SpecifiedBandsFilterTest, AnAxisWithoutBandsIsRefused) {
  const SpecifiedBandsFilterDescriptor d(0, {0, 20}, {1, 0.5}, {}, {}, 1);
  ExpectEngineError([&] { SpecifiedBandsFilter(d, SizeI(100, 100), true, 5); }, "Invalid function (0100)");
}

}  // namespace
}  // namespace LFE
