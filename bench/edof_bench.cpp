// Extended depth of field and depth-steered rendering over full-size light fields.
//
// Depth-steered rendering of a full-size (3280 x 3280) picture of the
// synthetic test camera (two planes before a far one) into 1080 x 1080
// outputs on an 8-thread pool: the whole picture from its raw bytes to the
// blended renders of its stack lambdas, and the blended refocus against the
// fast refocus of the same output. The machine is shared: run with
// --benchmark_repetitions=3 and read the medians.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/project_edof.h"
#include "lfe/refocus/project_edof_multi_view.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/refocus_blended.h"
#include "lfe/refocus/refocus_simple.h"
#include "client_picture.h"
#include "pattern_lightfield.h"
#include "peer.h"

namespace EdofBench {

// --- The all-in-focus projection ---

// Two depths side by side with a gentle slope across each, as a depth
// map of a scene gives them: lambdas from -2.6 to 2.9.
const LFE::LightfieldLambdaMap& FullSizeLambdaMap() {
  static const auto* map = [] {
    const LFE::SizeI size = FullSizeLightfield().Img().Size();
    auto* m = new LFE::LightfieldLambdaMap(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const float slope = 0.4f * static_cast<float>(y) / static_cast<float>(size.height);
        m->LambdaMap()(x, y).v = (x < size.width / 2 ? -2.5f : 2.5f) + slope - 0.1f;
        m->ConfidenceMap()(x, y).v = 1.0f;
      }
    }
    return m;
  }();
  return *map;
}

