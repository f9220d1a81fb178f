/*
 * Compares the 2-D functions and the forward warp with values worked out by hand or recomputed in
 * the test. The function tests sample, clone or rotate a function and look it up at points whose
 * results can be traced on paper. The warp tests send seeded random images through displacement
 * tables and compare the destination pixel by pixel. Where a call may overwrite or must refuse to
 * touch an image, a clone taken before the call serves as the reference, so that order has to be
 * kept.
 */
#include "lfe/foundation/function2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

#include "lfe/foundation/function.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

constexpr float kPiF = 3.14159265f;

// f(x, y) = 10 x + y + 100: every sample position gives a different value.
class Plane2D : public IFunction2D {
 public:
  float operator()(float x, float y) const override { return 10 * x + y + 100; }
  // x runs from -1 to 3 and y from -2 to 1. Origin and extent differ per axis, so exchanging the
  // axes anywhere would show.
  RectangleF DomainF() const override { return RectangleF(-1, -2, 4, 3); }
  Plane2D* Clone() const override { return new Plane2D(*this); }
};

TEST(ImageFunctionTest, SamplesEdgeToEdgeAndLooksUpTheNearestPixel) {
  const Plane2D f;
  // Three samples across a width of 1 leave two gaps, so the spacing is 0.5 and the samples lie at
  // -0.5, 0 and 0.5.
  const ImageFunction fn(f, SizeI(3, 3), RectangleF::FullNormalizedRectangle());
  EXPECT_EQ(fn.Spacing(), Vector2F(0.5f, 0.5f));
  EXPECT_EQ(fn.DomainF(), RectangleF::FullNormalizedRectangle());
  EXPECT_EQ(fn.Raster()(0, 0).v, f(-0.5f, -0.5f));
  EXPECT_EQ(fn.Raster()(2, 2).v, f(0.5f, 0.5f));
  EXPECT_EQ(fn.Raster()(2, 1).v, f(0.5f, 0.0f));
  struct Case {
    float x, y, want;
  };
  // The points lie just either side of a rounding limit: 0.24 gives (0.24 + 0.5) / 0.5 + 0.5 =
  // 1.98, pixel 1, while 0.26 gives 2.02, pixel 2. Edge pixels thus answer up to half a spacing
  // beyond the domain: 0.74 still finds pixel 2, 0.76 gives index 3 and reads 0. NaN fails the
  // range comparisons and also gives 0.
  const Case cases[] = {
      {0.24f, 0, fn.Raster()(1, 1).v},  {0.26f, 0, fn.Raster()(2, 1).v}, {0.76f, 0, 0}, {-0.76f, 0, 0},
      {-0.74f, 0, fn.Raster()(0, 1).v}, {0, 0.74f, fn.Raster()(1, 2).v}, {0, 0.76f, 0}, {NAN, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fn(c.x, c.y), c.want) << c.x << ", " << c.y;

  // Over the function's own domain, 5 x 4 samples.
  const ImageFunction own(f, SizeI(5, 4));
  EXPECT_EQ(own.DomainF(), f.DomainF());
  // Five samples over a width of 4 and four over a height of 3 both give a spacing of 1.
  EXPECT_EQ(own.Spacing(), Vector2F(1.0f, 1.0f));
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(own.Raster()(i, j).v, f(-1.0f + i, -2.0f + j));
  }
}

TEST(ImageFunctionTest, IntegerDomainIncludesBothEdges) {
  const ImageFunction fn(RectangleF(-1.5f, -2, 3, 4), SizeI(4, 5));
  // x covers [-1.5, 1.5], which holds -1, 0 and 1, so the width is 3; y covers [-2, 2] with both
  // ends integers, so the height is 5. The raster size plays no part in this.
  EXPECT_EQ(fn.DomainI(), RectangleI(-1, -2, 3, 5));
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fn.Raster()(i, j).v, 0.0f);
  }
}

