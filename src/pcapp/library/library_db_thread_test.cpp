#include "pcapp/library/library_db_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/file_operation_log.h"
#include "util/log.h"
#include "util/log_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Drain;
using LibraryTest::FakeMetadataReader;
using LibraryTest::QueryRows;
using LibraryTest::RunSqlite;
using LibraryTest::SignalLog;
using LibraryTest::WritePictureFile;

// Opens and closes the library in `root` once.
void StartOnce(const fs::path& root) {
  Library library(root, FakeMetadataReader);
  Drain(library);
}

// A library at version 23 holding `rows`, with its backup.
void MakeLibrary(const fs::path& root, const std::string& rows = "") {
  StartOnce(root);
  if (!rows.empty()) RunSqlite(root / "library.db", rows);
  StartOnce(root);
}

const std::string kOneStory =
    "INSERT INTO events(eid, title, row) VALUES(5, 'Trip', 0);"
    "INSERT INTO import_groups(gid) VALUES(1);"
    "INSERT INTO pictures(pid, gid, eid, name) VALUES(1, 1, 5, 'picture0001.lfp');";

void Garble(const fs::path& file) {
  std::string bytes = UtilTest::ReadFile(file);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  UtilTest::WriteFile(file, bytes);
}

using UtilTest::ReadLog;

