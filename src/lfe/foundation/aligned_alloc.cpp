#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/huge_pages.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace LFE {

namespace {

// The engine reports exhausted memory with this text, whatever the platform's
// own std::bad_alloc says.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

// Images of a picture span hundreds of megabytes. Only the whole 2 MB pages
// inside the block are marked.
void AdviseHugePages(void* block, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + size) / kHuge * kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* AlignedAlloc::New(std::int64_t bytes) {
  if (bytes < 0 || bytes >= kByteLimit) throw BadAllocation();
  // aligned_alloc wants a multiple of the alignment; a zero-byte block still
  // gets an address of its own, so an empty image is not mistaken for a
  // failed allocation.
  const std::size_t size = (static_cast<std::size_t>(bytes) + kAlignment - 1) / kAlignment * kAlignment;
  for (;;) {
    if (void* block = std::aligned_alloc(kAlignment, size == 0 ? kAlignment : size)) {
      AdviseHugePages(block, size);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw BadAllocation();
    handler();
  }
}

void AlignedAlloc::Free(void* block) { std::free(block); }

std::int64_t AlignedAlloc::ByteCount(std::int64_t count, std::size_t elementBytes) {
  assert(elementBytes > 0);
  const auto element = static_cast<std::int64_t>(elementBytes);
  // Compared by division so that the product itself can never overflow.
  if (count < 0 || count > (kByteLimit - 1) / element) throw BadAllocation();
  return count * element;
}

}  // namespace LFE
