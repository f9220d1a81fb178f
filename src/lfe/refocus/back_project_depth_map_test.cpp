#include "lfe/refocus/back_project_depth_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "lfe/foundation/lightfield_point.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using test::never;

Image<Color1<float>> Map(int w, int h, const std::function<float(int, int)>& value) {
  Image<Color1<float>> map(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) map(x, y).v = value(x, y);
  }
  return map;
}

// A result filled with a marker, so that what the call leaves shows.
LightfieldLambdaMap Marked(const SizeI& size) {
  LightfieldLambdaMap result(size);
  for (Image<Color1<float>>* map : {&result.LambdaMap(), &result.ConfidenceMap()}) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) (*map)(x, y).v = 7.0f;
    }
  }
  return result;
}

// Over the unrotated tall picture (240 x 360): the depth raster is its disk
// grid, one depth pixel per disk.
class BackProjectionTest : public RefocusTest::TallPictureTest {
 protected:
  static SizeI Raster() { return lf->Logic().MlaResolution(); }

  // The depth pixel under the light-field pixel's disk centre, by the exact
  // transform; false outside the picture.
  static bool DiskCell(int x, int y, int& column, int& row) {
    const SizeI raster = Raster();
    const NormPoint2F c = lf->Geom().Project(lf->Geom().Transform(Point2I(x, y)), 0.0f);
    const float fx = (c.x + 0.5f) * static_cast<float>(raster.width);
    const float fy = (c.y + 0.5f) * static_cast<float>(raster.height);
    if (!(fx > -1.0f && fx < raster.width && fy > -1.0f && fy < raster.height)) return false;
    column = static_cast<int>(fx);
    row = static_cast<int>(fy);
    return true;
  }
  static float OffsetU(int x, int y) { return lf->Geom().Transform(Point2I(x, y)).sensorAligned.u; }
  // Weight 0 on the generator's cell edges: those pixels may go to either disk.
  static bool OnCellEdge(int x, int y) { return lf->Img()(x, y)[3] == 0.0f; }
};

TEST_F(BackProjectionTest, AtLambdaZeroEveryPixelReadsTheDepthPixelUnderItsDisk) {
  // Every depth pixel its own confidence; pixels of one disk all read it,
  // pixels whose disk lies outside the picture keep 0.
  const SizeI raster = Raster();
  ASSERT_GT(raster.width, 4);
  const auto code = [&](int x, int y) {
    return 0.1f + static_cast<float>(x + raster.width * y) / (raster.width * raster.height);
  };
  const Image<Color1<float>> depth = Map(raster.width, raster.height, [](int, int) { return 0.0f; });
  const Image<Color1<float>> confidence = Map(raster.width, raster.height, code);
  LightfieldLambdaMap result = Marked(lf->Img().Size());
  BackProjectDepthMap(true)(*lf, depth, confidence, result, never);
  int mismatches = 0, outside = 0, checked = 0;
  for (int y = 0; y < lf->Img().Height(); ++y) {
    for (int x = 0; x < lf->Img().Width(); ++x) {
      if (OnCellEdge(x, y)) continue;
      ++checked;
      int column, row;
      const float want = DiskCell(x, y, column, row) ? code(column, row) : 0.0f;
      if (want == 0.0f) ++outside;
      if (result.ConfidenceMap()(x, y).v != want || result.LambdaMap()(x, y).v != 0.0f) ++mismatches;
    }
  }
  // The row walk steps where the oracle transforms: a pixel whose disk
  // centre lies on a depth-pixel boundary may fall either side.
  EXPECT_LT(mismatches, checked / 1000);
  EXPECT_GT(outside, 0);
}

