#include "lfe/raw/microlens_grid.h"

#include <cassert>
#include <vector>

#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

int MicrolensGridCount(float span, float samplesPerUnit, int guard) {
  return static_cast<int>(span * samplesPerUnit + 1.0f + static_cast<float>(2 * guard));
}

float MicrolensGridIndexOffset(float minimum, float samplesPerUnit, int guard) {
  return static_cast<float>(guard) - minimum * samplesPerUnit;
}

MicrolensGrid::MicrolensGrid(int sensorCount, float sensorSamplesPerUnit, float sensorIndexOffset, int diskCount,
                             float diskSamplesPerUnit, float diskIndexOffset)
    : sensorCount(sensorCount),
      diskCount(diskCount),
      sensorSamplesPerUnit(sensorSamplesPerUnit),
      sensorIndexOffset(sensorIndexOffset),
      diskSamplesPerUnit(diskSamplesPerUnit),
      diskIndexOffset(diskIndexOffset) {
  assert(sensorCount >= 2 && diskCount >= 2 && sensorCount <= 32767 / diskCount);
}

void MicrolensGrid::LookupRow(const Image<Color1<float>>* const (&tables)[2], const float* s, const float* t,
                              const float* u, const float* v, int count, float* out) const {
  int i = 0;
#if defined(__SSE2__)
  // The operations of CellsClamped and SumCells lane for lane, four
  // positions side by side: indices and weights as columns of the four
  // positions, the cells read per position two at a time as Lookup reads
  // them, and the four lane sums of each position added as Lookup adds them.
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 sensorScale = _mm_set1_ps(sensorSamplesPerUnit);
  const __m128 sensorOffset = _mm_set1_ps(sensorIndexOffset);
  const __m128 diskScale = _mm_set1_ps(diskSamplesPerUnit);
  const __m128 diskOffset = _mm_set1_ps(diskIndexOffset);
  const __m128 sensorEnd = _mm_set1_ps(static_cast<float>(sensorCount - 1));
  const __m128 diskEnd = _mm_set1_ps(static_cast<float>(diskCount - 1));
  const __m128 sensorLast = _mm_sub_ps(sensorEnd, one);
  const __m128 diskLast = _mm_sub_ps(diskEnd, one);
  const int n = diskCount;
  const float* base[2] = {&tables[0]->Row(0)->v, &tables[1]->Row(0)->v};
  const std::ptrdiff_t stride[2] = {tables[0]->Stride(), tables[1]->Stride()};
  for (; i + 4 <= count; i += 4) {
    __m128 unordered = zero;
    // Lower index and the two weights of one axis for the four positions.
    const auto axis = [&](const float* c, const __m128& scale, const __m128& offset, const __m128& end,
                          const __m128& last, __m128i& lower, __m128& lowerWeight, __m128& upperWeight) {
      const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c + i), scale), offset);
      unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(p, p));
      const __m128 clamped = _mm_min_ps(_mm_max_ps(p, zero), end);
      lower = _mm_cvttps_epi32(_mm_min_ps(clamped, last));
      lowerWeight = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(lower), one), clamped);
      upperWeight = _mm_sub_ps(one, lowerWeight);
    };
    __m128i is, it, iu, iv;
    __m128 sl, su, tl, tu, ul, uu, vl, vu;
    axis(s, sensorScale, sensorOffset, sensorEnd, sensorLast, is, sl, su);
    axis(t, sensorScale, sensorOffset, sensorEnd, sensorLast, it, tl, tu);
    axis(u, diskScale, diskOffset, diskEnd, diskLast, iu, ul, uu);
    axis(v, diskScale, diskOffset, diskEnd, diskLast, iv, vl, vu);
    // Column weights (u, s) and row weights (v, t) at the corners (0, 0),
    // (1, 0), (0, 1), (1, 1), turned into one vector per position.
    __m128 cw0 = _mm_mul_ps(ul, sl), cw1 = _mm_mul_ps(uu, sl), cw2 = _mm_mul_ps(ul, su), cw3 = _mm_mul_ps(uu, su);
    __m128 rw0 = _mm_mul_ps(vl, tl), rw1 = _mm_mul_ps(vu, tl), rw2 = _mm_mul_ps(vl, tu), rw3 = _mm_mul_ps(vu, tu);
    _MM_TRANSPOSE4_PS(cw0, cw1, cw2, cw3);
    _MM_TRANSPOSE4_PS(rw0, rw1, rw2, rw3);
    alignas(16) int index[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index[0]), is);
    _mm_store_si128(reinterpret_cast<__m128i*>(index[1]), it);
    _mm_store_si128(reinterpret_cast<__m128i*>(index[2]), iu);
    _mm_store_si128(reinterpret_cast<__m128i*>(index[3]), iv);
    // The lane sums of position k: row r of its cells times the column
    // weights and row r's weight, the rows added pairwise.
    const auto lanesOf = [&](int k, const __m128& cw, const __m128& rw) {
      const int phase = k & 1;  // i is a multiple of 4
      const std::ptrdiff_t rowStride = stride[phase];
      const float* corner = base[phase] + (index[3][k] + n * index[1][k]) * rowStride + index[2][k] + n * index[0][k];
      const auto term = [&](const float* p, const __m128& weight) {
        const __m128 lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
        const __m128 cells = _mm_castpd_ps(_mm_loadh_pd(_mm_castps_pd(lo), reinterpret_cast<const double*>(p + n)));
        return _mm_mul_ps(_mm_mul_ps(cells, cw), weight);
      };
      const __m128 t0 = term(corner, _mm_shuffle_ps(rw, rw, _MM_SHUFFLE(0, 0, 0, 0)));
      const __m128 t1 = term(corner + rowStride, _mm_shuffle_ps(rw, rw, _MM_SHUFFLE(1, 1, 1, 1)));
      const __m128 t2 = term(corner + n * rowStride, _mm_shuffle_ps(rw, rw, _MM_SHUFFLE(2, 2, 2, 2)));
      const __m128 t3 = term(corner + (n + 1) * rowStride, _mm_shuffle_ps(rw, rw, _MM_SHUFFLE(3, 3, 3, 3)));
      return _mm_add_ps(_mm_add_ps(t0, t1), _mm_add_ps(t2, t3));
    };
    __m128 lanes[4] = {lanesOf(0, cw0, rw0), lanesOf(1, cw1, rw1), lanesOf(2, cw2, rw2), lanesOf(3, cw3, rw3)};
    _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
    const __m128 sum = _mm_add_ps(_mm_add_ps(lanes[0], lanes[1]), _mm_add_ps(lanes[2], lanes[3]));
    // A NaN coordinate gives 0, as Lookup returns for it.
    _mm_storeu_ps(out + i, _mm_andnot_ps(unordered, sum));
  }
