/*
 * Checks the recursive smoothing filter against results obtained in other ways: the closed form
 * for an impulse, the same recursion in double precision, and inputs that must come out unchanged.
 * The impulse and recursion tests run through OnEveryKernel, so the wide and the baseline kernels
 * have to meet the same expectations. Further tests cover destinations of the wrong size, an
 * unknown task type and the values of the cubic B-spline weight.
 */
#include "lfe/filters/first_order_iir_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::RandomImage;

// Forward then backward along rows, then along columns, in double.
std::vector<double> Reference(const Image<Color1<float>>& src, double a) {
  const int w = src.Width();
  const int h = src.Height();
  // The cast comes before the product, so the pixel count is not computed in int.
  std::vector<double> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = src(x, y).v;
  }
  // Filters n samples in place, step apart: 1 along a row, the image width down a column. With a =
  // 0.5 the samples 0, 1, 0 become 0, 0.5, 0.25 going forward and 0.1875, 0.375, 0.25 coming back.
  // A line of one sample enters neither loop.
  auto line = [&](size_t start, size_t step, int n) {
    for (int i = 1; i < n; ++i) v[start + i * step] = (1 - a) * v[start + i * step] + a * v[start + (i - 1) * step];
    for (int i = n - 2; i >= 0; --i) {
      v[start + i * step] = (1 - a) * v[start + i * step] + a * v[start + (i + 1) * step];
    }
  };
  for (int y = 0; y < h; ++y) line(static_cast<size_t>(y) * w, 1, w);
  for (int x = 0; x < w; ++x) line(static_cast<size_t>(x), static_cast<size_t>(w), h);
  return v;
}

// Runs the check twice, first with the best kernels the processor has and then with the baseline
// ones. On a processor without AVX2 both rounds use the baseline.
void OnEveryKernel(const std::function<void()>& check) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaselineFirstOrderKernels(baseline);
    check();
  }
  // The switch is global to the process, so it is put back for the tests that follow. A failed
  // ASSERT inside the check returns only from the check and still gets here.
  detail::UseBaselineFirstOrderKernels(false);
}

TEST(FirstOrderIirFilterImageTest, AnImpulseBecomesATwoSidedExponential) {
  const double a = 0.5;
  const FirstOrderIirFilterImage filter(static_cast<float>(a), 2);
  // Along a row (the columns are single samples) and down a column.
  for (const SizeI size : {SizeI(201, 1), SizeI(1, 201)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    OnEveryKernel([&] {
      Image<Color1<float>> image = test::ConstantImage<Color1<float>>(size.width, size.height, 0.0f);
      // Halving finds the middle in both shapes: 201 / 2 is 100 and 1 / 2 is 0.
      image(size.width / 2, size.height / 2) = Color1<float>(1.0f);
      ThreadStatusBoolPtr never(nullptr);
      filter(image, image, never);
      for (int n = -40; n <= 40; ++n) {
        // For a = 0.5 the peak is 1/3 and each step away halves it, so 1/6 comes next. The formula
        // assumes an endless line; the impulse lies 100 samples from either end, which makes the
        // effect of the ends far smaller than the tolerance.
        const double want = (1 - a) / (1 + a) * std::pow(a, std::abs(n));
        const float got = size.height == 1 ? image(100 + n, 0).v : image(0, 100 + n).v;
        EXPECT_NEAR(got, want, 1e-7) << n;
      }
    });
  }
}

TEST(FirstOrderIirFilterImageTest, FollowsTheDoublePrecisionRecursionAndKeepsOtherChannels) {
  // Row groups have an even size, so 37 rows always leave a partial group. One pixel runs no
  // recursion at all, and 2 x 2 runs a single step each way.
  for (const SizeI size : {SizeI(45, 37), SizeI(3, 70), SizeI(1, 1), SizeI(2, 2)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    OnEveryKernel([&] {
      const float a = 0.8f;
      const FirstOrderIirFilterImage filter(a, 2);
      ThreadStatusBoolPtr never(nullptr);
      const Image<Color4<float>> src = RandomImage<Color4<float>>(size.width, size.height, 3);
      Image<Color1<float>> channel0(size.width, size.height);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) channel0(x, y) = Color1<float>(src(x, y)[0]);
      }
      // Taken before channel0 is filtered in place further down, since the reference needs the
      // unfiltered samples.
      const std::vector<double> want = Reference(channel0, a);

      Image<Color1<float>> grey(size.width, size.height);
      filter(src, grey, never);
      // Filled from another seed than src, so that channels 1 to 3 copied over from src would be
      // noticed.
      Image<Color4<float>> colour = RandomImage<Color4<float>>(size.width, size.height, 4);
      const std::unique_ptr<Image<Color4<float>>> before(colour.Clone());
      filter(src, colour, never);
      Image<Color2<float>> pair(size.width, size.height);
      for (int y = 0; y < size.height; ++y) {
        // The constant 5 in channel 1 shows whether the two-channel run writes outside channel 0.
        for (int x = 0; x < size.width; ++x) pair(x, y) = Color2<float>(src(x, y)[0], 5.0f);
      }
      filter(pair, pair, never);
      filter(channel0, channel0, never);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          SCOPED_TRACE(testing::Message() << x << ", " << y);
          // The tolerance covers float against double. The comparisons between pixel types below
          // are exact.
          ASSERT_NEAR(grey(x, y).v, want[static_cast<size_t>(y) * size.width + x], 1e-5);
          // Every pixel type runs the same recursion on channel 0 alone.
          EXPECT_EQ(colour(x, y)[0], grey(x, y).v);
          EXPECT_EQ(pair(x, y)[0], grey(x, y).v);
          EXPECT_EQ(channel0(x, y).v, grey(x, y).v);
          for (int c = 1; c < 4; ++c) EXPECT_EQ(colour(x, y)[c], (*before)(x, y)[c]);
          EXPECT_EQ(pair(x, y)[1], 5.0f);
        }
      }
    });
  }
}

