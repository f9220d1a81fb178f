// The manager's launch operations: one per task class, each building its
// task and handing it to Launch with the class's base priority.

#include <QThreadPool>
#include <utility>

#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/task_table.h"

namespace {

using namespace LFEWorkers;
using TaskTable::Entry;
using TaskTable::TaskClass;

int BasePriority(TaskClass task) { return Entry(task).basePriority; }

// The picture's file as its tasks name it in the log.
std::string PictureName(const PictureHandle& picture) { return picture ? picture->GetLfpPath().string() : ""; }

}  // namespace

void LFEManager::LaunchLoadLightfield(PictureHandle picture, QObject* client, const char* doneSlot,
                                      const char* errorSlot, int priorityClass) {
  std::string name = PictureName(picture);
  Launch(std::make_unique<LoadLightfield>(shared_from_this(), std::move(name), std::move(picture), pool), client,
         {{&LoadLightfield::Done, doneSlot}, {&LoadLightfield::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadLightfield));
}

void LFEManager::LaunchRefocus(SharedRefocusTilePtr tile, int kind, const std::string& name, QObject* client,
                               const char* doneSlot, const char* canceledSlot, int priorityClass) {
  const int priority = tile->priority;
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

void LFEManager::LaunchComputeStackRefocusedImage(SharedQRefocusStackPtr stack, float lambda, std::int32_t width,
                                                  std::int32_t height, const std::string& name, QObject* client,
                                                  const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(
      std::make_unique<ComputeStackRefocusedImage>(shared_from_this(), name, std::move(stack), lambda, width, height),
      client, {{&ComputeStackRefocusedImage::Done, doneSlot}, {&ComputeStackRefocusedImage::Error, errorSlot}},
      priorityClass, BasePriority(TaskClass::ComputeStackRefocusedImage));
}

void LFEManager::LaunchComputeDepthMap(SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata,
                                       const std::string& name, QObject* client, const char* doneSlot,
                                       const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<ComputeDepthMap>(shared_from_this(), name, std::move(lightfield), std::move(metadata), pool),
         client, {{&ComputeDepthMap::Done, doneSlot}, {&ComputeDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::ComputeDepthMap));
}

void LFEManager::LaunchSaveDepthMap(SharedDepthStatePtr depth, QString targetPath, PictureHandle picture,
                                    QObject* client, const char* doneSlot, const char* errorSlot, int priorityClass) {
  std::string name = PictureName(picture);
  Launch(std::make_unique<SaveDepthMap>(shared_from_this(), std::move(name), std::move(depth), std::move(targetPath),
                                        std::move(picture)),
         client, {{&SaveDepthMap::Done, doneSlot}, {&SaveDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::SaveDepthMap));
}

void LFEManager::LaunchLoadDepthMap(QString path, const std::string& name, QObject* client, const char* doneSlot,
                                    const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<LoadDepthMap>(shared_from_this(), name, std::move(path)), client,
         {{&LoadDepthMap::Done, doneSlot}, {&LoadDepthMap::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::LoadDepthMap));
}

void LFEManager::LaunchSelectLambdas(SharedDepthStatePtr depth, const std::string& name, QObject* client,
                                     const char* doneSlot, const char* errorSlot, int priorityClass) {
  Launch(std::make_unique<SelectLambdas>(shared_from_this(), name, std::move(depth)), client,
         {{&SelectLambdas::Done, doneSlot}, {&SelectLambdas::Error, errorSlot}}, priorityClass,
         BasePriority(TaskClass::SelectLambdas));
}
