#pragma once

namespace Ground {

// Gives the calling thread an alternate signal stack, so that a signal handler
// installed with SA_ONSTACK (the crash handler's) still has room to run after
// this thread has overflowed its own stack. A thread that has one already (set
// up by a memory checker or by whoever started the thread) keeps it. The stack
// is released when the thread ends. Call it first in every thread the program
// starts, pool workers included; calling it again does nothing. Never fails:
// without memory the thread simply goes on without an alternate stack.
void EnsureAlternateSignalStack() noexcept;

}  // namespace Ground
