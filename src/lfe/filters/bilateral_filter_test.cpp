/*
 * Checks two bilateral filters, the separable one and the bilateral grid, against slow
 * double-precision references written out in the test. Images are unpacked into packed row-major
 * double arrays, moved to YUV with the library's own matrices, filtered by the reference, moved
 * back and compared: by largest difference for the separable filter, by signal-to-noise ratio for
 * the grid, which approximates. Further tests pin down support widths, grid sizes, rejected
 * kernels, moved-from objects, undersized buffers and cancellation. The choice of processor
 * kernels is shared state, so tests that switch it go through OnBothKernelSets, which leaves the
 * best kernels selected.
 */
#include "lfe/filters/bilateral_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {
namespace {

using test::Channel;
using Pixels = std::vector<std::array<double, 4>>;
using test::never;

// Runs the body once on the processor's best kernels and once on the
// baseline ones.
template <class F>
void OnBothKernelSets(F body) {
  // The body has to call the filter itself: the grid code picks its kernels on each call, so
  // results computed outside the body would not exercise the switch.
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaselineKernels(baseline);
    body();
  }
  // The setting outlives this call, so without the reset later tests would go on running with the
  // baseline kernels.
  detail::UseBaselineKernels(false);
}

// Multiplies the colour lanes by the 3 x 3 matrix, taking m(row, column), and carries the fourth
// lane over unchanged, as the colour conversions around the references need.
Pixels Apply(const ColorspaceTransformation& m, const Pixels& in) {
  Pixels out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    for (int r = 0; r < 3; ++r) out[i][r] = m(r, 0) * in[i][0] + m(r, 1) * in[i][1] + m(r, 2) * in[i][2];
    out[i][3] = in[i][3];
  }
  return out;
}

// Widens the floats to double and packs the rows without padding, so pixel (x, y) is at y * width
// + x whatever the image's own row layout. The references and MaxDifference index by that rule.
Pixels PixelsOf(const Image<Color4<float>>& image) {
  Pixels p;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) p.push_back({image(x, y)[0], image(x, y)[1], image(x, y)[2], image(x, y)[3]});
  }
  return p;
}

// The table entry for a difference at position p (in samples from the
// table's start, before the half-sample offset), or 0 outside the domain.
double TableWeight(const RasterFunction& table, double p) {
  // Entries sit at half-sample positions, so p = 3.2 gives 2.7 and entry 3. Halves go to the even
  // neighbour under the default rounding mode: p = 0 gives -0.5 and entry 0, p = 4095 gives 4094.5
  // and entry 4094.
  const double offset = p - 0.5;
  // Written as a negated range test so that a NaN position also yields weight 0 instead of
  // reaching the cast to an index.
  if (!(offset >= -0.5 && offset <= 4094.5)) return 0.0;
  return table.RasterPtr()[static_cast<int>(std::nearbyint(offset))];
}

