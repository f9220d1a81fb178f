/*
 * Renders one viewpoint of a light field with each pixel filtered according to its own depth. The
 * depth map is first warped to the viewpoint, and from it come a mask of depth edges and an index
 * map that names, for each pixel, an entry in a bank of filters spaced evenly in lambda. The light
 * field is then projected into a work image whose fourth channel is a weight, holes are filled,
 * and the reconstruction filter, the normalisation and the shared final pipeline follow. The
 * object holds the mask and the installed filters of the current render, so it serves one render
 * at a time.
 */
#include "lfe/refocus/refocus_edof.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "lfe/filters/normalize_image.h"
#include "lfe/filters/pull_push_interpolate_image.h"
#include "lfe/filters/scale_image.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/project_edof.h"
#include "lfe/refocus/project_lightfield.h"

namespace LFE {

namespace {

// Recognised by exact comparison, so a depth map may only be resampled by steps that pick existing
// values. Averaging 9999 with a real depth would give a number that no longer reads as unknown.
constexpr float kNoDepth = 9999.0f;
// The index map holds 16-bit bank entries.
constexpr float kMostBankSteps = 65535.0f;
// A depth edge marks the pixels up to this distance on each side, a square of 9 x 9.
constexpr int kEdgeReach = 4;

// A depth of 9999 and one that is not a number both mean "unknown".
bool UnknownDepth(float d) { return d == kNoDepth || d != d; }

// The number of bank steps, 2 range / step (the entries are one more);
// "Invalid size" when that is not a count the index map can name.
float BankSteps(float lambdaRange, float lambdaStep) {
  // A range of 2 and a step of 0.5 give 4 * 2 = 8 steps, hence 9 entries. A step of 0 gives
  // infinity or NaN here, and the negated test below rejects NaN as well.
  const float steps = (2.0f * lambdaRange) * (1.0f / lambdaStep);
  if (!(steps >= 0.0f && steps <= kMostBankSteps)) Throw(Msg::kInvalidSize);
  return steps;
}

// The rectangle may touch the far edges but not cross them, so each position inside it can be read
// without further checks.
bool CoversRegion(const Image<Color1<float>>& image, const RectangleI& rect) {
  return rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= image.Width() && rect.y + rect.height <= image.Height();
}

// Swaps a and b into ascending order.
inline void Order(float& a, float& b) {
  // The smaller value is kept aside because `a` is still needed for the maximum on the next line.
  const float lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// The median of nine values (none a NaN) by a network of 19 exchanges.
inline float MedianOf9(float* p) {
  // The first nine exchanges sort the triples (0, 1, 2), (3, 4, 5) and (6, 7, 8), each in
  // ascending order. The array is changed in place, and only p[4] is meaningful at the end.
  Order(p[1], p[2]);
  Order(p[4], p[5]);
  Order(p[7], p[8]);
  Order(p[0], p[1]);
  Order(p[3], p[4]);
  Order(p[6], p[7]);
  Order(p[1], p[2]);
  Order(p[4], p[5]);
  Order(p[7], p[8]);
  // From the sorted triples the network takes the largest minimum into p[6], the median of the
  // middles into p[4] and the smallest maximum into p[2]. The median of these three is the median
  // of all nine. For the triples (1, 2, 3), (4, 5, 6) and (7, 8, 9) they are 7, 5 and 3, which
  // gives 5.
  Order(p[0], p[3]);
  Order(p[5], p[8]);
  Order(p[4], p[7]);
  Order(p[3], p[6]);
  Order(p[1], p[4]);
  Order(p[2], p[5]);
  Order(p[4], p[7]);
  // From here on p[4] takes part in each exchange: the three steps order p[6], p[4] and p[2] so
  // that the middle value ends in p[4].
  Order(p[4], p[2]);
  Order(p[6], p[4]);
  Order(p[4], p[2]);
  return p[4];
}

}  // namespace

// The base class gets a lambda of 0 because there is no single focus here; each pixel takes its
// lambda from the depth map.
RefocusEdof::RefocusEdof(const SizeI& outputSize, const IAperture& aperture, float lambdaRange, float parallaxLambda,
                         float viewU, float viewV)
    : RefocusCommon(outputSize, 0.0f, aperture),
      lambdaRange(lambdaRange),
      parallaxLambda(parallaxLambda),
      viewU(viewU),
      viewV(viewV) {}

RefocusEdof::~RefocusEdof() = default;

void RefocusEdof::operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                             const Image<Color1<float>>& depthMap, Image<Color4<float>>& output,
                             const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const {
  (*this)(lightfield, lambdaMap, depthMap, 0, 0, output, profiles, status, pool);
}

void RefocusEdof::operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                             const Image<Color1<float>>& depthMap, int x, int y, Image<Color4<float>>& output,
                             const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const {
  // The warped depth has the work image's size but is read at whole-output
  // positions: only the whole output at (0, 0) keeps those inside it.
  if (x != 0 || y != 0 || output.Size() != outputSize) Throw(Msg::kInvalidSize);
  const ConfigurationParameters& p = GetConfiguration();
  const OutputRegion tileRegion(outputSize, RectangleI(x, y, output.Width(), output.Height()));
  // A border of 0 makes the work image as large as the tile, so the two regions cover the same
  // pixels.
  const OutputRegion workRegion = tileRegion.ExtendWithBorder(0);
  const SizeI workSize(workRegion.computed.width, workRegion.computed.height);
  Image<Color4<float>> work(workSize);
  Image<Color1<float>> warped(workSize);
  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->projection : nullptr);
    // Moves the depths from the centre view to the requested one, since all later steps look them
    // up at the positions of the rendered view.
    scaleAndWarpDepthMap(depthMap, warped, Vector2F(0.0f, 0.0f), Vector2F(viewU, viewV), parallaxLambda, lightfield,
                         status);
    // The mask is always built because the projector reads it. Whether the final pipeline sees it
    // as well is decided further down.
    sharpenMask = std::make_unique<Image<Color1<float>>>(workSize);
    createDepthEdgeMap(warped, *sharpenMask, float(p.DepthEdgeThreshold), status);
  }
  std::vector<std::shared_ptr<IFunction>> kernelsX, kernelsY, sharpenKernels;
  std::vector<std::shared_ptr<UnsharpMask>> unsharpMasks;
  computeFilterBank(lightfield, outputSize, aperture.get(), p, lambdaRange, lambdaStep, kernelsX, kernelsY,
                    sharpenKernels, unsharpMasks, status);
  std::unique_ptr<Image<Color1<unsigned short>>> index;
  // Must use the same range and step as the bank above; otherwise the index would name filters
  // made for other depths.
  computeFilterIndexMap(workRegion, lambdaRange, lambdaStep, warped, index, status);

  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  const auto W = static_cast<float>(outputSize.width);
  const auto H = static_cast<float>(outputSize.height);
  // These offsets equal the constant part of the shift in scaleAndWarpDepthMap, -k *
  // parallaxLambda with k = view * ratio * size. The projected picture and the warped depth
  // therefore agree on where a point lands.
  ProjectEdof projector(outputSize, *aperture, -(viewU * ratios.x * parallaxLambda * W),
                        -(viewV * ratios.y * parallaxLambda * H), viewU, viewV);
  projector.Configure(p);
  const SpatiallyVaryingFilterImageIndexTable reconstruction(kernelsX, kernelsY, *index, status);
  initFinalImagePipeline(lightfield);
  setVariablySharpenImage(sharpenKernels, *index, status);
  setVariablyUSMImage(unsharpMasks, *index, status);
  // The index map has been handed to all its users by now. It is freed before the projection, so
  // none of them may still refer to it.
  index.reset();

  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->projection : nullptr);
    std::vector<Queue> queues;
    projector(lightfield, lambdaMap, warped, *sharpenMask, queues, workRegion.computed.x, workRegion.computed.y,
              work, status, pool);
  }
  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->fill : nullptr);
    // Comes first because it has real picture content for places the centre view could not see.
    // The generic filling after it only spreads neighbouring colours into what is left.
    disocclusionFilling(workRegion, lightfield, viewU, viewV, parallaxLambda, warped, work, status);
    const bool pullPush = bool(p.PullPushFill);
    const PullPushInterpolateImage fill(4, 1.0f);
    if (pullPush) {
      fill(work, work, status);
    } else {
      reconstructionHoleFilling(work, status);
    }
    // Runs after the filling, so that the filter does not draw on empty pixels.
    reconstruction(work, work, status);
    if (pullPush) fill(work, work, status);
    // Comes last in this block because the steps before it still need the fourth channel as a
    // weight, where 0 marks a hole.
    NormalizeImage()(work, work, status);
  }
  // A mask that is present when the final pipeline runs reduces the sharpening at depth edges, so
  // it is dropped unless that is wanted.
  if (!bool(p.DepthEdgeSharpenMask)) sharpenMask.reset();
  const StepTimer timer(stepTimes != nullptr ? &stepTimes->pipeline : nullptr);
  finalImagePipeline(lightfield, tileRegion, workRegion, work, output, profiles, status, pool);
}