#endif
  for (; i < count; ++i) out[i] = Lookup(*tables[i & 1], s[i], t[i], u[i], v[i]);
}

namespace {

// One pass along a sensor axis: block b of the output (one value of i_s or
// i_t) is the weighted mean of the blocks b + k that exist. `block(b)` gives
// the first float of block b of the current line, `out` that of the output.
template <class BlockOf>
void CombineBlocks(const RasterFunctionI& taps, int blocks, int floatsPerBlock, BlockOf block, float* out,
                   std::vector<const float*>& rows, std::vector<float>& weights, int b) {
  rows.clear();
  weights.clear();
  float norm = 0.0f;
  for (int i = 0; i < taps.Length(); ++i) {
    const int k = taps.DomainStart() + i;
    if (b + k < 0 || b + k >= blocks) continue;
    rows.push_back(block(b + k));
    weights.push_back(taps.RasterPtr()[i]);
    norm += taps.RasterPtr()[i];
  }
  detail::CombineRows(rows.data(), weights.data(), static_cast<int>(rows.size()), out, floatsPerBlock, norm, true);
}

}  // namespace

void FilterSensorAxes(const MicrolensGrid& grid, const Image<Color2<float>>& source, const IFunction& kernel,
                      Image<Color2<float>>& destination, const IThreadStatus& status) {
  const int side = grid.Side();
  const int n = grid.DiskCount();
  const int blocks = grid.SensorCount();
  assert(source.Width() == side && source.Height() == side);
  assert(destination.Width() == side && destination.Height() == side);
  const RasterFunctionI taps(kernel, 0, 0);
  Image<Color2<float>> temporary(side, side);
  std::vector<const float*> rows;
  std::vector<float> weights;
  rows.reserve(static_cast<std::size_t>(taps.Length()));
  weights.reserve(static_cast<std::size_t>(taps.Length()));

  // Along s: within one table row, block i_s spans columns n i_s .. n i_s + n - 1.
  for (int y = 0; y < side; ++y) {
    status.CheckCanceled();
    const float* in = reinterpret_cast<const float*>(source.Row(y));
    float* out = reinterpret_cast<float*>(temporary.Row(y));
    for (int b = 0; b < blocks; ++b) {
      CombineBlocks(
          taps, blocks, 2 * n, [&](int k) { return in + 2 * n * k; }, out + 2 * n * b, rows, weights, b);
    }
  }
  // Along t: row i_v + n i_t combines the rows i_v + n (i_t + k), whole rows at once.
  for (int y = 0; y < side; ++y) {
    status.CheckCanceled();
    const int v = y % n;
    CombineBlocks(
        taps, blocks, 2 * side,
        [&](int k) { return reinterpret_cast<const float*>(temporary.Row(v + n * k)); },
        reinterpret_cast<float*>(destination.Row(y)), rows, weights, y / n);
  }
}

}  // namespace LFE
