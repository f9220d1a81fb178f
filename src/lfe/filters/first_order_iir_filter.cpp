/*
 * Smooths channel 0 of an image by a first-order recursion run both ways along the rows and then
 * along the columns. The call operators all lead to one Filter template, which checks the sizes,
 * limits the destination to the source's extent and runs the two passes in bands. Each band is a
 * FirstOrderIirFilterSubset that picks the row or the column routine. Rows go from source to
 * destination and columns work on the destination in place, so the row pass has to be complete
 * first. The kernels are built twice from one include file and chosen at run time.
 */
#include "lfe/filters/first_order_iir_filter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <utility>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/simd_lanes.h"

namespace LFE {

namespace {

namespace baseline {
// Each of the two namespaces gets its own kLanes, FirstOrderRows and FirstOrderColumnStep from the
// same text, so both builds can be called by qualified name.
LFE_SIMD_LANES_BASELINE
#include "lfe/filters/first_order_lines.inc"
}  // namespace baseline

// AVX2 without FMA, so that both forms give the same bits.
LFE_AVX2_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2
#include "lfe/filters/first_order_lines.inc"
}  // namespace avx2
// The dispatch code below stays outside the AVX2 region because it also runs on processors without
// AVX2.
LFE_AVX2_END

std::atomic<bool> useBaseline{false};

// The processor is asked once, but the override is read on each call, so a test can switch kernels
// between runs. Relaxed order is enough because the flag guards no other data.
bool UseAvx2() {
  static const bool avx2 = [] {
    // Needed before the query below if the first filter runs from a static initializer, ahead of
    // the compiler runtime's own set-up.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 && !useBaseline.load(std::memory_order_relaxed);
}

// The distance in floats between channel 0 of neighbouring pixels, for example 4 for
// Color4<float>. It holds only for pixel types made of nothing but floats.
template <class T>
constexpr int kFloats = static_cast<int>(sizeof(T) / sizeof(float));

// Rows [first, end): channel 0 of src, filtered along each row, into dst,
// a group of rows per kernel call.
template <class TIn, class TOut>
void FilterRows(const Image<TIn>& src, Image<TOut>& dst, int first, int end, float gain, float feedback,
                const IThreadStatus& status) {
  constexpr int CIn = kFloats<TIn>;
  constexpr int COut = kFloats<TOut>;
  // Read once per band, so that the group size and the kernel called below belong together even if
  // the override changes.
  const bool avx2 = UseAvx2();
  // The pointer arrays below hold 16 rows, which limits kLanes to 8.
  const int group = avx2 ? 2 * avx2::kLanes : 2 * baseline::kLanes;
  const int width = src.Width();
  for (int y = first; y < end; y += group) {
    // The last group may be short: with groups of 16, a band of 88 rows makes five full groups and
    // one of 8.
    const int count = std::min(group, end - y);
    const float* in[16];
    float* out[16];
    for (int r = 0; r < count; ++r) {
      // Polled for each row, not each group, so the number of polls does not depend on the kernel.
      status.CheckCanceled();
      in[r] = reinterpret_cast<const float*>(src.Row(y + r));
      out[r] = reinterpret_cast<float*>(dst.Row(y + r));
    }
    if (avx2) {
      avx2::FirstOrderRows<CIn, COut>(in, out, count, width, gain, feedback);
    } else {
      baseline::FirstOrderRows<CIn, COut>(in, out, count, width, gain, feedback);
    }
  }
}

// Columns [first, end) of dst in place: down the rows, then up.
template <class TOut>
void FilterColumns(Image<TOut>& dst, int first, int end, float gain, float feedback, const IThreadStatus& status) {
  constexpr int C = kFloats<TOut>;
  const bool avx2 = UseAvx2();
  const int height = dst.Height();
  // Blends row y, over the band's columns, with a neighbouring row that is already finished in the
  // current direction.
  auto step = [&](int y, int near) {
    status.CheckCanceled();
    float* cur = reinterpret_cast<float*>(dst.Ptr(first, y));
    const float* other = reinterpret_cast<const float*>(dst.Ptr(first, near));
    if (avx2) {
      avx2::FirstOrderColumnStep<C>(cur, other, end - first, gain, feedback);
    } else {
      baseline::FirstOrderColumnStep<C>(cur, other, end - first, gain, feedback);
    }
  };
  // Each row needs its neighbour's new value, so the order is fixed. With 4 rows the steps are 1,
  // 2, 3 down and 2, 1, 0 up; a single row takes no step.
  for (int y = 1; y < height; ++y) step(y, y - 1);
  for (int y = height - 2; y >= 0; --y) step(y, y + 1);
}

}  // namespace

namespace detail {

void UseBaselineFirstOrderKernels(bool baseline) { useBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace detail

// The feedback is stored negated: a = 0.25 gives gain 0.75 and feedback -0.25. The kernels receive
// it with that sign.
FirstOrderIirFilterImage::FirstOrderIirFilterImage(float a, int n) : gain(1.0f - a), feedback(-a), count(n) {}

FirstOrderIirFilterImage::~FirstOrderIirFilterImage() = default;

template <class TIn, class TOut>
void FirstOrderIirFilterImage::Filter(const Image<TIn>& src, Image<TOut>& dst, ThreadPool* pool,
                                      IThreadStatus& status) const {
  // Writing a smaller destination would run past its pixels.
  if (dst.Width() < src.Width() || dst.Height() < src.Height()) Throw(Msg::kBufferSizeMismatch0010);
  // Without pixels there is no first row or column to point at, so nothing is started.
  if (src.Width() <= 0 || src.Height() <= 0) return;
  // The column tasks filter the source's extent of the destination.
  Image<TOut> window = dst;
  // The window shares dst's pixels and stride, so its row y is dst's row y. FilterColumns takes
  // its height from the image it gets; with a taller one it would draw rows below the source's
  // extent into the result.
  if (dst.Width() != src.Width() || dst.Height() != src.Height()) {
    window = Image<TOut>(dst.SharedBuf(), src.Width(), src.Height(), dst.Stride());
  }
  auto pass = [&](IIRFilterTask type, int lines) {
    RunInBands(pool, status, lines, kBandLines, [&](int begin, int end, const IThreadStatus& bandStatus) {
      FirstOrderIirFilterSubset<TIn, TOut>(this, src, window, begin, end, type).Filter(bandStatus);
    });
  };
  // Bands of one pass write separate rows or separate columns, so they need no locking among
  // themselves.
  pass(IIRFilterRows, src.Height());
  pass(IIRFilterColumns, src.Width());
}

void FirstOrderIirFilterImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, ThreadPool* pool,
                                          IThreadStatus& status) const {
  Filter(src, dst, pool, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, ThreadPool* pool,
                                          IThreadStatus& status) const {
  Filter(src, dst, pool, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, ThreadPool* pool,
                                          IThreadStatus& status) const {
  Filter(src, dst, pool, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color4<float>>& src, Image<Color1<float>>& dst, ThreadPool* pool,
                                          IThreadStatus& status) const {
  Filter(src, dst, pool, status);
}
// The forms without a pool pass null and share the band code above, which keeps their results
// equal to the pooled ones.
void FirstOrderIirFilterImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                          IThreadStatus& status) const {
  Filter(src, dst, nullptr, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst,
                                          IThreadStatus& status) const {
  Filter(src, dst, nullptr, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                          IThreadStatus& status) const {
  Filter(src, dst, nullptr, status);
}
void FirstOrderIirFilterImage::operator()(const Image<Color4<float>>& src, Image<Color1<float>>& dst,
                                          IThreadStatus& status) const {
  Filter(src, dst, nullptr, status);
}

template <class TIn, class TOut>
FirstOrderIirFilterSubset<TIn, TOut>::FirstOrderIirFilterSubset(const FirstOrderIirFilterImage* filter,
                                                                const Image<TIn>& src, Image<TOut>& dst, int first,
                                                                int end, IIRFilterTask type)
    : filter(filter), first(first), end(end), type(type), src(&src), dst(&dst) {}

template <class TIn, class TOut>
void FirstOrderIirFilterSubset<TIn, TOut>::Run(ThreadStatusBoolPtr& status) {
  Filter(status);
}

template <class TIn, class TOut>
void FirstOrderIirFilterSubset<TIn, TOut>::Filter(const IThreadStatus& status) const {
  switch (type) {
    case IIRFilterRows:
      FilterRows(*src, *dst, first, end, filter->Gain(), filter->Feedback(), status);
      return;
    case IIRFilterColumns:
      // src is not read here, since the row results are already in dst and starting from src would
      // lose them.
      FilterColumns(*dst, first, end, filter->Gain(), filter->Feedback(), status);
      return;
  }
  // Reached by a value such as 2, before any pixel has been touched.
  Throw(Msg::kInvalidTaskType0120);
}

// The header declares these instantiations extern, so a new pair of pixel types needs a line in
// both places.
template class FirstOrderIirFilterSubset<Color1<float>, Color1<float>>;
template class FirstOrderIirFilterSubset<Color2<float>, Color2<float>>;
template class FirstOrderIirFilterSubset<Color4<float>, Color4<float>>;
template class FirstOrderIirFilterSubset<Color4<float>, Color1<float>>;

float CubicBSplineWeight(float x) {
  const float t = std::fabs(x);
  if (t <= 1.0f) return 1.0f - 1.5f * t * t + 0.75f * t * t * t;
  if (t <= 2.0f) {
    const float u = 2.0f - t;
    return 0.25f * u * u * u;
  }
  return 0.0f;
}

}  // namespace LFE
