/*
 * Checks the depth optimisers and their helper steps on small states whose right answer is known
 * by hand or computed by a reference run. For a reference, a test writes its inputs as raw files
 * into a folder, runs the named reference there and reads the results back. RandomState gives
 * label i the lambda i - 3, so adding 3 to a depth recovers its label. Tests whose results depend
 * on random values call SRand first, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_test_support.h"

namespace LFE {
namespace {

using DepthTest::Algorithm;
using DepthTest::Folder;

using test::never;

// Rand() maps linearly onto the range: 0 gives lo and kRandMax gives hi. Each call uses up one
// draw, so adding or reordering calls changes the later values under the same seed.
float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Rand()) / static_cast<float>(kRandMax); }

// Lambdas(8) runs from -3 to 4. Such small whole numbers are exact in float, which lets the tests
// compare depths with EXPECT_EQ.
std::vector<float> Lambdas(int count) {
  std::vector<float> l;
  for (int i = 0; i < count; ++i) l.push_back(static_cast<float>(i) - 3.0f);
  return l;
}

// A state over w x h pixels and `labels` lambdas with random costs and a
// uniform guide image.
std::unique_ptr<DepthMapState> RandomState(int w, int h, int labels) {
  auto state = std::make_unique<DepthMapState>(w, h, Lambdas(labels), std::vector<Vector2F>(9));
  for (int i = 0; i < state->dataCost->Size(); ++i) (*state->dataCost)[i] = Uniform(0.0f, 2.0f);
  for (int y = 0; y < h; ++y) std::fill_n(state->guideImage->Row(y), w, Color4<float>(0.5f, 0.5f, 0.5f, 1.0f));
  return state;
}

TEST(DepthRegularisationTest, MessageIsTheTruncatedLinearEnvelopeOfTheBruteForce) {
  Folder folder("kelvo-depth-message");
  SRand(7);
  for (const int labels : {4, 5, 7, 8, 20, 52}) {  // odd counts take the plain form
    for (const float slope : {0.05f, 0.1f, 0.7f}) {
      SCOPED_TRACE(testing::Message() << labels << " labels, slope " << slope);
      std::vector<float> opposite(labels), belief(labels), out(labels);
      for (int k = 0; k < labels; ++k) {
        opposite[k] = Uniform(-1.0f, 1.0f);
        belief[k] = Uniform(0.0f, 3.0f);
      }
      // The cap is reached at a distance of six labels. With 4 or 5 labels the largest distance is
      // 3 or 4 and it has no effect, with 7 it is just reached, and from 8 on distant labels share
      // one capped cost.
      const float truncation = slope * 6.0f;
      const float m = DepthMapAlgorithm::updateReweightedMessage(out.data(), opposite.data(), belief.data(), labels,
                                                                 0.5f, slope, truncation);
      DepthTest::Write(folder.path / "opposite.f32", opposite);
      DepthTest::Write(folder.path / "belief.f32", belief);
      // The folder is reused for every combination, so going on after a failed run could compare
      // against the previous combination's message.f32.
      ASSERT_TRUE(DepthTest::Reference("message", folder.path, {double(labels), 0.5, slope, truncation}));
      const std::vector<float> want = DepthTest::ReadFloats(folder.path / "message.f32");
      ASSERT_EQ(want.size(), out.size());
      for (int k = 0; k < labels; ++k) EXPECT_NEAR(out[k], want[k], 1e-6f) << "label " << k;
      EXPECT_FLOAT_EQ(m, std::stof(DepthTest::ReadText(folder.path / "minimum.txt")));
    }
  }
}

// A single row has no vertical edges and so no loops, which lets dynamic programming find the
// exact minimum energy. Energies are compared rather than labels, since different labellings could
// tie.
TEST(DepthRegularisationTest, LongRunsOnAChainReachTheViterbiMinimum) {
  Folder folder("kelvo-depth-chain");
  ConfigurationParameters p;
  p.MessagePassingIterations = 200;
  p.DepthMedianFilter = false;
  const Algorithm a(p);
  SRand(11);
  for (int trial = 0; trial < 5; ++trial) {
    const int n = 17 + trial * 5;
    const int labels = 8 + 4 * trial;
    SCOPED_TRACE(testing::Message() << "chain of " << n << ", " << labels << " labels");
    auto state = RandomState(n, 1, labels);
    // Colour steps at a few places make edge weights of 0.5.
    for (int x = 0; x < n; ++x) (*state->guideImage)(x, 0) = Color4<float>(x % 5 == 0 ? 1.0f : 0.2f, 0.2f, 0.2f, 1.0f);
    a.optimizeTreeRewightedMessagePassing(*state, nullptr, never);
    // The costs are read after the run, so this relies on the optimiser leaving dataCost allocated
    // and unchanged.
    std::vector<float> cost(state->dataCost->Ptr(), state->dataCost->Ptr() + state->dataCost->Size());
    std::vector<float> weights;
    // Restates the guide pattern as weights for the n - 1 edges: pixel 5 is red at 1.0 between
    // neighbours at 0.2, so edges 4-5 and 5-6 get 0.5 while 6-7 gets 1.
    for (int x = 0; x + 1 < n; ++x) weights.push_back((x % 5 == 0 || (x + 1) % 5 == 0) ? 0.5f : 1.0f);
    std::vector<int> labelling;
    for (int x = 0; x < n; ++x) labelling.push_back(static_cast<int>((*state->depthMap)(x, 0).v + 3.0f));
    DepthTest::Write(folder.path / "cost.f32", cost);
    DepthTest::Write(folder.path / "weights.f32", weights);
    DepthTest::Write(folder.path / "labels.i32", labelling);
    ASSERT_TRUE(DepthTest::Reference("chain", folder.path, {double(n), double(labels), 0.1, 6.0}));
    std::istringstream energies(DepthTest::ReadText(folder.path / "energies.txt"));
    double minimum = 0, energy = 0;
    energies >> minimum >> energy;
    EXPECT_NEAR(energy, minimum, 1e-4);
  }
}

// Without messages a pixel's own costs decide, so the result must be the plain argmin. The second
// half checks the tie rule: with all costs zero, the lowest index wins and gives -3.
TEST(DepthRegularisationTest, NoIterationsGiveTheArgminAndFlatCostsTheFirstLambda) {
  ConfigurationParameters p;
  p.MessagePassingIterations = 0;
  const Algorithm a(p);
  SRand(3);
  auto state = RandomState(7, 5, 12);
  a.optimizeTreeRewightedMessagePassing(*state, nullptr, never);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      // Twelve consecutive floats belong to one pixel: (2, 1) starts at (1 * 7 + 2) * 12 = 108.
      // For equal costs min_element returns the first.
      const float* c = state->dataCost->Ptr() + (y * 7 + x) * 12;
      const int best = static_cast<int>(std::min_element(c, c + 12) - c);
      EXPECT_EQ((*state->depthMap)(x, y).v, state->lambdas[best]);
    }
  }
  const Algorithm tenIterations;
  auto flat = RandomState(6, 4, 8);
  flat->dataCost->Zero(never);
  tenIterations.optimizeTreeRewightedMessagePassing(*flat, nullptr, never);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ((*flat->depthMap)(x, y).v, -3.0f);
  }
}

TEST(DepthRegularisationTest, PrunedPixelsTakeTheirNeighboursDepth) {
  const Algorithm a;
  auto state = RandomState(9, 9, 8);
  // Every pixel prefers label 5 strongly, except a pruned (all-zero) centre.
  for (int p = 0; p < 81; ++p) {
    for (int k = 0; k < 8; ++k) (*state->dataCost)[p * 8 + k] = (p == 40) ? 0.0f : (k == 5 ? 0.0f : 1.0f);
  }
  a.optimizeTreeRewightedMessagePassing(*state, nullptr, never);
  // Index 40 is (4, 4) in the 9 x 9 raster. Its zero costs favour no label, and alone it would
  // fall to the first lambda, -3. A result of 2, the lambda of label 5, shows that the neighbours
  // decided.
  EXPECT_EQ((*state->depthMap)(4, 4).v, 2.0f);
}

TEST(DepthRegularisationTest, SmoothnessWeightsFollowGuideEdges) {
  auto state = RandomState(4, 3, 4);
  // Column 2 differs from column 1 by 0.3 in red (an edge); row 1 from row
  // 2 by 0.15 in green (2 x 0.15 = 0.3 > 0.2, an edge); a blue step of 0.1
  // from row 0 to row 1 is not.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      (*state->guideImage)(x, y) = Color4<float>(x >= 2 ? 0.8f : 0.5f, y == 2 ? 0.65f : 0.5f, y >= 1 ? 0.6f : 0.5f, 1.0f);
    }
  }
  Image<Color1<float>> h(4, 3), v(4, 3);
  struct Case {
    bool adaptive;
    float weight;
    std::vector<float> horizontal;  // row-major
    std::vector<float> vertical;
  };
  // An entry describes the edge to the right neighbour or to the pixel below, so the column step
  // sits at index 1 of each horizontal row and the row step fills row 1 of the vertical list. The
  // last column and last row have no such neighbour and stay 1. With adaptive off, the weight has
  // no effect.
  const Case cases[] = {
      {true, 0.5f, {1, 0.5f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 1, 1}, {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1}},
      {true, 0.0f, {1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}},
      {false, 0.5f, std::vector<float>(12, 1.0f), std::vector<float>(12, 1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adaptive " << c.adaptive << ", weight " << c.weight);
    Algorithm a;
    a.edgeAdaptive = c.adaptive;
    a.edgeWeight = c.weight;
    a.buildEdgeAdaptiveSmoothnessCost(h, v, *state, never);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(h(i % 4, i / 4).v, c.horizontal[i]) << "horizontal " << i % 4 << ", " << i / 4;
      EXPECT_EQ(v(i % 4, i / 4).v, c.vertical[i]) << "vertical " << i % 4 << ", " << i / 4;
    }
  }
}

TEST(DepthRegularisationTest, MedianMatchesScipyAndKeepsTheBorder) {
  Folder folder("kelvo-depth-median");
  SRand(5);
  for (const SizeI size : {SizeI(7, 5), SizeI(3, 3), SizeI(13, 4)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    DepthMapState state(size.width, size.height, -20.0f, 30.0f);
    std::vector<float> values;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        values.push_back(static_cast<float>(Rand() % 9) - 4.0f);  // ties included
        (*state.depthMap)(x, y).v = values.back();
      }
    }
    DepthTest::Write(folder.path / "depth.f32", values);
    ASSERT_TRUE(DepthTest::Reference("median", folder.path, {double(size.width), double(size.height)}));
    const std::vector<float> want = DepthTest::ReadFloats(folder.path / "median.f32");
    const Algorithm a;
    // Source and destination are the same image, so already filtered pixels must not feed later
    // medians. The expected values come from the unfiltered input written above.
    a.medianFilter(*state.depthMap, *state.depthMap, state, never);  // in place
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) EXPECT_EQ((*state.depthMap)(x, y).v, want[y * size.width + x]);
    }
  }
  // Narrower than 3 pixels: unchanged.
  DepthMapState thin(2, 5, 0.0f, 1.0f);
  for (int y = 0; y < 5; ++y) thin.depthMap->Row(y)[0].v = thin.depthMap->Row(y)[1].v = static_cast<float>(y);
  Algorithm().medianFilter(*thin.depthMap, *thin.depthMap, thin, never);
  EXPECT_EQ((*thin.depthMap)(1, 4).v, 4.0f);
}

TEST(DepthRegularisationTest, DepthStepsLowerTheConfidenceAroundThem) {
  // Depth 1 everywhere except (2, 1) at 1.0001 and a NaN at (0, 3).
  Image<Color1<float>> depth(5, 4), confidence(5, 4);
  for (int y = 0; y < 4; ++y) {
    std::fill_n(depth.Row(y), 5, Color1<float>(1.0f));
    std::fill_n(confidence.Row(y), 5, Color1<float>(1.0f));
  }
  // The step is only 0.0001, so a comparison with a tolerance wider than that would miss it and
  // fail the test.
  depth(2, 1).v = 1.0001f;
  depth(0, 3).v = std::numeric_limits<float>::quiet_NaN();
  Algorithm a;
  a.edgeConfidenceFactor = 0.5f;
  a.decreaseDepthEdgeConfidence(depth, confidence);
  // Blocks at (1, 1) (right neighbour differs), (2, 0) (lower differs) and
  // (2, 1) (itself differs from both) multiply their four pixels; NaN
  // differs from nothing.
  const float want[4][5] = {{1, 1, 0.5f, 0.5f, 1}, {1, 0.5f, 0.125f, 0.25f, 1}, {1, 0.5f, 0.25f, 0.5f, 1}, {1, 1, 1, 1, 1}};
  // A block multiplies once even when both its neighbours differ: (2, 1) lies in all three blocks
  // and ends at 0.5 cubed, 0.125, while (3, 1) lies in two and ends at 0.25. These powers of two
  // are exact in float.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(confidence(x, y).v, want[y][x]) << x << ", " << y;
  }
}

TEST(DepthRegularisationTest, BeliefPropagationFindsTheSameClearDepths) {
  const Algorithm a;
  auto state = RandomState(12, 9, 8);
  // Left half prefers label 1, right half label 6, with noise.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      // The cost grows by 0.3 per label away from the preferred one: label 4 costs 0.9 at x = 2
      // and 0.6 at x = 8.
      for (int k = 0; k < 8; ++k) {
        (*state->dataCost)[(y * 12 + x) * 8 + k] = std::fabs(static_cast<float>(k - (x < 6 ? 1 : 6))) * 0.3f;
      }
    }
  }
  a.optimizeBeliefPropagation(*state, nullptr, never);
  for (int y = 0; y < 9; ++y) {
    // Columns 5 and 6 must jump straight from -2 to 3, with no in-between depth along the
    // boundary.
    for (int x = 0; x < 12; ++x) EXPECT_EQ((*state->depthMap)(x, y).v, x < 6 ? -2.0f : 3.0f);
  }
}

}  // namespace
}  // namespace LFE
