// The thumbnail jobs with the application's image controller and real tasks
// on the test camera's picture: the provider asks once, the job writes a
// 300-pixel JPEG, later requests serve it, and the provider measures a
// missing depth score from the stored stack once.

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <filesystem>
#include <memory>
#include <string>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/tasks_test_support.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

using ThumbnailTest::WaitUntil;

// The width and height a JPEG decodes to, read by djpeg.
std::string DecodedSize(const fs::path& jpeg) {
  // Decoding with a separate program checks the file independently of the Qt reader that the
  // provider uses.
  UtilTest::ChildProcess child({"djpeg", "-pnm", jpeg.string()}, {});
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.Errors();
  const std::string pnm = child.Output();
  // "P6\n<width> <height>\n..."
  const std::size_t start = pnm.find('\n');
  // For "P6\n300 300\n255\n" the result is "300 300". If the first line feed is missing, npos
  // carries over into end, and the caller gets an empty string instead of an exception from
  // substr.
  const std::size_t end = start == std::string::npos ? start : pnm.find('\n', start + 1);
  return end == std::string::npos ? std::string() : pnm.substr(start + 1, end - start - 1);
}

// Joins provider and job manager by the GenerateThumbnail signal, so a request for a missing
// thumbnail starts a real job. Two spies record what was asked for and what was finished, and two
// counters record what the jobs did through their host callbacks.
class ThumbnailCourseTest : public ThumbnailTest::PictureFixture {
 protected:
  void SetUp() override {
    PictureFixture::SetUp();
    ThumbnailJobHost host;
    // Counts one controller per call, which lets the tests tell a second processing run from a
    // thumbnail served out of storage.
    host.makeController = [this](const PictureHandle& picture) -> std::shared_ptr<ThumbnailController> {
      ++controllersMade;
      return std::make_shared<ImageController>(rig.manager, picture, 0);
    };
    host.countParallaxPicture = [this] { ++parallaxCounted; };
    jobs = std::make_unique<ThumbnailJobManager>(library.get(), 2, std::move(host));
    provider = std::make_unique<ThumbnailImageProvider>(library.get(), StackParallaxQualityOf(rig.manager));
    QObject::connect(provider.get(), &ThumbnailImageProvider::GenerateThumbnail, jobs.get(),
                     &ThumbnailJobManager::SlotGenerateThumbnail);
    asked = std::make_unique<QSignalSpy>(provider.get(), &ThumbnailImageProvider::GenerateThumbnail);
    generated = std::make_unique<QSignalSpy>(jobs.get(), &ThumbnailJobManager::ThumbnailGenerated);
  }

  void TearDown() override {
    // Both objects were given the library as a raw pointer, so they go before the base fixture is
    // torn down. The manager's callbacks also use this fixture's members, which outlive it this
    // way.
    jobs.reset();
    provider.reset();
    PictureFixture::TearDown();
  }

  // A stored picture whose file holds the test camera's basic picture.
  PictureHandle CameraPicture() {
    const PictureHandle picture = NewStoredPicture();
    TasksTest::WritePictureFile(picture->GetLfpPath(), TasksTest::BasicPicture().metadata,
                                TasksTest::BasicPicture().raw);
    return picture;
  }

  // The default QSize is -1 x -1, which the provider takes as no size wanted, so the image comes
  // back in its own dimensions.
  QImage Request(const PictureHandle& picture) {
    return provider->requestImage(QString::number(picture->GetPid()), nullptr, QSize());
  }

  TasksTest::Rig rig;
  std::unique_ptr<ThumbnailJobManager> jobs;
  std::unique_ptr<ThumbnailImageProvider> provider;
  std::unique_ptr<QSignalSpy> asked;
  std::unique_ptr<QSignalSpy> generated;
  int controllersMade = 0;
  int parallaxCounted = 0;
};

TEST_F(ThumbnailCourseTest, AnImportedPictureGetsItsThumbnailOnceAndThenServesIt) {
  const PictureHandle picture = CameraPicture();
  const fs::path thumbnail = library->GetThumbnailPath(picture->GetPid());

  // Nothing made yet: the placeholder, and one request for processing.
  EXPECT_EQ(Request(picture).size(), QSize(2, 2));
  // The provider emits inside requestImage, so the count is already final here without waiting.
  EXPECT_EQ(asked->count(), 1);
  // The job's result arrives later through ThumbnailGenerated; the checks below hold only after
  // that signal.
  ASSERT_TRUE(WaitUntil([&] { return !generated->isEmpty(); }, 600000));
  EXPECT_EQ((*generated)[0][0].toInt(), picture->GetPid());
  EXPECT_EQ(controllersMade, 1);
  EXPECT_FALSE(picture->IsBroken());
  EXPECT_FALSE(picture->IsProcessing());
  // The provider sets the version to 0 when it asks for full processing, so this value must have
  // been written by the job.
  EXPECT_EQ(picture->GetLfeMajorVersion(), ImageController::GetEngineVersionMajor());
  EXPECT_GT(fs::file_size(picture->GetStackPath()), 0u);

  // The basic picture is square: the thumbnail is 300 x 300.
  ASSERT_TRUE(fs::is_regular_file(thumbnail));
  EXPECT_EQ(DecodedSize(thumbnail), "300 300");
  const QImage served = Request(picture);
  EXPECT_EQ(served.size(), QSize(300, 300));
  // The part from '#' on is dropped before the id is parsed, so this names the same picture, now
  // with a size to scale to.
  EXPECT_EQ(provider->requestImage(QString::number(picture->GetPid()) + "#1", nullptr, QSize(24, 24)).size(),
            QSize(24, 24));
  // With a readable thumbnail, a filled stack and no processing under way, the provider has no
  // reason to ask again.
  EXPECT_EQ(asked->count(), 1);

  // The job stored the depth score of the stack it made; taken away, the
  // provider measures the same score from the stored stack, stores it and
  // does not measure again.
  const float score = picture->GetDepthScore();
  ASSERT_GE(score, 0.0f);
  ASSERT_LE(score, 1.0f);
  LibraryTest::Drain(*library);
  const std::string pid = std::to_string(picture->GetPid());
  // Drains the library before the query reads the row. The fallback -2 for a missing row can be
  // mistaken neither for a score, which lies between 0 and 1, nor for the -1 set below.
  const auto storedScore = [&] {
    LibraryTest::Drain(*library);
    const auto rows = LibraryTest::QueryRows(DbPath(), "SELECT depthscore FROM pictures WHERE pid = " + pid + ";");
    return rows.empty() ? -2.0f : std::stof(rows[0]);
  };
  EXPECT_NEAR(storedScore(), score, 1e-4);
  // A negative score is what makes the provider measure; saving it as well proves that the later
  // stored value was written anew.
  picture->SetDepthScore(-1.0f);
  picture->Save();
  EXPECT_NEAR(storedScore(), -1.0f, 1e-6);
  // Measuring happens within this call, so the score can be checked right after it. Only the
  // reading of the database needs a drain.
  Request(picture);
  EXPECT_NEAR(picture->GetDepthScore(), score, 1e-6);
  EXPECT_NEAR(storedScore(), score, 1e-4);
  // Measuring the score used the stored stack alone: no thumbnail was requested and no further
  // controller was made.
  EXPECT_EQ(asked->count(), 1);
  EXPECT_EQ(controllersMade, 1);
}

