/*
 * Checks the uniform and the index-driven sharpening filters against independently computed
 * results: OpenCV's separable filter for RGBA, and the soft-threshold formula written out per
 * pixel for Lab. The spatially varying filter is then compared with the uniform one, so its tests
 * rely on the earlier ones holding. Error tests fill destinations with 0.25 and read a pixel back
 * after the exception, which shows that the size and settings checks run before the first write.
 * Random images come from fixed seeds, and tolerances are exact where both sides do the same
 * arithmetic and loose where a conversion or an approximate reciprocal lies between.
 */
#include "lfe/filters/unsharp_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <utility>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;
using Masks = std::vector<std::shared_ptr<UnsharpMask>>;

// L* from 5 to 95, a and b from -40 to 40, the fourth channel from 0 to 1.
LabImage RandomLab(int width, int height, unsigned seed) {
  Image<Color4<float>> image(width, height, width + 2);
  // The seed fixes the generator's sequence, so a failing image comes back on the next run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> l(5, 95), ab(-40, 40), a(0, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y) = Color4<float>(l(rng), ab(rng), ab(rng), a(rng));
  }
  return LabImage(image);
}

// The loops take their limits from a alone, so b must be at least as large. One differing channel
// anywhere is enough to raise the result, and 0 means that all compared channels are equal.
template <class T>
float MaxDifference(const Image<T>& a, const Image<T>& b, int border = 0) {
  float worst = 0;
  for (int y = border; y < a.Height() - border; ++y) {
    for (int x = border; x < a.Width() - border; ++x) {
      for (int c = 0; c < test::kChannels<T>; ++c) {
        worst = std::max(worst, std::fabs(test::Channel(a, x, y, c) - test::Channel(b, x, y, c)));
      }
    }
  }
  return worst;
}

// Radius 1.5 reaches floor(2.6 x 1.5) = 3 pixels, so the kernel has 7 taps. It is rebuilt here
// from the Gaussian and divided by its sum, because sepFilter2D applies weights as given and an
// unnormalised kernel would change the brightness.
TEST(UnsharpMaskImageTest, RgbaInteriorMatchesOpenCv) {
  cv::setNumThreads(1);
  const float radius = 1.5f;
  const float amount = 0.8f;
  const int w = 37;
  const int h = 29;
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(w, h, 11);
  Image<Color4<float>> dst(w, h);
  UnsharpMaskImage(UnsharpMask(radius, amount, 0.3f), false)(src, dst, never);

  const GaussianFunction g(radius, 2.6f);
  const SpanI taps = g.DomainI();
  cv::Mat k(taps.Width(), 1, CV_32F);
  float sum = 0;
  for (int t = taps.Start(); t < taps.End(); ++t) sum += g(static_cast<float>(t));
  for (int t = taps.Start(); t < taps.End(); ++t) k.at<float>(t - taps.Start()) = g(static_cast<float>(t)) / sum;
  // The matrix wraps the pixels of src without copying them, hence the const_cast and the row step
  // in bytes taken from the stride. It is only read, and src must outlive it.
  const cv::Mat cvSrc(h, w, CV_32FC4, const_cast<Color4<float>*>(src.Row(0)), src.Stride() * sizeof(Color4<float>));
  cv::Mat blur;
  cv::sepFilter2D(cvSrc, blur, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  const cv::Mat want = cvSrc + (cvSrc - blur) * amount;
  float worst = 0;
  const int border = -taps.Start();
  // Within 3 pixels of the edge the two blurs depend on how each treats missing neighbours;
  // BORDER_CONSTANT reads zeros there. Only x from 3 to 33 and y from 3 to 25 are compared.
  for (int y = border; y < h - border; ++y) {
    for (int x = border; x < w - border; ++x) {
      const cv::Vec4f v = want.at<cv::Vec4f>(y, x);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(dst(x, y)[c] - v[c]));
    }
  }
  EXPECT_LT(worst, 1e-5f);  // the threshold plays no part, the fourth channel is sharpened too

  // Source and destination are now one image. Exact equality holds only if no blurred value is
  // computed from a pixel that has already been sharpened.
  Image<Color4<float>> inPlace = test::Copy(src);
  UnsharpMaskImage(UnsharpMask(radius, amount, 0.3f), false)(inPlace, inPlace, never);
  EXPECT_EQ(MaxDifference(inPlace, dst), 0.0f);
}

