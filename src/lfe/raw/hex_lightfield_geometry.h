#pragma once

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "lfe/foundation/lightfield_point.h"
#include "lfe/raw/hex_disk_array_model.h"

namespace LFE {

class GeometryErrorTable;

// sqrt(3) / 2 and 1 / sqrt(3) as the single-precision constants that every
// lattice computation uses, so that stored calibrations reproduce.
inline constexpr float kHexK = 0.8660254f;
inline constexpr float kHexQ = 0.57735026f;

// The weights of the four corners of the skewed lattice cell holding the
// position (a, b), in the order corner (0, 0), (0, +1) (a step along b),
// (+1, 0) (a step along a), (+1, +1). At most three are non-zero and they sum
// to 1. NaN gives NaN weights; coordinates of 2^23 or more are integers and
// weigh their own node.
struct HexBarycentricWeights {
  float weights[4];

  HexBarycentricWeights(float a, float b);
  float operator[](int corner) const { return weights[corner]; }
};

// The lattice node nearest to the skewed-coordinate position (a, b): the
// corner of its cell with the largest barycentric weight, ties going to the
// earlier corner. A coordinate outside the 32-bit range (NaN included)
// yields the most negative index for that axis, possibly plus 1.
struct HexNearestNeighbor {
  int i;
  int j;

  HexNearestNeighbor(float a, float b);
};

// Where every sample of a light field lies in the hexagonal disk lattice: a
// copy of the disk-array model plus an optional geometry error table, which
// the geometry only stores (renderers apply it). Copies share the table. The
// const operations keep no state and may run on any number of threads; none
// but the delta tables and the disk correction checks its input, so
// positions outside the image give disk indices outside the grid. Offsets
// are in pitch units (u in units of the pitch width W, v of the height H);
// normalized coordinates run from -0.5 to 0.5 over the image.
class HexLightfieldGeometry {
 public:
  explicit HexLightfieldGeometry(const HexDiskArrayModel& model);

  const HexDiskArrayModel& Model() const { return model; }

  // The disk of a pixel position, its centre (normalized) and the offset from
  // it in both frames. The Point2I form takes the pixel's centre.
  LightfieldPoint Transform(const Point2F& p) const;
  LightfieldPoint Transform(const Point2I& p) const;
  // Where the point's ray lands at refocus depth lambda (0: its disk centre,
  // -1: its own position), from the microlens-aligned half only.
  NormPoint2F Project(const LightfieldPoint& p, float lambda) const;
  ProjectedPoint Map(const Point2F& p, float lambda) const;
  ProjectedPoint Map(const Point2I& p, float lambda) const;
  // The ray from (Project(p, 0), 0) to (Project(p, 1), 1) in (x, y, lambda).
  Line3F Trace(const LightfieldPoint& p) const;

  // Sensor to microlens frame: the disk of the normalized position, the
  // offset only rotated (not measured against that disk).
  MicrolensArrayAlignedLightfieldPoint RealignLightfieldPoint(const SensorAlignedLightfieldPoint& p) const;
  // Microlens to sensor frame: the disk's centre from the model, the offset
  // rotated.
  SensorAlignedLightfieldPoint RealignLightfieldPoint(const MicrolensArrayAlignedLightfieldPoint& p) const;
  // The point moved to the neighbouring disk when its offset has left its
  // hexagon (one disk at most); "Invalid lightfield (0124)" for an offset
  // that fits no side (NaN).
  MicrolensArrayAlignedLightfieldPoint CorrectDiskForPoint(const MicrolensArrayAlignedLightfieldPoint& p) const;
  // The same on the microlens-aligned half; the sensor-aligned half rebuilt.
  LightfieldPoint CorrectDiskForPoint(const LightfieldPoint& p) const;

  // The steps of a row walk at refocus depth lambda: one pixel to the right
  // inside a disk, then into the disks (1, -1), (1, 0) and (0, 1). "Invalid
  // lightfield (0125)" unless the rotation lies within 60 degrees.
  std::vector<ProjectedPoint> MapNextDeltasX(float lambda) const;
  // The steps of a column walk: one pixel down inside a disk, then into the
  // disks (1, 0), (0, 1), (-1, 1) and (-1, 0). "Invalid lightfield (0126)"
  // unless the rotation lies within 30 degrees.
  std::vector<ProjectedPoint> MapNextDeltasY(float lambda) const;
  // The mapped pixel one to the right of (MapNextX) or one below (MapNextY)
  // the mapped pixel p, given the deltas of the same lambda: one addition
  // and a few comparisons, the inner loop of demodulation and projection.
  ProjectedPoint MapNextX(const ProjectedPoint& p, const std::vector<ProjectedPoint>& deltas) const;
  ProjectedPoint MapNextY(const ProjectedPoint& p, const std::vector<ProjectedPoint>& deltas) const;

  // R(rotation) (W, H) divided by the image size: turns a sensor-aligned
  // offset times lambda into a normalized displacement.
  Vector2F SensorAlignedRefocusingEquationRatios() const;

  // Replaces the held table; null removes it. Not to be called while other
  // threads use the geometry.
  void SetGeometryErrorState(std::shared_ptr<GeometryErrorTable> table) { errorTable = std::move(table); }
  // The held table, or null.
  const std::shared_ptr<GeometryErrorTable>& GeometryErrorState() const { return errorTable; }

 private:
  HexDiskArrayModel model;
  std::shared_ptr<GeometryErrorTable> errorTable;
};

// Index 0 while the point stays in its disk; the comparisons join without
// short circuits, so the walk takes one well-predicted branch per pixel.
inline ProjectedPoint HexLightfieldGeometry::MapNextX(const ProjectedPoint& p,
                                                     const std::vector<ProjectedPoint>& deltas) const {
  const ProjectedPoint* d = deltas.data();
  const float u = p.point.microlensAligned.u + d[0].point.microlensAligned.u;
  const float v = p.point.microlensAligned.v + d[0].point.microlensAligned.v;
  const float av = std::fabs(v);
  const bool stays = (u <= 0.0f) | ((u <= 0.5f) & (av <= kHexQ - kHexQ * u));
  if (stays) [[likely]] {
    return p + d[0];
  }
  const int index = av < u * kHexQ ? 2 : (v > 0.0f ? 3 : 1);
  return p + d[index];
}

inline ProjectedPoint HexLightfieldGeometry::MapNextY(const ProjectedPoint& p,
                                                     const std::vector<ProjectedPoint>& deltas) const {
  const ProjectedPoint* d = deltas.data();
  const float u = p.point.microlensAligned.u + d[0].point.microlensAligned.u;
  const float v = p.point.microlensAligned.v + d[0].point.microlensAligned.v;
  const float au = std::fabs(u);
  const bool stays = (au <= 0.5f) & (std::fabs(v) <= (1.0f - au) * kHexQ);
  if (stays) [[likely]] {
    return p + d[0];
  }
  int index;
  if (v <= u * kHexQ) {
    index = 1;
  } else if (u >= 0.0f) {
    index = 2;
  } else if (v >= -u * kHexQ) {
    index = 3;
  } else {
    index = 4;
  }
  return p + d[index];
}

static_assert(std::is_trivially_copyable_v<HexNearestNeighbor> && sizeof(HexNearestNeighbor) == 8);
static_assert(std::is_trivially_copyable_v<HexBarycentricWeights> && sizeof(HexBarycentricWeights) == 16);

}  // namespace LFE
