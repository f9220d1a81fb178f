// The image controller's display side: the refocus depth and its images (from
// the stack at once, then from the light field), the depth-map and
// all-in-focus modes, and what the player reads to blend stack images itself.

#include <QPainter>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/internal/image_controller_steps.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/stack_controller.h"
#include "pcapp/processing/stack_cross_fade.h"
#include "util/log.h"

namespace {

using StepState = ImageController::StepState;

// Output images are at most this many pixels on a side.
constexpr int kMaxOutputSide = 1080;
// Queue priorities of the display tiles.
constexpr int kRefocusTilePriority = 0;
constexpr int kEdofTilePriority = 20;
constexpr int kWindowTilePriority = 200;
// Refocus kinds of the manager's refocus launch.
constexpr int kFastRefocus = 1;
constexpr int kEdofRefocus = 3;

// Waits for the lookup and returns its depth directly; the caller must have checked that the state
// exists, since it is taken by reference.
float DepthAt(const LFE::DepthMapState& state, float x, float y) {
  LFE::ThreadStatusBoolPtr never(nullptr);
  return LFE::DepthMapAlgorithm::FocusDepthAtBasic(x, y, state, never);
}

// A depth object can be there without its state, so both are tested before anything dereferences
// the state.
bool HasDepthState(const SharedDepthStatePtr& depth) { return depth && depth->state; }

// The area of a triangle from its three squared sides.
float TriangleArea(float a, float b, float c) {
  // Heron's formula written for squared sides: sixteen times the squared area is (a+b+c)² -
  // 2(a²+b²+c²). For sides 3, 4, 5 the arguments are 9, 16, 25, which gives 2500 - 1924 = 576, and
  // 24 / 4 = 6.
  const float sixteenSquared = (a + b + c) * (a + b + c) - 2.0f * (a * a + b * b + c * c);
  // Rounding can take a nearly flat triangle slightly below zero, where the root would be NaN; it
  // counts as area 0 instead.
  return sixteenSquared > 0 ? std::sqrt(sixteenSquared) * 0.25f : 0.0f;
}

// Left squared: the order of distances is the same without the root, and TriangleArea takes
// squared sides.
float SquaredDistance(const LFE::NormPoint2F& p, const LFE::NormPoint2F& q) {
  return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
}

}  // namespace

// --- output size and the refocus depth ----------------------------------------

void ImageController::SetOutputSize(std::int32_t width, std::int32_t height) {
  // A size without pixels is ignored, and the previous size and image stay in use.
  if (width < 1 || height < 1) return;
  // Outstanding tiles were laid out for the old size; once cancelled, their late results are
  // dropped by the slots rather than drawn into the new image.
  CancelAllTiles();
  if (width > kMaxOutputSide || height > kMaxOutputSide) FitSize(width, height, kMaxOutputSide, &width, &height);
  outputSize = LFE::SizeI(width, height);
  displayImage = QImage(width, height, QImage::Format_ARGB32);
  displayImage.fill(QColor(50, 50, 50, 255));
}

// Only marks what is needed; the callers run UpdateTasks afterwards. Loading and computing exclude
// each other, and once either has left None further requests change nothing. Only computing asks
// for the light field, as a stored depth map does without it.
void ImageController::RequestDepth() {
  if (depthLoadState != StepState::None || depthComputeState != StepState::None) return;
  if (DepthMapFileExists()) {
    depthLoadState = StepState::Requested;
  } else {
    depthComputeState = StepState::Requested;
    if (lightfieldState == StepState::None) lightfieldState = StepState::Requested;
  }
}

// Every change of depth that needs a new image goes through here: the wanted steps are marked, the
// outdated tiles cancelled, and UpdateTasks comes last so that it sees all the new state.
void ImageController::SetLambda(float value) {
  lambda = value;
  emit LambdaChanged(value);
  if (storedStackState == StepState::None) storedStackState = StepState::Requested;
  RequestDepth();
  // The refocused and the all-in-focus image are wanted one at a time: this sets one flag and
  // clears the other, and RequestEdof does the reverse.
  refocusPending = true;
  edofPending = false;
  // In mode 3 a refocused result would be drawn but not emitted, so a new depth leaves that mode.
  // Mode 2 stays as it is.
  if (displayMode == 3) displayMode = 1;
  // Must come before UpdateTasks, or a tile launched there for the new depth would be cancelled
  // along with the old ones.
  CancelAllTiles();
  UpdateTasks();
}

