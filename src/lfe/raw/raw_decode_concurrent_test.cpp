/*
 * Decodes one raw buffer inline and again on real thread pools, and demands identical pixels, so
 * that neither the split into bands nor the order in which they finish may show in the result. The
 * pictures have 600 rows, which makes bands of 256, 256 and 88 and gives several threads work at
 * once. A second test cancels the pool before the decode starts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

using test::never;

using RawTest::SamePixels;

template <class T>
void ExpectPoolsMatchInline(Metadata& m, const std::vector<unsigned char>& bytes) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  // A null pool unpacks on the calling thread, which gives the reference for each pool size.
  const auto inlined = DecodeRaw<T>(bytes.data(), length, m, nullptr, never).first;
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    const auto pooled = DecodeRaw<T>(bytes.data(), length, m, &pool, never).first;
    EXPECT_TRUE(SamePixels(*pooled, *inlined));
  }
}

TEST(DecodeRawConcurrentTest, PoolsOfOneTwoAndEightThreadsEqualInline) {
  std::mt19937 random(13);
  for (const int bpp : {12, 16}) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    RawTest::Picture p;
    p.width = 480;
    p.height = 600;
    p.bpp = bpp;
    Metadata m(RawTest::ToJson(RawTest::PictureFields(RawTest::Layout::Frame, p)).c_str());
    std::vector<std::uint16_t> codes(480 * 600);
    for (auto& c : codes) c = static_cast<std::uint16_t>(random() & ((1u << bpp) - 1));
    const std::vector<unsigned char> bytes = bpp == 12 ? RawTest::Pack12(codes) : RawTest::Pack16(codes, true);
    ExpectPoolsMatchInline<Color1<unsigned short>>(m, bytes);
    ExpectPoolsMatchInline<Color1<float>>(m, bytes);
  }
}

TEST(DecodeRawConcurrentTest, ACancelledPoolStopsTheDecode) {
  RawTest::Picture p;
  p.width = 480;
  p.height = 600;
  Metadata m(RawTest::ToJson(RawTest::PictureFields(RawTest::Layout::Frame, p)).c_str());
  // 480 x 600 x 3 / 2 is 432000 bytes, exactly a 12-bit picture, so the length check passes and
  // the cancelled pool is what ends the call.
  const std::vector<unsigned char> bytes(480 * 600 * 3 / 2);
  StdThreadPool pool(4);
  pool.Cancel();
  EXPECT_THROW(DecodeRaw<Color1<float>>(bytes.data(), static_cast<std::int64_t>(bytes.size()), m, &pool, never),
               CancelException);
}

}  // namespace
}  // namespace LFE
