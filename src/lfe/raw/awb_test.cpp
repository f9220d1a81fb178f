#include "lfe/raw/awb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/flat_field_test_support.h"

namespace LFE {

struct AwbProbe {
  static std::vector<cctSegment> Locus(const Awb& awb) {
    std::vector<cctSegment> curve;
    const ThreadStatusBoolPtr never(nullptr);
    awb.buildCctCurve(Matrix<float, 3, 3>(), Awb::kFirstCct, Awb::kLastCct, 10, curve, never);
    return curve;
  }
};

namespace {

using test::never;

RawInfo IdentityRawInfo() {
  Matrix<float, 3, 3> identity;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) identity(i, j) = i == j ? 1.0f : 0.0f;
  }
  return RawInfo(WhiteBalance::Identity(), ColorMosaic(ColorMosaicPattern::RGGB(), 0, 0),
                 ColorspaceTransformation(identity), RawBufferLayout(16, true, 0), 1.0f, 0.0f, 0.0f);
}

// The colour of a grey surface under light of temperature t: the inverse of
// the locus gains there, scaled to luma `luma`.
Color4<float> Tint(const Awb& awb, double t, float luma) {
  const float r = 1.0f / static_cast<float>(awb.LocusTable(0).Lookup(t));
  const float g = 1.0f / static_cast<float>(awb.LocusTable(1).Lookup(t));
  const float b = 1.0f / static_cast<float>(awb.LocusTable(2).Lookup(t));
  const float k = luma / (0.299f * r + 0.587f * g + 0.114f * b);
  return Color4<float>(r * k, g * k, b * k, luma);
}

// The multipliers of an estimate at temperature t for incoming multipliers
// of luma `luma`.
std::vector<double> Expected(const Awb& awb, double t, double luma, double weight = 1.0) {
  double g[3];
  for (int c = 0; c < 3; ++c) g[c] = weight * awb.OutputTable(c).Lookup(t) + (1.0 - weight);
  const double k = luma / (0.299 * g[0] + 0.587 * g[1] + 0.114 * g[2]);
  return {k * g[0], k * g[1], k * g[2]};
}

// The multipliers are those of an estimate within `bins` bins of t: some
// temperature there gives all three.
void ExpectWithinBins(const Awb& awb, double t, const std::vector<float>& m, double luma, double bins = 1.0) {
  const double bin = bins * (Awb::kLastCct - Awb::kFirstCct) / (Awb::kBins - 1);
  double best = std::numeric_limits<double>::infinity();
  for (int i = -200; i <= 200; ++i) {
    const std::vector<double> e = Expected(awb, t + bin * i / 200.0, luma);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(m[c] - e[c]));
    best = std::min(best, worst);
  }
  EXPECT_LT(best, 1e-4) << m[0] << ", " << m[1] << ", " << m[2];
}

// Samples with luma in channel 3, and their mean luma.
float WithLuma(Image<Color4<float>>& image) {
  double sum = 0.0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      Color4<float>& p = image(x, y);
      p[3] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
      sum += p[3];
    }
  }
  return static_cast<float>(sum / (image.Width() * image.Height()));
}

TEST(AwbTest, DoubleTableInterpolatesLikeNumpyInterp) {
  struct Square : table<double> {
    double function(double x) const override { return x * x; }
  };
  Square t;
  t.Setup(2.0, 7.0, 11);
  // numpy.interp over the tabulated points: clamped at both ends.
  auto interp = [&](double x) {
    const std::vector<double>& ys = t.Samples();
    if (!(x > 2.0)) return ys.front();
    if (x >= 7.0) return ys.back();
    for (int i = 0; i + 1 < 11; ++i) {
      const double x0 = 2.0 + 0.5 * i;
      if (x <= x0 + 0.5) return ys[i] + (x - x0) / 0.5 * (ys[i + 1] - ys[i]);
    }
    return ys.back();
  };
  for (double x : {-1e9, 1.0, 2.0, 2.1, 2.5, 3.3, 4.75, 6.49, 6.99, 7.0, 8.0, 1e300}) {
    EXPECT_NEAR(t.Lookup(x), interp(x), 1e-12) << x;
  }
  EXPECT_EQ(t.Lookup(std::numeric_limits<double>::quiet_NaN()), t.Samples().front());
}

