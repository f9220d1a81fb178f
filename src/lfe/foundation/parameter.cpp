/*
 * Holds the out-of-line comparisons; a list lets its own entries judge their counterparts through
 * Match and stops at the first mismatch.
 */
#include "lfe/foundation/parameter.h"

#include "lfe/foundation/mathx.h"

namespace LFE {

bool ParameterList::operator==(const ParameterList& other) const {
  // Must come first: the loop indexes the other list by i without a range check.
  if (entries.size() != other.entries.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]->Match(other.entries[i])) return false;
  }
  return true;
}

bool RowsMatch(const WhitePointGain& a, const WhitePointGain& b) {
  return Mathx::FloatNearEquals(a.redGain, b.redGain) && Mathx::FloatNearEquals(a.greenGain, b.greenGain) &&
         Mathx::FloatNearEquals(a.blueGain, b.blueGain) && Mathx::FloatNearEquals(a.temperature, b.temperature);
}

}  // namespace LFE
