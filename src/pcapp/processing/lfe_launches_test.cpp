/*
 * Checks that the manager's launches build the right task, with the expected name, priorities,
 * memory reservation and wiring, without running it. RecordingManager catches a task where it
 * would be queued, and a table lists the launches with their expected values. For each row the
 * loop launches, inspects the caught task, emits its signals by hand through EmitDoneAndError and
 * compares what the client's slots recorded. The client's event list and the manager's task list
 * serve all rows, so both are emptied along the way.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

using namespace TasksTest;
using namespace LFEWorkers;

// Keeps the launched tasks, already wired to the client, instead of running
// them.
class RecordingManager : public LFEManager {
 public:
  using LFEManager::LFEManager;
  // Takes ownership of the raw pointer, so a recorded task is deleted when its entry goes. The
  // client is left out because the task's signals are already connected to it when it arrives
  // here.
  void QueueTask(int priorityClass, LFEWorker* task, int basePriority, QObject*, bool filterTask) override {
    launched.push_back({std::unique_ptr<LFEWorker>(task), priorityClass, basePriority, filterTask});
  }
  // The arguments of one QueueTask call, kept for comparison with a table row.
  struct Launched {
    std::unique_ptr<LFEWorker> task;
    int priorityClass;
    int basePriority;
    bool filterTask;
  };
  std::vector<Launched> launched;
};

// Emits the task's result signals once each, on this thread.
template <class Task>
void EmitDoneAndError(LFEWorker& worker) {
  // The cast to a reference throws std::bad_cast if the launch built a task of another class, so
  // it also checks the task's type.
  Task& task = dynamic_cast<Task&>(worker);
  // The signals differ in their parameters from class to class, so the choice must be made at
  // compile time: with a plain `if`, the calls in the other branches would have to compile for
  // this Task too. Null pointers and empty values are enough as arguments, since the expected
  // events hold just the slot names and the error flag.
  if constexpr (std::is_same_v<Task, LoadLightfield>) {
    emit task.Done(nullptr, nullptr, nullptr);
    emit task.Error(true, nullptr);
  } else if constexpr (std::is_same_v<Task, ComputeDepthMap> || std::is_same_v<Task, LoadDepthMap>) {
    emit task.Done(nullptr);
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, SaveDepthMap>) {
    emit task.Done(QString("target"));
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ComputeStackRefocusedImage>) {
    emit task.Done(QImage());
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, SelectLambdas>) {
    emit task.Done(std::vector<float>{1.0f});
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, LoadImageStack>) {
    emit task.Done(nullptr, nullptr, nullptr, QImage());
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, LoadRefocusStack>) {
    emit task.Done(nullptr, QImage());
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, LoadParallaxStack>) {
    emit task.Done(nullptr, nullptr);
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, SaveImageStack> || std::is_same_v<Task, SaveLowQualityImageStack>) {
    emit task.Done(QString("stack"));
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ComputeUVSamplesAndLambdaMap>) {
    emit task.Done(std::vector<LFE::NormPoint2F>{}, nullptr);
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ProcessEdofMultiViewChunk>) {
    emit task.Done(std::vector<QImage>{}, 2);
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ComputeViewParameters>) {
    emit task.Done(nullptr);
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ApplyRefocusPostFilter>) {
    // Emitted whether or not the task was launched with a preview. In the rows without one, this
    // shows that the signal is not connected.
    emit task.Preview(QImage());
    emit task.Done(std::vector<QImage>{}, std::vector<float>{});
    emit task.Error(true);
  } else if constexpr (std::is_same_v<Task, ApplyParallaxPostFilter>) {
    emit task.Preview(QImage());
    emit task.Done(std::vector<QImage>{}, std::vector<LFE::NormPoint2F>{});
    emit task.Error(true);
  } else {
    // Left for the three refocus tasks, which share these signatures and have Canceled where the
    // others have Error.
    emit task.Done(QImage(), nullptr);
    emit task.Canceled(nullptr);
  }
}

TEST(LFELaunchesTest, EachLaunchBuildsItsTaskWithItsNamePriorityAndReservationAndWiresItsSlots) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0006.lfp", "{}", "raw");
  const std::string file = picture->GetLfpPath().string();
  // Has to be held by a shared_ptr, because the launches call shared_from_this.
  auto manager = std::make_shared<RecordingManager>(nullptr, rig.pool, 100);
  Client client;
  // SLOT turns a signature into a string that Qt matches at run time, so a misspelt parameter type
  // would compile and show up here as a missing event.
  const char* const error = SLOT(SlotError(bool));
  const char* const tileDone = SLOT(SlotTile(QImage, SharedRefocusTilePtr));
  const char* const tileCanceled = SLOT(SlotTileCanceled(SharedRefocusTilePtr));
  const auto tile = std::make_shared<RefocusTile>();
  // A value that no other kind of row expects, so the refocus rows show that the priority comes
  // from the tile.
  tile->priority = 250;

  // One launch and what it should lead to. `filterTask` comes last with a default, so that the
  // filter rows alone have to set it.
  struct Row {
    const char* what;
    // The lambdas capture the locals of this test by reference, which holds because the loop below
    // runs them before the test returns.
    std::function<void()> launch;
    std::function<void(LFEWorker&)> emitResults;
    std::string name;
    int basePriority;
    std::int64_t reservation;
    std::vector<std::string> events;
    bool filterTask = false;
  };
  const std::vector<std::string> doneAndError = {"Done", "Error(true)"};
  const std::vector<std::string> doneAndCanceled = {"Done", "Canceled"};
  const std::vector<std::string> previewDoneAndError = {"Preview", "Done", "Error(true)"};
  const char* const preview = SLOT(SlotPreview(QImage));
  const char* const refocusFiltered = SLOT(SlotFilteredRefocus(std::vector<QImage>, std::vector<float>));
  const char* const parallaxFiltered = SLOT(SlotFilteredParallax(std::vector<QImage>, std::vector<LFE::NormPoint2F>));
  // Stacks of 3 and 5 images: a save reserves for the larger.
  auto stack3 = std::make_shared<LFEIO::QRefocusStack>(4, 4, 0.0f, -1);
  // The images stay null; their number is all that the reservation needs.
  stack3->images.resize(3);
  auto parallax5 = std::make_shared<LFEIO::QEdofParallaxStack>(4, 4, -1);
  parallax5->images.resize(5);
  const Row rows[] = {
      {"LoadLightfield",
       [&] {
         // No name is passed, so the row expects the picture's own file path.
         manager->LaunchLoadLightfield(
             picture, &client, SLOT(SlotLightfield(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr)),
             SLOT(SlotLightfieldError(bool, SharedDemodStatusPtr)), 1);
       },
       EmitDoneAndError<LoadLightfield>, file, 100, 215168000, doneAndError},
      {"ComputeDepthMap",
       [&] {
         manager->LaunchComputeDepthMap(nullptr, nullptr, "P", &client, SLOT(SlotDepth(SharedDepthStatePtr)), error, 1);
       },
       EmitDoneAndError<ComputeDepthMap>, "P", 120, 45738000, doneAndError},
      {"SaveDepthMap",
       [&] { manager->LaunchSaveDepthMap(nullptr, "target", picture, &client, SLOT(SlotPath(QString)), error, 1); },
       EmitDoneAndError<SaveDepthMap>, file, 270, 0, doneAndError},
      {"LoadDepthMap",
       [&] { manager->LaunchLoadDepthMap("depth", "P", &client, SLOT(SlotDepth(SharedDepthStatePtr)), error, 1); },
       EmitDoneAndError<LoadDepthMap>, "P", 120, 45738000, doneAndError},
      {"fast refocus", [&] { manager->LaunchRefocus(tile, 1, "P", &client, tileDone, tileCanceled, 1); },
       EmitDoneAndError<ComputeRefocusedImageFast>, "P", 250, 37324800, doneAndCanceled},
      {"blended refocus", [&] { manager->LaunchRefocus(tile, 2, "P", &client, tileDone, tileCanceled, 1); },
       EmitDoneAndError<ComputeBlendedRefocusedImage>, "P", 250, 43156800, doneAndCanceled},
      {"extended depth of field", [&] { manager->LaunchRefocus(tile, 3, "P", &client, tileDone, tileCanceled, 1); },
       EmitDoneAndError<ComputeEDOFImage>, "P", 250, 95398400, doneAndCanceled},
      {"refocus without its canceled slot",
       [&] { manager->LaunchRefocus(tile, 2, "P", &client, tileDone, nullptr, 1); },
       EmitDoneAndError<ComputeBlendedRefocusedImage>,
       "P",
       250,
       43156800,
       {"Done"}},
      {"ComputeStackRefocusedImage",
       [&] {
         manager->LaunchComputeStackRefocusedImage(nullptr, 1.5f, 40, 30, "P", &client, SLOT(SlotImage(QImage)), error,
                                                   1);
       },
       EmitDoneAndError<ComputeStackRefocusedImage>, "P", 260, 4665600, doneAndError},
      {"SelectLambdas",
       [&] { manager->LaunchSelectLambdas(nullptr, "P", &client, SLOT(SlotLambdas(std::vector<float>)), error, 1); },
       EmitDoneAndError<SelectLambdas>, "P", 130, 0, doneAndError},
      {"LoadImageStack",
       [&] {
         // With perspective views included, the expected 171460800 bytes are the sum of the two
         // full-quality rows that follow, 41990400 and 129470400.
         manager->LaunchLoadImageStack(
             "stack", "P", true, &client,
             SLOT(SlotStacks(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr, SharedViewParameterPtr, QImage)),
             error, 1);
       },
       EmitDoneAndError<LoadImageStack>, "P", 500, 171460800, doneAndError},
      {"LoadRefocusStack",
       [&] {
         manager->LaunchLoadRefocusStack("stack", "P", &client, SLOT(SlotRefocusStack(SharedQRefocusStackPtr, QImage)),
                                         error, 1, false);
       },
       EmitDoneAndError<LoadRefocusStack>, "P", 500, 41990400, doneAndError},
      {"LoadRefocusStack of low quality",
       [&] {
         // The same call as in the row before except for the last argument, which brings the
         // reservation from 41990400 bytes down to 0.
         manager->LaunchLoadRefocusStack("stack", "P", &client, SLOT(SlotRefocusStack(SharedQRefocusStackPtr, QImage)),
                                         error, 1, true);
       },
       EmitDoneAndError<LoadRefocusStack>, "P", 500, 0, doneAndError},
      {"LoadParallaxStack",
       [&] {
         manager->LaunchLoadParallaxStack("stack", "P", &client,
                                          SLOT(SlotParallaxStack(SharedQEdofParallaxStackPtr, SharedViewParameterPtr)),
                                          error, 1, false);
       },
       EmitDoneAndError<LoadParallaxStack>, "P", 500, 129470400, doneAndError},
      {"LoadParallaxStack of low quality",
       [&] {
         // Low quality drops the reservation here as well, from 129470400 bytes to 0.
         manager->LaunchLoadParallaxStack("stack", "P", &client,
                                          SLOT(SlotParallaxStack(SharedQEdofParallaxStackPtr, SharedViewParameterPtr)),
                                          error, 1, true);
       },
       EmitDoneAndError<LoadParallaxStack>, "P", 500, 0, doneAndError},
      {"SaveImageStack",
       [&] {
         // The larger stack counts, not the sum: max(3, 5) = 5 images, hence 5 * 3499200 =
         // 17496000 bytes. The expected name is the full-quality path, although a low-quality path
         // and a picture are passed too.
         manager->LaunchSaveImageStack(stack3, parallax5, nullptr, "full-stk.lfp", "low-stk.lfp", picture, &client,
                                       SLOT(SlotPath(QString)), error, 1);
       },
       EmitDoneAndError<SaveImageStack>, "full-stk.lfp", 270, 5 * 3499200, doneAndError},
      {"SaveLowQualityImageStack",
       [&] {
         // Without a parallax stack the 3 refocus images decide, so the null pointer must not be
         // followed when the reservation is worked out.
         manager->LaunchSaveLowQualityImageStack(stack3, nullptr, nullptr, "low-stk.lfp", picture, &client,
                                                 SLOT(SlotPath(QString)), error, 1);
       },
       EmitDoneAndError<SaveLowQualityImageStack>, "low-stk.lfp", 270, 3 * 3499200, doneAndError},
      {"ComputeUVSamplesAndLambdaMap",
       [&] {
         manager->LaunchComputeUVSamplesAndLambdaMap(
             nullptr, nullptr, "P", {1.0f}, 40, 30, &client,
             SLOT(SlotViewpoints(std::vector<LFE::NormPoint2F>, SharedLambdaMapPtr)), error, 1);
       },
       EmitDoneAndError<ComputeUVSamplesAndLambdaMap>, "P", 140, 86067200, doneAndError},
      {"ProcessEdofMultiViewChunk",
       [&] {
         // Seven viewpoints but the range 2 to 5, so the reservation has to follow the chunk: 5 -
         // 2 = 3 views, neither 4, as with an inclusive end, nor 7.
         manager->LaunchProcessEdofMultiViewChunk(nullptr, nullptr, "P", std::vector<LFE::NormPoint2F>(7), nullptr,
                                                  nullptr, 40, 30, 2, 5, &client,
                                                  SLOT(SlotChunk(std::vector<QImage>, int)), error, 1);
       },
       EmitDoneAndError<ProcessEdofMultiViewChunk>, "P", 150, 3 * 93312000, doneAndError},
      {"ComputeViewParameters",
       [&] {
         manager->LaunchComputeViewParameters(nullptr, nullptr, "P", 40, 30, 0.5f, &client,
                                              SLOT(SlotViewParameters(SharedViewParameterPtr)), error, 1);
       },
       EmitDoneAndError<ComputeViewParameters>, "P", 160, 0, doneAndError},
      {"ApplyRefocusPostFilter with preview",
       [&] {
         // The stack is empty, yet the task is still queued with its 629145600 bytes.
         manager->LaunchApplyRefocusPostFilter(nullptr, "P", {}, true, 0.0f, "pop", &client, preview, refocusFiltered,
                                               error, 1);
       },
       EmitDoneAndError<ApplyRefocusPostFilter>, "P", 300, 629145600, previewDoneAndError, true},
      {"ApplyRefocusPostFilter without preview",
       [&] {
         // The preview slot is passed although the flag is false, so the missing Preview event
         // shows that the flag decides and not the pointer.
         manager->LaunchApplyRefocusPostFilter(nullptr, "P", {}, false, 0.0f, "pop", &client, preview,
                                               refocusFiltered, error, 1);
       },
       EmitDoneAndError<ApplyRefocusPostFilter>, "P", 300, 629145600, doneAndError, true},
      {"ApplyParallaxPostFilter with preview",
       [&] {
         manager->LaunchApplyParallaxPostFilter(nullptr, "P", {}, true, 0.0f, 0.0f, "pop", &client, preview,
                                                parallaxFiltered, error, 1);
       },
       EmitDoneAndError<ApplyParallaxPostFilter>, "P", 300, 629145600, previewDoneAndError, true},
      {"ApplyParallaxPostFilter without preview",
       [&] {
         // Here too the flag alone has to keep the Preview signal from the client.
         manager->LaunchApplyParallaxPostFilter(nullptr, "P", {}, false, 0.0f, 0.0f, "pop", &client, preview,
                                                parallaxFiltered, error, 1);
       },
       EmitDoneAndError<ApplyParallaxPostFilter>, "P", 300, 629145600, doneAndError, true},
  };
  for (const Row& row : rows) {
    // Adds the row's label to failure messages, which would otherwise all point at the same lines
    // of this loop.
    SCOPED_TRACE(row.what);
    row.launch();
    // An ASSERT, since the next line reads element 0: if nothing was queued, the test stops here
    // instead of reading past the end.
    ASSERT_EQ(manager->launched.size(), 1u);
    const RecordingManager::Launched& launch = manager->launched[0];
    EXPECT_EQ(launch.task->name, row.name);
    EXPECT_EQ(launch.basePriority, row.basePriority);
    EXPECT_EQ(launch.task->reservedPeakMemory, row.reservation);
    EXPECT_EQ(launch.priorityClass, 1);
    EXPECT_EQ(launch.filterTask, row.filterTask);
    // Compares the pointers, so the task must refer to this very manager.
    EXPECT_EQ(launch.task->manager, manager);
    // Drops the events of the row before, so that the comparison below sees those of this task
    // alone.
    client.events.clear();
    // The events are compared right after this call with no event loop in between, so the slots
    // have to run during the emission.
    row.emitResults(*launch.task);
    EXPECT_EQ(client.events, row.events);
    // Deletes the task and ends the life of the `launch` reference. Without it the size check
    // would fail from the second row on.
    manager->launched.clear();
  }
}

}  // namespace
