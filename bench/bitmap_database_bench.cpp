#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/bitmap_codec.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "opencv_peer.h"
#include "peer.h"

// The calibration-database demodulation on a full 3280 x 3280 picture with
// a calibration of four 16-bit modulation frames around it (the edge fit
// blends all four), on 8 threads. Goals: the fit without its geometry table
// within 0.6 s (`goal_ms`; the fit with the table is timed beside it); the
// float initial demodulation and the influence at least 40 % of the
// bandwidth of a parallel memcpy moving as many bytes as they read and
// write (12 and 36 bytes per pixel), that is a `ratio` of at most 2.5. Both
// have OpenCV doing the same job on 8 threads as a second peer
// ("opencv_ratio"), each band of the engine's 256 rows on a thread of
// cv::parallel_for_: cv::multiply of the samples by the gains; and for the
// influence cv::multiply of the gains by themselves, cv::mixChannels of the
// squares to all four channels and cv::divide of the colours by them (ours
// also gives 0 for a gain of 0, which the gains here never are). The
// codec's compress and decompress at full size are timed without a goal.
// The machine is shared: run with --benchmark_repetitions=5 and read the
// medians.

namespace BitmapDatabaseBench {

constexpr int kSide = 3280;
constexpr int kThreads = 8;

struct Calibrated {
  std::shared_ptr<LFE::Metadata> metadata = LFE::RawTest::PictureAt(kSide, kSide, 350, 450, 0.015);
  std::unique_ptr<LFE::HexLightfield<LFE::Color1<float>>> raw;
  LFE::RawTest::ListCalibration calibration;

  Calibrated() {
    raw = std::make_unique<LFE::HexLightfield<LFE::Color1<float>>>(metadata);
    const LFE::HexLightfieldGeometry& geometry = raw->Geom();
    const LFE::ThreadStatusBoolPtr never(nullptr);
    LFE::StdThreadPool pool(kThreads);
    int k = 0;
    for (float zoom : {300.0f, 400.0f}) {
      for (float focus : {400.0f, 500.0f}) {
        auto frame = std::make_shared<LFE::Image<LFE::Color1<unsigned short>>>(kSide, kSide);
        const float radius = 0.5f + 0.02f * static_cast<float>(k++);
        LFE::RunInBands(&pool, never, kSide, 64, [&](int begin, int end, const LFE::IThreadStatus&) {
          for (int y = begin; y < end; ++y) {
            for (int x = 0; x < kSide; ++x) {
              const auto q = geometry.Map(LFE::Point2I(x, y), 0.0f).point.sensorAligned;
              const float r = std::min(std::hypot(q.u, q.v) / radius, 1.0f);
              const float c = std::cos(1.5707964f * r);
              (*frame)(x, y).v = static_cast<unsigned short>(2688.0f + 40000.0f * c * c);
            }
          }
        });
        calibration.Add(zoom, focus, 0.015f, 2688.0f, frame);
      }
    }
    calibration.hot = {{100, 100}, {2000, 1500}, {3000, 3100}};
    const auto& image = *calibration.images[0];
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) raw->Img()(x, y).v = static_cast<float>(image(x, y).v - 2688) / 65535.0f;
    }
  }
};

Calibrated& Data() {
  static Calibrated data;
  return data;
}

LFE::ConfigurationParameters GeometryTable(bool on) {
  LFE::ConfigurationParameters p;
  static_cast<bool&>(p.UseGeometryCorrection) = on;
  return p;
}

void BM_BitmapDatabaseFit(benchmark::State& state) {
  Calibrated& d = Data();
  LFE::DemodulationAlgorithmBitmapDatabase algorithm(&d.calibration);
  algorithm.Configure(GeometryTable(state.range(0) != 0));
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::StdThreadPool pool(kThreads);
  TimeAgainstGoal(state, state.range(0) != 0 ? 0.0 : 600.0,
                  [&] { delete algorithm.CreateDemodulateState(*d.raw, &pool, never); });
}
BENCHMARK(BM_BitmapDatabaseFit)->Arg(0)->Arg(1)->ArgName("geometry_table")->Unit(benchmark::kMillisecond)
    ->Iterations(3);

struct Demodulator {
  LFE::DemodulationAlgorithmBitmapDatabase algorithm{&Data().calibration};
  LFE::ThreadStatusBoolPtr never{nullptr};
  std::unique_ptr<LFE::DemodulationState> state;
  Demodulator() {
    algorithm.Configure(GeometryTable(false));
    state.reset(algorithm.CreateDemodulateState(*Data().raw, nullptr, never));
  }
};

// `band(rows)` for every band of the demodulation's own 256 rows, the bands
// shared among OpenCV's threads by cv::parallel_for_.
template <class Band>
void InOpenCvBands(Band&& band) {
  constexpr int kBandRows = 256;
  cv::parallel_for_(cv::Range(0, (kSide + kBandRows - 1) / kBandRows), [&](const cv::Range& bands) {
    for (int b = bands.start; b < bands.end; ++b) band(cv::Range(b * kBandRows, std::min(kSide, (b + 1) * kBandRows)));
  });
}

// The state's own gains, not a copy.
cv::Mat Gains(const Demodulator& demod) {
  return KelvoBench::AsMat(*dynamic_cast<const LFE::DemodulationStateBitmapDatabase&>(*demod.state).Bitmap());
}

