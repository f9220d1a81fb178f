#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/sub_aperture_image.h"

// The light-field geometry on the camera's full 3280 x 3280 sensor.
//
// MapNextXWalk: one thread maps every pixel by the row walk (one Map per
// row, then MapNextX), two rows interleaved, summing the projected positions
// so that nothing is dropped.
// The peer, timed in the same iterations, is a one-thread memcpy of the
// 43 MB float mosaic; "ratio" is walk time over copy time (goal: at most 5).
//
// CentralView: the central sub-aperture view of a full-size light field at
// one sample per microlens (328 x 328), one thread; its time is the result.

namespace GeometryBench {

constexpr int kSide = 3280;  // even: rows are walked in pairs
const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::shared_ptr<LFE::Metadata> CameraMetadata() {
  LFE::RawTest::Picture picture;
  picture.width = kSide;
  picture.height = kSide;
  LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture);
  LFE::RawTest::Set(fields, "frame.metadata.devices.mla.rotation", "0.0012");
  return std::make_shared<LFE::Metadata>(LFE::RawTest::ToJson(fields).c_str());
}

void BM_MapNextXWalk(benchmark::State& state) {
  const std::shared_ptr<LFE::Metadata> metadata = CameraMetadata();
  const LFE::HexLightfieldGeometry geometry(
      LFE::HexDiskArrayModel(metadata->GetCameraModel(), metadata->GetMainLensFocalLength()));
  const float lambda = 2.5f;
  const std::vector<LFE::ProjectedPoint> deltas = geometry.MapNextDeltasX(lambda);
  LFE::Image<LFE::Color1<float>> mosaic(kSide, kSide), copy(kSide, kSide);
  std::memset(mosaic.Row(0), 0x3C, sizeof(float) * kSide * kSide);
  std::memset(copy.Row(0), 0, sizeof(float) * kSide * kSide);

  double walk = 0, peer = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    // Two rows at a time: each walk is a chain of dependent additions, and
    // the other row's chain fills the time the processor waits on one.
    float sumX = 0, sumY = 0;
    for (int y = 0; y < kSide; y += 2) {
      LFE::ProjectedPoint p = geometry.Map(LFE::Point2I(-1, y), lambda);
      LFE::ProjectedPoint q = geometry.Map(LFE::Point2I(-1, y + 1), lambda);
      for (int x = 0; x < kSide; ++x) {
        p = geometry.MapNextX(p, deltas);
        q = geometry.MapNextX(q, deltas);
        sumX += p.projection.x + q.projection.x;
        sumY += p.projection.y + q.projection.y;
      }
    }
    benchmark::DoNotOptimize(sumX);
    benchmark::DoNotOptimize(sumY);
    const Clock::time_point t1 = Clock::now();
    std::memcpy(copy.Row(0), mosaic.Row(0), sizeof(float) * kSide * kSide);
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    walk += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  const double pixels = static_cast<double>(kSide) * kSide * static_cast<double>(state.iterations());
  state.counters["ratio"] = walk / peer;
  state.counters["ns_per_pixel"] = walk / pixels * 1e9;
  state.counters["memcpy_GBps"] = pixels * sizeof(float) / peer / 1e9;
}
BENCHMARK(BM_MapNextXWalk)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CentralViewColour(benchmark::State& state) {
  const std::shared_ptr<LFE::Metadata> metadata = CameraMetadata();
  LFE::HexLightfield<LFE::Color4<float>> lf(metadata);
  for (int y = 0; y < kSide; ++y) {
    LFE::Color4<float>* row = lf.Img().Row(y);
    for (int x = 0; x < kSide; ++x) row[x] = LFE::Color4<float>(0.25f, 0.5f, 0.75f, 1.0f);
  }
  const LFE::CreateSubApertureImageHexRasterized<LFE::Color4<float>> views(lf);
  LFE::Image<LFE::Color4<float>> out(lf.Logic().MlaResolution());
  for (auto _ : state) {
    views(0.0f, 0.0f, out, kNeverCancel);
    benchmark::DoNotOptimize(out.Row(0));
  }
}
BENCHMARK(BM_CentralViewColour)->Unit(benchmark::kMillisecond);

void BM_CentralViewRaw(benchmark::State& state) {
  const std::shared_ptr<LFE::Metadata> metadata = CameraMetadata();
  LFE::HexLightfield<LFE::Color1<float>> lf(metadata);
  std::memset(lf.Img().Row(0), 0x3C, sizeof(float) * kSide * kSide);
  const LFE::RawInfo& info = metadata->GetRawInfo();
  const LFE::CreateSubApertureImageHexRasterized<LFE::Color1<float>> views(lf);
  LFE::Image<LFE::Color4<float>> out(lf.Logic().MlaResolution());
  for (auto _ : state) {
    views(info, 0.0f, 0.0f, out, kNeverCancel);
    benchmark::DoNotOptimize(out.Row(0));
  }
}
BENCHMARK(BM_CentralViewRaw)->Unit(benchmark::kMillisecond);

}  // namespace GeometryBench