TEST(ImageFunctionTest, ClonesAndImageCopiesOwnTheirPixels) {
  Image<Color1<float>> image(4, 3);
  for (int j = 0; j < 3; ++j) {
    // The value encodes its position, so (1, 1) holds 11 and (2, 1) holds 12.
    for (int i = 0; i < 4; ++i) image(i, j) = Color1<float>(static_cast<float>(i + 10 * j));
  }
  const RectangleF domain(0, 0, 3, 2);
  const ImageFunction fn(image, domain);
  image(1, 1) = Color1<float>(-1);  // the function took a deep copy
  EXPECT_EQ(fn(1, 1), 11.0f);

  // The clone must be taken before the write below: it then still reads 12 where the function
  // reads 99, which shows that the two share no pixels.
  std::unique_ptr<ImageFunction> clone(fn.Clone());
  fn.Raster()(2, 1) = Color1<float>(99);  // writable through the const function
  EXPECT_EQ(fn(2, 1), 99.0f);
  EXPECT_EQ((*clone)(2, 1), 12.0f);
  EXPECT_EQ(clone->DomainF(), domain);
  EXPECT_EQ(clone->Spacing(), fn.Spacing());
}

TEST(CombinedFunction2DTest, RotatesASeparableKernel) {
  const BoxFunction box(2.0f);  // 1 on [-1, 1], domain [-2, 2]
  const CombinedFunction2D straight(box, box, 0.0f);
  EXPECT_EQ(straight.DomainF(), RectangleF(-2, -2, 4, 4));
  EXPECT_EQ(straight(0.9f, 0.9f), 1.0f);
  EXPECT_EQ(straight(1.1f, 0.0f), 0.0f);

  // At 45 degrees (1, 0) turns into coordinates of size 0.71, inside the box. (0, 1.4) gives 0.99
  // on both axes and is inside too, although the unturned box would reject it. (1.2, 1.2) lands on
  // an axis at distance 1.70, outside.
  const CombinedFunction2D turned(box, box, kPiF / 4);
  EXPECT_EQ(turned(1.0f, 0.0f), 1.0f);
  EXPECT_EQ(turned(1.2f, 1.2f), 0.0f);
  EXPECT_EQ(turned(0.0f, 1.4f), 1.0f);
  // The rotated square's corners reach 2 sqrt(2) on both axes.
  const RectangleF d = turned.DomainF();
  EXPECT_NEAR(d.StartX(), -2 * std::sqrt(2.0f), 1e-5);
  EXPECT_NEAR(d.Width(), 4 * std::sqrt(2.0f), 1e-5);

  // Different kernels per axis: fx along the turned x axis.
  const TentFunction tent(4.0f);
  const CombinedFunction2D mixed(tent, box, kPiF / 2);
  std::unique_ptr<CombinedFunction2D> clone(mixed.Clone());
  // The cast gives both list entries the same pointer-to-const type, without which the list's
  // element type could not be deduced.
  for (const CombinedFunction2D* f : {&mixed, static_cast<const CombinedFunction2D*>(clone.get())}) {
    // Turned by 90 degrees, x' = y and y' = -x.
    EXPECT_NEAR((*f)(0.5f, 1.0f), tent(1.0f) * box(-0.5f), 1e-6);
    // x' = 0 gives the tent's peak, but y' = -1.5 is outside the box, so the product is 0. Without
    // the turn it would be tent(1.5) * box(0) = 0.25.
    EXPECT_NEAR((*f)(1.5f, 0.0f), 0.0f, 1e-6);
  }
}

// The language leaves open the order in which the four draws of a pixel are made, and the
// distribution's algorithm is up to the library. Tests must therefore compare with values read
// back from the image, not with literal pixels.
Image<Color4<float>> RandomRgba(int w, int h, unsigned seed) {
  Image<Color4<float>> image(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image(x, y) = Color4<float>(value(rng), value(rng), value(rng), value(rng));
  }
  return image;
}

Image<Color2<float>> ConstantTable(int w, int h, float dx, float dy) {
  Image<Color2<float>> table(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) table(x, y) = Color2<float>(dx, dy);
  }
  return table;
}

// The tolerance is absolute and applies to each channel on its own.
void ExpectPixelNear(const Color4<float>& got, const Color4<float>& want, float tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST(WarpImageFromTableTest, ZeroTableIsTheIdentityAlsoInPlace) {
  Image<Color4<float>> image = RandomRgba(7, 5, 1);
  const std::unique_ptr<Image<Color4<float>>> original(image.Clone());
  ThreadStatusBoolPtr never(nullptr);
  // With no displacement the whole weight falls on the pixel itself, so the comparison can be
  // exact.
  WarpImageFromTable()(image, image, ConstantTable(7, 5, 0, 0), never);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(image(x, y), (*original)(x, y)) << x << ", " << y;
  }
}

