// The image controller's stored stacks: empty stacks for computation, the
// two-phase load (low quality first, then full), the unfiltered copies that
// creative filters start from, the saves, and the perspective range and
// smallest stack lambda the player reads.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lfe/foundation/configuration.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/internal/image_controller_steps.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "util/log.h"

namespace {

using StepState = ImageController::StepState;

using ImageControllerSteps::IsActive;

// Gives the stored paths the string type that the manager's load and save calls take.
QString PathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The stacks' size for an output of `size`: 1080 on the longer side.
LFE::SizeI StackSize(const LFE::SizeI& size) {
  // For example, 800 by 400 has aspect 2 and gives 1080 by 540, so small outputs are scaled up
  // too; 1080 by 1920 has aspect 0.5625, and 607.5 is rounded down to 607 by 1080. A height of 0
  // counts as square.
  const float aspect = size.height != 0 ? float(size.width) / float(size.height) : 1.0f;
  // Written as a negation so that a NaN would be caught along with zero and negative values; each
  // of them gives the square.
  if (!(aspect > 0) || !std::isfinite(aspect)) return LFE::SizeI(1080, 1080);
  if (aspect >= 1.0f) return LFE::SizeI(1080, int(std::floor(1080.0f / aspect)));
  return LFE::SizeI(int(std::floor(1080.0f * aspect)), 1080);
}

// Read at each call, so a changed configuration applies to the next stack created.
int StackQuality() { return LFE::Configuration::GetDefaultConfiguration().StackJpegQuality; }

// Copies share the depth image and copy the image list.
SharedQRefocusStackPtr Copy(const SharedQRefocusStackPtr& stack) {
  // The stack must not be null. A list of its own is what matters here: the filter slots clear and
  // refill the shown stack's list in place, which would otherwise empty the unfiltered copy as
  // well.
  auto copy = std::make_shared<LFEIO::QRefocusStack>(stack->displayWidth, stack->displayHeight, stack->defaultLambda,
                                                     stack->traits.quality);
  copy->depthImage = stack->depthImage;
  copy->images = stack->images;
  copy->storedBlock = stack->storedBlock;
  return copy;
}

SharedQEdofParallaxStackPtr Copy(const SharedQEdofParallaxStackPtr& stack) {
  auto copy =
      std::make_shared<LFEIO::QEdofParallaxStack>(stack->displayWidth, stack->displayHeight, stack->traits.quality);
  copy->depthImage = stack->depthImage;
  copy->images = stack->images;
  copy->storedBlock = stack->storedBlock;
  return copy;
}

}  // namespace

// The new stack has its size, default lambda and quality but no images yet; the computed slices
// are added later.
void ImageController::CreateRefocusStack() {
  const LFE::SizeI size = StackSize(outputSize);
  SetRefocusStack(std::make_shared<LFEIO::QRefocusStack>(size.width, size.height, lambda, StackQuality()));
}

void ImageController::CreateParallaxStack() {
  const LFE::SizeI size = StackSize(outputSize);
  SetParallaxStack(std::make_shared<LFEIO::QEdofParallaxStack>(size.width, size.height, StackQuality()));
  // The old view parameters belong to the views just replaced and are computed anew with the new
  // ones.
  viewParam.reset();
}

// --- the two-phase load ------------------------------------------------------

void ImageController::StartStackLoad() {
  // Starts the first phase. Each phase ends through a pair of flags, one per stack, because the
  // two loads may finish in either order. The flags are reset before the first launch.
  emit readyForFilters(false);
  // Recorded at the start of the load: what a picture with a filter has stored is taken to be
  // filtered, and UseLoadedStacks will then not copy it as unfiltered.
  stacksUnfiltered = !HasFilter();
  storedStackState = StepState::Running;
  lqRefocusLoaded = false;
  lqParallaxLoaded = false;
  lowQualityStackMissing = false;
  UpdateFilterReadiness();
  // Without previews the first phase is skipped, and lowQualityStackMissing stays false, so no
  // low-quality file is written afterwards.
  if (!previewLowQualityStacks) {
    LaunchFullStackLoads();
    UpdateProgress();
    return;
  }
  const QString path = picture ? PathText(picture->GetCurrentLowQualityStackPath()) : QString();
  // Low-quality loads run in class 1 whatever the controller's own priorityClass is; the last
  // argument marks them as low quality.
  if (manager)
    manager->LaunchLoadRefocusStack(path, LfpName(), this,
                                    SLOT(SlotLowQualityRefocusStackLoaded(SharedQRefocusStackPtr, QImage)),
                                    SLOT(SlotLowQualityRefocusStackLoadFailed(bool)), 1, true);
  if (!ParallaxEnabled()) {
    // With parallax off there is nothing to wait for, and the refocus stack alone ends the phase.
    lqParallaxLoaded = true;
  } else if (manager) {
    manager->LaunchLoadParallaxStack(
        path, LfpName(), this,
        SLOT(SlotLowQualityParallaxStackLoaded(SharedQEdofParallaxStackPtr, SharedViewParameterPtr)),
        SLOT(SlotLowQualityParallaxStackLoadFailed(bool)), 1, true);
  }
  UpdateProgress();
}

