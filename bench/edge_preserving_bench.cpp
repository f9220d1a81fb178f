#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/filters/unsharp_mask.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/thread_pool.h"
#include "peer.h"

// The bilateral, spatially varying and unsharp-mask filters on the
// sensor-sized image, one thread, against OpenCV (or against themselves) in
// the same iterations (see peer.h).

namespace EdgePreservingBench {

using namespace KelvoBench;
LFE::ThreadStatusBoolPtr never(nullptr);

// The colour image as 8-bit BGR for OpenCV's bilateral filter.
cv::Mat ToBgr8(const LFE::Image<LFE::Color4<float>>& image) {
  cv::Mat bgr(image.Height(), image.Width(), CV_8UC3);
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const LFE::Color4<float> p = image(x, y);
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(p[2] * 255), static_cast<unsigned char>(p[1] * 255),
                                          static_cast<unsigned char>(p[0] * 255));
    }
  }
  return bgr;
}

// The separable filter with a 9-tap footprint (deviation 1.6), one
// iteration, against OpenCV's 9 x 9 bilateral filter on 8-bit colour; the
// goal is 1.5 times OpenCV.
void BM_BilaterallyFilterImage_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(kSide, kSide);
  const LFE::GaussianFunction spatial(1.6f, 2.6f);
  const LFE::GaussianFunction range(0.1f, 2.6f);
  const LFE::BilaterallyFilterImage filter(LFE::BilateralFilter(spatial, range, spatial, range, 1));
  const cv::Mat bgr = ToBgr8(src);
  cv::Mat out;
  Compare(
      state, 1.5, [&] { filter(src, dst, never); }, [&] { cv::bilateralFilter(bgr, out, 9, 25.5, 1.6); });
}
BENCHMARK(BM_BilaterallyFilterImage_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

LFE::BilaterallyFilterImageLargeKernel Grid(float sigmaS, float sigmaR) {
  const LFE::GaussianFunction spatial(sigmaS, 2.6f);
  const LFE::GaussianFunction range(sigmaR, 2.6f);
  return LFE::BilaterallyFilterImageLargeKernel(LFE::BilateralFilter(spatial, range, spatial, range, 1), 0.0f, 1.0f);
}

// The guided grid (sigma_s 12, sigma_r 0.1) on grey images against OpenCV's
// 9 x 9 bilateral filter on float grey; the goal is a quarter of OpenCV.
void BM_BilateralGridGuided_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color1<float>> src = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  const LFE::Image<LFE::Color1<float>> guide = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> dst(kSide, kSide);
  const auto grid = Grid(12.0f, 0.1f);
  const cv::Mat cvSrc(kSide, kSide, CV_32F, const_cast<LFE::Color1<float>*>(src.Row(0)));
  cv::Mat out;
  Compare(
      state, 0.25, [&] { grid(src, guide, dst, never); }, [&] { cv::bilateralFilter(cvSrc, out, 9, 0.1, 12.0); });
}
BENCHMARK(BM_BilateralGridGuided_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

// The grid's cost must not grow with sigma_s: sigma 4 against sigma 32, goal
// within 1.5 times.
void BM_BilateralGridGuided_Sigma4_VsSigma32(benchmark::State& state) {
  const LFE::Image<LFE::Color1<float>> src = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  const LFE::Image<LFE::Color1<float>> guide = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> dst(kSide, kSide);
  const auto narrow = Grid(4.0f, 0.1f);
  const auto wide = Grid(32.0f, 0.1f);
  Compare(
      state, 1.5, [&] { narrow(src, guide, dst, never); }, [&] { wide(src, guide, dst, never); });
}
BENCHMARK(BM_BilateralGridGuided_Sigma4_VsSigma32)->UseManualTime()->Unit(benchmark::kMillisecond);

// The index table with four 9-tap kernels in blocks of 64 x 64 pixels
// against OpenCV's separable filter with one 9-tap kernel on CV_32FC4; the
// goal is 1.5 times OpenCV.
void BM_IndexTable_VsOpenCvSepFilter(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(kSide, kSide);
  LFE::Image<LFE::Color1<unsigned short>> index(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) index(x, y).v = static_cast<unsigned short>((x / 64 + y / 64) % 4);
  }
  LFE::SpatiallyVaryingFilterImageIndexTable::KernelList kernels;
  for (float sigma : {1.55f, 1.65f, 1.75f, 1.85f}) kernels.push_back(std::make_shared<LFE::GaussianFunction>(sigma, 2.6f));
  const LFE::SpatiallyVaryingFilterImageIndexTable filter(kernels, index, never);
  cv::Mat taps(9, 1, CV_32F);
  float sum = 0;
  for (int t = -4; t <= 4; ++t) sum += (*kernels[0])(static_cast<float>(t));
  for (int t = -4; t <= 4; ++t) taps.at<float>(t + 4) = (*kernels[0])(static_cast<float>(t)) / sum;
  const cv::Mat cvSrc(kSide, kSide, CV_32FC4, const_cast<LFE::Color4<float>*>(src.Row(0)));
  cv::Mat out;
  Compare(
      state, 1.5, [&] { filter(src, dst, never); },
      [&] { cv::sepFilter2D(cvSrc, out, CV_32F, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT); });
}
BENCHMARK(BM_IndexTable_VsOpenCvSepFilter)->UseManualTime()->Unit(benchmark::kMillisecond);

// The RGBA unsharp mask of radius 2 against OpenCV's Gaussian blur with the
// same 11 taps followed by addWeighted on CV_32FC4; the goal is 1.3 times
// OpenCV.
void BM_UnsharpMaskImage_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(kSide, kSide);
  const float amount = 0.8f;
  const LFE::UnsharpMaskImage sharpen(LFE::UnsharpMask(2.0f, amount, 0.0f), false);
  const cv::Mat cvSrc(kSide, kSide, CV_32FC4, const_cast<LFE::Color4<float>*>(src.Row(0)));
  cv::Mat blur;
  cv::Mat out;
  Compare(
      state, 1.3, [&] { sharpen(src, dst, never); },
      [&] {
        cv::GaussianBlur(cvSrc, blur, cv::Size(11, 11), 2.0, 2.0);
        cv::addWeighted(cvSrc, 1.0 + amount, blur, -amount, 0.0, out);
      });
}
BENCHMARK(BM_UnsharpMaskImage_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace EdgePreservingBench
