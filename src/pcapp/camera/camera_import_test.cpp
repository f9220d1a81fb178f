// The import of a camera's new pictures, run by the camera thread against the
// emulated service: what reaches the library's database (read by the
// sqlite3 shell), the picture files (read by lfp.py), the thumbnails (djpeg)
// and the camera; failures, cancels and hostile names.

#include <gtest/gtest.h>
#include <signal.h>

#include <QSettings>
#include <QString>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/metrics/metrics_manager.h"
#include "util/file_operation_log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraThreadTest::CameraRunTest;
using CameraThreadTest::EditMetadata;
using CameraThreadTest::FrameMetadataOf;
using CameraThreadTest::LfpFrame;
using CameraThreadTest::Signal;
using CameraThreadTest::SignalRecord;
using LibraryTest::QueryRows;
using Plugged = CameraThreadTest::EmulatedService::Plugged;

fs::path OnCamera(const Plugged& camera, const std::string& folder, const std::string& file) {
  return camera.root / "I" / "DCIM" / folder / file;
}

// The percentages of the import's own progress item, in order.
std::vector<float> ImportProgress(const SignalRecord& record) {
  std::vector<float> values;
  for (const Signal& signal : record.signals_) {
    if (signal.name == "Progress" && signal.arguments[1].startsWith("Importing ") &&
        signal.arguments[1] != "Importing pictures") {
      values.push_back(signal.arguments[2].toFloat());
    }
  }
  return values;
}

// The story at the top of the library's list.
Event* TopStory(Library& library) {
  if (library.rowCount() == 0) return nullptr;
  return qobject_cast<Event*>(library.data(library.index(0), 43).value<QObject*>());
}

TEST_F(CameraRunTest, PicturesTheLibraryHoldsAreNotOfferedAgain) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) service.AddPicture(camera, "100KELVO", stem);
  EditMetadata(camera.root, "100KELVO", "IMG_0001",
               [](json::Value& text) { text["image"]["uniqueIdQuick"] = "quick-1"; });
  EditMetadata(camera.root, "100KELVO", "IMG_0002", [](json::Value& text) {
    text["master"]["picture"]["derivationArray"] = json::Value::array({"derived-2"});
  });
  const auto first = RunOn(camera);
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0003.lfp"}));
  EXPECT_EQ(QueryRows(Db(), "SELECT id FROM imported_pictures ORDER BY id;"),
            (std::vector<std::string>{"derived-2", "quick-1"}));

  // A picture without an identity is offered again every time.
  const auto second = RunOn(camera);
  EXPECT_EQ(second->Of("Progress").at(1), "Progress(" + Uid() + ",Importing 1 picture,0)");
  EXPECT_EQ(Pictures("gid, name"),
            (std::vector<std::string>{"1|IMG_0001.lfp", "1|IMG_0002.lfp", "1|IMG_0003.lfp", "2|IMG_0003.lfp"}));

  fs::remove(OnCamera(camera, "100KELVO", "IMG_0003.TXT"));
  fs::remove(OnCamera(camera, "100KELVO", "IMG_0003.RAW"));
  fs::remove(OnCamera(camera, "100KELVO", "IMG_0003.128"));
  const auto third = RunOn(camera);
  EXPECT_TRUE(third->Has("NotifyCameraHasNoNewPics"));
  EXPECT_EQ(Pictures().size(), 4u);
}

TEST_F(CameraRunTest, PicturesWithoutRawOrMetadataAreStoredButLeftOnTheCamera) {
  QSettings().setValue("Preferences/Camera/DeleteAfterImport", 1);
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  service.AddPicture(camera, "100KELVO", "IMG_0002", "phase-r-upper-left", "no-raw");
  service.AddPicture(camera, "100KELVO", "IMG_0003", "phase-r-upper-left", "no-txt");
  const auto record = RunOn(camera);
  EXPECT_FALSE(record->Has("ImportError"));
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0003.lfp"}));

  const fs::path group = library->GetImportGroupPath(1);
  json::Value text = json::ParseObject(UtilTest::ReadFile(OnCamera(camera, "100KELVO", "IMG_0002.TXT")));
  const json::Value withoutRaw = LfpFrame(group / "IMG_0002.lfp");
  EXPECT_EQ(json::Member(json::Member(withoutRaw, "metadataRef"), "json"), FrameMetadataOf(text));
  EXPECT_EQ(json::AsNumber(json::Member(json::Member(withoutRaw, "imageRef"), "length")), 0);
  const json::Value withoutText = LfpFrame(group / "IMG_0003.lfp");
  EXPECT_EQ(json::Write(withoutText),
            R"({"master":{"picture":{"viewArray":[{"type":"com.kelvo.stars","vendorContent":{"starred":false}}]}},)"
            R"("metadataRef":null,"privateMetadataRef":null,"imageRef":null})");

  // Only the picture whose every file the library holds leaves the camera.
  EXPECT_FALSE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0001.RAW")));
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0002.TXT")));
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0003.RAW")));
  EXPECT_EQ(record->Of("Progress").mid(record->Of("Progress").size() - 3),
            (QStringList{"Progress(" + Uid() + ",Deleting pictures,0)", "Progress(" + Uid() + ",Deleting pictures,0)",
                         "Progress(" + Uid() + ",Pictures deleted,100)"}));
}

