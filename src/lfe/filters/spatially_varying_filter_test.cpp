/*
 * Checks three image filters whose kernel changes from pixel to pixel: one picks it from lists
 * through an index image, one stretches a kernel by a scale image, and one looks it up in a
 * two-parameter family through a map. Seeded random images go through a filter, and the result is
 * compared with a double-precision reference, a plain separable filter or another of the three.
 * Differences are judged relative to the expected value, with a bound that depends on how the path
 * under test normalises. Refusal tests expect a particular message and then look for a 0.25 fill
 * that must have survived in the destination.
 */
#include "lfe/filters/spatially_varying_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {
namespace {

using test::Channel;
using test::kChannels;
using KernelList = SpatiallyVaryingFilterImageIndexTable::KernelList;
using test::never;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The choice of kernels is global state, so the body runs once under each setting and the closing
// call puts the best kernels back for whatever test runs next. The trace names the set in use when
// a check fails.
template <class F>
void OnBothKernelSets(F body) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaselineKernels(baseline);
    body();
  }
  detail::UseBaselineKernels(false);
}

// Entry i of the list is the weight at offset first + i, so {0.5, 1, 3} with first = -1 weighs the
// offsets -1, 0 and 1. The weights need not sum to 1, because the filters and the reference divide
// by the sum they use.
std::shared_ptr<IFunction> Weights(std::vector<float> w, int first) {
  return std::make_shared<RasterFunctionI>(w.data(), static_cast<int>(w.size()), first);
}

// A repeatable pattern in which neighbouring pixels mostly name different kernels; the modulus
// keeps each index below entries. With 3 entries and seed 1, pixel (2, 3) gets (14 + 9 + 1 + 6 %
// 5) % 3 = 25 % 3 = 1. Rows are two pixels longer than the image, so reading it without its stride
// gives wrong indices.
Image<Color1<unsigned short>> IndexImage(int width, int height, unsigned entries, unsigned seed) {
  Image<Color1<unsigned short>> index(width, height, width + 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      index(x, y).v = static_cast<unsigned short>((x * 7 + y * 3 + seed + (x * y) % 5) % entries);
    }
  }
  return index;
}

Image<Color1<unsigned short>> Uniform(int width, int height, unsigned short v) {
  Image<Color1<unsigned short>> index(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) index(x, y).v = v;
  }
  return index;
}

// One pass of the index table in double: line by line (rows, or columns when
// `down`), each pixel with the kernel its index names.
template <int C>
std::vector<double> ReferencePass(const std::vector<double>& in, int w, int h, const KernelList& kernels,
                                  const Image<Color1<unsigned short>>& index, bool down) {
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const IFunction& k = *kernels[index(x, y).v];
      // The span is half open: End() is one past the last tap.
      const SpanI taps = k.DomainI();
      double acc[C] = {};
      double ws = 0;
      for (int d = taps.Start(); d < taps.End(); ++d) {
        const int nx = down ? x : x + d;
        const int ny = down ? y + d : y;
        // Taps outside the image are left out of both the sum and the weight total, so a border
        // pixel is an average of the neighbours that exist. With weights {0.5, 1, 3} at -1, 0 and
        // 1, the pixel x = 0 drops the first tap and divides by 4 instead of 4.5.
        if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
        const double wk = k(static_cast<float>(d));
        ws += wk;
        for (int c = 0; c < C; ++c) acc[c] += wk * in[(static_cast<size_t>(ny) * w + nx) * C + c];
      }
      // The total is not zero for the kernels used here: each has a positive weight at offset 0,
      // and that tap is inside the image for every pixel.
      for (int c = 0; c < C; ++c) out[(static_cast<size_t>(y) * w + x) * C + c] = acc[c] / ws;
    }
  }
  return out;
}

// Flattens the image row by row with channels interleaved and row padding skipped, which is the
// layout ReferencePass indexes as (y * w + x) * C + c.
template <class T>
std::vector<double> Values(const Image<T>& image) {
  std::vector<double> v;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      for (int c = 0; c < kChannels<T>; ++c) v.push_back(Channel(image, x, y, c));
    }
  }
  return v;
}

