#include "lfe/raw/hot_pixel_correction_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/raw_pipeline_test_support.h"

namespace LFE {
namespace {

using test::never;

const WhiteBalance kBalance(std::vector<float>{1, 1, 1}, 100, 65535);
const ColorMosaic kRggb(ColorMosaicPattern::RGGB(), 0, 0);

Image<Color1<float>> Flat(int width, int height, float value) {
  Image<Color1<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y).v = value;
  }
  return image;
}

TEST(HotPixelCorrectionImageTest, ReplacementRule) {
  struct Case {
    const char* what;
    float pixel;
    float expected;
  };
  // Neighbours at 0.5: a pixel is replaced when 1.2 x 0.5 is below it or it
  // is near saturation.
  const Case cases[] = {
      {"0.5 stays: 0.6 is not below it", 0.5f, 0.5f},
      {"0.59 stays", 0.59f, 0.59f},
      {"0.7 is replaced", 0.7f, 0.5f},
      {"0.995 near saturation is replaced even below the ratio", 0.995f, 0.5f},
  };
  RawTest::PlantedCalibration source;
  source.hotPixels = {{5, 5}};
  const HotPixelCorrectionImage correct(&source, kBalance, kRggb, 1.2f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image<Color1<float>> image = Flat(11, 11, 0.5f);
    image(5, 5).v = c.pixel;
    correct(image, image, never);
    EXPECT_FLOAT_EQ(image(5, 5).v, c.expected);
  }
  // Bright neighbours do not protect a pixel near saturation.
  Image<Color1<float>> bright = Flat(11, 11, 0.995f);
  bright(5, 3).v = bright(5, 7).v = 0.9f;
  correct(bright, bright, never);
  EXPECT_FLOAT_EQ(bright(5, 5).v, 0.9f);
}

TEST(HotPixelCorrectionImageTest, DirectionAndListOrder) {
  RawTest::PlantedCalibration source;
  const HotPixelCorrectionImage correct(&source, kBalance, kRggb, 1.2f);
  Image<Color1<float>> image = Flat(12, 12, 0.3f);
  image(5, 3).v = 0.2f;
  image(5, 7).v = 0.4f;
  image(3, 5).v = 0.1f;
  image(7, 5).v = 0.1f;
  image(5, 5).v = 0.9f;
  // Horizontal activity |0.1 - 0.1| + 0 = 0, vertical |0.2 - 0.4| = 0.2:
  // the smoother direction is the horizontal one.
  source.hotPixels = {{5, 5}};
  correct(image, image, never);
  EXPECT_FLOAT_EQ(image(5, 5).v, 0.1f);
  image = Flat(12, 12, 0.3f);
  image(5, 5).v = 0.9f;
  correct(image, image, never);
  EXPECT_FLOAT_EQ(image(5, 5).v, 0.3f);  // H = V = 0: vertical

  // Two hot pixels of one colour in a column: the first, once corrected,
  // is a neighbour of the second.
  image = Flat(12, 12, 0.2f);
  image(6, 4).v = 0.9f;
  image(6, 6).v = 0.9f;
  image(6, 8).v = 0.6f;
  image(4, 6).v = 0.0f;  // steers the second point vertically
  image(8, 6).v = 0.8f;
  source.hotPixels = {{6, 4}, {6, 6}};
  correct(image, image, never);
  EXPECT_FLOAT_EQ(image(6, 4).v, 0.2f);
  // (0.2 + 0.6) / 2 with the corrected pixel above; with 0.9 above it would
  // not stand out from (0.9 + 0.6) / 2 and would stay.
  EXPECT_FLOAT_EQ(image(6, 6).v, 0.4f);
}

TEST(HotPixelCorrectionImageTest, PointsNearOrBeyondTheEdgesAreIgnored) {
  RawTest::PlantedCalibration source;
  source.hotPixels = {{2, 5}, {5, 2}, {8, 5}, {5, 8}, {-40, 3}, {3, 1000}, {1 << 30, -(1 << 30)}, {3, 3}};
  const HotPixelCorrectionImage correct(&source, kBalance, kRggb, 1.2f);
  Image<Color1<float>> image = Flat(11, 11, 0.1f);
  for (const Point2I& p : source.hotPixels) {
    if (p.x >= 0 && p.x < 11 && p.y >= 0 && p.y < 11) image(p.x, p.y).v = 0.9f;
  }
  correct(image, image, never);
  for (const Point2I& p : {Point2I(2, 5), Point2I(5, 2), Point2I(8, 5), Point2I(5, 8)}) {
    EXPECT_EQ(image(p.x, p.y).v, 0.9f) << p.x << "," << p.y;
  }
  EXPECT_FLOAT_EQ(image(3, 3).v, 0.1f);
}

TEST(HotPixelCorrectionImageTest, DarkFrameDetection) {
  RawTest::PlantedCalibration source;
  // Black 100: the threshold is 300, strictly exceeded.
  source.darkFrame = std::make_shared<Image<Color1<unsigned short>>>(14, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 14; ++x) (*source.darkFrame)(x, y).v = 300;
  }
  (*source.darkFrame)(2, 5).v = 4000;   // in the margin: never listed
  (*source.darkFrame)(6, 4).v = 301;    // listed
  (*source.darkFrame)(10, 6).v = 4000;  // listed
  const HotPixelCorrectionImage correct(&source, kBalance, kRggb, 1.2f);
  // A smaller picture than the frame: the point at (10, 6) is in its margin.
  Image<Color1<float>> image = Flat(12, 10, 0.1f);
  image(2, 5).v = image(6, 4).v = image(10, 6).v = 0.9f;
  correct(image, image, never);
  EXPECT_EQ(image(2, 5).v, 0.9f);
  EXPECT_FLOAT_EQ(image(6, 4).v, 0.1f);
  EXPECT_EQ(image(10, 6).v, 0.9f);

  // A flat frame at exactly three times the black level lists nothing.
  (*source.darkFrame)(6, 4).v = 300;
  (*source.darkFrame)(10, 6).v = 300;
  image(6, 4).v = 0.9f;
  correct(image, image, never);
  EXPECT_EQ(image(6, 4).v, 0.9f);
}

TEST(HotPixelCorrectionImageTest, UnknownColourAtAListedPoint) {
  RawTest::PlantedCalibration source;
  source.hotPixels = {{4, 4}, {5, 4}};
  const ColorMosaicPattern odd(2, 2, {MosaicRed, static_cast<ColorMosaicChannel>(3), MosaicGreen, MosaicBlue},
                               {BayerRed, BayerGreenRed, BayerGreenBlue, BayerBlue});
  const HotPixelCorrectionImage correct(&source, kBalance, ColorMosaic(odd, 0, 0), 1.2f);
  Image<Color1<float>> image = Flat(10, 10, 0.1f);
  image(4, 4).v = image(5, 4).v = 0.9f;
  ExpectEngineError([&] { correct(image, image, never); }, Msg::kUnknownColorChannelValue0128);
  EXPECT_FLOAT_EQ(image(4, 4).v, 0.1f);  // corrected before the error
}

}  // namespace
}  // namespace LFE
