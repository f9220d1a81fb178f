// The camera item with real camera threads on cameras of the emulated
// service: its questions one at a time, what unplugging does to them, the
// update it starts, its shut-down, and the logs of the cameras it keeps.

#include "pcapp/camera/camera_interface.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <memory>

#include "json/json.h"
#include "pcapp/camera/camera_firmware_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"
#include "util/tar_writer.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using namespace CameraThreadTest;

namespace {

// Each test gets its own item on top of the base fixture, which supplies the emulated service, the
// web server, the library and the session. The item is made last and destroyed first, because its
// destructor waits for camera threads that use that library and provider.
class CameraInterfaceTest : public FirmwareRunTest {
 protected:
  void SetUp() override {
    FirmwareRunTest::SetUp();
    item = std::make_unique<CameraInterface>();
  }
  void TearDown() override {
    item.reset();
    Spin(100);
    FirmwareRunTest::TearDown();
  }

  // Every check is offered the firmware, with release notes.
  void OfferFirmware(bool slow = false) {
    QByteArray image(400000, '\0');
    // Multiplying by 11 and keeping the low byte gives neighbouring bytes different values: index
    // 24 gives 264, stored as 8.
    for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 11);
    Offer(image, "https://kelvo.example/notes", slow);
  }

  // Wrapped as a plain QObject pointer, the type setServerSession asks the variant for.
  void WithSession() { item->setServerSession(QVariant::fromValue<QObject*>(session.get())); }

  Plugged PlugNamed(const std::string& name, const std::string& serial) { return Plug(name, WithSerial(serial)); }

  void Attach(const Plugged& camera) { item->CameraAttached(camera.camera, library.get(), provider.get(), nullptr); }

  static void Spin(int ms) { ServerTest::Spin(ms); }
  static bool WaitUntil(const std::function<bool()>& done) { return ServerTest::WaitUntil(done, 30000); }

  // A second installation would show as a second request for the image, so the count tells how
  // many downloads were really started.
  int FirmwareDownloads() {
    int count = 0;
    for (const json::Value& request : server.Requests()) {
      if (json::AsString(json::Member(request, "path")) == "/firmware.bin") ++count;
    }
    return count;
  }

  std::unique_ptr<CameraInterface> item;
};

TEST_F(CameraInterfaceTest, TheDeleteQuestionGoesBeforeAnUpdateOfferAndTheOfferFollowsTheAnswer) {
  QSettings().setValue("Preferences/Camera/DeleteAfterImport", 0);
  QSignalSpy readyToDelete(item.get(), &CameraInterface::readyToDelete);
  QSignalSpy updateAvailable(item.get(), &CameraInterface::updateAvailable);
  const Plugged first = PlugNamed("first", "A000000001");
  service.AddPicture(first, "100KELVO", "IMG_0001");
  Attach(first);  // no web service: no offer from this one
  ASSERT_TRUE(WaitUntil([&] { return readyToDelete.count() == 1; }));

  OfferFirmware();
  WithSession();
  const Plugged second = PlugNamed("second", "A000000002");
  Attach(second);
  // Waits on the queue, not on a signal: with the state at 2, ShowNextQuestion returns before it
  // announces the new offer.
  ASSERT_TRUE(WaitUntil([&] { return item->QueuedUpdateOffers() == 1; }));
  EXPECT_EQ(updateAvailable.count(), 0);
  EXPECT_EQ(item->QuestionState(), 2);
  // No update starts while the delete question is open.
  item->startUpdate();
  EXPECT_EQ(item->QuestionState(), 2);
  // Leaves a download time to reach the server, had startUpdate begun one, before the count is
  // read.
  Spin(200);
  EXPECT_EQ(FirmwareDownloads(), 0);

  // Closes the question and shows the offer within the same call, so the next check needs no
  // waiting.
  item->deletePictures(false, false);
  ASSERT_EQ(updateAvailable.count(), 1);
  EXPECT_EQ(updateAvailable[0][0].toString(), "2.0");
  EXPECT_EQ(updateAvailable[0][1].toString(), "https://kelvo.example/notes");
  EXPECT_EQ(item->QuestionState(), 1);
  item->ignoreUpdate();
  EXPECT_EQ(item->QuestionState(), 0);
  // Both runs have to end by themselves once answered; each then hands over its camera, which
  // makes two kept ones.
  ASSERT_TRUE(WaitUntil([&] { return item->isCameraWorkCompleted() && item->KeptCameras() == 2; }));
}

