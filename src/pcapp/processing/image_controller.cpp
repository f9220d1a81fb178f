/*
 * Carries a picture's light field and depth map into a refocus stack, a perspective stack and a
 * thumbnail. Light field and depth feed a lambda selection; its lambdas become one refocus tile
 * each, or go into view positions, which wait for a turn at the manager before StartParallax cuts
 * them into chunks. The two stacks share that selection, so parallaxState decides where its result
 * goes. Slots store a result before they pump, because the pump tests the stored pointers as well
 * as the step states. Memory is booked by what holds it, and replacing a stack gives its share
 * back.
 */
#include "pcapp/processing/image_controller.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/version.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/refocus/parallax.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/internal/image_controller_steps.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/stack_controller.h"
#include "util/log.h"

namespace {

using StepState = ImageController::StepState;

using ImageControllerSteps::IsActive;
// A step that is merely Requested is not idle, so whatever waits for idleness also waits for work
// that has not started yet.
bool IsIdle(StepState state) { return state == StepState::None || state == StepState::Done; }
// Raises a step from None only, so one that is running or done is not started again. Callers that
// want a rerun assign Requested directly, as Reprocess does for the refocus stack.
void Request(StepState& state) {
  if (state == StepState::None) state = StepState::Requested;
}

// The refocus tiles of stack slices are queued at this priority.
constexpr int kStackSlicePriority = 250;

}  // namespace

// Inside the body, manager, picture and application name the parameters, which have been moved
// from, and not the members.
ImageController::ImageController(std::shared_ptr<LFEManager> manager, PictureHandle picture, std::int32_t priorityClass,
                                 std::shared_ptr<IApplicationHook> application, IPictureJobs* jobs)
    : ImageControllerSignals(std::move(manager)), picture(std::move(picture)), priorityClass(priorityClass),
      application(std::move(application)), jobs(jobs) {
  SetOutputSize(1080, 1080);
  // Qt finds the property by this string at run time: renaming the property in
  // ImageControllerSignals would still compile, but the animation would no longer drive it.
  lambdaAnimation = std::make_shared<QPropertyAnimation>(this, "lambda");
  lambdaAnimation->setDuration(400);
  connect(lambdaAnimation.get(), &QAbstractAnimation::finished, this, &ImageController::SlotAnimationFinished);
}

ImageController::~ImageController() {
  // The animation drives this object's property: it goes first.
  if (lambdaAnimation) lambdaAnimation->stop();
  lambdaAnimation.reset();
}

int ImageController::GetEngineVersionMajor() { return LFE::GetEngineVersionMajor(); }
int ImageController::GetEngineVersionMinor() { return LFE::GetEngineVersionMinor(); }


// --- memory --------------------------------------------------------------

void ImageController::Reserve(Holding holding, std::int64_t bytes) {
  // Zero and negative amounts are ignored, so a share can shrink only through Release.
  if (bytes <= 0) return;
  // Both books are kept even without a manager, so a later Release finds matching figures.
  held[holding] += bytes;
  heldMemory += bytes;
  if (manager) manager->ReserveMemory(bytes, true);
}

// Gives the whole share back in one call: after three perspective images kParallaxStack holds 3 *
// 4665600 = 13996800 bytes, and all of it goes. A second call finds 0 and does nothing.
void ImageController::Release(Holding holding) {
  const std::int64_t bytes = held[holding];
  if (bytes == 0) return;
  held[holding] = 0;
  heldMemory -= bytes;
  if (manager) manager->ReleaseMemory(bytes);
}

void ImageController::SetRefocusStack(SharedQRefocusStackPtr stack) {
  // Setting the same stack again keeps its share and the remembered blend. A new stack's memory is
  // not reserved here; that is left to the caller.
  if (stack != refocusStack) {
    Release(kRefocusStack);
    lastStackBlend = {};
  }
  refocusStack = std::move(stack);
}

void ImageController::SetParallaxStack(SharedQEdofParallaxStackPtr stack) {
  if (stack != parallaxStack) Release(kParallaxStack);
  parallaxStack = std::move(stack);
}

// --- picture ---------------------------------------------------------------

std::string ImageController::LfpName() const { return picture ? picture->GetLfpPath().string() : std::string(); }

bool ImageController::HasFilter() const { return picture && !picture->GetPostFilter().empty(); }

