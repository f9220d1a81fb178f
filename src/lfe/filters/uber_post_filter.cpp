/*
 * Runs a chain of colour, blur and vignette steps over every image of a stack, in place. The two
 * stack operators check their input and settle where distances come from: a scaled and smoothed
 * depth map, or distances made up from the view position. RunStack then hands each image to
 * applyFilterToImage, which widens the bytes to float, runs the steps in their fixed order and
 * writes the bytes back. Many steps weight their effect per pixel by a curve read at |distance -
 * lambda|, through computeLambdaApplicationMap. The tasks share the depth map, both colour
 * transforms and the scratch store.
 */
#include "lfe/filters/uber_post_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/filter_support.h"
#include "lfe/filters/gaussian_filter.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {

namespace {

// Samples in each of the filter's five curve tables, so a pixel costs a table read instead of a
// call to the original function.
constexpr int kCurveSamples = 4096;
constexpr float kDepthSmoothing = 15.0f;  // sigma of the prepared depth map
constexpr float kMaxBlurRadius = 40.0f;   // of the depth-varying blur

std::shared_ptr<RasterFunction> Tabulate(const IFunction& f) {
  return std::make_shared<RasterFunction>(f, kCurveSamples);
}

// v truncated toward zero, NaN as 0, limited to +-2^24 so that sums with
// pixel coordinates stay exact in float and far from the int range.
int TruncateLimited(float v) {
  constexpr float kLimit = 16777216.0f;
  // Only NaN differs from itself. std::clamp would let it through, and converting NaN to int is
  // undefined.
  if (!(v == v)) return 0;
  // The clamp has to come before the cast, since a float outside the int range has no defined
  // conversion. Infinity becomes 16777216, and -2.7 becomes -2.
  return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// The synthetic distance of a perspective view: 0 up to 0.35 from the
// view's centre, then rising steeply; divided by `scale` (0 gives infinite
// distances, which the curves read as their first sample).
SparseFunction ParallaxDistance(float scale) {
  // Arguments are distances in units of the image's sides. The last point, 0.675, lies just inside
  // the corner of a centred view, which is sqrt(0.5) = 0.707 away. With scale 2 the value there is
  // 12.5.
  SparseFunction s;
  s.Add(0.0f, 0.0f);
  s.Add(0.35f, 0.0f);
  s.Add(0.425f, 3.0f / scale);
  s.Add(0.475f, 5.5f / scale);
  s.Add(0.525f, 8.0f / scale);
  s.Add(0.575f, 11.0f / scale);
  s.Add(0.625f, 15.0f / scale);
  s.Add(0.675f, 25.0f / scale);
  return s;
}

}  // namespace

// Inside each Tabulate call the name means the parameter, not the member it initialises. The
// members hold the tables, which the steps dereference.
UberPostFilter::UberPostFilter(const IFunction& toneWeightCurve, const IFunction& toneCurve,
                               const IFunction& focusCurve, const IFunction& gradeWeightCurve,
                               const IFunction& brightnessCurve, bool redMix, bool vintageGrade, bool blurOutOfFocus,
                               bool variableBlur, bool vignette, bool desaturate, bool toneMap, bool brighten,
                               Color4<float> tintColor, Color4<float> vignetteColor, float parallaxScale,
                               float parallaxGain, bool smooth, float smoothSpatialStd, float smoothRangeStd)
    : toneWeightCurve(Tabulate(toneWeightCurve)),
      toneCurve(Tabulate(toneCurve)),
      focusCurve(Tabulate(focusCurve)),
      gradeWeightCurve(Tabulate(gradeWeightCurve)),
      brightnessCurve(Tabulate(brightnessCurve)),
      redMix(redMix),
      vintageGrade(vintageGrade),
      blurOutOfFocus(blurOutOfFocus),
      variableBlur(variableBlur),
      vignette(vignette),
      desaturate(desaturate),
      toneMap(toneMap),
      brighten(brighten),
      tintColor(tintColor),
      vignetteColor(vignetteColor),
      parallaxScale(parallaxScale),
      parallaxGain(parallaxGain),
      smooth(smooth),
      smoothSpatialStd(smoothSpatialStd),
      smoothRangeStd(smoothRangeStd) {}

UberPostFilter::~UberPostFilter() = default;

void UberPostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, lambdas.size(), images, true);
  // front() below is undefined on an empty vector.
  if (images.empty()) return;
  // Scaled and smoothed once for the whole stack; the tasks only read it.
  const SizeI size = images.front()->Size();
  // The first image's size stands for the whole stack; applyFilterToImage throws on an image of
  // another size.
  Image<Color1<float>> scaled(size);
  const ScaleSignal scale(false);
  scale(depth, scaled, status);
  Image<Color1<float>> prepared(size);
  // Smoothing follows scaling so that the deviation counts image pixels, whatever the resolution
  // of the depth map.
  const GaussianFilterImage smoothing(kDepthSmoothing);
  smoothing(scaled, prepared, status);
  RunStack(prepared, images.size(), lambdas.data(), nullptr, RefocusMode, images, status, pool);
}

void UberPostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, positions.size(), images, false);
  // The depth map goes in as it came, without scaling or smoothing, because ParallaxMode reads
  // neither its pixels nor its size.
  RunStack(depth, images.size(), nullptr, positions.data(), ParallaxMode, images, status, pool);
}

// The operators pass either lambdas or positions and null for the other, which then reads as 0 or
// (0, 0). So in a perspective stack |distance - lambda| is the synthetic distance itself, and in a
// refocus stack the vignette sits in the middle.
void UberPostFilter::RunStack(const Image<Color1<float>>& depth, std::size_t count, const float* lambdas,
                              const NormPoint2F* positions, Mode mode, PostFilterImages& images, IThreadStatus& status,
                              ThreadPool* pool) const {
  // The tasks get these transforms and the scratch store from this stack frame, so
  // RunPostFilterTasks must not return while a task is still running.
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace fromLab(TransformImageColorspace::LabToRgb);
  const auto lambdaOf = [&](std::size_t i) { return lambdas != nullptr ? lambdas[i] : 0.0f; };
  const auto positionOf = [&](std::size_t i) { return positions != nullptr ? positions[i] : NormPoint2F(0.0f, 0.0f); };
  PostFilterScratch scratch;
  // Two ways to do image i: the first callback builds a task that carries its arguments, the
  // second filters at once under the caller's status. Both must pass the same arguments, or
  // results would depend on which one is used.
  RunPostFilterTasks(
      pool, status, count,
      [&](std::size_t i) {
        return new UberPostFilterSlave(*this, *images[i], depth, lambdaOf(i), positionOf(i), mode, toLab, fromLab,
                                       &scratch);
      },
      [&](std::size_t i) {
        applyFilterToImage(*images[i], depth, lambdaOf(i), positionOf(i), mode, toLab, fromLab, status, &scratch);
      });
}

void UberPostFilter::applyFilterToImage(Image<Color3<unsigned char>>& image, const Image<Color1<float>>& depth,
                                        float lambda, NormPoint2F position, Mode mode,
                                        const TransformImageColorspace& toLab, const TransformImageColorspace& fromLab,
                                        IThreadStatus& status, PostFilterScratch* scratch) const {
  // The steps work on this float copy. The byte image is first written by the last conversion, so
  // an exception on the way leaves it as it was.
  Image<Color4<float>> work = PostFilterScratch::Take<Color4<float>>(scratch, image.Size());
  ConvertImageColorType()(image, work, status);
  status.CheckCanceled();
  applyFilterToImage(work, depth, lambda, position, mode, toLab, fromLab, status, scratch);
  ConvertImageColorType()(work, image, status);
}

