/*
 * Tests the tutorial from its single calls up to the running program. A recording player and a
 * fake opener stand in for the real ones to check which calls each page makes, in which order, and
 * which path is looked up. Temporary folders show when TutorialPictureToOpen answers the installed
 * picture and when a copy. The remaining tests start the program's controller: they compare grabs
 * of the player page by page, look into the controller that the real opener made, and measure the
 * engine's depth against the scene's known values.
 */
#include "pcapp/shell/player_ftu.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QThreadPool>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pcapp/library/picture.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_test_support.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/shell_test_support.h"
#include "util/user_folders.h"

namespace {

// Records every call as "Name(arguments)"; an overlay is named by the size
// of its image (the resources' sizes tell them apart), so a wrong or missing
// image shows.
class RecordingPlayer final : public FtuPlayer {
 public:
  void Show() override { calls.push_back("Show()"); }
  // Keeps only whether a controller came, which is enough to tell the two outcomes of the start
  // apart.
  void SetImageController(std::shared_ptr<IPlayerImageSource> controller) override {
    calls.push_back(controller ? "SetImageController(controller)" : "SetImageController(none)");
  }
  void SetStaticImage(const QImage& image, bool followsView) override {
    calls.push_back("SetStaticImage(" + Size(image) + "," + (followsView ? "true" : "false") + ")");
  }
  void ShowStaticImage(bool on) override { calls.push_back(std::string("ShowStaticImage(") + (on ? "true" : "false") + ")"); }
  void StopScript() override { calls.push_back("StopScript()"); }
  void ClearOverlayImages() override { calls.push_back("ClearOverlayImages()"); }
  void AddOverlayImage(const QImage& image, Qt::Alignment alignment, int x, int y, int id) override {
    // The alignment is written in hexadecimal, so top centre reads 0x24 and bottom centre 0x44 in
    // the expected lists.
    calls.push_back("AddOverlayImage(" + Size(image) + ",0x" + QString::number(int(alignment), 16).toStdString() + "," +
                    std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(id) + ")");
  }
  void StartRefocusDemo() override { calls.push_back("StartRefocusDemo()"); }
  void StartPerspectiveDemo() override { calls.push_back("StartPerspectiveDemo()"); }

  // Static, so that the tests build their expected strings with the same function that the
  // recorder uses.
  static std::string Size(const QImage& image) {
    return image.isNull() ? "null" : std::to_string(image.width()) + "x" + std::to_string(image.height());
  }

