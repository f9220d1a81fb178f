/*
 * Runs the whole depth estimate for a light field and answers queries for the depth at one point.
 * ComputeDepthMapState renders the sub-aperture views into a new state, derives matching costs
 * from them, solves for a depth per pixel and then cleans up depth and confidence; each step reads
 * what earlier ones left in the state. FocusDepthAt starts from the stored map and can refine the
 * value by rendering a small window at nearby lambdas and picking the sharpest. The caller owns
 * the returned state.
 */
#include "lfe/refocus/depth_map_algorithm.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/refocus_simple_multi_aperture.h"

namespace LFE {

namespace {

// The render settings of the sub-aperture views: no sharpening, brightness,
// contrast, saturation or clamp changes, linear or HDTV gamma, only the
// chosen denoise.
ConfigurationParameters ViewSettings(bool noiseFilter, float denoiseStrength, bool hdtvGamma) {
  ConfigurationParameters p = Configuration::GetDefaultConfiguration();
  p.NoiseReduction = noiseFilter;
  if (noiseFilter) p.NoiseFilterUseProfile = false;
  p.DenoiseStrength = denoiseStrength;
  p.SharpenAmount = 0.0f;
  p.UsmAmountVsGain = std::vector<ParamVsGain>{ParamVsGain(0.0f, 0.0f)};
  p.Brightness = 0.0f;
  p.Contrast = 1.0f;
  p.Saturation = 1.0f;
  p.Vibrancy = 1.0f;
  p.NoClamp = false;
  p.TestChartMode = false;
  p.OutputGamma = hdtvGamma ? GammaFunctionType::HDTV : GammaFunctionType::None;
  return p;
}

// The sharpness of a rendered window: the variance of its normalised
// brightness over the pixels that received samples.
float WindowFocusScore(const Image<Color4<float>>& image) {
  // Sums are kept in double because the variance is a difference of two large, nearly equal
  // numbers. Brightness values 1 and 3 give sum 4 and squares 10, so the score is (10 - 16 / 2) /
  // 1 = 2.
  double sum = 0.0;
  double squares = 0.0;
  long long n = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const Color4<float>* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const float a = row[x].c[3];
      // Dividing by the fourth channel needs it positive; the negated test also skips a NaN.
      if (!(a > 0.0f)) continue;
      const double e = (static_cast<double>(row[x].c[0]) + row[x].c[1] + row[x].c[2]) / a;
      sum += e;
      squares += e * e;
      ++n;
    }
  }
  if (n == 0) return 0.0f;
  // A single sample counts as two so that the divisor below is 1 and not 0.
  const double count = n == 1 ? 2.0 : static_cast<double>(n);
  return static_cast<float>((squares - sum * sum / count) / (count - 1.0));
}

// A window origin: truncated toward zero, then kept inside 0 .. limit,
// compared in float first.
int WindowOrigin(float position, int limit) {
  // The negated test sends a NaN to 0 as well. Both bounds are checked before the cast, since
  // converting a float outside the range of int is undefined.
  if (!(position > 0.0f)) return 0;
  if (position >= static_cast<float>(limit)) return limit;
  return static_cast<int>(position);
}

}  // namespace

void DepthMapAlgorithm::createSubApertureImages(const HexLightfield<Color4<float>>& lightfield, DepthMapState& state,
                                                const INoiseProfileProvider& profiles, ThreadPool* pool,
                                                IThreadStatus& status) const {
  std::vector<std::shared_ptr<IAperture>> apertures;
  const CircularAperture view(0.12f);
  const CircularAperture full(1.0f);
  // One small aperture per coordinate, in the same order, so that image i belongs to uvCoords[i]
  // in the search for the centre view below.
  for (const Vector2F& uv : state.uvCoords) apertures.push_back(std::make_shared<ShiftedAperture>(view, uv.x, uv.y, full));
  RefocusSimpleMultiAperture renderer(SizeI(state.width, state.height), full, apertures, 0.0f, 0.0f,
                                      SubsamplingPattern(0), 0.0f);
  renderer.Configure(ViewSettings(subApertureNoiseFilter, subApertureDenoiseStrength, subApertureHdtvGamma));
  renderer(lightfield, *state.subApertureImages, profiles, pool, status);
  for (std::size_t i = 0; i < state.uvCoords.size(); ++i) {
    if (!Mathx::FloatNearEquals(state.uvCoords[i].x, 0.0f) || !Mathx::FloatNearEquals(state.uvCoords[i].y, 0.0f)) {
      continue;
    }
    const Image<Color4<float>>& centre = (*state.subApertureImages)[static_cast<int>(i)];
    centre.CopyTo(centre.Rect(), *state.centerSubAperture, state.centerSubAperture->Rect(), status);
    // The centre view serves twice: the data cost compares the other views with it, and the
    // smoothness weights take their edges from the guide copy.
    centre.CopyTo(centre.Rect(), *state.guideImage, state.guideImage->Rect(), status);
  }
}

