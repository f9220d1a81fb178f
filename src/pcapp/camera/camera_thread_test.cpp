#include "pcapp/camera/camera_thread.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTimeZone>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/camera/camera_files.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/server/metrics_manager.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraThreadTest::CameraDrives;
using CameraThreadTest::EditMetadata;
using CameraThreadTest::EmulatedService;
using CameraThreadTest::FrameMetadataOf;
using CameraThreadTest::Signal;
using CameraThreadTest::SignalRecord;
using LibraryTest::QueryRows;
using Plugged = EmulatedService::Plugged;

constexpr std::uintmax_t kPlenty = std::uintmax_t{1} << 40;
constexpr std::uintmax_t kMiB = 1048576;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The emulated service, a library in a temporary folder, and a thread per
// run on cameras it plugs. Unless a test says otherwise the camera's
// calibration is backed up already, its firmware is supported and the
// imported pictures stay on the camera.
class CameraRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = LibraryTest::OpenLoaded(dir.Path() / "library");
    library->SetFreeSpaceQuery([this](const fs::path&) { return libraryFree; });
    QSettings().setValue("Preferences/Camera/DeleteAfterImport", 2);
    fs::create_directories(dir.Path() / "calibration" / "T1");
    UtilTest::WriteFile(dir.Path() / "calibration" / "T1" / "MOD_0000.TXT", "{}");
  }

  fs::path Db() const { return dir.Path() / "library" / "library.db"; }

  // Plugs a camera with its drives in a folder of the test.
  Plugged Plug(const std::string& name, const CameraDrives& drives = {}, bool calibrated = true) {
    if (calibrated) CameraTest::BackUpAsDriveC(dir.Path() / "calibration", GetCameraDirectory(Q(drives.serial)));
    return service.Plug(dir.Path() / name, drives);
  }

  // Runs one thread on the camera to its end; `setup` may answer, stop or
  // watch it.
  std::unique_ptr<SignalRecord> RunOn(const Plugged& camera,
                                      const std::function<void(SignalRecord&, CameraThread&)>& setup = {}) {
    auto* thread = new CameraThread(camera.camera, library.get(), &provider, nullptr);
    thread->SetNow([this] { return now; });
    thread->SetFreeSpaceQuery([this](const fs::path&) { return userFree; });
    auto record = std::make_unique<SignalRecord>(*thread);
    uid = thread->ProgressUid();
    if (setup) setup(*record, *thread);
    EXPECT_TRUE(record->RunToEnd(*thread)) << "the thread did not end";
    LibraryTest::Drain(*library);
    return record;
  }

  // The uid after `n` more progress items.
  QString Uid(int n = 0) const {
    return "camera-" + QString::number(uid.mid(uid.indexOf('-') + 1).toInt() + n);
  }

  std::vector<std::string> Pictures(const std::string& columns = "name") {
    return QueryRows(Db(), "SELECT " + columns + " FROM pictures ORDER BY pid;");
  }

  UtilTest::TempDir dir;
  EmulatedService service;
  std::unique_ptr<Library> library;
  CameraImageProvider provider;
  std::uintmax_t libraryFree = kPlenty;
  std::uintmax_t userFree = kPlenty;
  QDateTime now = QDateTime(QDate(2013, 3, 9), QTime(17, 0, 0), Qt::UTC);
  QString uid;
};

// ---------------------------------------------------------------------------
// One run per way it can end.

TEST_F(CameraRunTest, AnImportStoresEveryPictureAndHandsTheCameraBack) {
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001", "phase-r-upper-left");
  service.AddPicture(camera, "100KELVO", "IMG_0002", "phase-gb-indices");
  service.Control("mark " + camera.node + " 100KELVO IMG_0002 lambda=2.5");
  const auto record = RunOn(camera);

  const QString importing = "Importing 2 pictures";
  EXPECT_EQ(record->Names(), (QStringList{"Progress", "Progress", "NotifyCameraHasStarredPics", "Progress",
                                          "GenerateThumbnail", "CheckForParallax", "Progress", "GenerateThumbnail",
                                          "CheckForParallax", "Progress", "ProgressComplete", "DoneWithCamera"}));
  EXPECT_EQ(record->Of("Progress"),
            (QStringList{"Progress(" + Uid() + ",Importing pictures,0)", "Progress(" + Uid() + "," + importing + ",0)",
                         "Progress(" + Uid() + "," + importing + ",0)", "Progress(" + Uid() + "," + importing + ",50)",
                         "Progress(" + Uid() + "," + importing + ",100)"}));
  EXPECT_EQ(record->Of("GenerateThumbnail"), (QStringList{"GenerateThumbnail(0)", "GenerateThumbnail(1)"}));
  EXPECT_TRUE(record->workCompleted);
  EXPECT_FALSE(camera.camera->IsOpen());

  // The rows, read by the sqlite3 shell.
  EXPECT_EQ(Pictures("pid, gid, name, starred, lambda, processing"),
            (std::vector<std::string>{"0|1|IMG_0001.lfp|0|0.0|1", "1|1|IMG_0002.lfp|0|2.5|1"}));
  EXPECT_EQ(QueryRows(Db(), "SELECT title FROM events;"), std::vector<std::string>{"Pictures from 01.18"});
  EXPECT_EQ(QueryRows(Db(), "SELECT gid FROM import_groups;"), std::vector<std::string>{"1"});

  // Each file, read by lfp.py: the camera's metadata, its raw image, the stars entry.
  const fs::path group = library->GetImportGroupPath(1);
  for (const std::string stem : {"IMG_0001", "IMG_0002"}) {
    SCOPED_TRACE(stem);
    const fs::path onCamera = camera.root / "I" / "DCIM" / "100KELVO" / stem;
    json::Value text = json::ParseObject(UtilTest::ReadFile(fs::path(onCamera) += ".TXT"));
    const std::string raw = UtilTest::ReadFile(fs::path(onCamera) += ".RAW");
    const json::Value frame = CameraThreadTest::LfpFrame(group / (stem + ".lfp"));
    EXPECT_EQ(json::Member(json::Member(frame, "metadataRef"), "json"), FrameMetadataOf(text));
    EXPECT_EQ(json::Member(json::Member(frame, "privateMetadataRef"), "json"),
              text["master"]["picture"]["frameArray"][0]["frame"]["privateMetadata"]);
    EXPECT_EQ(json::AsString(json::Member(json::Member(frame, "imageRef"), "sha1")), CameraThreadTest::Sha1Of(raw));
    EXPECT_EQ(json::Write(frame["master"]["picture"]["viewArray"][0]),
              R"({"type":"com.kelvo.stars","vendorContent":{"starred":false}})");
    // The low-resolution thumbnail is the camera's preview, 128 x 128.
    const int pid = stem == "IMG_0001" ? 0 : 1;
    const std::string ppm =
        CameraThreadTest::Run({"djpeg", "-pnm", library->GetLowResThumbnailPath(pid).string()}).substr(0, 15);
    EXPECT_EQ(ppm.substr(0, ppm.find("255")), "P6\n128 128\n");
  }
  QSettings metrics(MetricsManager::settingsPath(), QSettings::IniFormat);
  EXPECT_EQ(metrics.value("Metrics/picturesImported").toInt(), 2);
  EXPECT_EQ(metrics.value("Metrics/numberOfImports").toInt(), 1);
}

}  // namespace
