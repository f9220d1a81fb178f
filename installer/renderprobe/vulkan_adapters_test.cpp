/*
 * Checks the adapter survey in three ways: hand-built adapters turned into records, surveys of a
 * scripted in-memory driver, and a survey of the real machine compared with vulkaninfo's text. The
 * scripted driver is a set of C functions handed out by name, which share one FakeDriver through a
 * global pointer that a test sets before the survey and clears after it. Physical device handles
 * are addresses inside that driver's device list, so the list must not change while a survey runs.
 * The driver's counters then tell whether what was created was also destroyed.
 */
#include "renderprobe/vulkan_adapters.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/util_test_support.h"

namespace RenderProbe {
namespace {

// Heap sizes are in bytes, as Vulkan reports them: 1048576 is 2^20, so kHeapGiB is 2^30.
constexpr std::uint64_t kHeapMiB = 1048576;
constexpr std::uint64_t kHeapGiB = 1024 * kHeapMiB;
constexpr std::uint64_t kHeapMax = std::numeric_limits<std::uint64_t>::max();

// The sums are checked even for adapters that do not count, because AdapterRecordOf fills in the
// memory whatever the type or the device result.
TEST(VulkanAdaptersTest, RecordsFollowTheTypeTheDeviceAndTheHeaps) {
  struct Case {
    const char* what;
    VulkanAdapter adapter;
    AdapterRecord want;
  };
  // Parentheses make this sixteen copies of one heap. Two of them already add up to 2^64, one more
  // than fits: 2^63 exceeds the 2^63 - 1 left over, so the sum sticks at 2^64 - 1 and the other
  // fourteen leave it there.
  const std::vector<VulkanHeap> sixteenHuge(VK_MAX_MEMORY_HEAPS, {std::uint64_t{1} << 63, true});
  // A wanted record reads: counts, dedicated video memory, a zero for dedicated system memory,
  // shared system memory. The discrete card has 8192 + 256 = 8448 MiB of the first kind and 32 GiB
  // of the last.
  const Case cases[] = {
      {"discrete: two device-local heaps and a host heap",
       {"discrete",
        VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
        {{8 * kHeapGiB, true}, {256 * kHeapMiB, true}, {32 * kHeapGiB, false}},
        true},
       {true, 8 * kHeapGiB + 256 * kHeapMiB, 0, 32 * kHeapGiB}},
      {"integrated: one device-local heap",
       {"integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, {{16 * kHeapGiB, true}}, true},
       {true, 16 * kHeapGiB, 0, 0}},
      {"host heaps only",
       {"virtual", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, {{kHeapGiB, false}, {kHeapGiB, false}}, true},
       {true, 0, 0, 2 * kHeapGiB}},
      {"other type, no heaps", {"other", VK_PHYSICAL_DEVICE_TYPE_OTHER, {}, true}, {true, 0, 0, 0}},
      {"CPU type with memory",
       {"software", VK_PHYSICAL_DEVICE_TYPE_CPU, {{2 * kHeapGiB, true}}, true},
       {false, 2 * kHeapGiB, 0, 0}},
      {"device not created",
       {"broken", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {{24 * kHeapGiB, true}, {64 * kHeapGiB, false}}, false},
       {false, 24 * kHeapGiB, 0, 64 * kHeapGiB}},
      {"sixteen heaps of 2^63 bytes saturate",
       {"huge", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, sixteenHuge, true},
       {true, kHeapMax, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AdapterRecordOf(c.adapter), c.want);
  }
}

// A scripted Vulkan driver behind a vkGetInstanceProcAddr of its own, which
// counts what it creates and destroys.
struct FakeDevice {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  std::vector<VkMemoryHeap> heaps;      // written as they are; more than 16 are reported but not stored
  std::uint32_t reportedHeapCount = 0;  // 0: the number of heaps
  // When false, just the transfer family is reported, so the survey finds no graphics family and
  // gives up before it calls vkCreateDevice.
  bool graphicsQueue = true;
  // A failure here is returned before anything is counted, so a refused device needs no matching
  // destroy.
  VkResult createResult = VK_SUCCESS;
};

struct FakeDriver {
  VkResult createInstanceResult = VK_SUCCESS;
  VkResult enumerateResult = VK_SUCCESS;
  // The name that FakeGetInstanceProcAddr answers with null, although the function exists.
  std::string missingFunction;
  std::vector<FakeDevice> devices;
  // The number of devices present at each call of vkEnumeratePhysicalDevices;
  // the last one holds for every later call. Empty: all of them, always.
  std::vector<std::uint32_t> presentPerCall;

  // Also the position in presentPerCall. The count query and the fill call both advance it, so one
  // full attempt of the survey uses two entries.
  int enumerateCalls = 0;
  int instancesCreated = 0;
  int instancesDestroyed = 0;
  int devicesCreated = 0;
  int devicesDestroyed = 0;
  bool foreignHandle = false;  // a destroy call for something not created, or destroyed twice
  // Handles created and not yet destroyed; an erase that finds nothing exposes a foreign or
  // repeated destroy.
  std::set<VkDevice> liveDevices;
};

// Vulkan's entry points carry no user pointer, so the fakes can reach their script only through a
// global. It is null between surveys.
FakeDriver* g_driver = nullptr;
// Just the addresses of these tokens serve as handles; their contents are not read.
char g_instanceToken;
// One token per device created under a driver, so a script may create at most 64.
char g_deviceTokens[64];

// Must not be null, since SurveyVulkan takes a null instance for a failure even when the result is
// success.
VkInstance FakeInstance() { return reinterpret_cast<VkInstance>(&g_instanceToken); }

// Undoes the cast made in FakeEnumeratePhysicalDevices; valid for handles that came from there
// while the driver's device list is unchanged.
FakeDevice& DeviceOf(VkPhysicalDevice handle) { return *reinterpret_cast<FakeDevice*>(handle); }

VKAPI_ATTR VkResult VKAPI_CALL FakeCreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks*,
                                                  VkInstance* instance) {
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
  // function that returns VkResult.
  EXPECT_EQ(info->enabledLayerCount, 0u);
  EXPECT_EQ(info->enabledExtensionCount, 0u);
  EXPECT_EQ(info->pApplicationInfo->apiVersion, VK_API_VERSION_1_0);
  // Returns before the counter and without writing the handle, so a refused instance must not be
  // destroyed.
  if (g_driver->createInstanceResult != VK_SUCCESS) return g_driver->createInstanceResult;
  ++g_driver->instancesCreated;
  *instance = FakeInstance();
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FakeDestroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
  // Equal counters mean that no instance is left to destroy. Such a call is noted but not counted,
  // which keeps a double destroy from hiding behind matching totals.
  if (instance != FakeInstance() || g_driver->instancesDestroyed == g_driver->instancesCreated) {
    g_driver->foreignHandle = true;
    return;
  }
  ++g_driver->instancesDestroyed;
}

// Keeps Vulkan's two-call protocol: with a null array it tells the count, with an array it fills
// up to the capacity passed in and sets the count to what it wrote.
VKAPI_ATTR VkResult VKAPI_CALL FakeEnumeratePhysicalDevices(VkInstance, std::uint32_t* count,
                                                            VkPhysicalDevice* devices) {
  const std::vector<std::uint32_t>& script = g_driver->presentPerCall;
  const std::size_t call = static_cast<std::size_t>(g_driver->enumerateCalls++);
  // The position is held at the script's last entry: {3, 2} gives 3 at the first call and 2 at the
  // second and later ones.
  const std::uint32_t present =
      script.empty() ? static_cast<std::uint32_t>(g_driver->devices.size()) : script[std::min(call, script.size() - 1)];
  if (g_driver->enumerateResult != VK_SUCCESS) return g_driver->enumerateResult;
  if (devices == nullptr) {
    *count = present;
    return VK_SUCCESS;
  }
  // A caller with room for 1 while 2 are present gets one handle and VK_INCOMPLETE, which makes
  // the survey ask again.
  const std::uint32_t written = std::min(*count, present);
  for (std::uint32_t i = 0; i < written; ++i) {
    // at() throws when a script claims more devices than the list holds and the caller has room
    // for them. A count that is merely reported does not get here.
    devices[i] = reinterpret_cast<VkPhysicalDevice>(&g_driver->devices.at(i));
  }
  *count = written;
  return written < present ? VK_INCOMPLETE : VK_SUCCESS;
}

// The struct is zeroed before the name is copied, so a shorter name ends in NUL and a name that
// fills the array does not.
VKAPI_ATTR void VKAPI_CALL FakeGetPhysicalDeviceProperties(VkPhysicalDevice handle,
                                                           VkPhysicalDeviceProperties* properties) {
  const FakeDevice& device = DeviceOf(handle);
  *properties = {};
  properties->deviceType = device.type;
  // Names of the array's full size lack their NUL, as a careless driver may write them.
  std::memcpy(properties->deviceName, device.name.data(), std::min(device.name.size(), sizeof properties->deviceName));
}

VKAPI_ATTR void VKAPI_CALL FakeGetPhysicalDeviceMemoryProperties(VkPhysicalDevice handle,
                                                                 VkPhysicalDeviceMemoryProperties* memory) {
  const FakeDevice& device = DeviceOf(handle);
  *memory = {};
  // Caps what is copied but not the count reported below: the caller may be told of more heaps
  // than the array can hold and has to limit its own loop.
  const std::size_t stored = std::min<std::size_t>(device.heaps.size(), VK_MAX_MEMORY_HEAPS);
  std::copy_n(device.heaps.begin(), stored, memory->memoryHeaps);
  memory->memoryHeapCount =
      device.reportedHeapCount != 0 ? device.reportedHeapCount : static_cast<std::uint32_t>(device.heaps.size());
}

VKAPI_ATTR void VKAPI_CALL FakeGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice handle, std::uint32_t* count,
                                                                      VkQueueFamilyProperties* families) {
  const FakeDevice& device = DeviceOf(handle);
  // A transfer-only family first, so the graphics one has to be looked for.
  VkQueueFamilyProperties present[2] = {{VK_QUEUE_TRANSFER_BIT, 2, 0, {1, 1, 1}},
                                        {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT, 1, 0, {1, 1, 1}}};
  // The graphics family is the second one, so reporting 1 family hides it.
  const std::uint32_t available = device.graphicsQueue ? 2 : 1;
  if (families == nullptr) {
    *count = available;
    return;
  }
  *count = std::min(*count, available);
  std::copy_n(present, *count, families);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeCreateDevice(VkPhysicalDevice handle, const VkDeviceCreateInfo* info,
                                                const VkAllocationCallbacks*, VkDevice* device) {
  EXPECT_EQ(info->queueCreateInfoCount, 1u);
  // Index 1, because the transfer family takes index 0; a survey that simply used the first family
  // would fail here.
  EXPECT_EQ(info->pQueueCreateInfos[0].queueFamilyIndex, 1u);
  EXPECT_EQ(info->pQueueCreateInfos[0].queueCount, 1u);
  EXPECT_EQ(info->enabledExtensionCount, 0u);
  if (DeviceOf(handle).createResult != VK_SUCCESS) return DeviceOf(handle).createResult;
  // Tokens are not reused after a destroy, so an old handle stays recognisable when it is
  // destroyed again.
  const int index = g_driver->devicesCreated++;
  *device = reinterpret_cast<VkDevice>(&g_deviceTokens[index]);
  g_driver->liveDevices.insert(*device);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FakeDestroyDevice(VkDevice device, const VkAllocationCallbacks*) {
  // erase answers how many handles it removed: 0 means this one was not live.
  if (g_driver->liveDevices.erase(device) == 0) {
    g_driver->foreignHandle = true;
    return;
  }
  ++g_driver->devicesDestroyed;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL FakeGetInstanceProcAddr(VkInstance instance, const char* name) {
  // Tested before anything else, so that vkCreateInstance can be made to go missing too.
  if (name == g_driver->missingFunction) return nullptr;
  const std::string function = name;
  if (function == "vkCreateInstance") return reinterpret_cast<PFN_vkVoidFunction>(&FakeCreateInstance);
  // The rest only through the instance, as a real loader hands them out.
  if (instance != FakeInstance()) return nullptr;
  if (function == "vkDestroyInstance") return reinterpret_cast<PFN_vkVoidFunction>(&FakeDestroyInstance);
  if (function == "vkEnumeratePhysicalDevices") {
    return reinterpret_cast<PFN_vkVoidFunction>(&FakeEnumeratePhysicalDevices);
  }
  if (function == "vkGetPhysicalDeviceProperties") {
    return reinterpret_cast<PFN_vkVoidFunction>(&FakeGetPhysicalDeviceProperties);
  }
  if (function == "vkGetPhysicalDeviceMemoryProperties") {
    return reinterpret_cast<PFN_vkVoidFunction>(&FakeGetPhysicalDeviceMemoryProperties);
  }
  if (function == "vkGetPhysicalDeviceQueueFamilyProperties") {
    return reinterpret_cast<PFN_vkVoidFunction>(&FakeGetPhysicalDeviceQueueFamilyProperties);
  }
  if (function == "vkCreateDevice") return reinterpret_cast<PFN_vkVoidFunction>(&FakeCreateDevice);
  if (function == "vkDestroyDevice") return reinterpret_cast<PFN_vkVoidFunction>(&FakeDestroyDevice);
  // An unknown name gives null, so a function newly added to the survey's completeness check needs
  // a fake here, or the surveys end as InstanceFailed.
  return nullptr;
}

FakeDevice Device(std::string name, std::uint64_t localHeap = kHeapGiB) {
  FakeDevice device;
  device.name = std::move(name);
  // One device-local heap and one 4 GiB heap without flags, which the survey reports as not
  // device-local.
  device.heaps = {{localHeap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {4 * kHeapGiB, 0}};
  return device;
}

// The expected adapters are given by name and device result, in the driver's order. The release
// checks after each survey are the same for every case, failed ones included.
TEST(VulkanAdaptersTest, SurveyReleasesWhateverTheDriverAnswers) {
  struct Want {
    std::string name;
    bool created;
  };
  struct Case {
    const char* what;
    std::function<void(FakeDriver&)> setUp;
    SurveyOutcome outcome;
    std::vector<Want> adapters;
  };
  // The set-up functions below capture these locals by reference, so they have to be declared
  // before the cases and stay unchanged.
  FakeDevice noGraphics = Device("compute only");
  noGraphics.graphicsQueue = false;
  FakeDevice failing = Device("failing");
  failing.createResult = VK_ERROR_INITIALIZATION_FAILED;
  FakeDevice lost = Device("lost");
  lost.createResult = VK_ERROR_DEVICE_LOST;
  const std::vector<FakeDevice> three = {Device("a"), Device("b"), Device("c")};
  // One more device at every call: the second call of each attempt always finds the list grown.
  std::vector<FakeDevice> many;
  std::vector<std::uint32_t> growing;
  // The counts run 1, 2, 3 and so on to 40. The first attempt is told 1 and finds 2, the next is
  // told 3 and finds 4. Eight attempts use 16 entries; a script shorter than the attempts need
  // would hold its last value, and the count would settle after all.
  for (std::uint32_t i = 0; i < 40; ++i) {
    many.push_back(Device("d" + std::to_string(i)));
    growing.push_back(i + 1);
  }
  const std::vector<Want> allThree = {{"a", true}, {"b", true}, {"c", true}};
  const Case cases[] = {
      {"instance refused",
       [&](FakeDriver& d) {
         d.devices = three;
         d.createInstanceResult = VK_ERROR_INCOMPATIBLE_DRIVER;
       },
       SurveyOutcome::InstanceFailed,
       {}},
      {"no vkCreateInstance",
       [&](FakeDriver& d) {
         d.devices = three;
         d.missingFunction = "vkCreateInstance";
       },
       SurveyOutcome::InstanceFailed,
       {}},
      {"an instance function missing",
       [&](FakeDriver& d) {
         d.devices = three;
         // The instance exists by the time this gap is noticed, so the case also proves that it is
         // destroyed on the early return.
         d.missingFunction = "vkCreateDevice";
       },
       SurveyOutcome::InstanceFailed,
       {}},
      {"no devices", [](FakeDriver&) {}, SurveyOutcome::Enumerated, {}},
      {"three devices", [&](FakeDriver& d) { d.devices = three; }, SurveyOutcome::Enumerated, allThree},
      {"enumeration fails",
       [&](FakeDriver& d) {
         d.devices = three;
         // The outcome is still Enumerated: it is set before the list is asked for, and a failed
         // listing just gives no devices.
         d.enumerateResult = VK_ERROR_INITIALIZATION_FAILED;
       },
       SurveyOutcome::Enumerated,
       {}},
      {"a device arrives between the two calls",
       [&](FakeDriver& d) {
         d.devices = three;
         // First attempt: told 1, finds 2, gets VK_INCOMPLETE. Second attempt: told 2, finds 2.
         // The third device is not present at any call.
         d.presentPerCall = {1, 2, 2, 2};
       },
       SurveyOutcome::Enumerated,
       {{"a", true}, {"b", true}}},
      {"a device leaves between the two calls",
       [&](FakeDriver& d) {
         d.devices = three;
         // Room is made for 3 and 2 are written with success, so the survey has to drop the empty
         // third handle.
         d.presentPerCall = {3, 2};
       },
       SurveyOutcome::Enumerated,
       {{"a", true}, {"b", true}}},
      {"the count never settles",
       [&](FakeDriver& d) {
         d.devices = many;
         d.presentPerCall = growing;
       },
       SurveyOutcome::Enumerated,
       {}},
      {"a count beyond any machine",
       [&](FakeDriver& d) {
         d.devices = three;
         // 2^30 is above the survey's limit of 256, so it stops after the count query, with no
         // array allocated and no fill call made.
         d.presentPerCall = {1u << 30};
       },
       SurveyOutcome::Enumerated,
       {}},
      {"devices that cannot be created",
       [&](FakeDriver& d) {
         // The good device sits between bad ones to show that a failure neither ends the survey
         // nor drops the adapter from the list.
         d.devices = {failing, Device("good"), lost, noGraphics};
       },
       SurveyOutcome::Enumerated,
       {{"failing", false}, {"good", true}, {"lost", false}, {"compute only", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new driver for each case, so that counters and the script position start at zero.
    FakeDriver driver;
    c.setUp(driver);
    g_driver = &driver;
    const VulkanSurvey survey = SurveyVulkan(&FakeGetInstanceProcAddr);
    g_driver = nullptr;
    EXPECT_EQ(survey.outcome, c.outcome);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the wanted
    // size.
    ASSERT_EQ(survey.adapters.size(), c.adapters.size());
    for (std::size_t i = 0; i < c.adapters.size(); ++i) {
      EXPECT_EQ(survey.adapters[i].name, c.adapters[i].name);
      EXPECT_EQ(survey.adapters[i].graphicsDeviceCreated, c.adapters[i].created);
    }
    // At most one and not exactly one: the cases that fail at creation make none.
    EXPECT_LE(driver.instancesCreated, 1);
    EXPECT_EQ(driver.instancesDestroyed, driver.instancesCreated);
    EXPECT_EQ(driver.devicesDestroyed, driver.devicesCreated);
    EXPECT_TRUE(driver.liveDevices.empty());
    EXPECT_FALSE(driver.foreignHandle);
  }
}

TEST(VulkanAdaptersTest, SurveyReadsNoFurtherThanTheDriversArrays) {
  FakeDevice device;
  // As long as the whole name array, so no NUL is stored and the survey must find the end from the
  // array's size.
  device.name = std::string(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, 'n');
  device.type = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  for (std::uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) {
    // Sizes differ by one byte from heap to heap and the flag alternates, so a heap that is
    // swapped, skipped or read twice shows up.
    device.heaps.push_back({kHeapMax - i, i % 2 == 0 ? VkMemoryHeapFlags{VK_MEMORY_HEAP_DEVICE_LOCAL_BIT} : 0u});
  }
  // Claims 40 heaps where the array holds 16; the survey must stop at 16.
  device.reportedHeapCount = 40;
  FakeDriver driver;
  driver.devices = {device};
  g_driver = &driver;
  const VulkanSurvey survey = SurveyVulkan(&FakeGetInstanceProcAddr);
  g_driver = nullptr;

  ASSERT_EQ(survey.adapters.size(), 1u);
  const VulkanAdapter& adapter = survey.adapters[0];
  EXPECT_EQ(adapter.name, device.name);
  EXPECT_EQ(adapter.type, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
  ASSERT_EQ(adapter.heaps.size(), std::size_t{VK_MAX_MEMORY_HEAPS});
  for (std::uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) {
    EXPECT_EQ(adapter.heaps[i], (VulkanHeap{kHeapMax - i, i % 2 == 0}));
  }
  // Eight heaps fall to each kind, and in both sums the second heap already overflows, so both
  // saturate.
  EXPECT_EQ(AdapterRecordOf(adapter), (AdapterRecord{true, kHeapMax, 0, kHeapMax}));
}

// One device as vulkaninfo prints it.
struct ReportedDevice {
  std::string name;
  std::string type;  // "PHYSICAL_DEVICE_TYPE_CPU", ...
  std::vector<VulkanHeap> heaps;
};

// The result is a view into the caller's text and must not outlive it. A carriage return is
// stripped at the end of the text, not at its start.
std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The value of a "key = value" line, or nothing when the line has another key.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  // After the key, just blanks may come before the equals sign. With the key "size", the line
  // "size = 1024" gives "1024", while "sizeLimit = 5" gives nothing because "Limit" follows the
  // key.
  line = Trimmed(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  line = Trimmed(line);
  if (!line.starts_with('=')) return std::nullopt;
  return Trimmed(line.substr(1));
}

// The devices of vulkaninfo's text report: each "GPUn:" section's type, name
// and memory heaps.
std::vector<ReportedDevice> ParseVulkaninfo(const std::string& report) {
  std::vector<ReportedDevice> devices;
  bool inHeaps = false;
  for (const std::string& line : UtilTest::SplitLines(report)) {
    // From position 3 on, the first character that is no digit must be the final colon: in
    // "GPU12:" that is position 5 of 6 characters. Other lines that begin with GPU are not taken
    // for a section.
    if (line.starts_with("GPU") && line.ends_with(":") && line.find_first_not_of("0123456789", 3) == line.size() - 1) {
      devices.emplace_back();
      inHeaps = false;
      continue;
    }
    // Whatever comes before the first section belongs to no device.
    if (devices.empty()) continue;
    // Fetched again for each line, because adding a device may move the earlier ones.
    ReportedDevice& device = devices.back();
    // The two headings are matched without trimming, so they must start the line. Between them,
    // "size" lines and flags belong to heaps; elsewhere they are ignored.
    if (line.starts_with("memoryHeaps:")) inHeaps = true;
    if (line.starts_with("memoryTypes:")) inHeaps = false;
    // The first value in a section wins, so a later line with the same key does not replace it.
    if (const auto type = ValueOf(line, "deviceType"); type && device.type.empty()) device.type = *type;
    if (const auto name = ValueOf(line, "deviceName"); name && device.name.empty()) device.name = *name;
    if (!inHeaps) continue;
    // Opens a new heap; the size and flag lines that follow fill in the last one opened.
    if (Trimmed(line).starts_with("memoryHeaps[")) device.heaps.emplace_back();
    if (const auto size = ValueOf(line, "size"); size && !device.heaps.empty()) {
      // stoull stops at the first character that is no digit, so text after the number does no
      // harm. A value without digits throws.
      device.heaps.back().size = std::stoull(std::string(*size));
    }
    if (line.find("MEMORY_HEAP_DEVICE_LOCAL_BIT") != std::string::npos && !device.heaps.empty()) {
      device.heaps.back().deviceLocal = true;
    }
  }
  return devices;
}

// Gives the spelling used in the report, without the VK_ prefix, so that types can be compared as
// text.
std::string TypeName(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER:
      return "PHYSICAL_DEVICE_TYPE_OTHER";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "PHYSICAL_DEVICE_TYPE_DISCRETE_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "PHYSICAL_DEVICE_TYPE_CPU";
    default:
      // Matches none of the report's names, so an unknown type fails the comparison and shows its
      // number.
      return "type " + std::to_string(type);
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value, 1);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // A variable that was not set before is removed again, not left behind with an empty value.
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

TEST(VulkanAdaptersTest, SurveyOfThisMachineMatchesVulkaninfo) {
  UtilTest::ChildProcess vulkaninfo({"vulkaninfo", "--text"}, {});
  const int status = vulkaninfo.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "vulkaninfo: " << UtilTest::DescribeWaitStatus(status) << "\n"
      << vulkaninfo.Errors();
  const std::vector<ReportedDevice> reported = ParseVulkaninfo(vulkaninfo.Output());

  const VulkanSurvey survey = SurveyVulkanLoader(kVulkanLoader);
  ASSERT_EQ(survey.outcome, SurveyOutcome::Enumerated);
  // Adapters and report are compared index by index, so this relies on both listing the devices in
  // the same order.
  ASSERT_EQ(survey.adapters.size(), reported.size());
  // The software rasteriser installed with the build's packages is always there.
  ASSERT_FALSE(survey.adapters.empty());
  std::vector<AdapterRecord> records;
  bool allSoftware = true;
  for (std::size_t i = 0; i < reported.size(); ++i) {
    const VulkanAdapter& adapter = survey.adapters[i];
    SCOPED_TRACE(testing::Message() << "GPU" << i << " " << reported[i].name);
    EXPECT_EQ(adapter.name, reported[i].name);
    EXPECT_EQ(TypeName(adapter.type), reported[i].type);
    EXPECT_EQ(adapter.heaps, reported[i].heaps);
    // Collected to work out the expected answer from this survey, since the probe below runs a
    // survey of its own.
    records.push_back(AdapterRecordOf(adapter));
    if (adapter.type == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      // Its device is created like any other's; only its type keeps it out.
      EXPECT_TRUE(adapter.graphicsDeviceCreated);
      EXPECT_FALSE(records.back().counts);
    } else {
      allSoftware = false;
    }
  }
  const std::uint64_t answer = ProbeLargestMemoryMiB();
  EXPECT_EQ(answer, LargestMemoryMiB(records));
  if (allSoftware) {
    // CPU adapters do not count, however much memory they report.
    EXPECT_EQ(answer, 0u);
  }
  // The loader is closed again: a second probe in the same process starts afresh.
  EXPECT_EQ(dlopen(kVulkanLoader, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Each block checks the outcome as well as the answer, because 0 alone would not tell which step
// stopped the survey.
TEST(VulkanAdaptersTest, WithoutVulkanTheAnswerIsZero) {
  {
    SCOPED_TRACE("a driver list naming no driver");
    // The Vulkan loader reads this variable for its list of driver manifests. The loader itself
    // still opens, but without a driver no instance can be created. The block's end restores the
    // variable.
    const ScopedEnvironment noDriver("VK_DRIVER_FILES", "/nonexistent/kelvo-no-driver.json");
    EXPECT_EQ(SurveyVulkanLoader(kVulkanLoader).outcome, SurveyOutcome::InstanceFailed);
    EXPECT_EQ(ProbeLargestMemoryMiB(), 0u);
  }
  {
    SCOPED_TRACE("no loader of that name");
    EXPECT_EQ(SurveyVulkanLoader("libkelvo-no-such-loader.so.1").outcome, SurveyOutcome::LoaderMissing);
    EXPECT_EQ(ProbeLargestMemoryMiB("libkelvo-no-such-loader.so.1"), 0u);
  }
  {
    SCOPED_TRACE("a library that is no loader");
    // The maths library opens like any other but exports no vkGetInstanceProcAddr, so the survey
    // ends at the symbol lookup.
    EXPECT_EQ(SurveyVulkanLoader("libm.so.6").outcome, SurveyOutcome::EntryPointMissing);
    EXPECT_EQ(ProbeLargestMemoryMiB("libm.so.6"), 0u);
  }
}

}  // namespace
}  // namespace RenderProbe
