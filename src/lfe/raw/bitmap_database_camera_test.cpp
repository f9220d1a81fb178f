// The calibration-database demodulation on a calibration package of the
// synthetic test camera: modulation frames on a 3 x 3 grid of zoom and
// focus steps at two exposures, each with its own lens falloff (linear in
// zoom and focus), a hot dark frame and planted hot pixels. The disks are
// lit out to 0.6 pitch, so that their brightest pixels stay below the
// outlier threshold of 3.5 channel means (the default 0.47 puts the disk
// centres at 4.2 means).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lfe/foundation/raw_info.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"

namespace LFE {
namespace {

using RawTest::NeverCancel;

constexpr int kSize = 160;
constexpr const char* kSerial = "TCDB00000001";

float Falloff(int zoom, int focus) { return 0.05f + 0.0002f * (zoom - 600) + 0.0003f * (focus - 300); }

// The file supplier with the hot pixels that the camera's truth lists.
class HotPixelCalibration : public BasicCalibrationDataManager {
 public:
  HotPixelCalibration(const std::string& base, std::vector<Point2I> hot)
      : BasicCalibrationDataManager(base), hot(std::move(hot)) {}
  std::vector<Point2I> GetHotPixelList(const IThreadStatus&) const override { return hot; }

 private:
  std::vector<Point2I> hot;
};

struct Package {
  RawTest::TempFolder folder;
  std::vector<Point2I> hot;

  Package() {
    std::vector<std::string> arguments = {"calibration", folder.Path().string(), "--serial", kSerial,
                                          "--width",     std::to_string(kSize),  "--height", std::to_string(kSize),
                                          "--hot-pixels", "40",                  "--dark",   "hot",
                                          "--vignette-radius", "0.6"};
    for (const char* exposure : {"0.0166667", "0.0333333"}) {
      for (int zoom : {600, 800, 1000}) {
        for (int focus : {300, 400, 500}) {
          arguments.push_back("--modulation");
          arguments.push_back(std::to_string(zoom) + ":" + std::to_string(focus) + ":" + exposure + ":" +
                              std::to_string(Falloff(zoom, focus)));
        }
      }
    }
    RawTest::Generate(arguments);
    const nlohmann::json truth =
        nlohmann::json::parse(RawTest::ReadFile(folder.Path() / (std::string(kSerial) + ".truth.json")));
    for (std::size_t i = 0; i < truth["hotPixels"]["x"].size(); ++i) {
      hot.emplace_back(truth["hotPixels"]["x"][i].get<int>(), truth["hotPixels"]["y"][i].get<int>());
    }
  }
};

const Package& SharedPackage() {
  static const Package package;
  return package;
}

// A white field of the same camera (without the hot pixels, which are the
// raw pipeline's to correct in a picture) at these settings, as the float
// light field that demodulation receives.
std::unique_ptr<HexLightfield<Color1<float>>> WhitePicture(int zoom, int focus, const std::string& exposure) {
  static int count = 0;
  const std::filesystem::path stem = SharedPackage().folder.Path() / ("picture" + std::to_string(count++));
  RawTest::Generate({"picture", stem.string(), "--frame", "modulation", "--level", "0.7", "--width",
                     std::to_string(kSize), "--height", std::to_string(kSize), "--serial", kSerial, "--zoom-step",
                     std::to_string(zoom), "--focus-step", std::to_string(focus), "--exposure", exposure,
                     "--frame-lens-falloff", std::to_string(Falloff(zoom, focus)), "--vignette-radius", "0.6"});
  auto metadata = std::make_shared<Metadata>(RawTest::ReadFile(stem.string() + ".json").c_str());
  const std::vector<std::uint16_t> codes = RawTest::ReadRaster<std::uint16_t>(stem.string() + ".codes.u16");
  Image<Color1<float>> signal(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      signal(x, y).v = (static_cast<float>(codes[static_cast<std::size_t>(y) * kSize + x]) - 168.0f) / 3927.0f;
    }
  }
  return std::make_unique<HexLightfield<Color1<float>>>(metadata, signal);
}

struct Demodulated {
  std::unique_ptr<HexLightfield<Color1<float>>> picture;
  std::unique_ptr<HotPixelCalibration> calibration;
  std::unique_ptr<DemodulationAlgorithmBitmapDatabase> algorithm;
  std::unique_ptr<DemodulationState> state;

