// The image controller's creative filters: applied to both stacks from their
// unfiltered copies, with live previews while the user chooses, and the
// picture view's filter controls and scrim kept in step with processing.

#include <QPointF>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/internal/image_controller_steps.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "util/log.h"

namespace {

using StepState = ImageController::StepState;

using ImageControllerSteps::IsActive;

}  // namespace

// Works out "busy" afresh on each call from the picture, storedStackState and filterInteractive,
// so call it after changing one of these, not before. A controller whose picture the player does
// not show returns at once and leaves the controls alone.
void ImageController::UpdateFilterReadiness() {
  if (!PlayerShowsThis()) return;
  IPlayer* player = Player();
  const bool busy = (picture && picture->IsProcessing()) || storedStackState != StepState::Done || filterInteractive;
  player->SetBusy(busy);
  IApplicationHook* application = Application();
  if (busy) {
    // During an interactive choice the scrim stays away so that the previews remain visible,
    // although the player already counts as busy. A scrim that is already up is not raised or
    // announced a second time.
    if (filterInteractive || player->IsScrimVisible()) return;
    QObject* item = application ? application->FindMainPicture() : nullptr;
    if (!item) return;
    emit readyForFilters(false);
    item->setProperty("scrimOpacity", 0.7);
  } else {
    QObject* item = application ? application->FindMainPicture() : nullptr;
    if (!item) return;
    // With only the low-quality preview in hand the scrim is lifted but filters are not offered
    // yet; that waits until EndOfFullPhase has cleared lowQualityShown.
    if (!lowQualityShown) emit readyForFilters(true);
    item->setProperty("scrimOpacity", 0.0);
  }
}

// Mostly marks steps as Requested and leaves their start to UpdateTasks at the end. A filter name
// asks for the depth, the unfiltered copies and the filter steps; an empty name goes back to the
// unfiltered stacks, from the copies in memory if they are there, otherwise by a load.
void ImageController::ApplyFilter(bool interactive) {
  if (!picture) return;
  const std::string name = picture->GetPostFilter();
  if (!name.empty() && !HasFilter(name)) {
    KLOG_ERROR(TaskSupport::kModule, "ApplyFilter: Failed to find filter with name [%s] for %s.", name.c_str(),
               LfpName().c_str());
    // An unknown name is erased from the picture, and the stacks and step states stay as they
    // were.
    picture->SetPostFilter(std::string());
    return;
  }
  // Work for the previous choice is cancelled before the new states are set, since its results
  // would arrive in the same slots.
  CancelAllTiles();
  if (manager) manager->CancelFilterTasks(this);
  thumbnailUpdatePending = false;
  if (!name.empty()) {
    filterInteractive = interactive;
    // Whether the user is looking at a perspective view is settled here, once per choice; the two
    // launch methods read it later to decide which stack yields the preview.
    filterInPerspective = false;
    if (interactive && PlayerShowsThis()) filterInPerspective = Player()->IsInPerspectiveMode();
    if (!interactive) {
      thumbnailState = StepState::Requested;
      thumbnailLambda = picture->GetLambda();
    }
    RequestDepth();
    // Finished copies still count as incomplete when parallax is enabled but no perspective copy
    // exists, so they are requested again.
    if (unfilteredStacksState == StepState::None ||
        (unfilteredStacksState == StepState::Done && !unfilteredParallaxStack && ParallaxEnabled()))
      unfilteredStacksState = StepState::Requested;
    refocusFilterState = StepState::Requested;
    emit FilterStatus(picture, true);
    UpdateFilterReadiness();
    if (ParallaxEnabled() && picture->IsParallaxReady()) parallaxFilterState = StepState::Requested;
  } else {
    refocusFilterState = StepState::None;
    parallaxFilterState = StepState::None;
    filterInteractive = false;
    filterInPerspective = false;
    // Cleared above for any choice and set again only here, when the filter is removed.
    thumbnailUpdatePending = true;
    emit FilterStatus(picture, false);
    UpdateFilterReadiness();
    if (unfilteredStacksState == StepState::Done) {
      RestoreUnfilteredStacks();
    } else if (storedStackState == StepState::None) {
      storedStackState = StepState::Requested;
    } else if (storedStackState == StepState::Running && !stacksUnfiltered && refocusPending) {
      // The load in progress is bringing filtered stacks, which are no longer wanted.
      KLOG_INFO(TaskSupport::kModule, "Cancelling current loading tasks to trigger a re-load of the original stack.");
      // Not CancelTasks: its mark is for good, and the reload below must run
      // (and count its progress, and get the perspective turn) like any other.
      CancelOwnTasks();
      storedStackState = StepState::None;
      depthComputeState = StepState::None;
      lightfieldState = StepState::None;
      SetLambda(lambda);
    } else if (storedStackState == StepState::Done && !stacksUnfiltered) {
      // The stacks held are filtered and no finished unfiltered copy exists. Both are dropped and
      // their states reset, so that the requested load starts from nothing.
      SetRefocusStack(nullptr);
      SetParallaxStack(nullptr);
      depthLoadState = StepState::None;
      storedStackState = StepState::Requested;
      refocusStackState = StepState::None;
      parallaxState = StepState::None;
    }
  }
  refocusPending = true;
  UpdateTasks();
}

