#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lightfield_point.h"

namespace LFE {

class IThreadStatus;
template <class T>
class HexLightfield;

// A per-camera raster of disk-offset corrections (dx, dy), in pitch units,
// over the sensor: W columns and H rows spanning -0.5 .. 0.5 of the
// normalized sensor on both axes. Filled once (computed or read from a blob)
// and then only read, by any number of threads. The table owns its raster
// alone, so it moves but does not copy; Clone copies it. A moved-from table
// holds no raster: only Size, Serialize and destruction may be called on it.
class GeometryErrorTable {
 public:
  // A new W x H raster, cells not initialised. std::bad_alloc for a negative
  // size or one of 2^31 bytes or more.
  explicit GeometryErrorTable(const SizeI& size);
  GeometryErrorTable(GeometryErrorTable&&) noexcept;
  GeometryErrorTable& operator=(GeometryErrorTable&&) noexcept;
  GeometryErrorTable(const GeometryErrorTable&) = delete;
  GeometryErrorTable& operator=(const GeometryErrorTable&) = delete;
  ~GeometryErrorTable();

  // (W, H); (0, 0) without a raster.
  SizeI Size() const;
  // Cell (x, y) = (dx, dy), unchecked.
  const Color2<float>* Ptr(int x, int y) const { return image->Ptr(x, y); }
  Color2<float>& operator()(int x, int y) { return (*image)(x, y); }
  const Color2<float>& operator()(int x, int y) const { return (*image)(x, y); }

  // The normalized position of cell (x, y)'s centre.
  Point2F RasterToXYNorm(int x, int y) const;

  // A new table with its own copy of the raster.
  std::unique_ptr<GeometryErrorTable> Clone() const;

  // The cell of a normalized position: column floor((u + 0.5) W + 0.5) and
  // row floor((v + 0.5) H + 0.5), each clamped into the table (NaN gives 0).
  // No interpolation. The half-cell shift is part of the stored tables: a
  // cell centre from RasterToXYNorm(x, y) reads cell (x + 1, y + 1).
  void LookupNormalizedCoord(float u, float v, float* dx, float* dy) const;

  // The point with the correction of its disk centre's cell subtracted from
  // its microlens-aligned offset, moved into the right disk and realigned by
  // the light field's geometry. "Invalid lightfield (0124)" for a NaN
  // correction.
  LightfieldPoint CorrectLightfieldPoint(const LightfieldPoint& p, const HexLightfield<Color4<float>>& lf) const;

  // The little-endian blob: magic 0xAF0880FA, format version 2, engine
  // version 11.0, total size 28 + 8 W H, W, H, then the rows of (dx, dy)
  // float pairs; null for a table without a raster. The status is not
  // polled.
  std::unique_ptr<std::vector<char>> Serialize(const IThreadStatus& status) const;
  // A table from a blob; trailing bytes are ignored. Raises, before anything
  // is allocated, "Compression error (0175)" for a blob shorter than its
  // 28-byte header, "Geometry table mismatch (0171)" for a wrong magic,
  // "Compression error (0172)" / "(0173)" / "(0174)" for another format
  // version, engine major or minor version, and "(0175)" for a size below 1
  // or a blob shorter than its stated total or its cells. The status is not
  // polled.
  static std::unique_ptr<GeometryErrorTable> Deserialize(const std::vector<char>& blob, const IThreadStatus& status);

 private:
  explicit GeometryErrorTable(std::unique_ptr<Image<Color2<float>>> image);

  std::unique_ptr<Image<Color2<float>>> image;
};

// Walks one row of a table while a renderer steps along a row of light-field
// samples: each NextDeltas gives the change of correction since the last
// cell visited. One walker belongs to one thread; copies share the table.
class GeometryErrorRowRasterizedEntry {
 public:
  // The row and the current cell are those of the start point's
  // sensor-aligned position (the lookup's mapping). The table must hold a
  // raster.
  GeometryErrorRowRasterizedEntry(const HexLightfield<Color4<float>>& lf, std::shared_ptr<GeometryErrorTable> table,
                                  const LightfieldPoint& start);

  // For the cell of sensor-aligned x = u (column floor(W u + (W + 1) / 2),
  // clamped): the change (ddx, ddy) of the correction, the change rotated by
  // the disk-array rotation (rdx, rdy), and that times lambda times the
  // refocusing-equation ratios (sx, sy); six zeros when the correction did
  // not change. The light field is not used.
  void NextDeltas(const HexLightfield<Color4<float>>& lf, float u, float lambda, float* ddx, float* ddy, float* rdx,
                  float* rdy, float* sx, float* sy);

  // The walked row's cells and the correction of the current cell, for a
  // walk that steps many rows at once and tracks the cells itself.
  const Color2<float>* RowCells() const { return row; }
  float CurrentDx() const { return currentDx; }
  float CurrentDy() const { return currentDy; }

 private:
  float currentDx;
  float currentDy;
  int width;
  float columnOffset;
  int height;
  const Color2<float>* row;
  float rotation;
  float cosine;
  float sine;
  std::shared_ptr<GeometryErrorTable> table;
  Vector2F ratios;
};

}  // namespace LFE
