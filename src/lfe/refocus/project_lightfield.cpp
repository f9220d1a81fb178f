#include "lfe/refocus/project_lightfield.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

using RefocusDetail::AddScaled;
using RefocusDetail::kApertureCells;

// The tile's region, joined by the one that the shift brings into it.
OutputRegion SourceRegion(const SizeI& outputSize, int x0, int y0, const SizeI& tile, float shiftX, float shiftY) {
  RectangleI rect(x0, y0, tile.width, tile.height);
  if (!Mathx::FloatNearEquals(shiftX, 0.0f) || !Mathx::FloatNearEquals(shiftY, 0.0f)) {
    rect = rect.Union(RefocusDetail::ShiftedSource(outputSize, rect, shiftX, shiftY));
  }
  return OutputRegion(outputSize, rect);
}

// The prefilter's separable footprint around X' (tile pixels) along one
// axis of `size` pixels: pixels trunc(max(X' + s0, 0)) up to
// trunc(min(X' + s1, size)), end exclusive; false when empty or when X' is
// not finite.
bool KernelSpan(float centre, const SpanI& domain, int size, int& first, int& stop) {
  const float lo = centre + static_cast<float>(domain.Start());
  const float hi = centre + static_cast<float>(domain.End());
  const auto limit = static_cast<float>(size);
  if (!(hi > 0.0f && lo < limit)) return false;
  first = static_cast<int>(std::max(lo, 0.0f));
  stop = static_cast<int>(std::min(hi, limit));
  return first < stop;
}

// The bilinear projection without sub-sampling, eight chunks of source rows
// at a time: each vector lane walks one chunk (the same float steps as
// MapNextX, and with a geometry error table the same changes of correction
// as the scalar walk), takes the aperture weight and the landing and
// prepares the splat; the splats then follow in walk order, so that every
// output pixel sums the same terms in the same order as the scalar walk.
constexpr int kWideLanes = 8;

// One chunk of a source row: the walk steps from column begin - 1, whose
// mapped point it starts from, and visits the columns first..stop - 1.
struct ChunkJob {
  const Color4<float>* row;
  int begin, first, stop;
  float mu, mv, su, sv;  // microlens-aligned and sensor-aligned offsets
  int i, j;              // disk indices
  // With a table: the disk centre's sensor-aligned x, the walked table
  // row's first float and the correction of the current cell.
  float sx;
  int tableRow;
  float dx, dy;
};

// The aperture raster as one weight and, per raster row, the span of
// columns that take it, where every row's positive cells are one run of the
// same value (a circular aperture): 1 KB that stays in the nearest cache,
// where the raster's 256 KB competes with the light field and the tile for
// the second-level cache and each sample's lookup waits for it. Cells that
// are not positive drop their samples, whatever their value, so the spans
// keep exactly the samples the raster keeps, with the same weight.
struct ApertureSpans {
  float weight = 0;
  // Per row: the first column less one in the low 16 bits, the last column
  // plus one in the high 16 bits (signed), so that a column is in the span
  // when it lies strictly between them; an empty row holds 0 and 0.
  alignas(32) std::int32_t rows[kApertureCells] = {};

  // False when the raster has another shape (or size).
  bool Build(const Image<Color1<float>>& cells) {
    if (cells.Width() != kApertureCells || cells.Height() != kApertureCells) return false;
    bool any = false;
    for (int r = 0; r < kApertureCells; ++r) {
      const Color1<float>* row = cells.Row(r);
      int first = 0;
      while (first < kApertureCells && !(row[first].v > 0.0f)) ++first;
      int last = first;
      while (last + 1 < kApertureCells && row[last + 1].v > 0.0f) ++last;
      for (int c = last + 1; c < kApertureCells; ++c) {
        if (row[c].v > 0.0f) return false;
      }
      if (first == kApertureCells) {
        rows[r] = 0;
        continue;
      }
      for (int c = first; c <= last; ++c) {
        if (!any) {
          weight = row[c].v;
          any = true;
        }
        if (std::memcmp(&row[c].v, &weight, sizeof weight) != 0) return false;
      }
      rows[r] = static_cast<std::int32_t>(static_cast<std::uint32_t>(first - 1) & 0xffffu) |
                static_cast<std::int32_t>(static_cast<std::uint32_t>(last + 1) << 16);
    }
    return true;
  }
};