TEST(WarpImageFromTableTest, FractionalShiftsSplitPixelsAndLoseWhatFallsOutside) {
  const Image<Color4<float>> src = RandomRgba(6, 3, 2);
  Image<Color4<float>> dst(6, 3);
  ThreadStatusBoolPtr never(nullptr);
  // Half of each pixel stays and half moves one column right. Column 0 has no left neighbour and
  // keeps only its own half; the moved half of column 5 would land in column 6 and is lost.
  WarpImageFromTable()(src, dst, ConstantTable(6, 3, 0.5f, 0), never);
  for (int y = 0; y < 3; ++y) {
    ExpectPixelNear(dst(0, y), src(0, y) * 0.5f, 1e-6);
    for (int x = 1; x < 6; ++x) ExpectPixelNear(dst(x, y), src(x - 1, y) * 0.5f + src(x, y) * 0.5f, 1e-6);
  }

  // The destination still holds the previous result. Column 0 receives no splat now, so reading 0
  // there shows that old pixels are overwritten.
  WarpImageFromTable()(src, dst, ConstantTable(6, 3, 1, 0), never);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(dst(0, y), Color4<float>(0, 0, 0, 0));
    for (int x = 1; x < 6; ++x) EXPECT_EQ(dst(x, y), src(x - 1, y));
  }
}

TEST(WarpImageFromTableTest, ACallersAccumulatorIsClearedFirstAndMustHaveTheSourcesSize) {
  const Image<Color4<float>> src = RandomRgba(6, 3, 5);
  const Image<Color2<float>> table = ConstantTable(6, 3, 0.5f, 0.25f);
  Image<Color4<float>> want(6, 3);
  ThreadStatusBoolPtr never(nullptr);
  WarpImageFromTable()(src, want, table, never);

  // Left over from an earlier warp: must not leak into this one.
  Image<Color4<float>> acc = RandomRgba(6, 3, 6);
  Image<Color4<float>> dst(6, 3);
  // The accumulator starts with random pixels. Exact equality with the result of the other
  // overload shows that none of them survive.
  WarpImageFromTable()(src, dst, table, acc, never);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst(x, y), want(x, y)) << x << ", " << y;
  }

  // Refused before the destination changes.
  Image<Color4<float>> small(5, 3);
  const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
  ExpectEngineError([&] { WarpImageFromTable()(src, dst, table, small, never); }, "Buffer size mismatch (0008)");
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
  }
}

TEST(WarpImageFromTableTest, ConservesMassWhenEverySplatLandsInside) {
  const int w = 24;
  const int h = 17;
  const Image<Color4<float>> src = RandomRgba(w, h, 3);
  // Displacements of up to 2 pixels, none near the edges.
  Image<Color2<float>> table(w, h);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inner = x >= 3 && y >= 3 && x < w - 3 && y < h - 3;
      // A margin of 3 is enough: column 20, the last inner one, moves to at most 22 and its splat
      // touches at most column 23, the last of the image. Border pixels stay where they are.
      table(x, y) = inner ? Color2<float>(d(rng), d(rng)) : Color2<float>(0, 0);
    }
  }
  Image<Color4<float>> dst(w, h);
  ThreadStatusBoolPtr never(nullptr);
  WarpImageFromTable()(src, dst, table, never);
  // Summed in double, so that adding up 408 pixels brings in little rounding of its own.
  double before[4] = {}, after[4] = {};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        before[c] += src(x, y)[c];
        after[c] += dst(x, y)[c];
      }
    }
  }
  // The four weights of a splat add up to 1, so moving pixels about keeps each channel's total up
  // to float rounding.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(after[c], before[c], 1e-3) << "channel " << c;
}

