// Scripted courses of the image controller's processing: its steps, their
// order and failures, stored stacks, progress and held memory.

#include "pcapp/processing/image_controller.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/image_controller_test_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/processing/refocus_tile.h"
#include "util/util_test_support.h"

namespace {

using namespace ImageControllerTest;

// Construction alone starts no work and holds no memory. The parallax range checked here is the
// same one that TakeParallaxStack falls back to when there are no views.
TEST(ImageControllerTest, StartsIdleWithTheGivenDefaults) {
  Course course(0);
  ImageControllerPeer& c = *course.controller;
  EXPECT_TRUE(course.manager->launched.empty());
  EXPECT_EQ(c.outputSize, LFE::SizeI(1080, 1080));
  EXPECT_EQ(c.lambdaAnimation->duration(), 400);
  EXPECT_EQ(c.lambdaAnimation->propertyName(), "lambda");
  EXPECT_EQ(c.lambdaAnimation->targetObject(), &c);
  EXPECT_EQ(c.thumbnailLambda, -2.0f);
  EXPECT_EQ(c.chunkSize, 8);
  EXPECT_EQ(c.parallaxRange, (std::array<float, 7>{-0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0}));
  EXPECT_EQ(ImageController::GetEngineVersionMajor(), 11);
  EXPECT_EQ(ImageController::GetEngineVersionMinor(), 0);
  EXPECT_EQ(c.heldMemory, 0);
}

// Zero progress is what a cancelled controller reports. An idle one that was never asked for
// anything reports 0.0001 instead, so the two can be told apart.
TEST(ImageControllerTest, ProgressWithNothingRequestedOrWhenCancelled) {
  Course course;
  course.controller->UpdateProgress();
  EXPECT_FLOAT_EQ(course.picture->GetProgress(), 0.0001f);
  course.controller->Reprocess();
  EXPECT_GT(course.picture->GetProgress(), 0.0f);
  course.controller->CancelTasks();
  // The request made above still stands, yet after CancelTasks the update gives exactly 0.
  course.controller->UpdateProgress();
  EXPECT_EQ(course.picture->GetProgress(), 0.0f);
}

// Reprocess: light field, depth and its save, lambda selection, one slice per
// lambda (out of order), then the save to the plain files; the progress
// rises to 1 with partial credit for the slices, and the budget comes back.
TEST(ImageControllerTest, ReprocessComputesTheRefocusStackInOrder) {
  Course course(0);
  ImageControllerPeer& c = *course.controller;
  // The free budget is noted before any work and compared after the controller is gone, which
  // shows that each reservation was returned.
  const std::int64_t start = course.FreeBudget();
  std::vector<SharedQRefocusStackPtr> completed;
  QObject::connect(&c, &ImageController::StackCompleted, [&](SharedQRefocusStackPtr s) { completed.push_back(s); });

  c.Reprocess();
  // Starts at -1 so that a class that was not filled in cannot pass for class 0.
  int cls = -1;
  ASSERT_EQ(course.Kinds(), std::vector<std::string>{"LoadLightfield"});
  // Find leaves the worker in the launched list, while Take removes it; DeliverLightfield below
  // still needs it there.
  course.Find<LFEWorker>("LoadLightfield", &cls);
  EXPECT_EQ(cls, 0);
  const float initial = course.picture->GetProgress();
  course.DeliverLightfield();
  EXPECT_EQ(c.heldMemory, ImageController::kLightfieldReservation);
  EXPECT_EQ(course.Kinds(), std::vector<std::string>{"ComputeDepthMap"});
  course.Take<LFEWorkers::ComputeDepthMap>("ComputeDepthMap")->Done(Course::MakeDepth());
  EXPECT_EQ(course.Kinds(), std::vector<std::string>{"SaveDepthMap"}) << "the pump waits for the save";
  course.Take<LFEWorkers::SaveDepthMap>("SaveDepthMap")->Done("dm");
  ASSERT_EQ(course.Kinds(), std::vector<std::string>{"SelectLambdas"});
  // Three lambdas must lead to exactly three slice workers, launched together.
  course.Take<LFEWorkers::SelectLambdas>("SelectLambdas")->Done({-1.0f, 0.5f, 2.0f});
  ASSERT_EQ(course.Kinds(), (std::vector<std::string>(3, "ComputeBlendedRefocusedImage")));
  std::vector<LFEWorkers::ComputeBlendedRefocusedImage*> slices;
  for (int i = 0; i < 3; ++i)
    slices.push_back(course.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage"));
  EXPECT_EQ(slices[0]->tile->priority, 250);
  // A slice is computed as one tile over the whole 1080 by 1080 output.
  EXPECT_EQ(slices[0]->tile->region, LFE::RectangleI(0, 0, 1080, 1080));
  const float beforeSlices = course.picture->GetProgress();
  // The last slice is delivered first, so that the order of arrival differs from the order of the
  // lambdas.
  slices[2]->Done(Slice(), slices[2]->tile);
  const float oneSlice = course.picture->GetProgress();
  EXPECT_GT(oneSlice, beforeSlices) << "partial credit";
  EXPECT_GT(beforeSlices, initial);
  slices[0]->Done(Slice(), slices[0]->tile);
  // Two of three slices are in, and the stack must not be announced yet.
  EXPECT_TRUE(completed.empty());
  slices[1]->Done(Slice(), slices[1]->tile);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(c.refocusStackState, StepState::Done);
  // 2.0 was the third lambda but its slice came first, so it leads the list. Code reading the
  // stack cannot count on sorted lambdas, which is why UpdateMinStackLambda looks at each one.
  EXPECT_EQ(completed[0]->images[0].first, 2.0f) << "in arrival order";
  auto* save = course.Take<LFEWorkers::SaveImageStack>("SaveImageStack");
  ASSERT_NE(save, nullptr);
  // Computed stacks are unfiltered and go to the plain paths, unlike those saved by FinishFilter.
  EXPECT_EQ(save->path.toStdString(), course.picture->GetStackPath().string());
  EXPECT_EQ(save->lowQualityPath.toStdString(), course.picture->GetLowQualityStackPath().string());
  save->Done(save->path);
  EXPECT_FLOAT_EQ(course.picture->GetProgress(), 1.0f);
  // The light field is still held after the save, next to one stack image share.
  EXPECT_EQ(c.heldMemory, ImageController::kLightfieldReservation + ImageController::kStackImageReservation);
  course.controller.reset();
  EXPECT_EQ(course.FreeBudget(), start);
}

// The depth failures fall back or stop where they say; a selection without
// lambdas is reported instead of leaving a waiter for ever.
TEST(ImageControllerTest, FailuresOfTheRefocusCourse) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one drives a
    // fresh course up to its failure.
    void (*fail)(Course&);
    // The workers left over after the failure. It is empty in each case here: a failed step must
    // not start the next one.
    std::vector<std::string> launchedAfter;
    int errors;
    int stackErrors;
  };
  const Case cases[] = {
      {"light field fails",
       [](Course& c) { c.Take<LFEWorkers::LoadLightfield>("LoadLightfield")->Error(false, nullptr); },
       {},
       1,
       0},
      {"light field cancelled",
       [](Course& c) { c.Take<LFEWorkers::LoadLightfield>("LoadLightfield")->Error(true, nullptr); },
       {},
       0,
       0},
      {"depth computation fails",
       [](Course& c) {
         // The light field has to arrive first, because the depth computation is launched only
         // then.
         c.DeliverLightfield();
         c.Take<LFEWorkers::ComputeDepthMap>("ComputeDepthMap")->Error(false);
       },
       {},
       1,
       0},
      {"no lambdas",
       [](Course& c) {
         c.DeliverLightfield();
         c.DeliverDepth();
         // An empty selection is a successful result of the worker, so the controller itself has
         // to treat it as a failure. It reports StackError, not Error.
         c.Take<LFEWorkers::SelectLambdas>("SelectLambdas")->Done({});
       },
       {},
       0,
       1},
      {"a slice fails, later ones change nothing",
       [](Course& c) {
         c.DeliverLightfield();
         c.DeliverDepth();
         c.Take<LFEWorkers::SelectLambdas>("SelectLambdas")->Done({1.0f, 2.0f});
         auto* a = c.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage");
         auto* b = c.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage");
         // The first slice already dooms the stack. What the second one delivers afterwards, an
         // image and then a cancellation, must neither complete the stack nor raise a second
         // StackError.
         a->Canceled(a->tile);
         b->Done(Slice(), b->tile);
         b->Canceled(b->tile);
       },
       {},
       0,
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    // Measured separately for each case, since each failure leaves a different set of reservations
    // to be returned.
    const std::int64_t start = course.FreeBudget();
    int errors = 0;
    int stackErrors = 0;
    QObject::connect(course.controller.get(), &ImageController::Error, [&] { ++errors; });
    QObject::connect(course.controller.get(), &ImageController::StackError, [&] { ++stackErrors; });
    course.controller->Reprocess();
    test.fail(course);
    EXPECT_EQ(course.Kinds(), test.launchedAfter);
    EXPECT_EQ(errors, test.errors);
    EXPECT_EQ(stackErrors, test.stackErrors);
    // A waiter must not mistake the broken course for a finished stack.
    EXPECT_NE(course.controller->refocusStackState, StepState::Done);
    course.controller.reset();
    EXPECT_EQ(course.FreeBudget(), start);
  }
}

TEST(ImageControllerTest, AFailedDepthLoadFallsBackToComputing) {
  Course course;
  // The load is tried only for a depth file that has content and a picture whose major version is
  // the engine's, 11. Both are arranged here so that the load can then fail.
  std::ofstream(course.picture->GetDepthMapPath()) << "depth";
  course.picture->SetLfeMajorVersion(11);
  course.controller->RequestParallax();
  EXPECT_EQ(course.controller->depthLoadState, StepState::Running);
  EXPECT_EQ(course.controller->depthComputeState, StepState::None);
  course.Take<LFEWorkers::LoadDepthMap>("LoadDepthMap")->Error(false);
  // The load state goes back to None rather than to an error state, and the computation takes
  // over.
  EXPECT_EQ(course.controller->depthLoadState, StepState::None);
  EXPECT_EQ(course.controller->depthComputeState, StepState::Requested) << "waits for the light field";
  // The computation was already requested, so the arrival of the light field is enough to launch
  // it.
  course.DeliverLightfield();
  EXPECT_NE(course.Find<LFEWorker>("ComputeDepthMap"), nullptr);
}

// Which stored data a perspective request reuses.
TEST(ImageControllerTest, ParallaxRequestReusesStoredDataOnlyWhenItCan) {
  struct Case {
    const char* name;
    int version;
    const char* filter;
    bool depthFile;
    bool emptyDepthFile;
    // Compared in launch order, with LoadDepthMap last where it occurs; the final check of the
    // loop relies on that.
    std::vector<std::string> launched;
  };
  const Case cases[] = {
      {"version 11, no filter, depth file",
       11,
       "",
       true,
       false,
       {"LoadRefocusStack", "LoadParallaxStack", "LoadLightfield", "LoadDepthMap"}},
      {"version 11, no depth file", 11, "", false, false, {"LoadRefocusStack", "LoadParallaxStack", "LoadLightfield"}},
      {"version 11, empty depth file", 11, "", true, true, {"LoadRefocusStack", "LoadParallaxStack", "LoadLightfield"}},
      {"another version", 10, "", true, false, {"LoadLightfield"}},
      {"a filter", 11, "Crayon", true, false, {"LoadLightfield"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    course.picture->SetLfeMajorVersion(test.version);
    course.picture->SetPostFilter(test.filter);
    course.picture->SetParallaxEnabled(true);
    // Opening the stream creates the file even when nothing is written, which gives the empty file
    // of the third case.
    if (test.depthFile) std::ofstream(course.picture->GetDepthMapPath()) << (test.emptyDepthFile ? "" : "depth");
    course.controller->RequestParallax();
    EXPECT_EQ(course.Kinds(), test.launched);
    // A version other than 11 or a non-empty filter name rules out the stored stacks, so the
    // refocus stack has to be computed again.
    const bool recompute = test.version != 11 || *test.filter;
    EXPECT_EQ(course.controller->refocusStackState, recompute ? StepState::Requested : StepState::None);
    // The depth is either loaded or computed, not both: the compute state must be set exactly when
    // the launches do not end with LoadDepthMap.
    EXPECT_EQ(course.controller->depthComputeState != StepState::None, test.launched.back() != "LoadDepthMap");
  }
}

// A perspective request made before the depth holds back every later step.
TEST(ImageControllerTest, ParallaxBeforeDepthStopsThePassAtTheParallaxStep) {
  Course course;
  // Version 10 differs from the engine's 11, so stored stacks are not tried and the light field is
  // the only launch.
  course.picture->SetLfeMajorVersion(10);
  course.controller->RequestParallax();
  // Set by hand to have a later step that would be a candidate to run.
  course.controller->refocusFilterState = StepState::Requested;
  course.DeliverLightfield();
  course.Take<LFEWorkers::ComputeDepthMap>("ComputeDepthMap")->Error(false);
  EXPECT_EQ(course.controller->parallaxState, StepState::Requested);
  // The parallax step still waits for a depth that failed, and the pass stops there: the requested
  // filter step behind it is not launched.
  EXPECT_TRUE(course.Kinds().empty());
}

// The whole perspective course with its turn: a second controller waits,
// gets the turn when the first has all its views, and a failed chunk hands
// the turn on at once.
TEST(ImageControllerTest, PerspectiveTurnIsHandedOnWhenTheViewsAreInOrAChunkFails) {
  for (const bool failChunk : {false, true}) {
    SCOPED_TRACE(failChunk ? "a chunk fails" : "all views in");
    Course course;
    const std::int64_t start = course.FreeBudget();
    ImageControllerPeer& c = *course.controller;
    // Another version forces the views to be computed, as only a computation asks for the turn.
    course.picture->SetLfeMajorVersion(10);
    course.picture->SetParallaxEnabled(true);
    c.RequestParallax();
    course.DeliverLightfield();
    course.DeliverDepth();
    // A single lambda keeps the refocus part down to one slice.
    course.Take<LFEWorkers::SelectLambdas>("SelectLambdas")->Done({1.0f});
    auto* slice = course.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage");
    slice->Done(Slice(), slice->tile);
    EXPECT_EQ(course.Find<LFEWorker>("SaveImageStack"), nullptr) << "saved once the perspective stack is in";
    ASSERT_EQ(course.Kinds(), std::vector<std::string>{"ComputeUVSamplesAndLambdaMap"});
    // Ten views with a chunk size of 8 make two chunks: views 0 to 7, and views 8 and 9.
    std::vector<LFE::NormPoint2F> views(10);
    for (int i = 0; i < 10; ++i) views[i] = LFE::NormPoint2F(0.01f * i, 0);
    course.Take<LFEWorkers::ComputeUVSamplesAndLambdaMap>("ComputeUVSamplesAndLambdaMap")->Done(views, nullptr);
    EXPECT_TRUE(c.holdsParallaxTurn);

    // The second controller shares the manager and so competes for the same turn. Its samples and
    // stack are set by hand, which lets it queue up without going through its own light field and
    // depth.
    ImageControllerPeer waiting(course.manager, PictureHandle(new Picture(course.folder.Path() / "b.lfp")), 0);
    waiting.uvSamples = views;
    waiting.CreateParallaxStack();
    course.manager->RequestParallax(&waiting, "b");
    EXPECT_FALSE(waiting.holdsParallaxTurn);

    auto* first = course.Take<LFEWorkers::ProcessEdofMultiViewChunk>("ProcessEdofMultiViewChunk");
    auto* second = course.Take<LFEWorkers::ProcessEdofMultiViewChunk>("ProcessEdofMultiViewChunk");
    // A chunk worker carries the full list of viewpoints, not just its own two; its start index
    // picks its part.
    EXPECT_EQ(second->viewpoints.size(), 10u);
    if (failChunk) {
      first->Error(false);
      // One failed chunk discards the whole perspective stack, and the turn goes on without
      // waiting for the other chunk.
      EXPECT_EQ(c.parallaxStack, nullptr);
      second->Done(std::vector<QImage>(2, Slice()), 8);  // late: changes nothing
      EXPECT_EQ(course.Find<LFEWorker>("ComputeViewParameters"), nullptr);
    } else {
      // The second chunk is delivered first, with its start index 8, to show that chunks may
      // finish in either order.
      second->Done(std::vector<QImage>(2, Slice()), 8);
      // With 2 of 10 views in, the turn must not be passed on yet.
      EXPECT_TRUE(c.holdsParallaxTurn);
      first->Done(std::vector<QImage>(8, Slice()), 0);
      // The two images of the second chunk take places 0 and 1, so the first chunk starts at place
      // 2. Each image keeps its own viewpoint, which is what ties it to its view.
      EXPECT_EQ(c.parallaxStack->images[2].first, views[0]);
      course.Take<LFEWorkers::ComputeViewParameters>("ComputeViewParameters")->Done(nullptr);
      EXPECT_EQ(c.parallaxState, StepState::Done);
      // The save held back after the slice is launched now that both stacks are complete.
      EXPECT_NE(course.Find<LFEWorker>("SaveImageStack"), nullptr);
    }
    EXPECT_FALSE(c.holdsParallaxTurn);
    EXPECT_TRUE(waiting.holdsParallaxTurn);
    // The waiting controller now has the turn itself and must give it up before the manager can be
    // checked for being idle.
    waiting.CancelTasks();
    course.controller.reset();
    EXPECT_FALSE(course.manager->State().parallaxBusy);
    EXPECT_EQ(course.FreeBudget(), start);
  }
}

// Stored stacks: low quality first, then full; a missing low-quality file
// loads the full stacks at once and is written once afterwards.
TEST(ImageControllerTest, StoredStacksLoadInTwoPhases) {
  struct Case {
    const char* name;
    bool parallax;
    bool lowQualityMissing;
  };
  const Case cases[] = {{"both files", true, false},
                        {"low quality missing", true, true},
                        {"no parallax", false, false},
                        {"no parallax, low quality missing", false, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    const std::int64_t start = course.FreeBudget();
    ImageControllerPeer& c = *course.controller;
    course.picture->SetParallaxEnabled(test.parallax);
    int highQuality = 0;
    std::vector<bool> cacheCompleted;
    QObject::connect(&c, &ImageController::HighQualityStackLoadCompleted, [&] { ++highQuality; });
    QObject::connect(&c, &ImageController::StackCacheCompleted, [&](QString, bool p) { cacheCompleted.push_back(p); });
    c.RequestStackLoad();
    EXPECT_EQ(course.Kinds(), test.parallax ? (std::vector<std::string>{"LoadRefocusStack", "LoadParallaxStack"})
                                            : std::vector<std::string>{"LoadRefocusStack"});
    int cls = -1;
    auto* lqRefocus = course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack", &cls);
    // The preview load runs in class 1, set by StartStackLoad itself.
    EXPECT_EQ(cls, 1);
    EXPECT_TRUE(lqRefocus->lowQuality);
    EXPECT_EQ(lqRefocus->path.toStdString(), course.picture->GetCurrentLowQualityStackPath().string());
    // Only the refocus half fails. With parallax on, the perspective half still arrives, and the
    // phase must nevertheless count as missing.
    if (test.lowQualityMissing)
      lqRefocus->Error(false);
    else
      lqRefocus->Done(RefocusStack({0.5f, -1.5f}), QImage());
    if (test.parallax)
      course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(ParallaxStack({{0, 0}}), nullptr);
    EXPECT_EQ(c.lowQualityShown, !test.lowQualityMissing);
    // With the preview skipped the state stays None, so a failing full load would lead to a new
    // computation.
    EXPECT_EQ(c.refocusStackState, test.lowQualityMissing ? StepState::None : StepState::Done);
    auto* full = course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(full->lowQuality);
    // Three images against the preview's two, and a smaller lambda, -2.5 against -1.5, so that
    // values left over from the preview would show up in the checks below.
    full->Done(RefocusStack({0.5f, -2.5f, 1.0f}), QImage());
    // Without parallax the refocus stack alone ends the full phase; with it the signal waits for
    // the second load.
    EXPECT_EQ(highQuality, test.parallax ? 0 : 1);
    if (test.parallax)
      course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")
          ->Done(ParallaxStack({{-0.2f, -0.25f}, {0.3f, 0.25f}, {0, 0}}), nullptr);
    EXPECT_EQ(highQuality, 1);
    EXPECT_FALSE(c.lowQualityShown);
    EXPECT_EQ(c.storedStackState, StepState::Done);
    // Announced once for the whole load and not once per phase, with the flag telling whether
    // perspective views are held.
    EXPECT_EQ(cacheCompleted, std::vector<bool>{test.parallax});
    EXPECT_EQ(c.refocusStack->images.size(), 3u);
    if (test.parallax) {
      EXPECT_EQ(c.minStackLambda, -2.5f);
      EXPECT_EQ(c.parallaxState, StepState::Done);
      // The order is least x, greatest x, least y, greatest y, centre x, centre y, radius. Here x
      // = -0.2 lies nearest to 0 and sets the radius of 0.19.
      const std::array<float, 7> range{-0.2f, 0.3f, -0.25f, 0.25f, 0.05f, 0.0f, 0.19f};
      for (int i = 0; i < 7; ++i) EXPECT_NEAR(c.parallaxRange[i], range[i], 1e-6) << i;
    }
    const std::vector<std::string> lazy =
        test.lowQualityMissing ? std::vector<std::string>{"SaveLowQualityImageStack"} : std::vector<std::string>{};
    EXPECT_EQ(course.Kinds(), lazy);
    // Three refocus images, plus three views when parallax is on. The shares of the preview's two
    // images and one view are no longer included.
    EXPECT_EQ(c.heldMemory, ImageController::kStackImageReservation * (3 + (test.parallax ? 3 : 0)))
        << "replaced stacks give their share back";
    if (test.lowQualityMissing) {
      course.Take<LFEWorkers::SaveLowQualityImageStack>("SaveLowQualityImageStack")->Done("lq");
      EXPECT_FALSE(c.lowQualityStackMissing);
    }
    c.RequestStackLoad();  // a second load again replaces, never adds
    // Drops the second load's workers unanswered, so the controller is destroyed with its load
    // still unfinished and must return its budget all the same.
    course.manager->launched.clear();
    course.controller.reset();
    EXPECT_EQ(course.FreeBudget(), start);
  }
}

TEST(ImageControllerTest, AMissingFullStackReprocessesWhenNothingRan) {
  for (const bool parallax : {false, true}) {
    SCOPED_TRACE(parallax ? "parallax" : "no parallax");
    Course course;
    course.picture->SetParallaxEnabled(parallax);
    // The version matches the engine, so it is the failed load and not a mismatch that brings on
    // the computation.
    course.picture->SetLfeMajorVersion(11);
    course.controller->RequestStackLoad();
    // The preview's refocus load fails first; the next worker of the same name, taken further
    // down, is the full load.
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Error(false);
    if (parallax) course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Error(false);
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Error(false);
    // No phase ever completed, so refocusStackState was None when the full load failed, and
    // SlotStackLoadFailed went on to Reprocess.
    EXPECT_EQ(course.controller->refocusStackState, StepState::Requested);
    EXPECT_EQ(course.controller->parallaxState, parallax ? StepState::Requested : StepState::None);
    EXPECT_NE(course.Find<LFEWorker>("LoadLightfield"), nullptr);
  }
}

// The preview came from its file but the full stack did not: the picture is
// computed again rather than left on the preview for ever.
TEST(ImageControllerTest, AFullStackThatFailsAfterItsPreviewIsComputedAgain) {
  Course course;
  ImageControllerPeer& c = *course.controller;
  course.picture->SetParallaxEnabled(false);
  c.RequestStackLoad();
  // This marks the refocus state as Done, which by itself would make a later failure look
  // harmless.
  course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({0.5f, -1.5f}), QImage());
  ASSERT_TRUE(c.lowQualityShown);
  course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Error(false);
  // The stored load counts as over while the refocus stack is requested again, now as a
  // computation.
  EXPECT_EQ(c.storedStackState, StepState::Done);
  EXPECT_EQ(c.refocusStackState, StepState::Requested);
  EXPECT_NE(course.Find<LFEWorker>("LoadLightfield"), nullptr);
}

// The thumbnail waits for every step, then is cropped by the overscan.
TEST(ImageControllerTest, ThumbnailWaitsAndIsCroppedByTheOverscan) {
  struct Case {
    const char* name;
    bool parallax;
    float cameraOverscan;
    // A thumbnail that will be cropped is rendered at 1080 to leave enough pixels; one that needs
    // no crop is rendered at the final 300 directly.
    int renderWidth;
    QSize result;
  };
  const Case cases[] = {
      {"parallax, no view parameters: 1.05", true, 1.0f, 1080, QSize(300, 300)},
      {"camera overscan 1.2", false, 1.2f, 1080, QSize(300, 300)},
      {"no overscan: fitted, unchanged", false, 1.0f, 300, QSize(300, 300)},
      {"camera overscan 3: nothing left, uncropped", false, 3.0f, 1080, QSize(300, 300)},
      {"camera overscan NaN", false, std::nanf(""), 300, QSize(300, 300)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    course.picture->SetParallaxEnabled(test.parallax);
    course.picture->SetCameraOverscan(test.cameraOverscan);
    std::vector<QImage> thumbnails;
    QObject::connect(&c, &ImageController::ThumbnailReady, [&](QImage t) { thumbnails.push_back(t); });
    c.RequestThumbnailFromStack(1.0f);
    // Set by hand to stand for a filter still at work, which must hold the thumbnail back even
    // though the stack is ready.
    c.parallaxFilterState = StepState::Running;  // a step that still changes the stacks
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f}), QImage());
    // A null perspective stack and null view parameters still end the phase; the overscan then has
    // to come from a default.
    if (test.parallax) course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(nullptr, nullptr);
    EXPECT_EQ(c.refocusStackState, StepState::Done);
    EXPECT_EQ(course.Find<LFEWorker>("ComputeStackRefocusedImage"), nullptr);
    c.parallaxFilterState = StepState::Done;
    // Changing the state directly wakes nothing, so the pump is run by hand.
    c.UpdateTasks();
    int cls = -1;
    auto* render = course.Take<LFEWorkers::ComputeStackRefocusedImage>("ComputeStackRefocusedImage", &cls);
    ASSERT_NE(render, nullptr);
    // The thumbnail render goes out in class 0, although the course was not set up with an
    // explicit class.
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(render->width, test.renderWidth);
    QImage image(render->width, render->height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // A border as wide as the crop at 1.05 (27 pixels): blue must go.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (test.renderWidth == 1080 && (x < 27 || y < 27 || x >= 1053 || y >= 1053))
          image.setPixel(x, y, qRgb(0, 0, 255));
    render->Done(image);
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0].size(), test.result);
    if (test.parallax) {
      // A red corner shows that the blue border is gone. At 1.2 the crop is wider than the border,
      // and at 3 nothing is cropped, so the corner is checked only for the first case.
      EXPECT_EQ(thumbnails[0].pixel(0, 0), qRgb(255, 0, 0));
    }
    EXPECT_EQ(c.thumbnailState, StepState::Done);
  }
}

