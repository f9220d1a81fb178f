#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/demodulation_bitmap_database.h"

namespace LFE {
namespace {

using RawTest::ListCalibration;
using RawTest::NeverCancel;
using RawTest::OpenBitmapDatabase;
using Sample = DemodulationAlgorithmBitmapDatabase::wholeImageSample;

std::vector<std::pair<float, int>> Pairs(const std::vector<Sample>& samples) {
  std::vector<std::pair<float, int>> out;
  for (const Sample& s : samples) out.emplace_back(s.weight, s.index);
  return out;
}

void ExpectSamples(const std::vector<Sample>& got, const std::vector<std::pair<float, int>>& want) {
  ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(Pairs(got));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].weight, want[i].first, 1e-6f) << "sample " << i;
    EXPECT_EQ(got[i].index, want[i].second) << "sample " << i;
  }
}

TEST(ModulationFitTest, BilinearSamplesTakeTheNearestValueAndItsNeighbourInwards) {
  struct Case {
    std::vector<float> values;
    float x;
    float nearest, neighbour, wNearest, wNeighbour;
    int iNearest, iNeighbour;
  };
  const Case cases[] = {
      {{100, 200, 300}, 250, 200, 300, 0.5f, 0.5f, 1, 2},
      // Equally near: the lower value wins.
      {{100, 200, 300}, 150, 100, 200, 0.5f, 0.5f, 0, 1},
      // Beyond the ends the neighbour is taken inwards and the weights extrapolate.
      {{100, 200, 300}, 50, 100, 200, 1.5f, -0.5f, 0, 1},
      {{100, 200, 300}, 350, 300, 200, 1.5f, -0.5f, 2, 1},
      // Exactly on a value: the neighbour below, with no weight.
      {{100, 200, 300}, 200, 200, 100, 1.0f, 0.0f, 1, 0},
      // Unsorted with a duplicate: three distinct values, the first position of each.
      {{300, 100, 300, 200}, 290, 300, 200, 0.9f, 0.1f, 0, 3},
      {{0.01f}, 0.02f, 0.01f, 0.01f, 1.0f, 0.0f, 0, 0},
  };
  OpenBitmapDatabase algorithm(nullptr);
  NeverCancel never;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.values) << " at " << c.x);
    float nearest, neighbour, wNearest, wNeighbour;
    int iNearest, iNeighbour;
    algorithm.findBilinearSamples(c.values, c.x, nearest, neighbour, wNearest, wNeighbour, iNearest, iNeighbour,
                                  *never);
    EXPECT_EQ(nearest, c.nearest);
    EXPECT_EQ(neighbour, c.neighbour);
    EXPECT_NEAR(wNearest, c.wNearest, 1e-6f);
    EXPECT_NEAR(wNeighbour, c.wNeighbour, 1e-6f);
    EXPECT_EQ(iNearest, c.iNearest);
    EXPECT_EQ(iNeighbour, c.iNeighbour);
  }
}

// Zoom column 100 holds focus steps 10, 20, 30 (entries 0 .. 2, listed out
// of order), column 200 holds 10 .. 50 (entries 3 .. 7), all at one
// exposure; between the columns the five edges join (0, 3), (1, 4),
// (2, 5), (2, 6), (2, 7), at zoom 150 at focus 10, 20, 30, 35, 40.
ListCalibration TwoColumns(float exposure = 0.01f, float black = 100.0f) {
  ListCalibration c;
  for (float f : {10.0f, 20.0f, 30.0f}) c.Add(100, f, exposure, black);
  for (float f : {10.0f, 20.0f, 30.0f, 40.0f, 50.0f}) c.Add(200, f, exposure, black);
  return c;
}

