/*
 * Measures how long image stacks take to save, load, convert and rewrite, next to a peer doing
 * comparable coding on the same synthetic pictures. The first group calls codec libraries
 * directly: the inputs are prepared up front and two callables are handed to the timing helper,
 * one for the engine and one for the peer. The second group runs the application's own workers
 * against command-line tools, sharing inputs that are built once on first use and fixed file names
 * in one scratch folder. Those benchmarks therefore have to run one after another within a
 * process.
 */
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/filters/h264.h"
#include "lfe/foundation/configuration.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/stack_controller.h"
#include "peer.h"
#include "turbojpeg_peer.h"
#include "util/log.h"

// Stored stacks of 1080 x 1080 images against their codecs alone: a block's
// Save and Load against the H.264 encoder and decoder of the same frames, an
// image array's against TurboJPEG at the same quality, and the float
// conversion to QImage against OpenCV's conversion to 8 bits plus a channel
// swap. One thread; peers timed in the same iterations (peer.h), medians of
// repetitions.

namespace StackBench {

namespace fs = std::filesystem;
using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

// PeerCommand spells this size out as 1080x1080 and Picture centres its blob at row 540, so a new
// value has to be carried over there too.
constexpr int kSide = 1080;
constexpr int kBlockFrames = 35;
constexpr int kArrayImages = 12;
// Given to the stack and to TurboJPEG alike, so that the image-array benchmarks compare equal
// settings.
constexpr int kQuality = 80;

// Draws gradients with a soft blob and a ripple. Each phase step moves the blob by 1% of the
// width, 10.8 pixels, so neighbouring frames are similar but not equal. Phase 0 puts its centre at
// x = 324 and phase 67, the highest used here, at 1047.6, still inside the picture.
QImage Picture(int phase) {
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  const double cx = kSide * (0.3 + 0.01 * phase);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      const double blob = std::exp(-((x - cx) * (x - cx) + (y - 540.0) * (y - 540.0)) / (2.0 * 150 * 150));
      const double ripple = 20 * std::sin(x * 0.05 + phase * 0.2) * std::cos(y * 0.03);
      // The red terms are bounded by 60 + 120 + 60 + 20 = 260, and qRgb keeps only the low eight
      // bits, so a value above 255 would wrap to nearly black without the clamp.
      row[x] = qRgb(static_cast<int>(std::clamp(60 + 120.0 * x / kSide + 60 * blob + ripple, 0.0, 255.0)),
                    static_cast<int>(std::clamp(50 + 100.0 * y / kSide + 80 * blob, 0.0, 255.0)),
                    static_cast<int>(std::clamp(180 - 45.0 * (x + y) / kSide - ripple, 0.0, 255.0)));
    }
  }
  return image;
}

// Builds a stack with a constant depth of 0.5 and images at steps of 0.25 from -4: 35 images end
// at 4.5, 12 images at -1.25.
LFEIO::QRefocusStack Stack(int count) {
  LFEIO::QRefocusStack stack(kSide, kSide, 0.0f, kQuality);
  stack.depthImage = std::make_shared<LFE::Image<LFE::Color1<float>>>(kSide, kSide);
  for (int y = 0; y < kSide; ++y) std::fill_n(stack.depthImage->Row(y), kSide, LFE::Color1<float>(0.5f));
  for (int i = 0; i < count; ++i) stack.images.emplace_back(0.25f * i - 4.0f, Picture(i));
  return stack;
}

// The process id keeps two runs at the same time from overwriting each other's files.
fs::path Scratch(const char* name) {
  return fs::temp_directory_path() / ("kelvo-stack-bench-" + std::to_string(getpid()) + "-" + name);
}

// A container with an empty master that is never committed: Save's work only.
void SaveInMemory(const LFEIO::QRefocusStack& stack, bool useBlock) {
  LFEIO::Lfp lfp(Scratch("unsaved.lfp"));
  lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
  stack.Save(lfp, useBlock);
  // Makes the pending bytes count as used, so the compiler cannot treat the save's result as dead.
  benchmark::DoNotOptimize(lfp.Pending().data());
}

