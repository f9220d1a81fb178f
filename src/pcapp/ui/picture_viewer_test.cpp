/*
 * Drives the picture viewer through its QML surface with a fake controller, a fake player and a
 * grey image provider, and checks what comes out on the other side. The fixture wires them into a
 * viewer host whose factory keeps each controller it makes, so a test can emit the newest one's
 * signals as the processing side would. Requests, player calls and counter names collect in text
 * lists that grow through a test, so tests clear them before the step they check. The job manager
 * is a real one with a limit of two workers, so a limit of one shows that a worker is lent.
 */
#include "pcapp/ui/picture_viewer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/jobs/thumbnail_job_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "pcapp/ui/viewer_host.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

// Records what the viewer asks of the controller.
class FakeViewerController : public ImageControllerSignals, public ViewerImageController {
 public:
  // The log belongs to the fixture and is shared by all its controllers, so an entry does not tell
  // which controller was asked.
  explicit FakeViewerController(std::vector<std::string>* log) : log(log) {}
  ImageControllerSignals& Signals() override { return *this; }
  float GetLambda() const override { return 0; }
  // A second setter the interface demands; it stays out of the log, where only SetLambda() leaves
  // an entry.
  void setLambda(float) override {}
  void CancelTasks() override { log->push_back("cancel"); }
  void SetOutputSize(int w, int h) override { log->push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void SetRefocusType(int type) override { log->push_back("type " + std::to_string(type)); }
  void SetHighQualityRefocus(bool on) override { log->push_back(on ? "hq on" : "hq off"); }
  // QString::number() gives the short form, "2.5" for 2.5f, where std::to_string() would give
  // "2.500000" and miss the expected entries.
  void SetLambda(float lambda) override { log->push_back("lambda " + QString::number(lambda).toStdString()); }
  void SetDisplayMode(int mode) override { log->push_back("mode " + std::to_string(mode)); }
  void RequestStackLoad() override { log->push_back("stack load"); }
  float GetParallaxOverscan() const override { return parallaxOverscan; }
  // Refuses every other name, so a test can see that a filter the controller lacks is never
  // applied.
  bool HasFilter(const std::string& name) const override { return name == "Crayon" || name == "Pop"; }
  void ApplyFilter(bool interactive) override { log->push_back(interactive ? "filter live" : "filter"); }
  void UpdateFilterReadiness() override { log->push_back("readiness"); }
  // The lent worker goes back when the player lets the controller go.
  void ReleaseLentWorker() {
    // Null until the fixture's factory sets it, so a controller made elsewhere releases nothing.
    if (jobs) jobs->ReleaseWorker();
  }

  std::vector<std::string>* log;
  ThumbnailJobManager* jobs = nullptr;
  float parallaxOverscan = 1.1f;
};

// The player as the viewer sees it; like the real one it releases a
// controller only when it is given none.
class FakePlayer : public QObject, public ViewerPlayer {
  Q_OBJECT

 public:
  // The call is recorded before the early return, so handing over the same controller again still
  // shows in the list. Replacing one controller by another releases no worker; only a null
  // argument does, and it must do so before the move below drops the old controller. The cast
  // holds because the fixture's factory makes no other kind.
  void SetImageController(std::shared_ptr<ViewerImageController> c) override {
    calls.push_back(c ? "controller" : "no controller");
    if (c == controller) return;
    if (!c && controller) static_cast<FakeViewerController*>(controller.get())->ReleaseLentWorker();
    controller = std::move(c);
  }
  void RedrawCurrentView() override { calls.push_back("redraw"); }
  void SetStaticImage(const QImage&, bool) override { calls.push_back("static image"); }
  void ShowStaticImage(bool on) override { calls.push_back(on ? "show static" : "hide static"); }
  void SetBusy(bool on) override { calls.push_back(on ? "busy" : "not busy"); }
  void SetProgress(float p) override { calls.push_back("progress " + QString::number(p).toStdString()); }
  void SetTurns(int t) override { calls.push_back("turns " + std::to_string(t)); }
  void SetDepthMapImage(const QImage&) override { calls.push_back("depth image"); }
  void SetShowDepthMap(bool on) override { calls.push_back(on ? "depth on" : "depth off"); }
  void SetScrimColor(const QColor&) override { calls.push_back("scrim colour"); }
  void SetScrimOpacity(float o) override { calls.push_back("scrim " + QString::number(o).toStdString()); }
  // The player is its own source of the readiness signal, so a test plays the player's part by
  // emitting readyForFilters() on it.
  QObject* ReadyForFiltersSource() override { return this; }

