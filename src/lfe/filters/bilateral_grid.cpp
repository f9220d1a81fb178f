#include "lfe/filters/bilateral_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

namespace {

// The blur along each axis: previous cell, cell, next cell.
constexpr float kPrevious = 0.25f;
constexpr float kCentre = 0.5f;
constexpr float kNext = 0.25f;
// Added to the count before a colour cell is normalised.
constexpr float kCountBias = 0.0001f;

float GaussianStd(const IFunction& f) {
  const auto* g = dynamic_cast<const GaussianFunction*>(&f);
  if (g == nullptr) Throw(Msg::kTheSpecifiedFilterTypeIsNotSupported0089);
  const float std = g->Std();
  if (!(std > 0.0f) || !std::isfinite(std)) Throw(Msg::kTheSpecifiedFilterTypeIsNotSupported0089);
  return std;
}

// Where the steering values go: cells sigma_s pixels and sigma_r values
// apart, with value layer 1 at rangeMin.
struct GridGeometry {
  std::int64_t gh;
  std::int64_t gw;
  std::int64_t gd;
  float a;  // 1 / sigma_s
  float b;  // 1 / sigma_r
  float rangeMin;
  float rangeMax;

  // The slab (cell index along y) that image row y is added to, and the
  // lower of the two slabs it is read back from with the fraction toward the
  // upper one.
  std::int64_t SplatSlab(int y) const { return static_cast<std::int64_t>(static_cast<float>(y) * a + 0.5f + 2.0f); }
  std::int64_t SliceSlab(int y, float& fy) const {
    const float p = static_cast<float>(y) * a + 2.0f;
    const std::int64_t y0 = static_cast<std::int64_t>(p);
    fy = p - static_cast<float>(y0);
    return y0;
  }
  // The steering value inside [rangeMin, rangeMax], NaN at rangeMin.
  float Clamp(float v) const {
    if (!(v > rangeMin)) return rangeMin;  // NaN too
    return v < rangeMax ? v : rangeMax;
  }
  // The value coordinate of a clamped value, limited to [0, gd - 1] in float
  // so that even a reversed range gives a cell of the grid.
  float Depth(float v, float offset) const {
    const float z = (Clamp(v) - rangeMin) * b + offset;
    const float top = static_cast<float>(gd - 1);
    if (!(z > 0.0f)) return 0.0f;
    return z < top ? z : top;
  }
  // The cell layer a value is added to.
  std::int64_t SplatLayer(float v) const { return static_cast<std::int64_t>(Depth(v, 1.5f)); }
  // The lower of the two layers a value is read back from, and the fraction
  // toward the upper one; the top pair when the position is the top layer.
  std::int64_t SliceLayer(float v, float& fz) const {
    const float pz = Depth(v, 1.0f);
    std::int64_t z0 = static_cast<std::int64_t>(pz);
    fz = pz - static_cast<float>(z0);
    if (z0 > gd - 2) {
      z0 = gd - 2;
      fz = 1.0f;
    }
    return z0;
  }
};

// One blur step over a run of cells: 0.25 previous + 0.5 cell + 0.25 next,
// four lanes at a time, then one by one.
void Mix(const float* p, const float* c, const float* n, float* o, std::ptrdiff_t count) {
  const __m128 wp = _mm_set1_ps(kPrevious);
  const __m128 wc = _mm_set1_ps(kCentre);
  const __m128 wn = _mm_set1_ps(kNext);
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 sum = _mm_add_ps(_mm_mul_ps(wp, _mm_loadu_ps(p + i)), _mm_mul_ps(wc, _mm_loadu_ps(c + i)));
    _mm_storeu_ps(o + i, _mm_add_ps(sum, _mm_mul_ps(wn, _mm_loadu_ps(n + i))));
  }
  for (; i < count; ++i) o[i] = kPrevious * p[i] + kCentre * c[i] + kNext * n[i];
}

// The same with eight lanes.
__attribute__((target("avx2,fma"))) void MixAvx2(const float* p, const float* c, const float* n, float* o,
                                                std::ptrdiff_t count) {
  const __m256 wp = _mm256_set1_ps(kPrevious);
  const __m256 wc = _mm256_set1_ps(kCentre);
  const __m256 wn = _mm256_set1_ps(kNext);
  std::ptrdiff_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 sum =
        _mm256_add_ps(_mm256_mul_ps(wp, _mm256_loadu_ps(p + i)), _mm256_mul_ps(wc, _mm256_loadu_ps(c + i)));
    _mm256_storeu_ps(o + i, _mm256_add_ps(sum, _mm256_mul_ps(wn, _mm256_loadu_ps(n + i))));
  }
  // The tail runs legacy SSE code: clear the upper halves first (the
  // compiler leaves them dirty across calls within this file, and every SSE
  // instruction afterwards pays for it on this thread).
  _mm256_zeroupper();
  Mix(p + i, c + i, n + i, o + i, count - i);
}

