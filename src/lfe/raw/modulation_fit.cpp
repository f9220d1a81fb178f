// The choice of calibration entries and weights for a picture's zoom, focus
// and exposure.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/demodulation_bitmap_database.h"

namespace LFE {

namespace {

using Sample = DemodulationAlgorithmBitmapDatabase::wholeImageSample;

// The tolerance is absolute. From 1 upwards neighbouring floats are more than 1e-7 apart, so there
// this amounts to an exact comparison.
bool Equal(float a, float b) { return std::fabs(a - b) < 1e-7f; }

// Sorted ascending, each value equal to its kept predecessor dropped.
std::vector<float> Distinct(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  std::vector<float> kept;
  for (float v : values) {
    if (kept.empty() || !Equal(v, kept.back())) kept.push_back(v);
  }
  return kept;
}

// Gives the position in the unsorted list, the form in which samples name their calibration entry.
int FirstEqual(const std::vector<float>& values, float v) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (Equal(values[i], v)) return static_cast<int>(i);
  }
  return -1;
}

// The calibration lists of a fit. Empty lists or lists of different lengths
// would be read past their end: the calibration is unusable.
struct Lists {
  // Parallel lists: position i in all four describes one calibration entry, and a sample's index
  // is such a position.
  std::vector<float> focus, zoom, exposure, black;
};

// Each of the fits below starts here, so an index found in one list may be used in the others.
Lists FetchLists(const CalibrationDataManager& manager) {
  Lists l;
  l.focus = manager.GetModulationFocus();
  l.zoom = manager.GetModulationZoom();
  l.exposure = manager.GetModulationExposure();
  l.black = manager.GetModulationBlackLevel();
  const std::size_t n = l.zoom.size();
  if (n == 0 || l.focus.size() != n || l.exposure.size() != n || l.black.size() != n) {
    Throw(Msg::kInvalidCalibrationData0077);
  }
  return l;
}

}  // namespace

// Finds the distinct value nearest to x and its neighbour towards x, with linear weights that sum
// to one. For values 100, 200, 400 and x = 250 the nearest is 200 and the neighbour 400; t = 50 /
// 200 gives the weights 0.75 and 0.25.
void DemodulationAlgorithmBitmapDatabase::findBilinearSamples(const std::vector<float>& values, float x,
                                                              float& nearest, float& neighbour,
                                                              float& weightNearest, float& weightNeighbour,
                                                              int& indexNearest, int& indexNeighbour,
                                                              IThreadStatus& status) const {
  (void)status;
  const std::vector<float> u = Distinct(values);
  if (u.empty()) Throw(Msg::kInvalidCalibrationData0077);
  const int m = static_cast<int>(u.size());
  int a = 0;
  for (int i = 1; i < m; ++i) {
    // The strict test settles a tie on the lower value: x = 300 between 200 and 400 takes 200 as
    // nearest.
    if (std::fabs(u[i] - x) < std::fabs(u[a] - x)) a = i;
  }
  int b;
  // A single distinct value is its own neighbour, and the weights 1 and 0 below avoid dividing by
  // zero. At either end the only neighbour lies inwards, whichever side x is on.
  if (m == 1) {
    b = a;
  } else if (a == 0) {
    b = 1;
  } else if (a == m - 1) {
    b = m - 2;
  } else {
    b = x > u[a] ? a + 1 : a - 1;
  }
  nearest = u[a];
  neighbour = u[b];
  if (b == a) {
    weightNearest = 1.0f;
    weightNeighbour = 0.0f;
  } else {
    // Not clamped: beyond the ends the weights extrapolate.
    const float t = (x - u[a]) / (u[b] - u[a]);
    // With x = 500 beyond 200 and 400, t = 100 / -200 = -0.5, so 400 weighs 1.5 and 200 weighs
    // -0.5.
    weightNearest = 1.0f - t;
    weightNeighbour = t;
  }
  // The values came from a sorted copy, so their places in the caller's list have to be looked up
  // again.
  indexNearest = FirstEqual(values, nearest);
  indexNeighbour = FirstEqual(values, neighbour);
}

