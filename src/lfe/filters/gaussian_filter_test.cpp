/*
 * Checks the recursive Gaussian against an outside reference and against properties that hold for
 * any correct run. The reference is a Python process fed with the filter's own coefficients, so it
 * proves the recursion but not how sigma becomes coefficients; the impulse test covers that
 * through the sum and variance of the response. The remaining tests compare the filter with
 * itself, four channels against one and in place against a fresh image, and check polling and size
 * errors. Kernel choice is global state, so tests that switch it go through one helper that
 * restores it.
 */
#include "lfe/filters/gaussian_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

using test::Channel;
using test::RandomImage;

// Runs a check on the kernels of this processor and on the baseline ones.
void OnEveryRecursiveKernel(const std::function<void()>& check) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaselineRecursiveKernels(baseline);
    check();
  }
  // A failed ASSERT inside check returns from the callable only, so this line is still reached and
  // later tests run on the processor's own kernels again.
  detail::UseBaselineRecursiveKernels(false);
}

// The same recursion run by scipy.signal.lfilter in double precision.
std::vector<float> ScipyReference(const Image<Color1<float>>& src, const GaussianFilterImage::Coefficients& k) {
  // The process id keeps runs of this test in other build trees off these files.
  const std::string stem = testing::TempDir() + "gaussian_" + std::to_string(getpid()) + "_" +
                           std::to_string(src.Width()) + "x" + std::to_string(src.Height());
  {
    // The inner block closes the stream, which flushes the samples to disk before the Python
    // process opens them. Writing row by row leaves out any padding between rows, so the file
    // holds exactly width x height floats.
    std::ofstream in(stem + ".in", std::ios::binary);
    for (int y = 0; y < src.Height(); ++y) in.write(reinterpret_cast<const char*>(src.Row(y)), 4 * src.Width());
  }
  char args[256];
  // Nine significant digits bring a float back unchanged, so the reference works with exactly the
  // filter's coefficients.
  std::snprintf(args, sizeof args, "%.9g %.9g %.9g %.9g %d %d", k.B, k.c1, k.c2, k.c3, src.Width(), src.Height());
  const std::string command = std::string(KELVO_PYTHON3) + " " + KELVO_FILTERS_TEST_DIR + "/recursion_reference.py " +
                              args + " " + stem + ".in " + stem + ".out";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<float> out(static_cast<size_t>(src.Width()) * src.Height());
  std::ifstream result(stem + ".out", std::ios::binary);
  // Asks for exactly the expected byte count: a short or absent file sets the fail state, which
  // the check below reports, while a file of the right length leaves the stream good.
  result.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(4 * out.size()));
  EXPECT_TRUE(result.good()) << "no reference output";
  std::remove((stem + ".in").c_str());
  std::remove((stem + ".out").c_str());
  return out;
}

TEST(GaussianFilterImageTest, RunsTheRecursionOfScipyBothWaysAlongRowsAndColumns) {
  // Sizes with vector tails, strips and row groups cut short, and lines of
  // one and two samples.
  struct Case {
    SizeI size;
    float sigma;
  };
  // 77 and 45 are not multiples of four or eight, so vector loops leave a rest both ways. Widths
  // and heights of 1, 2 and 3 give lines no longer than the three earlier results that the
  // recursion looks back on, where the edge handling decides nearly everything.
  const Case cases[] = {{SizeI(77, 45), 0.7f}, {SizeI(77, 45), 3.0f}, {SizeI(77, 45), 12.0f}, {SizeI(130, 3), 3.0f},
                        {SizeI(2, 5), 3.0f},   {SizeI(1, 9), 12.0f},  {SizeI(6, 1), 3.0f}};
  for (const Case& c : cases) {
    const SizeI size = c.size;
    const float sigma = c.sigma;
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", sigma " << sigma);
    const GaussianFilterImage filter(sigma);
    const Image<Color1<float>> src = RandomImage<Color1<float>>(size.width, size.height, 3);
    // Computed once per case, outside the callable, so both kernel sets are held to the same
    // reference and Python starts only once.
    const std::vector<float> want = ScipyReference(src, filter.GetCoefficients());
    OnEveryRecursiveKernel([&] {
      Image<Color1<float>> dst(size.width, size.height);
      ThreadStatusBoolPtr never(nullptr);
      filter(src, dst, never);
      int failures = 0;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          // The comparison below is written as a negated <=, so a NaN pixel counts as a failure.
          // The tolerance is 2e-6 up to sigma 1 and 2.4e-5 at sigma 12. Only the first five
          // mismatches of a run are printed.
          const float w = want[static_cast<size_t>(y) * size.width + x];
          // Float rounding grows with sigma, whose poles lie nearer 1.
          if (!(std::fabs(dst(x, y).v - w) <= 2e-6f * std::max(1.0f, sigma)) && ++failures <= 5) {
            ADD_FAILURE() << "(" << x << ", " << y << "): " << dst(x, y).v << " instead of " << w;
          }
        }
      }
    });
  }
}