TEST(LibraryDbThreadTest, OpeningOutcomesAsSignals) {
  struct Scenario {
    const char* name;
    std::function<void(const fs::path&)> setup;
    QStringList expected;  // including what the story load and the one queued job cause
    bool jobRuns;          // the queued job ran on a connection
    bool open;             // picture ids and import groups are available
    std::function<void(const fs::path&)> check;
  };
  const auto version = [](int stored) {
    return [stored](const fs::path& root) {
      MakeLibrary(root);
      RunSqlite(root / "library.db", "UPDATE schema_version SET version = " + std::to_string(stored) + ";");
    };
  };
  const Scenario scenarios[] = {
      {"first start",
       [](const fs::path&) {},
       {},
       true,
       true,
       [](const fs::path& root) {
         EXPECT_TRUE(fs::is_directory(root / "thumbs"));
         EXPECT_TRUE(fs::is_directory(root / "images"));
         EXPECT_EQ(QueryRows(root / "library.db", "SELECT version FROM schema_version;"),
                   std::vector<std::string>{"22"});
         EXPECT_FALSE(fs::exists(root / "library.bkp"));
       }},
      {"second start",
       [](const fs::path& root) {
         StartOnce(root);
         UtilTest::WriteFile(root / "library.bkp", "an older backup");
       },
       {},
       true,
       true,
       [](const fs::path& root) {
         EXPECT_EQ(QueryRows(root / "library.bkp", "SELECT version FROM schema_version;"),
                   std::vector<std::string>{"23"});
       }},
      {"database deleted, backup kept",
       [](const fs::path& root) {
         MakeLibrary(root, kOneStory);
         fs::remove(root / "library.db");
       },
       {"libraryRestoringPictures", "libraryRestoredPictures(0)"},
       true,
       true,
       [](const fs::path& root) {
         EXPECT_EQ(QueryRows(root / "library.db", "SELECT pid, name FROM pictures;"),
                   std::vector<std::string>{"1|picture0001.lfp"});
         // The backup is not refreshed from a restored database.
         EXPECT_EQ(QueryRows(root / "library.bkp", "SELECT count(*) FROM events;"), std::vector<std::string>{"1"});
       }},
      {"database damaged, no backup",
       [](const fs::path& root) {
         fs::create_directories(root);
         UtilTest::WriteFile(root / "library.db", std::string(8192, 'x'));
       },
       {"libraryLoadError", "libraryLoadError", "libraryLoadError", "libraryLoadError"},
       false,
       false,
       nullptr},
      {"database damaged, backup kept",
       [](const fs::path& root) {
         MakeLibrary(root, kOneStory);
         Garble(root / "library.db");
       },
       {"libraryRestoringPictures", "libraryRestoredPictures(0)"},
       true,
       true,
       [](const fs::path& root) {
         EXPECT_EQ(QueryRows(root / "library.db", "PRAGMA integrity_check; SELECT name FROM pictures;"),
                   (std::vector<std::string>{"ok", "picture0001.lfp"}));
       }},
      {"newer version", version(24), {"libraryNewerVersion"}, false, false, nullptr},
      {"version 0", version(0), {"fullLibraryReprocess", "libraryLoadError"}, true, false, nullptr},
      // Version 15 again: step 17 adds a column that exists already. The
      // file is sound, so the backup does not replace it.
      {"a migration statement fails on a sound file, backup kept",
       version(15),
       {"fullLibraryReprocess", "libraryLoadError"},
       true,
       false,
       [](const fs::path& root) {
         EXPECT_EQ(QueryRows(root / "library.db", "SELECT version FROM schema_version;"),
                   std::vector<std::string>{"16"});
       }},
      {"backup cannot be replaced",
       [](const fs::path& root) {
         MakeLibrary(root);
         fs::remove(root / "library.bkp");
         WritePictureFile(root / "library.bkp" / "inside", "");
       },
       {"diskWriteError"},
       true,
       true,
       nullptr},
      {"library folder is a file",
       [](const fs::path& root) { UtilTest::WriteFile(root, "not a folder"); },
       {"libraryLoadError", "libraryLoadError", "libraryLoadError", "libraryLoadError"},
       false,
       false,
       nullptr},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    UtilTest::TempDir dir;
    const fs::path root = dir.Path() / "lib";
    s.setup(root);
    const std::optional<std::string> before = fs::is_regular_file(root / "library.db")
                                                  ? std::optional(UtilTest::ReadFile(root / "library.db"))
                                                  : std::nullopt;
    std::atomic<bool> ran = false;
    QStringList emitted;
    {
      Library library(root, FakeMetadataReader);
      SignalLog log(library);
      QSignalSpy newer(&library, &Library::libraryNewerVersion);
      // A library that refuses its jobs may refuse this one already: its
      // open can end before the job is queued.
      try {
        library.GetDbThread().Enqueue([&ran](Sql& sql) {
          sql.ExecuteScript("SELECT 1;");
          ran = true;
        });
      } catch (const SqlError&) {
        EXPECT_TRUE(s.expected.contains("libraryNewerVersion")) << "a job refused";
      }
      if (s.expected.contains("libraryNewerVersion")) {
        ASSERT_TRUE(newer.wait(60000));
        // No job can run any more: a new one is refused, not lost in silence.
        EXPECT_THROW(library.GetDbThread().Enqueue([](Sql&) {}), SqlError);
      } else {
        Drain(library);
      }
      EXPECT_FALSE(library.GetDbThread().IsPictureImported("cam-1"));
      if (s.open) {
        const int pid = library.NextPid();
        EXPECT_EQ(library.NextPid(), pid + 1);
        const int gid = library.GetDbThread().CreateImportGroup();
        EXPECT_TRUE(fs::is_directory(library.GetImportGroupPath(gid)));
      } else {
        EXPECT_THROW(library.NextPid(), SqlError);
      }
      if (!s.jobRuns && s.expected != QStringList{"libraryNewerVersion"}) {
        EXPECT_THROW(library.GetDbThread().CreateImportGroup(), SqlError);
      }
      emitted = log.names;
    }
    EXPECT_EQ(emitted, s.expected);
    EXPECT_EQ(ran, s.jobRuns);
    if (s.expected == QStringList{"libraryNewerVersion"}) {
      ASSERT_TRUE(before.has_value());
      EXPECT_EQ(UtilTest::ReadFile(root / "library.db"), *before);
      EXPECT_FALSE(fs::exists(root / "library.bkp") && UtilTest::ReadFile(root / "library.bkp") == *before);
    }
    if (s.check) s.check(root);
  }
}

