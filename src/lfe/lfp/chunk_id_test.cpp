/*
 * Checks chunk ids against published SHA-1 vectors and against the sha1sum program, then checks
 * the conversions between ids and text. Digests are computed both in one call and piecewise
 * through ChunkIdHasher, and the results must agree. The comparisons mostly cover the full 80
 * bytes, so the zero padding is tested as well as the digits.
 */
#include "lfe/lfp/chunk_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "util/util_test_support.h"

namespace LFEIO {
namespace {

// Keeps the trailing zero bytes, unlike ChunkIdText, which stops at the first one.
std::string Text(const ChunkId& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

// 5 + 40 + 35 = 80 characters, the full length of an id.
std::string Expected(const std::string& hex) { return "sha1-" + hex + std::string(35, '\0'); }

TEST(ChunkIdTest, MatchesTheStandardDigestVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(Text(ComputeSha1Id(c.input.data(), c.input.size())), Expected(c.hex));
    // The same digest fed in uneven pieces.
    ChunkIdHasher hasher;
    // 4099 is 64 x 64 + 3, so pieces straddle the digest's 64-byte blocks. The million-byte input
    // takes 244 calls; the empty one takes none, so Finish must also work without an Update.
    for (std::size_t at = 0; at < c.input.size(); at += 4099) {
      hasher.Update(c.input.data() + at, std::min<std::size_t>(4099, c.input.size() - at));
    }
    EXPECT_EQ(Text(hasher.Finish()), Expected(c.hex));
  }
}

TEST(ChunkIdTest, AgreesWithSha1sumOnRandomBytes) {
  UtilTest::TempDir dir;
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  std::string bytes(300001, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  const auto file = dir.Path() / "random.bin";
  UtilTest::WriteFile(file, bytes);
  UtilTest::ChildProcess sha1sum({"sha1sum", file.string()}, {});
  ASSERT_EQ(sha1sum.Wait(), 0) << sha1sum.Errors();
  // sha1sum prints the 40 digits first and the file name after them.
  EXPECT_EQ(Text(ComputeSha1Id(bytes.data(), bytes.size())), Expected(sha1sum.Output().substr(0, 40)));
}

TEST(ChunkIdTest, TextAndIdConvertUpToTheirLimits) {
  const ChunkId id = ComputeSha1Id("abc", 3);
  EXPECT_EQ(ChunkIdText(id), "sha1-a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ChunkIdFromText(ChunkIdText(id)), id);
  // Only the first 79 characters count; the last byte stays zero.
  const std::string longText(100, 'x');
  const ChunkId fromLong = ChunkIdFromText(longText);
  EXPECT_EQ(Text(fromLong), std::string(79, 'x') + '\0');
  // 80 and 100 characters are both cut to 79 and so give the same id; 78 leave one more zero byte
  // and differ.
  EXPECT_EQ(ChunkIdFromText(longText.substr(0, 80)), fromLong);
  EXPECT_NE(ChunkIdFromText(longText.substr(0, 78)), fromLong);
  // Ids order byte by byte, as unsigned bytes.
  EXPECT_LT(ChunkIdFromText("sha1-0"), ChunkIdFromText("sha1-a"));
  // As a signed char, 0xff would be -1 and sort before 'a'.
  EXPECT_LT(ChunkIdFromText("a"), ChunkIdFromText("\xff"));
}

}  // namespace
}  // namespace LFEIO