  DemodulationStateBitmapDatabase& Own() { return dynamic_cast<DemodulationStateBitmapDatabase&>(*state); }
};

Demodulated Demodulate(int zoom, int focus, const std::string& exposure) {
  Demodulated d;
  d.picture = WhitePicture(zoom, focus, exposure);
  d.calibration = std::make_unique<HotPixelCalibration>(SharedPackage().folder.Path().string(), SharedPackage().hot);
  NeverCancel never;
  d.calibration->Initialize(d.picture->GetMetadata(), *never);
  EXPECT_TRUE(d.calibration->HasDemodulationData());
  d.algorithm = std::make_unique<DemodulationAlgorithmBitmapDatabase>(d.calibration.get());
  d.state.reset(d.algorithm->CreateDemodulateState(*d.picture, nullptr, *never));
  d.algorithm->PerformInitialDemodulation(d.state.get(), *d.picture, d.picture->GetMetadata().GetRawInfo(), nullptr,
                                          *never);
  return d;
}

// The largest deviation from its colour channel's mean, relative to it, of
// the pixels within `radius` pitches of their disk centre and at least
// three pixels from the border.
// Only the listed pixels count when a list is given; otherwise every pixel
// but the hot ones.
double WorstDeviation(const HexLightfield<Color1<float>>& lf, float radius, const std::vector<Point2I>& only = {}) {
  const std::vector<Point2I>& hot = SharedPackage().hot;
  const ColorMosaic& mosaic = lf.GetMetadata().GetRawInfo().colorMosaic;
  std::vector<float> values[3];
  std::vector<std::pair<Point2I, int>> inside;
  for (int y = 3; y < kSize - 3; ++y) {
    for (int x = 3; x < kSize - 3; ++x) {
      const SensorAlignedLightfieldPoint q = lf.Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
      if (std::hypot(q.u, q.v) > radius) continue;
      values[mosaic.ColorChannel(x, y)].push_back(lf.Img()(x, y).v);
      inside.emplace_back(Point2I(x, y), mosaic.ColorChannel(x, y));
    }
  }
  double mean[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (float v : values[c]) sum += v;
    mean[c] = sum / static_cast<double>(values[c].size());
  }
  double worst = 0.0;
  for (const auto& entry : inside) {
    const Point2I p = entry.first;
    const int c = entry.second;
    const auto in = [&](const std::vector<Point2I>& list) {
      return std::any_of(list.begin(), list.end(), [&](const Point2I& h) { return h == p; });
    };
    const bool listed = only.empty() ? !in(hot) : in(only);
    if (listed) worst = std::max(worst, std::fabs(lf.Img()(p.x, p.y).v / mean[c] - 1.0));
  }
  return worst;
}

TEST(BitmapDatabaseCameraTest, AtACalibrationPointTheGainIsTheMeanOverTheModulationLessBlack) {
  Demodulated d = Demodulate(800, 400, "0.0166667");
  DemodulationStateBitmapDatabase& state = d.Own();
  // Entry 4: zoom 800, focus 400, the shorter exposure.
  NeverCancel never;
  const auto frame = d.calibration->GetModulationImage(4, nullptr, *never);
  const float black = d.calibration->GetModulationBlackLevel()[4];
  double sums[4] = {0, 0, 0, 0};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) sums[state.Mosaic().BayerChannel(x, y)] += (*frame)(x, y).v - black;
  }
  double mean[4];
  for (int c = 0; c < 4; ++c) mean[c] = sums[c] * 4.0 / (kSize * kSize);
  mean[1] = mean[3] = 0.5 * (mean[1] + mean[3]);
  const auto isHot = [&](int x, int y) {
    const auto& hot = SharedPackage().hot;
    return std::any_of(hot.begin(), hot.end(), [&](const Point2I& h) { return h.x == x && h.y == y; });
  };
  int wrong = 0;
  const Image<Color1<float>>& gains = *state.Bitmap();
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float g = gains(x, y).v;
      ASSERT_TRUE(g > 0.0f && g <= 50.0f) << x << ", " << y << ": " << g;
      if (isHot(x, y)) continue;
      const double m = (*frame)(x, y).v - black;
      const double want = m > 0.0 ? std::min(50.0, mean[state.Mosaic().BayerChannel(x, y)] / m) : 50.0;
      if (std::fabs(g - want) > 2e-6 * want && wrong++ < 10) {
        ADD_FAILURE() << x << ", " << y << ": " << g << " want " << want << " m " << m << " black " << black
                      << " ch " << state.Mosaic().BayerChannel(x, y) << " mean " << mean[0] << " " << mean[1] << " "
                      << mean[2] << " got means " << state.ChannelMeans()[0] << " " << state.ChannelMeans()[1];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Nothing stored with the package: the table is measured on the blend.
  EXPECT_NE(state.GeometryTable(), nullptr);
  EXPECT_LT(WorstDeviation(*d.picture, 0.3f), 0.01);
}