// With amount 0 the RGBA formula adds 0 x (src - blur), so the source must come back exactly
// whichever blur is used.
TEST(UnsharpMaskImageTest, NoAmountReturnsTheSource) {
  const Image<Color4<float>> rgba = test::RandomImage<Color4<float>>(15, 12, 2);
  const LabImage lab = RandomLab(15, 12, 3);
  for (bool edgePreserving : {false, true}) {
    SCOPED_TRACE(edgePreserving);
    const UnsharpMaskImage sharpen(UnsharpMask(1.2f, 0.0f, 0.0f), edgePreserving);
    Image<Color4<float>> out(15, 12);
    sharpen(rgba, out, never);
    EXPECT_EQ(MaxDifference(out, rgba), 0.0f);
    LabImage labOut(Image<Color4<float>>(15, 12));
    sharpen(lab, labOut, never);
    EXPECT_LT(MaxDifference<Color4<float>>(labOut, lab), 0.05f);  // through luminance and the cube-root table
  }
}

// A 9 x 5 Lab image of lightness 50 with brighter and darker pixels, so that
// the differences from the blur come in both signs and several sizes.
LabImage Spots() {
  Image<Color4<float>> image(9, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) image(x, y) = Color4<float>(50.0f, 10.0f - x, 2.0f * y, 1.0f);
  }
  // These lie 12 above, 10 below and 3 above the background. The 5 x 5 window of a radius 1 blur
  // around (4, 2) covers columns 2 to 6 and rows 0 to 4: it fits in the image and holds neither of
  // the other two spots, so the centre's difference comes from its own spot alone.
  image(4, 2)[0] = 62.0f;
  image(1, 1)[0] = 40.0f;
  image(7, 3)[0] = 53.0f;
  return LabImage(image);
}

TEST(UnsharpMaskImageTest, LabThresholdSoftensWithoutAJump) {
  const LabImage src = Spots();
  // Used only for its conversions between L* and linear luminance; no image is transformed with
  // it.
  const TransformImageColorspace t(TransformImageColorspace::RgbToRgb);
  Image<Color1<float>> y(9, 5);
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 9; ++i) y(i, j).v = t.linearL(src(i, j)[0]);
  }
  Image<Color1<float>> blur(9, 5);
  SpatiallyFilterImage{GaussianFunction(1.0f, 2.6f)}(y, blur, never);
  // Positive, because the centre is brighter than all its neighbours. With the thresholds below,
  // the centre's softened difference is d, 0.5 d, 0.001 d and then 0 three times, and the amount
  // of 1.5 multiplies that.
  const float d = y(4, 2).v - blur(4, 2).v;  // the largest difference
  const float amount = 1.5f;
  // Below, at and above the difference.
  const float thresholds[] = {0.0f, 0.5f * d, 0.999f * d, d, 1.001f * d, 2.0f * d};
  std::vector<float> centre;
  for (float threshold : thresholds) {
    SCOPED_TRACE(threshold);
    LabImage dst(Image<Color4<float>>(9, 5));
    UnsharpMaskImage(UnsharpMask(1.0f, amount, threshold), false)(src, dst, never);
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < 9; ++i) {
        const float di = y(i, j).v - blur(i, j).v;
        // A difference equal to the threshold gives 0 in either branch, so the strict comparison
        // causes no step.
        const float soft = std::fabs(di) < threshold ? 0.0f : (di > 0 ? di - threshold : di + threshold);
        EXPECT_NEAR(dst(i, j)[0], t.nonLinearL(y(i, j).v + amount * soft), 1e-3) << i << ", " << j;
        // At or below the threshold nothing is added, yet the lightness still travels to luminance
        // and back, which is why it is compared with a tolerance.
        if (std::fabs(di) <= threshold) {
          EXPECT_NEAR(dst(i, j)[0], src(i, j)[0], 0.05f) << i << ", " << j;
        }
        for (int c = 1; c < 4; ++c) EXPECT_EQ(dst(i, j)[c], src(i, j)[c]);
      }
    }
    centre.push_back(dst(4, 2)[0]);
  }
  // The indices follow the thresholds array: 0 is no threshold, 1 is half of d, 2 and 4 lie just
  // under and just over d, and 3 is d itself. A threshold that cut off without softening would
  // leave centre[2] sharpened by almost the full 1.5 d and centre[4] not at all.
  EXPECT_GT(centre[0], centre[1] + 1.0f);                 // sharpened less as the threshold grows
  EXPECT_NEAR(centre[2], centre[4], 0.05f);               // no jump across the threshold
  EXPECT_NEAR(centre[3], src(4, 2)[0], 0.05f);
}