TEST(LibraryDbThreadTest, JobsRunInOrderAndAllRunBeforeTheThreadEnds) {
  UtilTest::TempDir dir;
  std::vector<int> order;
  std::atomic<int> failures = 0;
  {
    Library library(dir.Path(), FakeMetadataReader);
    QObject::connect(&library, &Library::libraryLoadError, [&failures] { ++failures; });
    for (int i = 0; i < 50; ++i) {
      library.GetDbThread().Enqueue([&order, i](Sql& sql) {
        order.push_back(i);
        if (i == 10) sql.ExecuteScript("INSERT INTO nope VALUES(1);");
        if (i == 20) throw std::runtime_error("not a database failure");
      });
    }
    library.GetDbThread().Enqueue(LibraryDbThread::Job());
    Drain(library);
    for (int i = 50; i < 100; ++i) library.GetDbThread().Enqueue([&order, i](Sql&) { order.push_back(i); });
  }
  std::vector<int> all(100);
  for (int i = 0; i < 100; ++i) all[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, all);
  // The SqlError, the other exception and the empty job each reach the user.
  EXPECT_EQ(failures, 3);
  EXPECT_NE(ReadLog().find("SqlError: SQLite3 error: no such table: nope"), std::string::npos);
}

TEST(LibraryDbThreadTest, SynchronousCallsRightAfterTheStartWaitForTheOpen) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    UtilTest::TempDir dir;
    Library library(dir.Path() / "lib", FakeMetadataReader);
    // Called before the thread had a chance to open the database.
    EXPECT_FALSE(library.GetDbThread().IsPictureImported("cam-1"));
    EXPECT_EQ(library.GetDbThread().CreateImportGroup(), 1);
    EXPECT_TRUE(fs::is_directory(library.GetImportGroupPath(1)));
  }
}