TEST(AwbTest, NearestLocusPointMatchesTheClosestPointOfThePolyline) {
  const Awb awb(Configuration::GetDefaultConfiguration());
  const std::vector<cctSegment> curve = AwbProbe::Locus(awb);
  ASSERT_EQ(curve.size(), 10u);
  auto bruteForce = [&](double a, double b) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
      const double x0 = curve[i].redOverGreen, y0 = curve[i].blueOverGreen;
      const double dx = curve[i + 1].redOverGreen - x0, dy = curve[i + 1].blueOverGreen - y0;
      const double s = std::clamp(((a - x0) * dx + (b - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(a - x0 - s * dx, b - y0 - s * dy));
    }
    return best;
  };
  int checked = 0;
  for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
    for (double s : {0.0, 0.1, 0.37, 0.5, 0.81, 1.0}) {
      for (double offset : {-0.1, -0.04, 0.0, 0.03, 0.1}) {
        const cctSegment& p = curve[i];
        // A point beside the segment, off it along its normal.
        const double a = p.redOverGreen + s * p.length * p.cosAngle - offset * p.sinAngle;
        const double b = p.blueOverGreen + s * p.length * p.sinAngle + offset * p.cosAngle;
        double na = 0, nb = 0, t = 0, d = 0;
        nearestPointOnCctCurve(a, b, curve, na, nb, t, d);
        EXPECT_NEAR(d, bruteForce(a, b), 1e-9) << "segment " << i << " s " << s << " offset " << offset;
        EXPECT_NEAR(std::hypot(a - na, b - nb), d, 1e-9);
        EXPECT_GE(t, Awb::kFirstCct);
        EXPECT_LE(t, Awb::kLastCct);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 9 * 6 * 5);
}

TEST(AwbTest, GreySpheresUnderWarmNeutralAndCoolLight) {
  const Awb awb(Configuration::GetDefaultConfiguration());
  const RawInfo info = IdentityRawInfo();
  for (double t : {3000.0, 5000.0, 8000.0}) {
    SCOPED_TRACE(t);
    Image<Color4<float>> sphere(48, 48);
    Awb::computeIlluminatedSphere(Tint(awb, t, 0.5f), sphere, never);
    const float mean = WithLuma(sphere);
    std::vector<float> multipliers = {2.0f, 1.0f, 1.5f};
    Color4<float> gains(0.0f, 0.0f, 0.0f, 7.0f);
    awb(sphere, mean, info, gains, multipliers, never);
    const double luma = 0.299 * 2.0 + 0.587 * 1.0 + 0.114 * 1.5;
    ExpectWithinBins(awb, t, multipliers, luma);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(gains[c], 1.0f / multipliers[c]);
    EXPECT_EQ(gains[3], 7.0f);
    EXPECT_NEAR(0.299 * multipliers[0] + 0.587 * multipliers[1] + 0.114 * multipliers[2], luma, 1e-5);
  }
}

TEST(AwbTest, SamplesAtTheEndsOfTheLocusGiveNoCorrection) {
  const Awb awb(Configuration::GetDefaultConfiguration());
  const RawInfo info = IdentityRawInfo();
  for (double t : {2100.0, 10000.0}) {
    SCOPED_TRACE(t);
    Image<Color4<float>> samples(8, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) samples(x, y) = Tint(awb, t, 0.3f);
    }
    std::vector<float> multipliers = {2.0f, 1.0f, 1.5f};
    Color4<float> gains(0.0f);
    awb(samples, 0.3f, info, gains, multipliers, never);
    const float luma = 0.299f * 2.0f + 0.587f * 1.0f + 0.114f * 1.5f;
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(multipliers[c], luma) << c;
      EXPECT_TRUE(std::isfinite(gains[c]));
    }
  }
}

