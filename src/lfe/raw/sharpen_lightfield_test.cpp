/*
 * Checks same-colour unsharp masking on a small mosaic whose samples the tests overwrite before
 * sharpening. The expected values follow v + strength * (v - mean), the mean being taken over the
 * samples of the pixel's own colour in a square window. One test pins down what has to stay
 * unchanged, one checks the arithmetic with a single bright sample, and one drives the slave
 * directly with a task it has to refuse.
 */
#include "lfe/raw/sharpen_lightfield.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>

#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"

namespace LFE {
namespace {

using RawTest::SamePixels;

using test::never;

constexpr int kWidth = 40;
constexpr int kHeight = 30;

struct SharpenInput {
  // Has to stay the first member: lf and info are initialised from it, and members are initialised
  // in declaration order.
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(kWidth, kHeight, {});
  HexLightfield<Color1<float>> lf{flat.metadata, flat.signal};
  const RawInfo& info = flat.metadata->GetRawInfo();

  // Takes a plain function pointer, so a lambda passed here cannot capture anything.
  void Fill(float (*value)(int x, int y)) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) lf.Img()(x, y).v = value(x, y);
    }
  }
};

TEST(SharpenLightfieldTest, LeavesFlatColoursZeroStrengthAndTheEdgesAlone) {
  SharpenInput f;
  // Each colour flat at its own level.
  const ColorMosaic& mosaic = f.info.colorMosaic;
  // Channel 0 gets 0.25 and channel 1 gets 0.5, so a mean that mixed colours would differ from the
  // sample and move it.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) f.lf.Img()(x, y).v = 0.25f * (1 + mosaic.ColorChannel(x, y));
  }
  const Image<Color1<float>> before(*std::unique_ptr<Image<Color1<float>>>(f.lf.Img().Clone()));
  SharpenLightfield(5, 0.2f)(f.lf, f.info, never, nullptr);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) ASSERT_FLOAT_EQ(f.lf.Img()(x, y).v, before(x, y).v) << x << "," << y;
  }

  f.Fill([](int, int) { return static_cast<float>(Rand()) / kRandMax; });
  const Image<Color1<float>> random(*std::unique_ptr<Image<Color1<float>>>(f.lf.Img().Clone()));
  SharpenLightfield(3, 0.0f)(f.lf, f.info, never, nullptr);
  EXPECT_TRUE(SamePixels(f.lf.Img(), random));

  // The zero-strength pass left the random samples in place, so they still serve as the reference.
  // With radius 4 the window fits for x from 4 to 35 and y from 4 to 25; pixels outside that range
  // must keep their exact value.
  SharpenLightfield(4, 0.5f)(f.lf, f.info, never, nullptr);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 4 && x < kWidth - 4 && y >= 4 && y < kHeight - 4;
      if (!inside) {
        ASSERT_EQ(f.lf.Img()(x, y).v, random(x, y).v) << x << "," << y;
      }
    }
  }
  // Without this check a pass that did nothing would satisfy the loop above.
  EXPECT_FALSE(SamePixels(f.lf.Img(), random));
}

TEST(SharpenLightfieldTest, MeansTakeEverySameColourSampleOfTheWindow) {
  // One bright sample of a colour in zeros: a same-colour pixel whose window
  // holds it moves to -s / (samples in the window), one whose window misses
  // it stays 0.
  struct Case {
    int radius;
    int colour;  // of the bright sample
    int count;
  };
  // Red and blue repeat every second pixel both ways: radius 5 reaches offsets -4 to 4, so 5 x 5 =
  // 25. Green also sits on the diagonals, which gives 61 of the 121 window pixels, or 13 of 25 at
  // radius 2.
  const Case cases[] = {{5, MosaicRed, 25}, {5, MosaicGreen, 61}, {5, MosaicBlue, 25},
                        {2, MosaicRed, 9},  {2, MosaicGreen, 13}, {2, MosaicBlue, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", colour " << c.colour);
    SharpenInput f;
    f.Fill([](int, int) { return 0.0f; });
    const ColorMosaic& mosaic = f.info.colorMosaic;
    // The loop visits (20,14), (21,14), (20,15) and (21,15), one full mosaic cell, and stops at
    // the first pixel of the wanted colour.
    int bx = 20, by = 14;
    while (mosaic.ColorChannel(bx, by) != c.colour) bx = bx == 20 ? 21 : (by = 15, 20);
    f.lf.Img()(bx, by).v = 1.0f;
    SharpenLightfield(c.radius, 0.5f)(f.lf, f.info, never, nullptr);
    const float expected = -0.5f / static_cast<float>(c.count);
    int seen = 0;
    // Two pixels beyond the radius bring in the nearest same-colour samples that must stay 0. At
    // radius 5 this spans at most x 13 to 28 and y 7 to 22, clear of the untouched border.
    for (int y = by - c.radius - 2; y <= by + c.radius + 2; ++y) {
      for (int x = bx - c.radius - 2; x <= bx + c.radius + 2; ++x) {
        if ((x == bx && y == by) || mosaic.ColorChannel(x, y) != c.colour) continue;
        const bool reaches = std::abs(x - bx) <= c.radius && std::abs(y - by) <= c.radius;
        if (reaches) ++seen;
        ASSERT_FLOAT_EQ(f.lf.Img()(x, y).v, reaches ? expected : 0.0f) << x << "," << y;
      }
    }
    // The bright pixel is skipped in the loop, hence one less than the window count.
    EXPECT_EQ(seen, c.count - 1);
    // 1 + 0.5 * (1 - 1/25) = 1.48 for a count of 25.
    EXPECT_FLOAT_EQ(f.lf.Img()(bx, by).v, 1.5f - 0.5f / static_cast<float>(c.count));
  }
}

TEST(SharpenLightfieldTest, SlaveRefusesUnknownTasks) {
  SharpenInput f;
  const SharpenLightfield op(2, 0.2f);
  // Construction stands outside EXPECT_THROW, so the refusal has to come from Run.
  SharpenLightfieldSlave slave(&op, f.lf, f.info, 2, 10, static_cast<LFSharpenLFTask>(1),
                               SharpenLightfieldSlave::Stage::Means, nullptr, 2);
  bool flag = false;
  ThreadStatusBoolPtr status(&flag);
  EXPECT_THROW(slave.Run(status), LightfieldException);
}

}  // namespace
}  // namespace LFE