TEST(GaussianFilterImageTest, FourChannelsFilterLikeOneEach) {
  const GaussianFilterImage filter(2.5f);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(37, 21, 8, 2, -1.0f, 3.0f);
  OnEveryRecursiveKernel([&] {
    ThreadStatusBoolPtr never(nullptr);
    Image<Color4<float>> dst(37, 21);
    filter(src, dst, never);
    // Each channel is copied out, filtered alone in place and compared with the same channel of
    // the joint result, which would expose channels mixed up or treated differently.
    for (int c = 0; c < 4; ++c) {
      Image<Color1<float>> channel(37, 21);
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) channel(x, y) = Color1<float>(src(x, y)[c]);
      }
      filter(channel, channel, never);
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) ASSERT_NEAR(dst(x, y)[c], channel(x, y).v, 2e-6f) << x << ", " << y << ", " << c;
      }
    }
  });
}

// Sum, mean and second moment of an impulse's response along x and y.
TEST(GaussianFilterImageTest, AnImpulseSpreadsWithUnitSumAndVarianceSigmaSquared) {
  for (float sigma : {2.0f, 5.0f, 20.0f}) {
    SCOPED_TRACE(testing::Message() << "sigma " << sigma);
    // An odd side gives the impulse a true centre pixel, and ten sigma on each side keep the
    // cut-off tails negligible: sigma 2 gives side 41 and centre 20, sigma 20 gives 401 and 200.
    const int side = 2 * static_cast<int>(10 * sigma) + 1;
    const int centre = side / 2;
    Image<Color1<float>> image = test::ConstantImage<Color1<float>>(side, side, 0.0f);
    image(centre, centre) = Color1<float>(1.0f);
    ThreadStatusBoolPtr never(nullptr);
    const GaussianFilterImage filter(sigma);
    filter(image, image, never);
    double sum = 0, mx = 0, my = 0, vx = 0, vy = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const double v = image(x, y).v;
        sum += v;
        mx += v * (x - centre);
        my += v * (y - centre);
        // Moments are taken about the impulse's position. They equal the variance only because the
        // means are checked to be near zero as well.
        vx += v * (x - centre) * (x - centre);
        vy += v * (y - centre) * (y - centre);
      }
    }
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_NEAR(mx, 0.0, 1e-3 * sigma);
    EXPECT_NEAR(my, 0.0, 1e-3 * sigma);
    EXPECT_NEAR(vx / (sigma * sigma), 1.0, 0.01);
    EXPECT_NEAR(vy / (sigma * sigma), 1.0, 0.01);
  }
}

TEST(GaussianFilterImageTest, ConstantImagesAndSigmaZero) {
  ThreadStatusBoolPtr never(nullptr);
  Image<Color4<float>> constant = test::ConstantImage<Color4<float>>(29, 17, 0.6f);
  GaussianFilterImage(4.0f)(constant, constant, never);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 29; ++x) {
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(constant(x, y)[c], 0.6f, 2e-6f) << x << ", " << y;
    }
  }
  const Image<Color1<float>> src = RandomImage<Color1<float>>(19, 11, 4);
  Image<Color1<float>> dst(19, 11);
  GaussianFilterImage(0.0f)(src, dst, never);
  for (int y = 0; y < 11; ++y) {
    // Sigma 0 must return the very same floats, hence exact equality rather than a tolerance.
    for (int x = 0; x < 19; ++x) ASSERT_EQ(dst(x, y).v, src(x, y).v);
  }
  EXPECT_EQ(GaussianFilterImage(1.0f).SupportWidth(), 2);
  // Single-precision 2.6 lies slightly below 2.6, so ten times it has to round to 26 before the
  // truncation; otherwise the width would be 25.
  EXPECT_EQ(GaussianFilterImage(10.0f).SupportWidth(), 26);
}

TEST(GaussianFilterImageTest, InPlaceEqualsAFreshDestination) {
  const GaussianFilterImage filter(1.7f);
  ThreadStatusBoolPtr never(nullptr);
  Image<Color4<float>> image = RandomImage<Color4<float>>(33, 14, 2);
  // The clone is taken before the in-place run overwrites the input, so both runs start from equal
  // pixels.
  const std::unique_ptr<Image<Color4<float>>> original(image.Clone());
  Image<Color4<float>> fresh(33, 14, 40);
  filter(*original, fresh, never);
  filter(image, image, never);
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 33; ++x) ASSERT_EQ(image(x, y), fresh(x, y)) << x << ", " << y;
  }
}

TEST(GaussianFilterImageTest, PollsOnceBetweenThePassesAndRefusesSmallDestinations) {
  const GaussianFilterImage filter(2.0f);
  const Image<Color1<float>> src = RandomImage<Color1<float>>(12, 9, 6);
  Image<Color1<float>> dst(12, 9);
  // With 100 the run goes through and shows its number of polls; with 1, below, the single poll
  // cancels and the exception must reach the caller.
  test::CancelAt counting(100);
  filter(src, dst, counting);
  EXPECT_EQ(counting.polls, 1);
  test::CancelAt cancel(1);
  EXPECT_THROW(filter(src, dst, cancel), CancelException);

  // One destination is a column too narrow, the other a row too short, so each dimension is tested
  // by itself. The clone then shows that the error came before any pixel was written.
  for (const SizeI size : {SizeI(11, 9), SizeI(12, 8)}) {
    Image<Color1<float>> small = RandomImage<Color1<float>>(size.width, size.height, 1);
    const std::unique_ptr<Image<Color1<float>>> before(small.Clone());
    ThreadStatusBoolPtr never(nullptr);
    ExpectEngineError([&] { filter(src, small, never); }, "Buffer size mismatch (0010)");
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) EXPECT_EQ(small(x, y).v, (*before)(x, y).v);
    }
  }
}

}  // namespace
}  // namespace LFE
