/*
 * Compares the two-dimensional filters with independent references: OpenCV's filter2D for the fast
 * colour filter, and the separable filter for the plain one. Constant kernels add cases whose
 * results can be worked out by counting taps, and further tests cover refused input, support
 * widths, filtering in place and the number of status polls. The OpenCV comparison runs through
 * OnEvery2DKernel, which switches a process-wide flag, so it must not overlap with other
 * filtering.
 */
#include "lfe/filters/spatial_filter_2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::Channel;
using test::kChannels;
using test::RandomImage;

// An asymmetric kernel over a rectangle, so that flips and shifts show.
class TestKernel : public IFunction2D {
 public:
  explicit TestKernel(RectangleF domain) : domain(domain) {}
  // The exponential is symmetric; the linear terms are not. The value at (4, 3) exceeds that at
  // (-4, -3) by 0.05 x 8 + 0.02 x 6 = 0.52, so a mirrored kernel gives a clearly different sum.
  float operator()(float x, float y) const override {
    return std::exp(-(x * x / 8 + y * y / 3)) + 0.05f * (x + 4) + 0.02f * (y + 3);
  }
  RectangleF DomainF() const override { return domain; }
  // The caller owns the returned copy.
  TestKernel* Clone() const override { return new TestKernel(*this); }

 private:
  RectangleF domain;
};

// Every tap weighs 1, so the sum of the taps equals their number and an expected pixel is a simple
// fraction.
class Constant2D : public IFunction2D {
 public:
  explicit Constant2D(RectangleF domain) : domain(domain) {}
  float operator()(float, float) const override { return 1.0f; }
  RectangleF DomainF() const override { return domain; }
  Constant2D* Clone() const override { return new Constant2D(*this); }

 private:
  RectangleF domain;
};

// Runs the check with the flag off and then on, and leaves it off for later tests. A failed ASSERT
// inside `check` returns from that callable alone, so the reset is still reached.
void OnEvery2DKernel(const std::function<void()>& check) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaseline2DKernels(baseline);
    check();
  }
  detail::UseBaseline2DKernels(false);
}

TEST(SpatiallyFilterImage2DSSETest, AgreesWithOpenCvFilter2DWithAZeroBorder) {
  cv::setNumThreads(1);
  // 9 x 7 taps from -4 and -3; a 7 x 5 block from -1 and -3 (off centre);
  // and a kernel wider than the image.
  const TestKernel kernels[] = {TestKernel(RectangleF(-4, -3, 8, 6)), TestKernel(RectangleF(-1, -3, 6, 4)),
                                TestKernel(RectangleF(-12, -2, 24, 4))};
  for (const TestKernel& kernel : kernels) {
    const SpatiallyFilterImage2DSSE filter(kernel);
    const RectangleI d = filter.Raster().DomainI();
    SCOPED_TRACE(testing::Message() << d.width << " x " << d.height << " taps from " << d.x << ", " << d.y);
    cv::Mat taps(d.height, d.width, CV_32F);
    double sum = 0;
    for (int j = 0; j < d.height; ++j) {
      for (int i = 0; i < d.width; ++i) {
        // Read from the raster and not from the kernel, because the filter weighs with the
        // raster's nearest samples, which can differ from the kernel's exact values at the
        // integers.
        taps.at<float>(j, i) = filter.Raster()(static_cast<float>(d.x + i), static_cast<float>(d.y + j));
        sum += taps.at<float>(j, i);
      }
    }
    // With 9 taps from -4, a width of 45 has inner columns 4 to 40, a width of 9 has just column
    // 4, and a width of 3 has none, so both the vector routine and the border code are exercised.
    for (const SizeI size : {SizeI(45, 31), SizeI(9, 6), SizeI(3, 2)}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
      const Image<Color4<float>> src = RandomImage<Color4<float>>(size.width, size.height, 3, 2, -1.0f, 2.0f);
      cv::Mat cvSrc(size.height, size.width, CV_32FC4);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          // Copied channel by channel, so the two images may differ in the spacing of their rows.
          for (int c = 0; c < 4; ++c) cvSrc.ptr<float>(y)[4 * x + c] = src(x, y)[c];
        }
      }
      cv::Mat cvDst;
      // filter2D correlates without flipping the kernel, as the filter does. The anchor is the
      // table position of tap (0, 0): (4, 3) for the first kernel, (1, 3) for the off-centre one.
      // A constant zero border makes taps outside the image add nothing.
      cv::filter2D(cvSrc, cvDst, CV_32F, taps, cv::Point(-d.x, -d.y), 0, cv::BORDER_CONSTANT);
      OnEvery2DKernel([&] {
        Image<Color4<float>> dst(size.width, size.height);
        ThreadStatusBoolPtr never(nullptr);
        filter(src, dst, never);
        for (int y = 0; y < size.height; ++y) {
          for (int x = 0; x < size.width; ++x) {
            for (int c = 0; c < 4; ++c) {
              // Divided by the sum of all taps even at the borders, where some of them met only
              // zeros.
              const double want = cvDst.ptr<float>(y)[4 * x + c] / sum;
              // The relative part is the error bound of the processor's approximate reciprocal;
              // the absolute part allows for float rounding where the sum comes close to zero.
              ASSERT_NEAR(dst(x, y)[c], want, 1.5 * std::ldexp(std::fabs(want), -12) + 2e-6)
                  << "(" << x << ", " << y << ") channel " << c;
            }
          }
        }
      });
    }
  }
}