bool ImageController::ParallaxEnabled() const { return picture && picture->IsParallaxEnabled(); }

bool ImageController::DepthMapFileExists() const {
  if (!picture) return false;
  const std::filesystem::path path = picture->GetDepthMapPath();
  if (path.empty()) return false;
  std::error_code error;
  // The overloads taking an error code do not throw, so an unreadable path counts as no file. An
  // empty file counts as missing too, which makes the caller compute the depth.
  if (!std::filesystem::is_regular_file(path, error) || error) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size != 0;
}

// --- requests --------------------------------------------------------------

void ImageController::RequestStackLoad() {
  // Assigned rather than raised through Request, so stacks that were loaded before are loaded
  // again.
  storedStackState = StepState::Requested;
  UpdateTasks();
}

void ImageController::Reprocess() {
  // A stack still being worked on is left to finish; replacing it now would mix its late slices
  // into the new one.
  if (IsActive(refocusStackState)) return;
  // A light field or depth that is already done is kept: only the stack, its lambdas and the save
  // are run anew.
  Request(lightfieldState);
  Request(depthComputeState);
  if (HasFilter()) Request(refocusFilterState);
  CreateRefocusStack();
  refocusStackState = StepState::Requested;
  // The pump does not read this state; Requested here puts the step's weight into the progress
  // total before the selection starts.
  selectLambdasState = StepState::Requested;
  stackSaveState = StepState::Requested;
  UpdateProgress();
  UpdateTasks();
}

void ImageController::RequestParallax() {
  // Asking again, while the perspective stack is under way or after it is done, changes nothing.
  if (parallaxState != StepState::None) return;
  Request(lightfieldState);
  // Stored files serve only when the picture's major version equals the engine's and no filter is
  // set. Otherwise the refocus stack is computed afresh.
  const bool reuse = picture && picture->GetLfeMajorVersion() == GetEngineVersionMajor() && !HasFilter();
  if (reuse) {
    if (storedStackState == StepState::None && refocusStackState == StepState::None)
      storedStackState = StepState::Requested;
    // With a usable depth file depthLoadState becomes Requested and the computation below stays
    // out. Without one depthLoadState remains None and the computation is requested.
    if (depthLoadState == StepState::None && depthComputeState == StepState::None && DepthMapFileExists())
      depthLoadState = StepState::Requested;
  } else if (refocusStackState == StepState::None) {
    CreateRefocusStack();
    refocusStackState = StepState::Requested;
    if (HasFilter()) Request(refocusFilterState);
  }
  // Loading and computing the depth are alternatives. If the load fails, SlotDepthMapLoadError
  // requests the computation after all.
  if (depthLoadState == StepState::None) Request(depthComputeState);
  if (HasFilter()) Request(parallaxFilterState);
  CreateParallaxStack();
  parallaxState = StepState::Requested;
  selectLambdasState = StepState::Requested;
  uvSamplesState = StepState::Requested;
  viewParamsState = StepState::Requested;
  stackSaveState = StepState::Requested;
  UpdateTasks();
}

void ImageController::RequestThumbnail(float lambdaValue) {
  thumbnailLambda = lambdaValue;
  thumbnailState = StepState::Requested;
  // Raises no stack step, although the pump renders the thumbnail only once refocusStackState is
  // Done: the stack has to come from another request, such as Reprocess.
  Request(lightfieldState);
  UpdateTasks();
}

void ImageController::RequestThumbnailFromStack(float lambdaValue) {
  thumbnailLambda = lambdaValue;
  thumbnailState = StepState::Requested;
  // Unlike RequestStackLoad this does not repeat a load that is running or done; the thumbnail
  // then uses the stack at hand.
  Request(storedStackState);
  UpdateTasks();
}

void ImageController::CancelTasks() {
  // From here on UpdateProgress stores 0 for the picture, even when late results still pump.
  canceled = true;
  CancelOwnTasks();
}

void ImageController::CancelOwnTasks() {
  if (!manager) return;
  if (holdsParallaxTurn) {
    // Cleared before the call, so that a turn is handed on once.
    holdsParallaxTurn = false;
    manager->StartNextParallaxClient();
  }
  manager->CancelClientTasks(this);
}