void UberPostFilter::applyFilterToImage(Image<Color4<float>>& image, const Image<Color1<float>>& depth, float lambda,
                                        NormPoint2F position, Mode mode, const TransformImageColorspace& toLab,
                                        const TransformImageColorspace& fromLab, IThreadStatus& status,
                                        PostFilterScratch* scratch) const {
  const int w = image.Width();
  const int h = image.Height();
  // Only refocus images read the depth map pixel by pixel, so only they need it to match in size.
  if (mode == RefocusMode && depth.Size() != image.Size()) Throw(Msg::kInvalidSize);
  const SizeI size = image.Size();

  // 1. The distance source: the depth map, or the synthetic distances of a
  // perspective view.
  Image<Color1<float>> synthetic = PostFilterScratch::Take<Color1<float>>(scratch, mode == ParallaxMode ? size : SizeI(0, 0));
  const Image<Color1<float>>& distances = mode == ParallaxMode ? synthetic : depth;
  if (mode == ParallaxMode) {
    const SparseFunction s = ParallaxDistance(parallaxScale);
    // The centre moves a tenth of the position the other way: position.x = 1 puts it at 0.4 of the
    // width.
    const float cy = 0.5f - 0.1f * position.y;
    const float cx = 0.5f - 0.1f * position.x;
    for (int y = 0; y < h; ++y) {
      status.CheckCanceled();
      Color1<float>* row = synthetic.Row(y);
      // Also true for NaN. Filling with 0 avoids a product of infinity and 0, which is NaN, when
      // parallaxScale is 0 as well.
      if (!(parallaxGain > 0.0f)) {
        std::fill(row, row + w, Color1<float>(0.0f));
        continue;
      }
      // Half a pixel is added to measure from pixel centres. Each axis is divided by its own
      // length, so on an image that is not square the zone of distance 0 is an ellipse.
      const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) - cy;
      for (int x = 0; x < w; ++x) {
        const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) - cx;
        row[x] = Color1<float>(s.SparseFunction::operator()(std::sqrt(dx * dx + dy * dy)) * parallaxGain);
      }
    }
  }
  // Each step that uses the map fills it first, so none depends on an earlier one being switched
  // on.
  Image<Color1<float>> k = PostFilterScratch::Take<Color1<float>>(scratch, size);  // focus weight, shared by steps 2, 3 and 5

  // 2. Green and blue pulled towards red, the more the nearer to focus.
  if (redMix) {
    computeLambdaApplicationMap(lambda, distances, k, *focusCurve, status);
    for (int y = 0; y < h; ++y) {
      status.CheckCanceled();
      Color4<float>* row = image.Row(y);
      const Color1<float>* kr = k.Row(y);
      for (int x = 0; x < w; ++x) {
        const float kv = kr[x].v;
        const float r = row[x][0];
        // This equals r + 0.11 * kv * (g - r): weight 0 sets green to red, weight 1 keeps 11
        // percent of the difference. With r = 0.8, g = 0.3 and kv = 1 the result is 0.745.
        row[x][1] = kv * (0.11f * row[x][1] + 0.89f * r) + (1.0f - kv) * r;
        row[x][2] = kv * (0.11f * row[x][2] + 0.89f * r) + (1.0f - kv) * r;
      }
    }
  }

  // 3. Chroma, tone curve and brightness in Lab; L never rises above white's.
  if (desaturate || toneMap || brighten) {
    toLab(image, image, status);
    Color4<float> white;
    // White goes through the same transform as the pixels, so the cap on L has the right scale.
    toLab.rgbToLab(Color4<float>(1.0f, 1.0f, 1.0f, 0.0f), white);
    const float lw = white[0];
    // A map whose flag is off gets size 0 by 0; the loop below reads each map only under that same
    // flag.
    Image<Color1<float>> t = PostFilterScratch::Take<Color1<float>>(scratch, toneMap ? size : SizeI(0, 0));
    Image<Color1<float>> g = PostFilterScratch::Take<Color1<float>>(scratch, brighten ? size : SizeI(0, 0));
    if (toneMap) computeLambdaApplicationMap(lambda, distances, t, *toneWeightCurve, status);
    if (brighten) computeLambdaApplicationMap(lambda, distances, g, *brightnessCurve, status);
    if (desaturate) computeLambdaApplicationMap(lambda, distances, k, *focusCurve, status);
    const RasterFunction& tone = *toneCurve;
    for (int y = 0; y < h; ++y) {
      status.CheckCanceled();
      Color4<float>* row = image.Row(y);
      for (int x = 0; x < w; ++x) {
        Color4<float>& p = row[x];
        if (desaturate) {
          const float kv = k(x, y).v;
          // Scaling both chroma channels alike keeps the hue; weight 0 leaves a grey of the same
          // L.
          p[1] *= kv;
          p[2] *= kv;
        }
        if (toneMap) {
          const float tv = t(x, y).v;
          // Blends the tone curve's value with the old L: at tv = 0.5, an L of 40 that the curve
          // maps to 60 becomes 50. Brightness below then scales this result, so the order matters.
          p[0] = std::min(lw, tv * tone.At(p[0]) + (1.0f - tv) * p[0]);
        }
        if (brighten) p[0] = std::min(lw, p[0] * g(x, y).v);
      }
    }
    // The later steps expect RGB again.
    fromLab(image, image, status);
  }

  // 4. Depth-varying blur: a box that widens away from the focal plane.
  if (blurOutOfFocus && variableBlur) {
    status.CheckCanceled();
    const ImageFunction parameters(distances, RectangleF::FullNormalizedRectangle());
    // The first argument of this family is the pixel's raw distance from `distances`; the family
    // itself subtracts lambda.
    const UberPostFilterOOFDepthBlurFunction family(distances, lambda, kMaxBlurRadius);
    SpatiallyVaryingFilterImageDualFn(parameters, family)(image, image, status);
  }

  // 5. Plain blur: a strong blur mixed in, the more the farther from focus.
  if (blurOutOfFocus && !variableBlur) {
    Image<Color4<float>> boxed = PostFilterScratch::Take<Color4<float>>(scratch, size);
    SpatiallyFilterImage(BoxFunction(10.0f))(image, boxed, status);
    Image<Color4<float>> blurred = PostFilterScratch::Take<Color4<float>>(scratch, size);
    // The Gaussian runs over the boxed image, not the source. `image` stays sharp until the loop
    // below mixes all three.
    GaussianFilterImage(10.0f)(boxed, blurred, status);
    computeLambdaApplicationMap(lambda, distances, k, *focusCurve, status);
    const float q = 1.0f - 0.9f;
    for (int y = 0; y < h; ++y) {
      status.CheckCanceled();
      Color4<float>* row = image.Row(y);
      const Color4<float>* bRow = boxed.Row(y);
      const Color4<float>* gRow = blurred.Row(y);
      const Color1<float>* kr = k.Row(y);
      for (int x = 0; x < w; ++x) {
        const float kv = kr[x].v;
        // At kv = 0.25 the pixel is three quarters blur, itself 0.9 Gaussian and 0.1 box, and one
        // quarter sharp. The fourth channel is left alone.
        for (int c = 0; c < 3; ++c) row[x][c] = (0.9f * gRow[x][c] + q * bRow[x][c]) * (1.0f - kv) + kv * row[x][c];
      }
    }
  }

  // 6. Vintage grade: soft light with the pixel's luma, then a multiply and
  // two screens with fixed colours, weighted by distance.
  if (vintageGrade) {
    Image<Color1<float>> wm = PostFilterScratch::Take<Color1<float>>(scratch, size);
    computeLambdaApplicationMap(lambda, distances, wm, *gradeWeightCurve, status);
    const float multiply[3] = {0.9843f, 0.9803f, 0.4274f};
    // Stored as one minus the colour, the factor that the screen formula 1 - (1 - v)(1 - c) needs.
    const float screen1[3] = {1.0f - 0.9098f, 1.0f - 0.396f, 1.0f - 0.7019f};
    const float screen2[3] = {1.0f - 0.0352f, 1.0f - 0.2862f, 1.0f - 0.9137f};
    for (int y = 0; y < h; ++y) {
      status.CheckCanceled();
      Color4<float>* row = image.Row(y);
      const Color1<float>* wr = wm.Row(y);
      for (int x = 0; x < w; ++x) {
        float wv = wr[x].v;
        // Perspective views are graded a quarter more strongly, up to full weight: 0.6 becomes
        // 0.75 and 0.9 becomes 1.
        if (mode == ParallaxMode) wv = std::min(1.0f, 1.25f * wv);
        Color4<float>& p = row[x];
        // Twice the luma, taken before the channel loop because that loop overwrites p.
        const float m = 2.0f * (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
        for (int c = 0; c < 3; ++c) {
          const float v = p[c];
          // Luma 0.5 (m = 1) changes nothing. At full weight v = 0.5 falls to 0.375 for m = 0.5
          // and rises to 0.625 for m = 1.5.
          const float x1 = (1.0f - wv) * v + wv * v * (v + m * (1.0f - v));
          const float x2 = (1.0f - 0.5f * wv) * x1 + 0.5f * wv * x1 * multiply[c];
          const float x3 = (1.0f - 0.2f * wv) * x2 + 0.2f * wv * (1.0f - (1.0f - x2) * screen1[c]);
          // Each blend takes the one before as input, at half, a fifth and a tenth of the weight;
          // at wv = 0 the pixel passes through all four unchanged.
          p[c] = (1.0f - 0.1f * wv) * x3 + 0.1f * wv * (1.0f - (1.0f - x3) * screen2[c]);
        }
      }
    }
  }

  // 7. Edge-preserving smoothing on the bilateral grid.
  if (smooth) {
    const GaussianFunction spatial(smoothSpatialStd, 2.0f);
    const GaussianFunction range(smoothRangeStd, 1.0f);
    const BilateralFilter descriptor(spatial, range, spatial, range, 1);
    // It comes after the grade and before the vignette, so it smooths the graded colours but not
    // the vignette's falloff.
    BilaterallyFilterImageLargeKernel(descriptor, 0.0f, 1.0f)(image, image, status);
  }

  // 8. Vignette over the image's half diagonal.
  if (vignette) {
    // Multiplied in float, since w * w could overflow an int. A 300 by 400 image gives 250, so its
    // corners keep cos(1) = 0.54 of their colour. Any image with pixels gives at least 0.5, never
    // a division by 0.
    const float radius = 0.5f * std::trunc(std::sqrt(static_cast<float>(w) * w + static_cast<float>(h) * h));
    applyVignette(image, vignetteColor, radius, position, status);
  }
}

