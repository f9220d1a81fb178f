/*
 * Builds white balance objects from either ready multipliers or integer gains. The other
 * constructors all delegate to the first one, after converting integer gains to multipliers and
 * filling in a neutral illuminant where none is given.
 */
#include "lfe/foundation/white_balance.h"

#include <algorithm>
#include <stdexcept>

namespace LFE {
namespace {

// Scales the gains so that the smallest becomes 1: 2000, 1000, 1500 give 2, 1, 1.5. Entries after
// the third are ignored.
std::vector<float> NormalizedGains(const std::vector<int>& gains) {
  // Gains come from picture metadata.
  if (gains.size() < 3) throw std::invalid_argument("white balance needs three gains");
  // The smallest gain is taken as an integer and converted once.
  const auto m = static_cast<float>(std::min({gains[0], gains[1], gains[2]}));
  return {static_cast<float>(gains[0]) / m, static_cast<float>(gains[1]) / m, static_cast<float>(gains[2]) / m};
}

// With normalise, (2, 4, 1, 3) becomes (0.5, 1, 0.25, 3).
Color4<float> WhitePoint(const Color4<float>& illuminant, bool normalise) {
  if (!normalise) return illuminant;
  const float largest = std::max({illuminant[0], illuminant[1], illuminant[2]});
  return Color4<float>(illuminant[0] / largest, illuminant[1] / largest, illuminant[2] / largest, illuminant[3]);
}

const Color4<float> kNeutral(1.0f, 1.0f, 1.0f, 1.0f);

}  // namespace

// The initialisers read the parameters, not the members of the same name, so normalizedBlack does
// not depend on rangeMax, which is initialised after it.
WhiteBalance::WhiteBalance(const std::vector<float>& multipliers, const Color4<float>& illuminant, int black,
                           int rangeMax, bool normalise)
    : multipliers(multipliers),
      black(black),
      normalizedBlack(static_cast<float>(black) / static_cast<float>(rangeMax)),
      rangeMax(rangeMax),
      illuminant(WhitePoint(illuminant, normalise)) {}

WhiteBalance::WhiteBalance(const std::vector<int>& gains, const Color4<float>& illuminant, int black, int rangeMax,
                           bool normalise)
    : WhiteBalance(NormalizedGains(gains), illuminant, black, rangeMax, normalise) {}

WhiteBalance::WhiteBalance(const std::vector<float>& multipliers, int black, int rangeMax)
    : WhiteBalance(multipliers, kNeutral, black, rangeMax, false) {}

WhiteBalance::WhiteBalance(const std::vector<int>& gains, int black, int rangeMax)
    : WhiteBalance(NormalizedGains(gains), kNeutral, black, rangeMax, false) {}

WhiteBalance::~WhiteBalance() = default;

WhiteBalance WhiteBalance::Identity() { return WhiteBalance(std::vector<float>{1.0f, 1.0f, 1.0f}, 0, 65535); }

// Passes false because the stored illuminant is already in its final form; normalising here could
// change one that was kept as given. The caller owns the result.
WhiteBalance* WhiteBalance::Clone() const { return new WhiteBalance(multipliers, illuminant, black, rangeMax, false); }

}  // namespace LFE
