/*
 * Runs a camera thread against an emulated camera and checks what it leaves behind: the ordered
 * signals, the database rows, the files on disk, the stored settings and the emulator's own state.
 * A test first shapes the camera (drives, serial, firmware, pictures, faults), then hands it to
 * RunOn, which returns the record of signals once the thread has reported its end. The preparation
 * has to come before RunOn, because the run starts and finishes inside that call. The fixture
 * stores the choice to keep pictures after an import, so a run stops to ask about deleting where a
 * test changes that setting.
 */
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
#include "pcapp/metrics/metrics_manager.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraThreadTest::CameraDrives;
using CameraThreadTest::CameraRunTest;
using CameraThreadTest::kMiB;
using CameraThreadTest::Q;
using CameraThreadTest::WithFirmware;
using CameraThreadTest::WithSerial;
using CameraThreadTest::EditMetadata;
using CameraThreadTest::EmulatedService;
using CameraThreadTest::FrameMetadataOf;
using CameraThreadTest::Signal;
using CameraThreadTest::SignalRecord;
using LibraryTest::QueryRows;
using Plugged = EmulatedService::Plugged;

// ---------------------------------------------------------------------------
// One run per way it can end.

TEST_F(CameraRunTest, AnImportStoresEveryPictureAndHandsTheCameraBack) {
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001", "phase-r-upper-left");
  service.AddPicture(camera, "100KELVO", "IMG_0002", "phase-gb-indices");
  // The mark needs the picture to exist, so it follows AddPicture. It gives the second picture a
  // lambda of 2.5, which must reach that picture's database row while the first one keeps 0.0.
  service.Control("mark " + camera.node + " 100KELVO IMG_0002 lambda=2.5");
  const auto record = RunOn(camera);

  const QString importing = "Importing 2 pictures";
  // The first Progress comes before the pictures are counted, the next two carry the count at 0,
  // and one follows each picture: 1 of 2 gives 50, 2 of 2 gives 100. Thumbnail and parallax
  // requests for a picture precede its progress step.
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
  // The files on the emulated drive are the reference: whatever the camera holds must come back
  // unchanged from the stored .lfp file, except for the stars entry, which the import adds.
  for (const std::string stem : {"IMG_0001", "IMG_0002"}) {
    SCOPED_TRACE(stem);
    const fs::path onCamera = camera.root / "I" / "DCIM" / "100KELVO" / stem;
    json::Value text = json::ParseObject(UtilTest::ReadFile(fs::path(onCamera) += ".TXT"));
    const std::string raw = UtilTest::ReadFile(fs::path(onCamera) += ".RAW");
    const json::Value frame = CameraThreadTest::LfpFrame(group / (stem + ".lfp"));
    EXPECT_EQ(json::Member(json::Member(frame, "metadataRef"), "json"), FrameMetadataOf(text));
    EXPECT_EQ(json::Member(json::Member(frame, "privateMetadataRef"), "json"),
              text["master"]["picture"]["frameArray"][0]["frame"]["privateMetadata"]);
    // The frame refers to its raw image by SHA-1, so hashing the camera's .RAW file shows that the
    // reference belongs to those very bytes.
    EXPECT_EQ(json::AsString(json::Member(json::Member(frame, "imageRef"), "sha1")), CameraThreadTest::Sha1Of(raw));
    EXPECT_EQ(json::Write(frame["master"]["picture"]["viewArray"][0]),
              R"({"type":"com.kelvo.stars","vendorContent":{"starred":false}})");
    // The low-resolution thumbnail is the camera's preview, 128 x 128.
    const int pid = stem == "IMG_0001" ? 0 : 1;
    // The PPM header is "P6\n" (3 bytes), "128 128\n" (8) and "255\n" (4), 15 bytes in all.
    // Cutting before "255" leaves the format and the size to compare.
    const std::string ppm =
        CameraThreadTest::Run({"djpeg", "-pnm", library->GetLowResThumbnailPath(pid).string()}).substr(0, 15);
    EXPECT_EQ(ppm.substr(0, ppm.find("255")), "P6\n128 128\n");
  }
  // The counters are totals kept in a settings file of their own, so the exact numbers need a user
  // folder in which no earlier run has imported anything.
  QSettings metrics(MetricsManager::settingsPath(), QSettings::IniFormat);
  EXPECT_EQ(metrics.value("Metrics/picturesImported").toInt(), 2);
  EXPECT_EQ(metrics.value("Metrics/numberOfImports").toInt(), 1);
}


