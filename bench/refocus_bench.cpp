// Projection and refocus over the full-size pattern light field.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/project_multi_aperture.h"
#include "lfe/refocus/refocus_simple.h"
#include "pattern_lightfield.h"
#include "peer.h"

namespace {

const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

std::size_t LightfieldBytes(const LFE::HexLightfield<LFE::Color4<float>>& lf) {
  return static_cast<std::size_t>(lf.Img().Stride()) * lf.Img().Height() * sizeof(LFE::Color4<float>);
}

// The whole light field into a 1080 x 1080 output on one thread, against one
// thread's copy of the light field's bytes. Goal: within 4x.
void BM_ProjectLightfieldVsMemcpy(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const std::size_t bytes = LightfieldBytes(lf);
  std::vector<unsigned char> copy(bytes);
  const LFE::ProjectLightfield projection(LFE::SizeI(1080, 1080), LFE::CircularAperture(1.0f), 2.5f,
                                          LFE::SubsamplingNone, 0, 0, 0, 0, nullptr);
  LFE::Image<LFE::Color4<float>> out(1080, 1080);
  TimeAgainstPeer(
      state, 4.0, static_cast<double>(bytes), [] {}, [&] { projection(lf, 0, 0, out, kNeverCancel); },
      [&] { std::memcpy(copy.data(), lf.Img().Row(0), bytes); });
}
BENCHMARK(BM_ProjectLightfieldVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Nine sub-aperture views at the analysis size (the light field's disk grid,
// about 328 x 328) in one pass, against one single-aperture projection of
// the same light field at that size. Goal: within 1.5x.
void BM_ProjectNineViewsVsOne(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const LFE::SizeI size = lf.Logic().MlaResolution();
  const LFE::CircularAperture main(1.0f);
  std::vector<std::shared_ptr<LFE::IAperture>> views;
  std::vector<LFE::Vector2F> shifts;
  for (int k = 0; k < 9; ++k) {
    views.push_back(std::make_shared<LFE::ShiftedAperture>(LFE::CircularAperture(0.3f), 0.3f * (k % 3 - 1),
                                                           0.3f * (k / 3 - 1), main));
    shifts.emplace_back(0.5f * (k % 3 - 1), 0.5f * (k / 3 - 1));
  }
  const LFE::ProjectMultiAperture multi(size, main, views, 0.0f, LFE::SubsamplingNone, shifts);
  const LFE::ProjectLightfield single(size, main, 0.0f, LFE::SubsamplingNone, 0, 0, 0, 0, nullptr);
  LFE::ImageSet<LFE::Color4<float>> set(size, 9);
  LFE::Image<LFE::Color4<float>> out(size);
  TimeAgainstPeer(
      state, 1.5, [&] { multi(lf, 0, 0, set, kNeverCancel); }, [&] { single(lf, 0, 0, out, kNeverCancel); });
}
BENCHMARK(BM_ProjectNineViewsVsOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

using NoProfiles = LFE::NoNoiseProfiles;

// One tile of the render by its own renderer.
class TileTask : public LFE::Task {
 public:
  TileTask(const LFE::RefocusSimple& renderer, const LFE::HexLightfield<LFE::Color4<float>>& lf, int x, int y,
           LFE::Image<LFE::Color4<float>>& out, const LFE::INoiseProfileProvider& profiles)
      : renderer(renderer), lf(lf), x(x), y(y), out(out), profiles(profiles) {}
  void Run(LFE::ThreadStatusBoolPtr& status) override { renderer(lf, x, y, out, profiles, status); }

 private:
  const LFE::RefocusSimple& renderer;
  const LFE::HexLightfield<LFE::Color4<float>>& lf;
  int x;
  int y;
  LFE::Image<LFE::Color4<float>>& out;
  const LFE::INoiseProfileProvider& profiles;
};

// Click-to-refocus without a stored stack: the whole 1080 x 1080 output at
// the default configuration, sub-sampling pattern 0, 16 tiles of 270 x 270
// each rendered by its own RefocusSimple on an 8-thread pool. Goal: 33 ms
// (the counter goal_ms); the ratio is to an 8-thread copy of the light
// field's bytes. The split counters give each step's thread time over the
// eight threads.
void BM_FastRefocusTiles(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kTile = 270;
  const auto& lf = FullSizeLightfield();
  const std::size_t bytes = LightfieldBytes(lf);
  std::vector<unsigned char> copy(bytes);
  const LFE::SizeI size(1080, 1080);
  const NoProfiles profiles;
  LFE::StdThreadPool pool(kThreads);
  // The metadata fills its caches on first reading: once here, before the
  // tiles read it from their threads.
  lf.GetMetadata().GetRawInfo();
  std::vector<std::unique_ptr<LFE::RefocusSimple>> renderers;
  std::vector<LFE::RefocusStepTimes> times(16);
  std::vector<LFE::Image<LFE::Color4<float>>> tiles;
  for (int k = 0; k < 16; ++k) {
    renderers.push_back(std::make_unique<LFE::RefocusSimple>(size, LFE::CircularAperture(1.0f), 2.5f, 1.0f,
                                                             LFE::SubsamplingNone, 0, 0, 0, 0));
    renderers.back()->SetStepTimes(&times[k]);
    tiles.emplace_back(kTile, kTile);
  }
  TimeAgainstPeer(
      state, 0.0, static_cast<double>(bytes), [] {},
      [&] {
        for (int k = 0; k < 16; ++k) {
          pool.AddTask(new TileTask(*renderers[k], lf, kTile * (k % 4), kTile * (k / 4), tiles[k], profiles), 0);
        }
        pool.WaitForAll();
      },
      [&] { ParallelMemcpy(copy.data(), lf.Img().Row(0), bytes, kThreads); });
  LFE::RefocusStepTimes total;
  for (const LFE::RefocusStepTimes& t : times) {
    total.projection += t.projection;
    total.fill += t.fill;
    total.pipeline += t.pipeline;
    total.noise += t.noise;
  }
  const double perRender = 1e3 / (static_cast<double>(state.iterations()) * kThreads);
  state.counters["goal_ms"] = 33;
  state.counters["projection_ms"] = total.projection * perRender;
  state.counters["fill_reconstruct_normalize_ms"] = total.fill * perRender;
  state.counters["final_pipeline_ms"] = total.pipeline * perRender;
  state.counters["noise_filter_ms"] = total.noise * perRender;
}
BENCHMARK(BM_FastRefocusTiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
