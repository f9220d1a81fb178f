/*
 * Drives the application controller from outside: through its public calls, the settings it leaves
 * in QSettings, the log, and the dialogs an Environment records. The Environment is made before
 * the controller and so outlives it. Checks that need the window, the view or the player run
 * inside RunStartUp's callback, because those are gone once it returns. Fakes are put into Parts()
 * before start-up and note the calls they get, while small QML roots loaded in place of the real
 * one show which functions are called by name and in what order.
 */
#include "pcapp/shell/app_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QRunnable>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/program.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/shell_test_support.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::LoadRoot;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

using ShellTest::Contains;

void Store(const QString& key, const QVariant& value) {
  QSettings settings;
  settings.setValue(key, value);
}

// A new QSettings each time still sees what the controller has just written, since objects on the
// same settings share their data within a process.
QVariant Stored(const QString& key) { return QSettings().value(key); }

// Receives the addresses that the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Qt keeps these handlers for the whole process and calls the slot by its name in text. The
  // string must therefore match the slot Open, and Q_OBJECT is needed for it to be found.
  UrlRecorder() {
    QDesktopServices::setUrlHandler("https", this, "Open");
    QDesktopServices::setUrlHandler("http", this, "Open");
  }
  ~UrlRecorder() override {
    // Ends the redirection with the recorder, so pages opened by a later test do not end up here.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
  }
  QStringList opened;

 public slots:
  void Open(const QUrl& url) { opened << url.toString(); }
};

TEST(ControllerSettingsTest, FirstTimeCountersFollowTheirKinds) {
  Environment env;
  auto app = MakeController();
  struct Case {
    // The type is also the index into keys below, so a new kind of counter needs its key at the
    // same place.
    int type;
    QVariant stored;  // the counter before; invalid: none
    bool need;
    bool completed;
    QVariant after;  // the counter after SetFtuUsage
  };
  const QVariant none;
  // Need is read before the counter moves. Plain usage adds one up to a limit: 2 for types 0 and
  // 1, 3 for type 2 unless it is already higher. Completing lifts a lower counter straight to the
  // limit, as {2, 0, completed} ends at 3, and never lowers a higher one, as {0, 5, completed}
  // stays at 5.
  const Case cases[] = {
      // The welcome tutorial and the batch hint while below two.
      {0, none, true, false, 1},
      {0, 1, true, true, 2},
      {0, 2, false, false, 2},
      {0, 5, false, true, 5},
      {1, 0, true, false, 1},
      {1, 1, true, false, 2},
      {1, 2, false, false, 2},
      // The filters panel exactly at the third start; opened, it completes.
      {2, none, false, false, 1},
      {2, 1, false, false, 2},
      {2, 2, true, false, 3},
      {2, 3, false, false, 3},
      {2, 4, false, true, 4},
      {2, 0, false, true, 3},
      {2, 1, false, true, 3},
      // A counter that is no number counts from 0.
      {2, "often", false, false, 1},
      {0, -1, true, false, 1},
  };
  const char* keys[] = {"Ftu/welcomeTutorialViewCount", "Ftu/batchProcessViewCount", "Ftu/filtersPanelViewCount"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", counter " << c.stored.toString().toStdString()
                                    << (c.completed ? ", completed" : ""));
    QSettings().clear();
    // An invalid value means that the key is absent, so nothing may be written for it.
    if (c.stored.isValid()) Store(keys[c.type], c.stored);
    EXPECT_EQ(app->NeedToShowFtu(c.type), c.need);
    app->SetFtuUsage(c.type, c.completed);
    EXPECT_EQ(Stored(keys[c.type]), c.after);
  }
  QSettings().clear();
  // The values just outside the known types 0 to 2. The empty key list afterwards shows that they
  // are not only refused but also leave no counter behind.
  for (const int type : {-1, 3}) {
    EXPECT_FALSE(app->NeedToShowFtu(type));
    app->SetFtuUsage(type, true);
  }
  EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST(ControllerSettingsTest, StoredValuesOfTheWrongTypeOrRangeGiveTheDefaults) {
  Environment env;
  auto app = MakeController();
  struct Case {
    const char* key;
    QVariant stored;
    // Each row brings its own reader, so numbers and flags run through one table.
    std::function<QVariant()> read;
    QVariant want;
  };
  auto thumb = [&] { return QVariant(app->getInitialThumbSize()); };
  auto star = [] { return QVariant(AppController::ReadShowStarIconSetting()); };
  auto ps = [] { return QVariant(AppController::ReadShowPSIconSetting()); };
  auto pro = [] { return QVariant(AppController::ReadProModeSetting()); };
  // Each reader gets a missing value, a good one and one it has to refuse or convert. Size "0" is
  // accepted as text and as the lowest size, while -5 falls below it and gives 40. The icon flag 7
  // is neither 0 nor 1 and gives the default true.
  const Case cases[] = {
      {"MainWindow/thumbnailSize", QVariant(), thumb, 40},
      {"MainWindow/thumbnailSize", 120, thumb, 120},
      {"MainWindow/thumbnailSize", "0", thumb, 0},
      {"MainWindow/thumbnailSize", -5, thumb, 40},
      {"MainWindow/thumbnailSize", "large", thumb, 40},
      {"ShowStarIcon/ShowStarIcon", QVariant(), star, true},
      {"ShowStarIcon/ShowStarIcon", false, star, false},
      {"ShowStarIcon/ShowStarIcon", "maybe", star, true},
      {"ShowPSIcon/ShowPSIcon", "false", ps, false},
      {"ShowPSIcon/ShowPSIcon", 7, ps, true},
      {"MainWindow/psp", QVariant(), pro, false},
      {"MainWindow/psp", 1, pro, true},
      {"MainWindow/psp", "0", pro, false},
      {"MainWindow/psp", "yes", pro, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " = " << c.stored.toString().toStdString());
    QSettings().clear();
    if (c.stored.isValid()) Store(c.key, c.stored);
    EXPECT_EQ(c.read(), c.want);
  }
}