void RefocusEdof::scaleAndWarpDepthMap(const Image<Color1<float>>& depthMap, Image<Color1<float>>& result,
                                       const Vector2F& from, const Vector2F& to, float parallaxLambda,
                                       const HexLightfield<Color4<float>>& lightfield, IThreadStatus& status) {
  const ScaleSignal nearest(false);
  // Without a change of view the samples stay where they are, so only the size is adapted, and
  // both the warp and the median filter are skipped.
  if (Mathx::FloatNearEquals(from.x, to.x) && Mathx::FloatNearEquals(from.y, to.y)) {
    nearest(depthMap, result, status);
    return;
  }
  const int w = depthMap.Width();
  const int h = depthMap.Height();
  Image<Color1<float>> warped(w, h);
  for (int i = 0; i < h; ++i) {
    Color1<float>* row = warped.Row(i);
    for (int j = 0; j < w; ++j) row[j].v = kNoDepth;
  }
  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  // The shift in pixels of the depth map for each unit of depth. With a view change of 0.5, a
  // ratio of 0.2 and a width of 100 it is 10.
  const float kx = (to.x - from.x) * ratios.x * static_cast<float>(w);
  const float ky = (to.y - from.y) * ratios.y * static_cast<float>(h);
  const auto fw = static_cast<float>(w);
  const auto fh = static_cast<float>(h);
  for (int i = 0; i < h; ++i) {
    status.CheckCanceled();
    const Color1<float>* row = depthMap.Row(i);
    for (int j = 0; j < w; ++j) {
      // With kx = 10 and parallaxLambda = 1, a depth of 1.3 moves column 20 by 3 to column 23. A
      // depth equal to parallaxLambda stays in place.
      const float g = row[j].v;
      // The target is compared in float, so that a depth that is not a
      // number or sends the sample far away lands nowhere.
      const float tx = std::floor(kx * (g - parallaxLambda) + static_cast<float>(j) + 0.5f);
      const float ty = std::floor(ky * (g - parallaxLambda) + static_cast<float>(i) + 0.5f);
      if (!(tx >= 0.0f && tx < fw && ty >= 0.0f && ty < fh)) continue;
      float& cell = warped(static_cast<int>(tx), static_cast<int>(ty)).v;
      // When several samples land on one cell the smallest depth wins, whatever the scan order:
      // 2.0 and 1.5 leave 1.5 either way. Cells start at 9999, so a smaller depth replaces the
      // unknown value.
      if (!(cell <= g)) cell = g;
    }
  }
  // Closes small gaps left by the warp: an unknown cell takes a real depth when at least five of
  // the nine values are known. This is done before the scaling, while such gaps are still single
  // cells.
  medianFilterDepthMap(warped, warped, status);
  nearest(warped, result, status);
}