  // In order of arrival. The tests compare the whole list, so an extra, missing or swapped call
  // fails.
  std::vector<std::string> calls;
};

// Answers whatever `controller` holds. Left null, it plays a picture that cannot be opened and
// gives a reason; the path is recorded either way.
class FakeOpener final : public FtuPictureOpener {
 public:
  std::shared_ptr<IPlayerImageSource> Open(const QString& path, QString& error) override {
    opened.push_back(path);
    if (!controller) error = "damaged";
    return controller;
  }
  std::shared_ptr<PlayerTest::FakeController> controller;
  QStringList opened;
};

// Measures the resource itself, so an image redrawn at another size needs no change in the
// expected calls.
std::string Size(const char* resource) { return RecordingPlayer::Size(QImage(QString::fromLatin1(resource))); }

TEST(PlayerFtuTest, EachPageDrivesThePlayerInOrder) {
  const std::string header = Size(":/images/parallaxFTU_welcome_header_bg.png");
  const std::string badge = Size(":/images/parallaxFTU_newBadge.png");
  const std::string refocus = Size(":/images/parallaxFTU_graphic_1.png");
  const std::string perspective = Size(":/images/parallaxFTU_graphic_3.png");
  // These come first because a missing resource would read "null" in the expected and the recorded
  // call alike, and the comparison would pass.
  ASSERT_NE(header, "null");
  ASSERT_NE(badge, "null");
  ASSERT_NE(refocus, "null");
  ASSERT_NE(perspective, "null");
  struct Case {
    int page;
    bool firstUse;
    std::vector<std::string> calls;
  };
  // First use matters on page 0 only, where it drops the badge and the demonstration. Pages 4 and
  // -2 lie just outside the known range and must not even stop the script.
  const Case cases[] = {
      {0, false,
       {"StopScript()", "ClearOverlayImages()", "AddOverlayImage(" + header + ",0x24,0,0,0)",
        "AddOverlayImage(" + badge + ",0x44,0,25,0)", "StartPerspectiveDemo()"}},
      {0, true, {"StopScript()", "ClearOverlayImages()", "AddOverlayImage(" + header + ",0x24,0,0,0)"}},
      {1, false,
       {"StopScript()", "ClearOverlayImages()", "AddOverlayImage(" + refocus + ",0x44,0,25,0)", "StartRefocusDemo()"}},
      {1, true,
       {"StopScript()", "ClearOverlayImages()", "AddOverlayImage(" + refocus + ",0x44,0,25,0)", "StartRefocusDemo()"}},
      {2, false,
       {"StopScript()", "ClearOverlayImages()", "AddOverlayImage(" + perspective + ",0x44,0,25,0)",
        "StartPerspectiveDemo()"}},
      {3, false, {"StopScript()", "ClearOverlayImages()"}},
      {3, true, {"StopScript()", "ClearOverlayImages()"}},
      {4, false, {}},
      {-2, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << (c.firstUse ? ", first use" : ""));
    // A new player and opener for each case, so no calls carry over from the one before.
    RecordingPlayer player;
    FakeOpener opener;
    LoadFtuPage(c.page, c.firstUse, "/program", player, opener);
    EXPECT_EQ(player.calls, c.calls);
    // Only the start page opens the picture; the others work with what the player already has.
    EXPECT_TRUE(opener.opened.isEmpty());
  }
}

TEST(PlayerFtuTest, TheStartHandsThePictureToThePlayerAndShowsTheStillImage) {
  const std::string still = Size(":/images/ftu_parallax-thumb.jpg");
  ASSERT_NE(still, "null");
  // Both outcomes must show the still image; only the call that sets the controller may be absent.
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "the picture opens" : "the picture is damaged");
    RecordingPlayer player;
    FakeOpener opener;
    if (opens) {
      opener.controller = std::make_shared<PlayerTest::FakeController>();
      opener.controller->lambda = 2.5f;
    }
    LoadFtuPage(-1, false, "/program", player, opener);
    std::vector<std::string> expected = {"Show()"};
    if (opens) expected.push_back("SetImageController(controller)");
    // False: the still image is not to follow the view.
    expected.push_back("SetStaticImage(" + still + ",false)");
    expected.push_back("ShowStaticImage(true)");
    EXPECT_EQ(player.calls, expected);
    ASSERT_EQ(opener.opened.size(), 1);
    // Nothing exists under this made-up folder, so the path is the first candidate, taken as the
    // fallback.
    EXPECT_EQ(opener.opened.front(), "/program/Resources/lfp/ftu_parallax.lfp");
    if (opens) {
      // The controller's own depth is applied again.
      EXPECT_EQ(opener.controller->setLambdas, std::vector<float>{2.5f});
    }
  }
}

TEST(PlayerFtuTest, ThePictureIsLookedForBesideTheProgramThenInTheDataFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // The program sits in "bin" so that its "../share" leads to the data folder made below.
  const QString program = root.path() + "/bin";
  const QString data = root.path() + "/share/kelvo/Resources/lfp";
  ASSERT_TRUE(QDir().mkpath(program));
  ASSERT_TRUE(QDir().mkpath(data));
  // An empty file will do: the lookup asks only whether it exists, and the fake opener never reads
  // it.
  QFile file(data + "/ftu_parallax.lfp");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  RecordingPlayer player;
  FakeOpener opener;
  LoadFtuPage(-1, false, program, player, opener);
  ASSERT_EQ(opener.opened.size(), 1);
  // The candidate contains "bin/..", so the two paths are compared in canonical form and not as
  // text.
  EXPECT_EQ(QFileInfo(opener.opened.front()).canonicalFilePath(), QFileInfo(file).canonicalFilePath());

  // Now both places have the picture, and the one beside the program must win.
  ASSERT_TRUE(QDir().mkpath(program + "/Resources/lfp"));
  QFile beside(program + "/Resources/lfp/ftu_parallax.lfp");
  ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
  beside.close();
  LoadFtuPage(-1, false, program, player, opener);
  EXPECT_EQ(opener.opened.back(), program + "/Resources/lfp/ftu_parallax.lfp");
}

