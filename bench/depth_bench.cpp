// Depth estimation: the message passing alone on one thread against a copy of
// the bytes its sweeps stream.

#include <cstring>
#include <memory>
#include <vector>

#include "peer.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/refocus/depth_map_algorithm.h"

namespace {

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

}  // namespace

BENCHMARK(BM_MessagePassing)->UseManualTime()->Unit(benchmark::kMillisecond);
