// The refocus tasks: the three tile renderers, the stack cross-fade and the
// selection of a refocus stack's lambdas.

#include <QImage>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/subsampling.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/back_project_depth_map.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/refocus_blended.h"
#include "lfe/refocus/refocus_edof.h"
#include "lfe/refocus/refocus_simple.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/stack_cross_fade.h"
#include "pcapp/processing/task_table.h"
#include "util/log.h"

namespace LFEWorkers {

namespace {

using LightfieldRgb = LFE::HexLightfield<LFE::Color4<float>>;
using TaskSupport::kModule;
using TaskSupport::LambdaBefore;
using TaskSupport::Require;
using TaskTable::FixedReservation;
using TaskTable::TaskClass;

// The fast and the blended renderer get their aperture as an ImageAperture of this size, while the
// EDOF renderer takes the HexAperture itself. The tests build the engine's own images with the
// same 128 by 128 and compare for equality, so both places have to change together.
constexpr LFE::SizeI kApertureRaster(128, 128);

// The renderers' aperture: the light field's nominal aperture in its
// microlens grid's rotation.
LFE::HexAperture TileAperture(const LightfieldRgb& lf) {
  return LFE::HexAperture(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
}

// The fast renderer's sampling by the tile's quality: the refocus window
// (2) samples a checkerboard, a finished view (3) every pixel, anything else
// every other row and column.
LFE::SubsamplingPattern FastPattern(int quality) {
  // No value is rejected: 0, 1, 4 and -2 all end in the default branch.
  switch (quality) {
    case 2:
      return LFE::SubsamplingCheckerboard;
    case 3:
      return LFE::SubsamplingNone;
    default:
      return LFE::SubsamplingEvenRowsColumns;
  }
}

// A tile without a light field leaves here as a standard exception with this text, which
// RenderTile logs before it reports Canceled. The returned reference points into what the tile
// holds, so it is good only while the tile keeps its light field.
const LightfieldRgb& TileLightfield(const RefocusTile& tile) {
  return Require(tile.lightfield, "The refocus tile has no light field");
}

// The inner check has to come first, since the state is read through the depth pointer. The
// blended and the EDOF renderer call this inside their callbacks, so a missing depth ends as a
// failed rendering; the fast renderer never asks, and so works on a tile without depth.
const LFE::DepthMapState& TileDepth(const RefocusTile& tile) {
  return Require(Require(tile.depth, "The refocus tile has no depth").state, "The refocus tile has no depth state");
}

// Called while the renderer's arguments are built, inside RenderTile's try block, so a task
// without a manager ends as a failed rendering too.
const LFE::INoiseProfileProvider& Profiles(const std::shared_ptr<LFEManager>& manager) {
  return *Require(manager, "The task has no engine manager").GetNoiseProfileProvider();
}

// The log lines of a tile task (information, then error levels).
struct TileTexts {
  // Used when the renderer returned normally but the tile's flag was found set afterwards. The
  // texts are formats taking the task's name; failedWithText takes the name and then the
  // exception's text, in that order.
  const char* canceledAfterRender;
  const char* done;
  const char* canceled;        // the renderer stopped for the tile's flag
  const char* failedWithText;  // a standard exception, with its text; null: `failed` serves every exception
  const char* failed;
};

// What the three tile tasks do once started: render the tile's region with
// `render` (light field, output of the region's size, the tile's status),
// then report Done, or Canceled when the tile was abandoned meanwhile or the
// rendering failed. The partial output of a failure is dropped.
template <class Task, class Render>
void RenderTile(Task& task, const TileTexts& texts, Render&& render) {
  // This reference and the name pointer below refer into the task, which must therefore outlive
  // the call. The tile pointer must not be null: unlike the light field and the depth inside the
  // tile, it is not checked.
  const SharedRefocusTilePtr& tile = task.tile;
  const char* shown = task.name.c_str();
  try {
    // The renderer watches the tile's flag, not the task's own one, so a cancelled task stops only
    // because RefocusTileTask::Cancel passes the cancellation on to the tile.
    LFE::ThreadStatusBoolPtr status(&tile->canceled);
    // Sized by the region, not by the whole output. For the region at (72, 0) of 72 x 144 in a 144
    // x 144 output, the image is 72 x 144 and the renderer is told to start at column 72.
    LFE::Image<LFE::Color4<float>> output(tile->region.width, tile->region.height);
    render(TileLightfield(*tile), output, status);
    // The flag may be set after the renderer last looked at it, in which case the renderer returns
    // normally with a complete image. This look keeps such an image from being reported as Done.
    if (tile->IsCanceled()) {
      KLOG_INFO(kModule, texts.canceledAfterRender, shown);
      emit task.Canceled(tile);
      return;
    }
    const QImage image = LFEIO::ToQImage(output);
    KLOG_INFO(kModule, texts.done, shown);
    emit task.Done(image, tile);
  } catch (const LFE::CancelException&) {
    // Cancellation has its own handler ahead of the general ones, so that it is logged as
    // information and not as an error.
    KLOG_INFO(kModule, texts.canceled, shown);
    emit task.Canceled(tile);
  } catch (const std::exception& e) {
    if (texts.failedWithText != nullptr) {
      KLOG_ERROR(kModule, texts.failedWithText, shown, e.what());
    } else {
      KLOG_ERROR(kModule, texts.failed, shown);
    }
    // The receiver gets the same signal for a failure as for an abandoned tile; only the log tells
    // them apart.
    emit task.Canceled(tile);
  } catch (...) {
    // Whatever is not a standard exception ends here instead of leaving run(), so the receiver
    // still hears about the tile.
    KLOG_ERROR(kModule, texts.failed, shown);
    emit task.Canceled(tile);
  }
}

}  // namespace

RefocusTileTask::RefocusTileTask(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservedPeakMemory,
                                 SharedRefocusTilePtr tile)
    : LFEWorker(std::move(manager), std::move(name), reservedPeakMemory), tile(std::move(tile)) {}

RefocusTileTask::~RefocusTileTask() = default;

// Both flags are needed: the tile tasks' run() and the renderers look at the tile's flag, so
// cancelling the base alone would let a queued tile render to its end.
void RefocusTileTask::Cancel() {
  LFEWorker::Cancel();
  tile->Cancel();
}

ComputeRefocusedImageFast::ComputeRefocusedImageFast(std::shared_ptr<LFEManager> manager, std::string name,
                                                     SharedRefocusTilePtr tile)
    : RefocusTileTask(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeRefocusedImageFast),
                      std::move(tile)) {}

ComputeRefocusedImageFast::~ComputeRefocusedImageFast() = default;

// Looks at the flag before logging, so a tile abandoned while it was queued comes back Canceled
// without any log line.
void ComputeRefocusedImageFast::run() {
  // Declared first, so that it is destroyed last on each way out, after the result signal has been
  // emitted.
  CompletedNotifier completed(this);
  if (tile->IsCanceled()) {
    emit Canceled(tile);
    return;
  }
  KLOG_INFO(kModule, "Computing fast refocused image of %s", name.c_str());
  static constexpr TileTexts kTexts = {"Canceled fast refocus for %s.", "Done computing fast refocused image of %s",
                                       "Canceled fast refocus for %s.", "Error computing fast refocus of %s: %s",
                                       "Error computing fast refocus of %s."};
  RenderTile(*this, kTexts,
             [&](const LightfieldRgb& lf, LFE::Image<LFE::Color4<float>>& output, LFE::ThreadStatusBoolPtr& status) {
               const LFE::ImageAperture aperture(TileAperture(lf), kApertureRaster);
               // The renderer is set up for the whole output's size; the tile's place within it is
               // given only in the call below, as the region's corner.
               const LFE::RefocusSimple renderer(tile->outputSize, aperture, tile->lambda, 1.0f,
                                                 FastPattern(tile->quality), 0.0f, 0.0f, 0.0f, 0.0f);
               renderer(lf, tile->region.x, tile->region.y, output, Profiles(manager), status);
               // Has to stay the last step of the callback: it comes after the engine's work and
               // before RenderTile looks at the flag again, and the tests override it to abandon
               // the tile at exactly that point.
               EngineWorkReturned();
             });
}

ComputeBlendedRefocusedImage::ComputeBlendedRefocusedImage(std::shared_ptr<LFEManager> manager, std::string name,
                                                           SharedRefocusTilePtr tile)
    : RefocusTileTask(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeBlendedRefocusedImage),
                      std::move(tile)) {}

