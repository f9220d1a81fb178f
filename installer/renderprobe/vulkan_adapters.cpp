#include "renderprobe/vulkan_adapters.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#if defined(KELVO_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace RenderProbe {

namespace {

// Counts from the driver are checked before anything is allocated for them.
constexpr std::uint32_t kMaxAdapters = 256;
constexpr std::uint32_t kMaxQueueFamilies = 256;
// The device list may change while it is read (a device plugged in or taken
// away); a driver whose count never settles gets no more tries than these.
constexpr int kMaxEnumerationAttempts = 8;

// A dlopen handle, closed when it goes.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* name) : m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }

  bool IsOpen() const { return m_handle != nullptr; }
  void* Symbol(const char* name) const { return dlsym(m_handle, name); }

 private:
  void* m_handle;
};

// The instance-level functions the survey calls.
struct InstanceFunctions {
  PFN_vkDestroyInstance destroyInstance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices = nullptr;
  PFN_vkGetPhysicalDeviceProperties getPhysicalDeviceProperties = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties getPhysicalDeviceQueueFamilyProperties = nullptr;
  PFN_vkCreateDevice createDevice = nullptr;
  PFN_vkDestroyDevice destroyDevice = nullptr;

  bool IsComplete() const {
    return destroyInstance != nullptr && enumeratePhysicalDevices != nullptr && getPhysicalDeviceProperties != nullptr &&
           getPhysicalDeviceMemoryProperties != nullptr && getPhysicalDeviceQueueFamilyProperties != nullptr &&
           createDevice != nullptr && destroyDevice != nullptr;
  }
};

template <typename Function>
Function Lookup(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance, const char* name) {
  return reinterpret_cast<Function>(getInstanceProcAddr(instance, name));
}

InstanceFunctions LookupInstanceFunctions(PFN_vkGetInstanceProcAddr get, VkInstance instance) {
  InstanceFunctions f;
  f.destroyInstance = Lookup<PFN_vkDestroyInstance>(get, instance, "vkDestroyInstance");
  f.enumeratePhysicalDevices = Lookup<PFN_vkEnumeratePhysicalDevices>(get, instance, "vkEnumeratePhysicalDevices");
  f.getPhysicalDeviceProperties =
      Lookup<PFN_vkGetPhysicalDeviceProperties>(get, instance, "vkGetPhysicalDeviceProperties");
  f.getPhysicalDeviceMemoryProperties =
      Lookup<PFN_vkGetPhysicalDeviceMemoryProperties>(get, instance, "vkGetPhysicalDeviceMemoryProperties");
  f.getPhysicalDeviceQueueFamilyProperties =
      Lookup<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(get, instance, "vkGetPhysicalDeviceQueueFamilyProperties");
  f.createDevice = Lookup<PFN_vkCreateDevice>(get, instance, "vkCreateDevice");
  f.destroyDevice = Lookup<PFN_vkDestroyDevice>(get, instance, "vkDestroyDevice");
  return f;
}

// Destroys the instance when it goes, so nothing below can leave it behind.
class InstanceGuard {
 public:
  InstanceGuard(VkInstance instance, PFN_vkDestroyInstance destroy) : m_instance(instance), m_destroy(destroy) {}
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard() { m_destroy(m_instance, nullptr); }

 private:
  VkInstance m_instance;
  PFN_vkDestroyInstance m_destroy;
};

// The physical devices, or none when the driver fails or its count is out of
// bounds or never settles. A count that grows between the two calls
// (VK_INCOMPLETE) is asked for again; one that shrinks is taken as it is.
std::vector<VkPhysicalDevice> PhysicalDevices(const InstanceFunctions& f, VkInstance instance) {
  std::vector<VkPhysicalDevice> devices;
  for (int attempt = 0; attempt < kMaxEnumerationAttempts; ++attempt) {
    std::uint32_t count = 0;
    if (f.enumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count > kMaxAdapters) return {};
    if (count == 0) return {};
    devices.assign(count, VK_NULL_HANDLE);
    const VkResult result = f.enumeratePhysicalDevices(instance, &count, devices.data());
    if (result == VK_SUCCESS) {
      devices.resize(std::min<std::size_t>(count, devices.size()));
      return devices;
    }
    if (result != VK_INCOMPLETE) return {};
  }
  return {};
}

std::optional<std::uint32_t> GraphicsQueueFamily(const InstanceFunctions& f, VkPhysicalDevice device) {
  std::uint32_t count = 0;
  f.getPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  if (count == 0 || count > kMaxQueueFamilies) return std::nullopt;
  std::vector<VkQueueFamilyProperties> families(count);
  f.getPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  families.resize(std::min<std::size_t>(count, families.size()));
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && families[i].queueCount > 0) return i;
  }
  return std::nullopt;
}

