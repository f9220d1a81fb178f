#include "lfe/raw/bitmap_database_corrections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

using RawTest::NeverCancel;
using RawTest::OpenBitmapDatabase;
using RawTest::WithoutGeometryTable;
using Gains = Image<Color1<float>>;

// A deep copy (a copied Image shares its pixels).
Gains Copy(const Gains& image) { return *std::unique_ptr<Gains>(image.Clone()); }

bool Same(const Gains& a, const Gains& b) {
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(float) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// A state of a width x height picture whose bitmap holds value(x, y).
std::unique_ptr<DemodulationStateBitmapDatabase> StateOf(int width, int height,
                                                         const std::function<float(int, int)>& value) {
  auto picture = RawTest::PictureAt(width, height, 300, 400, 0.01);
  auto state = std::make_unique<DemodulationStateBitmapDatabase>(SizeI(width, height), *picture);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) (*state->Bitmap())(x, y).v = value(x, y);
  }
  return state;
}

// A calibration frame whose four Bayer planes (row parity, column parity)
// each have their own level and their own tilt, as an uneven lamp adds to
// the disks, with one bright pixel planted in plane 0. Planes of 256 x 256
// pixels, checked on their interior of 76 x 76, three standard deviations of
// the blur from every plane edge, whose repeated samples bend a tilt.
TEST(BitmapDatabaseCorrectionsTest, IlluminationRemovalFlattensEachBayerPlaneAndKeepsSharpDetail) {
  constexpr int kSize = 512;
  constexpr int kMargin = 90;
  const float level[4] = {1000.0f, 1500.0f, 700.0f, 1300.0f};
  const float tiltX[4] = {1.0f, -0.6f, 0.3f, 0.8f};
  const float tiltY[4] = {0.5f, 0.9f, -1.0f, 0.2f};
  constexpr int kDetailX = 2 * 120, kDetailY = 2 * 130;
  const auto frame = std::make_shared<Image<Color1<unsigned short>>>(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int p = 2 * (y % 2) + x % 2;
      const float v = level[p] + tiltX[p] * (x / 2 - 127.5f) + tiltY[p] * (y / 2 - 127.5f);
      (*frame)(x, y).v = static_cast<unsigned short>(std::lround(v + (x == kDetailX && y == kDetailY ? 400.0f : 0.0f)));
    }
  }
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "removal on" : "removal off");
    RawTest::ListCalibration calibration;
    calibration.Add(300, 400, 0.01f, 0.0f, frame);
    auto picture = RawTest::PictureAt(kSize, kSize, 300, 400, 0.01);
    DemodulationAlgorithmBitmapDatabase algorithm(&calibration);
    ConfigurationParameters parameters = WithoutGeometryTable();
    // Each plane's gain is then its own mean over its modulation: 1 where
    // the modulation is flat.
    static_cast<bool&>(parameters.SeparateGreenChannels) = true;
    algorithm.Configure(parameters);
    algorithm.SetIlluminationCorrection(on);
    NeverCancel never;
    const HexLightfield<Color1<float>> lightfield(picture, Gains(kSize, kSize));
    std::unique_ptr<DemodulationState> state(algorithm.CreateDemodulateState(lightfield, nullptr, *never));
    const Gains& gains = *dynamic_cast<DemodulationStateBitmapDatabase&>(*state).Bitmap();
    float lowest = 2.0f, highest = 0.0f;
    for (int y = 2 * kMargin; y < kSize - 2 * kMargin; ++y) {
      for (int x = 2 * kMargin; x < kSize - 2 * kMargin; ++x) {
        if (x == kDetailX && y == kDetailY) continue;
        lowest = std::min(lowest, gains(x, y).v);
        highest = std::max(highest, gains(x, y).v);
      }
    }
    // The detail stays as sharp as it was: 400 above its plane's 1000.
    const float detail = 1.0f / gains(kDetailX, kDetailY).v;
    if (on) {
      // Within the rounding of the frame's codes (0.5 in 700) and of the
      // recursive blur.
      EXPECT_GT(lowest, 1.0f - 2e-3f);
      EXPECT_LT(highest, 1.0f + 2e-3f);
      EXPECT_NEAR(detail, 1.4f, 0.005f);
    } else {
      // The tilts move the modulation by some 10 % across the interior.
      EXPECT_LT(lowest, 0.95f);
      EXPECT_GT(highest, 1.05f);
    }
  }
}

