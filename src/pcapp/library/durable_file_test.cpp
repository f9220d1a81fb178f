// Flushes and renames, in their order, when a file takes its name: the
// bytes before the rename, the folder after it.

#include "pcapp/library/durable_file.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <filesystem>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "util/file_operation_log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using UtilTest::FileOperationLog;

TEST(DurableFileTest, ACopyIsFlushedBeforeItTakesItsNameAndTheNameIsFlushedAfter) {
  UtilTest::TempDir dir;
  fs::create_directory(dir.Path() / "to");
  UtilTest::WriteFile(dir.Path() / "from", "new content");
  UtilTest::WriteFile(dir.Path() / "to" / "file", "old content");
  const FileOperationLog operations(dir.Path());
  CopyFileDurably(dir.Path() / "from", dir.Path() / "to" / "file");
  EXPECT_EQ(UtilTest::ReadFile(dir.Path() / "to" / "file"), "new content");
  EXPECT_EQ(operations.Entries(), (std::vector<std::string>{"sync to/file.tmp", "rename to/file.tmp to/file", "sync to"}));
}

TEST(DurableFileTest, ACopyWhoseFlushFailsLeavesTheTargetAsItWasAndNoTemporaryFile) {
  UtilTest::TempDir dir;
  UtilTest::WriteFile(dir.Path() / "from", "new content");
  UtilTest::WriteFile(dir.Path() / "file", "old content");
  {
    const FileOperationLog operations(dir.Path(), "file.tmp");
    EXPECT_THROW(CopyFileDurably(dir.Path() / "from", dir.Path() / "file"), fs::filesystem_error);
    EXPECT_EQ(FileOperationLog::Find(operations.Entries(), "rename file.tmp file"), -1);
  }
  EXPECT_EQ(UtilTest::ReadFile(dir.Path() / "file"), "old content");
  EXPECT_FALSE(fs::exists(dir.Path() / "file.tmp"));
}

// `name`, written as "NAME.tmp" in the log's folder, was flushed before it
// took its name, and the folder after.
void ExpectFlushedNamedThenFolderFlushed(const std::vector<std::string>& log, const std::string& name) {
  const int renamed = FileOperationLog::Find(log, "rename " + name + ".tmp " + name);
  ASSERT_GE(renamed, 0) << testing::PrintToString(log);
  const int flushed = FileOperationLog::Find(log, "sync " + name + ".tmp");
  EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
  EXPECT_GT(FileOperationLog::Find(log, "sync .", renamed), renamed) << testing::PrintToString(log);
}

TEST(DurableFileTest, ANewLibraryDatabaseIsFlushedBeforeItIsNamedAndItsFolderAfter) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  fs::create_directories(root);
  {
    const FileOperationLog operations(root);
    LibraryTest::OpenLoaded(root).reset();
    ExpectFlushedNamedThenFolderFlushed(operations.Entries(), "library.db");
  }
}

TEST(DurableFileTest, TheBackupOfAnOpenedDatabaseIsFlushedBeforeItIsNamedAndItsFolderAfter) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  fs::create_directories(root);
  LibraryTest::OpenLoaded(root).reset();
  // Each later start copies the database it opened over the last backup.
  {
    const FileOperationLog operations(root);
    LibraryTest::OpenLoaded(root).reset();
    ExpectFlushedNamedThenFolderFlushed(operations.Entries(), "library.bkp");
  }
  EXPECT_EQ(UtilTest::ReadFile(root / "library.bkp"), UtilTest::ReadFile(root / "library.db"));
}

// A folder of the camera's files "a" and "b" to import, in `dir`.
fs::path FolderOfCameraFiles(const fs::path& dir) {
  const fs::path pictures = fs::path(KELVO_TESTCAMERA_DIR) / "pictures";
  const fs::path source = dir / "camera files";
  fs::create_directories(source);
  for (const char* name : {"a", "b"}) {
    fs::copy_file(pictures / "phase-gr-indices.raw", source / (std::string(name) + ".raw"));
    fs::copy_file(pictures / "phase-gr-indices.master.json", source / (std::string(name) + ".json"));
  }
  return source;
}

TEST(DurableFileTest, ImportedPicturesAreFlushedBeforeTheyAreNamedAndTheirFolderBeforeTheirRowsAreKept) {
  UtilTest::TempDir dir;
  const fs::path source = FolderOfCameraFiles(dir.Path());
  const fs::path root = dir.Path() / "lib";
  const auto library = LibraryTest::OpenLoaded(root);
  const fs::path group = fs::relative(library->GetImportGroupPath(1), root);
  std::vector<std::string> log;
  {
    const FileOperationLog operations(root);
    library->ImportDirectory(source, nullptr, nullptr, nullptr);
    QThreadPool::globalInstance()->waitForDone();
    LibraryTest::Drain(*library);
    log = operations.Entries();
  }
  ASSERT_EQ(library->getTotalPicturesCount(), 2);
  int lastRename = -1;
  for (const char* name : {"a.lfp", "b.lfp"}) {
    SCOPED_TRACE(name);
    std::string temporary;
    const int renamed = FileOperationLog::FindRenameTo(log, (group / name).string(), &temporary);
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const int flushed = FileOperationLog::Find(log, "sync " + temporary);
    EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
    lastRename = std::max(lastRename, renamed);
  }
  // The folder's entries reach the disk after the last name is given, and
  // before the transaction that keeps the rows (SQLite's journal sync).
  const int folderSynced = FileOperationLog::Find(log, "sync " + group.string(), lastRename);
  EXPECT_GT(folderSynced, lastRename) << testing::PrintToString(log);
  EXPECT_GT(FileOperationLog::Find(log, "sync library.db", folderSynced), folderSynced) << testing::PrintToString(log);
}

// An imported picture whose bytes could not be flushed is left out: it gets
// no row and leaves no file, under its name or a temporary one, while the
// picture beside it is imported.
TEST(DurableFileTest, AnImportedPictureWhoseFlushFailsIsLeftOutWithoutARowOrAFile) {
  UtilTest::TempDir dir;
  const fs::path source = FolderOfCameraFiles(dir.Path());
  const fs::path root = dir.Path() / "lib";
  {
    const auto library = LibraryTest::OpenLoaded(root);
    const fs::path group = library->GetImportGroupPath(1);
    {
      FileOperationLog operations(root);
      operations.FailSyncsStartingWith((fs::relative(group, root) / "b.").string());
      library->ImportDirectory(source, nullptr, nullptr, nullptr);
      QThreadPool::globalInstance()->waitForDone();
      LibraryTest::Drain(*library);
    }
    EXPECT_EQ(library->getTotalPicturesCount(), 1);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(group)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"a.lfp"});
  }
  EXPECT_EQ(LibraryTest::OpenLoaded(root)->getTotalPicturesCount(), 1);
}

}  // namespace
