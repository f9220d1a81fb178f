#include "lfe/raw/microlens_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;
using test::kNaN;

// The demodulation's sampling: 13 sensor samples at 8 per unit from 6.0, 52
// in-disk samples at 40 per unit from 25.6.
MicrolensGrid DemodulationGrid() { return MicrolensGrid(13, 8.0f, 6.0f, 52, 40.0f, 25.6f); }

TEST(MicrolensGridTest, CountsAndOffsetsFollowTheSamplingRules) {
  struct Case {
    float minimum, span, samplesPerUnit;
    int guard, count;
    float offset;
  };
  // The demodulation's two pairs of axes, then the calibration codec's.
  const Case cases[] = {{-0.5f, 1.0f, 8.0f, 2, 13, 6.0f},
                        {-0.59f, 1.18f, 40.0f, 2, 52, 25.6f},
                        {-0.5f, 1.0f, 5.0f, 2, 10, 4.5f},
                        {-0.59f, 1.18f, 20.0f, 2, 28, 13.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "span " << c.span << " at " << c.samplesPerUnit << " per unit");
    EXPECT_EQ(MicrolensGridCount(c.span, c.samplesPerUnit, c.guard), c.count);
    EXPECT_FLOAT_EQ(MicrolensGridIndexOffset(c.minimum, c.samplesPerUnit, c.guard), c.offset);
  }
}

TEST(MicrolensGridTest, LerpCoordsSplitTheWeightBetweenTwoIndices) {
  const LerpCoords a(3.25f);
  EXPECT_EQ(a.lower, 3);
  EXPECT_EQ(a.upper, 4);
  EXPECT_FLOAT_EQ(a.lowerWeight, 0.75f);
  EXPECT_FLOAT_EQ(a.upperWeight, 0.25f);
  const LerpCoords b(0.0f);
  EXPECT_EQ(b.lower, 0);
  EXPECT_EQ(b.lowerWeight, 1.0f);
  EXPECT_EQ(b.upperWeight, 0.0f);
}

