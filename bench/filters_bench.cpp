#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "peer.h"

#include "lfe/filters/first_order_iir_filter.h"
#include "lfe/filters/gaussian_filter.h"
#include "lfe/filters/scale_image.h"
#include "lfe/filters/spatial_filter_2d.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"

// The filters against their yardsticks, measured in the same iterations
// (see peer.h).

namespace FiltersBench {

using namespace KelvoBench;
LFE::ThreadStatusBoolPtr never(nullptr);

// Mode 1 (RGB to Lab) on the sensor-sized colour image, one thread, against
// OpenCV's linear-RGB-to-Lab conversion of the same colours as CV_32FC3.
void BM_RgbToLab_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(kSide, kSide);
  cv::Mat rgb(kSide, kSide, CV_32FC3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(src(x, y)[0], src(x, y)[1], src(x, y)[2]);
  }
  cv::Mat lab(kSide, kSide, CV_32FC3);
  const LFE::TransformImageColorspace toLab(LFE::TransformImageColorspace::RgbToLab);
  Compare(
      state, 1.25, [&] { toLab(src, dst, never); }, [&] { cv::cvtColor(rgb, lab, cv::COLOR_LRGB2Lab); });
}
BENCHMARK(BM_RgbToLab_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

// Building a transform, as every filter that converts does per call; the
// goal is 10 microseconds.
void BM_BuildTransform(benchmark::State& state) {
  const LFE::ColorspaceTransformation camera(
      LFE::Matrix<float, 3, 3>(1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.5f, 1.4f));
  for (auto _ : state) {
    const LFE::TransformImageColorspace t(camera, LFE::TransformImageColorspace::RgbToLab);
    benchmark::DoNotOptimize(&t);
  }
  state.counters["goal_us"] = 10;
}
BENCHMARK(BM_BuildTransform)->Unit(benchmark::kMicrosecond);

// The recursive Gaussian on the sensor-sized grey image, one thread: its
// cost must not depend on sigma (sigma 2 against sigma 20, goal within 15 %),
// and at sigma 10 it must take at most half of OpenCV's Gaussian blur.
void BM_Gaussian_Sigma2_VsSigma20(benchmark::State& state) {
  const LFE::Image<LFE::Color1<float>> src = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> dst(kSide, kSide);
  const LFE::GaussianFilterImage narrow(2.0f);
  const LFE::GaussianFilterImage wide(20.0f);
  Compare(
      state, 1.15, [&] { narrow(src, dst, never); }, [&] { wide(src, dst, never); });
}
BENCHMARK(BM_Gaussian_Sigma2_VsSigma20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Gaussian_Sigma10_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color1<float>> src = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> dst(kSide, kSide);
  const cv::Mat cvSrc(kSide, kSide, CV_32F, const_cast<LFE::Color1<float>*>(src.Row(0)));
  cv::Mat cvDst(kSide, kSide, CV_32F);
  const LFE::GaussianFilterImage gaussian(10.0f);
  Compare(
      state, 0.5, [&] { gaussian(src, dst, never); }, [&] { cv::GaussianBlur(cvSrc, cvDst, cv::Size(0, 0), 10.0); });
}
BENCHMARK(BM_Gaussian_Sigma10_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first-order filter from the colour image into a grey one on eight
// pool threads, against eight threads copying the same number of bytes
// (source plus destination); the goal is 6 times the copy.
void BM_FirstOrderIir_VsParallelCopy(benchmark::State& state) {
  LFE::StdThreadPool pool(8);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> dst(kSide, kSide);
  const size_t bytes = sizeof(LFE::Color4<float>) * kSide * kSide + sizeof(LFE::Color1<float>) * kSide * kSide;
  std::vector<char> from(bytes, 1);
  std::vector<char> to(bytes, 0);
  const int chunks = 256;
  const LFE::FirstOrderIirFilterImage filter(0.6f, 2);
  Compare(
      state, 6.0, [&] { filter(src, dst, &pool, never); },
      [&] {
        LFE::RunInBands(&pool, never, chunks, 1, [&](int begin, int, const LFE::IThreadStatus&) {
          const size_t first = bytes * begin / chunks;
          const size_t last = bytes * (begin + 1) / chunks;
          std::memcpy(to.data() + first, from.data() + first, last - first);
        });
      });
}
BENCHMARK(BM_FirstOrderIir_VsParallelCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

// Catmull-Rom shrinking of the sensor-sized colour image to 1080 x 1080, one
// thread, against OpenCV's area resampling; the goal is 2 times OpenCV.
void BM_ScaleImage_VsOpenCvArea(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(1080, 1080);
  const cv::Mat cvSrc(kSide, kSide, CV_32FC4, const_cast<LFE::Color4<float>*>(src.Row(0)));
  cv::Mat cvDst(1080, 1080, CV_32FC4);
  const LFE::ScaleImage scale(true);
  Compare(
      state, 2.0, [&] { scale(src, dst, never); },
      [&] { cv::resize(cvSrc, cvDst, cv::Size(1080, 1080), 0, 0, cv::INTER_AREA); });
}
BENCHMARK(BM_ScaleImage_VsOpenCvArea)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 9 x 9 kernel on a 1080 x 1080 colour image, one thread, against OpenCV's
// two-dimensional filter with the same taps; the goal is 1.2 times OpenCV.
class Anisotropic : public LFE::IFunction2D {
 public:
  float operator()(float x, float y) const override { return std::exp(-(x * x / 6 + y * y / 3 + x * y / 8)); }
  LFE::RectangleF DomainF() const override { return LFE::RectangleF(-4, -4, 8, 8); }
  Anisotropic* Clone() const override { return new Anisotropic(*this); }
};

void BM_SpatiallyFilterImage2DSSE_VsOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const int side = 1080;
  const LFE::Image<LFE::Color4<float>> src = Random<LFE::Color4<float>>(side, side, 1.0f);
  LFE::Image<LFE::Color4<float>> dst(side, side);
  const LFE::SpatiallyFilterImage2DSSE filter{Anisotropic()};
  cv::Mat taps(9, 9, CV_32F);
  for (int j = 0; j < 9; ++j) {
    for (int i = 0; i < 9; ++i)
      taps.at<float>(j, i) = filter.Raster()(static_cast<float>(i - 4), static_cast<float>(j - 4));
  }
  const cv::Mat cvSrc(side, side, CV_32FC4, const_cast<LFE::Color4<float>*>(src.Row(0)));
  cv::Mat cvDst(side, side, CV_32FC4);
  Compare(
      state, 1.2, [&] { filter(src, dst, never); },
      [&] { cv::filter2D(cvSrc, cvDst, CV_32F, taps, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT); });
}
BENCHMARK(BM_SpatiallyFilterImage2DSSE_VsOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace FiltersBench
