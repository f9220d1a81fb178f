/*
 * Measures, for each pixel and each candidate lambda, how far the outer sub-aperture views
 * disagree with the centre view once they are shifted by that lambda. createDataCostVolume clears
 * the volume, has bands of rows fill it, and then blanks the vectors that show no clear
 * preference. A band reads the shared views and writes the cost vectors of its own rows, so
 * disjoint bands need no lock. A low cost means a good match; an all-zero vector holds no opinion
 * and leaves the pixel to the later message passing.
 */
#include "lfe/refocus/depth_map_algorithm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lfe/foundation/bands.h"

namespace LFE {

namespace {

constexpr int kCostBandRows = 100;

}  // namespace

void DepthMapCreateDataCostSubset::Run(ThreadStatusBoolPtr& status) { Fill(status); }

void DepthMapCreateDataCostSubset::Fill(const IThreadStatus& status) {
  const DepthMapAlgorithm& a = *algorithm;
  DepthMapState& s = *state;
  const int w = s.width;
  const int h = s.height;
  const int labels = s.numLambdas;
  const int views = s.subApertureImages->Count() - 1;  // the centre is the last position
  // With V outer views a cost is costScale / V times a sum of V capped differences, and the cap
  // reduces to costTruncation / costScale, so a cost tops out at costTruncation. For V = 8, scale
  // 10 and truncation 2 the factor is 1.25, the cap 0.2 and the largest cost 1.25 x 8 x 0.2 = 2.
  const float scale = (1.0f / static_cast<float>(views)) * a.costScale;
  const float truncation = ((1.0f / static_cast<float>(views)) * a.costTruncation) / scale;
  // Compared with sums over the outer views, not means, hence the factor: 8 x 0.9 = 7.2.
  const float saturation = static_cast<float>(views) * a.saturationLevel;

  // (dy, dx) per lambda and outer view.
  std::vector<float> offsets(static_cast<std::size_t>(labels) * views * 2);
  for (int j = 0; j < labels; ++j) {
    for (int m = 0; m < views; ++m) {
      offsets[(static_cast<std::size_t>(j) * views + m) * 2] = s.lambdas[j] * s.uvCoords[m].y;
      offsets[(static_cast<std::size_t>(j) * views + m) * 2 + 1] = s.lambdas[j] * s.uvCoords[m].x;
    }
  }
  std::vector<const Color4<float>*> bases(views);
  for (int m = 0; m < views; ++m) bases[m] = (*s.subApertureImages)[m].Row(0);
  const std::ptrdiff_t stride = w;  // the set's images are addressed with rows of w pixels
  const Image<Color4<float>>& centre = *s.centerSubAperture;
  float* volume = s.dataCost->Ptr();

  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const Color4<float>* centreRow = centre.Row(y);
    for (int x = 0; x < w; ++x) {
      const Color4<float> c = centreRow[x];
      // A pixel's costs lie side by side: with w = 11 and 8 lambdas, pixel (5, 3) starts at (3 x
      // 11 + 5) x 8 = 304.
      float* cost = volume + (static_cast<std::size_t>(y) * w + x) * labels;
      bool saturated = false;
      // Runs on through lambdas and views without being reset, so both loops must keep the order
      // in which the table was filled.
      const float* offset = offsets.data();
      for (int j = 0; j < labels; ++j) {
        float sum = 0.0f;
        Color4<float> total(0.0f, 0.0f, 0.0f, 0.0f);
        for (int m = 0; m < views; ++m, offset += 2) {
          const float sy = static_cast<float>(y) + offset[0];
          const float sx = static_cast<float>(x) + offset[1];
          const int ix = DepthMapAlgorithm::ClampedIndex(sx, w);
          const int iy = DepthMapAlgorithm::ClampedIndex(sy, h);
          const int ix1 = std::min(ix + 1, w - 1);
          const int iy1 = std::min(iy + 1, h - 1);
          // Weights from the clamped indices: below 0 they turn negative and
          // extrapolate from the first two pixels; at the far edge both
          // corners are the last pixel.
          const float fx = sx - static_cast<float>(ix);
          const float fy = sy - static_cast<float>(iy);
          const Color4<float>* top = bases[m] + iy * stride;
          const Color4<float>* bottom = bases[m] + iy1 * stride;
          const Color4<float> sample = top[ix] * ((1.0f - fx) * (1.0f - fy)) + top[ix1] * (fx * (1.0f - fy)) +
                                       bottom[ix] * ((1.0f - fx) * fy) + bottom[ix1] * (fx * fy);
          total += sample;
          const float d = std::fabs(sample.c[0] - c.c[0]) + std::fabs(sample.c[1] - c.c[1]) +
                          std::fabs(sample.c[2] - c.c[2]);
          sum += std::min(d, truncation);
        }
        cost[j] = scale * sum;
        if (std::max({total.c[0], total.c[1], total.c[2]}) > saturation) saturated = true;
      }
      // One lambda with too bright a mean sample rejects the pixel at every lambda, because
      // clipped values look alike whatever the shift.
      if (saturated) std::fill_n(cost, labels, 0.0f);
    }
  }
}

void DepthMapAlgorithm::createDataCostVolumePixelWise(DepthMapState& state, ThreadPool* pool,
                                                      IThreadStatus& status) const {
  RunInBands(pool, status, state.height, kCostBandRows, [&](int first, int end, const IThreadStatus& bandStatus) {
    DepthMapCreateDataCostSubset(this, state, first, end).Fill(bandStatus);
  });
}

void DepthMapAlgorithm::removeNoisyDataCostEntries(DepthMapState& state, IThreadStatus& status) const {
  if (!(noiseThreshold > 0.0f)) return;
  const int labels = state.numLambdas;
  float* volume = state.dataCost->Ptr();
  for (int y = 0; y < state.height; ++y) {
    status.CheckCanceled();
    for (int x = 0; x < state.width; ++x) {
      float* cost = volume + (static_cast<std::size_t>(y) * state.width + x) * labels;
      // The maximum can start at 0 because costs are scaled sums of absolute values. With a
      // threshold of 0.5, costs between 0.3 and 0.7 spread by only 0.4 and are zeroed.
      float low = 3.4028235e38f;
      float high = 0.0f;
      for (int j = 0; j < labels; ++j) {
        low = std::min(low, cost[j]);
        high = std::max(high, cost[j]);
      }
      // A flat vector carries no preference: its pixel takes its depth from
      // the neighbours in the message passing.
      if (!(high - low >= noiseThreshold)) std::fill_n(cost, labels, 0.0f);
    }
  }
}

void DepthMapAlgorithm::createDataCostVolume(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const {
  state.dataCost->Zero(status);
  createDataCostVolumePixelWise(state, pool, status);
  removeNoisyDataCostEntries(state, status);
}

}  // namespace LFE