TEST_F(BackProjectionTest, PlanesGetTheirLambdasAndTheNearerOneWinsAtTheStep) {
  // Left half near (lambda -4, confidence 0.2), right half far (4, 0.9);
  // the disk grid's pitch is about one depth pixel, its aperture 11 cells.
  // Disks inside a half read its lambda. The first far disk column sees the
  // near half through the left of its aperture (the rays of both halves
  // reach it there, and the smaller lambda wins with its lower confidence)
  // and nothing through the right (no ray of either half lands there: the
  // near half hides what lies behind it); two columns on, the right of the
  // aperture sees the far half again.
  const SizeI raster = Raster();
  const int step = raster.width / 2;
  const Image<Color1<float>> depth =
      Map(raster.width, raster.height, [&](int x, int) { return x < step ? -4.0f : 4.0f; });
  const Image<Color1<float>> confidence =
      Map(raster.width, raster.height, [&](int x, int) { return x < step ? 0.2f : 0.9f; });
  LightfieldLambdaMap result = Marked(lf->Img().Size());
  BackProjectDepthMap(true)(*lf, depth, confidence, result, never);
  struct Count {
    int want = 0;
    int total = 0;
  };
  Count nearInside, farInside, seesNear, seesNothing, seesFar;
  for (int y = 0; y < lf->Img().Height(); ++y) {
    for (int x = 0; x < lf->Img().Width(); ++x) {
      int column, row;
      if (OnCellEdge(x, y) || !DiskCell(x, y, column, row) || row < 3 || row >= raster.height - 3) continue;
      const float lambda = result.LambdaMap()(x, y).v;
      const float c = result.ConfidenceMap()(x, y).v;
      const float u = OffsetU(x, y);
      const auto tally = [&](Count& n, float wantLambda, float wantConfidence) {
        ++n.total;
        if (lambda == wantLambda && c == wantConfidence) ++n.want;
      };
      if (column >= 3 && column < step - 3) tally(nearInside, -4.0f, 0.2f);
      if (column >= step + 3 && column < raster.width - 3) tally(farInside, 4.0f, 0.9f);
      if (column == step && u < -0.25f) tally(seesNear, -4.0f, 0.2f);
      if (column == step && u > 0.2f) tally(seesNothing, 0.0f, 0.0f);
      if (column == step + 2 && u > 0.25f) tally(seesFar, 4.0f, 0.9f);
    }
  }
  for (const auto& [name, n] : {std::pair{"near inside", nearInside}, std::pair{"far inside", farInside},
                                std::pair{"beside the step, left of the aperture", seesNear},
                                std::pair{"beside the step, right of the aperture", seesNothing},
                                std::pair{"two past the step, right of the aperture", seesFar}}) {
    SCOPED_TRACE(name);
    ASSERT_GT(n.total, 10);
    EXPECT_GE(n.want, n.total * 95 / 100);
  }
}

TEST_F(BackProjectionTest, DepthsAndConfidencesFromOutsideGiveDefinedMaps) {
  // Confidence 0 contributes nothing; depths that are not numbers, infinite
  // or huge land nowhere or in range (9999 only through the aperture's
  // centre cell, which this lattice's pixels may miss); a 1 x 1 map serves
  // the whole picture.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int w, h;
    float depth, confidence;
    int reached;  // light-field pixels that get a depth: 0 none, 1 some, -1 either
  };
  const SizeI raster = Raster();
  const Case cases[] = {
      {"confidence 0", raster.width, raster.height, 0.0f, 0.0f, 0},
      {"confidence not a number", raster.width, raster.height, 0.0f, nan, 0},
      {"depth not a number", raster.width, raster.height, nan, 1.0f, 0},
      {"infinite", raster.width, raster.height, inf, 1.0f, 0},
      {"minus infinite", raster.width, raster.height, -inf, 1.0f, 0},
      {"huge", raster.width, raster.height, 1e30f, 1.0f, 0},
      {"no depth (9999)", raster.width, raster.height, 9999.0f, 1.0f, -1},
      {"one by one", 1, 1, 0.0f, 1.0f, 1},
      {"empty", 0, 0, 0.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image<Color1<float>> depth = Map(c.w, c.h, [&](int, int) { return c.depth; });
    const Image<Color1<float>> confidence = Map(c.w, c.h, [&](int, int) { return c.confidence; });
    LightfieldLambdaMap result = Marked(lf->Img().Size());
    BackProjectDepthMap(false)(*lf, depth, confidence, result, never);
    int reached = 0;
    for (int y = 0; y < lf->Img().Height(); ++y) {
      for (int x = 0; x < lf->Img().Width(); ++x) {
        const float lambda = result.LambdaMap()(x, y).v;
        const float q = result.ConfidenceMap()(x, y).v;
        if (q != 0.0f) {
          ++reached;
          EXPECT_EQ(lambda, c.depth);
        } else if (lambda != 0.0f) {
          ADD_FAILURE() << "lambda " << lambda << " without confidence at " << x << "," << y;
          return;
        }
      }
    }
    if (c.reached >= 0) {
      EXPECT_EQ(reached > 0, c.reached == 1);
    }
  }
}

