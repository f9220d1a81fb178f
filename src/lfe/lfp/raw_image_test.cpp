/*
 * Checks raw float images in both directions. Writing goes through MakeRawImageRecord, whose
 * payload is compared byte by byte and also read by numpy as an independent reader. Reading goes
 * through ReadDepthLut, with a fixture that puts handmade payloads into a container and varies the
 * sizes and members of the description. Refusals that return false are kept apart from malformed
 * descriptions, which raise.
 */
#include "lfe/lfp/raw_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "json/json.h"
#include "lfe/filters/codec_test_support.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/stack_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

using DepthImage = LFE::Image<LFE::Color1<float>>;

// Takes the bytes straight from the blob's memory, so no Open or Seek is needed and the read
// position plays no part.
std::string Payload(const LfpBlob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.Buffer().data()), static_cast<std::size_t>(blob.Size()));
}

TEST(RawImageTest, PayloadsAreLittleEndianRowsWithoutGaps) {
  DepthImage two(2, 2);
  two(0, 0).v = 1;
  two(1, 0).v = 2;
  two(0, 1).v = 3;
  two(1, 1).v = 4;
  const RawImageRecord record = MakeRawImageRecord(two, true);
  // 1.0f is 0x3F800000, stored as 00 00 80 3F. The length 16 is given because the literal contains
  // zero bytes, at which the string would otherwise end.
  EXPECT_EQ(Payload(*record.blob), std::string("\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x80\x40", 16));
  EXPECT_EQ(json::Write(*record.description),
            R"({"width":2,"height":2,"representation":"raw","imageRef":")" +
                ChunkIdText(record.blob->ComputeId()) + R"("})");
  // Leaving out the sizes does not change imageRef, which is computed from the pixels alone.
  EXPECT_EQ(json::Write(*MakeRawImageRecord(two, false).description),
            R"({"representation":"raw","imageRef":")" + ChunkIdText(record.blob->ComputeId()) + R"("})");
}

TEST(RawImageTest, StridedSourcesAreWrittenWithoutTheirSparePixels) {
  UtilTest::TempDir dir;
  const std::shared_ptr<DepthImage> packed = StackTest::Depth(5, 3);
  // Rows of 5 pixels placed 8 apart, which leaves three spare pixels in each.
  DepthImage strided(5, 3, 8);
  for (int y = 0; y < 3; ++y) {
    // Fills the spare pixels too; a writer that copied whole strides would let -7 through.
    for (int x = 0; x < 8; ++x) strided.Row(y)[x].v = -7.0f;
    for (int x = 0; x < 5; ++x) strided(x, y) = (*packed)(x, y);
  }
  const RawImageRecord record = MakeRawImageRecord(strided, true);
  // 60 bytes; rows written at the full stride would make 96.
  ASSERT_EQ(record.blob->Size(), 5 * 3 * 4);
  // numpy reads the payload as little-endian floats, row by row.
  const auto file = dir.Path() / "payload.raw";
  UtilTest::WriteFile(file, Payload(*record.blob));
  const std::string values = LFE::test::RunTool(
      {KELVO_PYTHON3, "-c",
       "import sys, numpy; a = numpy.frombuffer(open(sys.argv[1], 'rb').read(), dtype='<f4').reshape(3, 5); "
       "print(' '.join(repr(float(v)) for v in a.flat))",
       file.string()});
  std::string expected;
  for (int y = 0; y < 3; ++y) {
    // The source pixel is x + 100 * y + 0.25, so x = 2, y = 1 gives "102.25". Quarters are exact
    // in binary, so Python prints them without extra digits.
    for (int x = 0; x < 5; ++x) expected += (expected.empty() ? "" : " ") + std::to_string(x + 100 * y) + ".25";
  }
  EXPECT_EQ(values, expected + "\n");
}

