/*
 * Sets up the bins and answers the queries that walk over them: percentile, extremes and a text
 * listing. Nothing here alters a bin after construction, so queries may be mixed freely with
 * additions.
 */
#include "lfe/foundation/histogram.h"

#include <algorithm>

namespace LFE {

// A negative bin count gives an empty vector instead of a huge size, and the index checks then
// reject every sample. Equal limits make the inverse range infinite, so Add drops its samples as
// not finite.
Histogram::Histogram(int binCount, float minimum, float maximum, int binCap)
    : m_minimum(minimum),
      m_maximum(maximum),
      m_range(maximum - minimum),
      m_inverseRange(1.0f / (maximum - minimum)),
      m_binCount(binCount),
      m_binCap(binCap),
      m_bins(static_cast<size_t>(std::max(binCount, 0)), 0) {}

int Histogram::PercentileBin(float fraction) const {
  std::int64_t total = 0;
  for (std::int64_t b : m_bins) total += b;
  if (total == 0) return 0;
  // Limited in float first (the conversion is undefined beyond the range);
  // NaN gives 0.
  const float t = static_cast<float>(total) * fraction + 0.5f;
  const std::int64_t threshold = !(t == t) ? 0 : t >= 0x1p63f ? INT64_MAX : t <= -0x1p63f ? INT64_MIN : static_cast<std::int64_t>(t);
  int i = 0;
  std::int64_t running = 0;
  while (i < m_binCount && running < threshold) running += m_bins[i++];
  // The scan can run off the end when the threshold exceeds the total, as with a fraction above 1.
  return i == m_binCount ? m_binCount - 1 : i;
}

std::int64_t Histogram::BinContent(int index) const { return m_bins[index]; }

std::int64_t Histogram::MaxBinContent() const { return *std::max_element(m_bins.begin(), m_bins.end()); }

std::int64_t Histogram::MinBinContent() const { return *std::min_element(m_bins.begin(), m_bins.end()); }

std::ostream& operator<<(std::ostream& out, const Histogram& h) {
  const float w = (h.m_maximum - h.m_minimum) / static_cast<float>(h.m_binCount - 1);
  float sum = 0;
  for (std::int64_t b : h.m_bins) sum += static_cast<float>(b);
  // With no samples this is infinite, and every share prints as NaN.
  const float r = 1.0f / sum;
  for (int i = 0; i < h.m_binCount; ++i) {
    out << static_cast<float>(i) * w + h.m_minimum << ' ' << static_cast<float>(h.m_bins[i]) * r << std::endl;
  }
  return out;
}

}  // namespace LFE
