/*
 * Converts between sensor pixels, positions inside microlens disks and refocused image positions.
 * Transform rotates a pixel into the lattice frame, picks the nearest disk and expresses the
 * remaining offset in disk pitches; Project moves that disk's centre against the offset by lambda,
 * and Map does both. The realign methods switch between the sensor's and the lattice's axes. The
 * delta tables difference Map across one pixel, so that a walk can add steps instead of mapping
 * each pixel anew.
 */
#include "lfe/raw/hex_lightfield_geometry.h"

#include <climits>
#include <cmath>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace {

// floor(v) as a float: the nearest integer, found by adding and subtracting
// 2^23 with v's sign, lowered by one when it lies above v. Magnitudes of 2^23
// and more are integers already (and would round in the sum); NaN stays NaN.
float LatticeFloor(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;
  // At this size floats are one apart, so the sum rounds to an integer: -1.25 becomes -8388609,
  // then -1, which lies above v and is lowered to -2. The additions must not be reassociated, or
  // the rounding vanishes.
  const float big = std::copysign(8388608.0f, v);
  const float nearest = (v + big) - big;
  return nearest > v ? nearest - 1.0f : nearest;
}

// floor(v) as an index: truncation, less one for a negative non-integer.
// Positions come from picture metadata, so a value outside the 32-bit range
// or NaN gives the most negative index instead of an undefined conversion.
int LatticeIndex(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
  const int t = static_cast<int>(v);
  // -2.5 truncates to -2 and becomes -3, while -3.0 stays. The subtraction cannot overflow, since
  // floats with a fraction are far smaller than the index range.
  return v < 0.0f && static_cast<float>(t) != v ? t - 1 : t;
}

// A neighbouring index, modulo 2^32 like the walks' index arithmetic.
int Step(int index, int by) { return static_cast<int>(static_cast<unsigned>(index) + static_cast<unsigned>(by)); }

// Cosine and sine of the lattice rotation. (c x + s y, c y - s x) leads into the lattice frame, (c
// x - s y, s x + c y) back to the sensor.
struct Rotation {
  float c;
  float s;
  explicit Rotation(float theta) : c(std::cos(theta)), s(std::sin(theta)) {}
};

}  // namespace

HexBarycentricWeights::HexBarycentricWeights(float a, float b) {
  const float fa = a - LatticeFloor(a);
  const float fb = b - LatticeFloor(b);
  // The diagonal fa + fb = 1 splits the cell into two triangles, and the corner outside the
  // point's triangle gets zero. The weights belong to (0, 0), (0, 1), (1, 0) and (1, 1) as (a, b)
  // offsets and sum to one: fractions 0.3 and 0.4 give 0.3, 0.4, 0.3, 0.
  if (fa + fb < 1.0f) {
    weights[0] = 1.0f - fa - fb;
    weights[1] = fb;
    weights[2] = fa;
    weights[3] = 0.0f;
  } else {
    weights[0] = 0.0f;
    weights[1] = 1.0f - fa;
    weights[2] = 1.0f - fb;
    weights[3] = fa + fb - 1.0f;
  }
}

// The largest weight marks the nearest corner: (2.3, 5.4) has 0.4 on the second, giving disk (2,
// 6). Ties go to the earlier branch. Comparing with == is exact because m is a copy of one of the
// weights; NaN reaches the last branch.
HexNearestNeighbor::HexNearestNeighbor(float a, float b) {
  const HexBarycentricWeights w(a, b);
  float m = w[2] > w[3] ? w[2] : w[3];
  if (w[1] > m) m = w[1];
  const int ia = LatticeIndex(a);
  const int jb = LatticeIndex(b);
  // An index of the most negative value plus one stays far away and defined.
  if (w[0] >= m) {
    i = ia;
    j = jb;
  } else if (w[1] == m) {
    i = ia;
    j = jb + 1;
  } else if (w[2] == m) {
    i = ia + 1;
    j = jb;
  } else {
    i = ia + 1;
    j = jb + 1;
  }
}

