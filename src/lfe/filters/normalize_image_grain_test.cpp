/*
 * Tests grain synthesis and grain measurement against values worked out by hand. Synthesis is
 * checked exactly on a 3 x 3 image with a known seed, and by its mean and deviation on a large
 * flat image. Measurement is checked on Gaussian noise, for which the blur differences have known
 * deviations. Most tests turn the linear flag off, so that differences can be read directly from
 * lightness; the linear path gets bounds of its own.
 */
#include "lfe/filters/normalize_image_grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;

// Only the amplitudes that the normaliser reads are set.
ImageGrainStatistics Amplitudes(float fine, float coarse) { return ImageGrainStatistics(0, 200, fine, 0, coarse, 0); }

// Lightness is constant, so any deviation from it in the output is grain. The other channels vary
// with position, so a pixel copied from the wrong place shows.
LabImage FlatLab(int width, int height, float L) {
  Image<Color4<float>> image(width, height, width + 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y) = Color4<float>(L, 0.1f * x, -0.2f * y, 0.5f + x);
  }
  return LabImage(image);
}

TEST(NormalizeImageGrainTest, ThreeByThreeGetsOneCoarseSplat) {
  const LabImage src = FlatLab(3, 3, 50);
  LabImage dst(Image<Color4<float>>(3, 3));
  SRand(1);
  // Only the centre of a 3 x 3 image has eight neighbours, which leaves a single splat. The fine
  // amplitude is 0, so the later draws add nothing.
  NormalizeImageGrain(2.0f, false)(Amplitudes(0, 0.5f), src, dst, never);
  // The first two draws of seed 1 are 41 and 18467.
  const float b = static_cast<float>(41 + 18467 - 32767) * 6.103888e-05f * (0.5f * 2.0f);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Steps from the centre: 0 is the centre itself, 1 an edge neighbour and 2 a corner.
      const int away = std::abs(x - 1) + std::abs(y - 1);
      const float want = away == 0 ? b : away == 1 ? b / 2 : b / 3;
      EXPECT_NEAR(dst(x, y)[0] - 50.0f, want, 1e-5f);
      EXPECT_EQ(dst(x, y)[1], src(x, y)[1]);
      EXPECT_EQ(dst(x, y)[3], src(x, y)[3]);
    }
  }
}

TEST(NormalizeImageGrainTest, StrengthZeroReturnsTheSource) {
  LabImage src(test::RandomImage<Color4<float>>(7, 5, 1, 3, 0.0f, 100.0f));
  const TransformImageColorspace lab(TransformImageColorspace::RgbToLab);
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear);
    LabImage dst(Image<Color4<float>>(7, 5));
    NormalizeImageGrain(0.0f, linear)(Amplitudes(0.3f, 0.3f), src, dst, never);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        // Linear: there and back through the cube-root table, whose samples
        // lie 3 / 65534 apart: L moves by at most 116 times that spacing
        // times the cube root's slope.
        if (linear) {
          const float Y = lab.linearL(src(x, y)[0]);
          const float slope = Y > TransformImageColorspace::kEpsilon ? std::pow(Y, -2.0f / 3) / 3 : 7.787038f;
          // For Y = 0.184 the slope is about 1.03 and the bound about 0.0056.
          EXPECT_NEAR(dst(x, y)[0], src(x, y)[0], 116 * 3.0f / 65534 * slope + 1e-4f);
        } else {
          EXPECT_EQ(dst(x, y)[0], src(x, y)[0]);
        }
        EXPECT_EQ(dst(x, y)[2], src(x, y)[2]);
      }
    }
  }
}