TEST(SpatiallyFilterImage2DSSETest, BordersAreNotRenormalised) {
  const SpatiallyFilterImage2DSSE filter(Constant2D(RectangleF(-1, -1, 2, 2)));
  Image<Color4<float>> image = test::ConstantImage<Color4<float>>(6, 5, 0.9f);
  ThreadStatusBoolPtr never(nullptr);
  // Without a temporary, each row would read the already darkened row above it, and the inner
  // pixels expected to keep their full value would come out too low.
  filter(image, image, never);  // in place
  struct Case {
    int x, y;
    float share;
  };
  // A corner keeps 4 of the 9 taps, so 0.9 becomes 0.4; an edge keeps 6 and becomes 0.6; an inner
  // pixel keeps all nine.
  const Case cases[] = {{0, 0, 4 / 9.0f}, {5, 4, 4 / 9.0f}, {5, 0, 4 / 9.0f}, {0, 4, 4 / 9.0f}, {2, 0, 6 / 9.0f},
                        {0, 2, 6 / 9.0f}, {5, 3, 6 / 9.0f}, {3, 4, 6 / 9.0f}, {2, 2, 1.0f},     {4, 3, 1.0f}};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(image(c.x, c.y)[k], 0.9f * c.share, 0.9f * 1.5f * std::ldexp(1.0f, -12)) << c.x << ", " << c.y;
    }
  }
}

TEST(SpatiallyFilterImage2DSSETest, RefusesEvenKernelsAndSmallDestinations) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(8, 8, 1);
  // Integer widths 2 (x from -1 to 0) or 4 (y from -2 to 1).
  for (const RectangleF domain : {RectangleF(-1, -1, 1.5f, 2), RectangleF(-1, -2, 2, 3.5f)}) {
    // The extra parentheses are needed: without them the line would declare a function taking a
    // Constant2D parameter named `domain`.
    const SpatiallyFilterImage2DSSE even((Constant2D(domain)));
    Image<Color4<float>> dst = RandomImage<Color4<float>>(8, 8, 2);
    // A snapshot of the random contents, to prove that the refusal comes before any pixel is
    // written.
    const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
    ExpectEngineError([&] { even(src, dst, never); }, "Invalid filter setting (0027)");
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
    }
  }
  // The kernel is a valid 3 x 3, so the call gets past the kernel check and reaches the size
  // check, where a destination one row short fails.
  const SpatiallyFilterImage2DSSE fine(Constant2D(RectangleF(-1, -1, 2, 2)));
  Image<Color4<float>> small(8, 7);
  ExpectEngineError([&] { fine(src, small, never); }, "Buffer size mismatch (0010)");

  // 5 wide and 9 high: the plain filter counts the width, the fast one the
  // larger side.
  const Constant2D tall(RectangleF(-2, -4, 4, 8));
  EXPECT_EQ(SpatiallyFilterImage2D(tall).SupportWidth(), 5);
  EXPECT_EQ(SpatiallyFilterImage2DSSE(tall).SupportWidth(), 9);
}