void UberPostFilter::applyVignette(Image<Color4<float>>& image, Color4<float> colour, float radius,
                                   NormPoint2F position, IThreadStatus& status) const {
  const int w = image.Width();
  const int h = image.Height();
  // Added to x, this gives the offset from the vignette's centre. With w = 400 and position.x =
  // 0.5 it is 100 - 200 = -100, so the centre lies at x = 100.
  const int ax = TruncateLimited(0.5f * static_cast<float>(w) * position.x) - w / 2;
  const int ay = TruncateLimited(0.5f * static_cast<float>(h) * position.y) - h / 2;
  const float inverse = 1.0f / radius;
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    Color4<float>* row = image.Row(y);
    // In double the squares of offsets near 2^24 are still exact, where int would overflow.
    const double dy = static_cast<double>(ay) + y;
    for (int x = 0; x < w; ++x) {
      const double dx = static_cast<double>(ax) + x;
      const float r = static_cast<float>(std::trunc(std::sqrt(dx * dx + dy * dy)));
      float f = std::cos(r * inverse);
      // Replaces a negative cosine, past a quarter turn, and NaN by 0, which paints the plain
      // vignette colour.
      if (!(f > 0.0f)) f = 0.0f;
      for (int c = 0; c < 3; ++c) row[x][c] = f * row[x][c] + (1.0f - f) * colour[c];
    }
  }
}

