// The library selection: shown with Ctrl held or without a usable library,
// its three ways on (choose, open another folder, make a new library) with
// the real library list and settings in a fresh user environment, and part 2
// started inside the selection's own event loop.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSettings>

#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/lib_mgmt_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/shell_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A library folder with its database file.
fs::path MakeLibrary(const fs::path& folder) {
  // Missing parent folders are made too, and a folder that already exists is no error. The
  // database file stays empty: the tests tell libraries apart by whether library.db is there, not
  // by what it holds.
  fs::create_directories(folder);
  UtilTest::WriteFile(folder / "library.db", "");
  return folder;
}

// Adds the folders to the stored list; the last becomes current.
void StoreLibraries(const std::vector<fs::path>& folders) {
  // This list is a temporary one. The selection view builds its own later, so the folders can
  // reach it only through what is stored here, before start-up runs.
  LibMgmtHelper list;
  list.getLibrariesList();
  for (const fs::path& folder : folders) list.AddLibrary(Q(folder));
}

// Asks through the static call, which needs no list object, so it also works once the selection
// has deleted its own.
QString CurrentLibrary() {
  QString name;
  QString path;
  int count = 0;
  LibMgmtHelper::GetCurrentLibrary(name, path, count);
  return path;
}

// Each test prepares folders and stored entries first, then calls Run, which blocks until the
// event loop ends. Checks on windows belong in the callback, while the loop is still running;
// checks on the stored library, dialogs and log can follow afterwards.
class SelectionWindowTest : public testing::Test {
 protected:
  // Runs start-up with Ctrl held (or not) and `inSelection` inside the first
  // event loop; the exit status.
  int Run(bool ctrlHeld, const std::function<void()>& inSelection) {
    // Set before start-up, which decides by it whether to show the selection. The lambda copies
    // ctrlHeld because the controller keeps the query after Run has returned.
    app->SetModifierQuery([ctrlHeld] { return ctrlHeld ? Qt::ControlModifier : Qt::NoModifier; });
    return RunStartUp(*app, inSelection);
  }

  // The main window must not exist at all, so a hidden one also counts as a failure.
  bool SelectionShown() const {
    return app->GetLibMgmtWindow() && app->GetLibMgmtWindow()->isVisible() && !app->GetMainWindow();
  }

  bool Started() const { return app->GetMainWindow() && app->GetMainWindow()->isVisible(); }

  // The order of these two members matters: the environment is set up before the controller is
  // made in it, and the controller is destroyed first.
  Environment env;
  std::unique_ptr<AppController> app = MakeController();
};