TEST(ControllerSettingsTest, MenuSlotsStoreTheirChoicesAndNameTheirEntries) {
  Environment env;
  auto app = MakeController();
  QAction star;
  QAction ps;
  QAction info;
  // No menus are built here, so plain actions stand in for their entries and their texts show what
  // the slots wrote. Entries not set here, the filter and depth ones, cover the case of a menu
  // that does not exist yet.
  app->Actions().starIconToggle = &star;
  app->Actions().psIconToggle = &ps;
  app->Actions().infoToggle = &info;

  app->SlotShowStarIconChanged(false);
  EXPECT_EQ(Stored("ShowStarIcon/ShowStarIcon").toBool(), false);
  // The text names what the next click will do, not the present state: with the icons just hidden
  // it offers to show them.
  EXPECT_EQ(star.text(), "Show Starred Icons");
  EXPECT_FALSE(app->ShowStarIcons());
  app->SlotShowParallaxIconChanged(true);
  EXPECT_EQ(Stored("ShowPSIcon/ShowPSIcon").toBool(), true);
  EXPECT_EQ(ps.text(), "Hide Perspective Shift Icons");
  EXPECT_TRUE(app->ShowPSIcons());
  // Asked a second time because the two icon flags are stored and held apart; changing one must
  // not touch the other.
  EXPECT_FALSE(app->ShowStarIcons());
  app->SlotPicInfoStateChanged(true);
  EXPECT_EQ(info.text(), "Hide Info");
  app->SlotPicInfoStateChanged(false);
  EXPECT_EQ(info.text(), "Show Info");
  // Entries that the menus have not made yet are left alone.
  app->SlotPicFilterStateChanged(true);
  app->SlotShowDepthChanged(true);

  QAction choice;
  for (const QVariant& data : {QVariant(2), QVariant(3), QVariant("x"), QVariant(-1), QVariant(0)}) {
    choice.setData(data);
    app->SlotSetDeleteAfterImportOption(&choice);
  }
  EXPECT_EQ(Stored("Preferences/Camera/DeleteAfterImport"), 0);
  choice.setData(1);
  app->SlotSetDeleteAfterImportOption(&choice);
  EXPECT_EQ(Stored("Preferences/Camera/DeleteAfterImport"), 1);

  QAction ask;
  QAction never;
  QAction always;
  // An action that is not checkable ignores setChecked. No group ties the three together here, so
  // each stays checked once set, and each expectation below looks at an entry not checked before.
  for (QAction* a : {&ask, &never, &always}) a->setCheckable(true);
  app->Actions().deleteAsk = &ask;
  app->Actions().deleteNever = &never;
  app->Actions().deleteAlways = &always;
  app->setDeleteAfterImportMenuOption(true, true);
  EXPECT_TRUE(always.isChecked());
  app->setDeleteAfterImportMenuOption(false, true);
  EXPECT_TRUE(never.isChecked());
  app->setDeleteAfterImportMenuOption(true, false);
  EXPECT_TRUE(ask.isChecked());

  // Nothing is stored yet, so the default comes back. After the write the same default is passed
  // again and must lose against the stored false.
  EXPECT_EQ(app->getSetting("Preferences/Sharing/PublicStory", true), true);
  app->setSetting("Preferences/Sharing/PublicStory", false);
  EXPECT_EQ(app->getSetting("Preferences/Sharing/PublicStory", true).toBool(), false);
}

// Splitting at the last slash lets a provider's name contain slashes itself, as in camera/preview
// with id 7. A slash at the very end gives an empty id but keeps the provider; with no slash after
// the scheme, or another scheme, both parts are empty.
TEST(ControllerHelpersTest, ImageProviderAddressesSplitAtTheLastSlash) {
  struct Case {
    const char* address;
    const char* provider;
    const char* id;
  };
  const Case cases[] = {
      {"image://thumbnail/12#3", "thumbnail", "12#3"},
      {"image://camera/preview/7", "camera/preview", "7"},
      {"image://thumbnail/", "thumbnail", ""},
      {"image:///5", "", "5"},
      {"image://thumbnail", "", ""},
      {"file:///tmp/x", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto [provider, id] = SplitImageProviderUrl(c.address);
    EXPECT_EQ(provider, c.provider);
    EXPECT_EQ(id, c.id);
  }
}

TEST(ControllerHelpersTest, ProcessingEstimateFallsWithThePoolSize) {
  // Seven threads show that the estimate is cut and not rounded: 82.15 times 7 to the power -0.424
  // is about 35.9986, which gives 35.
  const std::pair<int, int> cases[] = {{1, 82}, {2, 61}, {4, 45}, {7, 35}, {15, 26}};
  for (const auto& [pool, seconds] : cases) {
    SCOPED_TRACE(testing::Message() << pool << " threads");
    EXPECT_EQ(ParallaxSecondsPerPicture(pool), seconds);
  }
}

TEST(ControllerHelpersTest, CursorShapesAreMatchedExactly) {
  Environment env;
  auto app = MakeController();
  QQuickItem item;
  struct Case {
    const char* shape;
    Qt::CursorShape want;
  };
  const Case cases[] = {{"PointingHandCursor", Qt::PointingHandCursor},
                        {"IBeamCursor", Qt::IBeamCursor},
                        {"BlankCursor", Qt::BlankCursor},
                        {"ArrowCursor", Qt::ArrowCursor},
                        {" PointingHandCursor", Qt::ArrowCursor},
                        {"pointinghandcursor", Qt::ArrowCursor},
                        {"   ", Qt::ArrowCursor},
                        {"", Qt::ArrowCursor}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.shape << "\"");
    // Starting from a cursor that no case expects shows that every call changes something. The two
    // blank shapes unset the cursor, and an item without a cursor of its own reports the arrow.
    item.setCursor(Qt::WaitCursor);
    app->setCursorForObject(&item, c.shape);
    EXPECT_EQ(item.cursor().shape(), c.want);
  }
  // A null item has to be ignored; there is nothing to compare, the call only has to return.
  app->setCursorForObject(nullptr, "IBeamCursor");
}

TEST(ExportHelpersTest, ExistingExportFilesAreFoundByTheirPaddedNames) {
  UtilTest::TempDir folder;
  struct Case {
    int count;
    const char* present;
    bool exists;
  };
  // Ten files are numbered 0 to 9 with one digit, eleven 00 to 10 with two, so pic0.jpg counts for
  // ten files but not for eleven. pic11.jpg is one past the end, a count of 0 looks for nothing,
  // and suffix and letter case must match as well.
  const Case cases[] = {
      {1, "pic0.jpg", true},   {1, "pic00.jpg", false}, {2, "pic1.jpg", true},  {10, "pic9.jpg", true},
      {10, "pic09.jpg", false}, {11, "pic10.jpg", true}, {11, "pic00.jpg", true}, {11, "pic0.jpg", false},
      {11, "pic11.jpg", false}, {0, "pic0.jpg", false},  {5, "pic2.lfp", false}, {5, "Pic2.jpg", false},
  };
  const QString dir = QString::fromStdString(folder.Path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " files, " << c.present << " on disk");
    UtilTest::WriteFile(folder.Path() / c.present, "x");
    EXPECT_EQ(AppController::ExportFilesExist(dir, "pic", ".jpg", c.count), c.exists);
    // Removed again so that each case finds only its own file.
    fs::remove(folder.Path() / c.present);
  }
  // A file that would match is put in place first, so the two answers below come from the folder
  // argument alone.
  UtilTest::WriteFile(folder.Path() / "pic0.jpg", "x");
  EXPECT_FALSE(AppController::ExportFilesExist(dir + "/missing", "pic", ".jpg", 1));
  EXPECT_FALSE(AppController::ExportFilesExist("", "pic", ".jpg", 1));
}

