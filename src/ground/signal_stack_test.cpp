/*
 * Each case runs on a fresh std::thread, because an alternate signal stack belongs to one thread,
 * and compares what sigaltstack reports before and after the calls.
 */
#include "ground/signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace {

stack_t CurrentStack() {
  stack_t stack{};
  EXPECT_EQ(sigaltstack(nullptr, &stack), 0);
  return stack;
}

TEST(SignalStackTest, GivesAThreadOneStackAndKeepsOneItHasAlready) {
  std::thread bare([] {
    // A memory checker may have given every thread a stack of its own.
    const stack_t before = CurrentStack();
    Ground::EnsureAlternateSignalStack();
    const stack_t first = CurrentStack();
    EXPECT_FALSE(first.ss_flags & SS_DISABLE);
    // The size is checked only when the call had to supply the stack; one already in place may be
    // smaller.
    if (before.ss_flags & SS_DISABLE) {
      EXPECT_GE(first.ss_size, 64u * 1024);
    }
    Ground::EnsureAlternateSignalStack();
    EXPECT_EQ(CurrentStack().ss_sp, first.ss_sp);
  });
  bare.join();

  std::thread owned([] {
    std::vector<char> own(128 * 1024);
    stack_t stack{};
    stack.ss_sp = own.data();
    stack.ss_size = own.size();
    ASSERT_EQ(sigaltstack(&stack, nullptr), 0);
    Ground::EnsureAlternateSignalStack();
    EXPECT_EQ(CurrentStack().ss_sp, own.data());
    // Switched off before the vector is freed at the end of the lambda, so that the kernel keeps
    // no pointer into freed memory.
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
  });
  owned.join();
}

}  // namespace