TEST(FirstOrderIirFilterImageTest, ZeroFeedbackCopiesAndConstantsStay) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(19, 23, 9);
  Image<Color1<float>> dst(19, 23);
  // With a = 0 the gain is 1 and the neighbour's share is zero, so each sample must come back
  // exactly.
  FirstOrderIirFilterImage(0.0f, 2)(src, dst, never);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 19; ++x) ASSERT_EQ(dst(x, y).v, src(x, y)[0]);
  }
  Image<Color1<float>> constant = test::ConstantImage<Color1<float>>(31, 17, 0.25f);
  // The two weights add up to 1, so a constant reproduces itself: 0.1 * 0.25 + 0.9 * 0.25 = 0.25,
  // in both directions of both passes.
  FirstOrderIirFilterImage(0.9f, 2)(constant, constant, never);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 31; ++x) ASSERT_NEAR(constant(x, y).v, 0.25f, 1e-7f);
  }
}

TEST(FirstOrderIirFilterImageTest, RefusesSmallDestinationsAndUnknownTaskTypes) {
  const FirstOrderIirFilterImage filter(0.5f, 2);
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(8, 6, 1);
  // One destination is a column too narrow and the other a row too short, so each dimension's
  // check is tested alone.
  for (const SizeI size : {SizeI(7, 6), SizeI(8, 5)}) {
    Image<Color1<float>> small = RandomImage<Color1<float>>(size.width, size.height, 2);
    const std::unique_ptr<Image<Color1<float>>> before(small.Clone());
    ExpectEngineError([&] { filter(src, small, never); }, "Buffer size mismatch (0010)");
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) EXPECT_EQ(small(x, y).v, (*before)(x, y).v);
    }
  }
  // A larger destination is filtered over the source's extent only.
  Image<Color1<float>> large = test::ConstantImage<Color1<float>>(10, 9, -1.0f);
  // The same filter into a destination of the source's size gives the values expected inside the
  // larger one. Had the column pass run over all 9 rows, the -1 fill would have been carried
  // upward into them.
  Image<Color1<float>> exact(8, 6);
  filter(src, large, never);
  filter(src, exact, never);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(large(x, y).v, x < 8 && y < 6 ? exact(x, y).v : -1.0f) << x << ", " << y;
  }

  Image<Color1<float>> dst(8, 6);
  // The task is built by hand because the filter itself creates only row and column tasks. The
  // enum has int as its fixed underlying type, so the cast of 2 is well defined.
  FirstOrderIirFilterSubset<Color4<float>, Color1<float>> task(&filter, src, dst, 0, 6, static_cast<IIRFilterTask>(2));
  ExpectEngineError([&] { task.Run(never); }, "Invalid task type (0120)");
}

TEST(CubicBSplineWeightTest, ScaledToOneAtZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, want;
  };
  // The rows cover both pieces, the joints at 1 and 2, either sign and NaN. For 0.5 the inner
  // piece gives 1 - 0.375 + 0.09375 = 0.71875.
  const Case cases[] = {{0, 1},
                        {1, 0.25f},
                        {-1, 0.25f},
                        {0.5f, 0.71875f},
                        {-1.5f, 0.03125f},
                        {2, 0},
                        {-2, 0},
                        {2.5f, 0},
                        {1e30f, 0},
                        {nan, 0},
                        {1e-3f, 1 - 1.5e-6f + 7.5e-10f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(CubicBSplineWeight(c.x), c.want) << c.x;
}

}  // namespace
}  // namespace LFE
