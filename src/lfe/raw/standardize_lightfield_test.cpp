#include "lfe/raw/standardize_lightfield.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lfe/foundation/function.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/awb.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/raw_pipeline_test_support.h"

namespace LFE {
namespace {

using RawTest::Generated;
using RawTest::PipelineFields;
using RawTest::PlantedCalibration;

constexpr int kSide = 480;
const Color4<float> kSentinel(2.0f, 3.0f, 4.0f, 5.0f);

using RawTest::SameBits;

using RawTest::SamePixels;

// Decodes the picture and runs the pipeline with the configuration as
// changed by `configure`; the output starts with sentinel disk-centre values.
PipelineFields Standardize(const RawTest::GeneratedPicture& picture, bool demodulate, bool bitmap,
                           const std::function<void(ConfigurationParameters&)>& configure,
                           CalibrationDataManager& manager, ThreadPool* pool = nullptr) {
  PipelineFields f = RawTest::Decode(picture.raw, *picture.metadata);
  f.output->SetDiskCenterDemodValues(kSentinel);
  StandardizeLightfield pipeline(demodulate, bitmap);
  ConfigurationParameters c = pipeline.GetConfiguration();
  configure(c);
  pipeline.Configure(c);
  ThreadStatusBoolPtr never(nullptr);
  pipeline.StandardizeRaw(*f.raw, *f.output, &manager, pool, never);
  return f;
}

void KeepDefaults(ConfigurationParameters&) {}

TEST(StandardizeLightfieldTest, SwitchesChooseTheirSteps) {
  const RawTest::GeneratedPicture& picture =
      Generated(kSide, kSide, {"--phase", "r", "--modulation-exposure-bias", "1", "--limit-exposure-bias", "0.5"});
  PlantedCalibration none;
  const PipelineFields reference = Standardize(picture, true, false, KeepDefaults, none);
  const std::vector<float> metadataMultipliers = reference.metadata->GetRawInfo().whiteBalance.Multipliers();

  struct Case {
    const char* name;
    bool demodulate;
    bool bitmap;
    std::function<void(ConfigurationParameters&)> configure;
    std::function<void(const PipelineFields&)> check;
  };
  const Case cases[] = {
      {"defaults: demodulated, disk-centre values computed", true, false, KeepDefaults,
       [&](const PipelineFields& f) {
         EXPECT_EQ(f.output->GetDiskCenterDemodValues(), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));
         int weighted = 0;
         for (int y = 0; y < kSide; ++y) {
           for (int x = 0; x < kSide; ++x) weighted += f.output->Img()(x, y)[3] != 1.0f;
         }
         EXPECT_GT(weighted, kSide * kSide / 2);
       }},
      {"demodulation off: no disk-centre values, weight 1", false, false, KeepDefaults,
       [&](const PipelineFields& f) {
         EXPECT_EQ(f.output->GetDiskCenterDemodValues(), kSentinel);
         for (int y = 0; y < kSide; ++y) {
           for (int x = 0; x < kSide; ++x) ASSERT_EQ(f.output->Img()(x, y)[3], 1.0f) << x << ", " << y;
         }
       }},
      {"calibration-bitmap algorithm asked for without modulation data", true, true, KeepDefaults,
       [&](const PipelineFields& f) {
         EXPECT_TRUE(SamePixels(f.output->Img(), reference.output->Img()));
         EXPECT_TRUE(SamePixels(f.raw->Img(), reference.raw->Img()));
       }},
      {"fixed multipliers replace the automatic balance", true, false,
       [](ConfigurationParameters& c) {
         c.ManualWhiteBalance = true;
         c.ManualWhiteBalanceRed = 1.75f;
         c.ManualWhiteBalanceGreen = 1.0f;
         c.ManualWhiteBalanceBlue = 1.25f;
       },
       [&](const PipelineFields& f) {
         float r, g, b;
         f.output->LfeWhiteBalanceGain(r, g, b);
         EXPECT_EQ(std::vector<float>({r, g, b}), std::vector<float>({1.75f, 1.0f, 1.25f}));
       }},
      {"no automatic and no fixed balance: the metadata's multipliers", true, false,
       [](ConfigurationParameters& c) { c.AutoWhiteBalance = false; },
       [&](const PipelineFields& f) {
         float r, g, b;
         f.output->LfeWhiteBalanceGain(r, g, b);
         EXPECT_EQ(std::vector<float>({r, g, b}), metadataMultipliers);
       }},
      {"disk-centre values off while demodulating", true, false,
       [](ConfigurationParameters& c) { c.UseDiskCenterValues = false; },
       [&](const PipelineFields& f) { EXPECT_EQ(f.output->GetDiskCenterDemodValues(), kSentinel); }},
      {"plain white balance with the exposure gain of the biases", true, false,
       [](ConfigurationParameters& c) { c.UseEnhanceLightfield = false; },
       [&](const PipelineFields& f) {
         EXPECT_FLOAT_EQ(f.output->LfeDigitalGain(), std::exp2(-1.5f));
         EXPECT_EQ(f.output->LfeDigitalBlackLevel(), 0.0f);
       }},
      {"plain white balance with the fixed gain", true, false,
       [](ConfigurationParameters& c) {
         c.UseEnhanceLightfield = false;
         c.ManualLevels = true;
         c.ManualGain = 3.0f;
       },
       [&](const PipelineFields& f) {
         EXPECT_EQ(f.output->LfeDigitalGain(), 3.0f);
         EXPECT_EQ(f.output->LfeDigitalBlackLevel(), 0.0f);
       }},
      {"light contamination removal changes the raw samples", true, false,
       [](ConfigurationParameters& c) { c.LightContaminationSharpen = true; },
       [&](const PipelineFields& f) { EXPECT_FALSE(SamePixels(f.raw->Img(), reference.raw->Img())); }},
      {"flare removal only darkens", true, false, [](ConfigurationParameters& c) { c.FlareRemoval = true; },
       [&](const PipelineFields& f) {
         for (int y = 0; y < kSide; ++y) {
           for (int x = 0; x < kSide; ++x) {
             for (int k = 0; k < 4; ++k) {
               ASSERT_LE(std::fabs(f.output->Img()(x, y)[k]), std::fabs(reference.output->Img()(x, y)[k]))
                   << x << ", " << y;
             }
           }
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Standardize(picture, c.demodulate, c.bitmap, c.configure, none));
  }

  SCOPED_TRACE("a picture without exposure biases");
  const RawTest::GeneratedPicture& unbiased =
      Generated(kSide, kSide, {"--phase", "r", "--drop", "frame/metadata/image/modulationExposureBias", "--drop",
                               "frame/metadata/image/limitExposureBias"});
  const PipelineFields plain =
      Standardize(unbiased, true, false, [](ConfigurationParameters& c) { c.UseEnhanceLightfield = false; }, none);
  EXPECT_EQ(plain.output->LfeDigitalGain(), 1.0f);
}

// A white field through the self-calibrating demodulation, every phase,
// under the metadata's white balance and the plain balance step (the
// enhancement's local-contrast lift brightens the disks' rims by design).
// The gains are learnt from the picture on a grid of 1/40 pitch and
// smoothed; with the camera's vignetting falling to 0 at 0.47 pitch the
// samples near the rim carry few codes, so the demodulated mosaic is flat
// within about 5 % inside 0.25 pitch (that algorithm's own check allows 10 %
// inside 0.3). The demosaic reads neighbours two pixels (0.2 pitch) away, so
// the light field is held to 10 % nearer the centre, 0.15 pitch. Under the
// metadata's multipliers, which are the generator's own gains, the channels
// come out equal within 2 %.
TEST(StandardizeLightfieldTest, WhiteFieldsOfEveryPhaseComeOutFlatAndNeutral) {
  PlantedCalibration none;
  for (const char* phase : {"r", "gr", "gb", "b"}) {
    SCOPED_TRACE(phase);
    const RawTest::GeneratedPicture& picture =
        Generated(kSide, kSide, {"--phase", phase, "--frame", "modulation", "--level", "0.7"});
    const PipelineFields f = Standardize(picture, true, false,
                                         [](ConfigurationParameters& c) {
                                           c.AutoWhiteBalance = false;
                                           c.UseEnhanceLightfield = false;
                                         },
                                         none);
    const RawTest::ChannelValues mosaic = RawTest::MosaicInsideDisks(*f.raw, 0.25f, 8);
    const RawTest::ChannelValues colour = RawTest::ColourInsideDisks(*f.output, 0.15f, 8);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "channel " << k);
      EXPECT_LT(mosaic.Worst(k), 0.06);
      EXPECT_LT(colour.Worst(k), 0.10);
      EXPECT_NEAR(colour.Mean(k) / colour.Mean(1), 1.0, 0.02);
    }
  }
}

// The automatic balance reads the white locus and the output gains of the
// configuration's two tables. A sensor whose white lies on the locus at
// 5000 K (gains 1, 1, 1.39 neutralise it) comes out as the output table
// renders that temperature, (1, 1, 1.3): red as green, blue 1.3 / 1.39 of
// it. A sensor far off the locus (the test camera's default, white at
// 1 / 1.9 and 1 / 1.55 of green) offers no white sample, so the estimate
// falls back to equal multipliers that keep the luma of the metadata's:
// the light field then keeps the sensor's colour.
TEST(StandardizeLightfieldTest, AutomaticWhiteBalanceRendersAWhiteFieldAsItsTablesSay) {
  PlantedCalibration none;
  const auto plain = [](ConfigurationParameters& c) { c.UseEnhanceLightfield = false; };
  const PipelineFields onLocus = Standardize(
      Generated(kSide, kSide, {"--frame", "modulation", "--level", "0.4", "--wb-gains", "1,1,1,1.39"}), true, false,
      plain, none);
  const RawTest::ChannelValues colour = RawTest::ColourInsideDisks(*onLocus.output, 0.15f, 8);
  EXPECT_NEAR(colour.Mean(0) / colour.Mean(1), 1.0, 0.03);
  EXPECT_NEAR(colour.Mean(2) / colour.Mean(1), 1.3 / 1.39, 0.03);

  const PipelineFields offLocus =
      Standardize(Generated(kSide, kSide, {"--frame", "modulation", "--level", "0.4"}), true, false, plain, none);
  float r, g, b;
  offLocus.output->LfeWhiteBalanceGain(r, g, b);
  EXPECT_EQ(r, g);
  EXPECT_EQ(b, g);
  EXPECT_NEAR(g, 0.299f * 1.9f + 0.587f + 0.114f * 1.55f, 1e-5f);
}

// The estimate takes for white whatever sample lies within 0.1 of the white
// locus (in red / green and blue / green of the sensor), and the
// brightness window accepts nearly every sample of a demodulated picture
// (the disks come out at their mean level, a luma near 0.06, so the window
// starts at its floor of 0.001). The layered scene has no grey: its
// checkers are colours drawn at random. Under gains (1.41, 1.23) its white
// lies 0.26 off the locus, so only coloured checkers land near it, about a
// sixth of the samples; they vote for about 6300 K, and the multipliers
// become the output table's gains there, rescaled to the luma of the
// picture's own: the picture's ratios are dropped, its red falls by about a
// sixth against green and the light field takes that cast.
TEST(StandardizeLightfieldTest, AutomaticWhiteBalanceTakesColouredSamplesNearTheLocusForWhite) {
  PlantedCalibration none;
  const RawTest::GeneratedPicture& picture = Generated(kSide, kSide, {"--wb-gains", "1.41,1,1,1.23"});
  float off[3], on[3];
  const PipelineFields kept =
      Standardize(picture, true, false, [](ConfigurationParameters& c) { c.AutoWhiteBalance = false; }, none);
  kept.output->LfeWhiteBalanceGain(off[0], off[1], off[2]);
  const PipelineFields estimated = Standardize(picture, true, false, KeepDefaults, none);
  estimated.output->LfeWhiteBalanceGain(on[0], on[1], on[2]);
  EXPECT_FLOAT_EQ(off[0], 1.41f);
  EXPECT_FLOAT_EQ(off[1], 1.0f);
  EXPECT_FLOAT_EQ(off[2], 1.23f);

  const auto luma = [](const float* m) { return 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]; };
  EXPECT_NEAR(luma(on), luma(off), 1e-5);
  // Some temperature of the output table gives all three multipliers.
  const Awb awb(Configuration::GetDefaultConfiguration());
  double best = std::numeric_limits<double>::infinity();
  double at = 0.0;
  for (double t = Awb::kFirstCct; t <= Awb::kLastCct; t += 1.0) {
    double g[3];
    for (int c = 0; c < 3; ++c) g[c] = awb.OutputTable(c).Lookup(t);
    const double k = luma(off) / (0.299 * g[0] + 0.587 * g[1] + 0.114 * g[2]);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(on[c] - k * g[c]));
    if (worst < best) {
      best = worst;
      at = t;
    }
  }
  EXPECT_LT(best, 1e-3) << on[0] << ", " << on[1] << ", " << on[2];
  EXPECT_GT(at, 5500.0);
  EXPECT_LT(at, 7000.0);
  const double redCast = (on[0] / on[1]) / (off[0] / off[1]);
  EXPECT_GT(redCast, 0.7);
  EXPECT_LT(redCast, 0.9);

  // The light field shows it: red against green as the multipliers moved.
  const RawTest::ChannelValues a = RawTest::ColourInsideDisks(*kept.output, 0.15f, 8);
  const RawTest::ChannelValues b = RawTest::ColourInsideDisks(*estimated.output, 0.15f, 8);
  EXPECT_NEAR((b.Mean(0) / b.Mean(1)) / (a.Mean(0) / a.Mean(1)), redCast, 0.1);
}