void ImageController::SlotLowQualityRefocusStackLoaded(SharedQRefocusStackPtr stack, QImage depthImage) {
  TakeRefocusStack(std::move(stack), std::move(depthImage));
  lqRefocusLoaded = true;
  EndOfLowQualityPhase();
}

// Shared by both phases. An empty or null stack leaves the present one in place, so an empty full
// result does not wipe out the preview.
void ImageController::TakeRefocusStack(SharedQRefocusStackPtr stack, QImage depthImage) {
  if (stack && !stack->images.empty()) {
    SetRefocusStack(std::move(stack));
    // The reservation follows SetRefocusStack, which gives back the share of the stack it
    // replaces. A stack of 3 images then holds 3 shares, not 3 on top of the preview's 2.
    Reserve(kRefocusStack, kStackImageReservation * std::int64_t(refocusStack->images.size()));
  }
  stackDepthImage = std::move(depthImage);
  // In depth map mode the stored depth image fills in only while no computed depth exists.
  if (displayMode == 2 && !depth) emit ImageUpdated(stackDepthImage);
}

void ImageController::SlotLowQualityParallaxStackLoaded(SharedQEdofParallaxStackPtr stack,
                                                        SharedViewParameterPtr view) {
  TakeParallaxStack(std::move(stack), std::move(view));
  lqParallaxLoaded = true;
  EndOfLowQualityPhase();
}

void ImageController::SlotLowQualityRefocusStackLoadFailed(bool wasCanceled) {
  // A cancelled load sets no flag, so the phase does not end and no full load is started for work
  // that was called off.
  if (wasCanceled) return;
  lqRefocusLoaded = true;
  // A failure counts as finished, but it turns the end of this phase into a direct start of the
  // full loads and later causes the low-quality file to be written.
  lowQualityStackMissing = true;
  EndOfLowQualityPhase();
}

void ImageController::SlotLowQualityParallaxStackLoadFailed(bool wasCanceled) {
  if (wasCanceled) return;
  lqParallaxLoaded = true;
  lowQualityStackMissing = true;
  EndOfLowQualityPhase();
}

void ImageController::EndOfLowQualityPhase() {
  // Both loads call this, and the first one to finish returns here.
  if (!lqRefocusLoaded || !lqParallaxLoaded) return;
  // One missing half is enough to skip the preview. The refocus state is then not set to Done,
  // which lets SlotStackLoadFailed see that no usable stack is there.
  if (lowQualityStackMissing) {
    LaunchFullStackLoads();
    return;
  }
  // Must be set before UpdateFilterReadiness below, which would otherwise offer filters on the
  // preview stacks.
  lowQualityShown = true;
  storedStackState = StepState::Done;
  refocusStackState = StepState::Done;
  UpdateMinStackLambda();
  RefreshPlayer();
  UpdateProgress();
  UpdateFilterReadiness();
  UpdateTasks();
  // Comes last, after the preview has been shown and waiting steps have had their chance to run on
  // it.
  LaunchFullStackLoads();
}

void ImageController::LaunchFullStackLoads() {
  // Besides pairing the two loads, hqRefocusLoaded tells SlotStackLoadFailed whether the stack
  // held is still only the preview.
  hqRefocusLoaded = false;
  hqParallaxLoaded = false;
  const QString path = picture ? PathText(picture->GetCurrentStackPath()) : QString();
  if (manager)
    manager->LaunchLoadRefocusStack(path, LfpName(), this, SLOT(SlotStackLoaded(SharedQRefocusStackPtr, QImage)),
                                    SLOT(SlotStackLoadFailed(bool)), priorityClass, false);
  if (!ParallaxEnabled()) {
    hqParallaxLoaded = true;
  } else if (manager) {
    manager->LaunchLoadParallaxStack(path, LfpName(), this,
                                     SLOT(SlotParallaxStackLoaded(SharedQEdofParallaxStackPtr, SharedViewParameterPtr)),
                                     SLOT(SlotParallaxStackLoadFailed(bool)), priorityClass, false);
  }
}

