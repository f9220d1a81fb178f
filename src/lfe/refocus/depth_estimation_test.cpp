#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_test_support.h"
#include "lfe/refocus/parallax.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using test::never;

// The median depth of the analysis pixels inside the normalised rectangle
// (x0, y0) .. (x1, y1).
float MedianDepth(const DepthMapState& state, float x0, float y0, float x1, float y1) {
  std::vector<float> depths;
  for (int y = 0; y < state.height; ++y) {
    for (int x = 0; x < state.width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(state.width);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(state.height);
      if (u >= x0 && u <= x1 && v >= y0 && v <= y1) depths.push_back((*state.depthMap)(x, y).v);
    }
  }
  std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
  return depths[depths.size() / 2];
}

TEST(DepthEstimationTest, PlanesOfTheSyntheticCameraGetTheirDepths) {
  const RefocusTest::GeneratedPicture picture({"--width", "480", "--height", "480", "--rotation=0",
                                               "--plane=-5:rect:0.04,0.12,0.46,0.92",
                                               "--plane=1:rect:0.54,0.12,0.96,0.92", "--plane=4:full"});
  const DepthMapAlgorithm algorithm(picture.lf->Model(), picture.lf->Logic(), DepthTest::SomeRawInfo());
  const NoNoiseProfiles profiles;
  const std::unique_ptr<DepthMapState> state = algorithm.ComputeDepthMapState(*picture.lf, profiles, nullptr, never);
  ASSERT_GT(state->width, 10);
  EXPECT_NEAR(MedianDepth(*state, 0.12f, 0.2f, 0.38f, 0.8f), -5.0f, 0.5f);
  EXPECT_NEAR(MedianDepth(*state, 0.62f, 0.2f, 0.88f, 0.8f), 1.0f, 0.5f);
  EXPECT_NEAR(MedianDepth(*state, 0.0f, 0.0f, 1.0f, 0.08f), 4.0f, 0.5f);  // the full plane behind
  // The clean-ups ran: no views, no cost storage; the maps and the centre stay.
  EXPECT_EQ(state->subApertureImages->Count(), 0);
  EXPECT_EQ(state->dataCost->Ptr(), nullptr);
  EXPECT_NE(state->centerSubAperture, nullptr);

  // A click on a plane gives its depth; the refined form stays near it.
  EXPECT_NEAR(DepthMapAlgorithm::FocusDepthAtBasic(-0.25f, 0.0f, *state, never), -5.0f, 0.5f);
  EXPECT_NEAR(algorithm.FocusDepthAt(*picture.lf, -0.25f, 0.0f, *state, never), -5.0f, 1.0f);
  EXPECT_EQ(DepthMapAlgorithm::FocusDepthAtBasic(0.25f, 0.0f, *state, never), 1.5f);  // pushed out from 1

  // Its tiles and stack lambdas follow.
  const ConfigurationParameters p;
  const std::unique_ptr<FocusConfidenceFunction> tiles = DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never);
  EXPECT_NEAR((*tiles)(-0.25f, 0.0f), -5.0f, 0.5f);
  EXPECT_NEAR((*tiles)(0.25f, 0.0f), 1.0f, 0.5f);
  ConfigurationParameters noFill;
  noFill.ClusterGapFill = false;
  const std::vector<LambdaCluster> clusters = ComputeLambdaCluster().SelectLambdasByClustering(*tiles, noFill, never);
  for (const float plane : {-5.0f, 1.2f, 4.0f}) {  // 1 is pushed out to 1.2
    SCOPED_TRACE(plane);
    EXPECT_TRUE(std::any_of(clusters.begin(), clusters.end(),
                            [&](const LambdaCluster& c) { return std::abs(c.Centroid() - plane) < 0.5f; }));
  }
  EXPECT_GT(Parallax::ComputeParallaxQuality(clusters, p), 0.5f);
}

}  // namespace
}  // namespace LFE
