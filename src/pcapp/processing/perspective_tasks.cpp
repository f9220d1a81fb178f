// The perspective tasks (viewpoints and lambda map, the multi-view chunks,
// the view parameters) and the two creative-filter tasks.

#include <QImage>
#include <QThreadPool>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/back_project_depth_map.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/parallax.h"
#include "lfe/refocus/refocus_edof_multi_view.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/qlfe_thread_pool.h"
#include "pcapp/processing/task_table.h"
#include "util/log.h"

namespace LFEWorkers {

namespace {

using LightfieldRgb = LFE::HexLightfield<LFE::Color4<float>>;
using TaskSupport::kModule;
using TaskSupport::Require;
using TaskTable::ChunkReservation;
using TaskTable::FixedReservation;
using TaskTable::TaskClass;

// Hands the pointer to Require together with the text that names the missing input. It returns a
// plain reference and adds no owner, so the result may be used only while the task's own shared
// pointer holds the light field.
const LightfieldRgb& Lightfield(const SharedRgbHexLightfieldPtr& lightfield) {
  return Require(lightfield, "The task has no light field");
}

// Goes through two pointers, the shared depth and the engine state inside it, with a text for each
// so that the log tells which one was absent. A state that exists but holds no depth map passes
// here and is rejected later by GetDepthMap.
const LFE::DepthMapState& DepthOf(const SharedDepthStatePtr& depth) {
  return Require(Require(depth, "The task has no depth").state, "The task has no depth state");
}

// The log lines of a task's failures: cancellation (information), then a
// standard exception with its text and any other exception (errors).
struct FailureTexts {
  // A printf-style format with one %s for the task's name. The tests compare whole log lines, so a
  // changed wording has to be changed there too.
  const char* canceled;
  // Takes two %s, first the task's name and then the exception's text. The order must match the
  // arguments RunCatching passes.
  const char* failedWithText;
  // Takes the name alone, because a thrown object that is not a std::exception has no text to
  // show.
  const char* failed;
};

// Runs `work` and turns what it raises into the task's Error, after the
// row's log line. Partial results are dropped with `work`'s locals.
template <class Task, class Work>
void RunCatching(Task& task, const FailureTexts& texts, Work&& work) {
  // The pointer reads the task's own string, which must stay unchanged until a handler has logged
  // it.
  const char* shown = task.name.c_str();
  try {
    // `work` emits the success signals itself, as its last step. RunCatching adds a signal only
    // when something was raised, so a run that ends normally gets no Error.
    work();
  } catch (const LFE::CancelException&) {
    // This handler stands first so that a cancellation is reported as one, whatever base class the
    // exception has. Behind the std::exception handler it could be logged as an error and sent as
    // Error(false).
    KLOG_INFO(kModule, texts.canceled, shown);
    // The flag tells the client which case it has: true for a canceled task, false for one that
    // failed.
    emit task.Error(true);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, texts.failedWithText, shown, e.what());
    emit task.Error(false);
  } catch (...) {
    // The last handler keeps exceptions of unrelated types from `work` inside the task, so the
    // client gets its Error signal for them too.
    KLOG_ERROR(kModule, texts.failed, shown);
    emit task.Error(false);
  }
}

// Both stacks go to a filter as engine 8-bit images and come back as QImages.
LFE::PostFilterImages ToFilterImages(const std::vector<QImage>& images) {
  // Keeps the order, so entry i still belongs to key i. The filters receive keys and images as two
  // parallel lists and have nothing else to match them by.
  LFE::PostFilterImages out;
  out.reserve(images.size());
  for (const QImage& image : images) out.emplace_back(LFEIO::ToLfeImage(image));
  return out;
}

// Converts in stack order, so the result still lines up with the keys. An entry the filter left
// empty goes through Require with its own text before it is dereferenced.
std::vector<QImage> FromFilterImages(const LFE::PostFilterImages& images, LFE::ThreadStatusBoolPtr& status) {
  std::vector<QImage> out;
  out.reserve(images.size());
  for (const std::shared_ptr<LFE::PostFilterImage>& image : images) {
    out.push_back(LFEIO::ToQImage(Require(image, "The filter left an image out")));
  }
  // Catches a cancel that arrived during the conversions, so that a canceled task ends in
  // Error(true) and not in Done.
  status.CheckCanceled();
  return out;
}

// What both filter tasks do, over their own copies of the stack: `keys` are
// the lambdas or the viewpoints, `previewAt` the preview's lambda or
// viewpoint.
template <class Task, class Key, class PreviewAt>
void RunFilter(Task& task, const FailureTexts& texts, const char* doneText, std::vector<Key> keys,
               const PreviewAt& previewAt) {
  RunCatching(task, texts, [&] {
    // Wraps the address of the task's flag, not its current value, so a cancel set while the
    // filter runs is seen at the next check.
    LFE::ThreadStatusBoolPtr status(&task.canceled);
    const LFE::IPostFilter& filter = Require(task.filter, "The task has no filter");
    // Fetched before any image is converted, so a task without a depth map fails early and sends
    // no preview. The reference points into the depth state that the task holds.
    const LFE::Image<LFE::Color1<float>>& depthMap = LFE::DepthMapAlgorithm::GetDepthMap(DepthOf(task.depth));
    LFE::PostFilterImages images = ToFilterImages(task.images);
    Require(task.pool, "The task has no thread pool");
    // Adapts the Qt pool to the interface the engine expects. It lives on this stack frame, which
    // covers both filter calls that get its address.
    QLFEThreadPool enginePool(task.pool);
    status.CheckCanceled();
    if (task.preview) {
      // The preview has to be computed before the full filter call, because that call works in
      // place and `images` holds the filtered stack afterwards.
      const std::shared_ptr<LFE::PostFilterImage> preview =
          filter.preview(depthMap, keys, images, previewAt, status, &enginePool);
      const QImage image = LFEIO::ToQImage(Require(preview, "The filter gave no preview"));
      status.CheckCanceled();
      // Preview goes out before the whole stack is filtered. A client can therefore see Preview
      // followed by Error, when the rest fails or is canceled, and must not take Preview as a sign
      // of success.
      emit task.Preview(image);
    }
    status.CheckCanceled();
    // Filters the whole stack in place: there is no return value, and the results are read back
    // from `images`.
    filter(depthMap, keys, images, status, &enginePool);
    status.CheckCanceled();
    const std::vector<QImage> filtered = FromFilterImages(images, status);
    KLOG_INFO(kModule, doneText, task.name.c_str());
    // The keys travel with the images so that the client can pair them by index without keeping
    // its own list.
    emit task.Done(filtered, keys);
  });
}

}  // namespace

