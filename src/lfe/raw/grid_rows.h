#pragma once

#include <cmath>
#include <cstddef>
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

// The sensor-aligned position (s, t, u, v) of every pixel of row y as
// WalkRows finds it, handed to visit(x, s, t, u, v). Only the microlens
// offset that decides each step and the four coordinates are stepped, each
// by the same float additions as MapNextX, so the positions are bit for bit
// those of WalkRows at a fraction of its work. Does not poll.
template <class Visit>
void WalkRowSensorAligned(const HexLightfieldGeometry& geometry, const std::vector<ProjectedPoint>& deltas, int width,
                          int y, Visit&& visit) {
  struct Step {
    float mu, mv, s, t, u, v;
  };
  Step steps[4];
  for (int k = 0; k < 4; ++k) {
    const LightfieldPoint& d = deltas[static_cast<std::size_t>(k)].point;
    steps[k] = Step{d.microlensAligned.u, d.microlensAligned.v, d.sensorAligned.x,
                    d.sensorAligned.y,    d.sensorAligned.u,    d.sensorAligned.v};
  }
  const LightfieldPoint start = geometry.Map(Point2I(-1, y), 0.0f).point;
  float mu = start.microlensAligned.u, mv = start.microlensAligned.v;
  float s = start.sensorAligned.x, t = start.sensorAligned.y, u = start.sensorAligned.u, v = start.sensorAligned.v;
  for (int x = 0; x < width; ++x) {
    // MapNextX's choice of step.
    const float nu = mu + steps[0].mu;
    const float nv = mv + steps[0].mv;
    const float av = std::fabs(nv);
    const bool stays = (nu <= 0.0f) | ((nu <= 0.5f) & (av <= kHexQ - kHexQ * nu));
    const Step& d = steps[stays ? 0 : (av < nu * kHexQ ? 2 : (nv > 0.0f ? 3 : 1))];
    mu += d.mu;
    mv += d.mv;
    s += d.s;
    t += d.t;
    u += d.u;
    v += d.v;
    visit(x, s, t, u, v);
  }
}

// The sensor-aligned positions of the pixels of row y as WalkRows visits
// them, axis by axis: pixel x at (s[x], t[x], u[x], v[x]). Does not poll.
inline void WalkRowPositions(const HexLightfieldGeometry& geometry, const std::vector<ProjectedPoint>& deltas,
                             int width, int y, float* s, float* t, float* u, float* v) {
  WalkRowSensorAligned(geometry, deltas, width, y, [&](int x, float ps, float pt, float pu, float pv) {
    s[x] = ps;
    t[x] = pt;
    u[x] = pu;
    v[x] = pv;
  });
}

}  // namespace LFE
