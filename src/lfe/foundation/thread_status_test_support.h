#pragma once

#include "lfe/foundation/thread_pool.h"

namespace LFE::test {

// The status of calls that are never canceled, shared by the test files
// rather than declared in each: a program's test files may be compiled
// together as one unit. Kept out of the engine's test support, which every
// engine test program parses whether or not it links the thread pool that
// this needs.
inline ThreadStatusBoolPtr never(nullptr);

}  // namespace LFE::test
