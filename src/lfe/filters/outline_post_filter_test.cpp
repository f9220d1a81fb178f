/*
 * Tests the outline filter on small stacks without a pool, so the work runs on the calling thread.
 * Flat images must come out white, and random ones must match edges computed independently with
 * OpenCV. Refocus and perspective stacks of equal images must agree, and pastel mode must keep the
 * chroma of a flat colour. The filter rewrites its images in place, so tests that need the same
 * input twice filter clones.
 */
#include "lfe/filters/outline_post_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lfe/filters/post_filter_test_support.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {
namespace {

using test::RandomRgb;

// These are the same settings that OutlinePostFilterFactory holds.
OutlinePostFilter LineArt() { return OutlinePostFilter(0.9f, 0.7f, true, 0.0f, 0.0f); }

TEST(OutlinePostFilterTest, UniformImagesComeBackWhite) {
  ThreadStatusBoolPtr never(nullptr);
  for (const Color3<unsigned char> colour : {Color3<unsigned char>(0, 0, 0), Color3<unsigned char>(255, 0, 0),
                                             Color3<unsigned char>(17, 200, 90)}) {
    SCOPED_TRACE(testing::Message() << int(colour[0]) << ", " << int(colour[1]) << ", " << int(colour[2]));
    PostFilterImages images{test::FlatRgb(9, 6, colour)};
    std::vector<float> lambdas{3.0f};
    // A flat image has no gradient, so each luma is 1 and the chroma is dropped, whatever the
    // input colour. The 0 x 0 depth map also shows that an empty one is accepted.
    LineArt()(Image<Color1<float>>(0, 0), lambdas, images, never, nullptr);
    EXPECT_TRUE(test::SamePixels(*images[0], *test::FlatRgb(9, 6, Color3<unsigned char>(255, 255, 255))));
  }
}

TEST(OutlinePostFilterTest, LinesAreTheSobelEdgesOfTheSmoothedImage) {
  // OpenCV's 3 x 3 Sobel of each colour of the smoothed image is the oracle;
  // the outermost rows and columns stay white.
  ThreadStatusBoolPtr never(nullptr);
  constexpr int w = 23, h = 17;
  const auto source = RandomRgb(w, h, 7);
  Image<Color4<float>> smoothed(w, h);
  ConvertImageColorType()(*source, smoothed, never);
  // The oracle has to smooth exactly as the filter does, so that only the edge step is compared.
  SpatiallyFilterImage(GaussianFunction(0.7f, 2.6f))(smoothed, smoothed, never);
  cv::Mat planes[4];
  // The matrix wraps the image's pixels without copying and without a row step, so the rows must
  // lie back to back. The split then copies each channel into its own plane.
  cv::split(cv::Mat(h, w, CV_32FC4, smoothed.Row(0)), planes);
  cv::Mat squares = cv::Mat::zeros(h, w, CV_32F);
  for (int c = 0; c < 3; ++c) {
    cv::Mat gx, gy;
    // OpenCV extends the image past its border and so gives gradients there too, but the
    // comparison below expects plain white in the outermost rows and columns.
    cv::Sobel(planes[c], gx, CV_32F, 1, 0, 3);
    cv::Sobel(planes[c], gy, CV_32F, 0, 1, 3);
    squares += gx.mul(gx) + gy.mul(gy);
  }

  PostFilterImages images{test::CloneStack({source})};
  std::vector<float> lambdas{0.0f};
  LineArt()(Image<Color1<float>>(0, 0), lambdas, images, never, nullptr);
  int black = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float want = 255.0f;
      if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        const float edge = std::max(0.0f, std::sqrt(squares.at<float>(y, x)) - 0.03f);
        // With strength 0.9, an edge above about 1.11 takes the value below 0, and the clamp makes
        // it exactly 0, which the count of black pixels relies on.
        want = std::clamp(1.0f - 0.9f * edge, 0.0f, 1.0f) * 255.0f;
      }
      black += want == 0.0f;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR((*images[0])(x, y)[c], want, 1.0f) << x << ", " << y;
    }
  }
  EXPECT_GT(black, 0);  // strong edges reach black and stay there
}

TEST(OutlinePostFilterTest, RefocusAndPerspectiveStacksGiveTheSameImages) {
  ThreadStatusBoolPtr never(nullptr);
  const PostFilterImages sources{RandomRgb(20, 14, 1), RandomRgb(20, 14, 2)};
  PostFilterImages refocus = test::CloneStack(sources);
  PostFilterImages views = test::CloneStack(sources);
  std::vector<float> lambdas{-3.0f, 8.0f};
  std::vector<NormPoint2F> positions{NormPoint2F(0.2f, 0.1f), NormPoint2F(-0.4f, 0.0f)};
  // The two calls differ in depth map, lambdas and positions, so a result that depended on one of
  // them could break the match.
  LineArt()(test::FlatDepth(5, 4, 2.0f), lambdas, refocus, never, nullptr);
  LineArt()(Image<Color1<float>>(0, 0), positions, views, never, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(test::SamePixels(*refocus[i], *views[i]));
}

TEST(OutlinePostFilterTest, PastelModeKeepsTheColoursUnderTheLines) {
  // A uniform wide image: no lines, so the luma is white and the chroma is
  // the image's own at saturation 1.
  ThreadStatusBoolPtr never(nullptr);
  const Color3<unsigned char> colour(200, 60, 40);
  // At 60 x 10 the pastel copy is 1200 x 200, so the image is scaled up and down again on its way
  // through.
  PostFilterImages images{test::FlatRgb(60, 10, colour)};
  std::vector<float> lambdas{0.0f};
  OutlinePostFilter(0.9f, 0.7f, false, 1.0f, 0.0f)(Image<Color1<float>>(0, 0), lambdas, images, never, nullptr);
  const ColorspaceTransformation toYUV = ColorspaceTransformation::RGBtoYUV();
  const ColorspaceTransformation fromYUV = ColorspaceTransformation::YUVtoRGB();
  Color4<float> yuv = toYUV.Apply(Color4<float>(colour));
  // The expected colour is the input's chroma with the luma set to 1. Some channels may then leave
  // 0..1, hence the clamp in the comparison.
  yuv[0] = 1.0f;
  const Color4<float> rgb = fromYUV.Apply(yuv);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 60; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The tolerance is wider than in the line test because the colour also passes through two
        // scalings and the bilateral filter.
        ASSERT_NEAR((*images[0])(x, y)[c], std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f, 2.0f) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace LFE
