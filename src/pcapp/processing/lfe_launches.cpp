// The manager's launch operations: one per task class, each building its
// task and handing it to Launch with the class's base priority.

#include <QThreadPool>
#include <utility>
#include <vector>

#include "lfe/filters/post_filter_manager.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/task_table.h"

namespace {

using namespace LFEWorkers;
using TaskTable::Entry;
using TaskTable::TaskClass;

// The fixed priority that the table gives a task class. The three refocus tasks do not go through
// here: LaunchRefocus passes the priority of its tile instead.
int BasePriority(TaskClass task) { return Entry(task).basePriority; }

// A stack's entries as a filter task takes them: the lambdas or viewpoints
// and the images, each in entry order.
template <class Key>
std::pair<std::vector<Key>, std::vector<QImage>> Split(const std::vector<std::pair<Key, QImage>>& entries) {
  // Position i of both lists comes from entry i, so {(0.5, A), (1.0, B)} becomes {0.5, 1.0} and
  // {A, B}. An empty stack gives two empty lists. QImage is implicitly shared, so these copies
  // share their pixels with the caller's images until one side writes.
  std::pair<std::vector<Key>, std::vector<QImage>> out;
  out.first.reserve(entries.size());
  out.second.reserve(entries.size());
  for (const auto& [key, image] : entries) {
    out.first.push_back(key);
    out.second.push_back(image);
  }
  return out;
}

// The picture's file as its tasks name it in the log.
std::string PictureName(const PictureHandle& picture) { return picture ? picture->GetLfpPath().string() : ""; }

}  // namespace