void ImageController::StartParallax() {
  // While this is set the controller owes the manager one StartNextParallaxClient. The last chunk,
  // a failed chunk and CancelOwnTasks each pay it and clear the flag; a new way out must do the
  // same, or the pictures behind it keep waiting.
  holdsParallaxTurn = true;
  KLOG_INFO(TaskSupport::kModule, "Starting Parallax processing for %s.", LfpName().c_str());
  if (!manager) return;
  const auto count = static_cast<std::int32_t>(uvSamples.size());
  // Cuts the samples into half-open ranges: 20 samples with a chunkSize of 8 give 0 to 8, 8 to 16
  // and 16 to 20. chunkSize must stay above 0 or the loop would not end.
  for (std::int32_t first = 0; first < count && parallaxStack; first += chunkSize) {
    const std::int32_t end = std::min(first + chunkSize, count);
    manager->LaunchProcessEdofMultiViewChunk(lightfield, depth, LfpName(), uvSamples, lambdaMap, metadata,
                                             parallaxStack->displayWidth, parallaxStack->displayHeight, first, end,
                                             this, SLOT(SlotParallaxChunkFinished(std::vector<QImage>, int)),
                                             SLOT(SlotParallaxStackError(bool)), priorityClass);
  }
}

// --- the pump --------------------------------------------------------------

void ImageController::UpdateTasks() {
  // 1. Stored stacks.
  if (storedStackState == StepState::Requested) StartStackLoad();
  // 2. Unfiltered copies.
  if (unfilteredStacksState == StepState::Requested && !IsActive(storedStackState)) UseLoadedStacks();
  // 3. Light field.
  if (lightfieldState == StepState::Requested) {
    // Set before the launch, here and in the steps below, so that another pass of the pump cannot
    // launch the same step twice.
    lightfieldState = StepState::Running;
    if (manager)
      manager->LaunchLoadLightfield(
          picture, this, SLOT(SlotLoaded(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr)),
          SLOT(SlotLoadError(bool, SharedDemodStatusPtr)), priorityClass);
  }
  // 4. Depth load.
  if (depthLoadState == StepState::Requested) {
    depthLoadState = StepState::Running;
    if (manager)
      manager->LaunchLoadDepthMap(QString::fromStdString(picture ? picture->GetDepthMapPath().string() : ""), LfpName(),
                                  this, SLOT(SlotDepthMapLoaded(SharedDepthStatePtr)),
                                  SLOT(SlotDepthMapLoadError(bool)), priorityClass);
  }
  // 5. Thumbnail: only once the stack and every step that changes it are done.
  if (thumbnailState == StepState::Requested && refocusStackState == StepState::Done && IsIdle(parallaxState) &&
      IsIdle(refocusFilterState) && IsIdle(parallaxFilterState)) {
    thumbnailState = StepState::Running;
    GenerateThumbnail();
  }
  // 6. Depth computation.
  if (depthComputeState == StepState::Requested && lightfield) {
    // The condition asks for the light field itself and not for its step state, so one kept from
    // earlier work serves at once.
    depthComputeState = StepState::Running;
    if (manager)
      manager->LaunchComputeDepthMap(lightfield, metadata, LfpName(), this, SLOT(SlotDepthMap(SharedDepthStatePtr)),
                                     SLOT(SlotError(bool)), priorityClass);
  }
  // 7. Focus at a point.
  if (focusPending) FocusOnPoint();
  // 8. Refocused image, not while a filter replaces the stacks.
  if (refocusPending && !IsActive(refocusFilterState) && !IsActive(parallaxFilterState)) RenderRefocusedImage();
  // 9. All-in-focus image.
  if (edofPending && lightfield && depth && lambdaAnimation->state() != QAbstractAnimation::Running) {
    // The request stays pending while the lambda animation runs, so no all-in-focus tile is
    // launched for a depth that is still moving.
    edofPending = false;
    LaunchEdofTile();
  }
  // 10. Refocus stack.
  if (refocusStackState == StepState::Requested && depth && lightfield) {
    refocusStackState = StepState::Running;
    // The step begins with the lambdas; SlotLambdasCompleted launches the slices, and the step
    // stays Running until the last of them is in.
    LaunchLambdaSelection();
  }
  // 11. Perspective stack; without a depth nothing after it may start.
  if (parallaxState == StepState::Requested) {
    if (!depth) {
      // This return skips the last step of the pump, so the progress is stored here.
      UpdateProgress();
      return;
    }
    // The refocus stack must not be active: SlotLambdasCompleted takes a running parallaxState to
    // mean that the lambdas are for the perspective stack, so a selection still under way for the
    // refocus stack would lose its slices. Waiting also lets its lambdas be reused.
    if (lightfield && !IsActive(refocusStackState)) {
      parallaxState = StepState::Running;
      if (lambdas.empty())
        LaunchLambdaSelection();
      else
        LaunchViewPositions();
    }
  }
  // 12. Creative filters: the one of the mode the user applied it in first.
  if (depth && IsIdle(unfilteredStacksState) && stackSaveState != StepState::Running) {
    // With both filters requested and both stacks done, filterInPerspective blocks the first
    // condition until the perspective filter is Done, so that one goes first. Without the flag the
    // refocus filter goes first and the second condition waits until it is idle.
    const std::string filter = picture ? picture->GetPostFilter() : std::string();
    if (refocusFilterState == StepState::Requested && refocusStackState == StepState::Done &&
        !IsActive(parallaxState) && (!filterInPerspective || parallaxFilterState == StepState::Done))
      LaunchFilterRefocusStackTasks(filter);
    if (parallaxFilterState == StepState::Requested && parallaxState == StepState::Done &&
        !IsActive(refocusStackState) && (filterInPerspective || IsIdle(refocusFilterState)))
      LaunchFilterParallaxStackTasks(filter);
  }
  // 13.
  UpdateProgress();
}