struct WideSetup {
  // The four steps of MapNextX, component by component (lanes 4..7 unused).
  alignas(32) float stepMu[kWideLanes], stepMv[kWideLanes], stepSu[kWideLanes], stepSv[kWideLanes];
  alignas(32) int stepI[kWideLanes], stepJ[kWideLanes];
  alignas(32) float stepSx[kWideLanes];
  // The geometry error table as floats (dx, dy per cell), its width and
  // column offset of the cell lookup, and the lattice rotation's cosine and
  // sine; null table without correction.
  const float* table = nullptr;
  float tableWidth, tableOffset, lastColumn, cosine, sine;
  const float* cells;
  int cellStride;
  // The aperture raster as spans, when it has that shape: then `cells` is
  // not read.
  const ApertureSpans* spans = nullptr;
  float xi, xj, yi, yj, kx, ky, cx, cy;  // the landing, as in the scalar form
  Image<Color4<float>>* out;
  int originX, originY;
};

// Per prepared sample: the pixel offset of its 2x2 footprint inside the
// tile, kDropped, or kEdge for a footprint the tile cuts (splatted from X, Y
// by the scalar splat).
constexpr int kDropped = -1;
constexpr int kEdge = -2;

LFE_AVX2_BEGIN

inline __m256i LoadInts(const int* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// Pixels move one at a time: a 256-bit access straddling the pixels of an
// earlier 128-bit store would wait for that store to retire.
inline __m128 LoadPixel(const Color4<float>* p) { return _mm_loadu_ps(&(*p)[0]); }
inline void StorePixel(Color4<float>* p, __m128 v) { _mm_storeu_ps(&(*p)[0], v); }
inline void StoreFootprint(Color4<float>* p, int stride, __m256 upper, __m256 lower) {
  StorePixel(p, _mm256_castps256_ps128(upper));
  StorePixel(p + 1, _mm256_extractf128_ps(upper, 1));
  StorePixel(p + stride, _mm256_castps256_ps128(lower));
  StorePixel(p + stride + 1, _mm256_extractf128_ps(lower, 1));
}

template <bool kCorrect, bool kSpans>
void SplatChunksAvx2(const WideSetup& s, const ChunkJob* jobs, int count) {
  constexpr int kSlots = RefocusDetail::kChunkColumns * kWideLanes;
  alignas(32) int offsets[kSlots];
  alignas(32) float weight[kSlots], w00[kSlots], w10[kSlots], w01[kSlots], w11[kSlots], landX[kSlots],
      landY[kSlots];
  alignas(32) float mu0[kWideLanes] = {}, mv0[kWideLanes] = {}, su0[kWideLanes] = {}, sv0[kWideLanes] = {};
  alignas(32) int i0[kWideLanes] = {}, j0[kWideLanes] = {}, begin0[kWideLanes] = {}, first0[kWideLanes] = {},
                  stop0[kWideLanes] = {}, row0[kWideLanes] = {};
  alignas(32) float sx0[kWideLanes] = {}, dx0[kWideLanes] = {}, dy0[kWideLanes] = {};
  int steps = 0;
  for (int k = 0; k < count; ++k) {
    const ChunkJob& job = jobs[k];
    mu0[k] = job.mu;
    mv0[k] = job.mv;
    su0[k] = job.su;
    sv0[k] = job.sv;
    i0[k] = job.i;
    j0[k] = job.j;
    begin0[k] = job.begin;
    first0[k] = job.first - 1;
    stop0[k] = job.stop;
    if constexpr (kCorrect) {
      sx0[k] = job.sx;
      row0[k] = job.tableRow;
      dx0[k] = job.dx;
      dy0[k] = job.dy;
    }
    steps = std::max(steps, job.stop - job.begin);
  }
  __m256 mu = _mm256_load_ps(mu0), mv = _mm256_load_ps(mv0), su = _mm256_load_ps(su0), sv = _mm256_load_ps(sv0);
  __m256i di = LoadInts(i0), dj = LoadInts(j0);
  const __m256i begin = LoadInts(begin0), firstLess1 = LoadInts(first0), stop = LoadInts(stop0);
  const __m256 stepMu = _mm256_load_ps(s.stepMu), stepMv = _mm256_load_ps(s.stepMv);
  const __m256 stepSu = _mm256_load_ps(s.stepSu), stepSv = _mm256_load_ps(s.stepSv);
  const __m256i stepI = LoadInts(s.stepI), stepJ = LoadInts(s.stepJ);
  // The correction's lanes. A column of -1 makes every lane look its cell
  // up at the first step, as the scalar walk compares cells at every step.
  __m256 sx = _mm256_load_ps(sx0), curDx = _mm256_load_ps(dx0), curDy = _mm256_load_ps(dy0);
  const __m256i tableRow = LoadInts(row0);
  __m256i column = _mm256_set1_epi32(-1);
  const __m256 stepSx = _mm256_load_ps(s.stepSx);
  const __m256 tableWidth = _mm256_set1_ps(kCorrect ? s.tableWidth : 0.0f);
  const __m256 tableOffset = _mm256_set1_ps(kCorrect ? s.tableOffset : 0.0f);
  const __m256 lastColumn = _mm256_set1_ps(kCorrect ? s.lastColumn : 0.0f);
  const __m256 cosine = _mm256_set1_ps(kCorrect ? s.cosine : 0.0f), sine = _mm256_set1_ps(kCorrect ? s.sine : 0.0f);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 q = _mm256_set1_ps(kHexQ);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 cellScale = _mm256_set1_ps(static_cast<float>(RefocusDetail::kApertureCells - 1) * 0.5f);
  const __m256 cellLimit = _mm256_set1_ps(static_cast<float>(RefocusDetail::kApertureCells));
  const __m256i cellStride = _mm256_set1_epi32(s.cellStride);
  const __m256 spanWeight = _mm256_set1_ps(kSpans ? s.spans->weight : 0.0f);
  const std::int32_t* spanRows = kSpans ? s.spans->rows : nullptr;
  const __m256 xi = _mm256_set1_ps(s.xi), xj = _mm256_set1_ps(s.xj), kx = _mm256_set1_ps(s.kx),
               cx = _mm256_set1_ps(s.cx);
  const __m256 yi = _mm256_set1_ps(s.yi), yj = _mm256_set1_ps(s.yj), ky = _mm256_set1_ps(s.ky),
               cy = _mm256_set1_ps(s.cy);
  const int w = s.out->Width();
  const int h = s.out->Height();
  const auto left = static_cast<float>(s.originX);
  const auto top = static_cast<float>(s.originY);
  const __m256 loX = _mm256_set1_ps(left - 1.0f), hiX = _mm256_set1_ps(left + static_cast<float>(w));
  const __m256 loY = _mm256_set1_ps(top - 1.0f), hiY = _mm256_set1_ps(top + static_cast<float>(h));
  const __m256i originX = _mm256_set1_epi32(s.originX), originY = _mm256_set1_epi32(s.originY);
  const __m256i minus1 = _mm256_set1_epi32(-1), oneI = _mm256_set1_epi32(1);
  const __m256i lastX = _mm256_set1_epi32(w - 1), lastY = _mm256_set1_epi32(h - 1);
  const __m256i outStride = _mm256_set1_epi32(s.out->Stride());
  const __m256i dropped = _mm256_set1_epi32(kDropped), edge = _mm256_set1_epi32(kEdge);
  const __m256i index1 = _mm256_set1_epi32(1), index2 = _mm256_set1_epi32(2), index3 = _mm256_set1_epi32(3);
  // The splats read the batch's pixels after this loop: they are fetched
  // meanwhile, a cache line (four pixels) per lane every fourth step.
  // Addresses as integers: a short chunk's lane runs past its row's end,
  // where a prefetch is harmless but a pointer would not be.
  std::uintptr_t pixels[kWideLanes];
  for (int k = 0; k < count; ++k) pixels[k] = reinterpret_cast<std::uintptr_t>(jobs[k].row + jobs[k].begin);
  const __m256 stayMu = _mm256_set1_ps(s.stepMu[0]), stayMv = _mm256_set1_ps(s.stepMv[0]);
  for (int t = 0; t < steps; ++t) {
    if ((t & 3) == 0) {
      for (int k = 0; k < count; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(pixels[k] + static_cast<std::uintptr_t>(t) * sizeof(Color4<float>)),
                     _MM_HINT_T0);
      }
    }
    // MapNextX: index 0 while the point stays in its disk, else the disk
    // it enters.
    const __m256 u = _mm256_add_ps(mu, stayMu);
    const __m256 v = _mm256_add_ps(mv, stayMv);
    const __m256 av = _mm256_and_ps(v, absMask);
    const __m256 qu = _mm256_mul_ps(q, u);
    const __m256 stays = _mm256_or_ps(
        _mm256_cmp_ps(u, zero, _CMP_LE_OQ),
        _mm256_and_ps(_mm256_cmp_ps(u, half, _CMP_LE_OQ), _mm256_cmp_ps(av, _mm256_sub_ps(q, qu), _CMP_LE_OQ)));
    __m256i index = _mm256_blendv_epi8(index1, index3, _mm256_castps_si256(_mm256_cmp_ps(v, zero, _CMP_GT_OQ)));
    index = _mm256_blendv_epi8(index, index2, _mm256_castps_si256(_mm256_cmp_ps(av, qu, _CMP_LT_OQ)));
    index = _mm256_andnot_si256(_mm256_castps_si256(stays), index);
    mu = _mm256_add_ps(mu, _mm256_permutevar8x32_ps(stepMu, index));
    mv = _mm256_add_ps(mv, _mm256_permutevar8x32_ps(stepMv, index));
    su = _mm256_add_ps(su, _mm256_permutevar8x32_ps(stepSu, index));
    sv = _mm256_add_ps(sv, _mm256_permutevar8x32_ps(stepSv, index));
    di = _mm256_add_epi32(di, _mm256_permutevar8x32_epi32(stepI, index));
    dj = _mm256_add_epi32(dj, _mm256_permutevar8x32_epi32(stepJ, index));
    if constexpr (kCorrect) {
      // The table's cell of the disk centre's x, clamped as the lookup
      // clamps it (NaN to 0). The cells are a disk or more wide, so most
      // steps leave every lane in its cell and skip the lookup: a cell
      // looked up again would give no change either.
      sx = _mm256_add_ps(sx, _mm256_permutevar8x32_ps(stepSx, index));
      __m256 cellF = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(tableWidth, sx), tableOffset));
      cellF = _mm256_min_ps(_mm256_and_ps(cellF, _mm256_cmp_ps(cellF, zero, _CMP_GT_OQ)), lastColumn);
      const __m256i cellColumn = _mm256_cvttps_epi32(cellF);
      if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(cellColumn, column))) != 0xff) [[unlikely]] {
        column = cellColumn;
        const __m256i at = _mm256_add_epi32(tableRow, _mm256_slli_epi32(cellColumn, 1));
        const __m256 cellDx = _mm256_i32gather_ps(s.table, at, 4);
        const __m256 cellDy = _mm256_i32gather_ps(s.table + 1, at, 4);
        const __m256 changeX = _mm256_sub_ps(cellDx, curDx);
        const __m256 changeY = _mm256_sub_ps(cellDy, curDy);
        curDx = cellDx;
        curDy = cellDy;
        const __m256 changed =
            _mm256_or_ps(_mm256_cmp_ps(changeX, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(changeY, zero, _CMP_NEQ_UQ));
        const __m256 rdx = _mm256_sub_ps(_mm256_mul_ps(cosine, changeX), _mm256_mul_ps(sine, changeY));
        const __m256 rdy = _mm256_add_ps(_mm256_mul_ps(sine, changeX), _mm256_mul_ps(cosine, changeY));
        mu = _mm256_sub_ps(mu, _mm256_and_ps(changeX, changed));
        mv = _mm256_sub_ps(mv, _mm256_and_ps(changeY, changed));
        su = _mm256_sub_ps(su, _mm256_and_ps(rdx, changed));
        sv = _mm256_sub_ps(sv, _mm256_and_ps(rdy, changed));
      }
    }

    const __m256i x = _mm256_add_epi32(begin, _mm256_set1_epi32(t));
    const __m256i visit = _mm256_and_si256(_mm256_cmpgt_epi32(stop, x), _mm256_cmpgt_epi32(x, firstLess1));

    // The aperture cell, compared in float before converting.
    const __m256 fu = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(su, one), cellScale), half);
    const __m256 fv = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(sv, one), cellScale), half);
    const __m256 inGrid = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(fu, zero, _CMP_GE_OQ), _mm256_cmp_ps(fu, cellLimit, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(fv, zero, _CMP_GE_OQ), _mm256_cmp_ps(fv, cellLimit, _CMP_LT_OQ)));
    __m256 a;
    if constexpr (kSpans) {
      const __m256i column = _mm256_cvttps_epi32(fu);
      const __m256i row = _mm256_and_si256(_mm256_cvttps_epi32(fv), _mm256_castps_si256(inGrid));
      const __m256i span = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), spanRows, row,
                                                        _mm256_castps_si256(inGrid), 4);
      const __m256i below = _mm256_srai_epi32(_mm256_slli_epi32(span, 16), 16);
      const __m256i above = _mm256_srai_epi32(span, 16);
      const __m256i inSpan = _mm256_and_si256(_mm256_cmpgt_epi32(column, below), _mm256_cmpgt_epi32(above, column));
      a = _mm256_and_ps(spanWeight, _mm256_and_ps(inGrid, _mm256_castsi256_ps(inSpan)));
    } else {
      const __m256i cell = _mm256_and_si256(
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(fv), cellStride), _mm256_cvttps_epi32(fu)),
          _mm256_castps_si256(inGrid));
      a = _mm256_mask_i32gather_ps(zero, s.cells, cell, inGrid, 4);
    }
    const __m256i keep = _mm256_and_si256(visit, _mm256_castps_si256(_mm256_cmp_ps(a, zero, _CMP_GT_OQ)));

    // The landing, its terms joined as in the scalar form.
    const __m256 fi = _mm256_cvtepi32_ps(di), fj = _mm256_cvtepi32_ps(dj);
    const __m256 X = _mm256_add_ps(
        _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(fi, xi), _mm256_mul_ps(fj, xj)), _mm256_mul_ps(su, kx)), cx);
    const __m256 Y = _mm256_add_ps(
        _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(fi, yi), _mm256_mul_ps(fj, yj)), _mm256_mul_ps(sv, ky)), cy);

    // The bilinear footprint, as SplatBilinearWhere computes it.
    const __m256 gx = _mm256_sub_ps(X, half), gy = _mm256_sub_ps(Y, half);
    const __m256 inRange = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(gx, loX, _CMP_GE_OQ), _mm256_cmp_ps(gx, hiX, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(gy, loY, _CMP_GE_OQ), _mm256_cmp_ps(gy, hiY, _CMP_LT_OQ)));
    const __m256i fx0 = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(gx, one)), oneI);
    const __m256i fy0 = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(gy, one)), oneI);
    const __m256 fx = _mm256_sub_ps(gx, _mm256_cvtepi32_ps(fx0));
    const __m256 fy = _mm256_sub_ps(gy, _mm256_cvtepi32_ps(fy0));
    const __m256i px = _mm256_sub_epi32(fx0, originX), py = _mm256_sub_epi32(fy0, originY);
    const __m256i interior =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(px, minus1), _mm256_cmpgt_epi32(py, minus1)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(lastX, px), _mm256_cmpgt_epi32(lastY, py)));
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(py, outStride), px);
    const __m256i splat = _mm256_and_si256(keep, _mm256_castps_si256(inRange));
    const __m256i code = _mm256_blendv_epi8(dropped, _mm256_blendv_epi8(edge, offset, interior), splat);
    const __m256 gxc = _mm256_sub_ps(one, fx), gyc = _mm256_sub_ps(one, fy);
    const int slot = t * kWideLanes;
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + slot), code);
    _mm256_store_ps(weight + slot, a);
    _mm256_store_ps(w00 + slot, _mm256_mul_ps(gxc, gyc));
    _mm256_store_ps(w10 + slot, _mm256_mul_ps(fx, gyc));
    _mm256_store_ps(w01 + slot, _mm256_mul_ps(gxc, fy));
    _mm256_store_ps(w11 + slot, _mm256_mul_ps(fx, fy));
    _mm256_store_ps(landX + slot, X);
    _mm256_store_ps(landY + slot, Y);
  }

  // The splats, in walk order. Consecutive samples of a disk mostly land
  // on the same 2x2 footprint or one pixel beside it: the footprint is held
  // in two registers (its top and bottom pixel pairs) while samples add to
  // it, and goes to memory when the samples move on. Every pixel still
  // takes the same additions in the same order; only the round trips
  // through memory, each waiting on the previous store, are saved.
  Image<Color4<float>>& out = *s.out;
  Color4<float>* base = out.Row(0);
  const int stride = out.Stride();
  bool held = false;
  int at = 0;  // the held footprint's offset
  __m256 upper = _mm256_setzero_ps(), lower = _mm256_setzero_ps();
  for (int k = 0; k < count; ++k) {
    const ChunkJob& job = jobs[k];
    for (int x = job.first; x < job.stop; ++x) {
      const int r = (x - job.begin) * kWideLanes + k;
      const int o = offsets[r];
      if (o == kDropped) continue;
      const __m256 c = _mm256_mul_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(&job.row[x][0])),
                                     _mm256_set1_ps(weight[r]));
      if (o < 0) [[unlikely]] {
        if (held) StoreFootprint(base + at, stride, upper, lower);
        held = false;
        Color4<float> scaled;
        _mm_storeu_ps(&scaled[0], _mm256_castps256_ps128(c));
        RefocusDetail::SplatBilinear(out, s.originX, s.originY, landX[r], landY[r], scaled);
        continue;
      }
      if (!held || o != at) {
        if (held && o == at - 1) {
          StorePixel(base + at + 1, _mm256_extractf128_ps(upper, 1));
          StorePixel(base + at + 1 + stride, _mm256_extractf128_ps(lower, 1));
          upper = _mm256_set_m128(_mm256_castps256_ps128(upper), LoadPixel(base + o));
          lower = _mm256_set_m128(_mm256_castps256_ps128(lower), LoadPixel(base + o + stride));
        } else if (held && o == at + 1) {
          StorePixel(base + at, _mm256_castps256_ps128(upper));
          StorePixel(base + at + stride, _mm256_castps256_ps128(lower));
          upper = _mm256_set_m128(LoadPixel(base + o + 1), _mm256_extractf128_ps(upper, 1));
          lower = _mm256_set_m128(LoadPixel(base + o + 1 + stride), _mm256_extractf128_ps(lower, 1));
        } else {
          if (held) StoreFootprint(base + at, stride, upper, lower);
          upper = _mm256_set_m128(LoadPixel(base + o + 1), LoadPixel(base + o));
          lower = _mm256_set_m128(LoadPixel(base + o + 1 + stride), LoadPixel(base + o + stride));
        }
        held = true;
        at = o;
      }
      upper = _mm256_add_ps(upper, _mm256_mul_ps(c, _mm256_set_m128(_mm_set1_ps(w10[r]), _mm_set1_ps(w00[r]))));
      lower = _mm256_add_ps(lower, _mm256_mul_ps(c, _mm256_set_m128(_mm_set1_ps(w11[r]), _mm_set1_ps(w01[r]))));
    }
  }
  if (held) StoreFootprint(base + at, stride, upper, lower);
  _mm256_zeroupper();
}