// Works at one exposure. It pairs the entries of the two zoom columns around z into edges,
// interpolates each edge's focus at z, and blends the two edges whose focus encloses f. What it
// appends has weights summing to one, but it may append nothing.
void DemodulationAlgorithmBitmapDatabase::findEdgeSamples(const std::vector<float>& zooms,
                                                          const std::vector<float>& focuses,
                                                          const std::vector<float>& exposures, float z, float f,
                                                          int exposureIndex, std::vector<wholeImageSample>& samples,
                                                          IThreadStatus& status, bool edgeFlag) const {
  (void)status;
  const float ek = exposures[exposureIndex];
  const std::size_t n = zooms.size();
  std::vector<float> atExposure;
  for (std::size_t i = 0; i < n; ++i) {
    if (Equal(exposures[i], ek)) atExposure.push_back(zooms[i]);
  }
  // Not empty, because the entry at exposureIndex matches its own exposure; front and back below
  // rely on that.
  const std::vector<float> v = Distinct(atExposure);
  // Zoom is clamped to the calibrated range here, whereas findBilinearSamples extrapolates.
  const float zc = z <= v.front() ? v.front() : (z >= v.back() ? v.back() : z);
  float zLow = v.front();
  float zHigh = v.back();
  // Leaves the largest value not above zc in zLow, and the next loop the smallest not below it in
  // zHigh. For 10, 20, 30 a zoom of 24 gives 20 and 30, and exactly 20 gives 20 twice.
  for (float value : v) {
    if (value <= zc) zLow = value;
  }
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (*it >= zc) zHigh = *it;
  }

  // The entries of one zoom column, by ascending focus; a repeated focus
  // names the column's first entry with it.
  const auto column = [&](float zoom) {
    std::vector<float> focus;
    for (std::size_t i = 0; i < n; ++i) {
      if (Equal(zooms[i], zoom) && Equal(exposures[i], ek)) focus.push_back(focuses[i]);
    }
    std::sort(focus.begin(), focus.end());
    std::vector<int> entries;
    for (float fv : focus) {
      for (std::size_t i = 0; i < n; ++i) {
        if (Equal(zooms[i], zoom) && Equal(focuses[i], fv) && Equal(exposures[i], ek)) {
          entries.push_back(static_cast<int>(i));
          break;
        }
      }
    }
    return entries;
  };
  const std::vector<int> low = column(zLow);
  const std::vector<int> high = column(zHigh);
  const int p = static_cast<int>(low.size());
  const int q = static_cast<int>(high.size());
  const int edges = std::max(p, q);
  // Must precede the pairing, where an empty column would be indexed at -1.
  if (p == 0 || q == 0) return;
  std::vector<int> edgeLow(static_cast<std::size_t>(edges)), edgeHigh(static_cast<std::size_t>(edges));
  std::vector<float> g(static_cast<std::size_t>(edges));
  for (int s = 0; s < edges; ++s) {
    // The shorter column repeats its last entry: two entries against three pair up as (0,0),
    // (1,1), (1,2).
    edgeLow[s] = low[std::min(s, p - 1)];
    edgeHigh[s] = high[std::min(s, q - 1)];
    const float z1 = zooms[edgeLow[s]], f1 = focuses[edgeLow[s]];
    const float z2 = zooms[edgeHigh[s]], f2 = focuses[edgeHigh[s]];
    // The edge's focus at zoom zc. From focus 100 at zoom 20 to 200 at zoom 30, zoom 24 gives 100
    // + 4 * 100 / 10 = 140. Equal zooms would divide by zero and keep f1.
    g[s] = z2 - z1 == 0.0f ? f1 : f1 + (zc - z1) * (f2 - f1) / (z2 - z1);
  }
  int lo = -1;
  int hi = -1;
  // Takes the closest edge at or below f and the closest at or above it. All edges are visited
  // because the interpolated focuses need not ascend.
  for (int s = 0; s < edges; ++s) {
    if (g[s] <= f && (lo < 0 || g[s] > g[lo])) lo = s;
    if (g[s] >= f && (hi < 0 || g[s] < g[hi])) hi = s;
  }
  const bool sameZoom = !(std::fabs(zLow - zHigh) >= 1e-7f);
  // Share of the lower zoom column: zoom 24 between 20 and 30 gives 0.6.
  const float w = sameZoom ? 1.0f : (zHigh - zc) / (zHigh - zLow);
  // With one zoom both columns are the same, so a single entry takes the whole weight instead of
  // being listed twice.
  const auto appendEdge = [&](int s, float t) {
    if (sameZoom) {
      samples.push_back({t, edgeLow[s]});
    } else {
      samples.push_back({w * t, edgeLow[s]});
      samples.push_back({(1.0f - w) * t, edgeHigh[s]});
    }
  };
  // Either f lies beyond the edges on one side, or it meets a single edge exactly; one edge then
  // serves alone.
  if (lo < 0 || hi < 0 || lo == hi) {
    const int j = lo >= 0 ? lo : hi;
    // Below the lowest edge the difference is negative and passes. Above the highest at 140, a
    // focus of 148 is accepted, but 155 appends nothing unless edgeFlag is set.
    if (f - g[j] <= 10.0f || edgeFlag) appendEdge(j, 1.0f);
    return;
  }
  // Share of the edge below f. Edges at 140 and 180 with f = 150 give t = 0.75; with w = 0.6 the
  // four weights are 0.45, 0.30, 0.15 and 0.10.
  const float t = (g[hi] - f) / (g[hi] - g[lo]);
  if (sameZoom) {
    samples.push_back({t, edgeLow[lo]});
    samples.push_back({1.0f - t, edgeLow[hi]});
  } else {
    samples.push_back({w * t, edgeLow[lo]});
    samples.push_back({(1.0f - w) * t, edgeHigh[lo]});
    samples.push_back({w * (1.0f - t), edgeLow[hi]});
    samples.push_back({(1.0f - w) * (1.0f - t), edgeHigh[hi]});
  }
}

