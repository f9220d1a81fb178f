/*
 * Corrects a grid of measured cell positions by sliding each cell's hexagonal outline over a
 * raster and keeping the shift at which the outline's normalised intensity is lowest. Cells whose
 * six neighbours are all measured get a search of their own; other measured cells then take the
 * mean correction of corrected neighbours. The corrections gather in a separate image and are
 * added to the grid last, so the searches, which may run in parallel by rows, all see the
 * uncorrected positions. Shifts are scored either one by one or eight at a time, and both forms
 * must stay in step to the bit.
 */
#include <cmath>
#include <vector>

#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/compute_geometry_error_table.h"

namespace LFE {

namespace {

// The same six offsets as in kCornerNeighbours, in another order. Here they are only tested or
// summed, so the order affects no more than the rounding of the sums.
constexpr int kNeighbours[6][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, -1}};
// The hexagon's neighbours, corner k lying between neighbours k and k + 1.
constexpr int kCornerNeighbours[6][2] = {{0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}, {-1, 0}};
// A shift has to score below this to be taken; if none does, the cell keeps a zero shift.
constexpr float kStartScore = 1000000000.0f;

bool Inside(const Image<Color4<float>>& grid, int x, int y) {
  return x >= 0 && y >= 0 && x < grid.Width() && y < grid.Height();
}

// The search scores many shifts of one hexagon, each a long chain of sums
// in sample order. With AVX2 eight shifts go side by side, one per lane:
// every lane runs computeEdgeIntensityScore's operations on its own moved
// hexagon in their order (the bilinear coordinates as BilerpCoords forms
// them, an outside neighbour or a far point adding nothing), so each score
// has the bits of the one-by-one form.
LFE_AVX2_BEGIN
// lo <= v < hi on 32-bit lanes.
inline __m256i Within(__m256i v, __m256i lo, __m256i hi) {
  // AVX2 compares signed lanes only for equal and greater, so lo <= v is formed as the negation of
  // lo > v.
  return _mm256_andnot_si256(_mm256_cmpgt_epi32(lo, v), _mm256_cmpgt_epi32(hi, v));
}

// Reads exactly eight shifts and writes exactly eight scores, so the caller pads a short last
// group. The hexagon needs six corners, and the processor must support AVX2.
void EdgeScoresOfEight(const std::vector<Point2F>& hexagon, const Point2F* shifts,
                                                       const Image<Color2<float>>& raster, float* scores) {
  // Corner k of all eight moved hexagons, one per lane. The moves are added before any
  // interpolation, as the one-by-one form does, since another order would round differently.
  __m256 mx[6], my[6];
  {
    alignas(32) float sx[8], sy[8];
    for (int lane = 0; lane < 8; ++lane) {
      sx[lane] = shifts[lane].x;
      sy[lane] = shifts[lane].y;
    }
    for (int k = 0; k < 6; ++k) {
      mx[k] = _mm256_add_ps(_mm256_set1_ps(hexagon[static_cast<std::size_t>(k)].x), _mm256_load_ps(sx));
      my[k] = _mm256_add_ps(_mm256_set1_ps(hexagon[static_cast<std::size_t>(k)].y), _mm256_load_ps(sy));
    }
  }
  // Pixels are addressed as pairs of adjacent floats: channel 0 from base, channel 1 from base +
  // 1.
  const float* base = &raster.Row(0)->c[0];
  const __m256i stride = _mm256_set1_epi32(raster.Stride());
  const __m256i width = _mm256_set1_epi32(raster.Width());
  const __m256i height = _mm256_set1_epi32(raster.Height());
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  // The limit lies below 2^31, about 2.147e9, so a coordinate that passes can be converted to a
  // 32-bit integer.
  const __m256 far = _mm256_set1_ps(1.0e9f);
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  __m256 sum = _mm256_setzero_ps();
  __m256 weight = _mm256_setzero_ps();
  for (int k = 0; k < 6; ++k) {
    const __m256 fromX = mx[k], fromY = my[k];
    const __m256 toX = mx[(k + 1) % 6], toY = my[(k + 1) % 6];
    for (int s = 0; s < 100; ++s) {
      // Samples sit at the middles of 100 equal parts, t running from 0.005 to 0.995, so a corner
      // is not counted twice by its two edges. As t weights the from corner, the walk goes from
      // the to corner backwards.
      const float t = (static_cast<float>(s) + 0.5f) * 0.01f;
      const __m256 a = _mm256_set1_ps(1.0f - t);
      const __m256 b = _mm256_set1_ps(t);
      const __m256 px = _mm256_add_ps(_mm256_mul_ps(a, toX), _mm256_mul_ps(b, fromX));
      const __m256 py = _mm256_add_ps(_mm256_mul_ps(a, toY), _mm256_mul_ps(b, fromY));
      // Clearing the sign bit gives the absolute value. The ordered comparison is false for NaN,
      // so such lanes drop out as well.
      const __m256 near = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, px), far, _CMP_LT_OQ),
                                        _mm256_cmp_ps(_mm256_andnot_ps(signBit, py), far, _CMP_LT_OQ));
      // Only a sample that is out in all eight lanes can be skipped; otherwise the bad lanes run
      // on with meaningless indices and are held off by the mask below.
      if (_mm256_movemask_ps(near) == 0) continue;
      const __m256 shiftedX = _mm256_sub_ps(px, half);
      const __m256 shiftedY = _mm256_sub_ps(py, half);
      __m256i x = _mm256_cvttps_epi32(shiftedX);
      __m256i y = _mm256_cvttps_epi32(shiftedY);
      // Truncation goes towards zero, so this turns it into a floor: the comparison yields -1
      // where the truncated value is too large. For example -0.3 truncates to 0, which exceeds
      // -0.3, and becomes -1, while 2.7 stays 2.
      x = _mm256_add_epi32(x, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(x), shiftedX, _CMP_GT_OQ)));
      y = _mm256_add_epi32(y, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(y), shiftedY, _CMP_GT_OQ)));
      // Distance from the centre of pixel x. With px = 3.2 the floor of 2.7 gives x = 2 and fx =
      // 3.2 - 2.5 = 0.7, so column 2 weighs 0.3 and column 3 weighs 0.7.
      const __m256 fx = _mm256_sub_ps(px, _mm256_add_ps(_mm256_cvtepi32_ps(x), half));
      const __m256 fy = _mm256_sub_ps(py, _mm256_add_ps(_mm256_cvtepi32_ps(y), half));
      const __m256 gx = _mm256_sub_ps(one, fx);
      const __m256 gy = _mm256_sub_ps(one, fy);
      // The order (0,0), (0,1), (1,0), (1,1) is shared by w, inside and step and by dx and dy in
      // computeEdgeIntensityScore; changing one alone pairs weights with wrong pixels.
      const __m256 w[4] = {_mm256_mul_ps(gx, gy), _mm256_mul_ps(gx, fy), _mm256_mul_ps(fx, gy),
                           _mm256_mul_ps(fx, fy)};
      const __m256i x0 = Within(x, _mm256_setzero_si256(), width);
      // Column x + 1 is inside when x lies in [-1, width - 1), so a sample just left of the raster
      // still uses column 0.
      const __m256i x1 = Within(x, minusOne, _mm256_add_epi32(width, minusOne));
      const __m256i y0 = Within(y, _mm256_setzero_si256(), height);
      const __m256i y1 = Within(y, minusOne, _mm256_add_epi32(height, minusOne));
      const __m256i inside[4] = {_mm256_and_si256(x0, y0), _mm256_and_si256(x0, y1), _mm256_and_si256(x1, y0),
                                 _mm256_and_si256(x1, y1)};
      // Float index of channel 0 of (x, y); the neighbours one column (2)
      // and one row (2 stride) on.
      const __m256i at = _mm256_slli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y, stride), x), 1);
      const __m256i step[4] = {_mm256_setzero_si256(), _mm256_slli_epi32(stride, 1), _mm256_set1_epi32(2),
                               _mm256_add_epi32(_mm256_slli_epi32(stride, 1), _mm256_set1_epi32(2))};
      for (int n = 0; n < 4; ++n) {
        const __m256 mask = _mm256_and_ps(near, _mm256_castsi256_ps(inside[n]));
        const __m256i index = _mm256_add_epi32(at, step[n]);
        // The gather does not read memory for lanes whose mask is off, which is what lets outside
        // indices stand in the vector.
        const __m256 v0 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, mask, 4);
        const __m256 v1 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base + 1, index, mask, 4);
        // Masked lanes keep their old sum instead of adding zero times the weight: a far or NaN
        // lane may have a NaN weight, and its product with zero is NaN too.
        sum = _mm256_blendv_ps(sum, _mm256_add_ps(sum, _mm256_mul_ps(w[n], v0)), mask);
        weight = _mm256_blendv_ps(weight, _mm256_add_ps(weight, _mm256_mul_ps(w[n], v1)), mask);
      }
    }
  }
  // A lane that touched no pixel divides zero by zero; the NaN then fails the caller's less-than
  // test.
  _mm256_storeu_ps(scores, _mm256_div_ps(sum, weight));
}
LFE_AVX2_END

}  // namespace

