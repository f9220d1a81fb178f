#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace SpatialFilterBench {

constexpr int kSide = 3280;  // the camera's sensor is 3280 x 3280

// The kernel of the comparison: a Gaussian of standard deviation 2 over
// +-2.6 standard deviations, taps -5 .. 5.
const LFE::GaussianFunction& Kernel() {
  static const LFE::GaussianFunction kernel(2.0f, 2.6f);
  return kernel;
}

LFE::Image<LFE::Color1<float>> SensorImage() {
  LFE::Image<LFE::Color1<float>> image(kSide, kSide);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) image(x, y) = LFE::Color1<float>(value(rng));
  }
  return image;
}

void SetThroughput(benchmark::State& state, int64_t pixels, int64_t pixelBytes) {
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * pixelBytes);
}

// The engine's separable filter, on the calling thread (the filter never
// uses a pool).
template <class T>
void RunFilter(benchmark::State& state, const LFE::Image<T>& src) {
  LFE::Image<T> dst(src.Width(), src.Height());
  const LFE::SpatiallyFilterImage filter(Kernel());
  LFE::ThreadStatusBoolPtr status(nullptr);
  for (auto _ : state) {
    filter(src, dst, status);
    benchmark::DoNotOptimize(dst.Row(0));
  }
  SetThroughput(state, int64_t{src.Width()} * src.Height(), sizeof(T));
}

// A sensor-sized float image.
void BM_SpatiallyFilterImage_Color1(benchmark::State& state) { RunFilter(state, SensorImage()); }
BENCHMARK(BM_SpatiallyFilterImage_Color1)->Unit(benchmark::kMillisecond);

// OpenCV's separable filter, single-threaded, with the same normalised
// taps: the yardstick.
void BM_OpenCvSepFilter2D_Color1(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color1<float>> image = SensorImage();
  const cv::Mat src(kSide, kSide, CV_32F, const_cast<LFE::Color1<float>*>(image.Row(0)));
  const LFE::SpanI taps = Kernel().DomainI();
  cv::Mat kernel(taps.Width(), 1, CV_32F);
  double sum = 0;
  for (int i = 0; i < taps.Width(); ++i) sum += Kernel()(static_cast<float>(taps.Start() + i));
  for (int i = 0; i < taps.Width(); ++i) {
    kernel.at<float>(i) = static_cast<float>(Kernel()(static_cast<float>(taps.Start() + i)) / sum);
  }
  cv::Mat dst(kSide, kSide, CV_32F);
  for (auto _ : state) {
    cv::sepFilter2D(src, dst, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
  }
  SetThroughput(state, int64_t{kSide} * kSide, 4);
}
BENCHMARK(BM_OpenCvSepFilter2D_Color1)->Unit(benchmark::kMillisecond);

// The working colour image of the renderers, a quarter of the sensor.
void BM_SpatiallyFilterImage_Color4(benchmark::State& state) {
  const int side = kSide / 2;
  LFE::Image<LFE::Color4<float>> src(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) src(x, y) = LFE::Color4<float>(0.1f * (x % 7), 0.2f, 0.3f * (y % 5), 1);
  }
  RunFilter(state, src);
}
BENCHMARK(BM_SpatiallyFilterImage_Color4)->Unit(benchmark::kMillisecond);

// A plain copy of the same bytes, for the memory-bandwidth floor.
void BM_CopySensorImage(benchmark::State& state) {
  std::vector<float> src(static_cast<size_t>(kSide) * kSide, 1.0f);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
  }
  SetThroughput(state, int64_t{kSide} * kSide, 4);
}
BENCHMARK(BM_CopySensorImage)->Unit(benchmark::kMillisecond);

}  // namespace SpatialFilterBench