// The uniform mask sharpens the lightness plane several pixels at a time:
// bit for bit the per-pixel formula, over rows that leave a tail, with
// thresholds below, at and above the differences.
TEST(UnsharpMaskImageTest, LabSharpeningIsThePerPixelFormulaExactly) {
  const LabImage src = RandomLab(23, 6, 9);
  const TransformImageColorspace t(TransformImageColorspace::RgbToRgb);
  Image<Color1<float>> y(23, 6), blur(23, 6);
  // The comparison at the end is exact, so the luminance plane and its blur have to be bit for bit
  // what the filter computes internally.
  for (int j = 0; j < 6; ++j) t.linearLToPlane(src.Row(j), y.Row(j), 23);
  SpatiallyFilterImage{GaussianFunction(1.3f, 2.6f)}(y, blur, never);
  // Taken from one real pixel, so that the third threshold equals that pixel's difference exactly
  // and the boundary case is hit without rounding. The last threshold, 1e9, suppresses every
  // difference.
  const float at = std::fabs(y(5, 2).v - blur(5, 2).v);
  for (const float threshold : {0.0f, 0.5f * at, at, 1e9f}) {
    SCOPED_TRACE(threshold);
    LabImage dst(Image<Color4<float>>(23, 6));
    // The negative amount pulls pixels toward the blur: at threshold 0 the result is 0.3 Y + 0.7
    // blur(Y), which shows that the sign of the amount is honoured.
    UnsharpMaskImage(UnsharpMask(1.3f, -0.7f, threshold), false)(src, dst, never);
    for (int j = 0; j < 6; ++j) {
      for (int i = 0; i < 23; ++i) {
        const float d = y(i, j).v - blur(i, j).v;
        const float soft = std::fabs(d) < threshold ? 0.0f : (d > 0 ? d - threshold : d + threshold);
        EXPECT_EQ(dst(i, j)[0], t.nonLinearL(y(i, j).v + -0.7f * soft)) << i << ", " << j;
      }
    }
  }
}

TEST(UnsharpMaskImageTest, SupportWidthIsTheBlursTapCount) {
  struct Case {
    float radius;
    int want;
  };
  // The reach is floor(2.6 radius) and the width twice that plus 1. For 0.3 the product 0.78 gives
  // reach 0 and one tap; for 1.54 the product 4.004 lies just above a whole number and gives 9.
  const Case cases[] = {{1.0f, 5}, {0.5f, 3}, {2.0f, 11}, {0.3f, 1}, {1.54f, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    for (bool edgePreserving : {false, true}) {
      EXPECT_EQ(UnsharpMaskImage(UnsharpMask(c.radius, 1, 0), edgePreserving).SupportWidth(), c.want);
    }
    // The 0.2 mask has a single tap, so the larger width has to come from the second entry. The
    // index image may be empty because the width depends on the masks alone.
    const Masks masks = {std::make_shared<UnsharpMask>(0.2f, 1, 0), std::make_shared<UnsharpMask>(c.radius, 1, 0)};
    EXPECT_EQ(SpatiallyVaryingUnsharpMaskImage(masks, Image<Color1<unsigned short>>(0, 0), never).SupportWidth(), c.want);
  }
  EXPECT_EQ(SpatiallyVaryingUnsharpMaskImage({}, Image<Color1<unsigned short>>(0, 0), never).SupportWidth(), 0);
}

// At x = 19 about 0.4 of the radius 2 kernel's weight falls on the bright side, so the plain blur
// is off by about 0.4 x 0.6 = 0.24 and that becomes the halo. The step of 0.6 is four range
// deviations of 0.15, so the edge-preserving blur hardly mixes the sides.
TEST(UnsharpMaskImageTest, EdgePreservingBlurLeavesNoHaloAtAStrongEdge) {
  Image<Color4<float>> step(40, 12);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) step(x, y) = Color4<float>(x < 20 ? 0.2f : 0.8f, 1.0f);
  }
  float overshoot[2];
  for (bool edgePreserving : {false, true}) {
    Image<Color4<float>> out(40, 12);
    UnsharpMaskImage(UnsharpMask(2.0f, 1.0f, 0.0f), edgePreserving)(step, out, never);
    float worst = 0;
    // Row 6 keeps the blur's vertical reach of 5 inside the 12 rows.
    for (int x = 0; x < 40; ++x) worst = std::max(worst, std::fabs(out(x, 6)[0] - step(x, 6)[0]));
    overshoot[edgePreserving] = worst;
  }
  EXPECT_GT(overshoot[0], 0.1f);
  EXPECT_LT(overshoot[1], 0.3f * overshoot[0]);
}

