// Importers call the database thread's synchronous operations from their own
// threads while it runs queued jobs; run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

int Count(const fs::path& db, const char* query) {
  Sql sql(db, kSqlOpenReadWrite);
  SqlStatement statement(sql, query);
  EXPECT_EQ(statement.Step(), kSqlRow);
  return statement.ColumnInt(0);
}

TEST(LibraryConcurrentTest, SynchronousCallsFromFourThreadsDuringJobs) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 40;
  constexpr int kJobs = 200;
  UtilTest::TempDir dir;
  std::vector<std::vector<int>> pids(kThreads);
  std::vector<std::vector<int>> gids(kThreads);
  std::atomic<int> jobsRun = 0;
  {
    Library library(dir.Path(), LibraryTest::FakeMetadataReader);
    LibraryDbThread& db = library.GetDbThread();
    std::vector<std::thread> importers;
    for (int t = 0; t < kThreads; ++t) {
      // Picture ids wait until the database is open, so these start during the open.
      importers.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          pids[t].push_back(library.NextPid());
          gids[t].push_back(db.CreateImportGroup());
          db.IsPictureImported("camera-" + std::to_string(i));
        }
      });
    }
    for (int i = 0; i < kJobs; ++i) {
      db.Enqueue([&db, &jobsRun, i](Sql& sql) {
        SqlStatement insert(sql, "INSERT OR IGNORE INTO imported_pictures VALUES(?)");
        ASSERT_EQ(insert.BindText(1, "camera-" + std::to_string(i % kCalls)), kSqlOk);
        ASSERT_EQ(insert.Step(), kSqlDone);
        // A job may queue further jobs.
        if (i % 50 == 0) db.Enqueue([&jobsRun](Sql&) { ++jobsRun; });
        ++jobsRun;
      });
    }
    for (std::thread& importer : importers) importer.join();
  }
  EXPECT_EQ(jobsRun, kJobs + kJobs / 50);

  std::vector<int> allPids;
  std::vector<int> allGids;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(std::is_sorted(pids[t].begin(), pids[t].end()));
    allPids.insert(allPids.end(), pids[t].begin(), pids[t].end());
    allGids.insert(allGids.end(), gids[t].begin(), gids[t].end());
  }
  std::sort(allPids.begin(), allPids.end());
  std::sort(allGids.begin(), allGids.end());
  std::vector<int> want(kThreads * kCalls);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(allPids, want);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(allGids, want);
  for (const int gid : allGids) {
    EXPECT_TRUE(fs::is_directory(dir.Path() / "images" / GetImportGroupFolder(gid))) << gid;
  }
  const fs::path db = dir.Path() / "library.db";
  EXPECT_EQ(Count(db, "SELECT count(*) FROM import_groups"), kThreads * kCalls);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM imported_pictures"), kCalls);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