using MixFn = void (*)(const float*, const float*, const float*, float*, std::ptrdiff_t);

// The grid of gh x gw x gd cells of C floats (C - 1 sums and a count), one
// slab (a y of the grid: gd layers of gw cells, cell (x, z) at z gw + x) at a
// time. Image rows go to the slabs in order and read them back in order, so
// the grid never exists whole: slabs are splatted into a ring of four, each
// is blurred as soon as the splatted slabs around it are complete, into a
// ring of two from which the rows are sliced. All of it stays in the cache,
// and nothing the size of the grid is allocated. The result is the one of
// three whole-grid passes over interior cells: y from the splatted grid into
// a second grid whose outer layer is 0, x back into the splatted grid (whose
// outer layer keeps its samples), and the value axis into the second grid,
// which is then normalised.
template <int C>
class GridSlabs {
 public:
  explicit GridSlabs(const GridGeometry& g)
      : g(g),
        slabFloats(SlabFloats(g)),
        work(static_cast<int>(AlignedAlloc::ByteCount(8 * slabFloats, sizeof(float)) / sizeof(float))),
        mix(detail::KernelsMayUseAvx2Fma() ? MixAvx2 : Mix) {
    // The blur's two scratch slabs keep their outer cells at 0.
    std::memset(Scratch(0), 0, sizeof(float) * static_cast<size_t>(2 * slabFloats));
  }

  std::ptrdiff_t LayerFloats() const { return g.gw * C; }

  // The splatting slab s, cleared on first use. Slabs are used in order, and
  // s may be at most three slabs past the last one blurred.
  float* Splat(std::int64_t s) {
    while (cleared <= s) {
      std::memset(SplatRing(cleared), 0, sizeof(float) * static_cast<size_t>(slabFloats));
      ++cleared;
    }
    return SplatRing(s);
  }

  // The last slab blurred so far (0 before the first).
  std::int64_t Blurred() const { return blurred; }
  const float* Result(std::int64_t s) const { return work.Ptr() + (4 + s % 2) * slabFloats; }