// Takes the plain mean of the cells' raster positions. The cells carry absolute indices, from
// which x0 and y0 are taken to reach the grid; they must lie inside it, and the list must not be
// empty.
Point2F ComputeGeometryErrorTableHexBasis::calculatePixelCornerLocation(const std::vector<Point2I>& cells,
                                                                        const Image<Color4<float>>& grid, int x0,
                                                                        int y0, const Point2F& c, float sx,
                                                                        float sy, float su, float sv) {
  float x = 0.0f, y = 0.0f;
  for (const Point2I& cell : cells) {
    const Color4<float>& q = grid(cell.x - x0, cell.y - y0);
    const Point2F p = convertToAggregationRaster(cell.x, cell.y, q.c[0], q.c[1], c, sx, sy, su, sv);
    x += p.x;
    y += p.y;
  }
  const auto count = static_cast<float>(cells.size());
  return Point2F(x / count, y / count);
}

// Corner k averages the cell with neighbours k and k + 1: corner 0 uses (i, j), (i, j - 1) and (i
// + 1, j - 1), and corner 5 wraps round to neighbour 0. The corners thus follow each other round
// the hexagon, which the edge walk of both scorers needs.
std::vector<Point2F> ComputeGeometryErrorTableHexBasis::calculatePixelCornerLocations(
    int i, int j, const Image<Color4<float>>& grid, int x0, int y0, const Point2F& c, float sx, float sy, float su,
    float sv) {
  std::vector<Point2F> corners;
  corners.reserve(6);
  for (int k = 0; k < 6; ++k) {
    const int* a = kCornerNeighbours[k];
    const int* b = kCornerNeighbours[(k + 1) % 6];
    corners.push_back(calculatePixelCornerLocation(
        {Point2I(i, j), Point2I(i + a[0], j + a[1]), Point2I(i + b[0], j + b[1])}, grid, x0, y0, c, sx, sy, su, sv));
  }
  return corners;
}