// Commits the container, so that the load benchmarks have a file to read; they delete it after the
// timing.
fs::path SaveToFile(const LFEIO::QRefocusStack& stack, bool useBlock, const char* name) {
  const fs::path path = Scratch(name);
  LFEIO::Lfp lfp(path);
  lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
  stack.Save(lfp, useBlock);
  lfp.Commit();
  return path;
}

// Comparing the count makes an incomplete load fail instead of passing for a fast one.
void LoadOrThrow(const fs::path& path, std::size_t images) {
  const auto loaded = LFEIO::QRefocusStack::Load(path.wstring(), -1, nullptr);
  if (!loaded || loaded->images.size() != images) throw std::runtime_error("stack not loaded");
}

// Converts the images in stack order and drops their lambdas. The codec benchmarks call it before
// the timing starts, so the peer is charged for the codec alone.
std::vector<std::shared_ptr<Rgb8>> EngineFrames(const LFEIO::QRefocusStack& stack) {
  std::vector<std::shared_ptr<Rgb8>> frames;
  for (const auto& [lambda, image] : stack.images) frames.push_back(LFEIO::ToLfeImage(image));
  return frames;
}

void BM_StackSaveBlock_VsH264Encode(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kBlockFrames);
  const auto frames = EngineFrames(stack);
  // The peer encodes at the configured video quality, not at kQuality, which is the stack's image
  // quality.
  const int quality = LFE::Configuration::GetDefaultConfiguration().StackVideoQuality;
  TimeAgainstPeer(
      state, 1.15, [&] { SaveInMemory(stack, true); },
      [&] { benchmark::DoNotOptimize(LFE::H264::Encode(frames, quality)); });
}
// With manual time the library reports the durations handed to it instead of its own clock, which
// would count engine and peer together.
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
  // Encoded from the same pictures and before the timing, so that the peer's passes only decode.
  const std::vector<char> stream =
      LFE::H264::Encode(EngineFrames(stack), LFE::Configuration::GetDefaultConfiguration().StackVideoQuality);
  TimeAgainstPeer(
      state, 1.2, [&] { LoadOrThrow(path, kBlockFrames); },
      [&] {
        // A new vector for each pass, so the count below covers this decode alone.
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
    // A 32-bit ARGB pixel lies in little-endian memory as blue, green, red, alpha, which is what
    // BGRX reads while ignoring the alpha. The stride comes from the image rather than from the
    // width.
    TurboCompress(tj, image.constBits(), kSide, static_cast<int>(image.bytesPerLine()), kSide, TJPF_BGRX, kQuality,
                  out);
    // Copies the stream, because `out` ends with this pass of the loop.
    streams.emplace_back(out.data, out.data + out.size);
  }
  return streams;
}