TEST_F(ThumbnailCourseTest, AReprocessedPictureIsProcessedAgainFromItsLightField) {
  const PictureHandle picture = CameraPicture();
  Request(picture);
  ASSERT_TRUE(WaitUntil([&] { return generated->count() == 1; }, 600000));
  const int version = picture->GetLfeMajorVersion();
  const fs::path thumbnail = library->GetThumbnailPath(picture->GetPid());
  // With both files gone, the ones checked at the end can only come from the second run.
  fs::remove(picture->GetStackPath());
  fs::remove(thumbnail);

  // As the reprocess command marks it.
  picture->SetLfeMajorVersion(-version);
  // Goes to the job manager directly; the provider plays no part in this second run.
  jobs->ReprocessPicture(picture->GetPid());
  // The spy's count adds up over the test: the first job brought it to 1, so 2 marks the end of
  // the reprocessing.
  ASSERT_TRUE(WaitUntil([&] { return generated->count() == 2; }, 600000));
  EXPECT_EQ(controllersMade, 2);
  // The sign was flipped before the run, so getting the positive version back shows that the job
  // stored it again.
  EXPECT_EQ(picture->GetLfeMajorVersion(), version);
  EXPECT_FALSE(picture->IsBroken());
  EXPECT_EQ(DecodedSize(thumbnail), "300 300");
  EXPECT_GT(fs::file_size(picture->GetStackPath()), 0u);
}

TEST_F(ThumbnailCourseTest, PerspectiveShiftAskedForAProcessedPictureAddsItsViews) {
  const PictureHandle picture = CameraPicture();
  Request(picture);
  ASSERT_TRUE(WaitUntil([&] { return generated->count() == 1; }, 600000));
  // Makes sure the views are not there yet, since otherwise the check after the second job would
  // prove nothing.
  ASSERT_FALSE(picture->IsParallaxReady());

  jobs->EnqueueParallaxProcessing(picture->GetPid());
  // The enabled flag is already set when the enqueueing call returns, whereas the ready flag is
  // checked only after the job has finished.
  EXPECT_TRUE(picture->IsParallaxEnabled());
  ASSERT_TRUE(WaitUntil([&] { return generated->count() == 2; }, 600000));
  EXPECT_EQ(controllersMade, 2);
  EXPECT_TRUE(picture->IsParallaxReady());
  EXPECT_FALSE(picture->IsBroken());
  EXPECT_EQ(parallaxCounted, 1);
  // Cropped by the views' overscan, then brought back to 300 wide.
  EXPECT_EQ(DecodedSize(library->GetThumbnailPath(picture->GetPid())), "300 300");
  EXPECT_EQ(Request(picture).size(), QSize(300, 300));
  // The one request counted is from the first run: the perspective-shift job was enqueued
  // directly, and serving the finished thumbnail asks for nothing.
  EXPECT_EQ(asked->count(), 1);
}

TEST_F(ThumbnailCourseTest, AnUnreadablePictureIsMarkedBrokenAndNotAskedForAgain) {
  const PictureHandle picture = NewStoredPicture();
  // The file exists but holds no light field, so the failure comes from reading its content and
  // not from a missing path.
  UtilTest::WriteFile(picture->GetLfpPath(), "not a picture");
  Request(picture);
  // A failed job announces itself by the same signal as a successful one, which is what this wait
  // relies on.
  ASSERT_TRUE(WaitUntil([&] { return !generated->isEmpty(); }, 120000));
  EXPECT_TRUE(picture->IsBroken());
  EXPECT_FALSE(picture->IsProcessing());
  EXPECT_FALSE(fs::exists(library->GetThumbnailPath(picture->GetPid())));
  // There is still no thumbnail, but the broken mark keeps the provider from emitting, so an
  // unreadable picture does not start job after job.
  Request(picture);
  EXPECT_EQ(asked->count(), 1);
}

}  // namespace