TEST_F(CameraRunTest, AGroupPerRunOfPicturesFromOneDirectoryInStoringOrder) {
  struct Case {
    std::vector<std::pair<std::string, bool>> pictures;  // folder, starred; files IMG_0001, IMG_0002, ...
    std::string groups;                                  // the group of each picture, by letter
  };
  const Case cases[] = {
      {{{"100KELVO", false}, {"100KELVO", false}}, "aa"},
      {{{"100KELVO", false}, {"101KELVO", false}}, "ab"},
      {{{"100AAAAA", false}, {"100BBBBB", false}}, "ab"},
      // Starred ones first, so the third goes back to the first directory.
      {{{"100KELVO", true}, {"101KELVO", true}, {"100KELVO", false}}, "abc"},
      {{{"100KELVO", false}, {"101KELVO", true}, {"100KELVO", true}}, "cba"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const Plugged camera = Plug("camera" + std::to_string(n++));
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      const std::string stem = "IMG_000" + std::to_string(i + 1);
      service.AddPicture(camera, c.pictures[i].first, stem);
      if (c.pictures[i].second) {
        service.Control("mark " + camera.node + " " + c.pictures[i].first + " " + stem + " starred=1");
      }
    }
    const int before = std::stoi(QueryRows(Db(), "SELECT count(*) FROM import_groups;").at(0));
    RunOn(camera);
    // Each picture's group as a letter in the order the groups were made.
    std::map<std::string, char> groupOf;
    for (const std::string& row :
         QueryRows(Db(), "SELECT name, gid FROM pictures WHERE gid > " + std::to_string(before) + ";")) {
      const std::size_t bar = row.find('|');
      groupOf[row.substr(0, bar)] = static_cast<char>('a' + std::stoi(row.substr(bar + 1)) - before - 1);
    }
    std::string groups;
    for (const auto& [name, letter] : groupOf) groups += letter;
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(QueryRows(Db(), "SELECT count(*) FROM import_groups;").at(0),
              std::to_string(before + static_cast<int>(std::set<char>(groups.begin(), groups.end()).size())));
  }
}

TEST_F(CameraRunTest, TheStoryIsTitledByItsCaptureDays) {
  struct Case {
    std::vector<const char*> times;  // nullptr: no capture time
    const char* title;
  };
  const Case cases[] = {
      {{"2013-03-07T17:00:00.000Z", "2013-03-09T17:00:00.000Z", "2013-03-08T17:00:00.000Z"},
       "Pictures from 03.07 - 03.09"},
      {{"2013-03-07T17:00:00.000Z", "2013-03-07T21:00:00.000Z"}, "Pictures from 03.07"},
      {{nullptr, "2013-03-07T17:00:00.000Z"}, "Pictures from 03.07"},
      // Days are local days: three in the morning in UTC is the evening before.
      {{"2013-03-09T03:00:00.000Z"}, "Pictures from 03.08"},
      {{nullptr}, "New Story"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Plugged camera = Plug("camera" + std::to_string(n++));
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      const std::string stem = "IMG_000" + std::to_string(i + 1);
      service.AddPicture(camera, "100KELVO", stem);
      EditMetadata(camera.root, "100KELVO", stem, [&](json::Value& text) {
        json::Value& clock = FrameMetadataOf(text)["devices"]["clock"];
        if (c.times[i]) {
          clock["zuluTime"] = c.times[i];
        } else {
          json::RemoveMember(clock, "zuluTime");
        }
      });
    }
    RunOn(camera);
    EXPECT_EQ(QueryRows(Db(), "SELECT title FROM events ORDER BY eid DESC LIMIT 1;"),
              std::vector<std::string>{c.title});
    ASSERT_NE(TopStory(*library), nullptr);
    EXPECT_EQ(TopStory(*library)->GetTitle(), c.title);
  }
}

