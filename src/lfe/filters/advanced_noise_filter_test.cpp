/*
 * Checks the noise filter from its pure helpers up to whole runs. The first tests pin the settings
 * block, the gain curve and the choice of a profile key without running the library. The later
 * ones go through the filter's call operator, with a provider that records which keys were asked
 * for. A gain of 2 gives strength 0, which reduces a plain run to a conversion to 16 bits and
 * back, so exact results can be demanded. A gain of 30 gives full strength for the comparison with
 * non-local means.
 */
#include "lfe/filters/advanced_noise_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#include <random>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;

// Serves the given keys, each with a profile of bytes that no library reads
// (the filter then estimates the noise from the image).
class Profiles : public INoiseProfileProvider {
 public:
  explicit Profiles(std::vector<NoiseProfileKey> keys) : keys(std::move(keys)) {}
  // The filter calls this twice in profile mode, first to choose an index and then to look it up,
  // so the list must be the same both times.
  const std::vector<NoiseProfileKey>& GetProfileKeys() const override { return keys; }
  std::vector<unsigned char> GetProfile(const NoiseProfileKey& key) const override {
    asked.push_back(key);
    return std::vector<unsigned char>(100, 0xAB);
  }
  // Mutable because the interface's GetProfile is const, yet each request has to be recorded for
  // the test to inspect.
  mutable std::vector<NoiseProfileKey> asked;

 private:
  std::vector<NoiseProfileKey> keys;
};

// Reads in the host's byte order, while the block is written low byte first, so the two agree on a
// little-endian machine. The copy avoids a misaligned or aliased read.
std::uint32_t U32At(const std::array<unsigned char, 76>& b, int at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32At(const std::array<unsigned char, 76>& b, int at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(AdvancedNoiseFilterTest, SettingsBlockByteByByte) {
  for (bool profileMode : {true, false}) {
    SCOPED_TRACE(profileMode);
    const AdvancedNoiseFilter filter(1.5f, 2, 3, 4, 5, 6, 40, 8, true, false, profileMode);
    const std::array<unsigned char, 76> b = detail::NoiseSettingsBlock(filter, 16.5f, 1080, 720);
    // These are the words the filter leaves at zero. Together with the offsets checked below they
    // cover all 19 words of the block, so a field written to a wrong place shows up.
    for (int at : {0, 4, 12, 56, 60, 64}) EXPECT_EQ(U32At(b, at), 0u) << at;
    // Only byte 8 is set, but reading the whole word also proves that bytes 9 to 11 stay zero.
    EXPECT_EQ(U32At(b, 8), profileMode ? 0u : 1u);
    const float want[8] = {1.5f, 2, 3, 4, 5, 6, profileMode ? 40.0f : 20.0f, 8};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(F32At(b, 16 + 4 * i), want[i]) << i;
    EXPECT_EQ(U32At(b, 48), 1u);
    EXPECT_EQ(U32At(b, 52), 0u);
    EXPECT_EQ(U32At(b, 68), 1080u);
    EXPECT_EQ(U32At(b, 72), 720u);
    EXPECT_EQ(b[68], 1080 & 0xFF);  // little-endian
  }
  // The defaults.
  const std::array<unsigned char, 76> d = detail::NoiseSettingsBlock(AdvancedNoiseFilter(), 30, 4, 2);
  // Gain 30 gives strength (750 - 75) / 675 = 1, so the default 60 of setting 7 appears unscaled
  // even in plain mode.
  const float defaults[8] = {10, 10, 6, 10, 10, 10, 60, 1.2f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(F32At(d, 16 + 4 * i), defaults[i]) << i;
  EXPECT_EQ(U32At(d, 8), 1u);
}

TEST(AdvancedNoiseFilterTest, PlainStrengthFollowsTheGain) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Gain 1 gives a negative value and gain 80 about 2.85, so these two test the limits at 0 and 1.
  // NaN fails the comparison with 0 and ends at 0.
  const std::pair<float, float> cases[] = {{1, 0}, {3, 0}, {16.5f, 0.5f}, {30, 1}, {80, 1}, {nan, 0}};
  for (const auto& [key1, want] : cases) EXPECT_NEAR(detail::PlainNoiseStrength(key1), want, 1e-6f) << key1;
}

TEST(AdvancedNoiseFilterTest, ChoosesTheNearestProfileKeyOneFirst) {
  struct Case {
    std::vector<NoiseProfileKey> keys;
    float key1, key2;
    std::size_t want;
  };
  // The last case needs the 64-bit distance: INT32_MIN lies 2147483649 from 1, which no int32 can
  // hold, and INT32_MAX lies 2147483646 from it, so the second entry wins.
  const Case cases[] = {
      {{{3.95f, -1, 1}, {6.35f, -1, 1}}, 5.0f, -1, 0},         // 1.05 against 1.35
      {{{2, 0, 1}, {4, 0, 1}}, 3.0f, 0, 0},                    // a tie keeps the earlier
      {{{2, 5, 1}, {3, 9, 1}}, 3.0f, 5, 1},                    // key 1 decides before key 2
      {{{3, -2, 1}, {3, 0.5f, 1}, {3, 1, 1}}, 3.0f, 0.8f, 2},  // then key 2
      {{{3, 1, 7}, {3, 1, 2}, {3, 1, -5}}, 3.0f, 1, 1},        // then the integer's distance to 1
      {{{3, 1, INT32_MIN}, {3, 1, INT32_MAX}}, 3.0f, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key1 << " " << c.key2);
    EXPECT_EQ(detail::ChooseNoiseProfile(c.keys, c.key1, c.key2), c.want);
  }
  EXPECT_EQ(detail::ChooseNoiseProfile({}, 1, 1), std::nullopt);
}

TEST(AdvancedNoiseFilterTest, ReaderTruncatesAndLimitsAndWriterKeepsChannelThree) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Truncation, not rounding, decides the halves: 0.5 x 65535 = 32767.5 becomes 32767, and 0.25 x
  // 65535 = 16383.75 becomes 16383.
  const std::pair<float, unsigned short> cases[] = {{1.0f, 65535}, {0.5f, 32767},  {1.2f, 65535}, {nan, 0},
                                                    {-0.3f, 0},    {1e30f, 65535}, {0.25f, 16383}};
  for (const auto& [v, want] : cases) EXPECT_EQ(detail::NoiseReaderValue(v), want) << v;

  // Strength 0: the image comes back at 16 bits, channel 3 as it was.
  Image<Color4<float>> src(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) src(x, y) = Color4<float>(0.1f * x, 0.3f * y, 0.77f, 5.0f + x);
  }
  // The source's channel 3 runs from 5 to 9, so a -1 still there afterwards proves it was neither
  // written nor copied.
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(5, 3, -1.0f);
  const ConfigurationParameters parameters;
  // Gain 2 gives 50 - 75, below zero, so the strength is 0 and setting 7 reaches the library as 0.
  AdvancedNoiseFilter()(src, dst, parameters, 2.0f, 0.0f, Profiles({}), never);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Truncation loses less than one 16-bit step, hence the tolerance; the next check demands
        // the exact float that the writer's own factor produces.
        EXPECT_NEAR(dst(x, y)[c], src(x, y)[c], 1.0f / 65535) << x << "," << y;
        EXPECT_EQ(dst(x, y)[c], detail::NoiseReaderValue(src(x, y)[c]) * 1.5259022e-05f);
      }
      EXPECT_EQ(dst(x, y)[3], -1.0f);
    }
  }
}