  std::vector<std::string> calls;
  std::shared_ptr<ViewerImageController> controller;

 signals:
  void readyForFilters(bool ready);
};

// Serves a grey square for every id, like the thumbnail provider.
class GreyProvider : public QQuickImageProvider {
 public:
  // The Image type makes Qt call requestImage(); a pixmap provider would be asked through
  // requestPixmap().
  GreyProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString&, QSize*, const QSize&) override {
    // The fixed 300 x 300, whatever size is requested, lets a test recognise the placeholder by
    // its size.
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
  }
};

// Compares whole entries, so "busy" is not found in "not busy"; order and number of calls are not
// looked at.
bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class PictureViewerTest : public ThumbnailTest::PictureFixture {
 public:
  // The base comes first because the job manager needs its library. The viewer is made in C++, not
  // by QML, so it gets its context by hand: without one qmlEngine() finds no engine for it, and so
  // no thumbnail provider either. SetHost() comes last, when all that the host's functions reach
  // exists.
  void SetUp() override {
    PictureFixture::SetUp();
    jobs = std::make_unique<ThumbnailJobManager>(library.get(), 2, ThumbnailJobHost{});
    // The engine takes ownership of the provider, and removing it, as some tests do, deletes it.
    engine.addImageProvider("thumbnail", new GreyProvider);
    host = std::make_shared<ViewerHost>();
    host->player = [this] { return &player; };
    host->thumbnailJobs = [this] { return jobs.get(); };
    host->incrementCount = [this](const char* name) { counts.push_back(name); };
    // Keeps a reference of its own, so a test can still emit from a controller or inspect it after
    // the viewer let it go. The job manager is set before the controller is handed out, since the
    // player may release the worker through it.
    host->makeController = [this](const PictureHandle&) {
      auto c = std::make_shared<FakeViewerController>(&log);
      c->jobs = jobs.get();
      controllers.push_back(c);
      return c;
    };
    viewer = std::make_unique<PictureViewer>();
    QQmlEngine::setContextForObject(viewer.get(), engine.rootContext());
    viewer->SetHost(host);
  }
  // Takes things down from the user to the used: the viewer before its host, the job manager
  // before the library it points to. Resetting the player's controller directly bypasses
  // SetImageController(), so no worker is released at this point.
  void TearDown() override {
    viewer.reset();
    player.controller.reset();
    host.reset();
    jobs.reset();
    PictureFixture::TearDown();
  }

  // As the picture view does: the picture, then its stored depth.
  void Show(const PictureHandle& picture) {
    // The picture has to be set first, as the depth applies to the picture shown. The opening test
    // finds a single lambda request in the log for both writes together.
    viewer->setPicturePtr(QVariant::fromValue(picture.get()));
    viewer->setPictureLambda(picture->GetLambda());
  }
  // Valid only once a picture has got a controller. After a broken or waiting picture it is still
  // the one made before.
  FakeViewerController& Current() { return *controllers.back(); }
  // Drains the library, then reads the row from the database file, so a value that reached only
  // the picture object does not pass. The result keeps sqlite's line end, hence "2\n", and a real
  // number prints with a decimal point, as "0.0\n".
  std::string Column(const PictureHandle& picture, const std::string& column) {
    LibraryTest::Drain(*library);
    return LibraryTest::RunSqlite(DbPath(), "SELECT " + column + " FROM pictures WHERE pid = " +
                                                std::to_string(picture->GetPid()) + ";");
  }

  QQmlEngine engine;
  FakePlayer player;
  std::unique_ptr<ThumbnailJobManager> jobs;
  std::shared_ptr<ViewerHost> host;
  std::vector<std::string> log;
  std::vector<std::string> counts;
  // These references keep the controllers alive, so a release shows in player.controller and the
  // worker limit, not in a destroyed object.
  std::vector<std::shared_ptr<FakeViewerController>> controllers;
  std::unique_ptr<PictureViewer> viewer;
};