TEST(UnsharpMaskImageTest, AMoveTakesTheKernelsAndKeepsTheSettings) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(12, 10, 4);
  const LabImage lab = RandomLab(12, 10, 5);
  for (bool edgePreserving : {false, true}) {
    SCOPED_TRACE(edgePreserving);
    UnsharpMaskImage original(UnsharpMask(1.3f, 0.7f, 0.01f), edgePreserving);
    Image<Color4<float>> before(12, 10);
    original(src, before, never);
    UnsharpMaskImage moved(std::move(original));
    Image<Color4<float>> after(12, 10);
    moved(src, after, never);
    EXPECT_EQ(MaxDifference(before, after), 0.0f);
    // The width is still answered after the move, since it follows from the settings, which the
    // source object keeps.
    EXPECT_EQ(original.SupportWidth(), moved.SupportWidth());

    Image<Color4<float>> untouched = test::ConstantImage<Color4<float>>(12, 10, 0.25f);
    LabImage labUntouched(test::ConstantImage<Color4<float>>(12, 10, 0.25f));
    ExpectEngineError([&] { original(src, untouched, never); }, "Invalid filter setting (0097)");
    ExpectEngineError([&] { original(lab, labUntouched, never); }, "Invalid filter setting (0097)");
    EXPECT_EQ(untouched(0, 0)[0], 0.25f);
    EXPECT_EQ(labUntouched(0, 0)[0], 0.25f);

    // Starts with another radius, amount and threshold, and with the plain blur even in the
    // edge-preserving round, so equal output proves that the assignment replaced all of them.
    UnsharpMaskImage assigned(UnsharpMask(3.0f, 0.1f, 0.0f), false);
    assigned = std::move(moved);
    assigned(src, after, never);
    EXPECT_EQ(MaxDifference(before, after), 0.0f);
    ExpectEngineError([&] { moved(src, untouched, never); }, "Invalid filter setting (0097)");
  }
}

// One destination lacks a row and the other a column, so both dimensions are covered.
TEST(UnsharpMaskImageTest, RefusesASmallDestinationBeforeWriting) {
  const UnsharpMaskImage sharpen(UnsharpMask(1.0f, 1.0f, 0.0f), false);
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(8, 6, 1);
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(8, 5, 0.25f);
  ExpectEngineError([&] { sharpen(src, small, never); }, "Buffer size mismatch (0010)");
  LabImage labSmall(test::ConstantImage<Color4<float>>(7, 6, 0.25f));
  ExpectEngineError([&] { sharpen(LabImage(src), labSmall, never); }, "Buffer size mismatch (0010)");
  EXPECT_EQ(small(0, 0)[0], 0.25f);
  EXPECT_EQ(labSmall(0, 0)[0], 0.25f);
}

// ---- Spatially varying ----

Image<Color1<unsigned short>> Halves(int width, int height) {
  // An even width splits equally: for 24, columns 0 to 11 name mask 0 and columns 12 to 23 name
  // mask 1.
  Image<Color1<unsigned short>> index(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) index(x, y).v = x < width / 2 ? 0 : 1;
  }
  return index;
}

TEST(SpatiallyVaryingUnsharpMaskImageTest, OneMaskIsThePlainMask) {
  // An error in the blur reaches the output multiplied by the amount, so the RGBA bound below
  // grows with it: 1.5 x 2^-12 x 1.9, about 0.0007.
  const UnsharpMask mask(1.4f, 0.9f, 0.002f);
  Image<Color1<unsigned short>> zeros(21, 13);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 21; ++x) zeros(x, y).v = 0;
  }
  const SpatiallyVaryingUnsharpMaskImage one({std::make_shared<UnsharpMask>(mask)}, zeros, never);
  const UnsharpMaskImage plain(mask, false);
  const Image<Color4<float>> rgba = test::RandomImage<Color4<float>>(21, 13, 6);
  Image<Color4<float>> got(21, 13), want(21, 13);
  one(rgba, got, never);
  plain(rgba, want, never);
  // The index table's blur normalises with the approximate reciprocal.
  EXPECT_LT(MaxDifference(got, want), 1.5f * std::ldexp(1.0f, -12) * (1 + mask.Amount()));
  const LabImage lab = RandomLab(21, 13, 7);
  LabImage labGot(Image<Color4<float>>(21, 13)), labWant(Image<Color4<float>>(21, 13));
  one(lab, labGot, never);
  plain(lab, labWant, never);
  EXPECT_LT(MaxDifference<Color4<float>>(labGot, labWant), 1e-3f);
}