// Largest difference relative to max(1, |want|).
template <class T>
double MaxRelativeDifference(const Image<T>& got, const std::vector<double>& want) {
  const std::vector<double> g = Values(got);
  double worst = 0;
  // Values above 1 in size are compared relatively and smaller ones absolutely, so a wanted value
  // near zero does not inflate the error.
  for (size_t i = 0; i < g.size(); ++i) worst = std::max(worst, std::fabs(g[i] - want[i]) / std::max(1.0, std::fabs(want[i])));
  return worst;
}

// Both weight lists are lopsided, one reaching further right and the other further left (-4 to 2),
// so a filter that mirrored its offsets would not match the reference.
KernelList HorizontalKernels() {
  return {std::make_shared<GaussianFunction>(1.0f, 2.6f), Weights({0.5f, 1, 3}, -1),
          std::make_shared<BoxFunction>(1.0f), Weights({1, 2, 0.25f, 0.7f, 0.1f, 0.4f, 2}, -4)};
}
// One kernel shorter than the horizontal list, which the index range test relies on.
KernelList VerticalKernels() {
  return {Weights({2, 1}, 0), std::make_shared<GaussianFunction>(2.0f, 2.6f), Weights({1}, 0)};
}

TEST(SpatiallyVaryingFilterImageIndexTableTest, VaryingKernelsMatchADoublePrecisionReference) {
  // The sizes include images one pixel wide or high and narrower than some kernels, where taps are
  // cut off on both sides at once.
  const SizeI sizes[] = {SizeI(23, 17), SizeI(1, 5), SizeI(6, 1), SizeI(33, 3), SizeI(40, 21)};
  OnBothKernelSets([&] {
    for (const SizeI size : sizes) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
      const int w = size.width;
      const int h = size.height;
      // Three entries, because one index image serves both lists and the vertical one holds three
      // kernels.
      const Image<Color1<unsigned short>> index = IndexImage(w, h, 3, 1);
      for (bool twoLists : {false, true}) {
        SCOPED_TRACE(twoLists ? "two lists" : "one list");
        const KernelList hk = HorizontalKernels();
        // The constructor with a single list must act as if that list had been given for both
        // directions, so the reference uses hk twice in that case.
        const KernelList vk = twoLists ? VerticalKernels() : hk;
        const SpatiallyVaryingFilterImageIndexTable filter =
            twoLists ? SpatiallyVaryingFilterImageIndexTable(hk, vk, index, never)
                     : SpatiallyVaryingFilterImageIndexTable(hk, index, never);
        {
          const Image<Color4<float>> src = test::RandomImage<Color4<float>>(w, h, 3);
          // The source has three spare pixels per row and the destination one, so a stride taken
          // from the wrong image shows up.
          Image<Color4<float>> dst(w, h, w + 1);
          filter(src, dst, never);
          // The inner call is the row pass and the outer one the column pass over its result. Both
          // choose the kernel by the pixel being written, so the column pass reads neighbours that
          // were each filtered along the row with their own kernel. The order therefore matters,
          // unlike with a single kernel.
          const std::vector<double> want =
              ReferencePass<4>(ReferencePass<4>(Values(src), w, h, hk, index, false), w, h, vk, index, true);
          // The approximate reciprocal is within 1.5 x 2^-12, and three times that, about 1.1e-3,
          // leaves room for two passes. The one-channel images below are held to 1e-5.
          EXPECT_LT(MaxRelativeDifference(dst, want), 1.5 * std::ldexp(1.0, -12) * 3);
        }
        {
          const Image<Color1<float>> src = test::RandomImage<Color1<float>>(w, h, 4);
          Image<Color1<float>> dst(w, h, w + 2);
          filter(src, dst, never);
          const std::vector<double> want =
              ReferencePass<1>(ReferencePass<1>(Values(src), w, h, hk, index, false), w, h, vk, index, true);
          EXPECT_LT(MaxRelativeDifference(dst, want), 1e-5);
        }
      }
    }
  });
}

