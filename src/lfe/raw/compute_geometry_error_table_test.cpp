#include "lfe/raw/compute_geometry_error_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"

namespace LFE {
namespace {

constexpr int kTableSize = 480;
constexpr double kPi = 3.14159265358979323846;

using Never = RawTest::NeverCancel;

const RawTest::FlatField& Displaced(const std::string& phase) {
  return RawTest::GeneratedFlatField(kTableSize, kTableSize, {"--displacement", "1.0", "--phase", phase});
}

std::shared_ptr<GeometryErrorTable> Table(const RawTest::FlatField& f, const Image<Color1<float>>& image,
                                          bool ghosting, bool smoothing, float cellSize = 0.05f) {
  const HexLightfield<Color1<float>> lf(f.metadata, image);
  Never never;
  return ComputeGeometryErrorTableHexBasis(ghosting, smoothing)(image, lf.Geom(), f.metadata->GetRawInfo(), *never,
                                                                cellSize, 0.025f);
}

// The generator's displacement field at a normalized sensor position, in
// disk pitches along the sensor axes.
Point2F TrueOffset(const RawTest::FlatField& f, const Point2F& p) {
  const nlohmann::json truth = nlohmann::json::parse(f.truth);
  const double a = truth["displacement"]["amplitudePixels"];
  const std::vector<double> ph = truth["displacement"]["phases"];
  const double w = truth["lattice"]["diskPitch"][0];
  const double h = truth["lattice"]["diskPitch"][1];
  const double nx = p.x + 0.5, ny = p.y + 0.5;
  const double dx = a * (0.6 * std::sin(2 * kPi * (0.8 * nx + 0.3 * ny) + ph[0]) +
                         0.4 * std::cos(2 * kPi * (0.5 * nx - 0.9 * ny) + ph[1]));
  const double dy = a * (0.6 * std::cos(2 * kPi * (-0.4 * nx + 0.7 * ny) + ph[2]) +
                         0.4 * std::sin(2 * kPi * (0.9 * nx + 0.6 * ny) + ph[3]));
  return Point2F(static_cast<float>(dx / w), static_cast<float>(dy / h));
}

// Disk centres moved by a smooth field of up to 0.1 pitch: every entry
// within 0.02 pitch of the field at the entry's centre.
TEST(ComputeGeometryErrorTableTest, DisplacedDisksAreRecovered) {
  const RawTest::FlatField& f = Displaced("gb");
  for (bool ghosting : {false, true}) {
    SCOPED_TRACE(ghosting ? "with ghosting adjustment" : "centroids only");
    const auto table = Table(f, f.signal, ghosting, false);
    ASSERT_EQ(table->Size(), SizeI(20, 20));
    float worst = 0.0f, largest = 0.0f;
    for (int k = 0; k < 20; ++k) {
      for (int j = 0; j < 20; ++j) {
        const Point2F want = TrueOffset(f, table->RasterToXYNorm(j, k));
        const Color2<float> got = (*table)(j, k);
        worst = std::max({worst, std::fabs(got.c[0] - want.x), std::fabs(got.c[1] - want.y)});
        largest = std::max({largest, std::fabs(want.x), std::fabs(want.y)});
      }
    }
    EXPECT_LT(worst, 0.02f);
    EXPECT_GT(largest, 0.07f);
  }
}

TEST(ComputeGeometryErrorTableTest, DisksWhereTheGeometryPutsThemGiveZeros) {
  const RawTest::FlatField& f = RawTest::GeneratedFlatField(kTableSize, kTableSize, {"--phase", "b"});
  const auto table = Table(f, f.signal, true, true);
  for (int k = 0; k < 20; ++k) {
    for (int j = 0; j < 20; ++j) {
      EXPECT_LT(std::fabs((*table)(j, k).c[0]), 0.01f) << j << ", " << k;
      EXPECT_LT(std::fabs((*table)(j, k).c[1]), 0.01f) << j << ", " << k;
    }
  }
}

bool SameTable(const GeometryErrorTable& a, const GeometryErrorTable& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Size().height; ++y) {
    if (std::memcmp(a.Ptr(0, y), b.Ptr(0, y), sizeof(Color2<float>) * a.Size().width) != 0) return false;
  }
  return true;
}

TEST(ComputeGeometryErrorTableTest, OnlyGreenPixelsCount) {
  {
    const RawTest::FlatField& f = Displaced("r");
    const RawInfo& info = f.metadata->GetRawInfo();
    Image<Color1<float>> changed(kTableSize, kTableSize);
    for (int y = 0; y < kTableSize; ++y) {
      for (int x = 0; x < kTableSize; ++x) {
        const bool green = info.colorMosaic.ColorChannel(x, y) == MosaicGreen;
        changed(x, y) = green ? f.signal(x, y) : Color1<float>(static_cast<float>((x * 7 + y * 13) % 11));
      }
    }
    EXPECT_TRUE(SameTable(*Table(f, f.signal, true, true), *Table(f, changed, true, true)));
  }
}

TEST(ComputeGeometryErrorTableTest, TheCellSizeGivesTheTableSize) {
  const RawTest::FlatField& f = Displaced("gb");
  EXPECT_EQ(Table(f, f.signal, false, true, 0.05f)->Size(), SizeI(20, 20));
  EXPECT_EQ(Table(f, f.signal, false, true, 0.03f)->Size(), SizeI(34, 34));
  // One entry: too few for the ten terms, so no fit.
  const auto single = Table(f, f.signal, false, true, 1.0f);
  EXPECT_EQ(single->Size(), SizeI(1, 1));
  EXPECT_TRUE(std::isfinite((*single)(0, 0).c[0]));
}

// The cubic fit against numpy's lstsq in double on the raw indices.
TEST(ComputeGeometryErrorTableTest, TheCubicFitIsTheLeastSquaresPolynomial) {
  const RawTest::FlatField& f = Displaced("gb");
  RawTest::TempFolder folder;
  for (float cellSize : {0.05f, 0.03f}) {
    SCOPED_TRACE(cellSize);
    const auto measured = Table(f, f.signal, false, false, cellSize);
    const auto fitted = Table(f, f.signal, false, true, cellSize);
    const int n = measured->Size().width;
    std::string bytes;
    for (int y = 0; y < n; ++y) bytes.append(reinterpret_cast<const char*>(measured->Ptr(0, y)), 8 * n);
    const std::filesystem::path in = folder.Path() / "table.f32", out = folder.Path() / "fit.f64";
    RawTest::WriteFile(in, bytes);
    const std::string command = std::string(KELVO_PYTHON3) + " " + KELVO_RAW_TEST_DIR + "/cubic_fit_reference.py " +
                                in.string() + " " + std::to_string(n) + " " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<double> want = RawTest::ReadRaster<double>(out);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(2 * n * n));
    double worst = 0.0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        for (int c = 0; c < 2; ++c) {
          worst = std::max(worst, std::fabs((*fitted)(x, y).c[c] - want[2 * (static_cast<std::size_t>(y) * n + x) + c]));
        }
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

// A frame dark around the sensor centre: the centre cell has no contrast,
// so no cell is measured and every entry is 0, fitted or not.
TEST(ComputeGeometryErrorTableTest, AFailingCentreCellGivesZeros) {
  const RawTest::FlatField& f = Displaced("gb");
  Image<Color1<float>> dark(kTableSize, kTableSize);
  for (int y = 0; y < kTableSize; ++y) {
    for (int x = 0; x < kTableSize; ++x) {
      const bool centre = std::abs(x - kTableSize / 2) < 80 && std::abs(y - kTableSize / 2) < 80;
      dark(x, y) = centre ? Color1<float>(0.0f) : f.signal(x, y);
    }
  }
  for (bool smoothing : {false, true}) {
    const auto table = Table(f, dark, true, smoothing);
    for (int k = 0; k < 20; ++k) {
      for (int j = 0; j < 20; ++j) EXPECT_EQ((*table)(j, k), Color2<float>(0.0f, 0.0f)) << j << ", " << k;
    }
  }
}

TEST(ComputeGeometryErrorTableTest, OffWithoutGeometryCorrectionAndStopsWhenCancelled) {
  const RawTest::FlatField& f = Displaced("gb");
  const HexLightfield<Color1<float>> lf(f.metadata, f.signal);
  ComputeGeometryErrorTableHexBasis compute;
  ConfigurationParameters off = compute.GetConfiguration();
  off.UseGeometryCorrection = false;
  ComputeGeometryErrorTableHexBasis disabled;
  disabled.Configure(off);
  Never never;
  EXPECT_EQ(disabled(f.signal, lf.Geom(), f.metadata->GetRawInfo(), *never, 0.05f, 0.025f), nullptr);
  bool cancel = true;
  ThreadStatusBoolPtr cancelled(&cancel);
  EXPECT_THROW(compute(f.signal, lf.Geom(), f.metadata->GetRawInfo(), cancelled, 0.05f, 0.025f), CancelException);
}

// The ghosting steps on hand-built grids: hex cells -3 .. 3 on both axes
// over a 400 x 400 raster with the default sampling (40 raster pixels per
// pitch), cell (0, 0) at the raster centre.
class Ghosting : public ComputeGeometryErrorTableHexBasis {
 public:
  static constexpr int kX0 = -3, kY0 = -3;
  static constexpr float kSu = 40.0f, kSy = 40.0f * 0.8660254f;
  const Point2F c{200.0f, 200.0f};
  Image<Color4<float>> grid{7, 7};
  Image<Color2<float>> raster{400, 400};

  Ghosting() {
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 7; ++x) grid(x, y) = Color4<float>(0.0f, 0.0f, -1.0f, 0.0f);
    }
  }
  void Measure(int i, int j) { grid(i - kX0, j - kY0) = Color4<float>(0.0f, 0.0f, 1.0f, 0.0f); }
  Color4<float> At(int i, int j) const { return grid(i - kX0, j - kY0); }
  void Adjust() { performMinimalGhostingAdjustment(grid, kX0, kY0, c, raster, kSu, kSy, kSu, kSu); }
  // Brightness growing with the squared distance from `low`.
  void Bowl(Point2F low) {
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - low.x, dy = static_cast<float>(y) + 0.5f - low.y;
        raster(x, y) = Color2<float>(dx * dx + dy * dy, 1.0f);
      }
    }
  }
  void Uniform(float value, float weight) {
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) raster(x, y) = Color2<float>(value, weight);
    }
  }
  using ComputeGeometryErrorTableHexBasis::calculatePixelCornerLocations;
  using ComputeGeometryErrorTableHexBasis::computeEdgeIntensityScore;
  using ComputeGeometryErrorTableHexBasis::performMinimalGhostingAdjustment;
};

