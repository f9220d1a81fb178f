#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "peer.h"

#include "lfe/filters/funhouse_post_filter.h"
#include "lfe/filters/glass_post_filter.h"
#include "lfe/filters/monochrome_post_filter.h"
#include "lfe/filters/outline_post_filter.h"
#include "lfe/filters/post_filter.h"
#include "lfe/filters/tile_post_filter.h"
#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/std_thread_pool.h"

// The creative post filters on 1080 x 1080 pictures against a yardstick
// measured in the same iterations: OpenCV's conversion of the float image to
// Lab and back plus a Gaussian blur of deviation 10, one thread. One image
// on one thread is to take at most three yardsticks; a stack of 30 on eight
// threads at most 1.5 x 30/8 single-image times.

namespace PostFiltersBench {

constexpr int kSide = 1080;
constexpr int kStack = 30;
LFE::ThreadStatusBoolPtr never(nullptr);

// A textured near plane at lambda 0 in a disc in the middle, a far plane 10
// lambda away around it; the depth map has a quarter of the resolution.
struct Scene {
  LFE::Image<LFE::Color1<float>> depth{kSide / 4, kSide / 4};
  LFE::Image<LFE::Color3<unsigned char>> image{kSide, kSide};
  Scene() {
    for (int y = 0; y < depth.Height(); ++y) {
      for (int x = 0; x < depth.Width(); ++x) {
        const float dx = static_cast<float>(x) / static_cast<float>(depth.Width()) - 0.5f;
        const float dy = static_cast<float>(y) / static_cast<float>(depth.Height()) - 0.5f;
        depth(x, y).v = dx * dx + dy * dy < 0.09f ? 0.0f : 10.0f;
      }
    }
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(0, 40);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float t = 0.5f + 0.5f * std::sin(static_cast<float>(x) * 0.07f) * std::cos(static_cast<float>(y) * 0.05f);
        const int v = static_cast<int>(t * 200.0f) + noise(rng);
        image(x, y) = LFE::Color3<unsigned char>(static_cast<unsigned char>(v), static_cast<unsigned char>(255 - v),
                                                 static_cast<unsigned char>(v / 2 + 40));
      }
    }
  }
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

// The yardstick on its own float copy of the scene's image.
struct Yardstick {
  cv::Mat rgb;
  cv::Mat lab;
  cv::Mat back;
  cv::Mat blurred;
  Yardstick() {
    const Scene& scene = TheScene();
    rgb.create(kSide, kSide, CV_32FC3);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const LFE::Color3<unsigned char> p = scene.image(x, y);
        rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
      }
    }
  }
  void operator()() {
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(lab, back, cv::COLOR_Lab2RGB);
    cv::GaussianBlur(back, blurred, cv::Size(0, 0), 10.0);
  }
};

std::unique_ptr<LFE::IPostFilter> Make(LFE::IPostFilterFactory&& factory) {
  return std::unique_ptr<LFE::IPostFilter>(factory.create());
}

// One image of the refocus stack at lambda 0, one thread.
void OneImage(benchmark::State& state, LFE::IPostFilterFactory&& factory) {
  cv::setNumThreads(1);
  const Scene& scene = TheScene();
  const std::unique_ptr<LFE::IPostFilter> filter = Make(std::move(factory));
  Yardstick yardstick;
  LFE::PostFilterImages images{std::make_shared<LFE::PostFilterImage>(kSide, kSide)};
  std::vector<float> lambdas{0.0f};
  TimeAgainstPeer(
      state, 3.0, 0.0,
      [&] {
        scene.image.CopyTo(scene.image.Rect(), *images[0], images[0]->Rect(), never);
        lambdas.assign(1, 0.0f);
      },
      [&] { (*filter)(scene.depth, lambdas, images, never, nullptr); }, yardstick);
}

