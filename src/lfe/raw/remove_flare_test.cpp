/*
 * Checks the flare analysis and removal on synthetic light fields whose right answer is known in
 * advance. A flat grey field gets one bright pixel per disk, placed where a chosen affine drift
 * puts it; the analysis has to find those pixels and recover the drift, and the removal may change
 * masked pixels only. Further cases cover repeatable random draws, images that must stay as they
 * are, spot lists longer than one draw can index, and reservations from degenerate pitches. Tests
 * that compare or rely on sampled fits reseed the thread's generator first, because the fit draws
 * from that shared sequence.
 */
#include "lfe/raw/remove_flare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "lfe/foundation/random.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

// Reaches the private fit directly, so a test can supply tens of thousands of points without
// building an image that contains them.
struct RemoveFlarePeer {
  static std::vector<float> Fit(const RemoveFlare& r, std::vector<ProjectedPoint>& points) {
    return r.EstimateAffineModel(points);
  }
};

namespace {

constexpr int kSize = 240;
constexpr float kBase = 0.2f;
const Color4<float> kSpot(1.0f, 0.9f, 0.8f, 1.0f);

// The flare's in-disk offset over the normalized sensor position.
constexpr float kTruth[6] = {0.1f, 0.05f, 0.15f, -0.08f, 0.1f, -0.1f};

// With these values a spot must reach twice its window's mean, about 0.4 over the 0.2 background,
// which even the 0.8 channel of kSpot does. An inlier may miss the model by sqrt(0.00125), about
// 0.035 pitches, and the darkening factor passes one half at 0.33 pitches.
RemoveFlare DefaultFlareRemoval() { return RemoveFlare(2.0f, 0.01f, 0.00125f, 100, 0.33f, 25.0f); }

const RawTest::FlatField& FlareField() { return RawTest::GeneratedFlatField(kSize, kSize, {"--phase", "gr"}); }

std::unique_ptr<HexLightfield<Color4<float>>> Flat(float level) {
  const RawTest::FlatField& f = FlareField();
  Image<Color4<float>> image(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) image(x, y) = Color4<float>(level, level, level, 1.0f);
  }
  return std::make_unique<HexLightfield<Color4<float>>>(f.metadata, image);
}

// In every disk, the pixel whose offset lies nearest the modelled flare
// offset becomes a bright spot.
std::unique_ptr<HexLightfield<Color4<float>>> Flared() {
  auto lf = Flat(kBase);
  // Keyed by disk index; the value holds the smallest squared offset error so far and its pixel.
  // Spots are painted only after the scan, one per disk.
  std::map<std::pair<int, int>, std::pair<float, Point2I>> nearest;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const LightfieldPoint p = lf->Geom().Map(Point2I(x, y), 0.0f).point;
      const SensorAlignedLightfieldPoint& q = p.sensorAligned;
      const float du = kTruth[0] * q.x + kTruth[1] * q.y + kTruth[2] - q.u;
      const float dv = kTruth[3] * q.x + kTruth[4] * q.y + kTruth[5] - q.v;
      const float d = du * du + dv * dv;
      const auto key = std::make_pair(p.microlensAligned.i, p.microlensAligned.j);
      auto found = nearest.find(key);
      // The strict comparison keeps the first pixel in scan order on a tie, so two calls build
      // identical fields and one can serve as the untouched reference.
      if (found == nearest.end() || d < found->second.first) nearest[key] = {d, Point2I(x, y)};
    }
  }
  for (const auto& [disk, best] : nearest) lf->Img()(best.second.x, best.second.y) = kSpot;
  return lf;
}

using RawTest::SameBits;

