/*
 * Turns a focus confidence function into a short list of lambdas by sampling it on a grid and
 * grouping the samples with one-dimensional k-means. PerformClustering samples, seeds and
 * iterates; SelectLambdasByClustering merges, splits by position, ranks and fills gaps in its
 * result, while ChooseSingleDepth splits that result and picks one region. A LambdaCluster holds
 * its samples in parallel lists, and its centroids change only on request, so a step that adds
 * samples must call Recenter before the new centroid is read. NaN and infinite lambdas can arrive
 * here, which shapes many of the comparisons.
 */
#include "lfe/foundation/lambda_cluster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Ascending with NaN last: a strict weak order even for values read from
// damaged depth files, which a plain < is not.
bool NanLastLess(float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// One grid probe, kept for the whole clustering so that the iterations reassign stored values
// instead of evaluating the focus function again.
struct Sample {
  float lambda;
  Point2F location;
  float confidence;
};

}  // namespace

float LambdaCluster::TotalConfidence() const {
  float sum = 0.0f;
  for (float c : confidences) sum += c;
  return sum;
}

// The three lists grow together: index i describes one sample in all of them. The centroids are
// left stale until Recenter.
void LambdaCluster::AddLambda(float lambda, const Point2F& location, float confidence) {
  lambdas.push_back(lambda);
  locations.push_back(location);
  confidences.push_back(confidence);
}

void LambdaCluster::MergeValuesFrom(LambdaCluster& other) {
  // Sizes first: merging a cluster into itself must copy its samples once.
  const std::size_t n = other.lambdas.size();
  // Read by index, not by iterator, because in a self-merge the appends may reallocate the very
  // lists being read.
  for (std::size_t i = 0; i < n; ++i) AddLambda(other.lambdas[i], other.locations[i], other.confidences[i]);
}

void LambdaCluster::Clear() {
  lambdas.clear();
  confidences.clear();
  locations.clear();
}

// Lambdas 2 and 8 with confidences 1 and 3 give w = 4 and sl = 26, so the centroid is 6.5. The
// early return lets an empty cluster keep a centroid set from outside, which the seeding in
// PerformClustering relies on.
void LambdaCluster::Recenter() {
  if (lambdas.empty()) return;
  float w = 0.0f;
  float sl = 0.0f;
  float sx = 0.0f;
  float sy = 0.0f;
  for (std::size_t i = 0; i < lambdas.size(); ++i) {
    w += confidences[i];
    sl += confidences[i] * lambdas[i];
    sx += confidences[i] * locations[i].x;
    sy += confidences[i] * locations[i].y;
  }
  // A NaN sum fails this test too and takes the zero branch.
  if (w > 0.0f) {
    const float inverse = 1.0f / w;
    centroid = sl * inverse;
    spatialCentroid = Point2F(sx * inverse, sy * inverse);
  } else {
    centroid = 0.0f;
    spatialCentroid = Point2F(0.0f, 0.0f);
  }
}

std::vector<float> LambdaCluster::GetSplitCentroidValues(int groups) const {
  std::vector<float> result;
  if (groups < 1) return result;
  // A sorted copy, because sorting lambdas itself would break its pairing with locations and
  // confidences.
  std::vector<float> sorted = lambdas;
  std::sort(sorted.begin(), sorted.end(), NanLastLess);
  const auto n = static_cast<std::int64_t>(sorted.size());
  for (std::int64_t i = 0; i < groups; ++i) {
    // Integer bounds leave no sample out and use none twice: 5 samples in 2 groups give [0, 2) and
    // [2, 5). The mean of a share ignores confidence, unlike Recenter.
    const std::int64_t begin = n * i / groups;
    const std::int64_t end = n * (i + 1) / groups;
    if (end <= begin) continue;  // fewer samples than shares: one sample gives one value
    float sum = 0.0f;
    for (std::int64_t j = begin; j < end; ++j) sum += sorted[static_cast<std::size_t>(j)];
    result.push_back(sum / static_cast<float>(end - begin));
  }
  return result;
}

