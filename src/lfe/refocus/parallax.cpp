/*
 * Derives the settings of a parallax animation from a depth map or from lambda clusters: the
 * lambda that stays still, a quality score from 0 to 1, and the aperture positions to render views
 * from. The over-scan factor and the baseline are constants that ignore their arguments. The
 * functions share no state and can be called in any order; the score and the cluster-based
 * positions both apply the same minimum lambda spread when the parameters require it.
 */
#include "lfe/refocus/parallax.h"

#include <cmath>
#include <cstdint>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/sparse_function.h"

namespace LFE {

namespace {

constexpr float kHexRowFactor = 0.8660254f;  // sqrt(3) / 2

}  // namespace

float Parallax::ComputeOverScanFactor(const Image<Color1<float>>&, const SizeI&) { return 1.05f; }

float Parallax::ComputeBaseline(const Image<Color1<float>>&, const SizeI&) { return 0.2f; }

// Takes the smallest depth in a border band and clamps it to within 5 of the mean: a mean of 3 and
// a border minimum of -10 give -2. One NaN pixel makes the mean, and so the result, NaN.
float Parallax::ComputeZeroParallaxLambda(const Image<Color1<float>>& depth) {
  const int w = depth.Width();
  const int h = depth.Height();
  // One band width from the image width serves both axes; the high sides are
  // one pixel narrower.
  const int b = static_cast<int>(static_cast<float>(w) * 0.05f);
  // At a width of 100 the band is 5, covering columns 0 to 4 and 96 to 99. Below a width of 20 it
  // is empty, so the minimum stays 1000 and the clamp returns mean + 5 for any mean below 995.
  float sum = 0.0f;
  float minimum = 1000.0f;
  for (int y = 0; y < h; ++y) {
    const Color1<float>* row = depth.Row(y);
    const bool bandRow = y < b || y > h - b;
    for (int x = 0; x < w; ++x) {
      const float v = row[x].v;
      sum += v;
      if ((bandRow || x < b || x > w - b) && !(v >= minimum)) minimum = v;
    }
  }
  // The count is multiplied in 64 bits so that a large image cannot overflow int.
  const float mean = sum / static_cast<float>(std::int64_t{w} * h);
  // A NaN minimum takes the lower bound; a NaN mean (no pixels) gives NaN.
  const float lower = minimum >= mean - 5.0f ? minimum : mean - 5.0f;
  return lower <= mean + 5.0f ? lower : mean + 5.0f;
}

float Parallax::ComputeParallaxQuality(const std::vector<LambdaCluster>& clusters,
                                       const ConfigurationParameters& parameters) {
  if (clusters.empty()) return 0.0f;
  float low = clusters.front().Centroid();
  float high = low;
  for (const LambdaCluster& c : clusters) {
    low = std::fmin(low, c.Centroid());
    high = std::fmax(high, c.Centroid());
  }
  const float spread = high - low;
  const float minimumSpread = parameters.MinLambdaSpread;
  // The negated comparison also turns away a NaN spread.
  if (parameters.RequireLambdaSpread && !(spread >= minimumSpread)) return 0.0f;

  float factor = 1.0f;
  const std::vector<BadLambda>& bad = parameters.BadLambdas;
  for (const LambdaCluster& c : clusters) {
    for (const BadLambda& entry : bad) {
      // Each pair of a cluster and a bad entry costs 0.1, so two clusters near one entry cost 0.2.
      // The range is a full width: an entry at 5 with range 2 catches 5.9 but not 6.
      if (std::fabs(c.Centroid() - entry.lambda) < entry.range * 0.5f) {
        factor -= 0.1f;
        if (!(factor > 0.0f)) factor = 0.0f;
      }
    }
  }

  // The points added favour spreads of 10 to 20 and drop to 0.1 at 35, so too much depth lowers
  // the score as too little does.
  SparseFunction curve;
  curve.Add(0.0f, 0.0f);
  curve.Add(minimumSpread, 0.2f);
  curve.Add(10.0f, 1.0f);
  curve.Add(20.0f, 1.0f);
  curve.Add(25.0f, 0.7f);
  curve.Add(35.0f, 0.1f);
  curve.Smooth();
  const float q = curve(spread) * factor;
  // Catches NaN as well as negative values, so the result stays within 0 to 1.
  if (!(q >= 0.0f)) return 0.0f;
  return q > 1.0f ? 1.0f : q;
}

float Parallax::ComputeParallaxQuality(const HexLightfield<Color4<float>>&, const std::vector<LambdaCluster>& clusters,
                                       const ConfigurationParameters& parameters) {
  return ComputeParallaxQuality(clusters, parameters);
}

// Keeps the points of a hexagonal lattice that fall inside a disc. With spacing s = a / 6 the
// distance is s * sqrt(i * i + i * j + j * j) and the limit is 3.3 s, so (3, 0) at 3 s stays and
// (2, 2) at 3.46 s goes, leaving 37 points for a positive a.
std::vector<NormPoint2F> Parallax::ComputeFixedUVSamples(const HexLightfield<Color4<float>>& lightfield) {
  const float a = lightfield.Logic().NominalApertureFraction();
  const float s = a * (1.0f / 6.0f);
  const float r = a * 0.55f;
  std::vector<NormPoint2F> points;
  for (int i = -4; i <= 4; ++i) {
    for (int j = -4; j <= 4; ++j) {
      const float x = static_cast<float>(j) * kHexRowFactor * s;
      const float y = s * (static_cast<float>(j) * 0.5f + static_cast<float>(i));
      if (std::sqrt(x * x + y * y) < r) points.emplace_back(x, y);
    }
  }
  return points;
}

std::vector<NormPoint2F> Parallax::ComputeUVSamples(const HexLightfield<Color4<float>>& lightfield,
                                                    const std::vector<LambdaCluster>& clusters, const SizeI& size,
                                                    const ConfigurationParameters& parameters) {
  // Without clusters these start values remain, giving a spread of -19998, which fails any
  // ordinary minimum.
  float low = 9999.0f;
  float high = -9999.0f;
  for (const LambdaCluster& c : clusters) {
    if (c.Centroid() < low) low = c.Centroid();
    if (c.Centroid() > high) high = c.Centroid();
  }
  std::vector<NormPoint2F> points;
  if (parameters.RequireLambdaSpread && !(high - low >= static_cast<float>(parameters.MinLambdaSpread))) {
    // The centre and its six neighbours.
    static constexpr int kFallback[7][2] = {{-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}};
    for (const auto& [i, j] : kFallback) {
      points.emplace_back(static_cast<float>(i) * kHexRowFactor * 0.1f,
                          (static_cast<float>(j) + static_cast<float>(i) * 0.5f) * 0.1f);
    }
    return points;
  }
  // The lambda farthest from zero moves the most between views, so it alone decides the scaling:
  // -8 and 5 give 8.
  const float l = std::fabs(high) > std::fabs(low) ? std::fabs(high) : std::fabs(low);
  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  const float px = static_cast<float>(size.width) * ratios.x;
  const float py = static_cast<float>(size.height) * ratios.y;
  const float p = px > py ? px : py;
  const float d = lightfield.Logic().NominalApertureFraction() * static_cast<float>(parameters.ParallaxApertureFraction) *
                  2.0f;
  SparseFunction limit;
  Configuration::SetSparseFunctionFromParamPairs(limit, parameters.ParallaxShiftCurve);
  const float v = limit(l);
  const float x = d * (1.0f / 6.0f) * p * l;
  // Shrinks the whole lattice when the shift x exceeds the curve's limit v, and never enlarges it:
  // x = 12 with v = 6 gives g = 0.5.
  const float g = x > v ? v / x : 1.0f;
  const float t = d * (1.0f / 7.0f);
  // Rows alternate direction, so consecutive views are lattice neighbours.
  static constexpr int kRowPoints[7] = {4, 5, 6, 7, 6, 5, 4};
  for (int row = 0; row < 7; ++row) {
    const int n = kRowPoints[row];
    const float sign = row % 2 == 1 ? 1.0f : -1.0f;
    const float y = static_cast<float>(row - 3) * g * kHexRowFactor * t;
    for (int i = 0; i < n; ++i) {
      // Subtracting (n - 1) / 2 centres each row on zero. Row 0 runs from 1.5 down to -1.5 steps
      // and row 1 starts at -2, half a step on.
      points.emplace_back((static_cast<float>(i) - static_cast<float>(n - 1) * 0.5f) * sign * g * t, y);
    }
  }
  return points;
}

}  // namespace LFE
