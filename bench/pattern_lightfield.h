#pragma once

// A full-size (3280 x 3280) four-channel light field of the engine's
// standard camera model, filled with a pattern: for benchmarks whose speed
// does not depend on the content.

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

inline constexpr int kPatternLightfieldSide = 3280;

// One light field for every benchmark of the program (172 MB), made on
// first use.
inline const LFE::HexLightfield<LFE::Color4<float>>& FullSizeLightfield() {
  static const auto* lf = [] {
    constexpr int kSide = kPatternLightfieldSide;
    LFE::RawTest::Picture picture;
    picture.width = kSide;
    picture.height = kSide;
    LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture);
    LFE::RawTest::Set(fields, "frame.metadata.devices.mla.rotation", "0.0012");
    auto metadata = std::make_shared<LFE::Metadata>(LFE::RawTest::ToJson(fields).c_str());
    auto* field = new LFE::HexLightfield<LFE::Color4<float>>(metadata);
    LFE::Image<LFE::Color4<float>>& image = field->Img();
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        image(x, y) = LFE::Color4<float>(static_cast<float>((x * 7 + y * 3) % 11) / 10.0f,
                                         static_cast<float>((x * 5 + y * 11) % 13) / 12.0f,
                                         static_cast<float>((x + y * 2) % 7) / 6.0f, 1.0f);
      }
    }
    return field;
  }();
  return *lf;
}
