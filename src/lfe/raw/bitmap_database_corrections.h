#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

// What the bitmap compensation of the calibration-database demodulation
// learns from one picture: how the picture's own brightness relates to the
// modulation its gains expect. The picture (the float raw light field before
// demodulation) is summed per colour over blocks of 8 x 8 pixels into block
// means (red and blue over their 16 pixels, green over its 32), and those
// are smoothed (Gaussian of 1.5 blocks). Every pixel then has a brightness
// d, its block's smoothed mean of its own colour, and two ratios: its
// expected relative modulation 1 / gain and its measured relative brightness
// o / d. For each colour a table of 30 x 30 cells over d x 30 (rows) and
// (1 / gain) x 8.571428 (columns, so that 30 cells reach the outlier limit
// of 3.5 channel means) gathers both ratios with bilinear weights; each cell
// is then divided by its gathered brightness (at least 1e-7), so that its
// first value is the factor that brings the gains of such pixels in line
// with what the picture shows.
//
// A pixel whose ratios are not finite numbers (a gain of 0, a block without
// light) neither adds to the tables nor is corrected. Cells outside the
// tables are clamped to their edges. An image narrower or lower than one
// block has no blocks: the tables stay 0 and nothing is corrected.
//
// Rows go in bands of 256 on the pool (inline without one); each band
// gathers into its own tables, added in band order, so the result does not
// depend on the pool. The status is polled once per row of every pass.
class BitmapCompensationTables {
 public:
  static constexpr int kCells = 30;

  // Measures the tables on `image` with the gains `bitmap` (same size,
  // std::invalid_argument otherwise) under the picture's mosaic.
  BitmapCompensationTables(const Image<Color1<float>>& image, const Image<Color1<float>>& bitmap,
                           const ColorMosaic& mosaic, ThreadPool* pool, IThreadStatus& status);

  // The cell at (brightness row, modulation column) of a colour, after the
  // division: (factor, gathered brightness over itself).
  Color2<float> Cell(ColorMosaicChannel colour, int row, int column) const;

  // Multiplies every gain of `bitmap` by the bilinear interpolation of the
  // factors of its four cells, found as when measuring; `image` and
  // `bitmap` are the ones the tables were measured on. A product that is not
  // a finite number leaves the gain as it was.
  void Apply(const Image<Color1<float>>& image, Image<Color1<float>>& bitmap, ThreadPool* pool,
             IThreadStatus& status) const;

 private:
  ColorMosaic mosaic;
  Image<Color4<float>> blocks;       // smoothed block means: red, green, blue, 0
  std::vector<Color2<float>> cells;  // colour, row, column
};

}  // namespace LFE