// The installed picture opens as it is when its processed files lie beside
// it, whole and made after it; otherwise from a per-user copy, made once and
// kept while the installed file stays the same, so the stacks saved beside
// the copy serve every later start. Nothing is written beside the installed
// picture.
TEST(PlayerFtuTest, ThePictureOpensWithItsProcessedFilesOrFromAPerUserCopy) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString program = root.path() + "/program";
  ASSERT_TRUE(QDir().mkpath(program));
  const QString installed = program + "/ftu_parallax.lfp";
  const QString user = root.path() + "/user/tutorial";
  // Opening for writing truncates, so writing "" leaves an empty file and a second write replaces
  // the first.
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  // A file that cannot be opened reads as "(missing)", which matches none of the contents written
  // here.
  const auto read = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  };
  // Moves the file's time back from its present value, so repeated calls add up. This gives a
  // definite order of times without waiting.
  const auto age = [](const QString& path, int seconds) {
    const auto file = ToFilesystemPath(path);
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(seconds));
  };
  // Sorted names of the files in the program folder; comparing two such lists shows whether a call
  // added or removed one.
  const auto beside = [&] { return QDir(program).entryList(QDir::Files, QDir::Name); };
  write(installed, "picture one");
  QString error;
  const QString copy = user + "/ftu_parallax.lfp";
  const QString stack = user + "/ftu_parallax-stk.lfp";

  // Processed at build time: opened where it lies.
  for (const char* ending : {"-stk.lfp", "-stk-lq.lfp", "-dm.lfp"}) write(program + "/ftu_parallax" + ending, "made");
  // Puts the picture clearly before its processed files, whatever the resolution of the file
  // clock.
  age(installed, 10);
  EXPECT_EQ(TutorialPictureToOpen(installed, user, error), installed) << error.toStdString();
  // The user's folder must not even be created when the installed picture can be used.
  EXPECT_FALSE(QFileInfo::exists(user));

  // One processed file missing, empty, or older than the picture: the copy.
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // Each case breaks one of the three conditions: present, not empty, not older than the picture.
  // The times add up: by the third case the picture has been aged four times by 10 seconds, so a
  // stack aged by 60 is still about 20 seconds older than it.
  const Case cases[] = {
      {"no depth map", [&] { QFile::remove(program + "/ftu_parallax-dm.lfp"); }},
      {"an empty low-quality stack", [&] { write(program + "/ftu_parallax-stk-lq.lfp", ""); }},
      {"a stack older than the picture", [&] { age(program + "/ftu_parallax-stk.lfp", 60); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores all three files with fresh times, so the case fails for its own reason and not for
    // what the previous one spoiled.
    for (const char* ending : {"-stk.lfp", "-stk-lq.lfp", "-dm.lfp"}) write(program + "/ftu_parallax" + ending, "made");
    // Also changes the picture's time, so the copy from the case before no longer matches and is
    // made again.
    age(installed, 10);
    c.spoil();
    // Taken after the spoiling, so that any difference later comes from the call under test.
    const QStringList before = beside();
    EXPECT_EQ(TutorialPictureToOpen(installed, user, error), copy) << error.toStdString();
    EXPECT_EQ(read(copy), "picture one");
    EXPECT_EQ(beside(), before);
  }
  // The temporary name is gone once the finished copy has been renamed.
  EXPECT_FALSE(QFileInfo::exists(copy + ".part"));
  // Stands for a stack saved by the first processing. The installed stack is still too old from
  // the last case, so the copy is used again, and as its size and time match, nothing beside it is
  // removed.
  write(stack, "stack of one");
  EXPECT_EQ(TutorialPictureToOpen(installed, user, error), copy);
  EXPECT_EQ(read(stack), "stack of one") << "the same picture keeps its stacks";

  // The new content differs in size as well, 18 bytes against 11, so the copy is replaced even if
  // the two times were the same.
  write(installed, "picture two, newer");
  EXPECT_EQ(TutorialPictureToOpen(installed, user, error), copy);
  EXPECT_EQ(read(copy), "picture two, newer");
  EXPECT_FALSE(QFileInfo::exists(stack)) << "another picture's stacks go";

  // Emptied before each failing call, so a reason found afterwards was set by that call.
  error.clear();
  EXPECT_TRUE(TutorialPictureToOpen(root.path() + "/missing.lfp", user, error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
  // A plain file in place of the parent folder makes creating the folder fail, which must come
  // back as an empty path with a reason and not as an exception.
  write(root.path() + "/blocked", "a file where the folder should be");
  error.clear();
  EXPECT_TRUE(TutorialPictureToOpen(installed, root.path() + "/blocked/tutorial", error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

// The program's own tutorial: its player shows at the start, every page runs
// on it, and the picture that cannot be opened yet is logged, not fatal.
TEST(PlayerFtuTest, TheProgramsTutorialRunsOnItsPlayer) {
  ShellTest::Environment env;
  auto app = ShellTest::MakeController();
  // Set before the start-up runs; without an opener LoadPlayerFtu returns at once and no page
  // would reach the player.
  app->Parts().tutorialPicture = std::make_shared<ProgramFtuPictureOpener>(app->GetLfeManager(), app->Links());
  ShellTest::RunStartUp(*app, [&] {
    QObject* root = app->MainView()->rootObject();
    ASSERT_NE(root, nullptr);
    QWidget* player = app->GetPlayer();
    ASSERT_NE(player, nullptr);
    root->setProperty("state", "FTU_PARALLAX");
    // Hidden first, so that being visible afterwards is the work of the start page.
    app->HidePlayer();
    ASSERT_FALSE(player->isVisible());
    app->LoadPlayerFtu(-1);
    EXPECT_TRUE(player->isVisible());
    // The rows compared below are counted in a player of this size, so it is resized before the
    // first grab.
    player->resize(580, 580);
    // Each page's overlay shows in the player's picture: its band (the
    // header at the top, the graphics at the bottom) differs from the
    // clean-up page's, which has none.
    std::map<int, QImage> shots;
    // The order matters at the end: page 7 must leave the player as page 3 left it, so its grab
    // follows that one directly.
    for (const int page : {0, 1, 2, 3, 7}) {
      app->LoadPlayerFtu(page);
      // One format for all grabs, without alpha, so that pixels compare by colour alone.
      shots[page] = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Counts the pixels in rows `top` up to but not including `bottom` that differ from the
    // clean-up page. At one image pixel per widget pixel, rows 0 to 60 hold 60 x 580 = 34800
    // pixels, so the 1000 asked for is about 3 percent of the band.
    const auto differs = [&](int page, int top, int bottom) {
      int changed = 0;
      for (int y = top; y < bottom; ++y)
        for (int x = 0; x < shots[page].width(); ++x) changed += shots[page].pixel(x, y) != shots[3].pixel(x, y);
      return changed;
    };
    EXPECT_GT(differs(0, 0, 60), 1000) << "the welcome header";
    EXPECT_GT(differs(1, 380, 555), 1000) << "the refocus graphic";
    EXPECT_GT(differs(2, 380, 555), 1000) << "the perspective graphic";
    EXPECT_EQ(differs(7, 0, 580), 0) << "a page without content changes nothing";
    // The failed opening has to leave its message in the log, while the pages above ran all the
    // same.
    EXPECT_NE(env.LogText().find("Cannot open the tutorial picture"), std::string::npos) << env.LogText();
  });
}

TEST(PlayerFtuTest, TheTutorialPictureOpensOnAnInteractiveControllerOfTheEngine) {
  ShellTest::Environment env;
  auto app = ShellTest::MakeController(ShellTest::PlainLfeManager());
  app->Parts().tutorialPicture = std::make_shared<ProgramFtuPictureOpener>(app->GetLfeManager(), app->Links());
  ShellTest::RunStartUp(*app, [&] {
    app->MainView()->rootObject()->setProperty("state", "FTU_PARALLAX");
    app->LoadPlayerFtu(-1);
    auto* player = qobject_cast<Player*>(app->GetPlayer());
    ASSERT_NE(player, nullptr);
    // The player knows only the interface; the cast proves that the real controller was installed
    // and gives access to its picture and manager.
    const auto controller = std::dynamic_pointer_cast<ImageController>(player->ImageController());
    ASSERT_NE(controller, nullptr) << env.LogText();
    // The 1 that the opener passes when it makes the controller.
    EXPECT_EQ(ImageControllerPeer::PriorityClassOf(*controller), 1);
    EXPECT_EQ(controller->manager, app->GetLfeManager());
    ASSERT_NE(controller->GetPicture(), nullptr);
    EXPECT_EQ(controller->GetPicture()->GetPid(), 0);
    EXPECT_TRUE(controller->GetPicture()->IsParallaxEnabled());
    // The installed path itself, not a copy's: this holds only while the processed files lie
    // beside the picture, complete and no older than it.
    EXPECT_EQ(controller->GetPicture()->GetLfpPath().string(),
              (app->applicationDirPath() + "/Resources/lfp/ftu_parallax.lfp").toStdString());
    EXPECT_EQ(env.LogText().find("Cannot open the tutorial picture"), std::string::npos) << env.LogText();
    // The checks above do not wait for the engine, so whatever work is still under way is
    // cancelled before the program ends.
    controller->CancelTasks();
  });
}

// The refocus demo's two clicks of the 580 x 580 player land where the
// tutorial scene has its planes: the engine's depth there is the scene's.
TEST(PlayerFtuTest, TheRefocusDemosClicksFindTheDepthsOfTheScenesPlanes) {
  ShellTest::Environment env;
  // The scene's truth: a lambda per pixel of its camera, rows from the top.
  const std::string scene = KELVO_TUTORIAL_SCENE;
  // Opened at its end, so the position is the file's size. A file that cannot be opened gives -1,
  // which the check for more than 0 catches.
  std::ifstream truthFile(scene + ".lambda.f32", std::ios::binary | std::ios::ate);
  const std::streamsize bytes = truthFile.tellg();
  ASSERT_GT(bytes, 0);
  // The file is read as bare floats in the machine's own byte order, with no header to skip.
  std::vector<float> truth(std::size_t(bytes) / sizeof(float));
  truthFile.seekg(0);
  ASSERT_TRUE(truthFile.read(reinterpret_cast<char*>(truth.data()), bytes));
  // The side follows from the count: 90000 values give 300. A count of 90001 would also round to
  // 300, and the check below turns it down because 300 x 300 is not 90001.
  const int side = int(std::lround(std::sqrt(double(truth.size()))));
  ASSERT_EQ(std::size_t(side) * std::size_t(side), truth.size()) << "a square scene";

  auto app = ShellTest::MakeController(ShellTest::PlainLfeManager());
  ShellTest::RunStartUp(*app, [&] {
    // Reprocessing saves its stacks beside the picture, so it works on a copy in a folder that is
    // removed afterwards.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString copy = folder.path() + "/ftu_parallax.lfp";
    ASSERT_TRUE(QFile::copy(app->applicationDirPath() + "/Resources/lfp/ftu_parallax.lfp", copy));
    PictureHandle picture(new Picture(ToFilesystemPath(copy)));
    ImageController controller(app->GetLfeManager(), picture, 1);
    // The same size as the player in which the demonstration's clicks are given.
    controller.SetOutputSize(580, 580);
    // Listening starts before the processing does, so the signal cannot be missed.
    QSignalSpy saved(&controller, &ImageController::StackCacheCompleted);
    controller.Reprocess();
    // Waits up to ten minutes, as the picture goes through its whole processing; the depth is read
    // only after the stacks are saved.
    ASSERT_TRUE(saved.wait(600000)) << env.LogText();
    for (const QPointF click : {QPointF(250, 195), QPointF(350, 230)}) {
      // Scales the click to the scene's grid, row first. With a side of 300, the click (250, 195)
      // falls in column 129 and row 100, which is index 100 x 300 + 129 = 30129.
      const float expected = truth[std::size_t(int(click.y() / 580 * side)) * side + int(click.x() / 580 * side)];
      // The controller takes positions measured from the centre, from -0.5 to 0.5, so x = 250
      // becomes about -0.069 and y = 195 about -0.164. The depths may differ by up to 0.5.
      EXPECT_NEAR(controller.GetLambdaAt(float(click.x() / 580 - 0.5), float(click.y() / 580 - 0.5)), expected, 0.5)
          << click.x() << ", " << click.y();
    }
  });
}

}  // namespace
