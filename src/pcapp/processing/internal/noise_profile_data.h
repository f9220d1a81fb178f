#pragma once

// The built-in noise profiles as the build measured them
// (noise_profile_maker.cpp): one block of bytes per key row, back to back in
// row order.

#include <cstdint>

#include "pcapp/processing/internal/noise_profile_keys.h"

namespace NoiseProfileData {

extern const unsigned char kBytes[];
extern const std::int32_t kSizes[NoiseProfileKeys::kRows];

}  // namespace NoiseProfileData
