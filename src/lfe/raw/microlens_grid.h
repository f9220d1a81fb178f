#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LFE {

class IFunction;
class IThreadStatus;

// The four-dimensional microlens grid: a sample's disk position on the
// sensor (s, t: normalized, -0.5 .. 0.5 over the image) and its offset from
// the disk centre along the sensor axes (u, v: in disk pitches), sampled on
// two pairs of axes and stored as one square image. Demodulation learns its
// gain tables on it and the calibration bitmap codec its coarse model, each
// with a sampling of its own.
//
// A pair of axes is sampled from minimum a over span w at k samples per unit
// with g guard samples beyond each end: count n = trunc(w k + 1 + 2 g),
// index offset o = g - a k, and a coordinate c has the continuous index
// p = c k + o.
int MicrolensGridCount(float span, float samplesPerUnit, int guard);
float MicrolensGridIndexOffset(float minimum, float samplesPerUnit, int guard);

// Linear interpolation along one axis at continuous index p: the lower
// index trunc(p) with weight (upper - p), the upper index lower + 1 with the
// remaining weight.
struct LerpCoords {
  int lower = 0;
  int upper = 1;
  float lowerWeight = 1.0f;
  float upperWeight = 0.0f;

  LerpCoords() = default;
  // Unchecked: p must lie in [0, 2^31 - 1).
  explicit LerpCoords(float p) : lower(static_cast<int>(p)), upper(lower + 1) {
    lowerWeight = static_cast<float>(upper) - p;
    upperWeight = 1.0f - lowerWeight;
  }
};
static_assert(std::is_trivially_copyable_v<LerpCoords> && sizeof(LerpCoords) == 16);

// The 16 cells of one grid position and their weights. Cell (i_u, i_v, i_s,
// i_t) lies at column i_u + n_uv i_s and row i_v + n_uv i_t of the image; the
// cells of a position are the corners column + {0, 1, n_uv, n_uv + 1} and
// row + {0, 1, n_uv, n_uv + 1}, weighing columnWeight[c] x rowWeight[r].
struct MicrolensGridCells {
  int column = 0;
  int row = 0;
  float columnWeight[4] = {};  // (u, s) corners (0, 0), (1, 0), (0, 1), (1, 1)
  float rowWeight[4] = {};     // (v, t) corners in the same order
};

// One sampling of the grid over an image of side SensorCount() x
// DiskCount(). Positions come from light-field geometries that a crafted
// picture can steer anywhere, so every index is checked: a splat is dropped
// when an index is NaN or outside [0, n - 1) on any axis, and a lookup reads
// the nearest cell inside on each axis, NaN giving 0. Const and
// allocation-free: any number of threads may use one grid.
class MicrolensGrid {
 public:
  // Counts of at least 2 on both pairs and a side n_st n_uv below 2^15, so
  // that every cell of the square image is addressable (checked by assert:
  // the counts come from this program's constants or from a codec that
  // checks what it reads).
  MicrolensGrid(int sensorCount, float sensorSamplesPerUnit, float sensorIndexOffset, int diskCount,
                float diskSamplesPerUnit, float diskIndexOffset);

  int SensorCount() const { return sensorCount; }
  int DiskCount() const { return diskCount; }
  int Side() const { return sensorCount * diskCount; }

  // The cells of grid position (s, t, u, v) with every index inside; false
  // (the cells untouched) when any index is NaN or outside [0, n - 1).
  bool CellsInside(float s, float t, float u, float v, MicrolensGridCells& cells) const;
  // The same in two halves, for the many positions of one disk: the sensor
  // axes once (SensorCells), then each position's disk axes; together the
  // result of CellsInside, bit for bit.
  struct SensorAxes {
    bool inside = false;  // both sensor indices inside
    LerpCoords s, t;
  };
  SensorAxes SensorCells(float s, float t) const;
  bool CellsInside(const SensorAxes& sensor, float u, float v, MicrolensGridCells& cells) const;
  // The cells of the position with each index moved to the nearest one
  // inside; false (the cells untouched) when any index is NaN.
  bool CellsClamped(float s, float t, float u, float v, MicrolensGridCells& cells) const;

