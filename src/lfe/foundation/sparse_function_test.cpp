/*
 * Tests the sampled curve in both its states, linear and smoothed. Small hand-computed curves pin
 * down sorting, clamping outside the samples, repeated abscissae and the errors raised for calls
 * in the wrong state. Random curves are then compared with a separate double-precision spline,
 * which solves for second derivatives instead of polynomial coefficients, so an algebra slip in
 * one form is unlikely to be repeated in the other.
 */
#include "lfe/foundation/sparse_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

// The natural cubic spline in double, from the second derivatives M of the
// textbook tridiagonal system (M at both ends 0), written independently of
// the coefficient form the engine uses.
class ReferenceSpline {
 public:
  ReferenceSpline(std::vector<double> x, std::vector<double> y) : x(std::move(x)), y(std::move(y)) {
    const size_t n = this->x.size();
    m.assign(n, 0.0);
    // Two samples have no interior knot: with both second derivatives zero the curve is a straight
    // line. Returning here also keeps the unsigned n - 2 below from wrapping for a single sample.
    if (n < 3) return;
    std::vector<double> diag(n), upper(n), rhs(n);
    for (size_t i = 1; i + 1 < n; ++i) {
      const double h0 = this->x[i] - this->x[i - 1];
      const double h1 = this->x[i + 1] - this->x[i];
      diag[i] = 2 * (h0 + h1);
      upper[i] = h1;
      rhs[i] = 6 * ((this->y[i + 1] - this->y[i]) / h1 - (this->y[i] - this->y[i - 1]) / h0);
      // The first interior row has nothing to eliminate, since M at the left end is 0; diag[0] is
      // also 0 and could not be divided by.
      if (i > 1) {
        const double f = h0 / diag[i - 1];
        diag[i] -= f * upper[i - 1];
        rhs[i] -= f * rhs[i - 1];
      }
    }
    for (size_t i = n - 2; i >= 1; --i) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
  }

