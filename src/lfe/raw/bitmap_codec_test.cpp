/*
 * Renders synthetic white fields, compresses them with the codec and checks the result along three
 * routes: the whole trip through blob and back, the blob's exact byte layout, and the errors for
 * blobs that do not hold together. The usual path is Compress, Serialize, Deserialize, Decompress,
 * and single tests stop part way to inspect or alter the table, a residual stream or the bytes.
 * The byte offsets and packed sizes written into the tests follow from the 280 x 280 table, so a
 * change of grid steps, table bits or field order has to be carried through them as well.
 */
#include "lfe/raw/bitmap_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lfe/filters/jpeg.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {
namespace {

using RawTest::NeverCancel;
using Frame = Image<Color1<unsigned short>>;

// A white field of the test camera as a 16-bit calibration frame (12-bit
// codes brought to 16 bits by bit replication), with its light field for
// the geometry and the raw description.
struct Modulation {
  // Both accessors return references reached through this pointer, so a Modulation has to outlive
  // the frame and description references taken from it.
  std::unique_ptr<HexLightfield<Color1<unsigned short>>> lightfield;
  const Frame& Codes() const { return lightfield->Img(); }
  const RawInfo& Info() const { return lightfield->GetMetadata().GetRawInfo(); }
};

// The frame is rescaled by copying the top four of the twelve bits into the empty low ones, which
// maps full scale to full scale: 0xFFF becomes 0xFFFF and 0x800 becomes 0x8008, where a bare shift
// would end at 0xFFF0. An option element equal to "16" marks codes that are already 16 bits wide
// and are taken as they are.
Modulation ModulationOf(int width, int height, const std::vector<std::string>& options = {}) {
  const RawTest::FlatField& f = RawTest::GeneratedFlatField(width, height, options);
  const bool sixteen = std::find(options.begin(), options.end(), "16") != options.end();
  Frame codes(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned c = f.codes(x, y).v;
      codes(x, y).v = static_cast<unsigned short>(sixteen ? c : (c << 4) | (c >> 8));
    }
  }
  return Modulation{std::make_unique<HexLightfield<Color1<unsigned short>>>(f.metadata, codes)};
}

// Several tests hold numbers derived from these settings: six table bits give 63 as the highest
// stored value and 6 x 280 x 280 x 3 / 8 = 176400 packed bytes. Changing them here shifts those
// expectations and the stream offsets.
BitmapCodec DefaultCodec() { return BitmapCodec(4, 6, 100, 0.5f, true, true, 5, 4); }

// Peak signal-to-noise ratio in decibels against a peak of 65535. The second frame must cover the
// size of the first, which callers check beforehand. Differences are squared as doubles because
// 65535 squared does not fit a 32-bit int. Identical frames give a mean of zero and so infinity,
// which still passes a lower bound.
double Psnr(const Frame& a, const Frame& b) {
  double sum = 0.0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const double d = static_cast<double>(a(x, y).v) - b(x, y).v;
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(a.Width()) * a.Height());
  return 10.0 * std::log10(65535.0 * 65535.0 / mse);
}

TEST(BitmapCodecTest, InterleaveGroupsStartWhereTheLongerGroupsEnd) {
  struct Case {
    int n, groups;
    std::vector<int> want;
  };
  // With 11 columns in 5 groups the base length is 2 and the one left over lengthens the first
  // group, so the second starts at 3. With more groups than columns, as in 3 and 5, the trailing
  // groups are empty and start at the end, 3.
  const Case cases[] = {{10, 5, {0, 2, 4, 6, 8}}, {11, 5, {0, 3, 5, 7, 9}}, {3, 5, {0, 1, 2, 3, 3}},
                        {7, 1, {0}},              {8, 4, {0, 2, 4, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " columns in " << c.groups << " groups");
    EXPECT_EQ(BitmapCodec::GroupStarts(c.n, c.groups), c.want);
  }
}

// Compress, serialise, deserialise and decompress: a white field comes
// back within the loss of the 8-bit residuals, whose steps are 2/255 of the
// range at scale 0.5 (44 to 46 dB measured), at every size, odd ones
// included.
TEST(BitmapCodecTest, ModulationImagesRoundTripThroughTheBlob) {
  struct Case {
    int width, height;
    std::vector<std::string> options;
  };
  // The 90 x 63 frame makes the mosaic phases unequal: 63 rows split into 32 even and 31 odd ones,
  // so the phase images differ in height and 31 rows do not divide evenly into four groups.
  const Case cases[] = {{96, 64, {}}, {96, 80, {"--phase", "gb", "--rotation", "0.01"}}, {90, 63, {"--bits", "16"}}};
  NeverCancel never;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const Modulation m = ModulationOf(c.width, c.height, c.options);
    std::unique_ptr<CompressedBitmap> bitmap =
        DefaultCodec().Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
    ASSERT_TRUE(bitmap->HasResiduals());
    std::unique_ptr<std::vector<char>> blob = bitmap->Serialize(*never);
    ASSERT_NE(blob, nullptr);
    std::unique_ptr<CompressedBitmap> restored = CompressedBitmap::Deserialize(*blob, *never);
    // Decompress takes the bitmap by mutable reference. Serialising it again after this call
    // therefore also shows that decompression left everything the blob records unchanged.
    std::unique_ptr<Frame> decoded = BitmapCodec::Decompress(*restored, *never);
    ASSERT_EQ(decoded->Size(), m.Codes().Size());
    const double psnr = Psnr(m.Codes(), *decoded);
    // 43 dB corresponds to a root mean square error of about 65535 / 141 = 464 codes, a little
    // under one residual step of 2/255 of the range, or 514 codes.
    EXPECT_GT(psnr, 43.0);
    // The blob holds everything: serialising the restored bitmap gives the
    // same bytes.
    EXPECT_EQ(*restored->Serialize(*never), *blob);
  }
}

