#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/awb.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/enhance_lightfield.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/hot_pixel_correction_image.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"
#include "lfe/raw/process_raw_image.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/remove_flare.h"
#include "lfe/raw/standardize_lightfield.h"
#include "client_picture.h"
#include "full_sensor.h"
#include "peer.h"

// The last steps of the raw pipeline on a full 3280 x 3280 light field made
// from the engine's own geometry (vignetted disks of 10 pixels, a colour
// ramp across the sensor). Goals: the enhancement on 8 threads within 2
// times OpenCV's float conversion from linear RGB to Lab and back of as many
// pixels, on 8 threads too (`ratio` against `goal`); the flare analysis (off
// by default) is timed for the record. The machine is shared: run with
// --benchmark_repetitions=5 and read the medians.
//
// End to end: the 12-bit bytes of a full-size picture (the vignetted white
// field shaded by a colour pattern and divided by the metadata's gains)
// become the standardized light field on 8 threads with the default
// configuration: DecodeRaw, both light fields, StandardizeRaw with the
// four-dimensional algorithm; goal at most 1 s ("total_ms" against
// "goal_ms"). Each step is then timed once more on its own, in the
// pipeline's order and on the same data, and printed as "<step>_ms".

namespace RawPipelineBench {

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

// The packed sensor bytes of the full-size picture and its metadata.
struct RawPicture {
  std::shared_ptr<LFE::Metadata> metadata = FullSensorMetadata(kSide);
  std::vector<unsigned char> bytes;

  RawPicture() {
    LFE::HexLightfield<LFE::Color1<float>> lattice(metadata, LFE::Image<LFE::Color1<float>>(kSide, kSide));
    const LFE::HexLightfieldGeometry& geometry = lattice.Geom();
    const LFE::RawInfo& info = metadata->GetRawInfo();
    const std::vector<float> gains = info.whiteBalance.Multipliers();
    const float black = static_cast<float>(info.whiteBalance.Black());
    const float range = static_cast<float>(info.whiteBalance.RangeMax()) - black;
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const auto q = geometry.Map(LFE::Point2I(x, y), 0.0f).point.sensorAligned;
        const int c = info.colorMosaic.ColorChannel(x, y);
        const float scene = 0.5f + 0.4f * std::sin(0.02f * x + 2.0f * c) * std::cos(0.013f * y);
        const float signal = std::min(1.0f, VignettedWhite(q) * scene / gains[c]);
        codes[static_cast<std::size_t>(y) * kSide + x] = static_cast<std::uint16_t>(black + range * signal + 0.5f);
      }
    }
    bytes = LFE::RawTest::Pack12(codes);
  }
};