TEST(BitmapDatabaseCorrectionsTest, IlluminationRemovalKeepsAFlatBitmapAndItsFloor) {
  // Odd sizes: the planes are 150 x 122, so the last column and row belong
  // to no plane and keep their value.
  constexpr int kWidth = 301;
  constexpr int kHeight = 245;
  const float level[4] = {0.8f, 1.2f, 0.5f, 1.1f};
  const auto flat = [&](int x, int y) {
    return x == kWidth - 1 || y == kHeight - 1 ? 7.0f : level[2 * (y % 2) + x % 2];
  };
  OpenBitmapDatabase algorithm(nullptr);
  NeverCancel never;
  auto state = StateOf(kWidth, kHeight, flat);
  algorithm.RemoveIlluminationVariation(state.get(), nullptr, *never);
  double worst = 0.0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float v = (*state->Bitmap())(x, y).v;
      if (x == kWidth - 1 || y == kHeight - 1) {
        ASSERT_EQ(v, 7.0f) << x << ", " << y;
      } else {
        worst = std::max(worst, std::fabs(v / flat(x, y) - 1.0));
      }
    }
  }
  // The recursive blur keeps a constant up to the rounding of its
  // coefficients.
  EXPECT_LT(worst, 1e-4);

  // Dark planes with one bright square of 20 x 20 plane pixels: around it
  // the blur stands above the plane's mean, so value - blur + mean falls
  // below 0 and stops at the floor.
  const float floor = 1.0f / 65535.0f;
  state = StateOf(kWidth, kHeight,
                  [](int x, int y) { return std::abs(x - 150) < 20 && std::abs(y - 122) < 20 ? 1.0f : 0.0f; });
  algorithm.RemoveIlluminationVariation(state.get(), nullptr, *never);
  int floored = 0;
  for (int y = 0; y < kHeight - 1; ++y) {
    for (int x = 0; x < kWidth - 1; ++x) {
      const float v = (*state->Bitmap())(x, y).v;
      ASSERT_GE(v, floor) << x << ", " << y;
      floored += v == floor;
    }
  }
  EXPECT_GT(floored, 1000);
}

// The test camera's modulation (a white field) and a picture of its scene,
// on a sensor of 150 x 142 pixels (18 x 17 whole blocks and pixels past
// them), and the gains fitted to the modulation.
struct Camera {
  static constexpr int kWidth = 150;
  static constexpr int kHeight = 142;
  std::shared_ptr<Metadata> metadata;
  Image<Color1<float>> picture{kWidth, kHeight};
  RawTest::ListCalibration calibration;

  Camera() {
    const std::vector<std::string> options = {"--vignette-radius", "0.6"};
    const RawTest::FlatField& white = RawTest::GeneratedFlatField(kWidth, kHeight, options);
    RawTest::TempFolder folder;
    const std::string stem = (folder.Path() / "scene").string();
    std::vector<std::string> arguments = {
        "picture", stem, "--level", "0.7", "--width", std::to_string(kWidth), "--height", std::to_string(kHeight)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RawTest::Generate(arguments);
    metadata = std::make_shared<Metadata>(RawTest::ReadFile(stem + ".json").c_str());
    const std::vector<std::uint16_t> codes = RawTest::ReadRaster<std::uint16_t>(stem + ".codes.u16");
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        picture(x, y).v = (static_cast<float>(codes[static_cast<std::size_t>(y) * kWidth + x]) - 168.0f) / 3927.0f;
      }
    }
    calibration.Add(static_cast<float>(metadata->GetMainLensZoomPosition()),
                    static_cast<float>(metadata->GetMainLensFocusPosition()),
                    static_cast<float>(metadata->GetSensorExposureDuration()), 168.0f,
                    std::shared_ptr<Image<Color1<unsigned short>>>(white.codes.Clone()));
  }

  std::unique_ptr<OpenBitmapDatabase> Algorithm(bool compensate) const {
    auto algorithm = std::make_unique<OpenBitmapDatabase>(&calibration);
    algorithm->Configure(WithoutGeometryTable());
    algorithm->SetBitmapCompensation(compensate);
    return algorithm;
  }
  HexLightfield<Color1<float>> Lightfield() const { return HexLightfield<Color1<float>>(metadata, picture); }
};