HexLightfieldGeometry::HexLightfieldGeometry(const HexDiskArrayModel& model) : model(model) {}

LightfieldPoint HexLightfieldGeometry::Transform(const Point2F& p) const {
  const Rotation r(model.Rotation());
  const SizeF pitch = model.DiskPitch();
  const Point2F origin = model.OriginDisk();
  const SizeI size = model.ImageSize();
  const float dx = p.x - origin.x;
  const float dy = p.y - origin.y;
  const float U = r.c * dx + r.s * dy;
  const float V = -r.s * dx + r.c * dy;
  const float b = V / pitch.height / kHexK;
  // Each lattice row is shifted by half a pitch, which is taken off here and put back in X below.
  // With pitch 10, disk (2, 4) has X = 40, and 40 / 10 - 0.5 × 4 gives 2 again.
  const float a = U / pitch.width - 0.5f * b;
  const HexNearestNeighbor node(a, b);
  const auto fi = static_cast<float>(node.i);
  const auto fj = static_cast<float>(node.j);
  const float X = pitch.width * (0.5f * fj + fi);
  const float Y = pitch.height * (kHexK * fj);
  const float mu = (U - X) / pitch.width;
  const float mv = (V - Y) / pitch.height;
  const float cx = origin.x + r.c * X - r.s * Y;
  const float cy = origin.y + r.s * X + r.c * Y;
  // Positions are normalised so that the image spans -0.5 to 0.5: x 3000 of width 4000 gives 0.25.
  return LightfieldPoint(SensorAlignedLightfieldPoint(cx / static_cast<float>(size.width) - 0.5f,
                                                      cy / static_cast<float>(size.height) - 0.5f,
                                                      r.c * mu - r.s * mv, r.s * mu + r.c * mv),
                         MicrolensArrayAlignedLightfieldPoint(node.i, node.j, mu, mv));
}

LightfieldPoint HexLightfieldGeometry::Transform(const Point2I& p) const {
  // Pixel centres lie at half coordinates, so pixel (0, 0) is mapped from (0.5, 0.5).
  return Transform(Point2F(static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f));
}

NormPoint2F HexLightfieldGeometry::Project(const LightfieldPoint& p, float lambda) const {
  const Rotation r(model.Rotation());
  const SizeF pitch = model.DiskPitch();
  const Point2F origin = model.OriginDisk();
  const SizeI size = model.ImageSize();
  const MicrolensArrayAlignedLightfieldPoint& m = p.microlensAligned;
  const auto fi = static_cast<float>(m.i);
  const auto fj = static_cast<float>(m.j);
  // Lambda 0 gives the disk centre and lambda -1 the original pixel. Unrotated, with pitch 10 and
  // origin 0, disk (4, 0) and u 0.2 give x 40 at lambda 0, 38 at 1 and 42 at -1.
  const float X = pitch.width * (fi + 0.5f * fj - lambda * m.u);
  const float Y = pitch.height * (kHexK * fj - lambda * m.v);
  const float px = origin.x + r.c * X - r.s * Y;
  const float py = origin.y + r.s * X + r.c * Y;
  return NormPoint2F(px / static_cast<float>(size.width) - 0.5f, py / static_cast<float>(size.height) - 0.5f);
}

ProjectedPoint HexLightfieldGeometry::Map(const Point2F& p, float lambda) const {
  const LightfieldPoint t = Transform(p);
  return ProjectedPoint(t, Project(t, lambda));
}

ProjectedPoint HexLightfieldGeometry::Map(const Point2I& p, float lambda) const {
  const LightfieldPoint t = Transform(p);
  return ProjectedPoint(t, Project(t, lambda));
}

// Project is linear in lambda, so two points fix the whole ray.
Line3F HexLightfieldGeometry::Trace(const LightfieldPoint& p) const {
  const NormPoint2F start = Project(p, 0.0f);
  const NormPoint2F end = Project(p, 1.0f);
  return Line3F(Point3F(start.x, start.y, 0.0f), Point3F(end.x, end.y, 1.0f));
}