TEST(ExportHelpersTest, TheLastExportFolderStaysWhereItWasStored) {
  Environment env;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const fs::path target = env.Home() / "exports" / "march";
  fs::create_directories(target);
  const QString targetText = QString::fromStdString(target.string());
  {
    auto app = MakeController();
    // Nothing stored: the folder that holds the pictures folder.
    EXPECT_EQ(app->LastExportDirectory(), QFileInfo(pictures).absolutePath());
    // The picture itself does not exist and need not: only its path is cut, so the folder is what
    // gets stored.
    app->SetLastExportDirectory(targetText + "/picture0.jpg");
    EXPECT_EQ(app->LastExportDirectory(), targetText);
    EXPECT_EQ(Stored("Export/lastDirectory").toString(), targetText);
  }
  // A new controller has nothing kept in memory and must read the setting. The second round shows
  // that starting does not move the stored folder one level up each time.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    auto app = MakeController();
    EXPECT_EQ(app->LastExportDirectory(), targetText);
  }
  struct Case {
    QVariant stored;
    QString want;
  };
  // A string that names a missing folder gives the pictures folder itself. A list is no string and
  // an empty string names nothing, so both count as unset and give the folder above it.
  const Case cases[] = {
      {QString::fromStdString((target / "gone").string()), pictures},
      {QStringList{"a", "b"}, QFileInfo(pictures).absolutePath()},
      {QString(), QFileInfo(pictures).absolutePath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    Store("Export/lastDirectory", c.stored);
    // The folder is kept after the first question, so each stored value needs a controller of its
    // own.
    auto app = MakeController();
    EXPECT_EQ(app->LastExportDirectory(), c.want);
  }
}

TEST(CheckDefaultLibraryTest, TheDefaultLibraryIsUsableOrTheFirstRun) {
  // What lies on disk before the check runs. Cameras stands for a data folder that has been used
  // but has no database.
  enum class Disk { Nothing, Cameras, DefaultDatabase, OtherDatabase };
  struct Case {
    const char* name;
    const char* list;  // the stored library list, %1 the other folder, %2 the data folder; null: none
    Disk disk;
    bool pass;
    bool firstUse;
    bool box;
    const char* library;  // "data" or "other": the folder chosen
  };
  // The list is kept as JSON text in the settings. Here %1 serves as both name and path; the
  // second list has two entries, neither of them current.
  const char* current = R"({"kelvo_libraries":[{"name":"%1","path":"%1","current":true}]})";
  const char* noneCurrent =
      R"({"kelvo_libraries":[{"name":"%1","path":"%1","current":false},{"name":"Kelvo Library","path":"%2","current":false}]})";
  // One name of 300 characters is longer than the 255 that common file systems allow, so asking
  // about the path is an error and not just a no.
  const std::string tooLong = "/" + std::string(300, 'n');
  // Without a list, an empty disk is a first run, but a cameras folder with no database means a
  // library has been lost, which gives the box. A list that cannot be parsed is treated like no
  // list. With a listed library gone, the default database does not step in: the check fails and
  // the path stays at the listed folder.
  const Case cases[] = {
      {"first run", nullptr, Disk::Nothing, true, true, false, "data"},
      {"camera used before", nullptr, Disk::Cameras, false, false, true, "data"},
      {"default library there", nullptr, Disk::DefaultDatabase, true, false, false, "data"},
      {"listed library there", current, Disk::OtherDatabase, true, false, false, "other"},
      {"listed library gone", current, Disk::DefaultDatabase, false, false, true, "other"},
      {"no current entry", noneCurrent, Disk::DefaultDatabase, false, false, true, ""},
      {"unreadable list", "{not json", Disk::Nothing, true, true, false, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for every case, so settings, folders and recorded dialogs start empty.
    Environment env;
    const fs::path other = env.Root() / "other library";
    fs::create_directories(other);
    switch (c.disk) {
      case Disk::Nothing:
        break;
      case Disk::Cameras:
        fs::create_directories(env.DataFolder() / "cameras");
        break;
      case Disk::DefaultDatabase:
        fs::create_directories(env.DataFolder());
        // An empty file is enough, since the check asks only whether the database is there and
        // does not open it.
        UtilTest::WriteFile(env.DataFolder() / "library.db", "");
        break;
      case Disk::OtherDatabase:
        UtilTest::WriteFile(other / "library.db", "");
        break;
    }
    auto app = MakeController();
    if (c.list) {
      // The first list has no %2; the second arg then leaves the text unchanged and Qt only prints
      // a warning.
      Store("LibraryPath/path", QString(c.list)
                                    .arg(QString::fromStdString(other.string()))
                                    .arg(QString::fromStdString(env.DataFolder().string())));
    }
    EXPECT_EQ(app->CheckDefaultLibrary(), c.pass);
    EXPECT_EQ(app->IsFirstTimeUse(), c.firstUse);
    ASSERT_EQ(env.Dialogs().shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      const MessageBoxRequest& box = env.Dialogs().shown[0];
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.title, "Library Directory");
      EXPECT_EQ(box.text, "The default Kelvo Library cannot be found.\n\nPlease choose another Kelvo Library.");
      EXPECT_EQ(box.buttons, QMessageBox::Ok);
      // The check runs before any main window exists, so the box has no parent.
      EXPECT_EQ(box.parent, nullptr);
    }
    // An empty name in the table means that no library was chosen and the path must stay empty.
    const std::string want = std::string(c.library) == "data"    ? env.DataFolder().string()
                             : std::string(c.library) == "other" ? other.string()
                                                                 : std::string();
    EXPECT_EQ(app->LibraryPath().toStdString(), want);
    // This covers the failed case with the cameras folder too: the default is entered in the list
    // although the check itself answers no.
    if (!c.list || std::string(c.list) == "{not json") {
      // The default library became the only, current entry of the list.
      QString name, path;
      int count = 0;
      EXPECT_TRUE(LibMgmtHelper::GetCurrentLibrary(name, path, count));
      EXPECT_EQ(name, "Kelvo Library");
      EXPECT_EQ(path.toStdString(), env.DataFolder().string());
      EXPECT_EQ(count, 1);
    }
  }
  {
    SCOPED_TRACE("a library path the file system refuses");
    Environment env;
    auto app = MakeController();
    // Only the path is too long; the list is well formed and its entry current, so the check gets
    // as far as the file system. The error is caught and logged, and the user gets no box.
    Store("LibraryPath/path", QString(current).arg(QString::fromStdString(tooLong)));
    EXPECT_FALSE(app->CheckDefaultLibrary());
    EXPECT_TRUE(env.Dialogs().shown.empty());
    EXPECT_TRUE(Contains(env.LogText(), "Filesystem exception: File name too long"));
  }
}