// The player hears of the stacks only while it shows this controller.
TEST(ImageControllerTest, ThePlayerRedrawsAfterEachPhaseOnlyWhenItShowsThePicture) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    Course course;
    RecordingPlayer player;
    // PlayerShowsThis depends on what the player says it is showing; without this the controller
    // must keep silent.
    if (shown) player.shown = course.controller->PlayerSource();
    course.application.player = &player;
    course.controller->RequestStackLoad();
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f}), QImage());
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f, 2.0f}), QImage());
    // The player is declared after the course and so destroyed before it. Clearing the pointer
    // keeps the controller's teardown from reaching a dead object.
    course.application.player = nullptr;
    // One pair of calls for the preview and one for the full stack.
    const std::vector<std::string> twice{"redraw", "static off", "redraw", "static off"};
    EXPECT_EQ(player.calls, shown ? twice : std::vector<std::string>{});
  }
}

// Unfiltered copies share nothing with the stacks they copy but the depth
// image, and each copy holds its share of the budget until it is replaced.
TEST(ImageControllerTest, UnfilteredCopiesComeFromMemoryOrFromThePlainFile) {
  struct Case {
    const char* name;
    bool parallax;
    // Written into stacksUnfiltered below, which decides whether memory may serve as the source.
    bool unfiltered;
    bool interactive;
    std::vector<std::string> launched;
    // Stack images held at the end: the copies loaded replace those made
    // in memory, and the stacks shown become copies of them unless the
    // filter was applied interactively.
    std::int64_t images;
  };
  // Counted in images. The first case has 2 shown and 2 copied. The second has 3 for each of four
  // stacks: refocus and perspective, shown and copied. The third has two refocus stacks of 3. The
  // last keeps its 2 shown images next to loaded copies of 3 and 3.
  const Case cases[] = {
      {"copied, no parallax", false, true, false, {}, 2 + 2},
      {"parallax without a stack in memory", true, true, false, {"LoadImageStack"}, 3 + 3 + 3 + 3},
      {"filtered stack in memory", false, false, false, {"LoadImageStack"}, 3 + 3},
      {"filtered, applied interactively", true, false, true, {"LoadImageStack"}, 2 + 3 + 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    const std::int64_t start = course.FreeBudget();
    ImageControllerPeer& c = *course.controller;
    course.picture->SetParallaxEnabled(test.parallax);
    c.RequestStackLoad();
    // Failing the preview leads straight to the full loads, so the two images held come from a
    // single load.
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Error(false);
    if (test.parallax) course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(nullptr, nullptr);
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f, 2.0f}), QImage());
    // Parallax can be enabled with no views in memory, which is the situation the second case
    // needs.
    if (test.parallax) course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(nullptr, nullptr);
    // Taking this worker also clears the list, so the later check of launches sees only those
    // caused by the unfiltered copies.
    course.Take<LFEWorkers::SaveLowQualityImageStack>("SaveLowQualityImageStack")->Error(true);  // logged only
    c.stacksUnfiltered = test.unfiltered;
    c.filterInteractive = test.interactive;
    c.unfilteredStacksState = StepState::Requested;
    // Runs the requested step, which goes through UseLoadedStacks.
    c.UpdateTasks();
    EXPECT_EQ(course.Kinds(), test.launched);
    if (!test.launched.empty()) {
      auto* load = course.Take<LFEWorkers::LoadImageStack>("LoadImageStack");
      EXPECT_EQ(load->path.toStdString(), course.picture->GetStackPath().string());
      // Three images instead of two, to tell a loaded stack from the one already in memory.
      load->Done(RefocusStack({1.0f, 2.0f, 3.0f}), ParallaxStack({{0, 0}, {0.1f, 0}, {0.2f, 0}}), nullptr, QImage());
    }
    EXPECT_EQ(c.unfilteredStacksState, StepState::Done);
    ASSERT_NE(c.unfilteredRefocusStack, nullptr);
    // The pointers must differ, since a filter rewrites the shown stack in place.
    EXPECT_NE(c.unfilteredRefocusStack, c.refocusStack);
    // The shown stack keeps its 2 images when nothing was loaded or the filter is interactive;
    // otherwise it becomes a copy of the loaded 3.
    EXPECT_EQ(c.refocusStack->images.size(), test.launched.empty() || test.interactive ? 2u : 3u);
    EXPECT_EQ(c.heldMemory, ImageController::kStackImageReservation * test.images);
    course.controller.reset();
    EXPECT_EQ(course.FreeBudget(), start);
  }
}

