/*
 * Checks the cluster arithmetic on hand-made samples and the full selection on synthetic focus
 * functions. Tiles builds such a function from two callbacks, the clustering runs on it, and the
 * resulting centroids are compared with the lambdas put in. Expected values follow from sample
 * counts and weights, so a changed grid size, merge distance or confidence in a test changes its
 * numbers too. Results come in selection order, which is why several tests sort the centroids
 * first.
 */
#include "lfe/foundation/lambda_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// The status that PerformClustering polls at each sampling row; the tests expect complete results,
// so it must not cancel.
const ThreadStatusBoolPtr never(nullptr);

// An n x n focus function whose tile at normalised (x, y) has lambda
// lambda(x, y) and confidence confidence(x, y).
FocusConfidenceFunction Tiles(int n, const std::function<float(float, float)>& lambda,
                              const std::function<float(float, float)>& confidence) {
  FocusConfidenceFunction f(SizeI(n, n));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // The first and last tiles sit exactly on -0.5 and 0.5, so n must be at least 2; with n = 1
      // this divides zero by zero.
      const float x = -0.5f + static_cast<float>(i) / static_cast<float>(n - 1);
      const float y = -0.5f + static_cast<float>(j) / static_cast<float>(n - 1);
      f.SetLambda(i, j, lambda(x, y), confidence(x, y));
    }
  }
  return f;
}

// Equal confidence everywhere turns weighted centroids into plain means and makes a region's total
// proportional to its sample count.
float One(float, float) { return 1.0f; }

std::vector<float> Centroids(const std::vector<LambdaCluster>& clusters) {
  std::vector<float> c;
  for (const LambdaCluster& cluster : clusters) c.push_back(cluster.Centroid());
  return c;
}

// The weights 1 and 3 give (2 + 24) / 4 = 6.5 for lambda, (0.1 + 0.9) / 4 = 0.25 for x and (0.2 -
// 0.6) / 4 = -0.1 for y.
TEST(LambdaClusterTest, RecenterWeighsByConfidence) {
  LambdaCluster c(3, 4, 9.0f);
  c.Recenter();  // no samples: nothing changes
  EXPECT_EQ(c.Centroid(), 9.0f);
  c.AddLambda(2.0f, Point2F(0.1f, 0.2f), 1.0f);
  c.AddLambda(8.0f, Point2F(0.3f, -0.2f), 3.0f);
  c.Recenter();
  EXPECT_FLOAT_EQ(c.Centroid(), 6.5f);
  EXPECT_FLOAT_EQ(c.SpatialCentroid().x, 0.25f);
  EXPECT_FLOAT_EQ(c.SpatialCentroid().y, -0.1f);
  EXPECT_EQ(c.TotalConfidence(), 4.0f);
  EXPECT_EQ(c.GridX(), 3);
  EXPECT_EQ(c.GridY(), 4);

  // Samples exist but weigh nothing, so both centroids fall to zero instead of keeping 5 or
  // dividing by zero.
  LambdaCluster unsure(0, 0, 5.0f);
  unsure.AddLambda(4.0f, Point2F(0.1f, 0.1f), 0.0f);
  unsure.RecenterAndClear();
  EXPECT_EQ(unsure.Centroid(), 0.0f);
  EXPECT_EQ(unsure.SpatialCentroid(), Point2F(0.0f, 0.0f));
  EXPECT_EQ(unsure.Count(), 0);

  LambdaCluster merged(0, 0, 0.0f);
  merged.MergeValuesFrom(c);
  // The self-merge doubles the two samples to four; a loop that followed the growing size would
  // not end.
  merged.MergeValuesFrom(merged);
  EXPECT_EQ(merged.Count(), 4);
  EXPECT_EQ(c.Count(), 2);
}

TEST(LambdaClusterTest, SplitCentroidValuesAreMeansOfSortedShares) {
  LambdaCluster c;
  // Added out of order, so the expected means only come out when the values are sorted before they
  // are shared out.
  for (float v : {9.0f, 1.0f, 5.0f, 3.0f, 7.0f}) c.AddLambda(v, Point2F(), 1.0f);
  EXPECT_EQ(c.GetSplitCentroidValues(2), (std::vector<float>{2.0f, 7.0f}));  // {1, 3} and {5, 7, 9}
  EXPECT_EQ(c.GetSplitCentroidValues(1), std::vector<float>{5.0f});
  EXPECT_EQ(c.GetSplitCentroidValues(0), std::vector<float>{});
  LambdaCluster single;
  single.AddLambda(4.0f, Point2F(), 1.0f);
  EXPECT_EQ(single.GetSplitCentroidValues(2), std::vector<float>{4.0f});  // the second share is empty
}

