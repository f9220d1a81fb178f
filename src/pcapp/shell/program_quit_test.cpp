#include "pcapp/shell/program_quit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/sql.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/shell_test_support.h"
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

}  // namespace