// The row callbacks convert two pixels at a time: every lane, and the odd
// last pixel, must limit like NoiseReaderValue.
TEST(AdvancedNoiseFilterTest, RowCallbacksLimitOnEveryLane) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {1.0f, 0.5f, 1.2f, nan, -0.3f, 1e30f, 0.25f, -0.0f, 0.99999f, 3e-6f, -1e30f};
  constexpr int kCount = sizeof values / sizeof values[0];
  // In a row of five, two pairs take the four-lane path and the fifth pixel takes the scalar loop.
  // The 11 values do not divide evenly into the channels, so they shift from pixel to pixel.
  Image<Color4<float>> src(5, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) src(x, y)[c] = values[(y * 15 + x * 3 + c) % kCount];
      // A NaN in channel 3 must not disturb the other lanes; the reader masks that lane to 0
      // before packing.
      src(x, y)[3] = nan;
    }
  }
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(5, 2, 7.0f);
  AdvancedNoiseFilter()(src, dst, ConfigurationParameters(), 2.0f, 0.0f, Profiles({}), never);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst(x, y)[c], detail::NoiseReaderValue(src(x, y)[c]) * 1.5259022e-05f) << x << "," << y << "," << c;
      }
      EXPECT_EQ(dst(x, y)[3], 7.0f);
    }
  }
}

