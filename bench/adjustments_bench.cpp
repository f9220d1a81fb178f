#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <random>
#include <vector>

#include "opencv_peer.h"
#include "peer.h"

#include "lfe/filters/advanced_noise_filter.h"
#include "lfe/filters/image_adjustments.h"
#include "lfe/filters/normalize_image.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"

// The final image's adjustments, normalisation and noise reduction against
// their yardsticks, measured in the same iterations (see peer.h).

namespace AdjustmentsBench {

using namespace KelvoBench;
LFE::ThreadStatusBoolPtr never(nullptr);

using NoProfiles = LFE::NoNoiseProfiles;

// Normalising the sensor-sized accumulation image, one thread, against a
// block copy of its bytes (the goal is 1.5) and against OpenCV on one thread
// doing the same job: the weight (channel 3) spread to all four channels by
// cv::mixChannels, then cv::divide of the pixels by it ("opencv_ratio").
// OpenCV's quotient is exact where ours is the reciprocal estimate, and it
// leaves weights of 0 or below to the division where ours clears the pixel
// (the weights here are all above 0).
void BM_NormalizeImage_VsMemcpyAndOpenCv(benchmark::State& state) {
  const OpenCvThreads threads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 2.0f);
  LFE::Image<LFE::Color4<float>> dst(kSide, kSide);
  std::vector<LFE::Color4<float>> copy(static_cast<std::size_t>(kSide) * kSide);
  const std::size_t bytes = copy.size() * sizeof(LFE::Color4<float>);
  const cv::Mat sums = AsMat(src);
  cv::Mat weights(kSide, kSide, CV_32FC4);
  cv::Mat normalised(kSide, kSide, CV_32FC4);
  const auto opencv = [&] {
    const int weightToAll[] = {3, 0, 3, 1, 3, 2, 3, 3};
    cv::mixChannels(&sums, 1, &weights, 1, weightToAll, 4);
    cv::divide(sums, weights, normalised);
  };
  const auto ours = [&] { LFE::NormalizeImage()(src, dst, never); };
  ours();
  opencv();
  if (!SameResult(state, AsMat(dst), normalised, 1e-3f)) return;
  CompareWithLibrary(
      state, 1.5, ours, [&] { std::memcpy(copy.data(), src.Row(0), bytes); }, "opencv", opencv);
}
BENCHMARK(BM_NormalizeImage_VsMemcpyAndOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

// Clamping to [0, 1] and blending the rendered image, one thread, against a
// block copy of both inputs (the goal is 3) and against OpenCV on one thread
// doing the same job: cv::max and cv::min, then cv::subtract of the weight
// plane from 1 and cv::blendLinear with the weight and that ("opencv_ratio";
// ours blends by w and 1 - w too, worked out per pixel). Ours also turns
// values that are not finite into 0, which min and max do not (the values
// here are all finite).
void BM_ClampAndBlend_VsMemcpyAndOpenCv(benchmark::State& state) {
  const OpenCvThreads threads(1);
  const int side = 1080;
  const LFE::Image<LFE::Color4<float>> a = Random<LFE::Color4<float>>(side, side, 1.2f);
  const LFE::Image<LFE::Color4<float>> b = Random<LFE::Color4<float>>(side, side, 1.0f);
  const LFE::Image<LFE::Color1<float>> w = Random<LFE::Color1<float>>(side, side, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(side, side);
  std::vector<LFE::Color4<float>> copy(static_cast<std::size_t>(side) * side);
  const LFE::Color4<float> low(0, 0);
  const LFE::Color4<float> high(1, 1);
  const LFE::ClampImage clamp(low, high);
  const cv::Mat ma = AsMat(a);
  const cv::Mat mb = AsMat(b);
  const cv::Mat weight = AsMat(w);
  cv::Mat clamped(side, side, CV_32FC4);
  cv::Mat rest(side, side, CV_32FC1);
  cv::Mat blended(side, side, CV_32FC4);
  const auto opencv = [&] {
    cv::max(ma, cv::Scalar(low[0], low[1], low[2], low[3]), clamped);
    cv::min(clamped, cv::Scalar(high[0], high[1], high[2], high[3]), clamped);
    cv::subtract(cv::Scalar::all(1), weight, rest);
    cv::blendLinear(clamped, mb, weight, rest, blended);
  };
  const auto ours = [&] {
    clamp(a, dst, never);
    LFE::BlendImage()(w, dst, b, dst, never);
  };
  ours();
  opencv();
  // blendLinear divides by the sum of the weights plus 1e-5.
  if (!SameResult(state, AsMat(dst), blended, 1e-4f)) return;
  CompareWithLibrary(
      state, 3.0, ours,
      [&] {
        std::memcpy(copy.data(), a.Row(0), copy.size() * sizeof(LFE::Color4<float>));
        std::memcpy(copy.data(), b.Row(0), copy.size() * sizeof(LFE::Color4<float>));
      },
      "opencv", opencv);
}
BENCHMARK(BM_ClampAndBlend_VsMemcpyAndOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

// The noise reduction of every refocus: 1080 x 1080 with Gaussian noise of
// 0.03, against 8-bit colour non-local means (template 3, search 7) on 8
// threads; the goal is 0.13 (and 12 ms in absolute terms). ours_cpu_ms is
// the processor time of one of our calls over all threads.
void BM_AdvancedNoiseFilter_VsOpenCvNlMeans(benchmark::State& state) {
  cv::setNumThreads(8);
  const int side = 1080;
  LFE::Image<LFE::Color4<float>> src(side, side);
  cv::Mat eight(side, side, CV_8UC3);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float base = 0.3f + 0.4f * static_cast<float>(x) / side + (((x / 64) + (y / 64)) % 2 ? 0.1f : 0.0f);
      for (int c = 0; c < 3; ++c) {
        src(x, y)[c] = base + noise(rng);
        eight.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<unsigned char>(std::lround(src(x, y)[c] * 255));
      }
      src(x, y)[3] = 1;
    }
  }
  LFE::Image<LFE::Color4<float>> dst(side, side);
  cv::Mat out;
  const LFE::ConfigurationParameters parameters;
  const NoProfiles profiles;
  const LFE::AdvancedNoiseFilter filter;
  LFE::StdThreadPool pool(8);
  double cpu = 0;
  int calls = 0;
  Compare(
      state, 0.13,
      [&] {
        const double start = ProcessCpuSeconds();
        filter(src, dst, parameters, 30, 0, profiles, never, &pool);
        cpu += ProcessCpuSeconds() - start;
        ++calls;
      },
      [&] { cv::fastNlMeansDenoisingColored(eight, out, 10, 10, 3, 7); });
  state.counters["ours_cpu_ms"] = calls > 0 ? cpu * 1e3 / calls : 0;
}
BENCHMARK(BM_AdvancedNoiseFilter_VsOpenCvNlMeans)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace AdjustmentsBench
