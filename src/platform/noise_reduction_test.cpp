/*
 * Runs the denoiser end to end on synthetic images held in memory. Each image is itself the
 * callback context: the reader copies rows out of one buffer, the writer fills a second, and the
 * progress callback counts its calls and may ask for a stop. After a call the test can therefore
 * see what was written, whether the work was cut short and which thread the callbacks ran on.
 * Success is judged by comparing neighbour-to-neighbour noise before and after, or by comparing
 * two outputs with each other.
 */
#include "platform/noise_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace Platform {
namespace {

// An RGBx 16-bit image that the callbacks read from `in` and write to `out`.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned short> in;
  // Starts filled with 7, so a pixel the library never wrote can be told from a result.
  std::vector<unsigned short> out;
  int progressCalls = 0;
  int stopAfter = -1;  // progress says stop from this call on; -1 never
  // Set by the writer as well as the reader, so it covers both pixel callbacks.
  bool readOffThread = false;
  // The thread that built the image, and a copy keeps the same id. A test that filters on another
  // thread must set this first.
  std::thread::id caller = std::this_thread::get_id();
};

void Read(void* context, int row, int first, int last, unsigned short* out) {
  auto* p = static_cast<Pixels*>(context);
  if (std::this_thread::get_id() != p->caller) p->readOffThread = true;
  // The row is widened before the multiplication so that large images do not overflow an int. With
  // width 70, row 2 and first column 5 the copy starts at value (140 + 5) * 4 = 580.
  std::memcpy(out, p->in.data() + (static_cast<std::size_t>(row) * p->width + first) * 4,
              sizeof(unsigned short) * 4 * (last - first + 1));
}

void Write(void* context, int row, int first, int last, const unsigned short* in) {
  auto* p = static_cast<Pixels*>(context);
  if (std::this_thread::get_id() != p->caller) p->readOffThread = true;
  std::memcpy(p->out.data() + (static_cast<std::size_t>(row) * p->width + first) * 4, in,
              sizeof(unsigned short) * 4 * (last - first + 1));
}

int Progress(void* context, int, int) {
  auto* p = static_cast<Pixels*>(context);
  ++p->progressCalls;
  // With stopAfter 1 the first call returns 0 and the second returns 1; with 0 the very first call
  // stops the work.
  return p->stopAfter >= 0 && p->progressCalls > p->stopAfter ? 1 : 0;
}

// Flat grey of `level` with Gaussian noise `sigma` (both in [0, 1] units).
Pixels Noisy(int width, int height, float level, float sigma, unsigned seed) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.in.resize(static_cast<std::size_t>(width) * height * 4);
  p.out.assign(p.in.size(), 7);
  // A fixed seed makes the image repeatable, so two calls with equal arguments give the same
  // pixels.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (std::size_t i = 0; i < p.in.size(); ++i) {
    // Every fourth value is the unused channel and stays 0. The others also get a ramp that rises
    // from 0 to just under 0.1 across the row; at width 120 that is about 0.0008 per column, far
    // below the noise used.
    const float v = i % 4 == 3 ? 0.0f : level + noise(rng) + 0.1f * static_cast<float>((i / 4) % width) / width;
    // Clamping comes before scaling, since a noisy value below 0 or above 1 would not fit 16 bits.
    // A value of 0.4 becomes 26214.
    p.in[i] = static_cast<unsigned short>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 65535));
  }
  return p;
}

std::vector<unsigned char> Block(std::uint64_t mode, float strength) {
  std::vector<unsigned char> block(kPcSettingsBytes, 0);
  std::memcpy(block.data() + 8, &mode, 8);
  // Mode 1 takes its strength from the seventh float, at byte 16 + 24 = 40, and mode 0 from the
  // first, at byte 16. All else stays zero, the image size included.
  const int at = mode == 1 ? 6 : 0;
  std::memcpy(block.data() + 16 + 4 * at, &strength, 4);
  return block;
}

int Filter(Pixels& p, std::uint64_t mode, float strength) {
  const PcRegion region{0, 0, p.width, p.height};
  // The temporary block lives until the end of this full expression, so its pointer holds for the
  // whole call.
  return PcRemoveNoise(&p, Block(mode, strength).data(), &region, Read, Write, Progress);
}

