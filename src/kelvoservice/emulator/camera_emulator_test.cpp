/*
 * Drives the emulated camera through its public Execute call and checks both what comes back and
 * what is left on the host. Small helpers build a 16-byte command block and send it in one of
 * three directions, so a test reads as a sequence of blocks. Reading an object takes two steps: a
 * 0xC2 block opens it, then 0xC4 blocks fetch its bytes from a given offset. A later open replaces
 * the object, so order matters within a test. Checks also look straight at the drive folders in a
 * temporary directory and at the camera's public fields, which tests set to script answers and
 * faults.
 */
#include "kelvoservice/emulator/camera_emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "kelvoservice/emulator/camera_storage.h"
#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using KelvoEmulator::CameraEmulator;
using KelvoEmulator::CommandResult;
using KelvoEmulator::Direction;
using PipeProtocol::ReadU32;

// Bytes not given stay zero, so Block({0xC6, 0, 5}) is opcode 0xC6, sub-code 5 and thirteen zeros.
// At most 16 bytes may be passed: the copy has no bound of its own and would run past the array.
std::array<std::uint8_t, 16> Block(std::initializer_list<std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// Puts a 32-bit number, low byte first, into a copy of the block. The place depends on the opcode:
// 0xC1 and 0xC5 carry it at byte 2, 0xC4 at byte 3. With 65536 at byte 2, byte 4 becomes 1 and the
// other three stay 0. `at` must be 12 or less for the four bytes to fit.
std::array<std::uint8_t, 16> WithU32(std::array<std::uint8_t, 16> block, std::size_t at, std::uint32_t value) {
  PipeProtocol::WriteU32(block.data() + at, value);
  return block;
}

// GoogleTest builds a new fixture for each test, so drives, faults and counters start fresh. Cases
// looped over inside one test share the same camera, however.
class CameraEmulatorTest : public ::testing::Test {
 protected:
  // Must stay declared before `camera`: members are built in this order, and the camera takes its
  // root from this folder. Destruction runs the other way round, so the camera goes first.
  ServiceTest::TempDir dir;
  CameraEmulator camera{dir.Path()};

  CommandResult None(std::array<std::uint8_t, 16> block) { return camera.Execute(block, Direction::None, {}, 0); }
  CommandResult To(std::array<std::uint8_t, 16> block, const std::vector<std::uint8_t>& data) {
    return camera.Execute(block, Direction::ToCamera, data, 0);
  }
  // `size` is the most the host asks for, not what must arrive; the data may be shorter. The
  // default is 65536, the chunk size the file tests use.
  CommandResult From(std::array<std::uint8_t, 16> block, std::uint32_t size = 65536) {
    return camera.Execute(block, Direction::FromCamera, {}, size);
  }
  // Asks a query whose answer is one 32-bit number. The size is checked before the bytes are read,
  // so a refused or short answer records a failure and yields 0 instead of reading past the
  // vector. A test that expects 0 therefore still fails on a missing answer.
  std::uint32_t QueryU32(std::uint8_t subCode) {
    const CommandResult result = From(Block({0xC6, 0, subCode}), 4);
    EXPECT_EQ(result.data.size(), 4u);
    return result.data.size() == 4 ? ReadU32(result.data.data()) : 0;
  }
};

TEST(CameraStorageTest, CameraPathsStayInsideTheirDrive) {
  const fs::path root = "/r";
  struct Case {
    const char* path;
    const char* host;  // nullptr: refused
  };
  // The accepted forms are a drive letter in either case with a colon, alone or followed by a
  // backslash path; one trailing backslash is dropped. Refused are other drives, a path without
  // the backslash after the colon, dot components, empty components and forward slashes. The last
  // matters because the host would take "a/b" as two components.
  const Case cases[] = {
      {"A:\\VCM.TXT", "/r/A/VCM.TXT"},
      {"I:\\DCIM\\100ABCDE\\IMG_0042.RAW", "/r/I/DCIM/100ABCDE/IMG_0042.RAW"},
      {"C:", "/r/C"},
      {"B:\\", "/r/B"},
      {"c:\\x", "/r/C/x"},
      {"D:\\x", nullptr},
      {"A:x", nullptr},
      {"A:\\..\\I\\x", nullptr},
      {"A:\\.", nullptr},
      {"A:\\a\\\\b", nullptr},
      {"A:\\a/b", nullptr},
      {"A:\\a\\", "/r/A/a"},
      {"", nullptr},
      {"A", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto host = KelvoEmulator::HostPath(root, c.path);
    if (c.host) {
      // ASSERT leaves the test here when there is no path, so the next line does not dereference
      // an empty optional.
      ASSERT_TRUE(host);
      EXPECT_EQ(host->string(), c.host);
    } else {
      EXPECT_FALSE(host);
    }
  }
}

TEST_F(CameraEmulatorTest, FilesAreWrittenAtOffsetsAndReadBackInChunks) {
  // Byte 2 selects the file object and byte 3 set to 1 opens it for writing, which may create the
  // file. The same block without that 1 opens for reading and needs an existing file.
  ASSERT_EQ(To(Block({0xC2, 0, 1, 1}), ServiceTest::PathBytes("A:\\CAL.BIN")).status, 0);
  std::vector<std::uint8_t> chunk(65536, 1);
  EXPECT_EQ(To(WithU32(Block({0xC5}), 2, 0), chunk).status, 0);
  EXPECT_EQ(To(WithU32(Block({0xC5}), 2, 65536), std::vector<std::uint8_t>(10, 2)).status, 0);
  // 0xC3 ends the exchange. The host file is looked at after it, and its size must be both chunks
  // together: 65536 + 10 = 65546.
  EXPECT_EQ(None(Block({0xC3})).status, 0);
  EXPECT_EQ(fs::file_size(dir.Path() / "A" / "CAL.BIN"), 65546u);

  ASSERT_EQ(To(Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\CAL.BIN")).status, 0);
  EXPECT_EQ(QueryU32(0), 65546u);
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 0)).data, chunk);
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 65536)).data, std::vector<std::uint8_t>(10, 2));
  // A read that starts beyond the end gives no data. This is how it differs from the read at
  // 65536, which gives the 10 bytes that are left.
  EXPECT_TRUE(From(WithU32(Block({0xC4, 0, 1}), 3, 131072)).data.empty());
  // Six bytes remain from 65540 to 65546, but three are asked for, so the request sets the size
  // here and not the file's end.
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 65540), 3).data.size(), 3u);

  EXPECT_EQ(To(Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\MISSING")).status, KelvoEmulator::kCheckCondition);
  // Opening for writing creates a file but not its folder; the refusal comes at the open, before
  // any data is sent.
  EXPECT_EQ(To(Block({0xC2, 0, 1, 1}), ServiceTest::PathBytes("A:\\NO\\DIR.BIN")).status, KelvoEmulator::kCheckCondition);
  // The data would end at 0xFFFFFF00 + 65536 = 0x10000FF00, which does not fit in 32 bits.
  EXPECT_EQ(To(WithU32(Block({0xC5}), 2, 0xFFFFFF00u), chunk).status, KelvoEmulator::kCheckCondition);
  EXPECT_EQ(To(Block({0xC0, 0, 0xFE}), ServiceTest::PathBytes("A:\\CAL.BIN")).status, 0);
  EXPECT_FALSE(fs::exists(dir.Path() / "A" / "CAL.BIN"));
}

TEST_F(CameraEmulatorTest, ListingsHoldDotEntriesTheVolumeLabelAndFiles) {
  fs::create_directories(dir.Path() / "C" / "SUB");
  ServiceTest::WriteFile(dir.Path() / "C" / "PKG.BIN", std::string(1234, 'p'));
  // Opens a listing and decodes it. The entry count is at byte 4 and 12-byte entries start at byte
  // 8, each holding attributes, size and the offset of its name counted from the start of the
  // listing. Names are copied into strings because the bytes go away on return. EXPECT is used
  // since ASSERT cannot be used in a function that returns a value.
  const auto list = [this](const char* path) {
    EXPECT_EQ(To(Block({0xC2, 0, 3}), ServiceTest::PathBytes(path)).status, 0);
    const std::vector<std::uint8_t> bytes = From(WithU32(Block({0xC4, 0, 1}), 3, 0)).data;
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> entries;
    for (std::uint32_t i = 0; i < ReadU32(bytes.data() + 4); ++i) {
      const std::uint8_t* entry = bytes.data() + 8 + 12 * i;
      entries.emplace_back(reinterpret_cast<const char*>(bytes.data() + ReadU32(entry + 8)), ReadU32(entry),
                           ReadU32(entry + 4));
    }
    return entries;
  };
  using Entry = std::tuple<std::string, std::uint32_t, std::uint32_t>;
  // Attributes are the FAT bits: 0x10 folder, 0x08 volume label, 0x20 archive, here an ordinary
  // file. The comparison includes the order, dot entries first, then the label, then the names
  // sorted.
  EXPECT_EQ(list("C:\\"), (std::vector<Entry>{{".", 0x10, 0}, {"..", 0x10, 0}, {"KELVO", 0x08, 0},
                                              {"PKG.BIN", 0x20, 1234}, {"SUB", 0x10, 0}}));
  // A subfolder has the dot entries even when empty, but no volume label; that belongs to the
  // drive's root.
  EXPECT_EQ(list("C:\\SUB"), (std::vector<Entry>{{".", 0x10, 0}, {"..", 0x10, 0}}));
}

TEST_F(CameraEmulatorTest, PictureIndexDescribesDcimAndDeleteRemovesByIdentity) {
  const fs::path folder = dir.Path() / "I" / "DCIM" / "100ABCDE";
  fs::create_directories(folder);
  fs::create_directories(dir.Path() / "I" / "DCIM" / "101KELVO");
  // Three files named IMG_0042 make one picture, IMG_0007.JPG another. "notes.txt" and
  // "IMG_12.RAW" lack the four-character prefix with four digits and must not show up, which
  // leaves two pictures in this folder.
  for (const char* name : {"IMG_0042.RAW", "IMG_0042.TXT", "IMG_0042.128", "IMG_0007.JPG", "notes.txt", "IMG_12.RAW"}) {
    ServiceTest::WriteFile(folder / name, "x");
  }
  ServiceTest::WriteFile(dir.Path() / "I" / "DCIM" / "101KELVO" / "IMG_0001.RAW", "x");
  camera.pictureMarks[{100, "ABCDE", "IMG_", 42}] = {true, 0.25f};
  camera.pictureMarks[{101, "KELVO", "IMG_", 1}] = {false, -1.5f};
  ASSERT_EQ(None(Block({0xC2, 0, 2})).status, 0);
  const std::vector<std::uint8_t> index = From(WithU32(Block({0xC4, 0, 1}), 3, 0)).data;
  ASSERT_GE(index.size(), 12u);
  EXPECT_EQ(ReadU32(index.data()), 1u);
  const std::uint32_t stride = ReadU32(index.data() + 4);
  const std::uint32_t fields = ReadU32(index.data() + 8);
  // The header is 12 bytes (version, stride, field count), then each field takes 8 bytes for its
  // type and its offset within an entry. With 7 fields, for example, entries would start at 12 +
  // 56 = 68.
  const std::size_t entries = 12 + 8 * fields;
  ASSERT_EQ((index.size() - entries) % stride, 0u);
  ASSERT_EQ((index.size() - entries) / stride, 3u);
  // After the directory and file numbers, the members follow field types 1 to 6 in order.
  struct Expected {
    const char* suffix;
    std::uint32_t directory, file, jpg, raw, txt, thumbnail, starred;
    float lambda;
  };
  const Expected expected[] = {{"ABCDE", 100, 7, 1, 0, 0, 0, 0, 0.0f},
                               {"ABCDE", 100, 42, 0, 1, 1, 1, 1, 0.25f},
                               {"KELVO", 101, 1, 0, 1, 0, 0, 0, -1.5f}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* entry = index.data() + entries + i * stride;
    // Slots are indexed by field type, 0 to 6, so the test depends on neither the order nor the
    // placing of the fields. A type that is absent leaves its slot at 0.
    std::uint32_t values[7] = {};
    for (std::uint32_t f = 0; f < fields; ++f) {
      const std::uint32_t type = ReadU32(index.data() + 12 + 8 * f);
      const std::uint32_t offset = ReadU32(index.data() + 16 + 8 * f);
      // Type 0 is the picture's identity, the one field wider than a number: folder suffix at 0,
      // file prefix at 8, folder number at 16, file number at 20. Both texts must end in a NUL for
      // the string comparison.
      if (type == 0) {
        EXPECT_STREQ(reinterpret_cast<const char*>(entry + offset), expected[i].suffix);
        EXPECT_STREQ(reinterpret_cast<const char*>(entry + offset + 8), "IMG_");
        values[0] = ReadU32(entry + offset + 16);
        EXPECT_EQ(ReadU32(entry + offset + 20), expected[i].file);
      } else if (type < 7) {
        values[type] = ReadU32(entry + offset);
      }
    }
    EXPECT_EQ(values[0], expected[i].directory);
    EXPECT_EQ(values[1], expected[i].jpg);
    EXPECT_EQ(values[2], expected[i].raw);
    EXPECT_EQ(values[3], expected[i].txt);
    EXPECT_EQ(values[4], expected[i].thumbnail);
    EXPECT_EQ(values[5], expected[i].starred);
    float lambda = 0;
    // Lambda travels as the bits of a float in a 32-bit slot; copying the bytes recovers it
    // without a numeric conversion.
    std::memcpy(&lambda, &values[6], 4);
    EXPECT_EQ(lambda, expected[i].lambda);
  }
  const auto pictures = KelvoEmulator::FindPictures(dir.Path());
  // The pictures come in the index's order, so [1] is IMG_0042 of folder 100ABCDE. Its identity
  // bytes are the whole payload of the delete command.
  const auto identity = pictures[1].Identity();
  EXPECT_EQ(To(Block({0xC0, 0, 5}), std::vector<std::uint8_t>(identity.begin(), identity.end())).status, 0);
  EXPECT_FALSE(fs::exists(folder / "IMG_0042.RAW"));
  EXPECT_FALSE(fs::exists(folder / "IMG_0042.128"));
  EXPECT_TRUE(fs::exists(folder / "IMG_0007.JPG"));
  // The same identity no longer matches a picture, so a repeated delete is refused rather than
  // passed over.
  EXPECT_EQ(To(Block({0xC0, 0, 5}), std::vector<std::uint8_t>(identity.begin(), identity.end())).status,
            KelvoEmulator::kCheckCondition);
}

TEST_F(CameraEmulatorTest, TestCameraPicturesBecomeTheCamerasFiles) {
  const fs::path source = dir.Path() / "pic";
  ServiceTest::WriteFile(dir.Path() / "pic.raw", "raw bytes");
  ServiceTest::WriteFile(dir.Path() / "pic.master.json", "{}");
  ServiceTest::WriteFile(dir.Path() / "pic.128", std::string(32768, 'y'));
  KelvoEmulator::AddTestCameraPicture(dir.Path(), {"100KELVO", "IMG_0001", source});
  // The three flags choose which files are made, in the order picture, metadata, thumbnail. Here
  // just the metadata is wanted, so a .TXT appears without .RAW or .128. Left out, as in the call
  // above, they produce all three.
  KelvoEmulator::AddTestCameraPicture(dir.Path(), {"101KELVO", "PIC_0002", source, false, true, false});
  const fs::path dcim = dir.Path() / "I" / "DCIM";
  EXPECT_EQ(ServiceTest::ReadFile(dcim / "100KELVO" / "IMG_0001.RAW"), "raw bytes");
  EXPECT_EQ(ServiceTest::ReadFile(dcim / "100KELVO" / "IMG_0001.TXT"), "{}");
  EXPECT_EQ(ServiceTest::ReadFile(dcim / "100KELVO" / "IMG_0001.128").size(), 32768u);
  EXPECT_TRUE(fs::exists(dcim / "101KELVO" / "PIC_0002.TXT"));
  EXPECT_FALSE(fs::exists(dcim / "101KELVO" / "PIC_0002.RAW"));
  EXPECT_FALSE(fs::exists(dcim / "101KELVO" / "PIC_0002.128"));
  const auto pictures = KelvoEmulator::FindPictures(dir.Path());
  ASSERT_EQ(pictures.size(), 2u);
  // The names are split into parts: "101KELVO" into 101 and its suffix, "PIC_0002" into "PIC_" and
  // 2.
  EXPECT_EQ(pictures[1].Key(), (KelvoEmulator::PictureKey{101, "KELVO", "PIC_", 2}));
  // A stem needs four digits after its prefix and must not contain a separator of either kind,
  // since it becomes part of a host path. The folder name below is held to the same rule.
  for (const char* stem : {"IMG_12", "../IMG_0001", "IMG\\0001"}) {
    SCOPED_TRACE(stem);
    EXPECT_THROW(KelvoEmulator::AddTestCameraPicture(dir.Path(), {"100KELVO", stem, source}), std::invalid_argument);
  }
  EXPECT_THROW(KelvoEmulator::AddTestCameraPicture(dir.Path(), {"1/0KELVO", "IMG_0001", source}),
               std::invalid_argument);
}

TEST_F(CameraEmulatorTest, QueriesAnswerTheirRecords) {
  // The count is used up by the queries themselves: two answer 0 and the third answers 1.
  camera.readyAfterPolls = 2;
  EXPECT_EQ(QueryU32(4), 0u);
  EXPECT_EQ(QueryU32(4), 0u);
  EXPECT_EQ(QueryU32(4), 1u);
  const std::uint32_t doneSoFar = camera.doneCount;
  EXPECT_EQ(QueryU32(5), doneSoFar);
  const CommandResult battery = From(Block({0xC6, 0, 6}), 4);
  float percent = 0;
  ASSERT_EQ(battery.data.size(), 4u);
  std::memcpy(&percent, battery.data.data(), 4);
  EXPECT_EQ(percent, camera.batteryPercent);
  // Seven 16-bit numbers, low byte first, in the order of the camera's `clock`: the last pair
  // 0xE7, 0x03 is 0x03E7, or 999 milliseconds. Setting and querying use the same 14 bytes.
  const std::vector<std::uint8_t> clock = {0xE9, 0x07, 12, 0, 31, 0, 23, 0, 59, 0, 58, 0, 0xE7, 0x03};
  EXPECT_EQ(To(Block({0xC0, 0, 4}), clock).status, 0);
  EXPECT_EQ(From(Block({0xC6, 0, 3}), 14).data, clock);
  EXPECT_EQ(To(Block({0xC0, 0, 1}), ServiceTest::PathBytes("led on")).status, 0);
  const CommandResult log = From(Block({0xC6, 0, 2}));
  ASSERT_GE(log.data.size(), 8u);
  EXPECT_EQ(ReadU32(log.data.data()), 1u);
  // The text starts after 8 bytes of header and runs to the end of the answer with no closing NUL,
  // so the answer's size sets its length.
  EXPECT_EQ(std::string(log.data.begin() + 8, log.data.end()), "> led on\n");
  ASSERT_EQ(None(Block({0xC2, 0, 0})).status, 0);
  const CommandResult info = From(WithU32(Block({0xC4, 0, 1}), 3, 0), 512);
  ASSERT_EQ(info.data.size(), 512u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.data.data()), camera.sku.c_str());
  EXPECT_STREQ(reinterpret_cast<const char*>(info.data.data() + 256), camera.serial.c_str());
  EXPECT_STREQ(reinterpret_cast<const char*>(info.data.data() + 384), camera.firmwareVersion.c_str());

  // A serial as long as its field fills it: the firmware text follows at once.
  camera.serial = std::string(130, 'S');
  // The block is opened again after the text changes, and once more after the override is set,
  // because content is chosen at the open. Of the 130 characters 128 fit, filling bytes 256 to
  // 383.
  ASSERT_EQ(None(Block({0xC2, 0, 0})).status, 0);
  const CommandResult full = From(WithU32(Block({0xC4, 0, 1}), 3, 0), 512);
  ASSERT_EQ(full.data.size(), 512u);
  EXPECT_EQ(std::string(full.data.begin() + 256, full.data.begin() + 384), std::string(128, 'S'));
  EXPECT_EQ(std::string(full.data.begin() + 384, full.data.begin() + 389), "1.2.3");
  camera.informationOverride = std::vector<std::uint8_t>(512, 0x41);
  ASSERT_EQ(None(Block({0xC2, 0, 0})).status, 0);
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 0), 512).data, *camera.informationOverride);
}

