#include "lfe/raw/demodulation_bitmap_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/hex_lightfield_geometry.h"

namespace LFE {
namespace {

using RawTest::ListCalibration;
using RawTest::NeverCancel;
using RawTest::WithoutGeometryTable;
using Frame = Image<Color1<unsigned short>>;

constexpr int kWidth = 16;
constexpr int kHeight = 12;

std::shared_ptr<Frame> FrameOf(const std::function<int(int, int)>& code, int width = kWidth, int height = kHeight) {
  auto f = std::make_shared<Frame>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) (*f)(x, y).v = static_cast<unsigned short>(code(x, y));
  }
  return f;
}

// A geometry of the picture's size; the fits below do not use it (the
// geometry table is stored or switched off).
HexLightfieldGeometry SomeGeometry(int width = kWidth, int height = kHeight) {
  return HexLightfieldGeometry(HexDiskArrayModel(2.0f, SizeF(10, 10), Point2F(5, 5), Vector2F(10, 0),
                                                 Vector2F(5, 8.66f), 0.0f, SizeI(width, height)));
}

// One calibration entry at the picture's own settings, so that it alone
// is blended with weight 1.
struct OnePoint {
  ListCalibration calibration;
  std::shared_ptr<Metadata> picture = RawTest::PictureAt(kWidth, kHeight, 300, 400, 0.01);
  std::unique_ptr<DemodulationStateBitmapDatabase> state;

  OnePoint(std::shared_ptr<Frame> frame, float black) { calibration.Add(300, 400, 0.01f, black, std::move(frame)); }

  const Image<Color1<float>>& Fit(const ConfigurationParameters& parameters = WithoutGeometryTable()) {
    DemodulationAlgorithmBitmapDatabase algorithm(&calibration);
    algorithm.Configure(parameters);
    state = std::make_unique<DemodulationStateBitmapDatabase>(SizeI(kWidth, kHeight), *picture);
    NeverCancel never;
    algorithm.Fit(state.get(), SomeGeometry(), picture->GetRawInfo(), nullptr, *never);
    return *state->Bitmap();
  }
  int Channel(int x, int y) const { return state->Mosaic().BayerChannel(x, y); }
};

// Plain means of the frame less black per Bayer channel, greens averaged.
std::vector<double> Means(const Frame& f, float black, const ColorMosaic& mosaic, bool separateGreens = false) {
  std::vector<double> sums(4, 0.0);
  for (int y = 0; y < f.Height(); ++y) {
    for (int x = 0; x < f.Width(); ++x) sums[mosaic.BayerChannel(x, y)] += f(x, y).v - black;
  }
  for (double& s : sums) s *= 4.0 / (f.Width() * f.Height());
  if (!separateGreens) sums[1] = sums[3] = 0.5 * (sums[1] + sums[3]);
  return sums;
}

TEST(DemodulationBitmapDatabaseTest, OneEntryGivesTheChannelMeanOverItsModulationLessBlack) {
  // Every pixel different; one at the black level, whose modulation is
  // floored and whose gain stops at 50.
  auto frame = FrameOf([](int x, int y) { return x == 5 && y == 4 ? 100 : 1000 + 7 * x + 13 * y; });
  OnePoint p(frame, 100.0f);
  const Image<Color1<float>>& gains = p.Fit();
  const std::vector<double> mean = Means(*frame, 100.0f, p.state->Mosaic());
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(p.state->ChannelMeans()[c], mean[c], 1e-3 * mean[c]) << c;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double m = (*frame)(x, y).v - 100.0;
      const double want = m > 0 ? std::min(50.0, mean[p.Channel(x, y)] / m) : 50.0;
      EXPECT_NEAR(gains(x, y).v, want, 2e-6 * want) << x << ", " << y;
    }
  }
}