void UberPostFilter::computeLambdaApplicationMap(float lambda, const Image<Color1<float>>& depth,
                                                 Image<Color1<float>>& map, const IFunction& curve,
                                                 IThreadStatus& status) const {
  // The loops run over the map's size and read the same rows and columns of `depth`, which must
  // therefore be at least as large.
  detail::CheckCovers(map, depth);
  // Looked up once per map, not per pixel. A table is read directly through At; any other curve
  // goes through the general call and works too.
  const auto* table = dynamic_cast<const RasterFunction*>(&curve);
  for (int y = 0; y < map.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* in = depth.Row(y);
    Color1<float>* out = map.Row(y);
    if (table != nullptr) {
      // Both sides of the focal plane count alike: with lambda 10, depths 7 and 13 both read the
      // curve at 3.
      for (int x = 0; x < map.Width(); ++x) out[x] = Color1<float>(table->At(std::abs(in[x].v - lambda)));
    } else {
      for (int x = 0; x < map.Width(); ++x) out[x] = Color1<float>(curve(std::abs(in[x].v - lambda)));
    }
  }
}

UberPostFilterSlave::UberPostFilterSlave(const UberPostFilter& filter, Image<Color3<unsigned char>>& image,
                                         const Image<Color1<float>>& depth, float lambda, NormPoint2F position,
                                         UberPostFilter::Mode mode, const TransformImageColorspace& toLab,
                                         const TransformImageColorspace& fromLab, PostFilterScratch* scratch)
    : filter(filter),
      image(image),
      depth(depth),
      lambda(lambda),
      position(position),
      mode(mode),
      toLab(toLab),
      fromLab(fromLab),
      scratch(scratch) {}

