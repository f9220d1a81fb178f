#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>

#include "lfe/foundation/image.h"
#include "lfe/foundation/orientation.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "peer.h"

namespace OrientationBench {

const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

// Reorienting a single-channel raster: the turned cases read the source down
// its columns, the plain copy (upright to upright) is the reference speed.
void BM_ReorientImage(benchmark::State& state) {
  constexpr int kSide = 1024;
  const auto to = static_cast<LFE::ImageOrientation>(state.range(0));
  const LFE::ReorientObject reorient(LFE::OrientationUpright, to);
  LFE::Image<LFE::Color1<float>> source(kSide, kSide);
  LFE::Image<LFE::Color1<float>> destination(kSide, kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) source(x, y) = LFE::Color1<float>(static_cast<float>(x + y));
  for (auto _ : state) {
    reorient.Transform(source, destination, kNeverCancel);
    benchmark::DoNotOptimize(destination.Row(0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide * sizeof(float));
}
BENCHMARK(BM_ReorientImage)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Arg(7);

// A quarter turn of a sensor-sized image (3280 x 3280, float and RGBA
// float). On one thread against OpenCV's rotate of the same pixels: goal at
// most its time (ratio at most 1). On eight threads against our own one:
// goal at least three times as fast (ratio at most 1/3).
constexpr int kSensor = 3280;

template <class T>
LFE::Image<T> Sensor(unsigned char byte) {
  LFE::Image<T> image(kSensor, kSensor);
  std::memset(image.Row(0), byte, sizeof(T) * kSensor * kSensor);
  return image;
}

template <class T>
void QuarterTurnVsOpenCV(benchmark::State& state, int cvType) {
  const LFE::Image<T> source = Sensor<T>(1);
  LFE::Image<T> destination = Sensor<T>(2);
  const LFE::ReorientObject quarter(LFE::OrientationRotate90, LFE::OrientationUpright);
  const cv::Mat from(kSensor, kSensor, cvType, const_cast<T*>(source.Row(0)));
  cv::Mat to(kSensor, kSensor, cvType, cv::Scalar::all(0));
  cv::setNumThreads(1);
  TimeAgainstPeer(
      state, 1.0, [&] { quarter.Transform(source, destination, kNeverCancel); },
      [&] { cv::rotate(from, to, cv::ROTATE_90_CLOCKWISE); });
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(sizeof(T)) * kSensor * kSensor);
}

void BM_QuarterTurnFloatVsOpenCV(benchmark::State& state) { QuarterTurnVsOpenCV<LFE::Color1<float>>(state, CV_32FC1); }
void BM_QuarterTurnRgbaVsOpenCV(benchmark::State& state) { QuarterTurnVsOpenCV<LFE::Color4<float>>(state, CV_32FC4); }
BENCHMARK(BM_QuarterTurnFloatVsOpenCV)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurnRgbaVsOpenCV)->UseManualTime()->Unit(benchmark::kMillisecond);

template <class T>
void PooledQuarterTurnVsOneThread(benchmark::State& state) {
  const LFE::Image<T> source = Sensor<T>(1);
  LFE::Image<T> destination = Sensor<T>(2);
  const LFE::ReorientObject quarter(LFE::OrientationRotate90, LFE::OrientationUpright);
  LFE::StdThreadPool pool(8);
  TimeAgainstPeer(
      state, 1.0 / 3, [&] { quarter.Transform(source, destination, &pool, kNeverCancel); },
      [&] { quarter.Transform(source, destination, kNeverCancel); });
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(sizeof(T)) * kSensor * kSensor);
}

void BM_PooledQuarterTurnFloatVsOneThread(benchmark::State& state) {
  PooledQuarterTurnVsOneThread<LFE::Color1<float>>(state);
}
void BM_PooledQuarterTurnRgbaVsOneThread(benchmark::State& state) {
  PooledQuarterTurnVsOneThread<LFE::Color4<float>>(state);
}
BENCHMARK(BM_PooledQuarterTurnFloatVsOneThread)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PooledQuarterTurnRgbaVsOneThread)->UseManualTime()->Unit(benchmark::kMillisecond);

// What bounds the pooled turn: an eight-thread copy of the same bytes (no
// goal; a ratio near 1 means the turn runs at the memory's speed, where a
// single thread that already reaches a good part of it cannot be beaten
// threefold).
void BM_PooledQuarterTurnRgbaVsPeer(benchmark::State& state) {
  const LFE::Image<LFE::Color4<float>> source = Sensor<LFE::Color4<float>>(1);
  LFE::Image<LFE::Color4<float>> destination = Sensor<LFE::Color4<float>>(2);
  LFE::Image<LFE::Color4<float>> copy = Sensor<LFE::Color4<float>>(3);
  const LFE::ReorientObject quarter(LFE::OrientationRotate90, LFE::OrientationUpright);
  LFE::StdThreadPool pool(8);
  TimeAgainstPeer(
      state, 0, [&] { quarter.Transform(source, destination, &pool, kNeverCancel); },
      [&] { ParallelMemcpy(copy.Row(0), source.Row(0), sizeof(LFE::Color4<float>) * kSensor * kSensor, 8); });
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(sizeof(LFE::Color4<float>)) * kSensor * kSensor);
}
BENCHMARK(BM_PooledQuarterTurnRgbaVsPeer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace OrientationBench
