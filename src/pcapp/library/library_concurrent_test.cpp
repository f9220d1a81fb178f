// Importers call the database thread's synchronous operations from their own
// threads while it runs queued jobs, and pictures are stored, changed and
// moved between stories on several threads at once; run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/util_test_support.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: the memory of the calls it posts
// from one thread and delivers or frees on another, under its own
// futex-based locks, looks unordered to it. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }
#endif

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

// Returns once every job queued so far has run. Not through Qt's event queue,
// whose ordering the checker cannot see.
void WaitForJobs(Library& library) {
  std::promise<void> served;
  library.GetDbThread().Enqueue([&served](Sql&) { served.set_value(); });
  served.get_future().wait();
}

// Runs `work` on a thread while this thread, the stories' own, applies their
// changes and runs `each` between turns.
void WhileServingTheModel(const std::vector<std::function<void()>>& work, const std::function<void()>& each = {}) {
  std::atomic<int> running = static_cast<int>(work.size());
  std::vector<std::thread> threads;
  for (const auto& w : work) {
    threads.emplace_back([&running, &w] {
      w();
      --running;
    });
  }
  while (running > 0) {
    QCoreApplication::processEvents();
    if (each) each();
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  QCoreApplication::processEvents();
}

// Each story's model shows its list, each picture at its row, and its
// counts match its pictures' flags.
void ExpectConsistent(const Event& story) {
  ASSERT_EQ(story.rowCount(), story.GetPictureCount());
  int stars = 0;
  int parallax = 0;
  for (int i = 0; i < story.rowCount(); ++i) {
    const PictureHandle picture = story.GetPictureAt(i);
    EXPECT_EQ(picture->GetRow(), i);
    EXPECT_EQ(picture->GetEvent().get(), &story);
    stars += picture->IsStarred() ? 1 : 0;
    parallax += picture->IsParallaxEnabled() ? 1 : 0;
  }
  EXPECT_EQ(story.GetNumberStars(), stars);
  EXPECT_EQ(story.GetNumberParallax(), parallax);
}

// The stored (eid, row) of every picture.
std::map<int, std::string> StoredPlaces(const fs::path& db) {
  std::map<int, std::string> places;
  for (const std::string& row : LibraryTest::QueryRows(db, "SELECT pid, eid, row FROM pictures")) {
    const std::size_t bar = row.find('|');
    places[std::stoi(row.substr(0, bar))] = row.substr(bar + 1);
  }
  return places;
}

TEST(LibraryConcurrentTest, CommitsOfNewStoriesRaceMovesRemovalsAndFlagChanges) {
  constexpr int kPictures = 24;
  constexpr int kRounds = 15;
  UtilTest::TempDir dir;
  Library library(dir.Path(), LibraryTest::FakeMetadataReader);
  const EventHandle stories[] = {EventHandle(new Event(&library)), EventHandle(new Event(&library))};
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < kPictures; ++i) {
    pictures.emplace_back(new Picture(stories[0].get(), 1, "IMG_" + std::to_string(i) + ".lfp", i % 3 == 0, 0));
    pictures.back()->SetImportId("camera-" + std::to_string(i));
    pictures.back()->MarkImported();
  }
  std::atomic<bool> moving = true;
  WhileServingTheModel({
      // The database thread commits what the GUI queues...
      [&] {
        while (moving) {
          for (const PictureHandle& p : pictures) p->Save();
          // One round at a time, so that the queue does not grow without end.
          WaitForJobs(library);
        }
      },
      // ...while an importer commits under the database mutex...
      [&] {
        while (moving) {
          for (const PictureHandle& p : pictures) library.SavePictureLocked(*p);
        }
      },
      // ...and a worker changes flags that the stories count.
      [&] {
        for (int round = 0; moving; ++round) {
          for (const PictureHandle& p : pictures) {
            p->SetParallaxEnabled(round % 2 == 0);
            p->SetData(37, (round + p->GetPid()) % 3 == 0);
            p->SetProgress(static_cast<float>(round));
          }
        }
      },
      // The stories' own thread moves and removes pictures meanwhile.
      [&] {
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t i = 0; i < pictures.size(); ++i) {
            const PictureHandle& p = pictures[i];
            const EventHandle from = p->GetEvent();
            if (!from) continue;
            const EventHandle to = from == stories[0] ? stories[1] : stories[0];
            if ((i + round) % 5 == 0) {
              from->RemovePicture(p);
              to->InsertPictures({p}, 0);
            } else {
              int index = static_cast<int>(i % 4);
              from->TakePicture(p, &index);
              to->InsertPictures({p}, std::min(index, to->GetPictureCount()));
            }
          }
        }
        moving = false;
      },
  });
  for (const PictureHandle& p : pictures) p->Save();
  WaitForJobs(library);
  QCoreApplication::processEvents();

  const fs::path db = dir.Path() / "library.db";
  // Each story was inserted once at most, whichever commit came first (one
  // may have lost its pictures before any of them was stored).
  int storedStories = 0;
  for (const EventHandle& story : stories) storedStories += story->GetEid() != -1 ? 1 : 0;
  EXPECT_EQ(Count(db, "SELECT count(*) FROM events"), storedStories);
  EXPECT_NE(stories[0]->GetEid(), stories[1]->GetEid());
  EXPECT_EQ(Count(db, "SELECT count(*) FROM imported_pictures"), kPictures);
  const std::map<int, std::string> places = StoredPlaces(db);
  ASSERT_EQ(places.size(), static_cast<std::size_t>(kPictures));
  for (const EventHandle& story : stories) {
    ExpectConsistent(*story);
    for (int i = 0; i < story->GetPictureCount(); ++i) {
      const int pid = story->GetPictureAt(i)->GetPid();
      EXPECT_EQ(places.at(pid), std::to_string(story->GetEid()) + "|" + std::to_string(i)) << "pid " << pid;
      EXPECT_EQ(library.GetPicture(pid), story->GetPictureAt(i));
    }
  }
}