  // Adds (weight x value, weight) to each of the 16 cells: the image then
  // holds, per cell, a weighted sum and a sum of weights.
  void Splat(Image<Color2<float>>& accumulator, const MicrolensGridCells& cells, float value) const;
  // The sum of weight x cell value over the 16 cells.
  float Lookup(const Image<Color1<float>>& table, const MicrolensGridCells& cells) const;
  // The sums of weight x value and of weight over the 16 cells, as (sum,
  // weight); the cells are summed in the same order as by Lookup.
  Color2<float> LookupWithWeights(const Image<Color1<float>>& table, const MicrolensGridCells& cells) const;

  // The same splat limited to the image rows [firstRow, endRow): the cells
  // of those rows get exactly the additions Splat gives them, the others
  // none. Work split by rows of the image then sums as one Splat would.
  void SplatRows(Image<Color2<float>>& accumulator, const MicrolensGridCells& cells, float value, int firstRow,
                 int endRow) const;
  // Splat of a position when it lies inside; true when it was splatted.
  bool Splat(Image<Color2<float>>& accumulator, float s, float t, float u, float v, float value) const;
  // Lookup at the nearest position inside; 0 for a NaN coordinate.
  float Lookup(const Image<Color1<float>>& table, float s, float t, float u, float v) const;
  // The same lookup for `count` positions given axis by axis, position i
  // read from tables[i & 1] (the two colour phases of a sensor row) into
  // out[i]: bit for bit what Lookup gives, four positions at a time.
  void LookupRow(const Image<Color1<float>>* const (&tables)[2], const float* s, const float* t, const float* u,
                 const float* v, int count, float* out) const;

 private:
  void Fill(const LerpCoords& u, const LerpCoords& v, const LerpCoords& s, const LerpCoords& t,
            MicrolensGridCells& cells) const;
  // The four cells of row r of a splat, row pointing at its first.
  void SplatRow(Color2<float>* row, const MicrolensGridCells& cells, int r, float value) const;

  int sensorCount;
  int diskCount;
  float sensorSamplesPerUnit;
  float sensorIndexOffset;
  float diskSamplesPerUnit;
  float diskIndexOffset;
};

// Smooths a grid image along the sensor axes: from `source` into a
// temporary image the kernel-weighted mean along s of every cell (the cells
// of the same in-disk position in the neighbouring blocks), then from there
// into `destination` the same along t. The kernel is tabulated at the
// integers of its domain; at the ends of an axis only the taps that land
// inside count and the sum is divided by exactly their weights. Both
// components alike; source and destination may be the same image, both of
// the grid's side (assert). Polls the status once per table row in each
// pass.
void FilterSensorAxes(const MicrolensGrid& grid, const Image<Color2<float>>& source, const IFunction& kernel,
                      Image<Color2<float>>& destination, const IThreadStatus& status);

// Forced inline, these three: the accumulation calls them once or twice per
// sensor pixel, and out of line their cells go through memory on every call.
[[gnu::always_inline]] inline MicrolensGrid::SensorAxes MicrolensGrid::SensorCells(float s, float t) const {
  const float ps = s * sensorSamplesPerUnit + sensorIndexOffset;
  const float pt = t * sensorSamplesPerUnit + sensorIndexOffset;
  const float sensorEnd = static_cast<float>(sensorCount - 1);
  SensorAxes axes;
  // Written so that NaN fails every test.
  axes.inside = (ps >= 0.0f) & (ps < sensorEnd) & (pt >= 0.0f) & (pt < sensorEnd);
  if (axes.inside) {
    axes.s = LerpCoords(ps);
    axes.t = LerpCoords(pt);
  }
  return axes;
}

