#pragma once

// What the engine manager needs to know of each engine task class before the
// task runs: the base priority it is queued at and the peak memory it
// declares. The reservations are fixed per class, not measured; the budget
// bounds their sum over the running tasks. A task class's constructor passes
// its reservation from here, and its launch queues it at the base priority
// from here.

#include <algorithm>
#include <cstdint>

namespace TaskTable {

enum class TaskClass {
  LoadLightfield,
  ComputeDepthMap,
  SaveDepthMap,
  LoadDepthMap,
  ComputeRefocusedImageFast,
  ComputeBlendedRefocusedImage,
  ComputeEDOFImage,
  ComputeStackRefocusedImage,
  SelectLambdas,
  LoadImageStack,
  LoadRefocusStack,
  LoadParallaxStack,
  SaveImageStack,
  SaveLowQualityImageStack,
  ComputeUVSamplesAndLambdaMap,
  ProcessEdofMultiViewChunk,
  ComputeViewParameters,
  ApplyRefocusPostFilter,
  ApplyParallaxPostFilter,
};
inline constexpr int kTaskClassCount = 19;

// How a class's `bytes` become its reservation.
enum class Reservation {
  Fixed,               // bytes
  NoneForLowQuality,   // bytes, or 0 for a low-quality stack
  PerImageOfLarger,    // bytes per image of the larger of the two stacks
  PerView,             // bytes per view position of the chunk
};

// The refocus tile tasks are queued at their tile's own priority.
inline constexpr int kTilePriority = -1;

struct TaskClassEntry {
  TaskClass task;
  const char* name;
  int basePriority;  // or kTilePriority
  std::int64_t bytes;
  Reservation rule;
};

inline constexpr TaskClassEntry kTaskClasses[kTaskClassCount] = {
    {TaskClass::LoadLightfield, "LoadLightfield", 100, 215168000, Reservation::Fixed},
    {TaskClass::ComputeDepthMap, "ComputeDepthMap", 120, 45738000, Reservation::Fixed},
    {TaskClass::SaveDepthMap, "SaveDepthMap", 270, 0, Reservation::Fixed},
    {TaskClass::LoadDepthMap, "LoadDepthMap", 120, 45738000, Reservation::Fixed},
    {TaskClass::ComputeRefocusedImageFast, "ComputeRefocusedImageFast", kTilePriority, 37324800, Reservation::Fixed},
    {TaskClass::ComputeBlendedRefocusedImage, "ComputeBlendedRefocusedImage", kTilePriority, 43156800,
     Reservation::Fixed},
    {TaskClass::ComputeEDOFImage, "ComputeEDOFImage", kTilePriority, 95398400, Reservation::Fixed},
    {TaskClass::ComputeStackRefocusedImage, "ComputeStackRefocusedImage", 260, 4665600, Reservation::Fixed},
    {TaskClass::SelectLambdas, "SelectLambdas", 130, 0, Reservation::Fixed},
    {TaskClass::LoadImageStack, "LoadImageStack", 500, 171460800, Reservation::Fixed},
    {TaskClass::LoadRefocusStack, "LoadRefocusStack", 500, 41990400, Reservation::NoneForLowQuality},
    {TaskClass::LoadParallaxStack, "LoadParallaxStack", 500, 129470400, Reservation::NoneForLowQuality},
    {TaskClass::SaveImageStack, "SaveImageStack", 270, 3499200, Reservation::PerImageOfLarger},
    {TaskClass::SaveLowQualityImageStack, "SaveLowQualityImageStack", 270, 3499200, Reservation::PerImageOfLarger},
    {TaskClass::ComputeUVSamplesAndLambdaMap, "ComputeUVSamplesAndLambdaMap", 140, 86067200, Reservation::Fixed},
    {TaskClass::ProcessEdofMultiViewChunk, "ProcessEdofMultiViewChunk", 150, 93312000, Reservation::PerView},
    {TaskClass::ComputeViewParameters, "ComputeViewParameters", 160, 0, Reservation::Fixed},
    {TaskClass::ApplyRefocusPostFilter, "ApplyRefocusPostFilter", 300, 629145600, Reservation::Fixed},
    {TaskClass::ApplyParallaxPostFilter, "ApplyParallaxPostFilter", 300, 629145600, Reservation::Fixed},
};

constexpr const TaskClassEntry& Entry(TaskClass task) { return kTaskClasses[static_cast<int>(task)]; }

// The reservation of a class with a fixed one.
constexpr std::int64_t FixedReservation(TaskClass task) { return Entry(task).bytes; }

// The two stack loads that reserve nothing for a low-quality stack.
constexpr std::int64_t StackLoadReservation(TaskClass task, bool lowQuality) {
  return lowQuality ? 0 : Entry(task).bytes;
}

// The two stack saves: per image of the larger stack, an absent stack
// counting 0.
constexpr std::int64_t StackSaveReservation(TaskClass task, std::int64_t refocusImages,
                                            std::int64_t parallaxImages) {
  return Entry(task).bytes * std::max<std::int64_t>({refocusImages, parallaxImages, 0});
}

// A perspective chunk of the views [firstIndex, endIndex); an empty or
// reversed range reserves nothing rather than giving memory to the budget.
constexpr std::int64_t ChunkReservation(std::int32_t firstIndex, std::int32_t endIndex) {
  const std::int64_t views = static_cast<std::int64_t>(endIndex) - firstIndex;
  return Entry(TaskClass::ProcessEdofMultiViewChunk).bytes * std::max<std::int64_t>(views, 0);
}

// Priority classes of clients: 1 interactive (the picture view), others
// background; interactive tasks are queued 10000 above their base priority.
inline constexpr int kInteractiveClass = 1;
inline constexpr int kInteractiveBoost = 10000;

constexpr int QueuePriority(int priorityClass, int basePriority) {
  return basePriority + (priorityClass == kInteractiveClass ? kInteractiveBoost : 0);
}

// The priorities the image controller writes into the tiles it builds.
inline constexpr int kRegionTilePriority = 200;
inline constexpr int kStackSliceTilePriority = 250;
inline constexpr int kEdofTilePriority = 20;

}  // namespace TaskTable
