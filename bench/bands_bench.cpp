#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/std_thread_pool.h"
#include "peer.h"

namespace BandsBench {

constexpr int kSide = 3280;  // the camera's sensor is 3280 x 3280

// Cost of cutting a sensor-sized float image into bands of 256 rows and
// filling it on pools of one, two and eight threads, against the same fill
// with no pool: the banding overhead must vanish beside the memory traffic.
// Goal for two and eight threads: faster than no pool (time ratio at most
// 1; the image fits in the caches of large processors, where the fill is the
// hardest test). One thread has no goal: it shows what handing the bands to
// another thread costs.
void BM_FillInBands(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<float> pixels(static_cast<size_t>(kSide) * kSide);
  LFE::StdThreadPool pool(threads);
  LFE::ThreadStatusBoolPtr status(nullptr);
  auto fill = [&](LFE::ThreadPool* p) {
    LFE::RunInBands(p, status, kSide, 256, [&](int begin, int end, const LFE::IThreadStatus& s) {
      s.CheckCanceled();
      std::memset(pixels.data() + static_cast<size_t>(begin) * kSide, 0, sizeof(float) * kSide * (end - begin));
    });
    benchmark::DoNotOptimize(pixels.data());
  };
  TimeAgainstPeer(state, threads > 1 ? 1.0 : 0.0, [&] { fill(&pool); }, [&] { fill(nullptr); });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size() * sizeof(float)));
}
BENCHMARK(BM_FillInBands)->Arg(1)->Arg(2)->Arg(8)->UseManualTime();

// A sensor-sized RGBA float image filled in the engine's bands of 256 rows
// on eight threads, against an eight-thread copy of the same bytes. Goal: at
// least 80% of the copy's speed (time ratio at most 1.25).
void BM_BandedFillVsParallelMemcpy(benchmark::State& state) {
  constexpr int kThreads = 8;
  LFE::Image<LFE::Color4<float>> image(kSide, kSide);
  LFE::Image<LFE::Color4<float>> from(kSide, kSide);
  LFE::Image<LFE::Color4<float>> to(kSide, kSide);
  const std::size_t bytes = sizeof(LFE::Color4<float>) * kSide * kSide;
  std::memset(image.Row(0), 1, bytes);
  std::memset(from.Row(0), 2, bytes);
  std::memset(to.Row(0), 3, bytes);
  LFE::StdThreadPool pool(kThreads);
  LFE::ThreadStatusBoolPtr status(nullptr);
  TimeAgainstPeer(
      state, 1.25,
      [&] {
        LFE::RunInBands(&pool, status, kSide, 256, [&](int begin, int end, const LFE::IThreadStatus& s) {
          s.CheckCanceled();
          std::memset(image.Row(begin), 0, sizeof(LFE::Color4<float>) * kSide * (end - begin));
        });
      },
      [&] { ParallelMemcpy(to.Row(0), from.Row(0), bytes, kThreads); });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BandedFillVsParallelMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace BandsBench