[[gnu::always_inline]] inline bool MicrolensGrid::CellsInside(const SensorAxes& sensor, float u, float v,
                                                              MicrolensGridCells& cells) const {
  const float pu = u * diskSamplesPerUnit + diskIndexOffset;
  const float pv = v * diskSamplesPerUnit + diskIndexOffset;
  const float diskEnd = static_cast<float>(diskCount - 1);
  if (!(sensor.inside & (pu >= 0.0f) & (pu < diskEnd) & (pv >= 0.0f) & (pv < diskEnd))) return false;
  Fill(LerpCoords(pu), LerpCoords(pv), sensor.s, sensor.t, cells);
  return true;
}

[[gnu::always_inline]] inline bool MicrolensGrid::CellsInside(float s, float t, float u, float v,
                                                              MicrolensGridCells& cells) const {
  return CellsInside(SensorCells(s, t), u, v, cells);
}

inline bool MicrolensGrid::CellsClamped(float s, float t, float u, float v, MicrolensGridCells& cells) const {
  // The last index of an axis reads its last cell as the upper corner of
  // the cell before it, with all of the weight: lower = trunc(min(p, n - 2))
  // of p limited to [0, n - 1]. Every lookup of the demodulation passes
  // here, so the four axes go as one vector.
#if defined(__SSE2__)
  const __m128 p = _mm_add_ps(
      _mm_mul_ps(_mm_setr_ps(s, t, u, v),
                 _mm_setr_ps(sensorSamplesPerUnit, sensorSamplesPerUnit, diskSamplesPerUnit, diskSamplesPerUnit)),
      _mm_setr_ps(sensorIndexOffset, sensorIndexOffset, diskIndexOffset, diskIndexOffset));
  if (_mm_movemask_ps(_mm_cmpunord_ps(p, p)) != 0) return false;
  const __m128 end = _mm_setr_ps(static_cast<float>(sensorCount - 1), static_cast<float>(sensorCount - 1),
                                 static_cast<float>(diskCount - 1), static_cast<float>(diskCount - 1));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 c = _mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), end);
  const __m128i lower = _mm_cvttps_epi32(_mm_min_ps(c, _mm_sub_ps(end, one)));
  const __m128 lowerWeight = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(lower), one), c);  // (s, t, u, v)
  const __m128 upperWeight = _mm_sub_ps(one, lowerWeight);
  alignas(16) int index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), lower);
  cells.column = index[2] + diskCount * index[0];
  cells.row = index[3] + diskCount * index[1];
  // (s_lo, t_lo, s_up, t_up) and (u_lo, v_lo, u_up, v_up).
  const __m128 st = _mm_movelh_ps(lowerWeight, upperWeight);
  const __m128 uv = _mm_movehl_ps(upperWeight, lowerWeight);
  // Columns: u (lo, up, lo, up) x s (lo, lo, up, up); rows the same of v and t.
  _mm_storeu_ps(cells.columnWeight, _mm_mul_ps(_mm_shuffle_ps(uv, uv, _MM_SHUFFLE(2, 0, 2, 0)),
                                               _mm_shuffle_ps(st, st, _MM_SHUFFLE(2, 2, 0, 0))));
  _mm_storeu_ps(cells.rowWeight, _mm_mul_ps(_mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 1, 3, 1)),
                                            _mm_shuffle_ps(st, st, _MM_SHUFFLE(3, 3, 1, 1))));
  return true;