// Answers that do not fit the open question change nothing and say nothing.
TEST_F(CameraInterfaceTest, AnswersOutOfTurnEmitNothing) {
  // Spies on readyToDelete alone. No picture is put on the camera in this test, so no delete
  // question may open.
  QSignalSpy everything(item.get(), &CameraInterface::readyToDelete);
  QSignalSpy offers(item.get(), &CameraInterface::updateAvailable);
  QSignalSpy cancels(item.get(), &CameraInterface::CancelDownload);
  EXPECT_TRUE(item->isCameraWorkCompleted());
  item->deletePictures(true, true);  // state 0
  item->cancelUpdate();              // no offer
  item->ignoreUpdate();
  item->startUpdate();
  EXPECT_EQ(cancels.count(), 0);
  EXPECT_EQ(item->QuestionState(), 0);

  OfferFirmware(true);
  WithSession();
  Attach(PlugNamed("camera", "A000000001"));
  ASSERT_TRUE(WaitUntil([&] { return offers.count() == 1; }));
  item->deletePictures(true, true);  // state 1
  EXPECT_EQ(item->QuestionState(), 1);
  // The signal goes out, but the updater is connected to it only by startUpdate, so the offer is
  // still there to be started below.
  item->cancelUpdate();  // an offer queued, not started
  ASSERT_EQ(cancels.count(), 1);
  EXPECT_EQ(cancels[0][0].toBool(), false);

  item->startUpdate();
  EXPECT_EQ(item->QuestionState(), 3);
  item->deletePictures(true, true);  // state 3
  item->startUpdate();               // a second start starts nothing
  EXPECT_EQ(item->QuestionState(), 3);
  EXPECT_EQ(everything.count(), 0);
  ASSERT_TRUE(WaitUntil([&] { return FirmwareDownloads() == 1; }));
  // The first request has been seen; the pause gives a second one the chance to show up.
  Spin(300);
  EXPECT_EQ(FirmwareDownloads(), 1);
  QSignalSpy errors(item.get(), &CameraInterface::updateError);
  // Cancelling does not change the state itself. The updater ends, and its Done signal leads to
  // SlotUpdateDone, which removes the offer and sets the state to 0.
  item->cancelUpdate();
  ASSERT_TRUE(WaitUntil([&] { return item->QuestionState() == 0; }));
  EXPECT_EQ(errors.count(), 0);  // a cancel without error says nothing
  EXPECT_EQ(item->QueuedUpdateOffers(), 0u);
}

// Unplugs a camera in each of the three positions that UpdateOfferCameraLost tells apart: behind
// the front, at the front while shown, and at the front while installing.
TEST_F(CameraInterfaceTest, UnpluggingOffersQueuedShownAndRunning) {
  OfferFirmware(true);
  WithSession();
  QSignalSpy offers(item.get(), &CameraInterface::updateAvailable);
  QSignalSpy lost(item.get(), &CameraInterface::updateLost);
  QSignalSpy cancels(item.get(), &CameraInterface::CancelDownload);
  QSignalSpy errors(item.get(), &CameraInterface::updateError);
  const Plugged first = PlugNamed("first", "A000000001");
  Attach(first);
  ASSERT_TRUE(WaitUntil([&] { return offers.count() == 1; }));
  const Plugged second = PlugNamed("second", "A000000002");
  Attach(second);
  ASSERT_TRUE(WaitUntil([&] { return item->QueuedUpdateOffers() == 2; }));

  // The queued offer goes without a word.
  service.Control("unplug " + second.node);
  ASSERT_TRUE(WaitUntil([&] { return item->QueuedUpdateOffers() == 1; }));
  EXPECT_EQ(lost.count(), 0);
  EXPECT_EQ(offers.count(), 1);

  // The shown one is reported lost and stays until answered.
  const Plugged third = PlugNamed("third", "A000000003");
  Attach(third);
  ASSERT_TRUE(WaitUntil([&] { return item->QueuedUpdateOffers() == 2; }));
  service.Control("unplug " + first.node);
  ASSERT_TRUE(WaitUntil([&] { return lost.count() == 1; }));
  // Still two: the lost camera's offer stays at the front until ignoreUpdate removes it, with the
  // third camera's offer behind it.
  EXPECT_EQ(item->QueuedUpdateOffers(), 2u);
  item->ignoreUpdate();
  ASSERT_EQ(offers.count(), 2);  // the third camera's offer now

  // A running one is cancelled as an error.
  item->startUpdate();
  ASSERT_TRUE(WaitUntil([&] { return FirmwareDownloads() >= 1; }));
  service.Control("unplug " + third.node);
  // Nothing in this test calls cancelUpdate, so the one CancelDownload comes from the loss.
  ASSERT_TRUE(WaitUntil([&] { return cancels.count() == 1 && item->QuestionState() == 0; }));
  EXPECT_EQ(cancels[0][0].toBool(), true);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(), "Download canceled");
  EXPECT_EQ(item->QueuedUpdateOffers(), 0u);
  EXPECT_EQ(lost.count(), 1);
}

