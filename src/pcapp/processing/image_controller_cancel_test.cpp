// Two controllers of both priority classes on one manager with the real
// tasks, cancelled midway: what the thread checker watches of the image
// controller's work on the pools.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

using namespace TasksTest;
using StepState = ImageController::StepState;

// An interactive and a background controller on one manager, both cancelled
// midway: every task ends, the budget and the perspective turn come back.
TEST(ImageControllerCourseTest, TwoControllersCancelledMidway) {
  Rig rig;
  const std::int64_t start = rig.manager->State().freeMemory;
  std::vector<std::unique_ptr<ImageControllerPeer>> controllers;
  for (int priorityClass : {0, 1}) {
    const PictureHandle picture =
        rig.AddPicture("IMG_006" + std::to_string(priorityClass) + ".lfp", BasicPicture().metadata, BasicPicture().raw);
    picture->SetParallaxEnabled(true);
    controllers.push_back(std::make_unique<ImageControllerPeer>(rig.manager, picture, priorityClass));
    controllers.back()->SetOutputSize(96, 96);
  }
  for (auto& controller : controllers) {
    controller->Reprocess();
    controller->RequestParallax();
  }
  // Midway: once one of them computes its stack slices or views.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto& c : controllers)
          if (c->selectLambdasState == StepState::Done) return true;
        return false;
      },
      600000));
  // As their owners do: cancel, then let go. A cancelled controller still
  // pumps, so results that arrive before it goes would start new work.
  for (auto& controller : controllers) controller->CancelTasks();
  controllers.clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.manager->State().tasks == 0; }, 600000));
  EXPECT_FALSE(rig.manager->State().parallaxBusy);
  EXPECT_EQ(rig.manager->State().freeMemory, start);
}

}  // namespace