TEST(SpatiallyVaryingUnsharpMaskImageTest, EachPixelTakesTheAmountAndThresholdOfItsMask) {
  // Equal radii give one blur, so each half must match the plain mask of its
  // own settings.
  const UnsharpMask left(1.2f, 0.5f, 0.0f);
  const UnsharpMask right(1.2f, 2.0f, 0.01f);
  const SpatiallyVaryingUnsharpMaskImage varying({std::make_shared<UnsharpMask>(left), std::make_shared<UnsharpMask>(right)},
                                                 Halves(24, 10), never);
  const Image<Color4<float>> rgba = test::RandomImage<Color4<float>>(24, 10, 9);
  const LabImage lab = RandomLab(24, 10, 10);
  Image<Color4<float>> got(24, 10);
  varying(rgba, got, never);
  LabImage labGot(Image<Color4<float>>(24, 10));
  varying(lab, labGot, never);
  for (const UnsharpMask& m : {left, right}) {
    Image<Color4<float>> want(24, 10);
    UnsharpMaskImage(m, false)(rgba, want, never);
    LabImage labWant(Image<Color4<float>>(24, 10));
    UnsharpMaskImage(m, false)(lab, labWant, never);
    // The amounts differ, so they tell which half belongs to this mask. The plain filter still
    // runs over the full image, because pixels beside column 12 blur across the boundary.
    const int from = m.Amount() == left.Amount() ? 0 : 12;
    for (int y = 0; y < 10; ++y) {
      for (int x = from; x < from + 12; ++x) {
        for (int c = 0; c < 4; ++c) {
          EXPECT_NEAR(got(x, y)[c], want(x, y)[c], 2e-3f) << x << ", " << y;
          EXPECT_NEAR(labGot(x, y)[c], labWant(x, y)[c], 1e-3f) << x << ", " << y;
        }
      }
    }
  }
}

TEST(SpatiallyVaryingUnsharpMaskImageTest, RefusesBadMasksAndIndicesBeforeWriting) {
  const Masks two = {std::make_shared<UnsharpMask>(1.0f, 1, 0), std::make_shared<UnsharpMask>(2.0f, 1, 0)};
  Image<Color1<unsigned short>> index = Halves(6, 4);
  // The last pixel gets 2, the smallest value that two masks do not allow, so the check has to
  // cover the whole index image.
  index(5, 3).v = 2;
  ExpectEngineError([&] { (void)SpatiallyVaryingUnsharpMaskImage(two, index, never); }, "Invalid filter setting (0097)");
  ExpectEngineError([&] { (void)SpatiallyVaryingUnsharpMaskImage({nullptr}, Halves(1, 1), never); },
                    "Invalid filter setting (0097)");

  const SpatiallyVaryingUnsharpMaskImage filter(two, Halves(6, 4), never);
  // Source and destination agree at 7 x 4 and only the index image is 6 wide, which singles out
  // the 0030 error. Further down the source fits the index and the destination is a row short,
  // which gives 0010.
  const Image<Color4<float>> wide = test::RandomImage<Color4<float>>(7, 4, 1);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(7, 4, 0.25f);
  ExpectEngineError([&] { filter(wide, dst, never); }, "Buffer size mismatch (0030)");
  LabImage labDst(test::ConstantImage<Color4<float>>(7, 4, 0.25f));
  ExpectEngineError([&] { filter(LabImage(wide), labDst, never); }, "Buffer size mismatch (0030)");
  const Image<Color4<float>> fits = test::RandomImage<Color4<float>>(6, 4, 1);
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(6, 3, 0.25f);
  ExpectEngineError([&] { filter(fits, small, never); }, "Buffer size mismatch (0010)");
  EXPECT_EQ(dst(0, 0)[0], 0.25f);
  EXPECT_EQ(labDst(0, 0)[0], 0.25f);
  EXPECT_EQ(small(0, 0)[0], 0.25f);
}

}  // namespace
}  // namespace LFE
