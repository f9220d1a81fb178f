#include "lfe/raw/microlens_grid.h"

#include <cassert>
#include <vector>

#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

int MicrolensGridCount(float span, float samplesPerUnit, int guard) {
  return static_cast<int>(span * samplesPerUnit + 1.0f + static_cast<float>(2 * guard));
}

float MicrolensGridIndexOffset(float minimum, float samplesPerUnit, int guard) {
  return static_cast<float>(guard) - minimum * samplesPerUnit;
}

MicrolensGrid::MicrolensGrid(int sensorCount, float sensorSamplesPerUnit, float sensorIndexOffset, int diskCount,
                             float diskSamplesPerUnit, float diskIndexOffset)
    : sensorCount(sensorCount),
      diskCount(diskCount),
      sensorSamplesPerUnit(sensorSamplesPerUnit),
      sensorIndexOffset(sensorIndexOffset),
      diskSamplesPerUnit(diskSamplesPerUnit),
      diskIndexOffset(diskIndexOffset) {
  assert(sensorCount >= 2 && diskCount >= 2 && sensorCount <= 32767 / diskCount);
}

namespace {

// One pass along a sensor axis: block b of the output (one value of i_s or
// i_t) is the weighted mean of the blocks b + k that exist. `block(b)` gives
// the first float of block b of the current line, `out` that of the output.
template <class BlockOf>
void CombineBlocks(const RasterFunctionI& taps, int blocks, int floatsPerBlock, BlockOf block, float* out,
                   std::vector<const float*>& rows, std::vector<float>& weights, int b) {
  rows.clear();
  weights.clear();
  float norm = 0.0f;
  for (int i = 0; i < taps.Length(); ++i) {
    const int k = taps.DomainStart() + i;
    if (b + k < 0 || b + k >= blocks) continue;
    rows.push_back(block(b + k));
    weights.push_back(taps.RasterPtr()[i]);
    norm += taps.RasterPtr()[i];
  }
  detail::CombineRows(rows.data(), weights.data(), static_cast<int>(rows.size()), out, floatsPerBlock, norm, true);
}

}  // namespace

void FilterSensorAxes(const MicrolensGrid& grid, const Image<Color2<float>>& source, const IFunction& kernel,
                      Image<Color2<float>>& destination, const IThreadStatus& status) {
  const int side = grid.Side();
  const int n = grid.DiskCount();
  const int blocks = grid.SensorCount();
  assert(source.Width() == side && source.Height() == side);
  assert(destination.Width() == side && destination.Height() == side);
  const RasterFunctionI taps(kernel, 0, 0);
  Image<Color2<float>> temporary(side, side);
  std::vector<const float*> rows;
  std::vector<float> weights;
  rows.reserve(static_cast<std::size_t>(taps.Length()));
  weights.reserve(static_cast<std::size_t>(taps.Length()));

  // Along s: within one table row, block i_s spans columns n i_s .. n i_s + n - 1.
  for (int y = 0; y < side; ++y) {
    status.CheckCanceled();
    const float* in = reinterpret_cast<const float*>(source.Row(y));
    float* out = reinterpret_cast<float*>(temporary.Row(y));
    for (int b = 0; b < blocks; ++b) {
      CombineBlocks(
          taps, blocks, 2 * n, [&](int k) { return in + 2 * n * k; }, out + 2 * n * b, rows, weights, b);
    }
  }
  // Along t: row i_v + n i_t combines the rows i_v + n (i_t + k), whole rows at once.
  for (int y = 0; y < side; ++y) {
    status.CheckCanceled();
    const int v = y % n;
    CombineBlocks(
        taps, blocks, 2 * side,
        [&](int k) { return reinterpret_cast<const float*>(temporary.Row(v + n * k)); },
        reinterpret_cast<float*>(destination.Row(y)), rows, weights, y / n);
  }
}

}  // namespace LFE
