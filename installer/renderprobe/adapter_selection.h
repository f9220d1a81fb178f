#pragma once

// Which graphics adapter the installer is told about: the rule alone, over
// plain records, so it does not depend on how the adapters were found.

#include <cstdint>
#include <span>

namespace RenderProbe {

// One adapter as the rule sees it. Amounts are in bytes.
struct AdapterRecord {
  bool counts = false;  // able to run the program's rendering
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t dedicatedSystemMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  friend bool operator==(const AdapterRecord&, const AdapterRecord&) = default;
};

// The largest memory, in whole MiB, of the adapters that count: each of the
// three amounts divided by 1048576 with its remainder dropped, then summed.
// 0 when no adapter counts. Cannot overflow.
std::uint64_t LargestMemoryMiB(std::span<const AdapterRecord> adapters);

}  // namespace RenderProbe
