/*
 * Prepares the inputs of the depth estimation and turns its finished maps into results for
 * callers. Settings are copied from the configuration into fields once, and the raster size, the
 * candidate lambdas and the confidence weighting are derived from those fields, the disk model or
 * the state's centre view. The static methods work on a DepthMapState alone: they fetch its maps
 * through accessors that throw when a map is absent, then read off a focus depth, a focus weight
 * image, confidence tiles or a normalised copy.
 */
#include "lfe/refocus/depth_map_algorithm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/histogram.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Lambda lists longer than this come only from a step too small for the
// range (or for float accumulation to make progress).
constexpr std::size_t kMaxAnalysisLambdas = 4096;

// Bins of a focus-confidence tile histogram at most: only absurd stored
// lambda ranges reach it (a real range of 52 lambdas gives 208).
constexpr float kMaxTileBins = 65536.0f;

}  // namespace

DepthMapAlgorithm::DepthMapAlgorithm(const HexDiskArrayModel& model, const LightfieldLogic& logic,
                                     const RawInfo& rawInfo)
    : diskModel(model), logic(logic), rawInfo(&rawInfo) {
  // Runs in the body because CopySettings reads the `logic` member, which must be initialised by
  // then.
  CopySettings(GetConfiguration());
}

void DepthMapAlgorithm::CopySettings(const ConfigurationParameters& p) {
  minLambda = p.DepthMinLambda;
  // The upper end is the lambda at infinity plus a margin, but not above the configured maximum.
  maxLambda = std::min(logic.GetLambdaAtInfinity() + static_cast<float>(p.DepthLambdaAboveInfinity),
                       static_cast<float>(p.DepthMaxLambda));
  // Keeps the range from being empty or reversed by moving the lower end: a minimum of 5 with a
  // maximum of 3 becomes 2 .. 3.
  if (minLambda >= maxLambda) minLambda = maxLambda - 1.0f;
  lambdaStep = p.DepthLambdaStep;
  costTruncation = p.DataCostTruncation;
  costScale = p.DataCostScale;
  alternateSweeps = p.MessagePassingOddStep;
  iterations = p.MessagePassingIterations;
  noiseThreshold = p.DataCostMinRange;
  saturationLevel = p.DataCostViewFraction;
  // Truncation and slope are rescaled from lambdas to label steps, so lambdaStep must be set
  // first. With a step of 0.5, a truncation of 4 becomes 8 and a slope of 2 becomes 1; their
  // product stays 8 whatever the step.
  smoothnessTruncation = static_cast<float>(p.SmoothnessTruncation) / lambdaStep;
  smoothnessSlope = static_cast<float>(p.SmoothnessSlope) * lambdaStep;
  edgeAdaptive = p.EdgeAdaptiveSmoothness;
  edgeThreshold = p.EdgeGradientThreshold;
  edgeWeight = p.EdgeSmoothnessWeight;
  applyMedian = p.DepthMedianFilter;
  subApertureHdtvGamma = p.SubApertureHdtvGamma;
  subApertureNoiseFilter = p.SubApertureNoiseReduction;
  subApertureDenoiseStrength = p.SubApertureDenoiseStrength;
  useImportance = p.ConfidenceFromImageContent;
  lowerEdgeConfidence = p.DepthEdgeConfidence;
  edgeConfidenceFactor = p.DepthEdgeConfidenceFactor;
  freeTemporaries = p.ReleaseDepthIntermediates;
  refineFocusDepth = p.FocusDepthRefine;
}

DepthMapAlgorithm::DepthMapAlgorithm(const DepthMapAlgorithm& other) = default;

DepthMapAlgorithm::~DepthMapAlgorithm() = default;

// Only the pitch height counts; the width follows from the image's aspect. A 3000 x 2000 image
// with a pitch height of 10 gives 200 rows and 300 columns. The added 0.5 makes the later
// truncation round to nearest.
SizeI DepthMapAlgorithm::analysisSize() const {
  const SizeI image = diskModel.ImageSize();
  const float rows = static_cast<float>(image.height) / diskModel.DiskPitch().height;
  const float width = static_cast<float>(image.width) / static_cast<float>(image.height) * rows + 0.5f;
  const float height = rows + 0.5f;
  // Compared in float first: a degenerate pitch gives infinite or NaN sizes.
  const auto toSize = [](float v) { return !(v >= 1.0f) ? 0 : v >= 2147483520.0f ? 2147483520 : static_cast<int>(v); };
  return SizeI(toSize(width), toSize(height));
}