TEST_F(PictureViewerTest, OpensAProcessedPictureWithAPlaceholderAndAConfiguredController) {
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  EXPECT_EQ(viewer->picturePtr(), QVariant(true));
  EXPECT_EQ(viewer->GetPicture(), picture);
  EXPECT_TRUE(viewer->IsShowingPicture(picture));
  // The fake controller has sent no image, so this size can only be the provider's placeholder.
  EXPECT_EQ(viewer->MainImage().size(), QSize(300, 300));
  EXPECT_EQ(viewer->scrimOpacity(), 0.7);
  ASSERT_EQ(controllers.size(), 1u);
  // Compared as a whole, so the order counts too. The values are kOutputSize and the viewer's
  // initial refocus type, quality and display mode.
  EXPECT_EQ(log, (std::vector<std::string>{"size 1080x1080", "type 2", "hq off", "lambda 0", "mode 1"}));
  EXPECT_TRUE(Contains(player.calls, "static image"));
  EXPECT_TRUE(Contains(player.calls, "busy"));
  EXPECT_EQ(counts, std::vector<std::string>{"numPicsViewedInCarousel"});
  // The manager began with 2; one worker is lent while the picture is open.
  EXPECT_EQ(jobs->WorkerLimit(), 1);

  viewer->closePicture();
  EXPECT_EQ(viewer->picturePtr(), QVariant(false));
  EXPECT_FALSE(viewer->IsShowingPicture(picture));
}

TEST_F(PictureViewerTest, WritingTheShownPictureAgainKeepsItsController) {
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  ASSERT_EQ(controllers.size(), 1u);
  // As the library view's delegate does on every change of the picture's row.
  for (int i = 0; i < 3; ++i) viewer->setPicturePtr(QVariant::fromValue(picture.get()));
  EXPECT_EQ(controllers.size(), 1u);
  EXPECT_TRUE(viewer->IsShowingPicture(picture));
  // Writing the same picture again is not a new visit, so it is not counted again.
  EXPECT_EQ(counts, std::vector<std::string>{"numPicsViewedInCarousel"});
  // Another picture still replaces it.
  const PictureHandle other = NewStoredPicture();
  viewer->setPicturePtr(QVariant::fromValue(other.get()));
  EXPECT_EQ(controllers.size(), 2u);
  EXPECT_TRUE(viewer->IsShowingPicture(other));
}

TEST_F(PictureViewerTest, ANullOrForeignValueLeavesTheViewerEmpty) {
  // A picture is open at first, so the null value has something to clear; the two values after it
  // check that the viewer stays empty.
  Show(NewStoredPicture());
  viewer->setPicturePtr(QVariant());
  EXPECT_EQ(viewer->picturePtr(), QVariant(false));
  // The cast stores a plain QObject pointer, so only a check of the object's real class can tell
  // that it is no picture.
  viewer->setPicturePtr(QVariant::fromValue(static_cast<QObject*>(&player)));
  EXPECT_EQ(viewer->picturePtr(), QVariant(false));
  viewer->setPicturePtr(QVariant(42));
  EXPECT_EQ(viewer->picturePtr(), QVariant(false));
}