TEST_F(CameraRunTest, StarsDecideTheNoticeAndTheSeeAllHint) {
  struct Case {
    std::vector<bool> starred;
    QString notice;
    bool hint;
  };
  const Case cases[] = {
      {{true, true}, "NotifyCameraHasStarredPics(true,false)", false},
      {{false, false}, "NotifyCameraHasStarredPics(false,true)", false},
      {{false, false}, "NotifyCameraHasStarredPics(false,false)", false},
      {{false, true, false}, "NotifyCameraHasStarredPics(true,false)", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const Plugged camera = Plug("camera" + std::to_string(n++));
    for (std::size_t i = 0; i < c.starred.size(); ++i) {
      const std::string stem = "IMG_000" + std::to_string(i + 1);
      service.AddPicture(camera, "100KELVO", stem);
      service.Control("mark " + camera.node + " 100KELVO " + stem + (c.starred[i] ? " starred=1" : " starred=0"));
    }
    const auto record = RunOn(camera);
    EXPECT_EQ(record->Of("NotifyCameraHasStarredPics"), QStringList{c.notice});
    ASSERT_NE(TopStory(*library), nullptr);
    EXPECT_EQ(TopStory(*library)->checkForSeeAllPicsFlag(), c.hint);
    EXPECT_FALSE(TopStory(*library)->checkForSeeAllPicsFlag());
    EXPECT_EQ(TopStory(*library)->GetNumberStars(), std::count(c.starred.begin(), c.starred.end(), true));
    // The stars entry of each file says the same.
    const std::vector<std::string> rows = QueryRows(
        Db(), "SELECT gid, name, starred FROM pictures WHERE eid = (SELECT max(eid) FROM events) ORDER BY pid;");
    ASSERT_EQ(rows.size(), c.starred.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const QStringList fields = QString::fromStdString(rows[i]).split('|');
      EXPECT_EQ(fields[2], c.starred[i] ? "1" : "0");
      const json::Value frame = LfpFrame(library->GetImportGroupPath(fields[0].toInt()) / fields[1].toStdString());
      EXPECT_EQ(json::AsBool(frame["master"]["picture"]["viewArray"][0]["vendorContent"]["starred"]), c.starred[i]);
    }
  }
  EXPECT_TRUE(QSettings().value("Camera/useStarsInlineShown").toBool());
}

TEST_F(CameraRunTest, APreviewOfAnotherSizeLeavesThePictureWithoutLowResolutionThumbnail) {
  const Plugged camera = Plug("camera");
  const std::size_t sizes[] = {32767, 32768, 32769, 0};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string stem = "IMG_000" + std::to_string(i + 1);
    service.AddPicture(camera, "100KELVO", stem, "phase-r-upper-left", sizes[i] == 0 ? "no-128" : "");
    if (sizes[i] != 0) {
      std::string preview = UtilTest::ReadFile(OnCamera(camera, "100KELVO", stem + ".128"));
      preview.resize(sizes[i], 'p');
      UtilTest::WriteFile(OnCamera(camera, "100KELVO", stem + ".128"), preview);
    }
  }
  const auto record = RunOn(camera);
  EXPECT_FALSE(record->Has("ImportError"));
  ASSERT_EQ(Pictures().size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const fs::path thumbnail = library->GetLowResThumbnailPath(static_cast<int>(i));
    EXPECT_EQ(fs::exists(thumbnail), sizes[i] == 32768);
    if (sizes[i] == 32768) {
      EXPECT_EQ(CameraThreadTest::Run({"djpeg", "-pnm", thumbnail.string()}).substr(0, 11), "P6\n128 128\n");
    }
  }
}

TEST_F(CameraRunTest, ProgressRunsFromZeroToAHundredOverTheWholeImport) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003", "IMG_0004"}) service.AddPicture(camera, "100KELVO", stem);
  // A raw file of two 256 KiB steps reports its start, its half and its end.
  UtilTest::WriteFile(OnCamera(camera, "100KELVO", "IMG_0002.RAW"), std::string(524288, 'r'));
  const auto record = RunOn(camera);
  EXPECT_EQ(ImportProgress(*record), (std::vector<float>{0, 0, 25, 37.5f, 50, 50, 75, 100}));
}

TEST_F(CameraRunTest, ARawReadThatFailsTakesOnlyThatPictureOutOfTheStory) {
  QSettings().remove("Preferences/Camera/DeleteAfterImport");
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) service.AddPicture(camera, "100KELVO", stem);
  // A folder where the raw file should be: listed, but it cannot be read.
  fs::remove(OnCamera(camera, "100KELVO", "IMG_0002.RAW"));
  fs::create_directory(OnCamera(camera, "100KELVO", "IMG_0002.RAW"));
  CameraTest::LogCapture log;
  const auto record = RunOn(camera);
  EXPECT_EQ(record->Of("ImportError"), QStringList{"ImportError(" + Uid() + ",Camera error.)"});
  EXPECT_FALSE(record->Has("ReadyToDelete"));
  EXPECT_FALSE(record->workCompleted);
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"IMG_0001.lfp", "IMG_0003.lfp"}));
  ASSERT_NE(TopStory(*library), nullptr);
  EXPECT_EQ(TopStory(*library)->rowCount(), 2);
  EXPECT_FALSE(fs::exists(library->GetImportGroupPath(1) / "IMG_0002.lfp"));
  const std::vector<std::string> messages = log.Messages("ostrevin");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "ImportPictures failed: Camera error."), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "CameraThread::run() error: Camera error."), messages.end());
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0001.RAW")));
}