std::vector<float> DepthMapAlgorithm::analysisLambdas() const {
  // Written as a negated comparison so that a NaN step is rejected too.
  if (!(lambdaStep > 0.0f) || !std::isfinite(lambdaStep)) Throw(Msg::kSettingError0045);
  std::vector<float> lambdas;
  for (float a = minLambda; a <= maxLambda; a += lambdaStep) {
    if (lambdas.size() == kMaxAnalysisLambdas) Throw(Msg::kSettingError0045);
    lambdas.push_back(a);
  }
  // Needed as a check of its own: a NaN bound ends the loop at once, and a size of 0 would pass as
  // a multiple of four below.
  if (lambdas.empty()) Throw(Msg::kSettingError0045);
  // Whole groups of four labels for the message passing.
  while (lambdas.size() % 4 != 0) lambdas.push_back(lambdas.back() + 1.0f);
  return lambdas;
}

std::vector<Vector2F> DepthMapAlgorithm::subApertures() {
  // About 0.177, which puts the diagonal positions on the same circle of radius 0.25 as the four
  // on the axes.
  const float d = static_cast<float>(1.0 / std::sqrt(2.0)) * 0.25f;
  return {Vector2F(0.0f, 0.25f), Vector2F(0.0f, -0.25f), Vector2F(0.25f, 0.0f), Vector2F(-0.25f, 0.0f),
          Vector2F(d, d),        Vector2F(d, -d),        Vector2F(-d, d),       Vector2F(-d, -d),
          Vector2F(0.0f, 0.0f)};
}

// Starts at 1, the neutral value for the factors multiplied in later.
void DepthMapAlgorithm::initializeConfidenceMap(Image<Color1<float>>& confidence) {
  for (int y = 0; y < confidence.Height(); ++y) std::fill_n(confidence.Row(y), confidence.Width(), Color1<float>(1.0f));
}

// Takes the difference between luminance and its blurred copy as local contrast, smooths that with
// a bilateral filter and maps it to a weight.
std::unique_ptr<Image<Color1<float>>> DepthMapAlgorithm::ComputeImportanceMap(const DepthMapState& state,
                                                                              IThreadStatus& status) const {
  const Image<Color4<float>>& centre = GetCenterSubAperture(state, status);
  const int w = state.Width();
  const int h = state.Height();
  Image<Color1<float>> luminance(w, h);
  for (int y = 0; y < h; ++y) {
    const Color4<float>* src = centre.Row(y);
    Color1<float>* dst = luminance.Row(y);
    for (int x = 0; x < w; ++x) dst[x].v = 0.299f * src[x].c[0] + 0.587f * src[x].c[1] + 0.114f * src[x].c[2];
  }
  Image<Color1<float>> blurred(w, h);
  // The blur scales with the raster, width / 128, so a 512 pixel wide view uses 4 and the result
  // depends little on the resolution.
  SpatiallyFilterImage(GaussianFunction(static_cast<float>(w) * 0.0078125f, 2.6f))(luminance, blurred, status);
  Image<Color1<float>> contrast(w, h);
  for (int y = 0; y < h; ++y) {
    const Color1<float>* l = luminance.Row(y);
    const Color1<float>* b = blurred.Row(y);
    Color1<float>* k = contrast.Row(y);
    // Relative to brightness, with 0.1 added so that black pixels do not divide by zero. Luminance
    // 0.4 against a blurred 0.38 gives 0.02 / 0.5 = 0.04; the cap of 0.1 fixes the top of the
    // final scale.
    for (int x = 0; x < w; ++x) k[x].v = std::min(std::fabs(l[x].v - b[x].v) / (l[x].v + 0.1f), 0.1f);
  }
  const GaussianFunction spatial(static_cast<float>(w) * 0.0625f, 2.6f);
  const GaussianFunction range(0.1f, 2.6f);
  auto importance = std::make_unique<Image<Color1<float>>>(w, h);
  BilaterallyFilterImageLargeKernel(BilateralFilter(spatial, range, spatial, range, 1), 0.0f, 1.0f)(
      contrast, luminance, *importance, status);
  for (int y = 0; y < h; ++y) {
    Color1<float>* row = importance->Row(y);
    // Maps contrast 0 to 0.5 and the cap of 0.1 to 1; the 0.04 above would give 0.7.
    for (int x = 0; x < w; ++x) row[x].v = 5.0f * row[x].v + 0.5f;
  }
  return importance;
}