void UberPostFilterSlave::Run(ThreadStatusBoolPtr& status) {
  // The byte image selects the overload that converts to float and back; cancellation goes through
  // the task's own status.
  filter.applyFilterToImage(image, depth, lambda, position, mode, toLab, fromLab, status, scratch);
}

UberPostFilterOOFDepthBlurFunction::UberPostFilterOOFDepthBlurFunction(const Image<Color1<float>>& depth, float lambda,
                                                                       float radius)
    : ImageFunction(RectangleF(-radius / 2, -radius / 2, radius, radius), SizeI(2, 2)),
      depth(depth),
      radius(radius),
      lambda(lambda) {}

UberPostFilterOOFDepthBlurFunction::~UberPostFilterOOFDepthBlurFunction() = default;

// `p` is a pixel's distance and `o` an offset from it. The reach c grows with the distance from
// focus but levels off below 40: a difference of 0 gives 1, of 1 about 2, of 10 about 18.5.
float UberPostFilterOOFDepthBlurFunction::operator()(float p, float o) const {
  float c = 40.0f * std::tanh(0.05f * std::abs(lambda - p));
  // The lower bound of 1 keeps 1 / (c * c) finite for a pixel exactly in focus.
  c = std::min(radius, std::max(1.0f, c));
  return std::abs(o) <= c ? 1.0f / (c * c) : 0.0f;
}

RectangleF UberPostFilterOOFDepthBlurFunction::DomainF() const {
  // The same rectangle the constructor gives the base class, so change both together.
  return RectangleF(-radius / 2, -radius / 2, radius, radius);
}

UberPostFilterOOFDepthBlurFunction* UberPostFilterOOFDepthBlurFunction::Clone() const {
  // The caller owns the new object.
  return new UberPostFilterOOFDepthBlurFunction(depth, lambda, radius);
}

}  // namespace LFE
