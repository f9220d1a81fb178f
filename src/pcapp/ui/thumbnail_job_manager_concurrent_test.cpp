// The job manager's tables under the thread checker: what one thread changes
// while another reads must pass through the manager's own lock.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/ui/thumbnail_test_support.h"

namespace fs = std::filesystem;

namespace {

// Answers every job at once with a thumbnail and a cached stack.
class AnsweringController : public ImageControllerSignals, public ThumbnailController {
 public:
  ImageControllerSignals& Signals() override { return *this; }
  float GetLambda() const override { return 0; }
  void setLambda(float) override {}
  void SetOutputSize(int, int) override {}
  int EngineVersionMajor() const override { return 3; }
  int EngineVersionMinor() const override { return 7; }
  void Reprocess() override {}
  void RequestParallax() override {}
  void RequestThumbnail(float) override {}
  void RequestThumbnailFromStack(float) override {}
  void ApplyFilter(bool) override {}
  void CancelTasks() override {}

  void Answer() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::green);
    emit ThumbnailReady(image);
    emit StackCacheCompleted("stack", false);
  }
};

class JobManagerThreadsTest : public ThumbnailTest::PictureFixture {};

// The pictures whose thumbnails could not be written are one of the
// manager's tables: a request from another thread reads it while the GUI
// thread's reprocess takes a picture out of it.
TEST_F(JobManagerThreadsTest, AReprocessAndARequestFromAnotherThreadShareTheWriteFailures) {
  std::map<int, std::shared_ptr<AnsweringController>> controllers;
  std::map<int, int> made;
  ThumbnailJobHost host;
  host.makeController = [&](const PictureHandle& picture) {
    auto controller = std::make_shared<AnsweringController>();
    controllers[picture->GetPid()] = controller;
    ++made[picture->GetPid()];
    return controller;
  };
  ThumbnailJobManager manager(library.get(), 2, host);
  const PictureHandle again = NewStoredPicture();
  const PictureHandle ignored = NewStoredPicture();
  for (const PictureHandle& picture : {again, ignored}) {
    // Nothing can be written at the thumbnail's name: a folder is there.
    fs::create_directories(picture->GetThumbnailPath() / "taken");
    manager.SlotGenerateThumbnail(picture->GetPid());
  }
  for (const PictureHandle& picture : {again, ignored}) controllers.at(picture->GetPid())->Answer();
  QCoreApplication::processEvents();
  ASSERT_TRUE(manager.RunningPids().empty());

  // Relaxed, so that nothing but the manager's lock orders the request's
  // read before the reprocess.
  std::atomic<bool> asked{false};
  std::thread requests([&] {
    manager.SlotGenerateThumbnail(ignored->GetPid());
    asked.store(true, std::memory_order_relaxed);
  });
  while (!asked.load(std::memory_order_relaxed)) std::this_thread::yield();
  manager.ReprocessPicture(again->GetPid());
  requests.join();

  EXPECT_EQ(made[again->GetPid()], 2);
  EXPECT_EQ(made[ignored->GetPid()], 1);
  EXPECT_EQ(manager.RunningPids(), std::vector<int>{again->GetPid()});
  fs::remove_all(again->GetThumbnailPath());
  controllers.at(again->GetPid())->Answer();
  QCoreApplication::processEvents();
  EXPECT_TRUE(fs::is_regular_file(again->GetThumbnailPath()));
}

}  // namespace