// Scales the confidence in place, so a second call would weight it twice. The confidence raster
// must not be larger than the state's, as its size bounds the reads of the importance rows.
void DepthMapAlgorithm::adjustConfidenceByImageContent(Image<Color1<float>>& confidence, const DepthMapState& state,
                                                       IThreadStatus& status) const {
  const std::unique_ptr<Image<Color1<float>>> importance = ComputeImportanceMap(state, status);
  for (int y = 0; y < confidence.Height(); ++y) {
    Color1<float>* c = confidence.Row(y);
    const Color1<float>* k = importance->Row(y);
    for (int x = 0; x < confidence.Width(); ++x) c[x].v *= k[x].v;
  }
}

float DepthMapAlgorithm::FocusDepthAtBasic(float x, float y, const DepthMapState& state, IThreadStatus&) {
  const Image<Color1<float>>& depth = GetDepthMap(state);
  float g = 0.0f;
  if (depth.Width() > 0 && depth.Height() > 0) {
    // Shifts the centre-based coordinate to 0 .. 1 first: x = -0.25 on 100 columns gives column
    // 25.
    const int column = ClampedIndex((x + 0.5f) * static_cast<float>(depth.Width()), depth.Width());
    const int row = ClampedIndex((y + 0.5f) * static_cast<float>(depth.Height()), depth.Height());
    g = depth(column, row).v;
  }
  if (std::fabs(g) >= 1.5f) return g;
  // Depths near 0 go to the limit on their own side: 1 becomes 1.5 and -0.3 becomes -1.5. Exactly
  // 0, also the value for an empty map, gives 1.5.
  return g >= 0.0f ? 1.5f : -1.5f;
}