const Camera& SharedCamera() {
  static const Camera camera;
  return camera;
}

// The tables and the corrected gains against numpy's, in double, on the
// camera's picture and fitted gains; one gain set to 0 (a dead pixel) is
// left out and keeps its 0.
TEST(BitmapDatabaseCorrectionsTest, CompensationMatchesTheNumpyReference) {
  const Camera& camera = SharedCamera();
  constexpr int kWidth = Camera::kWidth, kHeight = Camera::kHeight;
  NeverCancel never;
  const auto algorithm = camera.Algorithm(true);
  HexLightfield<Color1<float>> lightfield = camera.Lightfield();
  std::unique_ptr<DemodulationState> state(algorithm->CreateDemodulateState(lightfield, nullptr, *never));
  Gains gains = Copy(*dynamic_cast<DemodulationStateBitmapDatabase&>(*state).Bitmap());
  gains(40, 33).v = 0.0f;
  const ColorMosaic& mosaic = camera.metadata->GetRawInfo().colorMosaic;

  const BitmapCompensationTables tables(camera.picture, gains, mosaic, nullptr, *never);
  Gains corrected = Copy(gains);
  algorithm->CompensateBitmap(camera.picture, &corrected, camera.metadata->GetRawInfo(), nullptr, *never);

  RawTest::TempFolder folder;
  std::string image, bitmap, colours;
  for (int y = 0; y < kHeight; ++y) {
    image.append(reinterpret_cast<const char*>(camera.picture.Row(y)), sizeof(float) * kWidth);
    bitmap.append(reinterpret_cast<const char*>(gains.Row(y)), sizeof(float) * kWidth);
    for (int x = 0; x < kWidth; ++x) colours.push_back(static_cast<char>(mosaic.ColorChannel(x, y)));
  }
  const std::filesystem::path dir = folder.Path();
  RawTest::WriteFile(dir / "image.f32", image);
  RawTest::WriteFile(dir / "bitmap.f32", bitmap);
  RawTest::WriteFile(dir / "colours.u8", colours);
  const std::string command = std::string(KELVO_PYTHON3) + " " + KELVO_RAW_TEST_DIR +
                              "/bitmap_compensation_reference.py " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " " + (dir / "image.f32").string() + " " +
                              (dir / "bitmap.f32").string() + " " + (dir / "colours.u8").string() + " " +
                              (dir / "tables.f64").string() + " " + (dir / "corrected.f64").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<double> wantTables = RawTest::ReadRaster<double>(dir / "tables.f64");
  const std::vector<double> wantGains = RawTest::ReadRaster<double>(dir / "corrected.f64");
  constexpr int kCells = BitmapCompensationTables::kCells;
  ASSERT_EQ(wantTables.size(), static_cast<std::size_t>(3 * kCells * kCells * 2));
  ASSERT_EQ(wantGains.size(), static_cast<std::size_t>(kWidth * kHeight));

  int used = 0;
  double worst = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < kCells; ++row) {
      for (int column = 0; column < kCells; ++column) {
        const Color2<float> cell = tables.Cell(static_cast<ColorMosaicChannel>(c), row, column);
        const double* want = &wantTables[2 * ((static_cast<std::size_t>(c) * kCells + row) * kCells + column)];
        used += want[1] > 0.0;
        for (int k = 0; k < 2; ++k) {
          worst = std::max(worst, std::fabs(cell.c[k] - want[k]) / std::max(1.0, std::fabs(want[k])));
        }
      }
    }
  }
  EXPECT_LT(worst, 5e-5);
  // The scene spreads the pixels over many cells of every colour.
  EXPECT_GT(used, 3 * 40);

  worst = 0.0;
  int moved = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double want = wantGains[static_cast<std::size_t>(y) * kWidth + x];
      worst = std::max(worst, std::fabs(corrected(x, y).v - want) / std::max(1e-3, std::fabs(want)));
      moved += std::fabs(corrected(x, y).v / gains(x, y).v - 1.0f) > 0.01f;
    }
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_GT(moved, kWidth * kHeight / 10);
  EXPECT_EQ(corrected(40, 33).v, 0.0f);
}

