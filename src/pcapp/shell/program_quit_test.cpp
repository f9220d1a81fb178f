#include "pcapp/shell/program_quit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QThreadPool>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/sql.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/shell_test_support.h"
#include "pcapp/shell/single_instance.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

// Where the child of the death test finds the parent's library: it runs the
// test again from the start, with an environment of its own.
constexpr char kLibraryVariable[] = "KELVO_QUIT_TEST_LIBRARY";

std::vector<std::string> StoredRows(const fs::path& db, const char* query) {
  Sql sql(db, kSqlOpenReadWrite);
  SqlStatement statement(sql, query);
  std::vector<std::string> rows;
  while (statement.Step() == kSqlRow) rows.push_back(statement.ColumnBytes(0));
  return rows;
}

std::set<std::string> FileNamesBelow(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// A session of the program on `folder`: two stored pictures with their
// files, one of them deleted while an item of the scene still holds it, a
// story renamed just before the end, and an event loop that ends with 7.
// Answers the status the end returns.
int RunSession(const fs::path& folder) {
  auto app = ShellTest::MakeController();
  LibraryInfo entry;
  entry.name = entry.displayName = entry.path = QString::fromStdString(folder.string());
  entry.current = true;
  LibMgmtHelper().ReplaceLibraries(entry);
  QTimer::singleShot(0, app.get(), [&] {
    Library& library = *app->GetLibrary();
    const int gid = library.GetDbThread().CreateImportGroup();
    const EventHandle story(new Event(&library));
    PictureHandle held;
    for (const char* name : {"kept.lfp", "held.lfp"}) {
      PictureHandle picture(new Picture(story.get(), gid, name, false, 0));
      picture->MarkImported();
      picture->Save();
      for (const fs::path& file : {picture->GetLfpPath(), picture->GetStackPath(), picture->GetThumbnailPath(),
                                   picture->GetLowResThumbnailPath()}) {
        fs::create_directories(file.parent_path());
        UtilTest::WriteFile(file, "content");
      }
      held = picture;
    }
    library.InsertEvent(story, 0);
    app->MainView()->rootObject()->setProperty("heldPicture", QVariant::fromValue(held));
    library.DeletePicture(held);
    held.reset();
    library.setEventData(0, "title", "Kept");
    QCoreApplication::exit(7);
  });
  return app->Quit(app->StartApplicationPart1());
}

// The program's end, in a process of its own: the library's last jobs are
// stored, a deleted picture that the scene still holds leaves no file, the
// pictures kept keep theirs, and the process ends with the loop's status.
TEST(ProgramQuitDeathTest, TheEndStoresTheLastChangesRemovesHeldDeletedPicturesAndKeepsTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ShellTest::Environment env;
  const char* handed = std::getenv(kLibraryVariable);
  const fs::path folder = handed ? fs::path(handed) : env.Root() / "library";
  if (!handed) {
    // Made before the session: the default-library check wants its database.
    { Library made(folder); }
    setenv(kLibraryVariable, folder.c_str(), 1);
  }
  EXPECT_EXIT(std::exit(RunSession(folder)), testing::ExitedWithCode(7), "");
  unsetenv(kLibraryVariable);

  const fs::path db = folder / "library.db";
  EXPECT_EQ(StoredRows(db, "SELECT name FROM pictures;"), std::vector<std::string>{"kept.lfp"});
  EXPECT_EQ(StoredRows(db, "SELECT title FROM events;"), std::vector<std::string>{"Kept"});
  const std::vector<std::string> pid = StoredRows(db, "SELECT pid FROM pictures;");
  ASSERT_EQ(pid.size(), 1u);
  char thumbnail[32];
  std::snprintf(thumbnail, sizeof thumbnail, "pic_%05d", std::atoi(pid[0].c_str()));
  EXPECT_EQ(FileNamesBelow(folder / "thumbs"),
            (std::set<std::string>{std::string(thumbnail) + ".jpg", std::string(thumbnail) + "_lo.jpg"}));
  std::set<std::string> pictures;
  for (const std::string& name : FileNamesBelow(folder / "images"))
    if (name.find(".lfp") != std::string::npos) pictures.insert(fs::path(name).filename().string());
  EXPECT_EQ(pictures, (std::set<std::string>{"kept.lfp", "kept-stk.lfp"}));
}

// A folder import that waits at its second picture until the program's end
// asks the imports to stop, or a minute has passed.
class HeldImport : public ImportDirectoryWorker {
 public:
  HeldImport(Library* library, fs::path folder, std::atomic<bool>& held)
      : ImportDirectoryWorker(library, std::move(folder)), m_library(library), m_held(held) {}

 protected:
  void RecordStarting(int index) override {
    if (index != 2) return;
    m_held = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!m_library->ImportsStopped() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  Library* const m_library;
  std::atomic<bool>& m_held;
};

// True when this process can take the lock of the file (flock), as a new
// start's library open does.
bool FolderLockFree(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A session (holding the instance lock, as the program does) that quits while
// a folder import of three pictures waits at its second, and is killed as its
// teardown starts. It writes to `checks` what
// it found then: "elapsed <ms from the quit>", "library closed", "folder
// lock free", "instance lock free".
void RunQuitMidImport(const fs::path& folder, const fs::path& imports, const fs::path& checks) {
  auto app = ShellTest::MakeController();
  LibraryInfo entry;
  entry.name = entry.displayName = entry.path = QString::fromStdString(folder.string());
  entry.current = true;
  LibMgmtHelper().ReplaceLibraries(entry);
  std::atomic<bool> held{false};
  QElapsedTimer sinceQuit;
  QObject::connect(app.get(), &AppController::teardownStarting, app.get(), [&] {
    std::ofstream out(checks);
    out << "elapsed " << sinceQuit.elapsed() << "\n";
    // A job queued now is refused: the database thread has stopped.
    try {
      app->GetLibrary()->GetDbThread().CreateImportGroup();
    } catch (const std::exception&) {
      out << "library closed\n";
    }
    if (FolderLockFree(folder / "library.lock")) out << "folder lock free\n";
    QLockFile instance(SingleInstance().LockPath());
    if (instance.tryLock(0)) out << "instance lock free\n";
    out.close();
    // Killed during the teardown: what must last is written by now.
    ::kill(::getpid(), SIGKILL);
  });
  QTimer::singleShot(0, app.get(), [&] {
    Library& library = *app->GetLibrary();
    auto* worker = new HeldImport(&library, imports, held);
    worker->moveToThread(nullptr);
    QThreadPool::globalInstance()->start(worker);
    auto* poll = new QTimer(app.get());
    QObject::connect(poll, &QTimer::timeout, app.get(), [&, poll] {
      if (!held) return;
      poll->stop();
      sinceQuit.start();
      QCoreApplication::exit(0);
    });
    poll->start(5);
  });
  if (app->IsAnotherInstanceRunning()) return;
  app->Quit(app->StartApplicationPart1());
}

// The end's order, seen from a session killed as its teardown starts: the
// background work stopped at once (an import held at its second picture ends
// there, far inside its minute), the library closed and its folder's lock and
// the instance lock given up, every durable write done: the next start finds
// the library whole and opens it.
TEST(ProgramQuitDeathTest, TheLibraryClosesAndTheLocksGoBeforeTheTeardownAndAKillThenLosesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ShellTest::Environment env;
  const char* handed = std::getenv(kLibraryVariable);
  const fs::path folder = handed ? fs::path(handed) : env.Root() / "library";
  const fs::path imports = folder.parent_path() / "imports";
  const fs::path checks = folder.parent_path() / "checks.txt";
  if (!handed) {
    {
      Library made(folder);
      const int gid = made.GetDbThread().CreateImportGroup();
      const EventHandle story(new Event(&made));
      PictureHandle picture(new Picture(story.get(), gid, "kept.lfp", false, 0));
      picture->MarkImported();
      picture->Save();
      made.InsertEvent(story, 0);
    }
    fs::create_directories(imports);
    for (const char* name : {"a.lfp", "b.lfp", "c.lfp"})
      fs::copy_file(fs::path(KELVO_SHELL_SOURCE_DIR) / "../../../testdata/lfp/current_picture.lfp", imports / name);
    setenv(kLibraryVariable, folder.c_str(), 1);
  }
  EXPECT_EXIT(RunQuitMidImport(folder, imports, checks), testing::KilledBySignal(SIGKILL), "");
  unsetenv(kLibraryVariable);

  std::ifstream in(checks);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
  EXPECT_LT(std::stoi(lines[0].substr(8)), 20000) << "the quit waited for the held import";
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"library closed", "folder lock free", "instance lock free"}));
  // The picture stored before and the import's first, with its whole file.
  const fs::path db = folder / "library.db";
  const std::vector<std::string> names = StoredRows(db, "SELECT name FROM pictures WHERE name != 'kept.lfp';");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(StoredRows(db, "SELECT count(*) FROM pictures WHERE name = 'kept.lfp';"), std::vector<std::string>{"1"});
  std::set<std::string> files;
  for (const std::string& name : FileNamesBelow(folder / "images"))
    if (name.find(names[0]) != std::string::npos) files.insert(name);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::file_size(folder / "images" / *files.begin()),
            fs::file_size(fs::path(KELVO_SHELL_SOURCE_DIR) / "../../../testdata/lfp/current_picture.lfp"));
  // The next start opens it.
  Library next(folder);
  QSignalSpy inUse(&next, &Library::libraryInUse);
  ASSERT_TRUE(ShellTest::WaitUntil([&] { return next.isReady(); }));
  EXPECT_TRUE(inUse.isEmpty());
}

}  // namespace