// The blob is parsed by a separate Python script, so a mistake made alike in Serialize and
// Deserialize, which a round trip would hide, shows up here.
TEST(BitmapCodecTest, BlobFieldsSitWhereAnIndependentReaderLooksForThem) {
  const Modulation m = ModulationOf(96, 64, {"--phase", "gr"});
  NeverCancel never;
  // The settings differ from the default codec's, and the two interleave flags and the two group
  // counts differ from each other, so swapped fields or values filled in from defaults cannot
  // pass.
  const BitmapCodec codec(3, 5, 90, 0.25f, true, false, 7, 3);
  std::unique_ptr<CompressedBitmap> bitmap = codec.Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
  const std::unique_ptr<std::vector<char>> blob = bitmap->Serialize(*never);
  RawTest::TempFolder folder;
  RawTest::WriteFile(folder.Path() / "blob", std::string(blob->begin(), blob->end()));
  // The paths are quoted for the shell so that spaces in them survive. The script's standard
  // output becomes fields.json, and a non-zero exit status ends the test before that file is
  // parsed.
  const std::string command = std::string("'") + KELVO_PYTHON3 + "' '" + KELVO_RAW_TEST_DIR + "/bitmap_blob.py' '" +
                              (folder.Path() / "blob").string() + "' '" + folder.Path().string() + "' > '" +
                              (folder.Path() / "fields.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const nlohmann::json r = nlohmann::json::parse(RawTest::ReadFile(folder.Path() / "fields.json"));
  const HexDiskArrayModel& model = m.lightfield->Model();
  EXPECT_EQ(r["magic"], 0xAF0550FAu);
  EXPECT_EQ(r["version"], 1);
  EXPECT_EQ(r["total"], blob->size());
  EXPECT_EQ(r["parameterBlock"], 140);
  EXPECT_TRUE(r["reservedZero"]);
  EXPECT_EQ(r["guard"], 2);
  EXPECT_FLOAT_EQ(r["sensorStep"].get<float>(), 0.2f);
  EXPECT_FLOAT_EQ(r["sensorPerUnit"].get<float>(), 5.0f);
  EXPECT_FLOAT_EQ(r["sensorMinimum"].get<float>(), -0.5f);
  EXPECT_FLOAT_EQ(r["sensorSpan"].get<float>(), 1.0f);
  // The offset turns a coordinate into a table index: guard minus minimum times samples per unit,
  // 2 + 0.5 x 5 = 4.5. Position -0.5 then lands on index 2 and 0.5 on index 7, which leaves two
  // guard samples at either end of the 10.
  EXPECT_FLOAT_EQ(r["sensorOffset"].get<float>(), 4.5f);
  EXPECT_EQ(r["sensorCount"], 10);
  EXPECT_FLOAT_EQ(r["diskStep"].get<float>(), 0.05f);
  EXPECT_FLOAT_EQ(r["diskPerUnit"].get<float>(), 20.0f);
  EXPECT_FLOAT_EQ(r["diskMinimum"].get<float>(), -0.59f);
  EXPECT_FLOAT_EQ(r["diskSpan"].get<float>(), 1.18f);
  // By the same rule 2 + 0.59 x 20 = 13.8, so offsets from -0.59 to 0.59 fall between indices 2
  // and 25.6 of the 28.
  EXPECT_FLOAT_EQ(r["diskOffset"].get<float>(), 13.8f);
  EXPECT_EQ(r["diskCount"], 28);
  EXPECT_EQ(r["bits"], 5);
  EXPECT_EQ(r["residualOffset"], 0.5);
  EXPECT_EQ(r["residualScale"], 0.25);
  EXPECT_EQ(r["columnInterleave"], 1);
  EXPECT_EQ(r["rowInterleave"], 0);
  EXPECT_EQ(r["columnGroups"], 7);
  EXPECT_EQ(r["rowGroups"], 3);
  // The disk-array values are compared exactly, unlike the grid values above: they are stored
  // floats carried over from the model, with no arithmetic in between that could round.
  EXPECT_EQ(r["fNumber"].get<float>(), model.FNumberMicrolens());
  EXPECT_EQ(r["originX"].get<float>(), model.OriginDisk().x);
  EXPECT_EQ(r["originY"].get<float>(), model.OriginDisk().y);
  EXPECT_EQ(r["pitchWidth"].get<float>(), model.DiskPitch().width);
  EXPECT_EQ(r["pitchHeight"].get<float>(), model.DiskPitch().height);
  EXPECT_EQ(r["xStepX"].get<float>(), model.XDiskStep().x);
  EXPECT_EQ(r["xStepY"].get<float>(), model.XDiskStep().y);
  EXPECT_EQ(r["yStepX"].get<float>(), model.YDiskStep().x);
  EXPECT_EQ(r["yStepY"].get<float>(), model.YDiskStep().y);
  EXPECT_EQ(r["rotation"].get<float>(), model.Rotation());
  EXPECT_EQ(r["width"], 96);
  EXPECT_EQ(r["height"], 64);
  EXPECT_EQ(r["patternX"], m.Info().colorMosaic.PatternIndex00().x);
  EXPECT_EQ(r["patternY"], m.Info().colorMosaic.PatternIndex00().y);
  EXPECT_EQ(r["bitShift"], 3);
  EXPECT_EQ(r["tableWidth"], 280);
  EXPECT_EQ(r["tableHeight"], 280);
  // Three channels per cell are packed without gaps between values, and the bit total is rounded
  // up to whole bytes: 5 x 235200 = 1176000 bits make 147000 bytes.
  EXPECT_EQ(r["packed"], (5 * 280 * 280 * 3 + 7) / 8);
  EXPECT_EQ(r["end"], blob->size());
  // The first four cells' three values, quantised as the reader sees them.
  const Image<Color4<float>>& table = *bitmap->Table();
  // Index i walks cell by cell and channel by channel, skipping the fourth colour component, which
  // is not stored. Five bits give 31 as the top level, and adding 0.5 before the floor rounds to
  // the nearest one.
  for (int i = 0; i < 12; ++i) {
    const float v = table(i / 3, 0).c[i % 3];
    EXPECT_EQ(r["firstValues"][i], static_cast<int>(std::floor(31.0f * v + 0.5f))) << i;
  }
  for (int phase = 0; phase < 4; ++phase) {
    EXPECT_EQ(r["streams"][phase]["length"], bitmap->ResidualStream(phase).size());
    EXPECT_EQ(r["streams"][phase]["decoded"], nlohmann::json::array({48, 32})) << phase;
  }
}

TEST(BitmapCodecTest, TableValuesArePackedMostSignificantBitFirstAndClampedToTheUnitRange) {
  const Modulation m = ModulationOf(96, 64);
  NeverCancel never;
  std::unique_ptr<CompressedBitmap> bitmap =
      DefaultCodec().Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
  // The cells are overwritten after compression and before Serialize, which quantises the table as
  // it stands at the call. The residual streams no longer match these cells, which does not matter
  // since nothing is decompressed here.
  Image<Color4<float>>& table = *bitmap->Table();
  table(0, 0) = Color4<float>(1.0f, 0.5f, 0.0f, 0.0f);
  // 1.7 and -0.3 lie outside the unit range and must come out as 63 and 0. The third value sits
  // half way between levels 0 and 1 and rounds up to 1.
  table(1, 0) = Color4<float>(1.7f, -0.3f, 0.5f / 63.0f, 0.0f);
  const std::unique_ptr<std::vector<char>> blob = bitmap->Serialize(*never);
  // 63, 32, 0, 63, 0, 1 in six bits each: the sixth value ends in the
  // high half of the fifth byte.
  const unsigned char want[] = {0xFE, 0x00, 0x3F, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>((*blob)[536 + i]), want[i]) << i;
  // The low half of this byte belongs to the seventh value, from a cell the test did not set, so
  // it is shifted out before comparing.
  EXPECT_EQ(static_cast<unsigned char>((*blob)[540]) >> 4, 1);
  EXPECT_EQ(std::memcmp(blob->data() + 532, "\x10\xb1\x02\x00", 4), 0);  // 176400
  const std::unique_ptr<CompressedBitmap> restored = CompressedBitmap::Deserialize(*blob, *never);
  const Color4<float> first = (*restored->Table())(0, 0);
  // A stored level q reads back as q / 63, so both ends of the range return exactly, while 0.5
  // comes back as 32/63.
  EXPECT_EQ(first.c[0], 1.0f);
  EXPECT_EQ(first.c[1], 32.0f / 63.0f);
  EXPECT_EQ(first.c[2], 0.0f);
  EXPECT_EQ((*restored->Table())(1, 0).c[2], 1.0f / 63.0f);
}

TEST(BitmapCodecTest, TheFullestSampleIsNormalisedBelowOne) {
  // Every sample 65535: with four bits dropped each is 4095 / 4096, and so
  // is every table cell that any pixel reached.
  const Modulation m = ModulationOf(96, 64);
  Frame full(96, 64);
  for (int y = 0; y < 64; ++y) std::fill(full.Row(y), full.Row(y) + 96, Color1<unsigned short>(65535));
  NeverCancel never;
  const BitmapCodec codec(4, 6, 0, 0.5f, true, true, 5, 4);
  std::unique_ptr<CompressedBitmap> bitmap = codec.Compress(full, m.lightfield->Geom(), m.Info(), *never);
  float largest = 0.0f;
  const Image<Color4<float>>& table = *bitmap->Table();
  for (int y = 0; y < table.Height(); ++y) {
    for (int x = 0; x < table.Width(); ++x) largest = std::max({largest, table(x, y).c[0], table(x, y).c[1]});
  }
  // The divisor is the number of levels, 4096, not the largest code. Dividing by 4095 would give
  // 1.0, about 0.00024 away and far outside the tolerance. The maximum is used because cells that
  // no pixel reached need not hold this value.
  EXPECT_NEAR(largest, 4095.0f / 4096.0f, 1e-6f);
  // Quality 0 makes no residuals: no blob, and nothing to decompress.
  EXPECT_FALSE(bitmap->HasResiduals());
  EXPECT_EQ(bitmap->Serialize(*never), nullptr);
  ExpectEngineError([&] { BitmapCodec::Decompress(*bitmap, *never); }, Msg::kCompressionError0073);
}

TEST(BitmapCodecTest, ResidualImagesAreInterleavedByGroups) {
  const Modulation m = ModulationOf(96, 64);
  NeverCancel never;
  // Decodes the phase 0 residual image with each axis switched separately, so that an error in the
  // column order cannot be masked by one in the row order.
  const auto phase0 = [&](bool columns, bool rows) {
    const BitmapCodec codec(4, 6, 100, 0.5f, columns, rows, 5, 4);
    std::unique_ptr<CompressedBitmap> b = codec.Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
    const std::vector<char>& s = b->ResidualStream(0);
    return Jpeg::DecodeGrey(s.data(), static_cast<int>(s.size()));
  };
  const auto plain = phase0(false, false);
  const auto columns = phase0(true, false);
  const auto rows = phase0(false, true);
  const std::vector<int> columnStarts = BitmapCodec::GroupStarts(48, 5);
  const std::vector<int> rowStarts = BitmapCodec::GroupStarts(32, 4);
  double worstColumns = 0, worstRows = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      const float v = (*plain)(x, y).v;
      // Column x of the plain image belongs at place x / 5 of group x mod 5. The 48 columns form
      // groups starting at 0, 10, 20, 30 and 39, so columns 2 and 7 land side by side at 20 and
      // 21. The factor 1.0 turns the float into a double, as std::max needs both arguments of one
      // type.
      worstColumns = std::max(worstColumns, std::fabs((*columns)(columnStarts[x % 5] + x / 5, y).v - v) * 1.0);
      worstRows = std::max(worstRows, std::fabs((*rows)(x, rowStarts[y % 4] + y / 4).v - v) * 1.0);
    }
  }
  // The reordered images code the same values, up to the coder's rounding.
  EXPECT_LT(worstColumns, 3.0 / 255.0);
  EXPECT_LT(worstRows, 3.0 / 255.0);
}

