#include "lfe/filters/tile_post_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lfe/filters/post_filter_test_support.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::FlatDepth;
using test::RandomRgb;

// The image tiled by the regular 64-pixel grid that starts at (-5, -5): each
// tile the mean of the image pixels it covers, truncated.
PostFilterImage GridTiles(const PostFilterImage& image) {
  PostFilterImage tiles(image.Width(), image.Height());
  for (int ty = -5; ty < image.Height(); ty += 64) {
    for (int tx = -5; tx < image.Width(); tx += 64) {
      const int x0 = std::max(0, tx), x1 = std::min(image.Width(), tx + 64);
      const int y0 = std::max(0, ty), y1 = std::min(image.Height(), ty + 64);
      float sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          for (int c = 0; c < 3; ++c) sum[c] += image(x, y)[c];
        }
      }
      const float n = static_cast<float>((x1 - x0) * (y1 - y0));
      const Color3<unsigned char> mean(static_cast<unsigned char>(sum[0] / n), static_cast<unsigned char>(sum[1] / n),
                                       static_cast<unsigned char>(sum[2] / n));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) tiles(x, y) = mean;
      }
    }
  }
  return tiles;
}

TEST(RegularTilePostFilterTest, InFocusImagesKeepEveryPixel) {
  // Distance 0 everywhere gives one-pixel tiles, which draw no edges.
  ThreadStatusBoolPtr never(nullptr);
  const auto source = RandomRgb(37, 23, 1);
  PostFilterImage image = test::Copy(*source);
  RegularTilePostFilter(2).processRefocusImage(FlatDepth(37, 23, 3.5f), 3.5f, image, never);
  EXPECT_TRUE(test::SamePixels(image, *source));
}

TEST(RegularTilePostFilterTest, FarFromFocusTilesByTheGridFromMinusFive) {
  // The first row and column of tiles are 59 pixels wide; the root must
  // reach past sides within five pixels of a power of two (1020 .. 1024,
  // 508 .. 512), or their last rows and columns would stay untouched.
  ThreadStatusBoolPtr never(nullptr);
  for (const SizeI size : {SizeI(150, 140), SizeI(509, 512), SizeI(1021, 3), SizeI(3, 60), SizeI(1, 1)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const auto source = RandomRgb(size.width, size.height, 2);
    PostFilterImage image = test::Copy(*source);
    RegularTilePostFilter(0).processRefocusImage(FlatDepth(size.width, size.height, 20.0f), 10.0f, image, never);
    const PostFilterImage want = GridTiles(*source);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) ASSERT_EQ(image(x, y), want(x, y)) << x << ", " << y;
    }
  }
}

TEST(RegularTilePostFilterTest, RootCoversTheImageFromTheGridOffset) {
  struct Case {
    int w, h, root;
  };
  for (const Case c : {Case{1, 1, 8}, Case{3, 3, 8}, Case{4, 2, 16}, Case{1019, 7, 1024}, Case{7, 1020, 2048},
                       Case{1080, 1080, 2048}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(RegularTilePostFilter::getMaximalQuadWidth(PostFilterImage(c.w, c.h)), c.root);
  }
}

TEST(RegularTilePostFilterTest, EdgesAlongTopAndLeftOfEachTileFollowTheMode) {
  // Distance 1000: o = 0.05 on 64-pixel tiles, so o · F = 50 saturates a
  // brightened edge and zeroes a darkened one; inside the tile the colour
  // stays flat, also on the 11-pixel tiles at the far side (a mean of 121
  // equal values is that value).
  ThreadStatusBoolPtr never(nullptr);
  const auto source = test::FlatRgb(70, 70, Color3<unsigned char>(100, 0, 7));
  const Color3<unsigned char> flat(100, 0, 7);
  struct Case {
    int mode;
    Color3<unsigned char> edge;
  };
  for (const Case c : {Case{0, flat}, Case{1, Color3<unsigned char>(0, 0, 0)},
                       Case{2, Color3<unsigned char>(255, 0, 255)}, Case{7, Color3<unsigned char>(255, 0, 255)}}) {
    SCOPED_TRACE(testing::Message() << "edge mode " << c.mode);
    PostFilterImage image = test::Copy(*source);
    RegularTilePostFilter(c.mode).processRefocusImage(FlatDepth(70, 70, 1000.0f), 0.0f, image, never);
    // Tiles start at 0 and 59 on both axes.
    for (int y = 0; y < 70; ++y) {
      for (int x = 0; x < 70; ++x) {
        const bool onEdge = x == 0 || y == 0 || x == 59 || y == 59;
        ASSERT_EQ(image(x, y), onEdge ? c.edge : flat) << x << ", " << y;
      }
    }
  }
}

TEST(RegularTilePostFilterTest, CentredViewIsFineInTheMiddleAndCoarseInTheCorners) {
  // At view (0, 0) the distance is 14 r^2 from the centre: below 2 (one
  // pixel tiles) within r = 0.378, at most 7 in the corners.
  ThreadStatusBoolPtr never(nullptr);
  const auto source = RandomRgb(100, 100, 3);
  PostFilterImage image = test::Copy(*source);
  RegularTilePostFilter(0).processEDOFImage(Image<Color1<float>>(0, 0), 0.0f, 0.0f, image, never);
  for (int y = 30; y < 70; ++y) {
    for (int x = 30; x < 70; ++x) ASSERT_EQ(image(x, y), (*source)(x, y)) << x << ", " << y;
  }
  // Near the bottom-right corner the distance is 4.7 to 6.7: the 8-pixel
  // tile from (91, 91) covers (95..98, 95..98) with one colour.
  for (int y = 95; y < 99; ++y) {
    for (int x = 95; x < 99; ++x) ASSERT_EQ(image(x, y), image(95, 95));
  }
}

TEST(RegularTilePostFilterTest, SlaveRefusesAnUnknownKind) {
  ThreadStatusBoolPtr never(nullptr);
  const RegularTilePostFilter filter(2);
  PostFilterImage image(2, 2);
  const Image<Color1<float>> depth = FlatDepth(2, 2, 0.0f);
  TilePostFilterSlave slave(filter, 2, image, depth, 0.0f, 0.0f, 0.0f);
  ExpectEngineError([&] { slave.Run(never); }, Msg::kInvalidTaskType);
}

}  // namespace
}  // namespace LFE
