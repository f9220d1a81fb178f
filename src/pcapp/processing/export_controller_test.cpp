// The exports: file names, light-field copies, and JPEG exports whose stack
// loads the test delivers through the recording manager while the files are
// written for real on its pool.

#include "pcapp/processing/export_controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_support.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "util/util_test_support.h"

namespace {

using namespace ImageControllerTest;
namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExportTest, NamesCountTheIndexToTheDigitsOfThePictureCount) {
  struct Case {
    std::size_t count, index;
    const char* name;
  };
  const Case cases[] = {{1, 0, "P_0.jpg"},    {10, 9, "P_9.jpg"},     {11, 0, "P_00.jpg"}, {11, 10, "P_10.jpg"},
                        {100, 99, "P_99.jpg"}, {101, 0, "P_000.jpg"}, {101, 100, "P_100.jpg"}};
  for (const Case& test : cases) EXPECT_EQ(ExportFileName("P_", test.index, test.count, ".jpg"), test.name);
}

// Pictures whose files hold their own names.
struct Pictures {
  explicit Pictures(int count) {
    fs::create_directories(folder.Path() / "library");
    for (int i = 0; i < count; ++i) {
      const fs::path file = folder.Path() / "library" / ("IMG_" + std::to_string(i) + ".lfp");
      std::ofstream(file) << "picture " << i;
      handles.emplace_back(new Picture(file));
    }
  }
  UtilTest::TempDir folder;
  std::vector<PictureHandle> handles;
};