// Parameter 55 off keeps the metadata's balance, under which the generator
// made its colours: the centre view, one sample per disk at its centre,
// must show the scene's all-in-focus colour up to one gain and offset per
// channel. The pixel holding a disk's centre lies up to 0.71 pixel off it,
// and its ray meets a plane at lambda up to (1 + |lambda|) x 0.71 pixel
// (2.8 at lambda 3) from where the truth is taken; disks whose truth
// changes by 0.1 or more within 3 pixels (a checker edge) are left out.
// What remains is the demodulation's residual (a few per cent, above) and
// the demosaicing and enhancement of the shading: at least 30 dB, an error
// of about 3 % of the peak (measured 32 to 35 dB).
TEST(StandardizeLightfieldTest, CentreViewOfALayeredSceneMatchesTheAllInFocusTruth) {
  const RawTest::GeneratedPicture& picture = Generated(kSide, kSide, {"--phase", "b", "--lambdas=-2,0.5,3"});
  PlantedCalibration none;
  const PipelineFields f =
      Standardize(picture, true, false, [](ConfigurationParameters& c) { c.AutoWhiteBalance = false; }, none);
  const std::vector<float> aif = RawTest::ReadRaster<float>(picture.stem + ".aif.f32");
  const std::vector<double> disks = RawTest::ReadRaster<double>(picture.stem + ".disks.f64");
  ASSERT_EQ(aif.size(), static_cast<std::size_t>(kSide) * kSide * 3);
  const auto truth = [&](int x, int y, int k) {
    return aif[(static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(k)];
  };
  std::vector<float> ours[3], truths[3];
  for (std::size_t d = 0; d + 6 <= disks.size(); d += 6) {
    // Rows (i, j, x, y, dx, dy): the disk's image is centred at (x + dx, y + dy).
    const int x = static_cast<int>(std::floor(disks[d + 2] + disks[d + 4]));
    const int y = static_cast<int>(std::floor(disks[d + 3] + disks[d + 5]));
    if (x < 8 || y < 8 || x >= kSide - 8 || y >= kSide - 8) continue;
    bool edge = false;
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        for (int k = 0; k < 3; ++k) edge |= std::fabs(truth(x + dx, y + dy, k) - truth(x, y, k)) >= 0.1f;
      }
    }
    if (edge) continue;
    const Color4<float>& p = f.output->Img()(x, y);
    for (int k = 0; k < 3; ++k) {
      ours[k].push_back(p[k] / p[3]);
      truths[k].push_back(truth(x, y, k));
    }
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(testing::Message() << "channel " << k);
    const std::vector<float>& a = ours[k];
    const std::vector<float>& t = truths[k];
    ASSERT_GT(a.size(), 500u);
    // Least squares t = g a + o, then the PSNR of the fit against the
    // truth's peak.
    double sa = 0, st = 0, saa = 0, sat = 0, peak = 0;
    const auto n = static_cast<double>(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      sa += a[i];
      st += t[i];
      saa += static_cast<double>(a[i]) * a[i];
      sat += static_cast<double>(a[i]) * t[i];
      peak = std::max(peak, static_cast<double>(t[i]));
    }
    const double g = (n * sat - sa * st) / (n * saa - sa * sa);
    const double o = (st - g * sa) / n;
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double e = g * a[i] + o - t[i];
      squared += e * e;
    }
    EXPECT_GT(g, 0.0);
    EXPECT_GT(10.0 * std::log10(peak * peak / (squared / n)), 30.0);
  }
}

