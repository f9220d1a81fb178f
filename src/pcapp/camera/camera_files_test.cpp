#include "pcapp/camera/camera_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "json/json.h"
#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/service_test_support.h"
#include "lfe/lfp/lfp_error.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/wincommcamera.h"
#include "util/file_operation_log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraTest::PartFile;
using TreeContents = std::map<std::string, std::string>;

const fs::path kCalibrationTree = fs::path(KELVO_TESTCAMERA_DIR) / "calibration" / "TC0000000001";

struct Percentages {
  std::vector<float> values;
  static void Record(void* user, float percent) { static_cast<Percentages*>(user)->values.push_back(percent); }
};

// The master of a part as lfp.py, a reader written from the byte layout
// alone, sees it: members in file order, and every chunk's SHA-1.
struct DescribedPart {
  std::string master;  // compact JSON, members in order
  std::vector<std::string> chunkSha1s;
};

DescribedPart Describe(const fs::path& part) {
  UtilTest::ChildProcess python({KELVO_PYTHON3, KELVO_LFP_TOOL, "describe", part.string()}, {});
  EXPECT_EQ(python.Wait(), 0) << python.Errors();
  const json::Value described = json::Parse(python.Output());
  DescribedPart result;
  result.master = json::Write(json::Member(described, "master"));
  for (const json::Value& chunk : json::AsArray(json::Member(described, "chunks"))) {
    if (json::AsString(json::Member(chunk, "kind")) == "content") {
      result.chunkSha1s.push_back(json::AsString(json::Member(chunk, "sha1")));
    }
  }
  return result;
}

// Deletes every file of a drive. Folders stay: the camera makes none when a
// file is written, and its command set has no command that would.
void WipeFiles(const fs::path& drive) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  for (const fs::path& file : files) fs::remove(file);
}

std::string Sha1Sum(const fs::path& file) {
  UtilTest::ChildProcess sha1sum({"sha1sum", file.string()}, {});
  EXPECT_EQ(sha1sum.Wait(), 0);
  return sha1sum.Output().substr(0, 40);
}

// A camera emulated in process, its drives under the test's folder, and the
// camera's folder on the computer.
class CameraFilesTest : public ::testing::Test {
 protected:
  ServiceTest::TempDir dir;
  KelvoEmulator::CameraEmulator emulator{dir.Path() / "camera"};
  std::shared_ptr<CameraTest::EmulatedCamera> camera = std::make_shared<CameraTest::EmulatedCamera>(emulator);
  fs::path folder = dir.Path() / "cameras" / "sn-A000000001";

  fs::path Drive(char letter) const { return emulator.Root() / std::string(1, letter); }
  void Put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((Drive('C') / relative).parent_path());
    ServiceTest::WriteFile(Drive('C') / relative, bytes);
  }
  void WipeDrive(char letter) {
    fs::remove_all(Drive(letter));
    fs::create_directory(Drive(letter));
  }
  // Drive C: as the calibration tree, with a nested folder and a dot-file
  // in the root.
  void PutCalibrationTree() {
    fs::copy(kCalibrationTree, Drive('C'), fs::copy_options::recursive);
    Put("T1/NOTES/DEEP/README.TXT", "nested");
    Put(".X", "skipped by restore");
  }
  // What the parts of package C hold, part by part: the names of their files.
  std::vector<std::vector<std::string>> PartNames() {
    std::vector<std::vector<std::string>> parts;
    for (std::string name = "data.C.0"; !name.empty();) {
      LFEIO::Lfp part(folder / name);
      part.Load();
      std::vector<std::string> names;
      for (const json::Value& file : json::AsArray(json::Member(*part.ReadMaster(), "files"))) {
        names.push_back(json::AsString(json::Member(file, "name")));
      }
      parts.push_back(names);
      const json::Value* next = json::Find(*part.ReadMaster(), "nextFile");
      name = next != nullptr ? json::AsString(*next) : "";
    }
    return parts;
  }
};

