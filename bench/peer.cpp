#include "peer.h"

#include <cstdint>

void ParallelMemcpy(void* to, const void* from, std::size_t bytes, int threads) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  const auto n = static_cast<std::int64_t>(threads);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (std::int64_t i = 0; i < n; ++i) {
    // Pieces on 4 KB boundaries, so no two threads write one page.
    const std::size_t begin = static_cast<std::size_t>(i) * bytes / static_cast<std::size_t>(n) / 4096 * 4096;
    const std::size_t end =
        i + 1 == n ? bytes : static_cast<std::size_t>(i + 1) * bytes / static_cast<std::size_t>(n) / 4096 * 4096;
    std::memcpy(out + begin, in + begin, end - begin);
  }
}