// The reservation depends on the task class alone, not on the number of lambdas or the output
// size. In the initialisers the parameter hides the member of the same name, so each std::move
// empties the parameter.
ComputeUVSamplesAndLambdaMap::ComputeUVSamplesAndLambdaMap(std::shared_ptr<LFEManager> manager, std::string name,
                                                           SharedRgbHexLightfieldPtr lightfield,
                                                           SharedDepthStatePtr depth, std::vector<float> lambdas,
                                                           std::int32_t width, std::int32_t height)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeUVSamplesAndLambdaMap)),
      lightfield(std::move(lightfield)),
      depth(std::move(depth)),
      lambdas(std::move(lambdas)),
      width(width),
      height(height) {}

ComputeUVSamplesAndLambdaMap::~ComputeUVSamplesAndLambdaMap() = default;

void ComputeUVSamplesAndLambdaMap::run() {
  // Declared first and therefore destroyed last, after RunCatching has returned and Done or Error
  // has been emitted. Moving it below other work would change that order.
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Computing UV Norms and Lambda map for %s", name.c_str());
  static constexpr FailureTexts kTexts = {"Canceled Computing UV Norms and Lambda map for %s",
                                          "Error Computing UV Norms and Lambda map for %s: %s",
                                          "Error Computing UV Norms and Lambda map for %s"};
  RunCatching(*this, kTexts, [&] {
    LFE::ThreadStatusBoolPtr status(&canceled);
    const LFE::ConfigurationParameters& defaults = LFE::Configuration::GetDefaultConfiguration();
    std::vector<LFE::LambdaCluster> clusters;
    clusters.reserve(lambdas.size());
    // The clusters differ in their lambda alone; the other two arguments are 0 for each. Their
    // order follows `lambdas`.
    for (float lambda : lambdas) clusters.emplace_back(0, 0, lambda);
    status.CheckCanceled();
    const LightfieldRgb& lf = Lightfield(lightfield);
    // The engine decides how many viewpoints come back, so the count need not equal that of the
    // lambdas: the tests pass three lambdas and require at least four viewpoints.
    std::vector<LFE::NormPoint2F> uvNorms =
        LFE::Parallax::ComputeUVSamples(lf, clusters, LFE::SizeI(width, height), defaults);
    status.CheckCanceled();
    // The depth is first looked at here. A task without a depth map fails at this stage, and the
    // viewpoints already computed are dropped with the other locals.
    const LFE::DepthMapState& state = DepthOf(depth);
    // The map has the size of the light field's image, not the `width` by `height` of the views,
    // which matters for the viewpoints alone.
    auto lambdaMap = std::make_shared<LFE::LightfieldLambdaMap>(lf.Img().Size());
    const LFE::BackProjectDepthMap backProject(bool(defaults.UseGeometryCorrection));
    const LFE::Image<LFE::Color1<float>>& depthMap = LFE::DepthMapAlgorithm::GetDepthMap(state);
    // Fills the map through the reference. The status goes along so that a cancel can be noticed
    // during the projection and not just at the check after it.
    backProject(lf, depthMap, LFE::DepthMapAlgorithm::GetDepthConfidenceMap(state), *lambdaMap, status);
    status.CheckCanceled();
    KLOG_INFO(kModule, "Done Computing UV Norms and Lambda map for %s", name.c_str());
    emit Done(std::move(uvNorms), std::move(lambdaMap));
  });
}