// Runs findEdgeSamples at the two exposures around the picture's and scales each result by its
// exposure weight. blackLevel is reset here and stays zero if nothing is appended; samples is
// appended to.
void DemodulationAlgorithmBitmapDatabase::ComputeFitEdgeWeights(DemodulationStateBitmapDatabase* state,
                                                                std::vector<wholeImageSample>& samples,
                                                                float& blackLevel, IThreadStatus& status,
                                                                bool edgeFlag) const {
  const Lists l = FetchLists(*manager);
  float nearest, neighbour, wa, wb;
  int ia, ib;
  findBilinearSamples(l.exposure, state->exposure, nearest, neighbour, wa, wb, ia, ib, status);
  std::vector<wholeImageSample> a, b;
  const float z = static_cast<float>(state->zoomStep);
  const float f = static_cast<float>(state->focusStep);
  findEdgeSamples(l.zoom, l.focus, l.exposure, z, f, ia, a, status, edgeFlag);
  status.CheckCanceled();
  findEdgeSamples(l.zoom, l.focus, l.exposure, z, f, ib, b, status, edgeFlag);
  status.CheckCanceled();
  blackLevel = 0.0f;
  int appended = 0;
  const auto take = [&](const std::vector<wholeImageSample>& list, float weight, int exposureIndex) {
    for (const wholeImageSample& s : list) {
      const float product = s.weight * weight;
      // Entries of no weight are left out so that they do not count in the mean black level
      // either. With a single calibrated exposure wb is 0, which drops the whole second list.
      if (product == 0.0f) continue;
      samples.push_back({product, s.index});
      // Uses the black level of the exposure's first entry, not of the sample. Four samples at 100
      // and four at 120 give 110, whatever their weights.
      blackLevel += l.black[exposureIndex];
      ++appended;
    }
  };
  take(a, wa, ia);
  take(b, wb, ib);
  // The plain mean over the appended samples, not a weighted one.
  if (appended > 0) blackLevel /= static_cast<float>(appended);
}