void ImageController::SlotStackLoaded(SharedQRefocusStackPtr stack, QImage depthImage) {
  TakeRefocusStack(std::move(stack), std::move(depthImage));
  hqRefocusLoaded = true;
  EndOfFullPhase();
}

void ImageController::SlotParallaxStackLoaded(SharedQEdofParallaxStackPtr stack, SharedViewParameterPtr view) {
  TakeParallaxStack(std::move(stack), std::move(view));
  hqParallaxLoaded = true;
  EndOfFullPhase();
}

// Takes a loaded stack only when it has images, parallax is on and no perspective computation is
// under way. Otherwise the present stack is cleared if parallaxState is None and kept if it is
// Done or active. Null view parameters leave the old ones in place.
void ImageController::TakeParallaxStack(SharedQEdofParallaxStackPtr stack, SharedViewParameterPtr view) {
  const bool hasImages = stack && !stack->images.empty();
  if (hasImages && ParallaxEnabled() && !IsActive(parallaxState))
    SetParallaxStack(std::move(stack));
  else if (parallaxState == StepState::None)
    SetParallaxStack(nullptr);
  if (view) viewParam = std::move(view);
  if (parallaxStack && ParallaxEnabled()) {
    ComputeParallaxRange();
    if (!parallaxStack->images.empty()) {
      parallaxState = StepState::Done;
      // A stack kept from before already holds its share.
      if (held[kParallaxStack] == 0)
        Reserve(kParallaxStack, kStackImageReservation * std::int64_t(parallaxStack->images.size()));
    }
  } else {
    // Without perspective the range returns to its defaults with centre and radius 0, and the view
    // parameters to a neutral viewpoint with overscan 1, so values from earlier views do not
    // linger.
    parallaxRange = {-0.3f, 0.3f, -0.3f, 0.3f, 0.0f, 0.0f, 0.0f};
    if (viewParam) {
      viewParam->parallaxCoord = LFE::Point2F(0, 0);
      viewParam->parallaxLambda = 0;
      viewParam->parallaxOverscan = 1.0f;
    }
  }
}

void ImageController::SlotParallaxStackLoadFailed(bool wasCanceled) {
  if (wasCanceled) return;
  // The perspective views are optional: the phase ends without them, and StackCacheCompleted then
  // tells whether any are held.
  hqParallaxLoaded = true;
  EndOfFullPhase();
}

// Also receives failures of the unfiltered load. With a full stack in hand the failure is
// tolerated; with nothing, or only the preview, the picture is computed again from its light
// field.
void ImageController::SlotStackLoadFailed(bool wasCanceled) {
  if (wasCanceled) return;
  // A stack held from the preview alone stands in for nothing: kept, the
  // picture would stay on the preview for ever, its filters never ready.
  const bool onlyThePreview = lowQualityShown && !hqRefocusLoaded;
  if (refocusStackState != StepState::None && !onlyThePreview) {
    storedStackState = StepState::Done;
    UpdateFilterReadiness();
    return;
  }
  // The stored load is over, even though its preview is about to be replaced by computed slices.
  if (onlyThePreview) storedStackState = StepState::Done;
  Reprocess();
  if (ParallaxEnabled()) RequestParallax();
}

bool ImageController::ParallaxAvailable() const {
  // All four conditions are needed: Done alone can also stand with no stack, and a stack exists
  // while its views are still being computed.
  return ParallaxEnabled() && parallaxStack && !parallaxStack->images.empty() && parallaxState == StepState::Done;
}

void ImageController::EndOfFullPhase() {
  // The first of the two loads to finish returns here, as in the low-quality phase.
  if (!hqRefocusLoaded || !hqParallaxLoaded) return;
  // Cleared before UpdateFilterReadiness, which offers filters only once the preview is gone.
  lowQualityShown = false;
  emit readyForFilters(true);
  storedStackState = StepState::Done;
  refocusStackState = StepState::Done;
  emit StackCacheCompleted(picture ? PathText(picture->GetCurrentStackPath()) : QString(), ParallaxAvailable());
  UpdateMinStackLambda();
  RefreshPlayer();
  // The low-quality file is made from the full stacks just loaded, so the next load can show a
  // preview. It goes to the same path that the first phase tried to read.
  if (lowQualityStackMissing && manager)
    manager->LaunchSaveLowQualityImageStack(refocusStack, parallaxStack, viewParam,
                                            picture ? PathText(picture->GetCurrentLowQualityStackPath()) : QString(),
                                            picture, this, SLOT(SlotLazyLowQualityStackSaveCompleted(QString)),
                                            SLOT(SlotLazyLowQualityStackSaveError(bool)), priorityClass);
  UpdateProgress();
  UpdateFilterReadiness();
  UpdateTasks();
  // Emitted last, so listeners find the states, progress and waiting tasks already brought up to
  // date.
  emit HighQualityStackLoadCompleted();
}