// A save while a filter step is pending waits for the filtered stacks;
// otherwise it completes the cache, and a failed save says so.
TEST(ImageControllerTest, StackSaveResults) {
  struct Case {
    const char* name;
    // The state of the perspective filter step at the moment the save ends.
    StepState filter;
    bool fail;
    StepState after;
    int completed;
    int errors;
  };
  const Case cases[] = {
      {"no filter pending", StepState::None, false, StepState::Done, 1, 0},
      {"filter pending", StepState::Requested, false, StepState::Requested, 0, 0},
      {"filter running", StepState::Running, false, StepState::Requested, 0, 0},
      {"save fails", StepState::None, true, StepState::Running, 0, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    int completed = 0;
    int errors = 0;
    QObject::connect(&c, &ImageController::StackCacheCompleted, [&](QString, bool) { ++completed; });
    QObject::connect(&c, &ImageController::StackCacheError, [&] { ++errors; });
    // Gives the save a stack to work on, sized and without images.
    c.CreateRefocusStack();
    c.SaveStacks(false);
    // Set after the save was launched, as when a filter is chosen while the file is being written.
    c.parallaxFilterState = test.filter;
    auto* save = course.Take<LFEWorkers::SaveImageStack>("SaveImageStack");
    EXPECT_EQ(save->path.toStdString(), course.picture->GetCurrentStackPath().string());
    if (test.fail)
      save->Error(false);
    else
      save->Done(save->path);
    EXPECT_EQ(c.stackSaveState, test.after);
    EXPECT_EQ(completed, test.completed);
    EXPECT_EQ(errors, test.errors);
  }
}

// Stored stacks come from files: odd results give the stated outcome, no crash.
TEST(ImageControllerTest, OddStoredStacksAreTakenSafely) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<LFE::NormPoint2F> points;
    // Least x, greatest x, least y and greatest y, the first four entries of parallaxRange.
    std::array<float, 4> extremes;
  };
  const Case cases[] = {
      {"all equal", {{0.1f, 0.1f}, {0.1f, 0.1f}}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {"a NaN coordinate after others", {{0.1f, -0.1f}, {nan, nan}}, {0.1f, 0.1f, -0.1f, -0.1f}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    course.picture->SetParallaxEnabled(true);
    c.RequestStackLoad();
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f}), QImage());
    course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(ParallaxStack(test.points), nullptr);
    // Compared exactly, since the extremes are coordinates passed on without any arithmetic.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.parallaxRange[i], test.extremes[i]) << i;
    // Empty full results keep what the first phase brought.
    course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({}), QImage());
    course.Take<LFEWorkers::LoadParallaxStack>("LoadParallaxStack")->Done(ParallaxStack({}), nullptr);
    EXPECT_EQ(c.refocusStack->images.size(), 1u);
    // The perspective state was already Done from the first phase, so TakeParallaxStack neither
    // replaces nor clears the stack when an empty one arrives.
    EXPECT_EQ(c.parallaxStack->images.size(), test.points.size());
    c.UpdateProgress();
    // Checked here because a NaN from a stored file could otherwise spread into the progress
    // shown.
    EXPECT_TRUE(std::isfinite(course.picture->GetProgress()));
  }
}

// The output is fitted into 1080 by 1080 as soon as either side is larger,
// keeping its shape; a size within the square is taken as it is.
TEST(ImageControllerTest, AnOutputSizeLargerOnEitherSideIsFittedIntoTheSquare) {
  struct Case {
    int width, height;
    LFE::SizeI expected;
  };
  const Case cases[] = {
      {2160, 540, {1080, 270}},   {540, 2160, {270, 1080}},   {1081, 1080, {1080, 1079}},
      {2160, 2160, {1080, 1080}}, {1080, 1080, {1080, 1080}}, {800, 600, {800, 600}},
  };
  // One controller goes through all sizes, so each call also has to replace what the previous one
  // set.
  Course course(0);
  ImageControllerPeer& c = *course.controller;
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
    c.SetOutputSize(test.width, test.height);
    EXPECT_EQ(c.outputSize, test.expected);
    // The display image has to follow the fitted size, not the size asked for.
    EXPECT_EQ(c.displayImage.size(), QSize(test.expected.width, test.expected.height));
  }
}

}  // namespace