// The calls of other threads made while the database thread is still
// opening (held here as it flushes the database it makes) wait for the open
// to end, then answer from the opened database.
TEST(LibraryDbThreadTest, CallsMadeWhileTheOpenIsUnderWayWaitForIt) {
  struct Case {
    const char* name;
    std::function<std::string(LibraryDbThread&)> call;
    std::string want;
  };
  const Case cases[] = {
      {"NextPid", [](LibraryDbThread& t) { return std::to_string(t.NextPid()); }, "0"},
      {"CreateImportGroup", [](LibraryDbThread& t) { return std::to_string(t.CreateImportGroup()); }, "1"},
      {"IsPictureImported", [](LibraryDbThread& t) { return std::string(t.IsPictureImported("cam-1") ? "yes" : "no"); },
       "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    UtilTest::FileOperationLog operations(dir.Path());
    operations.OnSync("lib/library.db.tmp", [&] {
      if (held.exchange(true)) return;
      entered.set_value();
      released.wait();
    });
    Library library(dir.Path() / "lib", FakeMetadataReader);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::future<std::string> answer =
        std::async(std::launch::async, [&] { return c.call(library.GetDbThread()); });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "answered before the database was open";
    release.set_value();
    EXPECT_EQ(answer.get(), c.want);
  }
}

TEST(LibraryDbThreadTest, PictureIdsFollowTheLargestStoredIdUntilTheyRunOut) {
  struct Case {
    const char* largest;
    std::optional<int> next;
  };
  const Case cases[] = {
      {"41", 42}, {"2147483646", 2147483647}, {"2147483647", std::nullopt}, {"5000000000", std::nullopt}, {"-7", -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    UtilTest::TempDir dir;
    MakeLibrary(dir.Path(),
                std::string("INSERT INTO pictures(pid, gid, eid, name) VALUES(") + c.largest + ", 1, 1, 'p.lfp');");
    Library library(dir.Path(), FakeMetadataReader);
    if (c.next) {
      EXPECT_EQ(library.NextPid(), *c.next);
    } else {
      EXPECT_THROW(library.NextPid(), SqlError);
    }
  }
}

// Folders below images/ and what the walk makes of them: group numbers from
// the folder names, derived files, loose files and a loop of links left out.
TEST(LibraryDbThreadTest, RestoreWalkAddsUnknownPicturesToANewStoryOnTop) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path();
  const fs::path images = root / "images";
  MakeLibrary(root, kOneStory);
  fs::remove(root / "library.db");
  WritePictureFile(images / "01" / "picture0001.lfp", "iso=100\n");
  WritePictureFile(images / "01" / "picture0002.lfp",
                   "turns=1\niso=200\nfnumber=2.5\nexposure=0.01\nfocal=35\ncreative=1\ntime=2012-03-05T10:20:30Z\n");
  for (const char* derived : {"-stk.lfp", "-fstk.lfp", "-stk-lq.lfp", "-fstk-lq.lfp", "-dm.lfp", ".json"}) {
    WritePictureFile(images / "01" / (std::string("picture0002") + derived), "");
  }
  WritePictureFile(images / "01" / "PICTURE0003.LFP", "turns=3\nerror=bad header\n");
  WritePictureFile(images / "loose.lfp", "");
  WritePictureFile(images / "80" / "00" / "picture0004.lfp", "");
  WritePictureFile(images / "e0" / "00" / "00" / "picture0005.lfp", "");
  WritePictureFile(images / "100" / "picture0006.lfp", "");
  WritePictureFile(images / "zz" / "picture0007.lfp", "");
  fs::create_directory_symlink("../..", images / "01" / "02");
  fs::create_directory_symlink("..", images / "7f");

  QStringList emitted;
  {
    Library library(root, FakeMetadataReader);
    SignalLog log(library);
    Drain(library);
    emitted = log.names;
  }
  EXPECT_EQ(emitted, (QStringList{"libraryRestoringPictures", "libraryRestoredPictures(4)"}));
  const fs::path db = root / "library.db";
  EXPECT_EQ(QueryRows(db, "SELECT eid, title, row FROM events ORDER BY row;"),
            (std::vector<std::string>{"6|Restored Pictures|0", "5|Trip|1"}));
  EXPECT_EQ(QueryRows(db, "SELECT gid, name, eid FROM pictures WHERE pid > 1 ORDER BY gid, name;"),
            (std::vector<std::string>{"1|PICTURE0003.LFP|6", "1|picture0002.lfp|6", "128|picture0004.lfp|6",
                                      "24704|picture0005.lfp|6"}));
  EXPECT_EQ(QueryRows(db,
                      "SELECT group_concat(pid) FROM (SELECT pid FROM pictures ORDER BY pid);"
                      "SELECT group_concat(row) FROM (SELECT row FROM pictures WHERE pid > 1 ORDER BY row);"
                      "SELECT group_concat(gid) FROM (SELECT gid FROM import_groups ORDER BY gid);"),
            (std::vector<std::string>{"1,2,3,4,5", "0,1,2,3", "1,128,24704"}));
  EXPECT_EQ(QueryRows(db,
                      "SELECT turns, date, iso, fnumber, shutterspeed, focallength, creativemode, "
                      "length(importtime) FROM pictures WHERE name = 'picture0002.lfp';"
                      "SELECT turns, quote(date), iso, fnumber, shutterspeed, focallength, creativemode "
                      "FROM pictures WHERE name = 'PICTURE0003.LFP';"),
            (std::vector<std::string>{"1|2012-03-05T10:20:30|200|2.5|0.01|35.0|1|19", "3|''|0|0.0|0.0|0.0|0"}));
  EXPECT_NE(ReadLog().find("Error parsing metadata for " + (images / "01" / "PICTURE0003.LFP").string()),
            std::string::npos);
}

// Links that lead nowhere but back to themselves, listed before and after
// the pictures of their folder whatever order the file system lists in.
TEST(LibraryDbThreadTest, TheRestoreWalkPassesOverEntriesItCannotExamine) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path();
  const fs::path group = root / "images" / "01";
  MakeLibrary(root);
  fs::remove(root / "library.db");
  fs::create_directories(group);
  fs::create_symlink("loop-a.lfp", group / "loop-a.lfp");
  fs::create_symlink("loop-b", group / "loop-b");
  for (int i = 1; i <= 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "picture%04d.lfp", i);
    WritePictureFile(group / name, "");
  }
  fs::create_symlink("loop-d.lfp", group / "loop-c.lfp");
  fs::create_symlink("loop-c.lfp", group / "loop-d.lfp");
  WritePictureFile(root / "images" / "02" / "picture0021.lfp", "");

  QStringList emitted;
  {
    Library library(root, FakeMetadataReader);
    SignalLog log(library);
    Drain(library);
    emitted = log.names;
  }
  EXPECT_EQ(emitted, (QStringList{"libraryRestoringPictures", "libraryRestoredPictures(21)"}));
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT count(*), count(DISTINCT name) FROM pictures;"),
            std::vector<std::string>{"21|21"});
  EXPECT_NE(ReadLog().find("Restore filesystem exception: "), std::string::npos);
  EXPECT_NE(ReadLog().find((group / "loop-c.lfp").string()), std::string::npos);
}