void ImageController::LaunchLambdaSelection() {
  selectLambdasState = StepState::Running;
  if (manager)
    manager->LaunchSelectLambdas(depth, LfpName(), this, SLOT(SlotLambdasCompleted(std::vector<float>)),
                                 SLOT(SlotError(bool)), priorityClass);
}

void ImageController::LaunchViewPositions() {
  uvSamplesState = StepState::Running;
  const int width = parallaxStack ? parallaxStack->displayWidth : 0;
  const int height = parallaxStack ? parallaxStack->displayHeight : 0;
  if (manager)
    manager->LaunchComputeUVSamplesAndLambdaMap(
        lightfield, depth, LfpName(), lambdas, width, height, this,
        SLOT(SlotUVSamplesLambdaMapCompleted(std::vector<LFE::NormPoint2F>, SharedLambdaMapPtr)), SLOT(SlotError(bool)),
        priorityClass);
}

// --- progress --------------------------------------------------------------

void ImageController::UpdateProgress() {
  if (!picture) return;
  if (canceled) {
    picture->SetProgress(0);
    return;
  }
  struct Weighted {
    StepState state;
    double weight;
  };
  // Weights are relative and only steps that were asked for count. After Reprocess without a
  // filter, with light field, depth and lambdas done, the save requested and 5 of 10 slices in,
  // the total is 15 + 20 + 1 + 15 + 20 = 71 and the done part 15 + 20 + 1 + 10 = 46, about 0.65.
  const Weighted steps[] = {
      {lightfieldState, 15},   {storedStackState, 5},      {depthComputeState, 20}, {depthLoadState, 2},
      {stackSaveState, 15},    {unfilteredStacksState, 5}, {refocusFilterState, 5}, {parallaxFilterState, 25},
      {selectLambdasState, 1}, {uvSamplesState, 5},        {viewParamsState, 1},    {thumbnailState, 2},
  };
  double total = 0;
  double done = 0;
  for (const Weighted& step : steps) {
    if (step.state != StepState::None) total += step.weight;
    if (step.state == StepState::Done) done += step.weight;
  }
  // Partial credit for the images a step has so far; a count of 0 (or a
  // stack of unknown size) earns nothing rather than dividing by it.
  const auto partial = [](double weight, std::size_t images, std::size_t expected) {
    // Capped at 1, so surplus images cannot earn more than the step's weight.
    return images >= 1 && expected >= 1 ? weight * std::min(1.0, double(images) / double(expected)) : 0.0;
  };
  // A computed refocus stack counts 20 only when no stored stack was asked for; otherwise the
  // stored load's weight of 5 stands for it.
  if (storedStackState == StepState::None && refocusStackState != StepState::None) {
    total += 20;
    if (refocusStackState == StepState::Done)
      done += 20;
    else if (refocusStack && expectedSlices > 0)
      done += partial(20, refocusStack->images.size(), std::size_t(expectedSlices));
  }
  if (parallaxState != StepState::None) {
    total += 100;
    if (parallaxState == StepState::Done)
      done += 100;
    else if (parallaxStack)
      done += partial(100, parallaxStack->images.size(), uvSamples.size());
  }
  // Work without any finished part shows 0.0001, which keeps it apart from the 0 of a canceled
  // controller.
  picture->SetProgress(total > 0 && done > 0 ? float(done / total) : 0.0001f);
}

