#pragma once

// The row walk that the projections share: every light-field pixel of a
// source rectangle visited with its mapped point, stepped incrementally
// along each row and re-anchored by an exact transform every 256 columns,
// optionally moved by the geometry error table; and the bilinear splat of a
// sample into an output tile.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lightfield_point.h"
#include "lfe/foundation/subsampling.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"

// Forced inline: the splat and the per-sample visitors are the innermost
// loop of rendering.
#define LFE_HOT_INLINE __attribute__((always_inline)) inline
#define LFE_HOT_INLINE_LAMBDA __attribute__((always_inline))

namespace LFE::RefocusDetail {

inline constexpr int kChunkColumns = 256;
// The aperture rasters: 256 x 256 cells over [-1, 1] x [-1, 1] of the
// sensor-aligned offset.
inline constexpr int kApertureCells = 256;

// The call's private copy of the light field's error table, or null when the
// table is absent or correction is off.
inline std::shared_ptr<GeometryErrorTable> CorrectionTable(const HexLightfield<Color4<float>>& lf, bool correct) {
  const std::shared_ptr<GeometryErrorTable>& table = lf.Geom().GeometryErrorState();
  if (!correct || table == nullptr || table->Size().width < 1) return nullptr;
  return std::shared_ptr<GeometryErrorTable>(table->Clone());
}
inline std::shared_ptr<GeometryErrorTable> CorrectionTable(const HexLightfield<Color4<float>>& lf,
                                                           const ConfigurationParameters& parameters) {
  return CorrectionTable(lf, bool(parameters.UseGeometryCorrection));
}

// A tile corner moved by -shift, clamped into [0, size - 1] in float so
// that any shift converts defined.
inline int ShiftedCorner(int corner, float shift, int size) {
  const float moved = static_cast<float>(corner) - shift;
  const float last = static_cast<float>(std::max(size - 1, 0));
  if (!(moved > 0.0f)) return 0;
  return moved >= last ? static_cast<int>(last) : static_cast<int>(moved);
}

// The tile's rectangle moved by -shift with its corner clamped into the
// output and its size cut to it: the output pixels whose samples the shift
// brings into the tile.
inline RectangleI ShiftedSource(const SizeI& outputSize, const RectangleI& tile, float shiftX, float shiftY) {
  const int gx = ShiftedCorner(tile.x, shiftX, outputSize.width);
  const int gy = ShiftedCorner(tile.y, shiftY, outputSize.height);
  return RectangleI(gx, gy, std::min(tile.width, outputSize.width - gx), std::min(tile.height, outputSize.height - gy));
}

// The aperture cell of a sensor-aligned offset, compared in float so that
// any offset converts defined; false outside the grid.
LFE_HOT_INLINE bool ApertureCell(float u, float v, int& column, int& row) {
  const float fu = (u + 1.0f) * (static_cast<float>(kApertureCells - 1) * 0.5f) + 0.5f;
  const float fv = (v + 1.0f) * (static_cast<float>(kApertureCells - 1) * 0.5f) + 0.5f;
  if (!(fu >= 0.0f && fu < static_cast<float>(kApertureCells) && fv >= 0.0f &&
        fv < static_cast<float>(kApertureCells))) {
    return false;
  }
  column = static_cast<int>(fu);
  row = static_cast<int>(fv);
  return true;
}

LFE_HOT_INLINE void AddScaled(Color4<float>& to, const Color4<float>& c, float w) {
  to[0] += c[0] * w;
  to[1] += c[1] * w;
  to[2] += c[2] * w;
  to[3] += c[3] * w;
}

// Adds c times the bilinear weights of output position (X, Y) (pixel
// centres at +0.5) to the four pixels around it for which keep(x, y,
// weight) (tile pixels) is true, asked in the order (x0, y0), (x0 + 1,
// y0), (x0, y0 + 1), (x0 + 1, y0 + 1); `out` holds the output pixels from
// (originX, originY) on, and corners outside it are dropped unasked. A
// position that is not finite or lies a pixel or more outside adds
// nothing. The weights come from the whole output's position, so that a
// tile gets exactly the splats the whole image gets.
template <class Keep>
LFE_HOT_INLINE void SplatBilinearWhere(Image<Color4<float>>& out, int originX, int originY, float X, float Y,
                                       const Color4<float>& c, Keep&& keep) {
  const float gx = X - 0.5f;
  const float gy = Y - 0.5f;
  const int w = out.Width();
  const int h = out.Height();
  const auto left = static_cast<float>(originX);
  const auto top = static_cast<float>(originY);
  if (!(gx >= left - 1.0f && gx < left + static_cast<float>(w) && gy >= top - 1.0f &&
        gy < top + static_cast<float>(h))) {
    return;
  }
  // floor of a value of at least -1 by truncation of the value plus 1.
  const int fx0 = static_cast<int>(gx + 1.0f) - 1;
  const int fy0 = static_cast<int>(gy + 1.0f) - 1;
  const float fx = gx - static_cast<float>(fx0);
  const float fy = gy - static_cast<float>(fy0);
  const int x0 = fx0 - originX;
  const int y0 = fy0 - originY;
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fx * fy;
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) [[likely]] {
    Color4<float>* p = out.Ptr(x0, y0);
    Color4<float>* q = p + out.Stride();
    if (keep(x0, y0, w00)) AddScaled(p[0], c, w00);
    if (keep(x0 + 1, y0, w10)) AddScaled(p[1], c, w10);
    if (keep(x0, y0 + 1, w01)) AddScaled(q[0], c, w01);
    if (keep(x0 + 1, y0 + 1, w11)) AddScaled(q[1], c, w11);
    return;
  }
  const bool inLeft = x0 >= 0;
  const bool inRight = x0 + 1 < w;
  const bool inTop = y0 >= 0;
  const bool inBottom = y0 + 1 < h;
  if (inLeft && inTop && keep(x0, y0, w00)) AddScaled(out(x0, y0), c, w00);
  if (inRight && inTop && keep(x0 + 1, y0, w10)) AddScaled(out(x0 + 1, y0), c, w10);
  if (inLeft && inBottom && keep(x0, y0 + 1, w01)) AddScaled(out(x0, y0 + 1), c, w01);
  if (inRight && inBottom && keep(x0 + 1, y0 + 1, w11)) AddScaled(out(x0 + 1, y0 + 1), c, w11);
}