// The reservation depends on the chunk's range, which arrives here unchecked: a bad range does not
// stop construction in this class and is reported by run() as an ordinary failure.
ProcessEdofMultiViewChunk::ProcessEdofMultiViewChunk(std::shared_ptr<LFEManager> manager, std::string name,
                                                     SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                                     std::vector<LFE::NormPoint2F> viewpoints,
                                                     SharedLambdaMapPtr lambdaMap, SharedMetadataPtr metadata,
                                                     std::shared_ptr<QThreadPool> pool, std::int32_t width,
                                                     std::int32_t height, std::int32_t firstIndex,
                                                     std::int32_t endIndex)
    : LFEWorker(std::move(manager), std::move(name), ChunkReservation(firstIndex, endIndex)),
      lightfield(std::move(lightfield)),
      depth(std::move(depth)),
      viewpoints(std::move(viewpoints)),
      lambdaMap(std::move(lambdaMap)),
      metadata(std::move(metadata)),
      pool(std::move(pool)),
      width(width),
      height(height),
      firstIndex(firstIndex),
      endIndex(endIndex) {}

ProcessEdofMultiViewChunk::~ProcessEdofMultiViewChunk() = default;

void ProcessEdofMultiViewChunk::run() {
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Computing EDOF Multiview chunk for %s", name.c_str());
  static constexpr FailureTexts kTexts = {"Canceled Computing EDOF Multiview chunk for %s",
                                          "Error Computing EDOF Multiview chunk for %s: %s",
                                          "Error Computing EDOF Multiview chunk for %s"};
  RunCatching(*this, kTexts, [&] {
    LFE::ThreadStatusBoolPtr status(&canceled);
    const NoiseProfileProvider profiles;
    // The pool's thread limit is handed to the renderer below, so the rendering is set up for as
    // many threads as the pool allows.
    const int threads = Require(pool, "The task has no thread pool").maxThreadCount();
    QLFEThreadPool enginePool(pool);
    // The range comes from the client; one outside the viewpoints would read
    // past them.
    if (firstIndex < 0 || endIndex < firstIndex || static_cast<std::size_t>(endIndex) > viewpoints.size()) {
      // With three viewpoints, [2, 4) is refused for its end, [-1, 1) for its start and [2, 1) for
      // its order. The signed comparisons come first, so the cast to size_t sees no negative end.
      // An empty range such as [2, 2) passes this check.
      throw std::out_of_range("The chunk [" + std::to_string(firstIndex) + ", " + std::to_string(endIndex) +
                              ") lies outside the " + std::to_string(viewpoints.size()) + " viewpoints");
    }
    // From here on indexes are local to the chunk: chunk[i] is viewpoints[firstIndex + i], and
    // outputs[i] is its view.
    const std::vector<LFE::NormPoint2F> chunk(viewpoints.begin() + firstIndex, viewpoints.begin() + endIndex);
    LFE::RefocusEdofMultiView::Images outputs;
    outputs.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // The renderer writes into images that exist beforehand, one per viewpoint of the chunk and
      // each of the full output size.
      outputs.push_back(std::make_shared<LFE::Image<LFE::Color4<float>>>(width, height));
    }
    status.CheckCanceled();
    const LightfieldRgb& lf = Lightfield(lightfield);
    const LFE::HexAperture aperture(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
    LFE::RefocusEdofMultiView renderer(LFE::SizeI(width, height), aperture, 30.0f, 0.0f, threads);
    // The viewpoint task reads the same default configuration, so viewpoints, lambda map and views
    // rest on one set of parameters.
    renderer.Configure(LFE::Configuration::GetDefaultConfiguration());
    status.CheckCanceled();
    std::vector<LFE::Queue> queues;
    // The lambda map and the viewpoints come from ComputeUVSamplesAndLambdaMap and must belong to
    // this light field and depth. The chunk is passed in place of the whole list, which ties the
    // number of views to that of the outputs.
    renderer(lf, Require(lambdaMap, "The task has no lambda map"), LFE::DepthMapAlgorithm::GetDepthMap(DepthOf(depth)),
             queues, chunk, 0, 0, outputs, profiles, status, &enginePool);
    status.CheckCanceled();
    std::vector<QImage> images;
    images.reserve(outputs.size());
    for (const auto& output : outputs) images.push_back(LFEIO::ToQImage(*output));
    status.CheckCanceled();
    KLOG_INFO(kModule, "Done Computing EDOF Multiview chunk for %s", name.c_str());
    // firstIndex lets the client put the views in place although chunks may finish in any order:
    // images[i] is the view of viewpoint firstIndex + i, so chunk [2, 4) delivers views 2 and 3.
    emit Done(std::move(images), firstIndex);
  });
}

