/*
 * Tests the controller's commands for exporting, importing and processing pictures, for showing a
 * folder and for uploading metrics. The dialogs are recorded fakes: a test queues answers, calls a
 * command, then checks both what was asked and what reached the fake export, processing or viewer
 * parts. The export and selection fixtures install their fakes in the controller's parts before a
 * command runs, and those fakes write into fixture fields such as exports and steps. Commands that
 * need a root object run inside RunStartUp with a small QML root loaded, and the import test waits
 * there for its result.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/export_prefix.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/shell_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::FakeSelectHelper;
using ShellTest::LoadRoot;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

// Each row goes through two functions in turn: CleanExportPrefix repairs the answer, then
// IsAcceptedExportPrefix judges the repaired text. Cleaning does not remove a slash, a colon or an
// accented letter; such text comes through unchanged and is refused by the second step.
TEST(ExportPrefixTest, AnswersAreCleanedAndOnlyNamesThatStayInTheFolderPass) {
  struct Case {
    QString answer;
    QString cleaned;
    bool accepted;
  };
  // 40 characters, so right(32) drops the first 8 and the result starts at "ij0123". With a space
  // added the expected text is those 32 plus the space, 33 in all: one trailing space does not
  // count towards the limit.
  const QString forty = "abcdefghij0123456789ABCDEFGHIJ_-_-_-_-_-";
  const Case cases[] = {
      {" a  b ", "a b ", true},
      {forty, forty.right(32), true},
      {forty + " ", forty.right(32) + " ", true},
      {"x ", "x ", true},
      {" ", "", true},
      {"", "", true},
      {"[x]#$%+-", "[x]#$%+-", true},
      {"tab\there", "tab here", true},
      {"a/b", "a/b", false},
      {"a:b", "a:b", false},
      {"../up", "../up", false},
      {"caf\u00e9", "caf\u00e9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    EXPECT_EQ(CleanExportPrefix(c.answer), c.cleaned);
    // The check gets the cleaned text, not the raw answer. That is why "tab\there" passes: by then
    // its tab is a space.
    EXPECT_EQ(IsAcceptedExportPrefix(c.cleaned), c.accepted);
  }
}

// One call of the fake export's start function. The prefix stays empty when a single picture goes
// to a chosen file, and jpeg tells the two export commands apart.
struct ExportCall {
  size_t count;
  QString target;
  QByteArray prefix;
  bool jpeg;
};

// Pictures for the export commands, which pass them on without reading them.
std::vector<PictureHandle> Pictures(int count) {
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < count; ++i) pictures.emplace_back(new Picture(nullptr, 0, "p.lfp", false, 0));
  return pictures;
}

class ExportCommandTest : public testing::Test {
 protected:
  // Installs the fake before a test can call a command, and makes the target folder, because an
  // export into a path that is not an existing folder is dropped before the prefix question.
  void SetUp() override {
    app = MakeController();
    auto fake = std::make_shared<ShellTest::FakeExports>();
    // The lambda writes into the fixture through this, so the fixture must outlive the controller
    // that holds the fake. It records the call first and then returns nextId, so a start that
    // fails still shows up in exports.
    fake->start = [this](const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                         bool jpeg) {
      exports.push_back({pictures.size(), target, prefix, jpeg});
      return nextId;
    };
    app->Parts().exports = fake;
    folder = QString::fromStdString((env.Root() / "out").string());
    QDir().mkpath(folder);
  }

  // Declared before app, so it is built first and destroyed last: the controller never outlives
  // its test surroundings.
  Environment env;
  std::unique_ptr<AppController> app;
  std::vector<ExportCall> exports;
  // The id that the fake start returns. It becomes part of the progress uid, 7 giving "export7",
  // while -1 plays a start that failed.
  int nextId = 7;
  QString folder;
};

// Walks through the questions of an export of several pictures in the order folder, prefix,
// replace. The numbers in exports and progress add up over the whole test, so a new step in the
// middle shifts the later counts.
TEST_F(ExportCommandTest, SeveralPicturesGoIntoAFolderUnderACheckedPrefix) {
  // This name is hit by ten pictures but not by eleven, because the width of the number in a file
  // name follows from the picture count.
  UtilTest::WriteFile(env.Root() / "out" / "Picture_9.lfp", "old");
  QSignalSpy progress(app.get(), &AppController::updateProgress);
  ShellTest::RecordingDialogs& dialogs = env.Dialogs();

  // A refused prefix is asked again under the invalid-name label; then the
  // replace question is cancelled: nothing starts, no progress line.
  dialogs.fileAnswers = {folder};
  // The first answer is cleaned to "a/b " and refused for its slash. The second dialog offers that
  // cleaned text, not the raw answer with its leading space.
  dialogs.textAnswers = {" a/b ", "Picture_"};
  dialogs.answers = {QMessageBox::Cancel};
  // Ten pictures need one digit, Picture_0 to Picture_9, so the last one meets the file written
  // above and the replace question appears.
  app->ExportLfpFiles(Pictures(10));
  ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs[0].caption, "Destination Directory");
  EXPECT_TRUE(dialogs.fileDialogs[0].options.testFlag(QFileDialog::ShowDirsOnly));
  ASSERT_EQ(dialogs.textDialogs.size(), 2u);
  EXPECT_EQ(dialogs.textDialogs[0].title, "Export Prefix");
  EXPECT_EQ(dialogs.textDialogs[0].label, "Prefix for exported file names:");
  EXPECT_EQ(dialogs.textDialogs[0].text, "Picture_");
  EXPECT_EQ(dialogs.textDialogs[1].label, "Invalid File Name Provided.\r\nPrefix for exported file names:");
  EXPECT_EQ(dialogs.textDialogs[1].text, "a/b ");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Replace Files");
  EXPECT_EQ(dialogs.shown[0].text, "Replace existing files with matching names?");
  EXPECT_EQ(dialogs.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_TRUE(exports.empty());
  // The progress line is sent only after a start that succeeded, so a cancelled question leaves no
  // line behind that nothing would ever complete.
  EXPECT_EQ(progress.size(), 0);
  // The folder is remembered for the next export.
  EXPECT_EQ(QSettings().value("Export/lastDirectory").toString(), QFileInfo(folder).absolutePath());

  // Ok replaces.
  dialogs.fileAnswers = {folder};
  dialogs.textAnswers = {"Picture_"};
  dialogs.answers = {QMessageBox::Ok};
  app->ExportLfpFiles(Pictures(10));
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].count, 10u);
  EXPECT_EQ(exports[0].target, folder);
  EXPECT_EQ(exports[0].prefix, "Picture_");
  EXPECT_FALSE(exports[0].jpeg);
  ASSERT_EQ(progress.size(), 1);
  // The uid is "export" plus the id from the fake start, and the progress begins at 0. Later
  // signals for the same export build the same uid from the id.
  EXPECT_EQ(progress[0], QVariantList({"export7", "Exporting Pictures", 0.0f}));

  // Eleven pictures are named Picture_00 ... Picture_10: no question.
  dialogs.shown.clear();
  dialogs.fileAnswers = {folder};
  dialogs.textAnswers = {"Picture_"};
  // No answer is queued for a replace question here; the empty dialogs.shown below proves that
  // none was asked.
  app->ExportLfpFiles(Pictures(11));
  EXPECT_TRUE(dialogs.shown.empty());
  ASSERT_EQ(exports.size(), 2u);

  // JPEG images: their own first prefix and progress text; a start that
  // failed shows nothing.
  dialogs.fileAnswers = {folder};
  dialogs.textAnswers = {"shot "};
  nextId = 8;
  app->ExportJpegFiles(Pictures(3));
  EXPECT_EQ(dialogs.textDialogs.back().text, "Image_");
  ASSERT_EQ(exports.size(), 3u);
  // The trailing space survives the cleaning, so a prefix can be set apart from the number that
  // follows it.
  EXPECT_EQ(exports[2].prefix, "shot ");
  EXPECT_TRUE(exports[2].jpeg);
  EXPECT_EQ(progress.last(), QVariantList({"export8", "Exporting JPG Images", 0.0f}));
  // The fake still records this call, which makes four exports, but the progress count stays at
  // three: two for id 7 and one for id 8.
  nextId = -1;
  dialogs.fileAnswers = {folder};
  dialogs.textAnswers = {"x"};
  app->ExportJpegFiles(Pictures(2));
  EXPECT_EQ(exports.size(), 4u);
  EXPECT_EQ(progress.size(), 3);
}

// Covers each point where an export can stop early. The fake dialogs take queued answers in order,
// and a dialog that finds no answer left counts as cancelled.
TEST_F(ExportCommandTest, CancelledDialogsAndFoldersThatAreFilesStartNothing) {
  ShellTest::RecordingDialogs& dialogs = env.Dialogs();
  UtilTest::WriteFile(env.Root() / "file.txt", "x");
  const QString file = QString::fromStdString((env.Root() / "file.txt").string());
  // An empty list returns before the first dialog, so it adds nothing to the five file dialogs
  // counted below.
  app->ExportLfpFiles({});
  EXPECT_TRUE(dialogs.fileDialogs.empty());
  app->ExportLfpFiles(Pictures(1));  // save dialog cancelled
  app->ExportLfpFiles(Pictures(2));  // folder dialog cancelled
  // Two answers for the two exports that follow: a path that is a file, and one that does not
  // exist. Both end the command after the folder dialog, without a message or a prefix question.
  dialogs.fileAnswers = {file, QString::fromStdString((env.Root() / "gone").string())};
  app->ExportJpegFiles(Pictures(2));
  app->ExportJpegFiles(Pictures(2));
  dialogs.fileAnswers = {folder};
  app->ExportJpegFiles(Pictures(2));  // prefix cancelled
  // Five file dialogs: one save dialog, the cancelled folder dialog, the two unusable paths and
  // the good folder. Only the last one leads on to a prefix question, hence one text dialog.
  EXPECT_EQ(dialogs.fileDialogs.size(), 5u);
  EXPECT_EQ(dialogs.textDialogs.size(), 1u);
  EXPECT_TRUE(exports.empty());
}

// A single picture skips the folder, prefix and replace steps: one save dialog gives the complete
// target path, and the prefix is passed on empty.
TEST_F(ExportCommandTest, OnePictureGoesToAChosenFile) {
  ShellTest::RecordingDialogs& dialogs = env.Dialogs();
  QSignalSpy progress(app.get(), &AppController::updateProgress);
  const QString target = folder + "/one.lfp";
  dialogs.fileAnswers = {target, folder + "/one.jpg"};
  app->ExportLfpFiles(Pictures(1));
  app->ExportJpegFiles(Pictures(1));
  ASSERT_EQ(dialogs.fileDialogs.size(), 2u);
  EXPECT_EQ(dialogs.fileDialogs[0].caption, "Export file");
  EXPECT_EQ(dialogs.fileDialogs[0].filter, "Lightfields (*.lfp)");
  EXPECT_EQ(dialogs.fileDialogs[1].filter, "Images (*.jpg)");
  EXPECT_EQ(dialogs.fileDialogs[0].defaultSuffix, "lfp");
  EXPECT_EQ(dialogs.fileDialogs[1].defaultSuffix, "jpg");
  // The second dialog starts where the first file went.
  EXPECT_EQ(dialogs.fileDialogs[1].startPath, folder);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0].target, target);
  EXPECT_TRUE(exports[0].prefix.isEmpty());
  ASSERT_EQ(progress.size(), 2);
  EXPECT_EQ(progress[0], QVariantList({"export7", "Exporting Pictures", 0.0f}));
  // The text for one JPEG differs from "Exporting JPG Images", which is used for several. Both
  // lines say export7 because nextId does not change in this test.
  EXPECT_EQ(progress[1], QVariantList({"export7", "Exporting JPG", 0.0f}));
}

// The root hands out the same fake helper in two ways, as the selectionArea property and as the
// answer of getSelector(). The object names matter too: the viewer test below checks that it is
// given the item called mainPicture.
constexpr char kSelectionRoot[] = R"(
import QtQuick
Item {
    id: root
    property var calls: []
    property var helper: null
    property var selectionArea: helper
    Item { objectName: "thumbnailView"; function getSelector() { return root.helper } }
    Item {
        objectName: "pictureView"
        Item { objectName: "carouselArea" }
        Item { objectName: "mainPicture" }
    }
}
)";

// A started application over a root whose selection is a fake holding
// pictures of one story of the real library.
class SelectionCommandTest : public testing::Test {
 protected:
  // Runs body inside a started application. The fakes are set before RunStartUp, and the
  // controller is local to this function, so the app member may be used only within body. Results
  // kept in steps remain and can be checked after Run returns.
  void Run(const std::function<void()>& body) {
    auto app = MakeController();
    this->app = app.get();
    auto processing = std::make_shared<ShellTest::FakeProcessing>();
    // Each fake job is noted by the picture's position in pictures instead of its pid, so the
    // expected texts do not depend on how pids are given out.
    processing->generateThumbnail = [this](int pid) { steps.push_back("thumbnail " + std::to_string(Index(pid))); };
    processing->reprocessPicture = [this](int pid) { steps.push_back("reprocess " + std::to_string(Index(pid))); };
    processing->cancelPicture = [this](int pid) { steps.push_back("cancel " + std::to_string(Index(pid))); };
    processing->cancelAllProcessing = [this] { steps.push_back("cancel all"); };
    processing->prioritizePicture = [this](int pid) { steps.push_back("first " + std::to_string(Index(pid))); };
    app->Parts().processing = processing;
    app->Parts().viewer = viewerParts;
    RunStartUp(*app, [&] {
      // The helper must be set on the root before body runs, because the commands find the
      // selection through the root.
      LoadRoot(*app, env, kSelectionRoot)->setProperty("helper", QVariant::fromValue<QObject*>(&helper));
      QObject::connect(&helper, &FakeSelectHelper::hasDisabledPicChanged, [this] { steps.push_back("changed"); });
      story = boost::intrusive_ptr<Event>(new Event(app->GetLibrary()));
      body();
      // The pictures were built with a plain pointer to the story, so they are let go before it.
      // Both go while the controller, whose library the story was made with, still exists.
      pictures.clear();
      story.reset();
    });
  }

  // Adds a selected picture of the story.
  PictureHandle Add() {
    // The picture is kept in pictures as well as in the helper, which is given the pid only. The
    // first Add gives index 0, the next one 1, and these are the numbers that appear in steps.
    PictureHandle picture(new Picture(story.get(), 1, "p.lfp", false, 0));
    pictures.push_back(picture);
    FakeSelectHelper::Entry entry;
    entry.pid = picture->GetPid();
    helper.entries.push_back(entry);
    return picture;
  }

  // Turns a pid back into the order of adding. An unknown pid gives -1, which would show up in a
  // step as "reprocess -1", for example.
  int Index(int pid) const {
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i]->GetPid() == pid) return static_cast<int>(i);
    }
    return -1;
  }

  Environment env;
  AppController* app = nullptr;
  FakeSelectHelper helper;
  boost::intrusive_ptr<Event> story;
  std::vector<PictureHandle> pictures;
  std::vector<std::string> steps;
  std::shared_ptr<ShellTest::FakeViewer> viewerParts = std::make_shared<ShellTest::FakeViewer>();
};

// The sign of the version is the mark: 2 becomes -2, -3 is marked already and must not flip back
// to 3, and 0 has no negative. A reprocessing is asked for in all three cases.
TEST_F(SelectionCommandTest, ReprocessingMarksEachVersionNegativeAndAsksForItsReprocessing) {
  Run([&] {
    for (const int version : {2, -3, 0}) Add()->SetLfeMajorVersion(version);
    app->SlotReprocess();
    EXPECT_EQ(pictures[0]->GetLfeMajorVersion(), -2);
    EXPECT_EQ(pictures[1]->GetLfeMajorVersion(), -3);
    EXPECT_EQ(pictures[2]->GetLfeMajorVersion(), 0);
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"reprocess 0", "reprocess 1", "reprocess 2"}));
}

// Four pictures take four paths: one still processing, one shown in the viewer, one with overscan
// and one never enabled. The two calls differ in whether the viewer shows picture 1.
TEST_F(SelectionCommandTest, RemovingPerspectiveShiftCancelsWhatStillProcessesAndTurnsOffTheRest) {
  bool viewerShowsSecond = false;
  std::vector<std::string> viewer;
  Run([&] {
    viewerParts->showsPicture = [&](QObject* item, const Picture& picture) {
      // Inside the lambda, so it checks the item on each question that the command puts to the
      // viewer.
      EXPECT_EQ(item->objectName(), "mainPicture");
      return viewerShowsSecond && Index(picture.GetPid()) == 1;
    };
    viewerParts->suppressPerspective = [&] { viewer.push_back("player"); };
    viewerParts->pictureProcessed = [&](QObject*) { viewer.push_back("processed"); };
    PictureHandle processing = Add();
    processing->SetParallaxEnabled(true);
    processing->SetProcessing(true);
    PictureHandle shown = Add();
    shown->SetParallaxEnabled(true);
    PictureHandle wide = Add();
    wide->SetParallaxEnabled(true);
    wide->SetCameraOverscan(1.5f);
    Add();  // never enabled: left alone
    viewerShowsSecond = true;
    app->SlotSuppressParallax();
    // A picture in process is only cancelled here; its enabled flag stays as it was. That is why
    // the second call below cancels picture 0 once more.
    EXPECT_TRUE(processing->IsParallaxEnabled());
    EXPECT_FALSE(shown->IsParallaxEnabled());
    EXPECT_FALSE(shown->IsParallaxReady());
    EXPECT_FALSE(wide->IsParallaxEnabled());
    // Picture 1 is on show, so the viewer is handled directly: first its perspective is
    // suppressed, then it is told that the picture was processed. No thumbnail job is asked for in
    // this call.
    EXPECT_EQ(viewer, (std::vector<std::string>{"player", "processed"}));
    // Divides the steps of the two calls. Picture 1 is enabled again below but no longer shown, so
    // this time it gets a thumbnail job; picture 2 was turned off by the first call and adds
    // nothing.
    steps.push_back("--");
    shown->SetParallaxEnabled(true);
    viewerShowsSecond = false;
    app->SlotSuppressParallax();
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"cancel 0", "changed", "--", "cancel 0", "thumbnail 1", "changed"}));
}

// The order within steps is the point: "changed" comes after the cancel, so whoever listens to the
// selection asks again once the jobs have been told.
TEST_F(SelectionCommandTest, CancellingReachesTheJobsAndTheSelectionIsToldAfterwards) {
  Run([&] {
    PictureHandle enabled = Add();
    enabled->SetParallaxEnabled(true);
    Add();
    // Picture 0 is cancelled because perspective shift is enabled for it, before its processing
    // flag is set below. The second picture is not enabled and gets no cancel.
    app->SlotCancelSelectedProcessing();
    app->SlotCancelProcessing();
    enabled->SetProcessing(true);
    // Of these three calls only the first gives a step: picture 0 is enabled and processing, so it
    // moves to the front. Picture 1 is neither, and the number 3 is not a picture at all.
    app->pictureSelected(QVariant::fromValue(enabled.get()));
    app->pictureSelected(QVariant::fromValue(pictures[1].get()));
    app->pictureSelected(QVariant(3));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"cancel 0", "changed", "cancel all", "changed", "first 0"}));
}

TEST_F(SelectionCommandTest, ACancelledThumbnailIsMadeAgainUnlessItsFilesAreComplete) {
  Run([&] {
    PictureHandle picture = Add();
    picture->MarkImported();
    picture->SetLfeMajorVersion(3);
    // Clears the steps before each call, so its answer speaks for that call alone: true means that
    // some job was asked for.
    const auto cancelled = [&] {
      steps.clear();
      app->SlotThumbnailCancelled(picture->GetPid());
      return !steps.empty();
    };
    EXPECT_TRUE(cancelled());  // no files at all
    fs::create_directories(picture->GetThumbnailPath().parent_path());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(QString::fromStdString(picture->GetThumbnailPath().string()), "JPG"));
    fs::create_directories(picture->GetCurrentStackPath().parent_path());
    UtilTest::WriteFile(picture->GetCurrentStackPath(), "");
    EXPECT_TRUE(cancelled());  // empty stack
    // Now the thumbnail is a real image and the stack has content, so nothing is missing and no
    // job follows. The empty stack just before shows that a file which merely exists is not
    // enough.
    UtilTest::WriteFile(picture->GetCurrentStackPath(), "stack");
    EXPECT_FALSE(cancelled());
    picture->SetLfeMajorVersion(0);
    // With version 0 the same complete files no longer count, and the thumbnail is made again.
    EXPECT_TRUE(cancelled());
    picture->SetLfeMajorVersion(3);
    picture->MarkForDeletion();
    EXPECT_FALSE(cancelled());
    // A pid that belongs to no picture must be ignored. The comma expression does the same as the
    // lambda above, clear, call, look, but with a pid of its own.
    EXPECT_FALSE((steps.clear(), app->SlotThumbnailCancelled(123456), !steps.empty()));
  });
}

// Receives the folders that the desktop would show.
class FolderRecorder : public QObject {
  Q_OBJECT

 public:
  // Takes over the file scheme, so QDesktopServices::openUrl calls Open here instead of starting a
  // file browser. Qt finds the method by its name, so "Open" must stay a slot and the text must
  // match it.
  FolderRecorder() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  // The handler is registered for the whole process. Left in place, it would send later file links
  // to an object that is gone.
  ~FolderRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
  QStringList opened;

 public slots:
  void Open(const QUrl& url) { opened << url.toLocalFile(); }
};

// A path to a file, the folder itself and a file that does not exist all lead to the same folder,
// so opened holds it three times.
TEST(FileBrowserTest, AFileShowsTheFolderThatHoldsIt) {
  Environment env;
  auto app = MakeController();
  FolderRecorder folders;
  fs::create_directories(env.Root() / "a");
  UtilTest::WriteFile(env.Root() / "a" / "b.lfp", "x");
  const QString folder = QString::fromStdString((env.Root() / "a").string());
  app->openFileBrowser(folder + "/b.lfp");
  app->openFileBrowser(folder);
  app->openFileBrowser(folder + "/gone.lfp");
  EXPECT_EQ(folders.opened, QStringList({folder, folder, folder}));
  // Not a session: nothing to upload through, nothing logged.
  app->UploadMetrics(nullptr, true);
  EXPECT_EQ(env.LogText().find("checkForUpload"), std::string::npos);
}

// With a real session the upload gets as far as the check, unlike the call with a null session in
// the test above. The failure must end in the log and not leave UploadMetrics as an exception.
TEST(MetricsUploadTest, AFailedCheckIsLoggedAndGoesNoFurther) {
  Environment env;
  auto app = MakeController();
  // A file where the data folder belongs: the counts have nowhere to live.
  fs::create_directories(env.DataFolder().parent_path());
  UtilTest::WriteFile(env.DataFolder(), "in the way");
  ServerSession session;
  app->UploadMetrics(&session, true);
  EXPECT_NE(env.LogText().find("Error calling MetricsManager::checkForUpload()."), std::string::npos);
}

// The files left out reach the root's information line, and its button
// lists them in an information box.
TEST(ImportCommandTest, AChosenFolderIsImportedIntoTheLibraryWithProgressOnTheRoot) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, R"(
import QtQuick
Item {
    property var calls: []
    function updateProgress(uid, text, percent) { calls.push("progress " + uid) }
    function progressComplete(uid) { calls.push("complete " + uid) }
    function importFilesLeftOut(uid, text, details) { calls.push("left out " + uid + ": " + text + "; " + details) }
}
)");
    // No answer is queued yet, so this dialog counts as cancelled. It is still recorded, which is
    // why two dialogs are counted below and index 0 describes this first one.
    app->SlotImportPictures();  // cancelled
    const fs::path folder = env.Root() / "camera files";
    // The name has the right ending but the content is no picture, so the file is left out with a
    // reason while the import itself still completes.
    UtilTest::WriteFile(folder / "a.lfp", "not a picture");
    env.Dialogs().fileAnswers = {QString::fromStdString(folder.string())};
    app->SlotImportPictures();
    ASSERT_EQ(env.Dialogs().fileDialogs.size(), 2u);
    EXPECT_EQ(env.Dialogs().fileDialogs[0].caption, "Import Directory");
    EXPECT_TRUE(env.Dialogs().fileDialogs[0].startPath.isEmpty());
    EXPECT_TRUE(env.Dialogs().fileDialogs[0].options.testFlag(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(env.Dialogs().fileDialogs[0].parent, app->GetMainWindow());
    const auto calls = [&] { return root->property("calls").toStringList(); };
    // The import goes on after the slot has returned. Waiting for "complete" makes the reads of
    // calls below see the finished list.
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return calls().join(" ").contains("complete"); }));
    const QString uid = QString::fromStdString(folder.string());
    ASSERT_GE(calls().size(), 2);
    // Only the last two entries are compared, since the number of progress entries before them is
    // not fixed. Left out must come before complete, and both carry the folder path as uid.
    EXPECT_EQ(calls().mid(calls().size() - 2),
              (QStringList{"left out " + uid + ": 1 file could not be imported; a.lfp: not a valid picture file",
                           "complete " + uid}));

    app->showImportLeftOut("1 file could not be imported", "a.lfp: not a valid picture file");
    ASSERT_EQ(env.Dialogs().shown.size(), 1u);
    const MessageBoxRequest& box = env.Dialogs().shown[0];
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.parent, app->GetMainWindow());
    EXPECT_EQ(box.title, "Import Directory");
    // The box joins the summary and the details with a colon and an empty line; the root above
    // received them as two separate values.
    EXPECT_EQ(box.text, "1 file could not be imported:\n\na.lfp: not a valid picture file");
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
  });
}

}  // namespace

#include "app_controller_commands_test.moc"
