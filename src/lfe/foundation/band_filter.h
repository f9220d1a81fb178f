#pragma once

#include "lfe/foundation/geometry.h"
#include "lfe/foundation/sparse_function.h"

namespace LFE {

class SpecifiedBandsFilterDescriptor;

// A finite-impulse-response reconstruction kernel for one axis, designed
// from a descriptor's band frequencies (cycles per image length) and linear
// gains: the response curve through the bands is sampled at 2^k + 1
// frequencies from 0 to 0.5 cycles per pixel, with the linear phase that
// centres the kernel, and transformed back. The `taps` taps lie at the
// consecutive integers from -(taps / 2); between taps the kernel
// interpolates linearly and outside them it is 0. Immutable; its Clone is a
// plain SparseFunction of the taps (which holds the end values outside).
class SpecifiedBandsFilter : public SparseFunction {
 public:
  // Uses the descriptor's x lists and the size's width, or with `vertical`
  // its y lists and the height; taps >= 1 (fewer give a filter without taps).
  // Bands beyond the end of the gain list are ignored. Raises "Invalid
  // function (0100)" when no band is left for the axis.
  SpecifiedBandsFilter(const SpecifiedBandsFilterDescriptor& descriptor, const SizeI& size, bool vertical, int taps);

  float operator()(float x) const override;
};

}  // namespace LFE