TEST(WarpImageFromTableTest, SmallerTableIsInterpolatedAtTheScaledPosition) {
  const int w = 8;
  const int h = 6;
  const Image<Color4<float>> src = RandomRgba(w, h, 5);
  // A table of half size whose displacement grows along both axes.
  Image<Color2<float>> table(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) table(x, y) = Color2<float>(0.25f * x, 0.2f * y);
  }
  Image<Color4<float>> dst(w, h);
  ThreadStatusBoolPtr never(nullptr);
  WarpImageFromTable()(src, dst, table, never);

  // The same splats one by one, with the displacement interpolated at
  // (j / 2, i / 2) and clamped to the table's last row and column.
  Image<Color4<float>> want(w, h);
  // The loop below adds into this image, so it has to start from zero.
  want.Zero(never);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const float c = j / 2.0f;
      const float r = i / 2.0f;
      const int c0 = static_cast<int>(std::floor(c));
      const int r0 = static_cast<int>(std::floor(r));
      const float fc = c - c0;
      const float fr = r - r0;
      // The table's first component varies only by column and its second only by row, so the
      // bilinear blend reduces to one linear blend per axis.
      const float dx0 = 0.25f * c0;
      // Without the limit column 7 would read past the table: c = 3.5 needs entries 3 and 4, and
      // the limit uses 3 twice, giving a displacement of 0.75.
      const float dx1 = 0.25f * std::min(c0 + 1, 3);
      const float dy0 = 0.2f * r0;
      const float dy1 = 0.2f * std::min(r0 + 1, 2);
      // For j = 3, c = 1.5 blends 0.25 and 0.5 into 0.375, so the pixel lands at x = 3.375 and
      // leaves a share of 0.625 in column 3 and 0.375 in column 4.
      const float x = j + (1 - fc) * dx0 + fc * dx1;
      const float y = i + (1 - fr) * dy0 + fr * dy1;
      const int x0 = static_cast<int>(std::floor(x));
      const int y0 = static_cast<int>(std::floor(y));
      const float ax = x0 + 1 - x;
      const float ay = y0 + 1 - y;
      // The weights are in the same order as the targets in xs and ys; change all three together.
      const float weights[4] = {ax * ay, ax * (1 - ay), (1 - ax) * ay, (1 - ax) * (1 - ay)};
      const int xs[4] = {x0, x0, x0 + 1, x0 + 1};
      const int ys[4] = {y0, y0 + 1, y0, y0 + 1};
      for (int n = 0; n < 4; ++n) {
        if (xs[n] >= 0 && ys[n] >= 0 && xs[n] < w && ys[n] < h) want(xs[n], ys[n]) += src(j, i) * weights[n];
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ExpectPixelNear(dst(x, y), want(x, y), 1e-5);
  }
}

TEST(WarpImageFromTableTest, RefusesADestinationOfAnotherSize) {
  const Image<Color4<float>> src = RandomRgba(5, 4, 6);
  // One row short of the source, and filled with random pixels so that a stray write would show.
  Image<Color4<float>> dst = RandomRgba(5, 3, 7);
  const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
  ThreadStatusBoolPtr never(nullptr);
  ExpectEngineError([&] { WarpImageFromTable()(src, dst, ConstantTable(5, 4, 0, 0), never); },
                    "Buffer size mismatch (0008)");
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
  }
  // A displacement that is not a number lands nowhere.
  Image<Color4<float>> out(5, 4);
  WarpImageFromTable()(src, out, ConstantTable(5, 4, NAN, 1e30f), never);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out(x, y), Color4<float>(0, 0, 0, 0));
  }
}

TEST(WarpImageFromTableTest, RefusesAnEmptyTableBeforeWriting) {
  // An empty table has no displacement to blend; every lookup would read
  // outside it.
  const Image<Color4<float>> src = RandomRgba(5, 4, 6);
  ThreadStatusBoolPtr never(nullptr);
  // A table lacks pixels as soon as one dimension is 0, so each is tried alone and both together.
  for (SizeI tableSize : {SizeI(0, 0), SizeI(0, 4), SizeI(5, 0)}) {
    SCOPED_TRACE(testing::Message() << tableSize.width << " x " << tableSize.height << " table");
    Image<Color4<float>> dst = RandomRgba(5, 4, 7);
    const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
    const Image<Color2<float>> table(tableSize);
    EXPECT_THROW(WarpImageFromTable()(src, dst, table, never), std::invalid_argument);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
    }
  }
  // With nothing to warp, an empty table is no error.
  Image<Color4<float>> none(0, 0);
  WarpImageFromTable()(Image<Color4<float>>(0, 0), none, Image<Color2<float>>(0, 0), never);
}

}  // namespace
}  // namespace LFE