// Weighs by zoom and exposure and does not look at focus: each matching entry gets the full
// product, so the weights sum to one only with one entry per pair. Both outputs are added to and
// then divided by the whole sample count, so blackLevel is a mean only if samples starts empty and
// blackLevel zero.
void DemodulationAlgorithmBitmapDatabase::ComputeFitBilinearWeights(DemodulationStateBitmapDatabase* state,
                                                                    std::vector<wholeImageSample>& samples,
                                                                    float& blackLevel,
                                                                    IThreadStatus& status) const {
  const Lists l = FetchLists(*manager);
  float zn, zb, wzn, wzb, en, eb, wen, web;
  int izn, izb, ien, ieb;
  findBilinearSamples(l.zoom, static_cast<float>(state->zoomStep), zn, zb, wzn, wzb, izn, izb, status);
  findBilinearSamples(l.exposure, state->exposure, en, eb, wen, web, ien, ieb, status);
  for (std::size_t i = 0; i < l.zoom.size(); ++i) {
    float we, wz;
    // The nearest value is tested first, so when both exposures coincide the entry gets the weight
    // 1 and not the neighbour's 0. The zoom test below works the same way.
    if (Mathx::FloatNearEquals(l.exposure[i], en)) {
      we = wen;
    } else if (Mathx::FloatNearEquals(l.exposure[i], eb)) {
      we = web;
    } else {
      continue;
    }
    if (Mathx::FloatNearEquals(l.zoom[i], zn)) {
      wz = wzn;
    } else if (Mathx::FloatNearEquals(l.zoom[i], zb)) {
      wz = wzb;
    } else {
      continue;
    }
    samples.push_back({we * wz, static_cast<int>(i)});
    blackLevel += l.black[i];
  }
  // Two zooms by two exposures need four entries; a gap in the calibration shows up here.
  if (samples.size() < 4) Throw(Msg::kInvalidCalibrationData0077);
  blackLevel /= static_cast<float>(samples.size());
}

// Interpolates over triangles in the plane of zoom and focus, once per exposure, each giving three
// samples. Focus needs at least two values for this; otherwise the fit by zoom and exposure takes
// over.
void DemodulationAlgorithmBitmapDatabase::ComputeFitBarycentricWeights(DemodulationStateBitmapDatabase* state,
                                                                       std::vector<wholeImageSample>& samples,
                                                                       float& blackLevel,
                                                                       IThreadStatus& status) const {
  const Lists l = FetchLists(*manager);
  std::vector<float> focusAtFirstZoom;
  for (std::size_t i = 0; i < l.zoom.size(); ++i) {
    if (!Mathx::FloatNearEquals(l.zoom[i], l.zoom[0])) continue;
    // Compares only with the last one kept, so a value may return after a different one. That does
    // no harm, since the list reaches two exactly when the focus changes, and nothing else is
    // asked of it.
    if (focusAtFirstZoom.empty() || !Equal(l.focus[i], focusAtFirstZoom.back())) {
      focusAtFirstZoom.push_back(l.focus[i]);
    }
  }
  if (focusAtFirstZoom.size() < 2) {
    ComputeFitBilinearWeights(state, samples, blackLevel, status);
    return;
  }
  float nearest, neighbour, wa, wb;
  int ia, ib;
  findBilinearSamples(l.exposure, state->exposure, nearest, neighbour, wa, wb, ia, ib, status);
  // Remembers where the new samples start, so that weights already in the list are not scaled
  // again.
  const std::size_t first = samples.size();
  const float z = static_cast<float>(state->zoomStep);
  const float f = static_cast<float>(state->focusStep);
  findBarycentricSamples(l.zoom, l.focus, l.exposure, z, f, ia, samples, status);
  status.CheckCanceled();
  findBarycentricSamples(l.zoom, l.focus, l.exposure, z, f, ib, samples, status);
  status.CheckCanceled();
  // Relies on findBarycentricSamples appending exactly three samples per call: the first three
  // belong to exposure ia, the next three to ib.
  for (std::size_t i = first; i < first + 3 && i < samples.size(); ++i) samples[i].weight *= wa;
  for (std::size_t i = first + 3; i < first + 6 && i < samples.size(); ++i) samples[i].weight *= wb;
  // Each exposure's level counts three times, once per sample, including samples of zero weight.
  // Levels of 100 and 120 give 660 / 6 = 110.
  blackLevel += 3.0f * l.black[ia] + 3.0f * l.black[ib];
  if (samples.size() < 6) Throw(Msg::kInvalidCalibrationData0078);
  blackLevel /= static_cast<float>(samples.size());
}