// No light-field tile is launched while the animation runs, so the final depth is set once more
// here to get its image from the light field too.
void ImageController::SlotAnimationFinished() {
  emit AnimationStateChanged(false);
  SetLambda(lambda);
}

void ImageController::AnimateLambdaTo(float target) {
  // A running animation is stopped first, so the new one sets out from the depth reached so far
  // instead of jumping.
  lambdaAnimation->stop();
  lambdaAnimation->setStartValue(lambda);
  lambdaAnimation->setEndValue(target);
  lambdaAnimation->start();
  emit AnimationStateChanged(true);
}

// The point is only remembered here, because the depth under it may not be known yet; FocusOnPoint
// turns it into a depth.
void ImageController::FocusAt(float x, float y) {
  focusPoint = LFE::Point2F(x, y);
  focusPending = true;
  UpdateTasks();
}

// Prefers the depth map's state and falls back on the depth image of the stack. With neither,
// focusPending stays set, so the point is kept for a later call.
void ImageController::FocusOnPoint() {
  if (HasDepthState(depth)) {
    focusPending = false;
    AnimateLambdaTo(DepthAt(*depth->state, focusPoint.x, focusPoint.y));
  } else if (refocusStack && refocusStack->depthImage) {
    focusPending = false;
    AnimateLambdaTo(StackDepthAt(focusPoint.x, focusPoint.y));
  }
}

float ImageController::StackDepthAt(float x, float y) const {
  const auto& image = *refocusStack->depthImage;
  const int width = image.Width();
  const int height = image.Height();
  // An empty image has no pixel to read, and the clamps below would get an upper bound of -1,
  // below their lower one.
  if (width < 1 || height < 1) return lambda;
  // With a width of 200, x = 0 gives column 100, and x = 0.5 gives 200, which is clamped to the
  // last column, 199. Points outside the picture take the nearest edge pixel.
  const int column = std::clamp(int(float(width) * (x + 0.5f)), 0, width - 1);
  const int row = std::clamp(int(float(height) * (y + 0.5f)), 0, height - 1);
  return image.Row(row)[column].v;
}

// Looks in the same order as FocusOnPoint but moves nothing; without any depth the answer is the
// current lambda.
float ImageController::GetLambdaAt(float x, float y) {
  if (HasDepthState(depth)) return DepthAt(*depth->state, x, y);
  if (refocusStack && refocusStack->depthImage) return StackDepthAt(x, y);
  return lambda;
}

// --- images from the stack and from tiles -------------------------------------

void ImageController::RenderRefocusedImage() {
  // The two steps are not alternatives: the stack gives a picture at once, and in the same call a
  // tile may be launched to replace it.
  if (refocusStack && refocusStack->depthImage && refocusType == 2) {
    refocusPending = false;
    RenderFromStack();
  }
  // During an animation every intermediate depth would launch a full tile that the next one makes
  // useless, so only the stack serves until it ends.
  if (highQualityRefocus && lightfield && depth && lambdaAnimation->state() != QAbstractAnimation::Running) {
    refocusPending = false;
    LaunchRefocusTile();
  }
}

void ImageController::RenderFromStack() {
  // A stack without images has no picture to show.
  if (!HasRefocusStack()) return;
  QImage image;
  try {
    // The blend is also noted in lastStackBlend, so that ComposeBlendedImage can reuse it.
    image = CrossFadeRefocusStack(*refocusStack, lambda, outputSize.width, outputSize.height, &lastStackBlend);
  } catch (const std::exception& e) {
    // On failure the previous image stays on display and no signal is sent.
    KLOG_ERROR(TaskSupport::kModule, "Unable to render %s from its stack: %s", LfpName().c_str(), e.what());
    return;
  }
  {
    // The inner block ends the painter before the image is handed out by the signal.
    QPainter painter(&displayImage);
    painter.drawImage(QRect(0, 0, displayImage.width(), displayImage.height()), image);
  }
  // The display image is kept current in every mode, but sent only in mode 1, so that it does not
  // replace the depth map or the all-in-focus image on screen.
  if (displayMode == 1) {
    thumbnailUpdatePending = false;
    emit ImageUpdated(displayImage);
  }
  emit PictureCompleted();
}