// A splat of 1 at one position puts its weights where the layout says: cell
// (i_u, i_v, i_s, i_t) at column i_u + 52 i_s, row i_v + 52 i_t.
TEST(MicrolensGridTest, SplatWeighsTheSixteenCellsOfThePosition) {
  const MicrolensGrid grid = DemodulationGrid();
  Image<Color2<float>> acc(grid.Side(), grid.Side());
  acc.Zero(never);
  // Indices: s 0.1 -> 6.8, t -0.2 -> 4.4, u 0.1 -> 29.6, v -0.3 -> 13.6.
  ASSERT_TRUE(grid.Splat(acc, 0.1f, -0.2f, 0.1f, -0.3f, 2.0f));
  const double ws[2] = {0.2, 0.8}, wt[2] = {0.6, 0.4}, wu[2] = {0.4, 0.6}, wv[2] = {0.4, 0.6};
  double total = 0;
  for (int dt = 0; dt < 2; ++dt) {
    for (int ds = 0; ds < 2; ++ds) {
      for (int dv = 0; dv < 2; ++dv) {
        for (int du = 0; du < 2; ++du) {
          const Color2<float>& cell = acc(29 + du + 52 * (6 + ds), 13 + dv + 52 * (4 + dt));
          const double w = ws[ds] * wt[dt] * wu[du] * wv[dv];
          EXPECT_NEAR(cell.c[1], w, 1e-5);
          EXPECT_NEAR(cell.c[0], 2 * w, 2e-5);
          total += cell.c[1];
        }
      }
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-5);
  double everything = 0;
  for (int y = 0; y < grid.Side(); ++y) {
    for (int x = 0; x < grid.Side(); ++x) everything += acc(x, y).c[1];
  }
  EXPECT_NEAR(everything, total, 1e-6);
}

// Splatting a constant at scattered positions and dividing sums by weights
// gives a table that reads back that constant wherever it was splatted.
TEST(MicrolensGridTest, SplattedConstantReadsBack) {
  const MicrolensGrid grid = DemodulationGrid();
  Image<Color2<float>> acc(grid.Side(), grid.Side());
  acc.Zero(never);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> st(-0.5f, 0.5f), uv(-0.55f, 0.55f);
  struct Position {
    float s, t, u, v;
  };
  std::vector<Position> positions;
  for (int i = 0; i < 4000; ++i) {
    const Position p{st(random), st(random), uv(random), uv(random)};
    ASSERT_TRUE(grid.Splat(acc, p.s, p.t, p.u, p.v, 0.625f));
    positions.push_back(p);
  }
  Image<Color1<float>> table(grid.Side(), grid.Side());
  for (int y = 0; y < grid.Side(); ++y) {
    for (int x = 0; x < grid.Side(); ++x) table(x, y) = acc(x, y).c[1] > 0 ? acc(x, y).c[0] / acc(x, y).c[1] : 0.0f;
  }
  for (const Position& p : positions) EXPECT_NEAR(grid.Lookup(table, p.s, p.t, p.u, p.v), 0.625f, 1e-5);
}

// Positions come from geometries a picture can steer: a splat whose index
// is NaN or outside [0, n - 1) on any axis changes nothing, and a lookup
// there reads the nearest cell inside (NaN reads 0).
TEST(MicrolensGridTest, PositionsOutsideTheGridAreDroppedOrClamped) {
  const MicrolensGrid grid = DemodulationGrid();
  // Index 0 and 12 on the sensor axes are at s = -0.75 and 0.75; 0 and 51
  // on the in-disk axes at u = -0.64 and 0.635.
  const float below = std::nextafter(-0.75f, -1.0f);
  struct Case {
    const char* name;
    float s, t, u, v;
    bool inside;
  };
  const Case cases[] = {
      {"first index", -0.75f, -0.75f, -0.64f, -0.64f, true},
      {"s below the first", below, 0.0f, 0.0f, 0.0f, false},
      {"t below the first", 0.0f, below, 0.0f, 0.0f, false},
      {"s at the last", 0.75f, 0.0f, 0.0f, 0.0f, false},
      {"t at the last", 0.0f, 0.75f, 0.0f, 0.0f, false},
      {"just before the last s", 0.7499f, 0.0f, 0.0f, 0.0f, true},
      {"u at the last", 0.0f, 0.0f, 0.635f, 0.0f, false},
      {"v at the last", 0.0f, 0.0f, 0.0f, 0.635f, false},
      {"u below the first", 0.0f, 0.0f, -0.66f, 0.0f, false},
      {"v below the first", 0.0f, 0.0f, 0.0f, -0.66f, false},
      // A 10-pixel disk centred 5 pixels beyond a 16-pixel-wide sensor.
      {"disk beyond a small sensor", 21.0f / 16 - 0.5f, 0.0f, 0.0f, 0.0f, false},
      {"NaN s", kNaN, 0.0f, 0.0f, 0.0f, false},
      {"NaN v", 0.0f, 0.0f, 0.0f, kNaN, false},
      {"infinite u", 0.0f, 0.0f, std::numeric_limits<float>::infinity(), 0.0f, false},
      {"huge t", 0.0f, -3e9f, 0.0f, 0.0f, false},
  };
  // A table with a different value in every cell, so a wrong cell shows.
  Image<Color1<float>> table(grid.Side(), grid.Side());
  for (int y = 0; y < grid.Side(); ++y) {
    for (int x = 0; x < grid.Side(); ++x) table(x, y) = 1.0f + 0.001f * static_cast<float>(x) + 0.7f * y;
  }
  const auto clampCoordinate = [](float c, float lo, float hi) { return c < lo ? lo : (c > hi ? hi : c); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image<Color2<float>> acc(grid.Side(), grid.Side());
    acc.Zero(never);
    EXPECT_EQ(grid.Splat(acc, c.s, c.t, c.u, c.v, 1.0f), c.inside);
    double weight = 0;
    for (int y = 0; y < grid.Side(); ++y) {
      for (int x = 0; x < grid.Side(); ++x) weight += acc(x, y).c[1];
    }
    EXPECT_NEAR(weight, c.inside ? 1.0 : 0.0, 1e-5);
    const float got = grid.Lookup(table, c.s, c.t, c.u, c.v);
    if (std::isnan(c.s) || std::isnan(c.t) || std::isnan(c.u) || std::isnan(c.v)) {
      EXPECT_EQ(got, 0.0f);
    } else {
      // The same as a lookup at the coordinate moved onto the grid's ends.
      const float want = grid.Lookup(table, clampCoordinate(c.s, -0.75f, 0.75f), clampCoordinate(c.t, -0.75f, 0.75f),
                                     clampCoordinate(c.u, -0.64f, 0.635f), clampCoordinate(c.v, -0.64f, 0.635f));
      EXPECT_NEAR(got, want, 1e-4f);
      EXPECT_TRUE(std::isfinite(got));
    }
  }
}

// The last index of an axis reads the last cell alone.
TEST(MicrolensGridTest, LookupAtTheLastIndexReadsTheLastCell) {
  const MicrolensGrid grid(2, 1.0f, 0.0f, 2, 1.0f, 0.0f);  // indices = coordinates, 2 x 2 x 2 x 2 cells
  Image<Color1<float>> table(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) table(x, y) = static_cast<float>(10 * y + x);
  }
  // (s, t, u, v) = (1, 1, 1, 1) is column 1 + 2, row 1 + 2.
  EXPECT_FLOAT_EQ(grid.Lookup(table, 1.0f, 1.0f, 1.0f, 1.0f), 33.0f);
  EXPECT_FLOAT_EQ(grid.Lookup(table, 5.0f, 0.0f, 7.0f, 0.0f), 3.0f);
  EXPECT_FLOAT_EQ(grid.Lookup(table, 0.0f, -4.0f, 0.0f, 1.0f), 10.0f);
  EXPECT_FLOAT_EQ(grid.Lookup(table, 0.5f, 0.0f, 0.0f, 0.0f), 1.0f);  // halfway between columns 0 and 2
}