TEST(StandardizeLightfieldTest, PlantedHotPixelsAreCorrectedFromAListOrADarkFrame) {
  const std::vector<std::string> camera = {"--phase", "gb", "--hot-pixels", "12"};
  std::vector<std::string> clean = {"--phase", "gb"};
  const RawTest::GeneratedPicture& hot = Generated(kSide, kSide, camera);
  const RawTest::GeneratedPicture& reference = Generated(kSide, kSide, clean);
  std::vector<std::string> darkOptions = camera;
  darkOptions.insert(darkOptions.end(), {"--frame", "dark"});
  const RawTest::GeneratedPicture& dark = Generated(kSide, kSide, darkOptions);

  const nlohmann::json truth = nlohmann::json::parse(RawTest::ReadFile(hot.stem + ".truth.json"));
  const nlohmann::json& planted = truth.at("hotPixels");
  std::vector<Point2I> list;
  for (std::size_t i = 0; i < planted.at("x").size(); ++i) {
    list.emplace_back(planted.at("x")[i].get<int>(), planted.at("y")[i].get<int>());
  }
  ASSERT_EQ(list.size(), 12u);

  PlantedCalibration none;
  const auto noDemodulation = [](ConfigurationParameters&) {};
  const PipelineFields wanted = Standardize(reference, false, false, noDemodulation, none);
  const PipelineFields uncorrected = Standardize(hot, false, false, noDemodulation, none);

  PlantedCalibration byList;
  byList.hotPixels = list;
  PlantedCalibration byDarkFrame;
  ThreadStatusBoolPtr never(nullptr);
  byDarkFrame.darkFrame = std::shared_ptr<Image<Color1<unsigned short>>>(
      DecodeRaw<Color1<unsigned short>>(dark.raw.data(), static_cast<std::int64_t>(dark.raw.size()), *dark.metadata,
                                        nullptr, never)
          .first.release());
  for (PlantedCalibration* supplier : {&byList, &byDarkFrame}) {
    SCOPED_TRACE(supplier == &byList ? "as a list" : "as a dark frame");
    const PipelineFields f = Standardize(hot, false, false, noDemodulation, *supplier);
    for (const Point2I& p : list) {
      const float got = f.raw->Img()(p.x, p.y).v;
      const float want = wanted.raw->Img()(p.x, p.y).v;
      const float was = uncorrected.raw->Img()(p.x, p.y).v;
      EXPECT_GT(std::fabs(was - want), 0.2f) << p.x << ", " << p.y;
      // The replacement is interpolated from same-colour neighbours, so on
      // the scene's edges it misses the clean sample by up to about 0.13.
      EXPECT_LT(std::fabs(got - want), 0.15f) << p.x << ", " << p.y;
    }
  }
}

