#pragma once

// The keys of the built-in noise profiles, shared by the provider and by the
// program that measures the profiles at build time, so that both walk the
// rows in the same order.

#include <array>
#include <cstdint>

#include "lfe/foundation/noise_profile_provider.h"

namespace NoiseProfileKeys {

// The picture gains with a block of profiles each, ascending; each literal is
// the float nearest to its decimal.
inline constexpr std::array<float, 9> kGains = {3.95f, 6.35f, 10.44f, 15.26f, 24.51f,
                                                39.14f, 50.95f, 77.31f, 103.41f};

// The refocus lambdas of every block: all 29 multiples of 0.5 from -7 to 7,
// in the order the profiles have always been stored (-6.5 and the negatives
// from -6 to -2.5 come late), which callers that index the list rely on.
inline constexpr std::array<float, 29> kLambdas = {-7.0f, -2.0f, -1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f,  1.5f, 2.0f,
                                                   2.5f,  -6.5f, 3.0f,  3.5f,  4.0f,  4.5f, 5.0f, 5.5f,  6.0f, 6.5f,
                                                   7.0f,  -6.0f, -5.5f, -5.0f, -4.5f, -4.0f, -3.5f, -3.0f, -2.5f};

// Every key carries this integer.
inline constexpr std::int32_t kKind = 1;

inline constexpr int kRows = static_cast<int>(kGains.size() * kLambdas.size());

// The key of table row `row` (0 .. kRows - 1): blocks of one gain, the
// lambdas in their stored order within each.
constexpr LFE::NoiseProfileKey KeyOfRow(int row) {
  const int perGain = static_cast<int>(kLambdas.size());
  return LFE::NoiseProfileKey{kGains[row / perGain], kLambdas[row % perGain], kKind};
}

}  // namespace NoiseProfileKeys