// SplatBilinearWhere into all four pixels.
LFE_HOT_INLINE void SplatBilinear(Image<Color4<float>>& out, int originX, int originY, float X, float Y,
                                  const Color4<float>& c) {
  SplatBilinearWhere(out, originX, originY, X, Y, c, [](int, int, float) LFE_HOT_INLINE_LAMBDA { return true; });
}

// Applies the table's change of correction at the point's cell: the
// offsets lose it, and the landing position (stepped at `lambda`) moves by
// lambda times its realigned change, as an exact projection of the
// corrected point would.
inline void ApplyCorrection(const HexLightfield<Color4<float>>& lf, GeometryErrorRowRasterizedEntry& entry,
                            float lambda, ProjectedPoint& p) {
  float ddx, ddy, rdx, rdy, sx, sy;
  entry.NextDeltas(lf, p.point.sensorAligned.x, lambda, &ddx, &ddy, &rdx, &rdy, &sx, &sy);
  p.point.microlensAligned.u -= ddx;
  p.point.microlensAligned.v -= ddy;
  p.point.sensorAligned.u -= rdx;
  p.point.sensorAligned.v -= rdy;
  p.projection.x += sx;
  p.projection.y += sy;
}

template <bool kCorrect, bool kSkip, class Visit>
void WalkRows(const HexLightfield<Color4<float>>& lf, const RectangleI& source,
              const std::vector<ProjectedPoint>& deltas, float lambda,
              const std::shared_ptr<GeometryErrorTable>& table, SubsamplingPattern pattern,
              const IThreadStatus& status, Visit& visit) {
  const HexLightfieldGeometry& geometry = lf.Geom();
  const Image<Color4<float>>& image = lf.Img();
  const int end = source.x + source.width;
  for (int y = source.y; y < source.y + source.height; ++y) {
    status.CheckCanceled();
    if (SubsamplingPatternSkip::Row(pattern, y)) continue;
    const Color4<float>* row = image.Row(y);
    // Chunks sit on a fixed grid of the sensor's columns, so that a pixel
    // is reached by the same float steps whatever rectangle is walked:
    // tiles then project exactly as the whole image does.
    for (int x0 = source.x - source.x % kChunkColumns; x0 < end; x0 += kChunkColumns) {
      const int x1 = std::min(end, x0 + kChunkColumns);
      LightfieldPoint start = geometry.Transform(Point2I(x0 - 1, y));
      std::optional<GeometryErrorRowRasterizedEntry> entry;
      if constexpr (kCorrect) {
        entry.emplace(lf, table, start);
        start = table->CorrectLightfieldPoint(start, lf);
      }
      ProjectedPoint p(start, geometry.Project(start, lambda));
      for (int x = x0; x < x1; ++x) {
        p = geometry.MapNextX(p, deltas);
        if constexpr (kSkip) {
          if (SubsamplingPatternSkip::Coord(pattern, x, y)) continue;
        }
        if constexpr (kCorrect) ApplyCorrection(lf, *entry, lambda, p);
        if (x >= source.x) [[likely]] {
          if constexpr (std::is_invocable_v<Visit&, const ProjectedPoint&, const Color4<float>&, int, int>) {
            visit(p, row[x], x, y);
          } else {
            visit(p, row[x]);
          }
        }
      }
    }
  }
}

