/*
 * Applies two-dimensional kernels to images by summing weighted neighbours directly. Both filters
 * tabulate the kernel once per call, clip the table to the image for each output pixel and write
 * through Target, which makes filtering in place possible. Direct divides by the weights that were
 * used, while the fast colour filter scales by one reciprocal and hands the inner part of each row
 * to a vector routine chosen at run time. The one piece of shared mutable state is the flag that
 * forces the baseline routine.
 */
#include "lfe/filters/spatial_filter_2d.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

namespace baseline {
// The same row code is included twice, in separate namespaces, so that each instruction set gets
// its own TapSums without a clash of names.
LFE_SIMD_LANES_BASELINE
#include "lfe/filters/spatial_filter_2d_rows.inc"
}  // namespace baseline

// TapSums from this section is reached through SelectTapSums, after the processor has reported
// both AVX2 and FMA. Other code placed between these markers needs the same check before it is
// called.
LFE_AVX2_FMA_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2_FMA
#include "lfe/filters/spatial_filter_2d_rows.inc"
}  // namespace avx2
LFE_AVX2_END

using TapSumsFn = void (*)(const float* const*, const float* const*, int, int, int, float*, int, float);

// Relaxed order is enough, because no other data is published through this flag.
std::atomic<bool> useBaseline{false};

// The processor is queried once, in a static initialiser that is safe under concurrent first
// calls. The flag is read on every call, so a change takes effect at the next filter call; one
// already running keeps the pointer it fetched.
TapSumsFn SelectTapSums() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return avx2 && !useBaseline.load(std::memory_order_relaxed) ? avx2::TapSums : baseline::TapSums;
}

// Floats per pixel, 4 for Color4<float>. The casts from pixels to floats below rely on a pixel
// being nothing but its packed channels.
template <class T>
constexpr int kFloats = static_cast<int>(sizeof(T) / sizeof(float));

using detail::CheckCovers;

// The kernel's values at the integer pixels of `taps`, row by row.
std::vector<float> Tabulate(const IFunction2D& kernel, const RectangleI& taps) {
  // An empty table is a valid result: Direct then adds no weights, and both 0 / 0 and 0 x (1 / 0)
  // give its NaN pixels.
  if (taps.width <= 0 || taps.height <= 0) return {};
  // Called for its check alone. The product is formed in 64 bits, as two large int extents could
  // overflow before the check saw them.
  AlignedAlloc::ByteCount(std::int64_t{taps.width} * taps.height, sizeof(float));  // std::bad_alloc when huge
  std::vector<float> table(static_cast<size_t>(taps.width) * static_cast<size_t>(taps.height));
  for (int j = 0; j < taps.height; ++j) {
    for (int i = 0; i < taps.width; ++i) {
      // For 9 x 7 taps starting at (-4, -3), the kernel's origin lands at index 3 x 9 + 4 = 31.
      table[static_cast<size_t>(j) * taps.width + i] =
          kernel(static_cast<float>(taps.x + i), static_cast<float>(taps.y + j));
    }
  }
  return table;
}

// Where the filter writes: the destination itself, or, when it shares its
// pixels with the source, a temporary image copied over at the end, since
// every output reads source pixels of other rows.
template <class T>
class Target {
 public:
  // The members are initialised in the order of their declaration, so `separate` must stay
  // declared before `image`. When the buffers differ, `image` is a copy of the `dst` handle and
  // has to share its pixels, since Finish then copies nothing.
  Target(const Image<T>& src, Image<T>& dst)
      : dst(dst), separate(src.SharedBuf() != dst.SharedBuf()), image(separate ? dst : Image<T>(src.Size())) {}
  Image<T>& Pixels() { return image; }
  // Must follow the last row. Until then a destination that shares the source's pixels is
  // unchanged; afterwards only the source's rectangle of it is overwritten, and pixels beyond that
  // keep their values.
  void Finish(const Image<T>& src, IThreadStatus& status) {
    if (!separate) image.CopyTo(src.Rect(), dst, src.Rect(), status);
  }