// Checks a backed-up calibration tree: every part as lfp.py reads it, each
// "dataRef" the SHA-1 of its source file, then the restore onto a wiped drive.
void CheckRoundTrip(CameraFiles& files, const fs::path& folder, const fs::path& drive) {
  const TreeContents before = CameraTest::TreeBytes(drive);
  Percentages progress;
  files.BackupPackage("C", &Percentages::Record, &progress);
  ASSERT_FALSE(progress.values.empty());
  EXPECT_EQ(progress.values.back(), 100.0f);
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
  EXPECT_EQ(CameraTest::FileNames(folder), std::vector<std::string>{"data.C.0"});

  const DescribedPart part = Describe(folder / "data.C.0");
  const json::Value master = json::Parse(part.master);
  std::vector<std::string> keys;
  for (const auto& member : master.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, std::vector<std::string>{"files"});
  const json::Value& entries = json::Member(master, "files");
  ASSERT_EQ(entries.size(), before.size());
  ASSERT_EQ(part.chunkSha1s.size(), before.size());
  std::size_t i = 0;
  for (const auto& [relative, bytes] : before) {
    // Listing order is the camera's name order, which is the tree's here.
    const json::Value& entry = entries[i];
    std::vector<std::string> entryKeys;
    for (const auto& member : entry.items()) entryKeys.push_back(member.key());
    EXPECT_EQ(entryKeys, (std::vector<std::string>{"name", "dataRef"}));
    std::string cameraPath = "C:\\" + relative;
    std::replace(cameraPath.begin(), cameraPath.end(), '/', '\\');
    EXPECT_EQ(json::AsString(json::Member(entry, "name")), cameraPath);
    EXPECT_EQ(json::AsString(json::Member(entry, "dataRef")), "sha1-" + Sha1Sum(drive / relative));
    EXPECT_EQ(part.chunkSha1s[i], Sha1Sum(drive / relative)) << relative;
    ++i;
  }

  WipeFiles(drive);
  progress.values.clear();
  files.RestorePackage("C", &Percentages::Record, &progress);
  EXPECT_EQ(progress.values.back(), 100.0f);
  TreeContents expected = before;
  expected.erase(".X");
  EXPECT_EQ(CameraTest::TreeBytes(drive), expected);
}

TEST_F(CameraFilesTest, ACalibrationTreeIsBackedUpIntoOnePartAndRestoredByteForByte) {
  PutCalibrationTree();
  CameraFiles files(camera, folder);
  CheckRoundTrip(files, folder, Drive('C'));
  EXPECT_TRUE(files.IsPackageComplete("C"));
  files.RemovePackage("C");
  EXPECT_TRUE(CameraTest::FileNames(folder).empty());
  EXPECT_FALSE(files.IsPackageComplete("C"));
}

TEST(CameraFilesServiceTest, ACalibrationTreeMakesTheRoundTripThroughTheEmulatedService) {
  ServiceTest::Daemon::Options options;
  options.environment = {"KELVO_EMULATOR_CAMERAS=1"};
  ServiceTest::Daemon daemon(options);
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  const fs::path drive = daemon.RuntimeFolder() / "camera-0" / "C";
  fs::copy(kCalibrationTree, drive, fs::copy_options::recursive);
  fs::create_directories(drive / "T1" / "NOTES");
  ServiceTest::WriteFile(drive / "T1" / "NOTES" / "README.TXT", "nested");
  ServiceTest::WriteFile(drive / ".X", "skipped by restore");
  setenv("KELVO_CAMERA_SOCKET", daemon.SocketPath().c_str(), 1);
  auto camera = std::make_shared<WinCommCamera>(1);
  ASSERT_TRUE(camera->Open());
  ServiceTest::TempDir dir;
  CameraFiles files(camera, dir.Path() / "sn-1");
  CheckRoundTrip(files, dir.Path() / "sn-1", drive);
  camera.reset();
  unsetenv("KELVO_CAMERA_SOCKET");
}

TEST_F(CameraFilesTest, APartClosesAfterTheFileThatTakesItAboveTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;                 // files "F0", "F1", ... in listing order
    std::vector<std::vector<std::string>> parts;    // the files of each part of the chain
  };
  const Case cases[] = {
      {"exactly the limit", {600, 400}, {{"C:\\F0", "C:\\F1"}}},
      {"one byte above", {600, 401}, {{"C:\\F0", "C:\\F1"}, {}}},
      {"a file above the limit alone", {1500, 10}, {{"C:\\F0"}, {"C:\\F1"}}},
      {"three files of 0.8 times the limit", {800, 800, 800}, {{"C:\\F0", "C:\\F1"}, {"C:\\F2"}}},
      {"no files", {}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipeDrive('C');
    fs::remove_all(folder);
    TreeContents want;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string bytes(c.sizes[i], static_cast<char>('a' + i));
      Put("F" + std::to_string(i), bytes);
      want["C:\\F" + std::to_string(i)] = bytes;
    }
    CameraFiles files(camera, folder, 1000);
    Percentages progress;
    files.BackupPackage("C", &Percentages::Record, &progress);
    EXPECT_EQ(PartNames(), c.parts);
    EXPECT_EQ(CameraTest::PackageBytes(files.ReadPackage("C")), want);
    if (c.sizes.empty()) {
      EXPECT_EQ(progress.values, std::vector<float>{100.0f});
      LFEIO::Lfp part(folder / "data.C.0");
      part.Load();
      EXPECT_EQ(json::Write(*part.ReadMaster()), R"({"files":[]})");
    }
  }
}