// The tile is entered in tiles so that CancelAllTiles can reach it; it leaves the list when its
// result or its cancellation arrives. It shares the light field, metadata and depth of this
// moment, whatever the controller holds later.
SharedRefocusTilePtr ImageController::KeptFullOutputTile(std::int32_t priority) {
  auto tile = std::make_shared<RefocusTile>();
  tile->priority = priority;
  tile->lambda = lambda;
  tile->outputSize = outputSize;
  tile->region = LFE::RectangleI(0, 0, outputSize.width, outputSize.height);
  tile->quality = 3;
  tile->lightfield = lightfield;
  tile->metadata = metadata;
  tile->depth = depth;
  tiles.push_back(tile);
  return tile;
}

void ImageController::LaunchRefocusTile() {
  const SharedRefocusTilePtr tile = KeptFullOutputTile(kRefocusTilePriority);
  if (manager)
    manager->LaunchRefocus(tile, refocusType, LfpName(), this, SLOT(SlotRefocused(QImage, SharedRefocusTilePtr)),
                           SLOT(SlotCanceled(SharedRefocusTilePtr)), 0);
}

void ImageController::RequestEdof() {
  if (storedStackState == StepState::None) storedStackState = StepState::Requested;
  RequestDepth();
  refocusPending = false;
  edofPending = true;
  CancelAllTiles();
  UpdateTasks();
}

// The same full-output tile as for refocusing, but launched with another kind and its own result
// slot, so that the result goes to edofImage and leaves displayImage alone.
void ImageController::LaunchEdofTile() {
  const SharedRefocusTilePtr tile = KeptFullOutputTile(kEdofTilePriority);
  if (manager)
    manager->LaunchRefocus(tile, kEdofRefocus, LfpName(), this, SLOT(SlotEDOFDone(QImage, SharedRefocusTilePtr)),
                           SLOT(SlotCanceled(SharedRefocusTilePtr)), 0);
}

// The window's tile is not entered in tiles: CancelAllTiles does not touch it, and no cancel slot
// is needed to remove it.
void ImageController::RefocusWindow(float x, float y, std::int32_t width, std::int32_t height, float windowLambda) {
  if (!lightfield) return;
  if (displayMode == 3) displayMode = 1;
  const int w = std::min(outputSize.width, width);
  const int h = std::min(outputSize.height, height);
  if (w < 1 || h < 1) return;
  // Centres the window on the point, then pushes it back inside the output. With an output 1080
  // wide and a window of 200, x = 0 gives 540 - 100 = 440, while x = 0.5 gives 980, clamped to
  // 880.
  const int left = std::clamp(int((x + 0.5f) * float(outputSize.width)) - w / 2, 0, outputSize.width - w);
  const int top = std::clamp(int((y + 0.5f) * float(outputSize.height)) - h / 2, 0, outputSize.height - h);
  auto tile = std::make_shared<RefocusTile>();
  tile->priority = kWindowTilePriority;
  tile->lambda = windowLambda;
  tile->outputSize = outputSize;
  tile->region = LFE::RectangleI(left, top, w, h);
  tile->quality = 2;
  tile->lightfield = lightfield;
  tile->metadata = metadata;
  if (manager)
    manager->LaunchRefocus(tile, kFastRefocus, LfpName(), this,
                           SLOT(SlotRefocusedWindow(QImage, SharedRefocusTilePtr)), nullptr, priorityClass);
}

// Tiles are only marked here; they remain in the list until their slots remove them.
void ImageController::CancelAllTiles() {
  for (const SharedRefocusTilePtr& tile : tiles) tile->Cancel();
}