TEST(DemodulationBitmapDatabaseTest, GreensShareTheirMeanUnlessKeptApart) {
  // Constant per Bayer channel, the two greens at different levels.
  const int level[4] = {800, 1000, 600, 1200};
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate greens" : "greens averaged");
    auto picture = RawTest::PictureAt(kWidth, kHeight, 300, 400, 0.01);
    DemodulationStateBitmapDatabase probe(SizeI(kWidth, kHeight), *picture);
    const ColorMosaic mosaic = probe.Mosaic();
    OnePoint p(FrameOf([&](int x, int y) { return level[mosaic.BayerChannel(x, y)]; }), 0.0f);
    ConfigurationParameters parameters = WithoutGeometryTable();
    static_cast<bool&>(parameters.SeparateGreenChannels) = separate;
    const Image<Color1<float>>& gains = p.Fit(parameters);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int c = p.Channel(x, y);
        const float want = separate || c == 0 || c == 2 ? 1.0f : 1100.0f / level[c];
        EXPECT_FLOAT_EQ(gains(x, y).v, want) << x << ", " << y;
      }
    }
  }
}

// With a frame that is constant per Bayer channel a corrected hot pixel
// gets exactly its channel's gain of 1; one left alone keeps the gain of
// its doubled value.
TEST(DemodulationBitmapDatabaseTest, HotPixelsTakeTheirNeighboursFromTheDiamondAwayFromTheBorder) {
  const int level[4] = {800, 1000, 600, 1000};
  auto picture = RawTest::PictureAt(kWidth, kHeight, 300, 400, 0.01);
  const ColorMosaic mosaic = DemodulationStateBitmapDatabase(SizeI(1, 1), *picture).Mosaic();
  // (2, 5) and (12, 8) lie too near a border (x = 2, y = height - 4 = 8 is
  // the last row inside); (3, 5) does not; (8, 5) is surrounded by hot
  // pixels on all twelve positions of its diamond.
  std::vector<Point2I> hot = {{2, 5}, {3, 5}, {12, 8}, {12, 9}, {8, 5}};
  for (const Point2I d : {Point2I(0, -2), Point2I(-1, -1), Point2I(0, -1), Point2I(1, -1), Point2I(-2, 0),
                          Point2I(-1, 0), Point2I(1, 0), Point2I(2, 0), Point2I(-1, 1), Point2I(0, 1),
                          Point2I(1, 1), Point2I(0, 2)}) {
    hot.push_back(Point2I(8 + d.x, 5 + d.y));
  }
  // Off the image: marks nothing.
  hot.push_back(Point2I(-4, 99));
  auto isHot = [&](int x, int y) {
    return std::any_of(hot.begin(), hot.end(), [&](const Point2I& h) { return h.x == x && h.y == y; });
  };
  auto frame = FrameOf([&](int x, int y) { return level[mosaic.BayerChannel(x, y)] * (isHot(x, y) ? 2 : 1); });
  OnePoint p(frame, 0.0f);
  p.calibration.hot = hot;
  const Image<Color1<float>>& gains = p.Fit();
  const std::vector<double> mean = Means(*frame, 0.0f, p.state->Mosaic());
  for (const Point2I h : {Point2I(2, 5), Point2I(12, 9), Point2I(8, 5)}) {
    const int c = p.Channel(h.x, h.y);
    EXPECT_NEAR(gains(h.x, h.y).v, mean[c] / (*frame)(h.x, h.y).v, 1e-5) << h.x << ", " << h.y;
  }
  // The hot pixels lift the means by a few per cent; a doubled value would
  // give about 0.5.
  for (const Point2I h : {Point2I(3, 5), Point2I(12, 8), Point2I(8, 3), Point2I(10, 5)}) {
    EXPECT_NEAR(gains(h.x, h.y).v, 1.0f, 0.1f) << h.x << ", " << h.y;
  }
}