// Each part of a backup takes its name only once its bytes are flushed, and
// its folder is flushed after: after a power cut the chain holds old parts or
// new ones whole, never a name over bytes that never reached the disk (a
// full burn erases what the backup holds from the camera).
TEST_F(CameraFilesTest, EachPartIsFlushedBeforeItIsRenamedIntoPlaceAndItsFolderAfter) {
  WipeDrive('C');
  for (int i = 0; i < 3; ++i) Put("F" + std::to_string(i), std::string(800, static_cast<char>('a' + i)));
  fs::create_directories(folder);
  std::vector<std::string> log;
  {
    const UtilTest::FileOperationLog operations(folder);
    CameraFiles(camera, folder, 1000).BackupPackage("C", nullptr, nullptr);
    log = operations.Entries();
  }
  ASSERT_EQ(PartNames().size(), 2u);
  for (const char* part : {"data.C.0", "data.C.1"}) {
    SCOPED_TRACE(part);
    std::string temporary;
    const int renamed = UtilTest::FileOperationLog::FindRenameTo(log, part, &temporary);
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const int flushed = UtilTest::FileOperationLog::Find(log, "sync " + temporary);
    EXPECT_GE(flushed, 0) << testing::PrintToString(log);
    EXPECT_LT(flushed, renamed) << testing::PrintToString(log);
    EXPECT_GT(UtilTest::FileOperationLog::Find(log, "sync .", renamed), renamed) << testing::PrintToString(log);
  }
}

// Parts are written as their files come, with room for the master that the
// listed sizes lead to; they must hold the bytes a container written whole
// holds, also when a file changed its size after the listing.
TEST_F(CameraFilesTest, PartsWrittenAsTheFilesComeEqualPartsWrittenWhole) {
  struct Change {
    std::size_t file;  // changed when the first file is read
    std::size_t size;
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;               // files "F0", "F1", ... as listed
    std::optional<Change> change;
    std::vector<std::vector<std::size_t>> parts;  // the files of each part
  };
  const Case cases[] = {
      {"sizes as listed, three parts", {600, 401, 1500, 17}, std::nullopt, {{0, 1}, {2}, {3}}},
      {"odd, empty and equal files", {1, 15, 16, 17, 0, 16}, std::nullopt, {{0, 1, 2, 3, 4, 5}}},
      // Hashed and written in pieces of 256 KiB, write-back started every
      // 8 MiB; the smaller files that follow fill the buffers it leaves.
      {"a file of many pieces, then smaller ones", {(9u << 20) + 5, 300, 7}, std::nullopt, {{0}, {1, 2}}},
      {"a file grown after the listing closes the part earlier", {600, 300, 300}, Change{1, 500}, {{0, 1}, {2}}},
      {"a file shrunk after the listing keeps the part open", {600, 500, 50}, Change{1, 300}, {{0, 1, 2}}},
      {"a grown file takes the part above the limit", {600, 300}, Change{1, 401}, {{0, 1}, {}}},
  };
  // `size` bytes of `c`, changing from one 4 KiB page to the next, so that a
  // piece written at another offset shows.
  const auto pagedBytes = [](std::size_t size, char c) {
    std::string bytes(size, c);
    for (std::size_t k = 4096; k < size; ++k) bytes[k] = static_cast<char>(c + (k >> 12) % 251);
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipeDrive('C');
    fs::remove_all(folder);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Files 2 and 5 of the second case are equal: one chunk id twice.
      Put("F" + std::to_string(i), pagedBytes(c.sizes[i], static_cast<char>(i == 5 ? 'c' : 'a' + i)));
    }
    struct Changer {
      std::function<void()> change;
      static void OnProgress(void* user, float) {
        auto* self = static_cast<Changer*>(user);
        if (self->change) std::exchange(self->change, nullptr)();
      }
    } changer;
    if (c.change) {
      changer.change = [&] {
        const std::size_t i = c.change->file;
        Put("F" + std::to_string(i), std::string(c.change->size, static_cast<char>('a' + i)));
      };
    }
    CameraFiles(camera, folder, 1000).BackupPackage("C", &Changer::OnProgress, &changer);

    const fs::path whole = dir.Path() / "whole";
    fs::remove_all(whole);
    fs::create_directories(whole);
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
      std::vector<PartFile> files;
      for (const std::size_t i : c.parts[k]) {
        const std::string name = "F" + std::to_string(i);
        files.push_back({"C:\\" + name, ServiceTest::ReadFile(Drive('C') / name)});
      }
      const bool last = k + 1 == c.parts.size();
      CameraTest::WritePart(whole / ("data.C." + std::to_string(k)), files,
                            last ? std::string() : "data.C." + std::to_string(k + 1));
    }
    EXPECT_EQ(CameraTest::TreeBytes(folder), CameraTest::TreeBytes(whole));
  }
}