void RefocusEdof::medianFilterDepthMap(const Image<Color1<float>>& source, Image<Color1<float>>& result,
                                       IThreadStatus& status) {
  const int w = source.Width();
  const int h = source.Height();
  if (result.Width() < w || result.Height() < h) Throw(Msg::kBufferSizeMismatch0008);
  // There is no full 3 x 3 neighbourhood, so `result` is left untouched. When it is the source
  // itself, the depths simply stay as they are.
  if (w < 3 || h < 3) return;
  // The copy lets `result` be `source`; values that are not numbers rank as
  // unknown depths, so that the selection sees an order.
  Image<Color1<float>> copy(w, h);
  for (int y = 0; y < h; ++y) {
    const Color1<float>* from = source.Row(y);
    Color1<float>* to = copy.Row(y);
    for (int x = 0; x < w; ++x) to[x].v = from[x].v != from[x].v ? kNoDepth : from[x].v;
  }
  // The outermost rows and columns are not written, so a separate `result` keeps its old values
  // there and an in-place call keeps the source's.
  for (int y = 1; y < h - 1; ++y) {
    status.CheckCanceled();
    const Color1<float>* above = copy.Row(y - 1);
    const Color1<float>* here = copy.Row(y);
    const Color1<float>* below = copy.Row(y + 1);
    Color1<float>* out = result.Row(y);
    for (int x = 1; x < w - 1; ++x) {
      float v[9] = {above[x - 1].v, above[x].v, above[x + 1].v, here[x - 1].v, here[x].v,
                    here[x + 1].v,  below[x - 1].v, below[x].v, below[x + 1].v};
      out[x].v = MedianOf9(v);
    }
  }
}

