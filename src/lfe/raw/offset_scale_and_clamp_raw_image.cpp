/*
 * Adds a fixed offset to the samples of a one-channel float mosaic, clamps each sum between 0 and
 * a level chosen by the pixel's colour, then multiplies where a scale applies. The pooled call
 * operator cuts the image into bands of rows and passes each to the single-threaded one, which
 * picks one of four thin workers by scale and source width. These lead to two templates, a
 * per-pixel loop and a four-lane SSE loop, whose results must agree bit for bit, so a change to
 * the arithmetic of one belongs in the other too.
 */
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Only the floor and the clip act on a sample; v >= 0 is false for NaN, so a
// sample that is not a number becomes 0 as in the vector form, where max
// returns its second operand for NaN.
inline float Clamp(float v, float clip) { return v >= 0.0f ? (v < clip ? v : clip) : 0.0f; }

// With kScaled false the scale is never read, which is how a scale that is not a number stays out
// of the pixels.
template <bool kScaled>
void PlainRows(const ColorMosaic& mosaic, const float (&clip)[3], float offset, float scale,
               const Image<Color1<float>>& source, Image<Color1<float>>& destination, const IThreadStatus& status) {
  const int width = destination.Width();
  for (int y = 0; y < destination.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* in = source.Row(y);
    Color1<float>* out = destination.Row(y);
    for (int x = 0; x < width; ++x) {
      const int c = mosaic.ColorChannel(x, y);
      const float level = c == MosaicRed ? clip[0] : (c == MosaicGreen ? clip[1] : clip[2]);
      // The clamp comes before the scale: with offset -0.01, clip 0.5 and scale 0.999, a sample of
      // 1.0 becomes 0.99, then 0.5, then 0.4995.
      float r = Clamp(in[x].v + offset, level);
      if constexpr (kScaled) r *= scale;
      out[x].v = r;
    }
  }
}

// Even, so bands of this height start on whole tiles of a mosaic pattern two rows high.
constexpr int kClampBandRows = 128;

// Rows [begin, end) of an image as an image of their own on the same pixels.
Image<Color1<float>> RowsOf(const Image<Color1<float>>& image, int begin, int end) {
  // The new pointer shares ownership of the whole buffer but points at row `begin`, so the view
  // keeps the pixels alive. The stride must stay that of the full image for rows to line up. The
  // const_cast also makes views of a source possible; callers must only read through those.
  return Image<Color1<float>>(
      std::shared_ptr<Color1<float>>(image.SharedBuf(), const_cast<Color1<float>*>(image.Row(begin))),
      image.Width(), end - begin, image.Stride());
}

float ClipOf(const float (&clip)[3], int c) { return c == MosaicRed ? clip[0] : (c == MosaicGreen ? clip[1] : clip[2]); }

template <bool kScaled>
void VectorRows(const ColorMosaic& mosaic, const float (&clip)[3], float offset, float scale,
                const Image<Color1<float>>& source, Image<Color1<float>>& destination, const IThreadStatus& status) {
  const int width = destination.Width();
  // There is no scalar tail, so other widths are refused before a pixel is written. An 8-wide
  // source with a 6-wide destination gets here, because the source's width selects the worker.
  // What is thrown is a plain string, which a handler for LightfieldException does not catch.
  if (width % 4 != 0) {
    throw "Current black level subtraction (SSE version) only supports image whose width is a multiple of four";
  }
  const __m128 zero = _mm_setzero_ps();
  const __m128 add = _mm_set1_ps(offset);
  const __m128 factor = _mm_set1_ps(scale);
  for (int y = 0; y < destination.Height(); ++y) {
    status.CheckCanceled();
    // The mosaic repeats every two columns within a row.
    const float even = ClipOf(clip, mosaic.ColorChannel(0, y));
    const float odd = ClipOf(clip, mosaic.ColorChannel(1, y));
    // _mm_setr_ps puts its first argument in the lowest lane, which holds column x; x stays a
    // multiple of four, so lanes 0 and 2 are even columns.
    const __m128 levels = _mm_setr_ps(even, odd, even, odd);
    const float* in = &source.Row(y)->v;
    float* out = &destination.Row(y)->v;
    for (int x = 0; x < width; x += 4) {
      // Zero has to be the second operand of the maximum: swapped, a NaN sample would pass through
      // it.
      __m128 v = _mm_min_ps(levels, _mm_max_ps(_mm_add_ps(_mm_loadu_ps(in + x), add), zero));
      if constexpr (kScaled) v = _mm_mul_ps(v, factor);
      _mm_storeu_ps(out + x, v);
    }
  }
}

}  // namespace