TEST(LambdaClusterTest, SplitFollowsTouchingSamplesDiagonalsIncluded) {
  LambdaCluster c(1, 2, 6.0f);
  // A diagonal chain on the left, a separate pair on the right, a lone sample.
  // Sixteenths: differences exact in float, the chain's steps exactly the
  // distance.
  const Point2F at[] = {{-0.375f, -0.375f}, {0.25f, 0.0f},  {-0.3125f, -0.3125f},
                        {0.3125f, 0.0f},    {-0.25f, -0.25f}, {0.0f, 0.375f}};
  // The index serves as lambda, so a part's centroid and count hint at which samples it took. The
  // groups are interleaved to show that membership follows position and not order.
  for (int i = 0; i < 6; ++i) c.AddLambda(static_cast<float>(i), at[i], 1.0f);
  const std::vector<LambdaCluster> parts = c.SplitIntoContiguousXYClusters(0.0625f);
  // Parts appear by their lowest sample index: the chain from 0, the pair from 1, then the lone
  // sample 5.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Count(), 3);
  EXPECT_FLOAT_EQ(parts[0].Centroid(), 2.0f);  // recentred from samples 0, 2, 4
  EXPECT_EQ(parts[0].GridX(), 1);
  EXPECT_EQ(parts[1].Count(), 2);
  EXPECT_FLOAT_EQ(parts[1].Centroid(), 2.0f);  // samples 1 and 3
  EXPECT_EQ(parts[2].Count(), 1);
  EXPECT_EQ(parts[2].Centroid(), 5.0f);
}

TEST(LambdaClusterSortTest, ComparesTheChosenAttribute) {
  LambdaCluster a(0, 0, 1.0f);
  a.AddLambda(1.0f, Point2F(0.4f, -0.4f), 5.0f);
  a.Recenter();
  LambdaCluster b(0, 0, 2.0f);
  b.AddLambda(2.0f, Point2F(-0.4f, 0.4f), 1.0f);
  b.AddLambda(2.0f, Point2F(-0.4f, 0.4f), 1.0f);
  b.Recenter();
  // a and b differ in each attribute, so swapping the arguments or the direction must invert the
  // expected answer.
  struct Case {
    LambdaClusterSortAttribute attribute;
    bool aBeforeBAscending;
  };
  // a has the higher total, 5 against 2, but fewer samples, so count and confidence cannot be
  // confused. The attribute 9 is no enumerator and must behave like the total confidence.
  const Case cases[] = {{SortByCentroid, true},  {SortByCount, true},         {SortByTotalConfidence, false},
                        {SortBySpatialX, false}, {SortBySpatialY, true},      {LambdaClusterSortAttribute(9), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << c.attribute);
    EXPECT_EQ(LambdaClusterSort(true, c.attribute)(a, b), c.aBeforeBAscending);
    // Passes pointers, covering the second overload along with the swapped order.
    EXPECT_EQ(LambdaClusterSort(true, c.attribute)(&b, &a), !c.aBeforeBAscending);
    EXPECT_EQ(LambdaClusterSort(false, c.attribute)(a, b), !c.aBeforeBAscending);
    // An element must not precede itself, or std::sort and std::stable_sort have undefined
    // behaviour.
    EXPECT_FALSE(LambdaClusterSort(true, c.attribute)(a, a));
  }
  EXPECT_TRUE(LambdaClusterSort()(a, b));  // ascending centroid
}