TEST(ExportTest, LightFieldExportCopiesEachFileAndReportsItsProgress) {
  ExportController exports(nullptr, nullptr);
  {
    Pictures pictures(4);
    const fs::path target = pictures.folder.Path() / "out";
    fs::create_directories(target);
    std::ofstream(target / "Pic_1.lfp") << "an older file";
    ExportControllerWorkers::Export job(pictures.handles, "Pic_", target, 7);
    job.setAutoDelete(false);
    QSignalSpy progress(&job, &ExportControllerWorkers::Export::Progress);
    QSignalSpy success(&job, &ExportControllerWorkers::Export::Success);
    job.run();
    ASSERT_EQ(progress.size(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(progress[i][0].toInt(), 7);
      EXPECT_FLOAT_EQ(progress[i][1].toFloat(), 25.0f * float(i + 1));
      EXPECT_EQ(Contents(target / ("Pic_" + std::to_string(i) + ".lfp")), "picture " + std::to_string(i));
    }
    ASSERT_EQ(success.size(), 1);
    EXPECT_EQ(success[0][0].toInt(), 7);
  }
  struct Case {
    const char* name;
    int pictures;
    bool targetIsFolder;
    bool removeSource;
    bool succeeds;
  };
  const Case cases[] = {
      {"one picture to a file path", 1, false, false, true},
      {"one picture into a folder", 1, true, false, true},
      {"several to no folder", 2, false, false, false},
      {"a vanished picture file", 2, true, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pictures pictures(test.pictures);
    fs::path target = pictures.folder.Path() / "target.any";
    if (test.targetIsFolder) fs::create_directories(target);
    if (test.removeSource) fs::remove(pictures.handles.back()->GetLfpPath());
    ExportControllerWorkers::Export job(pictures.handles, "Pic_", target, 1);
    job.setAutoDelete(false);
    QSignalSpy success(&job, &ExportControllerWorkers::Export::Success);
    QSignalSpy error(&job, &ExportControllerWorkers::Export::Error);
    job.run();
    EXPECT_EQ(success.size(), test.succeeds ? 1 : 0);
    EXPECT_EQ(error.size(), test.succeeds ? 0 : 1);
    if (test.succeeds) {
      EXPECT_EQ(Contents(test.targetIsFolder ? target / "Pic_0.lfp" : target), "picture 0");
    }
  }
}

// A forked child exports a picture over an earlier copy, again and again,
// and is killed at random moments; another runs out of file space half-way
// (a file size limit stands in for a full disk). Either way the target is the
// old file or the new one, whole, and a failed write leaves no temporary.
TEST(ExportTest, ALightFieldExportReplacesTheTargetWholeOrNotAtAll) {
  UtilTest::TempDir dir;
  const fs::path source = dir.Path() / "IMG_0.lfp";
  const fs::path target = dir.Path() / "out.lfp";
  fs::path partial = target;
  partial += ".part";
  const std::string fresh(4 << 20, 'n');
  const std::string old(3 << 20, 'o');
  UtilTest::WriteFile(source, fresh);
  UtilTest::WriteFile(target, old);
  const std::vector<PictureHandle> pictures{PictureHandle(new Picture(source))};
  // Runs exports in a child; `repeat` until killed, else once, answering
  // through the exit status whether it failed.
  const auto exportInChild = [&](bool repeat, rlim_t sizeLimit) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (sizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{sizeLimit, sizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    do {
      ExportControllerWorkers::Export job(pictures, "", target, 1);
      job.setAutoDelete(false);
      bool failed = false;
      QObject::connect(&job, &ExportControllerWorkers::Export::Error, [&] { failed = true; });
      job.run();
      if (!repeat) _exit(failed ? 0 : 1);
    } while (true);
  };
  const auto check = [&] {
    const std::string now = UtilTest::ReadFile(target);
    EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
  };

  std::mt19937 random(5);
  std::uniform_int_distribution<int> delay(1, 40);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    UtilTest::WriteFile(target, old);
    const pid_t child = exportInChild(true, RLIM_INFINITY);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    check();
  }

  UtilTest::WriteFile(target, old);
  const pid_t full = exportInChild(false, 1 << 20);
  ASSERT_GT(full, 0);
  int status = 0;
  waitpid(full, &status, 0);
  EXPECT_EQ(UtilTest::DescribeWaitStatus(status), "exit 0") << "the export did not fail";
  check();
  EXPECT_FALSE(fs::exists(partial));

  // What a killed export left beside the target goes with the next one.
  UtilTest::WriteFile(partial, "cut");
  ExportControllerWorkers::Export job(pictures, "", target, 1);
  job.setAutoDelete(false);
  job.run();
  EXPECT_EQ(UtilTest::ReadFile(target), fresh);
  EXPECT_FALSE(fs::exists(partial));
}

// A 1080 x 1080 white stack image with a red square in its top left corner.
SharedQRefocusStackPtr MarkedStack() {
  QImage image(1080, 1080, QImage::Format_ARGB32);
  image.fill(Qt::white);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  auto stack = std::make_shared<LFEIO::QRefocusStack>(1080, 1080, 0, 80);
  stack->images.emplace_back(0.0f, image);
  return stack;
}

// Decoded by the JPEG library's own decoder.
QImage Decode(const fs::path& jpeg) {
  const fs::path ppm = jpeg.string() + ".ppm";
  const std::string command = "djpeg -outfile '" + ppm.string() + "' '" + jpeg.string() + "'";
  if (std::system(command.c_str()) != 0) return QImage();
  return QImage(QString::fromStdString(ppm.string()), "PPM");
}

class JpegExportTest : public testing::Test {
 protected:
  void SetUp() override { application.manager = course.manager; }

  // The picture's stack load: the full stack at once, since an export shows
  // no low-quality preview.
  void DeliverStacks() {
    auto* load = course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack");
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(load->lowQuality);
    load->Done(MarkedStack(), QImage());
  }
  JpegExporter* Exporter(QObject* registered) { return qobject_cast<JpegExporter*>(registered); }

  Course course;
  ImageControllerTest::CourseApplication application;
  ExportController exports{nullptr, nullptr, course.manager, application.Borrowed()};
};

TEST_F(JpegExportTest, EachPictureIsRenderedTurnedWrittenAndTheExporterGoesAfterTheLast) {
  Pictures pictures(4);
  pictures.handles[1]->SetTurns(1);
  const fs::path target = pictures.folder.Path() / "out";
  fs::create_directories(target);
  auto* exporter = new JpegExporter(pictures.handles, course.manager, "Pic_", target, 3, nullptr);
  QPointer<JpegExporter> alive(exporter);
  QSignalSpy progress(exporter, &JpegExporter::Progress);
  QSignalSpy success(exporter, &JpegExporter::Success);
  ASSERT_TRUE(exporter->Start());
  for (int i = 0; i < 4; ++i) {
    // Each picture's loads are held past a progress tick.
    QTest::qWait(150);
    DeliverStacks();
    if (i < 3) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return alive && alive->index == i + 1; }, 10000));
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !success.isEmpty(); }, 10000));
  EXPECT_EQ(success[0][0].toInt(), 3);
  std::set<float> seen;
  for (const auto& tick : progress) seen.insert(tick[1].toFloat());
  EXPECT_EQ(seen, (std::set<float>{0, 25, 50, 75}));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QImage image = Decode(target / ("Pic_" + std::to_string(i) + ".jpg"));
    ASSERT_EQ(image.size(), QSize(1080, 1080));
    // The marker stays top left, or goes bottom left for a quarter turn back.
    const QPoint marker = i == 1 ? QPoint(100, 980) : QPoint(100, 100);
    EXPECT_GT(qRed(image.pixel(marker)), 200);
    EXPECT_LT(qGreen(image.pixel(marker)), 60);
    EXPECT_GT(qGreen(image.pixel(980, 100)), 200);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
}