// Grows one part at a time from the first unassigned sample, so parts come out ordered by their
// lowest sample index. Two samples far apart share a part when a chain of neighbours links them.
std::vector<LambdaCluster> LambdaCluster::SplitIntoContiguousXYClusters(float distance) const {
  std::vector<LambdaCluster> parts;
  const std::size_t m = lambdas.size();
  std::vector<bool> assigned(m, false);
  std::vector<std::size_t> members;  // of the part being grown, in the order they joined
  std::size_t assignedCount = 0;
  std::size_t firstFree = 0;
  while (assignedCount < m) {
    while (assigned[firstFree]) ++firstFree;
    members.assign(1, firstFree);
    assigned[firstFree] = true;
    ++assignedCount;
    // Sweeps repeat until one adds nothing, since a sample passed over early may neighbour a
    // member that joined later.
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t s = 0; s < m; ++s) {
        if (assigned[s]) continue;
        for (std::size_t k = 0; k < members.size(); ++k) {
          const Point2F& a = locations[members[k]];
          if (std::fabs(locations[s].x - a.x) <= distance && std::fabs(locations[s].y - a.y) <= distance) {
            members.push_back(s);
            assigned[s] = true;
            ++assignedCount;
            grew = true;
            break;
          }
        }
      }
    }
    // The inherited centroid is only a start value: a part has at least one sample, so Recenter
    // replaces it.
    LambdaCluster part(gridX, gridY, centroid, false);
    for (std::size_t s : members) part.AddLambda(lambdas[s], locations[s], confidences[s]);
    part.Recenter();
    parts.push_back(std::move(part));
  }
  return parts;
}

float LambdaClusterSort::Value(const LambdaCluster& c) const {
  switch (attribute) {
    case SortByCentroid:
      return c.Centroid();
    case SortByCount:
      return static_cast<float>(c.Count());
    case SortBySpatialX:
      return c.SpatialCentroid().x;
    case SortBySpatialY:
      return c.SpatialCentroid().y;
    default:
      return c.TotalConfidence();
  }
}

bool LambdaClusterSort::operator()(const LambdaCluster& a, const LambdaCluster& b) const {
  // Compared as integers, because float cannot tell neighbouring counts apart above 2^24.
  if (attribute == SortByCount) return ascending ? a.Count() < b.Count() : a.Count() > b.Count();
  // NaN sorts after every number either way, so that sorting stays defined.
  const float va = Value(a);
  const float vb = Value(b);
  if (std::isnan(va) || std::isnan(vb)) return !std::isnan(va) && std::isnan(vb);
  return ascending ? va < vb : va > vb;
}

// Runs k-means on lambda alone in four stages of at most ten iterations; position and confidence
// travel along but do not affect the distance. Later stages move the two smallest clusters into
// the two largest, which helps when the seeds were poorly placed.
std::vector<LambdaCluster> ComputeLambdaCluster::PerformClustering(const FocusConfidenceFunction& focus, int k,
                                                                   RectangleF area, int columns, int rows, int gridX,
                                                                   int gridY, const IThreadStatus& status) const {
  std::vector<LambdaCluster> clusters;
  if (k < 1 || columns < 1 || rows < 1) return clusters;

  std::vector<Sample> samples;
  samples.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    status.CheckCanceled();
    const float py = area.StartY() + area.Height() * (static_cast<float>(y) + 0.5f) / static_cast<float>(rows);
    for (int x = 0; x < columns; ++x) {
      const float px = area.StartX() + area.Width() * (static_cast<float>(x) + 0.5f) / static_cast<float>(columns);
      float lambda = focus(px, py);
      // 0.5 becomes 1.2 and -0.5 becomes -1.2 with the default minimum; NaN fails the comparison
      // and passes unchanged.
      if (floorSmallLambdas && std::fabs(lambda) < minimumLambda) lambda = lambda < 0.0f ? -minimumLambda : minimumLambda;
      samples.push_back(Sample{lambda, Point2F(px, py), focus.ConfidenceAt(px, py)});
    }
  }
  const auto n = static_cast<std::int64_t>(samples.size());

  // Seeds spread over the sampling order: per share of the samples its
  // largest and its smallest lambda.
  for (std::int64_t t = 0; t < k / 2; ++t) {
    const std::int64_t begin = t * n / k;
    const std::int64_t end = std::min((t + 1) * n / k, n);
    // With more clusters than samples a share can be empty; begin is still a valid index because t
    // stays below k / 2, and both seeds then take that sample's lambda.
    float high = samples[static_cast<std::size_t>(begin)].lambda;
    float low = high;
    for (std::int64_t i = begin + 1; i < end; ++i) {
      const float v = samples[static_cast<std::size_t>(i)].lambda;
      if (v > high) high = v;
      if (v < low) low = v;
    }
    clusters.emplace_back(gridX, gridY, high, false);
    clusters.emplace_back(gridX, gridY, low, false);
  }
  // The pairs above leave one place open when k is odd: k = 7 gives three pairs and one random
  // seed.
  while (static_cast<int>(clusters.size()) < k) {
    clusters.emplace_back(gridX, gridY, samples[static_cast<std::size_t>(Rand() % n)].lambda, false);
  }

  // -1 matches no cluster index, so the very first pass counts as a change.
  std::vector<int> previous(samples.size(), -1);
  const LambdaClusterSort byCount(true, SortByCount);
  for (int stage = 0; stage < 4; ++stage) {
    if (stage > 0) {
      // Re-seed the two smallest clusters by halving the two largest.
      std::stable_sort(clusters.begin(), clusters.end(), byCount);
      const std::size_t count = clusters.size();
      for (std::size_t pair = 0; pair < 2 && pair < count; ++pair) {
        LambdaCluster& largest = clusters[count - 1 - pair];
        LambdaCluster& smallest = clusters[pair];
        // Taken before the clearing below, which discards the samples the halves are computed
        // from.
        const std::vector<float> halves = largest.GetSplitCentroidValues(2);
        // Fewer than two samples cannot be halved. With k = 2 the second pair meets a cluster that
        // the first pair has just emptied and is skipped here.
        if (halves.size() != 2) continue;
        // Emptying matters as much as the new centroid: with samples left, the RecenterAndClear
        // that opens the next iteration would overwrite the centroid. The samples return through
        // the reassignment.
        largest.Clear();
        largest.SetCentroid(halves[0]);
        smallest.Clear();
        smallest.SetCentroid(halves[1]);
      }
    }
    for (int iteration = 0; iteration < 10; ++iteration) {
      // Clearing at the head of the iteration leaves the clusters filled when the loop ends, as
      // the callers need. A cluster that attracted no samples keeps its centroid.
      for (LambdaCluster& c : clusters) c.RecenterAndClear();
      bool changed = false;
      for (std::size_t s = 0; s < samples.size(); ++s) {
        int best = 0;
        float bestDistance = std::fabs(samples[s].lambda - clusters[0].Centroid());
        for (std::size_t c = 1; c < clusters.size(); ++c) {
          const float d = std::fabs(samples[s].lambda - clusters[c].Centroid());
          // Ties stay with the lower index, and a NaN lambda stays with cluster 0 because its
          // comparisons are false, so best is a valid index in either case.
          if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(c);
          }
        }
        clusters[static_cast<std::size_t>(best)].AddLambda(samples[s].lambda, samples[s].location,
                                                            samples[s].confidence);
        if (previous[s] != best) changed = true;
        previous[s] = best;
      }
      if (!changed) break;
    }
  }
  return clusters;
}

