#include <gtest/gtest.h>

#include <memory>

#include "lfe/foundation/random.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/demosaic_image_ahd.h"
#include "lfe/raw/demosaic_image_lf.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/sharpen_lightfield.h"

namespace LFE {
namespace {

using RawTest::SamePixels;

// 600 rows: two whole bands of 256 and a short one; 520 columns: three
// columns of tiles.
constexpr int kStepsWidth = 520;
constexpr int kStepsHeight = 600;

using test::never;

struct Picture {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(kStepsWidth, kStepsHeight, {"--phase", "gb"});
  Image<Color1<float>> raw{kStepsWidth, kStepsHeight};

  Picture() {
    // The flat field with noise, so that every direction and weight differs.
    for (int y = 0; y < kStepsHeight; ++y) {
      for (int x = 0; x < kStepsWidth; ++x) {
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
  const Image<Color1<float>> sharpenInline = sharpened(nullptr);
  const Image<Color4<float>> lfInline = lightfield(nullptr);
  const Image<Color4<float>> ahdInline = ahd(nullptr);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    StdThreadPool pool(threads);
    EXPECT_TRUE(SamePixels(sharpened(&pool), sharpenInline));
    EXPECT_TRUE(SamePixels(lightfield(&pool), lfInline));
    EXPECT_TRUE(SamePixels(ahd(&pool), ahdInline));
  }
}

}  // namespace
}  // namespace LFE
