#pragma once

// Generated pictures through the raw pipeline, for its tests: the synthetic
// camera's raw buffer and metadata, decoded the way the processing client
// decodes them, and a calibration supplier that serves what a test plants.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE::RawTest {

// One generated picture: its metadata, raw buffer and the generator's
// files (STEM.*).
struct GeneratedPicture {
  std::shared_ptr<Metadata> metadata;
  std::vector<unsigned char> raw;
  std::string stem;
};

// A width x height picture with the given generator options, made once per
// argument list.
inline const GeneratedPicture& Generated(int width, int height, const std::vector<std::string>& options) {
  static std::map<std::vector<std::string>, GeneratedPicture> cache;
  std::vector<std::string> key = options;
  key.push_back(std::to_string(width) + "x" + std::to_string(height));
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  static TempFolder folder;
  const std::string stem = (folder.Path() / ("picture" + std::to_string(cache.size()))).string();
  std::vector<std::string> arguments = {"picture", stem, "--width", std::to_string(width), "--height",
                                        std::to_string(height)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  Generate(arguments);
  GeneratedPicture p;
  p.metadata = std::make_shared<Metadata>(ReadFile(stem + ".json").c_str());
  const std::string bytes = ReadFile(stem + ".raw");
  p.raw.assign(bytes.begin(), bytes.end());
  p.stem = stem;
  return cache.emplace(key, std::move(p)).first->second;
}

// The raw light field of a buffer and its output light field, over the
// 16-bit metadata copy that unpacking returns, as the processing client
// makes them.
struct PipelineFields {
  std::shared_ptr<Metadata> metadata;
  std::unique_ptr<HexLightfield<Color1<float>>> raw;
  std::unique_ptr<HexLightfield<Color4<float>>> output;
};

inline PipelineFields Decode(const std::vector<unsigned char>& buffer, Metadata& metadata, ThreadPool* pool = nullptr) {
  ThreadStatusBoolPtr never(nullptr);
  auto decoded = DecodeRaw<Color1<float>>(buffer.data(), static_cast<std::int64_t>(buffer.size()), metadata, pool,
                                          never);
  PipelineFields f;
  f.metadata = std::shared_ptr<Metadata>(std::move(decoded.second));
  f.raw = std::make_unique<HexLightfield<Color1<float>>>(f.metadata, decoded.first.release());
  f.output = std::make_unique<HexLightfield<Color4<float>>>(f.metadata);
  return f;
}

// Per colour channel, the values of the pixels within `radius` pitches of
// their disk centre and `border` pixels from the image's edges (less those
// that `skip` names): a mosaic's samples, or a light field's colour over its
// weight (the influence scales both alike).
struct ChannelValues {
  std::vector<float> values[3];

  double Mean(int k) const {
    double sum = 0.0;
    for (float v : values[k]) sum += v;
    return sum / static_cast<double>(values[k].size());
  }
  // The largest deviation from the mean, relative to it.
  double Worst(int k) const {
    const double mean = Mean(k);
    double worst = 0.0;
    for (float v : values[k]) worst = std::max(worst, std::fabs(v / mean - 1.0));
    return worst;
  }
};

template <class T, class Value>
ChannelValues InsideDisks(const HexLightfield<T>& lf, float radius, int border,
                          const std::function<bool(int, int)>& skip, const Value& value) {
  ChannelValues out;
  for (int y = border; y < lf.Img().Height() - border; ++y) {
    for (int x = border; x < lf.Img().Width() - border; ++x) {
      const SensorAlignedLightfieldPoint q = lf.Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
      if (std::hypot(q.u, q.v) <= radius && !(skip && skip(x, y))) value(x, y, out);
    }
  }
  return out;
}

inline ChannelValues MosaicInsideDisks(const HexLightfield<Color1<float>>& lf, float radius, int border,
                                       const std::function<bool(int, int)>& skip = {}) {
  const ColorMosaic& mosaic = lf.GetMetadata().GetRawInfo().colorMosaic;
  return InsideDisks(lf, radius, border, skip, [&](int x, int y, ChannelValues& out) {
    out.values[mosaic.ColorChannel(x, y)].push_back(lf.Img()(x, y).v);
  });
}

inline ChannelValues ColourInsideDisks(const HexLightfield<Color4<float>>& lf, float radius, int border,
                                       const std::function<bool(int, int)>& skip = {}) {
  return InsideDisks(lf, radius, border, skip, [&](int x, int y, ChannelValues& out) {
    const Color4<float>& p = lf.Img()(x, y);
    for (int k = 0; k < 3; ++k) out.values[k].push_back(p[k] / p[3]);
  });
}

// Serves what a test plants: hot pixels, a dark frame, and modulation frames
// with their lens settings and geometry tables (none unless planted; the
// lists are indexed alike).
class PlantedCalibration : public CalibrationDataManager {
 public:
  std::vector<Point2I> hotPixels;
  std::shared_ptr<Image<Color1<unsigned short>>> darkFrame;
  std::vector<float> zoom;
  std::vector<float> focus;
  std::vector<float> exposure;
  std::vector<float> blackLevel;
  std::vector<std::shared_ptr<Image<Color1<unsigned short>>>> modulationImages;
  std::vector<std::shared_ptr<GeometryErrorTable>> geometryTables;

  void Initialize(Metadata&, const IThreadStatus&) override {}
  bool HasDemodulationData() const override { return !zoom.empty(); }
  std::vector<float> GetModulationZoom() const override { return zoom; }
  std::vector<float> GetModulationFocus() const override { return focus; }
  std::vector<float> GetModulationExposure() const override { return exposure; }
  std::vector<float> GetModulationBlackLevel() const override { return blackLevel; }
  std::shared_ptr<Image<Color1<unsigned short>>> GetModulationImage(int index, ThreadPool*,
                                                                    const IThreadStatus&) const override {
    return Planted(modulationImages, index);
  }
  std::shared_ptr<GeometryErrorTable> GetGeometryCorrectionTable(int index, ThreadPool*,
                                                                 const IThreadStatus&) const override {
    return Planted(geometryTables, index);
  }
  std::shared_ptr<Image<Color1<unsigned short>>> GetDarkFrame(const IThreadStatus&) const override {
    return darkFrame;
  }
  std::vector<Point2I> GetHotPixelList(const IThreadStatus&) const override { return hotPixels; }

 private:
  template <class T>
  static std::shared_ptr<T> Planted(const std::vector<std::shared_ptr<T>>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                        : nullptr;
  }
};

// Counts its polls and cancels at the n-th (never with n = 0).
class CancelAfter : public IThreadStatus {
 public:
  explicit CancelAfter(long n) : n(n) {}
  void CheckCanceled() const override {
    if (++polls == n) throw CancelException();
  }
  mutable long polls = 0;
  long n;
};

}  // namespace LFE::RawTest