TEST_F(PictureViewerTest, TurnsWrapAndTheSameValueDoesNothing) {
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  QSignalSpy updated(viewer.get(), &PictureViewer::mainPicImageUpdated);
  struct Case {
    int from;
    bool increment;
    int expected;
  };
  // Both ends of the range 0 to 3 and one step inside it: 3 + 1 = 4 becomes 0, and 0 - 1 becomes
  // 3, where C++'s % alone would give -1.
  for (const Case& c : {Case{3, true, 0}, Case{0, false, 3}, Case{1, true, 2}}) {
    viewer->SetTurns(c.from);
    // Drops the signal that setting the start value may have caused, so the count below belongs to
    // the single step.
    updated.clear();
    c.increment ? viewer->incrementTurns() : viewer->decrementTurns();
    EXPECT_EQ(viewer->pictureTurns(), c.expected) << c.from;
    EXPECT_EQ(picture->GetTurns(), c.expected);
    EXPECT_EQ(updated.count(), 1);
  }
  // The last case ends at 2, and the stored row must agree with the picture object.
  EXPECT_EQ(Column(picture, "turns"), "2\n");

  player.calls.clear();
  updated.clear();
  viewer->SetTurns(6);  // 2 again
  // The value is reduced before it is compared: 6 mod 4 is 2, already held, so neither a signal
  // nor a player call follows.
  EXPECT_EQ(updated.count(), 0);
  EXPECT_TRUE(player.calls.empty());
}

TEST_F(PictureViewerTest, ResizeIsDebouncedToTheLastChangedSquare) {
  QSignalSpy resized(viewer.get(), &PictureViewer::resized);
  QElapsedTimer clock;
  clock.start();
  // The square is the shorter side: 800 x 600 and 600 x 900 both give 600, so the second call
  // changes nothing.
  viewer->setSize(800, 600);
  ThumbnailTest::WaitUntil([&] { return clock.elapsed() >= 100; });
  viewer->setSize(600, 900);  // the same square: the timer runs on
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return resized.count() > 0; }, 2000));
  const qint64 first = clock.elapsed();
  // The wait is 300 ms, and a Qt timer may come 5 % early: 300 - 15 = 285.
  EXPECT_GE(first, 285);
  EXPECT_LT(first, 400);  // a restart would have made it 400 or more
  // Waits longer than one full interval, so a second signal from the repeated call would show up.
  ThumbnailTest::WaitUntil([&] { return clock.elapsed() >= first + 400; });
  EXPECT_EQ(resized.count(), 1);

  resized.clear();
  clock.restart();
  // Sizes of zero or less come before the real one and must add no signal of their own.
  viewer->setSize(0, 700);
  viewer->setSize(-5, -5);
  viewer->setSize(800, 800);
  ThumbnailTest::WaitUntil([&] { return clock.elapsed() >= 150; });
  const qint64 restarted = clock.elapsed();
  viewer->setSize(500, 700);  // a new square restarts the wait
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return resized.count() > 0; }, 2000));
  // Timers may fire up to 5 % early.
  EXPECT_GE(clock.elapsed(), restarted + 285);
  EXPECT_EQ(resized.count(), 1);
}