// With a full burn pending, the run restores the camera from its backup and reboots it instead of
// importing. Both packages are made here from small trees, one file each, so that the restored
// drives can be compared byte for byte.
TEST_F(CameraRunTest, AFullBurnPendingRestoresBothPackagesRemovesBackupBAndReboots) {
  const fs::path folder = GetCameraDirectory("A000000001");
  // The comma operator evaluates its left side first, so the folder exists before WriteFile
  // receives the path inside it.
  UtilTest::WriteFile((fs::create_directories(dir.Path() / "tree-c" / "T1"), dir.Path() / "tree-c" / "T1" / "MOD.RAW"),
                      "calibration");
  UtilTest::WriteFile((fs::create_directories(dir.Path() / "tree-b" / "DATA"), dir.Path() / "tree-b" / "DATA" / "S.BIN"),
                      "settings");
  CameraTest::BackUpAsDrive(dir.Path() / "tree-c", folder, "C");
  CameraTest::BackUpAsDrive(dir.Path() / "tree-b", folder, "B");
  {
    // The update state is static and shared with the camera thread, so it is accessed under its
    // mutex. The inner block ends the lock before RunOn, as the run itself has to read and change
    // that state.
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    CameraThread::SetCameraUpdateState("A000000001", CameraThread::FullBurnPending);
  }
  // The burn left the drives' folders empty.
  fs::create_directories(dir.Path() / "camera" / "C" / "T1");
  fs::create_directories(dir.Path() / "camera" / "B" / "DATA");
  // No calibration backup is laid down, since it would go into the same folder as the packages
  // made above.
  const Plugged camera = Plug("camera", {}, false);
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera);

  const QString restoring = "UpdateProgress(fwupdater,Upgrading camera,Restoring,";
  // Six UpdateProgress signals, one ProgressComplete and the closing DoneWithCamera make eight,
  // which leaves no room for any import signal.
  EXPECT_EQ(record->signals_.size(), 8u);
  EXPECT_EQ(record->Of("UpdateProgress"),
            (QStringList{restoring + "70)", restoring + "70)", restoring + "80)", restoring + "80)", restoring + "90)",
                         "UpdateProgress(fwupdater,Upgrade complete,Done,100)"}));
  EXPECT_EQ(record->Of("ProgressComplete"), QStringList{"ProgressComplete(fwupdater)"});
  EXPECT_EQ(UtilTest::ReadFile(camera.root / "C" / "T1" / "MOD.RAW"), "calibration");
  EXPECT_EQ(UtilTest::ReadFile(camera.root / "B" / "DATA" / "S.BIN"), "settings");
  // Package "C" stays for later use on this computer, while package "B" is gone once it has been
  // restored.
  EXPECT_EQ(CameraTest::FileNames(folder), std::vector<std::string>{"data.C.0"});
  EXPECT_EQ(service.StateField(camera.node, "reboots"), "1");
  std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
  EXPECT_EQ(CameraThread::GetCameraUpdateState("A000000001"), CameraThread::Updated);
  // The picture added above is still waiting on the camera: a run that restores does not go on to
  // import.
  EXPECT_TRUE(Pictures().empty());
}

// A restore that cannot finish must neither reboot the camera nor move the state on, so that the
// burn still counts as pending when the camera is next handled.
TEST_F(CameraRunTest, AFailedRestoreIsReportedAndLeavesTheBurnPending) {
  {
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    CameraThread::SetCameraUpdateState("A000000001", CameraThread::FullBurnPending);
  }
  // Package "C" exists, "B" does not.
  fs::create_directories(dir.Path() / "camera" / "C" / "T1");
  const Plugged camera = Plug("camera");
  const auto record = RunOn(camera);
  // An assertion rather than an expectation, because the next line indexes the list and would read
  // past the end of an empty one.
  ASSERT_EQ(record->Of("UpdateError").size(), 1);
  EXPECT_TRUE(record->Of("UpdateError")[0].startsWith("UpdateError(LfpError: ")) << record->Of("UpdateError")[0].toStdString();
  EXPECT_FALSE(record->Has("ProgressComplete"));
  EXPECT_EQ(service.StateField(camera.node, "reboots"), "0");
  std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
  EXPECT_EQ(CameraThread::GetCameraUpdateState("A000000001"), CameraThread::FullBurnPending);
}

