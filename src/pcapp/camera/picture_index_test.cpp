/*
 * Checks that index bytes become the right picture entries or the right error, and that those
 * entries then lead to the right files. The helpers at the top build an index byte by byte, so a
 * case can describe a layout the emulator would not produce by itself. One test feeds such bytes
 * to GetPictureList through the emulator's override; the next leaves the override unset and lists,
 * reads and deletes real files in a temporary folder. The last calls PictureFileName directly,
 * with no camera.
 */
#include "pcapp/camera/picture_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using CameraTest::ErrorOf;

Bytes U32s(std::initializer_list<std::uint32_t> values) {
  Bytes bytes(4 * values.size());
  std::size_t at = 0;
  for (const std::uint32_t value : values) PipeProtocol::WriteU32(bytes.data() + 4 * at++, value);
  return bytes;
}

// Takes the left side by value, so appending leaves the caller's bytes unchanged and parts such as
// stride40 can be reused.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version, stride, field count, then the descriptors.
Bytes Header(std::uint32_t version, std::int32_t stride, std::vector<std::pair<std::uint32_t, std::uint32_t>> fields) {
  Bytes bytes = U32s({version, static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(fields.size())});
  for (const auto& [type, offset] : fields) bytes = bytes + U32s({type, offset});
  return bytes;
}

// Pads short text with NULs and cuts longer text at 8 bytes: "IMG_" becomes 4 characters and 4
// NULs, while "ABCDEFGH" fills the field and has no NUL.
Bytes Text8(const std::string& text) {
  Bytes bytes(8, 0);
  std::memcpy(bytes.data(), text.data(), std::min<std::size_t>(text.size(), 8));
  return bytes;
}

Bytes IdentityBytes(const std::string& suffix, const std::string& prefix, std::uint32_t directory, std::uint32_t file) {
  return Text8(suffix) + Text8(prefix) + U32s({directory, file});
}

// Reads only the first 24 bytes of `identity`, which must hold at least that many; a whole index
// entry works too, as its identity comes first here.
PictureEntry Entry(const Bytes& identity, std::array<std::uint32_t, 6> values) {
  PictureEntry entry;
  entry.identity = PictureIdentity::FromBytes(std::span<const std::uint8_t, 24>(identity.data(), 24));
  entry.values = values;
  return entry;
}

// The order of the members matters: the emulator is built on the folder's path and the camera on
// the emulator, and they are destroyed in reverse.
class PictureIndexTest : public ::testing::Test {
 protected:
  ServiceTest::TempDir dir;
  KelvoEmulator::CameraEmulator emulator{dir.Path()};
  CameraTest::EmulatedCamera camera{emulator};
};