TEST_F(CameraRunTest, PicturesStoredTogetherStillFailOrAreAnnouncedEachAtItsOwnTurn) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003", "IMG_0004"}) service.AddPicture(camera, "100KELVO", stem);
  LibraryTest::RunSqlite(Db(), "CREATE TRIGGER refuse_third BEFORE INSERT ON pictures WHEN NEW.name = 'IMG_0003.lfp' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Small pictures are read and written ahead while the first one is
  // stored, so the later ones go in together with it.
  const auto imported = [] {
    return QSettings(MetricsManager::settingsPath(), QSettings::IniFormat).value("Metrics/picturesImported").toInt();
  };
  const int before = imported();
  CameraTest::LogCapture log;
  const auto record = RunOn(camera);
  const fs::path group = library->GetImportGroupPath(1);
  EXPECT_EQ(record->Of("ImportError"), QStringList{"ImportError(" + Uid() + ",Camera error.)"});
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0004.lfp"}));
  EXPECT_FALSE(fs::exists(group / "IMG_0003.lfp"));
  ASSERT_NE(TopStory(*library), nullptr);
  EXPECT_EQ(TopStory(*library)->rowCount(), 3);
  EXPECT_EQ(imported() - before, 3);
  const std::vector<std::string> messages = log.Messages("ostrevin");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("ImportPictures failed: SQLite3 error: refused"); }),
            1);

  // Each picture's progress, then its thumbnail once it is stored, in
  // storing order: the refused one has none.
  QStringList order;
  for (const Signal& signal : record->signals_) {
    if (signal.name == "GenerateThumbnail") order << "thumbnail " + signal.arguments[0];
    if (signal.name == "Progress" && signal.arguments[1] == "Importing 4 pictures") {
      const float percentage = signal.arguments[2].toFloat();
      if (percentage == 0 || percentage == 25 || percentage == 50 || percentage == 75) {
        order << "picture " + QString::number(static_cast<int>(percentage) / 25 + 1);
      }
    }
  }
  const std::vector<std::string> pids = Pictures("pid");
  ASSERT_EQ(pids.size(), 3u);
  const QStringList expected = {"picture 1", "picture 1", "thumbnail " + QString::fromStdString(pids[0]),
                                "picture 2", "thumbnail " + QString::fromStdString(pids[1]),
                                "picture 3", "picture 4", "thumbnail " + QString::fromStdString(pids[2])};
  EXPECT_EQ(order, expected);
}

TEST_F(CameraRunTest, AStopLeavesNoStoredPictureWithoutItsThumbnail) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003", "IMG_0004"}) service.AddPicture(camera, "100KELVO", stem);
  const fs::path group = library->GetImportGroupPath(1);
  int announced = 0;
  bool stopped = false;
  const auto record = RunOn(camera, [&](SignalRecord&, CameraThread& thread) {
    // Small pictures are read and written ahead while one is stored, so
    // those after it are mostly stored with it: once the next one's file is
    // in place at a picture's thumbnail, the stop comes before its turn.
    QObject::connect(
        &thread, &CameraThread::GenerateThumbnail, &thread,
        [&](int) {
          ++announced;
          if (stopped || !fs::exists(group / ("IMG_000" + std::to_string(announced + 1) + ".lfp"))) return;
          thread.RequestStop();
          stopped = true;
        },
        Qt::DirectConnection);
  });
  // Every picture with a row has its thumbnail, asked for and written.
  QStringList thumbnails;
  for (const Signal& signal : record->signals_) {
    if (signal.name == "GenerateThumbnail") thumbnails << signal.arguments[0];
  }
  QStringList pids;
  for (const std::string& pid : Pictures("pid")) {
    pids << QString::fromStdString(pid);
    EXPECT_TRUE(fs::exists(library->GetLowResThumbnailPath(std::stoi(pid)))) << pid;
  }
  EXPECT_FALSE(pids.empty());
  EXPECT_EQ(thumbnails, pids);
}

TEST_F(CameraRunTest, WhenEveryPictureFailsTheEmptyStoryLeavesTheLibrary) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002"}) {
    service.AddPicture(camera, "100KELVO", stem);
    fs::remove(OnCamera(camera, "100KELVO", std::string(stem) + ".RAW"));
    fs::create_directory(OnCamera(camera, "100KELVO", std::string(stem) + ".RAW"));
  }
  const auto record = RunOn(camera);
  EXPECT_TRUE(record->Has("ImportError"));
  EXPECT_TRUE(Pictures().empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT eid FROM events;").empty());
  EXPECT_EQ(library->rowCount(), 0);
}

TEST_F(CameraRunTest, AnUnplugDuringTheImportEndsTheRunWithImportError) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002"}) service.AddPicture(camera, "100KELVO", stem, "basic");
  service.Control("throughput " + camera.node + " 400000");
  bool unplugged = false;
  const auto record = RunOn(camera, [&](SignalRecord& r, CameraThread&) {
    r.onSignal = [&](const Signal& signal) {
      if (!unplugged && signal.name == "Progress" && signal.arguments[2].toFloat() > 0) {
        service.Control("unplug " + camera.node);
        unplugged = true;
      }
    };
  });
  EXPECT_TRUE(unplugged);
  EXPECT_TRUE(record->Has("ImportError"));
  EXPECT_FALSE(record->Has("ReadyToDelete"));
  EXPECT_TRUE(Pictures().empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT eid FROM events;").empty());
}

TEST_F(CameraRunTest, RequestStopDuringThePreparationRegistersNothing) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) service.AddPicture(camera, "100KELVO", stem);
  service.Control("throughput " + camera.node + " 40000");
  const auto record = RunOn(camera, [](SignalRecord& r, CameraThread& thread) {
    r.onSignal = [&thread](const Signal& signal) {
      if (signal.Text().contains("Importing 3 pictures,0")) thread.RequestStop();
    };
  });
  EXPECT_FALSE(record->Has("GenerateThumbnail"));
  EXPECT_TRUE(Pictures().empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT id FROM imported_pictures;").empty());
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0001.RAW")));
}