  // Blurs and normalises the next slab.
  void BlurNext() {
    const std::int64_t s = ++blurred;
    const float* prev = Splat(s - 1);
    const float* cur = Splat(s);
    const float* next = Splat(s + 1);
    float* along = Scratch(0);
    float* across = Scratch(1);
    float* out = work.Ptr() + (4 + s % 2) * slabFloats;
    const std::ptrdiff_t run = (g.gw - 2) * C;  // the interior cells of a layer
    const std::ptrdiff_t layer = LayerFloats();
    for (std::int64_t z = 1; z + 1 < g.gd; ++z) {
      const std::ptrdiff_t first = z * layer + C;
      mix(prev + first, cur + first, next + first, along + first, run);
    }
    // The value axis reads the outer layers of the x pass's grid, which are
    // the splatted samples themselves (its outer columns it does not read).
    std::memcpy(across, cur, sizeof(float) * static_cast<size_t>(layer));
    std::memcpy(across + (g.gd - 1) * layer, cur + (g.gd - 1) * layer, sizeof(float) * static_cast<size_t>(layer));
    for (std::int64_t z = 1; z + 1 < g.gd; ++z) {
      const std::ptrdiff_t first = z * layer + C;
      mix(along + first - C, along + first, along + first + C, across + first, run);
    }
    // The outer cells of the result are 0; the others are all written.
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(layer));
    std::memset(out + (g.gd - 1) * layer, 0, sizeof(float) * static_cast<size_t>(layer));
    for (std::int64_t z = 1; z + 1 < g.gd; ++z) {
      const std::ptrdiff_t first = z * layer + C;
      std::memset(out + first - C, 0, sizeof(float) * C);
      std::memset(out + first + run, 0, sizeof(float) * C);
      mix(across + first - layer, across + first, across + first + layer, out + first, run);
      Normalise(out + first, run / C);
    }
  }

 private:
  // gw x gd x C floats; std::bad_alloc when the product overflows 64 bits or
  // the eight slabs would take 2^31 bytes or more.
  static std::int64_t SlabFloats(const GridGeometry& g) {
    std::int64_t n = 0;
    if (__builtin_mul_overflow(g.gw, g.gd, &n) || __builtin_mul_overflow(n, std::int64_t{8 * C}, &n)) {
      throw std::bad_alloc();
    }
    AlignedAlloc::ByteCount(n, sizeof(float));
    return n / 8;
  }
  float* SplatRing(std::int64_t s) { return work.Ptr() + (s % 4) * slabFloats; }
  float* Scratch(int i) { return work.Ptr() + (6 + i) * slabFloats; }

  // Single channel: a cell with a positive count becomes (sum / count, 1).
  // Colour: all four lanes times 1 / (count + 0.0001). Two single-channel
  // cells or one colour cell per vector, with the scalar operations' results.
  static void Normalise(float* cell, std::ptrdiff_t count) {
    const __m128 one = _mm_set1_ps(1.0f);
    if constexpr (C == 2) {
      std::ptrdiff_t i = 0;
      for (; i + 2 <= count; i += 2, cell += 4) {
        const __m128 v = _mm_loadu_ps(cell);
        const __m128 counts = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 positive = _mm_cmpgt_ps(counts, _mm_setzero_ps());
        // (sum / count, 1) in each cell, then kept only where the count is
        // positive.
        const __m128 quotient = _mm_div_ps(v, counts);
        const __m128 normalised = _mm_shuffle_ps(_mm_unpacklo_ps(quotient, one), _mm_unpackhi_ps(quotient, one),
                                                 _MM_SHUFFLE(1, 0, 1, 0));
        _mm_storeu_ps(cell, _mm_or_ps(_mm_and_ps(positive, normalised), _mm_andnot_ps(positive, v)));
      }
      for (; i < count; ++i, cell += 2) {
        if (cell[1] > 0.0f) {
          cell[0] = cell[0] / cell[1];
          cell[1] = 1.0f;
        }
      }
    } else {
      const __m128 bias = _mm_set1_ps(kCountBias);
      for (std::ptrdiff_t i = 0; i < count; ++i, cell += 4) {
        const __m128 v = _mm_loadu_ps(cell);
        const __m128 r = _mm_div_ps(one, _mm_add_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), bias));
        _mm_storeu_ps(cell, _mm_mul_ps(v, r));
      }
    }
  }

  GridGeometry g;
  std::int64_t slabFloats;
  AlignedBuffer<float> work;  // four splatting slabs, two results, two scratch slabs
  MixFn mix;
  std::int64_t cleared = 0;   // splatting slabs [0, cleared) have been cleared
  std::int64_t blurred = 0;
};

// Splats every row, in order, and slices each row as soon as the two slabs
// it reads are blurred. A row is sliced only after it has been splatted, and
// no row is splatted after it was sliced, so the images may share pixels.
template <int C, class SplatRow, class SliceRow>
void RunGrid(const GridGeometry& g, GridSlabs<C>& slabs, int height, SplatRow splatRow, SliceRow sliceRow,
             IThreadStatus& status) {
  int splatted = 0;
  int sliced = 0;
  auto sliceReady = [&] {
    while (sliced < splatted) {
      float fy;
      const std::int64_t y0 = g.SliceSlab(sliced, fy);
      if (y0 + 1 > slabs.Blurred()) return;
      status.CheckCanceled();
      sliceRow(sliced, slabs.Result(y0), slabs.Result(y0 + 1), fy);
      ++sliced;
    }
  };
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const std::int64_t s = g.SplatSlab(y);
    // Slabs below s - 1 are complete: blur those whose neighbours are.
    while (slabs.Blurred() < s - 2) {
      slabs.BlurNext();
      sliceReady();
    }
    splatRow(y, slabs.Splat(s));
    ++splatted;
  }
  while (slabs.Blurred() < g.gh - 2) {
    status.CheckCanceled();
    slabs.BlurNext();
    sliceReady();
  }
}

// Per column: the cell along x for splatting, and the lower cell and the
// fraction toward the next for slicing.
struct Columns {
  std::vector<std::int64_t> splat;
  std::vector<std::int64_t> lower;
  std::vector<float> fraction;
  // lower[x] as a float offset into a layer of single-channel cells; layers
  // are far below 2^31 floats, since the slabs are.
  std::vector<std::int32_t> lowerOffset;