MicrolensArrayAlignedLightfieldPoint HexLightfieldGeometry::RealignLightfieldPoint(
    const SensorAlignedLightfieldPoint& p) const {
  const Rotation r(model.Rotation());
  const SizeF pitch = model.DiskPitch();
  const Point2F origin = model.OriginDisk();
  const SizeI size = model.ImageSize();
  const float dx = (p.x + 0.5f) * static_cast<float>(size.width) - origin.x;
  const float dy = (p.y + 0.5f) * static_cast<float>(size.height) - origin.y;
  const float U = r.c * dx + r.s * dy;
  const float V = r.c * dy - r.s * dx;
  const float b = V / pitch.height / kHexK;
  const HexNearestNeighbor node(U / pitch.width - 0.5f * b, b);
  // The offset is only rotated. Whatever distance the position has from the chosen disk's centre
  // is dropped, so x and y should lie on a centre.
  return MicrolensArrayAlignedLightfieldPoint(node.i, node.j, r.c * p.u + r.s * p.v, r.c * p.v - r.s * p.u);
}

SensorAlignedLightfieldPoint HexLightfieldGeometry::RealignLightfieldPoint(
    const MicrolensArrayAlignedLightfieldPoint& p) const {
  const Rotation r(model.Rotation());
  const SizeI size = model.ImageSize();
  // The centre comes from the model's steps, whereas Transform computes it from pitch and
  // rotation; the two agree only as far as those fields do.
  const Point2F centre = model.DiskCenter(p.i, p.j);
  return SensorAlignedLightfieldPoint(centre.x / static_cast<float>(size.width) - 0.5f,
                                      centre.y / static_cast<float>(size.height) - 0.5f, r.c * p.u - r.s * p.v,
                                      r.s * p.u + r.c * p.v);
}

MicrolensArrayAlignedLightfieldPoint HexLightfieldGeometry::CorrectDiskForPoint(
    const MicrolensArrayAlignedLightfieldPoint& p) const {
  const float au = std::fabs(p.u);
  const float av = std::fabs(p.v);
  // Offsets within the hexagonal cell, its border included, keep their disk.
  if (au <= 0.5f && av <= (1.0f - au) * kHexQ) return p;
  // Each pair of flags must hold exactly one truth; an offset that fits
  // none (NaN) gives a code outside the seven.
  const bool right = p.u >= 0.0f;
  const bool left = p.u < 0.0f;
  const bool down = p.v >= 0.0f;
  const bool up = p.v < 0.0f;
  const bool diagonal = av >= au * kHexQ;
  const bool side = av < au * kHexQ;
  const int code = (right ? 1 : 0) | (left ? 2 : 0) | (down ? 4 : 0) | (up ? 8 : 0) | (diagonal ? 16 : 0) |
                   (side ? 32 : 0);
  constexpr int kRight = 1, kLeft = 2, kDown = 4, kUp = 8, kDiagonal = 16, kSide = 32;
  using P = MicrolensArrayAlignedLightfieldPoint;
  // Index and offset change together, so the position stays put: u 0.7, v 0 becomes disk i + 1
  // with u -0.3. A step in j moves the centre by half a pitch and kHexK. Only one neighbour is
  // tried, so a farther offset can still lie outside its cell.
  switch (code) {
    case kRight | kDown | kSide:
    case kRight | kUp | kSide:
      return P(Step(p.i, 1), p.j, p.u - 1.0f, p.v);
    case kRight | kDown | kDiagonal:
      return P(p.i, Step(p.j, 1), p.u - 0.5f, p.v - kHexK);
    case kRight | kUp | kDiagonal:
      return P(Step(p.i, 1), Step(p.j, -1), p.u - 0.5f, p.v + kHexK);
    case kLeft | kDown | kSide:
    case kLeft | kUp | kSide:
      return P(Step(p.i, -1), p.j, p.u + 1.0f, p.v);
    case kLeft | kDown | kDiagonal:
      return P(Step(p.i, -1), Step(p.j, 1), p.u + 0.5f, p.v - kHexK);
    case kLeft | kUp | kDiagonal:
      return P(p.i, Step(p.j, -1), p.u + 0.5f, p.v + kHexK);
    default:
      Throw(Msg::kInvalidLightfield0124);
  }
}