std::vector<LambdaCluster> ComputeLambdaCluster::SelectLambdasByClustering(
    const FocusConfidenceFunction& focus, RectangleF area, int k, int maxCount, int gridX, int gridY,
    float mergeDistance, int columns, int rows, int minCount, bool fillGaps, float gapSpacing, int maxFillPerGap,
    const IThreadStatus& status) const {
  std::vector<LambdaCluster> clusters = PerformClustering(focus, k, area, columns, rows, gridX, gridY, status);

  // Repeats because a merge moves a centroid and can bring it within reach of another. It ends
  // because each change empties at least one cluster that held samples.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t s = 0; s < clusters.size(); ++s) {
      for (std::size_t r = 0; r < clusters.size(); ++r) {
        // Emptied clusters stay in the list with their old centroid, so the count test keeps them
        // from attracting others.
        if (r == s || clusters[s].Count() == 0 || clusters[r].Count() == 0) continue;
        if (std::fabs(clusters[s].Centroid() - clusters[r].Centroid()) < mergeDistance) {
          clusters[s].MergeValuesFrom(clusters[r]);
          clusters[s].Recenter();
          clusters[r].Clear();
          changed = true;
        }
      }
    }
    for (LambdaCluster& c : clusters) {
      // Applied after the merge sweep, so a small cluster can first join a close one. Samples
      // dropped here are not handed to other clusters.
      if (c.Count() > 0 && c.Count() < minCount) {
        c.Clear();
        changed = true;
      }
    }
  }

  std::vector<LambdaCluster> parts;
  for (const LambdaCluster& c : clusters) {
    if (c.Count() == 0) continue;
    // On a 30 x 30 grid over a unit square the samples are about 0.033 apart, so 0.05 links direct
    // and diagonal neighbours but not samples two cells apart.
    std::vector<LambdaCluster> split = c.SplitIntoContiguousXYClusters(0.05f);
    parts.insert(parts.end(), split.begin(), split.end());
  }
  // Stable, so that equal totals keep the cluster order and the stack
  // lambdas are the same on every run.
  std::stable_sort(parts.begin(), parts.end(), LambdaClusterSort(false, SortByTotalConfidence));

  std::vector<LambdaCluster> result;
  for (LambdaCluster& part : parts) {
    // Parts come most confident first, so the limit cuts the least confident ones, including those
    // that could still have merged.
    if (static_cast<int>(result.size()) >= maxCount) break;
    // Splitting can yield several parts with nearly the same lambda; they are joined again here so
    // that one lambda is not selected twice.
    auto near = std::find_if(result.begin(), result.end(), [&](const LambdaCluster& c) {
      return std::fabs(c.Centroid() - part.Centroid()) < mergeDistance;
    });
    if (near != result.end()) {
      near->MergeValuesFrom(part);
      near->Recenter();
    } else {
      result.push_back(part);
    }
  }

  const int m = static_cast<int>(result.size());
  if (fillGaps && m > 1 && m < maxCount) {
    std::vector<float> c;
    for (const LambdaCluster& r : result) c.push_back(r.Centroid());
    // The result is in order of confidence, while gaps exist between neighbours in lambda.
    std::sort(c.begin(), c.end(), NanLastLess);
    int added = 0;
    for (int p = 0; p + 1 < m; ++p) {
      const float gap = std::fabs(c[p] - c[p + 1]);
      // Limited in float before the conversion: a gap from damaged depths
      // may be infinite or NaN.
      float extra = gap > gapSpacing ? std::ceil(gap / gapSpacing) - 1.0f : 0.0f;
      // m + added is the current size of the result, so gaps at lower lambdas use up the remaining
      // room first.
      extra = std::min(extra, static_cast<float>(maxCount - (m + added)));
      extra = std::min(extra, static_cast<float>(maxFillPerGap));
      if (!(extra >= 1.0f)) continue;
      const int count = static_cast<int>(extra);
      for (int j = 1; j <= count; ++j) {
        // count values cut the gap into count + 1 equal steps: from 2 to 14 with spacing 5,
        // ceil(12 / 5) - 1 = 2 values land on 6 and 10.
        const float lambda = c[p] + static_cast<float>(j) * (c[p + 1] - c[p]) / static_cast<float>(count + 1);
        result.emplace_back(gridX, gridY, lambda, false);
      }
      added += count;
    }
  }
  return result;
}