constexpr int kRing[6][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, -1}};

TEST(MinimalGhostingTest, TheSearchFindsTheDarkestOutlineInItsRange) {
  struct Case {
    const char* name;
    Point2F low;       // where the raster is darkest, relative to the centre
    Point2F shift;     // the centre cell's expected shift, raster pixels
  };
  // The coarse search covers -4 .. 3, the fine one -1.001 .. 0.999 around
  // the coarse best; a bowl beyond the range ends at its corner.
  const Case cases[] = {{"inside", Point2F(-2.3f, 1.2f), Point2F(-2.501f, 0.999f)},
                        {"beyond the range", Point2F(5.0f, -6.0f), Point2F(3.999f, -5.001f)},
                        // No fine candidate is strictly darker than the coarse best.
                        {"at the centre", Point2F(0.0f, 0.0f), Point2F(0.0f, 0.0f)}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Ghosting g;
    g.Measure(0, 0);
    for (const auto& n : kRing) g.Measure(n[0], n[1]);
    g.Bowl(Point2F(g.c.x + cs.low.x, g.c.y + cs.low.y));
    g.Adjust();
    EXPECT_NEAR(g.At(0, 0).c[0], cs.shift.x / 40.0f, 1e-6f);
    EXPECT_NEAR(g.At(0, 0).c[1], cs.shift.y / 40.0f, 1e-6f);
    EXPECT_EQ(g.At(0, 0).c[2], 1.0f);
  }
}