TEST_F(PictureViewerTest, ProModeGatesManualLambdaAndItsText) {
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  QSignalSpy texts(viewer.get(), &PictureViewer::infoText);
  log.clear();
  viewer->setLambda(2.5f);
  // A depth reported by the controller is taken over even outside pro mode, as getInfoText()
  // shows; only the infoText signal is held back.
  emit Current().LambdaChanged(-1.5f);
  EXPECT_EQ(texts.count(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(viewer->getInfoText(), "-1.50");

  viewer->setProModeEnabled(true);
  viewer->setLambda(2.5f);
  EXPECT_EQ(log, std::vector<std::string>{"lambda 2.5"});
  EXPECT_EQ(Column(picture, "lambda"), "2.5\n");
  // A single text is counted after both calls, and it is this one's value: setLambda() alone sends
  // none, the change of the picture's depth does.
  viewer->setPictureLambda(0);
  ASSERT_EQ(texts.count(), 1);
  EXPECT_EQ(texts.at(0).at(0).toString(), "0.00");
}

TEST_F(PictureViewerTest, ALambdaReportedDuringTheAnimationIsSaved) {
  // Saved on a second report, when the animation ends, or when the picture
  // closes: whichever comes first.
  enum End { kSameAgain, kAnimationEnds, kClosed };
  // Each ending gets a fresh picture, so its row starts at 0 again.
  for (End end : {kSameAgain, kAnimationEnds, kClosed}) {
    const PictureHandle picture = NewStoredPicture();
    Show(picture);
    FakeViewerController& c = Current();
    emit c.AnimationStateChanged(true);
    emit c.LambdaChanged(3.25f);
    EXPECT_EQ(picture->GetLambda(), 3.25f);
    // The picture object has the new depth at once while its row still has the old one; the gap is
    // what each of the three endings must close.
    EXPECT_EQ(Column(picture, "lambda"), "0.0\n") << end;
    if (end == kSameAgain) emit c.LambdaChanged(3.25f);
    if (end == kAnimationEnds) emit c.AnimationStateChanged(false);
    if (end == kClosed) viewer->closePicture();
    EXPECT_EQ(Column(picture, "lambda"), "3.25\n") << end;
  }
}

TEST_F(PictureViewerTest, FiltersAreStoredOnceAndCountedOncePerVisit) {
  const PictureHandle picture = NewStoredPicture();
  picture->SetPostFilter("Crayon");
  Show(picture);
  // Opening the picture already counted a view, which must not mix with the filter count.
  counts.clear();
  log.clear();
  viewer->applyFilterToPicture("Crayon");  // already stored
  viewer->applyFilterToPicture("Unknown");
  EXPECT_TRUE(log.empty());
  // The visit's one count is taken here, by requests that applied nothing, so the two changes
  // below add none.
  EXPECT_EQ(counts, std::vector<std::string>{"numPicsFilterAppliedTo"});

  viewer->applyFilterToPicture("Pop");
  viewer->applyFilterToPicture("");
  EXPECT_EQ(log, (std::vector<std::string>{"filter live", "filter live"}));
  EXPECT_EQ(Column(picture, "postfilter"), "\n");
  EXPECT_EQ(counts.size(), 1u);

  QSignalSpy progress(viewer.get(), &PictureViewer::filterInProgressChanged);
  emit Current().FilterStatus(NewStoredPicture(), true);  // another picture's
  emit Current().FilterStatus(picture, true);
  EXPECT_TRUE(viewer->filterInProgress());
  // Two reports came but one change is counted: the one for a picture not shown is ignored.
  EXPECT_EQ(progress.count(), 1);
  viewer->closePicture();
  // The controller never reported the filter's end, so closing has to clear the flag itself.
  EXPECT_FALSE(viewer->filterInProgress());
}

TEST_F(PictureViewerTest, ClosingInDepthModeReturnsTheStoredThumbnailAndWritesNothing) {
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  QImage image(1080, 1080, QImage::Format_RGB32);
  image.fill(Qt::green);
  emit Current().ImageUpdated(image);
  // With an image and a changed depth the thumbnail is due for writing, so only the depth mode can
  // be what prevents it.
  emit Current().LambdaChanged(1.0f);
  viewer->toggleDepth();
  EXPECT_EQ(viewer->DisplayMode(), 2);
  EXPECT_TRUE(Contains(player.calls, "depth on"));
  // Read before the close, so it is the value from before any rewrite.
  const QString stored = picture->GetData(38).toString();
  EXPECT_EQ(viewer->closePicture(), stored);
  EXPECT_FALSE(fs::exists(picture->GetThumbnailPath()));
  // The display mode outlives the picture: with none open the toggle still goes from 2 back to 1.
  viewer->toggleDepth();
  EXPECT_EQ(viewer->DisplayMode(), 1);
}

// Decodes a JPEG with djpeg into width, height and RGB bytes.
bool DecodeWithDjpeg(const fs::path& jpeg, int* width, int* height, std::string* rgb) {
  // djpeg writes a colour image as P6 and a grey one as P5, so a grey JPEG fails at the header
  // below.
  const std::string command = "djpeg -pnm '" + jpeg.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  int maxValue = 0;
  const bool header = fscanf(pipe, "P6 %d %d %d", width, height, &maxValue) == 3;
  // Takes the one whitespace byte after the maximum value; left in, it would shift every colour
  // byte by one.
  fgetc(pipe);
  rgb->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) rgb->append(buffer, n);
  // pclose() stands first so that the pipe is closed whatever else failed. The size is checked
  // only with a good header, as width and height are unset otherwise; 300 x 300 needs 270000
  // bytes.
  return pclose(pipe) == 0 && header && rgb->size() == static_cast<size_t>(*width) * *height * 3;
}

TEST_F(PictureViewerTest, TheThumbnailIsCroppedByTheCameraOverscan) {
  // A red frame 108 pixels wide around green: the crop of overscan 1.2
  // leaves only green; uncropped, the corners stay red.
  QImage image(1080, 1080, QImage::Format_RGB32);
  image.fill(Qt::red);
  // Green fills 108 to 971, that is 864 pixels. The margin is 1080 * (1.2 - 1) / 2 = 108 on each
  // side; a crop to 1080 / 1.2 = 900 pixels would still show 18 red ones at each edge.
  for (int y = 108; y < 972; ++y)
    for (int x = 108; x < 972; ++x) image.setPixel(x, y, qRgb(0, 255, 0));
  // 1.2 crops and 1.0 has nothing to crop. At 3.0 the margins, 1080 on each side, would leave no
  // picture, and the image is expected whole.
  for (float overscan : {1.2f, 1.0f, 3.0f}) {
    const PictureHandle picture = NewStoredPicture();
    picture->SetCameraOverscan(overscan);
    Show(picture);
    emit Current().ImageUpdated(image);
    // A changed depth marks the thumbnail as out of date, which is what makes the close write it.
    emit Current().LambdaChanged(2.0f);
    const QString url = viewer->closePicture();
    EXPECT_TRUE(url.startsWith("image://thumbnail/")) << url.toStdString();
    // QML caches images by URL, so the address must differ from the plain one for the new
    // thumbnail to be loaded.
    EXPECT_NE(url, QString("image://thumbnail/%1").arg(picture->GetPid()));
    int w = 0, h = 0;
    std::string rgb;
    ASSERT_TRUE(DecodeWithDjpeg(picture->GetThumbnailPath(), &w, &h, &rgb));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 300);
    // Plain char may be signed, and a colour of 200 would then read as -56. Bytes 0 and 1 are the
    // red and green of the top left pixel; the wide limits allow for JPEG loss.
    const auto corner = [&](int i) { return static_cast<unsigned char>(rgb[i]); };
    if (overscan == 1.2f) {
      EXPECT_LT(corner(0), 60) << "corner red";
      EXPECT_GT(corner(1), 200) << "corner green";
    } else {
      EXPECT_GT(corner(0), 200) << overscan;
      EXPECT_LT(corner(1), 60) << overscan;
    }
  }
}

