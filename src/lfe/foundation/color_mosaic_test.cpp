/*
 * Tests the tile's validation, its built-in layouts and equality, then the lookup of sensor pixels
 * through an offset tile. Expected cells come from hand-worked examples and from a remainder
 * formula that uses no masks, so a mistake in the masking cannot hide in both. The last test
 * checks that clones and copies keep their values when the source is overwritten.
 */
#include "lfe/foundation/color_mosaic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lfe/foundation/exception.h"

namespace LFE {
namespace {

// Gives both lists the same length, so one number drives the cell-count check. An empty result
// means that construction succeeded; exceptions of another type pass through and fail the test.
std::string ErrorOf(int width, int height, std::size_t cells) {
  try {
    ColorMosaicPattern(width, height, std::vector<ColorMosaicChannel>(cells, MosaicGreen),
                       std::vector<BayerMosaicChannel>(cells, BayerGreenRed));
  } catch (const LightfieldException& e) {
    return e.what();
  }
  return "";
}

TEST(ColorMosaicPatternTest, TileSidesMustBePowersOfTwoWithACellEach) {
  struct Case {
    int width, height;
    std::size_t cells;
    bool accepted;
  };
  // Each rejected row isolates a reason where it can: 3 x 2 with 6 cells has the right count but a
  // bad side, while 2 x 2 with 3 or 5 cells has good sides but a bad count. INT32_MIN has a single
  // bit set, so the sign test has to reject it.
  const Case cases[] = {{2, 2, 4, true},  {1, 1, 1, true},  {4, 2, 8, true},   {8, 8, 64, true},
                        {0, 2, 0, false}, {3, 2, 6, false}, {2, 6, 12, false}, {-2, 2, 4, false},
                        {2, 0, 0, false}, {2, 2, 3, false}, {2, 2, 5, false},  {INT32_MIN, 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " with " << c.cells << " cells");
    EXPECT_EQ(ErrorOf(c.width, c.height, c.cells), c.accepted ? "" : "Invalid color value (0007)");
  }
  const ColorMosaicPattern p(4, 2, std::vector<ColorMosaicChannel>(8, MosaicBlue),
                             std::vector<BayerMosaicChannel>(8, BayerBlue));
  EXPECT_EQ(p.MaskX(), 3);
  EXPECT_EQ(p.MaskY(), 1);
}

TEST(ColorMosaicPatternTest, BuiltInTilesCountsAndEquality) {
  const ColorMosaicPattern rggb = ColorMosaicPattern::RGGB();
  EXPECT_EQ(rggb.Width(), 2);
  EXPECT_EQ(rggb.Height(), 2);
  EXPECT_EQ(rggb.ColorChannel(0, 0), MosaicRed);
  EXPECT_EQ(rggb.ColorChannel(1, 0), MosaicGreen);
  EXPECT_EQ(rggb.ColorChannel(1, 1), MosaicBlue);
  EXPECT_EQ(rggb.BayerChannel(1, 0), BayerGreenRed);
  // Compared with the plain number to pin the enumerator's value, not just its name.
  EXPECT_EQ(rggb.BayerChannel(0, 1), 3);
  EXPECT_EQ(rggb.Count(MosaicGreen), 2);
  EXPECT_EQ(rggb.Count(MosaicRed), 1);
  EXPECT_EQ(rggb, ColorMosaicPattern(2, 2, {MosaicRed, MosaicGreen, MosaicGreen, MosaicBlue},
                                     {BayerRed, BayerGreenRed, BayerGreenBlue, BayerBlue}));

  const ColorMosaicPattern bggr = ColorMosaicPattern::BGGR();
  EXPECT_NE(rggb, bggr);
  EXPECT_EQ(bggr.ColorChannel(0, 0), MosaicBlue);
  EXPECT_EQ(bggr.BayerChannel(1, 0), BayerGreenBlue);
  EXPECT_EQ(bggr.BayerChannel(0, 1), BayerGreenRed);
  EXPECT_EQ(bggr.ColorChannel(1, 1), MosaicRed);

  // Same cells in another tile shape are a different pattern.
  const std::vector<ColorMosaicChannel> c = {MosaicRed, MosaicGreen, MosaicGreen, MosaicBlue};
  const std::vector<BayerMosaicChannel> b = {BayerRed, BayerGreenRed, BayerGreenBlue, BayerBlue};
  EXPECT_NE(ColorMosaicPattern(4, 1, c, b), ColorMosaicPattern(2, 2, c, b));

  EXPECT_EQ(ColorMosaicPattern(), ColorMosaicPattern());
  for (ColorMosaicChannel ch : {MosaicRed, MosaicGreen, MosaicBlue}) EXPECT_EQ(ColorMosaicPattern().Count(ch), 0);
}

TEST(ColorMosaicTest, OffsetsPlaceTheTileForAnyPixelIncludingNegativeOnes) {
  const ColorMosaic m(ColorMosaicPattern::RGGB(), 0, 1);
  // With offset (0, 1), pixel (0, 0) reads cell (0, 1), the green of the blue row.
  EXPECT_EQ(m.BayerChannel(0, 0), BayerGreenBlue);
  EXPECT_EQ(m.ColorChannel(1, 0), MosaicBlue);
  EXPECT_EQ(m.ColorChannel(0, 1), MosaicRed);
  // The column is -1 & 1 = 1 and the row is 1, so this is cell (1, 1), blue.
  EXPECT_EQ(m.ColorChannel(-1, 0), MosaicBlue);
  EXPECT_EQ(m.PatternIndex00(), Point2I(0, 1));
  EXPECT_EQ(m.Count(MosaicGreen), 2);

  // A 4 x 2 tile with a distinct cell everywhere, against the mathematical
  // remainder, for offsets of both signs.
  std::vector<BayerMosaicChannel> bayer;
  // Values 4 to 7 name no enumerator, but the enum's fixed underlying type makes the casts valid.
  // Each cell now holds its own index x + 4 * y, so any wrong lookup shows.
  for (int i = 0; i < 8; ++i) bayer.push_back(static_cast<BayerMosaicChannel>(i));
  const ColorMosaicPattern tile(4, 2, std::vector<ColorMosaicChannel>(8, MosaicGreen), bayer);
  // The % operator keeps the sign of v: -5 % 4 is -1. Adding n and reducing again gives 3, and
  // leaves results that were already non-negative unchanged.
  auto mod = [](int v, int n) { return ((v % n) + n) % n; };
  for (const Point2I offset : {Point2I(0, 0), Point2I(3, 1), Point2I(-1, -3), Point2I(-6, 5)}) {
    const ColorMosaic placed(tile, offset.x, offset.y);
    for (int y = -5; y <= 5; ++y)
      for (int x = -9; x <= 9; ++x) {
        SCOPED_TRACE(testing::Message() << "offset " << offset.x << "," << offset.y << " pixel " << x << "," << y);
        EXPECT_EQ(placed.BayerChannel(x, y), mod(x + offset.x, 4) + 4 * mod(y + offset.y, 2));
      }
  }
}

TEST(ColorMosaicTest, ClonesAndCopiesAreIndependentValues) {
  ColorMosaic a(ColorMosaicPattern::RGGB(), 1, 0);
  // Clone returns an object allocated with new, so the test has to own it.
  const std::unique_ptr<ColorMosaic> clone(a.Clone());
  const ColorMosaic copy = a;
  // Overwrites the source after both duplicates exist; a duplicate sharing its pattern or offset
  // would now show the blue-first tile.
  a = ColorMosaic(ColorMosaicPattern::BGGR(), 0, 0);
  for (const ColorMosaic* m : {static_cast<const ColorMosaic*>(clone.get()), &copy}) {
    EXPECT_EQ(m->Pattern(), ColorMosaicPattern::RGGB());
    EXPECT_EQ(m->PatternIndex00(), Point2I(1, 0));
    // Offset 1 in x puts cell (1, 0), a green one, at the sensor origin.
    EXPECT_EQ(m->ColorChannel(0, 0), MosaicGreen);
  }
  EXPECT_EQ(a.ColorChannel(0, 0), MosaicBlue);
}

}  // namespace
}  // namespace LFE
