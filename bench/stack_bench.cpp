#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer.h"
#include "turbojpeg_peer.h"
#include "json/json.h"
#include "lfe/filters/h264.h"
#include "lfe/foundation/configuration.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_image_traits.h"
#include "util/log.h"

// Stored stacks of 1080 x 1080 images against their codecs alone: a block's
// Save and Load against the H.264 encoder and decoder of the same frames, an
// image array's against TurboJPEG at the same quality, and the float
// conversion to QImage against OpenCV's conversion to 8 bits plus a channel
// swap. One thread; peers timed in the same iterations (peer.h), medians of
// repetitions.

namespace {

namespace fs = std::filesystem;
using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

constexpr int kSide = 1080;
constexpr int kBlockFrames = 35;
constexpr int kArrayImages = 12;
constexpr int kQuality = 80;

QImage Picture(int phase) {
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  const double cx = kSide * (0.3 + 0.01 * phase);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      const double blob = std::exp(-((x - cx) * (x - cx) + (y - 540.0) * (y - 540.0)) / (2.0 * 150 * 150));
      const double ripple = 20 * std::sin(x * 0.05 + phase * 0.2) * std::cos(y * 0.03);
      row[x] = qRgb(static_cast<int>(std::clamp(60 + 120.0 * x / kSide + 60 * blob + ripple, 0.0, 255.0)),
                    static_cast<int>(std::clamp(50 + 100.0 * y / kSide + 80 * blob, 0.0, 255.0)),
                    static_cast<int>(std::clamp(180 - 45.0 * (x + y) / kSide - ripple, 0.0, 255.0)));
    }
  }
  return image;
}

LFEIO::QRefocusStack Stack(int count) {
  LFEIO::QRefocusStack stack(kSide, kSide, 0.0f, kQuality);
  stack.depthImage = std::make_shared<LFE::Image<LFE::Color1<float>>>(kSide, kSide);
  for (int y = 0; y < kSide; ++y) std::fill_n(stack.depthImage->Row(y), kSide, LFE::Color1<float>(0.5f));
  for (int i = 0; i < count; ++i) stack.images.emplace_back(0.25f * i - 4.0f, Picture(i));
  return stack;
}

fs::path Scratch(const char* name) {
  return fs::temp_directory_path() / ("kelvo-stack-bench-" + std::to_string(getpid()) + "-" + name);
}

// A container with an empty master that is never committed: Save's work only.
void SaveInMemory(const LFEIO::QRefocusStack& stack, bool useBlock) {
  LFEIO::Lfp lfp(Scratch("unsaved.lfp"));
  lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
  stack.Save(lfp, useBlock);
  benchmark::DoNotOptimize(lfp.Pending().data());
}

fs::path SaveToFile(const LFEIO::QRefocusStack& stack, bool useBlock, const char* name) {
  const fs::path path = Scratch(name);
  LFEIO::Lfp lfp(path);
  lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
  stack.Save(lfp, useBlock);
  lfp.Commit();
  return path;
}

void LoadOrThrow(const fs::path& path, std::size_t images) {
  const auto loaded = LFEIO::QRefocusStack::Load(path.wstring(), -1, nullptr);
  if (!loaded || loaded->images.size() != images) throw std::runtime_error("stack not loaded");
}

std::vector<std::shared_ptr<Rgb8>> EngineFrames(const LFEIO::QRefocusStack& stack) {
  std::vector<std::shared_ptr<Rgb8>> frames;
  for (const auto& [lambda, image] : stack.images) frames.push_back(LFEIO::ToLfeImage(image));
  return frames;
}

void BM_StackSaveBlock_VsH264Encode(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kBlockFrames);
  const auto frames = EngineFrames(stack);
  const int quality = LFE::Configuration::GetDefaultConfiguration().StackVideoQuality;
  TimeAgainstPeer(
      state, 1.15, [&] { SaveInMemory(stack, true); },
      [&] { benchmark::DoNotOptimize(LFE::H264::Encode(frames, quality)); });
}
BENCHMARK(BM_StackSaveBlock_VsH264Encode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_StackLoadBlock_VsH264Decode(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kBlockFrames);
  const fs::path path = SaveToFile(stack, true, "block.lfp");
  const std::vector<char> stream =
      LFE::H264::Encode(EngineFrames(stack), LFE::Configuration::GetDefaultConfiguration().StackVideoQuality);
  TimeAgainstPeer(
      state, 1.2, [&] { LoadOrThrow(path, kBlockFrames); },
      [&] {
        std::vector<std::shared_ptr<Rgb8>> images;
        LFE::H264::Decode(stream.data(), static_cast<int>(stream.size()), images);
        if (images.size() != kBlockFrames) throw std::runtime_error("frames lost");
      });
  fs::remove(path);
}
BENCHMARK(BM_StackLoadBlock_VsH264Decode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peer reads the same ARGB32 pixels the stack holds, 4:2:0 as the
// image writer does.
std::vector<std::vector<unsigned char>> TurboEncodeAll(const TjHandle& tj, const LFEIO::QRefocusStack& stack) {
  std::vector<std::vector<unsigned char>> streams;
  for (const auto& [lambda, image] : stack.images) {
    TjStream out;
    TurboCompress(tj, image.constBits(), kSide, static_cast<int>(image.bytesPerLine()), kSide, TJPF_BGRX, kQuality,
                  out);
    streams.emplace_back(out.data, out.data + out.size);
  }
  return streams;
}

void BM_StackSaveArray_VsTurboJpeg(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kArrayImages);
  const TjHandle tj(tjInitCompress());
  TimeAgainstPeer(
      state, 1.5, [&] { SaveInMemory(stack, false); },
      [&] { benchmark::DoNotOptimize(TurboEncodeAll(tj, stack)); });
}
BENCHMARK(BM_StackSaveArray_VsTurboJpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_StackLoadArray_VsTurboJpeg(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kArrayImages);
  const fs::path path = SaveToFile(stack, false, "array.lfp");
  const TjHandle encoder(tjInitCompress());
  const auto streams = TurboEncodeAll(encoder, stack);
  const TjHandle tj(tjInitDecompress());
  std::vector<unsigned char> pixels(4u * kSide * kSide);
  TimeAgainstPeer(
      state, 1.5, [&] { LoadOrThrow(path, kArrayImages); },
      [&] {
        for (const auto& s : streams) {
          TurboDecompress(tj, s.data(), s.size(), pixels.data(), kSide, 4 * kSide, kSide, TJPF_BGRX);
          benchmark::ClobberMemory();
        }
      });
  fs::remove(path);
}
BENCHMARK(BM_StackLoadArray_VsTurboJpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ToQImageFloat_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  LFE::Image<LFE::Color4<float>> image(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      image(x, y) = LFE::Color4<float>(x / float(kSide), y / float(kSide), 0.5f * (x + y) / kSide, 1.0f);
    }
  }
  const cv::Mat source(kSide, kSide, CV_32FC4, image.Row(0));
  cv::Mat bytes;
  cv::Mat swapped;
  TimeAgainstPeer(
      state, 1.5, static_cast<double>(kSide) * kSide * 16, [] {},
      [&] { benchmark::DoNotOptimize(LFEIO::ToQImage(image).constBits()); },
      [&] {
        source.convertTo(bytes, CV_8UC4, 255.0);
        cv::cvtColor(bytes, swapped, cv::COLOR_RGBA2BGRA);
        benchmark::DoNotOptimize(swapped.data);
      });
}
BENCHMARK(BM_ToQImageFloat_VsOpenCv)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
