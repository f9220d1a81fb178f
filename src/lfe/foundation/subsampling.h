#pragma once

#include <cstdint>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

// Which sensor pixels a projection uses; pixel (x, y) is column x, row y.
enum SubsamplingPattern : std::int32_t {
  SubsamplingNone = 0,              // every pixel
  SubsamplingCheckerboard = 1,      // 1/2: x + y even
  SubsamplingOneInThree = 2,        // 1/3
  SubsamplingEvenRowsColumns = 3,   // 1/4: x and y even
  SubsamplingOneInFour = 4,         // 1/4
  SubsamplingEvenCheckerboard = 5,  // 1/8
  SubsamplingOneInEight = 6,        // 1/8
};

// The skip tests of the sub-sampling patterns. A projection asks Row once per
// row to drop whole rows, then Coord per pixel of the remaining rows when the
// pattern is not SubsamplingNone. Arithmetic is 32-bit: remainders take the
// dividend's sign and y >> 1 is the arithmetic shift.
class SubsamplingPatternSkip {
 public:
  // True when pixel (x, y) is skipped; "Sub-sampling error (0093)" for a
  // pattern outside 0..6.
  static bool Coord(SubsamplingPattern p, int x, int y) {
    switch (p) {
      case SubsamplingNone:
        return false;
      case SubsamplingCheckerboard:
        return ((x ^ y) & 1) != 0;
      case SubsamplingOneInThree:
        return x % 3 != Wrap(2u * static_cast<unsigned>(y)) % 3;
      case SubsamplingEvenRowsColumns:
        return ((x | y) & 1) != 0;
      case SubsamplingOneInFour:
        return x % 4 != Wrap(2u * static_cast<unsigned>(y) + static_cast<unsigned>(y >> 1)) % 4;
      case SubsamplingEvenCheckerboard:
        return ((x | y) & 1) != 0 || ((x ^ y) & 2) != 0;
      case SubsamplingOneInEight:
        return x % 8 != Wrap(4u * static_cast<unsigned>(y) + static_cast<unsigned>(y >> 1)) % 8;
    }
    Throw(Msg::kSubSamplingError0093);
  }

  // True when the whole row y is skipped (patterns 3 and 5, odd rows); false
  // for every other pattern value, valid or not.
  static bool Row(SubsamplingPattern p, int y) { return EvenOnly(p) && (y & 1) != 0; }
  static bool Column(SubsamplingPattern p, int x) { return EvenOnly(p) && (x & 1) != 0; }

 private:
  static bool EvenOnly(SubsamplingPattern p) {
    return p == SubsamplingEvenRowsColumns || p == SubsamplingEvenCheckerboard;
  }
  // Two's-complement wrap of a 32-bit product, without signed overflow.
  static int Wrap(unsigned v) { return static_cast<int>(v); }
};

}  // namespace LFE