TEST(ModulationFitTest, EdgeSamplesBlendTheTwoFocusEdgesAroundThePicture) {
  struct Case {
    float z, f;
    bool edgeFlag;
    std::vector<std::pair<float, int>> want;
  };
  const Case cases[] = {
      // Exactly on a calibration point: that entry alone.
      {100, 20, false, {{1.0f, 1}}},
      // Beyond the last zoom column: that column alone.
      {250, 30, false, {{1.0f, 5}}},
      {150, 15, false, {{0.25f, 0}, {0.25f, 3}, {0.25f, 1}, {0.25f, 4}}},
      // The shorter column repeats its last entry.
      {150, 37, false, {{0.3f, 2}, {0.3f, 6}, {0.2f, 2}, {0.2f, 7}}},
      // Above every edge: within 10 steps, or with the edge flag, the top edge.
      {150, 50, false, {{0.5f, 2}, {0.5f, 7}}},
      {150, 50.5f, false, {}},
      {150, 50.5f, true, {{0.5f, 2}, {0.5f, 7}}},
      // Below every edge: the bottom edge.
      {125, 5, false, {{0.75f, 0}, {0.25f, 3}}},
  };
  const ListCalibration c = TwoColumns();
  OpenBitmapDatabase algorithm(&c);
  NeverCancel never;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << k.z << ", focus " << k.f << ", edge flag " << k.edgeFlag);
    std::vector<Sample> samples;
    algorithm.findEdgeSamples(c.zoom, c.focus, c.exposure, k.z, k.f, 0, samples, *never, k.edgeFlag);
    ExpectSamples(samples, k.want);
  }
}

TEST(ModulationFitTest, EdgeWeightsOfTwoExposuresSumToOneAndAverageTheirBlackLevels) {
  ListCalibration c = TwoColumns(0.01f, 100.0f);
  const ListCalibration longer = TwoColumns(0.02f, 200.0f);
  for (std::size_t i = 0; i < longer.zoom.size(); ++i) {
    c.Add(longer.zoom[i], longer.focus[i], longer.exposure[i], longer.black[i]);
  }
  struct Case {
    double exposure;
    std::size_t count;
    float black;
  };
  const Case cases[] = {
      {0.015, 8, 150.0f},
      // On the shorter exposure: the other's samples weigh 0 and are dropped.
      {0.01, 4, 100.0f},
      // Beyond the range the weights extrapolate, and still sum to 1.
      {0.005, 8, 150.0f},
  };
  OpenBitmapDatabase algorithm(&c);
  NeverCancel never;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.exposure);
    DemodulationStateBitmapDatabase state(SizeI(8, 4), *RawTest::PictureAt(8, 4, 150, 15, k.exposure));
    std::vector<Sample> samples;
    float black = -1.0f;
    algorithm.ComputeFitEdgeWeights(&state, samples, black, *never, true);
    EXPECT_EQ(samples.size(), k.count);
    float sum = 0.0f;
    for (const Sample& s : samples) sum += s.weight;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(black, k.black);
  }
}

TEST(ModulationFitTest, EmptyOrUnequalListsAreInvalidCalibrationData) {
  struct Case {
    const char* name;
    void (*spoil)(ListCalibration&);
  };
  const Case cases[] = {
      {"no entries", [](ListCalibration& c) { c = ListCalibration(); }},
      {"a focus missing", [](ListCalibration& c) { c.focus.pop_back(); }},
      {"a black level too many", [](ListCalibration& c) { c.black.push_back(0); }},
      {"no exposures", [](ListCalibration& c) { c.exposure.clear(); }},
  };
  NeverCancel never;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ListCalibration c = TwoColumns();
    k.spoil(c);
    OpenBitmapDatabase algorithm(&c);
    DemodulationStateBitmapDatabase state(SizeI(8, 4), *RawTest::PictureAt(8, 4, 150, 15, 0.01));
    std::vector<Sample> samples;
    float black = 0.0f;
    ExpectEngineError([&] { algorithm.ComputeFitEdgeWeights(&state, samples, black, *never, true); },
                      Msg::kInvalidCalibrationData0077);
    ExpectEngineError([&] { algorithm.ComputeFitBarycentricWeights(&state, samples, black, *never); },
                      Msg::kInvalidCalibrationData0077);
  }
}