TEST(DemodulationBitmapDatabaseTest, OutliersAboveThreeAndAHalfMeansTakeTheirSameColourNeighbours) {
  // 48 pixels per Bayer channel at 89: one red pixel at 329 brings the red
  // mean to exactly 94, of which 329 is exactly 3.5 times; one blue pixel at
  // 330 lies above its threshold.
  auto picture = RawTest::PictureAt(kWidth, kHeight, 300, 400, 0.01);
  const ColorMosaic mosaic = DemodulationStateBitmapDatabase(SizeI(1, 1), *picture).Mosaic();
  Point2I red(-1, -1), blue(-1, -1);
  for (int y = 4; y < 8; ++y) {
    for (int x = 4; x < 8; ++x) {
      if (mosaic.BayerChannel(x, y) == 0) red = Point2I(x, y);
      if (mosaic.BayerChannel(x, y) == 2) blue = Point2I(x, y);
    }
  }
  auto frame = FrameOf([&](int x, int y) {
    return x == red.x && y == red.y ? 329 : (x == blue.x && y == blue.y ? 330 : 89);
  });
  OnePoint p(frame, 0.0f);
  const Image<Color1<float>>& gains = p.Fit();
  EXPECT_FLOAT_EQ(p.state->ChannelMeans()[0], 94.0f);
  EXPECT_FLOAT_EQ(gains(red.x, red.y).v, 94.0f / 329.0f);
  EXPECT_FLOAT_EQ(gains(blue.x, blue.y).v, p.state->ChannelMeans()[2] / 89.0f);
}