// The separable bilateral filter written plainly in double from its
// definition: YUV, then per iteration a horizontal and a vertical pass over
// the union footprint with table-driven range weights, exact division.
Pixels ReferenceBilateral(const Image<Color4<float>>& src, const BilateralFilter& f) {
  const int w = src.Width();
  const int h = src.Height();
  const SpanI fy = f.SpatialFilterY().DomainI();
  const SpanI fuv = f.SpatialFilterUV().DomainI();
  // Both kernels are walked over one common range, with the end exclusive. For spatial deviations
  // 1.2 and 0.7 the reaches are 3 and 1, so k runs from -3 to 3. The range matters for alpha too,
  // which is averaged over all of it.
  const int s0 = std::min(fy.Start(), fuv.Start());
  const int e1 = std::max(fy.End(), fuv.End());
  const RasterFunction rangeY(f.RangeFilterY(), 4096);
  // The chrominance table is addressed by squared distance, which is why the lookup below passes
  // dU * dU + dV * dV without taking a root.
  const DomainSqrtFunction sq(f.RangeFilterUV());
  const RasterFunction rangeUV(sq, 4096);
  // Divisor for the squared chrominance distance, 2.273284. With dU = 0.3 and dV = 0.4 the table
  // is asked for 0.25 / 2.273284, about 0.11.
  const double q = 0.872 * 0.872 + 1.23 * 1.23;
  Pixels p = Apply(ColorspaceTransformation::RGBtoYUV(), PixelsOf(src));
  for (int it = 0; it < f.NumIterations(); ++it) {
    // The vertical pass reads the horizontal pass's output, and its range weights come from those
    // already filtered values too. Swapping the passes would therefore change the result, unlike
    // with a plain Gaussian blur.
    for (bool down : {false, true}) {
      Pixels out(p.size());
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const auto& c = p[static_cast<size_t>(y) * w + x];
          std::array<double, 4> sum{}, weight{};
          for (int k = s0; k < e1; ++k) {
            const int nx = down ? x : x + k;
            const int ny = down ? y + k : y;
            // Neighbours outside the image are left out of both the sum and the weight, so border
            // pixels are averaged over what remains. In a 5 x 1 image the vertical pass sees just
            // the pixel itself.
            if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
            const auto& n = p[static_cast<size_t>(ny) * w + nx];
            const double dY = c[0] - n[0];
            const double dU = c[1] - n[1];
            const double dV = c[2] - n[2];
            const double rY = TableWeight(rangeY, (dY - rangeY.DomainStart()) / rangeY.Spacing());
            const double rC =
                TableWeight(rangeUV, ((dU * dU + dV * dV) / q - rangeUV.DomainStart()) / rangeUV.Spacing());
            // Y has its own range weight, while U and V share one so that they are averaged alike.
            // Alpha has weight 1 throughout, which makes it a plain mean over the part of the
            // footprint inside the image.
            const double wk[4] = {rY * f.SpatialFilterY()(static_cast<float>(k)),
                                  rC * f.SpatialFilterUV()(static_cast<float>(k)),
                                  rC * f.SpatialFilterUV()(static_cast<float>(k)), 1.0};
            for (int ch = 0; ch < 4; ++ch) {
              sum[ch] += wk[ch] * n[ch];
              weight[ch] += wk[ch];
            }
          }
          for (int ch = 0; ch < 4; ++ch) out[static_cast<size_t>(y) * w + x][ch] = sum[ch] / weight[ch];
        }
      }
      // Results are collected in a separate array and handed over after the pass, because
      // neighbours still to be visited need the unfiltered values.
      p = out;
    }
  }
  return Apply(ColorspaceTransformation::YUVtoRGB(), p);
}

// Takes the maximum over all four lanes, alpha included, so one bad pixel cannot be hidden by
// averaging. `want` must be packed with the width of `got`.
double MaxDifference(const Image<Color4<float>>& got, const Pixels& want) {
  double worst = 0;
  for (int y = 0; y < got.Height(); ++y) {
    for (int x = 0; x < got.Width(); ++x) {
      for (int c = 0; c < 4; ++c) {
        worst = std::max(worst, std::fabs(got(x, y)[c] - want[static_cast<size_t>(y) * got.Width() + x][c]));
      }
    }
  }
  return worst;
}

// The second Gaussian argument limits the domain in units of the deviation: 1.2 with 2.6 ends at
// 3.12, a reach of three pixels. rangeExtent changes the range kernels alone and leaves the
// footprint as it is.
BilateralFilter Descriptor(float spatialY, float rangeY, float spatialUV, float rangeUV, int iterations,
                           float rangeExtent = 2.6f) {
  return BilateralFilter(GaussianFunction(spatialY, 2.6f), GaussianFunction(rangeY, rangeExtent),
                         GaussianFunction(spatialUV, 2.6f), GaussianFunction(rangeUV, rangeExtent), iterations);
}