bool CreateGraphicsDevice(const InstanceFunctions& f, VkPhysicalDevice physicalDevice) {
  const std::optional<std::uint32_t> family = GraphicsQueueFamily(f, physicalDevice);
  if (!family) return false;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = *family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  if (f.createDevice(physicalDevice, &info, nullptr, &device) != VK_SUCCESS) return false;
  // A driver that answers success with no device has created nothing to destroy.
  if (device == VK_NULL_HANDLE) return false;
  f.destroyDevice(device, nullptr);
  return true;
}

VulkanAdapter DescribeAdapter(const InstanceFunctions& f, VkPhysicalDevice physicalDevice) {
  VulkanAdapter adapter;
  VkPhysicalDeviceProperties properties{};
  f.getPhysicalDeviceProperties(physicalDevice, &properties);
  adapter.name.assign(properties.deviceName, strnlen(properties.deviceName, sizeof properties.deviceName));
  adapter.type = properties.deviceType;

  VkPhysicalDeviceMemoryProperties memory{};
  f.getPhysicalDeviceMemoryProperties(physicalDevice, &memory);
  const std::uint32_t heapCount = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
  for (std::uint32_t i = 0; i < heapCount; ++i) {
    const VkMemoryHeap& heap = memory.memoryHeaps[i];
    adapter.heaps.push_back({heap.size, (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0});
  }

  adapter.graphicsDeviceCreated = CreateGraphicsDevice(f, physicalDevice);
  return adapter;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

VulkanSurvey SurveyVulkan(PFN_vkGetInstanceProcAddr getInstanceProcAddr) {
  VulkanSurvey survey;
  survey.outcome = SurveyOutcome::InstanceFailed;
  const auto createInstance = Lookup<PFN_vkCreateInstance>(getInstanceProcAddr, VK_NULL_HANDLE, "vkCreateInstance");
  if (createInstance == nullptr) return survey;

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "renderprobe";
  application.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  VkInstance instance = VK_NULL_HANDLE;
  if (createInstance(&info, nullptr, &instance) != VK_SUCCESS || instance == VK_NULL_HANDLE) return survey;

  const InstanceFunctions functions = LookupInstanceFunctions(getInstanceProcAddr, instance);
  // Without its destroy function an instance cannot be released; a loader that
  // lacks it is broken and there is nothing better to do than to leave it.
  if (functions.destroyInstance == nullptr) return survey;
  const InstanceGuard guard(instance, functions.destroyInstance);
  if (!functions.IsComplete()) return survey;

  survey.outcome = SurveyOutcome::Enumerated;
  for (VkPhysicalDevice device : PhysicalDevices(functions, instance)) {
    survey.adapters.push_back(DescribeAdapter(functions, device));
  }
  return survey;
}

VulkanSurvey SurveyVulkanLoader(const char* loaderName) {
#if defined(KELVO_ASAN)
  // Some drivers that the loader opens keep small allocations for the life of
  // the process and are unloaded with the loader, so the leak checker can name
  // neither them nor their callers. What is allocated during the survey is the
  // drivers'; the probe's own allocations outside it are still checked.
  const __lsan::ScopedDisabler driversKeepTheirOwn;
#endif
  VulkanSurvey survey;
  const SharedLibrary loader(loaderName);
  if (!loader.IsOpen()) {
    survey.outcome = SurveyOutcome::LoaderMissing;
    return survey;
  }
  const auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(loader.Symbol("vkGetInstanceProcAddr"));
  if (getInstanceProcAddr == nullptr) {
    survey.outcome = SurveyOutcome::EntryPointMissing;
    return survey;
  }
  return SurveyVulkan(getInstanceProcAddr);
}

AdapterRecord AdapterRecordOf(const VulkanAdapter& adapter) {
  AdapterRecord record;
  record.counts = adapter.type != VK_PHYSICAL_DEVICE_TYPE_CPU && adapter.graphicsDeviceCreated;
  for (const VulkanHeap& heap : adapter.heaps) {
    std::uint64_t& amount = heap.deviceLocal ? record.dedicatedVideoMemory : record.sharedSystemMemory;
    amount = SaturatingAdd(amount, heap.size);
  }
  return record;
}

std::uint64_t ProbeLargestMemoryMiB(const char* loaderName) {
  const VulkanSurvey survey = SurveyVulkanLoader(loaderName);
  std::vector<AdapterRecord> records;
  records.reserve(survey.adapters.size());
  for (const VulkanAdapter& adapter : survey.adapters) records.push_back(AdapterRecordOf(adapter));
  return LargestMemoryMiB(records);
}

}  // namespace RenderProbe