std::vector<LambdaCluster> ComputeLambdaCluster::SelectLambdasByClustering(const FocusConfidenceFunction& focus,
                                                                           const ConfigurationParameters& parameters,
                                                                           const IThreadStatus& status) const {
  // A count of 12 clusters with k = 18, leaving some surplus for the merging to use up.
  const int count = parameters.LambdaClusterCount;
  // trunc(1.5 n), in 64 bits so that no count overflows.
  const std::int64_t k = std::clamp<std::int64_t>(std::int64_t{count} + count / 2, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max());
  return SelectLambdasByClustering(focus, RectangleF::FullNormalizedRectangle(), static_cast<int>(k), count, 0, 0,
                                   0.75f, 30, 30, 1, parameters.ClusterGapFill, parameters.ClusterMaxGap,
                                   parameters.ClusterMaxFillPerGap, status);
}

// Splits six clusters into regions without merging them, so two regions of similar lambda compete
// separately.
float ComputeLambdaCluster::ChooseSingleDepth(const FocusConfidenceFunction& focus, const IThreadStatus& status,
                                              bool preferRange, float low, float high, float minShare) const {
  std::vector<LambdaCluster> parts;
  for (const LambdaCluster& c :
       PerformClustering(focus, 6, RectangleF::FullNormalizedRectangle(), 30, 30, 0, 0, status)) {
    std::vector<LambdaCluster> split = c.SplitIntoContiguousXYClusters(0.05f);
    parts.insert(parts.end(), split.begin(), split.end());
  }
  if (preferRange) {
    float total = 0.0f;
    for (const LambdaCluster& p : parts) total += p.TotalConfidence();
    const LambdaCluster* best = nullptr;
    for (const LambdaCluster& p : parts) {
      const float t = p.TotalConfidence();
      // Negated as a whole so that a NaN centroid or total is rejected as well.
      if (!(p.Centroid() >= low && p.Centroid() <= high && t >= total * minShare)) continue;
      if (best == nullptr || t > best->TotalConfidence()) best = &p;
    }
    if (best != nullptr) return best->Centroid();
  }
  const LambdaCluster* best = nullptr;
  // Starting at 0 with a strict comparison, regions without confidence or with a NaN total cannot
  // win, and 0 is returned when no other exists.
  float bestTotal = 0.0f;
  for (const LambdaCluster& p : parts) {
    if (p.TotalConfidence() > bestTotal) {
      bestTotal = p.TotalConfidence();
      best = &p;
    }
  }
  return best != nullptr ? best->Centroid() : 0.0f;
}

}  // namespace LFE