// When the index is 0 everywhere, nothing varies and the result must agree with the ordinary
// separable filter using the same Gaussian.
TEST(SpatiallyVaryingFilterImageIndexTableTest, OneKernelEverywhereIsTheSeparableFilter) {
  const GaussianFunction gauss(1.7f, 2.6f);
  const KernelList one = {std::make_shared<GaussianFunction>(gauss)};
  const Image<Color4<float>> colour = test::RandomImage<Color4<float>>(31, 19, 8);
  const Image<Color1<float>> grey = test::RandomImage<Color1<float>>(31, 19, 9);
  // Built once, before the kernel sets are switched, so the same table has to work under either of
  // them.
  const SpatiallyVaryingFilterImageIndexTable filter(one, Uniform(31, 19, 0), never);
  OnBothKernelSets([&] {
    Image<Color4<float>> got(31, 19);
    Image<Color4<float>> want(31, 19);
    filter(colour, got, never);
    SpatiallyFilterImage{gauss}(colour, want, never);
    EXPECT_LT(MaxRelativeDifference(got, Values(want)), 1.5 * std::ldexp(1.0, -12) * 1.1);
    Image<Color1<float>> gotGrey(31, 19);
    Image<Color1<float>> wantGrey(31, 19);
    filter(grey, gotGrey, never);
    SpatiallyFilterImage{gauss}(grey, wantGrey, never);
    EXPECT_LT(MaxRelativeDifference(gotGrey, Values(wantGrey)), 1e-6);
  });

  // In place, and a one-tap identity kernel copies.
  Image<Color4<float>> inPlace = test::Copy(colour);
  // Source and destination are the same image, so values already written must not feed pixels
  // still to be computed. The result has to equal the separate output exactly, not just within a
  // tolerance.
  filter(inPlace, inPlace, never);
  Image<Color4<float>> separate(31, 19);
  filter(colour, separate, never);
  EXPECT_EQ(MaxRelativeDifference(inPlace, Values(separate)), 0.0);
  // A single weight of 1 at offset 0 gives a sum of 1, so even the normalisation must leave the
  // values exactly as they were.
  const SpatiallyVaryingFilterImageIndexTable identity({Weights({1}, 0)}, Uniform(31, 19, 0), never);
  Image<Color1<float>> copy(31, 19);
  identity(grey, copy, never);
  EXPECT_EQ(MaxRelativeDifference(copy, Values(grey)), 0.0);
}

// With a single tap at 0 in the vertical list, the column pass changes nothing, and one horizontal
// reference pass is the whole expected result.
TEST(SpatiallyVaryingFilterImageIndexTableTest, VerticalImpulsesFilterAlongRowsOnly) {
  const GaussianFunction gauss(1.3f, 2.6f);
  const KernelList horizontal = {std::make_shared<GaussianFunction>(gauss), Weights({0.2f, 1, 0.2f}, -1)};
  // Two equal entries are needed because the index image names 0 and 1, and each index must exist
  // in both lists.
  const KernelList impulses = {Weights({1}, 0), Weights({1}, 0)};
  const Image<Color1<unsigned short>> index = IndexImage(17, 12, 2, 0);
  const SpatiallyVaryingFilterImageIndexTable filter(horizontal, impulses, index, never);
  const Image<Color1<float>> src = test::RandomImage<Color1<float>>(17, 12, 2);
  Image<Color1<float>> dst(17, 12);
  filter(src, dst, never);
  EXPECT_LT(MaxRelativeDifference(dst, ReferencePass<1>(Values(src), 17, 12, horizontal, index, false)), 1e-6);
}

