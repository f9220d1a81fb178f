/*
 * Checks that splitting work over a thread pool leaves the results of demodulation and of the
 * geometry table search bit for bit what the calling thread alone gives. The first test builds a
 * synthetic calibration and picture, runs state creation, initial demodulation and influence
 * assignment in that order, and compares gains, raw pixels and weights. The second computes one
 * geometry table per pool from a flat field. In both, a null pool supplies the reference, and
 * pools of one, two and eight threads must reproduce it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/compute_geometry_error_table.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {
namespace {

// 600 rows: two whole bands of 256 and a short one; an odd width.
constexpr int kStripWidth = 45;
constexpr int kStripHeight = 600;

using RawTest::SameRows;

// Reseeding on each call makes the frame depend on the seed alone, so separately built fixtures
// hold identical calibration images.
std::shared_ptr<Image<Color1<unsigned short>>> Noise(std::uint32_t seed) {
  auto image = std::make_shared<Image<Color1<unsigned short>>>(kStripWidth, kStripHeight);
  SRand(seed);
  for (int y = 0; y < kStripHeight; ++y) {
    for (int x = 0; x < kStripWidth; ++x) (*image)(x, y).v = static_cast<unsigned short>(500 + Rand() % 3000);
  }
  return image;
}

// A picture between two calibration entries, so that two frames blend;
// optionally with the illumination removal (four plane tasks) and the
// bitmap compensation (block rows and rows in bands, each band with its own
// tables).
struct Blend {
  // Declared before the algorithm, which keeps its address without owning it; members are
  // destroyed in reverse order, so the calibration outlives its user.
  RawTest::ListCalibration calibration;
  std::shared_ptr<Metadata> picture = RawTest::PictureAt(kStripWidth, kStripHeight, 300, 450, 0.01);
  DemodulationAlgorithmBitmapDatabase algorithm{&calibration};
  RawTest::NeverCancel never;

  explicit Blend(bool corrections) {
    algorithm.SetIlluminationCorrection(corrections);
    algorithm.SetBitmapCompensation(corrections);
    calibration.Add(300, 400, 0.01f, 100.0f, Noise(1));
    calibration.Add(300, 500, 0.01f, 100.0f, Noise(2));
    // One hot pixel for each row band: rows 10, 300 and 590 fall in 0 to 255, 256 to 511 and 512
    // to 599.
    calibration.hot = {{10, 10}, {11, 300}, {40, 590}};
    ConfigurationParameters p;
    static_cast<bool&>(p.UseGeometryCorrection) = false;
    algorithm.Configure(p);
  }
  struct Result {
    Image<Color1<float>> gains{0, 0}, raw{0, 0};
    Image<Color4<float>> rgba{0, 0};
  };
  // Starts from a fresh state and fresh pixels on each call. Demodulation works in place and the
  // compensation runs once per state, so reusing either would make a second run differ from the
  // first.
  Result Run(ThreadPool* pool) {
    Result r;
    HexLightfield<Color1<float>> raw(picture, Image<Color1<float>>(kStripWidth, kStripHeight));
    for (int y = 0; y < kStripHeight; ++y) {
      // Values run from 0 to 0.996 and change from pixel to pixel, so a misplaced row shows up;
      // (10, 20) gives 650 % 997, hence 0.65.
      for (int x = 0; x < kStripWidth; ++x) raw.Img()(x, y).v = 0.001f * static_cast<float>((x * 31 + y * 17) % 997);
    }
    std::unique_ptr<DemodulationState> state(algorithm.CreateDemodulateState(raw, pool, *never));
    // Shares the state's pixels, so it holds the gains as compensated.
    r.gains = *dynamic_cast<DemodulationStateBitmapDatabase&>(*state).Bitmap();
    algorithm.PerformInitialDemodulation(state.get(), raw, picture->GetRawInfo(), pool, *never);
    HexLightfield<Color4<float>> rgba(picture, Image<Color4<float>>(kStripWidth, kStripHeight));
    for (int y = 0; y < kStripHeight; ++y) {
      for (int x = 0; x < kStripWidth; ++x) {
        const float v = raw.Img()(x, y).v;
        // The negated second channel gives the clamp at 0, switched on by the true passed to
        // AssignInfluence, something to act on.
        rgba.Img()(x, y) = Color4<float>(v, -v, 2.0f * v, 1.0f);
      }
    }
    algorithm.AssignInfluence(state.get(), rgba, true, pool, *never);
    r.raw = raw.Img();
    r.rgba = rgba.Img();
    return r;
  }
};

TEST(DemodulationBitmapDatabaseConcurrentTest, PoolsOfOneTwoAndEightThreadsEqualInline) {
  const Blend::Result plain = Blend(false).Run(nullptr);
  for (const bool corrections : {false, true}) {
    SCOPED_TRACE(corrections ? "with the optional corrections" : "plain");
    Blend blend(corrections);
    const Blend::Result inlined = blend.Run(nullptr);
    // Without corrections a second fixture must repeat the plain gains; with them the gains must
    // differ, or the pooled comparisons would pass without exercising the corrections.
    EXPECT_EQ(SameRows(inlined.gains, plain.gains), !corrections);
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      StdThreadPool pool(threads);
      const Blend::Result pooled = blend.Run(&pool);
      EXPECT_TRUE(SameRows(pooled.gains, inlined.gains));
      EXPECT_TRUE(SameRows(pooled.raw, inlined.raw));
      EXPECT_TRUE(SameRows(pooled.rgba, inlined.rgba));
    }
  }
}

// The geometry table of a displaced flat field, pooled and searched on
// pools of one, two and eight threads, is the one-thread table bit for
// bit, with and without the ghosting search.
TEST(DemodulationBitmapDatabaseConcurrentTest, GeometryTablesOnPoolsEqualTheInlineOne) {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(480, 480, {"--displacement", "1.0"});
  const HexLightfield<Color1<float>> lf(flat.metadata, flat.signal);
  RawTest::NeverCancel never;
  for (const bool ghosting : {false, true}) {
    const ComputeGeometryErrorTableHexBasis compute(ghosting, true);
    const auto table = [&](ThreadPool* pool) {
      return compute(flat.signal, lf.Geom(), flat.metadata->GetRawInfo(), *never, 0.05f, 0.025f, pool);
    };
    const std::shared_ptr<GeometryErrorTable> inlined = table(nullptr);
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, ghosting " << ghosting);
      StdThreadPool pool(threads);
      const std::shared_ptr<GeometryErrorTable> pooled = table(&pool);
      // Fatal on mismatch, because the loop below indexes both tables by the inline table's size.
      ASSERT_EQ(pooled->Size(), inlined->Size());
      bool same = true;
      for (int y = 0; y < inlined->Size().height; ++y) {
        same = same && std::memcmp(pooled->Ptr(0, y), inlined->Ptr(0, y),
                                   sizeof(Color2<float>) * static_cast<std::size_t>(inlined->Size().width)) == 0;
      }
      EXPECT_TRUE(same);
    }
  }
}

}  // namespace
}  // namespace LFE