std::unique_ptr<DepthMapState> DepthMapAlgorithm::ComputeDepthMapState(const HexLightfield<Color4<float>>& lightfield,
                                                                       const INoiseProfileProvider& profiles,
                                                                       ThreadPool* pool, IThreadStatus& status) const {
  const SizeI size = analysisSize();
  auto state = std::make_unique<DepthMapState>(size.width, size.height, analysisLambdas(), subApertures());
  initializeConfidenceMap(*state->confidenceMap);
  createSubApertureImages(lightfield, *state, profiles, pool, status);
  if (useImportance) adjustConfidenceByImageContent(*state->confidenceMap, *state, status);
  createDataCostVolume(*state, pool, status);
  // The message passing reads the cost volume and the guide image but not the views, so these can
  // go before its large message planes are allocated.
  if (freeTemporaries) state->removeSubAperture();
  optimizeTreeRewightedMessagePassing(*state, pool, status);
  if (applyMedian) medianFilter(*state->depthMap, *state->depthMap, *state, status);
  // Runs after the median so that confidence drops at the steps of the final map, not at specks
  // the filter has just removed.
  if (lowerEdgeConfidence) decreaseDepthEdgeConfidence(*state->depthMap, *state->confidenceMap);
  if (freeTemporaries) state->removeTemporaryData();
  return state;
}

float DepthMapAlgorithm::FocusDepthAt(const HexLightfield<Color4<float>>& lightfield, float x, float y,
                                      const DepthMapState& state, IThreadStatus& status) const {
  const float basic = FocusDepthAtBasic(x, y, state, status);
  // The bounds are strict, so a value that the basic lookup pushed out to exactly 1.5 or -1.5 is
  // returned unrefined, as is a NaN.
  if (!(std::fabs(basic) > 1.5f && std::fabs(basic) < 16.0f && refineFocusDepth)) return basic;

  const SizeI render(3 * state.width, 3 * state.height);
  // The window is 5 percent of the tripled width, at most 300. A map 328 wide gives 984 and a side
  // of 49; one narrower than 7 gives 0, and the basic depth stands.
  const int side = std::min(300, static_cast<int>(static_cast<double>(render.width) * 0.05));
  if (side <= 0) return basic;
  // Takes x and y as fractions of the picture from -0.5 to 0.5 and centres the window there. For x
  // = 0 and width 984 the origin is 492 - 24 = 468, within the limit of 984 - 49 = 935.
  const int x0 = WindowOrigin((x + 0.5f) * static_cast<float>(render.width) - static_cast<float>(side / 2),
                              std::max(0, render.width - side));
  const int y0 = WindowOrigin((y + 0.5f) * static_cast<float>(render.height) - static_cast<float>(side / 2),
                              std::max(0, render.height - side));
  const ImageAperture aperture(HexAperture(lightfield.Logic().NominalApertureFraction(), lightfield.Model().Rotation(),
                                           false),
                               SizeI(128, 128));
  std::vector<std::pair<float, float>> sweep;  // (lambda, score)
  Image<Color4<float>> window(side, side);
  // Gives 14 lambdas, from basic - 1 to about basic + 0.95.
  for (float v = basic - 1.0f; v <= basic + 1.0f; v += 0.15f) {
    status.CheckCanceled();
    ProjectLightfield projection(render, aperture, v, SubsamplingPattern(0), 0.0f, 0.0f, 0.0f, 0.0f, nullptr);
    projection(lightfield, x0, y0, window, status);
    sweep.emplace_back(v, WindowFocusScore(window));
  }
  int best = -1;
  for (int k = 0; k < static_cast<int>(sweep.size()); ++k) {
    // Only positive scores compete, and the first of equal ones wins. If none is positive, the
    // window shows no detail to focus on and the basic depth is kept.
    if (sweep[k].second > 0.0f && (best < 0 || sweep[k].second > sweep[best].second)) best = k;
  }
  if (best < 0) return basic;
  const float vk = sweep[best].first;
  // At either end of the sweep one neighbour is missing, so no parabola can be fitted.
  if (best == 0 || best == static_cast<int>(sweep.size()) - 1) return vk;
  // The parabola's vertex lies (s[k-1] - s[k+1]) / (2 (s[k+1] + s[k-1] -
  // 2 s[k])) sweep steps from k; a step is 0.15 lambda.
  const float before = sweep[best - 1].second;
  const float here = sweep[best].second;
  const float after = sweep[best + 1].second;
  // Scores 2, 4, 3 give 0.15 x 1 / (2 x (5 - 8)) = -0.025, so the result is vk + 0.025, towards
  // the higher neighbour.
  const float vertex = vk - 0.15f * (after - before) / (2.0f * (after + before - 2.0f * here));
  return std::fabs(vertex - vk) <= 0.15f ? vertex : vk;  // a flat top gives NaN: the best lambda
}

}  // namespace LFE
