#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace LFE {

// A fixed-bin histogram of float samples. Bin k holds the values in
// [minimum + k·w, minimum + (k + 1)·w) with w = range / (binCount - 1), so the
// last bin holds the maximum; a bin that has reached the cap takes no more.
// Bins and the count are 64-bit: weighted samples of a large image add up
// beyond the int range.
class Histogram {
 public:
  Histogram(int binCount, float minimum, float maximum, int binCap);

  // Counts one sample; samples outside the bins or not finite are dropped.
  void Add(float value) { AddIncrement(value, 1); }
  // Counts trunc(weight · 100), limited to the int range (NaN counts 0); the
  // cap is tested before the increment, so a bin may end above it.
  void Add(float value, float weight) { AddIncrement(value, WeightIncrement(weight)); }

  // Counts one in bin `index` directly, under the same cap; an index outside
  // the bins is ignored.
  void AddToBin(int index) {
    if (index >= 0 && index < m_binCount && m_bins[index] < m_binCap) {
      ++m_bins[index];
      ++m_count;
    }
  }
  // Empties bin `index` and removes its content from the count.
  void ClearBin(int index) {
    if (index < 0 || index >= m_binCount) return;
    m_count -= m_bins[index];
    m_bins[index] = 0;
  }
  // One past the bin in which the running sum of the bins reaches
  // fraction · total (rounded), at most binCount - 1; 0 when empty.
  int PercentileBin(float fraction) const;

  // The lower edge of bin `index` (the upper edge of bin index - 1).
  float BinValue(int index) const {
    return (static_cast<float>(index) * m_range) / (static_cast<float>(m_binCount) - 1.0f) + m_minimum;
  }

  std::int64_t BinContent(int index) const;
  std::int64_t MaxBinContent() const;  // needs at least one bin
  std::int64_t MinBinContent() const;  // needs at least one bin
  std::int64_t Count() const { return m_count; }

  // One line per bin: its lower edge, a blank, its share of all samples,
  // with the stream's own float formatting; flushed after every line.
  friend std::ostream& operator<<(std::ostream& out, const Histogram& h);

 private:
  // Limited in float first: converting a float beyond the int range is
  // undefined.
  static int WeightIncrement(float weight) {
    const float t = weight * 100.0f;
    if (!(t == t)) return 0;
    if (t >= 0x1p31f) return INT32_MAX;
    if (t <= -0x1p31f) return INT32_MIN;
    return static_cast<int>(t);
  }

  void AddIncrement(float value, int increment) {
    const float position = ((value - m_minimum) * m_inverseRange) * static_cast<float>(m_binCount - 1);
    if (!std::isfinite(position)) return;
    // Truncation toward zero also puts values just below the minimum into
    // bin 0. Compared in float first so that huge positions cannot overflow
    // the integer conversion.
    if (position <= -1.0f || position >= static_cast<float>(m_binCount)) return;
    const int index = static_cast<int>(position);
    if (index < 0 || index >= m_binCount) return;
    if (m_bins[index] < m_binCap) {
      m_bins[index] += increment;
      m_count += increment;
    }
  }

  float m_minimum;
  float m_maximum;
  float m_range;
  float m_inverseRange;
  std::int64_t m_count = 0;
  int m_binCount;
  int m_binCap;
  std::vector<std::int64_t> m_bins;
};

}  // namespace LFE