TEST(BilaterallyFilterImageTest, MatchesADoublePrecisionEvaluationWithinTheReciprocalsError) {
  struct Case {
    int width, height, iterations;
    float spatialY, rangeY, spatialUV, rangeUV;
  };
  // Narrow range kernels, so that many differences fall outside their
  // domains; footprints wider than some of the images.
  const Case cases[] = {
      {23, 17, 1, 1.2f, 0.15f, 0.7f, 0.3f}, {23, 17, 2, 0.7f, 0.3f, 1.2f, 0.2f}, {5, 1, 2, 1.2f, 0.4f, 2.0f, 0.3f},
      {1, 6, 1, 1.2f, 0.4f, 0.7f, 0.3f},    {40, 9, 3, 1.6f, 0.25f, 1.6f, 0.5f},
  };
  OnBothKernelSets([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.iterations << " iterations");
      const Image<Color4<float>> src = test::RandomImage<Color4<float>>(c.width, c.height, 7);
      const BilateralFilter f = Descriptor(c.spatialY, c.rangeY, c.spatialUV, c.rangeUV, c.iterations);
      Image<Color4<float>> dst(c.width, c.height, c.width + 5);
      BilaterallyFilterImage{f}(src, dst, never);
      EXPECT_LT(MaxDifference(dst, ReferenceBilateral(src, f)), 2e-3);
    }
  });
}

// With equal pixels the range weights no longer vary and the weighted mean is the colour itself,
// so what remains is the error of the YUV round trip and the arithmetic. Two iterations on a
// shared source and destination would show a pass reading pixels it had already overwritten.
TEST(BilaterallyFilterImageTest, KeepsAConstantColourAndFiltersInPlace) {
  const BilateralFilter f = Descriptor(1.5f, 0.1f, 1.5f, 0.1f, 2);
  Image<Color4<float>> image = test::ConstantImage<Color4<float>>(19, 11, 0.0f);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 19; ++x) image(x, y) = Color4<float>(0.3f, 0.6f, 0.2f, 0.8f);
  }
  BilaterallyFilterImage{f}(image, image, never);
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 19; ++x) {
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(image(x, y)[c], (std::array{0.3f, 0.6f, 0.2f, 0.8f})[c], 1e-3);
    }
  }
}

// A grey step of height `step` at x = 10 of a 20 x 5 image.
Image<Color4<float>> Step(float step) {
  Image<Color4<float>> image(20, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 20; ++x) image(x, y) = Color4<float>(x < 10 ? 0.2f : 0.2f + step, 1.0f);
  }
  return image;
}

// Grey pixels have no chrominance, so the luminance range kernel alone has to hold the edge.
// Across the large step the far side weighs about 1.5e-8 and can shift a pixel by no more than
// about 1e-8, far inside the tolerance of 1e-3.
TEST(BilaterallyFilterImageTest, KeepsAStepInTheRangeKernelsTailAndBlursASmallOne) {
  // 0.6 is six deviations out, inside the domain of seven: weight 1.5e-8.
  const BilateralFilter sharp = Descriptor(1.5f, 0.1f, 1.5f, 0.1f, 1, 7.0f);
  const Image<Color4<float>> big = Step(0.6f);
  Image<Color4<float>> kept(20, 5);
  BilaterallyFilterImage{sharp}(big, kept, never);
  for (int x = 8; x < 12; ++x) EXPECT_NEAR(kept(x, 2)[0], big(x, 2)[0], 1e-3) << x;

  // 0.1 against a range deviation of 1: weights within 0.5 % of 1.
  const BilateralFilter wide = Descriptor(1.5f, 1.0f, 1.5f, 1.0f, 1);
  const Image<Color4<float>> small = Step(0.1f);
  Image<Color4<float>> blurred(20, 5);
  BilaterallyFilterImage{wide}(small, blurred, never);
  Image<Color4<float>> plain(20, 5);
  SpatiallyFilterImage(GaussianFunction(1.5f, 2.6f))(small, plain, never);
  // Guards against an empty comparison: the plain blur must really move the pixel beside the edge.
  // With deviation 1.5 and reach 3 the bright side holds about 1.35 of a total weight of 3.69,
  // which shifts pixel 9 by about 0.036.
  EXPECT_GT(std::fabs(plain(9, 2)[0] - small(9, 2)[0]), 0.02f);
  for (int x = 0; x < 20; ++x) EXPECT_NEAR(blurred(x, 2)[0], plain(x, 2)[0], 1e-3) << x;
}