  Columns(int width, float a) : splat(width), lower(width), fraction(width), lowerOffset(width) {
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) * a;
      splat[x] = static_cast<std::int64_t>(fx + 0.5f + 2.0f);
      const float p = fx + 2.0f;
      lower[x] = static_cast<std::int64_t>(p);
      fraction[x] = p - static_cast<float>(lower[x]);
      lowerOffset[x] = static_cast<std::int32_t>(lower[x] * 2);
    }
  }
};

// Slices pixels [from, to) of one row of the single-channel grid from the
// slabs below and above it, fy the fraction toward the upper one.
void SliceRow(const GridGeometry& g, const Columns& columns, const float* lower, const float* upper, float fy,
              const float* steer, float* out, int from, int to) {
  const std::ptrdiff_t dx = 2;
  const std::ptrdiff_t dz = g.gw * 2;
  for (int x = from; x < to; ++x) {
    float fz;
    const std::int64_t z0 = g.SliceLayer(steer[x], fz);
    const float fx = columns.fraction[x];
    const std::ptrdiff_t cell = columns.lowerOffset[x] + z0 * dz;
    const float* c = lower + cell;
    const float* d = upper + cell;
    const float l00 = c[0] * (1 - fz) + c[dz] * fz;
    const float l01 = c[dx] * (1 - fz) + c[dx + dz] * fz;
    const float l10 = d[0] * (1 - fz) + d[dz] * fz;
    const float l11 = d[dx] * (1 - fz) + d[dx + dz] * fz;
    const float l0 = l00 * (1 - fx) + l01 * fx;
    const float l1 = l10 * (1 - fx) + l11 * fx;
    out[x] = l0 * (1 - fy) + l1 * fy;
  }
}

using SliceRowFn = void (*)(const GridGeometry&, const Columns&, const float*, const float*, float, const float*,
                            float*, int, int);

// The same arithmetic on eight pixels at a time, with the eight cells of
// each gathered; the results agree up to rounding (the compiler may fuse a
// product and a sum).
__attribute__((target("avx2,fma"))) void SliceRowAvx2(const GridGeometry& g, const Columns& columns,
                                                     const float* lower, const float* upper, float fy,
                                                     const float* steer, float* out, int from, int to) {
  const int dx = 2;
  const int dz = static_cast<int>(g.gw * 2);
  const __m256i layer = _mm256_set1_epi32(dz);
  const __m256 lo = _mm256_set1_ps(g.rangeMin);
  const __m256 hi = _mm256_set1_ps(g.rangeMax);
  const __m256 b = _mm256_set1_ps(g.b);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(static_cast<float>(g.gd - 1));
  const __m256i lastPair = _mm256_set1_epi32(static_cast<int>(g.gd - 2));
  const __m256 vfy = _mm256_set1_ps(fy);
  const __m256 gy = _mm256_sub_ps(one, vfy);
  int x = from;
  for (; x + 8 <= to; x += 8) {
    // SliceLayer: the value clamped into the range (NaN to its minimum), the
    // position limited to [0, gd - 1], the top pair for the top layer.
    const __m256 v = _mm256_loadu_ps(steer + x);
    const __m256 above = _mm256_cmp_ps(v, lo, _CMP_GT_OQ);
    const __m256 clamped = _mm256_blendv_ps(lo, _mm256_min_ps(v, hi), above);
    __m256 pz = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(clamped, lo), b), one);
    pz = _mm256_blendv_ps(zero, pz, _mm256_cmp_ps(pz, zero, _CMP_GT_OQ));
    pz = _mm256_blendv_ps(top, pz, _mm256_cmp_ps(pz, top, _CMP_LT_OQ));
    __m256i z0 = _mm256_cvttps_epi32(pz);
    __m256 fz = _mm256_sub_ps(pz, _mm256_cvtepi32_ps(z0));
    const __m256i past = _mm256_cmpgt_epi32(z0, lastPair);
    z0 = _mm256_blendv_epi8(z0, lastPair, past);
    fz = _mm256_blendv_ps(fz, one, _mm256_castsi256_ps(past));
    const __m256 gz = _mm256_sub_ps(one, fz);
    const __m256 fx = _mm256_loadu_ps(columns.fraction.data() + x);
    const __m256 gx = _mm256_sub_ps(one, fx);
    const __m256i index = _mm256_add_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.lowerOffset.data() + x)), _mm256_mullo_epi32(z0, layer));