TEST(StandardizeLightfieldTest, CancellationAtAnyPollLeavesNothingBehind) {
  const RawTest::GeneratedPicture& picture = Generated(kSide, kSide, {"--phase", "gr"});
  PlantedCalibration none;
  const auto run = [&](IThreadStatus& status) {
    PipelineFields f = RawTest::Decode(picture.raw, *picture.metadata);
    StandardizeLightfield pipeline(true, true);
    ConfigurationParameters c = pipeline.GetConfiguration();
    c.FlareRemoval = true;
    c.LightContaminationSharpen = true;
    pipeline.Configure(c);
    pipeline.StandardizeRaw(*f.raw, *f.output, &none, nullptr, status);
  };
  RawTest::CancelAfter counting(0);
  run(counting);
  const long total = counting.polls;
  ASSERT_GT(total, 1000);
  for (long k : {1L, 2L, 3L, 10L, total / 8, total / 4, total / 3, total / 2, 2 * total / 3, 3 * total / 4,
                 total - 10, total - 1, total}) {
    SCOPED_TRACE(testing::Message() << "cancelled at poll " << k << " of " << total);
    RawTest::CancelAfter status(k);
    EXPECT_THROW(run(status), CancelException);
  }
}

TEST(StandardizeLightfieldTest, RefusesAMissingManagerAndAMismatchedOutputBeforeAnyChange) {
  const RawTest::GeneratedPicture& picture = Generated(kSide, kSide, {"--phase", "gr"});
  PipelineFields f = RawTest::Decode(picture.raw, *picture.metadata);
  const std::unique_ptr<Image<Color1<float>>> before(f.raw->Img().Clone());
  const StandardizeLightfield pipeline(true, false);
  ThreadStatusBoolPtr never(nullptr);
  EXPECT_THROW(pipeline.StandardizeRaw(*f.raw, *f.output, nullptr, nullptr, never), std::invalid_argument);
  PlantedCalibration none;
  HexLightfield<Color4<float>> small(f.metadata, Image<Color4<float>>(kSide, kSide - 1));
  ExpectEngineError([&] { pipeline.StandardizeRaw(*f.raw, small, &none, nullptr, never); },
                    "Buffer size mismatch (0010)");
  EXPECT_TRUE(SamePixels(f.raw->Img(), *before));
}

