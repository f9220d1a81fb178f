/*
 * Checks NormalizeImage, which divides a pixel by its fourth channel, the weight. One test runs
 * hand-picked and swept weights into a second image, then repeats the call in place; the other
 * covers a destination of another size and a cancelled status.
 */
#include "lfe/filters/normalize_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

const ThreadStatusBoolPtr kNeverCancel(nullptr);

// Within the reciprocal estimate's relative error of the true quotient.
void ExpectQuotient(float got, float want) {
  // The tolerance scales with the wanted value: 0.5 allows about 0.00018, while a wanted 0 allows
  // nothing, so cleared pixels must be exactly 0.
  EXPECT_NEAR(got, want, std::fabs(want) * 1.5f * std::ldexp(1.0f, -12)) << want;
}

TEST(NormalizeImageTest, DividesByTheWeightAndClearsUnweightedPixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Color4<float> in;
    Color4<float> want;
  };
  const Case cases[] = {
      {{1, 2, 3, 2}, {0.5f, 1, 1.5f, 1}},
      {{1, 2, 3, 0}, {0, 0, 0, 0}},
      {{1, 2, 3, -0.5f}, {0, 0, 0, 0}},
      {{-4, 0, 1e-3f, 0.25f}, {-16, 0, 4e-3f, 1}},
      {{7, 7, 7, 1e-30f}, {7e30f, 7e30f, 7e30f, 1}},
      {{3e30f, 1, 2, 3e30f}, {1, 1.0f / 3e30f, 2.0f / 3e30f, 1}},
  };
  // 5 x 3, one case per pixel and the rest weight sweeps.
  Image<Color4<float>> src(5, 3), dst(5, 3);
  for (int k = 0; k < 15; ++k) {
    // Only pixels 6 to 14 use this weight, which runs from 2.23 to 5.19 there.
    const float w = 0.01f + 0.37f * static_cast<float>(k);
    src(k % 5, k / 5) = k < 6 ? cases[k].in : Color4<float>(1, -2, 0.5f, w);
  }
  NormalizeImage()(src, dst, kNeverCancel);
  for (int k = 0; k < 15; ++k) {
    SCOPED_TRACE(k);
    const Color4<float>& got = dst(k % 5, k / 5);
    const Color4<float> want =
        k < 6 ? cases[k].want : src(k % 5, k / 5) / src(k % 5, k / 5)[3];
    for (int c = 0; c < 4; ++c) ExpectQuotient(got[c], want[c]);
  }
  // A NaN weight is not 0 or less: the pixel becomes NaN.
  Image<Color4<float>> odd(1, 1);
  odd(0, 0) = Color4<float>(1, 1, 1, nan);
  NormalizeImage()(odd, odd, kNeverCancel);
  EXPECT_TRUE(std::isnan(odd(0, 0)[0]));
  // In place gives the same as into another image.
  NormalizeImage()(src, src, kNeverCancel);
  // This has to come last, as the in-place call overwrites the source pixels from which the wanted
  // quotients above are computed.
  for (int k = 0; k < 15; ++k) EXPECT_EQ(src(k % 5, k / 5), dst(k % 5, k / 5)) << k;
}

TEST(NormalizeImageTest, RefusesAnotherSizeAndStopsWhenCancelled) {
  Image<Color4<float>> src(4, 3), other(3, 4);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) src(x, y) = Color4<float>(1, 1, 1, 2);
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) other(x, y) = Color4<float>(9, 9, 9, 9);
  }
  ExpectEngineError([&] { NormalizeImage()(src, other, kNeverCancel); }, "Buffer size mismatch (0008)");
  // The last pixel of the refused destination still holds its fill value, so the size is checked
  // before it is written.
  EXPECT_EQ(other(2, 3), Color4<float>(9, 9, 9, 9));
  bool cancelled = true;
  const ThreadStatusBoolPtr cancel(&cancelled);
  EXPECT_THROW(NormalizeImage()(src, src, cancel), CancelException);
  // Had this pixel been processed, it would read 0.5, 0.5, 0.5, 1.
  EXPECT_EQ(src(0, 0), Color4<float>(1, 1, 1, 2));
}

}  // namespace
}  // namespace LFE