ComputeBlendedRefocusedImage::~ComputeBlendedRefocusedImage() = default;

// Unlike the fast and the EDOF task, this one logs its start before it looks at the flag, so a
// tile abandoned in the queue still leaves that one line. The tests expect it.
void ComputeBlendedRefocusedImage::run() {
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Computing high-quality refocused image of %s", name.c_str());
  if (tile->IsCanceled()) {
    emit Canceled(tile);
    return;
  }
  static constexpr TileTexts kTexts = {
      "High-quality refocus canceled for %s.", "Done computing high-quality refocused image of %s",
      "Canceled high-quality refocus of %s.", "Error computing refocused image for %s: %s",
      "Error computing refocused image for %s"};
  RenderTile(*this, kTexts,
             [&](const LightfieldRgb& lf, LFE::Image<LFE::Color4<float>>& output, LFE::ThreadStatusBoolPtr& status) {
               // Fetched first, so that a tile without depth fails before the aperture and the
               // renderer are built.
               const LFE::DepthMapState& depth = TileDepth(*tile);
               const LFE::ImageAperture aperture(TileAperture(lf), kApertureRaster);
               const LFE::RefocusBlended renderer(tile->outputSize, aperture, tile->lambda);
               renderer(lf, depth, tile->region.x, tile->region.y, output, Profiles(manager), status);
               EngineWorkReturned();
             });
}

