#pragma once

// The graphics adapters as Vulkan's loader lists them, found without a display
// and without linking the loader: it is opened at run time, so a machine
// without Vulkan still runs the probe and answers 0. The Vulkan headers serve
// for the types only.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderprobe/adapter_selection.h"

namespace RenderProbe {

// The loader that the probe opens.
inline constexpr const char* kVulkanLoader = "libvulkan.so.1";

struct VulkanHeap {
  std::uint64_t size = 0;  // bytes
  bool deviceLocal = false;
  friend bool operator==(const VulkanHeap&, const VulkanHeap&) = default;
};

// What the driver tells of one physical device, in the loader's order.
struct VulkanAdapter {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::vector<VulkanHeap> heaps;  // at most VK_MAX_MEMORY_HEAPS
  bool graphicsDeviceCreated = false;  // a logical device with one graphics queue was created (and destroyed)
};

enum class SurveyOutcome {
  LoaderMissing,      // the loader library could not be opened
  EntryPointMissing,  // it has no vkGetInstanceProcAddr
  InstanceFailed,     // no usable Vulkan 1.0 instance (no driver, or a function of it missing)
  Enumerated,         // the adapters were asked for (the list may still be empty)
};

struct VulkanSurvey {
  SurveyOutcome outcome = SurveyOutcome::LoaderMissing;
  std::vector<VulkanAdapter> adapters;
};

// Creates a Vulkan 1.0 instance (no layers, no extensions) through
// `getInstanceProcAddr`, lists its physical devices and tries a logical device
// on each. Every device and the instance are destroyed before it returns, on
// every path (an exception included). Throws only std::bad_alloc.
VulkanSurvey SurveyVulkan(PFN_vkGetInstanceProcAddr getInstanceProcAddr);

// SurveyVulkan through the loader library `loaderName`, which is opened for the
// call and closed again before it returns.
VulkanSurvey SurveyVulkanLoader(const char* loaderName);

// The adapter as the selection rule sees it: it counts when it is not the CPU
// type (a software rasteriser) and its graphics device could be created; its
// device-local heaps are its dedicated video memory, the others its shared
// system memory (each sum saturated at 2^64 - 1), and dedicated system memory
// has no counterpart.
AdapterRecord AdapterRecordOf(const VulkanAdapter& adapter);

// The answer for the installer: the largest memory in MiB of the adapters that
// count among those of `loaderName`, 0 when none does or Vulkan is missing.
std::uint64_t ProbeLargestMemoryMiB(const char* loaderName = kVulkanLoader);

}  // namespace RenderProbe