// The product of two one-dimensional kernels, unturned: the plain
// two-dimensional filter renormalises by the same weights as the separable
// filter.
template <class T>
void CheckAgainstSeparable(const IFunction& fx, const IFunction& fy, int width, int height) {
  SCOPED_TRACE(testing::Message() << kChannels<T> << " channels, " << width << " x " << height);
  // The taps left after clipping at a border still form a rectangle, so their weight sum is the
  // product of a horizontal and a vertical sum. Renormalising once in two dimensions therefore
  // equals renormalising in each separable pass.
  const CombinedFunction2D kernel(fx, fy, 0.0f);
  const Image<T> src = RandomImage<T>(width, height, 7);
  Image<T> direct(width, height);
  Image<T> separable(width, height);
  ThreadStatusBoolPtr never(nullptr);
  const SpatiallyFilterImage2D filter2d(kernel);
  filter2d(src, direct, never);
  SpatiallyFilterImage(fx, fy)(src, separable, never);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) {
        // The two filters add and divide in a different order, so they agree to rounding and not
        // bit for bit.
        ASSERT_NEAR(Channel(direct, x, y, c), Channel(separable, x, y, c), 2e-6f) << x << ", " << y << ", " << c;
      }
    }
  }
  // In place gives the same.
  Image<T> image = *std::unique_ptr<Image<T>>(src.Clone());
  // Exact equality is expected, because filtering in place does the same arithmetic and only
  // writes to a temporary first.
  filter2d(image, image, never);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) ASSERT_EQ(Channel(image, x, y, c), Channel(direct, x, y, c));
    }
  }
}

TEST(SpatiallyFilterImage2DTest, ASeparableKernelFiltersLikeTheSeparableFilter) {
  const GaussianFunction fx(1.3f, 2.6f);
  const TentFunction fy(5.0f);
  for (const SizeI size : {SizeI(23, 17), SizeI(2, 3)}) {
    CheckAgainstSeparable<Color1<float>>(fx, fy, size.width, size.height);
    CheckAgainstSeparable<Color2<float>>(fx, fy, size.width, size.height);
    CheckAgainstSeparable<Color4<float>>(fx, fy, size.width, size.height);
  }
  // Lab: lightness only, as the separable filter's Lab overload.
  const CombinedFunction2D kernel(fx, fy, 0.0f);
  Image<Color4<float>> lab = RandomImage<Color4<float>>(19, 11, 5, 1, 0.0f, 100.0f);
  LabImage src(lab);
  LabImage direct(Image<Color4<float>>(19, 11));
  LabImage separable(Image<Color4<float>>(19, 11));
  ThreadStatusBoolPtr never(nullptr);
  const SpatiallyFilterImage2D filter2d(kernel);
  filter2d(src, direct, never);
  SpatiallyFilterImage(fx, fy)(src, separable, never);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 19; ++x) {
      // The tolerance is wider than for the plain channels: lightness spans up to 100 here and
      // passes through linear luminance and back.
      EXPECT_NEAR(direct(x, y)[0], separable(x, y)[0], 1e-3f) << x << ", " << y;
      // The other three channels are not filtered, so they must match the source exactly.
      for (int c = 1; c < 4; ++c) EXPECT_EQ(direct(x, y)[c], src(x, y)[c]);
    }
  }
  Image<Color1<float>> small(19, 10);
  Image<Color1<float>> grey(19, 11);
  ExpectEngineError([&] { filter2d(grey, small, never); }, "Buffer size mismatch (0010)");
}

TEST(SpatiallyFilterImage2DTest, PollsOncePerRow) {
  const Image<Color4<float>> src = RandomImage<Color4<float>>(7, 5, 1);
  Image<Color4<float>> dst(7, 5);
  test::CancelAt direct(100);
  // Source and destination are separate images, so no final copy takes place and the five polls
  // are those of the five rows.
  SpatiallyFilterImage2D(Constant2D(RectangleF(-1, -1, 2, 2)))(src, dst, direct);
  EXPECT_EQ(direct.polls, 5);
  test::CancelAt fast(100);
  SpatiallyFilterImage2DSSE(Constant2D(RectangleF(-1, -1, 2, 2)))(src, dst, fast);
  EXPECT_EQ(fast.polls, 5);
}

}  // namespace
}  // namespace LFE