TEST(DemodulationBitmapDatabaseTest, MissingOrMisSizedFramesAreInvalidCalibrationData) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
  };
  const Case cases[] = {
      {"no frame", nullptr},
      {"narrower", FrameOf([](int, int) { return 1000; }, kWidth - 2, kHeight)},
      {"taller", FrameOf([](int, int) { return 1000; }, kWidth, kHeight + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePoint p(c.frame, 0.0f);
    ExpectEngineError([&] { p.Fit(); }, Msg::kInvalidCalibrationData0001);
  }
}

TEST(DemodulationBitmapDatabaseTest, TheStoredTableComesFromTheNearestZoomNearestFocusLongerExposure) {
  struct Case {
    std::vector<float> zoom, focus, exposure;
    int picZoom, picFocus;
    int want;
  };
  const Case cases[] = {
      // Both zooms equally near: the first listed.
      {{100, 300}, {400, 400}, {0.01f, 0.01f}, 200, 400, 0},
      {{300, 100}, {400, 400}, {0.01f, 0.01f}, 200, 400, 0},
      // Two focus steps equally near at the nearest zoom: the longer exposure.
      {{100, 250, 250, 250}, {400, 390, 410, 410}, {0.01f, 0.01f, 0.02f, 0.01f}, 240, 400, 2},
      {{250, 250, 250}, {390, 410, 500}, {0.03f, 0.02f, 0.01f}, 240, 400, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "picture at zoom " << k.picZoom);
    ListCalibration c;
    for (std::size_t i = 0; i < k.zoom.size(); ++i) {
      c.Add(k.zoom[i], k.focus[i], k.exposure[i], 0.0f, FrameOf([](int, int) { return 1000; }));
      c.tables.push_back(std::make_shared<GeometryErrorTable>(SizeI(2, 2)));
    }
    auto picture = RawTest::PictureAt(kWidth, kHeight, k.picZoom, k.picFocus, 0.01);
    DemodulationAlgorithmBitmapDatabase algorithm(&c);
    DemodulationStateBitmapDatabase state(SizeI(kWidth, kHeight), *picture);
    NeverCancel never;
    algorithm.Fit(&state, SomeGeometry(), picture->GetRawInfo(), nullptr, *never);
    EXPECT_EQ(state.GeometryTable(), c.tables[k.want]);
    // The geometry is handed the same table.
    HexLightfieldGeometry geometry = SomeGeometry();
    state.SetGeometryErrorState(geometry, *never);
    EXPECT_EQ(geometry.GeometryErrorState(), c.tables[k.want]);
  }
}

// A fitted state over a light field of 16 x 12 whose gains the test sets.
struct Fitted {
  ListCalibration calibration;
  std::shared_ptr<Metadata> picture = RawTest::PictureAt(kWidth, kHeight, 300, 400, 0.01);
  DemodulationAlgorithmBitmapDatabase algorithm{&calibration};
  std::unique_ptr<DemodulationState> state;

  Fitted() {
    calibration.Add(300, 400, 0.01f, 0.0f, FrameOf([](int, int) { return 1000; }));
    algorithm.Configure(WithoutGeometryTable());
    NeverCancel never;
    HexLightfield<Color1<float>> lf(picture, Image<Color1<float>>(kWidth, kHeight));
    state.reset(algorithm.CreateDemodulateState(lf, nullptr, *never));
  }
  Image<Color1<float>>& Gains() { return *dynamic_cast<DemodulationStateBitmapDatabase&>(*state).Bitmap(); }
};

TEST(DemodulationBitmapDatabaseTest, DemodulationMultipliesAndInfluenceDividesBySquaredGain) {
  Fitted f;
  // Gains of a constant frame are 1 everywhere.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) ASSERT_FLOAT_EQ(f.Gains()(x, y).v, 1.0f);
  }
  f.Gains()(1, 0).v = 2.0f;
  f.Gains()(2, 0).v = 0.0f;
  f.Gains()(3, 0).v = 40.0f;
  f.Gains()(4, 0).v = -2.0f;
  NeverCancel never;
  const RawInfo& info = f.picture->GetRawInfo();

  HexLightfield<Color1<float>> raw(f.picture, Image<Color1<float>>(kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) std::fill(raw.Img().Row(y), raw.Img().Row(y) + kWidth, Color1<float>(0.5f));
  f.algorithm.PerformInitialDemodulation(f.state.get(), raw, info, nullptr, *never);
  EXPECT_FLOAT_EQ(raw.Img()(0, 0).v, 0.5f);
  EXPECT_FLOAT_EQ(raw.Img()(1, 0).v, 1.0f);
  EXPECT_FLOAT_EQ(raw.Img()(2, 0).v, 0.0f);
  EXPECT_FLOAT_EQ(raw.Img()(3, 0).v, 20.0f);

  // 16-bit products beyond the range take the largest code.
  HexLightfield<Color1<unsigned short>> codes(f.picture, Image<Color1<unsigned short>>(kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    std::fill(codes.Img().Row(y), codes.Img().Row(y) + kWidth, Color1<unsigned short>(3001));
  }
  f.algorithm.PerformInitialDemodulation(f.state.get(), codes, info, nullptr, *never);
  EXPECT_EQ(codes.Img()(0, 0).v, 3001);
  EXPECT_EQ(codes.Img()(1, 0).v, 6002);
  EXPECT_EQ(codes.Img()(2, 0).v, 0);
  EXPECT_EQ(codes.Img()(3, 0).v, 65535);
  EXPECT_EQ(codes.Img()(4, 0).v, 0);

  for (bool mode : {true, false}) {
    SCOPED_TRACE(mode ? "multiply" : "divide");
    HexLightfield<Color4<float>> rgba(f.picture, Image<Color4<float>>(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y) {
      std::fill(rgba.Img().Row(y), rgba.Img().Row(y) + kWidth, Color4<float>(0.8f, -0.4f, 0.2f, 1.0f));
    }
    f.algorithm.AssignInfluence(f.state.get(), rgba, mode, nullptr, *never);
    const Color4<float> quartered = rgba.Img()(1, 0);
    EXPECT_FLOAT_EQ(quartered.c[0], 0.2f);
    EXPECT_FLOAT_EQ(quartered.c[1], mode ? 0.0f : -0.1f);
    EXPECT_FLOAT_EQ(quartered.c[3], 0.25f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba.Img()(2, 0).c[k], 0.0f) << k;
    EXPECT_FLOAT_EQ(rgba.Img()(0, 0).c[2], 0.2f);
  }

  // A light field of another size, or another algorithm's state, is refused.
  HexLightfield<Color1<float>> other(f.picture, Image<Color1<float>>(kWidth, kHeight - 1));
  EXPECT_THROW(f.algorithm.PerformInitialDemodulation(f.state.get(), other, info, nullptr, *never),
               std::invalid_argument);
  EXPECT_THROW(f.algorithm.GetDiskCenterDemodValues(nullptr), std::invalid_argument);
  // Until computed the disk-centre values are neutral.
  const Color4<float> centre = f.algorithm.GetDiskCenterDemodValues(f.state.get());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(centre.c[k], 1.0f);
}

}  // namespace
}  // namespace LFE
