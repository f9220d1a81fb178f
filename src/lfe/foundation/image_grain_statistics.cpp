#include "lfe/foundation/image_grain_statistics.h"

#include <cassert>
#include <cmath>

namespace LFE {

const ImageGrainStatistics& NearestGrainStatistics(const std::vector<ImageGrainStatistics>& rows, float lambda) {
  assert(!rows.empty());
  const ImageGrainStatistics* nearest = &rows.front();
  float nearestDistance = std::fabs(lambda - nearest->lambda);
  for (const ImageGrainStatistics& row : rows) {
    const float distance = std::fabs(lambda - row.lambda);
    if (distance < nearestDistance) {
      nearest = &row;
      nearestDistance = distance;
    }
  }
  return *nearest;
}

}  // namespace LFE
