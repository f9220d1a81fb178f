/*
 * Derives source regions, resolutions and filters for rendering a lightfield from its disk model,
 * the lambda and the output size. Most filter builders first ask ProjectedCellSize how many output
 * pixels one cell covers and scale their widths by it. Reconstruction goes through two overloads:
 * the one with a selector picks descriptors from the configured lists, and the one with a
 * descriptor builds the function, which may then be blended or paired by axis. The methods are
 * const and work from members set in the constructor, apart from the grain statistics, which are
 * looked up in the configuration at each call.
 */
#include "lfe/raw/lightfield_logic.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/band_filter.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace {

// trunc(v) as an int, limited in double first: the values come from picture
// metadata and callers, and NaN (0) or a value beyond the int range must not
// make the conversion undefined.
int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

int Clamp64(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The designed band kernel's cost grows with the square of its taps; more
// taps than this would reach beyond any image side the engine renders.
constexpr double kMaxBandTaps = 8193.0;

// Rounds the length up to a power of two and adds one centre tap: 5 becomes 8 + 1 = 9, and 4
// becomes 5. Lengths above 8192 stop at the cap.
int BandTaps(double length) {
  const double taps = std::trunc(std::pow(2.0, std::ceil(std::log2(length))) + 1.0);
  if (!(taps >= 1.0)) return 1;  // NaN and lengths of 0 or less
  return static_cast<int>(std::min(taps, kMaxBandTaps));
}

float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

LightfieldLogic::LightfieldLogic(const HexDiskArrayModel& model, float mainLensFNumber, int iso, float infinityLambda)
    : model(model), mainLensFNumber(mainLensFNumber), iso(iso), infinityLambda(infinityLambda) {
  // The curve and filter lists are taken here, so a later configuration change does not reach them
  // in an existing object.
  const ConfigurationParameters& parameters = GetConfiguration();
  const std::vector<std::pair<float, float>>& curve = parameters.SharpenFilterCurve;
  for (const auto& [x, y] : curve) sharpeningCurve.Add(x, y);
  filtersHigh = parameters.ReconstructionFiltersHigh;
  filtersLow = parameters.ReconstructionFiltersLow;
}

LightfieldLogic::~LightfieldLogic() = default;

SizeI LightfieldLogic::MlaResolution() const {
  const SizeI size = model.ImageSize();
  const auto w = static_cast<float>(size.width);
  const auto h = static_cast<float>(size.height);
  const float rows = h / model.DiskPitch().height;
  // The column count reduces to width / vertical pitch, so both counts use the same pitch and keep
  // the sensor's aspect ratio. With 480 x 320 and a pitch height of 10 this gives 48 x 32. Adding
  // 0.5 before truncation rounds to nearest.
  return SizeI(TruncToInt(w / h * rows + 0.5f), TruncToInt(rows + 0.5f));
}

float LightfieldLogic::GetLambdaAtInfinity() const { return std::floor(infinityLambda); }

// Keeps lambda out of the open interval from -2 to 2 by moving it to the nearer end on its own
// side: 0.5 becomes 2 and -1 becomes -2. Zero has no side and goes to -2.
float LightfieldLogic::PushLambda(float lambda) {
  if (std::fabs(lambda) >= 2.0f) return lambda;
  return lambda > 0.0f ? 2.0f : -2.0f;
}

// Adds the lambda magnitude to the disk pitch in sensor pixels and converts the sum to output
// pixels, keeping the larger of the two axes. For a 480 x 320 sensor, a 240 x 160 output, pitch 10
// and lambda 2, the cell is 12 / 2 = 6.
float LightfieldLogic::ProjectedCellSize(float lambda, const SizeI& outputSize) const {
  const float v = std::fabs(lambda) + model.DiskMaxPitch();
  const SizeI size = model.ImageSize();
  const float sx = static_cast<float>(size.width) / static_cast<float>(outputSize.width);
  const float sy = static_cast<float>(size.height) / static_cast<float>(outputSize.height);
  return std::max(v / sx, v / sy);
}

// The border is in sensor pixels and grows with the lambda magnitude: pitch 10 and lambda 3 give
// 10 x 2.5 = 25. At lambda 0 one full pitch remains.
int LightfieldLogic::ProjectionSourceRegionBorder(float lambda) const {
  return TruncToInt(std::ceil(model.DiskMaxPitch() * (std::fabs(lambda) * 0.5f + 1.0f)));
}

RectangleI LightfieldLogic::ProjectionSourceSupportRegion(const OutputRegion& region,
                                                          const std::vector<float>& lambdas) const {
  // The border grows with the magnitude, so the largest one covers the other lambdas as well. An
  // empty list counts as lambda 0.
  float largest = 0.0f;
  for (float lambda : lambdas) largest = std::max(largest, std::fabs(lambda));
  return ProjectionSourceSupportRegion(region, largest);
}

RectangleI LightfieldLogic::ProjectionSourceSupportRegion(const OutputRegion& region,
                                                          const ILambdaFunction& function) const {
  // The largest magnitude in a range lies at one of its ends: from -6 to 2 it is 6, so looking at
  // the maximum alone would not do.
  return ProjectionSourceSupportRegion(region, std::max(std::fabs(function.MinLambda()), std::fabs(function.MaxLambda())));
}

RectangleI LightfieldLogic::ProjectionSourceSupportRegion(const OutputRegion& region, float lambda) const {
  const SizeI size = model.ImageSize();
  const int W = size.width;
  const int H = size.height;
  const RectangleI& r = region.computed;
  // A region as large as the output needs the whole sensor, whatever the lambda, so no border is
  // worked out.
  if (r.width >= region.imageSize.width && r.height >= region.imageSize.height) return RectangleI(0, 0, W, H);
  const std::int64_t border = ProjectionSourceRegionBorder(lambda);
  const float rx = 1.0f / static_cast<float>(region.imageSize.width);
  const float ry = 1.0f / static_cast<float>(region.imageSize.height);
  // Integer products scaled in float, in 64 bits so that no caller's
  // rectangle overflows them.
  const auto scaled = [](int a, int b, float f) {
    return static_cast<std::int64_t>(TruncToInt(static_cast<float>(static_cast<std::int64_t>(a) * b) * f));
  };
  // Scales the region to sensor pixels and widens it by the border on both sides. With a sensor
  // 512 wide, an output 256 wide, x = 100, width = 20 and border 25, it starts at 200 - 25 = 175
  // and is 40 + 50 = 90 wide. A start below 0 is moved to 0 without shortening the width, which
  // can make the region larger than needed.
  const std::int64_t x0 = std::max<std::int64_t>(scaled(r.x, W, rx) - border, 0);
  const std::int64_t y0 = std::max<std::int64_t>(scaled(r.y, H, ry) - border, 0);
  const std::int64_t w0 = std::min<std::int64_t>(scaled(r.width, W, rx) + 2 * border, W);
  const std::int64_t h0 = std::min<std::int64_t>(scaled(r.height, H, ry) + 2 * border, H);
  // Cuts the far edge at the sensor's border, then narrows back to int.
  return RectangleI(Clamp64(x0), Clamp64(y0), Clamp64(std::min<std::int64_t>(x0 + w0, W) - x0),
                    Clamp64(std::min<std::int64_t>(y0 + h0, H) - y0));
}

// The fraction follows the F-number ratio r up to a point and falls again beyond it. With pitch
// 10, r = 0.5 gives min(0.5, 1) = 0.5, r = 1 gives min(1, 0.6) = 0.6, and from r = 1.6 on it is 0.
float LightfieldLogic::NominalApertureFraction() const {
  const float r = model.FNumberMicrolens() / mainLensFNumber;
  const float a = Clamp01(r);
  const float g = Clamp01(2.0f - r - 4.0f / model.DiskMaxPitch());
  return std::min(a, g);
}

float LightfieldLogic::ReconstructionFilterMultiplier(const IAperture&, float, float, SubsamplingPattern) const {
  return 1.0f;
}

// Tries the descriptor's concrete type against the three known kinds. A null descriptor fails
// every cast and ends in the same error as an unknown type.
std::unique_ptr<IFunction> LightfieldLogic::ReconstructionFilter(const SizeI& outputSize, const IAperture&,
                                                                 float lambda, const FilterDescriptor* descriptor,
                                                                 Axis axis) const {
  const float c = ProjectedCellSize(lambda, outputSize);
  const bool vertical = axis != AxisX;
  if (const auto* mitchell = dynamic_cast<const MitchellCubicFilterDescriptor*>(descriptor)) {
    const auto v = static_cast<float>(vertical ? mitchell->widthY : mitchell->widthX);
    return std::make_unique<MitchellCubicFunction>(v * 4.0f * c);
  }
  if (const auto* gaussian = dynamic_cast<const GaussianFilterDescriptor*>(descriptor)) {
    const auto v = static_cast<float>(vertical ? gaussian->widthY : gaussian->widthX);
    const float s = v * 4.0f * c;
    // At s = 4 the first argument is about 0.455; below that the filter drops to a fixed narrow
    // Gaussian instead of shrinking further, as the linear formula would turn negative near 0.
    if (s >= 4.0f) return std::make_unique<GaussianFunction>(s * 0.1186f - 0.0194f, 2.6f);
    return std::make_unique<GaussianFunction>(0.1f, 2.6f);
  }
  if (const auto* bands = dynamic_cast<const SpecifiedBandsFilterDescriptor*>(descriptor)) {
    int taps = BandTaps(static_cast<double>(c));
    // A positive support scale replaces the cell-based length, so the taps no longer depend on
    // lambda: an output side of 240 and a scale of 0.1 give a length of 12 and thus 17 taps.
    if (bands->supportScale > 0.0) {
      const double length = vertical ? outputSize.height : outputSize.width;
      taps = BandTaps(length * bands->supportScale * 0.5);
    }
    return std::make_unique<SpecifiedBandsFilter>(*bands, outputSize, vertical, taps);
  }
  Throw(Msg::kTheSpecifiedFilterTypeIsNotSupported0089);
}

std::unique_ptr<IFunction> LightfieldLogic::ReconstructionFilter(const SizeI& outputSize, const IAperture& aperture,
                                                                 float lambda, float selector, SubsamplingPattern,
                                                                 Axis axis) const {
  const FilterDescriptorList& list = selector >= 0.5f ? filtersHigh : filtersLow;
  // The lists come from the configuration, which never leaves them empty.
  assert(!list.empty());
  const DescriptorBracket bracket = BracketingDescriptors(list, lambda);
  // A single descriptor needs no blend. Returning here also avoids 0 / 0 in the weight below when
  // lambda falls exactly on it.
  if (bracket.lower == bracket.upper) return ReconstructionFilter(outputSize, aperture, lambda, bracket.lower.get(), axis);
  const float dl = std::fabs(lambda - static_cast<float>(bracket.lower->lambda));
  const float du = std::fabs(lambda - static_cast<float>(bracket.upper->lambda));
  // The weight nears 1 as lambda nears the lower descriptor: lambda 3 between 2 and 6 gives 3 / (3
  // + 1) = 0.75. Both functions are built for the actual lambda, not for the descriptors' own.
  const float t = du / (du + dl);
  const std::unique_ptr<IFunction> lower = ReconstructionFilter(outputSize, aperture, lambda, bracket.lower.get(), axis);
  const std::unique_ptr<IFunction> upper = ReconstructionFilter(outputSize, aperture, lambda, bracket.upper.get(), axis);
  return std::make_unique<BlendedFunction>(*lower, *upper, t);
}

std::unique_ptr<IFunction2D> LightfieldLogic::AnisotropicReconstructionFilter(const SizeI& outputSize,
                                                                              const IAperture& aperture, float lambda,
                                                                              float selector,
                                                                              SubsamplingPattern pattern) const {
  // The axes are built separately because a descriptor may carry different widths for x and y, and
  // band filters depend on the output side along their axis.
  const std::unique_ptr<IFunction> x = ReconstructionFilter(outputSize, aperture, lambda, selector, pattern, AxisX);
  const std::unique_ptr<IFunction> y = ReconstructionFilter(outputSize, aperture, lambda, selector, pattern, AxisY);
  return std::make_unique<CombinedFunction2D>(*x, *y, 0.0f);
}

float LightfieldLogic::ArtifactRemovalFilterMultiplier(const IAperture&, float lambda, SubsamplingPattern,
                                                       const std::vector<BadLambda>& rows) const {
  return BadLambdaMultiplier(rows, lambda);
}

std::unique_ptr<IFunction> LightfieldLogic::ArtifactRemovalFilter(const SizeI& outputSize, const IAperture& aperture,
                                                                  float lambda, float strength,
                                                                  SubsamplingPattern pattern,
                                                                  const std::vector<BadLambda>& rows) const {
  const float c = ProjectedCellSize(lambda, outputSize);
  const float m = ArtifactRemovalFilterMultiplier(aperture, lambda, pattern, rows);
  // The width is a quarter cell scaled by the table's multiplier and the strength: a cell of 8,
  // multiplier 1.5 and strength 0.5 give 1.5. If either factor is not positive, the caller still
  // gets a function, a very narrow Gaussian.
  if (m > 0.0f && strength > 0.0f) return std::make_unique<GaussianFunction>(m * (c * 0.25f) * strength, 2.6f);
  return std::make_unique<GaussianFunction>(0.1f, 0.1f);
}

std::unique_ptr<BilateralFilter> LightfieldLogic::DenoiseFilter(float strength, const SizeI& outputSize,
                                                                float lambda) const {
  const float c = ProjectedCellSize(lambda, outputSize);
  // Grows by 0.25 for each doubling of ISO above 100: ISO 100 gives 0, ISO 400 gives 0.5.
  const float base = std::log(static_cast<float>(iso) * 0.01f) / std::log(2.0f) * 0.25f;
  float a = 1.0f;
  float b = 1.0f;
  const float magnitude = std::fabs(lambda);
  // Strengthens the luma filter around magnitude 2, where a = 3 and b = 2. Both fall linearly to 1
  // at magnitudes 0 and 4, so they meet the defaults at 4 without a step.
  if (!(magnitude >= 4.0f)) {
    const float e = std::fabs(2.0f - magnitude);
    a = 3.0f - e;
    b = 2.0f - e * 0.5f;
  }
  const GaussianFunction spatialY((base * 0.5f + 0.3f) * strength * a * c * 0.25f, 2.0f);
  const float r = (base * 0.05f + 0.03f) * b;
  const GaussianFunction rangeY(r, 2.0f / r);
  const GaussianFunction spatialUV((base * 1.5f + strength * 3.0f) * c * 0.25f, 2.0f);
  const GaussianFunction rangeUV(0.1f, 20.0f);
  // ISO comes from the picture: an ISO of 0 makes base infinite, and the
  // count must still convert.
  const int iterations = TruncToInt(base * base * strength * 2.0f + 1.0f);
  // The iteration count grows with the square of base: ISO 100 gives 1, and ISO 6400 with strength
  // 1 gives 1.5 x 1.5 x 2 + 1 = 5.5, cut to 5.
  return std::make_unique<BilateralFilter>(spatialY, rangeY, spatialUV, rangeUV, iterations);
}

std::unique_ptr<IFunction> LightfieldLogic::SharpenFilter(float strength, const SizeI& outputSize, const IAperture&,
                                                          float lambda, float) const {
  const float c = ProjectedCellSize(lambda, outputSize);
  const float magnitude = std::fabs(lambda);
  const float curve = sharpeningCurve(magnitude);
  // Here d runs from 1 at strength 0 to 0 at strength 1, and e from 0 to 4/3. Strength 0.5 gives d
  // = 0.25 and e = 1.25.
  const float d = (1.0f - strength) * (1.0f - strength);
  float e = (1.0f - d * d) * 4.0f / 3.0f;
  // Small cells pull e towards 1 in proportion to c / 5: c = 2.5 and e = 1.25 give 0.5 + 0.625 =
  // 1.125. From 5 on, e is capped at 1 instead.
  if (c > 0.0f && c < 5.0f) {
    e = (1.0f - 0.2f * c) + 0.2f * c * e;
  } else if (c >= 5.0f) {
    e = std::min(e, 1.0f);
  }
  // Fades the computed width in between magnitudes 3 and 5. Up to 3 the factor is 0, so g falls
  // back to its floor of 1.5.
  const float f = Clamp01((magnitude - 3.0f) * 0.5f);
  const float g = std::max(e * (curve * c) * f, 1.5f);
  // At strength 0 the divisor 1 - d is 0, so a very large h stands in for the quotient.
  float h = 1.0f - d > 0.0f ? 2.0f / (1.0f - d) : 100000.0f;
  const float l = 1.0f - 1.0f / std::sqrt(g * 2.0f * 3.1415927f * g);
  // Limits 1 / (l * h - 1) to 0.75 by raising h until l * h is 7/3. At strength 1 and g = 1.5, l
  // is about 0.734 and h = 2, the term is about 2.1, and h becomes about 3.18. The floor on g
  // matters here: with l at least 0.734 and h at least 2, l * h stays above 1.
  if (1.0f / (l * h - 1.0f) > 0.75f) h = 2.3333333f / l;
  return std::make_unique<GaussianSharpenFunction>(g, h);
}

std::unique_ptr<UnsharpMask> LightfieldLogic::UnsharpMaskFilter(float strength, const SizeI& outputSize) const {
  const float columns = static_cast<float>(model.ImageSize().width) / model.DiskPitch().width;
  // Output pixels per disk column, held between 1 and 2. A 480 wide sensor with pitch 10 has 48
  // columns, so an output 72 wide gives 1.5, hence a radius of 1.65 and an amount of 3 x strength.
  const float b = std::min(std::max(static_cast<float>(outputSize.width) / columns, 1.0f), 2.0f);
  return std::make_unique<UnsharpMask>(b * 1.1f, strength * 2.0f * b, 0.0f);
}

std::unique_ptr<UnsharpMask> LightfieldLogic::UnsharpMaskFilter(float radius, float amount, float threshold,
                                                                const SizeI& outputSize) const {
  const float columns = static_cast<float>(model.ImageSize().width) / model.DiskPitch().width;
  // The radius is given in disk columns and converted to output pixels, without the limits of the
  // other overload: 0.5 at 5 output pixels per column becomes 2.5.
  return std::make_unique<UnsharpMask>(radius * (static_cast<float>(outputSize.width) / columns), amount, threshold);
}

ImageGrainStatistics LightfieldLogic::GrainNormalizationStatistics(float lambda) const {
  const std::vector<ImageGrainStatistics>& rows = GetConfiguration().GrainStatistics;
  // The nearest-row lookup needs at least one row, so an empty table yields value-initialized
  // statistics.
  if (rows.empty()) return ImageGrainStatistics{};
  return NearestGrainStatistics(rows, lambda);
}

}  // namespace LFE