TEST(NormalizeImageGrainTest, FineGrainHasMeanZeroAndTheTriangularDeviation) {
  const LabImage src = FlatLab(256, 256, 40);
  LabImage dst(Image<Color4<float>>(256, 256));
  const float amplitude = 0.5f;
  // No seed is set, so the tolerances must suit any stretch of the sequence. The mean of 65536
  // pixels has a standard error of 0.8166 / 256 = 0.0032 amplitudes, well inside the 0.02 allowed.
  NormalizeImageGrain(1.0f, false)(Amplitudes(amplitude, 0), src, dst, never);
  double sum = 0, squares = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const double d = dst(x, y)[0] - 40.0;
      sum += d;
      squares += d * d;
    }
  }
  const double n = 256.0 * 256.0;
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.02 * amplitude);
  // The sum of two uniform numbers on [-1, 1] has variance 1/3 + 1/3, and the root of 2/3 is about
  // 0.8165.
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.8166 * amplitude, 0.01 * 0.8166 * amplitude);

  // With the linear flag the amplitude is in linear luminance.
  LabImage linearDst(Image<Color4<float>>(256, 256));
  NormalizeImageGrain(1.0f, true)(Amplitudes(0.01f, 0), src, linearDst, never);
  const TransformImageColorspace lab(TransformImageColorspace::RgbToLab);
  double ySquares = 0;
  const double y0 = lab.linearL(40);
  for (int y = 0; y < 256; ++y) {
    // The output is converted to luminance before measuring, because equal steps of luminance are
    // unequal steps of lightness.
    for (int x = 0; x < 256; ++x) ySquares += std::pow(lab.linearL(linearDst(x, y)[0]) - y0, 2);
  }
  EXPECT_NEAR(std::sqrt(ySquares / n), 0.8166 * 0.01, 0.02 * 0.8166 * 0.01);
}

TEST(NormalizeImageGrainTest, MeasuresWhiteNoiseAsTheClosedForms) {
  const float sigma = 2.0f;
  Image<Color4<float>> image(300, 300);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(50.0f, sigma);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) image(x, y) = Color4<float>(noise(rng), 0, 0, 1);
  }
  const ImageGrainStatistics s =
      NormalizeImageGrain(1.0f, false).CalculateGrainStatistics(LabImage(image), 200, -3, never);
  EXPECT_EQ(s.lambda, -3.0f);
  EXPECT_EQ(s.reference, 200.0f);
  // sqrt(72 / 81) and 60 / 225 of sigma; a mean absolute value is sqrt(2 /
  // pi) of the RMS for Gaussian differences.
  const float fine = std::sqrt(72.0f / 81.0f) * sigma;
  // The 5 x 5 mean less the 3 x 3 mean weighs 9 pixels by 16/225 and the other 16 by 9/225. The
  // squares add up to 2304 + 1296 = 3600, whose root is 60.
  const float coarse = 60.0f / 225.0f * sigma;
  EXPECT_NEAR(s.fineRms, fine, 0.02f * fine);
  EXPECT_NEAR(s.coarseRms, coarse, 0.02f * coarse);
  EXPECT_NEAR(s.fineMean, std::sqrt(2 / M_PI) * fine, 0.02f * fine);
  EXPECT_NEAR(s.coarseMean, std::sqrt(2 / M_PI) * coarse, 0.02f * coarse);
}

TEST(NormalizeImageGrainTest, UpdatedStatisticsScaleWithTheReference) {
  const NormalizeImageGrain grain;
  const ImageGrainStatistics record(12, 200, 0.003f, 0.0067f, 0.0015f, 0.0038f);
  EXPECT_EQ(grain.CreateUpdatedGrainStatistics(record, 200), record);
  // Doubling a float is exact, so the doubled literals can be compared without a tolerance.
  EXPECT_EQ(grain.CreateUpdatedGrainStatistics(record, 400),
            ImageGrainStatistics(12, 400, 0.006f, 0.0134f, 0.003f, 0.0076f));
}

TEST(NormalizeImageGrainTest, RefusesASmallDestinationAndStopsWhenCancelled) {
  const LabImage src = FlatLab(6, 5, 50);
  LabImage small(test::ConstantImage<Color4<float>>(6, 4, 1.0f));
  ExpectEngineError([&] { NormalizeImageGrain()(Amplitudes(1, 1), src, small, never); }, "Buffer size mismatch (0010)");
  // The pixel keeps its old value, which shows that the refusal came before any write.
  EXPECT_EQ(small(0, 0)[0], 1.0f);
  test::CancelAt third(3);
  LabImage dst(Image<Color4<float>>(6, 5));
  // The full call polls 5 + 3 + 5 = 13 times on five rows, once per row of each pass, so a third
  // poll falls while the working signal is still being built.
  EXPECT_THROW(NormalizeImageGrain()(Amplitudes(1, 1), src, dst, third), CancelException);
}

}  // namespace
}  // namespace LFE