 private:
  Image<T>& dst;
  bool separate;
  Image<T> image;
};

// The plain filter over C floats per pixel, renormalised at the borders.
template <class T>
void Direct(const Image<T>& src, Image<T>& dst, const IFunction2D& kernel, bool divide, IThreadStatus& status) {
  constexpr int C = kFloats<T>;
  CheckCovers(src, dst);
  const RectangleI d = kernel.DomainI();
  const std::vector<float> taps = Tabulate(kernel, d);
  const int width = src.Width();
  const int height = src.Height();
  Target<T> target(src, dst);
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    float* out = reinterpret_cast<float*>(target.Pixels().Row(y));
    // The tap rows [j0, j1) have their source row inside the image. With d.y = -3 and y = 1, j0 is
    // 2, and y + d.y + j starts at source row 0.
    const int j0 = std::max(0, -(y + d.y));
    const int j1 = std::min(d.height, height - y - d.y);
    for (int x = 0; x < width; ++x) {
      const int i0 = std::max(0, -(x + d.x));
      const int i1 = std::min(d.width, width - x - d.x);
      float acc[C] = {};
      float weightSum = 0;
      for (int j = j0; j < j1; ++j) {
        // The neighbour of tap i0 first: no pointer leaves the row.
        const float* row = reinterpret_cast<const float*>(src.Row(y + d.y + j)) + C * (x + d.x + i0);
        const float* t = taps.data() + static_cast<size_t>(j) * d.width;
        for (int i = i0; i < i1; ++i) {
          // Only taps inside the image are counted, so a constant image stays constant up to its
          // borders: at a corner, a 3 x 3 kernel of ones sums four pixels and divides by 4.
          weightSum += t[i];
          for (int c = 0; c < C; ++c) acc[c] += t[i] * row[C * (i - i0) + c];
        }
      }
      // Dividing and multiplying by a rounded reciprocal can differ in the last bits, so the two
      // branches are not interchangeable where exact results matter.
      if (divide) {
        for (int c = 0; c < C; ++c) out[C * x + c] = acc[c] / weightSum;
      } else {
        const float r = 1.0f / weightSum;
        for (int c = 0; c < C; ++c) out[C * x + c] = acc[c] * r;
      }
    }
  }
  target.Finish(src, status);
}

}  // namespace

namespace detail {

void UseBaseline2DKernels(bool baseline) { useBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace detail

// The filter owns a clone, so the caller's kernel may be destroyed after construction.
SpatiallyFilterImage2D::SpatiallyFilterImage2D(const IFunction2D& kernel) : kernel(kernel.Clone()) {}

SpatiallyFilterImage2D::~SpatiallyFilterImage2D() = default;

int SpatiallyFilterImage2D::SupportWidth() const { return kernel->DomainI().width; }

void SpatiallyFilterImage2D::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                        IThreadStatus& status) const {
  Direct(src, dst, *kernel, true, status);
}

void SpatiallyFilterImage2D::operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst,
                                        IThreadStatus& status) const {
  Direct(src, dst, *kernel, false, status);
}

void SpatiallyFilterImage2D::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                        IThreadStatus& status) const {
  Direct(src, dst, *kernel, false, status);
}

void SpatiallyFilterImage2D::operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const {
  // The luminance image is both source and destination here, so Target filters into a temporary
  // and copies it back.
  detail::FilterLabLightness(
      src, dst, status, [&](Image<Color1<float>>& luminance) { Direct(luminance, luminance, *kernel, true, status); });
}

SpatiallyFilterImage2DSSE::SpatiallyFilterImage2DSSE(const IFunction2D& kernel) : raster(kernel, SizeI(256, 256)) {}

SpatiallyFilterImage2DSSE::~SpatiallyFilterImage2DSSE() = default;

