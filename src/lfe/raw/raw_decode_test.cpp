/*
 * Checks raw unpacking against values worked out by hand, against every 12-bit and 16-bit code,
 * and against formats and sizes that must be refused. The DecodeRaw tests describe a small picture
 * in generated metadata, pass a buffer to match and compare pixels exactly, floats included.
 * CountingPool runs each task inside AddTask, which makes band counts, refusals before any work is
 * queued and cancellation observable without threads. The last test drives DecodeRawSubset
 * directly, to reach row ranges and kinds that it must reject itself.
 */
#include "lfe/raw/raw_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

using Grey16 = Color1<unsigned short>;
using GreyF = Color1<float>;

using test::never;

// Starts from the generator's default picture, so fields not given here, such as the black level,
// keep their defaults. The shift is no parameter of the picture and is written over its metadata
// key, before the fields become JSON.
Metadata PictureMetadata(int width, int height, int bpp, const std::string& endian, int shift = 0) {
  RawTest::Picture p;
  p.width = width;
  p.height = height;
  p.bpp = bpp;
  p.endian = endian;
  RawTest::Fields f = RawTest::PictureFields(RawTest::Layout::Frame, p);
  RawTest::Set(f, "frame.metadata.image.rawDetails.pixelFormat.rightShift", std::to_string(shift));
  return Metadata(RawTest::ToJson(f).c_str());
}

// Runs every task at once on the calling thread, counting them.
class CountingPool : public ThreadPool {
 public:
  void AddTask(Task* task, int) override {
    // Takes ownership first, so the task is freed on the early return and after an exception too.
    const std::unique_ptr<Task> owned(task);
    // Counted before the cancel check: the number is of tasks handed over, not of tasks run.
    ++tasks;
    if (IsCanceled()) return;
    // The task polls the pool's own flag, not the status that the caller gave to DecodeRaw.
    ThreadStatusBoolPtr status(CanceledFlag());
    try {
      owned->Run(status);
    } catch (const CancelException&) {
      // Reported by WaitForAll through the pool's flag.
    } catch (const std::exception& e) {
      // Kept for WaitForAll to raise. Thrown from here, it would leave AddTask in the middle of
      // the caller's queuing.
      SetError(e);
    }
  }
  void WaitForAll() override { RethrowErrors(); }
  int tasks = 0;
};

std::vector<std::uint16_t> RandomCodes(std::size_t n, unsigned bits, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint16_t> codes(n);
  // The mask keeps the low bits: 12 bits give 0 to 4095. The fixed seed repeats the same codes on
  // each run.
  for (auto& c : codes) c = static_cast<std::uint16_t>(random() & ((1u << bits) - 1));
  return codes;
}

TEST(DecodeRawTest, TwelveBitTriplesUnpackHighBitsFirst) {
  Metadata m = PictureMetadata(4, 2, 12, "big");
  // Each triple AB CD EF holds the samples 0xABC and 0xDEF: the middle byte gives its high half to
  // the first and its low half to the second. Twelve bytes make two rows of four samples.
  const std::vector<unsigned char> bytes = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
  auto [grey16, copy16] = DecodeRaw<Grey16>(bytes.data(), 12, m, nullptr, never);
  auto [greyF, copyF] = DecodeRaw<GreyF>(bytes.data(), 12, m, nullptr, never);
  ASSERT_EQ(grey16->Size(), SizeI(4, 2));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; x += 2) {
      // Replication puts the sample's top four bits below it: 0xABC becomes 0xABC0 | 0xA = 0xABCA.
      EXPECT_EQ((*grey16)(x, y).v, 0xABCA);
      EXPECT_EQ((*grey16)(x + 1, y).v, 0xDEFD);
      // 2748 is 0xABC and 3567 is 0xDEF. The comparison is exact, so the expected value multiplies
      // by the reciprocal as the decoder does; a division by 4095 could round differently.
      EXPECT_EQ((*greyF)(x, y).v, 2748.0f * (1.0f / 4095.0f));
      EXPECT_EQ((*greyF)(x + 1, y).v, 3567.0f * (1.0f / 4095.0f));
    }
  }
  // The returned metadata describes 16-bit samples: 2688 is 168 x 16, a 12-bit level moved up by
  // four bits, and the range ends at 65535 for the float image as well.
  EXPECT_EQ(copy16->GetWhiteBalance().Black(), 2688);
  EXPECT_EQ(copyF->GetWhiteBalance().RangeMax(), 65535);
}