TEST(AdvancedNoiseFilterTest, ProfileModeAsksForTheChosenKeyAndCopesWithNone) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.5f, 0.03f);
  Image<Color4<float>> src(30, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) src(x, y) = Color4<float>(noise(rng), noise(rng), noise(rng), 1);
  }
  const ConfigurationParameters parameters;
  const AdvancedNoiseFilter filter(10, 10, 6, 10, 10, 10, 60, 1.2f, false, false, true);
  const Profiles some({{3.95f, -1, 1}, {6.35f, -1, 1}, {6.35f, 2, 1}});
  // The filter leaves the fourth channel as it finds it: both start alike.
  Image<Color4<float>> a = test::ConstantImage<Color4<float>>(30, 20, 0.0f);
  Image<Color4<float>> b = test::ConstantImage<Color4<float>>(30, 20, 0.0f);
  // Key 1 at 7.0 rules out 3.95. The two entries at 6.35 are equal there, so key 2 decides: 2 lies
  // 0.5 from 1.5 and -1 lies 2.5 away.
  filter(src, a, parameters, 7.0f, 1.5f, some, never);
  // Stops the test here when nothing was asked, since the next line indexes the list.
  ASSERT_EQ(some.asked.size(), 1u);
  EXPECT_EQ(some.asked[0], (NoiseProfileKey{6.35f, 2, 1}));
  // With no keys the provider is never asked for a profile, and the library is initialised with a
  // null pointer and size 0.
  filter(src, b, parameters, 7.0f, 1.5f, Profiles({}), never);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) EXPECT_EQ(a(x, y), b(x, y));  // both estimate from the image
  }
  EXPECT_LT(std::fabs(a(10, 10)[0] - 0.5f), 0.03f);
}

TEST(AdvancedNoiseFilterTest, CancellationEndsInCancelExceptionAndSmallDestinationsAreRefused) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(20, 100, 2);
  Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(20, 100, 3.0f);
  const ConfigurationParameters parameters;
  // The first poll (before the work) passes; the library's progress question
  // then cancels.
  test::CancelAt second(2);
  EXPECT_THROW(AdvancedNoiseFilter()(src, dst, parameters, 30, 0, Profiles({}), second), CancelException);
  // The progress callback swallows the exception of the second poll and only returns 1. The filter
  // then polls once more after the library has returned, and that third poll throws to the caller.
  EXPECT_GT(second.polls, 2);

  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(20, 99, 3.0f);
  // One row too few. The size check comes before any library call, so the destination must keep
  // its fill value, as the next check samples.
  ExpectEngineError([&] { AdvancedNoiseFilter()(src, small, parameters, 30, 0, Profiles({}), never); },
                    "Buffer size mismatch (0010)");
  EXPECT_EQ(small(0, 0)[0], 3.0f);
}

// Ramps, edges and texture.
Image<Color4<float>> TestScene(int side) {
  Image<Color4<float>> image(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float u = static_cast<float>(x) / side;
      const float v = static_cast<float>(y) / side;
      // Every value of the scene lies between 0.2 and 0.8, which leaves room for the noise before
      // the limits at 0 and 1 cut it off.
      Color4<float> c(0.2f + 0.6f * u, 0.3f + 0.4f * v, 0.5f, 1);
      if (x > side / 2 && y < side / 2) c = Color4<float>(0.8f, 0.2f, 0.25f, 1);  // a flat block with edges
      // For a side of 96 the texture covers rows 65 to 95 and the flat block rows 0 to 47, so the
      // two never overlap.
      if (y > 2 * side / 3) {
        const float t = 0.5f + 0.15f * std::sin(0.7f * x) * std::cos(0.5f * y);  // texture
        c = Color4<float>(t, t * 0.9f, 0.4f, 1);
      }
      image(x, y) = c;
    }
  }
  return image;
}

// Signal-to-noise ratio in decibels for a peak of 1, over the three colour channels. The callback
// lets float and 8-bit pictures share the formula. A root mean square error of 0.03 gives 10
// log10(1 / 0.0009), about 30.5 dB.
double Psnr(const Image<Color4<float>>& clean, const std::function<float(int, int, int)>& value) {
  double sum = 0;
  for (int y = 0; y < clean.Height(); ++y) {
    for (int x = 0; x < clean.Width(); ++x) {
      for (int c = 0; c < 3; ++c) sum += std::pow(value(x, y, c) - clean(x, y)[c], 2);
    }
  }
  return 10 * std::log10(1.0 / (sum / (3.0 * clean.Width() * clean.Height())));
}