void RefocusEdof::createDepthEdgeMap(const Image<Color1<float>>& depth, Image<Color1<float>>& edges, float threshold,
                                     IThreadStatus& status) {
  const int w = depth.Width();
  const int h = depth.Height();
  if (edges.Width() < w || edges.Height() < h) Throw(Msg::kBufferSizeMismatch0008);
  edges.Zero(status);
  // Each pixel is compared with its right and lower neighbour, so the last row and column need no
  // turn of their own.
  for (int r = 0; r + 1 < h; ++r) {
    status.CheckCanceled();
    const Color1<float>* row = depth.Row(r);
    const Color1<float>* next = depth.Row(r + 1);
    for (int c = 0; c + 1 < w;) {
      const float d = row[c].v;
      // The negated tests treat a difference that is NaN as no edge. An unknown depth of 9999 next
      // to a known one counts as an edge whenever the gap reaches the threshold.
      if (!(std::fabs(d - row[c + 1].v) >= threshold) && !(std::fabs(d - next[c].v) >= threshold)) {
        ++c;
        continue;
      }
      // The square is cut off at the image borders. An edge at column 10 marks columns 6 to 14.
      const int x0 = std::max(c - kEdgeReach, 0);
      const int x1 = std::min(c + kEdgeReach, w - 1);
      for (int y = std::max(r - kEdgeReach, 0); y <= std::min(r + kEdgeReach, h - 1); ++y) {
        Color1<float>* mark = edges.Row(y);
        for (int x = x0; x <= x1; ++x) mark[x].v = 1.0f;
      }
      // Continues at the last column just marked, so a long run of edges does not rewrite the same
      // square for each pixel: after column 10 the next test is at column 14.
      c += kEdgeReach;
    }
  }
}

void RefocusEdof::computeFilterBank(const HexLightfield<Color4<float>>& lightfield, const SizeI& outputSize,
                                    const IAperture* aperture, const ConfigurationParameters& parameters,
                                    float lambdaRange, float lambdaStep,
                                    std::vector<std::shared_ptr<IFunction>>& kernelsX,
                                    std::vector<std::shared_ptr<IFunction>>& kernelsY,
                                    std::vector<std::shared_ptr<IFunction>>& sharpenKernels,
                                    std::vector<std::shared_ptr<UnsharpMask>>& unsharpMasks, IThreadStatus& status) {
  assert(aperture != nullptr);
  // For a range of 2 and a step of 0.5 the count is 9, and the entries 0, 4 and 8 stand for the
  // lambdas -2, 0 and 2.
  const int count = static_cast<int>(BankSteps(lambdaRange, lambdaStep)) + 1;
  SparseFunction amountVsGain, radiusVsLambda, amountVsLambda;
  RefocusCommon::setUSMParameterFunctionsEDOF(amountVsGain, radiusVsLambda, amountVsLambda, parameters);
  const LightfieldLogic& logic = lightfield.Logic();
  const bool vary = bool(parameters.UsmVaryWithLambda);
  // The gain is the same for the whole picture, so this part of the amount is evaluated once and
  // scaled for each entry below.
  const float amountAtGain = amountVsGain(lightfield.LfeDigitalGain());
  const float sharpen = float(parameters.SharpenAmount);
  const float radius = float(parameters.UsmRadius);
  const float threshold = float(parameters.UsmThreshold);
  for (int i = 0; i < count; ++i) {
    status.CheckCanceled();
    const float lambda = static_cast<float>(i) * lambdaStep - lambdaRange;
    // The four lists grow in step, and entry i in each belongs to the same lambda. Entries are
    // appended, so the lists must be empty on entry for the index map to match them.
    kernelsX.push_back(logic.ReconstructionFilter(outputSize, *aperture, lambda, 1.0f, SubsamplingNone, AxisX));
    kernelsY.push_back(logic.ReconstructionFilter(outputSize, *aperture, lambda, 1.0f, SubsamplingNone, AxisY));
    sharpenKernels.push_back(logic.SharpenFilter(sharpen, outputSize, *aperture, lambda, 1.0f));
    // With the variation turned off the factor is 1 and neither curve is evaluated.
    const float r = vary ? radiusVsLambda(lambda) : 1.0f;
    const float f = vary ? amountVsLambda(lambda) : 1.0f;
    unsharpMasks.push_back(logic.UnsharpMaskFilter(radius * r, amountAtGain * f, threshold, outputSize));
  }
}