TEST(SpatiallyVaryingFilterImageIndexTableTest, RefusesMismatchedImagesBeforeWriting) {
  const KernelList kernels = HorizontalKernels();
  // The size of the index image, 8 x 6, fixes the size of the images the filter accepts.
  const SpatiallyVaryingFilterImageIndexTable filter(kernels, Uniform(8, 6, 1), never);
  struct Case {
    SizeI src, dst;
    const char* text;
  };
  // The first case differs from the table and from its own destination, yet expects 0030: the
  // source is compared with the table before the destination is compared with the source. The last
  // two match the table and fail on the destination alone.
  const Case cases[] = {
      {SizeI(7, 6), SizeI(8, 6), "Buffer size mismatch (0030)"},
      {SizeI(8, 7), SizeI(8, 7), "Buffer size mismatch (0030)"},
      {SizeI(8, 6), SizeI(7, 6), "Buffer size mismatch (0010)"},
      {SizeI(8, 6), SizeI(8, 5), "Buffer size mismatch (0010)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Image<Color4<float>> colour = test::RandomImage<Color4<float>>(c.src.width, c.src.height, 1);
    const Image<Color1<float>> grey = test::RandomImage<Color1<float>>(c.src.width, c.src.height, 1);
    // The fill of 0.25 is a marker: if it is still there after the refusal, the first pixel was
    // not written.
    Image<Color4<float>> colourOut = test::ConstantImage<Color4<float>>(c.dst.width, c.dst.height, 0.25f);
    Image<Color1<float>> greyOut = test::ConstantImage<Color1<float>>(c.dst.width, c.dst.height, 0.25f);
    ExpectEngineError([&] { filter(colour, colourOut, never); }, c.text);
    ExpectEngineError([&] { filter(grey, greyOut, never); }, c.text);
    EXPECT_EQ(colourOut(0, 0)[0], 0.25f);
    EXPECT_EQ(greyOut(0, 0).v, 0.25f);
  }
  // Lab is never filtered.
  LabImage same(test::RandomImage<Color4<float>>(8, 6, 1));
  LabImage other(test::RandomImage<Color4<float>>(9, 6, 1));
  ExpectEngineError([&] { filter(same, same, never); }, "Invalid color type (0032)");
  // This image has both the wrong size and the wrong colour type; the size is reported, so that
  // check comes first.
  ExpectEngineError([&] { filter(other, other, never); }, "Buffer size mismatch (0031)");
}

// An index must be valid in both lists, so the shorter one sets the limit, whichever direction it
// serves. With four and three kernels, 2 is accepted, while 3 is refused although the longer list
// has such an entry.
TEST(SpatiallyVaryingFilterImageIndexTableTest, RefusesIndicesBeyondTheShorterList) {
  const KernelList four = HorizontalKernels();
  const KernelList three = VerticalKernels();
  for (unsigned short v : {2, 3, 65535}) {
    SCOPED_TRACE(v);
    Image<Color1<unsigned short>> index = Uniform(5, 4, 0);
    // The odd index sits in the last pixel, so a check that stopped early would miss it.
    index(4, 3).v = v;
    if (v < 3) {
      EXPECT_NO_THROW(SpatiallyVaryingFilterImageIndexTable(four, three, index, never));
    } else {
      ExpectEngineError([&] { (void)SpatiallyVaryingFilterImageIndexTable(four, three, index, never); },
                        "Invalid filter setting (0097)");
      ExpectEngineError([&] { (void)SpatiallyVaryingFilterImageIndexTable(three, four, index, never); },
                        "Invalid filter setting (0097)");
    }
  }
  // A null kernel is refused at construction, with the same message as an index out of range.
  ExpectEngineError([&] { (void)SpatiallyVaryingFilterImageIndexTable({nullptr}, Uniform(2, 2, 0), never); },
                    "Invalid filter setting (0097)");
}

TEST(SpatiallyVaryingFilterImageIndexTableTest, SupportWidthIsTheWidestKernelOfEitherList) {
  // An empty index image names no kernel, so even an empty list is accepted and the width follows
  // from the lists alone.
  const Image<Color1<unsigned short>> none(0, 0);
  EXPECT_EQ(SpatiallyVaryingFilterImageIndexTable({}, none, never).SupportWidth(), 0);
  EXPECT_EQ(SpatiallyVaryingFilterImageIndexTable(HorizontalKernels(), none, never).SupportWidth(), 7);
  // Gaussian of 2: 2 floor(5.2) + 1 taps, in the vertical list.
  EXPECT_EQ(SpatiallyVaryingFilterImageIndexTable({Weights({1}, 0)}, VerticalKernels(), none, never).SupportWidth(),
            11);
}

// ---- Mult table ----

TEST(SpatiallyVaryingFilterImageMultTableTest, AStretchedTentIsTheWiderTent) {
  const TentFunction tent(4.0f);  // half-width 2, zero at its domain's ends
  // Values start at 0.1 so that the fourth channel, which weighs the pixels as coverage, is not
  // zero anywhere.
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(29, 13, 6, 3, 0.1f, 1.0f);
  // The scale multiplies the width of the kernel: 2 turns the tent of width 4 into one of width 8,
  // and 0.5 into one of width 2.
  for (float s : {1.0f, 2.0f, 0.5f}) {
    SCOPED_TRACE(s);
    Image<Color1<float>> scale(29, 13);
    for (int y = 0; y < 13; ++y) {
      for (int x = 0; x < 29; ++x) scale(x, y).v = s;
    }
    const SpatiallyVaryingFilterImageMultTable filter(tent, scale, never);
    Image<Color4<float>> got(29, 13, 31);
    filter(src, got, never);
    Image<Color4<float>> want(29, 13);
    SpatiallyFilterImage{TentFunction(4.0f * s)}(src, want, never);
    // The 4096-sample table's nearest-sample error plus the reciprocal's.
    EXPECT_LT(MaxRelativeDifference(got, Values(want)), 2e-3);
  }
}

// A pixel is left as it was when its covered weight is zero or its scale is unusable. The
// destination is filled with 0.25 beforehand to tell such pixels from filtered ones.
TEST(SpatiallyVaryingFilterImageMultTableTest, PixelsWithoutCoverageOrTapsKeepTheDestination) {
  const int w = 20;
  const int h = 9;
  Image<Color4<float>> src = test::RandomImage<Color4<float>>(w, h, 2, 3, 0.1f, 1.0f);
  Image<Color1<float>> scale(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      scale(x, y).v = 1.0f;
      if (x < 8) src(x, y)[3] = 0.0f;  // no coverage: x < 7 weighs only those (the tent is 0 at 2)
    }
  }
  const float bad[] = {0.0f, -1.0f, kNan, std::numeric_limits<float>::infinity()};
  // Zero, negative, NaN and infinite scales go to x = 12, 14, 16 and 18 of row 4, each between
  // pixels with a valid scale.
  for (int i = 0; i < 4; ++i) scale(12 + 2 * i, 4).v = bad[i];
  const SpatiallyVaryingFilterImageMultTable filter(TentFunction(4.0f), scale, never);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(w, h, 0.25f);
  filter(src, dst, never);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Pixel 7 is filtered although its own coverage is zero, since its tap at offset 1 reaches
      // the covered pixel 8. Pixel 6 reaches 8 only at offset 2, where the tent is zero.
      const bool kept = x < 7 || (y == 4 && x >= 12 && x % 2 == 0);
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      if (kept) {
        EXPECT_EQ(dst(x, y)[0], 0.25f);
      } else {
        EXPECT_NE(dst(x, y)[0], 0.25f);
        EXPECT_TRUE(std::isfinite(dst(x, y)[0]));
      }
    }
  }
  EXPECT_EQ(filter.SupportWidth(), 50);
}

