#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "lfe/filters/monochrome_post_filter.h"
#include "lfe/filters/post_filter_manager.h"
#include "lfe/foundation/std_thread_pool.h"
#include "peer.h"

// The creative filters on 1080 x 1080 8-bit pictures. One image on one
// thread against a yardstick of the same size: OpenCV's conversion to Lab
// and back plus a Gaussian blur of sigma 10 on the float image (goal: 3 x).
// A refocus stack of 30 images on an 8-thread pool against 30/8 of one
// image's time on one thread (goal: 1.5 x). Every filter the manager offers
// is measured, and the monochrome one.

namespace {

using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

constexpr int kSide = 1080;
constexpr int kStackImages = 30;
constexpr int kThreads = 8;

// A textured picture with a near plane at lambda 0 on the left and a far
// one at lambda 10 on the right, the depth map at a quarter resolution.
struct Picture {
  Rgb8 image{kSide, kSide};
  LFE::Image<LFE::Color1<float>> depth{kSide / 4, kSide / 4};
  Picture() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-25, 25);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const double ripple = 40 * std::sin(x * 0.05) * std::cos(y * 0.03);
        const auto byte = [](double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); };
        image(x, y) = LFE::Color3<unsigned char>(byte(80 + 100.0 * x / kSide + ripple + noise(rng)),
                                                 byte(60 + 120.0 * y / kSide + noise(rng)),
                                                 byte(170 - 60.0 * (x + y) / kSide - ripple + noise(rng)));
      }
    }
    for (int y = 0; y < depth.Height(); ++y) {
      for (int x = 0; x < depth.Width(); ++x) depth(x, y) = x < depth.Width() / 2 ? 0.0f : 10.0f;
    }
  }
};

const Picture& ThePicture() {
  static const Picture picture;
  return picture;
}

std::shared_ptr<LFE::IPostFilter> FilterNamed(const std::string& name) {
  if (name == "monochrome") return std::make_shared<LFE::MonochromePostFilter>();
  return LFE::PostFilterManager().getPostFilterByName(name);
}

void CopyInto(const Rgb8& from, Rgb8& to) {
  for (int y = 0; y < from.Height(); ++y) std::copy(from.Row(y), from.Row(y) + from.Width(), to.Row(y));
}

void BM_PostFilterOneImage(benchmark::State& state, const std::string& name) {
  const Picture& picture = ThePicture();
  const auto filter = FilterNamed(name);
  LFE::PostFilterImages images{std::make_shared<Rgb8>(kSide, kSide)};
  std::vector<float> lambdas{0.0f};
  LFE::ThreadStatusBoolPtr never(nullptr);
  cv::Mat rgb(kSide, kSide, CV_8UC3, const_cast<LFE::Color3<unsigned char>*>(picture.image.Row(0)));
  cv::Mat rgbFloat;
  rgb.convertTo(rgbFloat, CV_32FC3, 1.0 / 255);
  cv::Mat lab;
  cv::Mat back;
  cv::Mat blurred;
  cv::setNumThreads(1);
  TimeAgainstPeer(
      state, 3.0, 0.0, [&] { CopyInto(picture.image, *images[0]); },
      [&] {
        std::vector<float> l = lambdas;
        (*filter)(picture.depth, l, images, never, nullptr);
      },
      [&] {
        cv::cvtColor(rgbFloat, lab, cv::COLOR_RGB2Lab);
        cv::cvtColor(lab, back, cv::COLOR_Lab2RGB);
        cv::GaussianBlur(back, blurred, cv::Size(0, 0), 10.0);
      });
}

void BM_PostFilterStack(benchmark::State& state, const std::string& name) {
  using Clock = std::chrono::steady_clock;
  const Picture& picture = ThePicture();
  const auto filter = FilterNamed(name);
  LFE::PostFilterImages stack;
  std::vector<float> stackLambdas;
  for (int i = 0; i < kStackImages; ++i) {
    stack.push_back(std::make_shared<Rgb8>(kSide, kSide));
    stackLambdas.push_back(-5.0f + 15.0f * static_cast<float>(i) / kStackImages);
  }
  LFE::PostFilterImages one{std::make_shared<Rgb8>(kSide, kSide)};
  LFE::StdThreadPool pool(kThreads);
  LFE::ThreadStatusBoolPtr never(nullptr);
  double stackSeconds = 0;
  double oneSeconds = 0;
  for (auto _ : state) {
    for (auto& image : stack) CopyInto(picture.image, *image);
    CopyInto(picture.image, *one[0]);
    std::vector<float> lambdas = stackLambdas;
    const auto t0 = Clock::now();
    (*filter)(picture.depth, lambdas, stack, never, &pool);
    const auto t1 = Clock::now();
    std::vector<float> oneLambda{stackLambdas[kStackImages / 2]};
    (*filter)(picture.depth, oneLambda, one, never, nullptr);
    const auto t2 = Clock::now();
    stack.resize(kStackImages);  // a filter may append images
    const double s = std::chrono::duration<double>(t1 - t0).count();
    stackSeconds += s;
    oneSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(s);
  }
  const double ideal = oneSeconds * kStackImages / kThreads;
  state.counters["ratio"] = ideal > 0 ? stackSeconds / ideal : 0;
  state.counters["goal"] = 1.5;
}

// Registers both benchmarks for every filter, under names without blanks.
const bool kRegistered = [] {
  std::vector<std::string> names;
  for (const LFE::PostFilterInfo& info : LFE::PostFilterManager().getPostFilterInfo()) names.push_back(info.name());
  names.push_back("monochrome");
  for (const std::string& name : names) {
    std::string label = name;
    std::replace(label.begin(), label.end(), ' ', '_');
    benchmark::RegisterBenchmark(("BM_PostFilterOneImage/" + label).c_str(), BM_PostFilterOneImage, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_PostFilterStack/" + label).c_str(), BM_PostFilterStack, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  return true;
}();

}  // namespace
