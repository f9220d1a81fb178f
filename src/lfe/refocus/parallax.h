#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

class ConfigurationParameters;

// The parameters of a perspective shift: over-scan and baseline stored with
// a picture's view parameters, the lambda without parallax, a score of
// whether the picture's depth spread is worth a shift, and the aperture
// positions (u, v) of the perspective stack's views, (0, 0) the aperture
// centre. Pure functions in single precision, callable from any thread.
class Parallax {
 public:
  // 1.05 and 0.2 whatever the arguments.
  static float ComputeOverScanFactor(const Image<Color1<float>>& depth, const SizeI& size);
  static float ComputeBaseline(const Image<Color1<float>>& depth, const SizeI& size);
  // The smallest depth of the border band (5 % of the width wide), kept
  // within 5 of the mean depth; NaN for an empty map.
  static float ComputeZeroParallaxLambda(const Image<Color1<float>>& depth);
  // 0 .. 1 from the spread of the cluster centroids, lowered near the
  // configured bad lambdas (configuration 30, 152, 153); 0 for no clusters.
  static float ComputeParallaxQuality(const std::vector<LambdaCluster>& clusters,
                                      const ConfigurationParameters& parameters);
  // The same; the light field is not used.
  static float ComputeParallaxQuality(const HexLightfield<Color4<float>>& lightfield,
                                      const std::vector<LambdaCluster>& clusters,
                                      const ConfigurationParameters& parameters);
  // The 37 points of a hexagonal lattice within three steps of the centre,
  // scaled by the nominal aperture fraction.
  static std::vector<NormPoint2F> ComputeFixedUVSamples(const HexLightfield<Color4<float>>& lightfield);
  // 37 points on a serpentine path over a hexagon whose extent keeps the
  // largest shift at the clusters' largest |lambda| within configuration 150;
  // the 7 points around the centre when the spread gate (152, 153) closes.
  static std::vector<NormPoint2F> ComputeUVSamples(const HexLightfield<Color4<float>>& lightfield,
                                                   const std::vector<LambdaCluster>& clusters, const SizeI& size,
                                                   const ConfigurationParameters& parameters);
};

}  // namespace LFE