TEST(SpatiallyVaryingFilterImageMultTableTest, RefusesMismatchedImagesBeforeWriting) {
  // The scale image is 6 x 5: a wider source is refused against it, and a shorter destination
  // against the source.
  const SpatiallyVaryingFilterImageMultTable filter(TentFunction(4.0f), test::ConstantImage<Color1<float>>(6, 5, 1.0f),
                                                    never);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(6, 5, 0.25f);
  const Image<Color4<float>> wide = test::RandomImage<Color4<float>>(7, 5, 1);
  ExpectEngineError([&] { filter(wide, dst, never); }, "Buffer size mismatch (0033)");
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(6, 4, 0.25f);
  ExpectEngineError([&] { filter(test::RandomImage<Color4<float>>(6, 5, 1), small, never); },
                    "Buffer size mismatch (0010)");
  EXPECT_EQ(dst(0, 0)[0], 0.25f);
  EXPECT_EQ(small(0, 0)[0], 0.25f);
}

// ---- Dual function ----

// exp(-d^2 / 2p^2) over p in [0.5, 3] and d in [-6.2, 6.4]: rasterised at 64
// offsets, the rows fall on the integers.
class GaussFamily : public IFunction2D {
 public:
  float operator()(float p, float d) const override { return std::exp(-d * d / (2 * p * p)); }
  // Origin and size, not two corners: p ends at 0.5 + 2.5 = 3 and d at -6.2 + 12.6 = 6.4. With 64
  // offsets the rows are 12.6 / 63 = 0.2 apart, so row 1 is at -6, row 31 at 0 and row 61 at 6.
  RectangleF DomainF() const override { return RectangleF(0.5f, -6.2f, 2.5f, 12.6f); }
  GaussFamily* Clone() const override { return new GaussFamily(*this); }
};