LightfieldPoint HexLightfieldGeometry::CorrectDiskForPoint(const LightfieldPoint& p) const {
  const MicrolensArrayAlignedLightfieldPoint m = CorrectDiskForPoint(p.microlensAligned);
  // The sensor-aligned half is rebuilt from the corrected disk so that both halves name the same
  // one.
  return LightfieldPoint(RealignLightfieldPoint(m), m);
}

namespace {

// The rotation in degrees as the delta tables test it (NaN fails every
// bound).
bool RotationWithin(float theta, float degrees) {
  const float rotation = theta * 0.31830987f * 180.0f;
  return std::fabs(rotation) < degrees;
}

Point2F Midpoint(const Point2F& a, const Point2F& b) { return Point2F((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }

}  // namespace

std::vector<ProjectedPoint> HexLightfieldGeometry::MapNextDeltasX(float lambda) const {
  if (!RotationWithin(model.Rotation(), 60.0f)) Throw(Msg::kInvalidLightfield0125);
  const Point2F c00 = model.DiskCenter(0, 0);
  // The order is a contract with the row walks, which index it: 0 stays in the disk, 1 to 3 cross
  // into the neighbours (1, -1), (1, 0) and (0, 1). At a midpoint the two samples fall in
  // different disks, so with pitch 10 and no rotation entry 2 holds i +1 and u -0.9.
  const Point2F points[] = {c00, Midpoint(c00, model.DiskCenter(1, -1)), Midpoint(c00, model.DiskCenter(1, 0)),
                            Midpoint(c00, model.DiskCenter(0, 1))};
  std::vector<ProjectedPoint> deltas;
  deltas.reserve(4);
  for (const Point2F& q : points) {
    deltas.push_back(Map(Point2F(q.x + 0.5f, q.y), lambda) - Map(Point2F(q.x - 0.5f, q.y), lambda));
  }
  return deltas;
}

std::vector<ProjectedPoint> HexLightfieldGeometry::MapNextDeltasY(float lambda) const {
  if (!RotationWithin(model.Rotation(), 30.0f)) Throw(Msg::kInvalidLightfield0126);
  const Point2F c00 = model.DiskCenter(0, 0);
  // Entry 0 again stays in the disk, but the four crossings follow an order of their own, so the
  // tables are not interchangeable.
  const Point2F points[] = {c00, Midpoint(c00, model.DiskCenter(1, 0)), Midpoint(c00, model.DiskCenter(0, 1)),
                            Midpoint(c00, model.DiskCenter(-1, 1)), Midpoint(c00, model.DiskCenter(-1, 0))};
  std::vector<ProjectedPoint> deltas;
  deltas.reserve(5);
  for (const Point2F& q : points) {
    deltas.push_back(Map(Point2F(q.x, q.y + 0.5f), lambda) - Map(Point2F(q.x, q.y - 0.5f), lambda));
  }
  return deltas;
}

// The pitch, rotated onto the sensor axes, as a fraction of the image: pitch 10 without rotation
// on 4000 × 2000 gives (0.0025, 0.005). In that case Project moves x by -lambda × u × 0.0025.
Vector2F HexLightfieldGeometry::SensorAlignedRefocusingEquationRatios() const {
  const Rotation r(model.Rotation());
  const SizeF pitch = model.DiskPitch();
  const SizeI size = model.ImageSize();
  return Vector2F((pitch.width * r.c - pitch.height * r.s) / static_cast<float>(size.width),
                  (pitch.height * r.c + pitch.width * r.s) / static_cast<float>(size.height));
}

}  // namespace LFE
