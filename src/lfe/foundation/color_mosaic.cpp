/*
 * Checks and stores a repeating colour-filter tile, supplies the two built-in 2 x 2 tiles and
 * places a tile on the sensor by an offset. The constructor validates sizes and lists before it
 * stores anything, so the unchecked, mask-based lookups of the header can rely on them.
 */
#include "lfe/foundation/color_mosaic.h"

#include <algorithm>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {
namespace {

// Clearing the lowest set bit leaves 0 for a power of two: 4 & 3 is 0, but 6 & 5 is 4. Testing v
// >= 1 first also keeps v - 1 from overflowing at the smallest int.
bool IsPowerOfTwo(int v) { return v >= 1 && (v & (v - 1)) == 0; }

}  // namespace

ColorMosaicPattern::ColorMosaicPattern(int width, int height, const std::vector<ColorMosaicChannel>& channels,
                                       const std::vector<BayerMosaicChannel>& bayerChannels) {
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) Throw(Msg::kInvalidColorValue0007);
  // Lists of another length would let ColorChannel read past their end.
  const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (channels.size() != cells || bayerChannels.size() != cells) Throw(Msg::kInvalidColorValue0007);
  this->width = width;
  this->height = height;
  this->channels = channels;
  this->bayerChannels = bayerChannels;
  // Width 4 gives mask 3, and -1 & 3 is 3, the remainder a negative coordinate needs.
  maskX = width - 1;
  maskY = height - 1;
}

ColorMosaicPattern ColorMosaicPattern::RGGB() {
  return ColorMosaicPattern(2, 2, {MosaicRed, MosaicGreen, MosaicGreen, MosaicBlue},
                            {BayerRed, BayerGreenRed, BayerGreenBlue, BayerBlue});
}

ColorMosaicPattern ColorMosaicPattern::BGGR() {
  return ColorMosaicPattern(2, 2, {MosaicBlue, MosaicGreen, MosaicGreen, MosaicRed},
                            {BayerBlue, BayerGreenBlue, BayerGreenRed, BayerRed});
}

int ColorMosaicPattern::Count(const ColorMosaicChannel& channel) const {
  return static_cast<int>(std::count(channels.begin(), channels.end(), channel));
}

ColorMosaic::ColorMosaic(const ColorMosaicPattern& pattern, int x0, int y0) : m_pattern(pattern), m_x0(x0), m_y0(y0) {}

ColorMosaic::~ColorMosaic() = default;

ColorMosaic* ColorMosaic::Clone() const { return new ColorMosaic(m_pattern, m_x0, m_y0); }

}  // namespace LFE
