#include "lfe/raw/demodulation_4d.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/raw/grid_rows.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"

namespace LFE {

namespace {

constexpr int kTableBandRows = 256;
constexpr int kCoarseCount = 13;
constexpr int kFineCount = 52;

// Lower bound of weights and sums, and the limits, of the bounded gains.
constexpr float kTableFloor = 1e-7f;
constexpr float kMinGain = 0.25f;
constexpr float kTableMaxGain = 50.0f;

DemodulationState4DTable& OwnTableState(DemodulationState* state) {
  auto* own = dynamic_cast<DemodulationState4DTable*>(state);
  if (own == nullptr) throw std::invalid_argument("not a state of the four-dimensional demodulation");
  return *own;
}

// The smoothing kernel of the accumulation images: taps -2 .. 2.
GaussianFunction SmoothingKernel() { return GaussianFunction(0.7f, 3.0f); }

// The banded float steps: bands of 256 rows on the pool, each polling the
// status the pool gives it, or inline under a status that never cancels;
// the caller's status is not polled. The geometry's steps are checked
// first, so that a bad geometry fails before any row changes. An empty
// image adds no band but still waits on the pool.
// Lends the state's pool to the table computation for one call.
class PoolWhileCreating {
 public:
  PoolWhileCreating(ThreadPool*& slot, ThreadPool* pool) : slot(slot) { slot = pool; }
  ~PoolWhileCreating() { slot = nullptr; }
  PoolWhileCreating(const PoolWhileCreating&) = delete;
  PoolWhileCreating& operator=(const PoolWhileCreating&) = delete;

