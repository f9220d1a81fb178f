/*
 * Checks the Camera operations against an emulated camera that serves a temporary folder and
 * records the command blocks it receives. Some tests compare those blocks with the expected bytes
 * and transfer sizes, others compare what a call returns with what the emulator was told to hold.
 * Many are tables run in a loop: the settings are renewed, the action runs, the result is
 * compared. Answer overrides and faults make the emulator misbehave, which pins down the error
 * texts and the point at which an operation gives up. Each test has a fresh emulator, so these
 * settings do not leak into another.
 */
#include "pcapp/camera/camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraTest::ErrorOf;
using CameraTest::Record;
using KelvoEmulator::AnswerOverride;
using KelvoEmulator::BlockRecord;
using D = KelvoEmulator::Direction;

// Member order matters: the folder has to exist before the emulator takes its path, and the
// emulator before the camera refers to it. Destruction runs the other way round.
class CameraCommandTest : public ::testing::Test {
 protected:
  ServiceTest::TempDir dir;
  KelvoEmulator::CameraEmulator emulator{dir.Path()};
  CameraTest::EmulatedCamera camera{emulator};

  std::vector<BlockRecord> Blocks() const { return {emulator.blockRecord.begin(), emulator.blockRecord.end()}; }
  // The top folder plays the drive: "A/F" here is "A:\F" to the camera.
  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories((dir.Path() / relative).parent_path());
    ServiceTest::WriteFile(dir.Path() / relative, content);
  }
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The pattern repeats after 251 bytes, which does not divide the chunk size, so a swapped or
  // repeated chunk is noticed: byte 0 is 0, while byte 65536, the first of the second chunk, is
  // 175.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return bytes;
}

// 600000 bytes = 9 x 65536 + 10176, the offset in bytes 2 to 5.
const std::vector<BlockRecord> kWritesOf600000 = {
    Record("c5 00 00 00 00 00", D::ToCamera, 65536), Record("c5 00 00 00 01 00", D::ToCamera, 65536),
    Record("c5 00 00 00 02 00", D::ToCamera, 65536), Record("c5 00 00 00 03 00", D::ToCamera, 65536),
    Record("c5 00 00 00 04 00", D::ToCamera, 65536), Record("c5 00 00 00 05 00", D::ToCamera, 65536),
    Record("c5 00 00 00 06 00", D::ToCamera, 65536), Record("c5 00 00 00 07 00", D::ToCamera, 65536),
    Record("c5 00 00 00 08 00", D::ToCamera, 65536), Record("c5 00 00 00 09 00", D::ToCamera, 10176),
};