// The temporary files of picture commits that were killed, anywhere below
// images/, go when the library opens; one that a running commit holds, and
// whatever a link leads to, stay.
TEST(LibraryDbThreadTest, OpeningSweepsTheTemporariesOfKilledPictureCommits) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  const fs::path images = root / "images";
  MakeLibrary(root);
  const fs::path stale[] = {images / "01" / "picture0001.0123456789abcdef.lf_",
                            images / "80" / "00" / "picture0200.00000000ffffffff.lf_"};
  const fs::path held = images / "01" / "picture0002.fedcba9876543210.lf_";
  const fs::path outside = dir.Path() / "elsewhere" / "x.0123456789abcdef.lf_";
  for (const fs::path& file : stale) WritePictureFile(file, "partial");
  WritePictureFile(images / "01" / "picture0001.lfp", "");
  WritePictureFile(held, "partial");
  WritePictureFile(outside, "not the library's");
  fs::create_directory_symlink(outside.parent_path(), images / "7f");
  const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  StartOnce(root);
  close(holder);
  for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(images / "01" / "picture0001.lfp"));
}

// Another program (the sqlite3 shell) holds the database locked while the
// library starts: the library waits its bounded time, reports that it is in
// use and changes no file, and the other program's commit goes through.
TEST(LibraryDbThreadTest, ADatabaseLockedByAnotherProgramIsInUseNotDamaged) {
  struct Case {
    const char* name;
    const char* begin;
    int stored;
  };
  const Case cases[] = {
      {"the exclusive lock", "BEGIN EXCLUSIVE;", 23},
      // Reading passes a reserved lock; the write of the step to run does not.
      {"the reserved lock, a step to run", "BEGIN IMMEDIATE;", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path root = dir.Path();
    const fs::path db = root / "library.db";
    MakeLibrary(root, kOneStory);
    RunSqlite(db, "INSERT INTO events(title) VALUES('since the backup'); UPDATE schema_version SET version = " +
                      std::to_string(c.stored) + ";");
    UtilTest::ChildProcess other({"sqlite3", "-batch", db.string()}, {}, UtilTest::StandardOutput::kKeep, true);
    ASSERT_TRUE(
        other.Send(std::string(c.begin) + "\nINSERT INTO events(title) VALUES('other writer');\nSELECT 'locked';\n"));
    ASSERT_TRUE(other.WaitForOutput("locked")) << other.Errors();
    std::map<fs::path, std::string> before;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.is_regular_file()) before[entry.path().filename()] = UtilTest::ReadFile(entry.path());
    }
    ASSERT_TRUE(before.count("library.db-journal"));

    QStringList emitted;
    {
      Library library(root, FakeMetadataReader);
      SignalLog log(library);
      Drain(library);
      EXPECT_THROW(library.NextPid(), SqlError);
      emitted = log.names;
    }
    // The story load and the job that Drain queued fail for want of a
    // database, which the user hears of as the library being in use, never as
    // damage.
    EXPECT_EQ(emitted, (QStringList{"libraryInUse"}));
    std::map<fs::path, std::string> after;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.is_regular_file()) after[entry.path().filename()] = UtilTest::ReadFile(entry.path());
    }
    EXPECT_TRUE(after == before) << "the files of the library changed";
    EXPECT_NE(ReadLog().find("database is locked"), std::string::npos);

    ASSERT_TRUE(other.Send("COMMIT;\nSELECT 'committed';\n"));
    EXPECT_TRUE(other.WaitForOutput("committed")) << other.Errors();
    other.CloseInput();
    EXPECT_EQ(UtilTest::DescribeWaitStatus(other.Wait()), "exit 0");
    EXPECT_EQ(other.Errors(), "");
    EXPECT_EQ(QueryRows(db, "SELECT title FROM events ORDER BY eid;"),
              (std::vector<std::string>{"Trip", "since the backup", "other writer"}));
  }
}