// The Updated state is used up by one run: it goes back to None and the run ends at once, with its
// work not marked as completed and the waiting picture left on the camera.
TEST_F(CameraRunTest, AnUpdatedCameraHasItsStateResetAndReportsNothing) {
  {
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    CameraThread::SetCameraUpdateState("A000000001", CameraThread::Updated);
  }
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera);
  EXPECT_EQ(record->Names(), QStringList{"DoneWithCamera"});
  EXPECT_FALSE(record->workCompleted);
  EXPECT_TRUE(Pictures().empty());
  std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
  EXPECT_EQ(CameraThread::GetCameraUpdateState("A000000001"), CameraThread::None);
}

// The limit is 1 GiB, 1073741824 bytes, and having exactly that much is enough. One byte less ends
// the run right after BackupStart, without a look at the pictures.
TEST_F(CameraRunTest, TheBackupNeedsAGibibyteInTheUserFolder) {
  struct Case {
    std::uintmax_t free;
    QStringList names;
  };
  const Case cases[] = {
      {1073741823, {"BackupStart", "BackupInsufficientSpaceError", "AllowFTUCompletion", "DoneWithCamera"}},
      {1073741824, {"BackupStart", "BackupProgress", "BackupProgress", "ProgressComplete", "BackupComplete", "Progress",
                    "NotifyCameraHasNoNewPics", "ProgressComplete", "AllowFTUCompletion", "DoneWithCamera"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    // Backups are kept per serial, so each case gets a serial of its own. The number is raised in
    // the next statement, after the serial has been built from it.
    const std::string serial = "B00000000" + std::to_string(n);
    const Plugged camera = Plug("camera" + std::to_string(n++), WithSerial(serial), false);
    // The thread's free-space query reads this member when it is called, so setting it before
    // RunOn is enough.
    userFree = c.free;
    const auto record = RunOn(camera);
    EXPECT_EQ(record->Names(), c.names);
    EXPECT_TRUE(record->workCompleted);
    // The package is inspected in its folder on this computer; no camera is passed for that.
    EXPECT_EQ(CameraFiles(nullptr, GetCameraDirectory(Q(serial))).IsPackageComplete("C"), c.free >= 1073741824);
  }
}

// The backup and the import are two separate pieces of progress: the backup finishes under the
// thread's first uid, and the import starts under the next number. The cases also fix the colour
// in BackupStart, which follows the second character of the serial: 2 to 6 have their own colours,
// while the other characters tried here, and a serial with no second character, give grey.
TEST_F(CameraRunTest, ABackupReportsUnderOneUidAndTheImportUnderTheNext) {
  struct Case {
    const char* serial;
    const char* colour;
  };
  const Case cases[] = {{"A2000001", "blue"},  {"A3000001", "red"},  {"A4000001", "orange"},
                        {"A5000001", "pink"},  {"A6000001", "green"}, {"A1000001", "grey"},
                        {"A7000001", "grey"},  {"AB000001", "grey"}, {"A", "grey"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    fs::create_directories(dir.Path() / c.serial / "C" / "T1");
    // With 300000 bytes the file passes one 256 KiB step: 262144 / 300000 is 87.38133 percent. A
    // file shorter than a step would show no value between 0 and 100.
    UtilTest::WriteFile(dir.Path() / c.serial / "C" / "T1" / "MOD_0000.RAW", std::string(300000, 'c'));
    const Plugged camera = Plug(c.serial, WithSerial(c.serial), false);
    service.AddPicture(camera, "100KELVO", "IMG_0001");
    const auto record = RunOn(camera);
    // Positions up to 7 are read below, so a shorter record has to stop the test here.
    ASSERT_GE(record->signals_.size(), 8u);
    EXPECT_EQ(record->signals_[0].Text(), QString("BackupStart(") + c.colour + ")");
    // At the start, every 256 KiB of the file and at the end.
    EXPECT_EQ(record->Of("BackupProgress"),
              (QStringList{"BackupProgress(" + Uid() + ",Backing up camera,0)",
                           "BackupProgress(" + Uid() + ",Backing up camera,0)",
                           "BackupProgress(" + Uid() + ",Backing up camera,87.38133)",
                           "BackupProgress(" + Uid() + ",Backing up camera,100)"}));
    EXPECT_EQ(record->signals_[5].Text(), "ProgressComplete(" + Uid() + ")");
    EXPECT_EQ(record->signals_[6].Text(), "BackupComplete(" + Uid() + ")");
    EXPECT_EQ(record->signals_[7].Text(), "Progress(" + Uid(1) + ",Importing pictures,0)");
    EXPECT_EQ(CameraFiles(nullptr, GetCameraDirectory(c.serial)).ReadPackage("C").count("C:\\T1\\MOD_0000.RAW"), 1u);
  }
  // The cameras all carry a picture with the same folder and name. Each one is imported, so a
  // matching name on another serial does not make a picture a duplicate.
  EXPECT_EQ(Pictures().size(), std::size(cases));
}

// The failure is made with a symbolic link to a path that does not exist: the drive lists the
// file, but its contents cannot be read. The import still follows under the next uid, and the
// package must not count as complete.
TEST_F(CameraRunTest, AFailedBackupIsReportedAndTheRunGoesOn) {
  fs::create_directories(dir.Path() / "camera" / "C");
  fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "camera" / "C" / "GONE.BIN");
  const Plugged camera = Plug("camera", {}, false);
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera);
  EXPECT_EQ(record->signals_.at(0).Text(), "BackupStart(grey)");
  EXPECT_EQ(record->signals_.at(1).Text(), "BackupProgress(" + Uid() + ",Backing up camera,0)");
  EXPECT_EQ(record->signals_.at(2).Text(), "BackupError(" + Uid() + ")");
  EXPECT_EQ(record->signals_.at(3).Text(), "Progress(" + Uid(1) + ",Importing pictures,0)");
  EXPECT_FALSE(record->Has("BackupComplete"));
  EXPECT_EQ(Pictures(), std::vector<std::string>{"IMG_0001.lfp"});
  EXPECT_FALSE(CameraFiles(nullptr, GetCameraDirectory("A000000001")).IsPackageComplete("C"));
}

// A firmware that is not supported ends the run with a notice in place of an import. The flag of
// UpdateRequired tells of a low battery: 40 is still low, 40.01 is not, and a battery query that
// fails counts as not low. The leading "v" makes no difference for 1.1.0, and v1.2 gets a notice
// of its own without a flag.
TEST_F(CameraRunTest, AnUnsupportedFirmwareEndsTheRunWithoutImport) {
  struct Case {
    const char* firmware;
    const char* battery;  // nullptr: the battery query fails
    QString notice;
  };
  const Case cases[] = {
      {"v1.1.0", "87.5", "UpdateRequired(false)"},  {"v1.1.0", "40", "UpdateRequired(true)"},
      {"v1.1.0", "40.01", "UpdateRequired(false)"}, {"v1.1.0", nullptr, "UpdateRequired(false)"},
      {"1.1.0", "87.5", "UpdateRequired(false)"},   {"v1.2", "87.5", "OstrevinUpdateRequired()"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.firmware) + " " + (c.battery ? c.battery : "fault"));
    const Plugged camera = Plug("camera" + std::to_string(n++), WithFirmware(c.firmware));
    service.AddPicture(camera, "100KELVO", "IMG_0001");
    if (c.battery) {
      service.Control("battery " + camera.node + " " + c.battery);
    } else {
      service.Control("fault " + camera.node + " query 6 2");
    }
    const auto record = RunOn(camera);
    // The name is the part of the notice before the bracket, so "UpdateRequired(true)" gives
    // "UpdateRequired" for the list of names; the whole text is compared on the next line.
    EXPECT_EQ(record->Names(), (QStringList{c.notice.left(c.notice.indexOf('(')), "AllowFTUCompletion", "DoneWithCamera"}));
    EXPECT_EQ(record->signals_.at(0).Text(), c.notice);
    EXPECT_TRUE(record->workCompleted);
    EXPECT_FALSE(camera.camera->IsOpen());
  }
  EXPECT_TRUE(Pictures().empty());
}

