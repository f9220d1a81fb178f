#include "lfe/filters/pull_push_interpolate_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;

TEST(PullPushInterpolateImageTest, LevelsHalveWhileBothHalvesExceed150) {
  struct Case {
    int width, height, maxLevels;
    std::vector<SizeI> want;
  };
  const Case cases[] = {
      {1080, 1080, 5, {{1080, 1080}, {540, 540}, {270, 270}}},
      {1080, 1080, 2, {{1080, 1080}, {540, 540}}},
      {1080, 1080, 1, {{1080, 1080}}},
      {1080, 301, 5, {{1080, 301}}},
      {605, 1000, 5, {{605, 1000}, {302, 500}, {151, 250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.maxLevels);
    std::vector<SizeI> sizes = {{7, 7}};  // appended to, not replaced
    PullPushInterpolateImage::ComputePyramidDimension(c.width, c.height, c.maxLevels, sizes);
    std::vector<SizeI> want = {{7, 7}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(sizes, want);
  }
}

// A ramp of weighted colour on an odd-sized image, its weight 1 except for
// holes of weight 0 and a stretch of weight 0.5.
Image<Color4<float>> RampWithHoles() {
  const int width = 325, height = 311;
  Image<Color4<float>> image(width, height, width + 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float v = 0.2f + 0.6f * static_cast<float>(x) / width + 0.1f * static_cast<float>(y) / height;
      const bool hole = (x >= 100 && x < 108 && y >= 40 && y < 48) || (x % 37 == 5 && y % 29 == 3) || x == width - 1;
      const float w = hole ? 0.0f : (y == 200 && x < 50 ? 0.5f : 1.0f);
      image(x, y) = Color4<float>(v * w, v * w, v * w, w);
    }
  }
  return image;
}

TEST(PullPushInterpolateImageTest, FillsHolesFromTheRampAndKeepsCappedPixels) {
  const Image<Color4<float>> src = RampWithHoles();
  Image<Color4<float>> dst(src.Width(), src.Height());
  PullPushInterpolateImage(4, 1.0f)(src, dst, never);
  for (int y = 0; y < src.Height(); ++y) {
    for (int x = 0; x < src.Width(); ++x) {
      const Color4<float> s = src(x, y);
      const Color4<float> d = dst(x, y);
      if (s[3] >= 1.0f) {
        ASSERT_EQ(d, s) << x << "," << y;
        continue;
      }
      // Filled: a colour close to the ramp, with the weight of the blend.
      const float want =
          0.2f + 0.6f * static_cast<float>(x) / src.Width() + 0.1f * static_cast<float>(y) / src.Height();
      ASSERT_GT(d[3], 0.0f) << x << "," << y;
      ASSERT_NEAR(d[0] / d[3], want, 0.03f) << x << "," << y;
    }
  }
  // In place gives the same.
  Image<Color4<float>> inPlace = test::Copy(src);
  PullPushInterpolateImage(4, 1.0f)(inPlace, inPlace, never);
  for (int y = 0; y < src.Height(); ++y) {
    for (int x = 0; x < src.Width(); ++x) ASSERT_EQ(inPlace(x, y), dst(x, y)) << x << "," << y;
  }
}

TEST(PullPushInterpolateImageTest, WithoutCoarserLevelsCopiesAndRefusesSmallDestinations) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(40, 30, 3);
  for (int levels : {1, 5}) {
    Image<Color4<float>> dst(40, 30);
    PullPushInterpolateImage(levels, 1.0f)(src, dst, never);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) ASSERT_EQ(dst(x, y), src(x, y));
    }
  }
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(40, 29, 2.0f);
  ExpectEngineError([&] { PullPushInterpolateImage(3, 1.0f)(src, small, never); }, "Buffer size mismatch (0010)");
  EXPECT_EQ(small(0, 0)[0], 2.0f);
}

TEST(PullPushInterpolateImageTest, BadValuesStayWithinTheImage) {
  // Weights and colours of NaN, infinities and huge values through every
  // level, right of a finite part whose pixels all reach the cap: results
  // may be NaN where the bad values reach, but nothing is read or written
  // outside, the source and the sizes stay, and the finite capped pixels
  // come out as they went in.
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, 0.5f};
  const SizeI size(307, 305);
  constexpr int kFiniteColumns = 100;
  Image<Color4<float>> image(size.width, size.height);
  int k = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      if (x < kFiniteColumns) {
        image(x, y) = Color4<float>(0.1f * (x % 7), 0.2f, 0.3f * (y % 3), 1.0f + (y % 3));
        continue;
      }
      for (int c = 0; c < 4; ++c) image(x, y)[c] = values[k++ % 7];
    }
  }
  const Image<Color4<float>> source = test::Copy(image);
  Image<Color4<float>> out(size.width, size.height);
  PullPushInterpolateImage(3, 1.0f)(image, out, never);
  EXPECT_EQ(out.Size(), size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Bit for bit, NaN included.
      ASSERT_EQ(std::memcmp(&image(x, y), &source(x, y), sizeof(Color4<float>)), 0)
          << "source changed at " << x << "," << y;
      if (x < kFiniteColumns) {
        ASSERT_EQ(out(x, y), image(x, y)) << x << "," << y;
      }
    }
  }
  // In place, and with a cap that is no number, it only has to survive.
  PullPushInterpolateImage(3, 1.0f)(image, image, never);
  PullPushInterpolateImage(3, std::nanf(""))(image, image, never);
  EXPECT_EQ(image.Size(), size);
}

}  // namespace
}  // namespace LFE