// The pattern of the launches below: construct the task with a shared_ptr to this manager, pair
// its signals with the caller's slots, and pass on the caller's priority class beside the base
// priority. A shared_ptr must already own the manager, or shared_from_this throws
// std::bad_weak_ptr. A null slot leaves its signal unconnected.
void LFEManager::LaunchLoadLightfield(PictureHandle picture, QObject* client, const char* doneSlot,
                                      const char* errorSlot, int priorityClass) {
  // Read while the picture is still here, since the next statement moves it into the task. A null
  // picture gives an empty name.
  std::string name = PictureName(picture);
  Launch(std::make_unique<LoadLightfield>(shared_from_this(), std::move(name), std::move(picture), pool), client,
         {{&LoadLightfield::Done, doneSlot}, {&LoadLightfield::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadLightfield));
}

// Queues one of three ways to refocus a tile, chosen by `kind`: 1 is fast, 2 blended, 3 extended
// depth of field. These tasks report Done or Canceled instead of an error, and both signals carry
// a tile, so a client can tell which one ended. With another kind nothing is queued and neither
// slot is called. `tile` must not be null.
void LFEManager::LaunchRefocus(SharedRefocusTilePtr tile, int kind, const std::string& name, QObject* client,
                               const char* doneSlot, const char* canceledSlot, int priorityClass) {
  // Has to be read before the tile is moved into a task. It takes the place of the table's base
  // priority, so tiles of one kind can differ: a tile with priority 250 is queued with 250.
  const int priority = tile->priority;
  // The wiring is the same in the three cases, but the signal pointers belong to the concrete task
  // class, so each case spells out its own list.
  switch (kind) {
    case 1:
      Launch(std::make_unique<ComputeRefocusedImageFast>(shared_from_this(), name, std::move(tile)), client,
             {{&ComputeRefocusedImageFast::Done, doneSlot}, {&ComputeRefocusedImageFast::Canceled, canceledSlot}},
             priorityClass, priority);
      break;
    case 2:
      Launch(std::make_unique<ComputeBlendedRefocusedImage>(shared_from_this(), name, std::move(tile)), client,
             {{&ComputeBlendedRefocusedImage::Done, doneSlot}, {&ComputeBlendedRefocusedImage::Canceled, canceledSlot}},
             priorityClass, priority);
      break;
    case 3:
      Launch(std::make_unique<ComputeEDOFImage>(shared_from_this(), name, std::move(tile)), client,
             {{&ComputeEDOFImage::Done, doneSlot}, {&ComputeEDOFImage::Canceled, canceledSlot}}, priorityClass,
             priority);
      break;
    default:
      break;
  }
}

// A null stack is not turned away here; the task is queued all the same.
void LFEManager::LaunchComputeStackRefocusedImage(SharedQRefocusStackPtr stack, float lambda, std::int32_t width,
                                                  std::int32_t height, const std::string& name, QObject* client,
                                                  const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(
      std::make_unique<ComputeStackRefocusedImage>(shared_from_this(), name, std::move(stack), lambda, width, height),
      client, {{&ComputeStackRefocusedImage::Done, doneSlot}, {&ComputeStackRefocusedImage::Error, errorSlot}},
      priorityClass, BasePriority(TaskClass::ComputeStackRefocusedImage));
}

// The light field and the metadata are moved in, so the task has its own references and the caller
// may drop its own while the task waits. The task also receives the manager's thread pool, as the
// light-field load does.
void LFEManager::LaunchComputeDepthMap(SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata,
                                       const std::string& name, QObject* client, const char* doneSlot,
                                       const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<ComputeDepthMap>(shared_from_this(), name, std::move(lightfield), std::move(metadata), pool),
         client, {{&ComputeDepthMap::Done, doneSlot}, {&ComputeDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::ComputeDepthMap));
}

// The picture serves twice: its path names the task in the log, and the handle itself goes into
// the task. `targetPath` plays no part in the name.
void LFEManager::LaunchSaveDepthMap(SharedDepthStatePtr depth, QString targetPath, PictureHandle picture,
                                    QObject* client, const char* doneSlot, const char* errorSlot, int priorityClass) {
  std::string name = PictureName(picture);
  Launch(std::make_unique<SaveDepthMap>(shared_from_this(), std::move(name), std::move(depth), std::move(targetPath),
                                        std::move(picture)),
         client, {{&SaveDepthMap::Done, doneSlot}, {&SaveDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::SaveDepthMap));
}

// `name` is for the log and comes from the caller, since there is no picture here to derive it
// from; `path` is what the task gets to load.
void LFEManager::LaunchLoadDepthMap(QString path, const std::string& name, QObject* client, const char* doneSlot,
                                    const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<LoadDepthMap>(shared_from_this(), name, std::move(path)), client,
         {{&LoadDepthMap::Done, doneSlot}, {&LoadDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadDepthMap));
}

// Done delivers a std::vector<float>, the form in which LaunchComputeUVSamplesAndLambdaMap takes
// its lambdas, so a client can pass the result straight on.
void LFEManager::LaunchSelectLambdas(SharedDepthStatePtr depth, const std::string& name, QObject* client,
                                     const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<SelectLambdas>(shared_from_this(), name, std::move(depth)), client,
         {{&SelectLambdas::Done, doneSlot}, {&SelectLambdas::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::SelectLambdas));
}

// One task for both stacks, with the view parameters and an image in the same Done signal. With
// `withParallax` set it reserves as much as the two separate loads below together: 41990400 +
// 129470400 = 171460800 bytes.
void LFEManager::LaunchLoadImageStack(QString path, const std::string& name, bool withParallax, QObject* client,
                                      const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<LoadImageStack>(shared_from_this(), name, std::move(path), withParallax), client,
         {{&LoadImageStack::Done, doneSlot}, {&LoadImageStack::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadImageStack));
}

// `lowQuality` decides the reservation too: 41990400 bytes at full quality, none at low quality.
// It stands after `priorityClass`, and int and bool convert to each other silently, so swapped
// arguments would still compile.
void LFEManager::LaunchLoadRefocusStack(QString path, const std::string& name, QObject* client, const char* doneSlot,
                                        const char* errorSlot, int priorityClass, bool lowQuality) {
  Launch(std::make_unique<LoadRefocusStack>(shared_from_this(), name, std::move(path), lowQuality), client,
         {{&LoadRefocusStack::Done, doneSlot}, {&LoadRefocusStack::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadRefocusStack));
}

// The counterpart for perspective views, whose Done signal brings the view parameters along with
// the stack. It reserves 129470400 bytes at full quality and none at low quality.
void LFEManager::LaunchLoadParallaxStack(QString path, const std::string& name, QObject* client, const char* doneSlot,
                                         const char* errorSlot, int priorityClass, bool lowQuality) {
  Launch(std::make_unique<LoadParallaxStack>(shared_from_this(), name, std::move(path), lowQuality), client,
         {{&LoadParallaxStack::Done, doneSlot}, {&LoadParallaxStack::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadParallaxStack));
}

// Named after the full-quality file, not after the picture as in LaunchSaveDepthMap. The
// reservation follows the larger of the two stacks, so 3 refocus images and 5 views reserve for 5.
// The images are counted by the time the task is queued, so the stacks should be filled before
// this call.
void LFEManager::LaunchSaveImageStack(SharedQRefocusStackPtr refocusStack, SharedQEdofParallaxStackPtr parallaxStack,
                                      SharedViewParameterPtr viewParameters, QString stackPath,
                                      QString lowQualityStackPath, PictureHandle picture, QObject* client,
                                      const char* doneSlot, const char* errorSlot, int priorityClass) {
  // A separate copy, made before `stackPath` is moved into the task.
  std::string name = stackPath.toStdString();
  Launch(std::make_unique<SaveImageStack>(shared_from_this(), std::move(name), std::move(refocusStack),
                                          std::move(parallaxStack), std::move(viewParameters), std::move(stackPath),
                                          std::move(lowQualityStackPath), std::move(picture)),
         client, {{&SaveImageStack::Done, doneSlot}, {&SaveImageStack::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::SaveImageStack));
}

// `parallaxStack` may be null. The reservation then rests on the refocus images alone: 3 of them
// give 3 * 3499200 = 10497600 bytes.
void LFEManager::LaunchSaveLowQualityImageStack(SharedQRefocusStackPtr refocusStack,
                                                SharedQEdofParallaxStackPtr parallaxStack,
                                                SharedViewParameterPtr viewParameters, QString path,
                                                PictureHandle picture, QObject* client, const char* doneSlot,
                                                const char* errorSlot, int priorityClass) {
  std::string name = path.toStdString();
  Launch(std::make_unique<SaveLowQualityImageStack>(shared_from_this(), std::move(name), std::move(refocusStack),
                                                    std::move(parallaxStack), std::move(viewParameters),
                                                    std::move(path), std::move(picture)),
         client, {{&SaveLowQualityImageStack::Done, doneSlot}, {&SaveLowQualityImageStack::Error, errorSlot}},
         priorityClass, BasePriority(TaskClass::SaveLowQualityImageStack));
}

// Done delivers the viewpoints and the lambda map, both of them inputs of
// LaunchProcessEdofMultiViewChunk, so the chunks can be launched only once this result is there.
void LFEManager::LaunchComputeUVSamplesAndLambdaMap(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                                    const std::string& name, std::vector<float> lambdas,
                                                    std::int32_t width, std::int32_t height, QObject* client,
                                                    const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<ComputeUVSamplesAndLambdaMap>(shared_from_this(), name, std::move(lightfield),
                                                        std::move(depth), std::move(lambdas), width, height),
         client, {{&ComputeUVSamplesAndLambdaMap::Done, doneSlot}, {&ComputeUVSamplesAndLambdaMap::Error, errorSlot}},
         priorityClass, BasePriority(TaskClass::ComputeUVSamplesAndLambdaMap));
}

// Handles the viewpoints from `firstIndex` up to but not including `endIndex`. The whole list is
// passed for every chunk, so the indices count from its start. Given 7 viewpoints and the range 2
// to 5, the task covers 2, 3 and 4 and reserves 3 * 93312000 = 279936000 bytes, which makes the
// chunk length the way to bound memory.
void LFEManager::LaunchProcessEdofMultiViewChunk(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                                 const std::string& name, std::vector<LFE::NormPoint2F> viewpoints,
                                                 SharedLambdaMapPtr lambdaMap, SharedMetadataPtr metadata,
                                                 std::int32_t width, std::int32_t height, std::int32_t firstIndex,
                                                 std::int32_t endIndex, QObject* client, const char* doneSlot,
                                                 const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<ProcessEdofMultiViewChunk>(shared_from_this(), name, std::move(lightfield), std::move(depth),
                                                     std::move(viewpoints), std::move(lambdaMap), std::move(metadata),
                                                     pool, width, height, firstIndex, endIndex),
         client, {{&ProcessEdofMultiViewChunk::Done, doneSlot}, {&ProcessEdofMultiViewChunk::Error, errorSlot}},
         priorityClass, BasePriority(TaskClass::ProcessEdofMultiViewChunk));
}

// Reserves nothing from the memory budget. Its result is the view-parameter pointer that the two
// stack saves accept.
void LFEManager::LaunchComputeViewParameters(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                             const std::string& name, std::int32_t width, std::int32_t height,
                                             float refocusLambda, QObject* client, const char* doneSlot,
                                             const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<ComputeViewParameters>(shared_from_this(), name, std::move(lightfield), std::move(depth),
                                                 width, height, refocusLambda),
         client, {{&ComputeViewParameters::Done, doneSlot}, {&ComputeViewParameters::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::ComputeViewParameters));
}

// Filters the images of a refocus stack. `previewLambda` goes with `preview`, which also decides
// whether the client hears the Preview signal at all.
void LFEManager::LaunchApplyRefocusPostFilter(SharedDepthStatePtr depth, const std::string& name,
                                              const std::vector<std::pair<float, QImage>>& entries, bool preview,
                                              float previewLambda, const std::string& filterName, QObject* client,
                                              const char* previewSlot, const char* doneSlot, const char* errorSlot,
                                              int priorityClass) {
  // Fresh lists, so they can be moved into the task below while the caller's entries stay as they
  // are.
  auto [lambdas, images] = Split(entries);
  // The filter is looked up now, on the calling thread, and the task carries the result of that
  // lookup instead of the name. Without `preview` the slot is replaced by null, so a caller may
  // pass `previewSlot` in either case. The closing `true` marks the task as a filter task for
  // QueueTask; launches that leave it out are queued with false.
  Launch(std::make_unique<ApplyRefocusPostFilter>(shared_from_this(), name, std::move(depth), std::move(lambdas),
                                                  std::move(images), preview, previewLambda,
                                                  postFilterManager->getPostFilterByName(filterName), pool),
         client,
         {{&ApplyRefocusPostFilter::Preview, preview ? previewSlot : nullptr},
          {&ApplyRefocusPostFilter::Done, doneSlot},
          {&ApplyRefocusPostFilter::Error, errorSlot}},
         priorityClass, BasePriority(TaskClass::ApplyRefocusPostFilter), true);
}

// The same procedure for perspective views: the keys are viewpoints instead of lambdas, and the
// preview is given by a point, its two coordinates joined into one NormPoint2F.
void LFEManager::LaunchApplyParallaxPostFilter(SharedDepthStatePtr depth, const std::string& name,
                                               const std::vector<std::pair<LFE::NormPoint2F, QImage>>& entries,
                                               bool preview, float previewX, float previewY,
                                               const std::string& filterName, QObject* client, const char* previewSlot,
                                               const char* doneSlot, const char* errorSlot, int priorityClass) {
  auto [viewpoints, images] = Split(entries);
  Launch(std::make_unique<ApplyParallaxPostFilter>(shared_from_this(), name, std::move(depth), std::move(viewpoints),
                                                   std::move(images), preview, LFE::NormPoint2F(previewX, previewY),
                                                   postFilterManager->getPostFilterByName(filterName), pool),
         client,
         {{&ApplyParallaxPostFilter::Preview, preview ? previewSlot : nullptr},
          {&ApplyParallaxPostFilter::Done, doneSlot},
          {&ApplyParallaxPostFilter::Error, errorSlot}},
         priorityClass, BasePriority(TaskClass::ApplyParallaxPostFilter), true);
}
