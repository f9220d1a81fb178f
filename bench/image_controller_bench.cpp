// The image controller's task pump against the work it schedules, measured in
// the same iterations (see peer.h); the machine may be shared, so compare the
// ratios, not the times:
//
// - opening a picture with stored stacks (a 35-image refocus stack and a
//   28-image perspective stack of 1080 x 1080, with their low-quality file):
//   RequestStackLoad to the low-quality stacks shown ("ratio_low") and to
//   HighQualityStackLoadCompleted ("ratio_full"), against loading the same
//   files with the stack readers alone, the refocus and the perspective stack
//   of each file side by side on two threads as the controller's two tasks
//   run; goal 1.2 for each;
// - batch perspective processing of 8 pictures of the test camera (480 x 480,
//   light field and depth at hand) by class-0 controllers through the task
//   layer, one perspective turn at a time, against the same engine calls
//   (view positions and lambda map, the views in chunks of 8, the view
//   parameters) run alone picture after picture on the same pool; goal 1.15;
// - a click on a full-size picture (3280 x 3280, light field and depth at
//   hand) to its refocused image: FocusAt to PictureCompleted of the blended
//   tile, which by design follows the 400 ms lambda animation, against the
//   depth under the point and RefocusBlended called alone with the same
//   arguments; goal 1.2. Since the tile waits for the animation, the counters
//   also split our time at the animation's end: "after_animation_ms" is what
//   the task layer adds to the render (queueing, the pool thread, the image's
//   way back and its drawing), "ratio_after_animation" that part over the
//   peer;
// - ComposeBlendedImage of two 1080 x 1080 images against a plain QPainter
//   drawing the second over the first with its opacity; goal 1.5.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QThreadPool>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include <QPainter>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/back_project_depth_map.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/parallax.h"
#include "lfe/refocus/refocus_blended.h"
#include "lfe/refocus/refocus_edof_multi_view.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/qlfe_thread_pool.h"
#include "peer.h"
#include "task_bench_support.h"
#include "util/log.h"

namespace ImageControllerBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using StepState = ImageController::StepState;

constexpr int kThreads = 4;
constexpr int kSide = 1080;
constexpr int kRefocusImages = 35;
constexpr int kPerspectiveImages = 28;
constexpr int kPictures = 8;
constexpr int kChunk = 8;

std::shared_ptr<QThreadPool> MakePool() {
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(kThreads);
  return pool;
}

std::shared_ptr<LFEManager> MakeManager(std::shared_ptr<QThreadPool> pool) {
  return std::make_shared<LFEManager>(nullptr, std::move(pool), std::int64_t{2759196672});
}

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

using KelvoBench::WaitForEventsUntil;

// Lets go of a controller as its owners do and waits for its tasks to end.
void LetGo(std::unique_ptr<ImageControllerPeer>& controller, LFEManager& manager) {
  controller->CancelTasks();
  controller.reset();
  WaitForEventsUntil([&] { return manager.State().tasks == 0; });
}

// --- opening stored stacks ---------------------------------------------------

QImage Frame(int phase) {
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      const double ripple = 30 * std::sin(x * 0.04 + phase * 0.3) * std::cos(y * 0.025);
      row[x] = qRgb(int(100 + 100.0 * x / kSide + ripple) & 255, int(60 + 120.0 * y / kSide) & 255,
                    int(200 - 60.0 * (x + y) / kSide - ripple) & 255);
    }
  }
  return image;
}

struct StoredPicture {
  LFE::RawTest::TempFolder folder;
  std::unique_ptr<Library> library;
  EventHandle story;
  PictureHandle picture;
};