TEST(AdvancedNoiseFilterTest, DenoisesAtLeastAsWellAsNonLocalMeansOfEightBitsAndKeepsEdges) {
  const int side = 96;
  const Image<Color4<float>> clean = TestScene(side);
  Image<Color4<float>> noisy(side, side);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  cv::Mat eight(side, side, CV_8UC3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      Color4<float> c = clean(x, y);
      for (int k = 0; k < 3; ++k) c[k] += noise(rng);
      noisy(x, y) = c;
      for (int k = 0; k < 3; ++k) {
        // OpenCV's accessor takes the row first, the image takes x first. The cast limits to 0 ..
        // 255, so 258 becomes 255 instead of wrapping.
        eight.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<unsigned char>(std::lround(c[k] * 255));
      }
    }
  }
  // The returned function keeps a reference to the matrix, so the matrix must outlive it; here
  // each one is used up within a single Psnr call.
  const auto eightBit = [](const cv::Mat& m) {
    return [&m](int x, int y, int c) { return m.at<cv::Vec3b>(y, x)[c] / 255.0f; };
  };
  // Each method is measured as a gain over its own input, so the rounding to 8 bits does not count
  // against non-local means.
  const double eightIn = Psnr(clean, eightBit(eight));
  double theirs = -1e9;
  // The best of four strengths competes, so the comparison does not hang on one badly chosen
  // setting.
  for (float h : {5.0f, 10.0f, 15.0f, 20.0f}) {
    cv::Mat out;
    cv::fastNlMeansDenoisingColored(eight, out, h, h, 3, 7);
    theirs = std::max(theirs, Psnr(clean, eightBit(out)) - eightIn);
  }
  Image<Color4<float>> ours(side, side);
  const ConfigurationParameters parameters;
  AdvancedNoiseFilter()(noisy, ours, parameters, 30, 0, Profiles({}), never);
  const double oursGain = Psnr(clean, [&](int x, int y, int c) { return ours(x, y)[c]; }) -
                          Psnr(clean, [&](int x, int y, int c) { return noisy(x, y)[c]; });
  EXPECT_GE(oursGain, theirs);
  std::printf("PSNR gain: ours %.2f dB, 8-bit non-local means %.2f dB\n", oursGain, theirs);

  // A step edge: the 10 to 90 % rise of the column means stays within two
  // pixels.
  Image<Color4<float>> step(40, 40), stepOut(40, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const float v = (x < 20 ? 0.2f : 0.8f);
      // These draws continue the generator used above, so a change to the number of earlier draws
      // also changes this picture.
      step(x, y) = Color4<float>(v + noise(rng), v + noise(rng), v + noise(rng), 1);
    }
  }
  AdvancedNoiseFilter()(step, stepOut, parameters, 30, 0, Profiles({}), never);
  std::vector<double> column(40, 0.0);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) column[x] += stepOut(x, y)[0] / 40;
  }
  // Finds the first upward crossing of a level, interpolated between two columns. With 0.2 in
  // column 19 and 0.8 in column 20, level 0.74 is crossed at 19.9.
  const auto crossing = [&](double level) {
    for (int x = 1; x < 40; ++x) {
      if (column[x] >= level && column[x - 1] < level)
        return x - 1 + (level - column[x - 1]) / (column[x] - column[x - 1]);
    }
    return -100.0;
  };
  // The levels are 0.74 and 0.26, so an untouched step would measure 0.8 columns.
  EXPECT_LE(crossing(0.2 + 0.9 * 0.6) - crossing(0.2 + 0.1 * 0.6), 2.0);
}

TEST(AdvancedNoiseFilterTest, ProfileOfFlatNoiseIsReleasedWithFree) {
  std::mt19937 rng(8);
  std::normal_distribution<float> noise(0.5f, 0.02f);
  Image<Color4<float>> flat(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) flat(x, y) = Color4<float>(noise(rng), noise(rng), noise(rng), 1);
  }
  unsigned char* profile = nullptr;
  int size = 0;
  // An assertion rather than an expectation, because the profile may only be read after success.
  // From here on the test owns the block.
  ASSERT_EQ(AdvancedNoiseFilter::CreateNoiseProfile(flat, &profile, size, never), 0);
  ASSERT_GT(size, 12);
  float sigma;
  std::memcpy(&sigma, profile + 12 + 12 * 8, 4);  // the bin of level 0.5, red
  // The measured deviation must match the 0.02 the picture was made with to within a tenth.
  EXPECT_NEAR(sigma, 0.02f, 0.002f);
  std::free(profile);
}

}  // namespace
}  // namespace LFE