void ImageController::SlotLazyLowQualityStackSaveCompleted(QString) { lowQualityStackMissing = false; }

void ImageController::SlotLazyLowQualityStackSaveError(bool wasCanceled) {
  // Only logged: the full stacks are loaded and in use, and the low-quality file merely speeds up
  // a later load.
  KLOG_ERROR(TaskSupport::kModule, "Error lazily saving low quality stack (%d)", wasCanceled ? 1 : 0);
}

// --- range and smallest lambda ----------------------------------------------------

void ImageController::ComputeParallaxRange() {
  constexpr float kLargest = std::numeric_limits<float>::max();
  float minX = kLargest;
  float maxX = -kLargest;
  float minY = kLargest;
  float maxY = -kLargest;
  for (const auto& [point, image] : parallaxStack->images) {
    // The running value has to stay the first argument: std::min and std::max return it when the
    // comparison with a NaN is false, so a NaN coordinate is passed over.
    minX = std::min(minX, point.x);
    maxX = std::max(maxX, point.x);
    minY = std::min(minY, point.y);
    maxY = std::max(maxY, point.y);
  }
  // The radius is the distance from 0 to the nearest extreme, less a margin of 0.01. With x from
  // -0.2 to 0.3 and y from -0.25 to 0.25 the centre is 0.05, 0 and the radius 0.2 - 0.01 = 0.19.
  const float radius = std::min({std::fabs(minX), std::fabs(maxX), std::fabs(minY), std::fabs(maxY)}) - 0.01f;
  parallaxRange = {minX, maxX, minY, maxY, (minX + maxX) / 2, (minY + maxY) / 2, radius};
}

void ImageController::UpdateMinStackLambda() {
  // Without a perspective stack the former value stays. With one, but with no refocus images, the
  // result is the largest float.
  if (!parallaxStack || !ParallaxEnabled()) return;
  float smallest = std::numeric_limits<float>::max();
  if (refocusStack)
    for (const auto& [value, image] : refocusStack->images) smallest = std::min(smallest, value);
  minStackLambda = smallest;
}

// --- unfiltered copies ----------------------------------------------------------

void ImageController::UseLoadedStacks() {
  // Makes the unfiltered copies from memory when the stacks held are unfiltered, and loads them
  // from the plain file otherwise. Running is set first, so that the branches below only need to
  // set Done; where a load is started, SlotOriginalStackLoaded does that.
  unfilteredStacksState = StepState::Running;
  if (refocusStack && stacksUnfiltered) {
    // The old copy's share is given back before the new one is reserved, so that replacing a copy
    // does not count twice.
    Release(kUnfilteredRefocus);
    unfilteredRefocusStack = Copy(refocusStack);
    Reserve(kUnfilteredRefocus, kStackImageReservation * std::int64_t(unfilteredRefocusStack->images.size()));
    if (parallaxStack) {
      Release(kUnfilteredParallax);
      unfilteredParallaxStack = Copy(parallaxStack);
      Reserve(kUnfilteredParallax, kStackImageReservation * std::int64_t(unfilteredParallaxStack->images.size()));
      unfilteredStacksState = StepState::Done;
    } else if (ParallaxEnabled()) {
      // One load brings both stacks, so the refocus copy just made is replaced as well when it
      // arrives.
      LoadUnfilteredStacks();
    } else {
      unfilteredStacksState = StepState::Done;
    }
  } else {
    LoadUnfilteredStacks();
  }
  UpdateProgress();
}