// The camera can bring a version table along on its drive A. The one given here names camera
// version 1.1.2, without the "v" that the firmware file has, and that entry must let the import go
// ahead.
TEST_F(CameraRunTest, TheCamerasVersionMatrixJoinsTheSupportedVersions) {
  const Plugged camera =
      Plug("camera", WithFirmware("v1.1.2", R"({"desktop_versions": [{"version": "2.0.1", "camera_versions": ["1.1.2"],)"
                                            R"( "current": true}]})"));
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera);
  EXPECT_FALSE(record->Has("UpdateRequired"));
  EXPECT_EQ(Pictures(), std::vector<std::string>{"IMG_0001.lfp"});
}

// The order of the loop matters: the first run shows the inline notice and stores that it did, so
// the second run must report false. A different camera is plugged each time, which shows that the
// stored flag belongs to the user and not to a camera.
TEST_F(CameraRunTest, ACameraWithoutNewPicturesIsToldSoWithTheInlineNoticeOnlyTheFirstTime) {
  for (const QString show : {"true", "false"}) {
    SCOPED_TRACE(show.toStdString());
    const Plugged camera = Plug("camera-" + show.toStdString());
    const auto record = RunOn(camera);
    EXPECT_EQ(record->Names(), (QStringList{"Progress", "NotifyCameraHasNoNewPics", "ProgressComplete",
                                            "AllowFTUCompletion", "DoneWithCamera"}));
    EXPECT_EQ(record->Of("NotifyCameraHasNoNewPics"), QStringList{"NotifyCameraHasNoNewPics(" + show + ")"});
    EXPECT_TRUE(record->workCompleted);
    EXPECT_FALSE(camera.camera->IsOpen());
    EXPECT_TRUE(QSettings().value("Camera/noNewPicsInlineShown").toBool());
  }
}

