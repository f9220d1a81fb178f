#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/compute_geometry_error_table.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "full_sensor.h"
#include "peer.h"

// Demodulation and the geometry-table computation on a full 3280 x 3280
// white field that the engine's own geometry generates (disks of 10 pixels,
// vignetted to 0 at 0.47 pitch). The goals: creating a state (the bounded
// table computation, one thread) within 0.4 s; the float initial
// demodulation and the influence on 8 threads within 3 times OpenCV's
// bilinear remap of the same one-channel float image with maps built
// beforehand, on 8 threads too (`ratio` against `goal`, GB/s of the sensor
// image's 4 bytes per pixel for both); the table computation with both
// refinements within 1 s (`goal_ms`). The machine is shared: run with
// --benchmark_repetitions=5 and read the medians.

namespace DemodBench {

constexpr int kSide = 3280;
constexpr int kThreads = 8;

struct WhiteField {
  std::shared_ptr<LFE::Metadata> metadata;
  std::unique_ptr<LFE::HexLightfield<LFE::Color1<float>>> raw;
  LFE::Image<LFE::Color1<float>> pristine{kSide, kSide};

  WhiteField() {
    metadata = FullSensorMetadata(kSide);
    raw = std::make_unique<LFE::HexLightfield<LFE::Color1<float>>>(metadata);
    FillFromGeometry(pristine, raw->Geom(), kThreads, [](int, int, const LFE::SensorAlignedLightfieldPoint& q) {
      return LFE::Color1<float>(VignettedWhite(q));
    });
    Restore();
  }
  void Restore() {
    std::memcpy(raw->Img().Row(0), pristine.Row(0), sizeof(float) * static_cast<std::size_t>(kSide) * kSide);
  }
};

WhiteField& Field() {
  static WhiteField field;
  return field;
}

// OpenCV's bilinear remap of the sensor image by a fraction of a pixel,
// maps built beforehand.
struct Remap {
  cv::Mat source, target, mapX, mapY;
  Remap() : source(kSide, kSide, CV_32FC1), target(kSide, kSide, CV_32FC1), mapX(kSide, kSide, CV_32FC1),
            mapY(kSide, kSide, CV_32FC1) {
    const LFE::Image<LFE::Color1<float>>& image = Field().pristine;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        source.at<float>(y, x) = image(x, y).v;
        mapX.at<float>(y, x) = static_cast<float>(x) + 0.3f;
        mapY.at<float>(y, x) = static_cast<float>(y) + 0.2f;
      }
    }
  }
  void operator()() { cv::remap(source, target, mapX, mapY, cv::INTER_LINEAR); }
};

// Without a pool (threads 0) and sharing its work with a pool of 8.
void BM_CreateDemodulateState(benchmark::State& state) {
  WhiteField& f = Field();
  const LFE::DemodulationAlgorithm4DDerived algorithm;
  LFE::ThreadStatusBoolPtr never(nullptr);
  const auto threads = static_cast<int>(state.range(0));
  std::unique_ptr<LFE::StdThreadPool> pool;
  if (threads > 0) pool = std::make_unique<LFE::StdThreadPool>(threads);
  const auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const double cpu0 = cpuSeconds();
  TimeAgainstGoal(state, 400.0, [&] { delete algorithm.CreateDemodulateState(*f.raw, pool.get(), never); });
  // Every thread's time: the work that sharing adds.
  state.counters["all_threads_cpu_ms"] = 1e3 * (cpuSeconds() - cpu0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CreateDemodulateState)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_InitialDemodulation_VsRemap(benchmark::State& state) {
  WhiteField& f = Field();
  const LFE::DemodulationAlgorithm4DDerived algorithm;
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::unique_ptr<LFE::DemodulationState> demod(algorithm.CreateDemodulateState(*f.raw, nullptr, never));
  const LFE::RawInfo& info = f.metadata->GetRawInfo();
  LFE::StdThreadPool pool(kThreads);
  cv::setNumThreads(kThreads);
  Remap remap;
  TimeAgainstPeer(
      state, 3.0, 4.0 * kSide * kSide, [&] { f.Restore(); },
      [&] { algorithm.PerformInitialDemodulation(demod.get(), *f.raw, info, &pool, never); }, remap);
}
BENCHMARK(BM_InitialDemodulation_VsRemap)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AssignInfluence_VsRemap(benchmark::State& state) {
  WhiteField& f = Field();
  const LFE::DemodulationAlgorithm4DDerived algorithm;
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::unique_ptr<LFE::DemodulationState> demod(algorithm.CreateDemodulateState(*f.raw, nullptr, never));
  LFE::HexLightfield<LFE::Color4<float>> rgba(f.metadata);
  const auto fill = [&] {
    for (int y = 0; y < kSide; ++y) {
      LFE::Color4<float>* row = rgba.Img().Row(y);
      for (int x = 0; x < kSide; ++x) row[x] = LFE::Color4<float>(0.5f, 0.4f, 0.3f, 1.0f);
    }
  };
  LFE::StdThreadPool pool(kThreads);
  cv::setNumThreads(kThreads);
  Remap remap;
  TimeAgainstPeer(
      state, 3.0, 4.0 * kSide * kSide, fill, [&] { algorithm.AssignInfluence(demod.get(), rgba, true, &pool, never); },
      remap);
}
BENCHMARK(BM_AssignInfluence_VsRemap)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GeometryErrorTable(benchmark::State& state) {
  WhiteField& f = Field();
  const LFE::ComputeGeometryErrorTableHexBasis compute(true, true);
  LFE::ThreadStatusBoolPtr never(nullptr);
  const LFE::RawInfo& info = f.metadata->GetRawInfo();
  TimeAgainstGoal(state, 1000.0,
                  [&] { benchmark::DoNotOptimize(compute(f.pristine, f.raw->Geom(), info, never, 0.05f, 0.025f)); });
}
BENCHMARK(BM_GeometryErrorTable)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace DemodBench