void BM_StackSaveArray_VsTurboJpeg(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFEIO::QRefocusStack stack = Stack(kArrayImages);
  // Created once outside the timed part, so the peer does not pay for setting up the codec.
  const TjHandle tj(tjInitCompress());
  TimeAgainstPeer(
      state, 1.5, [&] { SaveInMemory(stack, false); }, [&] { benchmark::DoNotOptimize(TurboEncodeAll(tj, stack)); });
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
  // Needed only to prepare the streams; a handle made for compression cannot decompress, hence the
  // second one below.
  const TjHandle encoder(tjInitCompress());
  const auto streams = TurboEncodeAll(encoder, stack);
  const TjHandle tj(tjInitDecompress());
  // One decoded picture of 4 * 1080 * 1080 = 4665600 bytes, reused for each stream so that the
  // peer allocates no pixels while timed.
  std::vector<unsigned char> pixels(4u * kSide * kSide);
  TimeAgainstPeer(
      state, 1.5, [&] { LoadOrThrow(path, kArrayImages); },
      [&] {
        for (const auto& s : streams) {
          TurboDecompress(tj, s.data(), s.size(), pixels.data(), kSide, 4 * kSide, kSide, TJPF_BGRX);
          // The next stream overwrites the same buffer; the barrier makes the compiler treat the
          // pixels as read before that.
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
  // Wraps the image's memory without copying it, so `image` must outlive it. No stride is passed,
  // which makes OpenCV take the rows as lying directly one after another.
  const cv::Mat source(kSide, kSide, CV_32FC4, image.Row(0));
  // Both results live outside the callable, so OpenCV allocates them on the first pass and reuses
  // them later.
  cv::Mat bytes;
  cv::Mat swapped;
  // A pixel of four floats takes 16 bytes, so the byte count passed is the size of the source,
  // 18662400.
  TimeAgainstPeer(
      state, 1.5, static_cast<double>(kSide) * kSide * 16, [] {},
      [&] { benchmark::DoNotOptimize(LFEIO::ToQImage(image).constBits()); },
      [&] {
        // Scales, rounds and saturates in one step: 0.25 becomes 63.75 and is stored as 64.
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

// The stack save of the picture view and the rewrite for an upload, at the
// sizes the picture view stores (a 35-image refocus stack and a 28-image
// perspective stack at 1080 x 1080), in frames per second against the
// command-line tools doing the same coding: ffmpeg encoding both stacks'
// frames with the same encoder and preset, each frame on its own at the
// quantiser the stack codec chose (one thread), plus cjpeg for the 63
// low-quality images at 360 x 360. The tools read frames written beforehand,
// untimed. The rewrite (one turn:
// both stacks decoded, turned and encoded again) is reported against the
// same peer, without a goal. The save also reports the refocus block's size
// and the lowest, median and highest PSNR of its slices.
constexpr int kPerspectiveFrames = 28;

// Prefers the memory-backed /dev/shm where it exists, so that disk speed has little part in the
// times of tools and workers that exchange files. The static makes the folder once per process.
fs::path ScratchFolder() {
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("kelvo-stack-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// The command goes through the shell, so callers quote their paths. A tool that is not installed
// also gives a nonzero status and throws.
void RunOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The images as one raw BGRA file for ffmpeg.
fs::path RawFrames(const std::vector<QImage>& images, const char* name) {
  const fs::path path = ScratchFolder() / name;
  std::ofstream out(path, std::ios::binary);
  for (const QImage& image : images) {
    // Fixes the layout at four bytes per pixel, which in little-endian memory is the bgra order
    // PeerCommand announces.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
      // Writes exactly 4 * 1080 = 4320 bytes per row and leaves out any padding; ffmpeg splits the
      // file into frames by size alone, so extra bytes would shift the later ones.
      out.write(reinterpret_cast<const char*>(argb.constScanLine(y)), 4 * argb.width());
    }
  }
  return path;
}

// The first three vectors run in parallel: RunPeer uses one index for them, so they need the same
// length and order.
struct SavePeer {
  std::vector<fs::path> raw;   // one file per stack
  std::vector<int> frames;     // of each
  std::vector<int> quantisers;  // of each, as the stack codec chose it
  std::vector<fs::path> ppms;  // the low-quality images
};

// ffmpeg coding one stack's frames as the stack codec does: every frame on
// its own at the quantiser, one thread, the same colour description.
std::string PeerCommand(const fs::path& raw, int frames, int quantiser, const fs::path& out) {
  // Raw video has no header, so the pixel format and size must be given. The -g 1 makes each frame
  // a key frame, -qp fixes the quantiser, and -y overwrites the output of an earlier run instead
  // of asking.
  return "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1080x1080 -r 10 -i '" + raw.string() + "' -frames:v " +
         std::to_string(frames) + " -c:v libx264 -preset veryfast -threads 1 -g 1 -qp " + std::to_string(quantiser) +
         " -pix_fmt yuv420p -color_range pc -color_primaries bt709 -color_trc iec61966-2-1"
         " -x264-params chromaloc=2 -f h264 '" + out.string() + "'";
}

// The finest quantiser at which ffmpeg's stream of the frames is no longer
// than `bytes` (the sizes fall as the quantiser grows): the one the stack
// codec searched for, found untimed so that the peer codes once, as a tool
// told the quantiser would.
int PeerQuantiser(const fs::path& raw, int frames, std::uintmax_t bytes) {
  // A binary search over 0 to 51 in which the answer stays between `finer` and `coarser`. The
  // first try is 25; if that fits, the range becomes 0 to 25 and 12 is next; if 12 is too long, it
  // becomes 13 to 25. At most six encodes are needed. When no smaller value fits, 51 is returned
  // without being tried.
  const fs::path out = ScratchFolder() / "peer-search.h264";
  int finer = 0;
  int coarser = 51;
  while (finer < coarser) {
    const int q = (finer + coarser) / 2;
    RunOrThrow(PeerCommand(raw, frames, q, out));
    if (fs::file_size(out) <= bytes) {
      // A fitting quantiser stays in the range, since it may be the finest one; one that is too
      // long is excluded by q + 1.
      coarser = q;
    } else {
      finer = q + 1;
    }
  }
  return coarser;
}

// The outputs overwrite each other, as only the time matters. With 2 streams and 63 small images
// the time includes starting 65 processes.
void RunPeer(const SavePeer& peer) {
  const fs::path folder = ScratchFolder();
  for (std::size_t i = 0; i < peer.raw.size(); ++i) {
    RunOrThrow(PeerCommand(peer.raw[i], peer.frames[i], peer.quantisers[i], folder / "peer.h264"));
  }
  for (const fs::path& ppm : peer.ppms) {
    RunOrThrow("cjpeg -outfile '" + (folder / "peer.jpg").string() + "' '" + ppm.string() + "'");
  }
}

// Members are destroyed in reverse order, so the picture and the story, which were built from raw
// pointers to their parents, go before the library does.
struct SaveInputs {
  std::unique_ptr<Library> library;
  EventHandle story;
  PictureHandle picture;
  SharedQRefocusStackPtr refocus;
  SharedQEdofParallaxStackPtr parallax;
  SharedViewParameterPtr parameters;
  SavePeer peer;
};

// Built on the first call, which the benchmarks make before timing because the quantiser searches
// run ffmpeg many times. If building throws, the static stays unset and the next call starts
// again.
SaveInputs& Inputs() {
  static SaveInputs inputs = [] {
    SaveInputs in;
    in.library = std::make_unique<Library>(ScratchFolder() / "library");
    in.story = EventHandle(new Event(in.library.get()));
    // The function Picture above hides the library's class of that name in this namespace; the
    // word `class` selects the type.
    in.picture = PictureHandle(new class Picture(in.story.get(), 1, "IMG_0001.lfp", false, 0));
    // The folder has to exist before the container below is committed into it.
    fs::create_directories(in.picture->GetLfpPath().parent_path());
    {
      LFEIO::Lfp lfp(in.picture->GetLfpPath());
      lfp.SetMaster(
          std::make_unique<json::Value>(json::Parse(R"({"picture": {"accelerationArray": [], "viewArray": []}})")));
      lfp.Commit();
    }
    auto refocus = std::make_shared<LFEIO::QRefocusStack>(Stack(kBlockFrames));
    refocus->traits.quality = -1;
    auto parallax = std::make_shared<LFEIO::QEdofParallaxStack>(kSide, kSide, -1);
    for (int i = 0; i < kPerspectiveFrames; ++i) {
      // Phases 40 to 67 do not overlap the refocus stack's 0 to 34, so the two stacks have no
      // picture in common.
      parallax->images.emplace_back(LFE::NormPoint2F(0.01f * i, -0.01f * i), Picture(i + 40));
    }
    std::vector<QImage> refocusImages;
    // QImage shares its pixels until one copy is written to, so these lists cost no second set of
    // pictures.
    for (const auto& entry : refocus->images) refocusImages.push_back(entry.second);
    std::vector<QImage> parallaxImages;
    for (const auto& entry : parallax->images) parallaxImages.push_back(entry.second);
    // Perspective first, refocus second; the frame counts and the i == 0 test below rely on this
    // order.
    in.peer.raw = {RawFrames(parallaxImages, "parallax.raw"), RawFrames(refocusImages, "refocus.raw")};
    in.peer.frames = {kPerspectiveFrames, kBlockFrames};
    const int quality = LFE::Configuration::GetDefaultConfiguration().StackVideoQuality;
    for (std::size_t i = 0; i < in.peer.raw.size(); ++i) {
      std::vector<std::shared_ptr<Rgb8>> frames;
      for (const QImage& image : i == 0 ? parallaxImages : refocusImages) frames.push_back(LFEIO::ToLfeImage(image));
      // The length of the engine's own stream for the same frames is the limit that ffmpeg's
      // stream must meet.
      in.peer.quantisers.push_back(
          PeerQuantiser(in.peer.raw[i], in.peer.frames[i], LFE::H264::Encode(frames, quality).size()));
    }
    // Keeps counting across both stacks, so the names run from small0 to small62 and none is
    // overwritten.
    int n = 0;
    for (const std::vector<QImage>* images : {&parallaxImages, &refocusImages}) {
      for (const QImage& image : *images) {
        const fs::path ppm = ScratchFolder() / ("small" + std::to_string(n++) + ".ppm");
        image.scaled(kSide / 3, kSide / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(QString::fromStdString(ppm.string()), "PPM");
        in.peer.ppms.push_back(ppm);
      }
    }
    in.refocus = std::move(refocus);
    in.parallax = std::move(parallax);
    in.parameters = std::make_shared<LFEIO::ViewParameter>();
    return in;
  }();
  return inputs;
}

// The refocus stack's block as the save stores it: its size and the spread
// of its slices' PSNR against the images coded.
void ReportBlock(benchmark::State& state, const LFEIO::QRefocusStack& stack) {
  // Encodes the stack once more outside the timing, because the save task hands back no stream to
  // measure.
  const auto frames = EngineFrames(stack);
  const std::vector<char> stream =
      LFE::H264::Encode(frames, LFE::Configuration::GetDefaultConfiguration().StackVideoQuality);
  std::vector<std::shared_ptr<Rgb8>> decoded;
  LFE::H264::Decode(stream.data(), static_cast<int>(stream.size()), decoded);
  // Must come before the comparison, which indexes the decoded frames by the source's count.
  if (decoded.size() != frames.size()) throw std::runtime_error("frames lost");
  std::vector<double> psnr;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    double sum = 0;
    for (int y = 0; y < kSide; ++y) {
      const auto* a = frames[i]->Row(y);
      const auto* b = decoded[i]->Row(y);
      for (int x = 0; x < kSide; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double d = double(a[x].c[c]) - double(b[x].c[c]);
          sum += d * d;
        }
      }
    }
    // The mean over three channels of 1080 * 1080 pixels, 3499200 values.
    const double mse = sum / (3.0 * kSide * kSide);
    // With a mean squared error of 6.5025 this gives 10 * log10(65025 / 6.5025) = 40 dB. An exact
    // match has an error of 0 and would divide by zero, so 99 is entered instead.
    psnr.push_back(mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0);
  }
  std::sort(psnr.begin(), psnr.end());
  state.counters["block_kB"] = double(stream.size()) / 1024;
  state.counters["psnr_min"] = psnr.front();
  // With 35 slices this is index 17, the middle one.
  state.counters["psnr_median"] = psnr[psnr.size() / 2];
  state.counters["psnr_max"] = psnr.back();
}

// The times are in seconds and a pass covers 35 + 28 = 63 frames: 2.1 s against 1.8 s gives 30 and
// 35 frames per second. The ratio divides times, not rates, so it is about 1.17 here and lower is
// better. A time of zero reports 0 instead of dividing.
void ReportFrames(benchmark::State& state, double goal, const PeerTimes& times) {
  const double ours = KelvoBench::Median(times.ours);
  const double peer = KelvoBench::Median(times.peer);
  const double frames = kBlockFrames + kPerspectiveFrames;
  state.counters["ours_fps"] = ours > 0 ? frames / ours : 0;
  state.counters["peer_fps"] = peer > 0 ? frames / peer : 0;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["goal"] = goal;
}

void BM_SaveImageStack_VsFfmpegAndCjpeg(benchmark::State& state) {
  SetLogLevel(kLogError);
  SaveInputs& in = Inputs();
  const QString full = QString::fromStdString((ScratchFolder() / "full-stk.lfp").string());
  const QString low = QString::fromStdString((ScratchFolder() / "low-stk.lfp").string());
  // The task reports trouble through a signal, so the handler only sets a flag, which is read once
  // the timing is over.
  bool failed = false;
  const PeerTimes times = TimeBothEachIteration(
      state, [] {},
      [&] {
        // A new task for each pass, writing to the same two files again; its construction is part
        // of the measured time.
        LFEWorkers::SaveImageStack task(nullptr, "bench", in.refocus, in.parallax, in.parameters, full, low,
                                        in.picture);
        QObject::connect(&task, &LFEWorkers::SaveImageStack::Error, [&failed] { failed = true; });
        task.run();
      },
      [&] { RunPeer(in.peer); });
  if (failed) state.SkipWithError("the save failed");
  ReportFrames(state, 1.3, times);
  // Runs after the timing, so the extra encode and decode do not affect the frame rates.
  ReportBlock(state, *in.refocus);
}
BENCHMARK(BM_SaveImageStack_VsFfmpegAndCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateStackOneTurn_VsFfmpegAndCjpeg(benchmark::State& state) {
  SetLogLevel(kLogError);
  SaveInputs& in = Inputs();
  const QString full = QString::fromStdString((ScratchFolder() / "full-stk.lfp").string());
  {
    // The rewrite reads the full stack file, so it is saved here first, untimed. This benchmark
    // then works even when the save benchmark was filtered out.
    LFEWorkers::SaveImageStack task(nullptr, "bench", in.refocus, in.parallax, in.parameters, full,
                                    QString::fromStdString((ScratchFolder() / "low-stk.lfp").string()), in.picture);
    task.run();
  }
  // The small container that Inputs committed for the picture, not one of the stack files.
  const QString lfp = QString::fromStdString(in.picture->GetLfpPath().string());
  const QString target = QString::fromStdString((ScratchFolder() / "upload.lfp").string());
  bool failed = false;
  const PeerTimes times = TimeBothEachIteration(
      state, [] {},
      [&] {
        UpdateStackWorker worker(lfp, full, 0.5f, 1, target, true, nullptr, nullptr, nullptr);
        // The worker lives on the stack, so nothing that runs it may take ownership and delete it.
        worker.setAutoDelete(false);
        QObject::connect(&worker, &UpdateStackWorker::Error, [&failed] { failed = true; });
        worker.run();
      },
      [&] { RunPeer(in.peer); });
  if (failed) state.SkipWithError("the rewrite failed");
  // A goal of 0 marks this one as reported only; the peer does no decoding, while the worker does.
  ReportFrames(state, 0, times);
}
BENCHMARK(BM_UpdateStackOneTurn_VsFfmpegAndCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace StackBench
