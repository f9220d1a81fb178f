#pragma once

#include <type_traits>

#include "lfe/foundation/geometry.h"

namespace LFE {

// A light-field sample position aligned to the sensor: pixel position (x, y)
// and lens position (u, v).
struct SensorAlignedLightfieldPoint {
  float x = 0;
  float y = 0;
  float u = 0;
  float v = 0;

  constexpr SensorAlignedLightfieldPoint() = default;
  constexpr SensorAlignedLightfieldPoint(float x, float y, float u, float v) : x(x), y(y), u(u), v(v) {}
  friend constexpr bool operator==(const SensorAlignedLightfieldPoint&, const SensorAlignedLightfieldPoint&) = default;
};

// A light-field sample position aligned to the microlens array: the
// microlens indices and the lens position (u, v).
struct MicrolensArrayAlignedLightfieldPoint {
  int i = 0;
  int j = 0;
  float u = 0;
  float v = 0;

  constexpr MicrolensArrayAlignedLightfieldPoint() = default;
  constexpr MicrolensArrayAlignedLightfieldPoint(int i, int j, float u, float v) : i(i), j(j), u(u), v(v) {}
  friend constexpr bool operator==(const MicrolensArrayAlignedLightfieldPoint&,
                                   const MicrolensArrayAlignedLightfieldPoint&) = default;
};

struct LightfieldPoint {
  SensorAlignedLightfieldPoint sensorAligned;
  MicrolensArrayAlignedLightfieldPoint microlensAligned;

  constexpr LightfieldPoint() = default;
  constexpr LightfieldPoint(const SensorAlignedLightfieldPoint& sensorAligned,
                            const MicrolensArrayAlignedLightfieldPoint& microlensAligned)
      : sensorAligned(sensorAligned), microlensAligned(microlensAligned) {}
  friend constexpr bool operator==(const LightfieldPoint&, const LightfieldPoint&) = default;
};

struct Point3F {
  float x = 0;
  float y = 0;
  float z = 0;

  constexpr Point3F() = default;
  constexpr Point3F(float x, float y, float z) : x(x), y(y), z(z) {}
  friend constexpr bool operator==(const Point3F&, const Point3F&) = default;
};

// The line through its first and its second point.
struct Line3F {
  Point3F first;
  Point3F second;

  constexpr Line3F() = default;
  constexpr Line3F(const Point3F& first, const Point3F& second) : first(first), second(second) {}
  friend constexpr bool operator==(const Line3F&, const Line3F&) = default;
};

// A light-field point with its projection into the output image. The light
// field's geometry steps from one point to its neighbour by adding deltas of
// this type, so the operators work component by component. The disk indices
// add and subtract modulo 2^32: positions far outside the lattice carry the
// most negative index, and a step from there must stay defined.
struct ProjectedPoint {
  LightfieldPoint point;
  NormPoint2F projection;

  constexpr ProjectedPoint() = default;
  constexpr ProjectedPoint(const LightfieldPoint& point, const NormPoint2F& projection)
      : point(point), projection(projection) {}
  friend constexpr bool operator==(const ProjectedPoint&, const ProjectedPoint&) = default;

  friend constexpr ProjectedPoint operator+(const ProjectedPoint& a, const ProjectedPoint& b) {
    const SensorAlignedLightfieldPoint& as = a.point.sensorAligned;
    const SensorAlignedLightfieldPoint& bs = b.point.sensorAligned;
    const MicrolensArrayAlignedLightfieldPoint& am = a.point.microlensAligned;
    const MicrolensArrayAlignedLightfieldPoint& bm = b.point.microlensAligned;
    return ProjectedPoint(
        LightfieldPoint(SensorAlignedLightfieldPoint(as.x + bs.x, as.y + bs.y, as.u + bs.u, as.v + bs.v),
                        MicrolensArrayAlignedLightfieldPoint(WrapAdd(am.i, bm.i), WrapAdd(am.j, bm.j), am.u + bm.u, am.v + bm.v)),
        NormPoint2F(a.projection.x + b.projection.x, a.projection.y + b.projection.y));
  }
  friend constexpr ProjectedPoint operator-(const ProjectedPoint& a, const ProjectedPoint& b) {
    const SensorAlignedLightfieldPoint& as = a.point.sensorAligned;
    const SensorAlignedLightfieldPoint& bs = b.point.sensorAligned;
    const MicrolensArrayAlignedLightfieldPoint& am = a.point.microlensAligned;
    const MicrolensArrayAlignedLightfieldPoint& bm = b.point.microlensAligned;
    return ProjectedPoint(
        LightfieldPoint(SensorAlignedLightfieldPoint(as.x - bs.x, as.y - bs.y, as.u - bs.u, as.v - bs.v),
                        MicrolensArrayAlignedLightfieldPoint(WrapSub(am.i, bm.i), WrapSub(am.j, bm.j), am.u - bm.u, am.v - bm.v)),
        NormPoint2F(a.projection.x - b.projection.x, a.projection.y - b.projection.y));
  }

 private:
  static constexpr int WrapAdd(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
  }
  static constexpr int WrapSub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
  }
};

static_assert(std::is_trivially_copyable_v<LightfieldPoint> && sizeof(LightfieldPoint) == 32);
static_assert(std::is_trivially_copyable_v<ProjectedPoint> && sizeof(ProjectedPoint) == 40);
static_assert(std::is_trivially_copyable_v<Line3F> && sizeof(Line3F) == 24);

}  // namespace LFE