// Zero iterations still convert to YUV and back, so the expected image is the double-precision
// round trip and not the source itself.
TEST(BilaterallyFilterImageTest, NoIterationsIsTheRoundTripThroughYuv) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(9, 7, 3);
  Image<Color4<float>> dst(9, 7);
  BilaterallyFilterImage(Descriptor(1.5f, 0.1f, 1.5f, 0.1f, 0))(src, dst, never);
  const Pixels want = Apply(ColorspaceTransformation::YUVtoRGB(), Apply(ColorspaceTransformation::RGBtoYUV(), PixelsOf(src)));
  EXPECT_LT(MaxDifference(dst, want), 1e-6);
}

// Each iteration widens the support by the union footprint less one, starting from the pixel
// itself: two iterations of a 5-wide kernel give 2 x 4 + 1 = 9. Negative counts behave like zero
// and give 1.
TEST(BilaterallyFilterImageTest, SupportWidthCoversEveryIteration) {
  struct Case {
    float spatialY, spatialUV;
    int iterations, want;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1, 5},   // [-2, 2]
      {1.0f, 1.0f, 2, 9},   // each iteration reaches two pixels further
      {1.2f, 0.7f, 1, 7},   // the union: [-3, 3] and [-1, 1]
      {0.7f, 1.2f, 3, 19},  // 3 x 6 + 1
      {1.0f, 1.0f, 0, 1},
      {1.0f, 1.0f, -2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spatialY << ", " << c.spatialUV << ", " << c.iterations);
    EXPECT_EQ(BilaterallyFilterImage(Descriptor(c.spatialY, 0.1f, c.spatialUV, 0.1f, c.iterations)).SupportWidth(),
              c.want);
  }
}

TEST(BilaterallyFilterImageTest, RefusesASmallDestinationBeforeWriting) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(6, 5, 1);
  // One size is too narrow and the other too low, so each dimension has to be checked on its own.
  // The fill value 0.25 shows whether the refusal came before writing.
  for (SizeI size : {SizeI(5, 5), SizeI(6, 4)}) {
    Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(size.width, size.height, 0.25f);
    ExpectEngineError([&] { BilaterallyFilterImage(Descriptor(1, 0.1f, 1, 0.1f, 1))(src, dst, never); },
                      "Buffer size mismatch (0010)");
    EXPECT_EQ(dst(0, 0)[0], 0.25f);
  }
}

// ---- The bilateral grid ----

BilaterallyFilterImageLargeKernel Grid(float sigmaS, float sigmaR, float rangeMax = 1.0f) {
  // Luminance and chrominance get the same deviations, though the grid reads its settings from the
  // luminance kernels alone. The value range starts at 0, so rangeMax / sigmaR sets the number of
  // value layers.
  return BilaterallyFilterImageLargeKernel(Descriptor(sigmaS, sigmaR, sigmaS, sigmaR, 1), 0.0f, rangeMax);
}

// For 100 pixels at deviation 10 the last one is at 9.9 cells: floor(9.9) + 5 = 14. Splatting adds
// 2.5 and truncates, so that pixel lands in cell 12 and leaves cell 13 as the outer border the
// blur needs. The depth is floor(1 / 0.1) + 3 = 13.
TEST(BilaterallyFilterImageLargeKernelTest, SizesTheGridBySigma) {
  const auto g = Grid(10.0f, 0.1f).GridSizeFor(100, 100);
  EXPECT_EQ(g.height, 14);
  EXPECT_EQ(g.width, 14);
  EXPECT_EQ(g.depth, 13);
  const auto h = Grid(4.0f, 0.15f, 1.2f).GridSizeFor(33, 9);
  EXPECT_EQ(h.height, 7);   // floor(8 / 4) + 5
  EXPECT_EQ(h.width, 13);   // floor(32 / 4) + 5
  EXPECT_EQ(h.depth, 11);   // floor(1.2 / 0.15) + 3
}

TEST(BilaterallyFilterImageLargeKernelTest, KeepsAConstantImage) {
  const Image<Color1<float>> half = test::ConstantImage<Color1<float>>(37, 23, 0.5f);
  OnBothKernelSets([&] {
    // At 0.7 the cells are finer than the pixels: columns 0, 1 and 2 splat to cells 2, 3 and 5.
    // Pixel 1 reads back between cells 3 and 4, and cell 4 has a count solely because the blur
    // spreads its neighbours into it. Otherwise its 0 would pull the result below 0.5.
    for (float sigmaS : {5.0f, 0.7f}) {
      Image<Color1<float>> out(37, 23);
      Grid(sigmaS, 0.1f)(half, out, never);
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) EXPECT_FLOAT_EQ(out(x, y).v, 0.5f);
      }
    }
  });
}