TEST(MinimalGhostingTest, EqualScoresKeepTheFirstShiftAndEmptyRastersNone) {
  struct Case {
    const char* name;
    float value, weight;
    float shift;  // on both axes, raster pixels
  };
  // All scores equal: the first candidate (-4, -4) wins and no later one
  // is strictly lower. A raster without weight scores NaN: nothing wins.
  const Case cases[] = {{"uniform", 0.5f, 1.0f, -4.0f}, {"empty", 0.0f, 0.0f, 0.0f}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Ghosting g;
    g.Measure(0, 0);
    for (const auto& n : kRing) g.Measure(n[0], n[1]);
    g.Uniform(cs.value, cs.weight);
    g.Adjust();
    EXPECT_FLOAT_EQ(g.At(0, 0).c[0], cs.shift / 40.0f);
    EXPECT_FLOAT_EQ(g.At(0, 0).c[1], cs.shift / 40.0f);
    // The ring takes the centre's adjustment (its only adjusted neighbour,
    // or neighbours that took it before).
    for (const auto& n : kRing) EXPECT_FLOAT_EQ(g.At(n[0], n[1]).c[0], cs.shift / 40.0f);
  }
}

TEST(MinimalGhostingTest, CellsWithoutAFullRingTakeTheirNeighboursMean) {
  // Cells (0, 0) and (1, 0) with every neighbour of either measured: only
  // those two search. In scan order (rows up, cells left to right) (0, -1)
  // sees only (0, 0) adjusted; (1, -1) then sees (0, -1), (1, 0), (0, 0).
  Ghosting g;
  for (const auto& centre : {Point2I(0, 0), Point2I(1, 0)}) {
    g.Measure(centre.x, centre.y);
    for (const auto& n : kRing) g.Measure(centre.x + n[0], centre.y + n[1]);
  }
  // Darkest far down right: (0, 0) ends at the corner (3.999, 3.999) of
  // the search, (1, 0), 40 pixels further right, at (-5.001, 3.999).
  g.Bowl(Point2F(g.c.x + 30.0f, g.c.y + 30.0f));
  g.Adjust();
  const Point2F a(3.999f / 40, 3.999f / 40), b(-5.001f / 40, 3.999f / 40);
  const struct {
    int i, j;
    Point2F want;
  } cells[] = {{0, 0, a},
               {1, 0, b},
               {0, -1, a},
               {1, -1, Point2F((2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3)},
               {2, -1, Point2F((a.x + 2 * b.x) / 3, (a.y + 2 * b.y) / 3)}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(testing::Message() << "cell " << cell.i << ", " << cell.j);
    EXPECT_NEAR(g.At(cell.i, cell.j).c[0], cell.want.x, 1e-6f);
    EXPECT_NEAR(g.At(cell.i, cell.j).c[1], cell.want.y, 1e-6f);
  }
  // Unmeasured cells stay unmeasured and unmoved.
  EXPECT_EQ(g.At(-2, 0), Color4<float>(0.0f, 0.0f, -1.0f, 0.0f));
}

TEST(MinimalGhostingTest, EightShiftsAtOnceGiveTheOneByOneSearch) {
  // Every cell measured, a bumpy raster with not-a-number values and
  // weightless patches, and the cells' centre near the raster's left edge,
  // so that some outlines leave it: the widest kernels search as the
  // baseline ones do, bit for bit.
  const auto adjusted = [](detail::KernelLimit limit) {
    Ghosting g;
    for (int i = -3; i <= 3; ++i) {
      for (int j = -3; j <= 3; ++j) {
        g.grid(i + 3, j + 3) = Color4<float>(0.01f * static_cast<float>(i), -0.02f * static_cast<float>(j), 1.0f, 0.0f);
      }
    }
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        const float v = std::sin(0.37f * static_cast<float>(x)) * std::cos(0.23f * static_cast<float>(y)) + 1.5f;
        const bool hole = (x / 17 + y / 13) % 11 == 0;
        g.raster(x, y) = Color2<float>((x * 7 + y * 3) % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : v,
                                       hole ? 0.0f : 1.0f + 0.01f * static_cast<float>(x % 5));
      }
    }
    detail::LimitKernels(limit);
    g.performMinimalGhostingAdjustment(g.grid, Ghosting::kX0, Ghosting::kY0, Point2F(70.0f, 200.0f), g.raster,
                                       Ghosting::kSu, Ghosting::kSy, Ghosting::kSu, Ghosting::kSu);
    detail::LimitKernels(detail::KernelLimit::None);
    return g.grid;
  };
  const Image<Color4<float>> wide = adjusted(detail::KernelLimit::None);
  const Image<Color4<float>> baseline = adjusted(detail::KernelLimit::Baseline);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      SCOPED_TRACE(testing::Message() << "cell " << x - 3 << ", " << y - 3);
      EXPECT_EQ(std::memcmp(&wide(x, y), &baseline(x, y), sizeof(Color4<float>)), 0);
    }
  }
}

