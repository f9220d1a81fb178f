#pragma once

#include <stdexcept>
#include <cstdint>
#include <vector>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"

namespace LFE {

// The white balance of a raw picture: one gain per ColorMosaicChannel, the
// black and white levels of the raw values (the 16-bit scale when built from
// picture metadata) and the white point of the scene illuminant. A value
// object; const operations may run on any number of threads.
class WhiteBalance : public virtual ICloneable {
 public:
  // With normalise, the illuminant's first three channels are divided by the
  // largest of them (its fourth channel is kept); without, all four are kept.
  WhiteBalance(const std::vector<float>& multipliers, const Color4<float>& illuminant, int black, int rangeMax,
               bool normalise);
  // Multipliers g[k] / m for k = 0, 1, 2, m the smallest of the first three
  // integer gains. Raises std::invalid_argument for fewer than three gains.
  WhiteBalance(const std::vector<int>& gains, const Color4<float>& illuminant, int black, int rangeMax, bool normalise);
  // The illuminant (1, 1, 1, 1).
  WhiteBalance(const std::vector<float>& multipliers, int black, int rangeMax);
  WhiteBalance(const std::vector<int>& gains, int black, int rangeMax);
  WhiteBalance(const WhiteBalance&) = default;
  WhiteBalance& operator=(const WhiteBalance&) = default;
  ~WhiteBalance() override;

  // Multipliers (1, 1, 1), black 0, range maximum 65535, illuminant (1, 1, 1, 1).
  static WhiteBalance Identity();

  WhiteBalance* Clone() const override;

  int Black() const { return black; }
  int RangeMax() const { return rangeMax; }
  // Black / range maximum, computed in float at construction.
  float NormalizedBlack() const { return normalizedBlack; }
  Color4<float> Illuminant() const { return illuminant; }
  std::vector<float> Multipliers() const { return multipliers; }

  // Replaces one multiplier; channel indexes the multipliers. Raises
  // std::out_of_range for a channel that has no multiplier.
  void setGain(int channel, float value) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= multipliers.size()) {
      throw std::out_of_range("white balance channel without a multiplier");
    }
    multipliers[static_cast<std::size_t>(channel)] = value;
  }

  // value * multiplier in float, truncated toward zero and clamped to
  // 0 .. range maximum.
  Color1<unsigned short> Apply(Color1<unsigned short> value, ColorMosaicChannel channel) const {
    const float p = static_cast<float>(value.v) * multipliers[static_cast<std::size_t>(channel)];
    // Clamped before the conversion, which is undefined beyond the int range;
    // for values inside it this equals truncating first. NaN gives 0.
    if (!(p > 0.0f)) return Color1<unsigned short>(0);
    if (p >= static_cast<float>(rangeMax)) return Color1<unsigned short>(static_cast<unsigned short>(rangeMax));
    return Color1<unsigned short>(static_cast<unsigned short>(static_cast<std::int32_t>(p)));
  }
  // multiplier * value, not clamped.
  Color1<float> Apply(Color1<float> value, ColorMosaicChannel channel) const {
    return Color1<float>(multipliers[static_cast<std::size_t>(channel)] * value.v);
  }

 private:
  std::vector<float> multipliers;
  int black;
  float normalizedBlack;
  int rangeMax;
  Color4<float> illuminant;
};

}  // namespace LFE