TEST_F(CameraRunTest, RequestStopDuringASlowRawReadRegistersNothing) {
  QSettings().setValue("Preferences/Camera/DeleteAfterImport", 1);
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002"}) service.AddPicture(camera, "100KELVO", stem, "basic");
  service.Control("throughput " + camera.node + " 400000");
  bool stopped = false;
  const auto record = RunOn(camera, [&stopped](SignalRecord& r, CameraThread& thread) {
    r.onSignal = [&](const Signal& signal) {
      // The first report of the first raw read.
      if (!stopped && signal.name == "Progress" && r.Has("NotifyCameraHasStarredPics")) {
        thread.RequestStop();
        stopped = true;
      }
    };
  });
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(record->Has("GenerateThumbnail"));
  EXPECT_TRUE(Pictures().empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT id FROM imported_pictures;").empty());
  // Nothing was stored, so nothing leaves the camera.
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0001.RAW")));
  EXPECT_TRUE(fs::exists(OnCamera(camera, "100KELVO", "IMG_0002.RAW")));
}

// A stop during one picture's RAW read lets that read end, but the reads
// queued behind it never start: the camera opens no file after the stop.
TEST_F(CameraRunTest, RequestStopDuringARawReadStartsNoFurtherRead) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) service.AddPicture(camera, "100KELVO", stem, "basic");
  // A RAW reports its progress every 256 KiB: the second one's first report
  // leaves about a quarter of a second of its read, and the stop comes on
  // the importing thread at that report. The record of what the camera
  // received starts again once the test's thread hears of the stop.
  service.Control("throughput " + camera.node + " 300000");
  std::atomic<bool> stopped{false};
  bool cleared = false;
  RunOn(camera, [&](SignalRecord& r, CameraThread& thread) {
    QObject::connect(
        &thread, &CameraThread::Progress, &thread,
        [&](const QString&, const QString& text, float percentage) {
          if (stopped || text != "Importing 3 pictures" || !(percentage > 100.0f / 3)) return;
          thread.RequestStop();
          stopped = true;
        },
        Qt::DirectConnection);
    r.onSignal = [&](const Signal&) {
      if (!stopped || cleared) return;
      service.Control("clear-blocks " + camera.node);
      cleared = true;
    };
  });
  ASSERT_TRUE(cleared);
  // Opens of a file for reading.
  const std::string blocks = service.Control("blocks " + camera.node);
  EXPECT_EQ(blocks.find(" c2000100"), std::string::npos) << blocks;
  EXPECT_LE(Pictures().size(), 1u);
}

// Pictures whose files were written ahead, waiting to go in with the one
// being stored, stay out once a stop came: the group keeps only the stored
// pictures and at most the one whose store the stop cut short, and no file
// takes its name after the stop but that one. The database is held while
// the first picture is stored, so that the reads ahead write their files
// meanwhile; the stop comes as a later picture is taken over, or at the
// folder's flush once those written ahead took their names with it.
class CameraStopAheadTest : public CameraRunTest {
 protected:
  enum class StopAt { TakingOver, FolderFlush };