TEST(ComputeLambdaClusterTest, SmallLambdasArePushedOutToTheMinimum) {
  const ComputeLambdaCluster compute;
  // The zero case shows that 0 counts as positive, and 1.3 that values beyond the minimum are left
  // alone.
  for (const auto& [lambda, want] : {std::pair{0.0f, 1.2f}, {-0.5f, -1.2f}, {1.1f, 1.2f}, {1.3f, 1.3f}}) {
    SCOPED_TRACE(lambda);
    const FocusConfidenceFunction f = Tiles(5, [l = lambda](float, float) { return l; }, One);
    // With k = 1 the only seed is drawn at random; a constant function makes the draw irrelevant.
    const std::vector<LambdaCluster> clusters =
        compute.PerformClustering(f, 1, RectangleF::FullNormalizedRectangle(), 10, 10, 0, 0, never);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].Count(), 100);
    EXPECT_FLOAT_EQ(clusters[0].Centroid(), want);
  }
  const FocusConfidenceFunction f = Tiles(5, [](float, float) { return 1.0f; }, One);
  EXPECT_TRUE(compute.PerformClustering(f, 0, RectangleF::FullNormalizedRectangle(), 30, 30, 0, 0, never).empty());
  EXPECT_TRUE(compute.PerformClustering(f, 6, RectangleF::FullNormalizedRectangle(), 0, 30, 0, 0, never).empty());
  ConfigurationParameters none;
  // A count of 0 also makes k 0, so the selection starts from no clusters and must cope with that.
  none.LambdaClusterCount = 0;
  EXPECT_TRUE(compute.SelectLambdasByClustering(f, none, never).empty());
}

TEST(ComputeLambdaClusterTest, ThreePlanesGiveTheirLambdas) {
  const float planes[] = {-8.0f, 3.0f, 12.0f};
  const FocusConfidenceFunction f =
      Tiles(25, [&](float x, float) { return x < -0.17f ? planes[0] : x < 0.17f ? planes[1] : planes[2]; }, One);
  ConfigurationParameters p;
  // The planes are 11 and 9 apart, so gap filling could add clusters and spoil the count of three.
  p.ClusterGapFill = false;
  const std::vector<LambdaCluster> clusters = ComputeLambdaCluster().SelectLambdasByClustering(f, p, never);
  std::vector<float> c = Centroids(clusters);
  ASSERT_EQ(c.size(), 3u);
  std::sort(c.begin(), c.end());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], planes[i], 0.5f);
  // All 30 x 30 samples must survive merging, splitting and selection; a smaller sum would mean
  // that a region was dropped on the way.
  int samples = 0;
  for (const LambdaCluster& cluster : clusters) samples += cluster.Count();
  EXPECT_EQ(samples, 900);
}

TEST(ComputeLambdaClusterTest, CloseLambdasMergeAndTwoRegionsCompete) {
  const ComputeLambdaCluster compute;
  // Left half 5, right half 5.5: merged into one, recentred.
  const FocusConfidenceFunction close = Tiles(25, [](float x, float) { return x < 0.0f ? 5.0f : 5.5f; }, One);
  // The centroids differ by 0.5, below the merge distance of 0.75, so one cluster must take all
  // 900 samples.
  const std::vector<LambdaCluster> merged = compute.SelectLambdasByClustering(
      close, RectangleF::FullNormalizedRectangle(), 6, 12, 0, 0, 0.75f, 30, 30, 1, false, 5.0f, 2, never);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Count(), 900);
  EXPECT_NEAR(merged[0].Centroid(), 5.25f, 0.02f);

  // Two separate regions at lambda 9 with 4 between them: the split gives
  // two parts of the same lambda, and the second merges into the first.
  const FocusConfidenceFunction apart =
      Tiles(25, [](float x, float) { return std::abs(x) > 0.3f ? 9.0f : 4.0f; }, One);
  const std::vector<LambdaCluster> selected = compute.SelectLambdasByClustering(
      apart, RectangleF::FullNormalizedRectangle(), 6, 12, 0, 0, 0.75f, 30, 30, 1, false, 5.0f, 2, never);
  std::vector<float> c = Centroids(selected);
  std::sort(c.begin(), c.end());
  // Three regions but two lambdas: without the second merge 9 would appear twice.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0], 4.0f, 1e-4f);
  EXPECT_NEAR(c[1], 9.0f, 1e-4f);
}