double Deviation(const Pixels& p, const std::vector<unsigned short>& v) {
  // About the row's ramp: differences of horizontal neighbours, over sqrt 2.
  double sum = 0;
  std::size_t n = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x + 1 < p.width; ++x) {
      // Only the first channel is measured. The 16-bit values are promoted to int, so a falling
      // step gives a negative difference rather than a wrapped one.
      const double d = (v[(static_cast<std::size_t>(y) * p.width + x + 1) * 4] -
                        v[(static_cast<std::size_t>(y) * p.width + x) * 4]) /
                       65535.0;
      sum += d * d;
      ++n;
    }
  }
  // The difference of two independent samples has twice the variance of one, hence the division by
  // 2: noise of 0.03 gives differences of about 0.042 and comes back as 0.03. The image must be at
  // least two columns wide, or n is 0.
  return std::sqrt(sum / n / 2);
}

TEST(NoiseReductionTest, LowersNoiseOnTheCallingThreadAndStrengthZeroKeepsTheImage) {
  Pixels p = Noisy(70, 53, 0.4f, 0.03f, 1);
  ASSERT_EQ(Filter(p, 1, 60), kPcOk);
  EXPECT_LT(Deviation(p, p.out), 0.3 * Deviation(p, p.in));
  EXPECT_FALSE(p.readOffThread);
  EXPECT_GT(p.progressCalls, 0);

  Pixels same = Noisy(9, 4, 0.4f, 0.03f, 2);
  ASSERT_EQ(Filter(same, 0, 0), kPcOk);
  for (std::size_t i = 0; i < same.in.size(); ++i) {
    if (i % 4 != 3) {
      ASSERT_EQ(same.out[i], same.in[i]) << i;
    }
  }
}

TEST(NoiseReductionTest, StopsWhenProgressSaysSoAndRefusesBadCalls) {
  Pixels p = Noisy(40, 200, 0.5f, 0.03f, 3);
  // The first progress call lets the work go on and the second stops it, so the cancellation falls
  // between chunks, not before the start.
  p.stopAfter = 1;
  EXPECT_EQ(Filter(p, 1, 60), kPcCancelled);
  EXPECT_EQ(p.out[0], 7);  // nothing written

  // The bad regions are an empty one, one with a negative origin, one that is too wide and one
  // whose sides multiply to 1.6 billion pixels. They reach outside the 40 x 200 image, so the
  // refusal has to come before any pixel callback.
  const std::vector<unsigned char> block = Block(1, 60);
  for (PcRegion bad :
       {PcRegion{0, 0, 0, 5}, PcRegion{-1, 0, 5, 5}, PcRegion{0, 0, 70000, 1}, PcRegion{0, 0, 40000, 40000}}) {
    EXPECT_EQ(PcRemoveNoise(&p, block.data(), &bad, Read, Write, Progress), kPcInvalidArgument);
  }
  EXPECT_EQ(PcRemoveNoise(&p, nullptr, nullptr, Read, Write, Progress), kPcInvalidArgument);
  void* handle = &p;
  EXPECT_EQ(PcInit3(&handle, nullptr, 0, Read, Write, Progress), kPcInvalidArgument);  // not null before
  EXPECT_EQ(PcRemoveNoise3(nullptr, &p, block.data(), nullptr), kPcInvalidArgument);
}

TEST(NoiseReductionTest, MeasuresTheNoiseOfAFlatImage) {
  for (float sigma : {0.01f, 0.03f}) {
    SCOPED_TRACE(sigma);
    Pixels p = Noisy(120, 100, 0.45f, sigma, 4);
    unsigned char* profile = nullptr;
    int size = 0;
    ASSERT_EQ(PcBuildProfile2(&p, &profile, &size, Read, p.width, p.height, 1, Progress), kPcOk);
    // A 12-byte header, then 16 level bins of three 4-byte floats: 204 bytes.
    ASSERT_EQ(size, 12 + 12 * 16);
    EXPECT_EQ(std::memcmp(profile, "KNRP", 4), 0);
    // Every level bin holds the one measured level's deviation.
    for (int bin : {0, 7, 15}) {
      for (int c = 0; c < 3; ++c) {
        float s;
        std::memcpy(&s, profile + 12 + 12 * bin + 4 * c, 4);
        EXPECT_NEAR(s, sigma, 0.1f * sigma) << bin << " " << c;
      }
    }
    // The profile serves a filter call; a handle filters like a plain call
    // with the same strength scale.
    void* handle = nullptr;
    ASSERT_EQ(PcInit3(&handle, profile, static_cast<std::uint64_t>(size), Read, Write, Progress), kPcOk);
    const PcRegion region{0, 0, p.width, p.height};
    // Mode 0 puts the strength in the first setting, the one read when a profile is present.
    EXPECT_EQ(PcRemoveNoise3(&handle, &p, Block(0, 10).data(), &region), kPcOk);
    EXPECT_LT(Deviation(p, p.out), 0.5 * Deviation(p, p.in));
    EXPECT_EQ(PcCleanup3(&handle), kPcOk);
    EXPECT_EQ(handle, nullptr);
    std::free(profile);
  }
  Pixels tiny = Noisy(3, 3, 0.5f, 0.01f, 5);
  unsigned char* none = nullptr;
  int size = 0;
  // Nine pixels are too few to measure any level; the output pointer must stay null, so there is
  // nothing to free.
  EXPECT_EQ(PcBuildProfile2(&tiny, &none, &size, Read, 3, 3, 1, Progress), kPcNoNoise);
  EXPECT_EQ(none, nullptr);
}