void BM_BitmapInitialDemodulation_VsMemcpyAndOpenCv(benchmark::State& state) {
  Calibrated& d = Data();
  Demodulator demod;
  LFE::StdThreadPool pool(kThreads);
  const KelvoBench::OpenCvThreads threads(kThreads);
  const std::size_t bytes = 12u * kSide * kSide;
  std::vector<char> from(bytes / 2), to(bytes / 2);
  const LFE::RawInfo& info = d.metadata->GetRawInfo();
  // Restored before each pass, OpenCV's copy first and ours right before
  // ours runs: repeated gains would drift the values into denormals or
  // infinity.
  std::unique_ptr<LFE::Image<LFE::Color1<float>>> pristine(d.raw->Img().Clone());
  LFE::Image<LFE::Color1<float>> theirs(kSide, kSide);
  const LFE::ThreadStatusBoolPtr never(nullptr);
  const auto restore = [&] {
    pristine->CopyTo(pristine->Rect(), theirs, theirs.Rect(), never);
    pristine->CopyTo(pristine->Rect(), d.raw->Img(), pristine->Rect(), never);
  };
  const cv::Mat gains = Gains(demod);
  cv::Mat samples = KelvoBench::AsMat(theirs);
  const auto opencv = [&] {
    InOpenCvBands([&](const cv::Range& rows) {
      cv::Mat band = samples.rowRange(rows);
      cv::multiply(band, gains.rowRange(rows), band);
    });
  };
  const auto ours = [&] {
    demod.algorithm.PerformInitialDemodulation(demod.state.get(), *d.raw, info, &pool, demod.never);
  };
  restore();
  ours();
  opencv();
  if (!KelvoBench::SameResult(state, KelvoBench::AsMat(d.raw->Img()), samples, 1e-6f)) return;
  TimeAgainstPeerAndLibrary(
      state, 2.5, static_cast<double>(bytes), restore, ours,
      [&] { ParallelMemcpy(to.data(), from.data(), from.size(), kThreads); }, "opencv", opencv);
}
BENCHMARK(BM_BitmapInitialDemodulation_VsMemcpyAndOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BitmapAssignInfluence_VsMemcpyAndOpenCv(benchmark::State& state) {
  Calibrated& d = Data();
  Demodulator demod;
  LFE::HexLightfield<LFE::Color4<float>> rgba(d.metadata);
  for (int y = 0; y < kSide; ++y) std::fill(rgba.Img().Row(y), rgba.Img().Row(y) + kSide, LFE::Color4<float>(0.5f));
  LFE::StdThreadPool pool(kThreads);
  const KelvoBench::OpenCvThreads threads(kThreads);
  const std::size_t bytes = 36u * kSide * kSide;
  std::vector<char> from(bytes / 2), to(bytes / 2);
  std::unique_ptr<LFE::Image<LFE::Color4<float>>> pristine(rgba.Img().Clone());
  LFE::Image<LFE::Color4<float>> theirs(kSide, kSide);
  const LFE::ThreadStatusBoolPtr never(nullptr);
  const auto restore = [&] {
    pristine->CopyTo(pristine->Rect(), theirs, theirs.Rect(), never);
    pristine->CopyTo(pristine->Rect(), rgba.Img(), pristine->Rect(), never);
  };
  const cv::Mat gains = Gains(demod);
  cv::Mat colours = KelvoBench::AsMat(theirs);
  cv::Mat squares(kSide, kSide, CV_32FC1);
  cv::Mat divisors(kSide, kSide, CV_32FC4);
  const auto opencv = [&] {
    InOpenCvBands([&](const cv::Range& rows) {
      const cv::Mat g = gains.rowRange(rows);
      cv::Mat square = squares.rowRange(rows);
      cv::Mat divisor = divisors.rowRange(rows);
      cv::Mat band = colours.rowRange(rows);
      cv::multiply(g, g, square);
      const int squareToAll[] = {0, 0, 0, 1, 0, 2, 0, 3};
      cv::mixChannels(&square, 1, &divisor, 1, squareToAll, 4);
      cv::divide(band, divisor, band);
    });
  };
  const auto ours = [&] { demod.algorithm.AssignInfluence(demod.state.get(), rgba, false, &pool, demod.never); };
  restore();
  ours();
  opencv();
  if (!KelvoBench::SameResult(state, KelvoBench::AsMat(rgba.Img()), colours, 1e-6f)) return;
  TimeAgainstPeerAndLibrary(
      state, 2.5, static_cast<double>(bytes), restore, ours,
      [&] { ParallelMemcpy(to.data(), from.data(), from.size(), kThreads); }, "opencv", opencv);
}
BENCHMARK(BM_BitmapAssignInfluence_VsMemcpyAndOpenCv)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BitmapCodecCompress(benchmark::State& state) {
  Calibrated& d = Data();
  const LFE::BitmapCodec codec(4, 6, 100, 0.5f, true, true, 5, 4);
  LFE::ThreadStatusBoolPtr never(nullptr);
  const LFE::RawInfo& info = d.metadata->GetRawInfo();
  TimeAgainstGoal(state, 0.0, [&] {
    benchmark::DoNotOptimize(codec.Compress(*d.calibration.images[0], d.raw->Geom(), info, never)->Serialize(never));
  });
}
BENCHMARK(BM_BitmapCodecCompress)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BitmapCodecDecompress(benchmark::State& state) {
  Calibrated& d = Data();
  const LFE::BitmapCodec codec(4, 6, 100, 0.5f, true, true, 5, 4);
  LFE::ThreadStatusBoolPtr never(nullptr);
  const auto blob =
      codec.Compress(*d.calibration.images[0], d.raw->Geom(), d.metadata->GetRawInfo(), never)->Serialize(never);
  state.counters["blob_MB"] = static_cast<double>(blob->size()) / 1e6;
  TimeAgainstGoal(state, 0.0, [&] {
    auto bitmap = LFE::CompressedBitmap::Deserialize(*blob, never);
    benchmark::DoNotOptimize(LFE::BitmapCodec::Decompress(*bitmap, never));
  });
}
BENCHMARK(BM_BitmapCodecDecompress)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace BitmapDatabaseBench