#else
  const float ps = s * sensorSamplesPerUnit + sensorIndexOffset;
  const float pt = t * sensorSamplesPerUnit + sensorIndexOffset;
  const float pu = u * diskSamplesPerUnit + diskIndexOffset;
  const float pv = v * diskSamplesPerUnit + diskIndexOffset;
  if ((ps != ps) | (pt != pt) | (pu != pu) | (pv != pv)) return false;
  const float sensorEnd = static_cast<float>(sensorCount - 1);
  const float diskEnd = static_cast<float>(diskCount - 1);
  const auto clamp = [](float p, float end) {
    const float c = std::min(std::max(p, 0.0f), end);
    LerpCoords l;
    l.lower = static_cast<int>(std::min(c, end - 1.0f));
    l.upper = l.lower + 1;
    l.lowerWeight = (static_cast<float>(l.lower) + 1.0f) - c;
    l.upperWeight = 1.0f - l.lowerWeight;
    return l;
  };
  Fill(clamp(pu, diskEnd), clamp(pv, diskEnd), clamp(ps, sensorEnd), clamp(pt, sensorEnd), cells);
  return true;
#endif
}

inline void MicrolensGrid::Fill(const LerpCoords& u, const LerpCoords& v, const LerpCoords& s, const LerpCoords& t,
                                MicrolensGridCells& cells) const {
  cells.column = u.lower + diskCount * s.lower;
  cells.row = v.lower + diskCount * t.lower;
  cells.columnWeight[0] = u.lowerWeight * s.lowerWeight;
  cells.columnWeight[1] = u.upperWeight * s.lowerWeight;
  cells.columnWeight[2] = u.lowerWeight * s.upperWeight;
  cells.columnWeight[3] = u.upperWeight * s.upperWeight;
  cells.rowWeight[0] = v.lowerWeight * t.lowerWeight;
  cells.rowWeight[1] = v.upperWeight * t.lowerWeight;
  cells.rowWeight[2] = v.lowerWeight * t.upperWeight;
  cells.rowWeight[3] = v.upperWeight * t.upperWeight;
}

inline void MicrolensGrid::SplatRow(Color2<float>* row, const MicrolensGridCells& cells, int r, float value) const {
#if defined(__SSE2__)
  static_assert(sizeof(Color2<float>) == 2 * sizeof(float), "neighbouring cells are four floats");
  // The four weights of the row at once, each the product the scalar form
  // takes, and each pair of neighbouring cells as one four-float addition:
  // every cell gets the same two additions.
  const __m128 w = _mm_mul_ps(_mm_set1_ps(cells.rowWeight[r]), _mm_loadu_ps(cells.columnWeight));
  const __m128 wv = _mm_mul_ps(w, _mm_set1_ps(value));
  float* lower = &row[0].c[0];
  float* upper = &row[diskCount].c[0];
  _mm_storeu_ps(lower, _mm_add_ps(_mm_loadu_ps(lower), _mm_unpacklo_ps(wv, w)));
  _mm_storeu_ps(upper, _mm_add_ps(_mm_loadu_ps(upper), _mm_unpackhi_ps(wv, w)));
#else
  const int offsets[4] = {0, 1, diskCount, diskCount + 1};
  for (int c = 0; c < 4; ++c) {
    const float w = cells.rowWeight[r] * cells.columnWeight[c];
    row[offsets[c]].c[0] += w * value;
    row[offsets[c]].c[1] += w;
  }
#endif
}

inline void MicrolensGrid::Splat(Image<Color2<float>>& accumulator, const MicrolensGridCells& cells,
                                 float value) const {
  const int offsets[4] = {0, 1, diskCount, diskCount + 1};
  for (int r = 0; r < 4; ++r) SplatRow(accumulator.Row(cells.row + offsets[r]) + cells.column, cells, r, value);
}

inline void MicrolensGrid::SplatRows(Image<Color2<float>>& accumulator, const MicrolensGridCells& cells, float value,
                                     int firstRow, int endRow) const {
  const int offsets[4] = {0, 1, diskCount, diskCount + 1};
  for (int r = 0; r < 4; ++r) {
    const int y = cells.row + offsets[r];
    if (y < firstRow || y >= endRow) continue;
    SplatRow(accumulator.Row(y) + cells.column, cells, r, value);
  }
}