namespace {

// The point's distance to the segment (a, b) and the parameter of its
// nearest point on it, clamped to the segment.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by, double& t) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  // A segment of no length gives t = 0, the distance to a. For (0,0) to (10,0) and the point
  // (13,4), t = 1.3 is clamped to 1 and the distance is 5.
  t = length2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
  t = std::min(std::max(t, 0.0), 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Rank of every value among the distinct sorted values, compared exactly.
std::vector<int> Ranks(const std::vector<float>& values, const std::vector<float>& among) {
  std::vector<float> sorted = among;
  std::sort(sorted.begin(), sorted.end());
  // Equal values must share a rank and neighbouring ones differ by one: in 30, 10, 30, 20 the
  // value 30 has rank 2.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<int> ranks;
  for (float v : values) {
    ranks.push_back(static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()));
  }
  return ranks;
}

}  // namespace

// Places the entries on an index grid, builds triangles from adjacent entries at one exposure, and
// takes the barycentric weights of (z, f) in the first triangle containing it. A point outside
// them all is moved to the border of the nearest. It appends exactly three samples or throws.
void DemodulationAlgorithmBitmapDatabase::findBarycentricSamples(const std::vector<float>& zooms,
                                                                 const std::vector<float>& focuses,
                                                                 const std::vector<float>& exposures, float z,
                                                                 float f, int exposureIndex,
                                                                 std::vector<wholeImageSample>& samples,
                                                                 IThreadStatus& status) const {
  const int n = static_cast<int>(zooms.size());
  const std::vector<int> gx = Ranks(zooms, zooms);
  std::vector<int> gy(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<float> sameColumn;
    for (int j = 0; j < n; ++j) {
      if (gx[j] == gx[i]) sameColumn.push_back(focuses[j]);
    }
    // Focus is ranked within its own zoom column, so columns line up by position even when their
    // values differ: 100 in the column 100, 200 and 150 in the column 150, 300 both rank 0.
    gy[i] = Ranks({focuses[i]}, sameColumn)[0];
  }
  const float ek = exposures[exposureIndex];
  // Adjacent means at most one step apart in both directions, which confines a triangle to one
  // mesh of the grid.
  const auto near = [&](int a, int b) { return std::abs(gx[a] - gx[b]) < 2 && std::abs(gy[a] - gy[b]) < 2; };
  struct Triangle {
    int v[3];
  };
  std::vector<Triangle> triangles;
  for (int i = 0; i < n; ++i) {
    if (exposures[i] != ek) continue;
    for (int j = 0; j < n; ++j) {
      if (j == i || exposures[j] != ek || !near(i, j)) continue;
      for (int k = 0; k < n; ++k) {
        if (k == i || k == j || exposures[k] != ek || !near(i, k) || !near(j, k)) continue;
        const double area = ((static_cast<double>(focuses[k]) - focuses[i]) *
                                 (static_cast<double>(zooms[j]) - zooms[k]) -
                             (static_cast<double>(zooms[k]) - zooms[i]) *
                                 (static_cast<double>(focuses[j]) - focuses[k])) /
                            2.0;
        // The area is signed, so one orientation survives, in its three rotations, and entries on
        // a line drop out. With (zoom, focus) points i (0,0), j (10,0), k (0,10) it is 50;
        // swapping j and k makes it -50.
        if (area > 1e-7) triangles.push_back({{i, j, k}});
      }
    }
  }
  const double px = z;
  const double py = f;
  const auto barycentric = [&](const Triangle& t, double (&l)[3]) {
    const double xa = zooms[t.v[0]], ya = focuses[t.v[0]];
    const double xb = zooms[t.v[1]], yb = focuses[t.v[1]];
    const double xc = zooms[t.v[2]], yc = focuses[t.v[2]];
    // Twice the area tested above, hence not zero. For the triangle (0,0), (10,0), (0,10) and the
    // point (2,3), d is 100 and the weights are 0.5, 0.2 and 0.3.
    const double d = (yb - yc) * (xa - xc) + (xc - xb) * (ya - yc);
    l[0] = ((yb - yc) * (px - xc) + (xc - xb) * (py - yc)) / d;
    l[1] = ((yc - ya) * (px - xc) + (xa - xc) * (py - yc)) / d;
    l[2] = 1.0 - l[0] - l[1];
  };
  int chosen = -1;
  double weights[3] = {0, 0, 0};
  for (std::size_t i = 0; i < triangles.size() && chosen < 0; ++i) {
    double l[3];
    barycentric(triangles[i], l);
    // A point on the border counts as inside; where triangles share that border, the first in list
    // order is used.
    if (l[0] >= 0.0 && l[1] >= 0.0 && l[2] >= 0.0) {
      chosen = static_cast<int>(i);
      std::copy(l, l + 3, weights);
    }
  }
  if (chosen < 0) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      const Triangle& t = triangles[i];
      for (int e = 0; e < 3; ++e) {
        double u;
        const int a = t.v[e], b = t.v[(e + 1) % 3];
        const double d = SegmentDistance(px, py, zooms[a], focuses[a], zooms[b], focuses[b], u);
        if (d < best) {
          best = d;
          chosen = static_cast<int>(i);
        }
      }
    }
    // Reached when no triangle exists, for instance when this exposure has a single zoom and all
    // its entries lie on one line.
    if (chosen < 0) Throw(Msg::kCalibrationError0076);
    double l[3];
    barycentric(triangles[chosen], l);
    const int negative = (l[0] < 0.0) + (l[1] < 0.0) + (l[2] < 0.0);
    // Without a negative weight the point would have been found inside above, so this state, which
    // NaN weights also lead to, is refused.
    if (negative == 0) Throw(Msg::kCalibrationError0076);
    if (negative >= 2) {
      // Two negative weights place the point beyond a corner. As the three sum to one, exactly one
      // is not negative, and that vertex takes everything.
      for (int v = 0; v < 3; ++v) weights[v] = l[v] >= 0.0 ? 1.0 : 0.0;
    } else {
      // Onto the edge opposite the negative vertex.
      const int out = l[0] < 0.0 ? 0 : (l[1] < 0.0 ? 1 : 2);
      const int a = triangles[chosen].v[(out + 1) % 3];
      const int b = triangles[chosen].v[(out + 2) % 3];
      double u;
      // u runs from a to b, hence 1 - u for a. In the triangle above, the point (4,-2) has the
      // weights 0.8, 0.4 and -0.2; on the edge from (0,0) to (10,0) u is 0.4, giving 0.6, 0.4 and
      // 0.
      SegmentDistance(px, py, zooms[a], focuses[a], zooms[b], focuses[b], u);
      weights[out] = 0.0;
      weights[(out + 1) % 3] = 1.0 - u;
      weights[(out + 2) % 3] = u;
    }
  }
  status.CheckCanceled();
  // Zero weights are appended too, because ComputeFitBarycentricWeights finds each exposure's
  // samples by position.
  for (int v = 0; v < 3; ++v) samples.push_back({static_cast<float>(weights[v]), triangles[chosen].v[v]});
}

}  // namespace LFE
