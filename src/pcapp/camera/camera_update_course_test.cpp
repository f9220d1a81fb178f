// Firmware updates as the camera thread runs them: the camera in the
// emulated service, the firmware on the loopback server, a library in a
// temporary folder; the next attach of the camera (after its reboot, under a
// new id) finishes what the update left.

#include <gtest/gtest.h>

#include <QSettings>
#include <mutex>

#include "json/json.h"
#include "pcapp/camera/camera_firmware_test_support.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/camera/camera_updater.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using namespace CameraThreadTest;

namespace {

constexpr const char* kUpdatingSerial = "A000000001";

class CameraUpdateCourseTest : public FirmwareRunTest {
 protected:
  // A run with the web service that accepts the update it is offered.
  std::unique_ptr<SignalRecord> RunAccepting(const std::shared_ptr<WinCommCamera>& camera) {
    auto* thread = new CameraThread(camera, library.get(), provider.get(), session.get(), ApplicationVersions());
    thread->SetNow([this] { return now; });
    thread->SetFreeSpaceQuery([](const fs::path&) { return kPlenty; });
    auto record = std::make_unique<SignalRecord>(*thread);
    QObject::connect(thread, &CameraThread::UpdateAvailable, record.get(),
                     [](CameraUpdater* updater, QString, QString) { emit updater->DoInstall(); });
    EXPECT_TRUE(record->RunToEnd(*thread));
    return record;
  }

  std::unique_ptr<SignalRecord> RunPlain(const std::shared_ptr<WinCommCamera>& camera) {
    auto* thread = new CameraThread(camera, library.get(), provider.get(), nullptr, ApplicationVersions());
    thread->SetNow([this] { return now; });
    thread->SetFreeSpaceQuery([](const fs::path&) { return kPlenty; });
    auto record = std::make_unique<SignalRecord>(*thread);
    EXPECT_TRUE(record->RunToEnd(*thread));
    return record;
  }

  int State() {
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    return CameraThread::GetCameraUpdateState(kUpdatingSerial);
  }

  // A camera whose drive C holds the calibration tree backed up as package
  // "C" (so that no backup runs) and whose drive B holds a few files.
  Plugged PlugWithDrives() {
    const Plugged camera = Plug("camera");
    fs::copy(dir.Path() / "calibration", camera.root / "C", fs::copy_options::recursive);
    fs::create_directories(camera.root / "B" / "DATA");
    UtilTest::WriteFile(camera.root / "B" / "DATA" / "S.BIN", std::string(70000, 's'));
    UtilTest::WriteFile(camera.root / "B" / "FSCK.LOG", "fsck ok\n");
    return camera;
  }