TEST(MinimalGhostingTest, ASingleMeasuredCellStaysAsItIs) {
  Ghosting g;
  g.grid(3, 3) = Color4<float>(0.02f, -0.01f, 1.0f, 0.0f);
  g.Bowl(Point2F(210.0f, 190.0f));
  g.Adjust();
  EXPECT_EQ(g.At(0, 0), Color4<float>(0.02f, -0.01f, 1.0f, 0.0f));
}

TEST(MinimalGhostingTest, HexagonCornersLieBetweenThreeCentres) {
  Ghosting g;
  g.Measure(0, 0);
  for (const auto& n : kRing) g.Measure(n[0], n[1]);
  g.grid(3, 2) = Color4<float>(0.1f, 0.0f, 1.0f, 0.0f);  // (0, -1) moved right by 4 pixels
  const std::vector<Point2F> corners = Ghosting::calculatePixelCornerLocations(0, 0, g.grid, -3, -3, g.c, 40.0f,
                                                                               Ghosting::kSy, 40.0f, 40.0f);
  ASSERT_EQ(corners.size(), 6u);
  // Corner 0: (0, 0), (0, -1) and (1, -1); corner 5: (0, 0), (-1, 0), (0, -1).
  EXPECT_NEAR(corners[0].x, 200.0f + (0.0f + (-20.0f + 4.0f) + 20.0f) / 3.0f, 1e-4f);
  EXPECT_NEAR(corners[0].y, 200.0f - 2.0f * Ghosting::kSy / 3.0f, 1e-4f);
  EXPECT_NEAR(corners[5].x, 200.0f + (0.0f - 40.0f + (-20.0f + 4.0f)) / 3.0f, 1e-4f);
  // A constant raster scores its value; a polygon outside scores NaN.
  g.Uniform(0.25f, 2.0f);
  EXPECT_FLOAT_EQ(Ghosting::computeEdgeIntensityScore(corners, g.raster), 0.125f);
  EXPECT_TRUE(std::isnan(Ghosting::computeEdgeIntensityScore({Point2F(-50, -50), Point2F(-60, -50), Point2F(-55, -60)},
                                                            g.raster)));
}

}  // namespace
}  // namespace LFE