TEST(LibraryConcurrentTest, TwoImportersStorePicturesAtOnceWhileJobsRun) {
  constexpr int kPictures = 30;
  UtilTest::TempDir dir;
  Library library(dir.Path(), LibraryTest::FakeMetadataReader);
  // Made here: the checker cannot see the ordering of Qt's own event queue,
  // through which a story made on another thread would first reach this one.
  const EventHandle imported[2] = {EventHandle(new Event(&library)), EventHandle(new Event(&library))};
  // Import groups are made only once the library is open.
  WaitForJobs(library);
  const auto importer = [&](int which) {
    return [&, which] {
      const EventHandle& story = imported[which];
      story->SetTitle("Import " + std::to_string(which));
      const int gid = library.GetDbThread().CreateImportGroup();
      for (int i = 0; i < kPictures; ++i) {
        const PictureHandle p(new Picture(story.get(), gid, "IMG_" + std::to_string(i) + ".lfp", false, 0));
        EXPECT_EQ(p->GetRow(), i);
        p->SetDate(QDateTime::currentDateTime());
        p->SetIso(100 * i);
        p->SetImportId(std::to_string(which) + "-" + std::to_string(i));
        library.SavePictureLocked(*p);
        p->MarkImported();
        p->SetTurns(i % 4);
        p->Save();
      }
    };
  };
  WhileServingTheModel({importer(0), importer(1), [&] {
                          // Jobs that read every registered picture run in between.
                          for (int i = 0; i < 200; ++i) {
                            library.GetDbThread().Enqueue([&library](Sql&) {
                              for (int pid = 0; pid < 2 * kPictures; ++pid) {
                                if (const PictureHandle p = library.GetPicture(pid)) p->GetData(47);
                              }
                            });
                          }
                        }});
  WaitForJobs(library);
  QCoreApplication::processEvents();
  const fs::path db = dir.Path() / "library.db";
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pictures"), 2 * kPictures);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM imported_pictures"), 2 * kPictures);
  EXPECT_EQ(Count(db, "SELECT count(DISTINCT eid) FROM pictures"), 2);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pictures WHERE turns = row % 4"), 2 * kPictures);
  for (const EventHandle& story : imported) {
    ASSERT_TRUE(story);
    ExpectConsistent(*story);
    EXPECT_EQ(story->rowCount(), kPictures);
  }
}

