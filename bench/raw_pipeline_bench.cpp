#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/enhance_lightfield.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/remove_flare.h"
#include "full_sensor.h"
#include "peer.h"

// The last steps of the raw pipeline on a full 3280 x 3280 light field made
// from the engine's own geometry (vignetted disks of 10 pixels, a colour
// ramp across the sensor). Goals: the enhancement on 8 threads within 2
// times OpenCV's float conversion from linear RGB to Lab and back of as many
// pixels, on 8 threads too (`ratio` against `goal`); the flare analysis (off
// by default) is timed for the record. The machine is shared: run with
// --benchmark_repetitions=5 and read the medians.

namespace {

constexpr int kSide = 3280;
constexpr int kThreads = 8;

struct Demosaiced {
  std::shared_ptr<LFE::Metadata> metadata;
  std::unique_ptr<LFE::HexLightfield<LFE::Color4<float>>> lf;
  LFE::Image<LFE::Color4<float>> pristine{kSide, kSide};

  Demosaiced() {
    metadata = FullSensorMetadata(kSide);
    lf = std::make_unique<LFE::HexLightfield<LFE::Color4<float>>>(metadata);
    FillFromGeometry(pristine, lf->Geom(), kThreads, [](int x, int, const LFE::SensorAlignedLightfieldPoint& q) {
      const float v = VignettedWhite(q);
      const float t = static_cast<float>(x) / kSide;
      // A small bright spot drifting inside the disks: flare.
      const float du = q.u - (0.2f * q.x + 0.1f);
      const float dv = q.v - (0.15f * q.y - 0.05f);
      const float spot = du * du + dv * dv < 0.004f ? 2.0f : 1.0f;
      return LFE::Color4<float>(v * (0.4f + 0.5f * t) * spot, v * 0.6f * spot, v * (0.9f - 0.5f * t) * spot, 1.0f);
    });
  }
  void Restore() {
    std::memcpy(lf->Img().Row(0), pristine.Row(0), sizeof(LFE::Color4<float>) * static_cast<std::size_t>(kSide) * kSide);
  }
};

Demosaiced& Field() {
  static Demosaiced field;
  return field;
}

// OpenCV's linear RGB to Lab and back, float, of as many pixels.
struct LabRoundTrip {
  cv::Mat rgb, lab, back;
  LabRoundTrip() : rgb(kSide, kSide, CV_32FC3), lab(kSide, kSide, CV_32FC3), back(kSide, kSide, CV_32FC3) {
    const LFE::Image<LFE::Color4<float>>& image = Field().pristine;
    for (int y = 0; y < kSide; ++y) {
      auto* row = rgb.ptr<cv::Vec3f>(y);
      for (int x = 0; x < kSide; ++x) row[x] = cv::Vec3f(image(x, y)[0], image(x, y)[1], image(x, y)[2]);
    }
  }
  void operator()() {
    cv::cvtColor(rgb, lab, cv::COLOR_LRGB2Lab);
    cv::cvtColor(lab, back, cv::COLOR_Lab2LRGB);
  }
};

void BM_EnhanceLightfield_VsLabRoundTrip(benchmark::State& state) {
  Demosaiced& f = Field();
  const LFE::RawInfo& info = f.metadata->GetRawInfo();
  const LFE::EnhanceLightfield enhance(info.whiteBalance, info, 1.0f);
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::StdThreadPool pool(kThreads);
  cv::setNumThreads(kThreads);
  LabRoundTrip peer;
  TimeAgainstPeer(
      state, 2.0, 16.0 * kSide * kSide, [&] { f.Restore(); }, [&] { enhance(*f.lf, &pool, never); }, peer);
}
BENCHMARK(BM_EnhanceLightfield_VsLabRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlareAnalysis(benchmark::State& state) {
  Demosaiced& f = Field();
  f.Restore();
  const LFE::RemoveFlare remove(2.0f, 0.01f, 0.00125f, 100, 0.33f, 25.0f);
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::size_t spots = 0;
  for (auto _ : state) {
    const std::unique_ptr<LFE::FlareState> flare = remove.Analyze(*f.lf, f.lf->Img().Rect(), never);
    spots = flare->flarePoints.size();
    benchmark::DoNotOptimize(flare->flareModel.data());
  }
  state.counters["spots"] = static_cast<double>(spots);
}
BENCHMARK(BM_FlareAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
