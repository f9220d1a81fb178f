#pragma once

#include <cstdint>
#include <vector>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

// The colour of one mosaic cell; also the index of per-channel tables such as
// the white-balance multipliers.
enum ColorMosaicChannel : std::int32_t {
  MosaicRed = 0,
  MosaicGreen = 1,
  MosaicBlue = 2,
};

// A Bayer cell, telling the green of a red row from the green of a blue row.
enum BayerMosaicChannel : std::int32_t {
  BayerRed = 0,
  BayerGreenRed = 1,
  BayerBlue = 2,
  BayerGreenBlue = 3,
};

// The repeating colour-filter tile of a sensor. Width and height are powers
// of two, so a sensor pixel maps into the tile with two masks. Cells are kept
// row by row: entry x + y * width is cell (x, y). Immutable after
// construction; copies are deep.
class ColorMosaicPattern {
 public:
  // The empty pattern: sizes and masks 0, no cells.
  ColorMosaicPattern() = default;

  // Raises "Invalid color value (0007)" unless width and height are powers of
  // two of at least 1 and both lists hold width * height cells.
  ColorMosaicPattern(int width, int height, const std::vector<ColorMosaicChannel>& channels,
                     const std::vector<BayerMosaicChannel>& bayerChannels);

  // The 2 x 2 tiles red-green-green-blue and blue-green-green-red.
  static ColorMosaicPattern RGGB();
  static ColorMosaicPattern BGGR();

  int Width() const { return width; }
  int Height() const { return height; }
  int MaskX() const { return maskX; }
  int MaskY() const { return maskY; }

  // Cell (x, y) of the tile; the caller passes 0 <= x < Width() and
  // 0 <= y < Height() (the colour mosaic masks first). Unchecked.
  ColorMosaicChannel ColorChannel(int x, int y) const { return channels[static_cast<std::size_t>(x + y * width)]; }
  BayerMosaicChannel BayerChannel(int x, int y) const { return bayerChannels[static_cast<std::size_t>(x + y * width)]; }

  // How many cells of the tile carry this colour.
  int Count(const ColorMosaicChannel& channel) const;

  // Equal sizes and equal cell lists.
  friend bool operator==(const ColorMosaicPattern&, const ColorMosaicPattern&) = default;

 private:
  int width = 0;
  int height = 0;
  int maskX = 0;
  int maskY = 0;
  std::vector<ColorMosaicChannel> channels;
  std::vector<BayerMosaicChannel> bayerChannels;
};

// A mosaic tile placed on the sensor: (x0, y0) is the tile cell of sensor
// pixel (0, 0). Const operations may run on any number of threads.
class ColorMosaic : public virtual ICloneable {
 public:
  ColorMosaic(const ColorMosaicPattern& pattern, int x0, int y0);
  ColorMosaic(const ColorMosaic&) = default;
  ColorMosaic& operator=(const ColorMosaic&) = default;
  ~ColorMosaic() override;

  ColorMosaic* Clone() const override;

  // The colour of sensor pixel (x, y), negative coordinates included: the
  // masks take the remainder modulo the power-of-two tile size.
  ColorMosaicChannel ColorChannel(int x, int y) const {
    return m_pattern.ColorChannel((x + m_x0) & m_pattern.MaskX(), (y + m_y0) & m_pattern.MaskY());
  }
  BayerMosaicChannel BayerChannel(int x, int y) const {
    return m_pattern.BayerChannel((x + m_x0) & m_pattern.MaskX(), (y + m_y0) & m_pattern.MaskY());
  }

  int Count(const ColorMosaicChannel& channel) const { return m_pattern.Count(channel); }
  Point2I PatternIndex00() const { return Point2I(m_x0, m_y0); }
  const ColorMosaicPattern& Pattern() const { return m_pattern; }

 private:
  ColorMosaicPattern m_pattern;
  int m_x0;
  int m_y0;
};

}  // namespace LFE