// A refocus stack of 30 images from lambda -15 to 14 on eight threads,
// against each of its images filtered alone, as a one-image stack on one
// thread: the cost of an image depends on its lambda (how much of it is in
// focus), so the stack's own images give the single-image times. The goal,
// 1.5 x 30/8 single-image times, is a ratio of 1.5 / 8 to their sum.
void Stack(benchmark::State& state, LFE::IPostFilterFactory&& factory) {
  const Scene& scene = TheScene();
  const std::unique_ptr<LFE::IPostFilter> filter = Make(std::move(factory));
  LFE::StdThreadPool pool(8);
  LFE::PostFilterImages pooled;
  LFE::PostFilterImages inlined;
  for (int i = 0; i < kStack; ++i) {
    pooled.push_back(std::make_shared<LFE::PostFilterImage>(kSide, kSide));
    inlined.push_back(std::make_shared<LFE::PostFilterImage>(kSide, kSide));
  }
  std::vector<float> pooledLambdas;
  std::vector<float> inlinedLambdas;
  TimeAgainstPeer(
      state, 1.5 / 8.0, 0.0,
      [&] {
        for (auto* stack : {&pooled, &inlined}) {
          stack->resize(kStack);  // a filter may append images
          for (auto& image : *stack) scene.image.CopyTo(scene.image.Rect(), *image, image->Rect(), never);
        }
        pooledLambdas.clear();
        for (int i = 0; i < kStack; ++i) pooledLambdas.push_back(static_cast<float>(i - 15));
        inlinedLambdas = pooledLambdas;
      },
      [&] { (*filter)(scene.depth, pooledLambdas, pooled, never, &pool); },
      [&] {
        for (int i = 0; i < kStack; ++i) {
          LFE::PostFilterImages one{inlined[i]};
          std::vector<float> lambda{inlinedLambdas[i]};
          (*filter)(scene.depth, lambda, one, never, nullptr);
        }
      });
}

void BM_PostFilter_Mosaic(benchmark::State& state) { OneImage(state, LFE::RegularTilePostFilterFactory(2)); }
void BM_PostFilter_Glass(benchmark::State& state) { OneImage(state, LFE::GlassPostFilterFactory()); }
void BM_PostFilter_Carnival(benchmark::State& state) { OneImage(state, LFE::FunhousePostFilterFactory()); }
void BM_PostFilter_LineArt(benchmark::State& state) { OneImage(state, LFE::OutlinePostFilterFactory()); }
void BM_PostFilter_Crayon(benchmark::State& state) { OneImage(state, LFE::DesaturateOOFPostFilterFactory()); }
void BM_PostFilter_BlurPlus(benchmark::State& state) { OneImage(state, LFE::BlurOOFPostFilterFactory()); }
void BM_PostFilter_Pop(benchmark::State& state) { OneImage(state, LFE::PopPostFilterFactory()); }
void BM_PostFilter_FilmNoir(benchmark::State& state) { OneImage(state, LFE::FilmNoirPostFilterFactory()); }
void BM_PostFilter_EightTrack(benchmark::State& state) { OneImage(state, LFE::EightTrackPostFilterFactory()); }
void BM_PostFilter_Monochrome(benchmark::State& state) { OneImage(state, LFE::MonochromePostFilterFactory()); }
void BM_PostFilterStack_Mosaic(benchmark::State& state) { Stack(state, LFE::RegularTilePostFilterFactory(2)); }
void BM_PostFilterStack_Glass(benchmark::State& state) { Stack(state, LFE::GlassPostFilterFactory()); }
void BM_PostFilterStack_Carnival(benchmark::State& state) { Stack(state, LFE::FunhousePostFilterFactory()); }
void BM_PostFilterStack_LineArt(benchmark::State& state) { Stack(state, LFE::OutlinePostFilterFactory()); }

void BM_PostFilterStack_Crayon(benchmark::State& state) { Stack(state, LFE::DesaturateOOFPostFilterFactory()); }
void BM_PostFilterStack_BlurPlus(benchmark::State& state) { Stack(state, LFE::BlurOOFPostFilterFactory()); }
void BM_PostFilterStack_Pop(benchmark::State& state) { Stack(state, LFE::PopPostFilterFactory()); }
void BM_PostFilterStack_FilmNoir(benchmark::State& state) { Stack(state, LFE::FilmNoirPostFilterFactory()); }
void BM_PostFilterStack_EightTrack(benchmark::State& state) { Stack(state, LFE::EightTrackPostFilterFactory()); }

BENCHMARK(BM_PostFilter_Mosaic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_Glass)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_Carnival)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_LineArt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_Crayon)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_BlurPlus)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_Pop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_FilmNoir)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_EightTrack)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilter_Monochrome)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_Mosaic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_Glass)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_Carnival)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_LineArt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_Crayon)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_BlurPlus)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_Pop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_FilmNoir)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFilterStack_EightTrack)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace PostFiltersBench
