// Projection and refocus over the full-size pattern light field.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
#include "client_picture.h"
#include "pattern_lightfield.h"
#include "peer.h"

namespace RefocusBench {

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

// One tile of the render by a renderer of its own, made in the task as the
// processing client's tile task makes it; `times`, when set, records its
// steps.
class TileTask : public LFE::Task {
 public:
  TileTask(const LFE::HexLightfield<LFE::Color4<float>>& lf, int x, int y, LFE::Image<LFE::Color4<float>>& out,
           const LFE::INoiseProfileProvider& profiles, LFE::RefocusStepTimes* times)
      : lf(lf), x(x), y(y), out(out), profiles(profiles), times(times) {}
  void Run(LFE::ThreadStatusBoolPtr& status) override {
    const LFE::RefocusSimple renderer(LFE::SizeI(1080, 1080), LFE::CircularAperture(1.0f), 2.5f, 1.0f,
                                      LFE::SubsamplingNone, 0, 0, 0, 0);
    renderer.SetStepTimes(times);
    renderer(lf, x, y, out, profiles, status);
  }

 private:
  const LFE::HexLightfield<LFE::Color4<float>>& lf;
  int x;
  int y;
  LFE::Image<LFE::Color4<float>>& out;
  const LFE::INoiseProfileProvider& profiles;
  LFE::RefocusStepTimes* times;
};

// The light field a click refocuses: 0 the pattern light field (no
// geometry error table), 1 the client's picture standardized without its
// calibration (no table), 2 the same picture with its calibration package
// through the bitmap-database demodulation (the table the calibration
// measures), as the processing client loads it.
const LFE::HexLightfield<LFE::Color4<float>>& ClickLightfield(int variant) {
  if (variant == 0) return FullSizeLightfield();
  static std::unique_ptr<LFE::HexLightfield<LFE::Color4<float>>> made[3];
  if (made[variant] == nullptr) {
    LFE::StdThreadPool pool(8);
    made[variant] = std::move(KelvoBench::ClientStandardized(&pool, variant == 2).output);
  }
  return *made[variant];
}

// Click-to-refocus without a stored stack: the whole 1080 x 1080 output at
// the default configuration (noise reduction on), sub-sampling pattern 0,
// 16 tiles of 270 x 270 each rendered by its own RefocusSimple, made by the
// tile's task, on an 8-thread pool. Goal: 33 ms (the counter goal_ms) and at most 4 times the
// physical floor, an 8-thread read of the light field's bytes once (the
// peer: `ratio` against `goal`). click_cpu_ms is the processor time of
// one click over all threads, which a loaded machine does not inflate; the
// split counters give each step's thread processor time over the eight
// threads (so they add up to about click_cpu_ms / 8); error_table says
// whether the light field carries one.
void BM_FastRefocusTiles(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kTile = 270;
  const auto& lf = ClickLightfield(static_cast<int>(state.range(0)));
  const std::size_t bytes = LightfieldBytes(lf);
  const NoProfiles profiles;
  LFE::StdThreadPool pool(kThreads);
  // The metadata fills its caches on first reading: once here, before the
  // tiles read it from their threads.
  lf.GetMetadata().GetRawInfo();
  std::vector<LFE::RefocusStepTimes> times(16);
  std::vector<LFE::Image<LFE::Color4<float>>> tiles;
  for (int k = 0; k < 16; ++k) tiles.emplace_back(kTile, kTile);
  bool timed = false;
  const auto render = [&] {
    for (int k = 0; k < 16; ++k) {
      pool.AddTask(
          new TileTask(lf, kTile * (k % 4), kTile * (k / 4), tiles[k], profiles, timed ? &times[k] : nullptr), 0);
    }
    pool.WaitForAll();
  };
  // A click follows earlier clicks on the same pool: the first renders are
  // not timed (tiles go to whichever thread is free, so a thread meets each
  // tile size over a few renders).
  for (int k = 0; k < 4; ++k) render();
  timed = true;
  const auto minorFaults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
  };
  double renderCpu = 0;
  const double faults0 = minorFaults();
  TimeAgainstPeer(
      state, 4.0, static_cast<double>(bytes), [] {},
      [&] {
        const double start = KelvoBench::ProcessCpuSeconds();
        render();
        renderCpu += KelvoBench::ProcessCpuSeconds() - start;
      },
      [&] { ParallelRead(lf.Img().Row(0), bytes, kThreads); });
  // Pages the renders mapped afresh (the peer maps none).
  state.counters["page_faults_per_render"] = (minorFaults() - faults0) / static_cast<double>(state.iterations());
  LFE::RefocusStepTimes total;
  for (const LFE::RefocusStepTimes& t : times) {
    total.projection += t.projection;
    total.fill += t.fill;
    total.pipeline += t.pipeline;
    total.noise += t.noise;
  }
  const double perRender = 1e3 / (static_cast<double>(state.iterations()) * kThreads);
  state.counters["goal_ms"] = 33;
  state.counters["click_cpu_ms"] = renderCpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["error_table"] = lf.Geom().GeometryErrorState() != nullptr ? 1 : 0;
  state.counters["projection_ms"] = total.projection * perRender;
  state.counters["fill_reconstruct_normalize_ms"] = total.fill * perRender;
  state.counters["final_pipeline_ms"] = total.pipeline * perRender;
  state.counters["noise_filter_ms"] = total.noise * perRender;
}
BENCHMARK(BM_FastRefocusTiles)
    ->ArgName("lightfield")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The projection of the client's calibrated light field (geometry error
// table present) against the same projection with the table left out, both
// on one thread into the whole 1080 x 1080 output. Goal: within 1.3x.
void BM_CorrectedVsPlainProjection(benchmark::State& state) {
  const auto& lf = ClickLightfield(2);
  const LFE::ProjectLightfield corrected(LFE::SizeI(1080, 1080), LFE::CircularAperture(1.0f), 2.5f,
                                         LFE::SubsamplingNone, 0, 0, 0, 0, nullptr);
  LFE::ProjectLightfield plain(LFE::SizeI(1080, 1080), LFE::CircularAperture(1.0f), 2.5f, LFE::SubsamplingNone, 0,
                               0, 0, 0, nullptr);
  LFE::ConfigurationParameters off = plain.GetConfiguration();
  off.UseGeometryCorrection = false;
  plain.Configure(off);
  LFE::Image<LFE::Color4<float>> a(1080, 1080), b(1080, 1080);
  state.counters["error_table"] = lf.Geom().GeometryErrorState() != nullptr ? 1 : 0;
  TimeAgainstPeer(
      state, 1.3, [&] { corrected(lf, 0, 0, a, kNeverCancel); }, [&] { plain(lf, 0, 0, b, kNeverCancel); });
}
BENCHMARK(BM_CorrectedVsPlainProjection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace RefocusBench