// The picture and its stack files, made on first use.
StoredPicture& Stored() {
  static StoredPicture s;
  static const bool made = [] {
    s.library = std::make_unique<Library>(s.folder.Path() / "library");
    s.story = EventHandle(new Event(s.library.get()));
    s.picture = PictureHandle(new Picture(s.story.get(), 1, "IMG_0001.lfp", false, 0));
    s.picture->SetParallaxEnabled(true);
    fs::create_directories(s.picture->GetLfpPath().parent_path());
    {
      LFEIO::Lfp lfp(s.picture->GetLfpPath());
      lfp.SetMaster(
          std::make_unique<json::Value>(json::Parse(R"({"picture": {"accelerationArray": [], "viewArray": []}})")));
      lfp.Commit();
    }
    auto refocus = std::make_shared<LFEIO::QRefocusStack>(kSide, kSide, 0.0f, -1);
    refocus->depthImage = std::make_shared<LFE::Image<LFE::Color1<float>>>(kSide, kSide);
    for (int y = 0; y < kSide; ++y) std::fill_n(refocus->depthImage->Row(y), kSide, LFE::Color1<float>(0.5f));
    for (int i = 0; i < kRefocusImages; ++i) refocus->images.emplace_back(0.25f * i - 4.0f, Frame(i));
    auto parallax = std::make_shared<LFEIO::QEdofParallaxStack>(kSide, kSide, -1);
    for (int i = 0; i < kPerspectiveImages; ++i) {
      const float angle = 6.2831853f * float(i) / kPerspectiveImages;
      parallax->images.emplace_back(LFE::NormPoint2F(0.2f * std::cos(angle), 0.2f * std::sin(angle)), Frame(40 + i));
    }
    LFEWorkers::SaveImageStack save(nullptr, "bench", refocus, parallax, std::make_shared<LFEIO::ViewParameter>(),
                                    QString::fromStdString(s.picture->GetStackPath().string()),
                                    QString::fromStdString(s.picture->GetLowQualityStackPath().string()), s.picture);
    bool failed = false;
    QObject::connect(&save, &LFEWorkers::SaveImageStack::Error, [&failed] { failed = true; });
    save.run();
    if (failed) std::abort();
    return true;
  }();
  benchmark::DoNotOptimize(made);
  return s;
}

// Both stacks of one file, side by side.
void LoadBoth(const fs::path& path) {
  SharedQRefocusStackPtr refocus;
  SharedQEdofParallaxStackPtr parallax;
  std::thread perspective([&] { parallax = LFEIO::QEdofParallaxStack::Load(path.wstring(), -1, nullptr); });
  refocus = LFEIO::QRefocusStack::Load(path.wstring(), -1, nullptr);
  perspective.join();
  if (!refocus || !parallax || refocus->images.empty() || parallax->images.empty()) std::abort();
}

