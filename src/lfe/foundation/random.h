#pragma once

#include <cstdint>

namespace LFE {

// The engine's pseudo-random numbers: the classic linear congruential
// generator s = s * 214013 + 2531011 (mod 2^32), each draw (s >> 16) & 32767,
// so the same seed gives the same sequence on every platform (the film grain,
// glass surface and clustering code depend on it). The state is per thread:
// pictures processed at once never share or race on one sequence. Every
// thread starts at seed 1.
constexpr int kRandMax = 32767;

// The next number, 0 to kRandMax, from the calling thread's sequence.
int Rand();

// Restarts the calling thread's sequence at seed.
void SRand(std::uint32_t seed);

}  // namespace LFE
