/*
 * Measures grain and adds synthetic grain, both on a one-channel working signal taken from
 * lightness or, with the linear flag, from linear luminance. Measuring compares the signal with
 * two box blurs of itself. Adding runs in two passes over that signal: overlapping coarse splats
 * first, then one fine draw per pixel while the result is converted back and written out. Both
 * passes draw from the same random sequence, so a given seed repeats the grain only if the order
 * and number of draws stay as they are.
 */
#include "lfe/filters/normalize_image_grain.h"

#include <cmath>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Two draws summed: a triangular distribution over about [-2, 2] (the sum
// less 32767, over 16383).
float TriangularRandom() { return static_cast<float>(Rand() + Rand() - kRandMax) * 6.103888e-05f; }

// Lightness, or its linear luminance, as a single channel.
Image<Color1<float>> WorkingSignal(const LabImage& src, bool linear, const TransformImageColorspace& lab,
                                   const IThreadStatus& status) {
  Image<Color1<float>> signal(src.Width(), src.Height());
  for (int y = 0; y < src.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* in = src.Row(y);
    Color1<float>* out = signal.Row(y);
    if (linear) {
      for (int x = 0; x < src.Width(); ++x) out[x].v = lab.linearL(in[x][0]);
    } else {
      for (int x = 0; x < src.Width(); ++x) out[x].v = in[x][0];
    }
  }
  return signal;
}

}  // namespace

NormalizeImageGrain::NormalizeImageGrain(float strength, bool linear) : strength(strength), linear(linear) {}

NormalizeImageGrain* NormalizeImageGrain::Clone() const { return new NormalizeImageGrain(*this); }

ImageGrainStatistics NormalizeImageGrain::CreateUpdatedGrainStatistics(const ImageGrainStatistics& statistics,
                                                                       float reference) const {
  // The record's own reference is the divisor and must not be 0. Going from 200 to 400 doubles the
  // four amplitudes, while lambda is passed on unchanged.
  const float scale = reference / statistics.reference;
  return ImageGrainStatistics(statistics.lambda, reference, statistics.fineMean * scale, statistics.fineRms * scale,
                              statistics.coarseMean * scale, statistics.coarseRms * scale);
}

ImageGrainStatistics NormalizeImageGrain::CalculateGrainStatistics(const LabImage& image, float reference, float key,
                                                                   IThreadStatus& status) const {
  const TransformImageColorspace lab(TransformImageColorspace::RgbToLab);
  const Image<Color1<float>> signal = WorkingSignal(image, linear, lab, status);
  Image<Color1<float>> box3(signal.Width(), signal.Height());
  Image<Color1<float>> box5(signal.Width(), signal.Height());
  SpatiallyFilterImage{BoxFunction(3.0f)}(signal, box3, status);
  SpatiallyFilterImage{BoxFunction(5.0f)}(signal, box5, status);
  double fine = 0, fineSquares = 0, coarse = 0, coarseSquares = 0;
  for (int y = 0; y < signal.Height(); ++y) {
    const Color1<float>* s = signal.Row(y);
    const Color1<float>* b3 = box3.Row(y);
    const Color1<float>* b5 = box5.Row(y);
    for (int x = 0; x < signal.Width(); ++x) {
      // What the 3-wide blur removes counts as fine grain; what the 5-wide blur removes beyond
      // that counts as coarse.
      const double f = std::fabs(b3[x].v - s[x].v);
      const double c = std::fabs(b5[x].v - b3[x].v);
      fine += f;
      // Summed in double, since a large image adds up millions of small squares.
      fineSquares += f * f;
      coarse += c;
      coarseSquares += c * c;
    }
  }
  // The cast comes before the product, so the pixel count can't overflow an int.
  const double n = static_cast<double>(signal.Width()) * signal.Height();
  return ImageGrainStatistics(key, reference, static_cast<float>(fine / n),
                              static_cast<float>(std::sqrt(fineSquares / n)), static_cast<float>(coarse / n),
                              static_cast<float>(std::sqrt(coarseSquares / n)));
}

void NormalizeImageGrain::operator()(const ImageGrainStatistics& statistics, const LabImage& src, LabImage& dst,
                                     IThreadStatus& status) const {
  detail::CheckCovers(src, dst);
  const TransformImageColorspace lab(TransformImageColorspace::RgbToLab);
  // A separate buffer is needed because splats reach into rows above and below; it also lets dst
  // be src, as the source is still intact when the last pass reads it.
  Image<Color1<float>> signal = WorkingSignal(src, linear, lab, status);
  const int width = src.Width();
  const int height = src.Height();

  // Coarse grain: one splat centred on every pixel that has all eight
  // neighbours, in row order.
  const float coarse = statistics.coarseMean * strength;
  const std::ptrdiff_t stride = signal.Stride();
  // Border pixels receive parts of splats but are not centres, so the neighbour accesses below
  // stay inside the signal. An image under 3 pixels in either direction gets fine grain only.
  for (int y = 1; y < height - 1; ++y) {
    status.CheckCanceled();
    float* centre = &signal.Row(y)->v;
    for (int x = 1; x < width - 1; ++x) {
      // Two numbers are drawn here even when coarse is 0. A 3 x 3 image uses 2 for its single
      // splat and 18 for the fine grain, 20 in all.
      const float b = TriangularRandom() * coarse;
      const float edge = b / 2;
      const float corner = b * 0.33333334f;
      // A Color1 pixel is one float, so the stride in pixels also steps float pointers by one row.
      float* up = centre + x - stride;
      float* mid = centre + x;
      float* down = centre + x + stride;
      // Neighbouring splats overlap, hence the additions: an inner pixel collects shares of up to
      // nine of them.
      up[-1] += corner;
      up[0] += edge;
      up[1] += corner;
      mid[-1] += edge;
      mid[0] += b;
      mid[1] += edge;
      down[-1] += corner;
      down[0] += edge;
      down[1] += corner;
    }
  }

  // Fine grain, and back to lightness.
  const float fine = statistics.fineMean * strength;
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const Color4<float>* in = src.Row(y);
    const Color1<float>* s = signal.Row(y);
    Color4<float>* out = dst.Row(y);
    for (int x = 0; x < width; ++x) {
      const float g = s[x].v + TriangularRandom() * fine;
      const Color4<float> p = in[x];
      // Only channel 0 changes. In linear mode the sum is still luminance here and has to be
      // turned back into lightness.
      out[x] = Color4<float>(linear ? lab.nonLinearL(g) : g, p[1], p[2], p[3]);
    }
  }
}

}  // namespace LFE