// Divides the interpolated sum of channel 0 by that of channel 1, so channel 1 acts as the weight
// of what channel 0 holds. Any change to the arithmetic or its order must be repeated in
// EdgeScoresOfEight.
float ComputeGeometryErrorTableHexBasis::computeEdgeIntensityScore(const std::vector<Point2F>& polygon,
                                                                   const Image<Color2<float>>& raster) {
  float sum = 0.0f, weight = 0.0f;
  const RectangleI bounds = raster.Rect();
  for (std::size_t k = 0; k < polygon.size(); ++k) {
    const Point2F& from = polygon[k];
    const Point2F& to = polygon[(k + 1) % polygon.size()];
    for (int s = 0; s < 100; ++s) {
      const float t = (static_cast<float>(s) + 0.5f) * 0.01f;
      const Point2F p((1.0f - t) * to.x + t * from.x, (1.0f - t) * to.y + t * from.y);
      // Far-away or NaN points would not convert to pixel indices.
      if (!(std::fabs(p.x) < 1.0e9f && std::fabs(p.y) < 1.0e9f)) continue;
      const BilerpCoords b(p, bounds);
      const int dx[4] = {0, 0, 1, 1};
      const int dy[4] = {0, 1, 0, 1};
      for (int n = 0; n < 4; ++n) {
        if (!b.inside[n]) continue;
        const Color2<float>& v = raster(b.x + dx[n], b.y + dy[n]);
        sum += b.weights[n] * v.c[0];
        weight += b.weights[n] * v.c[1];
      }
    }
  }
  return sum / weight;
}

