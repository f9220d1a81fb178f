#pragma once

#include <cmath>

#include "lfe/foundation/geometry.h"

namespace LFE {

// Integer and float utilities shared by the whole engine.
struct Mathx {
  // True when v has at most one bit set; 0 counts as a power of two.
  static constexpr bool IsPow2(unsigned v) { return (v & (v - 1u)) == 0u; }

  // Euclid with the truncating remainder, so the sign of the result follows
  // the arithmetic: Gcd(4, -6) is -2. b must not be 0.
  static constexpr int Gcd(int a, int b) {
    int r = a % b;
    while (r != 0) {
      a = b;
      b = r;
      r = a % b;
    }
    return b;
  }

  // floor(log2 v), and 0 for v = 0.
  static constexpr int ILog2(unsigned v) {
    constexpr unsigned kMasks[] = {0xFFFF0000u, 0xFF00u, 0xF0u, 0xCu, 0x2u};
    constexpr int kShifts[] = {16, 8, 4, 2, 1};
    int result = 0;
    for (int i = 0; i < 5; ++i) {
      if ((v & kMasks[i]) != 0u) {
        v >>= kShifts[i];
        result += kShifts[i];
      }
    }
    return result;
  }

  // p0 at (s, t) = (0, 0), p1 at (0, 1), p2 at (1, 0), p3 at (1, 1), summed
  // in this order.
  static constexpr float Bilerp(float p0, float p1, float p2, float p3, float s, float t) {
    return (1 - s) * (1 - t) * p0 + (1 - s) * t * p1 + s * (1 - t) * p2 + s * t * p3;
  }

  // The engine's float tolerance: absolute, 1e-6.
  static constexpr float kFloatTolerance = 1e-6f;
  static bool FloatNearEquals(float a, float b) { return !(std::fabs(a - b) >= kFloatTolerance); }
};

struct RotatePoint {
  // Turns the point by `angle` radians: clockwise in a y-up frame,
  // counter-clockwise on screen in image coordinates (y down).
  static Point2F RotateAroundOrigin(Point2F p, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Point2F(p.x * c + p.y * s, p.y * c - p.x * s);
  }
};

}  // namespace LFE