TEST_F(BackProjectionTest, SizesThatDoNotFitAreRefusedBeforeAnyWrite) {
  const SizeI raster = Raster();
  const SizeI size = lf->Img().Size();
  const Image<Color1<float>> depth = Map(raster.width, raster.height, [](int, int) { return 0.0f; });
  const Image<Color1<float>> narrow = Map(raster.width - 1, raster.height, [](int, int) { return 1.0f; });
  const Image<Color1<float>> confidence = Map(raster.width, raster.height, [](int, int) { return 1.0f; });
  struct Case {
    const char* name;
    SizeI lambdaSize, confidenceSize;
    const Image<Color1<float>>* confidence;
  };
  const Case cases[] = {
      {"result narrower", SizeI(size.width - 1, size.height), SizeI(size.width - 1, size.height), &confidence},
      {"result taller", SizeI(size.width, size.height + 1), SizeI(size.width, size.height + 1), &confidence},
      {"result confidence smaller", size, SizeI(size.width, size.height - 1), &confidence},
      {"confidence smaller than depth", size, size, &narrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LightfieldLambdaMap result(Marked(c.lambdaSize).LambdaMap(), Marked(c.confidenceSize).ConfidenceMap(), never);
    try {
      BackProjectDepthMap(true)(*lf, depth, *c.confidence, result, never);
      ADD_FAILURE() << "accepted";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Invalid size");
    }
    EXPECT_EQ(result.LambdaMap()(0, 0).v, 7.0f);
    EXPECT_EQ(result.ConfidenceMap()(0, 0).v, 7.0f);
  }

  // A depth map of 50000 x 50000 (as a file may claim) needs grids of far
  // more than 2^31 bytes: refused before the maps are read or the result
  // written. The maps wrap one pixel: nothing reads them.
  const std::shared_ptr<Color1<float>> pixel(new Color1<float>[1], std::default_delete<Color1<float>[]>());
  const Image<Color1<float>> huge(pixel, 50000, 50000, 0 + 50000);
  LightfieldLambdaMap result = Marked(size);
  EXPECT_THROW(BackProjectDepthMap(true)(*lf, huge, huge, result, never), std::bad_alloc);
  EXPECT_EQ(result.LambdaMap()(0, 0).v, 7.0f);
  EXPECT_THROW(RegularGridBuffer(65536, 65536, 16), std::bad_alloc);
  EXPECT_THROW(RegularGridBuffer(-1, 4, 4), std::bad_alloc);
}

TEST(RegularGridBufferTest, CellsAreLaidOutPlaneByPlaneWithUFastest) {
  // Every cell of a 3 x 2 x 4 x 4 grid has its own index, the fast form
  // agrees, and neighbours along each axis lie 1, W, W H and W H P apart.
  const int W = 3, H = 2, P = 4;
  std::vector<bool> seen(W * H * P * P);
  for (int v = 0; v < P; ++v) {
    for (int u = 0; u < P; ++u) {
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const std::int64_t i = RegularGridBuffer::indexOf(x, y, u, v, W, H, P);
          EXPECT_EQ(i, RegularGridBuffer::indexOfFast(x, y, u, v, W, W * H, W * H * P));
          ASSERT_GE(i, 0);
          ASSERT_LT(i, W * H * P * P);
          EXPECT_FALSE(seen[i]);
          seen[i] = true;
        }
      }
    }
  }
  EXPECT_EQ(RegularGridBuffer::indexOf(0, 0, 1, 0, W, H, P), W * H);
  EXPECT_EQ(RegularGridBuffer::indexOf(0, 0, 0, 1, W, H, P), W * H * P);
  // 64-bit: a cell past 2^31 of a grid a depth file could describe.
  EXPECT_EQ(RegularGridBuffer::indexOf(0, 0, 0, 15, 30000, 30000, 16), std::int64_t{30000} * 30000 * 16 * 15);
}

}  // namespace
}  // namespace LFE