// The family's kernel for one raster column q.
class FamilyColumn : public IFunction {
 public:
  // Spreads 32 columns over p from 0.5 to 3, both ends included, so column 9 has p of about 1.226.
  // Taking p exactly on a column keeps rounding to the nearest column out of the comparison.
  explicit FamilyColumn(int q) : p(0.5f + static_cast<float>(q) * (2.5f / 31.0f)) {}
  SpanF DomainF() const override { return SpanF(-6.2f, 12.6f); }
  float operator()(float d) const override { return std::exp(-d * d / (2 * p * p)); }
  FamilyColumn* Clone() const override { return new FamilyColumn(*this); }

  // Public because the tests write it into their parameter maps to select this very column.
  float p;
};

// Values are given row by row, so for a 2 x 2 map they are top left, top right, bottom left and
// bottom right. The default domain is the one the filter accepts.
ImageFunction Map(const std::vector<float>& values, int w, int h,
                  RectangleF domain = RectangleF::FullNormalizedRectangle()) {
  Image<Color1<float>> raster(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) raster(x, y).v = values[static_cast<size_t>(y) * w + x];
  }
  return ImageFunction(raster, domain);
}

TEST(SpatiallyVaryingFilterImageDualFnTest, AConstantParameterIsTheSeparableFilterOfItsKernel) {
  const FamilyColumn column(9);
  const SpatiallyVaryingFilterImageDualFn filter(Map({column.p, column.p, column.p, column.p}, 2, 2), GaussFamily());
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(26, 15, 5);
  Image<Color4<float>> got(26, 15);
  filter(src, got, never);
  Image<Color4<float>> want(26, 15);
  SpatiallyFilterImage{column}(src, want, never);
  EXPECT_LT(MaxRelativeDifference(got, Values(want)), 1e-5);
  EXPECT_EQ(filter.SupportWidth(), 13);  // the offsets -6 ... 6

  // One pixel wide: every pixel reads the map's first column.
  const SpatiallyVaryingFilterImageDualFn left(Map({column.p, 9.0f, column.p, 9.0f}, 2, 2), GaussFamily());
  const Image<Color4<float>> thin = test::RandomImage<Color4<float>>(1, 15, 5);
  Image<Color4<float>> thinGot(1, 15);
  left(thin, thinGot, never);
  Image<Color4<float>> thinWant(1, 15);
  // A row of one pixel has no neighbours, so the reference uses a single tap horizontally and the
  // family's kernel vertically. The temporary vector lives until the end of this statement, which
  // keeps its pointer valid while the filter is built.
  SpatiallyFilterImage(RasterFunctionI(std::vector<float>{1}.data(), 1, 0), column)(thin, thinWant, never);
  EXPECT_LT(MaxRelativeDifference(thinGot, Values(thinWant)), 1e-5);
}