  fs::path folder = GetCameraDirectory(kUpdatingSerial);
};

QByteArray UpdateImage(const std::string& leading, int size) {
  QByteArray image = QByteArray::fromStdString(leading);
  image.append('\0');
  for (int i = static_cast<int>(image.size()); i < size; ++i) image.append(static_cast<char>(i * 7 + (i >> 9)));
  return image;
}

TEST_F(CameraUpdateCourseTest, ANormalUpdateInstallsTheImageAndTheNextAttachOnlyResetsTheState) {
  const QByteArray image = UpdateImage(R"({"version": "2.0"})", 200000);
  Offer(image);
  const Plugged camera = PlugWithDrives();
  service.Control("upgrade " + camera.node + " 0.5:0:0 1:1:1");
  const auto record = RunAccepting(camera.camera);
  EXPECT_EQ(record->Of("UpdateAvailable"), QStringList{"UpdateAvailable(2.0,)"});
  // The reboot detaches the camera; it comes back under a new id.
  const std::shared_ptr<WinCommCamera> back = service.NextAttached();
  ASSERT_TRUE(back);
  EXPECT_NE(back.get(), camera.camera.get());
  EXPECT_EQ(service.StateField(camera.node, "firmware"), std::to_string(image.size()));
  EXPECT_EQ(service.StateField(camera.node, "announced"), std::to_string(image.size()));
  EXPECT_EQ(service.StateField(camera.node, "reboots"), "1");
  EXPECT_EQ(service.StateField(camera.node, "wipes"), "0");
  EXPECT_EQ(State(), CameraThread::Updated);

  const auto again = RunPlain(back);
  EXPECT_EQ(again->Names(), QStringList{"DoneWithCamera"});
  EXPECT_EQ(State(), CameraThread::None);
}

TEST_F(CameraUpdateCourseTest, AFullBurnBacksUpBAndTheNextAttachRestoresBothDrives) {
  const QByteArray image = UpdateImage(R"({"fullBurn": true, "version": "2.0"})", 200000);
  Offer(image);
  const Plugged camera = PlugWithDrives();
  const auto driveB = CameraTest::TreeBytes(camera.root / "B");
  const auto driveC = CameraTest::TreeBytes(camera.root / "C");
  service.Control("upgrade " + camera.node + " 0.5:0:0 1:1:1");
  RunAccepting(camera.camera);
  const std::shared_ptr<WinCommCamera> back = service.NextAttached();
  ASSERT_TRUE(back);
  EXPECT_EQ(service.StateField(camera.node, "wipes"), "1");
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "B").empty());
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "C").empty());
  EXPECT_EQ(State(), CameraThread::FullBurnPending);
  EXPECT_TRUE(fs::exists(folder / CameraThread::kFullBurnPendingFile));

  const auto restore = RunPlain(back);
  ASSERT_TRUE(service.NextAttached());
  EXPECT_EQ(restore->Of("ProgressComplete"), QStringList{"ProgressComplete(fwupdater)"});
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "B") == driveB);
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "C") == driveC);
  EXPECT_EQ(CameraTest::FileNames(folder), std::vector<std::string>{"data.C.0"});
  EXPECT_EQ(service.StateField(camera.node, "reboots"), "2");
  EXPECT_EQ(State(), CameraThread::Updated);
}

// What a full burn leaves on disk when the program ends before the camera
// comes back: the B package and the mark. This process has never seen the
// serial, as a restarted program would not have.
TEST_F(CameraUpdateCourseTest, AFreshProcessFinishesTheRestoreThatTheMarkAsksFor) {
  const Plugged camera = PlugWithDrives();
  const auto driveB = CameraTest::TreeBytes(camera.root / "B");
  const auto driveC = CameraTest::TreeBytes(camera.root / "C");
  CameraTest::BackUpAsDrive(camera.root / "B", folder, "B");
  UtilTest::WriteFile(folder / CameraThread::kFullBurnPendingFile, std::string(kUpdatingSerial) + "\n");
  // The burn left the drives' folders without files.
  fs::remove(camera.root / "B" / "DATA" / "S.BIN");
  fs::remove(camera.root / "B" / "FSCK.LOG");
  fs::remove(camera.root / "C" / "T1" / "MOD_0000.TXT");

  const auto restore = RunPlain(camera.camera);
  EXPECT_EQ(restore->Of("ProgressComplete"), QStringList{"ProgressComplete(fwupdater)"});
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "B") == driveB);
  EXPECT_TRUE(CameraTest::TreeBytes(camera.root / "C") == driveC);
  EXPECT_EQ(CameraTest::FileNames(folder), std::vector<std::string>{"data.C.0"});
  EXPECT_EQ(State(), CameraThread::Updated);
}

// A damaged B package behind the mark fails the restore once; the mark goes
// (with an error line), so the camera's next attach is a normal one.
TEST_F(CameraUpdateCourseTest, ARestoreFromTheMarkThatFailsDropsTheMark) {
  CameraTest::LogCapture log;
  const Plugged camera = PlugWithDrives();
  UtilTest::WriteFile(folder / "data.B.0", "not a package");
  UtilTest::WriteFile(folder / CameraThread::kFullBurnPendingFile, std::string(kUpdatingSerial) + "\n");
  const auto failed = RunPlain(camera.camera);
  ASSERT_EQ(failed->Of("UpdateError").size(), 1);
  EXPECT_FALSE(fs::exists(folder / CameraThread::kFullBurnPendingFile));
  EXPECT_EQ(State(), CameraThread::None);
  const std::vector<std::string> lines = log.Messages("ostrevin");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Dropped the pending full burn restore of camera A000000001."),
            lines.end());

  const auto next = RunPlain(camera.camera);
  EXPECT_TRUE(next->Has("NotifyCameraHasNoNewPics"));
  EXPECT_FALSE(next->Has("UpdateError"));
}

}  // namespace
