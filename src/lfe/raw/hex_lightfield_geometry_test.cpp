/*
 * Checks the mapping between pixels and hexagonal disks from two sides. Five synthetic cameras are
 * generated once, on the first call of Models(), and the tests that loop over them compare the
 * engine's disks, offsets and projections with the rasters the generator wrote for the same
 * picture. The other tests build small lattices by hand, where the expected disk, weight or error
 * can be worked out on paper, and cover ties, limits, NaN and out-of-range input. Pixels flagged
 * as near a cell edge get separate treatment, since rounding may put them in either of two disks.
 * The models are read-only after creation, so the tests may run in any order.
 */
#include "lfe/raw/hex_lightfield_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;

// Width and height of the generated pictures, in pixels. The raster accessors use it as the row
// stride and the tests use it to normalize positions, so it has to match the size handed to the
// generator.
constexpr int kPicSize = 480;

// A camera of the synthetic test camera with random optics, its lattice as
// the engine derives it from the metadata, and the generator's answers:
// every disk centre in double precision, each pixel's disk and the pixels
// within 1e-4 pitch of a cell edge.
struct GeneratedModel {
  std::string description;
  std::unique_ptr<HexDiskArrayModel> lattice;
  std::vector<double> disks;  // rows (i, j, x, y, dx, dy)
  std::vector<std::int32_t> cells;
  std::vector<std::uint8_t> edges;

  // The raster holds one (i, j) pair per pixel, row by row: pixel (3, 1) has its i at 2 * (480 +
  // 3) = 966 and its j at 967. Coordinates are not checked, so they must lie inside the picture.
  int CellI(int x, int y) const { return cells[2 * (static_cast<std::size_t>(y) * kPicSize + x)]; }
  int CellJ(int x, int y) const { return cells[2 * (static_cast<std::size_t>(y) * kPicSize + x) + 1]; }
  bool NearEdge(int x, int y) const { return edges[static_cast<std::size_t>(y) * kPicSize + x] != 0; }
};

// Nine significant digits, where std::to_string would stop at six decimals; the text goes both to
// the generator's command line and into the failure trace.
std::string Number(double v) {
  std::ostringstream out;
  out.precision(9);
  out << v;
  return out.str();
}

