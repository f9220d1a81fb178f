#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class GeometryErrorTable;
class HexLightfieldGeometry;
class IThreadStatus;
class ThreadPool;
struct RawInfo;

// Measures, region by region, how far the real microlens disks of a camera
// lie from where its geometry puts them, from one flat-field calibration
// frame. Every green pixel is walked through the geometry and pooled into
// the average disk image of its coarse region (a hexagonal cell of the
// sensor); these average disks are drawn side by side on an aggregation
// raster, their centroids measured from the centre outwards, optionally
// refined so that the outline between neighbouring disks runs through the
// darkest part (minimal ghosting), and the shifts resampled into a square
// table of (dx, dy) in disk pitches, optionally replaced by its
// least-squares cubic.
//
// The object holds only settings: a run keeps everything in locals, so one
// object may serve any number of runs, one thread each.
class ComputeGeometryErrorTableHexBasis : public Configuration {
 public:
  // Both refinements on.
  ComputeGeometryErrorTableHexBasis() : ComputeGeometryErrorTableHexBasis(true, true) {}
  ComputeGeometryErrorTableHexBasis(bool ghostingAdjustment, bool polynomialSmoothing)
      : ghostingAdjustment(ghostingAdjustment), polynomialSmoothing(polynomialSmoothing) {}
  ComputeGeometryErrorTableHexBasis(const ComputeGeometryErrorTableHexBasis&) = default;
  ComputeGeometryErrorTableHexBasis& operator=(const ComputeGeometryErrorTableHexBasis&) = default;
  ~ComputeGeometryErrorTableHexBasis() override = default;

  // The table of the calibration frame `image` (sensor resolution) under
  // `geometry`, ceil(1 / cellSize) cells square; cellSize is a table cell's
  // side in normalized sensor units, sampleSize the aggregation raster's
  // spacing in disk pitches (the system uses 0.05 and 0.025). Null when
  // geometry correction is off in this object's configuration. Regions
  // whose disks cannot be measured read (0, 0); if the centre region fails,
  // every entry is (0, 0) (before the cubic fit, which then keeps them 0).
  // Raises "Invalid lightfield (0125)" for a disk array turned by 60 degrees
  // or more, std::invalid_argument for sizes that are not positive or give a
  // raster beyond 16384 pixels a side, and CancelException (polled once per
  // row) when cancelled. With a pool the pooling of the frame and the
  // ghosting search share their work with it (ShareWithPool: none of the
  // pool's tasks is held) and give the table of one thread bit for bit.
  std::shared_ptr<GeometryErrorTable> operator()(const Image<Color1<float>>& image,
                                                 const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                                 IThreadStatus& status, float cellSize, float sampleSize,
                                                 ThreadPool* pool = nullptr) const;

 protected:
  // The steps of a run, over its working data: the cell grid Q (per hex
  // cell (du, dv, state, 0), state 1 measured and -1 not, cell (i, j) at
  // pixel (i - x0, j - y0)), the aggregation raster R (channel 0 the pooled
  // value sums, channel 1 the pooled weights) with its centre c, and the
  // raster scales (sx, sy, su, sv): a hex cell (i, j) shifted by (du, dv)
  // pitches lies at (c.x + (i + j / 2) sx + du su, c.y + j sy + dv sv).

  // Hex coordinates of a normalized sensor position: ((x - y / 2) h, y h).
  static Point2F convertSquareToHex(const Point2F& p, float h);
  // The raster position of hex cell (i, j) shifted by (du, dv).
  static Point2F convertToAggregationRaster(int i, int j, float du, float dv, const Point2F& c, float sx, float sy,
                                            float su, float sv);
  // The contrast image: pooled means normalised to a largest value of 1,
  // then three rounds of squaring and rescaling by the 99th percentile, the
  // first two followed by a 5-pixel box filter. Only channel 0 is meant.
  // False (the image all 0) when no pooled mean is positive.
  bool createErodedImage(const Image<Color2<float>>& raster, Image<Color2<float>>& contrast,
                         IThreadStatus& status) const;
  // The centroid offset (du, dv) in pitches of the pooled disk of cell
  // (i, j) around the guess q, or false when its window leaves the raster,
  // its pooled weight is below minWeight or its mask holds no contrast.
  bool calculateDiskUVOffset(int i, int j, const Point2F& q, const Image<Color2<float>>& raster,
                             const Image<Color2<float>>& contrast, const Point2F& c, float sx, float sy, float su,
                             float sv, float minWeight, Point2F& offset) const;
  // Measures the neighbours of (i, j) outwards from the centre cell, depth
  // first, each guessed from the shift of the cell it is reached from.
  void calculateDiskUVOffsetsRecursive(int i, int j, Image<Color4<float>>& grid, int x0, int y0,
                                       const Image<Color2<float>>& raster, const Image<Color2<float>>& contrast,
                                       const Point2F& c, float sx, float sy, float su, float sv,
                                       float minWeight) const;

  // Moves every measured cell's offset so that its hexagon outline runs
  // through the darkest part of the raster: a search of 0.1 pitch in whole
  // raster pixels, then half pixels around the best; cells without six
  // measured neighbours take the mean adjustment of their adjusted
  // neighbours. Changes only the offsets of Q.
  void performMinimalGhostingAdjustment(Image<Color4<float>>& grid, int x0, int y0, const Point2F& c,
                                        const Image<Color2<float>>& raster, float sx, float sy, float su, float sv,
                                        ThreadPool* pool = nullptr) const;
  // The six corners of the hexagon of cell (i, j): corner k is the mean of
  // the measured centres of the cell and its neighbours k and k + 1, the
  // neighbours in the order (i, j - 1), (i + 1, j - 1), (i + 1, j),
  // (i, j + 1), (i - 1, j + 1), (i - 1, j).
  static std::vector<Point2F> calculatePixelCornerLocations(int i, int j, const Image<Color4<float>>& grid, int x0,
                                                            int y0, const Point2F& c, float sx, float sy, float su,
                                                            float sv);
  // The mean of the measured centres of the listed cells.
  static Point2F calculatePixelCornerLocation(const std::vector<Point2I>& cells, const Image<Color4<float>>& grid,
                                              int x0, int y0, const Point2F& c, float sx, float sy, float su,
                                              float sv);
  // The pooled mean brightness along the closed polygon: 100 bilinear
  // samples per edge of both raster channels, the first sum over the
  // second; samples outside the raster count for nothing (an outline
  // entirely outside scores NaN).
  static float computeEdgeIntensityScore(const std::vector<Point2F>& polygon, const Image<Color2<float>>& raster);

 private:
  bool ghostingAdjustment;
  bool polynomialSmoothing;
};

}  // namespace LFE
