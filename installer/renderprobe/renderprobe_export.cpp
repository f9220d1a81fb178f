#include "renderprobe/renderprobe.h"

#include "renderprobe/answer.h"
#include "renderprobe/vulkan_adapters.h"

extern "C" void CheckForDirectX10(void* /*parentWindow*/, int stringSize, char* variables, void* /*stackTop*/) {
  if (variables == nullptr || stringSize < 1) return;
  std::uint64_t answer = 0;
  try {
    answer = RenderProbe::ProbeLargestMemoryMiB();
  } catch (...) {
    // Out of memory while listing adapters: nothing was found that can be
    // vouched for, and no exception may reach the installer.
    answer = 0;
  }
  RenderProbe::WriteAnswer(answer, stringSize, variables);
}