// The item goes while a thread imports: the thread stops and ends before the
// item's destructor returns, so the library can go right after.
TEST_F(CameraInterfaceTest, DestructionDuringAnImportEndsTheThread) {
  const Plugged camera = PlugNamed("camera", "A000000001");
  for (int i = 1; i <= 6; ++i) service.AddPicture(camera, "100KELVO", "IMG_000" + std::to_string(i));
  // Six pictures on a throttled camera keep the import busy beyond the second progress signal, so
  // the item goes in the middle of the work.
  service.Control("throughput " + camera.node + " 4000000");
  QSignalSpy progress(item.get(), &CameraInterface::importProgress);
  Attach(camera);
  ASSERT_TRUE(WaitUntil([&] { return progress.count() >= 2; }));
  item.reset();
  library.reset();
  Spin(200);
}

TEST_F(CameraInterfaceTest, LogsOfTwoKeptCamerasGoIntoTheArchiveUnderCamN) {
  std::vector<Plugged> cameras;
  for (int n = 1; n <= 2; ++n) {
    const Plugged camera = PlugNamed("camera" + std::to_string(n), "A00000000" + std::to_string(n));
    UtilTest::WriteFile(camera.root / "I" / "SYSTEM.LOG", "system log of camera " + std::to_string(n) + "\n");
    // The mixed case checks that the suffix test ignores case. The 70000 bytes exceed one
    // 65536-byte read, so the log arrives in more than one piece.
    UtilTest::WriteFile(camera.root / "I" / "Boot.Log", std::string(70000, char('a' + n)));
    UtilTest::WriteFile(camera.root / "I" / "NOTES.TXT", "not a log");
    UtilTest::WriteFile(camera.root / "B" / "FSCK.LOG", "fsck " + std::to_string(n) + "\n");
    cameras.push_back(camera);
    Attach(camera);
    // One camera at a time: the number in cam1 and cam2 is the position in the kept list, which
    // would otherwise depend on which run ends first.
    ASSERT_TRUE(WaitUntil([&] { return item->KeptCameras() == static_cast<std::size_t>(n); }));
  }
  TarBall tarball;
  item->CollectCameraLogs(tarball);
  const fs::path archive = dir.Path() / "logs.tar";
  tarball.Write(archive);

  // The tar program reads the archive, so the format is checked by something other than its
  // writer. FSCK.LOG comes last for each camera because it is read after the logs of I:, and
  // NOTES.TXT is absent for want of the suffix.
  const std::string listing = CameraThreadTest::Run({"tar", "-tf", archive.string()});
  EXPECT_EQ(listing,
            "cam1/Boot.Log\ncam1/SYSTEM.LOG\ncam1/FSCK.LOG\ncam2/Boot.Log\ncam2/SYSTEM.LOG\ncam2/FSCK.LOG\n");
  EXPECT_NE(CameraThreadTest::Run({"tar", "-tvf", archive.string()}).find("cam2/FSCK.LOG"), std::string::npos);
  const fs::path out = dir.Path() / "extracted";
  fs::create_directories(out);
  CameraThreadTest::Run({"tar", "-xf", archive.string(), "-C", out.string()});
  for (int n = 1; n <= 2; ++n) {
    const fs::path cam = out / ("cam" + std::to_string(n));
    const fs::path root = cameras[n - 1].root;
    EXPECT_EQ(UtilTest::ReadFile(cam / "SYSTEM.LOG"), UtilTest::ReadFile(root / "I" / "SYSTEM.LOG"));
    EXPECT_EQ(UtilTest::ReadFile(cam / "Boot.Log"), UtilTest::ReadFile(root / "I" / "Boot.Log"));
    EXPECT_EQ(UtilTest::ReadFile(cam / "FSCK.LOG"), UtilTest::ReadFile(root / "B" / "FSCK.LOG"));
  }

  // An unplugged camera is no longer kept.
  service.Control("unplug " + cameras[0].node);
  ASSERT_TRUE(WaitUntil([&] { return item->KeptCameras() == 1; }));
}

// Needs no camera, since LogEntryName is static. A path ending in the backslash stays whole, a
// slash becomes an underscore, and dots are replaced only in the first two places: "...log" gives
// "__.log", while "x..log" is unchanged.
TEST(CameraInterfaceLogNameTest, CameraFileNamesStayInTheirFolder) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"I:\\SYSTEM.LOG", "cam1/SYSTEM.LOG"},
      {"B:\\FSCK.LOG", "cam1/FSCK.LOG"},
      {"NOSLASH.LOG", "cam1/NOSLASH.LOG"},
      {"I:\\", "cam1/I:\\"},
      {"I:\\a/b.log", "cam1/a_b.log"},
      {"I:\\../../etc/passwd", "cam1/___.._etc_passwd"},
      {"I:\\..", "cam1/__"},
      {"I:\\...log", "cam1/__.log"},
      {"I:\\x..log", "cam1/x..log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraInterface::LogEntryName("cam1/", QString::fromUtf8(c.path)).toStdString(), c.name) << c.path;
  }
}

}  // namespace
