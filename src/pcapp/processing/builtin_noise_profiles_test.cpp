#include "pcapp/processing/builtin_noise_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "platform/noise_reduction.h"

namespace {

using LFE::NoiseProfileKey;

const float kGains[] = {3.95f, 6.35f, 10.44f, 15.26f, 24.51f, 39.14f, 50.95f, 77.31f, 103.41f};
const float kLambdas[] = {-7.0f, -2.0f, -1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f,  1.5f,  2.0f,
                          2.5f,  -6.5f, 3.0f,  3.5f,  4.0f,  4.5f, 5.0f, 5.5f,  6.0f,  6.5f,
                          7.0f,  -6.0f, -5.5f, -5.0f, -4.5f, -4.0f, -3.5f, -3.0f, -2.5f};

// Which row a profile's bytes belong to (every row's are distinct).
std::map<std::vector<unsigned char>, int> RowsByBytes(const NoiseProfileProvider& provider) {
  std::map<std::vector<unsigned char>, int> rows;
  const std::vector<NoiseProfileKey>& keys = provider.GetProfileKeys();
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) rows.emplace(provider.GetProfile(keys[i]), i);
  return rows;
}

TEST(NoiseProfileProviderTest, ServesTheKeysOfTheTableInItsOrder) {
  const NoiseProfileProvider provider;
  const std::vector<NoiseProfileKey>& keys = provider.GetProfileKeys();
  ASSERT_EQ(keys.size(), 261u);
  for (int b = 0; b < 9; ++b) {
    for (int l = 0; l < 29; ++l) {
      EXPECT_EQ(keys[29 * b + l], (NoiseProfileKey{kGains[b], kLambdas[l], 1})) << 29 * b + l;
    }
  }
  EXPECT_EQ(keys[3], (NoiseProfileKey{3.95f, -1.0f, 1}));
  EXPECT_EQ(&provider.GetProfileKeys(), &keys);  // the provider's own list, not a copy
}

TEST(NoiseProfileProviderTest, LooksKeysUpExactlyAndFallsBackToRowZero) {
  const NoiseProfileProvider provider;
  const std::map<std::vector<unsigned char>, int> rows = RowsByBytes(provider);
  ASSERT_EQ(rows.size(), 261u) << "two rows share their bytes";
  const std::vector<NoiseProfileKey>& keys = provider.GetProfileKeys();
  for (int i = 0; i < 261; ++i) ASSERT_EQ(rows.at(provider.GetProfile(keys[i])), i);

  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    NoiseProfileKey key;
    int row;
  };
  const Case cases[] = {
      {{3.95f, 5.0f, 1}, 16},
      {{103.41f, 7.0f, 1}, 252},
      {{39.14f, -7.0f, 1}, 145},
      {{3.95f, -0.0f, 1}, 5},       // -0 equals 0
      {{4.0f, -7.0f, 1}, 0},        // not one of the nine gains
      {{3.95f, 5.0f, 2}, 0},        // the integer is 1 in every row
      {{3.95f, 5.0f, 0}, 0},
      {{3.95f, 5.25f, 1}, 0},       // between two lambdas
      {{3.9500003f, 5.0f, 1}, 0},   // one float step away
      {{kNaN, -7.0f, 1}, 0},
      {{3.95f, kNaN, 1}, 0},
      {{kInf, 7.0f, 1}, 0},
      {{-kInf, -7.0f, 1}, 0},
      {{0.0f, 0.0f, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key.key1 << ", " << c.key.key2 << ", " << c.key.key3);
    EXPECT_EQ(rows.at(provider.GetProfile(c.key)), c.row);
  }
}