TEST(StartUpTest, PartTwoBuildsTheWindowAndQuittingSavesItsSettings) {
  Environment env;
  auto app = MakeController();
  // The expectations sit in a callback, and one that never ran would fail nothing. The flag shows
  // that it did run.
  bool checked = false;
  const int status = RunStartUp(*app, [&] {
    checked = true;
    MainWindow* window = app->GetMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Kelvo");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->centralWidget(), app->MainView());
    EXPECT_EQ(app->Instances().Window(), window);
    AppView* view = app->MainView();
    EXPECT_EQ(view->minimumSize(), QSize(1000, 650));
    EXPECT_EQ(view->resizeMode(), QQuickWidget::SizeRootObjectToView);
    QQmlContext* context = view->rootContext();
    EXPECT_EQ(context->contextProperty("app").value<QObject*>(), app.get());
    EXPECT_EQ(context->contextProperty("library").value<QObject*>(), app->GetLibrary());
    EXPECT_EQ(context->contextProperty("appBackgroundColor").value<QColor>(), QColor("#1B1B1B"));
    EXPECT_EQ(context->contextProperty("appVersionBuild").toString(), "130118.4280");
    EXPECT_EQ(context->contextProperty("proMode").toBool(), false);
    EXPECT_EQ(view->rootObject()->property("state").toString(), "NORMAL");
    ASSERT_NE(app->GetPlayer(), nullptr);
    EXPECT_EQ(app->GetPlayer()->parentWidget(), view);
    // The player starts without a size and gets one only when QML sets it or a picture is shown.
    EXPECT_EQ(app->GetPlayer()->size(), QSize(0, 0));
    ASSERT_NE(app->GetLibrary(), nullptr);
    EXPECT_EQ(app->GetLibrary()->GetPath(), env.DataFolder());
    EXPECT_TRUE(app->Updater().IsInitialized());
    EXPECT_EQ(app->Updater().AppcastUrl().toString(), "https://kelvo.example/support/software_update");
    const UpdateChecker::AppDetails& details = app->Updater().Details();
    EXPECT_EQ(QStringList({details.company, details.application, details.product, details.build, details.version}),
              QStringList({"Kelvo, Inc.", "Kelvo", "Kelvo Desktop Application", "130118.4280", "2.0.1"}));
    EXPECT_EQ(QDir::currentPath(), QDir::homePath());
    EXPECT_EQ(QCoreApplication::organizationDomain(), "kelvo.example");
    // Sets a size other than the default 40, so the 96 found after quitting can only have come
    // from the root as the window's settings were saved.
    CallQml(view->rootObject(), "setThumbnailSize", {96});
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(status, 0);
  // The window, its view and the player inside it go at the end of the run, while the controller
  // lives on and must answer null for all three.
  EXPECT_EQ(app->GetMainWindow(), nullptr);
  EXPECT_EQ(app->MainView(), nullptr);
  EXPECT_EQ(app->GetPlayer(), nullptr);
  EXPECT_EQ(Stored("MainWindow/thumbnailSize").toInt(), 96);
  EXPECT_FALSE(Stored("MainWindow/geometry").toByteArray().isEmpty());
  EXPECT_FALSE(Stored("MainWindow/windowState").toByteArray().isEmpty());
  // The start count is not in the application's settings but in an INI file of its own in the data
  // folder.
  EXPECT_EQ(QSettings(QString::fromStdString((env.DataFolder() / "Metrics").string()), QSettings::IniFormat)
                .value("Metrics/timesStarted")
                .toInt(),
            1);
  // Read while the controller still exists, because the expected log line below needs both
  // numbers.
  const int workers = app->Workers();
  const int poolSize = app->PoolSize();
  // The library opens (and here creates) its database on its own thread,
  // which finishes before the library goes.
  app.reset();
  EXPECT_TRUE(fs::exists(env.DataFolder() / "library.db"));
  const std::vector<std::string> lines = UtilTest::SplitLines(env.LogText());
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    // A first start also sends its usage counts (with a fresh id), once the
    // web session is up.
    if (const auto parsed = UtilTest::ParseLogLine(line);
        parsed && parsed->level == "INFO" && !Contains(parsed->message, "Sending metrics to server.")) {
      messages.push_back(parsed->message);
    }
  }
  // The whole list is compared, so an extra INFO message or another order fails the test as much
  // as a missing one.
  const std::vector<std::string> want = {
      "Starting Kelvo Desktop Application version 2.0.1 (130118.4280)",
      "Using " + std::to_string(workers) + " workers and " + std::to_string(poolSize) +
          " threads. Available Memory = 2759196672",
      "Starting application Part 1",
      "Starting application Part 2",
      "The application is shutting down.",
  };
  EXPECT_EQ(messages, want);
}

TEST(StartUpTest, TheStoredWindowSettingsComeBackAtTheNextStart) {
  // One Qt Quick application per process: the stored settings are made by
  // hand, as a window of the last run would have left them.
  Environment env;
  auto app = MakeController();
  QSize size;
  {
    QMainWindow window;
    window.resize(1100, 700);
    // The size is taken from the window and not repeated as numbers, so the comparison after the
    // restart uses what Qt really stored. Both measures lie above the view's minimum of 1000 by
    // 650, so that minimum does not enlarge the restored window.
    size = window.size();
    Store("MainWindow/geometry", window.saveGeometry());
    Store("MainWindow/thumbnailSize", 120);
  }
  RunStartUp(*app, [&] {
    QVariant thumbnails;
    EXPECT_TRUE(CallQml(app->MainView()->rootObject(), "getThumbnailSize", {}, &thumbnails));
    EXPECT_EQ(thumbnails.toInt(), 120);
    EXPECT_EQ(app->GetMainWindow()->size(), size);
  });
  // The run has ended and saved again: the size went from the store to the root and back without
  // changing.
  EXPECT_EQ(Stored("MainWindow/thumbnailSize").toInt(), 120);
}

// Logs, tells the user and ends the run with -1; the normal shut-down still runs.
void ExpectCriticalErrorEnd(const std::function<void()>& thrower, const std::string& logged) {
  Environment env;
  auto app = MakeController();
  // The thrower runs inside the event loop. The exception must not leave RunStartUp but turn into
  // its return value.
  EXPECT_EQ(RunStartUp(*app, thrower), -1);
  EXPECT_TRUE(Contains(env.LogText(), logged));
  ASSERT_EQ(env.Dialogs().shown.size(), 1u);
  const MessageBoxRequest& box = env.Dialogs().shown[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Problem running the Kelvo Application");
  EXPECT_EQ(box.text, "Critical error when running the Kelvo Application.\n\nClosing the application.");
  EXPECT_EQ(box.buttons, QMessageBox::Close);
  EXPECT_EQ(box.parent, nullptr);
  // Logged after the error, which shows that the run still went through its usual end and was not
  // cut off.
  EXPECT_TRUE(Contains(env.LogText(), "The application is shutting down."));
}

TEST(StartUpTest, AStandardExceptionInTheEventLoopIsACriticalErrorWithItsText) {
  ExpectCriticalErrorEnd([] { throw std::runtime_error("disk on fire"); }, "Critical error: disk on fire");
}

// An int has no what() text and passes by a handler for std::exception, so it needs the catch-all
// and the fixed word in the log.
TEST(StartUpTest, AnyOtherExceptionInTheEventLoopIsAnUnknownCriticalError) {
  ExpectCriticalErrorEnd([] { throw 42; }, "Critical error: Unknown.");
}

TEST(CameraListenerTest, TheListenerStartsOnceTheLibraryIsReadyAndCamerasArriveOnTheGuiThread) {
  Environment env;
  auto cameras = std::make_shared<ShellTest::FakeCameras>();
  bool ready = false;
  int listens = 0;
  std::function<void(std::shared_ptr<Camera>)> attachedCallback;
  std::vector<std::pair<QObject*, bool>> attached;  // camera item, on the GUI thread
  // Reads the local flag by reference, so the test can make the library ready in the middle of the
  // run.
  cameras->libraryReady = [&](Library&) { return ready; };
  cameras->listen = [&](std::function<void(std::shared_ptr<Camera>)> callback) {
    ++listens;
    attachedCallback = std::move(callback);
  };
  auto app = MakeController();
  app->Parts().cameras = cameras;
  cameras->attached = [&](QObject* item, std::shared_ptr<Camera>, Library* library) {
    EXPECT_EQ(library, app->GetLibrary());
    attached.emplace_back(item, QThread::currentThread() == app->thread());
  };
  RunStartUp(*app, [&] {
    // Not ready at the end of part 2: nothing started.
    EXPECT_EQ(listens, 0);
    ready = true;
    // The first call starts the listener and sets the controller's flag; the second must stop at
    // that flag. Without it the signal would be connected twice and each camera would arrive
    // twice.
    app->SlotReadyChanged();
    app->SlotReadyChanged();
    EXPECT_EQ(listens, 1);
    // The callback only emits cameraAttached. Coming from another thread, the automatic connection
    // queues the call for the controller's thread, so even after the join nothing has arrived
    // until events are processed. A null camera will do, since the fake does not look at it.
    std::thread listener([&] { attachedCallback(nullptr); });
    listener.join();
    EXPECT_TRUE(attached.empty());
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return !attached.empty(); }));
  });
  ASSERT_EQ(attached.size(), 1u);
  // True only if the fake was called on the controller's own thread, although the camera was
  // reported from another.
  EXPECT_TRUE(attached[0].second);
}