TEST(NoiseReductionTest, EightCallsAtOnceEqualSerialResults) {
  std::vector<Pixels> serial, parallel;
  for (unsigned k = 0; k < 8; ++k) {
    serial.push_back(Noisy(61 + static_cast<int>(k), 37, 0.3f, 0.03f, 10 + k));
    // The copy is taken before filtering, so both runs start from identical input.
    parallel.push_back(serial.back());
  }
  for (Pixels& p : serial) ASSERT_EQ(Filter(p, 1, 60), kPcOk);
  std::vector<std::thread> threads;
  // Starts at -1, which is no result code, so a thread that stored nothing would fail the check.
  std::vector<int> results(8, -1);
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      // The copied id is that of the test's main thread; without this line every callback would
      // count as off-thread.
      parallel[k].caller = std::this_thread::get_id();
      results[k] = Filter(parallel[k], 1, 60);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(results[k], kPcOk);
    EXPECT_EQ(parallel[k].out, serial[k].out) << k;
    EXPECT_FALSE(parallel[k].readOffThread) << k;
  }
}

// The filter has a 256-bit form chosen at run time; KELVO_BASELINE_KERNELS=1
// forces the SSE one. Both must give the same image up to rounding, with one
// scale for every level (no profile) or one per level, on widths that end
// inside a vector and images smaller than the search window.
TEST(NoiseReductionTest, TheWideAndTheBaselineFormsAgree) {
  std::vector<unsigned char> profile(12 + 12 * 4);
  std::memcpy(profile.data(), "KNRP", 4);
  // Version 1 with four levels, which matches the 12 + 12 * 4 bytes reserved above.
  const std::uint32_t header[2] = {1, 4};
  std::memcpy(profile.data() + 4, header, 8);
  for (int i = 0; i < 12; ++i) {
    // Three channels share each level's value, so the integer division gives 0.01, 0.02, 0.03 and
    // 0.04 for levels 0 to 3.
    const float sigma = 0.01f * static_cast<float>(1 + i / 3);
    std::memcpy(profile.data() + 12 + 4 * i, &sigma, 4);
  }
  const char* before = std::getenv("KELVO_BASELINE_KERNELS");
  // Copied because the text getenv points to may change once setenv runs.
  const std::string saved = before != nullptr ? before : "";
  for (const auto& [width, height] : {std::pair{133, 37}, std::pair{64, 17}, std::pair{5, 2}}) {
    for (bool withProfile : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << (withProfile ? " with a profile" : ""));
      Pixels forms[2] = {Noisy(width, height, 0.2f, 0.03f, 20), Noisy(width, height, 0.2f, 0.03f, 20)};
      for (int baseline = 0; baseline < 2; ++baseline) {
        setenv("KELVO_BASELINE_KERNELS", baseline ? "1" : "0", 1);
        Pixels& p = forms[baseline];
        const PcRegion region{0, 0, width, height};
        void* handle = nullptr;
        ASSERT_EQ(PcInit3(&handle, withProfile ? profile.data() : nullptr, withProfile ? profile.size() : 0, Read,
                          Write, Progress),
                  kPcOk);
        ASSERT_EQ(PcRemoveNoise3(&handle, &p, Block(1, 60).data(), &region), kPcOk);
        PcCleanup3(&handle);
      }
      int most = 0;
      for (std::size_t i = 0; i < forms[0].out.size(); ++i) {
        if (i % 4 != 3) most = std::max(most, std::abs(forms[0].out[i] - forms[1].out[i]));
      }
      // Two steps out of 65535 is the room left for rounding.
      EXPECT_LE(most, 2);
      // Too few rows to measure the noise without a profile: left as it is.
      if (height > 2 || withProfile) {
        EXPECT_LT(Deviation(forms[0], forms[0].out), 0.8 * Deviation(forms[0], forms[0].in));
      }
    }
  }
  // A variable that was unset is removed again rather than left behind as an empty one.
  if (before != nullptr) {
    setenv("KELVO_BASELINE_KERNELS", saved.c_str(), 1);
  } else {
    unsetenv("KELVO_BASELINE_KERNELS");
  }
}

}  // namespace
}  // namespace Platform
