#pragma once

#include <type_traits>
#include <vector>

namespace LFE {

// Grain measured in a refocused image: the lambda the row applies at, the
// reference sensitivity (ISO) it was measured at, and four grain amplitudes
// that grow in proportion to that reference: the mean absolute and the RMS
// difference between the image and its 3-tap box blur (fine grain), and
// between its 5-tap and 3-tap box blurs (coarse grain).
struct ImageGrainStatistics {
  float lambda;
  float reference;
  float fineMean;
  float fineRms;
  float coarseMean;
  float coarseRms;

  // Leaves every field unset, like a plain float.
  ImageGrainStatistics() = default;
  constexpr ImageGrainStatistics(float lambda, float reference, float fineMean, float fineRms, float coarseMean,
                                 float coarseRms)
      : lambda(lambda),
        reference(reference),
        fineMean(fineMean),
        fineRms(fineRms),
        coarseMean(coarseMean),
        coarseRms(coarseRms) {}
  friend bool operator==(const ImageGrainStatistics&, const ImageGrainStatistics&) = default;
};
static_assert(std::is_trivially_copyable_v<ImageGrainStatistics> && sizeof(ImageGrainStatistics) == 6 * sizeof(float));

// The row whose lambda is nearest to `lambda` (the earlier row on equal
// distances). Raises std::invalid_argument for an empty list (the
// configuration's list never is).
const ImageGrainStatistics& NearestGrainStatistics(const std::vector<ImageGrainStatistics>& rows, float lambda);

}  // namespace LFE