#define LFE_AT(base, offset) _mm256_i32gather_ps((base) + (offset), index, 4)
#define LFE_LERP(a, c, wa, wc) _mm256_add_ps(_mm256_mul_ps(a, wa), _mm256_mul_ps(c, wc))
    const __m256 l00 = LFE_LERP(LFE_AT(lower, 0), LFE_AT(lower, dz), gz, fz);
    const __m256 l01 = LFE_LERP(LFE_AT(lower, dx), LFE_AT(lower, dx + dz), gz, fz);
    const __m256 l10 = LFE_LERP(LFE_AT(upper, 0), LFE_AT(upper, dz), gz, fz);
    const __m256 l11 = LFE_LERP(LFE_AT(upper, dx), LFE_AT(upper, dx + dz), gz, fz);
    const __m256 l0 = LFE_LERP(l00, l01, gx, fx);
    const __m256 l1 = LFE_LERP(l10, l11, gx, fx);
    _mm256_storeu_ps(out + x, LFE_LERP(l0, l1, gy, vfy));
#undef LFE_AT
#undef LFE_LERP
  }
  _mm256_zeroupper();  // the tail is legacy SSE code
  SliceRow(g, columns, lower, upper, fy, steer, out, x, to);
}

// The single-channel grid: each pixel adds (value, 1) at its steering value,
// and reads back the interpolated normalised value.
void FilterSingle(const GridGeometry& g, const Image<Color1<float>>& src, const Image<Color1<float>>& guide,
                  Image<Color1<float>>& dst, IThreadStatus& status) {
  const int width = src.Width();
  const Columns columns(width, g.a);
  const SliceRowFn slice = detail::KernelsMayUseAvx2Fma() ? SliceRowAvx2 : SliceRow;
  const std::ptrdiff_t layer = g.gw * 2;
  GridSlabs<2> slabs(g);
  RunGrid<2>(
      g, slabs, src.Height(),
      [&](int y, float* slab) {
        const Color1<float>* in = src.Row(y);
        const Color1<float>* steer = guide.Row(y);
        for (int x = 0; x < width; ++x) {
          float* cell = slab + g.SplatLayer(steer[x].v) * layer + columns.splat[x] * 2;
          cell[0] += in[x].v;
          cell[1] += 1.0f;
        }
      },
      [&](int y, const float* lower, const float* upper, float fy) {
        slice(g, columns, lower, upper, fy, &guide.Row(y)->v, &dst.Row(y)->v, 0, width);
      },
      status);
}

// The colour grid on a YUV image in place: Y steers, each pixel adds (Y, U,
// V, 1) and reads back all four interpolated normalised lanes.
void FilterColour(const GridGeometry& g, GridSlabs<4>& slabs, Image<Color4<float>>& image, int width, int height,
                  IThreadStatus& status) {
  const Columns columns(width, g.a);
  const std::ptrdiff_t dx = 4;
  const std::ptrdiff_t dz = g.gw * 4;
  RunGrid<4>(
      g, slabs, height,
      [&](int y, float* slab) {
        const Color4<float>* in = image.Row(y);
        for (int x = 0; x < width; ++x) {
          float* cell = slab + g.SplatLayer(in[x][0]) * dz + columns.splat[x] * 4;
          cell[0] += in[x][0];
          cell[1] += in[x][1];
          cell[2] += in[x][2];
          cell[3] += 1.0f;
        }
      },
      [&](int y, const float* lower, const float* upper, float fy) {
        Color4<float>* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
          float fz;
          const std::int64_t z0 = g.SliceLayer(row[x][0], fz);
          const float fx = columns.fraction[x];
          const std::ptrdiff_t cell = z0 * dz + columns.lower[x] * 4;
          const float* c = lower + cell;
          const float* d = upper + cell;
          const float w000 = (1 - fy) * (1 - fx) * (1 - fz);
          const float w001 = (1 - fy) * (1 - fx) * fz;
          const float w010 = (1 - fy) * fx * (1 - fz);
          const float w011 = (1 - fy) * fx * fz;
          const float w100 = fy * (1 - fx) * (1 - fz);
          const float w101 = fy * (1 - fx) * fz;
          const float w110 = fy * fx * (1 - fz);
          const float w111 = fy * fx * fz;
          Color4<float> out;
          for (int k = 0; k < 4; ++k) {
            out[k] = c[k] * w000 + c[dz + k] * w001 + c[dx + k] * w010 + c[dx + dz + k] * w011 + d[k] * w100 +
                     d[dz + k] * w101 + d[dx + k] * w110 + d[dx + dz + k] * w111;
          }
          row[x] = out;
        }
      },
      status);
}

}  // namespace