  double operator()(double t) const {
    if (t <= x.front()) return y.front();
    if (t >= x.back()) return y.back();
    size_t i = 0;
    while (x[i + 1] < t) ++i;
    const double h = x[i + 1] - x[i];
    const double a = (x[i + 1] - t) / h;
    const double b = (t - x[i]) / h;
    // The weights a and b sum to 1. At a knot one is 1 and the other 0, so both cubic terms vanish
    // and the sample itself comes back.
    return a * y[i] + b * y[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6;
  }

 private:
  std::vector<double> x, y, m;
};

TEST(SparseFunctionTest, KeepsSamplesSortedAndInterpolatesLinearly) {
  SparseFunction f;
  f.Add(2, 20);
  f.Add(0, 0);
  f.Add(1, 10);
  EXPECT_EQ(f.DomainF(), SpanF(0, 2));
  struct Case {
    float x, want;
  };
  const Case cases[] = {{0.5f, 5}, {-1, 0}, {0, 0}, {1, 10}, {1.25f, 12.5f}, {7, 20}, {2, 20}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(f(c.x), c.want) << c.x;
  // NaN finds no interval and takes the first value.
  EXPECT_FLOAT_EQ(f(NAN), 0);
}

TEST(SparseFunctionTest, OneSampleIsConstant) {
  SparseFunction f;
  f.Add(0, 12.5f);
  for (float x : {-100.0f, -1.0f, 0.0f, 3.0f}) EXPECT_EQ(f(x), 12.5f) << x;
  EXPECT_EQ(f.DomainF(), SpanF(0, 0));
  // Smoothing one sample is allowed and leaves the constant unchanged.
  f.Smooth();
  EXPECT_EQ(f(-4.0f), 12.5f);
}

TEST(SparseFunctionTest, RepeatedAbscissaKeepsInsertionOrder) {
  SparseFunction f;
  f.Add(2, 30);
  f.Add(1, 10);
  f.Add(0, 0);
  // The sorted samples are now (0, 0), (1, 10), (1, 20), (2, 30), a step at x = 1.
  f.Add(1, 20);
  // The left interval ends at the earlier sample (10), the right one starts
  // at the later (20).
  EXPECT_FLOAT_EQ(f(0.5f), 5);
  EXPECT_FLOAT_EQ(f(1.5f), 25);
}

TEST(SparseFunctionTest, SmoothedThreePointsFollowTheNaturalSpline) {
  SparseFunction f;
  f.Add(0, 0);
  f.Add(1, 1);
  f.Add(2, 0);
  f.Smooth();
  EXPECT_FLOAT_EQ(f(1), 1);
  // The first piece is 1.5 t - 0.5 t^3, which gives 0.75 - 0.0625 at t = 0.5; the second mirrors
  // it about x = 1.
  EXPECT_FLOAT_EQ(f(0.5f), 0.6875f);
  EXPECT_FLOAT_EQ(f(1.5f), 0.6875f);
  // Natural ends: the second difference vanishes at both ends.
  const float h = 1e-2f;
  // The difference is centred at h, not at the end itself, where the second derivative is -3 h =
  // -0.03; the tolerance leaves room for that and for float rounding.
  EXPECT_NEAR((f(2 * h) - 2 * f(h) + f(0)) / (h * h), 0, 0.1);
  EXPECT_NEAR((f(2) - 2 * f(2 - h) + f(2 - 2 * h)) / (h * h), 0, 0.1);

  ExpectEngineError([&] { f.Add(3, 3); }, "Invalid function (0098)");
  ExpectEngineError([&] { f.Smooth(); }, "Invalid function (0099)");
  // A clone is smoothed too and evaluates identically.
  std::unique_ptr<SparseFunction> clone(f.Clone());
  ExpectEngineError([&] { clone->Smooth(); }, "Invalid function (0099)");
  for (float x = -1; x <= 3; x += 0.1f) EXPECT_EQ((*clone)(x), f(x)) << x;
  const SparseFunction copy(f);
  EXPECT_EQ(copy(0.3f), f(0.3f));
}

TEST(SparseFunctionTest, SmoothedCurveMatchesAReferenceNaturalSpline) {
  std::mt19937 rng(7);
  // Steps of at least 0.2 keep the abscissae distinct, as Smooth requires because it divides by
  // their spacing.
  std::uniform_real_distribution<float> step(0.2f, 3.0f);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  for (int n : {2, 3, 4, 7, 12, 27}) {
    SCOPED_TRACE(testing::Message() << n << " samples");
    std::vector<double> xs, ys;
    float x = value(rng);
    for (int i = 0; i < n; ++i) {
      xs.push_back(x);
      ys.push_back(value(rng));
      x += step(rng);
    }
    SparseFunction f;
    // Added in reverse: the function sorts them.
    for (int i = n - 1; i >= 0; --i) f.Add(static_cast<float>(xs[i]), static_cast<float>(ys[i]));
    f.Smooth();
    const ReferenceSpline reference(xs, ys);
    // Starts and stops one unit outside the samples, so the held end values are compared too.
    for (double t = xs.front() - 1; t <= xs.back() + 1; t += 0.05) {
      // The reference gets t rounded to float as well, so both curves are evaluated at the same
      // point.
      EXPECT_NEAR(f(static_cast<float>(t)), reference(static_cast<float>(t)), 2e-4) << t;
    }
  }
}

TEST(SparseFunctionTest, EmptyFunctionRefusesEvaluationAndSmoothing) {
  SparseFunction f;
  EXPECT_EQ(f.DomainF().Start(), 3.4028235e38f);
  // The width is the lowest float minus the largest, which overflows to negative infinity.
  EXPECT_EQ(f.DomainF().Width(), -std::numeric_limits<float>::infinity());
  ExpectEngineError([&] { f(0.0f); }, "Invalid function (0100)");
  ExpectEngineError([&] { f.Smooth(); }, "Invalid function (0100)");
  // The refused Smooth left the function open.
  f.Add(1, 2);
  EXPECT_EQ(f(5.0f), 2.0f);
}

TEST(SparseFunctionTest, CopiesAreIndependent) {
  SparseFunction f;
  f.Add(0, 0);
  f.Add(1, 1);
  SparseFunction copy = f;
  copy.Add(2, 0);
  // The original still ends at (1, 1) and holds that value at 2, where the copy has its own sample
  // of 0.
  EXPECT_EQ(f(2.0f), 1.0f);
  EXPECT_EQ(copy(2.0f), 0.0f);
  std::unique_ptr<IFunction> clone(static_cast<const IFunction&>(f).Clone());
  f.Add(-1, 5);
  // The original now has the value 5 at -1; the clone, taken earlier, still holds its first
  // sample's 0 there.
  EXPECT_EQ((*clone)(-1.0f), 0.0f);
  EXPECT_EQ(clone->DomainF(), SpanF(0, 1));
}

}  // namespace
}  // namespace LFE