// A group count is read from the blob: one larger than the phase image's
// lines moves nothing, just as one group per line, and must not size any
// table by itself.
TEST(BitmapCodecTest, MoreGroupsThanLinesLeaveTheLinesInPlace) {
  const Modulation m = ModulationOf(96, 64);
  NeverCancel never;
  const auto decoded = [&](int columnGroups, int rowGroups) {
    const BitmapCodec codec(4, 6, 100, 0.5f, true, true, columnGroups, rowGroups);
    std::unique_ptr<CompressedBitmap> b = codec.Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
    std::unique_ptr<std::vector<char>> blob = b->Serialize(*never);
    // The bitmap goes through a blob first, so Decompress works with the group counts read back
    // from bytes. The temporary bitmap lives until the end of the full expression, long enough for
    // the call.
    return BitmapCodec::Decompress(*CompressedBitmap::Deserialize(*blob, *never), *never);
  };
  // With 48 groups for 48 columns each group holds one column and starts at its own index, so the
  // order is the identity. That makes this a reference for the huge counts, and equality can be
  // exact.
  const auto perLine = decoded(48, 32);
  const auto huge = decoded(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
  ASSERT_EQ(huge->Size(), perLine->Size());
  for (int y = 0; y < perLine->Height(); ++y) {
    for (int x = 0; x < perLine->Width(); ++x) ASSERT_EQ((*huge)(x, y).v, (*perLine)(x, y).v) << x << ", " << y;
  }
}

TEST(BitmapCodecTest, CompressedBitmapsMoveTheirTablesAndStreams) {
  const Modulation m = ModulationOf(96, 64);
  NeverCancel never;
  std::unique_ptr<CompressedBitmap> bitmap =
      DefaultCodec().Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never);
  // The length is read before the move because the source's streams are empty afterwards. The
  // source object itself still exists and may be queried, since the pointer keeps owning it.
  const std::size_t length = bitmap->ResidualStream(2).size();
  CompressedBitmap moved(std::move(*bitmap));
  EXPECT_EQ(bitmap->Table(), nullptr);
  EXPECT_TRUE(bitmap->ResidualStream(2).empty());
  EXPECT_EQ(moved.ResidualStream(2).size(), length);
  EXPECT_EQ(moved.ImageSize(), SizeI(96, 64));
  EXPECT_NE(BitmapCodec::Decompress(moved, *never), nullptr);
}

