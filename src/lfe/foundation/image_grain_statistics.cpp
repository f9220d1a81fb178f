/*
 * Picks the grain row closest to a requested lambda in one linear pass, so the rows need no
 * particular order.
 */
#include "lfe/foundation/image_grain_statistics.h"

#include <cmath>
#include <stdexcept>

namespace LFE {

const ImageGrainStatistics& NearestGrainStatistics(const std::vector<ImageGrainStatistics>& rows, float lambda) {
  if (rows.empty()) throw std::invalid_argument("no grain statistics to choose from");
  const ImageGrainStatistics* nearest = &rows.front();
  float nearestDistance = std::fabs(lambda - nearest->lambda);
  for (const ImageGrainStatistics& row : rows) {
    const float distance = std::fabs(lambda - row.lambda);
    // A NaN distance compares false, so a NaN `lambda` yields the first row.
    if (distance < nearestDistance) {
      nearest = &row;
      nearestDistance = distance;
    }
  }
  // Refers into the caller's vector and dangles once that vector reallocates or is destroyed.
  return *nearest;
}

}  // namespace LFE