TEST_F(CameraEmulatorTest, FirmwareExchangeFollowsItsScriptAndRebootWaitsForThePlug) {
  // Two steps, the last done but unsuccessful; the third status query below must repeat it.
  camera.upgradeScript = {{0.5f, false, false}, {1.0f, true, false}};
  // 0xC1 announces the length and turns the following 0xC5 writes toward the firmware image
  // instead of a file. The two chunks add up to it: 65536 + 4464 = 70000.
  EXPECT_EQ(None(WithU32(Block({0xC1}), 2, 70000)).status, 0);
  EXPECT_EQ(To(WithU32(Block({0xC5}), 2, 0), std::vector<std::uint8_t>(65536, 9)).status, 0);
  EXPECT_EQ(To(WithU32(Block({0xC5}), 2, 65536), std::vector<std::uint8_t>(4464, 9)).status, 0);
  EXPECT_EQ(None(Block({0xC0, 0, 2})).status, 0);
  EXPECT_EQ(camera.firmwareLength, 70000u);
  EXPECT_EQ(camera.firmwareImage, std::vector<std::uint8_t>(70000, 9));
  // The 12-byte answer is a float for the progress, then done and success as 32-bit numbers. Each
  // call moves the script on one step, so the order of the checks below matters.
  const auto status = [this] {
    const CommandResult result = From(Block({0xC6, 0, 1}), 12);
    float progress = 0;
    std::memcpy(&progress, result.data.data(), 4);
    return std::make_tuple(progress, ReadU32(result.data.data() + 4), ReadU32(result.data.data() + 8));
  };
  EXPECT_EQ(status(), std::make_tuple(0.5f, 0u, 0u));
  EXPECT_EQ(status(), std::make_tuple(1.0f, 1u, 0u));
  EXPECT_EQ(status(), std::make_tuple(1.0f, 1u, 0u));
  // The first finish closed the exchange; another needs a new 0xC1 before it.
  EXPECT_EQ(None(Block({0xC0, 0, 2})).status, KelvoEmulator::kCheckCondition);
  EXPECT_EQ(None(Block({0xC0, 0, 3})).status, 0);
  // No plug is attached in this test to take the reboot, so the flag stays set.
  EXPECT_TRUE(camera.rebootPending);
}