// Where a disk's centre lands on the whole output (plus a shift): an affine
// map of the disk indices, x = i xi + j xj + originX, with its terms joined
// in double, so that no float sum drifts along a walk. The origin stays in
// double for the caller to add its own terms before rounding.
struct DiskCentreMap {
  double originX, originY;
  float xi, xj, yi, yj;

  DiskCentreMap(const HexDiskArrayModel& model, const SizeI& outputSize, float shiftX, float shiftY) {
    const double c = std::cos(static_cast<double>(model.Rotation()));
    const double s = std::sin(static_cast<double>(model.Rotation()));
    const double pw = model.DiskPitch().width;
    const double ph = model.DiskPitch().height * static_cast<double>(kHexK);
    const double sx = static_cast<double>(static_cast<float>(outputSize.width)) / model.ImageSize().width;
    const double sy = static_cast<double>(static_cast<float>(outputSize.height)) / model.ImageSize().height;
    originX = model.OriginDisk().x * sx + static_cast<double>(shiftX);
    originY = model.OriginDisk().y * sy + static_cast<double>(shiftY);
    xi = static_cast<float>(c * pw * sx);
    xj = static_cast<float>((0.5 * c * pw - s * ph) * sx);
    yi = static_cast<float>(s * pw * sy);
    yj = static_cast<float>((0.5 * s * pw + c * ph) * sy);
  }
};

// Cuts `source` to the light field's image; false when nothing is left.
inline bool ClipToImage(const HexLightfield<Color4<float>>& lf, RectangleI& source) {
  const RectangleI bounds = lf.Img().Rect();
  const int x0 = std::max(source.x, bounds.x);
  const int y0 = std::max(source.y, bounds.y);
  const int x1 = std::min(source.x + source.width, bounds.width);
  const int y1 = std::min(source.y + source.height, bounds.height);
  if (x1 <= x0 || y1 <= y0) return false;
  source = RectangleI(x0, y0, x1 - x0, y1 - y0);
  return true;
}

// Visits every light-field pixel of `source` (clipped to the image) not
// left out by the sub-sampling pattern, rows top to bottom, as
// visit(point, pixel), or visit(point, pixel, x, y) for a visitor that
// takes the pixel's column and row as well; the point is stepped with the deltas of `lambda`
// (MapNextDeltasX of the same lambda) and, with a table, corrected. The
// status is polled once per row. "Sub-sampling error (0093)" for a pattern
// outside 0..6, before any pixel.
template <class Visit>
void WalkLightfield(const HexLightfield<Color4<float>>& lf, RectangleI source,
                    const std::vector<ProjectedPoint>& deltas, float lambda,
                    const std::shared_ptr<GeometryErrorTable>& table, SubsamplingPattern pattern,
                    const IThreadStatus& status, Visit&& visit) {
  (void)SubsamplingPatternSkip::Coord(pattern, 0, 0);
  if (!ClipToImage(lf, source)) return;
  const bool skip = pattern != SubsamplingNone;
  if (table != nullptr) {
    if (skip) {
      WalkRows<true, true>(lf, source, deltas, lambda, table, pattern, status, visit);
    } else {
      WalkRows<true, false>(lf, source, deltas, lambda, table, pattern, status, visit);
    }
  } else if (skip) {
    WalkRows<false, true>(lf, source, deltas, lambda, table, pattern, status, visit);
  } else {
    WalkRows<false, false>(lf, source, deltas, lambda, table, pattern, status, visit);
  }
}

}  // namespace LFE::RefocusDetail