void RefocusEdof::computeFilterIndexMap(const OutputRegion& region, float lambdaRange, float lambdaStep,
                                        const Image<Color1<float>>& depth,
                                        std::unique_ptr<Image<Color1<unsigned short>>>& index,
                                        IThreadStatus& status) {
  const RectangleI& rect = region.computed;
  if (!CoversRegion(depth, rect)) Throw(Msg::kBufferSizeMismatch0008);
  const float e = 1.0f / lambdaStep;
  // The bank has one entry more than this number, because both come from BankSteps. An index
  // limited to it therefore always names an existing filter.
  const float last = std::floor(BankSteps(lambdaRange, lambdaStep));
  auto map = std::make_unique<Image<Color1<unsigned short>>>(rect.width, rect.height);
  for (int y = 0; y < rect.height; ++y) {
    status.CheckCanceled();
    // The depth is read at positions of the whole output, while the index map starts at the
    // region's own corner.
    const Color1<float>* d = depth.Row(rect.y + y) + rect.x;
    Color1<unsigned short>* out = map->Row(y);
    for (int x = 0; x < rect.width; ++x) {
      // Unknown depths use lambda 0, the middle of the range, instead of running to the end of the
      // bank as 9999 would.
      const float lambda = UnknownDepth(d[x].v) ? 0.0f : d[x].v;
      // Clamped in float, so that any depth converts defined.
      const float v = (lambda + lambdaRange) * e + 0.5f;
      // With a range of 2 and a step of 0.5, a lambda of 0.8 gives 2.8 * 2 + 0.5 = 6.1, so entry
      // 6, whose lambda is 1.0. A lambda of 5 is limited to entry 8 and one of -3 to entry 0.
      const float entry = v > 0.0f ? std::min(std::trunc(v), last) : 0.0f;
      out[x].v = static_cast<unsigned short>(entry);
    }
  }
  // Handed over only when complete, so an error or a cancellation leaves the caller's pointer as
  // it was.
  index = std::move(map);
}

void RefocusEdof::disocclusionFilling(const OutputRegion& region, const HexLightfield<Color4<float>>& lightfield,
                                      float viewU, float viewV, float parallaxLambda,
                                      const Image<Color1<float>>& depth, Image<Color4<float>>& work,
                                      IThreadStatus& status) {
  // The centre view uses the depth map without a warp, so no areas have been uncovered.
  if (Mathx::FloatNearEquals(viewU, 0.0f) && Mathx::FloatNearEquals(viewV, 0.0f)) return;
  const SizeI grid = lightfield.Logic().MlaResolution();
  // The grid comes from the disk pitch of the picture's metadata: one sample
  // per microlens never outnumbers the sensor's pixels.
  const SizeI sensor = lightfield.Img().Size();
  if (grid.width < 1 || grid.height < 1 || grid.width > sensor.width || grid.height > sensor.height) {
    Throw(Msg::kInvalidSize);
  }
  // A small aperture around the requested view keeps a wide range of depths sharp, at the price of
  // less light and detail.
  const ShiftedAperture small(CircularAperture(0.15f), viewU, viewV, CircularAperture(1.0f));
  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  // The offsets have the same form as those given to the projector, but use the size of the
  // microlens grid. After scaling to the output, the view therefore lines up with the work image.
  const ProjectLightfield projection(grid, small, 0.0f, SubsamplingNone,
                                     -(ratios.x * viewU * parallaxLambda * static_cast<float>(grid.width)),
                                     -(ratios.y * viewV * parallaxLambda * static_cast<float>(grid.height)), 0.0f,
                                     0.0f, nullptr);
  Image<Color4<float>> view(grid);
  projection(lightfield, 0, 0, view, status);
  disocclusionFilling(region, view, depth, work, status);
}

