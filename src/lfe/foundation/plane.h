#pragma once

#include <cmath>

#include "lfe/foundation/lightfield_point.h"

namespace LFE {

// The plane a·x + b·y + c·z + d = 0; (a, b, c) is its normal, not normalized.
struct Plane3F {
  float a = 0;
  float b = 0;
  float c = 0;
  float d = 0;

  constexpr Plane3F() = default;
  constexpr Plane3F(float a, float b, float c, float d) : a(a), b(b), c(c), d(d) {}
  // The plane through three points, normal (p1 - p2) x (p1 - p3). Collinear
  // points give the zero normal.
  constexpr Plane3F(Point3F p1, Point3F p2, Point3F p3) {
    const Point3F u(p1.x - p2.x, p1.y - p2.y, p1.z - p2.z);
    const Point3F v(p1.x - p3.x, p1.y - p3.y, p1.z - p3.z);
    a = u.y * v.z - u.z * v.y;
    b = u.z * v.x - u.x * v.z;
    c = u.x * v.y - u.y * v.x;
    d = -(a * p1.x + b * p1.y + c * p1.z);
  }
  friend constexpr bool operator==(const Plane3F&, const Plane3F&) = default;

  // z of the plane above (x, y); 0 for a vertical plane.
  constexpr float Z(float x, float y) const { return c == 0 ? 0.0f : (-a * x - b * y - d) / c; }

  // Where the line through its two points meets the plane; a parallel line
  // divides by zero.
  constexpr Point3F LineIntersection(const Line3F& line) const {
    const Point3F& p0 = line.first;
    const Point3F& p1 = line.second;
    const float t = (a * p0.x + b * p0.y + c * p0.z + d) / (a * (p0.x - p1.x) + b * (p0.y - p1.y) + c * (p0.z - p1.z));
    return Point3F(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), p0.z + t * (p1.z - p0.z));
  }

  // Never negative, whichever side the point lies on.
  float Distance(Point3F p) const {
    return std::fabs(a * p.x + b * p.y + c * p.z + d) / std::sqrt(a * a + b * b + c * c);
  }
};

}  // namespace LFE
