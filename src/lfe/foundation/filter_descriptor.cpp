#include "lfe/foundation/filter_descriptor.h"

#include <cmath>

#include "lfe/foundation/function.h"

namespace LFE {

DescriptorBracket BracketingDescriptors(const FilterDescriptorList& descriptors, double lambda) {
  DescriptorBracket bracket;
  if (descriptors.empty()) return bracket;
  // One scan from each end: the list is ascending, so the first descriptor at
  // or above the lambda and the last at or below it bound it.
  bracket.upper = descriptors.back();
  for (const auto& d : descriptors) {
    if (d->lambda >= lambda) {
      bracket.upper = d;
      break;
    }
  }
  bracket.lower = descriptors.front();
  for (auto it = descriptors.rbegin(); it != descriptors.rend(); ++it) {
    if ((*it)->lambda <= lambda) {
      bracket.lower = *it;
      break;
    }
  }
  return bracket;
}

float BadLambdaMultiplier(const std::vector<BadLambda>& rows, float lambda) {
  const BadLambda* nearest = nullptr;
  float nearestDistance = 0.0f;
  for (const BadLambda& row : rows) {
    const float distance = std::fabs(lambda - row.lambda);
    // Strictly nearer replaces, so the earlier row wins a tie.
    if (distance <= row.range && (nearest == nullptr || distance < nearestDistance)) {
      nearest = &row;
      nearestDistance = distance;
    }
  }
  return nearest == nullptr ? -1.0f : nearest->strength - nearestDistance * nearest->falloff;
}

BilateralFilter::BilateralFilter(const IFunction& spatialY, const IFunction& rangeY, const IFunction& spatialUV,
                                 const IFunction& rangeUV, int iterations)
    : spatialY(spatialY.Clone()),
      rangeY(rangeY.Clone()),
      spatialUV(spatialUV.Clone()),
      rangeUV(rangeUV.Clone()),
      iterations(iterations) {}

BilateralFilter::BilateralFilter(const BilateralFilter& other)
    : BilateralFilter(*other.spatialY, *other.rangeY, *other.spatialUV, *other.rangeUV, other.iterations) {}

BilateralFilter::~BilateralFilter() = default;

BilateralFilter* BilateralFilter::Clone() const { return new BilateralFilter(*this); }

}  // namespace LFE