// --- light field and depth ---------------------------------------------------

void ImageController::SlotLoaded(SharedRgbHexLightfieldPtr newLightfield, SharedMetadataPtr newMetadata,
                                 SharedDemodStatusPtr status) {
  lightfieldState = StepState::Done;
  lightfield = std::move(newLightfield);
  metadata = std::move(newMetadata);
  demodStatus = std::move(status);
  emit DemodStatus(demodStatus ? *demodStatus : std::string());
  // A light field loaded again replaces the one held.
  Release(kLightfield);
  Reserve(kLightfield, kLightfieldReservation);
  UpdateTasks();
}

void ImageController::SlotLoadError(bool wasCanceled, SharedDemodStatusPtr status) {
  if (!wasCanceled) {
    emit DemodStatus(status ? *status : std::string());
    emit LoadError();
    emit Error();
  }
  UpdateTasks();
}

void ImageController::TakeDepth(SharedDepthStatePtr newDepth) {
  depth = std::move(newDepth);
  if (displayMode == 2 && depth) {
    emit DepthMapImageUpdated(depth->image);
    emit ImageUpdated(depth->image);
  }
}

void ImageController::SlotDepthMap(SharedDepthStatePtr newDepth) {
  // The depth is usable from here on, but this slot does not pump and the step stays Running until
  // the file is saved. A pump set off by another result may already start the steps that need the
  // depth.
  TakeDepth(std::move(newDepth));
  if (manager)
    manager->LaunchSaveDepthMap(depth, QString::fromStdString(picture ? picture->GetDepthMapPath().string() : ""),
                                picture, this, SLOT(SlotDepthMapSaved(QString)), SLOT(SlotError(bool)), priorityClass);
}

void ImageController::SlotDepthMapSaved(QString) {
  depthComputeState = StepState::Done;
  UpdateTasks();
}

void ImageController::SlotDepthMapLoaded(SharedDepthStatePtr newDepth) {
  TakeDepth(std::move(newDepth));
  depthLoadState = StepState::Done;
  UpdateTasks();
}

void ImageController::SlotDepthMapLoadError(bool wasCanceled) {
  if (!wasCanceled) {
    // Back to None, so the failed load leaves the progress total and can be requested again. The
    // computation needs the light field, hence both requests. A canceled load falls back on
    // nothing.
    depthLoadState = StepState::None;
    Request(lightfieldState);
    Request(depthComputeState);
  }
  UpdateTasks();
}

void ImageController::SlotError(bool wasCanceled) {
  if (!wasCanceled) emit Error();
  UpdateTasks();
}

// --- refocus stack -------------------------------------------------------------

void ImageController::SlotLambdasCompleted(std::vector<float> result) {
  lambdas = std::move(result);
  selectLambdasState = StepState::Done;
  // None of the ways out below pumps, so the progress is stored here.
  UpdateProgress();
  if (picture) {
    std::vector<LFE::LambdaCluster> clusters;
    clusters.reserve(lambdas.size());
    for (float value : lambdas) clusters.emplace_back(0, 0, value);
    // The light field does not enter the score, so the overload without it serves.
    const float score = TaskSupport::ClampQuality(
        LFE::Parallax::ComputeParallaxQuality(clusters, LFE::Configuration::GetDefaultConfiguration()));
    // The picture is written to disk only when the score has changed.
    if (score != picture->GetDepthScore()) {
      picture->SetDepthScore(score);
      picture->Save();
    }
  }
  // The perspective stack asked for these lambdas: they go on to the view positions, and no slices
  // are launched.
  if (parallaxState == StepState::Running) {
    LaunchViewPositions();
    return;
  }
  if (lambdas.empty()) {
    // No slice would ever come back to finish the stack: whoever waits for
    // it (a thumbnail, an export) hears of it now.
    emit StackError();
    return;
  }
  LaunchStackSlices();
}