TEST(RemoveFlareTest, RecoversAnAffineDriftAndDarkensOnlyMaskedSpots) {
  const auto original = Flared();
  auto lf = Flared();
  const RemoveFlare remove = DefaultFlareRemoval();
  ThreadStatusBoolPtr never(nullptr);
  // The fit samples from the calling thread's sequence, so without a fixed seed the recovered
  // model would depend on whatever drew before.
  SRand(1);
  const std::unique_ptr<FlareState> state = remove.Analyze(*lf, lf->Img().Rect(), never);
  ASSERT_GT(state->flarePoints.size(), 300u);
  ASSERT_EQ(state->flareModel.size(), 6u);
  // Predicted offsets are compared instead of raw coefficients, since they are what decides the
  // darkening. The tolerance is needed because each spot sits on a whole pixel, near the modelled
  // offset but seldom exactly on it.
  for (float x : {-0.45f, 0.0f, 0.45f}) {
    for (float y : {-0.45f, 0.0f, 0.45f}) {
      const float* a = state->flareModel.data();
      EXPECT_NEAR(a[0] * x + a[1] * y + a[2], kTruth[0] * x + kTruth[1] * y + kTruth[2], 0.05f) << x << ", " << y;
      EXPECT_NEAR(a[3] * x + a[4] * y + a[5], kTruth[3] * x + kTruth[4] * y + kTruth[5], 0.05f) << x << ", " << y;
    }
  }

  remove.Apply(*lf, state.get(), lf->Img().Rect(), never);
  const Image<Color1<unsigned char>>& mask = *state->flareMask;
  int darkened = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Color4<float>& before = original->Img()(x, y);
      const Color4<float>& after = lf->Img()(x, y);
      const bool border = x < 3 || y < 3 || x >= kSize - 3 || y >= kSize - 3;
      // The mask alone does not decide: a spot found at column 3 masks columns 1 to 5, yet the
      // removal starts at column 3, so masked border pixels must also keep their bits.
      if (mask(x, y).v == 0 || border) {
        ASSERT_TRUE(SameBits(before, after)) << x << ", " << y;
        continue;
      }
      // Colour and weight by the same factor.
      EXPECT_FLOAT_EQ(after[3] / before[3], after[0] / before[0]) << x << ", " << y;
      // A spot exactly on the model is scaled by 1 / (1 + exp(0.33 x 25)), about 0.0003. The 0.05
      // bound still holds up to roughly 0.21 pitches from it.
      if (SameBits(before, kSpot)) {
        EXPECT_LT(after[0], 0.05f) << x << ", " << y;
        ++darkened;
      }
    }
  }
  EXPECT_GT(darkened, 300);
}

TEST(RemoveFlareTest, ReseededRunsRepeatExactly) {
  const auto lf = Flared();
  const RemoveFlare remove = DefaultFlareRemoval();
  ThreadStatusBoolPtr never(nullptr);
  SRand(77);
  const std::unique_ptr<FlareState> first = remove.Analyze(*lf, lf->Img().Rect(), never);
  // The same seed again, because the first analysis has advanced the sequence.
  SRand(77);
  const std::unique_ptr<FlareState> second = remove.Analyze(*lf, lf->Img().Rect(), never);
  EXPECT_EQ(first->flareModel, second->flareModel);
  EXPECT_EQ(first->flarePoints, second->flarePoints);
}