// A smooth image with a sharp edge: a gentle slope in both directions, 0.45
// higher inside a disc.
float SmoothWithEdges(int x, int y) {
  const float dx = static_cast<float>(x) - 30.0f;
  const float dy = static_cast<float>(y) - 26.0f;
  const float base = 0.2f + 0.004f * static_cast<float>(x) + 0.002f * static_cast<float>(y);
  // The disc around (30, 26) has a radius of about 17.3. Values peak near 0.9 on the 64 x 56 test
  // image, so they stay inside the grid's range of 0 to 1 and clamping plays no part.
  return dx * dx + dy * dy < 300.0f ? base + 0.45f : base;
}

// Brute-force Gaussian cross-bilateral filter in double precision.
std::vector<double> CrossBilateral(const std::vector<double>& src, const std::vector<double>& guide, int w, int h,
                                   double sigmaS, double sigmaR) {
  std::vector<double> out(src.size());
  // The window is cut at three deviations, 12 pixels each way for sigmaS = 4, and clipped to the
  // image below. The centre pixel contributes weight exp(0) = 1, so the final division never meets
  // a zero weight.
  const int reach = static_cast<int>(std::ceil(3 * sigmaS));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0, weight = 0;
      const double g = guide[static_cast<size_t>(y) * w + x];
      for (int j = std::max(0, y - reach); j <= std::min(h - 1, y + reach); ++j) {
        for (int i = std::max(0, x - reach); i <= std::min(w - 1, x + reach); ++i) {
          // The range term compares guide values while the sum averages source values. Passing the
          // same array for both gives the ordinary bilateral filter.
          const double d = guide[static_cast<size_t>(j) * w + i] - g;
          const double s = ((i - x) * (i - x) + (j - y) * (j - y)) / (2 * sigmaS * sigmaS);
          const double wk = std::exp(-s - d * d / (2 * sigmaR * sigmaR));
          sum += wk * src[static_cast<size_t>(j) * w + i];
          weight += wk;
        }
      }
      out[static_cast<size_t>(y) * w + x] = sum / weight;
    }
  }
  return out;
}

// The peak value is taken as 1, so 30 dB means a mean squared error of 0.001, or about 0.032 root
// mean square. Identical inputs give infinity, which passes a lower bound. `b` needs at least as
// many entries as `a`.
double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(1.0 / (se / static_cast<double>(a.size())));
}

TEST(BilaterallyFilterImageLargeKernelTest, GuidedAndColourFormsApproximateABruteForceBilateral) {
  const int w = 64;
  const int h = 56;
  const float sigmaS = 4.0f;
  const float sigmaR = 0.1f;
  const auto grid = Grid(sigmaS, sigmaR);

  // Guided: the guide has the edges, the source is a different smooth image.
  Image<Color1<float>> guide(w, h, w + 3);
  Image<Color1<float>> src(w, h, w + 1);
  std::vector<double> g, s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guide(x, y).v = SmoothWithEdges(x, y);
      src(x, y).v = guide(x, y).v * 0.8f + 0.1f * std::sin(0.05f * static_cast<float>(x + 2 * y));
      g.push_back(guide(x, y).v);
      s.push_back(src(x, y).v);
    }
  }
  // Computed once outside the kernel switch, since the reference does not depend on it and is the
  // slow part.
  const std::vector<double> want = CrossBilateral(s, g, w, h, sigmaS, sigmaR);
  OnBothKernelSets([&] {
    Image<Color1<float>> out(w, h);
    grid(src, guide, out, never);
    std::vector<double> got;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) got.push_back(out(x, y).v);
    }
    EXPECT_GE(Psnr(got, want), 30.0);
  });

  // Colour: Y steers Y, U and V; compared in RGB, channel by channel.
  Image<Color4<float>> colour(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = SmoothWithEdges(x, y);
      colour(x, y) = Color4<float>(v, 0.9f * v + 0.05f, 0.7f * v + 0.1f, 1.0f);
    }
  }
  Pixels yuv = Apply(ColorspaceTransformation::RGBtoYUV(), PixelsOf(colour));
  std::vector<double> luma;
  for (const auto& p : yuv) luma.push_back(p[0]);
  Pixels filtered(yuv.size());
  // Every channel is averaged with the luminance as guide, including the luminance itself. The
  // fourth lane of `filtered` stays 0 and is not compared.
  for (int c = 0; c < 3; ++c) {
    std::vector<double> channel;
    for (const auto& p : yuv) channel.push_back(p[c]);
    const std::vector<double> f = CrossBilateral(channel, luma, w, h, sigmaS, sigmaR);
    for (size_t i = 0; i < f.size(); ++i) filtered[i][c] = f[i];
  }
  const Pixels wantColour = Apply(ColorspaceTransformation::YUVtoRGB(), filtered);
  Image<Color4<float>> colourOut(w, h, w + 2);
  grid(colour, colourOut, never);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    std::vector<double> a, b;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        a.push_back(colourOut(x, y)[c]);
        b.push_back(wantColour[static_cast<size_t>(y) * w + x][c]);
      }
    }
    EXPECT_GE(Psnr(a, b), 30.0);
  }
  // The colour grid returns count / (count + 0.0001) as alpha, not the source's alpha. Blurred
  // counts of about 0.1 or more bring it within 0.001 of 1.
  EXPECT_NEAR(colourOut(30, 26)[3], 1.0f, 1e-3);  // the normalised count
}