void ImageController::LaunchFilterRefocusStackTasks(const std::string& filterName) {
  if (!HasFilter(filterName)) {
    refocusFilterState = StepState::None;
    KLOG_ERROR(TaskSupport::kModule, "LaunchFilterRefocusStackTasks: Failed to find filter with name [%s] for %s.",
               filterName.c_str(), LfpName().c_str());
    emit Error();
    UpdateTasks();
    return;
  }
  // Starting from the unfiltered copy keeps a second filter from being laid over the result of the
  // first. Until that copy is Done, the stack on show is the source.
  const SharedQRefocusStackPtr& source =
      unfilteredStacksState == StepState::Done ? unfilteredRefocusStack : refocusStack;
  // Nothing to filter (a failed slice dropped the stack, or the unfiltered
  // copy came back empty): the filter ends here, and says so.
  if (!source || source->images.empty()) {
    refocusFilterState = StepState::None;
    emit FilterStatus(picture, false);
    emit Error();
    return;
  }
  refocusFilterState = StepState::Running;
  // At most one of the two launches asks for a preview: this one outside perspective mode, the
  // parallax one inside it.
  const bool preview = filterInteractive && !filterInPerspective;
  if (manager)
    manager->LaunchApplyRefocusPostFilter(
        depth, LfpName(), source->images, preview, lambda, filterName, this, SLOT(SlotFilterPreview(QImage)),
        SLOT(SlotRefocusFilterDone(std::vector<QImage>, std::vector<float>)), SLOT(SlotError(bool)), priorityClass);
}

void ImageController::LaunchFilterParallaxStackTasks(const std::string& filterName) {
  if (!HasFilter(filterName)) {
    parallaxFilterState = StepState::None;
    KLOG_ERROR(TaskSupport::kModule, "LaunchFilterParallaxStackTasks: Failed to find filter with name [%s] for %s.",
               filterName.c_str(), LfpName().c_str());
    emit Error();
    UpdateTasks();
    return;
  }
  parallaxFilterState = StepState::Running;
  QPointF position(0, 0);
  const bool preview = filterInteractive && filterInPerspective;
  // The preview is made for the viewpoint the player shows at this moment; without a preview the
  // position stays at 0, 0.
  if (preview && Player()) position = Player()->GetPerspectivePosition();
  const SharedQEdofParallaxStackPtr& source =
      unfilteredStacksState == StepState::Done ? unfilteredParallaxStack : parallaxStack;
  if (source && !source->images.empty()) {
    if (manager)
      manager->LaunchApplyParallaxPostFilter(
          depth, LfpName(), source->images, preview, float(position.x()), float(position.y()), filterName, this,
          SLOT(SlotFilterPreview(QImage)),
          SLOT(SlotParallaxFilterDone(std::vector<QImage>, std::vector<LFE::NormPoint2F>)), SLOT(SlotError(bool)),
          priorityClass);
    return;
  }
  // With no views to filter, the step still has to end or FinishFilter would not run. Done does
  // not make perspective available here, because ParallaxAvailable also asks for a stack with
  // images.
  parallaxFilterState = StepState::Done;
  SetParallaxStack(nullptr);
  FinishFilter();
}

// Runs when the filtered stacks are in. filterInteractive must be cleared before
// UpdateFilterReadiness, which would otherwise still report the player as busy.
void ImageController::FinishFilter() {
  SaveStacks(false);
  emit FilterStatus(picture, false);
  filterInteractive = false;
  UpdateFilterReadiness();
  RefreshPlayer();
}

void ImageController::SlotFilterPreview(QImage previewImage) {
  if (!previewImage.isNull() && PlayerShowsThis()) {
    Player()->SetStaticImage(previewImage, true);
    Player()->ShowStaticImage(true);
  }
  // Listeners get the preview even when the player shows another picture or the image is null.
  emit ImageUpdated(previewImage);
}

void ImageController::SlotRefocusFilterDone(std::vector<QImage> images, std::vector<float> newLambdas) {
  // Images and lambdas are paired by index, so lists of different length are not taken.
  if (!images.empty() && images.size() == newLambdas.size() && refocusStack) {
    // From here on UseLoadedStacks must not copy these images as unfiltered ones.
    stacksUnfiltered = false;
    refocusStack->images.clear();
    lambdas = newLambdas;
    for (std::size_t k = 0; k < images.size(); ++k) refocusStack->images.emplace_back(newLambdas[k], images[k]);
    // The later of the two filter results finishes the filter. If this one comes first,
    // parallaxFilterState is still active and SlotParallaxFilterDone makes the call instead.
    if (!IsActive(parallaxState) && !IsActive(parallaxFilterState)) FinishFilter();
    refocusFilterState = StepState::Done;
    emit StackCompleted(refocusStack);
  }
  UpdateTasks();
}

void ImageController::SlotParallaxFilterDone(std::vector<QImage> images, std::vector<LFE::NormPoint2F> uvCoords) {
  if (!images.empty() && images.size() == uvCoords.size() && parallaxStack) {
    parallaxStack->images.clear();
    // uvSamples is rebuilt together with the images so that both keep the same order.
    uvSamples.clear();
    for (std::size_t k = 0; k < images.size(); ++k) {
      uvSamples.push_back(uvCoords[k]);
      parallaxStack->images.emplace_back(uvCoords[k], images[k]);
    }
    UpdateProgress();
    if (!IsActive(refocusStackState) && refocusStack && !IsActive(refocusFilterState)) FinishFilter();
    parallaxFilterState = StepState::Done;
    emit ParallaxStackCompleted(parallaxStack);
  }
  UpdateTasks();
}