TEST(CameraListenerTest, AListenerThatCannotStartIsLoggedAndNotTriedAgain) {
  Environment env;
  auto cameras = std::make_shared<ShellTest::FakeCameras>();
  int listens = 0;
  cameras->libraryReady = [](Library&) { return true; };
  cameras->listen = [&](std::function<void(std::shared_ptr<Camera>)>) {
    ++listens;
    // SlotReadyChanged catches this, logs it and still marks the listener as started. Later calls
    // therefore return early and the count stays at one.
    throw std::runtime_error("no service");
  };
  auto app = MakeController();
  app->Parts().cameras = cameras;
  bool running = false;
  EXPECT_EQ(RunStartUp(*app,
                       [&] {
                         running = true;
                         app->SlotReadyChanged();
                       }),
            0);
  // The failed listener must not stop start-up: the callback was reached and the run ended with 0.
  EXPECT_TRUE(running);
  EXPECT_EQ(listens, 1);
  EXPECT_TRUE(Contains(env.LogText(), "ListenForCameraAttach() failed."));
}

// A job on a pool that runs until cancelled, and tells when it ended.
class CancellableJob : public QRunnable {
 public:
  // The flags are held by reference and must outlive the job. The pool deletes the job itself
  // after run, as is usual for a QRunnable.
  CancellableJob(std::atomic<bool>& cancelled, std::atomic<bool>& started, std::function<void()> ended)
      : m_cancelled(cancelled), m_started(started), m_ended(std::move(ended)) {}
  void run() override {
    m_started = true;
    // Looks at the flag about every millisecond and gives up after 20000 rounds, some 20 seconds
    // or more, so a cancel that never comes fails the test instead of blocking it for good.
    for (int i = 0; i < 20000 && !m_cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_ended();
  }

 private:
  std::atomic<bool>& m_cancelled;
  std::atomic<bool>& m_started;
  std::function<void()> m_ended;
};

TEST(ShutDownTest, QuittingCancelsBackgroundWorkAndWaitsForItBeforeTheLibraryGoes) {
  Environment env;
  std::mutex mutex;  // guards events
  std::vector<std::string> events;
  auto note = [&](std::string what) {
    // The jobs report from pool threads while the cancel and the library's end are noted
    // elsewhere, so every entry goes through this lock.
    std::lock_guard lock(mutex);
    events.push_back(std::move(what));
  };
  std::atomic<bool> cancelled{false};
  std::atomic<bool> exportStarted{false};
  std::atomic<bool> processingStarted{false};
  std::shared_ptr<QThreadPool> processingPool;
  auto exports = std::make_shared<ShellTest::FakeExports>();
  // Both jobs watch the same flag, so cancelling the exports is what lets the processing job end
  // as well.
  exports->cancelAll = [&] {
    note("cancel exports");
    cancelled = true;
  };
  auto app = MakeController([&](std::shared_ptr<QThreadPool> pool, qint64) {
    processingPool = pool;
    // A manager that keeps nothing but the pool.
    return std::shared_ptr<LFEManager>(pool, nullptr);
  });
  app->Parts().exports = exports;
  ASSERT_NE(processingPool, nullptr);
  EXPECT_EQ(processingPool->maxThreadCount(), app->PoolSize());
  RunStartUp(*app, [&] {
    // QObject emits destroyed from its destructor, so the entry marks the moment the library
    // really goes.
    QObject::connect(app->GetLibrary(), &QObject::destroyed, [&] { note("library gone"); });
    // The export job uses Qt's global pool and the other the processing pool, because shutting
    // down has to wait for both.
    QThreadPool::globalInstance()->start(new CancellableJob(cancelled, exportStarted, [&] { note("export ended"); }));
    processingPool->start(new CancellableJob(cancelled, processingStarted, [&] { note("processing ended"); }));
    // Both jobs must be running before the run ends; one still waiting in its queue would not show
    // that running work is waited for.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return exportStarted && processingStarted; }));
  });
  // Gives up the test's own hold on the pool, so that it does not keep the pool alive past the
  // controller.
  processingPool.reset();
  app.reset();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "cancel exports");
  // The two jobs end on different threads in either order, so the middle entries are compared as a
  // set. Only the first and the last place are fixed.
  EXPECT_EQ(std::set<std::string>(events.begin() + 1, events.begin() + 3),
            (std::set<std::string>{"export ended", "processing ended"}));
  EXPECT_EQ(events[3], "library gone");
}