std::vector<BlockRecord> Join(std::initializer_list<std::vector<BlockRecord>> parts) {
  std::vector<BlockRecord> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Numbers stand in the blocks lowest byte first: the firmware length 600000 is 0x927C0 and appears
// as c0 27 09 00, the offset 65536 as 00 00 01 00. A path is sent with its closing NUL, so the 9
// characters of "A:\FW.BIN" make a transfer of 10 bytes.
TEST_F(CameraCommandTest, LongTransfersSendTheBlocksOfTheOpcodeTablesAndReportProgressPer256KiB) {
  const std::vector<std::uint8_t> image = Pattern(600000);
  Put("A/BIG.BIN", std::string(131072, 'b'));
  struct Case {
    const char* name;
    std::function<void()> action;
    std::vector<BlockRecord> blocks;
    std::vector<float> progress;
  };
  CameraTest::ProgressLog log;
  // A report falls on each fourth chunk, since 4 x 65536 = 262144. For 600000 bytes that means the
  // offsets 0, 262144 and 524288, about 0, 0.44 and 0.87; no final 1.0 is reported.
  const std::vector<float> every256KiB = {0.0f, 262144.0f / 600000.0f, 524288.0f / 600000.0f};
  // Exactly 131072 bytes fill two chunks, which neither fall short nor pass the announced size, so
  // a third read is sent and brings nothing. The empty file is opened and closed with no write and
  // no progress report.
  const Case cases[] = {
      {"firmware of 600000 bytes",
       [&] { camera.UploadFirmware(image.data(), 600000, &CameraTest::ProgressLog::Record, &log); },
       Join({{Record("c1 00 c0 27 09 00", D::None, 0)}, kWritesOf600000, {Record("c0 00 02", D::None, 0)}}),
       every256KiB},
      {"file of 600000 bytes",
       [&] { camera.WriteFile("A:\\FW.BIN", image.data(), 600000, &CameraTest::ProgressLog::Record, &log); },
       Join({{Record("c2 00 01 01", D::ToCamera, 10)}, kWritesOf600000, {Record("c3", D::None, 0)}}), every256KiB},
      {"file of 0 bytes", [&] { camera.WriteFile("A:\\E.BIN", image.data(), 0, &CameraTest::ProgressLog::Record, &log); },
       {Record("c2 00 01 01", D::ToCamera, 9), Record("c3", D::None, 0)}, {}},
      {"read of 131072 bytes",
       [&] { EXPECT_EQ(camera.ReadFile("A:\\BIG.BIN", &CameraTest::ProgressLog::Record, &log).size(), 131072u); },
       {Record("c2 00 01", D::ToCamera, 11), Record("c6 00 00", D::FromCamera, 4),
        Record("c4 00 01 00 00 00 00", D::FromCamera, 65536), Record("c4 00 01 00 00 01 00", D::FromCamera, 65536),
        Record("c4 00 01 00 00 02 00", D::FromCamera, 65536)},
       {0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.blockRecord.clear();
    log.fractions.clear();
    c.action();
    EXPECT_EQ(Blocks(), c.blocks);
    EXPECT_EQ(log.fractions, c.progress);
  }
  // These checks use what the first three cases left behind: the image, FW.BIN and E.BIN.
  EXPECT_EQ(emulator.firmwareImage, image);
  EXPECT_EQ(emulator.firmwareLength, 600000u);
  EXPECT_TRUE(emulator.firmwareFinished);
  const std::string written = ServiceTest::ReadFile(dir.Path() / "A" / "FW.BIN");
  EXPECT_TRUE(written.size() == image.size() && std::memcmp(written.data(), image.data(), image.size()) == 0);
  EXPECT_EQ(fs::file_size(dir.Path() / "A" / "E.BIN"), 0u);
}

// Three operations need two blocks: CameraInformation, ListDirectory and GetPictureList open with
// c2 and then read with c4. The others send one. Text arguments count their closing NUL, so "A:\D"
// sends 5 bytes and "led on" sends 7; the clock's seven 16-bit fields make 14.
TEST_F(CameraCommandTest, ShortCommandsSendOneBlockEach) {
  fs::create_directories(dir.Path() / "A" / "D");
  Put("A/F", "f");
  struct Case {
    const char* name;
    std::function<void()> action;
    std::vector<BlockRecord> blocks;
  };
  bool flag = false;
  float progress = 0;
  bool done = false;
  bool success = false;
  CameraClock clock;
  std::array<std::uint8_t, 512> information{};
  // DeletePicture runs inside ErrorOf, which takes up any camera error raised for the empty
  // argument: only the block sent is compared.
  const Case cases[] = {
      {"IsReady", [&] { camera.IsReady(); }, {Record("c6 00 04", D::FromCamera, 4)}},
      {"RemoveDirectory", [&] { EXPECT_TRUE(camera.RemoveDirectory("A:\\D")); }, {Record("c0 00 ff", D::ToCamera, 5)}},
      {"RemoveFile", [&] { EXPECT_TRUE(camera.RemoveFile("A:\\F")); }, {Record("c0 00 fe", D::ToCamera, 5)}},
      {"UpgradeStatus", [&] { camera.UpgradeStatus(progress, done, success); }, {Record("c6 00 01", D::FromCamera, 12)}},
      {"CameraInformation", [&] { camera.CameraInformation(information); },
       {Record("c2 00 00", D::None, 0), Record("c4 00 01 00 00 00 00", D::FromCamera, 512)}},
      {"ConsoleLog", [&] { camera.ConsoleLog(flag); }, {Record("c6 00 02", D::FromCamera, 65536)}},
      {"Reboot", [&] { camera.Reboot(); }, {Record("c0 00 03", D::None, 0)}},
      {"GetClock", [&] { camera.GetClock(clock); }, {Record("c6 00 03", D::FromCamera, 14)}},
      {"SetClock", [&] { camera.SetClock(clock); }, {Record("c0 00 04", D::ToCamera, 14)}},
      {"ListDirectory", [&] { camera.ListDirectory("A:"); },
       {Record("c2 00 03", D::ToCamera, 3), Record("c4 00 01 00 00 00 00", D::FromCamera, 65536)}},
      {"GetDoneCmdCount", [&] { camera.GetDoneCmdCount(); }, {Record("c6 00 05", D::FromCamera, 4)}},
      {"DeletePicture", [&] { ErrorOf([&] { camera.DeletePicture({}); }); }, {Record("c0 00 05", D::ToCamera, 24)}},
      {"SendCommandString", [&] { camera.SendCommandString("led on"); }, {Record("c0 00 01", D::ToCamera, 7)}},
      {"BatteryLevel", [&] { camera.BatteryLevel(); }, {Record("c6 00 06", D::FromCamera, 4)}},
      {"GetPictureList", [&] { camera.GetPictureList(); },
       {Record("c2 00 02", D::None, 0), Record("c4 00 01 00 00 00 00", D::FromCamera, 65536)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.blockRecord.clear();
    c.action();
    EXPECT_EQ(Blocks(), c.blocks);
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "A" / "D"));
  EXPECT_FALSE(fs::exists(dir.Path() / "A" / "F"));
}

TEST_F(CameraCommandTest, AnswersComeBackAsTheirRecords) {
  // One poll is answered with not ready, the next with ready.
  emulator.readyAfterPolls = 1;
  EXPECT_FALSE(camera.IsReady());
  EXPECT_TRUE(camera.IsReady());

  emulator.batteryPercent = 42.25f;
  EXPECT_EQ(camera.BatteryLevel(), 42.25f);

  const CameraClock set{2025, 12, 31, 23, 59, 58, 999};
  camera.SetClock(set);
  EXPECT_EQ(emulator.clock, (std::array<std::uint16_t, 7>{2025, 12, 31, 23, 59, 58, 999}));
  CameraClock got;
  camera.GetClock(got);
  EXPECT_EQ(got, set);

  const std::uint32_t doneSoFar = emulator.doneCount;
  EXPECT_EQ(camera.GetDoneCmdCount(), doneSoFar);

  emulator.consoleLogFlag = 1;
  camera.SendCommandString("led on");
  EXPECT_EQ(emulator.commandStrings, std::vector<std::string>{"led on"});
  bool flag = false;
  EXPECT_EQ(camera.ConsoleLog(flag), "> led on\n");
  EXPECT_TRUE(flag);

  // Three NUL-terminated texts share the 512 bytes, at offsets 0, 256 and 384.
  std::array<std::uint8_t, 512> information{};
  camera.CameraInformation(information);
  EXPECT_STREQ(reinterpret_cast<const char*>(information.data()), emulator.sku.c_str());
  EXPECT_STREQ(reinterpret_cast<const char*>(information.data() + 256), emulator.serial.c_str());
  EXPECT_STREQ(reinterpret_cast<const char*>(information.data() + 384), emulator.firmwareVersion.c_str());

  // Each status call takes the next entry of the script, in the order progress, done, success. The
  // variable success starts out true although the first entry says false, which shows that the
  // call overwrites it.
  emulator.upgradeScript = {{0.25f, true, false}, {1.0f, false, true}};
  const std::uint8_t image[3] = {1, 2, 3};
  camera.UploadFirmware(image, 3, nullptr, nullptr);
  float progress = 0;
  bool done = false;
  bool success = true;
  camera.UpgradeStatus(progress, done, success);
  EXPECT_EQ(std::make_tuple(progress, done, success), std::make_tuple(0.25f, true, false));
  camera.UpgradeStatus(progress, done, success);
  EXPECT_EQ(std::make_tuple(progress, done, success), std::make_tuple(1.0f, false, true));

  // 70000 bytes are one full chunk of 65536 and one of 4464, so both directions have to put chunks
  // together.
  const std::vector<std::uint8_t> data = Pattern(70000);
  camera.WriteFile("B:\\CAL.BIN", data.data(), 70000, nullptr, nullptr);
  EXPECT_EQ(camera.ReadFile("B:\\CAL.BIN", nullptr, nullptr), data);
  EXPECT_TRUE(camera.RemoveFile("B:\\CAL.BIN"));
  // Removing something that is not there gives false, not an exception.
  EXPECT_FALSE(camera.RemoveFile("B:\\CAL.BIN"));
  EXPECT_FALSE(camera.RemoveDirectory("B:\\NONE"));

  camera.Reboot();
  EXPECT_EQ(emulator.reboots, 1u);
}

// An override changes the answer to one command, picked by its opcode and a second number, either
// to given bytes or to a forced length. Each row expects the exact error text, or an empty one
// where the answer must be accepted.
TEST_F(CameraCommandTest, AnswersOfTheWrongSizeRaiseTheirTexts) {
  struct Case {
    const char* name;
    std::pair<std::uint8_t, std::uint8_t> command;
    AnswerOverride answer;
    std::function<void()> action;
    std::string error;  // "": none
  };
  const auto size = [](std::uint32_t n) { return AnswerOverride{std::nullopt, n}; };
  const auto bytes = [](std::vector<std::uint8_t> b) { return AnswerOverride{std::move(b), std::nullopt}; };
  bool flag = false;
  float progress = 0;
  bool done = false;
  bool success = false;
  CameraClock clock;
  std::array<std::uint8_t, 512> information;
  information.fill(0xEE);
  // Compared at the end: an answer of 511 bytes must raise its error before anything is written to
  // the caller's buffer.
  const std::array<std::uint8_t, 512> untouched = information;
  // The size query answers 100 whatever the file holds.
  const std::vector<std::uint8_t> size100 = {100, 0, 0, 0};
  const auto reads100 = [&](const char* path) {
    // The path is captured by value because the parameter is gone by the time the returned action
    // runs.
    return [&, path] { EXPECT_EQ(camera.ReadFile(path, nullptr, nullptr), std::vector<std::uint8_t>(100, 'x')); };
  };
  Put("A/120.BIN", std::string(120, 'x'));
  Put("A/100.BIN", std::string(100, 'x'));
  Put("A/80.BIN", std::string(80, 'x'));
  // The console log has 8 bytes ahead of its text, so 8 bytes are a valid empty log and 7 are an
  // error. For files the announced size decides: of 120 bytes delivered 100 are kept, while 80 are
  // reported as truncated.
  const Case cases[] = {
      {"battery of 2 bytes", {0xC6, 6}, size(2), [&] { camera.BatteryLevel(); },
       "Camera error: BatteryLevel() response size incorrect"},
      {"ready of 3 bytes", {0xC6, 4}, size(3), [&] { camera.IsReady(); },
       "Camera error: IsReady() response size incorrect."},
      {"upgrade status of 11 bytes", {0xC6, 1}, size(11), [&] { camera.UpgradeStatus(progress, done, success); },
       "Camera error: UpgradeStatus() response size incorrect."},
      {"clock of 13 bytes", {0xC6, 3}, size(13), [&] { camera.GetClock(clock); }, "Camera error."},
      {"done count of 0 bytes", {0xC6, 5}, size(0), [&] { camera.GetDoneCmdCount(); },
       "Camera error: GetDoneCmdCount() response size incorrect"},
      {"information of 511 bytes", {0xC4, 1}, size(511), [&] { camera.CameraInformation(information); },
       "Camera error: CameraInformation() response size incorrect."},
      {"log of 7 bytes", {0xC6, 2}, size(7), [&] { camera.ConsoleLog(flag); },
       "Camera error: ConsoleLog() return size incorrect."},
      {"log of 8 bytes", {0xC6, 2}, size(8), [&] { EXPECT_EQ(camera.ConsoleLog(flag), ""); }, ""},
      {"log of version 2", {0xC6, 2}, bytes({2, 0, 0, 0, 0, 0, 0, 0, 'x'}), [&] { camera.ConsoleLog(flag); },
       "Camera error: ConsoleLog() version incorrect."},
      {"size 100, 120 delivered", {0xC6, 0}, bytes(size100), reads100("A:\\120.BIN"), ""},
      {"size 100, 100 delivered", {0xC6, 0}, bytes(size100), reads100("A:\\100.BIN"), ""},
      {"size 100, 80 delivered", {0xC6, 0}, bytes(size100), [&] { camera.ReadFile("A:\\80.BIN", nullptr, nullptr); },
       "Camera error: ReadFile() truncated."},
      // The size answer's length is not looked at: 2 bytes of 100 still say 100.
      {"size answer of 2 bytes", {0xC6, 0}, bytes({100, 0}), reads100("A:\\100.BIN"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.answerOverrides = {{c.command, c.answer}};
    EXPECT_EQ(ErrorOf(c.action), c.error);
  }
  EXPECT_EQ(information, untouched);
}

TEST_F(CameraCommandTest, AClosedTransportSendsNothingWhereTheOperationChecksIt) {
  Put("A/F", "f");
  // With the transport closed, the two reading calls return empty and the two removals false,
  // without throwing. A caller cannot tell this from an empty file or a missing one by the result
  // alone.
  camera.open = false;
  EXPECT_TRUE(camera.ReadFile("A:\\F", nullptr, nullptr).empty());
  EXPECT_TRUE(camera.GetPictureList().empty());
  EXPECT_FALSE(camera.RemoveFile("A:\\F"));
  EXPECT_FALSE(camera.RemoveDirectory("A:\\"));
  EXPECT_TRUE(Blocks().empty());
  EXPECT_TRUE(fs::exists(dir.Path() / "A" / "F"));
}

// The positions follow from 200000 = 3 x 65536 + 3392, which makes four chunks. A write is the
// open as command 1, the chunks as 2 to 5 and the close as 6, so refusing 5 hits the last chunk. A
// read is the open, the size query and then the reads, so 4 is the second read.
TEST_F(CameraCommandTest, MultiStepOperationsStopAtTheFirstRefusalWithoutAClose) {
  Put("A/BIG.BIN", std::string(200000, 'b'));
  const std::vector<std::uint8_t> data = Pattern(200000);
  struct Case {
    const char* name;
    std::uint64_t failing;  // the command, counted from 1, that the camera refuses
    std::function<void()> action;
    std::size_t blocks;     // sent, the refused one included
  };
  const Case cases[] = {
      {"write: the open", 1, [&] { camera.WriteFile("A:\\W", data.data(), 200000, nullptr, nullptr); }, 1},
      {"write: the second chunk", 3, [&] { camera.WriteFile("A:\\W", data.data(), 200000, nullptr, nullptr); }, 3},
      {"write: the last chunk", 5, [&] { camera.WriteFile("A:\\W", data.data(), 200000, nullptr, nullptr); }, 5},
      {"firmware: the begin", 1, [&] { camera.UploadFirmware(data.data(), 200000, nullptr, nullptr); }, 1},
      {"firmware: the last chunk", 5, [&] { camera.UploadFirmware(data.data(), 200000, nullptr, nullptr); }, 5},
      {"read: the size query", 2, [&] { camera.ReadFile("A:\\BIG.BIN", nullptr, nullptr); }, 2},
      {"read: the second read", 4, [&] { camera.ReadFile("A:\\BIG.BIN", nullptr, nullptr); }, 4},
      {"information: the open", 1, [&] {
         std::array<std::uint8_t, 512> information{};
         camera.CameraInformation(information);
       }, 1},
      {"listing: the read", 2, [&] { camera.ListDirectory("A:"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.blockRecord.clear();
    // The failing command is counted from here, so the counter has to start from 0 in each case.
    emulator.commandsReceived = 0;
    emulator.faults.statusByCommand = {{c.failing, KelvoEmulator::kCheckCondition}};
    EXPECT_EQ(ErrorOf(c.action), "Camera error.");
    EXPECT_EQ(emulator.blockRecord.size(), c.blocks);
    // Byte 0 of a block is the opcode, and 0xC3 is the close that follows a complete write.
    for (const BlockRecord& block : emulator.blockRecord) EXPECT_NE(block.block[0], 0xC3) << "a close was sent";
  }
  // Takes the per-command fault away before all of opcode 0xC0 is refused, which both removals and
  // the reboot use.
  emulator.faults = {};
  // Only the two remove operations answer a refusal with false.
  emulator.faults.statusByOpcode[0xC0] = KelvoEmulator::kCheckCondition;
  Put("A/F", "f");
  fs::create_directories(dir.Path() / "A" / "D");
  EXPECT_FALSE(camera.RemoveFile("A:\\F"));
  EXPECT_FALSE(camera.RemoveDirectory("A:\\D"));
  EXPECT_EQ(ErrorOf([&] { camera.Reboot(); }), "Camera error.");
}

// Attribute 0x10 marks a folder, 0x08 a volume label and 0x20 an ordinary file. ListFilesRecursive
// must not follow "." and "..", which would lead back into the same tree without end. It gives
// files with their full path, so an empty folder adds nothing.
TEST_F(CameraCommandTest, ListingATreeFollowsFoldersButNeitherDotEntriesNorVolumeLabels) {
  Put("C/PKG.BIN", std::string(1234, 'p'));
  Put("C/SUB/A.BIN", std::string(5, 'a'));
  Put("C/SUB/DEEP/B.BIN", std::string(70000, 'b'));
  fs::create_directories(dir.Path() / "C" / "EMPTY");
  EXPECT_EQ(camera.ListDirectory("C:"),
            (std::vector<DirectoryEntry>{{".", 0, 0x10}, {"..", 0, 0x10}, {"KELVO", 0, 0x08}, {"EMPTY", 0, 0x10},
                                         {"PKG.BIN", 1234, 0x20}, {"SUB", 0, 0x10}}));
  // The entry already in the vector shows that results are appended.
  std::vector<CameraFile> files = {{"kept", 1}};
  camera.ListFilesRecursive("C:", files);
  EXPECT_EQ(files, (std::vector<CameraFile>{{"kept", 1},
                                            {"C:\\PKG.BIN", 1234},
                                            {"C:\\SUB\\A.BIN", 5},
                                            {"C:\\SUB\\DEEP\\B.BIN", 70000}}));
}

// A listing's bytes: u32 0, u32 count, then the given entries and names.
std::vector<std::uint8_t> Listing(std::uint32_t count, std::vector<std::array<std::uint32_t, 3>> entries,
                                  const std::string& names) {
  // The header takes 8 bytes and each entry 12: attributes, size and name offset, the last counted
  // from the start of the listing. With one entry the names begin at 8 + 12 = 20.
  std::vector<std::uint8_t> bytes(8 + 12 * entries.size());
  // The count is a parameter of its own, so that a listing can claim more entries than it holds.
  PipeProtocol::WriteU32(bytes.data() + 4, count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t f = 0; f < 3; ++f) PipeProtocol::WriteU32(bytes.data() + 8 + 12 * i + 4 * f, entries[i][f]);
  }
  bytes.insert(bytes.end(), names.begin(), names.end());
  return bytes;
}

// One entry with "X.BIN" and its NUL is 26 bytes long, so offset 20 is good and 26 is the first
// byte outside. A count of 2 needs 32 bytes where 22 are there. A name has to end with a NUL
// inside the listing, even if that NUL is all there is.
TEST_F(CameraCommandTest, ListingsAreCheckedAgainstTheBytesReceived) {
  const std::string malformed = "Camera error: ListDirectory() listing malformed.";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> listing;
    std::string error;
    std::vector<DirectoryEntry> entries;
  };
  // One entry {attributes 0x20, size 7, name at 20}: the name follows it.
  const Case cases[] = {
      {"one entry", Listing(1, {{0x20, 7, 20}}, std::string("X.BIN\0", 6)), "", {{"X.BIN", 7, 0x20}}},
      {"no entries", Listing(0, {}, ""), "", {}},
      {"name at the last byte", Listing(1, {{0x20, 7, 20}}, std::string("\0", 1)), "", {{"", 7, 0x20}}},
      {"shorter than its header", std::vector<std::uint8_t>(7, 0), malformed, {}},
      {"count past the entries", Listing(2, {{0x20, 7, 32}}, std::string("X\0", 2)), malformed, {}},
      // 12 x 0x15555556 wraps to 8 in 32 bits.
      {"count that wraps", Listing(0x15555556u, {}, ""), malformed, {}},
      {"name offset at the end", Listing(1, {{0x20, 7, 26}}, std::string("X.BIN\0", 6)), malformed, {}},
      {"name offset far past", Listing(1, {{0x20, 7, 0xFFFFFFF0u}}, std::string("X\0", 2)), malformed, {}},
      {"name without its NUL", Listing(1, {{0x20, 7, 20}}, "X.BIN"), malformed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.answerOverrides = {{{0xC4, 1}, AnswerOverride{c.listing, std::nullopt}}};
    std::vector<DirectoryEntry> entries;
    EXPECT_EQ(ErrorOf([&] { entries = camera.ListDirectory("A:"); }), c.error);
    EXPECT_EQ(entries, c.entries);
  }
}

// Each read is answered with a full 65536 bytes, whatever the file holds, so a short chunk never
// ends the loop; the announced size does. For 65536 the first read only equals it and a second is
// needed; for 131073 the third read brings the total to 196608 and stops it. The result is cut to
// the announced size.
TEST_F(CameraCommandTest, ACameraAnsweringFullChunksForEverCannotGrowMemory) {
  emulator.answerOverrides[{0xC4, 1}] = AnswerOverride{std::nullopt, 65536};
  Put("A/F", "f");
  struct Case {
    std::uint32_t announced;
    std::size_t reads;
  };
  // Reading stops once more came than the size query announced.
  for (const Case c : {Case{100, 1}, Case{65536, 2}, Case{131072, 3}, Case{131073, 3}}) {
    SCOPED_TRACE(c.announced);
    std::vector<std::uint8_t> size(4);
    PipeProtocol::WriteU32(size.data(), c.announced);
    emulator.answerOverrides[{0xC6, 0}] = AnswerOverride{size, std::nullopt};
    emulator.blockRecord.clear();
    EXPECT_EQ(camera.ReadFile("A:\\F", nullptr, nullptr).size(), c.announced);
    // The two extra blocks are the open and the size query.
    EXPECT_EQ(emulator.blockRecord.size(), 2 + c.reads);
  }
  // The index and listings have no announced size: they stop at 64 MiB.
  emulator.commandsReceived = 0;
  EXPECT_EQ(ErrorOf([&] { camera.GetPictureList(); }), "Camera error: GetPictureList() index too large.");
  // 64 MiB are 1024 chunks, so the 1025th goes past the limit and raises the error; the added 1 is
  // the open.
  EXPECT_EQ(emulator.commandsReceived, 1 + 1025u);
  EXPECT_EQ(ErrorOf([&] { camera.ListDirectory("A:"); }), "Camera error: ListDirectory() listing too large.");
}

}  // namespace