OffsetScaleAndClampRawImage::OffsetScaleAndClampRawImage(const WhiteBalance& balance, const ColorMosaic& mosaic)
    : OffsetScaleAndClampRawImage(balance, mosaic, 1.0f) {}

// Black becomes a negative fraction of full scale, the unit of the samples: 655 of 65535 gives
// about -0.009995. The casts keep the division in floating point.
OffsetScaleAndClampRawImage::OffsetScaleAndClampRawImage(const WhiteBalance& balance, const ColorMosaic& mosaic,
                                                         float scale)
    : mosaic(mosaic),
      scale(scale),
      offset(-static_cast<float>(balance.Black()) / static_cast<float>(balance.RangeMax())),
      clipLevels{balance.Illuminant()[0], balance.Illuminant()[1], balance.Illuminant()[2]} {}

void OffsetScaleAndClampRawImage::operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                                             const IThreadStatus& status) const {
  if (source.Width() < destination.Width() || source.Height() < destination.Height()) {
    Throw(Msg::kBufferSizeMismatch0009);
  }
  // A scale that is not a number counts as 1.
  const bool scaled = scale != 1.0f && !std::isnan(scale);
  const bool vector = useSSE && source.Width() % 4 == 0;
  if (scaled) {
    vector ? SSEOperation(source, destination, status) : NormalOperation(source, destination, status);
  } else {
    vector ? SSEOperationNoScale(source, destination, status) : NormalOperationNoScale(source, destination, status);
  }
}

void OffsetScaleAndClampRawImage::operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                                             ThreadPool* pool, const IThreadStatus& status) const {
  // Checked on the whole images because the band views below are cut to equal heights, so the
  // check inside each band could not notice a source with too few rows.
  if (source.Width() < destination.Width() || source.Height() < destination.Height()) {
    Throw(Msg::kBufferSizeMismatch0009);
  }
  const int height = destination.Height();
  // A height of 300 gives bands of 128, 128 and 44 rows; a pattern three rows high does not divide
  // 128 and gives one band of 300. The two max calls keep the remainder and the division below
  // from dividing by zero, and an empty image yields no bands.
  const int rows = kClampBandRows % std::max(1, mosaic.Pattern().Height()) == 0 ? kClampBandRows : std::max(height, 1);
  ShareWithPool(pool, status, (height + rows - 1) / rows, [&](int band, const IThreadStatus& bandStatus) {
    const int begin = band * rows;
    const int end = std::min(height, begin + rows);
    Image<Color1<float>> out = RowsOf(destination, begin, end);
    (*this)(RowsOf(source, begin, end), out, bandStatus);
  });
}

void OffsetScaleAndClampRawImage::NormalOperation(const Image<Color1<float>>& source,
                                                  Image<Color1<float>>& destination,
                                                  const IThreadStatus& status) const {
  PlainRows<true>(mosaic, clipLevels, offset, scale, source, destination, status);
}

void OffsetScaleAndClampRawImage::SSEOperation(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                                               const IThreadStatus& status) const {
  VectorRows<true>(mosaic, clipLevels, offset, scale, source, destination, status);
}

void OffsetScaleAndClampRawImage::NormalOperationNoScale(const Image<Color1<float>>& source,
                                                         Image<Color1<float>>& destination,
                                                         const IThreadStatus& status) const {
  PlainRows<false>(mosaic, clipLevels, offset, scale, source, destination, status);
}

void OffsetScaleAndClampRawImage::SSEOperationNoScale(const Image<Color1<float>>& source,
                                                      Image<Color1<float>>& destination,
                                                      const IThreadStatus& status) const {
  VectorRows<false>(mosaic, clipLevels, offset, scale, source, destination, status);
}

}  // namespace LFE
