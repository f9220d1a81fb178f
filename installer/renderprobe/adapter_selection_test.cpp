/*
 * Checks the memory rule over hand-made adapter records, so no graphics hardware is needed. One
 * table pairs lists of adapters with the expected MiB, covering rounding, adapters that do not
 * count, the order of the records and values beyond 32 bits.
 */
#include "renderprobe/adapter_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace RenderProbe {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(AdapterSelectionTest, AnswersTheLargestMemoryOfTheAdaptersThatCount) {
  struct Case {
    const char* what;
    std::vector<AdapterRecord> adapters;
    std::uint64_t want;
  };
  // In the second case 1073636966 bytes are 1023.9 MiB and count as 1023, so 512 + 1023 gives
  // 1535. In the third, three times 1.5 MiB gives 3, where dividing the sum of the bytes would
  // give 4.
  const Case cases[] = {
      {"no adapter", {}, 0},
      {"512 MiB video, 1023.9 MiB shared", {{true, 512 * kMiB, 0, 1073636966}}, 1535},
      {"each remainder dropped on its own", {{true, kMiB + kMiB / 2, kMiB + kMiB / 2, kMiB + kMiB / 2}}, 3},
      {"just below and at one MiB", {{true, kMiB - 1, kMiB, kMiB - 1}}, 1},
      {"dedicated system memory counts", {{true, 0, 64 * kMiB, 0}}, 64},
      {"two capable, the larger first", {{true, 2 * kGiB, 0, 0}, {true, kGiB, 0, 0}}, 2048},
      {"two capable, the larger second", {{true, kGiB, 0, 0}, {true, kGiB, 0, kGiB}}, 2048},
      {"not counted however much memory", {{false, kMax, kMax, kMax}, {true, 256 * kMiB, 0, 0}}, 256},
      {"only adapters that do not count", {{false, 8 * kGiB, 0, 8 * kGiB}}, 0},
      {"amounts above 4 GiB", {{true, 24 * kGiB, 5 * kGiB, 64 * kGiB}}, 95232},
      // 2^32 MiB would read as 0 in 32 bits and lose to 1 MiB.
      {"sums beyond 32 bits compared whole", {{true, (std::uint64_t{1} << 32) * kMiB, 0, 0}, {true, kMiB, 0, 0}},
       std::uint64_t{1} << 32},
      {"the largest amounts", {{true, kMax, kMax, kMax}}, 3 * (kMax / kMiB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LargestMemoryMiB(c.adapters), c.want);
  }
}

}  // namespace
}  // namespace RenderProbe