  void ImportAndStop(StopAt stopAt) {
    constexpr int kCount = 10;
    const Plugged camera = Plug("camera");
    for (int i = 1; i <= kCount; ++i) {
      service.AddPicture(camera, "100KELVO", QString::asprintf("IMG_%04d", i).toStdString());
    }
    const fs::path root = Db().parent_path();
    const fs::path group = library->GetImportGroupPath(1);
    const auto fileOf = [&](int i) { return group / QString::asprintf("IMG_%04d.lfp", i).toStdString(); };
    std::unique_ptr<CameraThreadTest::DatabaseHold> hold;
    std::thread releaser;
    std::atomic<bool> released{false};
    bool rawsStarted = false;
    std::atomic<bool> stopped{false};
    std::size_t entriesAtStop = 0;
    std::vector<std::string> log;
    {
      UtilTest::FileOperationLog operations(root);
      RunOn(camera, [&](SignalRecord&, CameraThread& thread) {
        const auto stop = [&] {
          thread.RequestStop();
          stopped = true;
          entriesAtStop = operations.Entries().size();
        };
        if (stopAt == StopAt::FolderFlush) {
          operations.OnSync(fs::relative(group, root), [&, stop] {
            if (released && !stopped) stop();
          });
        }
        QObject::connect(
            &thread, &CameraThread::NotifyCameraHasStarredPics, &thread, [&](bool, bool) { rawsStarted = true; },
            Qt::DirectConnection);
        QObject::connect(
            &thread, &CameraThread::Progress, &thread,
            [&, stop](const QString&, const QString&, float percentage) {
              if (!rawsStarted || stopped) return;
              if (!hold) {
                hold = std::make_unique<CameraThreadTest::DatabaseHold>(*library);
                releaser = std::thread([&] {
                  const auto deadline = std::chrono::steady_clock::now() + CameraThreadTest::kLimit;
                  while (!fs::exists(fileOf(1)) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  // Long enough for the reads ahead to write their files.
                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                  released = true;
                  hold->Release();
                });
                return;
              }
              // A picture that was not stored with the one before it.
              const int picture = static_cast<int>(percentage * kCount / 100) + 1;
              if (stopAt != StopAt::TakingOver || !released || picture < 2 || fs::exists(fileOf(picture))) return;
              stop();
            },
            Qt::DirectConnection);
      });
      if (releaser.joinable()) releaser.join();
      log = operations.Entries();
    }
    ASSERT_TRUE(stopped);
    std::set<std::string> rows;
    for (const std::string& name : Pictures()) rows.insert(name);
    std::set<std::string> unstored;
    for (const auto& entry : fs::directory_iterator(group)) {
      if (!rows.count(entry.path().filename().string())) unstored.insert(entry.path().filename().string());
    }
    EXPECT_LE(unstored.size(), 1u) << testing::PrintToString(unstored);
    const std::string into = " " + fs::relative(group, root).string() + "/";
    for (std::size_t i = entriesAtStop; i < log.size(); ++i) {
      const std::size_t at = log[i].rfind(into);
      if (!log[i].starts_with("rename ") || at == std::string::npos) continue;
      EXPECT_EQ(unstored.count(log[i].substr(at + into.size())), 1u) << log[i];
    }
  }
};

TEST_F(CameraStopAheadTest, AStopAsAPictureIsTakenOverKeepsThoseWrittenAheadOut) {
  ImportAndStop(StopAt::TakingOver);
}

TEST_F(CameraStopAheadTest, AStopAtTheFolderFlushTakesThoseWrittenAheadOutAgain) {
  ImportAndStop(StopAt::FolderFlush);
}

TEST_F(CameraRunTest, RequestStopEndsTheWaitForACameraThatIsNeverReady) {
  const Plugged camera = Plug("camera");
  service.Control("ready " + camera.node + " 1000000000");
  const auto record = RunOn(camera, [this, &camera](SignalRecord&, CameraThread& thread) {
    // Once the camera was asked a few times.
    QTimer* poll = new QTimer(&thread);
    QObject::connect(poll, &QTimer::timeout, [this, &camera, &thread, poll] {
      if (std::stoi(service.StateField(camera.node, "commands")) > 5) {
        thread.RequestStop();
        poll->stop();
      }
    });
    poll->start(10);
  });
  EXPECT_EQ(record->Names(), QStringList{"DoneWithCamera"});
}

TEST(CameraStopTest, RequestStopEndsTheRetriesOfACameraThatCannotBeOpened) {
  // No service can ever be reached there: every open fails at once.
  setenv("KELVO_CAMERA_SOCKET", "/dev/null/kelvocamera", 1);
  CameraTest::LogCapture log;
  auto* thread = new CameraThread(std::make_shared<WinCommCamera>(1), nullptr, nullptr, nullptr);
  SignalRecord record(*thread);
  thread->start();
  const std::string retry = "Unable to open camera.  Retrying in 2 seconds...";
  const auto deadline = std::chrono::steady_clock::now() + CameraThreadTest::kLimit;
  for (;;) {
    const std::vector<std::string> messages = log.Messages("ostrevin");
    if (std::count(messages.begin(), messages.end(), retry) >= 2) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the open was not retried";
    QTest::qWait(50);
  }
  thread->RequestStop();
  ASSERT_TRUE(record.WaitForEnd());
  EXPECT_EQ(record.Names(), QStringList{"DoneWithCamera"});
}

// An index of version 1, stride 48, the seven field types at the emulator's
// offsets, with one entry per picture in directory 100KELVO.
struct IndexEntry {
  std::string prefix;
  std::uint32_t number;
  bool files;  // RAW, TXT and 128, or none of them
};
std::string IndexHex(const std::vector<IndexEntry>& pictures) {
  std::vector<std::uint8_t> bytes;
  const auto u32 = [&bytes](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  u32(1);
  u32(48);
  u32(7);
  for (std::uint32_t type = 0; type < 7; ++type) {
    u32(type);
    u32(type == 0 ? 0 : 20 + 4 * type);
  }
  for (const IndexEntry& picture : pictures) {
    std::uint8_t identity[16] = {'K', 'E', 'L', 'V', 'O'};
    std::memcpy(identity + 8, picture.prefix.data(), std::min<std::size_t>(picture.prefix.size(), 8));
    bytes.insert(bytes.end(), identity, identity + 16);
    const std::uint32_t has = picture.files ? 1 : 0;
    for (const std::uint32_t value : {100u, picture.number, 0u, has, has, has, 0u, 0u}) u32(value);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) hex += {digits[byte >> 4], digits[byte & 15]};
  return hex;
}

std::set<fs::path> PictureFilesBelow(const fs::path& folder) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".lfp") files.insert(entry.path());
  }
  return files;
}