// The plain all-in-focus projection of the whole light field into a
// 1080 x 1080 output (one thread, as the plain path always runs), the
// depth test on against a depth map of the two depths, against one-thread
// fast projection of the same light field and output at one lambda. Goal:
// within 1.5x.
void BM_ProjectEdofPlainVsProjectLightfield(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const auto& map = FullSizeLambdaMap();
  const LFE::SizeI size(1080, 1080);
  const LFE::ThreadStatusBoolPtr status(nullptr);
  LFE::Image<LFE::Color1<float>> depth(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) depth(x, y).v = x < size.width / 2 ? -2.5f : 9999.0f;
  }
  const LFE::Image<LFE::Color1<float>> edges(size);
  std::vector<LFE::Queue> queues;
  const LFE::ProjectEdof edof(size, LFE::CircularAperture(1.0f), 0, 0, 0, 0);
  const LFE::ProjectLightfield fast(size, LFE::CircularAperture(1.0f), 2.5f, LFE::SubsamplingNone, 0, 0, 0, 0,
                                    nullptr);
  LFE::Image<LFE::Color4<float>> ours(size), theirs(size);
  TimeAgainstPeer(
      state, 1.5, [&] { edof(lf, map, depth, edges, queues, 0, 0, ours, status, nullptr); },
      [&] { fast(lf, 0, 0, theirs, status); });
}
BENCHMARK(BM_ProjectEdofPlainVsProjectLightfield)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Eight views of the perspective shift, 1080 x 1080 each: the all-views
// projection (one walk, four bands on an 8-thread pool) against eight
// single-view projections of the same views. Goal: at most 60%. The peak
// resident memory of the process (outputs included) is printed; the
// budget is 8 x 93,312,000 bytes.
void BM_EightViewsAllAtOnceVsSingleViews(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const auto& map = FullSizeLambdaMap();
  const LFE::SizeI size(1080, 1080);
  const LFE::ThreadStatusBoolPtr status(nullptr);
  const float parallax = 0.0f;
  const LFE::Vector2F ratios = lf.Geom().SensorAlignedRefocusingEquationRatios();
  std::vector<LFE::NormPoint2F> uvs;
  std::vector<LFE::Vector2F> shifts;
  LFE::ProjectEdofMultiView::Depths depths;
  LFE::ProjectEdofMultiView::Images views;
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * 0.785398f;
    uvs.emplace_back(0.3f * std::cos(angle), 0.3f * std::sin(angle));
    shifts.emplace_back(-(ratios.x * uvs.back().x * parallax * 1080.0f),
                        -(ratios.y * uvs.back().y * parallax * 1080.0f));
    auto depth = std::make_shared<LFE::Image<LFE::Color1<float>>>(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) (*depth)(x, y).v = x < size.width / 2 ? -2.5f : 9999.0f;
    }
    depths.push_back(depth);
    views.push_back(std::make_shared<LFE::Image<LFE::Color4<float>>>(size));
  }
  LFE::StdThreadPool pool(8);
  const LFE::ProjectEdofMultiView all(size, LFE::CircularAperture(1.0f), 8);
  const LFE::Image<LFE::Color1<float>> edges(size);
  std::vector<LFE::Queue> queues;
  LFE::Image<LFE::Color4<float>> single(size);
  TimeAgainstPeer(
      state, 0.6, [&] { all(lf, map, depths, uvs, shifts, 0, 0, views, status, &pool); },
      [&] {
        for (int i = 0; i < 8; ++i) {
          const LFE::ProjectEdof edof(size, LFE::CircularAperture(1.0f), shifts[i].x, shifts[i].y, uvs[i].x,
                                      uvs[i].y);
          edof(lf, map, *depths[i], edges, queues, 0, 0, single, status, nullptr);
        }
      });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["budget_MB"] = 8.0 * 93312000.0 / (1024.0 * 1024.0);
}
BENCHMARK(BM_EightViewsAllAtOnceVsSingleViews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace EdofBench

namespace EdofBench {

// --- Blended refocus of a synthetic camera picture ---

using namespace LFE;

constexpr int kSide = 3280;
constexpr int kThreads = 8;
constexpr int kTile = 270;
constexpr int kTiles = 16;  // 4 x 4 of the 1080 x 1080 output
const SizeI kOutput(1080, 1080);

// Never cancels; only read, so the tiles share it.
ThreadStatusBoolPtr kNever(nullptr);

const RawTest::GeneratedPicture& Picture() {
  return RawTest::Generated(
      kSide, kSide,
      {"--no-truth", "--plane=-3:rect:0.06,0.1,0.46,0.9", "--plane=2:disc:0.72,0.5,0.22", "--plane=6:full"});
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The raw bytes decoded and standardized as the processing client does it.
RawTest::PipelineFields Standardized(ThreadPool* pool) {
  const RawTest::GeneratedPicture& picture = Picture();
  RawTest::PipelineFields fields = RawTest::Decode(picture.raw, *picture.metadata, pool);
  RawTest::PlantedCalibration none;
  StandardizeLightfield(true, false).StandardizeRaw(*fields.raw, *fields.output, &none, pool, kNever);
  fields.raw.reset();
  return fields;
}

// One tile of a render by its own renderer.
template <class Render>
class TileTask : public Task {
 public:
  explicit TileTask(Render render) : render(std::move(render)) {}
  void Run(ThreadStatusBoolPtr&) override { render(); }

 private:
  Render render;
};
template <class Render>
void AddTile(ThreadPool& pool, Render render) {
  pool.AddTask(new TileTask<Render>(std::move(render)), 0);
}

// The tiles of a blended render of each lambda, all on the pool at once.
void RenderBlended(ThreadPool& pool, const HexLightfield<Color4<float>>& lf, const DepthMapState& depth,
                   const std::vector<float>& lambdas, std::vector<std::unique_ptr<RefocusBlended>>& renderers,
                   std::vector<Image<Color4<float>>>& tiles, const INoiseProfileProvider& profiles) {
  renderers.clear();
  for (const float lambda : lambdas) {
    for (int k = 0; k < kTiles; ++k)
      renderers.push_back(std::make_unique<RefocusBlended>(kOutput, CircularAperture(1.0f), lambda));
  }
  while (tiles.size() < renderers.size()) tiles.emplace_back(kTile, kTile);
  for (std::size_t r = 0; r < renderers.size(); ++r) {
    const int k = static_cast<int>(r % kTiles);
    AddTile(pool,
            [&, r, k] { (*renderers[r])(lf, depth, kTile * (k % 4), kTile * (k / 4), tiles[r], profiles, kNever); });
  }
  pool.WaitForAll();
}

// A whole picture, raw bytes to the blended renders of its stack lambdas
// (the stack's images; storing them is not counted), each stage's share
// printed as a counter: picture 0 the benchmark's own raw without
// calibration, 1 the client's picture with its calibration package (the
// bitmap-database demodulation and its geometry error table). Goal: 2.5 s
// in all (goal_ms); the ratio is to an 8-thread copy of the standardized
// light field's bytes, for scale.
void BM_WholePicture(benchmark::State& state) {
  const bool client = state.range(0) == 1;
  if (client) KelvoBench::TheClientPicture();
  using Clock = std::chrono::steady_clock;
  Picture();
  StdThreadPool pool(kThreads);
  const NoNoiseProfiles profiles;
  const ConfigurationParameters parameters = Configuration::GetDefaultConfiguration();
  std::vector<std::unique_ptr<RefocusBlended>> renderers;
  std::vector<Image<Color4<float>>> tiles;
  const std::size_t bytes = static_cast<std::size_t>(kSide) * kSide * sizeof(Color4<float>);
  std::vector<unsigned char> from(bytes, 1), to(bytes);
  double standardize = 0, depthMap = 0, clustering = 0, render = 0, cpu = 0;
  std::size_t slices = 0;
  TimeAgainstPeer(
      state, 0.0, static_cast<double>(bytes), [] {},
      [&] {
        const double cpu0 = KelvoBench::ProcessCpuSeconds();
        const auto t0 = Clock::now();
        RawTest::PipelineFields fields = client ? KelvoBench::ClientStandardized(&pool, true) : Standardized(&pool);
        const HexLightfield<Color4<float>>& lf = *fields.output;
        const auto t1 = Clock::now();
        // The renderers' threads read the metadata's caches: filled here.
        const DepthMapAlgorithm algorithm(lf.Model(), lf.Logic(), lf.GetMetadata().GetRawInfo());
        const std::unique_ptr<DepthMapState> depth = algorithm.ComputeDepthMapState(lf, profiles, &pool, kNever);
        const auto t2 = Clock::now();
        const std::unique_ptr<FocusConfidenceFunction> focus =
            DepthMapAlgorithm::GetFocusConfidenceFunction(*depth, parameters, kNever);
        std::vector<float> lambdas;
        for (const LambdaCluster& c : ComputeLambdaCluster().SelectLambdasByClustering(*focus, parameters, kNever)) {
          lambdas.push_back(c.Centroid());
        }
        const auto t3 = Clock::now();
        RenderBlended(pool, lf, *depth, lambdas, renderers, tiles, profiles);
        const auto t4 = Clock::now();
        cpu += KelvoBench::ProcessCpuSeconds() - cpu0;
        standardize += Seconds(t0, t1);
        depthMap += Seconds(t1, t2);
        clustering += Seconds(t2, t3);
        render += Seconds(t3, t4);
        slices += lambdas.size();
      },
      [&] { ParallelMemcpy(to.data(), from.data(), bytes, kThreads); });
  const double n = static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 2500;
  state.counters["all_threads_cpu_ms"] = 1e3 * cpu / n;
  state.counters["raw_to_standardized_ms"] = 1e3 * standardize / n;
  state.counters["depth_map_ms"] = 1e3 * depthMap / n;
  state.counters["stack_lambdas_ms"] = 1e3 * clustering / n;
  state.counters["blended_renders_ms"] = 1e3 * render / n;
  state.counters["stack_images"] = static_cast<double>(slices) / n;
}
BENCHMARK(BM_WholePicture)->ArgName("picture")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The standardized light field and its depth map, made once for the
// renderer comparisons.
struct Prepared {
  RawTest::PipelineFields fields;
  std::unique_ptr<DepthMapState> depth;
  Prepared() {
    StdThreadPool pool(kThreads);
    fields = Standardized(&pool);
    const HexLightfield<Color4<float>>& lf = *fields.output;
    const DepthMapAlgorithm algorithm(lf.Model(), lf.Logic(), lf.GetMetadata().GetRawInfo());
    depth = algorithm.ComputeDepthMapState(lf, NoNoiseProfiles(), &pool, kNever);
  }
};
const Prepared& Prepare() {
  static const Prepared prepared;
  return prepared;
}

// The whole 1080 x 1080 output at lambda 2 (the disc's plane) in 16 tiles,
// each by its own renderer on the pool: the blended refocus against the
// fast refocus (filter choice 1) in the same iterations. Goal: within 2.5x.
void BM_BlendedVsFastTiles(benchmark::State& state) {
  const Prepared& prepared = Prepare();
  const HexLightfield<Color4<float>>& lf = *prepared.fields.output;
  const NoNoiseProfiles profiles;
  StdThreadPool pool(kThreads);
  std::vector<std::unique_ptr<RefocusBlended>> blended;
  std::vector<std::unique_ptr<RefocusSimple>> fast;
  std::vector<Image<Color4<float>>> tiles;
  for (int k = 0; k < kTiles; ++k) {
    blended.push_back(std::make_unique<RefocusBlended>(kOutput, CircularAperture(1.0f), 2.0f));
    fast.push_back(
        std::make_unique<RefocusSimple>(kOutput, CircularAperture(1.0f), 2.0f, 1.0f, SubsamplingNone, 0, 0, 0, 0));
    tiles.emplace_back(kTile, kTile);
  }
  TimeAgainstPeer(
      state, 2.5,
      [&] {
        for (int k = 0; k < kTiles; ++k) {
          AddTile(pool, [&, k] {
            (*blended[k])(lf, *prepared.depth, kTile * (k % 4), kTile * (k / 4), tiles[k], profiles, kNever);
          });
        }
        pool.WaitForAll();
      },
      [&] {
        for (int k = 0; k < kTiles; ++k) {
          AddTile(pool, [&, k] { (*fast[k])(lf, kTile * (k % 4), kTile * (k / 4), tiles[k], profiles, kNever); });
        }
        pool.WaitForAll();
      });
}
BENCHMARK(BM_BlendedVsFastTiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace EdofBench