// The profiles are the noise-reduction library's own measurement of noise
// that grows with the picture's gain and with the refocus distance.
TEST(NoiseProfileProviderTest, ProfilesFollowTheGainAndTheLambdaOfTheirKeys) {
  const NoiseProfileProvider provider;
  // Green's deviation at the level bin around 0.53 (of 16 bins).
  const auto midGreen = [&](float gain, float lambda) {
    const std::vector<unsigned char> p = provider.GetProfile({gain, lambda, 1});
    EXPECT_EQ(std::memcmp(p.data(), "KNRP", 4), 0);
    std::uint32_t levels;
    std::memcpy(&levels, p.data() + 8, 4);
    EXPECT_EQ(p.size(), 12 + 12u * levels);
    float sigma;
    std::memcpy(&sigma, p.data() + 12 + 12 * (levels / 2) + 4, 4);
    return sigma;
  };
  // The model the profiles were made with, at the bin's centre level.
  const auto model = [](double gain, double lambda) {
    const double level = 8.5 / 16;
    const double sensor = level * gain / 25000 + std::pow(4 * gain / 25000, 2);
    return std::sqrt(sensor * (1 + std::pow(lambda / 6, 2)) / 9);
  };
  for (float gain : kGains) {
    for (float lambda : {-7.0f, 0.0f, 4.5f}) {
      SCOPED_TRACE(testing::Message() << gain << ", " << lambda);
      EXPECT_NEAR(midGreen(gain, lambda), model(gain, lambda), 0.1 * model(gain, lambda));
    }
  }
  for (int b = 1; b < 9; ++b) EXPECT_GT(midGreen(kGains[b], 0.0f), midGreen(kGains[b - 1], 0.0f));
  // Lambdas near each other differ by less than the measurement's own
  // spread; these are far enough apart.
  EXPECT_GT(midGreen(3.95f, -7.0f), midGreen(3.95f, -2.0f));
  EXPECT_GT(midGreen(3.95f, 4.5f), midGreen(3.95f, 0.0f));
  EXPECT_GT(midGreen(3.95f, 7.0f), midGreen(3.95f, 2.0f));
}

// Grey at 0.5 with noise far below any profile's: filtered with a profile it
// reads, the library smooths by the profile's deviation, unlike with the
// deviation it measures itself when it has no usable profile.
struct NoisePicture {
  int width = 24;
  int height = 24;
  std::vector<unsigned short> in, out;
};

void ReadRows(void* context, int row, int first, int last, unsigned short* to) {
  const auto* p = static_cast<const NoisePicture*>(context);
  std::memcpy(to, p->in.data() + (static_cast<std::size_t>(row) * p->width + first) * 4, 8u * (last - first + 1));
}

void WriteRows(void* context, int row, int first, int last, const unsigned short* from) {
  auto* p = static_cast<NoisePicture*>(context);
  std::memcpy(p->out.data() + (static_cast<std::size_t>(row) * p->width + first) * 4, from, 8u * (last - first + 1));
}

std::vector<unsigned short> Filtered(const std::vector<unsigned char>& profile) {
  NoisePicture p;
  p.in.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  p.out.assign(p.in.size(), 0);
  for (std::size_t i = 0; i < p.in.size(); ++i) p.in[i] = static_cast<unsigned short>(32768 + (i * 7919 % 41) - 20);
  std::vector<unsigned char> settings(Platform::kPcSettingsBytes, 0);
  const float strength = 10;
  std::memcpy(settings.data() + 16, &strength, 4);  // mode 0: the strength of a filter with a profile
  void* handle = nullptr;
  EXPECT_EQ(Platform::PcInit3(&handle, profile.data(), profile.size(), ReadRows, WriteRows, nullptr), Platform::kPcOk);
  const Platform::PcRegion region{0, 0, p.width, p.height};
  EXPECT_EQ(Platform::PcRemoveNoise3(&handle, &p, settings.data(), &region), Platform::kPcOk);
  Platform::PcCleanup3(&handle);
  return p.out;
}

TEST(NoiseProfileProviderTest, TheNoiseLibraryReadsEveryProfile) {
  const NoiseProfileProvider provider;
  const std::vector<unsigned short> unread = Filtered({});
  std::vector<unsigned char> broken = provider.GetProfile(provider.GetProfileKeys()[0]);
  broken[0] ^= 1;
  ASSERT_EQ(Filtered(broken), unread) << "the check cannot tell a read profile from an unread one";
  for (const NoiseProfileKey& key : provider.GetProfileKeys()) {
    EXPECT_NE(Filtered(provider.GetProfile(key)), unread) << key.key1 << ", " << key.key2;
  }
}

TEST(NoiseProfileProviderTest, EightThreadsReadTheSameProfilesAtOnce) {
  const NoiseProfileProvider provider;
  const std::vector<NoiseProfileKey>& keys = provider.GetProfileKeys();
  std::vector<std::vector<unsigned char>> serial;
  for (const NoiseProfileKey& key : keys) serial.push_back(provider.GetProfile(key));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        const std::vector<NoiseProfileKey>& seen = provider.GetProfileKeys();
        for (std::size_t i = 0; i < seen.size(); ++i) {
          const std::size_t row = (i + 37 * static_cast<std::size_t>(t)) % seen.size();
          if (provider.GetProfile(seen[row]) != serial[row]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