// For 100 pictures the need is 100 * 17 + 512 = 2212 MB, which is also the figure the refusal
// reports.
TEST_F(CameraRunTest, AnImportNeeds17MegabytesAPicturePlus512) {
  const Plugged camera = Plug("camera");
  for (int i = 1; i <= 100; ++i) {
    service.AddPicture(camera, "100KELVO", QString("IMG_%1").arg(i, 4, 10, QChar('0')).toStdString());
  }
  struct Case {
    std::uintmax_t freeMB;
    bool refused;
  };
  // The refused case comes first, so the library is still empty when the same camera, closed by
  // that run, is used again for the import of all 100 pictures.
  for (const Case c : {Case{2211, true}, Case{2212, false}}) {
    SCOPED_TRACE(c.freeMB);
    // A few bytes short of the next megabyte still count as the lower one.
    libraryFree = c.freeMB * kMiB + kMiB - 1;
    const auto record = RunOn(camera);
    if (c.refused) {
      EXPECT_EQ(record->Names(), (QStringList{"Progress", "NotifyInsufficientImportDiskSpace", "ProgressComplete",
                                              "DoneWithCamera"}));
      EXPECT_EQ(record->Of("NotifyInsufficientImportDiskSpace"),
                QStringList{"NotifyInsufficientImportDiskSpace(2212)"});
      EXPECT_TRUE(record->workCompleted);
      EXPECT_FALSE(camera.camera->IsOpen());
      EXPECT_TRUE(Pictures().empty());
    } else {
      EXPECT_FALSE(record->Has("NotifyInsufficientImportDiskSpace"));
      EXPECT_EQ(Pictures().size(), 100u);
    }
  }
}

// The emulator is told to answer one query with the wrong size. The run then fails before its
// first Progress signal, and nothing is reported as completed.
TEST_F(CameraRunTest, ACameraErrorEndsTheRunWithImportErrorAndNothingElse) {
  const Plugged camera = Plug("camera");
  service.Control("answer " + camera.node + " 0xC4 1 size 10");
  const auto record = RunOn(camera);
  EXPECT_EQ(record->Names(), (QStringList{"ImportError", "DoneWithCamera"}));
  EXPECT_EQ(record->Of("ImportError"),
            QStringList{"ImportError(" + Uid() + ",Camera error: CameraInformation() response size incorrect.)"});
  EXPECT_FALSE(record->workCompleted);
  // Runs that complete their work close the camera; this one ends with the camera still open.
  EXPECT_TRUE(camera.camera->IsOpen());
}

// The fixture's time is 17:00:00 on 9 March 2013. A difference of up to 300 whole seconds in
// either direction is left alone, one of 301 is corrected, and a clock that holds no valid date or
// time is set in any case.
TEST_F(CameraRunTest, TheClockIsSetWhenItIsMoreThanFiveMinutesOff) {
  struct Case {
    std::string clock;  // as the emulator's state shows it
    bool set;
  };
  const Case cases[] = {
      {"2013,3,9,16,55,0,0", false},  // 300 s behind
      {"2013,3,9,16,54,59,0", true},  // 301 s behind
      {"2013,3,9,17,5,0,999", false}, // 300 s ahead; milliseconds do not count
      {"2013,3,9,17,5,1,0", true},    // 301 s ahead
      {"2013,0,9,17,0,0,0", true},    // no valid date
      {"2013,3,9,24,0,0,0", true},    // no valid time
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    const Plugged camera = Plug("camera" + std::to_string(n++));
    service.Control("clock " + camera.node + " " + c.clock);
    RunOn(camera);
    // The comparison is exact in both directions: a corrected clock shows the fixture's time with
    // zero milliseconds, and one within the limit reads back just as it was given.
    EXPECT_EQ(service.StateField(camera.node, "clock"), c.set ? "2013,3,9,17,0,0,0" : c.clock);
  }
}