void RefocusEdof::disocclusionFilling(const OutputRegion& region, const Image<Color4<float>>& view,
                                      const Image<Color1<float>>& depth, Image<Color4<float>>& work,
                                      IThreadStatus& status) {
  const RectangleI& rect = region.computed;
  if (!CoversRegion(depth, rect) || work.Width() < rect.width || work.Height() < rect.height) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  // Scaled to the whole output, not just to the region, because it is then read at the same
  // positions as the depth.
  Image<Color4<float>> scaled(region.imageSize);
  ScaleImage(true)(view, scaled, status);
  for (int y = 0; y < rect.height; ++y) {
    const Color1<float>* d = depth.Row(rect.y + y) + rect.x;
    const Color4<float>* s = scaled.Row(rect.y + y) + rect.x;
    Color4<float>* out = work.Row(y);
    for (int x = 0; x < rect.width; ++x) {
      // Both conditions are needed: a pixel that received light keeps its colour, and an empty
      // pixel with a known depth is left to the filling that follows.
      if (UnknownDepth(d[x].v) && !(out[x][3] > 0.0f)) out[x] = s[x];
    }
  }
}

void RefocusEdof::reconstructionHoleFilling(Image<Color4<float>>& work, IThreadStatus& status) {
  const int w = work.Width();
  const int h = work.Height();
  std::vector<std::int64_t> holes;
  // This array, not the weight in the image, decides what counts as open. A hole filled from
  // neighbours without weight still ends with weight 0, and would otherwise be visited for ever.
  std::vector<unsigned char> marked(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const Color4<float>* row = work.Row(y);
    for (int x = 0; x < w; ++x) {
      if (!(row[x][3] > 0.0f)) {
        // Position and number convert both ways: at a width of 100 the pixel (5, 2) is 205, and
        // 205 / 100 = 2 and 205 % 100 = 5 lead back to it.
        const std::int64_t k = static_cast<std::int64_t>(y) * w + x;
        holes.push_back(k);
        marked[static_cast<std::size_t>(k)] = 1;
      }
    }
  }
  // Holes on the border always have a neighbour outside, which counts as
  // filled: every pass fills at least one hole.
  std::size_t open = holes.size();
  while (open > 0) {
    status.CheckCanceled();
    // A hole filled in this pass serves as a filled neighbour for the holes after it, so the
    // result depends on the scan order and large holes close in fewer passes.
    for (std::int64_t& k : holes) {
      if (k < 0) continue;
      const int y = static_cast<int>(k / w);
      const int x = static_cast<int>(k % w);
      Color4<float> sum(0.0f, 0.0f, 0.0f, 0.0f);
      int unfilled = 0;
      const auto look = [&](int nx, int ny) {
        // A neighbour outside the image adds nothing to the sum but is not counted as unfilled, so
        // it enters the mean as black with weight 0.
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        if (marked[static_cast<std::size_t>(ny) * w + nx] != 0) {
          ++unfilled;
        } else {
          sum += work(nx, ny);
        }
      };
      look(x - 1, y);
      look(x + 1, y);
      look(x, y - 1);
      look(x, y + 1);
      // All four neighbours are still open, so the hole waits for a later pass. This also keeps
      // the divisor below at 1 or more.
      if (unfilled > 3) continue;
      const auto divisor = static_cast<float>(4 - unfilled);
      Color4<float>& hole = work(x, y);
      // The weight is averaged along with the colours, so both keep their ratio for the later
      // normalisation. Two filled neighbours with weights 2 and 4 give (2 + 4) / 2 = 3.
      for (int c = 0; c < 4; ++c) hole[c] = sum[c] / divisor;
      marked[static_cast<std::size_t>(k)] = 0;
      // The entry is crossed out instead of erased, so the list can be changed while the loop
      // walks over it.
      k = -1;
      --open;
    }
  }
}

}  // namespace LFE