// Blobs that are cut, mislabelled or hold sizes their bytes cannot back.
TEST(BitmapCodecTest, DamagedBlobsRaiseBeforeAnythingIsRead) {
  const Modulation m = ModulationOf(96, 64);
  NeverCancel never;
  const std::unique_ptr<std::vector<char>> good =
      DefaultCodec().Compress(m.Codes(), m.lightfield->Geom(), m.Info(), *never)->Serialize(*never);
  // Offset of the first stream's length: the table's packed bytes start at 536. Each of the four
  // streams is a 4-byte length followed by that many bytes, laid end to end.
  const std::size_t streams = 536 + 176400;
  // Copying bytes sidesteps alignment, as a stream length can stand at any offset. The value goes
  // in with the host's byte order, which matches the blob on a little-endian machine.
  const auto put = [](std::vector<char>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  const auto putFloat = [](std::vector<char>& b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, 4); };
  struct Case {
    const char* name;
    std::function<void(std::vector<char>&)> spoil;
    const char* error;
  };
  // Each entry spoils a good blob in one respect, so the error can be traced to one check. A step
  // of 1e-9 would ask for over a billion samples, far above the 2048-cell limit, and 11 sensor
  // samples contradict the 10 that a step of 0.2 gives. The 60000 x 60000 image has 3.6 billion
  // pixels, more than a signed 32-bit count can hold.
  const Case cases[] = {
      {"three bytes", [](std::vector<char>& b) { b.resize(3); }, Msg::kCompressionError0073},
      {"wrong magic", [&](std::vector<char>& b) { b[3] = 0x00; }, Msg::kCompressionError0071},
      {"magic only", [](std::vector<char>& b) { b.resize(4); }, Msg::kCompressionError0073},
      {"version 2", [&](std::vector<char>& b) { put(b, 4, 2); }, Msg::kCompressionError0072},
      {"one byte short", [](std::vector<char>& b) { b.pop_back(); }, Msg::kCompressionError0073},
      {"header only", [](std::vector<char>& b) { b.resize(536); }, Msg::kCompressionError0073},
      {"total below the header", [&](std::vector<char>& b) { put(b, 8, 100); }, Msg::kCompressionError0073},
      {"packed count huge", [&](std::vector<char>& b) { put(b, 532, 0x7FFFFFFF); }, Msg::kCompressionError0073},
      {"packed count negative", [&](std::vector<char>& b) { put(b, 532, 0xFFFFFFF0u); }, Msg::kCompressionError0073},
      {"stream length huge", [&](std::vector<char>& b) { put(b, streams, 0xFFFFFFFFu); }, Msg::kCompressionError0073},
      {"last stream too long",
       [&](std::vector<char>& b) {
         std::size_t at = streams;
         // Steps over three streams, each by its length field and its bytes, to reach the length
         // of the fourth. Raising that by one makes the stream end one byte past the blob.
         for (int i = 0; i < 3; ++i) {
           std::uint32_t l;
           std::memcpy(&l, b.data() + at, 4);
           at += 4 + l;
         }
         std::uint32_t l;
         std::memcpy(&l, b.data() + at, 4);
         put(b, at, l + 1);
       },
       Msg::kCompressionError0073},
      {"count not of its step", [&](std::vector<char>& b) { put(b, 40, 11); }, Msg::kCompressionError0073},
      {"step NaN", [&](std::vector<char>& b) { putFloat(b, 20, std::numeric_limits<float>::quiet_NaN()); },
       Msg::kCompressionError0073},
      {"step tiny", [&](std::vector<char>& b) { putFloat(b, 44, 1e-9f); }, Msg::kCompressionError0073},
      {"step negative", [&](std::vector<char>& b) { putFloat(b, 20, -0.2f); }, Msg::kCompressionError0073},
      {"no bits", [&](std::vector<char>& b) { put(b, 68, 0); }, Msg::kCompressionError0073},
      {"40 bits", [&](std::vector<char>& b) { put(b, 68, 40); }, Msg::kCompressionError0073},
      {"width 0", [&](std::vector<char>& b) { put(b, 132, 0); }, Msg::kCompressionError0073},
      {"height negative", [&](std::vector<char>& b) { put(b, 136, 0xFFFFFFFFu); }, Msg::kCompressionError0073},
      {"image beyond memory", [&](std::vector<char>& b) { put(b, 132, 60000), put(b, 136, 60000); },
       Msg::kCompressionError0073},
      {"no column groups", [&](std::vector<char>& b) { put(b, 84, 0); }, Msg::kCompressionError0073},
      {"residual scale 0", [&](std::vector<char>& b) { putFloat(b, 76, 0.0f); }, Msg::kCompressionError0073},
      {"bit shift 16", [&](std::vector<char>& b) { put(b, 148, 16); }, Msg::kCompressionError0073},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case keeps one alteration from carrying over into the next.
    std::vector<char> blob = *good;
    c.spoil(blob);
    ExpectEngineError([&] { CompressedBitmap::Deserialize(blob, *never); }, c.error);
  }
  // A longer vector is fine.
  std::vector<char> longer = *good;
  longer.insert(longer.end(), {'x', 'y'});
  EXPECT_NE(CompressedBitmap::Deserialize(longer, *never), nullptr);
  // Streams that do not decode, or not to the phase images' size, do not
  // decompress.
  std::vector<char> garbled = *good;
  // Overwrites the start of the first stream's data, where a JPEG has its opening marker, and
  // leaves its length alone. The sizes still add up, so Deserialize accepts the blob and the error
  // comes from Decompress.
  for (std::size_t i = streams + 4; i < streams + 40; ++i) garbled[i] = 'z';
  std::unique_ptr<CompressedBitmap> bitmap = CompressedBitmap::Deserialize(garbled, *never);
  ExpectEngineError([&] { BitmapCodec::Decompress(*bitmap, *never); }, Msg::kCompressionError0073);
  std::vector<char> resized = *good;
  // A width of 94 calls for phase images 47 columns wide while the streams decode to 48. This
  // disagreement shows once the streams are decoded, so it too is raised by Decompress.
  put(resized, 132, 94);
  bitmap = CompressedBitmap::Deserialize(resized, *never);
  ExpectEngineError([&] { BitmapCodec::Decompress(*bitmap, *never); }, Msg::kCompressionError0073);
}

}  // namespace
}  // namespace LFE