TEST(ModulationFitTest, BilinearFitWeighsZoomAndExposureAndNeedsFourSamples) {
  ListCalibration c;
  c.Add(100, 10, 0.01f, 100);
  c.Add(200, 10, 0.01f, 100);
  c.Add(100, 99, 0.02f, 300);
  c.Add(200, 99, 0.02f, 300);
  OpenBitmapDatabase algorithm(&c);
  NeverCancel never;
  DemodulationStateBitmapDatabase state(SizeI(8, 4), *RawTest::PictureAt(8, 4, 125, 50, 0.0175));
  std::vector<Sample> samples;
  float black = 0.0f;
  algorithm.ComputeFitBilinearWeights(&state, samples, black, *never);
  // Focus plays no part.
  ExpectSamples(samples, {{0.75f * 0.25f, 0}, {0.25f * 0.25f, 1}, {0.75f * 0.75f, 2}, {0.25f * 0.75f, 3}});
  EXPECT_FLOAT_EQ(black, 200.0f);

  // A third exposure leaves two entries at the two nearest.
  c.exposure = {0.01f, 0.02f, 0.05f, 0.05f};
  samples.clear();
  ExpectEngineError([&] { algorithm.ComputeFitBilinearWeights(&state, samples, black, *never); },
                    Msg::kInvalidCalibrationData0077);
}

TEST(ModulationFitTest, BarycentricSamplesReproduceThePointOrItsNearestPlaceOnTheHull) {
  // A 2 x 2 grid of zoom and focus at one exposure.
  ListCalibration c;
  c.Add(100, 10, 0.01f, 0);
  c.Add(200, 10, 0.01f, 0);
  c.Add(100, 20, 0.01f, 0);
  c.Add(200, 20, 0.01f, 0);
  struct Case {
    float z, f;
    float wantZ, wantF;
  };
  const Case cases[] = {
      {150, 12, 150, 12},
      {100, 20, 100, 20},
      // Outside one edge: projected onto it.
      {300, 15, 200, 15},
      // Beyond a corner: that vertex.
      {50, 0, 100, 10},
  };
  OpenBitmapDatabase algorithm(&c);
  NeverCancel never;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.z << ", " << k.f);
    std::vector<Sample> samples;
    algorithm.findBarycentricSamples(c.zoom, c.focus, c.exposure, k.z, k.f, 0, samples, *never);
    ASSERT_EQ(samples.size(), 3u);
    double sum = 0, z = 0, f = 0;
    for (const Sample& s : samples) {
      EXPECT_GE(s.weight, 0.0f);
      sum += s.weight;
      z += s.weight * c.zoom[s.index];
      f += s.weight * c.focus[s.index];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(z, k.wantZ, 1e-3);
    EXPECT_NEAR(f, k.wantF, 1e-3);
  }
  // Entries on one line form no triangle.
  const std::vector<float> line = {10, 10, 10, 10};
  std::vector<Sample> samples;
  ExpectEngineError([&] { algorithm.findBarycentricSamples(c.zoom, line, c.exposure, 150, 10, 0, samples, *never); },
                    Msg::kCalibrationError0076);
}

TEST(ModulationFitTest, BarycentricFitBlendsBothExposuresAndFallsBackWithOneFocus) {
  ListCalibration c;
  for (float e : {0.01f, 0.02f}) {
    c.Add(100, 10, e, e * 10000);
    c.Add(200, 10, e, e * 10000);
    c.Add(100, 20, e, e * 10000);
    c.Add(200, 20, e, e * 10000);
  }
  OpenBitmapDatabase algorithm(&c);
  NeverCancel never;
  DemodulationStateBitmapDatabase state(SizeI(8, 4), *RawTest::PictureAt(8, 4, 150, 12, 0.0125));
  std::vector<Sample> samples;
  float black = 0.0f;
  algorithm.ComputeFitBarycentricWeights(&state, samples, black, *never);
  ASSERT_EQ(samples.size(), 6u);
  float sum = 0.0f;
  for (const Sample& s : samples) sum += s.weight;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(black, 150.0f);

  // One focus step at the first zoom: the bilinear fit, which needs four samples.
  c.focus = {10, 10, 10, 10, 10, 10, 10, 10};
  samples.clear();
  black = 0.0f;
  algorithm.ComputeFitBarycentricWeights(&state, samples, black, *never);
  EXPECT_EQ(samples.size(), 8u);
}

}  // namespace
}  // namespace LFE
