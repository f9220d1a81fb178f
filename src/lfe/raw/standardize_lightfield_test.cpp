#include "lfe/raw/standardize_lightfield.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
#include "lfe/raw/raw_pipeline_test_support.h"

namespace LFE {
namespace {

using RawTest::Generated;
using RawTest::PipelineFields;
using RawTest::PlantedCalibration;

constexpr int kSize = 480;
const Color4<float> kSentinel(2.0f, 3.0f, 4.0f, 5.0f);

bool SameBits(const Color4<float>& a, const Color4<float>& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class T>
bool SamePixels(const Image<T>& a, const Image<T>& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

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

void Defaults(ConfigurationParameters&) {}

TEST(StandardizeLightfieldTest, SwitchesChooseTheirSteps) {
  const RawTest::GeneratedPicture& picture =
      Generated(kSize, kSize, {"--phase", "r", "--modulation-exposure-bias", "1", "--limit-exposure-bias", "0.5"});
  PlantedCalibration none;
  const PipelineFields reference = Standardize(picture, true, false, Defaults, none);
  const std::vector<float> metadataMultipliers = reference.metadata->GetRawInfo().whiteBalance.Multipliers();

  struct Case {
    const char* name;
    bool demodulate;
    bool bitmap;
    std::function<void(ConfigurationParameters&)> configure;
    std::function<void(const PipelineFields&)> check;
  };
  const Case cases[] = {
      {"defaults: demodulated, disk-centre values computed", true, false, Defaults,
       [&](const PipelineFields& f) {
         EXPECT_EQ(f.output->GetDiskCenterDemodValues(), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));
         int weighted = 0;
         for (int y = 0; y < kSize; ++y) {
           for (int x = 0; x < kSize; ++x) weighted += f.output->Img()(x, y)[3] != 1.0f;
         }
         EXPECT_GT(weighted, kSize * kSize / 2);
       }},
      {"demodulation off: no disk-centre values, weight 1", false, false, Defaults,
       [&](const PipelineFields& f) {
         EXPECT_EQ(f.output->GetDiskCenterDemodValues(), kSentinel);
         for (int y = 0; y < kSize; ++y) {
           for (int x = 0; x < kSize; ++x) ASSERT_EQ(f.output->Img()(x, y)[3], 1.0f) << x << ", " << y;
         }
       }},
      {"calibration-bitmap algorithm asked for without modulation data", true, true, Defaults,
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
         for (int y = 0; y < kSize; ++y) {
           for (int x = 0; x < kSize; ++x) {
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
      Generated(kSize, kSize, {"--phase", "r", "--drop", "frame/metadata/image/modulationExposureBias", "--drop",
                               "frame/metadata/image/limitExposureBias"});
  const PipelineFields plain =
      Standardize(unbiased, true, false, [](ConfigurationParameters& c) { c.UseEnhanceLightfield = false; }, none);
  EXPECT_EQ(plain.output->LfeDigitalGain(), 1.0f);
}

TEST(StandardizeLightfieldTest, PlantedHotPixelsAreCorrectedFromAListOrADarkFrame) {
  const std::vector<std::string> camera = {"--phase", "gb", "--hot-pixels", "12"};
  std::vector<std::string> clean = {"--phase", "gb"};
  const RawTest::GeneratedPicture& hot = Generated(kSize, kSize, camera);
  const RawTest::GeneratedPicture& reference = Generated(kSize, kSize, clean);
  std::vector<std::string> darkOptions = camera;
  darkOptions.insert(darkOptions.end(), {"--frame", "dark"});
  const RawTest::GeneratedPicture& dark = Generated(kSize, kSize, darkOptions);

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
  const RawTest::GeneratedPicture& picture = Generated(kSize, kSize, {"--phase", "gr"});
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
  const RawTest::GeneratedPicture& picture = Generated(kSize, kSize, {"--phase", "gr"});
  PipelineFields f = RawTest::Decode(picture.raw, *picture.metadata);
  const std::unique_ptr<Image<Color1<float>>> before(f.raw->Img().Clone());
  const StandardizeLightfield pipeline(true, false);
  ThreadStatusBoolPtr never(nullptr);
  EXPECT_THROW(pipeline.StandardizeRaw(*f.raw, *f.output, nullptr, nullptr, never), std::invalid_argument);
  PlantedCalibration none;
  HexLightfield<Color4<float>> small(f.metadata, Image<Color4<float>>(kSize, kSize - 1));
  ExpectEngineError([&] { pipeline.StandardizeRaw(*f.raw, small, &none, nullptr, never); },
                    "Buffer size mismatch (0010)");
  EXPECT_TRUE(SamePixels(f.raw->Img(), *before));
}

TEST(StandardizeLightfieldTest, RestandardizingAppliesCurvesAndReassignsTheInfluence) {
  const RawTest::GeneratedPicture& picture = Generated(kSize, kSize, {"--phase", "gr"});
  PlantedCalibration none;
  const PipelineFields f = Standardize(picture, false, false, Defaults, none);
  Image<Color4<float>> rgb(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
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
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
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
