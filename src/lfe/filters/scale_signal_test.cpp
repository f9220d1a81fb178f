/*
 * Checks the nearest sampling against OpenCV, the blur after magnification against the same
 * filters applied by hand, and the edge rules for regions, NaN and empty sources. Pixels are
 * compared exactly: sampling copies values unchanged, and the expected blur repeats the same
 * filter calls on the same unblurred blocks.
 */
#include "lfe/filters/scale_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lfe/filters/gaussian_filter.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::RandomImage;

TEST(ScaleSignalTest, NearestSamplesLikeOpenCvNearestExact) {
  cv::setNumThreads(1);
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> src = RandomImage<Color1<float>>(37, 23, 1, 0);
  // Wraps the pixels without copying them. With the default step OpenCV finds row y at 37 y floats
  // past row 0, so the image must have no padding between its rows.
  const cv::Mat cvSrc(23, 37, CV_32F, const_cast<Color1<float>*>(src.Row(0)));
  // Same size, halving, odd ratios both ways, magnifying.
  for (const SizeI size : {SizeI(37, 23), SizeI(18, 11), SizeI(13, 30), SizeI(100, 70), SizeI(1, 1)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Image<Color1<float>> dst(size.width, size.height);
    ScaleSignal(false)(src, dst, never);
    cv::Mat want;
    cv::resize(cvSrc, want, cv::Size(size.width, size.height), 0, 0, cv::INTER_NEAREST_EXACT);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) ASSERT_EQ(dst(x, y).v, want.at<float>(y, x)) << x << ", " << y;
    }
  }
  // Halving takes the pixels at odd positions; the same size with smoothing
  // on is still a copy.
  Image<Color1<float>> half(18, 11);
  // Both ratios exceed 1, so the smoothing flag has no effect here. Pixel (3, 4) reads column
  // floor(3.5 x 37 / 18) = 7 and row floor(4.5 x 23 / 11) = 9.
  ScaleSignal(true)(src, half, never);
  EXPECT_EQ(half(3, 4).v, src(7, 9).v);
  Image<Color1<float>> same(37, 23);
  ScaleSignal(true)(src, same, never);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) ASSERT_EQ(same(x, y).v, src(x, y).v);
  }
}

TEST(ScaleSignalTest, MagnifiedMapsAreSmoothedByTheMagnification) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> src = RandomImage<Color1<float>>(6, 5, 2);
  struct Case {
    SizeI size;
    bool recursive;  // beyond a magnification of 10
    // The larger of the two magnifications. 12 x 50 from 6 x 5 magnifies by 2 and 10, and 10 still
    // takes the separable filter; 66 x 5 magnifies by 11 and 1, and the blur runs in both
    // directions all the same.
    float g;
  };
  for (const Case& c :
       {Case{SizeI(12, 10), false, 2.0f}, Case{SizeI(12, 50), false, 10.0f}, Case{SizeI(66, 5), true, 11.0f}}) {
    SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
    Image<Color1<float>> blocks(c.size.width, c.size.height);
    ScaleSignal(false)(src, blocks, never);
    Image<Color1<float>> smoothed(c.size.width, c.size.height);
    ScaleSignal(true)(src, smoothed, never);
    const float sigma = c.g * 0.3846154f;
    if (c.recursive) {
      const GaussianFilterImage recursive(sigma);
      recursive(blocks, blocks, never);
    } else {
      SpatiallyFilterImage(GaussianFunction(sigma, 2.6f))(blocks, blocks, never);
    }
    for (int y = 0; y < c.size.height; ++y) {
      for (int x = 0; x < c.size.width; ++x) ASSERT_EQ(smoothed(x, y).v, blocks(x, y).v) << x << ", " << y;
    }
  }
  // Without the flag each source pixel fills its 2 x 2 block.
  Image<Color1<float>> doubled(12, 10);
  ScaleSignal(false)(src, doubled, never);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) ASSERT_EQ(doubled(x, y).v, src(x / 2, y / 2).v);
  }
}

TEST(ScaleSignalTest, RegionsPastTheSourceReadItsEdgeAndEmptySourcesAreRefused) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> src = RandomImage<Color1<float>>(8, 6, 3);
  // Inside: a plain window; reaching past every side: the edge pixels.
  Image<Color1<float>> window(4, 3);
  // The scale is 1, so pixel (3, 2) reads column floor(3.5 + 2) = 5 and row floor(2.5 + 1) = 3.
  ScaleSignal(false)(src, RectangleF(2, 1, 4, 3), window, never);
  EXPECT_EQ(window(0, 0).v, src(2, 1).v);
  EXPECT_EQ(window(3, 2).v, src(5, 3).v);
  Image<Color1<float>> past(6, 6);
  // Steps of 4 columns and 3 rows: pixel (0, 0) falls at (-4, -4.5) and is limited to (0, 0),
  // pixel (5, 5) at (16, 10.5) and is limited to (7, 5).
  ScaleSignal(false)(src, RectangleF(-6, -6, 24, 18), past, never);
  EXPECT_EQ(past(0, 0).v, src(0, 0).v);
  EXPECT_EQ(past(5, 5).v, src(7, 5).v);
  EXPECT_EQ(past(2, 2).v, src(4, 1).v);  // (2.5 x 4 - 6, 2.5 x 3 - 6)
  Image<Color1<float>> nan(3, 3);
  // Only the x origin is NaN. Row 0 still reads floor(0.5 x 2) = 1, and both ratios exceed 1, so
  // no blur follows.
  ScaleSignal(true)(src, RectangleF(std::nanf(""), 0, 8, 6), nan, never);
  EXPECT_EQ(nan(0, 0).v, src(0, 1).v);  // a NaN column reads column 0

  const Image<Color1<float>> empty(0, 4);
  Image<Color1<float>> dst = RandomImage<Color1<float>>(3, 3, 4);
  const std::unique_ptr<Image<Color1<float>>> before(dst.Clone());
  ExpectEngineError([&] { ScaleSignal(false)(empty, dst, never); }, "Buffer size mismatch (0010)");
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst(x, y).v, (*before)(x, y).v);
  }
}

}  // namespace
}  // namespace LFE