ComputeEDOFImage::ComputeEDOFImage(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile)
    : RefocusTileTask(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeEDOFImage),
                      std::move(tile)) {}

ComputeEDOFImage::~ComputeEDOFImage() = default;

// Uses the depth twice: scaled to the output's size, and projected back onto the light field as a
// lambda map. The renderer takes both, and the tile's own lambda is not read.
void ComputeEDOFImage::run() {
  CompletedNotifier completed(this);
  if (tile->IsCanceled()) {
    emit Canceled(tile);
    return;
  }
  KLOG_INFO(kModule, "Computing EDOF image of %s.", name.c_str());
  static constexpr TileTexts kTexts = {"Canceled computing EDOF image of %s", "Done computing EDOF image of %s",
                                       "Canceled computing EDOF image of %s", nullptr,
                                       "Error computing EDOF image of %s."};
  RenderTile(*this, kTexts,
             [&](const LightfieldRgb& lf, LFE::Image<LFE::Color4<float>>& output, LFE::ThreadStatusBoolPtr& status) {
               const LFE::DepthMapState& depth = TileDepth(*tile);
               const LFE::HexAperture aperture = TileAperture(lf);
               // The depth at output resolution; a short step that is not worth
               // stopping in the middle of.
               LFE::Image<LFE::Color1<float>> outputDepth(tile->outputSize);
               LFE::ThreadStatusBoolPtr never(nullptr);
               LFE::ScaleSignal(false)(LFE::DepthMapAlgorithm::GetDepthMap(depth), outputDepth, never);

               const LFE::RefocusEdof renderer(tile->outputSize, aperture, 30.0f, 0.0f, 0.0f, 0.0f);
               // As large as the light field's image, not the output. The back-projection below
               // fills it, so it has to run before the renderer reads it.
               LFE::LightfieldLambdaMap lambdaMap(lf.Img().Size());
               const LFE::BackProjectDepthMap backProject(
                   bool(LFE::Configuration::GetDefaultConfiguration().UseGeometryCorrection));
               // Given the tile's status, unlike the scaling above, so abandoning the tile can
               // also end the task here, before rendering starts.
               backProject(lf, LFE::DepthMapAlgorithm::GetDepthMap(depth),
                           LFE::DepthMapAlgorithm::GetDepthConfidenceMap(depth), lambdaMap, status);
               // No engine pool: the renderer runs on this task's own thread.
               renderer(lf, lambdaMap, outputDepth, output, Profiles(manager), status, nullptr);
               EngineWorkReturned();
             });
}

