#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/awb.h"
#include "lfe/raw/demosaic_image_ahd.h"
#include "lfe/raw/demosaic_image_lf.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/sharpen_lightfield.h"
#include "opencv_peer.h"
#include "peer.h"

// The mosaic steps of the raw pipeline on a full 3280 x 3280 sensor picture,
// each against a peer timed in the same iterations:
// - both demosaicers on 8 threads against OpenCV's VNG demosaic of the same
//   mosaic in 8 bits (goal: no slower), with OpenCV's bilinear and
//   edge-aware times printed beside ("bilinear_ms", "edge_aware_ms"), and
//   on one thread the ratio of processor times too ("cpu_ratio");
// - black level and clamp (caller's thread) against a one-thread memcpy of
//   the mosaic (goal 1.5) and OpenCV doing the same job on one thread
//   ("opencv_ratio"): Mat::convertTo with the scale and the scaled offset,
//   cv::threshold to zero below 0, and cv::min with the scaled clip levels,
//   each row parity of the 2 x 2 mosaic seen as two-channel pixels (even
//   and odd columns) so that a per-channel limit is a per-colour one;
// - the white-balance estimate (one thread) on a grey sample image whose
//   every sample is accepted, against OpenCV's linear-RGB-to-Lab conversion
//   of as many pixels as it converts, 100 per sample (goal 2);
// - both light-contamination passes (radius 5 then 2, 8 threads) against
//   OpenCV's 11 x 11 and 5 x 5 box filters of the same float image (goal 2).

namespace RawStepsBench {

constexpr int kSide = 3280;
constexpr int kThreads = 8;
const LFE::ThreadStatusBoolPtr kNever(nullptr);

using Clock = std::chrono::steady_clock;

struct Mosaic {
  std::shared_ptr<LFE::Metadata> metadata;
  LFE::Image<LFE::Color1<float>> raw{kSide, kSide};
  // Parentheses: braces would pick the constructor from a list of three values.
  cv::Mat bytes = cv::Mat(kSide, kSide, CV_8UC1);

  Mosaic() {
    LFE::RawTest::Picture picture;
    picture.width = kSide;
    picture.height = kSide;
    metadata = std::make_shared<LFE::Metadata>(
        LFE::RawTest::ToJson(LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture)).c_str());
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(0.0f, 0.1f);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float v = 0.3f + 0.3f * std::sin(0.05f * x) * std::cos(0.031f * y) + noise(random);
        raw(x, y).v = v;
        bytes.at<unsigned char>(y, x) = static_cast<unsigned char>(v * 255.0f);
      }
    }
  }
};

Mosaic& Picture() {
  static Mosaic m;
  return m;
}

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// OpenCV's bilinear and edge-aware demosaics of the same mosaic, once each.
void OtherOpenCvTimes(benchmark::State& state, const cv::Mat& bytes) {
  cv::Mat out;
  auto t0 = Clock::now();
  cv::demosaicing(bytes, out, cv::COLOR_BayerRG2BGR);
  auto t1 = Clock::now();
  cv::demosaicing(bytes, out, cv::COLOR_BayerRG2BGR_EA);
  auto t2 = Clock::now();
  state.counters["bilinear_ms"] = Milliseconds(t0, t1);
  state.counters["edge_aware_ms"] = Milliseconds(t1, t2);
}

// The calling thread's processor time in seconds.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Work that adds the calling thread's processor time it takes to `seconds`.
template <class Work>
auto ThreadTimed(double& seconds, Work work) {
  return [&seconds, work] {
    const double t0 = ThreadSeconds();
    work();
    seconds += ThreadSeconds() - t0;
  };
}

// On one thread both run on the calling thread, so their processor times
// compare them without the time the core spent on other processes of a
// shared machine: "cpu_ratio" beside the wall-time "ratio".
void ReportCpuRatio(benchmark::State& state, int threads, double ours, double peer) {
  if (threads == 1 && peer > 0) state.counters["cpu_ratio"] = ours / peer;
}

