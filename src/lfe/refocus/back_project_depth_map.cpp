#include "lfe/refocus/back_project_depth_map.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

// The grid's element count in 64 bits, refused when the block would reach
// 2^31 bytes (the engine's largest work array): W and H come from a file,
// P from metadata, and a wrapped product would size a small block that the
// splat then indexes past.
int GridCount(int width, int height, int size) {
  if (width < 0 || height < 0 || size < 0) throw std::bad_alloc();
  std::int64_t count = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), &count) ||
      __builtin_mul_overflow(count, static_cast<std::int64_t>(size), &count) ||
      __builtin_mul_overflow(count, static_cast<std::int64_t>(size), &count) ||
      count >= (std::int64_t{1} << 31) / static_cast<std::int64_t>(sizeof(float))) {
    throw std::bad_alloc();
  }
  return static_cast<int>(count);
}

// The aperture grid's size: the larger disk pitch up to the next integer. A
// pitch that is not positive leaves one aperture cell; one too large for any
// grid is refused like any impossible size.
int ApertureCells(float pitch) {
  const float cells = std::ceil(pitch);
  if (!(cells >= 1.0f)) return 1;
  if (cells > static_cast<float>(1 << 20)) throw std::bad_alloc();
  return static_cast<int>(cells);
}

// The cell of a position along an axis of `n` cells, truncated toward zero
// as the grid is laid out: (-1, 0) lands in cell 0, anything else outside
// (NaN included) nowhere. Compared in float before the conversion.
inline bool CellOf(float position, int n, int& cell) {
  if (!(position > -1.0f && position < static_cast<float>(n))) return false;
  cell = static_cast<int>(position);
  return true;
}

}  // namespace

RegularGridBuffer::RegularGridBuffer(int width, int height, int size)
    : width(width),
      height(height),
      size(size),
      buffer(std::make_unique<AlignedBuffer<float>>(GridCount(width, height, size))) {}

BackProjectDepthMap::BackProjectDepthMap(bool useGeometryErrors) : useGeometryErrors(useGeometryErrors) {}

void BackProjectDepthMap::operator()(const HexLightfield<Color4<float>>& lightfield, const Image<Color1<float>>& depth,
                                     const Image<Color1<float>>& confidence, LightfieldLambdaMap& result,
                                     IThreadStatus& status) const {
  const SizeI size = lightfield.Img().Size();
  if (result.LambdaMap().Size() != size || result.ConfidenceMap().Size() != size ||
      confidence.Width() < depth.Width() || confidence.Height() < depth.Height()) {
    Throw(Msg::kInvalidSize);
  }
  const int cells = ApertureCells(lightfield.Model().DiskMaxPitch());
  RegularGridBuffer lambdaGrid(depth.Width(), depth.Height(), cells);
  RegularGridBuffer confidenceGrid(depth.Width(), depth.Height(), cells);
  backProjectToRegularGrid(lightfield, depth, confidence, lambdaGrid, confidenceGrid, status);
  resampleToLightfield(lightfield, lambdaGrid, confidenceGrid, result, status);
}