namespace detail {

// The 16 cells of a position as four rows of four lanes: lane c of row r
// holds cell x columnWeight[c] x rowWeight[r]; rows and then lanes are
// summed pairwise. Every lookup of the grid goes
// through here, so lookups agree to the bit; the scalar form keeps the same
// order of operations.
struct GridSums {
  float value;
  float weight;
};

template <bool kWithWeights>
inline GridSums SumCells(const Image<Color1<float>>& table, const MicrolensGridCells& cells, int n) {
  const int rowOffsets[4] = {0, 1, n, n + 1};
#if defined(__SSE2__)
  const __m128 cw = _mm_loadu_ps(cells.columnWeight);
  const float* corner = &table.Ptr(cells.column, cells.row)->v;
  const std::ptrdiff_t stride = table.Stride();
  __m128 terms[4], weightTerms[4];
  for (int r = 0; r < 4; ++r) {
    const float* p = corner + rowOffsets[r] * stride;
    // Columns column, column + 1 and column + n, column + n + 1: two pairs.
    const __m128 lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
    const __m128 v = _mm_castpd_ps(_mm_loadh_pd(_mm_castps_pd(lo), reinterpret_cast<const double*>(p + n)));
    const __m128 rw = _mm_set1_ps(cells.rowWeight[r]);
    terms[r] = _mm_mul_ps(_mm_mul_ps(v, cw), rw);
    if constexpr (kWithWeights) weightTerms[r] = _mm_mul_ps(cw, rw);
  }
  float lanes[4], weights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  _mm_storeu_ps(lanes, _mm_add_ps(_mm_add_ps(terms[0], terms[1]), _mm_add_ps(terms[2], terms[3])));
  if constexpr (kWithWeights) {
    _mm_storeu_ps(weights, _mm_add_ps(_mm_add_ps(weightTerms[0], weightTerms[1]),
                                      _mm_add_ps(weightTerms[2], weightTerms[3])));
  }
#else
  float terms[4][4], weightTerms[4][4];
  const int columnOffsets[4] = {0, 1, n, n + 1};
  for (int r = 0; r < 4; ++r) {
    const Color1<float>* row = table.Row(cells.row + rowOffsets[r]) + cells.column;
    for (int c = 0; c < 4; ++c) {
      terms[r][c] = (row[columnOffsets[c]].v * cells.columnWeight[c]) * cells.rowWeight[r];
      weightTerms[r][c] = cells.columnWeight[c] * cells.rowWeight[r];
    }
  }
  float lanes[4], weights[4];
  for (int c = 0; c < 4; ++c) {
    lanes[c] = (terms[0][c] + terms[1][c]) + (terms[2][c] + terms[3][c]);
    weights[c] = (weightTerms[0][c] + weightTerms[1][c]) + (weightTerms[2][c] + weightTerms[3][c]);
  }
#endif
  return GridSums{(lanes[0] + lanes[1]) + (lanes[2] + lanes[3]), (weights[0] + weights[1]) + (weights[2] + weights[3])};
}

}  // namespace detail

inline float MicrolensGrid::Lookup(const Image<Color1<float>>& table, const MicrolensGridCells& cells) const {
  return detail::SumCells<false>(table, cells, diskCount).value;
}

inline Color2<float> MicrolensGrid::LookupWithWeights(const Image<Color1<float>>& table,
                                                      const MicrolensGridCells& cells) const {
  const detail::GridSums sums = detail::SumCells<true>(table, cells, diskCount);
  return Color2<float>(sums.value, sums.weight);
}

inline bool MicrolensGrid::Splat(Image<Color2<float>>& accumulator, float s, float t, float u, float v,
                                 float value) const {
  MicrolensGridCells cells;
  if (!CellsInside(s, t, u, v, cells)) return false;
  Splat(accumulator, cells, value);
  return true;
}

inline float MicrolensGrid::Lookup(const Image<Color1<float>>& table, float s, float t, float u, float v) const {
  MicrolensGridCells cells;
  if (!CellsClamped(s, t, u, v, cells)) return 0.0f;
  return Lookup(table, cells);
}

}  // namespace LFE
