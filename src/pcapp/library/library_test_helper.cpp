// Runs what the library's tests must see from a process of its own, so that
// they can kill it at any moment:
//   hot-journal <db>   starts a large write and kills itself before committing
//   writer <folder> <keep|lose> <first> <count>
//                      opens the library (after removing library.db for "lose"),
//                      runs <count> jobs that each add the story "job <n>", and
//                      prints "done <n>" once a job's row is stored
//   migrate <folder> <text>
//                      opens the library, every picture file reading as one
//                      without metadata, and kills itself the moment a
//                      statement holding <text> is about to run
//   import <library> <folder>
//                      opens the library, prints "importing", imports the
//                      folder and prints "done"
//   import-again <library> <folder>
//                      opens the library, prints "importing", then imports
//                      the folder again and again, each time into a new
//                      group and story
//   reorder <library>  opens the library, prints "reordering" once its
//                      stories are shown, then moves the first story to the
//                      end, again and again, each time until the stored order
//                      has been written
//   reorder-rename <library>
//                      the same as reorder, and each time renames a story
//                      (to "T<pid>-<n>") just before the move, with the
//                      rename's write waiting until the move has changed the
//                      rows in memory; prints "titled <eid> <title> <ns>",
//                      the steady clock's nanoseconds, once it is set
//   reorder-pictures <library> <count>
//                      the same within the first story, once its <count>
//                      pictures are shown: moves its first
//                      picture to its end, each time until the stored order
//                      of its pictures has been written

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QModelIndex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "pcapp/library/event.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/sql.h"

namespace {

namespace fs = std::filesystem;

PictureMetadataReading NoMetadata(const fs::path&) {
  PictureMetadataReading reading;
  reading.error = "no picture files here";
  return reading;
}

int HotJournal(const fs::path& db) {
  Sql sql(db, kSqlOpenReadWrite);
  // A cache of two pages spills the changed pages into the database file
  // long before the commit, so the journal left behind is hot.
  sql.ExecuteScript(
      "PRAGMA cache_size = 2; BEGIN; UPDATE events SET title = hex(randomblob(1500)); "
      "INSERT INTO events(title) SELECT hex(randomblob(1500)) FROM events;");
  raise(SIGKILL);
  return 1;
}

int Writer(const fs::path& folder, bool lose, int first, int count) {
  if (lose) fs::remove(folder / "library.db");
  Library library(folder, NoMetadata);
  for (int n = first; n < first + count; ++n) {
    library.GetDbThread().Enqueue([n](Sql& sql) {
      SqlStatement insert(sql, "INSERT INTO events(title) VALUES(?)");
      if (insert.BindText(1, "job " + std::to_string(n)) != kSqlOk || insert.Step() != kSqlDone) return;
      const std::string line = "done " + std::to_string(n) + "\n";
      if (write(STDOUT_FILENO, line.data(), line.size()) < 0) std::abort();
    });
  }
  return 0;
}

const char* g_killText = nullptr;

int KillBeforeStatement(unsigned, void*, void*, void* text) {
  if (std::strstr(static_cast<const char*>(text), g_killText) != nullptr) raise(SIGKILL);
  return 0;
}

// Runs for every connection the process opens, so it reaches the one that
// the library's thread makes.
int WatchStatements(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, KillBeforeStatement, nullptr);
  return SQLITE_OK;
}

PictureMetadataReading PlainMetadata(const fs::path&) { return PictureMetadataReading(); }

int Migrate(const fs::path& folder, const char* text) {
  g_killText = text;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(WatchStatements));
  Library library(folder, PlainMetadata);
  return 0;
}

int Import(const fs::path& root, const fs::path& folder) {
  Library library(root, PlainMetadata);
  library.NextPid();  // waits for the open
  std::printf("importing\n");
  std::fflush(stdout);
  ImportDirectoryWorker worker(&library, folder);
  worker.setAutoDelete(false);
  worker.run();
  std::printf("done\n");
  return 0;
}

int ImportAgain(const fs::path& root, const fs::path& folder) {
  Library library(root, PlainMetadata);
  library.NextPid();
  std::printf("importing\n");
  std::fflush(stdout);
  for (;;) {
    ImportDirectoryWorker worker(&library, folder);
    worker.setAutoDelete(false);
    worker.run();
    QCoreApplication::processEvents();
  }
}

int Reorder(const fs::path& root) {
  Library library(root, PlainMetadata);
  // The stories reach the model through its thread's events.
  while (library.rowCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("reordering\n");
  std::fflush(stdout);
  for (;;) {
    library.moveEvent(library.data(library.index(0), 43), library.rowCount());
    std::promise<void> written;
    library.GetDbThread().Enqueue([&written](Sql&) { written.set_value(); });
    written.get_future().wait();
  }
}

int ReorderRename(const fs::path& root) {
  Library library(root, PlainMetadata);
  while (library.rowCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("reordering\n");
  std::fflush(stdout);
  for (int n = 0;; ++n) {
    // The database thread takes the rename only after the move.
    std::promise<void> moved;
    std::shared_future<void> gate = moved.get_future().share();
    library.GetDbThread().Enqueue([gate](Sql&) { gate.wait(); });
    const int row = n % library.rowCount();
    const Event* story = qobject_cast<Event*>(library.data(library.index(row), 43).value<QObject*>());
    const QString title = QStringLiteral("T%1-%2").arg(getpid()).arg(n);
    library.setEventData(row, "title", title);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("titled %d %s %lld\n", story->GetEid(), title.toUtf8().constData(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    library.moveEvent(library.data(library.index(0), 43), library.rowCount());
    moved.set_value();
    std::promise<void> written;
    library.GetDbThread().Enqueue([&written](Sql&) { written.set_value(); });
    written.get_future().wait();
  }
}

int ReorderPictures(const fs::path& root, int count) {
  Library library(root, PlainMetadata);
  while (library.rowCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Event* story = qobject_cast<Event*>(library.data(library.index(0), 43).value<QObject*>());
  while (story->GetPictureCount() < count) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("reordering\n");
  std::fflush(stdout);
  for (;;) {
    const PictureHandle first = story->GetPictureAt(0);
    story->TakePicture(first);
    story->InsertPictures({first}, story->GetPictureCount());
    std::promise<void> written;
    library.GetDbThread().Enqueue([story, &written](Sql& sql) {
      story->SavePictureOrder(sql);
      written.set_value();
    });
    written.get_future().wait();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hot-journal" && argc == 3) return HotJournal(argv[2]);
  if (mode == "writer" && argc == 6) {
    return Writer(argv[2], std::string(argv[3]) == "lose", std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (mode == "migrate" && argc == 4) return Migrate(argv[2], argv[3]);
  if (mode == "import" && argc == 4) return Import(argv[2], argv[3]);
  if (mode == "import-again" && argc == 4) return ImportAgain(argv[2], argv[3]);
  if (mode == "reorder" && argc == 3) return Reorder(argv[2]);
  if (mode == "reorder-rename" && argc == 3) return ReorderRename(argv[2]);
  if (mode == "reorder-pictures" && argc == 4) return ReorderPictures(argv[2], std::atoi(argv[3]));
  std::fprintf(
      stderr,
      "usage: %s hot-journal <db> | writer <folder> <keep|lose> <first> <count> | migrate <folder> <text> | "
      "import <library> <folder> | import-again <library> <folder> | reorder <library> | reorder-rename <library> | "
      "reorder-pictures <library> <count>\n",
      argv[0]);
  return 2;
}