LFE_AVX2_END

// Walks `source` in chunk jobs of eight, in walk order, each chunk's start
// corrected as the scalar walk corrects it when there is a table; the
// status is polled once per source row.
void SplatBilinearWide(const HexLightfield<Color4<float>>& lf, RectangleI source,
                       const std::vector<ProjectedPoint>& deltas, const std::shared_ptr<GeometryErrorTable>& table,
                       WideSetup& s, const IThreadStatus& status) {
  if (!RefocusDetail::ClipToImage(lf, source)) return;
  for (int k = 0; k < 4; ++k) {
    const ProjectedPoint& d = deltas[k];
    s.stepMu[k] = d.point.microlensAligned.u;
    s.stepMv[k] = d.point.microlensAligned.v;
    s.stepSu[k] = d.point.sensorAligned.u;
    s.stepSv[k] = d.point.sensorAligned.v;
    s.stepI[k] = d.point.microlensAligned.i;
    s.stepJ[k] = d.point.microlensAligned.j;
    s.stepSx[k] = d.point.sensorAligned.x;
  }
  for (int k = 4; k < kWideLanes; ++k) {
    s.stepMu[k] = s.stepMv[k] = s.stepSu[k] = s.stepSv[k] = s.stepSx[k] = 0.0f;
    s.stepI[k] = s.stepJ[k] = 0;
  }
  if (table != nullptr) {
    const SizeI cells = table->Size();
    s.table = &table->Ptr(0, 0)->c[0];
    s.tableWidth = static_cast<float>(cells.width);
    s.tableOffset = static_cast<float>(cells.width + 1) * 0.5f;
    s.lastColumn = static_cast<float>(cells.width - 1);
    const float rotation = lf.Geom().Model().Rotation();
    s.cosine = std::cos(rotation);
    s.sine = std::sin(rotation);
  }
  const bool spans = s.spans != nullptr;
  const auto splat = table != nullptr ? (spans ? &SplatChunksAvx2<true, true> : &SplatChunksAvx2<true, false>)
                                      : (spans ? &SplatChunksAvx2<false, true> : &SplatChunksAvx2<false, false>);
  const HexLightfieldGeometry& geometry = lf.Geom();
  const Image<Color4<float>>& image = lf.Img();
  const int end = source.x + source.width;
  ChunkJob jobs[kWideLanes];
  int count = 0;
  for (int y = source.y; y < source.y + source.height; ++y) {
    status.CheckCanceled();
    for (int x0 = source.x - source.x % RefocusDetail::kChunkColumns; x0 < end; x0 += RefocusDetail::kChunkColumns) {
      LightfieldPoint start = geometry.Transform(Point2I(x0 - 1, y));
      ChunkJob& job = jobs[count];
      if (table != nullptr) {
        const GeometryErrorRowRasterizedEntry entry(lf, table, start);
        job.tableRow = static_cast<int>(2 * (entry.RowCells() - table->Ptr(0, 0)));
        job.dx = entry.CurrentDx();
        job.dy = entry.CurrentDy();
        start = table->CorrectLightfieldPoint(start, lf);
        job.sx = start.sensorAligned.x;
      }
      job.row = image.Row(y);
      job.begin = x0;
      job.first = std::max(x0, source.x);
      job.stop = std::min(end, x0 + RefocusDetail::kChunkColumns);
      job.mu = start.microlensAligned.u;
      job.mv = start.microlensAligned.v;
      job.su = start.sensorAligned.u;
      job.sv = start.sensorAligned.v;
      job.i = start.microlensAligned.i;
      job.j = start.microlensAligned.j;
      if (++count == kWideLanes) {
        splat(s, jobs, count);
        count = 0;
      }
    }
  }
  if (count > 0) splat(s, jobs, count);
}

}  // namespace