TEST(SpatiallyVaryingFilterImageDualFnTest, AVaryingParameterPicksEachPixelsKernel) {
  // Left and right halves of the map name two columns of the family; the
  // index table with those two kernels is the independent oracle.
  const FamilyColumn a(3);
  const FamilyColumn b(20);
  const int w = 21;
  const int h = 11;
  // Both map rows are alike, so the kernel changes with x alone.
  const SpatiallyVaryingFilterImageDualFn filter(Map({a.p, b.p, a.p, b.p}, 2, 2), GaussFamily());
  Image<Color1<unsigned short>> index(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) index(x, y).v = x < 10 ? 0 : 1;  // i / 20 + 0.5 reaches 1 at i = 10
  }
  const SpatiallyVaryingFilterImageIndexTable oracle({std::make_shared<FamilyColumn>(a), std::make_shared<FamilyColumn>(b)},
                                                     index, never);
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(w, h, 12);
  Image<Color4<float>> got(w, h);
  Image<Color4<float>> want(w, h);
  filter(src, got, never);
  oracle(src, want, never);
  // Both sides normalise by the processor's approximate reciprocal, each within
  // 1.5 x 2^-12 of the exact one, and processors differ in its low bits.
  EXPECT_LT(MaxRelativeDifference(got, Values(want)), 2 * 1.5 * std::ldexp(1.0, -12) * 1.1);
}

TEST(SpatiallyVaryingFilterImageDualFnTest, ParametersOutsideTheFamilyLeaveTheirPixelsAndSpreadNoNan) {
  // The map's bottom-right raster pixel is outside the family, the
  // bottom-left one NaN: the bottom half of the image is not filtered.
  const FamilyColumn a(12);
  // NaN and 3.5 are two ways of being outside the family, whose p ends at 3; both must lead to
  // skipped pixels.
  const SpatiallyVaryingFilterImageDualFn filter(Map({a.p, a.p, kNan, 3.5f}, 2, 2), GaussFamily());
  const int w = 14;
  const int h = 10;
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(w, h, 4);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(w, h, 0.25f);
  filter(src, dst, never);
  Image<Color4<float>> inPlace = test::Copy(src);
  // In place, a skipped pixel must end with its original source value, not with something left
  // over from the row pass.
  filter(inPlace, inPlace, never);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const bool skipped = y >= 5;  // j / 9 + 0.5 reaches 1 at j = 5
      for (int c = 0; c < 4; ++c) {
        // Checked on filtered pixels too: the column taps of row 4 reach into the skipped rows,
        // and an invalid value there would spread upwards.
        EXPECT_TRUE(std::isfinite(dst(x, y)[c]));
        EXPECT_TRUE(std::isfinite(inPlace(x, y)[c]));
        if (skipped) {
          EXPECT_EQ(dst(x, y)[c], 0.25f);
          EXPECT_EQ(inPlace(x, y)[c], src(x, y)[c]);
        }
      }
    }
  }
}

// The filter needs a raster map covering exactly the full normalised rectangle. Construction and
// call share one lambda, so the test does not fix which of them refuses.
TEST(SpatiallyVaryingFilterImageDualFnTest, RefusesAnythingButAMapOverTheWholeImage) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(5, 4, 1);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(5, 4, 0.25f);
  const CombinedFunction2D notRaster(TentFunction(2.0f), TentFunction(2.0f), 0.0f);
  ExpectEngineError([&] { SpatiallyVaryingFilterImageDualFn(notRaster, GaussFamily())(src, dst, never); },
                    "Invalid filter setting (0028)");
  // Each domain departs from the default of Map in its origin or its size; even a small shift in
  // one coordinate is refused.
  const RectangleF others[] = {RectangleF(0, 0, 1, 1), RectangleF(-0.5f, -0.5f, 1, 2), RectangleF(-0.5f, -0.4f, 1, 1)};
  for (const RectangleF& d : others) {
    ExpectEngineError(
        [&] { SpatiallyVaryingFilterImageDualFn(Map({1, 1, 1, 1}, 2, 2, d), GaussFamily())(src, dst, never); },
        "Invalid filter setting (0029)");
  }
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(4, 4, 0.25f);
  // The map is valid here, so the destination size is the one thing left to object to.
  ExpectEngineError([&] { SpatiallyVaryingFilterImageDualFn(Map({1, 1, 1, 1}, 2, 2), GaussFamily())(src, small, never); },
                    "Buffer size mismatch (0010)");
  EXPECT_EQ(dst(0, 0)[0], 0.25f);
  EXPECT_EQ(small(0, 0)[0], 0.25f);
}

}  // namespace
}  // namespace LFE
