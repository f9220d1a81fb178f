#pragma once

#include <cstddef>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE::detail {

// Whether a demosaicer writes its finished pixels past the caches: an output
// larger than a core's second-level cache leaves it before anything reads it,
// and a plain store would first read each of its lines from memory.
inline bool DemosaicStreamsOutput(const Image<Color4<float>>& out) {
  constexpr std::size_t kStreamBytes = std::size_t{2} << 20;
  return sizeof(Color4<float>) * static_cast<std::size_t>(out.Stride()) * static_cast<std::size_t>(out.Height()) >
         kStreamBytes;
}

}  // namespace LFE::detail
