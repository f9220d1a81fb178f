// The image controller with the real manager and tasks on the test camera's
// picture: computes, saves and reloads both stacks, and hands the
// perspective turn from one controller to the next.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

using namespace TasksTest;
using StepState = ImageController::StepState;

TEST(ImageControllerCourseTest, ComputesSavesAndReloadsBothStacks) {
  Rig rig;
  const std::int64_t start = rig.manager->State().freeMemory;
  const PictureHandle picture = rig.AddPicture("IMG_0050.lfp", BasicPicture().metadata, BasicPicture().raw);
  picture->SetParallaxEnabled(true);
  auto first = std::make_unique<ImageControllerPeer>(rig.manager, picture, 0);
  first->SetOutputSize(96, 96);
  QSignalSpy saved(first.get(), &ImageController::StackCacheCompleted);
  QSignalSpy errors(first.get(), &ImageController::Error);
  // Another picture asks for its perspective views at the same time: the
  // turn goes to one, and to the other only once the first has its views.
  const PictureHandle other = rig.AddPicture("IMG_0051.lfp", BasicPicture().metadata, BasicPicture().raw);
  other->SetParallaxEnabled(true);
  auto waiting = std::make_unique<ImageControllerPeer>(rig.manager, other, 0);
  waiting->SetOutputSize(96, 96);
  QSignalSpy waitingDone(waiting.get(), &ImageController::ParallaxStackCompleted);
  first->Reprocess();
  first->RequestParallax();
  waiting->Reprocess();
  waiting->RequestParallax();
  float lastProgress = 0;
  bool progressFell = false;
  bool turnTooEarly = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const float progress = picture->GetProgress();
        if (progress + 1e-6f < lastProgress) progressFell = true;
        lastProgress = progress;
        // Whichever asks first: while one holds the turn, the other has no
        // views computed yet or all of them.
        const auto midway = [](const ImageControllerPeer& c) {
          return c.parallaxStack && !c.parallaxStack->images.empty() &&
                 c.parallaxStack->images.size() < c.uvSamples.size();
        };
        if ((waiting->holdsParallaxTurn && midway(*first)) || (first->holdsParallaxTurn && midway(*waiting)) ||
            (first->holdsParallaxTurn && waiting->holdsParallaxTurn))
          turnTooEarly = true;
        return (!saved.isEmpty() && !waitingDone.isEmpty()) || !errors.isEmpty();
      },
      600000));
  EXPECT_FALSE(turnTooEarly);
  EXPECT_EQ(waiting->parallaxStack->images.size(), waiting->uvSamples.size());
  ASSERT_TRUE(errors.isEmpty());
  EXPECT_FALSE(progressFell);
  EXPECT_EQ(first->parallaxState, StepState::Done);
  EXPECT_EQ(first->stackSaveState, StepState::Done);
  EXPECT_FLOAT_EQ(picture->GetProgress(), 1.0f);
  EXPECT_EQ(saved[0][1].toBool(), true);
  const std::size_t slices = first->refocusStack->images.size();
  const std::size_t views = first->parallaxStack->images.size();
  EXPECT_EQ(slices, first->lambdas.size());
  EXPECT_EQ(views, first->uvSamples.size());
  EXPECT_FALSE(first->holdsParallaxTurn);
  // The stack file holds the picture's master and both stacks, as the
  // picture files' own reader sees them.
  const json::Value written = Describe(picture->GetStackPath());
  const json::Value own = Describe(picture->GetLfpPath())["master"]["picture"]["accelerationArray"];
  ASSERT_TRUE(written["master"].is_object()) << json::Write(written);
  EXPECT_EQ(written["master"]["picture"]["accelerationArray"].size(), own.size() + 2) << "refocus and perspective";
  EXPECT_TRUE(std::filesystem::exists(picture->GetLowQualityStackPath()));

  // A second controller opens the stored stacks: low quality first, then full.
  picture->SetLfeMajorVersion(ImageController::GetEngineVersionMajor());
  auto second = std::make_unique<ImageControllerPeer>(rig.manager, picture, 1);
  QSignalSpy full(second.get(), &ImageController::HighQualityStackLoadCompleted);
  second->RequestStackLoad();
  bool lowQualityFirst = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        lowQualityFirst = lowQualityFirst || second->lowQualityShown;
        return !full.isEmpty();
      },
      60000));
  EXPECT_TRUE(lowQualityFirst);
  EXPECT_FALSE(second->lowQualityStackMissing);
  EXPECT_EQ(second->refocusStack->images.size(), slices);
  EXPECT_EQ(second->parallaxStack->images.size(), views);
  EXPECT_EQ(second->parallaxState, StepState::Done);

  for (auto* controller : {first.get(), second.get(), waiting.get()}) controller->CancelTasks();
  first.reset();
  second.reset();
  waiting.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.manager->State().tasks == 0; }, 60000));
  EXPECT_EQ(rig.manager->State().freeMemory, start);
}

// The refocus stack's block in a stack file: the reference of its chunk
// (the chunk's SHA-1).
std::string RefocusBlockRef(const std::filesystem::path& stackFile) {
  const json::Value written = Describe(stackFile);
  for (const json::Value& entry : written["master"]["picture"]["accelerationArray"]) {
    if (entry["type"] == "com.kelvo.acceleration.refocusStack")
      return json::AsString(entry["vendorContent"]["blockOfImages"]["blockOfImagesRef"]);
  }
  return {};
}

TEST(ImageControllerCourseTest, TurningOnPerspectiveShiftKeepsTheStoredRefocusBlock) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0060.lfp", BasicPicture().metadata, BasicPicture().raw);
  auto first = std::make_unique<ImageControllerPeer>(rig.manager, picture, 0);
  first->SetOutputSize(96, 96);
  QSignalSpy saved(first.get(), &ImageController::StackCacheCompleted);
  QSignalSpy errors(first.get(), &ImageController::Error);
  first->Reprocess();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isEmpty() || !errors.isEmpty(); }, 600000));
  ASSERT_TRUE(errors.isEmpty());
  const std::string block = RefocusBlockRef(picture->GetStackPath());
  ASSERT_FALSE(block.empty());
  first->CancelTasks();
  first.reset();

  // Perspective shift turned on later: the stored stacks are reused, and the
  // refocus stack is saved again beside the new perspective stack, as the
  // very stream that was stored rather than a second generation of it.
  picture->SetLfeMajorVersion(ImageController::GetEngineVersionMajor());
  picture->SetParallaxEnabled(true);
  auto second = std::make_unique<ImageControllerPeer>(rig.manager, picture, 0);
  second->SetOutputSize(96, 96);
  QSignalSpy savedAgain(second.get(), &ImageController::StackCacheCompleted);
  QSignalSpy errorsAgain(second.get(), &ImageController::Error);
  second->RequestParallax();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(savedAgain.begin(), savedAgain.end(), [](const QList<QVariant>& s) { return s[1].toBool(); }) ||
               !errorsAgain.isEmpty();
      },
      600000));
  ASSERT_TRUE(errorsAgain.isEmpty());
  EXPECT_EQ(second->parallaxState, StepState::Done);
  EXPECT_EQ(RefocusBlockRef(picture->GetStackPath()), block);
  second->CancelTasks();
  second.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.manager->State().tasks == 0; }, 60000));
}

}  // namespace
