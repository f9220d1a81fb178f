/*
 * Checks the offset, clamp and scale operation on small synthetic mosaics, using the image width
 * to steer which worker runs: 8 columns take the vector loop, 6 the plain one. One test compares
 * single pixels with hand-derived values, one compares the two workers bit for bit on
 * pseudo-random input, and one covers the two kinds of exception raised for unsuitable sizes.
 */
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;

Image<Color1<float>> Filled(int width, int height, float value) {
  Image<Color1<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y).v = value;
  }
  return image;
}

// Black 655 of 65535 (0.00999...), clip levels from the illuminant.
WhiteBalance Balance(Color4<float> illuminant, bool normalise) {
  return WhiteBalance(std::vector<float>{1.0f, 1.0f, 1.0f}, illuminant, 655, 65535, normalise);
}

TEST(OffsetScaleAndClampRawImageTest, BlackLevelFloorClipAndScale) {
  const ColorMosaic rggb(ColorMosaicPattern::RGGB(), 0, 0);
  const float black = 655.0f / 65535.0f;
  struct Case {
    const char* what;
    Color4<float> illuminant;
    bool normalise;
    float scale;
    float sample;
    int x, y;  // (0, 0) red, (1, 0) green, (1, 1) blue
    float expected;
  };
  // The normalised cases expect each illuminant component divided by the largest: {2, 1, 1.5}
  // gives clip levels 1, 0.5 and 0.75. A full-scale sample less black is about 0.99, so red stays
  // below its level while green and blue are clipped.
  const Case cases[] = {
      {"huge clip: only the floor acts", {1e6f, 1e6f, 1e6f, 1}, false, 1.0f, 0.75f, 0, 0, 0.75f - black},
      {"below black floors at 0", {1e6f, 1e6f, 1e6f, 1}, false, 1.0f, 0.001f, 1, 0, 0.0f},
      {"exactly at black gives 0", {1e6f, 1e6f, 1e6f, 1}, false, 1.0f, black, 1, 1, 0.0f},
      {"normalised gains: saturated green at 0.5", {2, 1, 1.5f, 1}, true, 1.0f, 1.0f, 1, 0, 0.5f},
      {"normalised gains: red below its clip of 1", {2, 1, 1.5f, 1}, true, 1.0f, 1.0f, 0, 0, 1.0f - black},
      {"normalised gains: saturated blue at 0.75", {2, 1, 1.5f, 1}, true, 1.0f, 1.0f, 1, 1, 0.75f},
      {"scale applies after the clip", {2, 1, 1.5f, 1}, true, 0.999f, 1.0f, 1, 0, 0.5f * 0.999f},
      {"NaN scale counts as 1", {2, 1, 1.5f, 1}, true, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1, 0, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OffsetScaleAndClampRawImage op(Balance(c.illuminant, c.normalise), rggb, c.scale);
    for (int width : {6, 8}) {
      SCOPED_TRACE(width);
      Image<Color1<float>> image = Filled(width, 2, c.sample);
      // Source and destination are the same image here, so the in-place use is tested as well.
      op(image, image, never);
      EXPECT_FLOAT_EQ(image(c.x, c.y).v, c.expected);
    }
  }
}

TEST(OffsetScaleAndClampRawImageTest, BothWorkersGiveTheSameValuesInEveryPhase) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float scale : {1.0f, 0.999f, 1.7f}) {
    for (int phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " phase " << phase);
      // Bit 0 and bit 1 of the phase become the two offsets, so phases 0 to 3 give (0, 0), (1, 0),
      // (0, 1) and (1, 1), and each colour meets different vector lanes.
      const ColorMosaic mosaic(ColorMosaicPattern::RGGB(), phase & 1, phase >> 1);
      const OffsetScaleAndClampRawImage op(Balance({2, 1, 1.5f, 1}, true), mosaic, scale);
      // Width 8 takes the four-at-a-time worker, width 6 the plain one; both
      // see the same samples in their first six columns.
      Image<Color1<float>> wide(8, 5);
      Image<Color1<float>> narrow(6, 5);
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 8; ++x) {
          // Spans about -0.3 to 1.3, so that samples fall below the floor as well as above the
          // highest clip level, 1.
          float v = static_cast<float>(Rand()) / kRandMax * 1.6f - 0.3f;
          // Puts NaN at columns 0 and 7, then 4, 1, 5 and 2 in rows 0 to 4, which reaches all four
          // vector lanes.
          if ((x + 3 * y) % 7 == 0) v = nan;
          wide(x, y).v = v;
          if (x < 6) narrow(x, y).v = v;
        }
      }
      Image<Color1<float>> wideOut(8, 5);
      Image<Color1<float>> narrowOut(6, 5);
      op(wide, wideOut, never);
      op(narrow, narrowOut, never);
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
          // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
          EXPECT_EQ(std::memcmp(&wideOut(x, y).v, &narrowOut(x, y).v, sizeof(float)), 0)
              << x << "," << y << ": " << wideOut(x, y).v << " vs " << narrowOut(x, y).v;
          EXPECT_FALSE(std::isnan(wideOut(x, y).v));
        }
      }
    }
  }
}

// The source width of 8 selects the vector worker, which then meets the destination width of 6.
TEST(OffsetScaleAndClampRawImageTest, VectorWorkerRefusesADestinationWidthNotAMultipleOfFour) {
  const ColorMosaic rggb(ColorMosaicPattern::RGGB(), 0, 0);
  const OffsetScaleAndClampRawImage op(Balance({1, 1, 1, 1}, false), rggb);
  Image<Color1<float>> source = Filled(8, 2, 0.5f);
  Image<Color1<float>> destination(6, 2);
  try {
    op(source, destination, never);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text,
                 "Current black level subtraction (SSE version) only supports image whose width is a multiple of four");
  }
  // A source narrower than the destination fails the earlier size check, which raises the
  // library's own exception type instead of a string.
  Image<Color1<float>> small(4, 2);
  EXPECT_THROW(op(small, destination, never), LightfieldException);
}

}  // namespace
}  // namespace LFE