// Threads 8: both on 8 threads (goal 1); threads 1: ours without a pool
// against OpenCV on one thread (goal 1.5).
void BM_DemosaicLF_VsVng(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  Mosaic& m = Picture();
  const LFE::RawInfo& info = m.metadata->GetRawInfo();
  LFE::HexLightfield<LFE::Color1<float>> raw(m.metadata, m.raw);
  LFE::HexLightfield<LFE::Color4<float>> out(m.metadata);
  LFE::StdThreadPool pool(threads);
  cv::setNumThreads(threads);
  const LFE::DemosaicImageLF demosaic(info);
  cv::Mat vng;
  double oursCpu = 0, peerCpu = 0;
  auto ours = ThreadTimed(oursCpu, [&] { demosaic(raw, out, nullptr, kNever, threads > 1 ? &pool : nullptr); });
  auto peer = ThreadTimed(peerCpu, [&] { cv::demosaicing(m.bytes, vng, cv::COLOR_BayerRG2BGR_VNG); });
  // Once untimed: the first touch of both outputs is not the demosaicers' work.
  ours();
  peer();
  oursCpu = peerCpu = 0;
  TimeAgainstPeer(state, threads > 1 ? 1.0 : 1.5, ours, peer);
  ReportCpuRatio(state, threads, oursCpu, peerCpu);
  OtherOpenCvTimes(state, m.bytes);
  cv::setNumThreads(kThreads);
}
BENCHMARK(BM_DemosaicLF_VsVng)->ArgName("threads")->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DemosaicAHD_VsVng(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  Mosaic& m = Picture();
  LFE::DemosaicImageAHD demosaic(m.metadata->GetRawInfo());
  LFE::Image<LFE::Color4<float>> out(kSide, kSide);
  LFE::StdThreadPool pool(threads);
  cv::setNumThreads(threads);
  cv::Mat vng;
  double oursCpu = 0, peerCpu = 0;
  auto ours = ThreadTimed(oursCpu, [&] { demosaic(m.raw, out, kNever, threads > 1 ? &pool : nullptr); });
  auto peer = ThreadTimed(peerCpu, [&] { cv::demosaicing(m.bytes, vng, cv::COLOR_BayerRG2BGR_VNG); });
  ours();
  peer();
  oursCpu = peerCpu = 0;
  TimeAgainstPeer(state, threads > 1 ? 1.0 : 1.5, ours, peer);
  ReportCpuRatio(state, threads, oursCpu, peerCpu);
  OtherOpenCvTimes(state, m.bytes);
  cv::setNumThreads(kThreads);
}
BENCHMARK(BM_DemosaicAHD_VsVng)->ArgName("threads")->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OffsetScaleAndClamp_VsMemcpyAndOpenCv(benchmark::State& state) {
  Mosaic& m = Picture();
  const LFE::RawInfo& info = m.metadata->GetRawInfo();
  const LFE::OffsetScaleAndClampRawImage clamp(info.whiteBalance, info.colorMosaic, 0.9f);
  LFE::Image<LFE::Color1<float>> out(kSide, kSide);
  LFE::Image<LFE::Color1<float>> copy(kSide, kSide);
  LFE::Image<LFE::Color1<float>> theirs(kSide, kSide);
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(kSide) * kSide;
  const KelvoBench::OpenCvThreads threads(1);
  const float scale = clamp.Scale();
  const auto scaledClip = [&](int x, int y) {
    const LFE::ColorMosaicChannel c = info.colorMosaic.ColorChannel(x, y);
    return scale * clamp.ClipLevels()[c == LFE::MosaicRed ? 0 : (c == LFE::MosaicGreen ? 1 : 2)];
  };
  // Rows of one parity, every second row from `parity` on, as pairs of
  // samples: channel 0 the even columns, channel 1 the odd ones.
  const auto rowsOf = [](const LFE::Image<LFE::Color1<float>>& image, int parity) {
    return cv::Mat(image.Height() / 2, image.Width() / 2, CV_32FC2, const_cast<LFE::Color1<float>*>(image.Row(parity)),
                   2 * sizeof(float) * static_cast<std::size_t>(image.Stride()));
  };
  const auto opencv = [&] {
    for (int parity = 0; parity < 2; ++parity) {
      const cv::Mat in = rowsOf(m.raw, parity);
      cv::Mat to = rowsOf(theirs, parity);
      in.convertTo(to, -1, scale, clamp.Offset() * scale);
      cv::threshold(to, to, 0, 0, cv::THRESH_TOZERO);
      cv::min(to, cv::Scalar(scaledClip(0, parity), scaledClip(1, parity)), to);
    }
  };
  const auto ours = [&] { clamp(m.raw, out, kNever); };
  if (info.colorMosaic.Pattern().Width() != 2 || info.colorMosaic.Pattern().Height() != 2) {
    state.SkipWithError("the OpenCV peer takes a 2 x 2 mosaic");
    return;
  }
  ours();
  opencv();
  if (!KelvoBench::SameResult(state, KelvoBench::AsMat(out), KelvoBench::AsMat(theirs), 1e-5f)) return;
  TimeAgainstPeerAndLibrary(
      state, 1.5, static_cast<double>(bytes), [] {}, ours, [&] { std::memcpy(copy.Row(0), m.raw.Row(0), bytes); },
      "opencv", opencv);
}
BENCHMARK(BM_OffsetScaleAndClamp_VsMemcpyAndOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Awb_VsLab(benchmark::State& state) {
  // The central view of a full-size picture: one sample per disk.
  constexpr int kWidth = 328;
  constexpr int kHeight = 328;
  const LFE::ConfigurationParameters& parameters = LFE::Configuration::GetDefaultConfiguration();
  const LFE::Awb awb(parameters);
  Mosaic& m = Picture();
  const LFE::RawInfo& info = m.metadata->GetRawInfo();
  LFE::Image<LFE::Color4<float>> samples(kWidth, kHeight);
  // Grey under 5000 K light at luma 0.3: every sample is accepted.
  const float r = 1.0f / static_cast<float>(awb.LocusTable(0).Lookup(5000.0));
  const float g = 1.0f / static_cast<float>(awb.LocusTable(1).Lookup(5000.0));
  const float b = 1.0f / static_cast<float>(awb.LocusTable(2).Lookup(5000.0));
  const float k = 0.3f / (0.299f * r + 0.587f * g + 0.114f * b);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) samples(x, y) = LFE::Color4<float>(r * k, g * k, b * k, 0.3f);
  }
  cv::setNumThreads(1);
  cv::Mat rgb(kHeight * 100, kWidth, CV_32FC3, cv::Scalar(r * k, g * k, b * k));
  cv::Mat lab;
  TimeAgainstPeer(
      state, 2.0,
      [&] {
        std::vector<float> multipliers = {1.0f, 1.0f, 1.0f};
        LFE::Color4<float> gains(1.0f);
        awb(samples, 0.3f, info, gains, multipliers, kNever);
        benchmark::DoNotOptimize(multipliers.data());
      },
      [&] { cv::cvtColor(rgb, lab, cv::COLOR_LRGB2Lab); });
}
BENCHMARK(BM_Awb_VsLab)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SharpenLightfield_VsBoxFilter(benchmark::State& state) {
  Mosaic& m = Picture();
  const LFE::RawInfo& info = m.metadata->GetRawInfo();
  LFE::HexLightfield<LFE::Color1<float>> lf(m.metadata, m.raw);
  LFE::StdThreadPool pool(kThreads);
  cv::setNumThreads(kThreads);
  const cv::Mat source(kSide, kSide, CV_32FC1, m.raw.Row(0));
  cv::Mat box;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(kSide) * kSide;
  TimeAgainstPeer(
      state, 2.0, 0.0, [&] { std::memcpy(lf.Img().Row(0), m.raw.Row(0), bytes); },
      [&] {
        LFE::SharpenLightfield(5, 0.2f)(lf, info, kNever, &pool);
        LFE::SharpenLightfield(2, 0.2f)(lf, info, kNever, &pool);
      },
      [&] {
        cv::boxFilter(source, box, -1, cv::Size(11, 11));
        cv::boxFilter(box, box, -1, cv::Size(5, 5));
      });
}
BENCHMARK(BM_SharpenLightfield_VsBoxFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace RawStepsBench
