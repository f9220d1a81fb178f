// A backup reads the next file from the camera while its threads still hash
// and write the one before: a failure on either side must end the call with
// that failure, leave the older backup as it was and no thread behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/service_test_support.h"
#include "lfe/lfp/lfp_error.h"
#include "pcapp/camera/camera_files.h"
#include "pcapp/camera/camera_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

std::size_t RunningThreads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits up to 10 s for `done`; the waits follow the backup's threads, never
// time them.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True once a part being written in `folder` has bytes: a backup's thread
// has begun writing a file into it.
bool PartBeingWritten(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "data.C.0" && entry.is_regular_file() && entry.file_size() > 0) return true;
  }
  return false;
}

// Files larger than this cannot be written while it is set, as on a full
// disk; the signal such a write raises is ignored, so the write fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldAction = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldAction);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_old{};
  sighandler_t m_oldAction = SIG_DFL;
};

enum class Failure { CameraOnTheNextFile, WriterWhileTheNextFileComes, WriterOnTheFileThatClosesThePart };

struct OverlapCase {
  const char* name;
  Failure failure;
  std::uint64_t partLimit;
};

TEST(CameraFilesConcurrentTest, AFailureOnEitherSideOfTheOverlapEndsTheBackupWithItAndLeavesTheOlderBackup) {
  constexpr std::size_t kFileBytes = std::size_t{3} << 20;
  const OverlapCase cases[] = {
      {"the camera fails on the second file while the first is written", Failure::CameraOnTheNextFile,
       CameraFiles::kPartLimit},
      {"writing the first file fails while the second comes", Failure::WriterWhileTheNextFileComes,
       CameraFiles::kPartLimit},
      {"writing the file that closes the part fails", Failure::WriterOnTheFileThatClosesThePart, kFileBytes / 2},
  };
  for (const OverlapCase& test : cases) {
    SCOPED_TRACE(test.name);
    ServiceTest::TempDir dir;
    KelvoEmulator::CameraEmulator emulator(dir.Path() / "camera");
    const auto camera = std::make_shared<CameraTest::EmulatedCamera>(emulator);
    const fs::path folder = dir.Path() / "cameras" / "sn-A000000001";
    const fs::path drive = emulator.Root() / "C";
    ServiceTest::WriteFile(drive / "OLD.BIN", "the older backup");
    CameraFiles(camera, folder).BackupPackage("C", nullptr, nullptr);
    const std::map<std::string, std::string> olderParts = CameraTest::TreeBytes(folder);
    fs::remove(drive / "OLD.BIN");
    ServiceTest::WriteFile(drive / "A.BIN", std::string(kFileBytes, 'a'));
    ServiceTest::WriteFile(drive / "B.BIN", std::string(kFileBytes, 'b'));

    struct Context {
      KelvoEmulator::CameraEmulator& emulator;
      fs::path folder;
      Failure failure;
      bool secondFileBegun = false;
    } context{emulator, folder, test.failure};
    // The second file is asked for only once the first is being written.
    ProgressFunction progress = [](void* user, float percent) {
      auto& c = *static_cast<Context*>(user);
      // The first file ends at 50 %, its last call before it is handed over.
      if (c.secondFileBegun || percent <= 50.0f) return;
      c.secondFileBegun = true;
      EXPECT_TRUE(WaitFor([&] { return PartBeingWritten(c.folder); }));
      if (c.failure == Failure::CameraOnTheNextFile) {
        c.emulator.faults.statusByCommand = {{c.emulator.commandsReceived + 1, KelvoEmulator::kCheckCondition}};
      }
    };

    const std::size_t threadsBefore = RunningThreads();
    bool cameraFailed = false;
    bool writerFailed = false;
    {
      std::optional<FileSizeLimit> limit;
      if (test.failure != Failure::CameraOnTheNextFile) limit.emplace(kFileBytes / 3);
      try {
        CameraFiles(camera, folder, test.partLimit).BackupPackage("C", progress, &context);
      } catch (const CameraError&) {
        cameraFailed = true;
      } catch (const LFEIO::LfpError&) {
        writerFailed = true;
      }
    }
    EXPECT_EQ(cameraFailed, test.failure == Failure::CameraOnTheNextFile);
    EXPECT_EQ(writerFailed, test.failure != Failure::CameraOnTheNextFile);
    EXPECT_EQ(context.secondFileBegun, test.failure != Failure::WriterOnTheFileThatClosesThePart);
    // Neither new part was committed, no temporary file stays, and the
    // older backup still reads whole.
    EXPECT_EQ(CameraTest::TreeBytes(folder), olderParts);
    EXPECT_TRUE(CameraFiles(nullptr, folder).IsPackageComplete("C"));
    EXPECT_TRUE(WaitFor([&] { return RunningThreads() == threadsBefore; }))
        << RunningThreads() << " threads, " << threadsBefore << " before";
  }
}

}  // namespace
