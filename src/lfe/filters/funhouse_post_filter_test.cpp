/*
 * Checks the warp on small synthetic pictures, with a null status flag and no pool. The filler and
 * tilt helpers are called on their own and compared with values computed in the test, while whole
 * stacks go through the two call operators. The filter writes into the images it is given, so a
 * test that needs the earlier pixels clones the stack first. The last test covers two refusals: a
 * filter that was moved from and a task of unknown kind.
 */
#include "lfe/filters/funhouse_post_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "lfe/filters/post_filter_test_support.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::FlatDepth;
using test::RandomRgb;

static_assert(!std::is_copy_constructible_v<FunhousePostFilter> && !std::is_copy_assignable_v<FunhousePostFilter>);

TEST(FunhousePostFilterTest, FillerFrameBlendsTheNeighboursAtTheClusteredDepth) {
  // The picture lies at 4 only: one cluster, 0.4 of the way from 0 to 10.
  ThreadStatusBoolPtr never(nullptr);
  const FunhousePostFilter filter(17);
  PostFilterImages images{RandomRgb(9, 7, 1), RandomRgb(9, 7, 2)};
  const PostFilterImages sources = test::CloneStack(images);
  std::vector<float> lambdas{0.0f, 10.0f};
  filter.addFillerFrames(FlatDepth(12, 10, 4.0f), lambdas, images, never);
  ASSERT_EQ(images.size(), 3u);
  // One cluster gives one filler, although the stack is still far below 17 images, and its lambda
  // goes to the end rather than between 0 and 10.
  EXPECT_EQ(lambdas, (std::vector<float>{0.0f, 10.0f, 4.0f}));
  EXPECT_TRUE(test::SamePixels(*images[0], *sources[0]));
  EXPECT_TRUE(test::SamePixels(*images[1], *sources[1]));
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      for (int c = 0; c < 3; ++c) {
        const float want = std::round(0.6f * (*sources[0])(x, y)[c] + 0.4f * (*sources[1])(x, y)[c]);
        // Both sides are whole numbers, so the tolerance of 0.5 demands the same rounded byte: 10
        // and 20 have to give 14.
        ASSERT_NEAR((*images[2])(x, y)[c], want, 0.5f) << x << ", " << y << " channel " << c;
      }
    }
  }
}

TEST(FunhousePostFilterTest, StacksOfOneOrOfTheFrameCountGetNoFiller) {
  ThreadStatusBoolPtr never(nullptr);
  const FunhousePostFilter filter(17);
  // A cluster at 4 that is no stack lambda; far from every image's lambda,
  // so the warp moves nothing either.
  const Image<Color1<float>> depth = FlatDepth(12, 10, 4.0f);
  for (int count : {1, 17}) {
    SCOPED_TRACE(testing::Message() << count << " images");
    PostFilterImages images;
    std::vector<float> lambdas;
    for (int i = 0; i < count; ++i) {
      images.push_back(RandomRgb(9, 7, i));
      // The lambdas run -40, 41, 42 and so on, at least 37 away from the depth of 4 and so beyond
      // the 30 where the stretch ends. With 17 images the cluster lies in the wide gap between -40
      // and 41, so only the full count keeps a filler out.
      lambdas.push_back(i == 0 ? -40.0f : 40.0f + static_cast<float>(i));
    }
    const PostFilterImages sources = test::CloneStack(images);
    filter(depth, lambdas, images, never, nullptr);
    ASSERT_EQ(images.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(lambdas.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_TRUE(test::SamePixels(*images[i], *sources[i]));
  }
}

TEST(FunhousePostFilterTest, FocusedContentBulgesFromTheCentre) {
  // In focus everywhere: the image spreads by 20 % from its middle, so the
  // middle pixel stays and a pixel near the edge comes from nearer the
  // middle.
  ThreadStatusBoolPtr never(nullptr);
  const FunhousePostFilter filter(17);
  Image<Color4<float>> image(41, 41);
  for (int y = 0; y < 41; ++y) {
    // Each pixel stores its own x and y in the first two channels, so an output pixel tells which
    // source position it came from. Alpha starts at 0, so the 1 expected below has to come from
    // the filter.
    for (int x = 0; x < 41; ++x) image(x, y) = Color4<float>(static_cast<float>(x), static_cast<float>(y), 0, 0);
  }
  filter.applyFilterToImage(FlatDepth(11, 11, 2.0f), 2.0f, image, never);
  // The normalisation divides by a reciprocal estimate (2^-12 relative).
  EXPECT_NEAR(image(20, 20)[0], 20.0f, 0.01f);
  EXPECT_NEAR(image(20, 20)[1], 20.0f, 0.01f);
  // Output 40 lies 20 from the middle and shows the source at 20 + 20 / 1.2, about 36.7; output
  // row 2 shows 20 - 18 / 1.2 = 5.
  EXPECT_NEAR(image(40, 20)[0], 20.0f + 20.0f / 1.2f, 0.5f);
  EXPECT_NEAR(image(20, 2)[1], 20.0f - 18.0f / 1.2f, 0.5f);
  EXPECT_NEAR(image(20, 2)[3], 1.0f, 1e-3f);
}

TEST(FunhousePostFilterTest, TiltRisesTenUAcrossHalfTheWidth) {
  // W = 8 serves both axes, also on the taller map.
  ThreadStatusBoolPtr never(nullptr);
  const FunhousePostFilter filter(17);
  const Image<Color1<float>> depth = FlatDepth(8, 12, 1.0f);
  for (const NormPoint2F view : {NormPoint2F(0.3f, -0.2f), NormPoint2F(-0.5f, 0.5f), NormPoint2F(0.0f, 0.0f)}) {
    SCOPED_TRACE(testing::Message() << "view " << view.x << ", " << view.y);
    Image<Color1<float>> tilted(8, 12);
    filter.tiltDepthMap(depth, view.x, view.y, tilted, never);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 8; ++x) {
        // For the first view the corner (0, 0) gets 1 - 3 + 2 = 0. On row 11 the factor of v is 2
        // * 11 / 8 - 1 = 1.75, past 1 because the width also scales the rows.
        const float want = 1.0f + 10.0f * view.x * (2.0f * x / 8.0f - 1.0f) + 10.0f * view.y * (2.0f * y / 8.0f - 1.0f);
        ASSERT_NEAR(tilted(x, y).v, want, 1e-4f) << x << ", " << y;
      }
    }
  }
}