// The row form must give Lookup's bits for every position: inside, clamped
// at either end, NaN, and the odd tail after the groups of four, reading
// the two tables alternately.
TEST(MicrolensGridTest, RowLookupGivesTheBitsOfSingleLookups) {
  const MicrolensGrid grid = DemodulationGrid();
  Image<Color1<float>> tables[2] = {Image<Color1<float>>(grid.Side(), grid.Side()),
                                    Image<Color1<float>>(grid.Side(), grid.Side())};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> cell(0.2f, 5.0f);
  for (Image<Color1<float>>& table : tables) {
    for (int y = 0; y < grid.Side(); ++y) {
      for (int x = 0; x < grid.Side(); ++x) table(x, y) = cell(rng);
    }
  }
  // Positions spread past both ends of every axis, with special values.
  std::uniform_real_distribution<float> sensor(-0.9f, 0.9f);
  std::uniform_real_distribution<float> disk(-0.8f, 0.8f);
  const int count = 1003;
  std::vector<float> s(count), t(count), u(count), v(count);
  for (int i = 0; i < count; ++i) {
    s[i] = sensor(rng);
    t[i] = sensor(rng);
    u[i] = disk(rng);
    v[i] = disk(rng);
  }
  const float special[] = {kNaN, std::numeric_limits<float>::infinity(), -3e9f, 0.75f, -0.64f, 0.635f};
  for (int k = 0; k < 6; ++k) {
    s[10 + k] = special[k];
    t[30 + k] = special[k];
    u[50 + k] = special[k];
    v[70 + k] = special[k];
    v[count - 1 - k] = special[k];
  }
  const Image<Color1<float>>* const pair[2] = {&tables[0], &tables[1]};
  std::vector<float> out(count, -1.0f);
  grid.LookupRow(pair, s.data(), t.data(), u.data(), v.data(), count, out.data());
  for (int i = 0; i < count; ++i) {
    const float want = grid.Lookup(tables[i & 1], s[i], t[i], u[i], v[i]);
    ASSERT_EQ(std::memcmp(&out[i], &want, sizeof(float)), 0) << "position " << i << ": " << out[i] << " vs " << want;
  }
}