// Rotations up to 30 degrees either way, the first one nearly unrotated.
const std::vector<GeneratedModel>& Models() {
  // A function-local static, so the generator runs once per process however many tests ask for the
  // models, and the returned reference stays valid until the program ends.
  static const std::vector<GeneratedModel> models = [] {
    RawTest::TempFolder folder;
    // The fixed seed repeats the same draws from run to run, so a failing camera can be reproduced
    // from the options in its description.
    std::mt19937 random(4201);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // In radians. They have to stay under 30 degrees (0.5236), because the walk test builds the
    // column deltas for each model and MapNextDeltasY refuses rotations from there on; -0.52 is
    // about -29.8 degrees.
    const double rotations[] = {0.0012, -0.52, 0.51, uniform(-0.5, 0.5), uniform(-0.5, 0.5)};
    std::vector<GeneratedModel> out;
    for (double rotation : rotations) {
      const std::vector<std::string> options = {
          "--rotation=" + Number(rotation),
          "--mla-offset-um=" + Number(uniform(-9, 9)) + "," + Number(uniform(-9, 9)) + "," + Number(uniform(18, 32)),
          "--scale=" + Number(uniform(0.994, 1.006)) + "," + Number(uniform(0.994, 1.006)),
          "--pixel-pitch-um=" + Number(uniform(1.2, 1.6)), "--lens-pitch-um=" + Number(uniform(12, 17)),
          "--exit-pupil-mm=" + Number(uniform(80, 2000))};
      // The count of finished models numbers the files, which keeps the cameras' outputs apart
      // within the one folder.
      const fs::path stem = folder.Path() / ("model" + std::to_string(out.size()));
      std::vector<std::string> arguments = {"picture", stem.string(), "--width", std::to_string(kPicSize), "--height",
                                            std::to_string(kPicSize), "--lambdas=0"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      // Has to come before the reads below: they open the metadata and the three rasters that this
      // call leaves next to the stem.
      RawTest::Generate(arguments);
      GeneratedModel m;
      for (const std::string& o : options) m.description += o + " ";
      Metadata metadata(RawTest::ReadFile(stem.string() + ".json").c_str());
      m.lattice = std::make_unique<HexDiskArrayModel>(metadata.GetCameraModel(), metadata.GetMainLensFocalLength());
      m.disks = RawTest::ReadRaster<double>(stem.string() + ".disks.f64");
      m.cells = RawTest::ReadRaster<std::int32_t>(stem.string() + ".cells.i32");
      m.edges = RawTest::ReadRaster<std::uint8_t>(stem.string() + ".edges.u8");
      out.push_back(std::move(m));
    }
    return out;
  }();
  return models;
}

// The sensor position a microlens-aligned point stands for, in double:
// its disk's centre plus the offset turned back into the sensor frame.
Point2F SensorPosition(const HexDiskArrayModel& model, const MicrolensArrayAlignedLightfieldPoint& m) {
  const Point2F centre = model.DiskCenter(m.i, m.j);
  const double c = std::cos(static_cast<double>(model.Rotation()));
  const double s = std::sin(static_cast<double>(model.Rotation()));
  // The offset is in pitch units, with its own unit per axis, so it is scaled to pixels before the
  // rotation; rotating first would mix the two units whenever the pitch width and height differ.
  // At rotation 0 the result is simply the centre plus (u * W, v * H).
  const double du = static_cast<double>(m.u) * model.DiskPitch().width;
  const double dv = static_cast<double>(m.v) * model.DiskPitch().height;
  return Point2F(static_cast<float>(centre.x + c * du - s * dv), static_cast<float>(centre.y + s * du + c * dv));
}

// Every component of a mapped pixel: the same disk, and floats within 1e-4.
bool SameMapping(const ProjectedPoint& a, const ProjectedPoint& b) {
  const auto& sa = a.point.sensorAligned;
  const auto& sb = b.point.sensorAligned;
  const auto& ma = a.point.microlensAligned;
  const auto& mb = b.point.microlensAligned;
  const float floats[][2] = {{sa.x, sb.x}, {sa.y, sb.y}, {sa.u, sb.u}, {sa.v, sb.v}, {ma.u, mb.u},
                             {ma.v, mb.v}, {a.projection.x, b.projection.x}, {a.projection.y, b.projection.y}};
  // Disk indices must match exactly. Two neighbouring disks can describe the same sensor position
  // with different offsets, and that case is left to the caller.
  if (ma.i != mb.i || ma.j != mb.j) return false;
  // Written as "within the tolerance" rather than "not beyond it", so a NaN on either side makes
  // the comparison false and the mappings count as different.
  return std::all_of(std::begin(floats), std::end(floats), [](const float* f) { return std::fabs(f[0] - f[1]) <= 1e-4f; });
}

std::string Describe(const ProjectedPoint& p) {
  std::ostringstream out;
  const auto& s = p.point.sensorAligned;
  const auto& m = p.point.microlensAligned;
  out << "(" << s.x << ", " << s.y << ", " << s.u << ", " << s.v << " | " << m.i << ", " << m.j << ", " << m.u << ", "
      << m.v << " | " << p.projection.x << ", " << p.projection.y << ")";
  return out.str();
}

TEST(HexLightfieldGeometryTest, DiskCentresHaveNoOffsetAndEveryPixelProjectsBackOntoItself) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> anywhere(0.0f, static_cast<float>(kPicSize));
  for (const GeneratedModel& m : Models()) {
    SCOPED_TRACE(m.description);
    const HexLightfieldGeometry geometry(*m.lattice);
    int wrong = 0;
    // Six doubles make one disk; the condition row + 6 <= size stops before an incomplete last
    // row. Mismatches are summed up and reported once per model instead of once per disk.
    for (std::size_t row = 0; row + 6 <= m.disks.size(); row += 6) {
      const int i = static_cast<int>(m.disks[row]), j = static_cast<int>(m.disks[row + 1]);
      const Point2F centre(static_cast<float>(m.disks[row + 2]), static_cast<float>(m.disks[row + 3]));
      const LightfieldPoint t = geometry.Transform(centre);
      // At lambda 0 the projection is compared with != below, without tolerance: it must reproduce
      // the x and y of the sensor-aligned half bit for bit.
      const NormPoint2F atCentre = geometry.Project(t, 0.0f);
      wrong += t.microlensAligned.i != i || t.microlensAligned.j != j || std::fabs(t.microlensAligned.u) > 2e-4f ||
               std::fabs(t.microlensAligned.v) > 2e-4f || std::fabs(t.sensorAligned.u) > 2e-4f ||
               std::fabs(t.sensorAligned.v) > 2e-4f ||
               std::fabs(t.sensorAligned.x - (centre.x / kPicSize - 0.5f)) > 1e-5f ||
               std::fabs(t.sensorAligned.y - (centre.y / kPicSize - 0.5f)) > 1e-5f ||
               atCentre != NormPoint2F(t.sensorAligned.x, t.sensorAligned.y);
    }
    EXPECT_EQ(wrong, 0);
    double worst = 0;
    for (int k = 0; k < 2000; ++k) {
      const Point2F p(anywhere(random), anywhere(random));
      const NormPoint2F back = geometry.Project(geometry.Transform(p), -1.0f);
      worst = std::max({worst, std::fabs(back.x - (p.x / kPicSize - 0.5)), std::fabs(back.y - (p.y / kPicSize - 0.5))});
      // Any lambda: the ray runs from the disk centre through the pixel.
      const LightfieldPoint t = geometry.Transform(p);
      // The ray starts at the disk centre for lambda 0 and is linear in lambda, so its end at
      // lambda 1 mirrors the pixel, found at lambda -1, about the centre. With the centre at 0.10
      // and the pixel at 0.12, the end lies at 2 * 0.10 - 0.12 = 0.08.
      const Line3F ray = geometry.Trace(t);
      EXPECT_EQ(ray.first, Point3F(t.sensorAligned.x, t.sensorAligned.y, 0.0f));
      EXPECT_EQ(ray.second.z, 1.0f);
      EXPECT_NEAR(ray.second.x, 2 * ray.first.x - back.x, 2e-5);
    }
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(HexLightfieldGeometryTest, RealignmentRoundTripsAtDiskCentres) {
  std::mt19937 random(11);
  // Offsets may leave the hexagon: at u = 0.45 it reaches only 0.55 * 0.577 = 0.318 in v. They
  // still come back unchanged, because realignment rotates the offset and never moves the point to
  // another disk.
  std::uniform_real_distribution<float> offset(-0.45f, 0.45f);
  for (const GeneratedModel& m : Models()) {
    SCOPED_TRACE(m.description);
    const HexLightfieldGeometry geometry(*m.lattice);
    float worstSensor = 0, worstLens = 0;
    for (std::size_t row = 0; row + 6 <= m.disks.size(); row += 6) {
      const int i = static_cast<int>(m.disks[row]), j = static_cast<int>(m.disks[row + 1]);
      // The position has to be a disk centre. Going to the microlens frame keeps only the disk's
      // indices, and coming back yields that disk's centre, so a position elsewhere in the disk
      // would not return.
      const SensorAlignedLightfieldPoint s(static_cast<float>(m.disks[row + 2] / kPicSize - 0.5),
                                           static_cast<float>(m.disks[row + 3] / kPicSize - 0.5), offset(random),
                                           offset(random));
      const MicrolensArrayAlignedLightfieldPoint there = geometry.RealignLightfieldPoint(s);
      ASSERT_EQ(there.i, i);
      ASSERT_EQ(there.j, j);
      const SensorAlignedLightfieldPoint back = geometry.RealignLightfieldPoint(there);
      worstSensor = std::max({worstSensor, std::fabs(back.x - s.x), std::fabs(back.y - s.y), std::fabs(back.u - s.u),
                              std::fabs(back.v - s.v)});
      const MicrolensArrayAlignedLightfieldPoint lens(i, j, offset(random), offset(random));
      // The argument type selects the overload: the inner call goes from the microlens to the
      // sensor frame, the outer one back again.
      const MicrolensArrayAlignedLightfieldPoint again = geometry.RealignLightfieldPoint(geometry.RealignLightfieldPoint(lens));
      ASSERT_EQ(again.i, i);
      ASSERT_EQ(again.j, j);
      worstLens = std::max({worstLens, std::fabs(again.u - lens.u), std::fabs(again.v - lens.v)});
    }
    EXPECT_LT(worstSensor, 1e-5);
    EXPECT_LT(worstLens, 1e-6);
  }
}

TEST(HexLightfieldGeometryTest, TransformFindsTheGeneratorsDiskAwayFromCellEdges) {
  for (const GeneratedModel& m : Models()) {
    SCOPED_TRACE(m.description);
    const HexLightfieldGeometry geometry(*m.lattice);
    int wrong = 0, checked = 0;
    for (int y = 0; y < kPicSize; ++y) {
      for (int x = 0; x < kPicSize; ++x) {
        // Next to a cell edge the engine's floats and the generator's doubles may round to
        // different sides, so neither disk can be called wrong there.
        if (m.NearEdge(x, y)) continue;
        const MicrolensArrayAlignedLightfieldPoint t = geometry.Transform(Point2I(x, y)).microlensAligned;
        wrong += t.i != m.CellI(x, y) || t.j != m.CellJ(x, y);
        ++checked;
      }
    }
    EXPECT_EQ(wrong, 0);
    // Guards against an edge mask that would skip nearly everything: of 230400 pixels more than
    // 228096 must have been compared, which leaves room for at most 2303 skipped ones.
    EXPECT_GT(checked, kPicSize * kPicSize * 99 / 100);
  }
}

// The walk at every pixel against the direct mapping: equal away from cell
// edges; near one, the neighbouring disk is as good when its centre plus
// the offset gives the pixel.
template <class Step>
void ExpectWalkMatchesMap(const GeneratedModel& m, const HexLightfieldGeometry& geometry, bool alongRows, float lambda,
                          Step step) {
  int wrong = 0, neighbours = 0;
  std::string first;
  for (int line = 0; line < kPicSize; ++line) {
    // The walk starts one pixel outside the picture, which Map accepts because it does not check
    // positions, so the first step lands on pixel 0. From there p is only ever stepped, never
    // mapped afresh, and rounding errors add up over the whole line of 480 steps.
    ProjectedPoint p = geometry.Map(alongRows ? Point2I(-1, line) : Point2I(line, -1), lambda);
    for (int k = 0; k < kPicSize; ++k) {
      const int x = alongRows ? k : line;
      const int y = alongRows ? line : k;
      p = step(p);
      const ProjectedPoint direct = geometry.Map(Point2I(x, y), lambda);
      if (SameMapping(p, direct)) continue;
      const Point2F at = SensorPosition(geometry.Model(), p.point.microlensAligned);
      // Both conditions are needed: the pixel must be flagged as near an edge, and the walked disk
      // and offset must still point within a thousandth of a pixel of its centre at (x + 0.5, y +
      // 0.5). A wrong disk elsewhere, or a wrong offset near an edge, counts as an error.
      if (m.NearEdge(x, y) && std::hypot(at.x - (x + 0.5f), at.y - (y + 0.5f)) < 1e-3f) {
        ++neighbours;
        continue;
      }
      // Only the first mismatch is described; once a walk has gone astray the following pixels
      // tend to fail as well.
      if (wrong++ == 0) first = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": walked " + Describe(p) +
                                ", mapped " + Describe(direct);
    }
  }
  EXPECT_EQ(wrong, 0) << first;
  EXPECT_LT(neighbours, kPicSize * 4);
}

TEST(HexLightfieldGeometryTest, RowAndColumnWalksEqualTheDirectMapping) {
  for (const GeneratedModel& m : Models()) {
    const HexLightfieldGeometry geometry(*m.lattice);
    for (float lambda : {-1.0f, 0.0f, 2.5f, -7.0f}) {
      SCOPED_TRACE(testing::Message() << m.description << "lambda " << lambda);
      // The deltas hold the step of the projection too, so they are valid for one lambda only and
      // are rebuilt for each.
      const std::vector<ProjectedPoint> dx = geometry.MapNextDeltasX(lambda);
      const std::vector<ProjectedPoint> dy = geometry.MapNextDeltasY(lambda);
      // The sizes are asserted, not just expected, because the walk reads the tables without a
      // bounds check, up to index 3 along rows and index 4 along columns.
      ASSERT_EQ(dx.size(), 4u);
      ASSERT_EQ(dy.size(), 5u);
      ExpectWalkMatchesMap(m, geometry, true, lambda, [&](const ProjectedPoint& p) { return geometry.MapNextX(p, dx); });
      ExpectWalkMatchesMap(m, geometry, false, lambda,
                           [&](const ProjectedPoint& p) { return geometry.MapNextY(p, dy); });
    }
  }
}

TEST(HexLatticeTest, NearestNodeAndWeightsWithTheirTiesAndBounds) {
  struct Case {
    const char* what;
    float a, b;
    float w[4];
    int i, j;
  };
  const int kMin = INT_MIN;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // For (0.75, 0.5) the fractions sum to more than 1, so the point is in the upper triangle:
  // corner (0, 1) weighs 1 - 0.75 = 0.25, corner (1, 0) weighs 1 - 0.5 = 0.5 and corner (1, 1)
  // weighs 0.75 + 0.5 - 1 = 0.25, which makes (1, 0) the nearest node. Negative positions count
  // from the floor: -0.25 lies in the cell starting at -1 with fraction 0.75.
  const Case cases[] = {
      {"lower triangle", 0.25f, 0.125f, {0.625f, 0.125f, 0.25f, 0}, 0, 0},
      {"upper triangle", 0.75f, 0.5f, {0, 0.25f, 0.5f, 0.25f}, 1, 0},
      {"near (1, 1)", 0.875f, 0.75f, {0, 0.125f, 0.25f, 0.625f}, 1, 1},
      {"(0, 0) ties (1, 0)", 0.5f, 0.0f, {0.5f, 0, 0.5f, 0}, 0, 0},
      {"(0, 0) ties (0, 1)", 0.0f, 0.5f, {0.5f, 0.5f, 0, 0}, 0, 0},
      {"(0, 1) ties (1, 0)", 0.5f, 0.5f, {0, 0.5f, 0.5f, 0}, 0, 1},
      {"(1, 0) ties (1, 1)", 0.875f, 0.5625f, {0, 0.125f, 0.4375f, 0.4375f}, 1, 0},
      {"(0, 1) ties (1, 1)", 0.5625f, 0.875f, {0, 0.4375f, 0.125f, 0.4375f}, 0, 1},
      {"a node", 2.0f, -3.0f, {1, 0, 0, 0}, 2, -3},
      {"negative cell", -0.25f, -0.25f, {0, 0.25f, 0.25f, 0.5f}, 0, 0},
      {"just below zero", -0.125f, 0.0f, {0.125f, 0, 0.875f, 0}, 0, 0},
      {"beyond 2^23 an integer", 8388609.0f, 0.0f, {1, 0, 0, 0}, 8388609, 0},
      {"beyond the int range", 3e9f, -3e9f, {1, 0, 0, 0}, kMin, kMin},
      {"infinite", -std::numeric_limits<float>::infinity(), 0.0f, {0, nan, 1, nan}, kMin + 1, 1},
      {"NaN", nan, nan, {0, nan, nan, nan}, kMin + 1, kMin + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HexBarycentricWeights w(c.a, c.b);
    for (int k = 0; k < 4; ++k) {
      // NaN equals nothing, itself included, so an expected NaN needs its own check.
      if (std::isnan(c.w[k])) {
        EXPECT_TRUE(std::isnan(w[k])) << k;
      } else {
        EXPECT_FLOAT_EQ(w[k], c.w[k]) << k;
      }
    }
    const HexNearestNeighbor node(c.a, c.b);
    EXPECT_EQ(node.i, c.i);
    EXPECT_EQ(node.j, c.j);
  }
}

TEST(HexLightfieldGeometryTest, CorrectDiskForPointMovesOneDiskAtMost) {
  // In pitch units a step in i is (1, 0) and a step in j is (0.5, kHexK). The sum checks in the
  // loop rely on this.
  const HexDiskArrayModel model(2.0f, SizeF(10, 10.5f), Point2F(3, 4), Vector2F(10, 0),
                                Vector2F(5, 10.5f * kHexK), 0.0f, SizeI(100, 80));
  const HexLightfieldGeometry geometry(model);
  struct Case {
    const char* what;
    float u, v;
    int di, dj;
  };
  // The hexagon's half height at u is (1 - |u|) * kHexQ, so its vertical sides at u = 0.5 end at v
  // = 0.5 * kHexQ, about 0.289, and its top and bottom vertices lie at 0.577.
  const float edge = 0.5f * kHexQ;
  const Case cases[] = {
      {"centre", 0, 0, 0, 0},
      {"right edge, the vertex", 0.5f, edge, 0, 0},
      {"left edge, the lower vertex", -0.5f, -edge, 0, 0},
      {"top vertex", 0, -kHexQ, 0, 0},
      {"right of the right edge", 0.5001f, 0, 1, 0},
      {"left of the left edge", -0.5001f, 0.1f, -1, 0},
      {"u = 0 counts as right, v = 0 as down", 0.0f, 0.6f, 0, 1},
      {"u = 0 above", 0.0f, -0.6f, 1, -1},
      {"lower right", 0.3f, 0.5f, 0, 1},
      {"upper right", 0.3f, -0.5f, 1, -1},
      {"lower left", -0.3f, 0.5f, -1, 1},
      {"upper left", -0.3f, -0.5f, 0, -1},
      {"side beats diagonal below the slant", 0.6f, 0.2f, 1, 0},
      {"v = 0 on the left", -0.6f, 0.0f, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Traced for the offset (0.3, 0.5): the limit in v is 0.7 * 0.577 = 0.404, so the point leaves
    // at the lower right for disk (7, -2). Subtracting (0.5, 0.866) gives (-0.2, -0.366), inside
    // the new limit of 0.462, and horizontally 7 - 1.5 + 0.3 equals 7 - 1 - 0.2.
    const MicrolensArrayAlignedLightfieldPoint p(7, -3, c.u, c.v);
    const MicrolensArrayAlignedLightfieldPoint q = geometry.CorrectDiskForPoint(p);
    EXPECT_EQ(q.i - p.i, c.di);
    EXPECT_EQ(q.j - p.j, c.dj);
    // The same spot on the lattice, now in the disk's own hexagon.
    EXPECT_NEAR(q.i + 0.5f * q.j + q.u, p.i + 0.5f * p.j + p.u, 1e-5);
    EXPECT_NEAR(kHexK * q.j + q.v, kHexK * p.j + p.v, 1e-5);
    EXPECT_LE(std::fabs(q.u), 0.5f);
    EXPECT_LE(std::fabs(q.v), (1.0f - std::fabs(q.u)) * kHexQ + 1e-6f);
    // The sensor-aligned half goes in empty, so the comparison with it below can succeed only if
    // it is rebuilt from the corrected disk.
    const LightfieldPoint full = geometry.CorrectDiskForPoint(LightfieldPoint({}, p));
    EXPECT_EQ(full.microlensAligned, q);
    EXPECT_EQ(full.sensorAligned, geometry.RealignLightfieldPoint(q));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ExpectEngineError([&] { geometry.CorrectDiskForPoint(MicrolensArrayAlignedLightfieldPoint(0, 0, nan, 0)); },
                    "Invalid lightfield (0124)");
  ExpectEngineError([&] { geometry.CorrectDiskForPoint(MicrolensArrayAlignedLightfieldPoint(0, 0, 0.7f, nan)); },
                    "Invalid lightfield (0124)");
  // Indices wrap rather than overflow.
  EXPECT_EQ(geometry.CorrectDiskForPoint(MicrolensArrayAlignedLightfieldPoint(INT_MAX, 0, 0.9f, 0)).i, INT_MIN);
}

// The smallest rotation whose degrees reach the limit, found from below.
float FirstRotationReaching(float degrees) {
  // Starts one percent below the limit and climbs one float at a time, some 88000 steps. The
  // arguments of nextafter must stay float: with a double among them the next double would round
  // back to the same theta and the loop would never end.
  float theta = degrees / 180.0f * 3.1415927f * 0.99f;
  while (std::fabs(theta * 0.31830987f * 180.0f) < degrees) theta = std::nextafter(theta, 10.0f);
  return theta;
}

TEST(HexLightfieldGeometryTest, DeltaTablesRefuseRotationsFromTheirLimitOn) {
  struct Case {
    float rotation;
    bool x, y;
  };
  const float sixty = FirstRotationReaching(60.0f);
  const float thirty = FirstRotationReaching(30.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits themselves are refused, so each is tried with its neighbour one float closer to
  // zero, which is still accepted. Both signs behave alike, and NaN is refused by both tables.
  const Case cases[] = {
      {std::nextafter(thirty, 0.0f), true, true},   {thirty, true, false},   {-thirty, true, false},
      {std::nextafter(sixty, 0.0f), true, false},   {sixty, false, false},   {-sixty, false, false},
      {std::nextafter(-sixty, 0.0f), true, false},  {nan, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation);
    const HexDiskArrayModel model(2.0f, SizeF(10, 10), Point2F(3, 4), Vector2F(10, 0), Vector2F(5, 8.66f), c.rotation,
                                  SizeI(100, 100));
    const HexLightfieldGeometry geometry(model);
    if (c.x) {
      EXPECT_EQ(geometry.MapNextDeltasX(1.0f).size(), 4u);
    } else {
      ExpectEngineError([&] { geometry.MapNextDeltasX(1.0f); }, "Invalid lightfield (0125)");
    }
    if (c.y) {
      EXPECT_EQ(geometry.MapNextDeltasY(1.0f).size(), 5u);
    } else {
      ExpectEngineError([&] { geometry.MapNextDeltasY(1.0f); }, "Invalid lightfield (0126)");
    }
  }
}

TEST(HexLightfieldGeometryTest, StepsRightNeverLeaveTheDiskWhileTheOffsetIsNotPositive) {
  const auto delta = [](int di, int dj, float du, float dv) {
    return ProjectedPoint(LightfieldPoint({}, {di, dj, du, dv}), NormPoint2F());
  };
  // Written by hand for a step of 0.1 to the right: each entry is that step minus the way to the
  // new disk. For disk (1, 0) this is 0.1 - 1 = -0.9, for (1, -1) it is 0.1 - 0.5 = -0.4 across
  // and about +0.87 down. The geometry below only provides the method; MapNextX works from the
  // point and the deltas alone.
  const std::vector<ProjectedPoint> deltas = {delta(0, 0, 0.1f, 0.0f), delta(1, -1, -0.4f, 0.87f),
                                              delta(1, 0, -0.9f, 0.0f), delta(0, 1, -0.4f, -0.87f)};
  const HexLightfieldGeometry geometry(
      HexDiskArrayModel(2.0f, SizeF(10, 10), Point2F(), Vector2F(10, 0), Vector2F(5, 8.66f), 0, SizeI(50, 50)));
  struct Case {
    float u, v;
    int di, dj;
  };
  // u after the step: -0.1, 0 (far outside vertically), 0.45, then past the
  // right side, the upper and the lower slant.
  const Case cases[] = {{-0.2f, 0.9f, 0, 0}, {-0.1f, -5.0f, 0, 0}, {0.35f, 0.0f, 0, 0},
                        {0.45f, 0.0f, 1, 0}, {0.35f, -0.35f, 1, -1}, {0.35f, 0.35f, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
    // For (0.35, -0.35) u becomes 0.45, where the limit in v is 0.55 * 0.577 = 0.318, so the point
    // leaves; 0.35 is not below 0.45 * 0.577 = 0.26, which rules out the right side, and the
    // negative v picks disk (1, -1).
    const ProjectedPoint next = geometry.MapNextX(delta(3, 3, c.u, c.v), deltas);
    EXPECT_EQ(next.point.microlensAligned.i, 3 + c.di);
    EXPECT_EQ(next.point.microlensAligned.j, 3 + c.dj);
  }
}

TEST(HexLightfieldGeometryTest, RefocusingRatiosScaleSensorAlignedOffsetsUnrotated) {
  const HexDiskArrayModel model(2.0f, SizeF(10, 11), Point2F(2, 3), Vector2F(10, 0), Vector2F(5, 11 * kHexK), 0.0f,
                                SizeI(120, 90));
  const HexLightfieldGeometry geometry(model);
  const Vector2F ratios = geometry.SensorAlignedRefocusingEquationRatios();
  EXPECT_FLOAT_EQ(ratios.x, 10.0f / 120);
  EXPECT_FLOAT_EQ(ratios.y, 11.0f / 90);
  const LightfieldPoint p = geometry.Transform(Point2F(57.3f, 41.9f));
  for (float lambda : {-3.0f, 0.5f, 4.0f}) {
    const NormPoint2F moved = geometry.Project(p, lambda);
    // The displacement runs against lambda, since lambda -1 must lead from the centre to the pixel
    // itself. An offset of 0.3 at lambda 4 moves the point by -4 * 0.3 * 10 / 120 = -0.1.
    EXPECT_NEAR(moved.x - p.sensorAligned.x, -lambda * p.sensorAligned.u * ratios.x, 1e-6);
    EXPECT_NEAR(moved.y - p.sensorAligned.y, -lambda * p.sensorAligned.v * ratios.y, 1e-6);
  }
}

TEST(HexLightfieldGeometryTest, CopiesShareTheErrorTable) {
  HexLightfieldGeometry geometry(
      HexDiskArrayModel(2.0f, SizeF(10, 10), Point2F(), Vector2F(10, 0), Vector2F(5, 8.66f), 0, SizeI(50, 50)));
  EXPECT_EQ(geometry.GeometryErrorState(), nullptr);
  const auto table = std::make_shared<GeometryErrorTable>(SizeI(2, 2));
  geometry.SetGeometryErrorState(table);
  HexLightfieldGeometry copy = geometry;
  EXPECT_EQ(copy.GeometryErrorState(), table);
  // Clears only the copy's pointer; the table itself is shared, but which table a geometry holds
  // is not.
  copy.SetGeometryErrorState(nullptr);
  EXPECT_EQ(geometry.GeometryErrorState(), table);
  EXPECT_EQ(copy.Model().DiskPitch(), geometry.Model().DiskPitch());
}

// Lattices from metadata that no camera has: every operation ends in a
// numbered error or in disk indices far outside any grid, never in an
// undefined conversion (the sanitizer build checks).
TEST(HexLightfieldGeometryTest, DegenerateLatticesGiveNumberedErrorsOrFarAwayDisks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    SizeF pitch;
    float rotation;
    Point2F origin;
    // Set where the disk indices must come out huge. The other rows make no claim about them: with
    // a huge pitch, for instance, the pixel is a tiny fraction of a disk away from the origin.
    bool farAway;
  };
  const Case cases[] = {
      {"zero pitch", SizeF(0, 0), 0.0f, Point2F(1, 1), true},
      {"NaN pitch", SizeF(nan, nan), 0.0f, Point2F(1, 1), true},
      {"tiny pitch", SizeF(1e-30f, 1e-30f), 0.0f, Point2F(1, 1), true},
      {"huge pitch", SizeF(1e30f, 1e30f), 0.0f, Point2F(1, 1), false},
      {"infinite pitch", SizeF(inf, inf), 0.0f, Point2F(1, 1), false},
      {"NaN rotation", SizeF(10, 10), nan, Point2F(1, 1), true},
      {"huge rotation", SizeF(10, 10), 1e30f, Point2F(1, 1), false},
      {"NaN origin", SizeF(10, 10), 0.0f, Point2F(nan, 0), true},
      {"huge origin", SizeF(10, 10), 0.0f, Point2F(-1e35f, 1e35f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HexDiskArrayModel model(2.0f, c.pitch, c.origin, Vector2F(c.pitch.width, 0),
                                  Vector2F(c.pitch.width / 2, c.pitch.height * kHexK), c.rotation, SizeI(64, 48));
    const HexLightfieldGeometry geometry(model);
    const LightfieldPoint t = geometry.Transform(Point2I(20, 30));
    if (c.farAway) {
      // Widened before taking the absolute value, because an index may be INT_MIN, whose magnitude
      // does not fit an int.
      EXPECT_TRUE(std::abs(static_cast<long long>(t.microlensAligned.i)) > 1000000 ||
                  std::abs(static_cast<long long>(t.microlensAligned.j)) > 1000000)
          << t.microlensAligned.i << ", " << t.microlensAligned.j;
    }
    // The results are dropped: these calls only have to finish without throwing, whatever the
    // lattice holds.
    geometry.Project(t, 2.0f);
    geometry.Trace(t);
    geometry.RealignLightfieldPoint(geometry.RealignLightfieldPoint(t.sensorAligned));
    geometry.SensorAlignedRefocusingEquationRatios();
    // Returning normally passes as well; if the correction throws, it must be with this number.
    try {
      geometry.CorrectDiskForPoint(t);
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Invalid lightfield (0124)");
    }
    for (bool rows : {true, false}) {
      try {
        const std::vector<ProjectedPoint> d = rows ? geometry.MapNextDeltasX(-3.0f) : geometry.MapNextDeltasY(-3.0f);
        ProjectedPoint p = geometry.Map(Point2I(-1, 5), -3.0f);
        // Steps through the degenerate lattice only when its delta table could be built; otherwise
        // the exception has already skipped the walk.
        for (int k = 0; k < 200; ++k) p = rows ? geometry.MapNextX(p, d) : geometry.MapNextY(p, d);
      } catch (const LightfieldException& e) {
        EXPECT_STREQ(e.what(), rows ? "Invalid lightfield (0125)" : "Invalid lightfield (0126)");
      }
    }
  }
}

}  // namespace
}  // namespace LFE