// Two programs with settings of their own meet only in the library folder:
// the first to open it holds it, and a second on the same folder is told it is
// in use, hands out no picture ids and changes nothing, while the first goes on.
TEST(LibraryDbThreadTest, ALibraryFolderBelongsToTheFirstLibraryOpenOnIt) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  MakeLibrary(root, kOneStory);
  auto first = std::make_unique<Library>(root, FakeMetadataReader);
  Drain(*first);
  EXPECT_EQ(first->NextPid(), 2);
  const std::string database = UtilTest::ReadFile(root / "library.db");
  {
    Library second(root, FakeMetadataReader);
    SignalLog log(second);
    Drain(second);
    Drain(second);
    EXPECT_EQ(log.names, (QStringList{"libraryInUse"}));
    EXPECT_THROW(second.NextPid(), SqlError);
    EXPECT_THROW(second.GetDbThread().CreateImportGroup(), SqlError);
    EXPECT_EQ(second.rowCount(), 0);
  }
  EXPECT_TRUE(UtilTest::ReadFile(root / "library.db") == database) << "the second library changed the database";
  EXPECT_EQ(first->NextPid(), 3);
  EXPECT_EQ(first->GetDbThread().CreateImportGroup(), 2);
  first.reset();

  Library again(root, FakeMetadataReader);
  SignalLog log(again);
  Drain(again);
  EXPECT_EQ(log.names, QStringList());
  EXPECT_EQ(again.rowCount(), 1);
  EXPECT_EQ(again.NextPid(), 2);
}