TEST(FunhousePostFilterTest, CentredViewIsTheUntiltedRefocusAtLambdaZero) {
  ThreadStatusBoolPtr never(nullptr);
  const FunhousePostFilter filter(17);
  Image<Color1<float>> depth(10, 8);
  for (int y = 0; y < 8; ++y) {
    // The depths run from -6 to 10, so they cross lambda 0 and the stretch varies over the
    // picture.
    for (int x = 0; x < 10; ++x) depth(x, y).v = static_cast<float>(x + y) - 6.0f;
  }
  PostFilterImages views{RandomRgb(30, 20, 3)};
  PostFilterImages refocus = test::CloneStack(views);
  std::vector<NormPoint2F> positions{NormPoint2F(0.0f, 0.0f)};
  std::vector<float> lambdas{0.0f};
  filter(depth, positions, views, never, nullptr);
  filter(depth, lambdas, refocus, never, nullptr);
  EXPECT_TRUE(test::SamePixels(*views[0], *refocus[0]));
  // Guards against both paths agreeing merely because neither changed the picture.
  EXPECT_FALSE(test::SamePixels(*views[0], *RandomRgb(30, 20, 3)));
}

TEST(FunhousePostFilterTest, MovedFromFilterRefusesWork) {
  ThreadStatusBoolPtr never(nullptr);
  FunhousePostFilter from(17);
  const FunhousePostFilter to(std::move(from));
  PostFilterImages images{RandomRgb(4, 4, 1)};
  std::vector<float> lambdas{0.0f};
  to(FlatDepth(4, 4, 0.0f), lambdas, images, never, nullptr);
  ExpectEngineError([&] { from(FlatDepth(4, 4, 0.0f), lambdas, images, never, nullptr); },
                    Msg::kInvalidFilterSetting0097);
  PostFilterImage image(2, 2);
  const Image<Color1<float>> depth = FlatDepth(2, 2, 0.0f);
  // The slave uses the intact filter, so the error can come only from kind 3. It keeps references,
  // hence the named image and depth map.
  FunhousePostFilterSlave slave(to, 3, image, depth, 0.0f, 0.0f, 0.0f);
  ExpectEngineError([&] { slave.Run(never); }, Msg::kInvalidTaskType);
}

}  // namespace
}  // namespace LFE