 private:
  ThreadPool*& slot;
};

template <class Work>
void RunBands(const HexLightfieldGeometry& geometry, int height, ThreadPool* pool, Work&& work) {
  (void)geometry.MapNextDeltasX(0.0f);
  const ThreadStatusBoolPtr never(nullptr);
  if (height <= 0 && pool != nullptr) pool->WaitForAll();
  RunInBands(pool, never, height, kTableBandRows, std::forward<Work>(work));
}

}  // namespace

DemodulationState4DTable::DemodulationState4DTable(int coarseCount, int fineCount, const SizeI& imageSize)
    : combined(coarseCount * fineCount, coarseCount * fineCount),
      channels{Image<Color1<float>>(coarseCount * fineCount, coarseCount * fineCount),
               Image<Color1<float>>(coarseCount * fineCount, coarseCount * fineCount),
               Image<Color1<float>>(coarseCount * fineCount, coarseCount * fineCount)} {
  (void)imageSize;
}

DemodulationState4DTable::~DemodulationState4DTable() = default;

void DemodulationState4DTable::SetGeometryErrorState(HexLightfieldGeometry& geometry, IThreadStatus& status) const {
  (void)geometry;
  (void)status;
}

DemodulationAlgorithm4DDerived::DemodulationAlgorithm4DDerived()
    : sensorAxisCount(kCoarseCount),
      inDiskAxisCount(kFineCount),
      sensorAxisMinimum(-0.5f),
      sensorAxisSpan(1.0f),
      sensorAxisStep(0.125f),
      sensorAxisSamplesPerUnit(8.0f),
      sensorAxisIndexOffset(6.0f),
      inDiskAxisMinimum(-0.59f),
      inDiskAxisSpan(1.18f),
      inDiskAxisStep(0.025f),
      inDiskAxisSamplesPerUnit(40.0f),
      inDiskAxisIndexOffset(25.6f),
      guard(2) {}

DemodulationAlgorithm4DDerived::DemodulationAlgorithm4DDerived(const IAperture& aperture)
    : DemodulationAlgorithm4DDerived() {
  sensorAxisSpan = -2.0f * sensorAxisMinimum;
  inDiskAxisSpan = -2.0f * inDiskAxisMinimum;
  sensorAxisCount = MicrolensGridCount(sensorAxisSpan, sensorAxisSamplesPerUnit, guard);
  inDiskAxisCount = MicrolensGridCount(inDiskAxisSpan, inDiskAxisSamplesPerUnit, guard);
  sensorAxisIndexOffset = MicrolensGridIndexOffset(sensorAxisMinimum, sensorAxisSamplesPerUnit, guard);
  inDiskAxisIndexOffset = MicrolensGridIndexOffset(inDiskAxisMinimum, inDiskAxisSamplesPerUnit, guard);
  this->aperture.reset(aperture.Clone());
}

DemodulationAlgorithm4DDerived::~DemodulationAlgorithm4DDerived() = default;

MicrolensGrid DemodulationAlgorithm4DDerived::Grid() const {
  return MicrolensGrid(sensorAxisCount, sensorAxisSamplesPerUnit, sensorAxisIndexOffset, inDiskAxisCount,
                       inDiskAxisSamplesPerUnit, inDiskAxisIndexOffset);
}

void DemodulationAlgorithm4DDerived::RecordMosaic(Metadata& metadata) const {
  const ColorMosaic& mosaic = metadata.GetRawInfo().colorMosaic;
  for (int column = 0; column < 2; ++column) {
    for (int row = 0; row < 2; ++row) mosaicCache[row + 2 * column] = mosaic.ColorChannel(column, row);
  }
}

template <class Splat>
void DemodulationAlgorithm4DDerived::Accumulate(const HexLightfieldGeometry& geometry, const SizeI& size,
                                                IThreadStatus& status, Splat&& splat) const {
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  const MicrolensGrid grid = Grid();
  const int side = grid.Side();
  const int n = grid.DiskCount();
  // The walk hands over the pixels of a disk one after another, all at its
  // sensor position (s, t): its half of the cells is kept for the last
  // position seen and made again only when the bits of s or t change.
  struct LastDisk {
    std::uint32_t s = 0, t = 0;
    bool known = false;
    MicrolensGrid::SensorAxes axes;
  };
  const auto cellsOf = [&grid](LastDisk& last, float s, float t, float u, float v, MicrolensGridCells& cells) {
    const auto bs = std::bit_cast<std::uint32_t>(s);
    const auto bt = std::bit_cast<std::uint32_t>(t);
    if (!last.known || last.s != bs || last.t != bt) {
      last = LastDisk{bs, bt, true, grid.SensorCells(s, t)};
    }
    return grid.CellsInside(last.axes, u, v, cells);
  };
  if (statePool == nullptr) {
    LastDisk last;
    for (int y = 0; y < size.height; ++y) {
      status.CheckCanceled();
      WalkRowSensorAligned(geometry, deltas, size.width, y, [&](int x, float s, float t, float u, float v) {
        MicrolensGridCells cells;
        if (cellsOf(last, s, t, u, v, cells)) splat(x, y, grid, cells, 0, side);
      });
    }
    return;
  }
  // A sample adds to the accumulation rows of the blocks of its lower and
  // upper sensor-t index, k = trunc(t 8 + 6) and k + 1 (rows k n .. (k + 2)
  // n). First each sensor row's range of k, then one item per run of blocks
  // of rows: the samples of the rows that reach it, in walk order, each
  // adding only to the item's blocks. The walk and k are cheap beside the
  // cells and the splat, which only the item's own samples compute.
  const auto lowerT = [&](float t) {
    const float pt = t * sensorAxisSamplesPerUnit + sensorAxisIndexOffset;
    // NaN and positions off the grid take no part.
    return pt >= 0.0f && pt < static_cast<float>(grid.SensorCount()) ? static_cast<int>(pt) : -1;
  };
  std::vector<int> lowest(static_cast<std::size_t>(std::max(size.height, 0)), grid.SensorCount());
  std::vector<int> highest(lowest.size(), -1);
  constexpr int kRangeRows = 64;
  ShareWithPool(statePool, status, (size.height + kRangeRows - 1) / kRangeRows,
                [&](int band, const IThreadStatus& bandStatus) {
                  const int end = std::min(size.height, (band + 1) * kRangeRows);
                  for (int y = band * kRangeRows; y < end; ++y) {
                    bandStatus.CheckCanceled();
                    int lo = grid.SensorCount(), hi = -1;
                    WalkRowSensorAligned(geometry, deltas, size.width, y, [&](int, float, float t, float, float) {
                      const int k = lowerT(t);
                      if (k < 0) return;
                      lo = std::min(lo, k);
                      hi = std::max(hi, k);
                    });
                    lowest[static_cast<std::size_t>(y)] = lo;
                    highest[static_cast<std::size_t>(y)] = hi;
                  }
                });
  // Two blocks to an item: a sample whose two blocks share an item is walked
  // and weighed once, and the 13 blocks still make as many items as a pool
  // of eight has threads, with the same longest item.
  constexpr int kBlocksPerItem = 2;
  const int items = (grid.SensorCount() + kBlocksPerItem - 1) / kBlocksPerItem;
  ShareWithPool(statePool, status, items, [&](int item, const IThreadStatus& blockStatus) {
    const int first = item * kBlocksPerItem;
    const int last = std::min(grid.SensorCount(), first + kBlocksPerItem) - 1;
    LastDisk disk;
    for (int y = 0; y < size.height; ++y) {
      if (lowest[static_cast<std::size_t>(y)] > last || highest[static_cast<std::size_t>(y)] < first - 1) continue;
      blockStatus.CheckCanceled();
      WalkRowSensorAligned(geometry, deltas, size.width, y, [&](int x, float s, float t, float u, float v) {
        const int k = lowerT(t);
        if (k < first - 1 || k > last) return;
        MicrolensGridCells cells;
        if (cellsOf(disk, s, t, u, v, cells)) splat(x, y, grid, cells, first * n, (last + 1) * n);
      });
    }
  });
}

void DemodulationAlgorithm4DDerived::Smooth(Image<Color2<float>>& accumulator, IThreadStatus& status) const {
  const GaussianFunction kernel = SmoothingKernel();
  const SpatiallyFilterImage inDiskAxes(kernel);
  inDiskAxes(accumulator, accumulator, status);
  filterDimensions3And4(accumulator, kernel, accumulator, status);
}

void DemodulationAlgorithm4DDerived::filterDimensions3And4(const Image<Color2<float>>& source,
                                                           const IFunction& kernel,
                                                           Image<Color2<float>>& destination,
                                                           IThreadStatus& status) const {
  FilterSensorAxes(Grid(), source, kernel, destination, status);
}

namespace {

// The gain tables from three smoothed accumulation images, block by block.
// `bounded` selects the limits of the single-channel float light fields
// (floors of 1e-7, gains within 0.25 .. 50); otherwise gains are the plain
// quotients and only the combined gain is limited to 1 .. 50.
// Each row of blocks writes only its own rows, so the rows of blocks may
// share the pool (ShareWithPool) with the same result.
void FillGains(const MicrolensGrid& grid, const Image<Color2<float>> (&acc)[3], bool bounded,
               DemodulationState4DTable& state, ThreadPool* pool, IThreadStatus& status) {
  const int n = grid.DiskCount();
  ShareWithPool(pool, status, grid.SensorCount(), [&](int bt, const IThreadStatus& rowStatus) {
    rowStatus.CheckCanceled();
    for (int bs = 0; bs < grid.SensorCount(); ++bs) {
      float mean[3];
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        double weight = 0.0;
        for (int v = 0; v < n; ++v) {
          const Color2<float>* row = acc[c].Row(v + n * bt) + n * bs;
          for (int u = 0; u < n; ++u) {
            sum += row[u].c[0];
            weight += row[u].c[1];
          }
        }
        mean[c] = static_cast<float>(sum / weight);
      }
      for (int v = 0; v < n; ++v) {
        const int y = v + n * bt;
        const Color2<float>* in[3] = {acc[0].Row(y) + n * bs, acc[1].Row(y) + n * bs, acc[2].Row(y) + n * bs};
        Color1<float>* out[3] = {state.ChannelGain(0).Row(y) + n * bs, state.ChannelGain(1).Row(y) + n * bs,
                                 state.ChannelGain(2).Row(y) + n * bs};
        Color1<float>* combined = state.CombinedGain().Row(y) + n * bs;
        for (int u = 0; u < n; ++u) {
          float numerator = 0.0f;
          float denominator = 0.0f;
          for (int c = 0; c < 3; ++c) {
            float w = in[c][u].c[1];
            float x = in[c][u].c[0];
            float g;
            if (bounded) {
              w = std::max(w, kTableFloor);
              x = std::max(x, kTableFloor);
              g = w * mean[c] / x;
              // NaN (a block without any weight) stays NaN.
              if (g < kMinGain) g = kMinGain;
              if (g > kTableMaxGain) g = kTableMaxGain;
            } else {
              g = w * mean[c] / x;
            }
            out[c][u].v = g;
            numerator += g * w;
            denominator += w;
          }
          float p = numerator / denominator;
          if (bounded) {
            p = std::isfinite(p) && p >= kMinGain ? std::min(p, kTableMaxGain) : kMinGain;
          } else {
            p = !std::isfinite(p) || std::fabs(p) > kTableMaxGain ? kTableMaxGain : std::max(p, 1.0f);
          }
          combined[u].v = p;
        }
      }
    }
  });
}

}  // namespace