void BM_OpenStoredStacks_VsStackReaders(benchmark::State& state) {
  KelvoBench::EnsureTaskApplication();
  StoredPicture& stored = Stored();
  const auto manager = MakeManager(MakePool());
  std::vector<double> oursLow, oursFull, peerLow, peerFull;
  for (auto _ : state) {
    auto controller = std::make_unique<ImageControllerPeer>(manager, stored.picture, 1);
    bool full = false;
    QObject::connect(controller.get(), &ImageController::HighQualityStackLoadCompleted, [&full] { full = true; });
    const auto t0 = Clock::now();
    controller->RequestStackLoad();
    WaitForEventsUntil([&] { return controller->lowQualityShown; });
    const auto t1 = Clock::now();
    WaitForEventsUntil([&] { return full; });
    const auto t2 = Clock::now();
    if (controller->lowQualityStackMissing || !controller->parallaxStack ||
        controller->parallaxStack->images.size() != kPerspectiveImages)
      std::abort();
    LetGo(controller, *manager);
    const auto p0 = Clock::now();
    LoadBoth(stored.picture->GetLowQualityStackPath());
    const auto p1 = Clock::now();
    LoadBoth(stored.picture->GetStackPath());
    const auto p2 = Clock::now();
    oursLow.push_back(Seconds(t0, t1));
    oursFull.push_back(Seconds(t0, t2));
    peerLow.push_back(Seconds(p0, p1));
    peerFull.push_back(Seconds(p0, p2));
    state.SetIterationTime(oursFull.back());
  }
  using KelvoBench::Median;
  state.counters["ours_low_ms"] = Median(oursLow) * 1e3;
  state.counters["ours_full_ms"] = Median(oursFull) * 1e3;
  state.counters["peer_low_ms"] = Median(peerLow) * 1e3;
  state.counters["peer_full_ms"] = Median(peerFull) * 1e3;
  state.counters["ratio_low"] = Median(oursLow) / Median(peerLow);
  state.counters["ratio_full"] = Median(oursFull) / Median(peerFull);
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_OpenStoredStacks_VsStackReaders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- batch perspective processing --------------------------------------------

using LightfieldRgb = LFE::HexLightfield<LFE::Color4<float>>;

using KelvoBench::Refocusable;
const std::vector<float> kLambdas{-5.0f, 1.0f, 4.0f};

// A test-camera picture's light field and depth, made once.
const Refocusable& TestPicture() {
  static const Refocusable p = KelvoBench::MakeRefocusable(KelvoBench::TwoPlanesPicture(480));
  return p;
}

// The engine calls of one picture's perspective views, in the tasks' order.
void PerspectiveAlone(const Refocusable& p, const std::shared_ptr<QThreadPool>& pool) {
  LFE::ThreadStatusBoolPtr never(nullptr);
  const LFE::ConfigurationParameters& defaults = LFE::Configuration::GetDefaultConfiguration();
  const LightfieldRgb& lf = *p.lightfield;
  const LFE::DepthMapState& depthState = *p.depth->state;
  const LFE::Image<LFE::Color1<float>>& depthMap = LFE::DepthMapAlgorithm::GetDepthMap(depthState);
  const LFE::SizeI size(kSide, kSide);
  std::vector<LFE::LambdaCluster> clusters;
  for (float lambda : kLambdas) clusters.emplace_back(0, 0, lambda);
  const std::vector<LFE::NormPoint2F> views = LFE::Parallax::ComputeUVSamples(lf, clusters, size, defaults);
  LFE::LightfieldLambdaMap lambdaMap(lf.Img().Size());
  LFE::BackProjectDepthMap(bool(defaults.UseGeometryCorrection))(
      lf, depthMap, LFE::DepthMapAlgorithm::GetDepthConfidenceMap(depthState), lambdaMap, never);
  const NoiseProfileProvider profiles;
  QLFEThreadPool enginePool(pool);
  const LFE::HexAperture aperture(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
  for (std::size_t first = 0; first < views.size(); first += kChunk) {
    const std::size_t end = std::min(views.size(), first + kChunk);
    const std::vector<LFE::NormPoint2F> chunk(views.begin() + std::ptrdiff_t(first), views.begin() + std::ptrdiff_t(end));
    LFE::RefocusEdofMultiView::Images outputs;
    for (std::size_t i = first; i < end; ++i)
      outputs.push_back(std::make_shared<LFE::Image<LFE::Color4<float>>>(kSide, kSide));
    LFE::RefocusEdofMultiView renderer(size, aperture, 30.0f, 0.0f, pool->maxThreadCount());
    renderer.Configure(defaults);
    std::vector<LFE::Queue> queues;
    renderer(lf, lambdaMap, depthMap, queues, chunk, 0, 0, outputs, profiles, never, &enginePool);
    for (const auto& output : outputs) benchmark::DoNotOptimize(LFEIO::ToQImage(*output));
  }
  benchmark::DoNotOptimize(LFE::Parallax::ComputeZeroParallaxLambda(depthMap));
  benchmark::DoNotOptimize(LFE::Parallax::ComputeOverScanFactor(depthMap, size));
  benchmark::DoNotOptimize(LFE::Parallax::ComputeBaseline(depthMap, size));
}

void BM_BatchPerspective_VsEngineCalls(benchmark::State& state) {
  KelvoBench::EnsureTaskApplication();
  const Refocusable& p = TestPicture();
  const LFE::RawTest::TempFolder folder;
  auto library = std::make_unique<Library>(folder.Path() / "library");
  EventHandle story(new Event(library.get()));
  // The pictures have no files: their light field and depth are given, and
  // the stack saves that follow the views fail at once, outside the timing.
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < kPictures; ++i) {
    pictures.emplace_back(new Picture(story.get(), i + 1, "IMG_" + std::to_string(100 + i) + ".lfp", false, 0));
    pictures.back()->SetParallaxEnabled(true);
  }
  const auto pool = MakePool();
  const auto manager = MakeManager(pool);
  KelvoBench::Compare(
      state, 1.15,
      [&] {
        std::vector<std::unique_ptr<ImageControllerPeer>> controllers;
        int done = 0;
        for (const PictureHandle& picture : pictures) {
          controllers.push_back(std::make_unique<ImageControllerPeer>(manager, picture, 0));
          ImageControllerPeer& c = *controllers.back();
          QObject::connect(&c, &ImageController::ParallaxStackCompleted, [&done] { ++done; });
          c.lightfield = p.lightfield;
          c.metadata = p.metadata;
          c.depth = p.depth;
          c.lambdas = kLambdas;
          c.lightfieldState = StepState::Done;
          c.depthComputeState = StepState::Done;
          c.refocusStackState = StepState::Done;
        }
        for (auto& c : controllers) c->RequestParallax();
        WaitForEventsUntil([&] { return done == kPictures; });
        for (auto& c : controllers) LetGo(c, *manager);
      },
      [&] {
        for (int i = 0; i < kPictures; ++i) PerspectiveAlone(p, pool);
      });
  story.reset();
  library.reset();
}
BENCHMARK(BM_BatchPerspective_VsEngineCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// --- a click and the player's blend -------------------------------------------

void BM_ClickToRefocusedImage_VsRefocusBlended(benchmark::State& state) {
  KelvoBench::EnsureTaskApplication();
  static const Refocusable r = KelvoBench::MakeRefocusable(KelvoBench::TwoPlanesPicture(3280));
  const auto pool = MakePool();
  const auto manager = MakeManager(pool);
  ImageControllerPeer c(manager, nullptr, 1);
  c.lightfield = r.lightfield;
  c.metadata = r.metadata;
  c.depth = r.depth;
  c.lightfieldState = StepState::Done;
  c.depthComputeState = StepState::Done;
  c.storedStackState = StepState::Done;
  c.displayMode = 1;
  int completed = 0;
  QObject::connect(&c, &ImageController::PictureCompleted, [&completed] { ++completed; });
  // The tile is launched by the pass that follows the animation's end.
  Clock::time_point animationEnd;
  QObject::connect(&c, &ImageController::AnimationStateChanged, [&animationEnd](bool animating) {
    if (!animating) animationEnd = Clock::now();
  });
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::Image<LFE::Color4<float>> peerOutput(LFE::SizeI(kSide, kSide));
  // Alternately on the near and the far plane.
  const auto clickAt = [](int click) { return click % 2 == 0 ? -0.25f : 0.25f; };
  const auto ours = [&](float x) {
    const int before = completed;
    c.FocusAt(x, 0.0f);
    WaitForEventsUntil([&] { return completed > before; });
  };
  const auto peer = [&](float x) {
    LFE::ThreadStatusBoolPtr status(nullptr);
    const float lambda = LFE::DepthMapAlgorithm::FocusDepthAtBasic(x, 0.0f, *r.depth->state, status);
    const LFE::HexAperture hex(r.lightfield->Logic().NominalApertureFraction(), r.lightfield->Model().Rotation(),
                               false);
    const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
    LFE::RefocusBlended(LFE::SizeI(kSide, kSide), aperture, lambda)(
        *r.lightfield, *r.depth->state, 0, 0, peerOutput, *manager->GetNoiseProfileProvider(), never);
  };
  // One untimed run of each faults in their outputs.
  ours(clickAt(0));
  peer(clickAt(0));
  std::vector<double> whole, animation, afterAnimation, alone;
  int click = 1;
  for (auto _ : state) {
    const float x = clickAt(click++);
    const auto t0 = Clock::now();
    ours(x);
    const auto t1 = Clock::now();
    peer(x);
    const auto t2 = Clock::now();
    whole.push_back(Seconds(t0, t1));
    animation.push_back(Seconds(t0, animationEnd));
    afterAnimation.push_back(Seconds(animationEnd, t1));
    alone.push_back(Seconds(t1, t2));
    state.SetIterationTime(whole.back());
  }
  using KelvoBench::Median;
  state.counters["ours_ms"] = Median(whole) * 1e3;
  state.counters["peer_ms"] = Median(alone) * 1e3;
  state.counters["ratio"] = Median(whole) / Median(alone);
  state.counters["goal"] = 1.2;
  // What the task layer adds once the animation has run: the tile's queueing,
  // its render on a pool thread, the image's way back and its drawing.
  state.counters["animation_ms"] = Median(animation) * 1e3;
  state.counters["after_animation_ms"] = Median(afterAnimation) * 1e3;
  state.counters["ratio_after_animation"] = Median(afterAnimation) / Median(alone);
  c.CancelTasks();
  WaitForEventsUntil([&] { return manager->State().tasks == 0; });
}
BENCHMARK(BM_ClickToRefocusedImage_VsRefocusBlended)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ComposeBlendedImage_VsQPainter(benchmark::State& state) {
  KelvoBench::EnsureTaskApplication();
  const QImage first = Frame(1);
  const QImage second = Frame(9);
  ImageControllerPeer c(nullptr, nullptr, 1);
  QImage composed;
  QObject::connect(&c, &ImageController::ImageUpdated, [&composed](QImage image) { composed = std::move(image); });
  RefocusBlendList blend;
  blend.width = kSide;
  blend.height = kSide;
  blend.entries = {RefocusBlendEntry{first, 0.6f, 0}, RefocusBlendEntry{second, 0.4f, 1}};
  KelvoBench::Compare(
      state, 1.5, [&] { c.ComposeBlendedImage(blend); },
      [&] {
        QImage result = first.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&result);
        painter.setOpacity(0.4);
        painter.drawImage(0, 0, second);
        painter.end();
        benchmark::DoNotOptimize(result.constBits());
      });
  benchmark::DoNotOptimize(composed.constBits());
}
BENCHMARK(BM_ComposeBlendedImage_VsQPainter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace ImageControllerBench