void BM_RawBytesToStandardizedLightfield(benchmark::State& state) {
  static const RawPicture picture;
  const auto length = static_cast<std::int64_t>(picture.bytes.size());
  LFE::RawTest::PlantedCalibration calibration;
  LFE::StdThreadPool pool(kThreads);
  LFE::ThreadStatusBoolPtr never(nullptr);
  using Clock = std::chrono::steady_clock;
  const auto decode = [&] {
    auto decoded = LFE::DecodeRaw<LFE::Color1<float>>(picture.bytes.data(), length, *picture.metadata, &pool, never);
    std::shared_ptr<LFE::Metadata> metadata(std::move(decoded.second));
    auto raw = std::make_unique<LFE::HexLightfield<LFE::Color1<float>>>(metadata, decoded.first.release());
    auto output = std::make_unique<LFE::HexLightfield<LFE::Color4<float>>>(metadata);
    return std::make_pair(std::move(raw), std::move(output));
  };
  const LFE::StandardizeLightfield pipeline(true, false);
  double total = 0.0;
  const double cpu0 = KelvoBench::ProcessCpuSeconds();
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    auto fields = decode();
    pipeline.StandardizeRaw(*fields.first, *fields.second, &calibration, &pool, never);
    benchmark::DoNotOptimize(fields.second->Img().Row(kSide - 1));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // Every thread's processor time, which a shared machine inflates less than the wall time.
  state.counters["all_threads_cpu_ms"] =
      1000.0 * (KelvoBench::ProcessCpuSeconds() - cpu0) / static_cast<double>(state.iterations());
  state.counters["total_ms"] = 1000.0 * total / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 1000.0;

  // The steps one by one, as the pipeline runs them by default.
  std::map<std::string, double> times;
  const auto step = [&](const char* name, auto&& work) {
    const Clock::time_point t0 = Clock::now();
    work();
    times[name] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::pair<std::unique_ptr<LFE::HexLightfield<LFE::Color1<float>>>,
            std::unique_ptr<LFE::HexLightfield<LFE::Color4<float>>>>
      fields;
  step("decode", [&] { fields = decode(); });
  LFE::HexLightfield<LFE::Color1<float>>& raw = *fields.first;
  LFE::HexLightfield<LFE::Color4<float>>& output = *fields.second;
  const LFE::RawInfo& info = raw.GetMetadata().GetRawInfo();
  const LFE::ConfigurationParameters& c = pipeline.GetConfiguration();
  const LFE::DemodulationAlgorithm4DDerived algorithm;
  std::unique_ptr<LFE::DemodulationState> demodulation;
  std::vector<float> m = info.whiteBalance.Multipliers();
  LFE::Color4<float> gains(1.0f, 1.0f, 1.0f, 1.0f);
  step("hot_pixels", [&] {
    LFE::HotPixelCorrectionImage(&calibration, info.whiteBalance, info.colorMosaic, c.HotPixelRatio)(raw.Img(),
                                                                                                    raw.Img(), never);
  });
  {
    std::unique_ptr<LFE::HexLightfield<LFE::Color1<float>>> copy;
    step("white_balance_copy", [&] {
      copy.reset(raw.Clone());
      const LFE::WhiteBalance unclipped(m, LFE::Color4<float>(1e6f, 1e6f, 1e6f, 0.0f), info.whiteBalance.Black(),
                                        info.whiteBalance.RangeMax(), false);
      LFE::OffsetScaleAndClampRawImage(unclipped, info.colorMosaic, 1.0f)(copy->Img(), copy->Img(), never);
    });
    step("demodulation_state", [&] { demodulation.reset(algorithm.CreateDemodulateState(*copy, &pool, never)); });
    step("white_balance_estimate", [&] {
      algorithm.PerformInitialDemodulation(demodulation.get(), *copy, info, &pool, never);
      const LFE::Awb awb(c);
      awb(*copy, info, gains, m, never);
    });
  }
  const LFE::WhiteBalance balance(m, gains, info.whiteBalance.Black(), info.whiteBalance.RangeMax(), true);
  step("black_and_clip", [&] {
    LFE::OffsetScaleAndClampRawImage(balance, info.colorMosaic, 1.0f)(raw.Img(), raw.Img(), never);
  });
  step("demodulation", [&] {
    algorithm.PerformInitialDemodulation(demodulation.get(), raw, info, &pool, never);
    algorithm.ComputeDiskCenterDemodValues(demodulation.get(), raw.GetMetadata(), &pool, never);
  });
  step("demosaic", [&] {
    LFE::ProcessRawImage demosaic(info);
    demosaic(raw, output, nullptr, &pool, never);
    pipeline.initializeInfluence(output.Img());
  });
  step("enhance", [&] { LFE::EnhanceLightfield(balance, info, 1.0f)(output, &pool, never); });
  step("influence", [&] { algorithm.AssignInfluence(demodulation.get(), output, true, &pool, never); });
  for (const auto& entry : times) state.counters[entry.first + "_ms"] = entry.second;
}
BENCHMARK(BM_RawBytesToStandardizedLightfield)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The client's picture, raw bytes to the standardized light field on 8
// threads as the processing client loads it: without calibration (the
// four-dimensional demodulation) and with its calibration package (the
// bitmap-database demodulation, whose fit measures the geometry error
// table). Goal: 1 s each (`total_ms` against `goal_ms`). The demodulation
// state is then made once more on its own from the same decoded raw, as
// "demodulation_state_ms".
void BM_ClientRawToStandardizedLightfield(benchmark::State& state) {
  const bool calibrated = state.range(0) == 1;
  KelvoBench::TheClientPicture();
  LFE::StdThreadPool pool(kThreads);
  bool database = false;
  double total = 0.0;
  const double cpu0 = KelvoBench::ProcessCpuSeconds();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    LFE::RawTest::PipelineFields fields = KelvoBench::ClientStandardized(&pool, calibrated, &database);
    benchmark::DoNotOptimize(fields.output->Img().Row(kSide - 1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["all_threads_cpu_ms"] =
      1000.0 * (KelvoBench::ProcessCpuSeconds() - cpu0) / static_cast<double>(state.iterations());
  state.counters["total_ms"] = 1000.0 * total / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 1000.0;
  state.counters["bitmap_database"] = database ? 1 : 0;

  const KelvoBench::ClientPicture& picture = KelvoBench::TheClientPicture();
  LFE::RawTest::PipelineFields fields = LFE::RawTest::Decode(picture.raw, *picture.metadata, &pool);
  BasicCalibrationDataManager manager(calibrated ? picture.calibrationBase : std::string());
  LFE::ThreadStatusBoolPtr never(nullptr);
  manager.Initialize(*fields.metadata, never);
  std::unique_ptr<LFE::DemodulationAlgorithm> algorithm;
  if (manager.HasDemodulationData()) {
    algorithm = std::make_unique<LFE::DemodulationAlgorithmBitmapDatabase>(&manager);
  } else {
    algorithm = std::make_unique<LFE::DemodulationAlgorithm4DDerived>();
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<LFE::DemodulationState> demodulation(algorithm->CreateDemodulateState(*fields.raw, &pool, never));
  state.counters["demodulation_state_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
BENCHMARK(BM_ClientRawToStandardizedLightfield)
    ->ArgName("calibrated")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace RawPipelineBench
