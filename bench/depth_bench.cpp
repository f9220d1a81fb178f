// Depth estimation: the whole estimation of the synthetic camera's
// full-size picture on 8 threads against its time budget, stage by stage,
// and the message passing alone on one thread against a copy of the bytes
// its sweeps stream.

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/refocus/depth_map_algorithm.h"

namespace DepthBench {

using namespace LFE;

const RawInfo& BenchRawInfo() {
  static const RawInfo info(WhiteBalance(std::vector<float>{2.0f, 1.0f, 1.5f}, 2688, 65535),
                            ColorMosaic(ColorMosaicPattern::RGGB(), 1, 0), ColorspaceTransformation::Identity(),
                            RawBufferLayout(12, false, 0), 1.0f, 0.0f, 0.0f);
  return info;
}

// The full-size sensor's lattice: 3280 x 3280 pixels, disks 10 apart, an
// analysis raster of 328 x 328 and the default 52 lambdas.
DepthMapAlgorithm FullSizeAlgorithm() {
  const HexDiskArrayModel model(2.0f, SizeF(10.0f, 10.0f), Point2F(5.0f, 5.0f), Vector2F(10.0f, 0.0f),
                                Vector2F(5.0f, 8.660254f), 0.0f, SizeI(3280, 3280));
  return DepthMapAlgorithm(model, LightfieldLogic(model, 2.0f, 100, 28.5f), BenchRawInfo());
}

// The synthetic camera's 3280 x 3280 picture of three planes (lambda -5 and
// 1 side by side before a full plane at 4) as the standardized light field
// the raw pipeline makes of it; the generator takes about half a minute,
// once per run.
const HexLightfield<Color4<float>>& FullSizeLightfield() {
  static const std::unique_ptr<HexLightfield<Color4<float>>> lf = [] {
    const RawTest::TempFolder folder;
    const std::string stem = (folder.Path() / "pic").string();
    RawTest::Generate({"picture", stem, "--lightfield", "--no-truth", "--width", "3280", "--height", "3280",
                       "--plane=-5:rect:0.04,0.12,0.46,0.92", "--plane=1:rect:0.54,0.12,0.96,0.92", "--plane=4:full"});
    auto field = std::make_unique<HexLightfield<Color4<float>>>(
        std::make_shared<Metadata>(RawTest::ReadFile(stem + ".json").c_str()));
    Image<Color4<float>>& image = field->Img();
    const std::vector<float> raster = RawTest::ReadRaster<float>(stem + ".lightfield.f32");
    if (raster.size() != 4u * static_cast<std::size_t>(image.Width()) * image.Height()) {
      throw std::runtime_error("the generated light field is not 3280 x 3280");
    }
    for (int y = 0; y < image.Height(); ++y) {
      std::memcpy(image.Row(y), &raster[4 * static_cast<std::size_t>(y) * image.Width()],
                  sizeof(Color4<float>) * image.Width());
    }
    return field;
  }();
  return *lf;
}

// The steps of ComputeDepthMapState one at a time, each timed: views,
// importance, data cost, message passing and the refinements (median, edge
// confidence, clean-up).
class StagedDepthMapAlgorithm : public DepthMapAlgorithm {
 public:
  using DepthMapAlgorithm::DepthMapAlgorithm;
  static constexpr int kStages = 5;

  void Run(const HexLightfield<Color4<float>>& lightfield, ThreadPool* pool, IThreadStatus& status,
           double (&seconds)[kStages]) const {
    using Clock = std::chrono::steady_clock;
    const NoNoiseProfiles profiles;
    auto t = Clock::now();
    const auto lap = [&](int stage) {
      const auto now = Clock::now();
      seconds[stage] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    const SizeI size = analysisSize();
    auto state = std::make_unique<DepthMapState>(size.width, size.height, analysisLambdas(), subApertures());
    initializeConfidenceMap(*state->confidenceMap);
    createSubApertureImages(lightfield, *state, profiles, pool, status);
    lap(0);
    if (useImportance) adjustConfidenceByImageContent(*state->confidenceMap, *state, status);
    lap(1);
    createDataCostVolume(*state, pool, status);
    if (freeTemporaries) state->removeSubAperture();
    lap(2);
    optimizeTreeRewightedMessagePassing(*state, pool, status);
    lap(3);
    if (applyMedian) medianFilter(*state->depthMap, *state->depthMap, *state, status);
    if (lowerEdgeConfidence) decreaseDepthEdgeConfidence(*state->depthMap, *state->confidenceMap);
    if (freeTemporaries) state->removeTemporaryData();
    lap(4);
  }
};

// The whole estimation in the default configuration within 1 s
// (`goal_ms`); the iteration time is ComputeDepthMapState's, the stage
// counters (ms) come from a staged run of the same steps in each iteration.
void BM_ComputeDepthMapState(benchmark::State& state) {
  const HexLightfield<Color4<float>>& lf = FullSizeLightfield();
  const StagedDepthMapAlgorithm algorithm(lf.Model(), lf.Logic(), BenchRawInfo());
  const NoNoiseProfiles profiles;
  StdThreadPool pool(8);
  ThreadStatusBoolPtr status(nullptr);
  double seconds[StagedDepthMapAlgorithm::kStages] = {};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(algorithm.ComputeDepthMapState(lf, profiles, &pool, status));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    algorithm.Run(lf, &pool, status, seconds);
  }
  const char* names[StagedDepthMapAlgorithm::kStages] = {"views_ms", "importance_ms", "data_cost_ms",
                                                         "message_passing_ms", "refinements_ms"};
  for (int i = 0; i < StagedDepthMapAlgorithm::kStages; ++i) {
    state.counters[names[i]] = 1e3 * seconds[i] / static_cast<double>(state.iterations());
  }
  state.counters["goal_ms"] = 1000.0;
}
BENCHMARK(BM_ComputeDepthMapState)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MessagePassing(benchmark::State& state) {
  const DepthMapAlgorithm algorithm = FullSizeAlgorithm();
  const int w = 328;
  const int h = 328;
  std::vector<float> lambdas;
  for (int i = 0; i < 52; ++i) lambdas.push_back(static_cast<float>(i - 20));
  DepthMapState depth(w, h, lambdas, std::vector<Vector2F>(9));
  SRand(1);
  for (int i = 0; i < depth.dataCost->Size(); ++i) {
    (*depth.dataCost)[i] = static_cast<float>(Rand()) / static_cast<float>(kRandMax);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) (*depth.guideImage)(x, y) = Color4<float>((x / 40 + y / 40) % 2 ? 0.8f : 0.2f);
  }
  // Per sweep the cost volume and the four planes are read, the planes
  // written: the copy moves the five volumes once, twenty sweeps in all.
  const std::size_t volume = static_cast<std::size_t>(w) * h * 52 * sizeof(float);
  const std::size_t streamed = 5 * volume;
  std::vector<char> from(streamed, 1);
  std::vector<char> to(streamed);
  ThreadStatusBoolPtr status(nullptr);
  TimeAgainstPeer(
      state, 2.0, 20.0 * static_cast<double>(streamed), [] {},
      [&] { algorithm.optimizeTreeRewightedMessagePassing(depth, nullptr, status); },
      [&] {
        for (int sweep = 0; sweep < 20; ++sweep) {
          std::memcpy(to.data(), from.data(), streamed);
          benchmark::DoNotOptimize(to.data());
        }
      });
}

BENCHMARK(BM_MessagePassing)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace DepthBench
