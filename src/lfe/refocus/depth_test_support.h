#pragma once

// Fixtures of the depth tests: an estimation object over a made-up disk
// lattice whose settings a test may replace, raw float files, and the numpy
// reference script beside the tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/refocus/depth_map_algorithm.h"

namespace LFE::DepthTest {

inline const RawInfo& SomeRawInfo() {
  static const RawInfo info(WhiteBalance(std::vector<float>{2.0f, 1.0f, 1.5f}, 2688, 65535),
                            ColorMosaic(ColorMosaicPattern::RGGB(), 1, 0), ColorspaceTransformation::Identity(),
                            RawBufferLayout(12, false, 0), 1.0f, 0.0f, 0.0f);
  return info;
}

// A lattice of disks 10 pixels apart on a sensor of `sensor` pixels; its
// lambda at infinity is 28.5, so the default range is -20 .. 30.
inline HexDiskArrayModel Lattice(SizeI sensor = SizeI(200, 100)) {
  return HexDiskArrayModel(2.0f, SizeF(10.0f, 10.0f), Point2F(5.0f, 5.0f), Vector2F(10.0f, 0.0f),
                           Vector2F(5.0f, 8.660254f), 0.0f, sensor);
}

// The estimation with its protected steps and settings open to the tests.
class Algorithm : public DepthMapAlgorithm {
 public:
  explicit Algorithm(SizeI sensor = SizeI(200, 100))
      : DepthMapAlgorithm(Lattice(sensor), LightfieldLogic(Lattice(sensor), 2.0f, 100, 28.5f), SomeRawInfo()) {}
  explicit Algorithm(const ConfigurationParameters& parameters, SizeI sensor = SizeI(200, 100)) : Algorithm(sensor) {
    CopySettings(parameters);
  }
  using DepthMapAlgorithm::analysisLambdas;
  using DepthMapAlgorithm::analysisSize;
  using DepthMapAlgorithm::createDataCostVolume;
  using DepthMapAlgorithm::edgeConfidenceFactor;
  using DepthMapAlgorithm::edgeThreshold;
  using DepthMapAlgorithm::edgeWeight;
  using DepthMapAlgorithm::edgeAdaptive;
  using DepthMapAlgorithm::iterations;
  using DepthMapAlgorithm::subApertures;
};

// A folder of its own under the system's temporary folder, removed afterwards.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

template <class T>
void Write(const std::filesystem::path& file, const std::vector<T>& values) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

inline std::vector<float> ReadFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> values;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the reference script; false (with a test failure) when it fails.
inline bool Reference(const std::string& command, const std::filesystem::path& folder,
                      const std::vector<double>& numbers) {
  std::string line = std::string(KELVO_PYTHON3) + " " + KELVO_REFOCUS_TEST_DIR + "/depth_reference.py " + command +
                     " " + folder.string();
  char buffer[64];
  for (double n : numbers) {
    std::snprintf(buffer, sizeof buffer, " %.9g", n);
    line += buffer;
  }
  const int rc = std::system(line.c_str());
  EXPECT_EQ(rc, 0) << line;
  return rc == 0;
}

}  // namespace LFE::DepthTest

namespace LFE::DepthTest {

// A state over w x h pixels with the nine standard positions, `lambdas`, and
// views with a different colour in every pixel and view; pixels with
// bright(x, y) true are near white in every view, pixels with flat(x, y)
// true the same grey in every view. The centre and guide images are copies
// of the last view.
template <class Bright, class Flat>
std::unique_ptr<DepthMapState> ViewState(int w, int h, const std::vector<float>& lambdas,
                                         const std::vector<Vector2F>& positions, Bright bright, Flat flat) {
  auto state = std::make_unique<DepthMapState>(w, h, lambdas, positions);
  for (int m = 0; m < 9; ++m) {
    Image<Color4<float>>& view = (*state->subApertureImages)[m];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float t = static_cast<float>((x * 7 + y * 13 + m * 5) % 17) / 17.0f;
        view(x, y) = bright(x, y)  ? Color4<float>(0.95f, 0.97f, 0.99f, 1.0f)
                     : flat(x, y) ? Color4<float>(0.3f, 0.3f, 0.3f, 1.0f)
                                  : Color4<float>(t, 0.5f * t + 0.1f, 1.0f - t, 1.0f);
      }
    }
  }
  const ThreadStatusBoolPtr never(nullptr);
  (*state->subApertureImages)[8].CopyTo(RectangleI(0, 0, w, h), *state->centerSubAperture, RectangleI(0, 0, w, h),
                                        never);
  (*state->subApertureImages)[8].CopyTo(RectangleI(0, 0, w, h), *state->guideImage, RectangleI(0, 0, w, h), never);
  return state;
}

}  // namespace LFE::DepthTest