// The aperture's raster of kApertureCells x kApertureCells cells over
// [-1, 1] x [-1, 1] of the sensor-aligned offset, and its spans where it
// has them.
struct ProjectLightfield::ApertureTables {
  ImageFunction raster;
  ApertureSpans spans;
  bool hasSpans;

  explicit ApertureTables(const IAperture& aperture)
      : raster(aperture, SizeI(kApertureCells, kApertureCells), RectangleF(-1.0f, -1.0f, 2.0f, 2.0f)),
        hasSpans(spans.Build(raster.Raster())) {}
};

ProjectLightfield::ProjectLightfield(const SizeI& outputSize, const IAperture& aperture, float lambda,
                                     SubsamplingPattern pattern, float shiftX, float shiftY, float offsetU,
                                     float offsetV, const IFunction* prefilter)
    : outputSize(outputSize),
      aperture(aperture.Clone()),
      apertureTables(std::make_unique<ApertureTables>(aperture)),
      lambda(lambda),
      subsamplingPattern(pattern),
      shiftX(shiftX),
      shiftY(shiftY),
      offsetU(offsetU),
      offsetV(offsetV),
      prefilter(prefilter != nullptr ? prefilter->Clone() : nullptr) {}

ProjectLightfield::~ProjectLightfield() = default;