void DemodulationAlgorithm4DDerived::computeDemodulationTable(DemodulationState4DTable& state,
                                                              const HexLightfield<Color1<float>>* lightfield,
                                                              IThreadStatus& status) const {
  RecordMosaic(lightfield->GetMetadata());
  const MicrolensGrid grid = Grid();
  Image<Color2<float>> acc[3] = {Image<Color2<float>>(grid.Side(), grid.Side()),
                                 Image<Color2<float>>(grid.Side(), grid.Side()),
                                 Image<Color2<float>>(grid.Side(), grid.Side())};
  for (Image<Color2<float>>& a : acc) a.Zero(status);
  const Image<Color1<float>>& image = lightfield->Img();
  Accumulate(lightfield->Geom(), image.Size(), status,
             [&](int x, int y, const MicrolensGrid& g, const MicrolensGridCells& cells, int first, int end) {
               g.SplatRows(acc[ChannelAt(x, y)], cells, image(x, y).v, first, end);
             });
  for (Image<Color2<float>>& a : acc) Smooth(a, status);
  FillGains(grid, acc, true, state, statePool, status);
}

void DemodulationAlgorithm4DDerived::computeDemodulationTable(DemodulationState4DTable& state,
                                                              const HexLightfield<Color1<unsigned short>>* raw,
                                                              const HexLightfield<Color4<float>>* rgba,
                                                              IThreadStatus& status) const {
  if (raw != nullptr) {
    RecordMosaic(raw->GetMetadata());
  } else {
    std::fill(std::begin(mosaicCache), std::end(mosaicCache), 0);
  }
  const MicrolensGrid grid = Grid();
  Image<Color2<float>> acc[3] = {Image<Color2<float>>(grid.Side(), grid.Side()),
                                 Image<Color2<float>>(grid.Side(), grid.Side()),
                                 Image<Color2<float>>(grid.Side(), grid.Side())};
  for (Image<Color2<float>>& a : acc) a.Zero(status);
  if (raw != nullptr) {
    const Image<Color1<unsigned short>>& image = raw->Img();
    Accumulate(raw->Geom(), image.Size(), status,
               [&](int x, int y, const MicrolensGrid& g, const MicrolensGridCells& cells, int first, int end) {
                 g.SplatRows(acc[ChannelAt(x, y)], cells, static_cast<float>(image(x, y).v), first, end);
               });
  } else {
    const Image<Color4<float>>& image = rgba->Img();
    Accumulate(rgba->Geom(), image.Size(), status,
               [&](int x, int y, const MicrolensGrid& g, const MicrolensGridCells& cells, int first, int end) {
                 const Color4<float>& sample = image(x, y);
                 for (int c = 0; c < 3; ++c) g.SplatRows(acc[c], cells, sample.c[c], first, end);
               });
  }
  for (Image<Color2<float>>& a : acc) Smooth(a, status);
  FillGains(grid, acc, false, state, statePool, status);
}