// Keeps a web manager until it goes, as a web request does.
class ManagerHolder : public QObject {
 public:
  // The holder takes a share of the manager and drops it in its destructor. If that was the last
  // share, the pointer's deleter runs then.
  explicit ManagerHolder(QSharedPointer<QNetworkAccessManager> manager) : m_manager(std::move(manager)) {}

 private:
  QSharedPointer<QNetworkAccessManager> m_manager;
};

// What is deleted later once no event loop runs, and what that deletion
// deletes later in turn (a request's manager, with its network thread), goes
// before the application does.
TEST(ShutDownTest, DeletionsDeferredAfterTheEventLoopRunBeforeTheApplicationGoes) {
  Environment env;
  auto app = MakeController();
  // QPointer turns null when its object is destroyed, which is how the end of the test tells that
  // both are gone.
  const QPointer<QNetworkAccessManager> manager = new QNetworkAccessManager;
  const QPointer<QObject> holder =
      new ManagerHolder(QSharedPointer<QNetworkAccessManager>(manager.data(), &QObject::deleteLater));
  // This makes a chain of two: deleting the holder drops the last share, whose deleter again only
  // calls deleteLater on the manager. One pass over the pending deletions would leave the manager
  // behind. No event loop is run here, so the controller's end has to clear both.
  holder->deleteLater();
  app.reset();
  EXPECT_FALSE(holder);
  EXPECT_FALSE(manager);
}

TEST(StartUpTest, TheThumbnailProviderAndTheJobsAreWiredTogether) {
  Environment env;
  // The program's processing; no engine manager, so a job once started stays.
  auto app = MakeController();
  const auto processing = std::make_shared<PictureProcessing>();
  app->Parts().processing = processing;
  // Start-up gets the same processing object as Parts(), so the jobs it makes and the calls the
  // controller passes on meet in one place.
  app->Parts().startUp = std::make_shared<ProgramStartUp>(*app, nullptr, processing);
  RunStartUp(*app, [&] {
    auto* provider = dynamic_cast<ThumbnailImageProvider*>(app->QmlEngine()->imageProvider("thumbnail"));
    ASSERT_NE(provider, nullptr);
    const std::shared_ptr<ThumbnailJobManager> jobs = app->GetThumbnailJobManager();
    ASSERT_NE(jobs, nullptr);
    EXPECT_EQ(jobs->WorkerLimit(), app->Workers());
    QSignalSpy cancelled(jobs.get(), &ThumbnailJobManager::ThumbnailCanceled);
    const EventHandle story(new Event(app->GetLibrary()));
    const PictureHandle picture(new Picture(story.get(), 1, "p.lfp", false, 0));
    picture->MarkImported();
    const int pid = picture->GetPid();
    // Compares the whole list, so it is true only when this picture's job runs and no other does.
    const auto running = [&] { return jobs->RunningPids() == std::vector<int>{pid}; };

    // The provider asks from the image-loading threads.
    std::thread([&] { emit provider->GenerateThumbnail(pid); }).join();
    EXPECT_TRUE(ShellTest::WaitUntil(running));
    // Cancelled while nothing usable exists: the application asks again.
    processing->CancelPicture(picture);
    // Both conditions are needed: one cancellation has been reported, and the job is running once
    // more because the thumbnail was asked for again.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return cancelled.count() == 1 && running(); }));
    // The calls from here on have no expectations of their own; they only have to return, the one
    // with a negative pid included.
    processing->CancelAllProcessing();
    processing->PrioritizePicture(pid);
    processing->ReprocessPicture(pid);
    processing->GenerateThumbnail(-5);
  });
  // The manager goes with its worker still running.
  app.reset();
}

// Deleting takes a picture out of the library's register before its
// processing is cancelled: the cancel still reaches its running job.
TEST(StartUpTest, DeletingAPictureThatProcessesStopsItsJob) {
  Environment env;
  // No engine manager, so the job once started stays until cancelled.
  auto app = MakeController();
  const auto processing = std::make_shared<PictureProcessing>();
  app->Parts().processing = processing;
  app->Parts().startUp = std::make_shared<ProgramStartUp>(*app, nullptr, processing);
  RunStartUp(*app, [&] {
    const std::shared_ptr<ThumbnailJobManager> jobs = app->GetThumbnailJobManager();
    QSignalSpy cancelled(jobs.get(), &ThumbnailJobManager::ThumbnailCanceled);
    const EventHandle story(new Event(app->GetLibrary()));
    const PictureHandle picture(new Picture(story.get(), 1, "p.lfp", false, 0));
    picture->MarkImported();
    story->AddPicture(picture, 0);
    const int pid = picture->GetPid();
    // Asks the manager directly, without the image provider, as only the deletion that follows
    // matters here.
    jobs->SlotGenerateThumbnail(pid);
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return jobs->RunningPids() == std::vector<int>{pid}; }));
    ShellTest::FakeSelectHelper selection;
    ShellTest::FakeSelectHelper::Entry entry;
    // The fake selection names its pictures by pid, and the controller looks them up in the
    // library; the picture was added to its story above for that reason.
    entry.pid = pid;
    selection.entries.push_back(entry);
    app->deletePictures(QVariant::fromValue<QObject*>(&selection));
    EXPECT_TRUE(picture->IsMarkedForDeletion());
    // Checked without waiting: the cancellation has to be reported before deletePictures returns.
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(picture->IsProcessing());
  });
  app.reset();
}

// A root with no functions, no named children and just one of the two minimum sizes, so every call
// or search by name comes back empty.
constexpr char kBareRoot[] = R"(
import QtQuick
Item { property int minimumWidth: 10 }
)";