// The model's stories in order, each knowing its row.
std::vector<Event*> ShownStories(const Library& library) {
  std::vector<Event*> stories;
  for (int row = 0; row < library.rowCount(); ++row) {
    auto* story = qobject_cast<Event*>(library.data(library.index(row), 43).value<QObject*>());
    EXPECT_EQ(story->GetRow(), row);
    stories.push_back(story);
  }
  return stories;
}

TEST(LibraryConcurrentTest, StoriesInsertedFromImportersReachTheModelOnItsThreadWhileItMovesThem) {
  constexpr int kThreads = 3;
  constexpr int kStories = 8;
  UtilTest::TempDir dir;
  Library library(dir.Path(), LibraryTest::FakeMetadataReader);
  QAbstractItemModelTester tester(&library, QAbstractItemModelTester::FailureReportingMode::Fatal);
  WaitForJobs(library);
  QCoreApplication::processEvents();
  std::atomic<int> inserted = 0;
  std::vector<std::function<void()>> work;
  for (int t = 0; t < kThreads; ++t) {
    work.emplace_back([&, t] {
      const int gid = library.GetDbThread().CreateImportGroup();
      for (int i = 0; i < kStories; ++i) {
        // As an import does: a story of its own, its pictures stored, then
        // the story inserted (at the top, or anywhere).
        const EventHandle story(new Event(&library));
        story->SetTitle("T" + std::to_string(t) + "-" + std::to_string(i));
        const PictureHandle p(new Picture(story.get(), gid, "IMG_" + std::to_string(i) + ".lfp", false, 0));
        p->MarkImported();
        library.SavePictureLocked(*p);
        library.InsertEvent(story, i % 2 == 0 ? 0 : -1);
        ++inserted;
      }
    });
  }
  // The model's own thread moves stories meanwhile, at a pace that leaves
  // the database thread time for the importers' calls.
  int moves = 0;
  WhileServingTheModel(work, [&] {
    const int rows = library.rowCount();
    if (rows < 2 || moves >= 5 * inserted) return;
    ++moves;
    library.moveEvent(library.data(library.index(rows - 1), 43), 0);
  });
  WaitForJobs(library);
  QCoreApplication::processEvents();
  ASSERT_EQ(library.rowCount(), kThreads * kStories);
  const std::vector<Event*> shown = ShownStories(library);
  std::vector<std::string> titles;
  for (const Event* story : shown) titles.push_back(story->GetTitle());
  // Stored as shown: the order, and each story with its picture.
  EXPECT_EQ(LibraryTest::QueryRows(dir.Path() / "library.db", "SELECT title FROM events ORDER BY row;"), titles);
  EXPECT_EQ(Count(dir.Path() / "library.db", "SELECT count(DISTINCT eid) FROM pictures"), kThreads * kStories);
  for (const Event* story : shown) EXPECT_EQ(story->rowCount(), 1);
}