DemodulationState* DemodulationAlgorithm4DDerived::CreateDemodulateState(const HexLightfield<Color4<float>>& lightfield,
                                                                         ThreadPool* pool,
                                                                         IThreadStatus& status) const {
  auto state = std::make_unique<DemodulationState4DTable>(kCoarseCount, kFineCount, lightfield.Img().Size());
  const PoolWhileCreating lend(statePool, pool);
  computeDemodulationTable(*state, nullptr, &lightfield, status);
  return state.release();
}

DemodulationState* DemodulationAlgorithm4DDerived::CreateDemodulateState(const HexLightfield<Color1<float>>& lightfield,
                                                                         ThreadPool* pool,
                                                                         IThreadStatus& status) const {
  auto state = std::make_unique<DemodulationState4DTable>(kCoarseCount, kFineCount, lightfield.Img().Size());
  const PoolWhileCreating lend(statePool, pool);
  computeDemodulationTable(*state, &lightfield, status);
  return state.release();
}

DemodulationState* DemodulationAlgorithm4DDerived::CreateDemodulateState(
    const HexLightfield<Color1<unsigned short>>& lightfield, ThreadPool* pool, IThreadStatus& status) const {
  auto state = std::make_unique<DemodulationState4DTable>(kCoarseCount, kFineCount, lightfield.Img().Size());
  const PoolWhileCreating lend(statePool, pool);
  computeDemodulationTable(*state, &lightfield, nullptr, status);
  return state.release();
}