TEST_F(PictureIndexTest, IndexHeadersAreCheckedAndEntriesDecodedByTheirDescriptors) {
  const std::uint32_t lambda = std::bit_cast<std::uint32_t>(1.5f);
  // stride 40: identity at 0, RAW at 24, JPG at 28, starred at 32, lambda at 36.
  const Bytes stride40 = Header(1, 40, {{0, 0}, {2, 24}, {1, 28}, {5, 32}, {6, 36}});
  // The numbers follow stride40's descriptors (RAW, JPG, starred, lambda), not the type order. {1,
  // 0, 1, lambda} must therefore decode to values {0, 1, 0, 0, 1, lambda}.
  const Bytes first = IdentityBytes("ABCDE", "IMG_", 100, 42) + U32s({1, 0, 1, lambda});
  const Bytes second = IdentityBytes("KELVO", "PIC", 101, 7) + U32s({0, 1, 0, 0});
  // Half an entry: 40 + 40 + 20 gives the 100 entry bytes, and the incomplete tail must yield no
  // third picture.
  const Bytes noise(20, 0xAB);
  const Bytes zeroIdentity(24, 0);
  // Three descriptors need 12 + 8 x 3 = 36 bytes; cut to 30, the index ends 2 bytes into the
  // third.
  Bytes cutShort = Header(1, 48, {{0, 0}, {1, 24}, {2, 28}});
  cutShort.resize(30);
  struct Case {
    const char* name;
    Bytes index;
    std::string error;
    std::vector<PictureEntry> entries;
  };
  const std::string tooBig = "Camera error: DCF field too big.";
  const std::string truncated = "Camera error: DcfHeader truncated.";
  // A u32 at 28 ends exactly at stride 32 and fits, while one at 30 ends at 34 and does not.
  // Ignored types count as size 0 but their offset is still checked: with stride 8, offset 8
  // passes and 9 fails. Offset 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and seem to fit.
  const Case cases[] = {
      {"version 2", Header(2, 48, {}), "Camera error: DcfHeader version != 1", {}},
      {"stride 32 with RAW at 30", Header(1, 32, {{2, 30}}) + Bytes(32, 0), tooBig, {}},
      {"stride 32 with RAW at 28", Header(1, 32, {{2, 28}}) + Bytes(28, 0) + U32s({9}), "",
       {Entry(zeroIdentity, {0, 9, 0, 0, 0, 0})}},
      {"3 descriptors in 30 bytes", cutShort, truncated, {}},
      {"3 descriptors in 36 bytes", Header(1, 48, {{0, 0}, {1, 24}, {2, 28}}), "", {}},
      {"11 bytes", Bytes(11, 0), truncated, {}},
      // 12 + 8 x 2^29 wraps to 12 in 32 bits.
      {"field count that wraps", U32s({1, 48, 0x20000000u}), truncated, {}},
      {"negative stride", Header(1, -1, {}), "Camera error: Invalid DCF stride.", {}},
      {"field offset that wraps", Header(1, 48, {{1, 0xFFFFFFFEu}}), tooBig, {}},
      {"stride 40 with 100 entry bytes", stride40 + first + second + noise, "",
       {Entry(IdentityBytes("ABCDE", "IMG_", 100, 42), {0, 1, 0, 0, 1, lambda}),
        Entry(IdentityBytes("KELVO", "PIC", 101, 7), {1, 0, 0, 0, 0, 0})}},
      {"no identity field", Header(1, 8, {{3, 4}}) + U32s({5, 6, 7, 8}), "",
       {Entry(zeroIdentity, {0, 0, 6, 0, 0, 0}), Entry(zeroIdentity, {0, 0, 8, 0, 0, 0})}},
      {"a repeated type", Header(1, 8, {{1, 0}, {1, 4}}) + U32s({5, 9}), "", {Entry(zeroIdentity, {9, 0, 0, 0, 0, 0})}},
      {"types 7 and above", Header(1, 8, {{7, 0}, {0xFFFFFFFFu, 8}, {4, 4}}) + U32s({5, 9}), "",
       {Entry(zeroIdentity, {0, 0, 0, 9, 0, 0})}},
      {"type 9 past the stride", Header(1, 8, {{9, 9}}) + U32s({5, 9}), tooBig, {}},
      {"stride 0 without fields", Header(1, 0, {}) + Bytes(10, 1), "", {}},
      {"stride 0 with a type-9 field", Header(1, 0, {{9, 0}}) + Bytes(10, 1), "", {}},
      {"texts that fill their 8 bytes", Header(1, 24, {{0, 0}}) + IdentityBytes("ABCDEFGH", "IMGXYZ12", 999, 1), "",
       {Entry(IdentityBytes("ABCDEFGH", "IMGXYZ12", 999, 1), {})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.pictureIndexOverride = c.index;
    // Fresh for each case, so a case that raises must leave it empty, matching its empty expected
    // list.
    std::vector<PictureEntry> entries;
    EXPECT_EQ(ErrorOf([&] { entries = camera.GetPictureList(); }), c.error);
    EXPECT_EQ(entries, c.entries);
  }
  // With no NUL in either text, the accessors must stop at 8 characters and not run on into the
  // next field.
  const PictureIdentity full = Entry(IdentityBytes("ABCDEFGH", "IMGXYZ12", 999, 1), {}).identity;
  EXPECT_EQ(full.DirectorySuffix(), "ABCDEFGH");
  EXPECT_EQ(full.FilePrefix(), "IMGXYZ12");
  EXPECT_EQ(Entry(first, {0, 0, 0, 0, 0, lambda}).Lambda(), 1.5f);
}

TEST_F(PictureIndexTest, PicturesOnTheCameraAreListedReadAndDeletedByTheirEntries) {
  const fs::path folder = dir.Path() / "I" / "DCIM" / "100ABCDE";
  fs::create_directories(folder);
  ServiceTest::WriteFile(folder / "IMG_0042.RAW", "raw of 42");
  ServiceTest::WriteFile(folder / "IMG_0042.TXT", "txt of 42");
  ServiceTest::WriteFile(folder / "IMG_0007.JPG", "jpg of 7");
  // Three files give two entries, since the RAW and TXT of number 42 share one; number 7 comes
  // first although it was written last.
  const std::vector<PictureEntry> entries = camera.GetPictureList();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].identity.DirectorySuffix(), "ABCDE");
  EXPECT_EQ(entries[0].identity.FilePrefix(), "IMG_");
  EXPECT_EQ(entries[0].identity.directoryNumber, 100u);
  EXPECT_EQ(entries[0].identity.fileNumber, 7u);
  EXPECT_EQ(entries[0].values, (std::array<std::uint32_t, 6>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(entries[1].identity.fileNumber, 42u);
  EXPECT_EQ(entries[1].values, (std::array<std::uint32_t, 6>{0, 1, 1, 0, 0, 0}));

  // I:\DCIM\100ABCDE\IMG_0042.RAW, read with the caller's progress.
  CameraTest::ProgressLog progress;
  EXPECT_EQ(camera.ReadPictureFile(entries[1], kPictureRaw, &CameraTest::ProgressLog::Record, &progress),
            Bytes({'r', 'a', 'w', ' ', 'o', 'f', ' ', '4', '2'}));
  EXPECT_EQ(progress.fractions, std::vector<float>{0.0f});
  EXPECT_EQ(camera.ReadPictureFile(entries[0], kPictureJpg, nullptr, nullptr).size(), 8u);

  // A missing file type, or a type that names no file, sends nothing.
  emulator.blockRecord.clear();
  // The record was cleared just before, because the reads above also send blocks and would hide
  // one sent here.
  for (const int type : {3, 0, 5, 6, -1}) {
    SCOPED_TRACE(type);
    PictureEntry everything = entries[0];
    // Only TXT is absent, so type 3 fails on its flag. Types 5 and 6 hold nonzero values and must
    // still be refused, as they name no file; 0 and -1 have no slot in the array at all.
    everything.values = {1, 1, 0, 1, 1, 1};
    EXPECT_EQ(ErrorOf([&] { camera.ReadPictureFile(everything, type, nullptr, nullptr); }),
              "Camera error: ReadFile() field does not exist.");
  }
  EXPECT_TRUE(emulator.blockRecord.empty());

  // One identity covers every file of the picture, so both files of 42 go while number 7 stays.
  camera.DeletePicture(entries[1].identity);
  EXPECT_FALSE(fs::exists(folder / "IMG_0042.RAW"));
  EXPECT_FALSE(fs::exists(folder / "IMG_0042.TXT"));
  EXPECT_TRUE(fs::exists(folder / "IMG_0007.JPG"));
}

// Four digits are a minimum and not a limit: 7 becomes 0007, and 12345 keeps all five.
TEST(PictureFileNameTest, PrefixNumberOfAtLeastFourDigitsAndExtension) {
  const auto entry = [](const std::string& prefix, std::uint32_t number) {
    return Entry(IdentityBytes("ABCDE", prefix, 100, number), {});
  };
  struct Case {
    PictureEntry entry;
    int type;
    std::string name;  // "" when it raises
  };
  const Case cases[] = {
      {entry("IMG_", 12345), 1, "IMG_12345.JPG"}, {entry("IMG_", 7), 1, "IMG_0007.JPG"},
      {entry("IMG_", 9999), 2, "IMG_9999.RAW"},     {entry("IMG_", 0), 3, "IMG_0000.TXT"},
      {entry("ABCDEFGH", 42), 4, "ABCDEFGH0042.128"}, {entry("IMG_", 7), 0, ""},
      {entry("IMG_", 7), 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    EXPECT_EQ(ErrorOf([&] { name = PictureFileName(c.entry, c.type); }),
              c.name.empty() ? "Camera error: Unknown filetype." : "");
    // When the call raises, `name` keeps its initial empty text, which equals the expected one.
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