TEST(BitmapDatabaseCameraTest, BetweenCalibrationPointsAWhiteFieldComesOutFlat) {
  Demodulated d = Demodulate(700, 450, "0.025");
  // The edge fit blends four entries at each of the two exposures.
  EXPECT_LT(WorstDeviation(*d.picture, 0.3f), 0.03);
  EXPECT_LT(WorstDeviation(*d.picture, 0.4f), 0.05);
  // The planted hot pixels of the frames (0.3 to 0.7 of the range on top of
  // at most 0.8) did not reach the gains: their estimates from the
  // neighbours two pixels away, across the vignetting, come within 20 %.
  EXPECT_LT(WorstDeviation(*d.picture, 0.4f, SharedPackage().hot), 0.2);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) ASSERT_LE((*d.Own().Bitmap())(x, y).v, 50.0f);
  }
  // The centre view of the gains: each channel's mean gain at the disk
  // centres, below 1 where the disks are brightest.
  NeverCancel never;
  d.algorithm->ComputeDiskCenterDemodValues(d.state.get(), d.picture->GetMetadata(), nullptr, *never);
  const Color4<float> centre = d.algorithm->GetDiskCenterDemodValues(d.state.get());
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(centre.c[c], 0.2f) << c;
    EXPECT_LT(centre.c[c], 1.0f) << c;
  }
  EXPECT_EQ(centre.c[3], 1.0f);
}

// With the simulation on, the frames that the supplier hands out again
// carry the codec's losses into the blend: the gains move, by about the
// codec's error.
TEST(BitmapDatabaseCameraTest, CompressionSimulationReachesTheBlendOfFramesHandedOutAgain) {
  Demodulated plain = Demodulate(800, 400, "0.0166667");
  NeverCancel never;
  RawTest::ListCalibration kept;
  for (std::size_t i = 0; i < plain.calibration->GetModulationZoom().size(); ++i) {
    kept.Add(plain.calibration->GetModulationZoom()[i], plain.calibration->GetModulationFocus()[i],
             plain.calibration->GetModulationExposure()[i], plain.calibration->GetModulationBlackLevel()[i],
             plain.calibration->GetModulationImage(static_cast<int>(i), nullptr, *never));
  }
  DemodulationAlgorithmBitmapDatabase algorithm(&kept);
  algorithm.SetCompressionSimulation(true);
  algorithm.SetCodecSettings(4, 6, 100, 0.5f, true, true, 5, 4);
  std::unique_ptr<DemodulationState> simulated(algorithm.CreateDemodulateState(*plain.picture, nullptr, *never));
  const Image<Color1<float>>& a = *plain.Own().Bitmap();
  const Image<Color1<float>>& b = *dynamic_cast<DemodulationStateBitmapDatabase&>(*simulated).Bitmap();
  int changed = 0;
  std::vector<double> change;
  for (int y = 3; y < kSize - 3; ++y) {
    for (int x = 3; x < kSize - 3; ++x) {
      const SensorAlignedLightfieldPoint q = plain.picture->Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
      changed += a(x, y).v != b(x, y).v;
      if (std::hypot(q.u, q.v) <= 0.3f) change.push_back(std::fabs(b(x, y).v / a(x, y).v - 1.0));
    }
  }
  EXPECT_GT(changed, kSize * kSize / 4);
  // Most gains move by the residuals' quantisation; the coder smears the
  // hot pixels' spikes into a few neighbours, which move more.
  std::sort(change.begin(), change.end());
  const double median = change[change.size() / 2];
  const double high = change[change.size() * 98 / 100];
  EXPECT_LT(median, 0.01);
  EXPECT_LT(high, 0.05);
}

// The package's frames held in memory (read afresh for every call), so
// that the compression simulation's losses reach the blend.
std::unique_ptr<RawTest::ListCalibration> PackageInMemory(Metadata& metadata) {
  NeverCancel never;
  BasicCalibrationDataManager files(SharedPackage().folder.Path().string());
  files.Initialize(metadata, *never);
  auto list = std::make_unique<RawTest::ListCalibration>();
  for (std::size_t i = 0; i < files.GetModulationZoom().size(); ++i) {
    list->Add(files.GetModulationZoom()[i], files.GetModulationFocus()[i], files.GetModulationExposure()[i],
              files.GetModulationBlackLevel()[i], files.GetModulationImage(static_cast<int>(i), nullptr, *never));
  }
  list->hot = SharedPackage().hot;
  return list;
}