TEST(RemoveFlareTest, FlatFewSpotsAndBorderSpotsLeaveTheImageAlone) {
  struct Case {
    const char* name;
    float level;
    std::vector<Point2I> spots;
    std::size_t points;  // expected detections
    bool modelled;       // three spots always fit a model exactly
  };
  // Flat grey fails the peak test, since 0.3 is below twice its own mean, and black fails because
  // a spot must be above zero. Two spots are detected but are one short of a fit. With a border of
  // 3 the examined rows and columns are 3 to 236, so 2 and kSize - 3 = 237 fall just outside while
  // 3 and kSize - 4 just qualify.
  const Case cases[] = {
      {"flat", 0.3f, {}, 0, false},
      {"flat black", 0.0f, {}, 0, false},
      {"two spots", kBase, {{60, 60}, {150, 170}}, 2, false},
      {"spots in the three outermost rows and columns", kBase,
       {{0, 50}, {2, 90}, {kSize - 1, 40}, {kSize - 3, 120}, {70, 0}, {110, 2}, {30, kSize - 1}, {200, kSize - 3}},
       0, false},
      {"the first examined row and column", kBase, {{3, 100}, {100, 3}, {kSize - 4, 60}}, 3, true},
  };
  const RemoveFlare remove = DefaultFlareRemoval();
  ThreadStatusBoolPtr never(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lf = Flat(c.level);
    for (const Point2I& p : c.spots) lf->Img()(p.x, p.y) = kSpot;
    const std::unique_ptr<Image<Color4<float>>> before(lf->Img().Clone());
    // No seed is needed: with three spots every trial draws all three, whatever the sequence.
    const std::unique_ptr<FlareState> state = remove.Analyze(*lf, lf->Img().Rect(), never);
    EXPECT_EQ(state->flarePoints.size(), c.points);
    EXPECT_EQ(state->flareModel.size(), c.modelled ? 6u : 0u);
    // With a model the removal would darken these spots, so the unchanged-image check applies only
    // to the other cases.
    if (c.modelled) continue;
    remove.Apply(*lf, state.get(), lf->Img().Rect(), never);
    remove.Apply(*lf, nullptr, lf->Img().Rect(), never);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) ASSERT_TRUE(SameBits((*before)(x, y), lf->Img()(x, y))) << x << ", " << y;
    }
  }
}

// With more spots than one draw can index, every spot must be reachable:
// here only the second half of the list follows the flare.
TEST(RemoveFlareTest, ModelSearchReachesSpotsBeyondOneDraw) {
  std::vector<ProjectedPoint> points;
  // A small fixed generator, separate from the engine's, so the points do not depend on SRand.
  // Unsigned overflow wraps by definition, and the top 24 bits scaled give values from -0.5 up to
  // but excluding 0.5.
  std::uint32_t noise = 12345;
  const auto next = [&] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 8) / static_cast<float>(1 << 24) - 0.5f;
  };
  constexpr int kHalf = 32768;
  // Indices 0 to 32767, all that a single draw covers, hold pure noise. If the fit drew only from
  // those, no trial would hit the true model. Over the full list a trial picks three good points
  // about one time in eight, so 100 trials are ample.
  for (int i = 0; i < 2 * kHalf; ++i) {
    const float x = next();
    const float y = next();
    const float u = i < kHalf ? next() : kTruth[0] * x + kTruth[1] * y + kTruth[2];
    const float v = i < kHalf ? next() : kTruth[3] * x + kTruth[4] * y + kTruth[5];
    points.emplace_back(LightfieldPoint(SensorAlignedLightfieldPoint(x, y, u, v), {}), NormPoint2F());
  }
  SRand(1);
  const std::vector<float> model = RemoveFlarePeer::Fit(DefaultFlareRemoval(), points);
  ASSERT_EQ(model.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(model[static_cast<std::size_t>(k)], kTruth[k], 1e-3f) << k;
}

TEST(RemoveFlareTest, StateReservesOnlyWhatAPitchCanMean) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const SizeI size(64, 48);
  // Zero, NaN and infinity must end in no reservation, and 1e-30 in the cap of 64 x 48 = 3072
  // points. A pitch of 10 gives 4 rows and 5 columns, hence 20 points.
  for (float pitch : {0.0f, kNaN, -5.0f, 1e-30f, std::numeric_limits<float>::infinity(), 10.0f}) {
    SCOPED_TRACE(pitch);
    const HexDiskArrayModel model(2.0f, SizeF(pitch, pitch), Point2F(5, 5), Vector2F(pitch, 0),
                                  Vector2F(pitch / 2, pitch), 0.0f, size);
    const FlareState state(model);
    EXPECT_LE(state.flarePoints.capacity(), static_cast<std::size_t>(64 * 48));
    ASSERT_TRUE(state.flareMask);
    EXPECT_EQ(state.flareMask->Size(), size);
  }
  static_assert(!std::is_copy_constructible_v<FlareState>);
  static_assert(std::is_move_constructible_v<FlareState>);
}

}  // namespace
}  // namespace LFE