TEST(RootCallsTest, FunctionsTheRootLacksDoNothing) {
  Environment env;
  auto app = MakeController();
  UrlRecorder urls;
  RunStartUp(*app, [&] {
    ASSERT_NE(LoadRoot(*app, env, kBareRoot), nullptr);
    EXPECT_TRUE(app->CanQuit());
    app->SlotAbout();
    app->SlotSignin();
    app->SlotDepthIndicatorEducation();
    app->SlotFilterHelp();
    app->SlotShowFtuParallax();
    QAction server("staging");
    app->SlotSetUpdateServer(&server);
    // The root's state is empty here, which is none of the states that show the player, and
    // without a picture view there is no main picture to connect either.
    app->ShowPlayer();
    app->ConnectPlayerToController();
    app->DisconnectPlayerFromController();
    EXPECT_EQ(app->FindMainPicture(), nullptr);
    app->SaveWindowSettings();
    EXPECT_FALSE(Stored("MainWindow/geometry").toByteArray().isEmpty());
    // Geometry comes from the window and is saved in any case. The thumbnail size is the root's to
    // give, so its key must stay absent and not become 0.
    EXPECT_FALSE(Stored("MainWindow/thumbnailSize").isValid());
  });
  // None of the slots may open a web page in place of the missing function.
  EXPECT_TRUE(urls.opened.isEmpty());
}

// Each function adds its name and arguments to calls, so one list shows both what was called and
// in which order. The Connections element also records the selection's signal. The states are
// declared so that setting them by name works, and mainPicture has fixed numbers for the player's
// geometry test.
constexpr char kRecordingRoot[] = R"(
import QtQuick
Item {
    id: root
    property var calls: []
    property bool quitAllowed: true
    property var selectionArea: null
    Connections { target: root.selectionArea; function onHasDisabledPicChanged() { root.calls.push("hasDisabledPicChanged") } }
    function canQuit() { calls.push("canQuit"); return quitAllowed }
    function showAboutDialog(legal, agreement) { calls.push("about " + (legal.length > 0) + " " + (agreement.indexOf("SOFTWARE AGREEMENT") >= 0)) }
    function signInAction() { calls.push("signIn") }
    function showWelcomeTutorial(ftu) { calls.push("tutorial " + ftu) }
    function setUpdateServer(name) { calls.push("server " + name) }
    function handleInsufficientParallaxProcessingDiskSpace(mb) { calls.push("disk " + mb) }
    states: [ State { name: "NORMAL" }, State { name: "PICVIEW" }, State { name: "DELETE" }, State { name: "FTU_PARALLAX" } ]
    Item {
        objectName: "pictureView"
        Item { objectName: "carouselArea" }
        Item { objectName: "mainPicture"; x: 12; y: 20; width: 300; height: 200 }
    }
}
)";

using ShellTest::Calls;

TEST(RootCallsTest, SlotsCallTheRootFunctionsByName) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kRecordingRoot);
    ASSERT_NE(root, nullptr);
    app->SlotAbout();
    app->SlotSignin();
    app->SlotShowFtuParallax();
    QAction server("staging");
    app->SlotSetUpdateServer(&server);
    EXPECT_TRUE(app->CanQuit());
    root->setProperty("quitAllowed", false);
    EXPECT_FALSE(app->CanQuit());
    // The window refuses to close while the root says no.
    EXPECT_FALSE(app->GetMainWindow()->close());
    EXPECT_TRUE(app->GetMainWindow()->isVisible());
    // Lets the root agree again before the run ends.
    root->setProperty("quitAllowed", true);
    EXPECT_EQ(Calls(root), QStringList({"about true true", "signIn", "tutorial false", "server staging", "canQuit",
                                         "canQuit", "canQuit"}));
  });
}

TEST(RootCallsTest, DeletingPicturesDeletesAllThenCancelsThoseStillProcessing) {
  Environment env;
  std::vector<std::string> steps;
  ShellTest::FakeSelectHelper selectHelper;
  ShellTest::FakeSelectHelper rootSelection;  // the library view's, told of the changed flags
  std::map<int, std::string> labels;  // by pid, as the steps name the pictures
  auto processing = std::make_shared<ShellTest::FakeProcessing>();
  // The pids are given out by the library and not known beforehand, so the steps are written with
  // the labels that the map holds for them.
  processing->cancelPicture = [&](int pid) { steps.push_back("cancel " + labels[pid]); };
  auto app = MakeController();
  app->Parts().processing = processing;
  std::vector<EventHandle> stories;
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kRecordingRoot);
    root->setProperty("selectionArea", QVariant::fromValue<QObject*>(&rootSelection));
    // Three pictures of the library, each alone in a story, which tells when
    // its perspective-shift picture leaves it; the last one has finished
    // processing.
    for (const char* label : {"5", "3", "9"}) {
      const EventHandle story(new Event(app->GetLibrary()));
      const PictureHandle picture(new Picture(story.get(), 1, "p.lfp", false, 0));
      picture->SetParallaxEnabled(true);
      // Pictures 5 and 3 count as processing, 9 does not, so 9 must be deleted without being
      // cancelled.
      picture->SetProcessing(std::string(label) != "9");
      story->AddPicture(picture, 0);
      // Connected only after the picture was added, because adding changes the same number and
      // would be noted as a deletion.
      QObject::connect(story.get(), &Event::numberParallaxChanged,
                       [&steps, label] { steps.push_back(std::string("delete ") + label); });
      labels[picture->GetPid()] = label;
      ShellTest::FakeSelectHelper::Entry entry;
      entry.pid = picture->GetPid();
      selectHelper.entries.push_back(entry);
      // Keeps the story alive beyond this round; its signal is what records the deletion.
      stories.push_back(story);
    }
    app->deletePictures(QVariant::fromValue(&selectHelper));
    // A number holds no object, so the call must return before it deletes anything or signals a
    // change.
    app->deletePictures(QVariant(7));
    EXPECT_EQ(Calls(root), QStringList({"hasDisabledPicChanged"}));
  });
  // All deletions come before the first cancel, and both follow the order of the selection.
  EXPECT_EQ(steps, (std::vector<std::string>{"delete 5", "delete 3", "delete 9", "cancel 5", "cancel 3"}));
}