void ImageController::LaunchStackSlices() {
  // Must equal the number of tiles launched below, since SlotRefocusedSlice closes the stack when
  // its image count reaches this figure. Hence the stack has to be empty at this point.
  expectedSlices = static_cast<std::int32_t>(lambdas.size());
  if (!manager || !refocusStack) return;
  for (float value : lambdas) {
    auto tile = std::make_shared<RefocusTile>();
    tile->id = 0;
    tile->priority = kStackSlicePriority;
    tile->lightfield = lightfield;
    tile->metadata = metadata;
    tile->depth = depth;
    tile->outputSize = LFE::SizeI(refocusStack->displayWidth, refocusStack->displayHeight);
    // The region covers the whole output, so one tile yields a complete slice.
    tile->region = LFE::RectangleI(0, 0, refocusStack->displayWidth, refocusStack->displayHeight);
    tile->lambda = value;
    manager->LaunchRefocus(tile, 2, LfpName(), this, SLOT(SlotRefocusedSlice(QImage, SharedRefocusTilePtr)),
                           SLOT(SlotStackError(SharedRefocusTilePtr)), priorityClass);
  }
}

void ImageController::SlotRefocusedSlice(QImage image, SharedRefocusTilePtr tile) {
  // Slices of a stack dropped after an error still arrive and are ignored.
  if (!refocusStack || !tile) return;
  // Images are appended as they come back, in whatever order; the tile carries the lambda that
  // belongs to its image.
  refocusStack->images.emplace_back(tile->lambda, std::move(image));
  const auto count = static_cast<std::int32_t>(refocusStack->images.size());
  emit StackProgress(expectedSlices > 0 ? float(count) / float(expectedSlices) : 1.0f);
  if (count == expectedSlices) {
    if (depth) refocusStack->depthImage = depth->depthMap;
    Reserve(kRefocusStack, kStackImageReservation);
    refocusStackState = StepState::Done;
    stacksUnfiltered = true;
    // If the perspective stack is still in work, SlotViewParamsCompleted does the saving, so the
    // stack that finishes last saves both.
    if (!IsActive(parallaxState)) SaveStacks(true);
    // Held back while a filter step is in play, because listeners would otherwise be given the
    // unfiltered stack as the finished one.
    if (refocusFilterState == StepState::None) emit StackCompleted(refocusStack);
  }
  UpdateTasks();
}

void ImageController::SlotStackError(SharedRefocusTilePtr) {
  if (!refocusStack) return;  // later slices of a dropped stack
  // One failed slice gives up the whole stack. Errors of its other slices then return at the check
  // above, so StackError goes out once for each stack.
  SetRefocusStack(nullptr);
  emit StackError();
}

// --- perspective stack ----------------------------------------------------------

void ImageController::SlotUVSamplesLambdaMapCompleted(std::vector<LFE::NormPoint2F> samples, SharedLambdaMapPtr map) {
  uvSamples = std::move(samples);
  lambdaMap = std::move(map);
  uvSamplesState = StepState::Done;
  Release(kViewPositions);
  Reserve(kViewPositions, kViewPositionsReservation);
  UpdateProgress();
  // No chunk is launched here: StartParallax does that once the manager gives this controller its
  // turn.
  if (manager) manager->RequestParallax(QPointer<LFEClient>(this), LfpName());
}

void ImageController::SlotParallaxChunkFinished(std::vector<QImage> images, int firstIndex) {
  if (!parallaxStack) return;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // firstIndex is the place of images[0] among the samples: a chunk of 4 images starting at 16
    // fills samples 16 to 19.
    const std::size_t index = std::size_t(firstIndex) + i;
    // The sign needs its own test: -1 becomes the largest size_t, and adding i = 1 wraps to 0,
    // which the range test alone would accept.
    if (firstIndex < 0 || index >= uvSamples.size()) break;
    parallaxStack->images.emplace_back(uvSamples[index], std::move(images[i]));
    Reserve(kParallaxStack, kStackImageReservation);
  }
  const std::size_t count = parallaxStack->images.size();
  emit ParallaxStackProgress(uvSamples.empty() ? 1.0f : float(count) / float(uvSamples.size()));
  UpdateProgress();
  // RequestParallax sets viewParamsState to Requested; once it is Running or Done, a further chunk
  // cannot launch the view parameters a second time.
  if (count >= uvSamples.size() && viewParamsState != StepState::Running && viewParamsState != StepState::Done) {
    if (holdsParallaxTurn) {
      // All views are in, so the turn is passed on before the view parameters are computed and the
      // next picture need not wait for them.
      holdsParallaxTurn = false;
      if (manager) manager->StartNextParallaxClient();
    }
    viewParamsState = StepState::Running;
    if (manager)
      manager->LaunchComputeViewParameters(
          lightfield, depth, LfpName(), parallaxStack->displayWidth, parallaxStack->displayHeight, lambda, this,
          SLOT(SlotViewParamsCompleted(SharedViewParameterPtr)), SLOT(SlotError(bool)), priorityClass);
  }
}