// Through the float initial demodulation: with the flag, the gains are
// compensated by the first light field and then kept, whatever later light
// fields show; without it (the default) they stay as fitted. The light field
// is every pixel times the gain in use. A cancelled first call leaves the
// gains as fitted and the state free to compensate later; the 16-bit
// demodulation never compensates.
TEST(BitmapDatabaseCorrectionsTest, TheFirstFloatDemodulationCompensatesOnlyWithTheFlag) {
  const Camera& camera = SharedCamera();
  const RawInfo& rawInfo = camera.metadata->GetRawInfo();
  NeverCancel never;
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "compensation on" : "compensation off");
    const auto algorithm = camera.Algorithm(on);
    HexLightfield<Color1<float>> first = camera.Lightfield();
    std::unique_ptr<DemodulationState> state(algorithm->CreateDemodulateState(first, nullptr, *never));
    Gains& gains = *dynamic_cast<DemodulationStateBitmapDatabase&>(*state).Bitmap();
    const Gains fitted = Copy(gains);
    Gains want = Copy(gains);
    if (on) {
      algorithm->CompensateBitmap(camera.picture, &want, rawInfo, nullptr, *never);
      ASSERT_FALSE(Same(want, fitted));

      bool cancel = true;
      ThreadStatusBoolPtr cancelled(&cancel);
      HexLightfield<Color1<float>> stopped = camera.Lightfield();
      EXPECT_THROW(algorithm->PerformInitialDemodulation(state.get(), stopped, rawInfo, nullptr, cancelled),
                   CancelException);
      EXPECT_TRUE(Same(gains, fitted));

      HexLightfield<Color1<unsigned short>> codes(camera.metadata,
                                                  Image<Color1<unsigned short>>(Camera::kWidth, Camera::kHeight));
      for (int y = 0; y < Camera::kHeight; ++y) {
        for (int x = 0; x < Camera::kWidth; ++x) codes.Img()(x, y).v = 1000;
      }
      algorithm->PerformInitialDemodulation(state.get(), codes, rawInfo, nullptr, *never);
      EXPECT_TRUE(Same(gains, fitted));
    }
    // The second light field is darker, which would change the tables.
    for (const float scale : {1.0f, 0.5f}) {
      SCOPED_TRACE(scale);
      HexLightfield<Color1<float>> lightfield = camera.Lightfield();
      lightfield.Img().Multiply(scale, *never);
      const Gains before = Copy(lightfield.Img());
      algorithm->PerformInitialDemodulation(state.get(), lightfield, rawInfo, nullptr, *never);
      EXPECT_TRUE(Same(gains, want));
      int wrong = 0;
      for (int y = 0; y < Camera::kHeight; ++y) {
        for (int x = 0; x < Camera::kWidth; ++x) wrong += lightfield.Img()(x, y).v != before(x, y).v * want(x, y).v;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace LFE
