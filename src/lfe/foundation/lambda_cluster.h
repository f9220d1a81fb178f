#pragma once

#include <vector>

#include "lfe/foundation/geometry.h"

namespace LFE {

class ConfigurationParameters;
class FocusConfidenceFunction;
class IThreadStatus;

// A group of focus samples (lambda, position in normalised image coordinates,
// confidence) with one representative lambda, the centroid, and the
// confidence-weighted mean position of its samples. The lambdas of a refocus
// stack are the centroids of the selected clusters. A value type.
class LambdaCluster {
 public:
  // Empty lists, spatial centroid (0, 0); the rest is set by the caller.
  LambdaCluster() = default;
  LambdaCluster(int gridX, int gridY, float centroid) : gridX(gridX), gridY(gridY), centroid(centroid) {}
  LambdaCluster(int gridX, int gridY, float centroid, bool isFace)
      : gridX(gridX), gridY(gridY), centroid(centroid), isFace(isFace) {}

  int GridX() const { return gridX; }
  int GridY() const { return gridY; }
  float Centroid() const { return centroid; }
  void SetCentroid(float value) { centroid = value; }
  Point2F SpatialCentroid() const { return spatialCentroid; }
  bool IsFace() const { return isFace; }
  std::vector<Point2F> Locations() const { return locations; }
  int Count() const { return static_cast<int>(lambdas.size()); }
  // The sum of the confidences, 0 without samples.
  float TotalConfidence() const;

  void AddLambda(float lambda, const Point2F& location, float confidence);
  // Appends the other's samples in its order; `other` is left as it is.
  void MergeValuesFrom(LambdaCluster& other);
  // Empties the samples; both centroids stay.
  void Clear();
  // Both centroids from the samples, weighted by confidence; (0, (0, 0)) when
  // the confidences do not sum above 0; nothing changes without samples.
  void Recenter();
  void RecenterAndClear() {
    Recenter();
    Clear();
  }
  // The means of `groups` equal shares of the sorted sample lambdas; shares
  // without samples give no value (one sample gives one value).
  std::vector<float> GetSplitCentroidValues(int groups) const;
  // The spatially connected parts: samples whose positions differ by at most
  // `distance` in both x and y are neighbours. Each part is recentred.
  std::vector<LambdaCluster> SplitIntoContiguousXYClusters(float distance) const;

 private:
  int gridX = 0;
  int gridY = 0;
  std::vector<float> lambdas;
  std::vector<float> confidences;
  std::vector<Point2F> locations;
  float centroid = 0;
  Point2F spatialCentroid;
  bool isFace = false;
};

// Which value of a cluster a LambdaClusterSort compares; any other value
// compares the total confidence.
enum LambdaClusterSortAttribute : int {
  SortByCentroid = 0,
  SortByCount = 1,
  SortByTotalConfidence = 2,
  SortBySpatialX = 3,
  SortBySpatialY = 4,
};

// A strict comparison of clusters on one attribute, ascending or descending.
class LambdaClusterSort {
 public:
  LambdaClusterSort() = default;
  LambdaClusterSort(bool ascending, LambdaClusterSortAttribute attribute) : ascending(ascending), attribute(attribute) {}

  bool operator()(const LambdaCluster& a, const LambdaCluster& b) const;
  bool operator()(const LambdaCluster* a, const LambdaCluster* b) const { return (*this)(*a, *b); }

 private:
  float Value(const LambdaCluster& c) const;

  bool ascending = true;
  LambdaClusterSortAttribute attribute = SortByCentroid;
};

// Chooses the lambdas worth rendering from a focus confidence function: a
// grid of its samples clustered by lambda (k-means with confidence-weighted
// centroids), close clusters merged, clusters split into spatially connected
// regions, the most confident regions kept, wide gaps optionally filled.
// Sampled lambdas closer to 0 than `minimumLambda` are pushed out to it with
// their sign. Odd cluster counts draw from the calling thread's LFE::Rand.
// Works on local data only; the status is polled at each sampling row.
class ComputeLambdaCluster {
 public:
  ComputeLambdaCluster() = default;

  // k clusters of the columns x rows samples of `area` (row-major, at the
  // centres of the grid cells), with their last assignment; none when k < 1
  // or the grid is empty.
  std::vector<LambdaCluster> PerformClustering(const FocusConfidenceFunction& focus, int k, RectangleF area,
                                               int columns, int rows, int gridX, int gridY,
                                               const IThreadStatus& status) const;
  // At most maxCount clusters: selected ones in selection order, then the
  // ones that fill gaps wider than gapSpacing (at most maxFillPerGap each).
  std::vector<LambdaCluster> SelectLambdasByClustering(const FocusConfidenceFunction& focus, RectangleF area, int k,
                                                       int maxCount, int gridX, int gridY, float mergeDistance,
                                                       int columns, int rows, int minCount, bool fillGaps,
                                                       float gapSpacing, int maxFillPerGap,
                                                       const IThreadStatus& status) const;
  // The same over the whole picture with configuration 94 to 97.
  std::vector<LambdaCluster> SelectLambdasByClustering(const FocusConfidenceFunction& focus,
                                                       const ConfigurationParameters& parameters,
                                                       const IThreadStatus& status) const;
  // The centroid of the most confident region, preferring those in
  // [low, high] holding at least minShare of all confidence; 0 when no region
  // has confidence.
  float ChooseSingleDepth(const FocusConfidenceFunction& focus, const IThreadStatus& status, bool preferRange,
                          float low, float high, float minShare) const;

  bool floorSmallLambdas = true;
  float minimumLambda = 1.2f;
};

}  // namespace LFE