TEST(AwbTest, FewSamplesAndTheBrightnessWindow) {
  const Awb awb(Configuration::GetDefaultConfiguration());
  const RawInfo info = IdentityRawInfo();
  // 15 grey samples at 5000 K among dark ones: halfway toward no correction.
  Image<Color4<float>> samples(8, 8);
  for (int i = 0; i < 64; ++i) samples(i % 8, i / 8) = i < 15 ? Tint(awb, 5000.0, 0.3f) : Color4<float>(0.0f);
  std::vector<float> multipliers = {1.0f, 1.0f, 1.0f};
  Color4<float> gains(0.0f);
  awb(samples, 0.3f, info, gains, multipliers, never);
  // One bin: all samples sit in the bin nearest 5000 K.
  const double bin = (Awb::kLastCct - Awb::kFirstCct) / (Awb::kBins - 1);
  const double binCct = Awb::kFirstCct + std::round((5000.0 - Awb::kFirstCct) / bin) * bin;
  const std::vector<double> half = Expected(awb, binCct, 1.0, 15 * 0.033333335);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(multipliers[c], half[c], 2e-3) << c;

  // A mean luma above 0.6 narrows the window to [0.5, 0.5]: of 40 samples
  // at 3000 K of luma 0.45 and 40 at 8000 K of luma exactly 0.5 only the
  // latter count.
  Image<Color4<float>> two(10, 8);
  for (int i = 0; i < 80; ++i) two(i % 10, i / 10) = i < 40 ? Tint(awb, 3000.0, 0.45f) : Tint(awb, 8000.0, 0.5f);
  multipliers = {1.0f, 1.0f, 1.0f};
  awb(two, 0.7f, info, gains, multipliers, never);
  ExpectWithinBins(awb, 8000.0, multipliers, 1.0);
}

TEST(AwbTest, GeneratedWhiteFieldUnderTintedLight) {
  const Awb awb(Configuration::GetDefaultConfiguration());
  // The camera divides each channel by its white-balance gain: gains equal
  // to the locus gains at 4200 K tint a white field as that light would.
  const double t = 4200.0;
  const std::string gains = std::to_string(awb.LocusTable(0).Lookup(t)) + ",1,1," +
                            std::to_string(awb.LocusTable(2).Lookup(t));
  // At level 0.35 the field's luma lies inside the brightness window. The
  // vignetting dims the red, green and blue pixels around a disk centre
  // differently, which tints the central view a little: two bins of slack.
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(
      160, 160, {"--wb-gains", gains, "--level", "0.35", "--vignette-radius", "0.6"});
  HexLightfield<Color1<float>> lf(flat.metadata, flat.signal);
  RawInfo info = flat.metadata->GetRawInfo();
  info.rgbToSrgb = IdentityRawInfo().rgbToSrgb;
  std::vector<float> multipliers = {1.0f, 1.0f, 1.0f};
  Color4<float> out(0.0f);
  awb(lf, info, out, multipliers, never);
  ExpectWithinBins(awb, t, multipliers, 1.0, 2.0);
}

TEST(AwbTest, WhiteBalanceImageMultipliesByTheGainedMultipliers) {
  const WhiteBalance balance(std::vector<float>{2.0f, 1.0f, 0.5f}, 0, 65535);
  const WhiteBalanceImage apply(balance, IdentityRawInfo(), 1.5f);
  Image<Color4<float>> image(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image(x, y) = Color4<float>(0.1f * x, 0.2f, 0.4f, 0.75f);
  }
  apply(image, image, never);
  for (int x = 0; x < 3; ++x) {
    EXPECT_FLOAT_EQ(image(x, 1)[0], 0.1f * x * 3.0f);
    EXPECT_FLOAT_EQ(image(x, 1)[1], 0.3f);
    EXPECT_FLOAT_EQ(image(x, 1)[2], 0.3f);
    EXPECT_FLOAT_EQ(image(x, 1)[3], 0.75f);
  }
}

}  // namespace
}  // namespace LFE