TEST_F(SelectionWindowTest, HoldingCtrlShowsTheSelectionAndAChoiceStartsTheProgramInItsLoop) {
  MakeLibrary(env.DataFolder());
  const fs::path trips = MakeLibrary(env.Home() / "Trips");
  StoreLibraries({trips});
  // Proves that the callback ran. A failed ASSERT inside the lambda leaves only the lambda, so the
  // checks after Run still take place.
  bool checked = false;
  const int status = Run(true, [&] {
    checked = true;
    ASSERT_TRUE(SelectionShown());
    EXPECT_EQ(app->GetLibMgmtWindow()->windowTitle(), "Kelvo Library Selection");
    EXPECT_EQ(app->GetLibMgmtWindow()->centralWidget(), app->GetLibMgmtView());
    QQuickItem* screen = app->GetLibMgmtView()->rootObject();
    ASSERT_NE(screen, nullptr);
    // Only Trips was stored by the test, yet two entries are expected: the default library in the
    // data folder is listed as well.
    EXPECT_EQ(screen->property("libCount").toInt(), 2);
    // With two entries the index is 0 or 1, so 1 - current is the other one whichever way the list
    // is ordered: 1 - 0 = 1, 1 - 1 = 0.
    const int current = screen->property("currentSelection").toInt();
    EXPECT_EQ(app->GetLibMgmtView()->Helper()->getPath(current), Q(trips));
    // The other entry: the default library.
    EXPECT_TRUE(app->chooseLibrary(1 - current));
    // Checked right after the choice returns, still inside the callback: the main window comes up
    // within the selection's loop, not after it.
    EXPECT_TRUE(Started());
    EXPECT_FALSE(app->GetLibMgmtWindow()->isVisible());
    // A successful choice deletes the list, so a helper pointer fetched earlier must not be used
    // from here on.
    EXPECT_EQ(app->GetLibMgmtView()->Helper(), nullptr);
    EXPECT_EQ(app->LibraryPath(), Q(env.DataFolder()));
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CurrentLibrary(), Q(env.DataFolder()));
  EXPECT_TRUE(env.Dialogs().shown.empty());
  EXPECT_NE(env.LogText().find("Starting application Part 2"), std::string::npos);
}

TEST_F(SelectionWindowTest, WithoutCtrlAUsableLibraryStartsAtOnce) {
  MakeLibrary(env.DataFolder());
  bool started = false;
  // Stricter than a hidden window: the selection window must not have been created.
  EXPECT_EQ(Run(false, [&] { started = Started() && !app->GetLibMgmtWindow(); }), 0);
  EXPECT_TRUE(started);
}

TEST_F(SelectionWindowTest, ALibraryThatIsGoneIsReportedAndTheSelectionShows) {
  // The data folder exists and holds a subfolder but no library.db, which sets a lost library
  // apart from a data folder that was never made.
  fs::create_directories(env.DataFolder() / "cameras");
  bool shown = false;
  EXPECT_EQ(Run(false, [&] { shown = SelectionShown(); }), 0);
  EXPECT_TRUE(shown);
  ASSERT_EQ(env.Dialogs().shown.size(), 1u);
  EXPECT_EQ(env.Dialogs().shown[0].text,
            "The default Kelvo Library cannot be found.\n\nPlease choose another Kelvo Library.");
  EXPECT_EQ(env.LogText().find("Starting application Part 2"), std::string::npos);
}

TEST_F(SelectionWindowTest, ChoosingAnIndexOutsideTheListStartsNothing) {
  MakeLibrary(env.DataFolder());
  const fs::path trips = MakeLibrary(env.Home() / "Trips");
  StoreLibraries({trips});
  Run(true, [&] {
    // The valid indexes are 0 and 1, so -1 lies just below the range, 2 just above it and 99 far
    // outside.
    for (const int index : {-1, 2, 99}) {
      SCOPED_TRACE(index);
      EXPECT_FALSE(app->chooseLibrary(index));
      EXPECT_TRUE(SelectionShown());
    }
  });
  // Trips was stored last and so was current; a refused index must not change that.
  EXPECT_EQ(CurrentLibrary(), Q(trips));
  EXPECT_EQ(env.LogText().find("Starting application Part 2"), std::string::npos);
}

TEST_F(SelectionWindowTest, ALibraryWhoseDatabaseWentIsDroppedAndNotStarted) {
  MakeLibrary(env.DataFolder());
  const fs::path trips = MakeLibrary(env.Home() / "Trips");
  StoreLibraries({trips});
  Run(true, [&] {
    LibMgmtHelper* helper = app->GetLibMgmtView()->Helper();
    // The position is looked up by path, so the test doesn't depend on the order of the list.
    const int index = helper->getPath(0) == Q(trips) ? 0 : 1;
    // The file goes after the list was built, so the choice has to look at the disk again instead
    // of relying on the entry.
    fs::remove(trips / "library.db");
    EXPECT_FALSE(app->chooseLibrary(index));
    EXPECT_TRUE(SelectionShown());
    // The refused entry leaves the list, and the default library moves to, or stays at, index 0.
    // The helper is still valid because nothing was started.
    EXPECT_EQ(helper->getSize(), 1);
    EXPECT_EQ(helper->getPath(0), Q(env.DataFolder()));
  });
}

TEST_F(SelectionWindowTest, AnEmptyListIsToldThroughTheDialogs) {
  MakeLibrary(env.DataFolder());
  Run(true, [&] {
    // As after the one entry was dropped.
    LibMgmtHelper* helper = app->GetLibMgmtView()->Helper();
    ASSERT_EQ(helper->getSize(), 1);
    fs::remove(env.DataFolder() / "library.db");
    // The first call meets an entry without its database and drops it; the second meets an empty
    // list. Both together must leave exactly one message, the one checked below.
    EXPECT_FALSE(app->chooseLibrary(0));
    ASSERT_EQ(helper->getSize(), 0);
    EXPECT_FALSE(app->chooseLibrary(0));
  });
  ASSERT_EQ(env.Dialogs().shown.size(), 1u);
  const MessageBoxRequest& box = env.Dialogs().shown[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Library Directory");
  EXPECT_EQ(box.text,
            "There is no valid library.\n\nPlease select the Kelvo library using the \"Other Library...\" button.");
}

TEST_F(SelectionWindowTest, OpeningAnotherLibraryTakesOnlyAFolderWithItsDatabase) {
  MakeLibrary(env.DataFolder());
  const fs::path plain = env.Home() / "Plain";
  fs::create_directories(plain);
  const fs::path other = MakeLibrary(env.Home() / "Other");
  // One answer for each dialog, in order: an empty path stands for a cancel, then a folder without
  // a database, then a real library.
  env.Dialogs().fileAnswers = {QString(), Q(plain), Q(other)};
  QWidget* selection = nullptr;
  Run(true, [&] {
    selection = app->GetLibMgmtWindow();
    app->otherLibrary();  // cancelled
    EXPECT_TRUE(SelectionShown());
    app->otherLibrary();  // no database there
    EXPECT_TRUE(SelectionShown());
    // Counted after two attempts: the cancel must stay silent, so the one message belongs to the
    // plain folder.
    ASSERT_EQ(env.Dialogs().shown.size(), 1u);
    app->otherLibrary();
    EXPECT_TRUE(Started());
  });
  ASSERT_EQ(env.Dialogs().fileDialogs.size(), 3u);
  const FileDialogRequest& request = env.Dialogs().fileDialogs[0];
  EXPECT_EQ(request.caption, "Library Directory");
  EXPECT_EQ(request.startPath, Q(env.Home()) + "/Pictures/");
  EXPECT_EQ(request.options, QFileDialog::ShowDirsOnly);
  // The window's address was noted during the run, and only the pointers are compared here.
  EXPECT_EQ(request.parent, selection);
  const MessageBoxRequest& box = env.Dialogs().shown[0];
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.title, "Library Directory");
  EXPECT_EQ(box.text, "The chosen folder \"" + Q(plain) +
                          "\" does not contain the Kelvo library file.\n\nPlease select a different folder.");
  EXPECT_EQ(CurrentLibrary(), Q(other));
  EXPECT_EQ(app->LibraryName(), Q(other));
}

TEST_F(SelectionWindowTest, ANewLibraryInANewFolderGetsItsSubfolders) {
  MakeLibrary(env.DataFolder());
  // Only the parent folder is made, so the library folder itself has to be created by the
  // controller.
  const fs::path fresh = env.Home() / "Pictures" / "Kelvo";
  fs::create_directories(fresh.parent_path());
  env.Dialogs().fileAnswers = {Q(fresh)};
  Run(true, [&] {
    app->createNewLibrary();
    EXPECT_TRUE(Started());
  });
  EXPECT_TRUE(fs::is_directory(fresh / "thumbs"));
  EXPECT_TRUE(fs::is_directory(fresh / "images"));
  EXPECT_EQ(CurrentLibrary(), Q(fresh));
  ASSERT_EQ(env.Dialogs().fileDialogs.size(), 1u);
  const FileDialogRequest& request = env.Dialogs().fileDialogs[0];
  EXPECT_EQ(request.caption, "Library Directory");
  // Pictures/Kelvo does not exist yet when the dialog opens, so it is proposed as the new folder's
  // name. The next test covers the case where it is taken.
  EXPECT_EQ(request.startPath, Q(env.Home()) + "/Pictures/Kelvo");
  EXPECT_EQ(request.options, QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails);
}

TEST_F(SelectionWindowTest, ANewLibraryInAnExistingFolderIsTakenAndAFileAsksAgain) {
  MakeLibrary(env.DataFolder());
  // With this name taken, the dialog is expected to start at Pictures/ without proposing a name.
  fs::create_directories(env.Home() / "Pictures" / "Kelvo");
  const fs::path file = env.Home() / "notes.txt";
  UtilTest::WriteFile(file, "x");
  const fs::path existing = env.Home() / "Existing";
  fs::create_directories(existing);
  // The file is refused with a message and the dialog opens again within the same createNewLibrary
  // call, which then takes the second answer.
  env.Dialogs().fileAnswers = {Q(file), Q(existing)};
  Run(true, [&] {
    app->createNewLibrary();
    EXPECT_TRUE(Started());
  });
  ASSERT_EQ(env.Dialogs().fileDialogs.size(), 2u);
  EXPECT_EQ(env.Dialogs().fileDialogs[0].startPath, Q(env.Home()) + "/Pictures/");
  ASSERT_EQ(env.Dialogs().shown.size(), 1u);
  EXPECT_EQ(env.Dialogs().shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(env.Dialogs().shown[0].text,
            "The selected file \"" + Q(file) + "\" is not a folder.\n\nPlease select a new folder.");
  EXPECT_EQ(CurrentLibrary(), Q(existing));
}

TEST_F(SelectionWindowTest, ACancelledNewLibraryKeepsTheSelection) {
  MakeLibrary(env.DataFolder());
  Run(true, [&] {
    // No answer is queued, which counts as a cancel. One dialog in all shows that a cancel ends
    // the request, where a wrong choice would ask again.
    app->createNewLibrary();
    EXPECT_TRUE(SelectionShown());
  });
  EXPECT_EQ(env.Dialogs().fileDialogs.size(), 1u);
}

}  // namespace