// Matches by pointer, so a tile that is not in the list changes nothing.
void ImageController::RemoveTile(const SharedRefocusTilePtr& tile) {
  tiles.erase(std::remove(tiles.begin(), tiles.end(), tile), tiles.end());
}

namespace {

void DrawAt(QImage& target, const QImage& image, const LFE::RectangleI& region) {
  QPainter painter(&target);
  painter.drawImage(QRect(region.x, region.y, region.width, region.height), image);
}

}  // namespace

void ImageController::SlotRefocused(QImage image, SharedRefocusTilePtr tile) {
  if (!tile) return;
  // Its result has come: the tile is no longer outstanding.
  RemoveTile(tile);
  // A result can still arrive after its tile was cancelled; it belongs to an older depth or size
  // and must not be drawn.
  if (tile->IsCanceled()) return;
  DrawAt(displayImage, image, tile->region);
  if (displayMode == 1) {
    thumbnailUpdatePending = false;
    emit ImageUpdated(displayImage);
  }
  // A tile of quality 3 covers the whole output, so whatever is still outstanding has nothing to
  // add.
  if (tile->quality == 3) {
    CancelAllTiles();
    emit PictureCompleted();
  }
  UpdateTasks();
}

void ImageController::SlotEDOFDone(QImage image, SharedRefocusTilePtr tile) {
  if (!tile) return;
  RemoveTile(tile);
  if (tile->IsCanceled()) return;
  if (edofImage.isNull()) {
    edofImage = QImage(outputSize.width, outputSize.height, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is cleared before anything is drawn into it.
    edofImage.fill(Qt::transparent);
  }
  DrawAt(edofImage, image, tile->region);
  // From here on SetDisplayMode(3) shows the stored image instead of requesting it again.
  edofReady = true;
  if (displayMode == 3) emit ImageUpdated(edofImage);
  CancelAllTiles();
  emit PictureCompleted();
  UpdateTasks();
}

// The window is drawn into displayImage itself and stays there until a later full image covers it.
void ImageController::SlotRefocusedWindow(QImage image, SharedRefocusTilePtr tile) {
  if (!tile) return;
  const LFE::RectangleI& r = tile->region;
  {
    QPainter painter(&displayImage);
    painter.drawImage(QRect(r.x, r.y, r.width, r.height), image);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so one is taken
    // off to keep the frame inside the window.
    painter.drawRect(QRect(r.x, r.y, r.width - 1, r.height - 1));
  }
  if (displayMode == 1) {
    thumbnailUpdatePending = false;
    emit ImageUpdated(displayImage);
  }
}

void ImageController::SlotCanceled(SharedRefocusTilePtr tile) { RemoveTile(tile); }
void ImageController::SlotStackCanceled(SharedRefocusTilePtr tile) { RemoveTile(tile); }

void ImageController::SetDisplayMode(std::int32_t mode) {
  // Set before the switch, because SetLambda and the result slots read it to decide what to emit.
  displayMode = mode;
  switch (mode) {
    case 1:
      SetLambda(lambda);
      break;
    case 2:
      // The controller's own depth image is preferred to the stack's; with neither, nothing is
      // emitted.
      if (depth) {
        emit DepthMapImageUpdated(depth->image);
        emit ImageUpdated(depth->image);
      } else if (refocusStack) {
        emit DepthMapImageUpdated(stackDepthImage);
        emit ImageUpdated(stackDepthImage);
      }
      break;
    case 3:
      if (!edofReady)
        RequestEdof();
      else
        emit ImageUpdated(edofImage);
      break;
    default:
      break;
  }
}

// --- what the player blends ------------------------------------------------------

void ImageController::GetRefocusBlend(float target, RefocusBlendList& blend) {
  // Without a stack the list is left as it came in. Otherwise entries are appended, so the caller
  // should pass an empty list: ComposeBlendedImage reads the first two.
  if (!HasRefocusStack()) return;
  const StackImages sorted = SortedStackImages(*refocusStack);
  const StackBlend choice = ChooseStackBlend(sorted, target);
  const QImage& lower = sorted[choice.first].second;
  blend.width = lower.width();
  blend.height = lower.height();
  // The two shares add up to 1: a weight of 0.25 gives the first image 0.75 and the second 0.25.
  blend.entries.append(RefocusBlendEntry{lower, 1.0f - choice.weight, 0});
  blend.entries.append(RefocusBlendEntry{sorted[choice.second].second, choice.weight, 0});
  // Stored directly rather than through SetLambda: the player does the drawing, so no signal is
  // sent, no tile cancelled and no work requested.
  lambda = target;
}

void ImageController::ComposeBlendedImage(const RefocusBlendList& blend) {
  if (blend.entries.size() < 2 || blend.width < 1 || blend.height < 1) return;
  const QImage& first = blend.entries[0].image;
  const QImage& second = blend.entries[1].image;
  const int alpha = FirstImageAlpha(blend.entries[1].weight);
  // At the end of a click the player sets the lambda first, and the display
  // has just composed this very blend from the stack: it is not made again.
  const QImage image = lastStackBlend.IsBlendOf(first, second, blend.width, blend.height, alpha)
                           ? lastStackBlend.image
                           : ComposeStackBlend(first, second, blend.width, blend.height, alpha);
  // The kept blend serves one call at most and is dropped even if it did not match.
  lastStackBlend = {};
  if (!image.isNull()) emit ImageUpdated(image);
}

// Picks the three stored views nearest to the position and works out how strongly to draw each.
// The record becomes valid only at the end, and only if views were added; with fewer than three
// images it stays invalid.
void ImageController::GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) {
  record.valid = false;
  if (!viewParam || !parallaxStack) return;
  const LFE::NormPoint2F p{static_cast<float>(x), static_cast<float>(y)};
  const auto& images = parallaxStack->images;
  if (images.size() < 3) {
    KLOG_ERROR(TaskSupport::kModule, "Unable to blend -- not enough samples");
  } else {
    std::vector<std::pair<float, std::size_t>> nearest;
    nearest.reserve(images.size());
    for (std::size_t k = 0; k < images.size(); ++k) nearest.emplace_back(SquaredDistance(p, images[k].first), k);
    // Stable, so views at equal distance keep their stack order and the same position gives the
    // same choice.
    std::stable_sort(nearest.begin(), nearest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const LFE::NormPoint2F& s1 = images[nearest[0].second].first;
    const LFE::NormPoint2F& s2 = images[nearest[1].second].first;
    const LFE::NormPoint2F& s3 = images[nearest[2].second].first;
    // Barycentric coordinates of p in s1 s2 s3.
    const float e0x = s3.x - s1.x, e0y = s3.y - s1.y;
    const float e1x = s2.x - s1.x, e1y = s2.y - s1.y;
    const float e2x = p.x - s1.x, e2y = p.y - s1.y;
    const float d00 = e0x * e0x + e0y * e0y;
    const float d01 = e0x * e1x + e0y * e1y;
    const float d11 = e1x * e1x + e1y * e1y;
    const float d02 = e0x * e2x + e0y * e2y;
    const float d12 = e1x * e2x + e1y * e2y;
    const float denominator = d11 * d00 - d01 * d01;
    // The denominator is the square of twice the triangle's area, so it is near 0 when the three
    // views lie on a line. Such a triangle counts as not containing the point, which avoids the
    // division.
    bool inside = std::fabs(denominator) >= 1e-6f;
    if (inside) {
      const float u = (d02 * d11 - d12 * d01) / denominator;
      const float v = (d12 * d00 - d02 * d01) / denominator;
      inside = u >= 0 && v >= 0 && u + v <= 1;
    }
    float w1, w2, w3;
    const float p1 = nearest[0].first, p2 = nearest[1].first, p3 = nearest[2].first;
    if (inside) {
      const float s12 = SquaredDistance(s1, s2), s13 = SquaredDistance(s1, s3), s23 = SquaredDistance(s2, s3);
      const float whole = TriangleArea(s12, s13, s23);
      // Each view's share is the area of the triangle opposite it, as part of the whole. On s1
      // itself that triangle is the whole one, so w1 is 1 and the others are 0.
      w1 = TriangleArea(p2, p3, s23) / whole;
      w2 = TriangleArea(p1, p3, s13) / whole;
      w3 = TriangleArea(p1, p2, s12) / whole;
    } else {
      // Outside the triangle nearer views weigh more, and the shares still add up to 1. Distances
      // 1, 1 and 2 give 0.375, 0.375 and 0.25.
      const float r1 = std::sqrt(p1), r2 = std::sqrt(p2), r3 = std::sqrt(p3);
      const float s = r1 + r2 + r3;
      // All three views on the position: none is nearer than another.
      const auto weight = [s](float r) { return s > 0 ? (1.0f - r / s) * 0.5f : 0.5f; };
      w1 = weight(r1);
      w2 = weight(r2);
      w3 = weight(r3);
    }
    // Drawn in turn over each other, these alphas give w1, w2, w3 shares; a
    // view exactly on the third (w1 + w2 = 0) draws the second not at all.
    const float sum12 = w1 + w2;
    // For shares 0.5, 0.3 and 0.2 the second alpha is 0.3 / 0.8 = 0.375. Drawing the third at 0.2
    // leaves 0.8 of what lies below: 0.8 × 0.625 = 0.5 and 0.8 × 0.375 = 0.3.
    const float alpha2 = sum12 > 0 && std::isfinite(w2 / sum12) ? w2 / sum12 : 0.0f;
    // The first view is drawn opaque as the base; the order of these three entries matters, as the
    // alphas are worked out for it.
    record.views.append(ParallaxViewEntry{images[nearest[0].second].second, 1.0f, 0, int(nearest[0].second)});
    record.views.append(ParallaxViewEntry{images[nearest[1].second].second, alpha2, 0, int(nearest[1].second)});
    record.views.append(ParallaxViewEntry{images[nearest[2].second].second, w3, 0, int(nearest[2].second)});
  }
  record.overscan = viewParam->parallaxOverscan;
  record.anchorDepth = minStackLambda;
  record.gainX = viewParam->pitchRatio.x;
  record.gainY = viewParam->pitchRatio.y;
  record.rangeMinX = parallaxRange[0];
  record.rangeMaxX = parallaxRange[1];
  record.rangeMinY = parallaxRange[2];
  record.rangeMaxY = parallaxRange[3];
  record.discCentreX = parallaxRange[4];
  record.discCentreY = parallaxRange[5];
  record.discRadius = parallaxRange[6];
  record.imageWidth = parallaxStack->displayWidth;
  record.imageHeight = parallaxStack->displayHeight;
  record.valid = !record.views.isEmpty();
}

// --- getters -----------------------------------------------------------------------

bool ImageController::HasRefocusStack() const { return refocusStack && !refocusStack->images.empty(); }
// A stack that is present does not count while perspective shift is turned off.
bool ImageController::HasParallaxStack() const { return parallaxStack && ParallaxEnabled(); }
bool ImageController::IsParallaxEnabled() const { return ParallaxEnabled(); }
float ImageController::GetParallaxOverscan() const {
  // Until the view parameters are there, the default stands in, so callers get a usable value at
  // any time.
  return viewParam ? viewParam->parallaxOverscan : GetDefaultParallaxOverscan();
}
float ImageController::GetCameraOverscan() const { return picture ? picture->GetCameraOverscan() : 0.0f; }
int ImageController::GetTurns() const { return picture ? picture->GetTurns() : 0; }
bool ImageController::HasFilter(const std::string& name) const { return manager && manager->HasFilter(name); }

void ImageController::RequestThumbnailUpdate() {
  // Nothing to do once an image has been emitted in mode 1, since that clears
  // thumbnailUpdatePending.
  if (!picture || HasFilter() || !thumbnailUpdatePending) return;
  if (jobs) jobs->GenerateThumbnail(picture);
}

void ImageController::ReleaseLentWorker() {
  if (IApplicationHook* application = Application()) application->ReleaseWorker();
}

bool ImageController::PlayerShowsThis() const {
  IPlayer* player = Player();
  const IPlayerImageSource* source = PlayerSource();
  // Without a player or a source the answer is no.
  return player && source && player->IsShowingPicture(source);
}
