#include "renderprobe/adapter_selection.h"

#include <algorithm>

namespace RenderProbe {

std::uint64_t LargestMemoryMiB(std::span<const AdapterRecord> adapters) {
  constexpr std::uint64_t kMiB = 1048576;
  std::uint64_t largest = 0;
  for (const AdapterRecord& adapter : adapters) {
    if (!adapter.counts) continue;
    // Each amount is at most 2^44 MiB, so the sum of three fits.
    const std::uint64_t sum = adapter.dedicatedVideoMemory / kMiB + adapter.dedicatedSystemMemory / kMiB +
                              adapter.sharedSystemMemory / kMiB;
    largest = std::max(largest, sum);
  }
  return largest;
}

}  // namespace RenderProbe