TEST(StandardizeLightfieldTest, RestandardizingAppliesCurvesAndReassignsTheInfluence) {
  const RawTest::GeneratedPicture& picture = Generated(kSide, kSide, {"--phase", "gr"});
  PlantedCalibration none;
  const PipelineFields f = Standardize(picture, false, false, KeepDefaults, none);
  Image<Color4<float>> rgb(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const Color4<float> p = f.output->Img()(x, y);
      rgb(x, y) = Color4<float>(std::clamp(p[0], 0.0f, 1.0f), std::clamp(p[1], 0.0f, 1.0f),
                                std::clamp(p[2], 0.0f, 1.0f), 7.0f);
    }
  }
  const GammaFunction red(0.5f), green(1.0f), blue(2.0f);
  ThreadStatusBoolPtr never(nullptr);

  struct Case {
    const char* name;
    bool demodulate;
    const IFunction* blueCurve;
  };
  for (const Case& c : {Case{"curves and influence", true, &blue}, Case{"a null curve skips the curves", true, nullptr},
                        Case{"curves without demodulation", false, &blue}}) {
    SCOPED_TRACE(c.name);
    HexLightfield<Color4<float>> lf(f.metadata, rgb);
    const StandardizeLightfield pipeline(c.demodulate, true);
    pipeline(lf, *f.metadata, &red, &green, c.blueCurve, &none, nullptr, never);
    float centre = 0, edge = 0;
    int centres = 0, edges = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const Color4<float>& in = rgb(x, y);
        const Color4<float>& out = lf.Img()(x, y);
        if (c.blueCurve != nullptr) {
          // The curves are sampled into a table of 4096 steps: across its
          // first step, 1/4095 wide, the square root rises by 0.016.
          ASSERT_NEAR(out[0], red(in[0]), 0.016f) << x << ", " << y;
          ASSERT_NEAR(out[2], blue(in[2]), 0.016f) << x << ", " << y;
        } else {
          ASSERT_TRUE(SameBits(Color4<float>(out[0], out[1], out[2], 7.0f), in)) << x << ", " << y;
        }
        if (!c.demodulate) {
          ASSERT_EQ(out[3], 7.0f);
          continue;
        }
        const SensorAlignedLightfieldPoint q = lf.Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
        const float r = std::hypot(q.u, q.v);
        if (r < 0.1f) centre += out[3], ++centres;
        if (r > 0.35f && r < 0.45f) edge += out[3], ++edges;
      }
    }
    if (c.demodulate) {
      // The influence falls toward the vignetted disk edge.
      ASSERT_GT(centres, 0);
      ASSERT_GT(edges, 0);
      EXPECT_GT(centre / static_cast<float>(centres), 2.0f * edge / static_cast<float>(edges));
    }
  }

  StandardizeLightfield pipeline(true, false);
  Image<Color4<float>> ones(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) ones(x, y) = Color4<float>(0.1f * static_cast<float>(x), 0.2f, 0.3f, -4.0f);
  }
  pipeline.initializeInfluence(ones);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ones(x, y), Color4<float>(0.1f * static_cast<float>(x), 0.2f, 0.3f, 1.0f));
  }
}

}  // namespace
}  // namespace LFE