void ProjectLightfield::operator()(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                                   const IThreadStatus& status) const {
  out.Zero(status);
  const ConfigurationParameters& parameters = GetConfiguration();
  const OutputRegion region = SourceRegion(outputSize, x0, y0, out.Size(), shiftX, shiftY);
  const RectangleI source = lf.Logic().ProjectionSourceSupportRegion(region, lambda);
  const Image<Color1<float>>& cells = apertureTables->raster.Raster();
  const HexLightfieldGeometry& geometry = lf.Geom();
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  const Vector2F ratios = geometry.SensorAlignedRefocusingEquationRatios();
  const auto W = static_cast<float>(outputSize.width);
  const auto H = static_cast<float>(outputSize.height);
  // X = (x - (u - offsetU) lambda rx) W + ox with x the disk centre. The
  // centre comes from the disk indices (an affine map, its terms joined in
  // double) rather than from the walk's accumulated position, whose float
  // sums drift by a millionth of the image over a chunk.
  const float kx = lambda * ratios.x * W;
  const float ky = lambda * ratios.y * H;
  const RefocusDetail::DiskCentreMap centres(lf.Model(), outputSize, shiftX, shiftY);
  // Positions in the whole output's pixels; the tile's origin is taken off
  // as an integer when splatting.
  const auto cx = static_cast<float>(centres.originX + static_cast<double>(offsetU) * kx);
  const auto cy = static_cast<float>(centres.originY + static_cast<double>(offsetV) * ky);
  const float xi = centres.xi, xj = centres.xj, yi = centres.yi, yj = centres.yj;
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lf, parameters);
  const bool kernelMode = bool(parameters.SplatProjection) && prefilter != nullptr;
  const bool nearest = bool(parameters.NearestPixelProjection);

  // The aperture weight of the sample, 0 when it is dropped.
  const auto weight = [&cells](const ProjectedPoint& p) LFE_HOT_INLINE_LAMBDA {
    int column, row;
    if (!RefocusDetail::ApertureCell(p.point.sensorAligned.u, p.point.sensorAligned.v, column, row)) return 0.0f;
    return cells(column, row).v;
  };
  const auto landing = [&](const ProjectedPoint& p, float& X, float& Y) LFE_HOT_INLINE_LAMBDA {
    const auto fi = static_cast<float>(p.point.microlensAligned.i);
    const auto fj = static_cast<float>(p.point.microlensAligned.j);
    X = fi * xi + fj * xj - p.point.sensorAligned.u * kx + cx;
    Y = fi * yi + fj * yj - p.point.sensorAligned.v * ky + cy;
  };
  // The weight and landing of a sample the aperture keeps.
  const auto sample = [&](const ProjectedPoint& p, float& a, float& X, float& Y) LFE_HOT_INLINE_LAMBDA {
    a = weight(p);
    if (!(a > 0.0f)) return false;
    landing(p, X, Y);
    return true;
  };

  if (kernelMode) {
    const IFunction& f = *prefilter;
    const SpanI domain = f.DomainI();
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    float a, X, Y;
                                    if (!sample(p, a, X, Y)) return;
                                    const float gx = X - 0.5f - static_cast<float>(x0);
                                    const float gy = Y - 0.5f - static_cast<float>(y0);
                                    int i0, i1, j0, j1;
                                    if (!KernelSpan(gx, domain, out.Width(), i0, i1)) return;
                                    if (!KernelSpan(gy, domain, out.Height(), j0, j1)) return;
                                    for (int j = j0; j < j1; ++j) {
                                      const float fy = f(static_cast<float>(j) - gy);
                                      Color4<float>* row = out.Row(j);
                                      for (int i = i0; i < i1; ++i) {
                                        AddScaled(row[i], c, f(static_cast<float>(i) - gx) * fy);
                                      }
                                    }
                                  });
  } else if (nearest) {
    const auto w = static_cast<float>(out.Width());
    const auto h = static_cast<float>(out.Height());
    const auto left = static_cast<float>(x0);
    const auto top = static_cast<float>(y0);
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    float a, X, Y;
                                    if (!sample(p, a, X, Y)) return;
                                    if (!(X >= left && X < left + w && Y >= top && Y < top + h)) return;
                                    AddScaled(out(static_cast<int>(X) - x0, static_cast<int>(Y) - y0), c, a);
                                  });
  } else if (subsamplingPattern == SubsamplingNone && detail::KernelsMayUseAvx2()) {
    WideSetup setup;
    setup.cells = &cells(0, 0).v;
    setup.cellStride = cells.Stride();
    if (apertureTables->hasSpans) setup.spans = &apertureTables->spans;
    setup.xi = xi;
    setup.xj = xj;
    setup.yi = yi;
    setup.yj = yj;
    setup.kx = kx;
    setup.ky = ky;
    setup.cx = cx;
    setup.cy = cy;
    setup.out = &out;
    setup.originX = x0;
    setup.originY = y0;
    SplatBilinearWide(lf, source, deltas, correction, setup, status);
  } else {
    // The walk's kept samples are gathered a batch at a time and splatted
    // together, in walk order: the stepping chain and the scattered adds
    // then each run in a loop of their own instead of competing for
    // registers in one.
    constexpr int kBatch = 256;
    struct Kept {
      const Color4<float>* c;
      float a, X, Y;
    };
    Kept batch[kBatch];
    int count = 0;
    const auto flush = [&]() LFE_HOT_INLINE_LAMBDA {
      for (int k = 0; k < count; ++k) {
        RefocusDetail::SplatBilinear(out, x0, y0, batch[k].X, batch[k].Y, *batch[k].c * batch[k].a);
      }
      count = 0;
    };
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    Kept& k = batch[count];
                                    if (!sample(p, k.a, k.X, k.Y)) return;
                                    k.c = &c;
                                    if (++count == kBatch) flush();
                                  });
    flush();
  }
}

void ProjectLightfield::ProjectGold(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                                    const IThreadStatus& status) const {
  out.Zero(status);
  const OutputRegion region(outputSize, RectangleI(x0, y0, out.Width(), out.Height()));
  const RectangleI source = lf.Logic().ProjectionSourceSupportRegion(region, lambda);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lf, GetConfiguration());
  const HexLightfieldGeometry& geometry = lf.Geom();
  const Image<Color4<float>>& image = lf.Img();
  const int x1 = std::min(source.x + source.width, image.Width());
  const int y1 = std::min(source.y + source.height, image.Height());
  for (int y = std::max(source.y, 0); y < y1; ++y) {
    status.CheckCanceled();
    for (int x = std::max(source.x, 0); x < x1; ++x) {
      LightfieldPoint p = geometry.Transform(Point2I(x, y));
      if (correction != nullptr) p = correction->CorrectLightfieldPoint(p, lf);
      const float a = (*aperture)(p.sensorAligned);
      if (!(a > 0.0f)) continue;
      const Point2F at = geometry.Project(p, lambda).OutputPoint(region);
      RefocusDetail::SplatBilinear(out, 0, 0, at.x, at.y, image(x, y) * a);
    }
  }
}

}  // namespace LFE