void DemodulationAlgorithm4DDerived::PerformInitialDemodulation(DemodulationState* state,
                                                                HexLightfield<Color1<float>>& lightfield,
                                                                const RawInfo& rawInfo, ThreadPool* pool,
                                                                IThreadStatus& status) const {
  (void)rawInfo;
  (void)status;
  DemodulationState4DTable& own = OwnTableState(state);
  RunBands(lightfield.Geom(), lightfield.Img().Height(), pool, [&](int begin, int end, const IThreadStatus& band) {
    Demodulation4DDemodulateSubset(this, own, lightfield, begin, end).Demodulate(band);
  });
}

void DemodulationAlgorithm4DDerived::PerformInitialDemodulation(DemodulationState* state,
                                                                HexLightfield<Color1<unsigned short>>& lightfield,
                                                                const RawInfo& rawInfo, ThreadPool* pool,
                                                                IThreadStatus& status) const {
  (void)rawInfo;
  (void)pool;
  const DemodulationState4DTable& own = OwnTableState(state);
  const MicrolensGrid grid = Grid();
  Image<Color1<unsigned short>>& image = lightfield.Img();
  const HexLightfieldGeometry& geometry = lightfield.Geom();
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  WalkRows(geometry, deltas, image.Width(), 0, image.Height(), status, [&](int x, int y, const ProjectedPoint& p) {
    const SensorAlignedLightfieldPoint& q = p.point.sensorAligned;
    MicrolensGridCells cells;
    float gain = 0.0f;
    if (grid.CellsClamped(q.x, q.y, q.u, q.v, cells)) {
      const Color2<float> sum = grid.LookupWithWeights(own.ChannelGain(ChannelAt(x, y)), cells);
      // A weight of 0 or NaN leaves the gain 0.
      if (sum.c[1] > 0.0f || sum.c[1] < 0.0f) gain = sum.c[0] / sum.c[1];
    }
    Color1<unsigned short>& pixel = image(x, y);
    const float product = static_cast<float>(pixel.v) * gain;
    // Limited in float first: the unbounded gains of a 16-bit state can
    // take the product far beyond the integer range.
    pixel.v = std::isfinite(product) ? static_cast<unsigned short>(std::min(std::max(product, 0.0f), 65535.0f)) : 0;
  });
}

void DemodulationAlgorithm4DDerived::AssignInfluence(DemodulationState* state,
                                                     HexLightfield<Color4<float>>& lightfield, bool mode,
                                                     ThreadPool* pool, IThreadStatus& status) const {
  (void)status;
  DemodulationState4DTable& own = OwnTableState(state);
  RunBands(lightfield.Geom(), lightfield.Img().Height(), pool, [&](int begin, int end, const IThreadStatus& band) {
    Demodulation4DReweightSubset(this, own, lightfield, begin, end, mode).Reweight(band);
  });
}

void DemodulationAlgorithm4DDerived::ComputeDiskCenterDemodValues(DemodulationState* state,
                                                                  const Metadata& metadata, ThreadPool* pool,
                                                                  IThreadStatus& status) const {
  (void)state;
  (void)metadata;
  (void)pool;
  (void)status;
}

Color4<float> DemodulationAlgorithm4DDerived::GetDiskCenterDemodValues(DemodulationState* state) const {
  (void)state;
  return Color4<float>(1.0f, 1.0f, 1.0f, 1.0f);
}

Demodulation4DDemodulateSubset::Demodulation4DDemodulateSubset(const DemodulationAlgorithm4DDerived* algorithm,
                                                               DemodulationState4DTable& state,
                                                               HexLightfield<Color1<float>>& lightfield,
                                                               int firstRow, int endRow)
    : algorithm(algorithm), state(state), lightfield(lightfield), firstRow(firstRow), endRow(endRow) {}

namespace {

// The gains of the rows [firstRow, endRow) of a band, one row at a time:
// the row's positions from the walk, then their lookups four at a time.
// tables(y, parity) gives the table of row y's pixels of that column
// parity; use(y, gains) receives the row's gains. Polls the status once per
// row.
class RowGains {
 public:
  RowGains(const MicrolensGrid& grid, const HexLightfieldGeometry& geometry, int width)
      : grid(grid), geometry(geometry), deltas(geometry.MapNextDeltasX(0.0f)), width(width),
        buffer(5 * static_cast<std::size_t>(width)) {}

  template <class Tables, class Use>
  void operator()(int firstRow, int endRow, const IThreadStatus& status, Tables&& tables, Use&& use) {
    float* s = buffer.data();
    float* t = s + width;
    float* u = t + width;
    float* v = u + width;
    float* gains = v + width;
    for (int y = firstRow; y < endRow; ++y) {
      status.CheckCanceled();
      WalkRowPositions(geometry, deltas, width, y, s, t, u, v);
      const Image<Color1<float>>* const rowTables[2] = {tables(y, 0), tables(y, 1)};
      grid.LookupRow(rowTables, s, t, u, v, width, gains);
      use(y, static_cast<const float*>(gains));
    }
  }