ComputeViewParameters::ComputeViewParameters(std::shared_ptr<LFEManager> manager, std::string name,
                                             SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                             std::int32_t width, std::int32_t height, float refocusLambda)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeViewParameters)),
      lightfield(std::move(lightfield)),
      depth(std::move(depth)),
      width(width),
      height(height),
      refocusLambda(refocusLambda) {}

ComputeViewParameters::~ComputeViewParameters() = default;

void ComputeViewParameters::run() {
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Computing View Parameters for %s", name.c_str());
  static constexpr FailureTexts kTexts = {"Canceled Computing View Parameters for %s",
                                          "Error Computing View Parameters for %s: %s",
                                          "Error Computing View Parameters for %s"};
  RunCatching(*this, kTexts, [&] {
    // The ratios are relative to the image size. They are multiplied by width and height below, so
    // parameters computed for one output size have to be rescaled for another.
    const LFE::Vector2F ratios = Lightfield(lightfield).Geom().SensorAlignedRefocusingEquationRatios();
    const LFE::Image<LFE::Color1<float>>& depthMap = LFE::DepthMapAlgorithm::GetDepthMap(DepthOf(depth));
    const LFE::SizeI size(width, height);
    // The arguments are positional and many neighbours are floats, so a swapped pair would still
    // compile. The time is UTC in whole seconds. The zero-parallax lambda comes from the depth map
    // alone, while overscan and baseline also depend on the output size. The tests read the
    // constants back as edof 0, parallax coordinate (0, 0), stereo baseline angle 0, orientation 1
    // and an empty filter effect.
    auto params = std::make_shared<LFEIO::ViewParameter>(
        boost::posix_time::second_clock::universal_time(), ratios.x * static_cast<float>(width),
        ratios.y * static_cast<float>(height), refocusLambda, 0, 0.0f, 0.0f,
        LFE::Parallax::ComputeZeroParallaxLambda(depthMap), LFE::Parallax::ComputeOverScanFactor(depthMap, size),
        LFE::Parallax::ComputeBaseline(depthMap, size), 0.0f, 1, std::string());
    KLOG_INFO(kModule, "Done Computing View Parameters for %s", name.c_str());
    emit Done(std::move(params));
  });
}