void ComputeGeometryErrorTableHexBasis::performMinimalGhostingAdjustment(Image<Color4<float>>& grid, int x0, int y0,
                                                                         const Point2F& c,
                                                                         const Image<Color2<float>>& raster, float sx,
                                                                         float sy, float su, float sv,
                                                                         ThreadPool* pool) const {
  // Channels 0 and 1 hold the correction in units of su and sv; channel 2 is 1 where there is one
  // and -1 where there is none.
  Image<Color4<float>> adjustment(grid.Width(), grid.Height());
  // The bounds test comes first so that no pixel off the grid is read; a cell on the rim therefore
  // cannot qualify for a search.
  const auto measured = [&](int x, int y) { return Inside(grid, x, y) && grid(x, y).c[2] > 0.0f; };
  // Each cell's search reads the grid and the raster and writes only its
  // own adjustment: the rows of cells may share the pool.
  const ThreadStatusBoolPtr never(nullptr);
  const bool wide = detail::KernelsMayUseAvx2();
  ShareWithPool(pool, never, grid.Height(), [&](int y, const IThreadStatus&) {
    // Scratch space belongs to one row's call, so rows running at once do not share it.
    std::vector<Point2F> moved(6);
    std::vector<Point2F> shifts;
    std::vector<float> scores;
    for (int x = 0; x < grid.Width(); ++x) {
      bool qualifies = measured(x, y);
      for (const int* n : kNeighbours) qualifies = qualifies && measured(x + n[0], y + n[1]);
      if (!qualifies) {
        adjustment(x, y) = Color4<float>(0.0f, 0.0f, -1.0f, 0.0f);
        continue;
      }
      // Needs all six neighbours on the grid, which the qualifying test has just ensured.
      const std::vector<Point2F> hexagon = calculatePixelCornerLocations(x + x0, y + y0, grid, x0, y0, c, sx, sy, su, sv);
      float best = kStartScore;
      Point2F bestShift(0.0f, 0.0f);
      // Whole raster pixels over 0.1 pitch, then half pixels around the best.
      const struct {
        float radius, step;
      } searches[2] = {{0.1f * su, 1.0f}, {1.001f, 0.5f}};
      for (const auto& search : searches) {
        const Point2F base = bestShift;
        shifts.clear();
        // The upper end is excluded. With su = 40 the first search runs from -4 to 3, 64 shifts;
        // the second has offsets -1.001, -0.501, -0.001, 0.499 and 0.999, 25 shifts.
        for (float oy = -search.radius; oy < search.radius; oy += search.step) {
          for (float ox = -search.radius; ox < search.radius; ox += search.step) {
            shifts.emplace_back(base.x + ox, base.y + oy);
          }
        }
        // Scored eight at a time where the processor allows (the last group
        // filled up with its first shift), the best then taken in order.
        const std::size_t count = shifts.size();
        // The spare eight take the surplus of a padded group: 25 shifts are scored as 32.
        scores.resize(count + 8);
        std::size_t i = 0;
        if (wide) {
          for (; i < count; i += 8) {
            while (shifts.size() < i + 8) shifts.push_back(shifts[i]);
            // The address is taken after the padding, which may have moved the vector's storage.
            EdgeScoresOfEight(hexagon, &shifts[i], raster, &scores[i]);
          }
        }
        for (; i < count; ++i) {
          for (int k = 0; k < 6; ++k) moved[k] = Point2F(hexagon[k].x + shifts[i].x, hexagon[k].y + shifts[i].y);
          scores[i] = computeEdgeIntensityScore(moved, raster);
        }
        // Only the first count scores are judged, not the padding. The strict test lets the
        // earliest of equal scores win, and the second search must beat the best of the first.
        for (i = 0; i < count; ++i) {
          if (scores[i] < best) {
            best = scores[i];
            bestShift = shifts[i];
          }
        }
      }
      adjustment(x, y) = Color4<float>(bestShift.x / su, bestShift.y / sv, 1.0f, 0.0f);
    }
  });
  // A cell filled here counts as a corrected neighbour for cells scanned later, so the result
  // depends on the scan order and the rows cannot simply be shared out.
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) {
      if (!(grid(x, y).c[2] > 0.0f) || adjustment(x, y).c[2] > 0.0f) continue;
      float du = 0.0f, dv = 0.0f;
      int count = 0;
      for (const int* n : kNeighbours) {
        const int nx = x + n[0], ny = y + n[1];
        if (!Inside(adjustment, nx, ny) || !(adjustment(nx, ny).c[2] > 0.0f)) continue;
        du += adjustment(nx, ny).c[0];
        dv += adjustment(nx, ny).c[1];
        ++count;
      }
      // Without a corrected neighbour the mark stays -1 and the cell's position is left as it was.
      if (count > 0) {
        adjustment(x, y) =
            Color4<float>(du / static_cast<float>(count), dv / static_cast<float>(count), 1.0f, 0.0f);
      }
    }
  }
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) {
      if (grid(x, y).c[2] > 0.0f && adjustment(x, y).c[2] > 0.0f) {
        grid(x, y).c[0] += adjustment(x, y).c[0];
        grid(x, y).c[1] += adjustment(x, y).c[1];
      }
    }
  }
}

}  // namespace LFE