TEST(BilaterallyFilterImageLargeKernelTest, RejectsKernelsWithoutAUsableDeviation) {
  const GaussianFunction good(2.0f, 2.6f);
  const BoxFunction box(3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::shared_ptr<IFunction> spatial, range;
  };
  const Case cases[] = {
      {"box spatial", std::make_shared<BoxFunction>(3.0f), std::make_shared<GaussianFunction>(0.1f, 2.6f)},
      {"tent range", std::make_shared<GaussianFunction>(2.0f, 2.6f), std::make_shared<TentFunction>(0.2f)},
      {"zero spatial", std::make_shared<GaussianFunction>(0.0f, 2.6f), std::make_shared<GaussianFunction>(0.1f, 2.6f)},
      {"negative range", std::make_shared<GaussianFunction>(2.0f, 2.6f), std::make_shared<GaussianFunction>(-0.1f, 2.6f)},
      {"NaN range", std::make_shared<GaussianFunction>(2.0f, 2.6f), std::make_shared<GaussianFunction>(nan, 2.6f)},
      {"infinite spatial", std::make_shared<GaussianFunction>(inf, 2.6f), std::make_shared<GaussianFunction>(0.1f, 2.6f)},
  };
  // Each case spoils one luminance kernel and keeps the other valid, so both are shown to be
  // checked. The constructor itself must throw, before an image is involved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chrominance kernels play no part.
    const BilateralFilter f(*c.spatial, *c.range, box, box, 1);
    ExpectEngineError([&] { (void)BilaterallyFilterImageLargeKernel(f, 0.0f, 1.0f); },
                      "The specified filter type is not supported (0089)");
  }
  EXPECT_NO_THROW(BilaterallyFilterImageLargeKernel(BilateralFilter(good, good, box, box, 1), 0.0f, 1.0f));
}