TEST_F(CameraFilesTest, AtTheRealLimitATotalOfExactly256MiBStaysInOnePart) {
  // Four files of 64 MiB reach the limit exactly; the byte after them
  // crosses it, so an empty part follows.
  for (int i = 0; i < 4; ++i) {
    const fs::path file = Drive('C') / ("Q" + std::to_string(i));
    ServiceTest::WriteFile(file, std::string(1, static_cast<char>('0' + i)));
    fs::resize_file(file, 64u << 20);
  }
  Put("R", "r");
  CameraFiles files(camera, folder);
  files.BackupPackage("C", nullptr, nullptr);
  EXPECT_EQ(PartNames(),
            (std::vector<std::vector<std::string>>{{"C:\\Q0", "C:\\Q1", "C:\\Q2", "C:\\Q3", "C:\\R"}, {}}));
  const CameraPackage package = files.ReadPackage("C");
  ASSERT_EQ(package.size(), 5u);
  EXPECT_EQ(package.at("C:\\Q3")->Size(), 64 << 20);
}

// The outcome of the three readers on one folder.
struct ChainOutcome {
  bool complete;
  std::optional<TreeContents> read;  // nothing: ReadPackage raised LfpError
  std::vector<std::string> leftAfterRemove;
};

TEST_F(CameraFilesTest, DamagedChainsReadAsIncompleteAndStopTheRemoval) {
  const std::vector<PartFile> first = {{"C:\\A", "a0"}, {"C:\\B", "b0"}};
  const std::vector<PartFile> second = {{"C:\\B", "b1"}, {"C:\\C", "c1"}};
  const TreeContents both = {{"C:\\A", "a0"}, {"C:\\B", "b1"}, {"C:\\C", "c1"}};
  const TreeContents firstOnly = {{"C:\\A", "a0"}, {"C:\\B", "b0"}};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    ChainOutcome want;
  };
  const Case cases[] = {
      {"two parts, one name in both: the later wins",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "data.C.1");
         CameraTest::WritePart(f / "data.C.1", second);
       },
       {true, both, {}}},
      {"part 0 missing",
       [&](const fs::path& f) { CameraTest::WritePart(f / "data.C.1", second); },
       {false, std::nullopt, {"data.C.1"}}},
      {"part 1 damaged",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "data.C.1");
         ServiceTest::WriteFile(f / "data.C.1", "not a container");
       },
       {false, std::nullopt, {"data.C.1"}}},
      {"nextFile a number ends the chain",
       [&](const fs::path& f) {
         CameraTest::WritePartWithNext(f / "data.C.0", first, json::Value(1));
         CameraTest::WritePart(f / "data.C.1", second);
       },
       {true, firstOnly, {"data.C.1"}}},
      {"nextFile outside the folder",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "../x");
         CameraTest::WritePart(f.parent_path() / "x", second);
       },
       {false, std::nullopt, {}}},
      {"nextFile a part of another package",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "data.B.1");
         CameraTest::WritePart(f / "data.B.1", second);
       },
       {false, std::nullopt, {"data.B.1"}}},
      {"nextFile with a leading zero",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "data.C.01");
         CameraTest::WritePart(f / "data.C.01", second);
       },
       {false, std::nullopt, {"data.C.01"}}},
      {"a cycle",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first, "data.C.1");
         CameraTest::WritePart(f / "data.C.1", second, "data.C.0");
       },
       {false, std::nullopt, {}}},
      {"part 0 naming itself",
       [&](const fs::path& f) { CameraTest::WritePart(f / "data.C.0", first, "data.C.0"); },
       {false, std::nullopt, {}}},
      {"a dataRef naming no chunk",
       [&](const fs::path& f) {
         CameraTest::WritePart(f / "data.C.0", first);
         LFEIO::Lfp part(f / "data.C.0");
         part.Load();
         json::EditMember(json::EditItem(json::EditMember(*part.Master(), "files"), 1), "dataRef") =
             "sha1-0000000000000000000000000000000000000000";
         part.Commit();
       },
       {true, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.write(folder);
    CameraFiles files(nullptr, folder);
    EXPECT_EQ(files.IsPackageComplete("C"), c.want.complete);
    if (c.want.read) {
      EXPECT_EQ(CameraTest::PackageBytes(files.ReadPackage("C")), *c.want.read);
    } else {
      EXPECT_THROW(files.ReadPackage("C"), LFEIO::LfpError);
      // Restore reads the whole package before it writes anything.
      CameraFiles restore(camera, folder);
      EXPECT_THROW(restore.RestorePackage("C", nullptr, nullptr), LFEIO::LfpError);
      EXPECT_TRUE(CameraTest::TreeBytes(Drive('C')).empty());
    }
    files.RemovePackage("C");
    EXPECT_EQ(CameraTest::FileNames(folder), c.want.leftAfterRemove);
  }
  // What "../x" named was never deleted.
  EXPECT_TRUE(fs::exists(dir.Path() / "cameras" / "x"));
}