TEST_F(JpegExportTest, EveryWayAnExportEndsDeletesTheExporter) {
  struct Case {
    const char* name;
    int pictures;
    bool toFolder;
    const char* end;  // "error", "cancel", "load error", "empty stack"
  };
  const Case cases[] = {
      {"several pictures to no folder", 2, false, "error"},
      {"cancelled while loading", 1, true, "cancel"},
      {"the light field fails to load", 1, true, "load error"},
      {"a stack without images", 1, true, "empty stack"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pictures pictures(test.pictures);
    fs::path target = pictures.folder.Path() / (test.toFolder ? "out" : "file.jpg");
    if (test.toFolder) fs::create_directories(target);
    auto* exporter = new JpegExporter(pictures.handles, course.manager, "Pic_", target, 5, nullptr);
    QPointer<JpegExporter> alive(exporter);
    QSignalSpy error(exporter, &JpegExporter::Error);
    QSignalSpy success(exporter, &JpegExporter::Success);
    ASSERT_TRUE(exporter->Start());
    const std::string end = test.end;
    if (end == "error") {
      DeliverStacks();
    } else if (end == "cancel") {
      exporter->CancelRequest();
    } else if (end == "load error") {
      course.Take<LFEWorkers::LoadLightfield>("LoadLightfield")->Error(false, nullptr);
    } else {
      // Stored stacks that read back empty leave nothing to cross-fade.
      course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({}), QImage());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(error.size(), end == "cancel" ? 0 : 1);
    EXPECT_TRUE(success.isEmpty());
    if (!error.isEmpty()) {
      EXPECT_EQ(error[0][0].toInt(), 5);
    }
    course.manager->launched.clear();
  }
}

// A picture without a stored full stack has its stack computed from the
// light field; the export renders that one, or ends with Error when the
// computation or the load gives it nothing. Never waits for good.
TEST_F(JpegExportTest, APictureWithoutStoredStacksIsComputedOrFailsButTheExportEnds) {
  struct Case {
    const char* name;
    const char* slices;  // "two", "none" (no depth planes), "failing"
    bool succeeds;
  };
  const Case cases[] = {
      {"computed from the light field", "two", true},
      {"no planes to refocus at", "none", false},
      {"a slice fails to render", "failing", false},
  };
  const auto solid = [](QRgb colour) {
    QImage image(1080, 1080, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pictures pictures(1);
    // Lambda 0 lies a third of the way from the red slice (-1) to the blue one (2).
    pictures.handles[0]->SetLambda(0.0f);
    const fs::path target = pictures.folder.Path() / "out.jpg";
    auto* exporter = new JpegExporter(pictures.handles, course.manager, "Pic_", target, 9, nullptr);
    QPointer<JpegExporter> alive(exporter);
    QSignalSpy error(exporter, &JpegExporter::Error);
    QSignalSpy success(exporter, &JpegExporter::Success);
    ASSERT_TRUE(exporter->Start());
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Error(false);
    // No depth-map file either: the light field loads and the depth is computed.
    course.DeliverLightfield();
    course.DeliverDepth();
    const std::string slices = test.slices;
    auto* select = course.Take<LFEWorkers::SelectLambdas>("SelectLambdas");
    ASSERT_NE(select, nullptr);
    select->Done(slices == "none" ? std::vector<float>{} : std::vector<float>{2.0f, -1.0f});
    for (int i = 0; slices != "none" && i < 2; ++i) {
      auto* slice = course.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage");
      ASSERT_NE(slice, nullptr);
      if (slices == "failing")
        slice->Canceled(slice->tile);
      else
        slice->Done(solid(slice->tile->lambda < 0 ? qRgb(255, 0, 0) : qRgb(0, 0, 255)), slice->tile);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(success.size(), test.succeeds ? 1 : 0);
    EXPECT_EQ(error.size(), test.succeeds ? 0 : 1);
    if (test.succeeds) {
      const QImage image = Decode(target);
      ASSERT_EQ(image.size(), QSize(1080, 1080));
      EXPECT_NEAR(qRed(image.pixel(540, 540)), 170, 12);
      EXPECT_NEAR(qBlue(image.pixel(540, 540)), 85, 12);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    course.manager->launched.clear();
  }
}

TEST_F(JpegExportTest, IdsCountOnPastAFailedStart) {
  Pictures pictures(1);
  const int first = exports.ExportJpeg({}, pictures.folder.Path(), "Pic_", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(first, -1);
  const int lfp =
      exports.ExportLfp(pictures.handles, pictures.folder.Path() / "copy.lfp", "", nullptr, nullptr, nullptr, nullptr,
                        nullptr);
  EXPECT_EQ(lfp, 1);
  const int jpeg = exports.ExportJpeg(pictures.handles, pictures.folder.Path() / "copy.jpg", "", nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  EXPECT_EQ(jpeg, 2);
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(Contents(pictures.folder.Path() / "copy.lfp"), "picture 0");
  // The JPEG export still waits for its stacks: cancelled as the interface would.
  QPointer<JpegExporter> waiting = exports.findChild<JpegExporter*>();
  ASSERT_FALSE(waiting.isNull());
  waiting->CancelRequest();
  EXPECT_TRUE(QTest::qWaitFor([&] { return waiting.isNull(); }, 5000));
}

// A cancel takes effect between two files: nothing more is copied, and the
// export still ends with its Success.
TEST(ExportTest, ALightFieldExportCancelledAfterItsFirstFileCopiesNoMore) {
  Pictures pictures(3);
  const fs::path target = pictures.folder.Path() / "out";
  fs::create_directories(target);
  ExportControllerWorkers::Export job(pictures.handles, "Pic_", target, 2);
  job.setAutoDelete(false);
  QObject::connect(
      &job, &ExportControllerWorkers::Export::Progress, &job, [&job] { job.CancelRequest(); }, Qt::DirectConnection);
  QSignalSpy progress(&job, &ExportControllerWorkers::Export::Progress);
  QSignalSpy success(&job, &ExportControllerWorkers::Export::Success);
  job.run();
  EXPECT_EQ(progress.size(), 1);
  EXPECT_EQ(success.size(), 1);
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(target)) files.insert(entry.path().filename());
  EXPECT_EQ(files, std::set<std::string>{"Pic_0.lfp"});
}

// A JPEG that the disk has no room for fails the export: no file under its
// name, nothing half written beside it, and an earlier file of that name
// kept whole. The disk is full from the start, or has room for all of the
// file but its last page, so that only the last write, at the file's close,
// fails.
TEST_F(JpegExportTest, AJpegOnAFullDiskFailsTheExportAndLeavesNoPartialFile) {
#if defined(KELVO_TSAN)
  // A write that fails at once ends its job while the pool is still taking
  // it, which the pool orders by a lock the checker cannot see; the threads
  // of the export are the other tests' here.
  GTEST_SKIP() << "a failed write, not the export's threads";
#endif
  // How large the file is where it fits.
  const auto exportTo = [&](const Pictures& pictures, const fs::path& target, int id) {
    auto* exporter = new JpegExporter(pictures.handles, course.manager, "Pic_", target, id, nullptr);
    QPointer<JpegExporter> alive(exporter);
    QSignalSpy error(exporter, &JpegExporter::Error);
    QSignalSpy success(exporter, &JpegExporter::Success);
    EXPECT_TRUE(exporter->Start());
    DeliverStacks();
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000));
    return std::pair<int, int>(int(error.size()), int(success.size()));
  };
  std::uintmax_t size = 0;
  {
    Pictures pictures(1);
    const fs::path target = pictures.folder.Path() / "out";
    fs::create_directories(target);
    ASSERT_EQ(exportTo(pictures, target, 6), std::pair(0, 1));
    size = fs::file_size(target / "Pic_0.jpg");
  }
  ASSERT_GT(size, 8192u) << "too small a picture to fail half-way";
  for (const std::size_t room : {std::size_t(0), std::size_t(size / 4096 * 4096)}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(testing::Message() << (replacing ? "over an earlier export" : "a new file") << ", room for "
                                      << room << " of " << size << " bytes");
      Pictures pictures(1);
      const fs::path target = pictures.folder.Path() / "out";
      UtilTest::SmallFilesystem disk(target, 256 << 10);
      if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a file system";
      if (replacing) UtilTest::WriteFile(target / "Pic_0.jpg", "earlier");
      disk.FillLeaving(room);
      EXPECT_EQ(exportTo(pictures, target, 7), std::pair(1, 0));
      std::set<std::string> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(target)) files.insert(entry.path().filename());
      const std::set<std::string> want =
          replacing ? std::set<std::string>{"Pic_0.jpg", "filler"} : std::set<std::string>{"filler"};
      EXPECT_EQ(files, want);
      if (replacing) {
        EXPECT_TRUE(UtilTest::ReadFile(target / "Pic_0.jpg") == "earlier")
            << fs::file_size(target / "Pic_0.jpg") << " bytes under the name";
      }
    }
  }
}

// A JPEG that cannot take its name (a folder sits there) fails the export:
// no Success, and no partial file left beside it.
TEST_F(JpegExportTest, AJpegThatCannotTakeItsNameFailsTheExportAndLeavesNoPartialFile) {
  Pictures pictures(1);
  const fs::path target = pictures.folder.Path() / "out";
  fs::create_directories(target / "Pic_0.jpg" / "inside");
  auto* exporter = new JpegExporter(pictures.handles, course.manager, "Pic_", target, 4, nullptr);
  QPointer<JpegExporter> alive(exporter);
  QSignalSpy error(exporter, &JpegExporter::Error);
  QSignalSpy success(exporter, &JpegExporter::Success);
  ASSERT_TRUE(exporter->Start());
  DeliverStacks();
  EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000));
  EXPECT_EQ(error.size(), 1);
  EXPECT_TRUE(success.isEmpty());
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(target)) files.insert(entry.path().filename());
  EXPECT_EQ(files, std::set<std::string>{"Pic_0.jpg"});
  EXPECT_TRUE(fs::is_directory(target / "Pic_0.jpg"));
}

}  // namespace