// Something other than a file where the folder's lock goes (put there to
// open the library unlocked beside another program): the library is told to
// be in use, with the place named in the log, and changes nothing, neither
// its own files nor what a link leads to. Once the place is cleared it opens
// as always, and a lock left by a killed program never keeps it closed.
TEST(LibraryDbThreadTest, ALockThatIsNoFileKeepsTheLibraryClosedAndUnchanged) {
  using Plant = std::function<void(const fs::path& lock, const fs::path& elsewhere)>;
  struct Case {
    const char* name;
    bool fresh;  // no library in the folder yet
    Plant plant;
  };
  const Case cases[] = {
      {"a link to a file", false,
       [](const fs::path& lock, const fs::path& elsewhere) {
         WritePictureFile(elsewhere / "file", "someone's");
         fs::create_symlink(elsewhere / "file", lock);
       }},
      {"a dangling link", false,
       [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "made", lock); }},
      {"a dangling link in a new folder", true,
       [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "made", lock); }},
      {"a link to a folder", false,
       [](const fs::path& lock, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, lock);
       }},
      {"a folder", false, [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"a FIFO", false, [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
  };
  // Every entry below a folder, links not followed, and every file's bytes.
  const auto snapshot = [](const fs::path& folder) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(folder)) return entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(entry.path(), folder).string();
      entries[name] = entry.is_symlink()        ? "link " + fs::read_symlink(entry.path()).string()
                      : entry.is_regular_file() ? UtilTest::ReadFile(entry.path())
                                                : "other";
    }
    return entries;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path root = dir.Path() / "lib";
    const fs::path elsewhere = dir.Path() / "elsewhere";
    const fs::path lock = root / "library.lock";
    if (c.fresh) {
      fs::create_directories(root);
    } else {
      MakeLibrary(root, kOneStory);
      fs::remove(lock);
    }
    c.plant(lock, elsewhere);
    const auto before = snapshot(dir.Path());
    const LibraryTest::LogMark mark;
    {
      Library library(root, FakeMetadataReader);
      SignalLog log(library);
      Drain(library);
      EXPECT_EQ(log.names, (QStringList{"libraryInUse"}));
      EXPECT_THROW(library.NextPid(), SqlError);
      EXPECT_EQ(library.rowCount(), 0);
    }
    EXPECT_EQ(snapshot(dir.Path()), before);
    const std::vector<std::string> messages = mark.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.find(lock.string()) != std::string::npos && m.find("not a file") != std::string::npos;
    }));

    fs::remove_all(lock);
    Library library(root, FakeMetadataReader);
    SignalLog log(library);
    Drain(library);
    EXPECT_EQ(log.names, QStringList());
    EXPECT_EQ(library.rowCount(), c.fresh ? 0 : 1);
  }

  // The lock of a program killed while it held it.
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  MakeLibrary(root, kOneStory);
  const std::string lockFile = (root / "library.lock").string();
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only calls that are safe in the child of a threaded process.
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held[1], "h", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(held[1]);
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  close(held[0]);
  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  Library library(root, FakeMetadataReader);
  SignalLog log(library);
  Drain(library);
  EXPECT_EQ(log.names, QStringList());
  EXPECT_EQ(library.rowCount(), 1);
}

TEST(LibraryDbThreadTest, GroupNumbersSurviveTheWayThroughTheirFolders) {
  // 0x20607F is the last group whose top folder, ff, is below 0x100.
  std::vector<int> gids = {1, 0x7F, 0x80, 0x17F, 0x180, 0x607F, 0x6080, 0x60FF, 0x6100, 0x1607F, 0x16080, 0x20607F};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> anyGid(1, 0x20607F);
  for (int i = 0; i < 20; ++i) gids.push_back(anyGid(random));
  std::sort(gids.begin(), gids.end());
  gids.erase(std::unique(gids.begin(), gids.end()), gids.end());

  UtilTest::TempDir dir;
  MakeLibrary(dir.Path());
  fs::remove(dir.Path() / "library.db");
  for (const int gid : gids) WritePictureFile(dir.Path() / "images" / GetImportGroupFolder(gid) / "p.lfp", "");
  // Folder 100 is no group level: the number would not fit the rule.
  ASSERT_EQ(GetImportGroupFolder(0x206080), fs::path("100/00/00"));
  WritePictureFile(dir.Path() / "images" / GetImportGroupFolder(0x206080) / "p.lfp", "");
  StartOnce(dir.Path());

  std::vector<std::string> want;
  for (const int gid : gids) want.push_back(std::to_string(gid));
  EXPECT_EQ(QueryRows(dir.Path() / "library.db", "SELECT gid FROM pictures ORDER BY gid;"), want);
}