// The thumbnail the job renders from the stack and the one the viewer writes
// at close are cropped alike: the same image gives the same file, the
// default overscan of a picture without view parameters included.
TEST_F(PictureViewerTest, TheViewersThumbnailIsTheJobsThumbnail) {
  // Every column and row differs, so a crop one pixel off shows.
  QImage image(1080, 1080, QImage::Format_RGB32);
  // Neighbouring columns differ by 7 in red and neighbouring rows by 11 in green. The mask wraps
  // at 256: column 37 gives 259, stored as 3.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 7 & 255, y * 11 & 255, (x + y) & 255));
  struct Case {
    const char* name;
    bool parallax;
    float cameraOverscan;
  };
  const Case cases[] = {
      {"perspective views, the default overscan", true, 1.0f},
      {"camera overscan 1.05", false, 1.05f},
      {"camera overscan 1.2", false, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureHandle picture = NewStoredPicture();
    picture->SetParallaxEnabled(c.parallax);
    picture->SetCameraOverscan(c.cameraOverscan);
    ImageControllerPeer job(nullptr, picture, 0);
    job.cropThumbnail = true;
    QImage rendered;
    // A connection to a lambda without a context object runs directly in the emitting thread, so
    // no event loop is needed to receive the image.
    QObject::connect(&job, &ImageController::ThumbnailReady, [&rendered](QImage t) { rendered = t; });
    job.SlotThumbnail(image);
    const fs::path jobFile = dir.Path() / "job.jpg";
    ASSERT_TRUE(WriteThumbnailFile(rendered, jobFile));

    Show(picture);
    // Set after Show(), which creates the controller, and before the close. Otherwise the fake
    // would answer its own 1.1 and the two crops could differ.
    Current().parallaxOverscan = job.GetParallaxOverscan();
    emit Current().ImageUpdated(image);
    emit Current().LambdaChanged(2.0f);
    viewer->closePicture();
    // Equal bytes need the same crop, scaling and encoding, a stricter test than comparing sizes
    // or single pixels.
    EXPECT_EQ(UtilTest::ReadFile(picture->GetThumbnailPath()), UtilTest::ReadFile(jobFile));
  }
}

TEST_F(PictureViewerTest, AFailedThumbnailWriteKeepsTheOldFile) {
  const PictureHandle picture = NewStoredPicture();
  UtilTest::WriteFile(picture->GetThumbnailPath(), "old thumbnail");
  engine.removeImageProvider("thumbnail");  // no placeholder either
  Show(picture);
  emit Current().LambdaChanged(2.0f);  // dirty, but no image came to write
  const QString url = viewer->closePicture();
  // The URL is marked as changed even though no new file was written.
  EXPECT_TRUE(url.contains('#')) << url.toStdString();
  EXPECT_EQ(UtilTest::ReadFile(picture->GetThumbnailPath()), "old thumbnail");
}

TEST_F(PictureViewerTest, ReservedWorkersAreAllReturned) {
  // Open, move on, a broken picture, one still processing, one whose
  // thumbnail names no provider, close: every worker lent comes back once
  // the player lets its controller go.
  Show(NewStoredPicture());
  Show(NewStoredPicture());
  // The limit is 1 and not 0: moving to a second picture does not cost a second worker.
  EXPECT_EQ(jobs->WorkerLimit(), 1);

  const PictureHandle broken = NewStoredPicture();
  broken->SetBroken(true);
  const size_t before = controllers.size();
  Show(broken);
  EXPECT_EQ(controllers.size(), before);
  // A broken picture gets no controller, so the worker lent for the one before is back.
  EXPECT_EQ(jobs->WorkerLimit(), 2);

  const PictureHandle waiting = NewStoredPicture();
  waiting->SetProcessing(true);
  // Picture and viewer are both marked as processing before the picture is shown, so opening it is
  // put off and only the spinner runs.
  viewer->setProcessing(true);
  Show(waiting);
  EXPECT_EQ(controllers.size(), before);
  EXPECT_TRUE(viewer->IsBusy());
  waiting->SetProcessing(false);
  // Clearing the viewer's flag opens the waiting picture, so the picture's own flag must be down
  // by then.
  viewer->setProcessing(false);
  EXPECT_EQ(controllers.size(), before + 1);
  EXPECT_EQ(jobs->WorkerLimit(), 1);
  viewer->OnPictureProcessed();
  // The controller exists by now, so the finished processing asks it to load the stacks and makes
  // no second one.
  EXPECT_EQ(log.back(), "stack load");

  engine.removeImageProvider("thumbnail");
  Show(NewStoredPicture());
  EXPECT_EQ(jobs->WorkerLimit(), 1);

  viewer->closePicture();
  // The worker comes back through the player: handed no controller, it lets go of the one it held
  // and releases the worker.
  viewer->ConnectPlayer();  // the player gets none
  EXPECT_EQ(jobs->WorkerLimit(), 2);
}

// The last thing the player was told about its spinner.
std::string LastBusyCall(const std::vector<std::string>& calls) {
  // Searches from the end, as later calls override earlier ones. If the spinner was never
  // mentioned, the empty result matches neither state and the check fails.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (*it == "busy" || *it == "not busy") return *it;
  return "";
}

TEST_F(PictureViewerTest, APictureThatCannotBeLoadedIsStoredBrokenAndShownSoWithoutASpinner) {
  int hidden = 0;
  // Works after SetHost() because the viewer shares this same host object and reads its functions
  // when it needs them.
  host->hidePlayer = [&] { ++hidden; };
  const PictureHandle picture = NewStoredPicture();
  Show(picture);
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(jobs->WorkerLimit(), 1);
  emit Current().LoadError();
  EXPECT_TRUE(picture->IsBroken());
  // Stored in the row as well, so the picture stays broken after a restart.
  EXPECT_EQ(Column(picture, "broken"), "1\n");
  EXPECT_EQ(LastBusyCall(player.calls), "not busy");
  EXPECT_TRUE(Contains(log, "cancel"));
  // The controller is let go, and the worker lent for it comes back.
  EXPECT_FALSE(player.controller);
  EXPECT_EQ(jobs->WorkerLimit(), 2);
  EXPECT_TRUE(viewer->IsShowingPicture(picture));
  // The view's broken mark is not left under the player.
  EXPECT_TRUE(viewer->ShowsBrokenPicture());
  EXPECT_EQ(hidden, 1);

  // Opened again (or after a restart) it gets no controller and no spinner.
  viewer->closePicture();
  // Cleared so that the static image and the spinner state found below come from the second
  // opening.
  player.calls.clear();
  Show(picture);
  EXPECT_EQ(controllers.size(), 1u);
  EXPECT_TRUE(Contains(player.calls, "static image"));
  EXPECT_EQ(LastBusyCall(player.calls), "not busy");
  EXPECT_EQ(hidden, 2);

  // One opened while its processing ran, which then failed, is not loaded.
  const PictureHandle failing = NewStoredPicture();
  failing->SetProcessing(true);
  viewer->setProcessing(true);
  Show(failing);
  // Must be set before the viewer's flag is cleared below, because that is when the waiting
  // picture is opened and its state decides how.
  failing->SetBroken(true);
  failing->SetProcessing(false);
  viewer->setProcessing(false);
  EXPECT_EQ(controllers.size(), 1u);
  EXPECT_EQ(LastBusyCall(player.calls), "not busy");
  EXPECT_EQ(hidden, 3);
}

TEST_F(PictureViewerTest, ScrimAndReadinessFollowThePlayer) {
  QSignalSpy scrim(viewer.get(), &PictureViewer::scrimVisibilityChanged);
  emit player.readyForFilters(false);
  // The scrim is the inverse of readiness: it shows while the player is not ready for filters.
  EXPECT_TRUE(viewer->scrimVisible());
  emit player.readyForFilters(true);
  EXPECT_FALSE(viewer->scrimVisible());
  EXPECT_EQ(scrim.count(), 2);

  QSignalSpy opacity(viewer.get(), &PictureViewer::scrimOpacityChanged);
  viewer->setScrimOpacity(0.3);
  viewer->setScrimOpacity(0.3);
  // The second write brings the same value and must stay silent.
  EXPECT_EQ(opacity.count(), 1);
  viewer->setInEdofMode(true);
  EXPECT_FALSE(viewer->inEdofMode());
}

}  // namespace

#include "picture_viewer_test.moc"