class RawImageReadTest : public testing::Test {
 protected:
  // A container holding `bytes` as a blob, and the description naming it.
  json::Value Describe(const std::string& bytes, double width, double height) {
    // Each call adds to the same container, and the blob is found again by the reference put into
    // the description.
    auto blob = std::make_shared<LfpBlob>(0);
    blob->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()), 1);
    lfp.AddBlob(blob);
    json::Value d = json::Value::object();
    d["width"] = width;
    d["height"] = height;
    d["representation"] = "raw";
    d["imageRef"] = ChunkIdText(blob->ComputeId());
    return d;
  }
  // Values 0.5, 1.5, 2.5 and so on, so a pixel's value tells its position in the payload.
  static std::string Floats(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      const float v = static_cast<float>(i) + 0.5f;
      bytes.append(reinterpret_cast<const char*>(&v), 4);
    }
    return bytes;
  }
  UtilTest::TempDir dir;
  // Declared after dir, because its path is built from it and members are initialised in order of
  // declaration.
  Lfp lfp{dir.Path() / "raw.lfp"};
};

TEST_F(RawImageReadTest, SizesAreCheckedAgainstThePayload) {
  struct Case {
    const char* name;
    int floats;
    double width, height;
    bool reads;
    int readWidth, readHeight;
  };
  // Six floats are 24 bytes, room for 24 / 4 = 6 pixels. Width 3.9 is cut to 3, and 3 x 2 = 6 just
  // fits; five floats leave room for 5 and are refused. 65536 x 65536 is 2^32, which would be 0 in
  // 32 bits, so the product has to be formed in 64.
  const Case cases[] = {
      {"exact", 6, 3, 2, true, 3, 2},
      {"longer payload, rest ignored", 9, 3, 2, true, 3, 2},
      {"width 3.9 read as 3", 6, 3.9, 2, true, 3, 2},
      {"one float short", 5, 3, 2, false, 0, 0},
      {"width 0", 6, 0, 2, false, 0, 0},
      {"width 0.5", 6, 0.5, 2, false, 0, 0},
      {"negative height", 6, 3, -2, false, 0, 0},
      {"NaN width", 6, std::nan(""), 2, false, 0, 0},
      {"sizes whose product wraps in 32 bits", 6, 65536, 65536, false, 0, 0},
      {"huge sizes", 6, 1e300, 1e300, false, 0, 0},
      {"empty payload", 0, 1, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value d = Describe(Floats(c.floats), c.width, c.height);
    std::shared_ptr<DepthImage> image;
    ASSERT_EQ(ReadDepthLut(lfp, d, image), c.reads);
    if (!c.reads) {
      // The pointer starts out null in each case, so this shows that a refused read leaves the
      // output alone.
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_EQ(image->Width(), c.readWidth);
    ASSERT_EQ(image->Height(), c.readHeight);
    for (int y = 0; y < c.readHeight; ++y) {
      // In a 3-wide image the pixel at x = 1, y = 1 is float 4, value 4.5. The width after
      // truncation sets where a row starts.
      for (int x = 0; x < c.readWidth; ++x) EXPECT_EQ((*image)(x, y).v, static_cast<float>(y * c.readWidth + x) + 0.5f);
    }
  }
}

TEST_F(RawImageReadTest, DescriptionsOfAnotherKindAreRefusedOrRaise) {
  const json::Value good = Describe(Floats(4), 2, 2);
  std::shared_ptr<DepthImage> image;
  json::Value d = good;
  d["representation"] = "float";
  EXPECT_FALSE(ReadDepthLut(lfp, d, image));
  d = good;
  // Well formed, but no blob in the container has this id, so the result is false and not an
  // exception.
  d["imageRef"] = "sha1-0123456789012345678901234567890123456789";
  EXPECT_FALSE(ReadDepthLut(lfp, d, image));
  // Every round starts from a fresh copy of the good description, so one member is wrong at a
  // time: first missing, then of the wrong type.
  for (const char* member : {"imageRef", "representation", "width", "height"}) {
    SCOPED_TRACE(member);
    d = good;
    d.erase(member);
    EXPECT_THROW(ReadDepthLut(lfp, d, image), json::Exception);
    d = good;
    d[member] = json::Value::array();
    EXPECT_THROW(ReadDepthLut(lfp, d, image), json::Exception);
  }
  EXPECT_FALSE(image);
  // The blob is read from its start however often it is read.
  EXPECT_TRUE(ReadDepthLut(lfp, good, image));
  EXPECT_TRUE(ReadDepthLut(lfp, good, image));
}

}  // namespace
}  // namespace LFEIO