BilaterallyFilterImageLargeKernel::BilaterallyFilterImageLargeKernel(const BilateralFilter& filter, float rangeMin,
                                                                     float rangeMax)
    : sigmaS(GaussianStd(filter.SpatialFilterY())),
      sigmaR(GaussianStd(filter.RangeFilterY())),
      rangeMin(rangeMin),
      rangeMax(rangeMax),
      supportWidth(std::max(0, filter.SpatialFilterY().DomainI().Width())) {
  descriptor.reset(filter.Clone());
}

BilaterallyFilterImageLargeKernel::BilaterallyFilterImageLargeKernel(BilaterallyFilterImageLargeKernel&& other) noexcept
    : ISpatialSupport(other),
      descriptor(std::move(other.descriptor)),
      sigmaS(other.sigmaS),
      sigmaR(other.sigmaR),
      rangeMin(other.rangeMin),
      rangeMax(other.rangeMax),
      supportWidth(other.supportWidth) {}

BilaterallyFilterImageLargeKernel& BilaterallyFilterImageLargeKernel::operator=(
    BilaterallyFilterImageLargeKernel&& other) noexcept {
  if (this != &other) {
    descriptor = std::move(other.descriptor);
    sigmaS = other.sigmaS;
    sigmaR = other.sigmaR;
    rangeMin = other.rangeMin;
    rangeMax = other.rangeMax;
    supportWidth = other.supportWidth;
  }
  return *this;
}

BilaterallyFilterImageLargeKernel::~BilaterallyFilterImageLargeKernel() = default;

int BilaterallyFilterImageLargeKernel::SupportWidth() const { return supportWidth; }

BilaterallyFilterImageLargeKernel::GridSize BilaterallyFilterImageLargeKernel::GridSizeFor(int width,
                                                                                         int height) const {
  const float a = 1.0f / sigmaS;
  const float b = 1.0f / sigmaR;
  return GridSize{std::int64_t{detail::TruncateToInt(static_cast<float>(height - 1) * a)} + 5,
                  std::int64_t{detail::TruncateToInt(static_cast<float>(width - 1) * a)} + 5,
                  std::int64_t{detail::TruncateToInt((rangeMax - rangeMin) * b)} + 3};
}

namespace {

GridGeometry Geometry(const BilaterallyFilterImageLargeKernel::GridSize& s, float sigmaS, float sigmaR,
                      float rangeMin, float rangeMax) {
  return GridGeometry{s.height, s.width, s.depth, 1.0f / sigmaS, 1.0f / sigmaR, rangeMin, rangeMax};
}

}  // namespace

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                                   IThreadStatus& status) const {
  (*this)(src, src, dst, status);
}

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color1<float>>& src, const Image<Color1<float>>& guide,
                                                   Image<Color1<float>>& dst, IThreadStatus& status) const {
  if (!descriptor) Throw(Msg::kInvalidFilterSetting0097);
  const int width = src.Width();
  const int height = src.Height();
  if (guide.Width() < width || guide.Height() < height || dst.Width() < width || dst.Height() < height) {
    Throw(Msg::kBufferSizeMismatch0010);
  }
  if (width <= 0 || height <= 0) return;
  FilterSingle(Geometry(GridSizeFor(width, height), sigmaS, sigmaR, rangeMin, rangeMax), src, guide, dst, status);
}

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                   IThreadStatus& status) const {
  if (!descriptor) Throw(Msg::kInvalidFilterSetting0097);
  const int width = src.Width();
  const int height = src.Height();
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);
  if (width <= 0 || height <= 0) return;
  const GridGeometry g = Geometry(GridSizeFor(width, height), sigmaS, sigmaR, rangeMin, rangeMax);
  GridSlabs<4> slabs(g);  // allocated, or refused, before dst is written
  const TransformImageColorspace toYuv(ColorspaceTransformation::RGBtoYUV());
  toYuv(src, dst, status);
  FilterColour(g, slabs, dst, width, height, status);
  const TransformImageColorspace toRgb(ColorspaceTransformation::YUVtoRGB());
  toRgb(dst, dst, status);
}

}  // namespace LFE