// A missing setting or 0 means ask, 1 means delete without asking, and 2 means keep without
// asking. An answer that is to be remembered is stored as 1 for delete or 2 for keep; otherwise
// the setting stays as it was, even when it was absent.
TEST_F(CameraRunTest, DeleteAfterImportAsksOrFollowsTheStoredChoice) {
  struct Case {
    std::optional<int> setting;
    bool answerDelete, answerRemember;
    bool asked, deleted;
    std::optional<int> settingAfter;
  };
  const Case cases[] = {
      {std::nullopt, true, true, true, true, 1},
      {std::nullopt, false, true, true, false, 2},
      {0, true, false, true, true, 0},
      {std::nullopt, false, false, true, false, std::nullopt},
      {1, false, false, false, true, 1},
      {2, true, true, false, false, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    QSettings settings;
    if (c.setting) {
      settings.setValue("Preferences/Camera/DeleteAfterImport", *c.setting);
    } else {
      settings.remove("Preferences/Camera/DeleteAfterImport");
    }
    settings.sync();
    const Plugged camera = Plug("camera" + std::to_string(n++));
    service.AddPicture(camera, "100KELVO", "IMG_0001");
    service.AddPicture(camera, "100KELVO", "IMG_0002");
    // The answers are set before the thread starts, so they are in place when the question
    // arrives. In the last two cases they contradict the setting, to show that they are not used.
    const auto record = RunOn(camera, [&c](SignalRecord& r, CameraThread&) {
      r.answerDelete = c.answerDelete;
      r.answerRemember = c.answerRemember;
    });
    EXPECT_EQ(record->Has("ReadyToDelete"), c.asked);
    const fs::path folder = camera.root / "I" / "DCIM" / "100KELVO";
    // One check on the first picture's .RAW and one on the second's .TXT cover both pictures and
    // both kinds of file.
    EXPECT_EQ(fs::exists(folder / "IMG_0001.RAW"), !c.deleted);
    EXPECT_EQ(fs::exists(folder / "IMG_0002.TXT"), !c.deleted);
    const QStringList progress = record->Of("Progress");
    if (c.deleted) {
      // Deleting reports at the start and after each picture, so two pictures give 0, 0, 50 and
      // 100, the last with its own text. ProgressComplete then comes twice, once for the import
      // and once for the deletion.
      EXPECT_EQ(progress.mid(progress.size() - 4),
                (QStringList{"Progress(" + Uid() + ",Deleting pictures,0)", "Progress(" + Uid() + ",Deleting pictures,0)",
                             "Progress(" + Uid() + ",Deleting pictures,50)",
                             "Progress(" + Uid() + ",Pictures deleted,100)"}));
      EXPECT_EQ(record->Of("ProgressComplete").size(), 2);
    } else {
      EXPECT_FALSE(progress.join(' ').contains("Deleting"));
    }
    const QVariant after = QSettings().value("Preferences/Camera/DeleteAfterImport");
    // An absent key gives an invalid QVariant, whose toInt() would be 0. The check keeps "nothing
    // stored" apart from a stored 0.
    EXPECT_EQ(after.isValid() ? std::optional<int>(after.toInt()) : std::nullopt, c.settingAfter);
  }
}

// The question waits on the thread for the user's answer; a quit while it is
// open must end the thread without one, and nothing is deleted.
TEST_F(CameraRunTest, AStopWhileTheDeleteQuestionIsOpenEndsTheRunAndDeletesNothing) {
  // The fixture has stored 2, which keeps the pictures without a question, so the key has to go
  // for the question to come up at all.
  QSettings().remove("Preferences/Camera/DeleteAfterImport");
  QSettings().sync();
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera, [](SignalRecord& r, CameraThread&) { r.stopInsteadOfAnswering = true; });
  EXPECT_TRUE(record->Has("ReadyToDelete"));
  EXPECT_TRUE(fs::exists(camera.root / "I" / "DCIM" / "100KELVO" / "IMG_0001.RAW"));
  EXPECT_FALSE(QSettings().contains("Preferences/Camera/DeleteAfterImport"));
}

}  // namespace