TEST(ComputeLambdaClusterTest, WideGapsAreFilledEvenly) {
  const ComputeLambdaCluster compute;
  // One pair of planes and the lambdas expected between them, in ascending order. A gap of 12
  // needs two fills at spacing 5, 4.999 none and 5.01 one at the midpoint; the gap of 50 would
  // need nine but is held to two, a third of the gap apart.
  struct Case {
    float low, high;
    std::vector<float> filled;
  };
  // Recentring rounds the centroids, so the gap of 5 is tried from both
  // sides instead of exactly.
  const Case cases[] = {{2.0f, 14.0f, {6.0f, 10.0f}}, {2.0f, 6.999f, {}}, {2.0f, 7.01f, {4.505f}}, {-20.0f, 30.0f, {-3.3333333f, 13.333333f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " and " << c.high);
    // The lower plane gets twice the confidence, which fixes the selection order that the first
    // two checks rely on.
    const FocusConfidenceFunction f =
        Tiles(25, [&](float, float y) { return y < 0.0f ? c.low : c.high; },
              [](float, float y) { return y < 0.0f ? 2.0f : 1.0f; });
    const std::vector<LambdaCluster> clusters = compute.SelectLambdasByClustering(
        f, RectangleF::FullNormalizedRectangle(), 6, 12, 0, 0, 0.75f, 30, 30, 1, true, 5.0f, 2, never);
    ASSERT_EQ(clusters.size(), 2 + c.filled.size());
    EXPECT_NEAR(clusters[0].Centroid(), c.low, 1e-4f);  // the more confident first
    EXPECT_NEAR(clusters[1].Centroid(), c.high, 1e-4f);
    for (std::size_t i = 0; i < c.filled.size(); ++i) {
      const LambdaCluster& filled = clusters[2 + i];
      EXPECT_NEAR(filled.Centroid(), c.filled[i], 1e-4f);
      // A filled lambda stands for no samples, so its count, confidence and position must all be
      // zero.
      EXPECT_EQ(filled.Count(), 0);
      EXPECT_EQ(filled.TotalConfidence(), 0.0f);
      EXPECT_EQ(filled.SpatialCentroid(), Point2F(0.0f, 0.0f));
    }
  }
}

TEST(ComputeLambdaClusterTest, SingleDepthPrefersTheRangeThenTheMostConfident) {
  // A large region at 10, a smaller one at 3.
  const FocusConfidenceFunction f = Tiles(25, [](float x, float) { return x < -0.2f ? 3.0f : 10.0f; }, One);
  const ComputeLambdaCluster compute;
  // Without the preference the range is ignored and the larger region wins.
  EXPECT_NEAR(compute.ChooseSingleDepth(f, never, false, 0.0f, 5.0f, 0.1f), 10.0f, 1e-4f);
  // The region at 3 covers roughly 30% of the picture, enough for a share of 0.1 but not for the
  // 0.5 tried next.
  EXPECT_NEAR(compute.ChooseSingleDepth(f, never, true, 0.0f, 5.0f, 0.1f), 3.0f, 1e-4f);
  // The range part holds under half of the confidence: not preferred.
  EXPECT_NEAR(compute.ChooseSingleDepth(f, never, true, 0.0f, 5.0f, 0.5f), 10.0f, 1e-4f);
  // Nothing in range: the most confident part overall.
  EXPECT_NEAR(compute.ChooseSingleDepth(f, never, true, -5.0f, -2.0f, 0.0f), 10.0f, 1e-4f);
  // All totals are 0, so no region qualifies and the result is exactly 0 rather than the sampled
  // 4.
  const FocusConfidenceFunction unsure = Tiles(5, [](float, float) { return 4.0f; }, [](float, float) { return 0.0f; });
  EXPECT_EQ(compute.ChooseSingleDepth(unsure, never, false, 0.0f, 5.0f, 0.1f), 0.0f);
}

TEST(ComputeLambdaClusterTest, DamagedDepthsGiveDefinedClusters) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Mixes NaN and infinite lambdas with a valid plane and adds NaN confidences on the right, so
  // that sorting, distances, totals and gap sizes all meet damaged values.
  const FocusConfidenceFunction f = Tiles(
      25, [&](float x, float y) { return x < -0.2f ? nan : y < 0.0f ? inf : 3.0f; },
      [&](float x, float) { return x > 0.3f ? nan : 1.0f; });
  ConfigurationParameters p;
  const std::vector<LambdaCluster> clusters = ComputeLambdaCluster().SelectLambdasByClustering(f, p, never);
  // NaN centroids are near nothing and cannot merge, so the limit on the number of clusters has to
  // hold by itself.
  EXPECT_LE(clusters.size(), 12u);
  // The returned depth is not checked; the call only has to finish on such input.
  ComputeLambdaCluster().ChooseSingleDepth(f, never, true, 0.0f, 5.0f, 0.1f);
}

}  // namespace
}  // namespace LFE