void BackProjectDepthMap::backProjectToRegularGrid(const HexLightfield<Color4<float>>& lightfield,
                                                   const Image<Color1<float>>& depth,
                                                   const Image<Color1<float>>& confidence,
                                                   RegularGridBuffer& lambdaGrid, RegularGridBuffer& confidenceGrid,
                                                   IThreadStatus& status) const {
  const int W = lambdaGrid.Width();
  const int H = lambdaGrid.Height();
  const int P = lambdaGrid.Size();
  const std::int64_t count = static_cast<std::int64_t>(W) * H * P * P;
  std::fill(lambdaGrid.Ptr(), lambdaGrid.Ptr() + count, 0.0f);
  std::fill(confidenceGrid.Ptr(), confidenceGrid.Ptr() + count, 0.0f);
  // The pitch width serves for both axes: the disk's diameter in normalised
  // units of each.
  const float pitch = lightfield.Model().DiskPitch().width;
  const float sx = pitch / static_cast<float>(lightfield.Img().Width());
  const float sy = pitch / static_cast<float>(lightfield.Img().Height());
  const float Wd = static_cast<float>(W);
  const float Hd = static_cast<float>(H);
  // Aperture offsets -0.5 .. 0.5 across the disk.
  std::vector<float> offsets(static_cast<std::size_t>(P));
  for (int k = 0; k < P; ++k) offsets[k] = (static_cast<float>(k) + 0.5f) * (1.0f / static_cast<float>(P)) - 0.5f;
  const std::int64_t strideY = W;
  const std::int64_t strideU = strideY * H;
  const std::int64_t strideV = strideU * P;
  float* lambdas = lambdaGrid.Ptr();
  float* confidences = confidenceGrid.Ptr();
  for (int i = 0; i < H; ++i) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(i);
    const Color1<float>* q = confidence.Row(i);
    for (int j = 0; j < W; ++j) {
      const float c = q[j].v;
      if (!(c > 0.0f)) continue;
      const float lambda = d[j].v;
      for (int k = 0; k < P; ++k) {
        int y;
        if (!CellOf((offsets[k] * lambda * sy + (static_cast<float>(i) + 0.5f) * (1.0f / Hd)) * Hd, H, y)) continue;
        for (int l = 0; l < P; ++l) {
          int x;
          if (!CellOf((offsets[l] * lambda * sx + (static_cast<float>(j) + 0.5f) * (1.0f / Wd)) * Wd, W, x)) {
            continue;
          }
          const std::int64_t cell = RegularGridBuffer::indexOfFast(x, y, l, k, strideY, strideU, strideV);
          // The nearest surface occludes: the smallest lambda keeps the cell.
          if (confidences[cell] == 0.0f || lambda < lambdas[cell]) {
            confidences[cell] = c;
            lambdas[cell] = lambda;
          }
        }
      }
    }
  }
}

void BackProjectDepthMap::resampleToLightfield(const HexLightfield<Color4<float>>& lightfield,
                                               const RegularGridBuffer& lambdaGrid,
                                               const RegularGridBuffer& confidenceGrid, LightfieldLambdaMap& result,
                                               IThreadStatus& status) const {
  Image<Color1<float>>& lambdaMap = result.LambdaMap();
  Image<Color1<float>>& confidenceMap = result.ConfidenceMap();
  lambdaMap.Zero(status);
  confidenceMap.Zero(status);
  const int W = lambdaGrid.Width();
  const int H = lambdaGrid.Height();
  const int P = lambdaGrid.Size();
  const float Wd = static_cast<float>(W);
  const float Hd = static_cast<float>(H);
  const float Pf = static_cast<float>(P);
  const std::int64_t strideY = W;
  const std::int64_t strideU = strideY * H;
  const std::int64_t strideV = strideU * P;
  const int width = lightfield.Img().Width();
  const std::vector<ProjectedPoint> deltas = lightfield.Geom().MapNextDeltasX(0.0f);
  const std::shared_ptr<GeometryErrorTable> table = RefocusDetail::CorrectionTable(lightfield, useGeometryErrors);
  // The whole image is walked in order, without sub-sampling: the visits
  // come row by row, each row left to right.
  int column = 0;
  int row = 0;
  RefocusDetail::WalkLightfield(
      lightfield, lightfield.Img().Rect(), deltas, 0.0f, table, SubsamplingNone, status,
      [&](const ProjectedPoint& p, const Color4<float>&) {
        int x, y;
        // At lambda 0 a pixel projects to its disk centre: all pixels of a
        // disk read one picture position, each at its own aperture offset.
        if (CellOf((p.projection.x + 0.5f) * Wd, W, x) && CellOf((p.projection.y + 0.5f) * Hd, H, y)) {
          const float fu = (p.point.sensorAligned.u + 0.5f) * Pf;
          const float fv = (p.point.sensorAligned.v + 0.5f) * Pf;
          const int u = fu > 0.0f ? (fu < Pf ? static_cast<int>(fu) : P - 1) : 0;
          const int v = fv > 0.0f ? (fv < Pf ? static_cast<int>(fv) : P - 1) : 0;
          const std::int64_t cell = RegularGridBuffer::indexOfFast(x, y, u, v, strideY, strideU, strideV);
          const float c = confidenceGrid[cell];
          if (c > 0.0f) {
            lambdaMap(column, row).v = lambdaGrid[cell];
            confidenceMap(column, row).v = c;
          }
        }
        if (++column == width) {
          column = 0;
          ++row;
        }
      });
}

}  // namespace LFE
