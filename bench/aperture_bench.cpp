#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "lfe/foundation/aperture.h"

namespace ApertureBench {

// Light-field samples spread over the lens, about three quarters of them
// inside the standard hexagon.
std::vector<LFE::ProjectedPoint> Samples() {
  std::vector<LFE::ProjectedPoint> samples(1 << 16);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> lens(-0.5f, 0.5f);
  for (LFE::ProjectedPoint& p : samples) {
    const float u = lens(rng);
    const float v = lens(rng);
    p = LFE::ProjectedPoint(LFE::LightfieldPoint(LFE::SensorAlignedLightfieldPoint(0.1f, 0.2f, u, v),
                                                 LFE::MicrolensArrayAlignedLightfieldPoint(10, 20, u, v)),
                            LFE::NormPoint2F(0, 0));
  }
  return samples;
}

// The hexagon test as renderers call it: once per sample, through the
// aperture interface.
void BM_HexApertureThroughInterface(benchmark::State& state) {
  const std::vector<LFE::ProjectedPoint> samples = Samples();
  // A clone the compiler cannot see through, as a renderer holds it.
  const std::unique_ptr<LFE::IAperture> held(LFE::HexAperture(0.9f, 0.012f, false).Clone());
  benchmark::DoNotOptimize(held.get());
  const LFE::IAperture& aperture = *held;
  for (auto _ : state) {
    float sum = 0;
    for (const LFE::ProjectedPoint& p : samples) sum += aperture(p);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_HexApertureThroughInterface);

// The same test where the caller knows the aperture's type and the call is
// inlined.
void BM_HexApertureInline(benchmark::State& state) {
  const std::vector<LFE::ProjectedPoint> samples = Samples();
  const LFE::HexAperture hex(0.9f, 0.012f, false);
  for (auto _ : state) {
    float sum = 0;
    for (const LFE::ProjectedPoint& p : samples) sum += hex(p.point.sensorAligned.u, p.point.sensorAligned.v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_HexApertureInline);

}  // namespace ApertureBench