TEST_F(CameraRunTest, HostilePrefixesNameNoFileOutsideTheImportGroup) {
  struct Case {
    std::string prefix;
    std::uint32_t number;
    std::string hostName;  // the files' stem on drive I below 100KELVO; empty: no path reaches them
    std::string localName;
    bool files = true;
  };
  const Case cases[] = {
      {"IMG_", 1, "IMG_0001", "IMG_0001.lfp"},    {"a\\b", 2, "a/b0002", "a_b0002.lfp"},
      {"..", 3, "..0003", "__0003.lfp"},          {"\xc3\xa9", 3, "\xc3\xa9" "0003", "__0003-1.lfp"},
      {"", 4, "0004", "0004.lfp"},                {"../", 5, "", ""},
      {"/etc/", 6, "", ""},                       {"..\\..\\", 7, "", ""},
      // Without files to read nothing stops it: it is stored, under a safe name.
      {"../", 8, "", "___0008.lfp", false},
  };
  const Plugged camera = Plug("camera");
  std::vector<IndexEntry> index;
  const fs::path source = CameraThreadTest::TestCameraPicture("phase-r-upper-left");
  for (const Case& c : cases) {
    index.push_back({c.prefix, c.number, c.files});
    if (c.hostName.empty()) continue;
    const fs::path stem = camera.root / "I" / "DCIM" / "100KELVO" / c.hostName;
    fs::create_directories(stem.parent_path());
    fs::copy_file(fs::path(source) += ".raw", fs::path(stem) += ".RAW");
    fs::copy_file(fs::path(source) += ".master.json", fs::path(stem) += ".TXT");
    fs::copy_file(fs::path(source) += ".128", fs::path(stem) += ".128");
  }
  service.Control("index " + camera.node + " " + IndexHex(index));
  const auto record = RunOn(camera);
  EXPECT_EQ(record->Of("ImportError"), QStringList{"ImportError(" + Uid() + ",Camera error.)"});

  std::set<fs::path> expected;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    if (c.localName.empty()) continue;
    expected.insert(library->GetImportGroupPath(1) / c.localName);
    names.push_back(c.localName);
  }
  EXPECT_EQ(PictureFilesBelow(dir.Path()), expected);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(QueryRows(Db(), "SELECT name FROM pictures ORDER BY name;"), names);
}

TEST_F(CameraRunTest, ASerialThatIsNoPlainNameSkipsTheBackupAndTheRunGoesOn) {
  struct Case {
    std::string serial;  // as the information block holds it; up to 128 bytes are the serial
    std::string folder;  // the camera folder made, or empty
  };
  const Case cases[] = {
      {"../x", ""}, {"..", ""}, {"a/b", ""}, {"", ""}, {"\x01x", ""},
      // A serial filling its field ends there: the firmware text after it is not part of it.
      {std::string(128, 'S'), "sn-" + std::string(128, 'S')},
      {"A2000001", "sn-A2000001"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path cameras = GetCamerasDirectory();
    std::set<fs::path> before;
    if (fs::exists(cameras)) before.insert(fs::directory_iterator(cameras), fs::directory_iterator());
    const Plugged camera = Plug("camera" + std::to_string(n++), {}, false);
    std::string block(512, '\0');
    block.replace(0, 3, "KLV");
    block.replace(256, c.serial.size(), c.serial);
    block.replace(384, 5, "1.1.1");
    std::string hex;
    for (const unsigned char byte : block) hex += QString::asprintf("%02x", byte).toStdString();
    service.Control("info-block " + camera.node + " " + hex);
    service.AddPicture(camera, "100KELVO", "IMG_0001");
    CameraTest::LogCapture log;
    const auto record = RunOn(camera);
    EXPECT_FALSE(record->Has("ImportError"));
    EXPECT_EQ(record->Has("BackupStart"), !c.folder.empty());
    std::set<fs::path> made;
    if (fs::exists(cameras)) {
      for (const auto& entry : fs::directory_iterator(cameras)) {
        if (!before.count(entry.path())) made.insert(entry.path().filename());
      }
    }
    EXPECT_EQ(made, c.folder.empty() ? std::set<fs::path>{} : std::set<fs::path>{c.folder});
    const std::vector<std::string> messages = log.Messages("ostrevin");
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "The camera's serial names no camera folder: calibration backup skipped."),
              c.folder.empty() ? 1 : 0);
  }
  EXPECT_EQ(Pictures().size(), std::size(cases));
}

// Each picture's file is flushed before it takes its name, and the names
// reach the disk (the group folder's flush) before the transaction that
// keeps the rows: a power cut leaves no row over a file that is not there.
TEST_F(CameraRunTest, PictureFilesAreFlushedBeforeTheyAreNamedAndTheirFolderBeforeTheirRowsAreKept) {
  const Plugged camera = Plug("camera");
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) service.AddPicture(camera, "100KELVO", stem);
  const fs::path root = Db().parent_path();
  std::vector<std::string> log;
  {
    const UtilTest::FileOperationLog operations(root);
    RunOn(camera);
    log = operations.Entries();
  }
  ASSERT_EQ(Pictures(), (std::vector<std::string>{"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0003.lfp"}));
  const fs::path group = fs::relative(library->GetImportGroupPath(1), root);
  int lastRename = -1;
  for (const char* name : {"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0003.lfp"}) {
    SCOPED_TRACE(name);
    std::string temporary;
    const int renamed = UtilTest::FileOperationLog::FindRenameTo(log, (group / name).string(), &temporary);
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const int flushed = UtilTest::FileOperationLog::Find(log, "sync " + temporary);
    EXPECT_TRUE(flushed >= 0 && flushed < renamed) << testing::PrintToString(log);
    lastRename = std::max(lastRename, renamed);
  }
  const int folderSynced = UtilTest::FileOperationLog::Find(log, "sync " + group.string(), lastRename);
  EXPECT_GT(folderSynced, lastRename) << testing::PrintToString(log);
  EXPECT_GT(UtilTest::FileOperationLog::Find(log, "sync library.db", folderSynced), folderSynced)
      << testing::PrintToString(log);
}

