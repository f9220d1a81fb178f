// Extended depth of field over full-size light fields.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/project_edof.h"
#include "lfe/refocus/project_lightfield.h"
#include "pattern_lightfield.h"
#include "peer.h"

namespace {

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

}  // namespace