TEST_F(CameraFilesTest, AMasterWithoutItsMembersRaisesTheJsonError) {
  fs::create_directories(folder);
  struct Case {
    const char* master;
    const char* error;
  };
  const Case cases[] = {
      {R"({"version":1})", "Object member not found: files"},
      {R"({"files":[{"dataRef":"sha1-0"}]})", "Object member not found: name"},
      {R"({"files":[{"name":"C:\\A"}]})", "Object member not found: dataRef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    LFEIO::Lfp part(folder / "data.C.0");
    part.SetMaster(std::make_unique<json::Value>(json::Parse(c.master)));
    part.Commit();
    CameraFiles files(nullptr, folder);
    EXPECT_TRUE(files.IsPackageComplete("C"));
    try {
      files.ReadPackage("C");
      ADD_FAILURE() << "no error";
    } catch (const json::Exception& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST_F(CameraFilesTest, AnEmptyFolderHoldsNoPackageAndNothingIsWrittenOrDeleted) {
  PutCalibrationTree();
  // The working folder is where an empty folder would put the parts.
  const fs::path working = fs::current_path();
  fs::current_path(dir.Path());
  ServiceTest::WriteFile(dir.Path() / "data.C.0", "left alone");
  CameraFiles files(camera, fs::path());
  EXPECT_FALSE(files.IsPackageComplete("C"));
  EXPECT_THROW(files.ReadPackage("C"), LFEIO::LfpError);
  EXPECT_THROW(files.BackupPackage("C", nullptr, nullptr), LFEIO::LfpError);
  EXPECT_THROW(files.RestorePackage("C", nullptr, nullptr), LFEIO::LfpError);
  files.RemovePackage("C");
  fs::current_path(working);
  EXPECT_EQ(ServiceTest::ReadFile(dir.Path() / "data.C.0"), "left alone");
  EXPECT_EQ(CameraTest::FileNames(dir.Path()), (std::vector<std::string>{"camera", "data.C.0"}));
  EXPECT_EQ(emulator.commandsReceived, 0u);
}

// Backs up drive C: with a small part limit, so the chain has many parts.
class InterruptedBackupTest : public CameraFilesTest {
 protected:
  static constexpr std::uint64_t kLimit = 100;

  // An older, longer chain (8 parts) and the drive's newer, fewer files.
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      Put("OLD" + std::to_string(i), std::string(150, static_cast<char>('a' + i)));
    }
    CameraFiles(camera, folder, kLimit).BackupPackage("C", nullptr, nullptr);
    oldFiles = CameraTest::PackageBytes(CameraFiles(nullptr, folder).ReadPackage("C"));
    oldParts = CameraTest::TreeBytes(folder);
    ASSERT_EQ(oldParts.size(), 9u);
    WipeDrive('C');
    for (int i = 0; i < 4; ++i) Put("NEW" + std::to_string(i), std::string(150, static_cast<char>('A' + i)));
    newFiles = CameraTest::TreeBytes(Drive('C'));
  }
  void RestoreOldChain() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : oldParts) ServiceTest::WriteFile(folder / name, bytes);
  }
  // Whatever the backup left: the old files, the new ones, or an incomplete package.
  void ExpectNoMix() {
    CameraFiles files(nullptr, folder);
    if (!files.IsPackageComplete("C")) return;
    const TreeContents read = CameraTest::PackageBytes(files.ReadPackage("C"));
    TreeContents newByCameraPath;
    for (const auto& [relative, bytes] : newFiles) newByCameraPath["C:\\" + relative] = bytes;
    EXPECT_TRUE(read == oldFiles || read == newByCameraPath) << read.size() << " files";
  }

  TreeContents oldFiles;
  TreeContents oldParts;
  TreeContents newFiles;
};

