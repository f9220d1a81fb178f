#pragma once

// White-field frames of the synthetic test camera as light fields, for the
// demodulation and geometry-table tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE::RawTest {

// One generated white-field frame: its metadata, the sensor codes as a
// 16-bit image and as floats with the black level removed and the white
// level scaled to 1 (what demodulation receives from the raw pipeline),
// and the generator's truth file.
struct FlatField {
  std::shared_ptr<Metadata> metadata;
  Image<Color1<unsigned short>> codes{0, 0};
  Image<Color1<float>> signal{0, 0};
  std::string truth;
};

// Generates (once per argument list) a white field at level 0.7 on a
// width x height sensor with the given extra generator options.
inline const FlatField& GeneratedFlatField(int width, int height, const std::vector<std::string>& options) {
  static std::map<std::vector<std::string>, FlatField> cache;
  std::vector<std::string> key = options;
  key.push_back(std::to_string(width) + "x" + std::to_string(height));
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  static TempFolder folder;
  const std::filesystem::path stem = folder.Path() / ("flat" + std::to_string(cache.size()));
  std::vector<std::string> arguments = {"picture",  stem.string(),         "--frame", "modulation",
                                        "--level",  "0.7",                 "--width", std::to_string(width),
                                        "--height", std::to_string(height)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  Generate(arguments);
  FlatField f;
  f.metadata = std::make_shared<Metadata>(ReadFile(stem.string() + ".json").c_str());
  f.truth = ReadFile(stem.string() + ".truth.json");
  const std::vector<std::uint16_t> codes = ReadRaster<std::uint16_t>(stem.string() + ".codes.u16");
  f.codes = Image<Color1<unsigned short>>(width, height);
  f.signal = Image<Color1<float>>(width, height);
  // 12-bit codes with the camera's default levels: black 168, white 4095.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint16_t c = codes[static_cast<std::size_t>(y) * width + x];
      f.codes(x, y) = Color1<unsigned short>(c);
      f.signal(x, y) = Color1<float>((static_cast<float>(c) - 168.0f) / (4095.0f - 168.0f));
    }
  }
  return cache.emplace(key, std::move(f)).first->second;
}

}  // namespace LFE::RawTest