// A white field at a calibration point through the whole raw pipeline with
// the calibration bitmaps allowed: the package's gains demodulate the
// mosaic to float precision (flat within 1 %, as the algorithm alone), the
// state's geometry table and disk-centre values reach the light field, and
// the demosaiced light field comes out flat within 3 % inside 0.3 pitch
// (the demosaic's estimates of red and blue at green sites, measured 2 %)
// and, under the metadata's white balance, neutral within 1 %. Pixels
// within 3 of a listed hot pixel are left out: the pipeline replaces those
// from neighbours across the vignetting before demodulating (within 20 %).
// The compression simulation and the codec settings reach the algorithm
// from the pipeline's configuration.
TEST(BitmapDatabaseCameraTest, TheRawPipelineDemodulatesByTheCalibrationBitmaps) {
  const RawTest::GeneratedPicture& picture = RawTest::Generated(
      kSize, kSize,
      {"--frame", "modulation", "--level", "0.7", "--serial", kSerial, "--zoom-step", "800", "--focus-step", "400",
       "--exposure", "0.0166667", "--frame-lens-falloff", std::to_string(Falloff(800, 400)), "--vignette-radius",
       "0.6"});
  const auto standardize = [&](bool bitmap, const std::function<void(ConfigurationParameters&)>& configure) {
    RawTest::PipelineFields f = RawTest::Decode(picture.raw, *picture.metadata);
    const std::unique_ptr<RawTest::ListCalibration> calibration = PackageInMemory(*f.metadata);
    StandardizeLightfield pipeline(true, bitmap);
    ConfigurationParameters c = pipeline.GetConfiguration();
    c.AutoWhiteBalance = false;
    c.UseEnhanceLightfield = false;
    configure(c);
    pipeline.Configure(c);
    NeverCancel never;
    pipeline.StandardizeRaw(*f.raw, *f.output, calibration.get(), nullptr, *never);
    return f;
  };
  const auto defaults = [](ConfigurationParameters&) {};
  const RawTest::PipelineFields own = standardize(true, defaults);
  EXPECT_LT(WorstDeviation(*own.raw, 0.3f), 0.01);
  EXPECT_NE(own.output->Geom().GeometryErrorState(), nullptr);
  const Color4<float> centre = own.output->GetDiskCenterDemodValues();
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(centre.c[c], 0.2f) << c;
    EXPECT_LT(centre.c[c], 1.0f) << c;
  }

  const std::vector<Point2I>& hot = SharedPackage().hot;
  const RawTest::ChannelValues colour =
      RawTest::ColourInsideDisks(*own.output, 0.3f, 3, [&](int x, int y) {
        return std::any_of(hot.begin(), hot.end(),
                           [&](const Point2I& h) { return std::abs(h.x - x) <= 3 && std::abs(h.y - y) <= 3; });
      });
  for (int k = 0; k < 3; ++k) EXPECT_LT(colour.Worst(k), 0.03) << "channel " << k;
  EXPECT_NEAR(colour.Mean(0) / colour.Mean(1), 1.0, 0.01);
  EXPECT_NEAR(colour.Mean(2) / colour.Mean(1), 1.0, 0.01);

  // The frames pass the codec before the blend, so the demodulated mosaic
  // moves (by how much, the algorithm's own test says); without residual
  // streams (JPEG quality 0) the codec gives the frames back unchanged.
  const auto same = [](const Image<Color1<float>>& a, const Image<Color1<float>>& b) {
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (a(x, y).v != b(x, y).v) return false;
      }
    }
    return true;
  };
  const RawTest::PipelineFields simulated =
      standardize(true, [](ConfigurationParameters& c) { c.SimulateBitmapCompression = true; });
  EXPECT_FALSE(same(simulated.raw->Img(), own.raw->Img()));
  const RawTest::PipelineFields withoutResiduals = standardize(true, [](ConfigurationParameters& c) {
    c.SimulateBitmapCompression = true;
    c.BitmapCodecSetting3 = 0;
  });
  EXPECT_TRUE(same(withoutResiduals.raw->Img(), own.raw->Img()));

  // Not allowed, the pipeline learns the gains from the picture instead.
  const RawTest::PipelineFields self = standardize(false, defaults);
  EXPECT_EQ(self.output->Geom().GeometryErrorState(), nullptr);
  EXPECT_EQ(self.output->GetDiskCenterDemodValues(), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));
}
}  // namespace
}  // namespace LFE
