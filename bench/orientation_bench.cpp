#include <benchmark/benchmark.h>

#include "lfe/foundation/image.h"
#include "lfe/foundation/orientation.h"
#include "lfe/foundation/thread_pool.h"

namespace {

constexpr int kSide = 1024;

// Reorienting a single-channel raster: the turned cases read the source down
// its columns, the plain copy (upright to upright) is the reference speed.
void BM_ReorientImage(benchmark::State& state) {
  const auto to = static_cast<LFE::ImageOrientation>(state.range(0));
  const LFE::ReorientObject reorient(LFE::OrientationUpright, to);
  LFE::Image<LFE::Color1<float>> source(kSide, kSide);
  LFE::Image<LFE::Color1<float>> destination(kSide, kSide);
  const LFE::ThreadStatusBoolPtr status(nullptr);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) source(x, y) = LFE::Color1<float>(static_cast<float>(x + y));
  for (auto _ : state) {
    reorient.Transform(source, destination, status);
    benchmark::DoNotOptimize(destination.Row(0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide * sizeof(float));
}
BENCHMARK(BM_ReorientImage)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Arg(7);

}  // namespace