// A reboot after a full burn that the camera reported as a success leaves
// drives B and C without files (their folders stay); anything less leaves
// them as they were.
TEST_F(CameraEmulatorTest, RebootAfterASuccessfulFullBurnEmptiesDrivesBAndC) {
  // `success` ends the status script, `wipes` is the camera's own switch, and `wiped` is the
  // outcome, which needs both of them and an image that says full burn.
  struct Case {
    const char* name;
    std::string leading;
    bool success;
    bool wipes;
    bool wiped;
  };
  const Case cases[] = {
      {"full burn", R"({"fullBurn": true, "version": "2.0"})", true, true, true},
      {"spaced", "{ \"fullBurn\" :\n true }", true, true, true},
      {"normal image", R"({"fullBurn": false})", true, true, false},
      {"member missing", R"({"version": "2.0"})", true, true, false},
      {"failed install", R"({"fullBurn": true})", false, true, false},
      {"kept by the test", R"({"fullBurn": true})", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path drives = camera.Root();
    // Files are laid down again for each case, since an earlier case may have emptied the drives.
    // One lies in a subfolder so that the wipe must reach below the top level. Each stream is a
    // temporary and closes at the end of its statement, before the reboot looks at the drives.
    for (const char* drive : {"B", "C"}) {
      fs::create_directories(drives / drive / "SUB");
      std::ofstream(drives / drive / "SUB" / "F.BIN") << "data";
      std::ofstream(drives / drive / "TOP.TXT") << "top";
    }
    std::vector<std::uint8_t> image(c.leading.begin(), c.leading.end());
    // This NUL ends the part that is searched. Every image gets the same tail, so a search running
    // on past it would wipe in the "normal image" case too.
    image.push_back(0);
    // Past the NUL the image is binary; a "true" there means nothing.
    const std::string tail = R"("fullBurn": true)";
    image.insert(image.end(), tail.begin(), tail.end());
    camera.upgradeScript = {{0.5f, false, false}, {1.0f, true, c.success}};
    camera.fullBurnWipes = c.wipes;
    // The camera and its counter carry over from case to case, so the check compares the
    // difference, not the total.
    const std::uint32_t wipesBefore = camera.wipes;
    ASSERT_EQ(None(WithU32(Block({0xC1}), 2, static_cast<std::uint32_t>(image.size()))).status, 0);
    ASSERT_EQ(To(WithU32(Block({0xC5}), 2, 0), image).status, 0);
    ASSERT_EQ(None(Block({0xC0, 0, 2})).status, 0);
    // No status query is sent between finish and reboot: the wipe goes by how the script ends, not
    // by how far the host has polled it.
    ASSERT_EQ(None(Block({0xC0, 0, 3})).status, 0);
    for (const char* drive : {"B", "C"}) {
      // The two values must differ: a wiped drive has no file, an untouched one still has it.
      EXPECT_NE(fs::exists(drives / drive / "TOP.TXT"), c.wiped) << drive;
      EXPECT_NE(fs::exists(drives / drive / "SUB" / "F.BIN"), c.wiped) << drive;
      EXPECT_TRUE(fs::is_directory(drives / drive / "SUB"));
    }
    EXPECT_EQ(camera.wipes - wipesBefore, c.wiped ? 1u : 0u);
    // The next reboot (after a restore, say) burns nothing.
    std::ofstream(drives / "B" / "TOP.TXT") << "restored";
    ASSERT_EQ(None(Block({0xC0, 0, 3})).status, 0);
    EXPECT_TRUE(fs::exists(drives / "B" / "TOP.TXT"));
    EXPECT_TRUE(fs::is_directory(drives / "A"));
  }
}

TEST_F(CameraEmulatorTest, FaultsAndWrongDirectionsAreRefused) {
  camera.faults.statusByOpcode[0xC6] = 0x08;
  camera.faults.statusByCommand[3] = 0x02;
  // This opcode fault wins over the camera's own answer. Further down it also wins over the
  // refusal of the unknown sub-code 9, which shows its own status once the faults are cleared.
  EXPECT_EQ(From(Block({0xC6, 0, 4}), 4).status, 0x08);          // command 1
  EXPECT_EQ(None(Block({0xC2, 0, 0})).status, 0);                 // command 2
  // The same block succeeded just before, so this status comes from the plan for the third
  // command.
  EXPECT_EQ(None(Block({0xC2, 0, 0})).status, 0x02);              // command 3
  // Three refusals by the camera itself: opening the information block with data sent to it,
  // reading without a data direction, and an opcode past 0xC6.
  EXPECT_EQ(To(Block({0xC2, 0, 0}), {}).status, KelvoEmulator::kCheckCondition);
  EXPECT_EQ(None(Block({0xC4, 0, 1})).status, KelvoEmulator::kCheckCondition);
  EXPECT_EQ(None(Block({0xC7})).status, KelvoEmulator::kCheckCondition);
  EXPECT_EQ(From(Block({0xC6, 0, 9}), 4).status, 0x08);
  camera.faults = {};
  EXPECT_EQ(From(Block({0xC6, 0, 9}), 4).status, KelvoEmulator::kCheckCondition);
  camera.faults.statusByQuery[6] = 0x02;
  EXPECT_EQ(From(Block({0xC6, 0, 6}), 4).status, 0x02);
  EXPECT_EQ(From(Block({0xC6, 0, 3}), 14).status, 0);
  camera.faults = {};
  camera.faults.handOverFailure = true;
  EXPECT_FALSE(None(Block({0xC3})).handedOver);
  // Refused commands count, and so does the one that could not be handed over. Adding a command
  // above changes this number.
  EXPECT_EQ(camera.commandsReceived, 11u);
}

TEST_F(CameraEmulatorTest, AnswerOverridesReplaceOrResizeOnlyTheirCommandsAnswer) {
  camera.answerOverrides[{0xC6, 6}] = {std::nullopt, 2};
  camera.answerOverrides[{0xC6, 0}] = {std::vector<std::uint8_t>{100, 0, 0, 0}, std::nullopt};
  // The camera's own answer is 14 bytes. It is padded to 20 and then cut to the 16 asked for
  // below, which leaves two zeros at the end.
  camera.answerOverrides[{0xC6, 3}] = {std::nullopt, 20};
  camera.answerOverrides[{0xC6, 5}] = {std::vector<std::uint8_t>(10, 7), std::nullopt};
  ServiceTest::WriteFile(dir.Path() / "A" / "F.BIN", std::string(120, 'f'));
  ASSERT_EQ(To(Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\F.BIN")).status, 0);
  EXPECT_EQ(From(Block({0xC6, 0, 6}), 4).data.size(), 2u);
  // The override changes what the size query reports, not the open file: the read that follows
  // still returns its 120 bytes.
  EXPECT_EQ(QueryU32(0), 100u);
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 0)).data.size(), 120u);
  // Padding is zeros after the camera's own answer; no answer outgrows the ask.
  const CommandResult clock = From(Block({0xC6, 0, 3}), 16);
  ASSERT_EQ(clock.data.size(), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(clock.data.begin() + 14, clock.data.end()), std::vector<std::uint8_t>(2, 0));
  EXPECT_EQ(From(Block({0xC6, 0, 5}), 4).data, std::vector<std::uint8_t>(4, 7));
  EXPECT_EQ(QueryU32(4), 1u);

  // Version 2, a stride of 48 and no fields. The bytes are served as they stand, without being
  // checked against the layout of a real index.
  camera.pictureIndexOverride = std::vector<std::uint8_t>{2, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(None(Block({0xC2, 0, 2})).status, 0);
  EXPECT_EQ(From(WithU32(Block({0xC4, 0, 1}), 3, 0)).data, *camera.pictureIndexOverride);
}

TEST_F(CameraEmulatorTest, BlockRecordKeepsTheLatestBlocksWithDirectionAndLength) {
  // A block that could not be handed over is still recorded, as the first entry below shows.
  camera.faults.handOverFailure = true;
  None(Block({0xC3}));
  camera.faults = {};
  To(WithU32(Block({0xC5}), 2, 65536), std::vector<std::uint8_t>(10, 1));
  From(Block({0xC6, 0, 4}), 4);
  using KelvoEmulator::BlockRecord;
  // The second entry's length is the 10 bytes sent; the 65536 is the offset inside the block and
  // shows up as the 1 at byte 4.
  EXPECT_EQ(camera.blockRecord, (std::deque<BlockRecord>{{Block({0xC3}), Direction::None, 0},
                                                         {Block({0xC5, 0, 0, 0, 1}), Direction::ToCamera, 10},
                                                         {Block({0xC6, 0, 4}), Direction::FromCamera, 4}}));
  // With the three blocks above this makes 1027, so the three oldest drop out and the front is one
  // of the blocks sent here.
  for (std::size_t i = 0; i < CameraEmulator::kBlockRecordLimit; ++i) From(Block({0xC6, 0, 5}), 4);
  EXPECT_EQ(camera.blockRecord.size(), CameraEmulator::kBlockRecordLimit);
  EXPECT_EQ(camera.blockRecord.front().block, Block({0xC6, 0, 5}));
}

}  // namespace
