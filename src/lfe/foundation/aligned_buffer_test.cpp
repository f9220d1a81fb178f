/*
 * Tests the aligned allocator and the buffer built on it: alignment, the 2^31-byte limit, the
 * new-handler loop and deep cloning. Refused sizes must raise std::bad_alloc without a call to the
 * new-handler, while a permitted size that cannot be met must go through it. That second case
 * alters process-wide limits, so it runs in a child process and reports through its exit code.
 */
#include "lfe/foundation/aligned_buffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

bool Aligned128(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 128 == 0; }

// Fails when f returns normally. An exception of another type is not caught here and reaches the
// test framework, which reports it as a failure.
template <class F>
void ExpectBadAllocation(F&& f) {
  try {
    f();
    ADD_FAILURE() << "no std::bad_alloc";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
}

TEST(AlignedAllocTest, BlocksAreAlignedTo128Bytes) {
  // Zero is included because an empty request must still give a non-null, aligned block that Free
  // accepts.
  for (std::int64_t bytes : {0, 1, 3, 127, 128, 129, 4096, 1 << 20}) {
    SCOPED_TRACE(bytes);
    void* block = AlignedAlloc::New(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Aligned128(block));
    AlignedAlloc::Free(block);
  }
  AlignedAlloc::Free(nullptr);
}

TEST(AlignedAllocTest, RefusesNegativeAndHugeCountsBeforeAllocating) {
  // A new-handler that would be called on a real allocation failure must not
  // be: these sizes are refused outright.
  static int handlerCalls = 0;
  // A new-handler is a plain function pointer, so its lambda cannot capture and the counter must
  // be static. It is reset because a static keeps its value when the test is repeated in one
  // process.
  handlerCalls = 0;
  const std::new_handler previous = std::set_new_handler([] { ++handlerCalls; });
  for (std::int64_t bytes : {std::int64_t{-1}, std::int64_t{1} << 31, std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(bytes);
    ExpectBadAllocation([&] { AlignedAlloc::New(bytes); });
  }
  std::set_new_handler(previous);
  EXPECT_EQ(handlerCalls, 0);

  struct Case {
    std::int64_t count;
    std::size_t element;
    std::int64_t want;  // -1: refused
  };
  // The limit is tested from both sides: 2^27 - 1 elements of 16 bytes make 2^31 - 16 and pass,
  // one more makes 2^31 and is refused. The product of max / 2 and 16 overflows even 64 bits,
  // where it would wrap to -16.
  const Case cases[] = {
      {0, 16, 0},
      {(std::int64_t{1} << 31) - 1, 1, (std::int64_t{1} << 31) - 1},
      {std::int64_t{1} << 31, 1, -1},
      {(std::int64_t{1} << 27) - 1, 16, (std::int64_t{1} << 31) - 16},
      {std::int64_t{1} << 27, 16, -1},
      {(std::int64_t{1} << 32) + 1, 4, -1},  // wraps to 4 bytes in 32 bits
      {std::numeric_limits<std::int64_t>::max() / 2, 16, -1},
      {-1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.element);
    if (c.want < 0) {
      ExpectBadAllocation([&] { AlignedAlloc::ByteCount(c.count, c.element); });
    } else {
      EXPECT_EQ(AlignedAlloc::ByteCount(c.count, c.element), c.want);
    }
  }
}

// Runs in a child process whose address space is capped, so that a large
// block cannot be had: the handler runs and is retried until it uninstalls
// itself, and the allocation then raises. Exits with the number of handler
// calls.
[[maybe_unused]] void AllocateUnderAnAddressSpaceCap() {
  const rlimit cap{512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &cap);
  static int calls = 0;
  std::set_new_handler([] {
    if (++calls == 3) std::set_new_handler(nullptr);
  });
  try {
    // 1 GiB is below the 2^31 limit, so New really tries it, yet is twice the 512 MiB cap, so it
    // cannot succeed.
    AlignedAlloc::New(1 << 30);
  } catch (const std::bad_alloc&) {
    std::_Exit(calls);
  }
  // Reached only if the allocation succeeded; 100 cannot be confused with the expected three
  // handler calls.
  std::_Exit(100);
}

TEST(AlignedAllocTest, ExhaustedMemoryCallsTheNewHandlerUntilItGivesUp) {
#if defined(KELVO_ASAN) || defined(KELVO_TSAN)
  GTEST_SKIP() << "sanitizers reserve address space that an address-space limit would take away";
#else
  EXPECT_EXIT(AllocateUnderAnAddressSpaceCap(), testing::ExitedWithCode(3), "");
#endif
}

TEST(AlignedBufferTest, OwnsCountElementsAndClonesThem) {
  const ThreadStatusBoolPtr status(nullptr);
  AlignedBuffer<float> buffer(10);
  EXPECT_EQ(buffer.Size(), 10);
  EXPECT_TRUE(Aligned128(buffer.Ptr()));
  for (int i = 0; i < 10; ++i) buffer[i] = static_cast<float>(i) + 0.5f;

  std::unique_ptr<AlignedBuffer<float>> copy(buffer.Clone());
  buffer[3] = -1.0f;
  EXPECT_EQ(copy->Size(), 10);
  EXPECT_NE(copy->Ptr(), buffer.Ptr());
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*copy)[i], static_cast<float>(i) + 0.5f);

  copy->Zero(status);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*copy)[i], 0.0f);

  buffer.Clean();
  EXPECT_EQ(buffer.Ptr(), nullptr);
  EXPECT_EQ(buffer.Size(), 10);
  buffer.Clean();

  // The temporary dies at the end of this statement, so the clone must own its elements, and it
  // must keep its full type behind the base pointer.
  std::unique_ptr<ICloneable> base(AlignedBuffer<Color4<float>>(3).Clone());
  EXPECT_NE(dynamic_cast<AlignedBuffer<Color4<float>>*>(base.get()), nullptr);
}

TEST(AlignedBufferTest, RefusesCountsWhoseBytesDoNotFit) {
  ExpectBadAllocation([] { AlignedBuffer<char> b(-1); });
  ExpectBadAllocation([] { AlignedBuffer<Color4<float>> b(1 << 27); });  // 2^31 bytes
  ExpectBadAllocation([] { AlignedBuffer<float> b(std::numeric_limits<int>::max()); });
}

}  // namespace
}  // namespace LFE