// A writer killed in the middle of a transaction leaves a hot journal beside
// the database; a restore must not let SQLite play it into the backup's copy.
TEST(LibraryDbThreadTest, RestoreIgnoresTheHotJournalOfAKilledWriter) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "database deleted" : "database garbled");
    UtilTest::TempDir dir;
    const fs::path db = dir.Path() / "library.db";
    MakeLibrary(dir.Path(), "INSERT INTO events(title) VALUES('backed up');");
    RunSqlite(db,
              "INSERT INTO events(title) SELECT hex(randomblob(1500)) FROM (WITH RECURSIVE n(i) AS (SELECT 1 "
              "UNION ALL SELECT i + 1 FROM n WHERE i < 200) SELECT i FROM n);");
    UtilTest::ChildProcess writer({KELVO_LIBRARY_TEST_HELPER, "hot-journal", db.string()}, {});
    ASSERT_EQ(UtilTest::DescribeWaitStatus(writer.Wait()), "killed by signal 9") << writer.Errors();
    ASSERT_TRUE(fs::exists(dir.Path() / "library.db-journal"));
    if (deleted) {
      fs::remove(db);
    } else {
      Garble(db);
    }
    StartOnce(dir.Path());
    EXPECT_FALSE(fs::exists(dir.Path() / "library.db-journal"));
    EXPECT_EQ(QueryRows(db, "PRAGMA integrity_check; SELECT count(*), min(title) FROM events;"),
              (std::vector<std::string>{"ok", "1|backed up"}));
  }
}

// Children open the library (creating, migrating and backing it up, or
// restoring it), run jobs and are killed at random moments; every reopen must
// find a sound database holding each job that a child reported done.
TEST(LibraryDbThreadTest, SurvivesBeingKilledAtAnyMoment) {
  UtilTest::TempDir dir;
  const fs::path root = dir.Path() / "lib";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay(0, 110);
  std::set<std::string> expected;
  int next = 0;
  for (int round = 0; round < 30; ++round) {
    const bool fresh = round % 3 == 0;
    const bool lose = round % 3 == 2;
    SCOPED_TRACE(testing::Message() << "round " << round << (fresh ? ", fresh" : "") << (lose ? ", lose" : ""));
    if (fresh) {
      fs::remove_all(root);
      expected.clear();
    }
    std::set<std::string> reported;
    {
      UtilTest::ChildProcess child(
          {KELVO_LIBRARY_TEST_HELPER, "writer", root.string(), lose ? "lose" : "keep", std::to_string(next), "60"}, {});
      // The pause picks the moment of the kill: before, during or after the
      // open, its backup or restore, or the jobs.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      kill(child.Pid(), SIGKILL);
      child.Wait();
      for (const std::string& line : UtilTest::SplitLines(child.Output())) {
        if (line.rfind("done ", 0) == 0) reported.insert("job " + line.substr(5));
      }
    }
    next += 60;
    // What a deliberately lost database held comes back from the backup only
    // as far as the backup went.
    if (lose) expected.clear();
    expected.insert(reported.begin(), reported.end());

    {
      Library library(root, FakeMetadataReader);
      SignalLog log(library);
      Drain(library);
      EXPECT_FALSE(log.names.contains("libraryLoadError") || log.names.contains("diskWriteError"))
          << log.names.join(", ").toStdString();
    }
    const std::vector<std::string> check =
        QueryRows(root / "library.db", "PRAGMA integrity_check; SELECT version >= 22 FROM schema_version;");
    ASSERT_EQ(check, (std::vector<std::string>{"ok", "1"}));
    const std::vector<std::string> titles = QueryRows(root / "library.db", "SELECT title FROM events;");
    const std::set<std::string> stored(titles.begin(), titles.end());
    for (const std::string& job : expected) EXPECT_TRUE(stored.count(job)) << job;
    expected = stored;
  }
}

}  // namespace
