// What reaches the disk, and in what order, when a file takes its name. A
// killed process keeps what it wrote in the page cache, so only the order of
// the flushes and renames tells whether a power cut could leave a name over
// a file whose bytes never arrived. This program's own fsync, fdatasync and
// rename stand in front of the C library's (the program's definitions win
// over the shared library's, for SQLite's and the standard library's calls
// too) and note each call on a path below the watched folder.

#include "pcapp/library/durable_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QThreadPool>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

struct FileOperations {
  std::mutex mutex;
  std::string watched;           // prefix of the paths noted; empty: none
  std::string failingSync;       // a sync of this path fails with EIO
  std::vector<std::string> log;  // "sync PATH" or "rename FROM TO", paths relative to the watched folder
};

FileOperations& Operations() {
  static FileOperations operations;
  return operations;
}

std::string PathOfDescriptor(int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc.c_str(), link, sizeof(link) - 1);
  return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
}

std::string Relative(const std::string& path, const std::string& watched) {
  return path == watched ? "." : path.substr(watched.size() + 1);
}

// Notes a sync of `fd`; answers whether it is to fail.
bool NoteSync(int fd) {
  FileOperations& operations = Operations();
  std::lock_guard lock(operations.mutex);
  if (operations.watched.empty()) return false;
  const std::string path = PathOfDescriptor(fd);
  if (path.rfind(operations.watched, 0) != 0) return false;
  operations.log.push_back("sync " + Relative(path, operations.watched));
  return path == operations.failingSync;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (NoteSync(fd)) {
    errno = EIO;
    return -1;
  }
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  if (NoteSync(fd)) {
    errno = EIO;
    return -1;
  }
  static const auto next = Next<int (*)(int)>("fdatasync");
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
  {
    FileOperations& operations = Operations();
    std::lock_guard lock(operations.mutex);
    const std::string& watched = operations.watched;
    if (!watched.empty() && std::string(to).rfind(watched, 0) == 0) {
      operations.log.push_back("rename " + Relative(from, watched) + " " + Relative(to, watched));
    }
  }
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

namespace {

// Notes the file operations below `folder` while it lives.
class Watch {
 public:
  explicit Watch(const fs::path& folder, const fs::path& failingSync = {}) {
    std::lock_guard lock(Operations().mutex);
    Operations().watched = fs::canonical(folder).string();
    Operations().failingSync = failingSync.empty() ? std::string() : (fs::canonical(folder) / failingSync).string();
    Operations().log.clear();
  }
  ~Watch() {
    std::lock_guard lock(Operations().mutex);
    Operations().watched.clear();
    Operations().failingSync.clear();
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(Operations().mutex);
    return Operations().log;
  }
};

// The position of `entry` in `log`, or -1.
int Find(const std::vector<std::string>& log, const std::string& entry, int from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from); i < log.size(); ++i) {
    if (log[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

TEST(DurableFileTest, ACopyIsFlushedBeforeItTakesItsNameAndTheNameIsFlushedAfter) {
  UtilTest::TempDir dir;
  fs::create_directory(dir.Path() / "to");
  UtilTest::WriteFile(dir.Path() / "from", "new content");
  UtilTest::WriteFile(dir.Path() / "to" / "file", "old content");
  const Watch watch(dir.Path());
  CopyFileDurably(dir.Path() / "from", dir.Path() / "to" / "file");
  EXPECT_EQ(UtilTest::ReadFile(dir.Path() / "to" / "file"), "new content");
  EXPECT_EQ(watch.Log(), (std::vector<std::string>{"sync to/file.tmp", "rename to/file.tmp to/file", "sync to"}));
}

TEST(DurableFileTest, ACopyWhoseFlushFailsLeavesTheTargetAsItWasAndNoTemporaryFile) {
  UtilTest::TempDir dir;
  UtilTest::WriteFile(dir.Path() / "from", "new content");
  UtilTest::WriteFile(dir.Path() / "file", "old content");
  {
    const Watch watch(dir.Path(), "file.tmp");
    EXPECT_THROW(CopyFileDurably(dir.Path() / "from", dir.Path() / "file"), fs::filesystem_error);
    EXPECT_EQ(Find(watch.Log(), "rename file.tmp file"), -1);
  }
  EXPECT_EQ(UtilTest::ReadFile(dir.Path() / "file"), "old content");
  EXPECT_FALSE(fs::exists(dir.Path() / "file.tmp"));
}

TEST(DurableFileTest, ANewLibraryDatabaseIsFlushedBeforeItIsNamedAndItsFolderAfter) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  fs::create_directories(root);
  {
    const Watch watch(root);
    LibraryTest::OpenLoaded(root).reset();
    const std::vector<std::string> log = watch.Log();
    const int renamed = Find(log, "rename library.db.tmp library.db");
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const int flushed = Find(log, "sync library.db.tmp");
    EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
    EXPECT_GT(Find(log, "sync .", renamed), renamed) << testing::PrintToString(log);
  }
}

TEST(DurableFileTest, ImportedPicturesAreFlushedBeforeTheyAreNamedAndTheirFolderBeforeTheirRowsAreKept) {
  UtilTest::TempDir dir;
  const fs::path pictures = fs::path(KELVO_TESTCAMERA_DIR) / "pictures";
  const fs::path source = dir.Path() / "camera files";
  fs::create_directories(source);
  for (const char* name : {"a", "b"}) {
    fs::copy_file(pictures / "phase-gr-indices.raw", source / (std::string(name) + ".raw"));
    fs::copy_file(pictures / "phase-gr-indices.master.json", source / (std::string(name) + ".json"));
  }
  const fs::path root = dir.Path() / "lib";
  const auto library = LibraryTest::OpenLoaded(root);
  const fs::path group = fs::relative(library->GetImportGroupPath(1), root);
  std::vector<std::string> log;
  {
    const Watch watch(root);
    library->ImportDirectory(source, nullptr, nullptr, nullptr);
    QThreadPool::globalInstance()->waitForDone();
    LibraryTest::Drain(*library);
    log = watch.Log();
  }
  ASSERT_EQ(library->getTotalPicturesCount(), 2);
  int lastRename = -1;
  for (const char* name : {"a.lfp", "b.lfp"}) {
    SCOPED_TRACE(name);
    const std::string target = (group / name).string();
    int renamed = -1;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind("rename ", 0) == 0 && log[i].size() > target.size() &&
          log[i].compare(log[i].size() - target.size() - 1, std::string::npos, " " + target) == 0) {
        renamed = static_cast<int>(i);
      }
    }
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const std::string temporary =
        log[static_cast<std::size_t>(renamed)].substr(7, log[renamed].size() - 8 - target.size());
    const int flushed = Find(log, "sync " + temporary);
    EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
    lastRename = std::max(lastRename, renamed);
  }
  // The folder's entries reach the disk after the last name is given, and
  // before the transaction that keeps the rows (SQLite's journal sync).
  const int folderSynced = Find(log, "sync " + group.string(), lastRename);
  EXPECT_GT(folderSynced, lastRename) << testing::PrintToString(log);
  EXPECT_GT(Find(log, "sync library.db", folderSynced), folderSynced) << testing::PrintToString(log);
}

}  // namespace