// A kernel that is not symmetric, so a mirrored tap shows.
class SkewedKernel : public IFunction {
 public:
  SpanF DomainF() const override { return SpanF(-2.0f, 3.0f); }
  float operator()(float x) const override { return 1.0f + 0.3f * x + 0.05f * x * x; }
  SkewedKernel* Clone() const override { return new SkewedKernel(*this); }
};

// Along s and then t, at double precision: at the ends only the taps that
// land inside count, divided by their own weights.
std::vector<double> ReferenceFilter(const std::vector<double>& in, int blocks, int n, const IFunction& kernel) {
  const int side = blocks * n;
  const SpanI taps = kernel.DomainI();
  std::vector<double> pass(in.size()), out(in.size());
  for (int pass2 = 0; pass2 < 2; ++pass2) {
    const std::vector<double>& src = pass2 == 0 ? in : pass;
    std::vector<double>& dst = pass2 == 0 ? pass : out;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        for (int ch = 0; ch < 2; ++ch) {
          double sum = 0, norm = 0;
          for (int k = taps.Start(); k < taps.End(); ++k) {
            const int b = (pass2 == 0 ? x : y) / n + k;
            if (b < 0 || b >= blocks) continue;
            const int sx = pass2 == 0 ? x % n + n * b : x;
            const int sy = pass2 == 0 ? y : y % n + n * b;
            const double w = kernel(static_cast<float>(k));
            sum += w * src[2 * (static_cast<std::size_t>(sy) * side + sx) + ch];
            norm += w;
          }
          dst[2 * (static_cast<std::size_t>(y) * side + x) + ch] = sum / norm;
        }
      }
    }
  }
  return out;
}

TEST(MicrolensGridTest, SensorAxisFilterMatchesADirectDoublePrecisionFilter) {
  const GaussianFunction gaussian(0.7f, 3.0f);
  const SkewedKernel skewed;
  const IFunction* kernels[] = {&gaussian, &skewed};
  struct Shape {
    int blocks, n;
  };
  // Blocks fewer than the taps, and the demodulation's own 13 x 52.
  for (const Shape shape : {Shape{3, 4}, Shape{7, 5}, Shape{13, 52}}) {
    for (const IFunction* kernel : kernels) {
      SCOPED_TRACE(testing::Message() << shape.blocks << " blocks of " << shape.n << ", kernel from "
                                      << kernel->DomainI().Start());
      const MicrolensGrid grid(shape.blocks, 1.0f, 0.0f, shape.n, 1.0f, 0.0f);
      const int side = grid.Side();
      Image<Color2<float>> src(side, side);
      std::vector<double> values;
      std::mt19937 random(side);
      std::uniform_real_distribution<float> value(0.0f, 4.0f);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          src(x, y) = Color2<float>(value(random), value(random));
          values.push_back(src(x, y).c[0]);
          values.push_back(src(x, y).c[1]);
        }
      }
      const std::vector<double> want = ReferenceFilter(values, shape.blocks, shape.n, *kernel);
      Image<Color2<float>> dst(side, side);
      FilterSensorAxes(grid, src, *kernel, dst, never);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          for (int ch = 0; ch < 2; ++ch) {
            ASSERT_NEAR(dst(x, y).c[ch], want[2 * (static_cast<std::size_t>(y) * side + x) + ch], 2e-5)
                << "cell " << x << ", " << y;
          }
        }
      }
      // In place gives the same bits.
      FilterSensorAxes(grid, src, *kernel, src, never);
      for (int y = 0; y < side; ++y) ASSERT_EQ(std::memcmp(src.Row(y), dst.Row(y), sizeof(Color2<float>) * side), 0);
    }
  }
}

TEST(MicrolensGridTest, SensorAxisFilterStopsWhenCancelled) {
  const MicrolensGrid grid(3, 1.0f, 0.0f, 2, 1.0f, 0.0f);
  Image<Color2<float>> img(6, 6);
  img.Zero(never);
  bool cancel = true;
  const ThreadStatusBoolPtr cancelled(&cancel);
  EXPECT_THROW(FilterSensorAxes(grid, img, GaussianFunction(0.7f, 3.0f), img, cancelled), CancelException);
}

}  // namespace
}  // namespace LFE