// Moving hands over the descriptor pointer but copies the deviations, range and support width.
// That is why SupportWidth still answers on the source while its filter calls throw.
TEST(BilaterallyFilterImageLargeKernelTest, MovingTakesTheDescriptorAndLeavesTheSourceUnusable) {
  const Image<Color1<float>> src = test::RandomImage<Color1<float>>(20, 14, 5);
  Image<Color1<float>> before(20, 14);
  Image<Color1<float>> after(20, 14);
  BilaterallyFilterImageLargeKernel original = Grid(3.0f, 0.2f);
  original(src, before, never);

  BilaterallyFilterImageLargeKernel moved(std::move(original));
  moved(src, after, never);
  for (int y = 0; y < 14; ++y) {
    // Exact equality is intended: the same settings, input and kernels have to repeat the same
    // arithmetic.
    for (int x = 0; x < 20; ++x) EXPECT_EQ(after(x, y).v, before(x, y).v);
  }
  EXPECT_EQ(original.SupportWidth(), moved.SupportWidth());  // settings kept
  Image<Color1<float>> untouched = test::ConstantImage<Color1<float>>(20, 14, 0.75f);
  Image<Color4<float>> colour(20, 14);
  // The two-image form forwards to the guided one, so both single-channel calls meet the same
  // descriptor check, which comes before the destination is touched. The colour form has its own.
  ExpectEngineError([&] { original(src, untouched, never); }, "Invalid filter setting (0097)");
  ExpectEngineError([&] { original(src, src, untouched, never); }, "Invalid filter setting (0097)");
  ExpectEngineError([&] { original(colour, colour, never); }, "Invalid filter setting (0097)");
  EXPECT_EQ(untouched(3, 3).v, 0.75f);

  // Assignment gives the moved-from filter a descriptor again.
  original = Grid(3.0f, 0.2f);
  EXPECT_NO_THROW(original(src, untouched, never));
  moved = std::move(original);
  ExpectEngineError([&] { original(src, untouched, never); }, "Invalid filter setting (0097)");
}

TEST(BilaterallyFilterImageLargeKernelTest, RefusesSmallDestinationsAndGuides) {
  const auto grid = Grid(2.0f, 0.1f);
  const Image<Color1<float>> src = test::RandomImage<Color1<float>>(8, 6, 2);
  const Image<Color1<float>> narrow = test::RandomImage<Color1<float>>(7, 6, 2);
  const Image<Color1<float>> flat = test::RandomImage<Color1<float>>(8, 5, 2);
  Image<Color1<float>> dst = test::ConstantImage<Color1<float>>(8, 6, 0.25f);
  Image<Color1<float>> small = test::ConstantImage<Color1<float>>(8, 5, 0.25f);
  ExpectEngineError([&] { grid(src, small, never); }, "Buffer size mismatch (0010)");
  // The destination is large enough in this call and the next, so the guide alone causes the
  // refusal: first by its width, then by its height.
  ExpectEngineError([&] { grid(src, narrow, dst, never); }, "Buffer size mismatch (0010)");
  ExpectEngineError([&] { grid(src, flat, dst, never); }, "Buffer size mismatch (0010)");
  Image<Color4<float>> colour = test::RandomImage<Color4<float>>(8, 6, 2);
  Image<Color4<float>> colourSmall = test::ConstantImage<Color4<float>>(7, 6, 0.25f);
  ExpectEngineError([&] { grid(colour, colourSmall, never); }, "Buffer size mismatch (0010)");
  EXPECT_EQ(dst(0, 0).v, 0.25f);
  EXPECT_EQ(small(0, 0).v, 0.25f);
  EXPECT_EQ(colourSmall(0, 0)[0], 0.25f);
}

TEST(BilateralFiltersTest, CancellationStopsEveryForm) {
  const Image<Color4<float>> colour = test::RandomImage<Color4<float>>(12, 9, 4);
  const Image<Color1<float>> grey = test::RandomImage<Color1<float>>(12, 9, 4);
  Image<Color4<float>> colourOut(12, 9);
  Image<Color1<float>> greyOut(12, 9);
  const BilaterallyFilterImage separable(Descriptor(1.0f, 0.2f, 1.0f, 0.2f, 2));
  const auto grid = Grid(2.0f, 0.1f);
  // The grey grid makes 21 checks on this image: 9 rows splatted, 9 rows sliced and 3 slabs
  // blurred after the last row. The value 20 therefore cancels near the very end, and a smaller
  // image or a larger deviation could leave too few checks for it.
  for (int n : {1, 5, 20}) {
    SCOPED_TRACE(n);
    // One counter per call, so that checks made by one filter do not bring forward the
    // cancellation of the next.
    test::CancelAt a(n), b(n), c(n), d(n);
    EXPECT_THROW(separable(colour, colourOut, a), CancelException);
    EXPECT_THROW(grid(colour, colourOut, b), CancelException);
    EXPECT_THROW(grid(grey, greyOut, c), CancelException);
    EXPECT_THROW(grid(grey, grey, greyOut, d), CancelException);
  }
}

}  // namespace
}  // namespace LFE
