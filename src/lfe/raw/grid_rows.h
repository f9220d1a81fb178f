#pragma once

#include <vector>

#include "lfe/foundation/geometry.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield_geometry.h"

namespace LFE {

// Walks the rows [firstRow, endRow) of an image through the geometry at
// lambda 0, starting one pixel left of each row and stepping with the
// deltas of MapNextDeltasX (0), and hands every pixel's mapped point to
// visit(x, y, point). Polls the status once per row.
template <class Visit>
void WalkRows(const HexLightfieldGeometry& geometry, const std::vector<ProjectedPoint>& deltas, int width,
              int firstRow, int endRow, const IThreadStatus& status, Visit&& visit) {
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    ProjectedPoint p = geometry.Map(Point2I(-1, y), 0.0f);
    for (int x = 0; x < width; ++x) {
      p = geometry.MapNextX(p, deltas);
      visit(x, y, p);
    }
  }
}

// The sensor-aligned positions of the pixels of row y as WalkRows visits
// them, axis by axis: pixel x at (s[x], t[x], u[x], v[x]). Does not poll.
inline void WalkRowPositions(const HexLightfieldGeometry& geometry, const std::vector<ProjectedPoint>& deltas,
                             int width, int y, float* s, float* t, float* u, float* v) {
  ProjectedPoint p = geometry.Map(Point2I(-1, y), 0.0f);
  for (int x = 0; x < width; ++x) {
    p = geometry.MapNextX(p, deltas);
    const SensorAlignedLightfieldPoint& q = p.point.sensorAligned;
    s[x] = q.x;
    t[x] = q.y;
    u[x] = q.u;
    v[x] = q.v;
  }
}

}  // namespace LFE
