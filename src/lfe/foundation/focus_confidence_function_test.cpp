/*
 * Pins the lookup, assignment and copy rules of the focus function on small grids. Numbered gives
 * each tile a value that spells out its column and row, so one expected number shows which tile
 * was read. Confidence is the negated lambda, which would expose a mix-up of the two rasters.
 */
#include "lfe/foundation/focus_confidence_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace LFE {
namespace {

// An n x n function whose tile (i, j) holds lambda 100 j + i and confidence
// -(100 j + i).
FocusConfidenceFunction Numbered(int n) {
  FocusConfidenceFunction f(SizeI(n, n));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) f.SetLambda(i, j, static_cast<float>(100 * j + i), -static_cast<float>(100 * j + i));
  }
  return f;
}

TEST(FocusConfidenceFunctionTest, NearestTileInsideZeroOutside) {
  const FocusConfidenceFunction f = Numbered(25);
  EXPECT_EQ(f.ImageWidth(), 25);
  EXPECT_EQ(f.ImageHeight(), 25);
  struct Case {
    float x, y, want;
  };
  // With 25 samples from edge to edge the spacing is 1/24, about 0.0417, and an edge tile reaches
  // half of that, about 0.0208, past the rectangle. So 0.52 still reads the last column (24) of
  // row 12, giving 1224, while 0.53 gives 0.
  const Case cases[] = {
      {-0.5f, -0.5f, 0.0f},      {0.5f, -0.5f, 24.0f},  {-0.5f, 0.5f, 2400.0f}, {0.5f, 0.5f, 2424.0f},
      {0.0f, 0.0f, 1212.0f},     {0.52f, 0.0f, 1224.0f}, {0.53f, 0.0f, 0.0f},    {0.0f, 0.52f, 2412.0f},
      {0.0f, 0.53f, 0.0f},       {-0.52f, 0.0f, 1200.0f}, {-0.53f, 0.0f, 0.0f},  {0.0f, -0.53f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    EXPECT_EQ(f(c.x, c.y), c.want);
    EXPECT_EQ(f.ConfidenceAt(c.x, c.y), -c.want);
  }
}

// With a single sample the spacing is 1 / 0, infinite in float, so no finite position lies beyond
// the tile's reach.
TEST(FocusConfidenceFunctionTest, OneTileCoversEveryFinitePosition) {
  FocusConfidenceFunction f(SizeI(1, 1));
  f.SetLambda(0, 0, 7.0f, 0.25f);
  for (const auto& [x, y] : {std::pair{-0.5f, -0.5f}, {0.5f, 0.5f}, {3.0f, -40.0f}}) {
    EXPECT_EQ(f(x, y), 7.0f);
    EXPECT_EQ(f.ConfidenceAt(x, y), 0.25f);
  }
}

TEST(FocusConfidenceFunctionTest, AssignmentTransfersAndLeavesTheSourceEmpty) {
  FocusConfidenceFunction source = Numbered(3);
  FocusConfidenceFunction target = Numbered(5);
  target = source;
  EXPECT_EQ(target.ImageWidth(), 3);
  // The corner of the 3 x 3 source, 100 * 2 + 2; the former 5 x 5 raster would give 404.
  EXPECT_EQ(target(0.5f, 0.5f), 202.0f);
  EXPECT_EQ(source.ImageWidth(), 0);
  EXPECT_EQ(source.ImageHeight(), 0);
  EXPECT_EQ(source(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(source.ConfidenceAt(0.0f, 0.0f), 0.0f);
  const std::unique_ptr<FocusConfidenceFunction> copyOfEmpty(source.Clone());
  EXPECT_EQ(copyOfEmpty->ImageWidth(), 0);

  FocusConfidenceFunction moved(SizeI(2, 2));
  moved = std::move(target);
  EXPECT_EQ(moved(0.5f, 0.5f), 202.0f);
  EXPECT_EQ(target(0.5f, 0.5f), 0.0f);  // NOLINT(bugprone-use-after-move): emptied on purpose
  // The reference takes the object through the lvalue overload onto itself; without the identity
  // check the rasters would be lost.
  FocusConfidenceFunction& self = moved;
  moved = self;
  EXPECT_EQ(moved(0.5f, 0.5f), 202.0f);
  source = moved;  // an emptied function may be assigned to
  EXPECT_EQ(source(0.5f, 0.5f), 202.0f);
}

TEST(FocusConfidenceFunctionTest, CopiesNeverShareRasters) {
  const FocusConfidenceFunction f = Numbered(3);
  const std::unique_ptr<FocusConfidenceFunction> clone(f.Clone());
  clone->SetLambda(1, 1, -1.0f, -1.0f);
  // The centre of a 3 x 3 grid is tile (1, 1), the one just overwritten in the clone.
  EXPECT_EQ(f(0.0f, 0.0f), 101.0f);
  EXPECT_EQ((*clone)(0.0f, 0.0f), -1.0f);
}

}  // namespace
}  // namespace LFE