TEST_F(InterruptedBackupTest, ACommandFailingAtAnyPointLeavesTheOldFilesTheNewOnesOrAnIncompletePackage) {
  const std::uint64_t start = emulator.commandsReceived;
  CameraFiles(camera, folder, kLimit).BackupPackage("C", nullptr, nullptr);
  const std::uint64_t commands = emulator.commandsReceived - start;
  ASSERT_GT(commands, 10u);
  int failed = 0;
  int incomplete = 0;
  for (std::uint64_t n = 1; n <= commands; ++n) {
    SCOPED_TRACE("command " + std::to_string(n));
    RestoreOldChain();
    emulator.faults.statusByCommand = {{emulator.commandsReceived + n, KelvoEmulator::kCheckCondition}};
    try {
      CameraFiles(camera, folder, kLimit).BackupPackage("C", nullptr, nullptr);
    } catch (const CameraError&) {
      ++failed;
    }
    incomplete += CameraFiles(nullptr, folder).IsPackageComplete("C") ? 0 : 1;
    ExpectNoMix();
  }
  EXPECT_EQ(failed, static_cast<int>(commands));
  // Once the new part 0 is written, a failure leaves a chain ending at a
  // missing part: the backup is redone, never read as a mix.
  EXPECT_GT(incomplete, 0);
}

TEST_F(InterruptedBackupTest, ABackupProcessKilledAtAnyMomentLeavesNoMix) {
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    RestoreOldChain();
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 12000)(random));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each file's first progress call waits, so that the kill can land
      // anywhere in the backup.
      ProgressFunction slow = [](void*, float) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
      try {
        CameraFiles(camera, folder, kLimit).BackupPackage("C", slow, nullptr);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    SCOPED_TRACE(UtilTest::DescribeWaitStatus(status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    ExpectNoMix();
  }
}

TEST_F(CameraFilesTest, RestoreWritesEveryEntryButShortAndDotNamesInNameOrder) {
  fs::create_directories(folder);
  fs::create_directories(Drive('C') / "T1");
  CameraTest::WritePart(folder / "data.C.0", {{"C:\\B.BIN", "b"}, {"C:\\.HIDDEN", "h"}, {"C:", "x"}, {"C:\\T1\\A.TXT", "a"}},
                        "data.C.1");
  CameraTest::WritePart(folder / "data.C.1", {{"C:\\B.BIN", "later"}, {"B:\\OTHER.BIN", "o"}});
  CameraFiles files(camera, folder);
  emulator.blockRecord.clear();
  Percentages progress;
  files.RestorePackage("C", &Percentages::Record, &progress);
  EXPECT_EQ(CameraTest::TreeBytes(Drive('C')), (TreeContents{{"B.BIN", "later"}, {"T1/A.TXT", "a"}}));
  EXPECT_EQ(CameraTest::TreeBytes(Drive('B')), (TreeContents{{"OTHER.BIN", "o"}}));
  // Opens for writing, in name order: "B:\..." sorts before "C:\...".
  std::vector<std::uint32_t> opened;
  for (const KelvoEmulator::BlockRecord& block : emulator.blockRecord) {
    if (block.block[0] == 0xC2) opened.push_back(block.dataLength);
  }
  EXPECT_EQ(opened, (std::vector<std::uint32_t>{13, 9, 12}));
  EXPECT_EQ(progress.values.back(), 100.0f);
}

}  // namespace
