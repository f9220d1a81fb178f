// What reaches the disk, and in what order, when an export writes a file:
// its bytes under the partial name before it takes its own, the folder's
// entries after.

#include "pcapp/processing/export_controller.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pcapp/library/picture.h"
#include "util/file_operation_log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using UtilTest::FileOperationLog;

// Runs each kind of export job directly on this thread, then compares the positions of its flush,
// rename and folder flush in the recorded log.
TEST(ExportDurableTest, AnExportedFileIsFlushedBeforeItTakesItsNameAndItsFolderAfter) {
  UtilTest::TempDir dir;
  const fs::path file = dir.Path() / "IMG_0.lfp";
  std::ofstream(file) << "picture 0";
  const std::vector<PictureHandle> pictures{PictureHandle(new Picture(file))};
  // The folder must exist beforehand: the light-field export takes its destination as a folder
  // only when it is one, and otherwise as the file itself.
  fs::create_directories(dir.Path() / "out");
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(Qt::red);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string target;  // below the folder "out"
  };
  const Case cases[] = {
      {"light-field export",
       [&] {
         ExportControllerWorkers::Export job(pictures, "Pic_", dir.Path() / "out", 1);
         // The job lives on the stack, so nothing may delete it after the run.
         job.setAutoDelete(false);
         job.run();
       },
       "Pic_0.lfp"},
      {"JPEG write",
       [&] {
         ExportControllerWorkers::ExportJPEG job(image, dir.Path() / "out" / "Pic_0.jpg", 0);
         job.setAutoDelete(false);
         job.run();
       },
       "Pic_0.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    {
      // Records only while the job runs; the scope ends before the checks look at the files.
      const FileOperationLog operations(dir.Path());
      c.run();
      log = operations.Entries();
    }
    ASSERT_TRUE(fs::is_regular_file(dir.Path() / "out" / c.target));
    std::string partial;
    // The rename also yields the partial name, so the test need not know how it is formed.
    const int renamed = FileOperationLog::FindRenameTo(log, "out/" + c.target, &partial);
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    // With the flush at 3 and the rename at 4 this passes; a missing flush gives a negative
    // position and fails.
    const int flushed = FileOperationLog::Find(log, "sync " + partial);
    EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
    // The search starts at the rename, so an earlier flush of the folder does not count.
    EXPECT_GT(FileOperationLog::Find(log, "sync out", renamed), renamed) << testing::PrintToString(log);
  }
}

}  // namespace