void ImageController::SlotParallaxStackError(bool wasCanceled) {
  if (!parallaxStack) return;  // later chunks of a dropped stack
  if (!wasCanceled) emit Error();
  // Gives back the memory booked for the images so far, and makes the remaining chunks, finished
  // or failed, return at their first check.
  SetParallaxStack(nullptr);
  emit StackError();
  // No chunk will finish the stack now: let the next picture compute its views.
  if (holdsParallaxTurn) {
    holdsParallaxTurn = false;
    if (manager) manager->StartNextParallaxClient();
  }
}

void ImageController::SlotViewParamsCompleted(SharedViewParameterPtr view) {
  viewParam = std::move(view);
  viewParamsState = StepState::Done;
  UpdateProgress();
  // The perspective stack counts as done only now, although its images were complete earlier,
  // because its view parameters belong to it.
  parallaxState = StepState::Done;
  // The counterpart of the save in SlotRefocusedSlice: with the refocus stack still in work, the
  // saving is left to that slot.
  if (!IsActive(refocusStackState) && refocusStack) SaveStacks(true);
  if (!HasFilter()) emit ParallaxStackCompleted(parallaxStack);
  UpdateTasks();
}

// --- thumbnail ---------------------------------------------------------------

void ImageController::GenerateThumbnail() {
  if (!refocusStack) return;
  const int width = refocusStack->displayWidth;
  const int height = refocusStack->displayHeight;
  int renderWidth = width;
  int renderHeight = height;
  const float cameraOverscan = picture ? picture->GetCameraOverscan() : 1.0f;
  // With overscan the image is rendered at the full stack size, because SlotThumbnail cuts the
  // margins away afterwards. Otherwise it is rendered directly at thumbnail size, and
  // cropThumbnail tells that slot to leave it whole.
  if (ParallaxEnabled() || cameraOverscan > 1.0f) {
    cropThumbnail = true;
  } else {
    FitSize(width, height, kThumbnailWidth, &renderWidth, &renderHeight);
    cropThumbnail = false;
  }
  if (manager)
    manager->LaunchComputeStackRefocusedImage(refocusStack, thumbnailLambda, renderWidth, renderHeight, LfpName(), this,
                                              SLOT(SlotThumbnail(QImage)), SLOT(SlotError(bool)), 0);
}

void ImageController::SlotThumbnail(QImage image) {
  thumbnailState = StepState::Done;
  QImage thumbnail = image;
  // A null image is passed on uncropped, so whoever waits for ThumbnailReady still gets an answer.
  if (cropThumbnail && !image.isNull()) {
    const float cameraOverscan = picture ? picture->GetCameraOverscan() : 1.0f;
    thumbnail = CroppedThumbnail(image, ThumbnailOverscan(ParallaxEnabled(), GetParallaxOverscan(), cameraOverscan));
  }
  emit ThumbnailReady(thumbnail);
  UpdateTasks();
}

// --- player ------------------------------------------------------------------

IPlayer* ImageController::Player() const { return application ? application->CurrentPlayer() : nullptr; }

void ImageController::RefreshPlayer() {
  IPlayer* const player = Player();
  if (!player) return;
  const IPlayerImageSource* source = PlayerSource();
  // Without this check a picture finishing in the background would redraw the player over the one
  // being shown.
  if (!source || !player->IsShowingPicture(source)) return;
  if (displayMode == 2) emit DepthMapImageUpdated(stackDepthImage);
  player->RedrawCurrentView();
  player->ShowStaticImage(false);
}