void ImageController::RestoreUnfilteredStacks() {
  if (unfilteredRefocusStack) {
    // Shows copies and keeps the originals, because the next filter overwrites the shown stack's
    // list.
    SetRefocusStack(Copy(unfilteredRefocusStack));
    Reserve(kRefocusStack, kStackImageReservation * std::int64_t(refocusStack->images.size()));
  }
  storedStackState = StepState::Done;
  refocusStackState = StepState::Done;
  if (unfilteredParallaxStack) {
    SetParallaxStack(Copy(unfilteredParallaxStack));
    Reserve(kParallaxStack, kStackImageReservation * std::int64_t(parallaxStack->images.size()));
    parallaxState = StepState::Done;
  } else {
    SetParallaxStack(nullptr);
    parallaxState = StepState::None;
    // Parallax may have been enabled after the copies were made. Requested makes the UpdateTasks
    // call at the end of ApplyFilter look for the missing views.
    if (ParallaxEnabled()) unfilteredStacksState = StepState::Requested;
  }
  stacksUnfiltered = true;
  RefreshPlayer();
}

void ImageController::LoadUnfilteredStacks() {
  UpdateFilterReadiness();
  if (manager)
    manager->LaunchLoadImageStack(picture ? PathText(picture->GetStackPath()) : QString(), LfpName(), ParallaxEnabled(),
                                  this,
                                  SLOT(SlotOriginalStackLoaded(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr,
                                                               SharedViewParameterPtr, QImage)),
                                  SLOT(SlotStackLoadFailed(bool)), priorityClass);
}

void ImageController::SlotOriginalStackLoaded(SharedQRefocusStackPtr refocus, SharedQEdofParallaxStackPtr parallax,
                                              SharedViewParameterPtr view, QImage) {
  if (refocus && !refocus->images.empty()) {
    Release(kUnfilteredRefocus);
    unfilteredRefocusStack = std::move(refocus);
    Reserve(kUnfilteredRefocus, kStackImageReservation * std::int64_t(unfilteredRefocusStack->images.size()));
    // While the user is trying out filters, the shown stacks stay as they are and only the copies
    // change. Otherwise the shown stacks become copies of what was loaded, ready for the filter to
    // overwrite.
    if (!filterInteractive) {
      SetRefocusStack(Copy(unfilteredRefocusStack));
      Reserve(kRefocusStack, kStackImageReservation * std::int64_t(refocusStack->images.size()));
      refocusStackState = StepState::Done;
    }
  }
  if (parallax && !parallax->images.empty() && ParallaxEnabled()) {
    Release(kUnfilteredParallax);
    unfilteredParallaxStack = std::move(parallax);
    Reserve(kUnfilteredParallax, kStackImageReservation * std::int64_t(unfilteredParallaxStack->images.size()));
    if (!filterInteractive) {
      SetParallaxStack(Copy(unfilteredParallaxStack));
      Reserve(kParallaxStack, kStackImageReservation * std::int64_t(parallaxStack->images.size()));
      parallaxState = StepState::Done;
    }
  }
  if (view) viewParam = std::move(view);
  // Set even when the load brought nothing; LaunchFilterRefocusStackTasks then finds no source and
  // ends the filter with an error.
  unfilteredStacksState = StepState::Done;
  UpdateProgress();
  UpdateTasks();
}

// --- saves ------------------------------------------------------------------

void ImageController::SaveStacks(bool toPlainPaths) {
  stackSaveState = StepState::Running;
  QString stackPath;
  QString lowQualityPath;
  if (picture) {
    // Unfiltered results go to the plain paths, filtered ones to the current paths, so that a
    // filter does not overwrite the stacks it starts from.
    stackPath = PathText(toPlainPaths ? picture->GetStackPath() : picture->GetCurrentStackPath());
    lowQualityPath =
        PathText(toPlainPaths ? picture->GetLowQualityStackPath() : picture->GetCurrentLowQualityStackPath());
  }
  if (manager)
    manager->LaunchSaveImageStack(refocusStack, parallaxStack, viewParam, stackPath, lowQualityPath, picture, this,
                                  SLOT(SlotStackSaveCompleted(QString)), SLOT(SlotStackSaveError(bool)), priorityClass);
  UpdateProgress();
}

void ImageController::SlotStackSaveCompleted(QString path) {
  // A filter step began or was still waiting while the save ran, so the saved stacks are already
  // out of date. The save is asked for again and completion is not announced yet.
  if (IsActive(refocusFilterState) || IsActive(parallaxFilterState)) {
    stackSaveState = StepState::Requested;
  } else {
    stackSaveState = StepState::Done;
    emit StackCacheCompleted(path, ParallaxAvailable());
  }
  UpdateProgress();
  emit FilterStatus(picture, false);
  UpdateTasks();
}

void ImageController::SlotStackSaveError(bool wasCanceled) {
  // Cancelling is not reported as a failure.
  if (wasCanceled) return;
  emit StackCacheError();
  emit StackError();
}