std::unique_ptr<ImageFocus> DepthMapAlgorithm::ComputeFocusFunction(float lambda, const DepthMapState& state,
                                                                    IThreadStatus& status) {
  const Image<Color1<float>>& depth = GetDepthMap(state);
  Image<Color1<float>> focus(depth.Width(), depth.Height());
  for (int y = 0; y < depth.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(y);
    Color1<float>* f = focus.Row(y);
    for (int x = 0; x < depth.Width(); ++x) {
      // The factor is 1 / 2.25, the width of the ramp from distance 3 down to 0.75. A distance of
      // 1.5 gives 1.5 / 2.25, about 0.67.
      const float v = (3.0f - std::fabs(lambda - d[x].v)) * 0.44444445f;
      f[x].v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
  }
  return std::make_unique<ImageFocus>(focus);
}

std::unique_ptr<FocusConfidenceFunction> DepthMapAlgorithm::GetFocusConfidenceFunction(
    const DepthMapState& state, const ConfigurationParameters& parameters, IThreadStatus& status) {
  const int n = std::max(0, static_cast<int>(parameters.FocusConfidenceWindow));
  auto function = std::make_unique<FocusConfidenceFunction>(SizeI(n, n));
  // Returns before the maps are fetched, so with no tiles a state without maps does not throw.
  if (n == 0) return function;
  const Image<Color1<float>>& depth = GetDepthMap(state);
  const Image<Color1<float>>& confidence = GetDepthConfidenceMap(state);
  // The common part of both rasters, so that one pair of indices is valid in either map.
  const int w = std::min(depth.Width(), confidence.Width());
  const int h = std::min(depth.Height(), confidence.Height());
  const float lo = state.MinLambda();
  const float hi = state.MaxLambda();
  // Four bins per lambda. Fewer than two bins cannot place a depth (the
  // bin-to-lambda step divides by B - 1), so every tile then takes the
  // minimum; the count is compared in float before it becomes an int.
  const float binsF = (hi - lo) * 4.0f;
  const int bins = !(binsF >= 2.0f) ? 0 : binsF >= kMaxTileBins ? static_cast<int>(kMaxTileBins) : static_cast<int>(binsF);
  const float inverseN = 1.0f / static_cast<float>(n);
  // Neighbouring tiles share a bound and so neither overlap nor leave gaps: 10 pixels in 4 tiles
  // split at 0, 2, 5, 7 and 10. With fewer pixels than tiles some tiles are empty. The product is
  // 64-bit to avoid int overflow.
  const auto bound = [inverseN](int index, int size) {
    return static_cast<int>(static_cast<float>(std::int64_t{index} * size) * inverseN);
  };
  for (int j = 0; j < n; ++j) {
    status.CheckCanceled();
    const int y0 = bound(j, h);
    const int y1 = bound(j + 1, h);
    for (int i = 0; i < n; ++i) {
      const int x0 = bound(i, w);
      const int x1 = bound(i + 1, w);
      // Starts just above 0, so that even a tile without pixels reports a positive total.
      float total = 1e-6f;
      float lambda = lo;
      if (bins > 0) {
        const int cap = (x1 - x0) * (y1 - y0);
        Histogram histogram(bins, lo, hi, cap);
        for (int y = y0; y < y1; ++y) {
          const Color1<float>* d = depth.Row(y);
          const Color1<float>* c = confidence.Row(y);
          for (int x = x0; x < x1; ++x) {
            histogram.Add(d[x].v, c[x].v);
            total += c[x].v;
          }
        }
        // Bin 0 maps to `lo` and the last bin to `hi`. For -3 .. 2 there are 20 bins, and a median
        // in bin 10 gives 10 * 5 / 19 - 3, about -0.37.
        lambda = static_cast<float>(histogram.PercentileBin(0.5f)) * (hi - lo) / static_cast<float>(bins - 1) + lo;
      } else {
        // Without a histogram the confidence is still summed, so the tile keeps its weight
        // although its lambda is just the minimum.
        for (int y = y0; y < y1; ++y) {
          const Color1<float>* c = confidence.Row(y);
          for (int x = x0; x < x1; ++x) total += c[x].v;
        }
      }
      function->SetLambda(i, j, lambda, total);
    }
  }
  return function;
}

// The reference is writable although the state is const, so changes through it alter the state's
// own map.
Image<Color1<float>>& DepthMapAlgorithm::GetDepthMap(const DepthMapState& state) {
  if (!state.depthMap) Throw(Msg::kDepthMapIsNotInitialized);
  return *state.depthMap;
}

Image<Color1<float>>& DepthMapAlgorithm::GetDepthConfidenceMap(const DepthMapState& state) {
  if (!state.confidenceMap) Throw(Msg::kConfidenceMapIsNotInitialized);
  return *state.confidenceMap;
}

Image<Color4<float>>& DepthMapAlgorithm::GetCenterSubAperture(const DepthMapState& state, IThreadStatus&) {
  if (!state.centerSubAperture) Throw(Msg::kCenterSAImageIsNotInitialized);
  return *state.centerSubAperture;
}

std::unique_ptr<Image<Color1<float>>> DepthMapAlgorithm::GetNormalizedDepthMap(const DepthMapState& state,
                                                                               IThreadStatus&, float low,
                                                                               float high) {
  const Image<Color1<float>>& depth = GetDepthMap(state);
  // Works on a clone, leaving the state's depths in lambdas for other callers.
  std::unique_ptr<Image<Color1<float>>> result(depth.Clone());
  if (low == 0.0f && high == 0.0f) {
    // Starts with the limits reversed so that the first finite depth replaces both.
    low = 3.4028235e38f;
    high = -3.4028235e38f;
    for (int y = 0; y < depth.Height(); ++y) {
      const Color1<float>* row = depth.Row(y);
      for (int x = 0; x < depth.Width(); ++x) {
        low = std::min(low, row[x].v);
        high = std::max(high, row[x].v);
      }
    }
  }
  const float scale = 1.0f / (high - low);
  for (int y = 0; y < result->Height(); ++y) {
    Color1<float>* row = result->Row(y);
    // Values outside low .. high are not clamped: with -5 and 4, a depth of 1 gives 0.67 and one
    // of 8.5 gives 1.5.
    for (int x = 0; x < result->Width(); ++x) row[x].v = (row[x].v - low) * scale;
  }
  return result;
}

}  // namespace LFE