// `lambdas` and `images` are parallel lists: images[i] is the slice at lambdas[i]. previewLambda
// is used only when `preview` is set.
ApplyRefocusPostFilter::ApplyRefocusPostFilter(std::shared_ptr<LFEManager> manager, std::string name,
                                               SharedDepthStatePtr depth, std::vector<float> lambdas,
                                               std::vector<QImage> images, bool preview, float previewLambda,
                                               std::shared_ptr<LFE::IPostFilter> filter,
                                               std::shared_ptr<QThreadPool> pool)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ApplyRefocusPostFilter)),
      depth(std::move(depth)),
      lambdas(std::move(lambdas)),
      images(std::move(images)),
      preview(preview),
      previewLambda(previewLambda),
      filter(std::move(filter)),
      pool(std::move(pool)) {}

ApplyRefocusPostFilter::~ApplyRefocusPostFilter() = default;

void ApplyRefocusPostFilter::run() {
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Applying Post filter to Refocus Stack for %s", name.c_str());
  static constexpr FailureTexts kTexts = {"Canceled Apply Post filter to Refocus Stack for %s",
                                          "Error Applying Post filter to Refocus Stack for %s: %s",
                                          "Error Applying Post filter to Refocus Stack for %s"};
  // `lambdas` is copied into RunFilter, so the member stays filled. The float keys also settle, at
  // compile time, which calls of IPostFilter are made.
  RunFilter(*this, kTexts, "Done Applying Post filter to Refocus Stack for %s", lambdas, previewLambda);
}

// `viewpoints` and `images` are parallel lists as well, and previewViewpoint matters only when
// `preview` is set.
ApplyParallaxPostFilter::ApplyParallaxPostFilter(std::shared_ptr<LFEManager> manager, std::string name,
                                                 SharedDepthStatePtr depth, std::vector<LFE::NormPoint2F> viewpoints,
                                                 std::vector<QImage> images, bool preview,
                                                 LFE::NormPoint2F previewViewpoint,
                                                 std::shared_ptr<LFE::IPostFilter> filter,
                                                 std::shared_ptr<QThreadPool> pool)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ApplyParallaxPostFilter)),
      depth(std::move(depth)),
      viewpoints(std::move(viewpoints)),
      images(std::move(images)),
      preview(preview),
      previewViewpoint(previewViewpoint),
      filter(std::move(filter)),
      pool(std::move(pool)) {}

ApplyParallaxPostFilter::~ApplyParallaxPostFilter() = default;

void ApplyParallaxPostFilter::run() {
  CompletedNotifier completed(this);
  KLOG_INFO(kModule, "Applying Post filter to Parallax Stack for %s", name.c_str());
  static constexpr FailureTexts kTexts = {"Canceled Apply Post filter to Parallax Stack for %s",
                                          "Error Applying Post filter to Parallax Stack for %s: %s",
                                          "Error Applying Post filter to Parallax Stack for %s"};
  // Same path as the refocus filter with NormPoint2F keys, so Done carries viewpoints where the
  // other task sends lambdas.
  RunFilter(*this, kTexts, "Done Applying Post filter to Parallax Stack for %s", viewpoints, previewViewpoint);
}

}  // namespace LFEWorkers