// Every 12-bit code and every 16-bit value in both byte orders, against the
// packing the camera uses.
TEST(DecodeRawTest, EveryCodeDecodesExactly) {
  std::vector<std::uint16_t> codes12(4096);
  for (unsigned c = 0; c < 4096; ++c) codes12[c] = static_cast<std::uint16_t>(c);
  std::vector<std::uint16_t> codes16(65536);
  for (unsigned c = 0; c < 65536; ++c) codes16[c] = static_cast<std::uint16_t>(c);

  struct Case {
    int bpp;
    const char* endian;
    const std::vector<std::uint16_t>* codes;
    int width;
  };
  // The widths divide the code counts evenly, so the pictures have no partial row: 4096 / 64 gives
  // 64 rows and 65536 / 256 gives 256. The 12-bit width must also be even.
  const Case cases[] = {{12, "big", &codes12, 64}, {16, "little", &codes16, 256}, {16, "big", &codes16, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits " << c.endian);
    const int height = static_cast<int>(c.codes->size()) / c.width;
    Metadata m = PictureMetadata(c.width, height, c.bpp, c.endian);
    const std::vector<unsigned char> bytes =
        c.bpp == 12 ? RawTest::Pack12(*c.codes) : RawTest::Pack16(*c.codes, std::string(c.endian) == "big");
    const auto grey16 =
        DecodeRaw<Grey16>(bytes.data(), static_cast<std::int64_t>(bytes.size()), m, nullptr, never).first;
    const auto greyF = DecodeRaw<GreyF>(bytes.data(), static_cast<std::int64_t>(bytes.size()), m, nullptr, never).first;
    const float scale = c.bpp == 12 ? 1.0f / 4095.0f : 1.0f / 65535.0f;
    // Mismatches are counted and checked once, which keeps a broken decoder from printing a
    // failure for each of up to 65536 pixels.
    int wrong = 0;
    for (std::size_t k = 0; k < c.codes->size(); ++k) {
      const unsigned p = (*c.codes)[k];
      const int x = static_cast<int>(k) % c.width, y = static_cast<int>(k) / c.width;
      // The ends of the range map to each other: 0 stays 0, and 4095 becomes 65520 | 15 = 65535.
      const unsigned want16 = c.bpp == 12 ? (p << 4) | (p >> 8) : p;
      wrong += (*grey16)(x, y).v != want16;
      wrong += (*greyF)(x, y).v != static_cast<float>(p) * scale;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(DecodeRawTest, UnsupportedFormatsAndShortBuffersAreRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    int width, height, bpp;
    const char* endian;
    int shift;
    std::int64_t length;
    const char* want;  // null: accepted
  };
  // A 6 x 4 picture needs 6 x 4 x 3 / 2 = 36 bytes at 12 bits and 48 at 16 bits. With both sides
  // negative, -6 x -4 is again 24 pixels, so a check of the product alone would accept it; each
  // side has to be checked. The shift case is wrong in its width, depth, byte order and length
  // too, which shows that 0080 is raised ahead of 0025.
  const Case cases[] = {
      {"12 bits exactly", 6, 4, 12, "big", 0, 36, nullptr},
      {"12 bits with a longer buffer", 6, 4, 12, "big", 0, 37, nullptr},
      {"12 bits one byte short", 6, 4, 12, "big", 0, 35, "Invalid file format (0025)"},
      {"12 bits little-endian", 6, 4, 12, "little", 0, 36, "Invalid file format (0025)"},
      {"12 bits odd width", 5, 4, 12, "big", 0, 36, "Invalid file format (0025)"},
      {"16 bits one byte short", 6, 4, 16, "little", 0, 47, "Invalid file format (0025)"},
      {"16 bits big-endian", 6, 4, 16, "big", 0, 48, nullptr},
      {"16 bits in any other byte order", 6, 4, 16, "middle", 0, 48, nullptr},
      {"14 bits", 6, 4, 14, "big", 0, 48, "Invalid file format (0025)"},
      {"a shift before anything else", 5, 4, 14, "little", 4, 0, "Invalid file format (0080)"},
      {"width 0", 0, 4, 12, "big", 0, 36, "Invalid file format (0025)"},
      {"height 0", 6, 0, 16, "big", 0, 36, "Invalid file format (0025)"},
      {"negative width", -6, -4, 16, "big", 0, 1000, "Invalid file format (0025)"},
      {"negative height", 6, -4, 12, "big", 0, 1000, "Invalid file format (0025)"},
      // 30000 x 30000 x 3 / 2 wraps negative in 32 bits, 65536 x 65536 to 0.
      {"12 bits, size wrapping 32 bits", 30000, 30000, 12, "big", 0, 36, "Invalid file format (0025)"},
      {"16 bits, size wrapping 32 bits", 65536, 65536, 16, "little", 0, 36, "Invalid file format (0025)"},
      {"16 bits, the largest size", 2147483647, 2147483647, 16, "big", 0, 36, "Invalid file format (0025)"},
      {"12 bits, the largest size", 2147483646, 2147483647, 12, "big", 0, 36, "Invalid file format (0025)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m = PictureMetadata(c.width, c.height, c.bpp, c.endian, c.shift);
    // Exactly the given bytes on the heap, so that a read past them shows.
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(c.length), 0x5A);
    if (c.want == nullptr) {
      const auto result = DecodeRaw<GreyF>(bytes.data(), c.length, m, nullptr, never);
      EXPECT_EQ(result.first->Size(), SizeI(c.width, c.height));
      continue;
    }
    ExpectEngineError([&] { DecodeRaw<Grey16>(bytes.data(), c.length, m, nullptr, never); }, c.want);
    CountingPool pool;
    ExpectEngineError([&] { DecodeRaw<GreyF>(bytes.data(), c.length, m, &pool, never); }, c.want);
    // No task was queued, so the refusal came before any band reached the pool.
    EXPECT_EQ(pool.tasks, 0);
  }
}

TEST(DecodeRawTest, MetadataErrorsPropagate) {
  RawTest::Fields f = RawTest::PictureFields(RawTest::Layout::Frame, {});
  RawTest::Drop(f, "frame.metadata.image.height");
  Metadata noHeight(RawTest::ToJson(f).c_str());
  const std::vector<unsigned char> bytes(48);
  ExpectEngineError([&] { DecodeRaw<Grey16>(bytes.data(), 48, noHeight, nullptr, never); }, "Parsing error (0038)");
  // Builds the fields afresh, so that the height is back and only the byte order is missing.
  f = RawTest::PictureFields(RawTest::Layout::Frame, {});
  RawTest::Drop(f, "frame.metadata.image.rawDetails.pixelPacking.endianness");
  Metadata noEndian(RawTest::ToJson(f).c_str());
  ExpectEngineError([&] { DecodeRaw<Grey16>(bytes.data(), 48, noEndian, nullptr, never); }, "Parsing error (0040)");
}

TEST(DecodeRawTest, RowsRunInBandsOf256) {
  struct Case {
    int height, bands;
  };
  // The band count is the height divided by 256, rounded up: 600 rows give 3, and 257 give a
  // second band of a single row.
  for (const Case c : {Case{600, 3}, Case{256, 1}, Case{257, 2}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.height << " rows");
    Metadata m = PictureMetadata(10, c.height, 12, "big");
    const std::vector<std::uint16_t> codes = RandomCodes(static_cast<std::size_t>(10 * c.height), 12, 7);
    const std::vector<unsigned char> bytes = RawTest::Pack12(codes);
    const auto length = static_cast<std::int64_t>(bytes.size());
    CountingPool pool;
    const auto pooled = DecodeRaw<Grey16>(bytes.data(), length, m, &pool, never).first;
    EXPECT_EQ(pool.tasks, c.bands);
    const auto inlined = DecodeRaw<Grey16>(bytes.data(), length, m, nullptr, never).first;
    int differing = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < 10; ++x) differing += (*pooled)(x, y).v != (*inlined)(x, y).v;
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(DecodeRawTest, CancellationStopsTheDecode) {
  Metadata m = PictureMetadata(4, 300, 16, "little");
  const std::vector<unsigned char> bytes(4 * 300 * 2);
  bool cancelled = true;
  const ThreadStatusBoolPtr status(&cancelled);
  // Without a pool, the caller's status is the one that cancels; the buffer has the full 2400
  // bytes, so no format error can come first.
  EXPECT_THROW(DecodeRaw<GreyF>(bytes.data(), 2400, m, nullptr, status), CancelException);
  CountingPool pool;
  // A cancelled CountingPool drops its tasks unrun, so this exception cannot come from a task's
  // poll before a row.
  pool.Cancel();
  EXPECT_THROW(DecodeRaw<Grey16>(bytes.data(), 2400, m, &pool, never), CancelException);
}

TEST(DecodeRawSubsetTest, RefusesRowsTheBufferOrImageCannotHold) {
  Image<Grey16> image(4, 3);
  const std::vector<unsigned char> bytes(4 * 3 * 2, 0x11);
  struct Case {
    const char* name;
    int first, end;
    std::int64_t length;
    RawDecodeTask kind;
    bool ok;
  };
  // A row takes 4 x 2 = 8 bytes, and offsets count from row 0 of the buffer, so row 2 alone still
  // needs all 24. The empty range 3 to 3 touches nothing and passes even with a length of 0.
  const Case cases[] = {
      {"all rows", 0, 3, 24, RawDecode16BitLittle, true},
      {"one row", 2, 3, 24, RawDecode16BitBig, true},
      {"no row", 3, 3, 0, RawDecode16BitBig, true},
      {"past the image", 2, 4, 24, RawDecode16BitLittle, false},
      {"before the image", -1, 1, 24, RawDecode16BitLittle, false},
      {"reversed", 2, 1, 24, RawDecode16BitLittle, false},
      {"buffer short of the last row", 0, 3, 23, RawDecode16BitLittle, false},
      {"unknown kind", 0, 1, 24, static_cast<RawDecodeTask>(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRawSubset<Grey16> task(bytes.data(), c.length, image, c.first, c.end, c.kind);
    if (c.ok) {
      EXPECT_NO_THROW(task.Unpack(never));
    } else {
      ExpectEngineError([&] { task.Unpack(never); }, "Invalid file format (0025)");
    }
  }
  // Three 12-bit samples would fill four and a half bytes. The 24 bytes given are ample, so only
  // the odd width can cause the refusal.
  Image<GreyF> odd(3, 1);
  DecodeRawSubset<GreyF> task(bytes.data(), 24, odd, 0, 1, RawDecode12BitPacked);
  ExpectEngineError([&] { task.Unpack(never); }, "Invalid file format (0025)");
}

}  // namespace
}  // namespace LFE