 private:
  const MicrolensGrid& grid;
  const HexLightfieldGeometry& geometry;
  const std::vector<ProjectedPoint> deltas;
  const int width;
  std::vector<float> buffer;
};

}  // namespace

void Demodulation4DDemodulateSubset::Demodulate(const IThreadStatus& status) const {
  const MicrolensGrid grid = algorithm->Grid();
  Image<Color1<float>>& image = lightfield.Img();
  const Image<Color1<float>>* tables[4] = {&state.ChannelGain(algorithm->mosaicCache[0]),
                                           &state.ChannelGain(algorithm->mosaicCache[1]),
                                           &state.ChannelGain(algorithm->mosaicCache[2]),
                                           &state.ChannelGain(algorithm->mosaicCache[3])};
  RowGains(grid, lightfield.Geom(), image.Width())(
      firstRow, endRow, status, [&](int y, int columnParity) { return tables[(y & 1) + 2 * columnParity]; },
      [&](int y, const float* gains) {
        float* row = &image.Row(y)->v;
        for (int x = 0; x < image.Width(); ++x) {
          // Written so that a NaN gain gives 0 as well.
          row[x] = gains[x] >= 0.0f ? gains[x] * row[x] : 0.0f;
        }
      });
}

Demodulation4DReweightSubset::Demodulation4DReweightSubset(const DemodulationAlgorithm4DDerived* algorithm,
                                                           DemodulationState4DTable& state,
                                                           HexLightfield<Color4<float>>& lightfield, int firstRow,
                                                           int endRow, bool mode)
    : algorithm(algorithm), state(state), lightfield(lightfield), firstRow(firstRow), endRow(endRow), mode(mode) {}

namespace {

// One band of the influence assignment, the mode and the aperture's
// presence fixed at compile time so that the per-sample loop has neither
// branch nor call that it does not need.
template <bool kMode, bool kAperture>
void ReweightRows(const MicrolensGrid& grid, const HexLightfieldGeometry& geometry, Image<Color4<float>>& image,
                  const Image<Color1<float>>& table, const IAperture* aperture, int firstRow, int endRow,
                  const IThreadStatus& status) {
  // Written so that a NaN gain gives 0 as well.
  const auto influence = [](float gain) { return gain > 0.0f ? 1.0f / (gain * gain) : 0.0f; };
  if constexpr (kAperture) {
    // The aperture weighs the mapped point, which only the walk holds.
    const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
    WalkRows(geometry, deltas, image.Width(), firstRow, endRow, status, [&](int x, int y, const ProjectedPoint& p) {
      const SensorAlignedLightfieldPoint& q = p.point.sensorAligned;
      const float q2 = influence(grid.Lookup(table, q.x, q.y, q.u, q.v)) * (*aperture)(p);
      Color4<float>& sample = image(x, y);
      if constexpr (kMode) {
        sample *= q2;
      } else {
        sample.c[3] = q2;
      }
    });
  } else {
    (void)aperture;
    RowGains(grid, geometry, image.Width())(
        firstRow, endRow, status, [&](int, int) { return &table; },
        [&](int y, const float* gains) {
          Color4<float>* row = image.Row(y);
          for (int x = 0; x < image.Width(); ++x) {
            if constexpr (kMode) {
              row[x] *= influence(gains[x]);
            } else {
              row[x].c[3] = influence(gains[x]);
            }
          }
        });
  }
}

}  // namespace

void Demodulation4DReweightSubset::Reweight(const IThreadStatus& status) const {
  const MicrolensGrid grid = algorithm->Grid();
  const HexLightfieldGeometry& geometry = lightfield.Geom();
  Image<Color4<float>>& image = lightfield.Img();
  const Image<Color1<float>>& table = state.CombinedGain();
  const IAperture* aperture = algorithm->aperture.get();
  if (aperture == nullptr) {
    (mode ? ReweightRows<true, false> : ReweightRows<false, false>)(grid, geometry, image, table, aperture, firstRow,
                                                                    endRow, status);
  } else {
    (mode ? ReweightRows<true, true> : ReweightRows<false, true>)(grid, geometry, image, table, aperture, firstRow,
                                                                  endRow, status);
  }
}

}  // namespace LFE
