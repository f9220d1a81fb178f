#include "lfe/foundation/random.h"

namespace LFE {

namespace {
thread_local std::uint32_t state = 1;
}  // namespace

int Rand() {
  state = state * 214013u + 2531011u;  // unsigned: wraps modulo 2^32 by definition
  return static_cast<int>((state >> 16) & 32767u);
}

void SRand(std::uint32_t seed) { state = seed; }

}  // namespace LFE