// Both imports killed at random moments, again and again on one library
// each, the kills landing between the steps of their batches: at every next
// start each story holds whole batches in storing order (the folder import
// stores its three pictures in one batch; the camera stores a picture
// together with those read ahead and ready), every row names a whole file,
// no temporary file is left and the database is sound. A file that no row
// names may stay only in the group of an import that a kill cut short.
TEST_F(CameraRunTest, AKilledImportLeavesEachBatchOfPicturesStoredWholeOrNotAtAll) {
  const std::vector<std::string> names = {"IMG_0001.lfp", "IMG_0002.lfp", "IMG_0003.lfp"};
  const Plugged camera = Plug("camera");
  const fs::path source = dir.Path() / "folder";
  fs::create_directories(source);
  for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) {
    service.AddPicture(camera, "100KELVO", stem);
    fs::copy_file(CameraThreadTest::TestCameraPicture("phase-gr-indices.raw"), source / (std::string(stem) + ".raw"));
    fs::copy_file(CameraThreadTest::TestCameraPicture("phase-gr-indices.master.json"),
                  source / (std::string(stem) + ".json"));
  }
  const struct {
    const char* what;
    std::vector<std::string> helper;  // the library's folder goes after its mode
    bool oneBatch;                    // else a story keeps its first pictures in storing order
  } rows[] = {
      {"folder import", {KELVO_LIBRARY_TEST_HELPER, "import-again", source.string()}, true},
      {"camera import", {KELVO_CAMERA_TEST_HELPER, "import", std::to_string(camera.camera->CameraId())}, false},
  };
  std::mt19937 random(80);
  std::uniform_int_distribution<int> delay(0, 300);
  for (const auto& row : rows) {
    const fs::path root = dir.Path() / (std::string(row.what) + " library");
    const fs::path db = root / "library.db";
    std::vector<std::string> arguments = {row.helper[0], row.helper[1], root.string()};
    arguments.insert(arguments.end(), row.helper.begin() + 2, row.helper.end());
    // The groups of imports a kill cut short.
    std::set<int> cut;
    bool compared = false;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << row.what << ", round " << round);
      {
        UtilTest::ChildProcess child(arguments, {});
        ASSERT_TRUE(child.WaitForOutput("importing")) << child.Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(child.Pid(), SIGKILL);
        child.Wait();
      }
      // The next start sweeps what killed commits left.
      LibraryTest::OpenLoaded(root).reset();
      EXPECT_EQ(QueryRows(db, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
      std::map<int, std::vector<std::string>> stories;
      std::map<int, std::set<std::string>> groups;
      for (const std::string& line : QueryRows(db, "SELECT eid, gid, name FROM pictures ORDER BY eid, pid;")) {
        const std::size_t first = line.find('|');
        const std::size_t second = line.find('|', first + 1);
        stories[std::stoi(line.substr(0, first))].push_back(line.substr(second + 1));
        groups[std::stoi(line.substr(first + 1, second - first - 1))].insert(line.substr(second + 1));
      }
      for (const auto& [eid, stored] : stories) {
        SCOPED_TRACE(testing::Message() << "story " << eid);
        if (row.oneBatch) {
          EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
                    std::set<std::string>(names.begin(), names.end()));
        } else {
          EXPECT_EQ(stored, std::vector<std::string>(names.begin(), names.begin() + std::min(stored.size(), names.size())));
        }
      }
      const std::vector<std::string> gids = QueryRows(db, "SELECT gid FROM import_groups ORDER BY gid;");
      if (!gids.empty()) cut.insert(std::stoi(gids.back()));
      // Each name's bytes as a whole import wrote them.
      std::map<std::string, std::string> whole;
      for (const auto& [gid, stored] : groups) {
        if (stored.size() < names.size()) continue;
        for (const std::string& name : names) {
          whole[name] = UtilTest::ReadFile(root / "images" / GetImportGroupFolder(gid) / name);
        }
        break;
      }
      for (const std::string& text : gids) {
        const int gid = std::stoi(text);
        SCOPED_TRACE(testing::Message() << "group " << gid);
        const fs::path group = root / "images" / GetImportGroupFolder(gid);
        std::set<std::string> files;
        if (fs::exists(group)) {
          for (const fs::directory_entry& entry : fs::directory_iterator(group)) {
            files.insert(entry.path().filename().string());
          }
        }
        const std::set<std::string>& stored = groups[gid];
        for (const std::string& name : stored) EXPECT_EQ(files.count(name), 1u) << name;
        if (cut.count(gid) == 0) {
          EXPECT_EQ(files, stored);
        }
        for (const std::string& name : files) {
          ASSERT_EQ(std::count(names.begin(), names.end(), name), 1) << "not a picture file: " << name;
          if (whole.empty()) continue;
          EXPECT_EQ(UtilTest::ReadFile(group / name), whole[name]) << name;
          compared = true;
        }
      }
    }
    // Imports ran to their end between the kills.
    EXPECT_TRUE(compared) << row.what;
  }
}

}  // namespace
