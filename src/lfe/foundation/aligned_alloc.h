#pragma once

#include <cstddef>
#include <cstdint>

namespace LFE {

// The allocator of every pixel and sample block of the engine. Blocks are
// aligned to 128 bytes, so rows can be processed with aligned vector loads.
struct AlignedAlloc {
  static constexpr std::size_t kAlignment = 128;
  // One past the largest block: byte counts stay below 2^31.
  static constexpr std::int64_t kByteLimit = std::int64_t{1} << 31;

  // A block of `bytes` bytes, aligned to 128 and uninitialised. A negative
  // count or one of 2^31 bytes and more raises std::bad_alloc ("bad
  // allocation") before anything is allocated. When memory runs out it calls
  // the installed new-handler and tries again, and raises std::bad_alloc once
  // there is no handler.
  static void* New(std::int64_t bytes);

  // Frees a block from New; null is ignored.
  static void Free(void* block);

  // count × elementBytes, in 64 bits. Sizes come from picture files, so the
  // product is checked instead of trusted: a negative count or a product of
  // 2^31 bytes and more raises std::bad_alloc ("bad allocation").
  static std::int64_t ByteCount(std::int64_t count, std::size_t elementBytes);
};

}  // namespace LFE