TEST(RootCallsTest, ThePlayerShowsOnlyInThePictureStatesAndFollowsTheViewer) {
  Environment env;
  auto viewerParts = std::make_shared<ShellTest::FakeViewer>();
  std::vector<QObject*> connected;
  int cleared = 0;
  viewerParts->isPictureViewer = [](QObject* item) { return item->objectName() == "mainPicture"; };
  viewerParts->connectPlayer = [&](QObject* viewer) { connected.push_back(viewer); };
  viewerParts->clearPlayerImageController = [&] { ++cleared; };
  auto app = MakeController();
  app->Parts().viewer = viewerParts;
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kRecordingRoot);
    QWidget* player = app->GetPlayer();
    // The fractions are cut toward zero, not rounded: 7.9 gives 7, -3.2 gives -3 and 64.5 gives
    // 64.
    app->setPlayerX(7.9f);
    app->setPlayerY(-3.2f);
    app->setPlayerWidth(64.5f);
    app->setPlayerHeight(48.0f);
    EXPECT_EQ(player->geometry(), QRect(7, -3, 64, 48));
    EXPECT_EQ(app->property("playerWidth").toFloat(), 64.0f);
    struct Case {
      const char* state;
      bool shown;
      QRect geometry;
    };
    // The picture view comes last because it alone moves the player, and later states would keep
    // that geometry. Its row is the main picture of the test root, 12, 20, 300 by 200, with y
    // lowered by 41 to 61.
    const Case cases[] = {
        {"DELETE", false, QRect(7, -3, 64, 48)},
        {"NORMAL", true, QRect(7, -3, 64, 48)},
        {"FTU_PARALLAX", true, QRect(7, -3, 64, 48)},
        {"PICVIEW", true, QRect(12, 61, 300, 200)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      // ShowPlayer does not hide the player in a state it does not serve, so every case has to
      // start from a hidden one.
      app->HidePlayer();
      root->setProperty("state", c.state);
      app->ShowPlayer();
      EXPECT_EQ(player->isVisible(), c.shown);
      EXPECT_EQ(player->geometry(), c.geometry);
    }
    ASSERT_NE(app->FindMainPicture(), nullptr);
    app->ConnectPlayerToController();
    EXPECT_EQ(connected, std::vector<QObject*>{app->FindMainPicture()});
    // The close's fly-back ends after the picture view faded out: a picture
    // opened again in the meantime keeps the player and its controller; in
    // the library the player lets its controller go.
    ASSERT_TRUE(player->isVisible());
    // The root is still in the picture view, so the call must return before it clears the
    // controller or hides the player.
    app->DisconnectPlayerFromController();
    EXPECT_EQ(cleared, 0);
    EXPECT_TRUE(player->isVisible());
    root->setProperty("state", "NORMAL");
    app->DisconnectPlayerFromController();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(player->isVisible());
  });
}

TEST(RootCallsTest, ProcessingForPerspectiveShiftReportsMissingDiskSpace) {
  Environment env;
  int missing = 0;
  std::vector<int> kinds;
  auto processing = std::make_shared<ShellTest::FakeProcessing>();
  // Returns the local by reference, so the same fake first reports enough space and later 120
  // missing.
  processing->processPictures = [&](int kind) {
    kinds.push_back(kind);
    return missing;
  };
  ShellTest::FakeSelectHelper rootSelection;
  auto app = MakeController();
  app->Parts().processing = processing;
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kRecordingRoot);
    root->setProperty("selectionArea", QVariant::fromValue<QObject*>(&rootSelection));
    app->SlotProcessForParallax();
    missing = 120;
    app->SlotProcessForParallax();
    // The first call finds enough space and announces the changed selection. The second adds only
    // the disk message, with the missing amount passed through and no further announcement.
    EXPECT_EQ(Calls(root), QStringList({"hasDisabledPicChanged", "disk 120"}));
  });
  EXPECT_EQ(kinds, (std::vector<int>{1, 1}));
}

TEST(WebPagesTest, SupportFeedbackAndUpdatePagesLieUnderTheMakerSite) {
  Environment env;
  auto app = MakeController();
  UrlRecorder urls;
  app->SlotSupport();
  app->SlotFeedback();
  // The update check needs start-up to have set it up.
  app->checkUpdate();
  // Only two pages are listed: before start-up the update check opens nothing.
  EXPECT_EQ(urls.opened, QStringList({"https://kelvo.example/r/desktop-support", "https://kelvo.example/r/mac/feedback"}));
  // Stored before the run, since start-up is what gives the update check its address. The value
  // ends in a slash, and the pages must still have just one slash after the site.
  Store("Endpoints/makerSite", "https://maker.example/");
  RunStartUp(*app, [&] { app->SlotCheckUpdate(); });
  app->SlotSupport();
  // Skips the two pages opened before the setting was changed.
  EXPECT_EQ(urls.opened.mid(2),
            QStringList({"https://maker.example/support/software_update", "https://maker.example/r/desktop-support"}));
}

// Without a browser the page cannot open by itself: a message gives its
// address instead, and a browser that opens gets no message.
TEST(WebPagesTest, AnUpdatePageThatNoBrowserOpensIsShownAsItsAddress) {
  Environment env;
  auto app = MakeController();
  QStringList asked;
  bool browser = false;
  // Takes the browser's place: it notes the address and answers whether a page opened, at first
  // no.
  app->Updater().SetOpener([&](const QUrl& url) {
    asked << url.toString();
    return browser;
  });
  RunStartUp(*app, [&] {
    app->SlotCheckUpdate();
    browser = true;
    app->SlotCheckUpdate();
  });
  EXPECT_EQ(asked, QStringList({"https://kelvo.example/support/software_update",
                                "https://kelvo.example/support/software_update"}));
  const std::vector<MessageBoxRequest>& shown = env.Dialogs().shown;
  // The page was asked for twice but only the attempt that failed may show a box.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Check for Update");
  // Only the end of the text is checked, the address on a paragraph of its own; the wording before
  // it is free to change.
  EXPECT_TRUE(shown[0].text.endsWith("\n\nhttps://kelvo.example/support/software_update")) << shown[0].text.toStdString();
  EXPECT_EQ(shown[0].buttons, QMessageBox::Ok);
}

TEST(ExportProgressTest, ExportSlotsReportUnderTheExportsProgressId) {
  Environment env;
  auto app = MakeController();
  QSignalSpy progress(app.get(), &AppController::updateProgress);
  QSignalSpy complete(app.get(), &AppController::progressComplete);
  app->SlotExportProgress(3, 0.25f);
  app->SlotExportJPGProgress(4, 0.5f);
  // A failure is reported as progress, with its own text and the value 100, and not as a
  // completion. Only SlotExportFinished emits progressComplete, so that signal is expected once.
  app->SlotExportError(5);
  app->SlotExportFinished(6);
  ASSERT_EQ(progress.size(), 3);
  EXPECT_EQ(progress[0], QVariantList({"export3", "Exporting Pictures", 0.25f}));
  EXPECT_EQ(progress[1], QVariantList({"export4", "Exporting JPG Images", 0.5f}));
  EXPECT_EQ(progress[2], QVariantList({"export5", "Export failed", 100.0f}));
  // QVariant compares numbers across types, so the line above would accept a double as well; the
  // type is therefore checked on its own.
  EXPECT_EQ(progress[2][2].typeId(), QMetaType::Float);
  ASSERT_EQ(complete.size(), 1);
  EXPECT_EQ(complete[0][0], "export6");
}

}  // namespace

#include "app_controller_test.moc"