ComputeStackRefocusedImage::ComputeStackRefocusedImage(std::shared_ptr<LFEManager> manager, std::string name,
                                                       SharedQRefocusStackPtr stack, float lambda, std::int32_t width,
                                                       std::int32_t height)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeStackRefocusedImage)),
      stack(std::move(stack)),
      lambda(lambda),
      width(width),
      height(height) {}

ComputeStackRefocusedImage::~ComputeStackRefocusedImage() = default;

// There is no tile here, so the task's own flag is watched. The outcome is Done with the image,
// Error(true) for a cancellation or Error(false) for a failure.
void ComputeStackRefocusedImage::run() {
  CompletedNotifier completed(this);
  const char* shown = name.c_str();
  try {
    KLOG_INFO(kModule, "Computing stack refocused image of %s", shown);
    LFE::ThreadStatusBoolPtr status(&canceled);
    // A task cancelled while it was queued ends here, before the stack is even checked for null.
    status.CheckCanceled();
    // The cross-fade is not given the status and so runs to its end; a cancellation meanwhile is
    // noticed by the check after it, which drops the finished image. A stack without images makes
    // it raise a standard error.
    const QImage image = CrossFadeRefocusStack(Require(stack, "The task has no refocus stack"), lambda, width, height);
    status.CheckCanceled();
    KLOG_INFO(kModule, "Done computing stack refocused image of %s", shown);
    emit Done(image);
  } catch (const LFE::CancelException&) {
    KLOG_INFO(kModule, "Canceled stack refocused image of %s", shown);
    emit Error(true);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Error computing stack refocused image for %s: %s", shown, e.what());
    emit Error(false);
  } catch (...) {
    emit Error(false);
  }
}

SelectLambdas::SelectLambdas(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::SelectLambdas)),
      depth(std::move(depth)) {}

SelectLambdas::~SelectLambdas() = default;

// Gets a focus confidence function from the depth state, clusters it and reports each cluster's
// centroid. The outcomes are signalled as in ComputeStackRefocusedImage.
void SelectLambdas::run() {
  CompletedNotifier completed(this);
  const char* shown = name.c_str();
  try {
    KLOG_INFO(kModule, "Selecting lambdas for %s", shown);
    LFE::ThreadStatusBoolPtr status(&canceled);
    const LFE::ConfigurationParameters& defaults = LFE::Configuration::GetDefaultConfiguration();
    const DepthState& d = Require(depth, "The task has no depth");
    const std::unique_ptr<LFE::FocusConfidenceFunction> focus = LFE::DepthMapAlgorithm::GetFocusConfidenceFunction(
        Require(d.state, "The task has no depth state"), defaults, status);
    // Keeps the clustering from starting when the cancellation came during the first engine step.
    status.CheckCanceled();
    std::vector<float> lambdas;
    for (const LFE::LambdaCluster& cluster :
         LFE::ComputeLambdaCluster().SelectLambdasByClustering(*focus, defaults, status)) {
      lambdas.push_back(cluster.Centroid());
    }
    // The clustering lists its clusters in an order of its own, while receivers are promised
    // ascending lambdas.
    std::sort(lambdas.begin(), lambdas.end(), LambdaBefore);
    KLOG_INFO(kModule, "Done selecting lambdas for %s", shown);
    emit Done(lambdas);
  } catch (const LFE::CancelException&) {
    KLOG_INFO(kModule, "Canceled selecting lambdas for %s", shown);
    emit Error(true);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Error selecting lambdas for %s: %s", shown, e.what());
    emit Error(false);
  } catch (...) {
    KLOG_ERROR(kModule, "Error selecting lambdas for %s", shown);
    emit Error(false);
  }
}

}  // namespace LFEWorkers
