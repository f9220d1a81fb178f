/*
 * Checks that raw image steps give bit-for-bit the same result on a thread pool as inline, where a
 * null pool stands for the inline run. The first test wraps sharpening, two demosaics and the
 * white-balance estimate in lambdas taking a pool, runs them once with null for reference, then
 * repeats them on pools of several sizes. The second sets the black-level step's call without a
 * pool argument against its pool-taking call, into a separate image and in place. Noise comes from
 * Rand(), so inputs are drawn once and shared by the runs being compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/awb.h"
#include "lfe/raw/demosaic_image_ahd.h"
#include "lfe/raw/demosaic_image_lf.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"
#include "lfe/raw/sharpen_lightfield.h"

namespace LFE {
namespace {

using RawTest::SamePixels;

// 600 rows: two whole bands of 256 and a short one; 520 columns: three
// columns of tiles.
constexpr int kStepsWidth = 520;
constexpr int kStepsHeight = 600;

using test::never;

// `flat` refers to a field this struct does not own, while the noisy `raw` belongs to it.
struct Picture {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(kStepsWidth, kStepsHeight, {"--phase", "gb"});
  Image<Color1<float>> raw{kStepsWidth, kStepsHeight};

  Picture() {
    // The flat field with noise, so that every direction and weight differs.
    for (int y = 0; y < kStepsHeight; ++y) {
      for (int x = 0; x < kStepsWidth; ++x) {
        // With Rand() from 0 to kRandMax the factor runs from 0.6 to 1.4; a draw at half the range
        // gives 0.6 + 0.4 = 1.0.
        raw(x, y).v = flat.signal(x, y).v * (0.6f + 0.8f * static_cast<float>(Rand()) / kRandMax);
      }
    }
  }
};

TEST(RawStepsConcurrentTest, PoolsGiveTheInlineResult) {
  Picture p;
  const RawInfo& info = p.flat.metadata->GetRawInfo();

  // Light contamination, twice as the raw pipeline runs it.
  auto sharpened = [&](ThreadPool* pool) {
    HexLightfield<Color1<float>> lf(p.flat.metadata, p.raw);
    SharpenLightfield(5, 0.2f)(lf, info, never, pool);
    // Runs on the same lightfield as the first pass and so starts from that pass's result; the
    // order of the two calls matters.
    SharpenLightfield(2, 0.2f)(lf, info, never, pool);
    return Image<Color1<float>>(*std::unique_ptr<Image<Color1<float>>>(lf.Img().Clone()));
  };
  auto lightfield = [&](ThreadPool* pool) {
    HexLightfield<Color1<float>> lf(p.flat.metadata, p.raw);
    HexLightfield<Color4<float>> out(p.flat.metadata, Image<Color4<float>>(kStepsWidth, kStepsHeight));
    const DemosaicImageLF demosaic(info);
    demosaic(lf, out, nullptr, never, pool);
    return Image<Color4<float>>(*std::unique_ptr<Image<Color4<float>>>(out.Img().Clone()));
  };
  auto ahd = [&](ThreadPool* pool) {
    Image<Color4<float>> out(kStepsWidth, kStepsHeight);
    DemosaicImageAHD demosaic(info);
    demosaic(p.raw, out, never, pool);
    return out;
  };
  // The white-balance estimate: its gains and multipliers.
  const ConfigurationParameters parameters = Configuration::GetDefaultConfiguration();
  auto whiteBalance = [&](ThreadPool* pool) {
    const HexLightfield<Color1<float>> lf(p.flat.metadata, p.raw);
    Color4<float> gains(1.0f, 1.0f, 1.0f, 1.0f);
    std::vector<float> multipliers = info.whiteBalance.Multipliers();
    const Awb awb(parameters);
    awb(lf, info, gains, multipliers, never, pool);
    // With the gains appended, one comparison covers both outputs of the estimate.
    multipliers.insert(multipliers.end(), {gains[0], gains[1], gains[2], gains[3]});
    return multipliers;
  };
  const Image<Color1<float>> sharpenInline = sharpened(nullptr);
  const Image<Color4<float>> lfInline = lightfield(nullptr);
  const Image<Color4<float>> ahdInline = ahd(nullptr);
  const std::vector<float> balanceInline = whiteBalance(nullptr);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    StdThreadPool pool(threads);
    EXPECT_TRUE(SamePixels(sharpened(&pool), sharpenInline));
    EXPECT_TRUE(SamePixels(lightfield(&pool), lfInline));
    EXPECT_TRUE(SamePixels(ahd(&pool), ahdInline));
    const std::vector<float> balance = whiteBalance(&pool);
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different.
    EXPECT_EQ(std::memcmp(balance.data(), balanceInline.data(), sizeof(float) * balance.size()), 0);
  }
}

TEST(RawStepsConcurrentTest, BandedBlackLevelStepGivesTheOnePassBytesAcrossSeamsAndPhases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  StdThreadPool pool(3);
  for (int phase = 0; phase < 4; ++phase) {
    // The two bits of the phase shift the mosaic separately: phases 0 to 3 give (0,0), (1,0),
    // (0,1) and (1,1).
    const ColorMosaic mosaic(ColorMosaicPattern::RGGB(), phase & 1, phase >> 1);
    // Clip levels apart per colour, so a band read in the wrong row phase
    // clips differently.
    const WhiteBalance balance(std::vector<float>{1.0f, 1.0f, 1.0f}, Color4<float>(2.0f, 1.0f, 1.5f, 1.0f), 655, 65535,
                               true);
    const OffsetScaleAndClampRawImage op(balance, mosaic, 0.999f);
    for (int height : {1, 2, 127, 128, 129, 300}) {
      for (int width : {6, 8}) {
        // The casts give both list elements one type, without which the loop's list could not be
        // deduced.
        for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), static_cast<ThreadPool*>(&pool)}) {
          SCOPED_TRACE(testing::Message() << "phase " << phase << " size " << width << "x" << height
                                          << (threads != nullptr ? " pooled" : " inline"));
          Image<Color1<float>> source(width, height);
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              // The NaNs lie on a slant: row 0 has one at x = 0, row 2 at x = 1, and row 1 at x =
              // 6, which only the wider image reaches.
              source(x, y).v = (x + 5 * y) % 11 == 0 ? nan : static_cast<float>(Rand()) / kRandMax * 1.6f - 0.3f;
            }
          }
          Image<Color1<float>> whole(width, height);
          op(source, whole, never);
          Image<Color1<float>> banded(width, height);
          op(source, banded, threads, never);
          // The in-place run overwrites its input, so it works on a copy.
          const std::unique_ptr<Image<Color1<float>>> copy(source.Clone());
          Image<Color1<float>>& inPlace = *copy;
          op(inPlace, inPlace, threads, never);
          for (int y = 0; y < height; ++y) {
            // Bytes are compared because a NaN never equals itself as a float.
            ASSERT_EQ(std::memcmp(whole.Row(y), banded.Row(y), sizeof(float) * width), 0) << "row " << y;
            ASSERT_EQ(std::memcmp(whole.Row(y), inPlace.Row(y), sizeof(float) * width), 0) << "row " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace LFE