int SpatiallyFilterImage2DSSE::SupportWidth() const {
  const RectangleI d = raster.DomainI();
  return std::max(d.width, d.height);
}

void SpatiallyFilterImage2DSSE::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                           IThreadStatus& status) const {
  const RectangleI d = raster.DomainI();
  // The kernel is checked before the sizes, so a call that breaks both rules reports the kernel.
  if (d.width <= 0 || d.width % 2 == 0 || d.height <= 0 || d.height % 2 == 0) {
    Throw(Msg::kInvalidFilterSetting0027);
  }
  CheckCovers(src, dst);
  const std::vector<float> taps = Tabulate(raster, d);
  float sum = 0;
  for (float t : taps) sum += t;
  // One approximate reciprocal for every pixel, borders included.
  const float reciprocal = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(sum)));
  // Fetched once per call, so that one image is never filtered by a mixture of the two routines.
  const TapSumsFn tapSums = SelectTapSums();

  const int width = src.Width();
  const int height = src.Height();
  // Pixels [begin, end) of a row have every tap inside the row.
  const int begin = std::min(width, std::max(0, -d.x));
  // The last tap of pixel x reads column x + d.x + d.width - 1. For 9 taps from -4 and a width of
  // 45 the inner range is [4, 41). For 25 taps from -12 and a width of 3, both limits become 3 and
  // every pixel is a border pixel.
  const int end = std::max(begin, std::min(width, width - d.x - d.width + 1));
  std::vector<const float*> rows(static_cast<size_t>(d.height));
  std::vector<const float*> tapRows(static_cast<size_t>(d.height));
  Target<Color4<float>> target(src, dst);
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    float* out = reinterpret_cast<float*>(target.Pixels().Row(y));
    // Kernel rows whose source row lies inside the image.
    const int j0 = std::max(0, -(y + d.y));
    const int j1 = std::min(d.height, height - y - d.y);
    int count = 0;
    for (int j = j0; j < j1; ++j, ++count) {
      rows[count] = reinterpret_cast<const float*>(src.Row(y + d.y + j));
      tapRows[count] = taps.data() + static_cast<size_t>(j) * d.width;
    }
    // Expects `rows` to point at column 0 of each source row, so it may not run while the pointers
    // are shifted below.
    auto borderPixel = [&](int x) {
      const int i0 = std::max(0, -(x + d.x));
      const int i1 = std::min(d.width, width - x - d.x);
      float acc[4] = {};
      for (int r = 0; r < count; ++r) {
        const float* p = rows[r] + 4 * (x + d.x + i0);
        for (int i = i0; i < i1; ++i) {
          for (int c = 0; c < 4; ++c) acc[c] += tapRows[r][i] * p[4 * (i - i0) + c];
        }
      }
      for (int c = 0; c < 4; ++c) out[4 * x + c] = acc[c] * reciprocal;
    };
    for (int x = 0; x < begin; ++x) borderPixel(x);
    if (end > begin) {
      std::vector<const float*>& shifted = rows;  // moved to the first tap of pixel `begin`
      // The shift is zero unless the kernel starts right of its origin: with d.x = 2, `begin` is 0
      // and the first tap reads column 2.
      for (int r = 0; r < count; ++r) shifted[r] += 4 * (begin + d.x);
      // Counts are in floats, not pixels: the inner range [4, 41) gives 4 x 37 = 148 outputs, and
      // neighbouring taps lie 4 floats apart.
      tapSums(shifted.data(), tapRows.data(), count, d.width, 4, out + 4 * begin, 4 * (end - begin), reciprocal);
      // Undone before the right border, whose pixels index from column 0 again.
      for (int r = 0; r < count; ++r) shifted[r] -= 4 * (begin + d.x);
    }
    for (int x = end; x < width; ++x) borderPixel(x);
  }
  target.Finish(src, status);
}

}  // namespace LFE
