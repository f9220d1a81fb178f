#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/std_thread_pool.h"

namespace {

constexpr int kSide = 3280;  // the camera's sensor is 3280 x 3280

// Cost of cutting a sensor-sized float image into bands of 256 rows and
// filling it, with no pool and with pools of several threads: the banding
// overhead must vanish beside the memory traffic.
void BM_FillInBands(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<float> pixels(static_cast<size_t>(kSide) * kSide);
  LFE::StdThreadPool pool(threads > 0 ? threads : 1);
  LFE::ThreadStatusBoolPtr status(nullptr);
  for (auto _ : state) {
    LFE::RunInBands(
        threads > 0 ? &pool : nullptr, status, kSide, 256, [&](int begin, int end, const LFE::IThreadStatus& s) {
          s.CheckCanceled();
          std::memset(pixels.data() + static_cast<size_t>(begin) * kSide, 0, sizeof(float) * kSide * (end - begin));
        });
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size() * sizeof(float)));
}
BENCHMARK(BM_FillInBands)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

}  // namespace
