#include <cmath>
#include <vector>

#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/compute_geometry_error_table.h"

namespace LFE {

namespace {

constexpr int kNeighbours[6][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, -1}};
// The hexagon's neighbours, corner k lying between neighbours k and k + 1.
constexpr int kCornerNeighbours[6][2] = {{0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}, {-1, 0}};
constexpr float kStartScore = 1000000000.0f;

bool Inside(const Image<Color4<float>>& grid, int x, int y) {
  return x >= 0 && y >= 0 && x < grid.Width() && y < grid.Height();
}

}  // namespace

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
  Image<Color4<float>> adjustment(grid.Width(), grid.Height());
  const auto measured = [&](int x, int y) { return Inside(grid, x, y) && grid(x, y).c[2] > 0.0f; };
  // Each cell's search reads the grid and the raster and writes only its
  // own adjustment: the rows of cells may share the pool.
  const ThreadStatusBoolPtr never(nullptr);
  ShareWithPool(pool, never, grid.Height(), [&](int y, const IThreadStatus&) {
    std::vector<Point2F> moved(6);
    for (int x = 0; x < grid.Width(); ++x) {
      bool qualifies = measured(x, y);
      for (const int* n : kNeighbours) qualifies = qualifies && measured(x + n[0], y + n[1]);
      if (!qualifies) {
        adjustment(x, y) = Color4<float>(0.0f, 0.0f, -1.0f, 0.0f);
        continue;
      }
      const std::vector<Point2F> hexagon = calculatePixelCornerLocations(x + x0, y + y0, grid, x0, y0, c, sx, sy, su, sv);
      float best = kStartScore;
      Point2F bestShift(0.0f, 0.0f);
      // Whole raster pixels over 0.1 pitch, then half pixels around the best.
      const struct {
        float radius, step;
      } searches[2] = {{0.1f * su, 1.0f}, {1.001f, 0.5f}};
      for (const auto& search : searches) {
        const Point2F base = bestShift;
        for (float oy = -search.radius; oy < search.radius; oy += search.step) {
          for (float ox = -search.radius; ox < search.radius; ox += search.step) {
            const Point2F shift(base.x + ox, base.y + oy);
            for (int k = 0; k < 6; ++k) moved[k] = Point2F(hexagon[k].x + shift.x, hexagon[k].y + shift.y);
            const float score = computeEdgeIntensityScore(moved, raster);
            if (score < best) {
              best = score;
              bestShift = shift;
            }
          }
        }
      }
      adjustment(x, y) = Color4<float>(bestShift.x / su, bestShift.y / sv, 1.0f, 0.0f);
    }
  });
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