TEST(LibraryConcurrentTest, TwoFolderImportsAtOnceMakeTwoStories) {
  constexpr int kPictures = 8;
  UtilTest::TempDir dir;
  const fs::path folders[] = {dir.Path() / "first", dir.Path() / "second"};
  for (const fs::path& folder : folders) {
    for (int i = 0; i < kPictures; ++i) {
      LibraryTest::WritePictureFile(folder / ("p" + std::to_string(i) + ".raw"), std::string(1000 + i, 'r'));
      LibraryTest::WritePictureFile(folder / ("p" + std::to_string(i) + ".json"), "{}");
    }
  }
  Library library(dir.Path() / "lib", LibraryTest::FakeMetadataReader);
  QAbstractItemModelTester tester(&library, QAbstractItemModelTester::FailureReportingMode::Fatal);
  for (const fs::path& folder : folders) library.ImportDirectory(folder);
  // Waited for through the library's own hand-offs: Qt's queued signals
  // and its pool's waits are hidden from the thread checker.
  while (library.rowCount() < 2 || QThreadPool::globalInstance()->activeThreadCount() > 0) {
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  WaitForJobs(library);
  QCoreApplication::processEvents();
  const std::vector<Event*> shown = ShownStories(library);
  ASSERT_EQ(shown.size(), 2u);
  std::set<int> groups;
  for (const Event* story : shown) {
    ASSERT_EQ(story->rowCount(), kPictures);
    for (int i = 0; i < kPictures; ++i) groups.insert(story->GetPictureAt(i)->GetGid());
  }
  EXPECT_EQ(groups, (std::set<int>{1, 2}));
  EXPECT_EQ(Count(dir.Path() / "lib" / "library.db", "SELECT count(*) FROM pictures"), 2 * kPictures);
}

TEST(LibraryConcurrentTest, TheLibraryClosesWhileItsStoriesLoad) {
  UtilTest::TempDir dir;
  std::string sql = "INSERT INTO import_groups(gid) VALUES(1);";
  for (int eid = 1; eid <= 60; ++eid) {
    sql += "INSERT INTO events(eid, title, row) VALUES(" + std::to_string(eid) + ", 'S', " + std::to_string(eid) + ");";
    for (int k = 0; k < 5; ++k) {
      sql += "INSERT INTO pictures(gid, eid, name, row) VALUES(1, " + std::to_string(eid) + ", 'p.lfp', " +
             std::to_string(k) + ");";
    }
  }
  const fs::path root = dir.Path() / "lib";
  {
    Library library(root, LibraryTest::FakeMetadataReader);
    WaitForJobs(library);
  }
  LibraryTest::RunSqlite(root / "library.db", sql);
  for (int round = 0; round < 3; ++round) {
    Library library(root, LibraryTest::FakeMetadataReader);
    // An importer inserts a story meanwhile; the library goes at once after
    // it, with the load still queued or running.
    std::thread importer([&library] { library.InsertEvent(EventHandle(new Event(&library)), 0); });
    importer.join();
  }
  // Nothing waited for the model's thread: the loop ended.
  EXPECT_EQ(Count(root / "library.db", "SELECT count(*) FROM events"), 60);
}

// Deleted pictures whose last handles go on four threads while the library
// closes: each picture's files go once, by the close or by its last handle,
// and the pictures kept keep theirs.
TEST(LibraryConcurrentTest, TheCloseRemovesDeletedPicturesWhileTheirLastHandlesGoElsewhere) {
  constexpr int kPictures = 200;
  UtilTest::TempDir dir;
  std::string sql =
      "BEGIN; INSERT INTO import_groups(gid) VALUES(1); INSERT INTO events(eid, title, row) VALUES(1, 'S', 0);";
  for (int pid = 1; pid <= kPictures; ++pid) {
    sql += "INSERT INTO pictures(pid, gid, eid, name, row) VALUES(" + std::to_string(pid) + ", 1, 1, 'p" +
           std::to_string(pid) + ".lfp', " + std::to_string(pid - 1) + ");";
  }
  sql += "COMMIT;";
  const fs::path root = LibraryTest::MakeFilledLibrary(dir.Path() / "lib", sql);
  Library library(root, LibraryTest::FakeMetadataReader);
  WaitForJobs(library);
  WaitForJobs(library);
  std::vector<std::vector<PictureHandle>> held(4);
  for (int pid = 1; pid <= kPictures; ++pid) {
    const PictureHandle picture = library.GetPicture(pid);
    ASSERT_TRUE(picture);
    LibraryTest::WritePictureFile(library.GetThumbnailPath(pid), "thumbnail");
    if (pid % 5 == 0) continue;
    held[static_cast<std::size_t>(pid % 4)].push_back(picture);
    // Taken out of the story first: the deletion is then one job, not a
    // rewrite of the story's order too.
    picture->GetEvent()->TakePicture(picture);
    library.DeletePicture(picture);
  }
  // The deletions' jobs hold handles too until they have run.
  WaitForJobs(library);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::vector<PictureHandle>& handles : held) {
    threads.emplace_back([&go, &handles] {
      while (!go.load()) std::this_thread::yield();
      while (!handles.empty()) handles.pop_back();
    });
  }
  go = true;
  library.Close();
  for (std::thread& thread : threads) thread.join();
  for (int pid = 1; pid <= kPictures; ++pid) {
    SCOPED_TRACE(pid);
    const bool kept = pid % 5 == 0;
    EXPECT_EQ(fs::exists(root / "images" / "01" / ("p" + std::to_string(pid) + ".lfp")), kept);
    EXPECT_EQ(fs::exists(library.GetThumbnailPath(pid)), kept);
  }
  EXPECT_EQ(Count(root / "library.db", "SELECT count(*) FROM pictures"), kPictures / 5);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  setenv("LC_ALL", "C", 1);
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
