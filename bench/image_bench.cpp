#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "peer.h"

// Images of the camera's sensor size, single-threaded unless the name says
// otherwise. Each engine operation sits next to the plain memory operation or
// the OpenCV conversion on the same bytes; bytes per second count the bytes
// of the image operated on (source plus destination for conversions). The
// ...VsPeer benchmarks time a peer in the same run and print the ratio.

namespace ImageBench {

constexpr int kSide = 3280;
const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

using Rgba = LFE::Color4<float>;

template <class T>
LFE::Image<T> Filled(unsigned char byte) {
  LFE::Image<T> image(kSide, kSide);
  std::memset(image.Row(0), byte, sizeof(T) * kSide * kSide);
  return image;
}

template <class T>
int64_t Bytes(const LFE::Image<T>& image) {
  return static_cast<int64_t>(sizeof(T)) * image.Stride() * image.Height();
}

void BM_Memset(benchmark::State& state) {
  LFE::Image<Rgba> image = Filled<Rgba>(1);
  for (auto _ : state) {
    std::memset(image.Row(0), 0, static_cast<std::size_t>(Bytes(image)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(image));
}
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);

void BM_Zero(benchmark::State& state) {
  LFE::Image<Rgba> image = Filled<Rgba>(1);
  for (auto _ : state) {
    image.Zero(kNeverCancel);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(image));
}
BENCHMARK(BM_Zero)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const LFE::Image<Rgba> source = Filled<Rgba>(1);
  LFE::Image<Rgba> destination = Filled<Rgba>(2);
  for (auto _ : state) {
    std::memcpy(destination.Row(0), source.Row(0), static_cast<std::size_t>(Bytes(source)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(source));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_CopyTo(benchmark::State& state) {
  const LFE::Image<Rgba> source = Filled<Rgba>(1);
  LFE::Image<Rgba> destination = Filled<Rgba>(2);
  for (auto _ : state) {
    source.CopyTo(source.Rect(), destination, destination.Rect(), kNeverCancel);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(source));
}
BENCHMARK(BM_CopyTo)->Unit(benchmark::kMillisecond);

// What a clone costs at the least: a fresh block of the same size, filled
// with memcpy and freed again. Fresh pages are faulted in and cleared by the
// system, so this is slower than a copy into memory already in use.
void BM_AllocMemcpyFree(benchmark::State& state) {
  const LFE::Image<Rgba> source = Filled<Rgba>(1);
  for (auto _ : state) {
    void* block = LFE::AlignedAlloc::New(Bytes(source));
    std::memcpy(block, source.Row(0), static_cast<std::size_t>(Bytes(source)));
    benchmark::DoNotOptimize(block);
    LFE::AlignedAlloc::Free(block);
  }
  state.SetBytesProcessed(state.iterations() * Bytes(source));
}
BENCHMARK(BM_AllocMemcpyFree)->Unit(benchmark::kMillisecond);

void BM_Clone(benchmark::State& state) {
  const LFE::Image<Rgba> source = Filled<Rgba>(1);
  for (auto _ : state) {
    std::unique_ptr<LFE::Image<Rgba>> copy(source.Clone());
    benchmark::DoNotOptimize(copy->Row(0));
  }
  state.SetBytesProcessed(state.iterations() * Bytes(source));
}
BENCHMARK(BM_Clone)->Unit(benchmark::kMillisecond);

void BM_ConvertGrey16ToFloat(benchmark::State& state) {
  const auto source = Filled<LFE::Color1<unsigned short>>(0x35);
  LFE::Image<LFE::Color1<float>> destination = Filled<LFE::Color1<float>>(0);
  for (auto _ : state) {
    LFE::ConvertImageColorType()(source, destination, kNeverCancel);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (Bytes(source) + Bytes(destination)));
}
BENCHMARK(BM_ConvertGrey16ToFloat)->Unit(benchmark::kMillisecond);

void BM_OpenCVConvertGrey16ToFloat(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat source(kSide, kSide, CV_16UC1, cv::Scalar(0x3535));
  cv::Mat destination(kSide, kSide, CV_32FC1, cv::Scalar(0));
  for (auto _ : state) {
    source.convertTo(destination, CV_32F, 1.0 / 65535);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * (2 + 4));
}
BENCHMARK(BM_OpenCVConvertGrey16ToFloat)->Unit(benchmark::kMillisecond);

// Mid-range colours, so that neither clamp decides every value.
LFE::Image<Rgba> Colours() {
  LFE::Image<Rgba> image(kSide, kSide);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-0.1f, 1.1f);
  for (int x = 0; x < kSide; ++x) image(x, 0) = Rgba(value(random), value(random), value(random), value(random));
  for (int y = 1; y < kSide; ++y) std::memcpy(image.Row(y), image.Row(0), sizeof(Rgba) * kSide);
  return image;
}

void BM_ConvertRgbaTo8BitRgb(benchmark::State& state) {
  const LFE::Image<Rgba> source = Colours();
  LFE::Image<LFE::Color3<unsigned char>> destination = Filled<LFE::Color3<unsigned char>>(0);
  for (auto _ : state) {
    LFE::ConvertImageColorType()(source, destination, kNeverCancel);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (Bytes(source) + Bytes(destination)));
}
BENCHMARK(BM_ConvertRgbaTo8BitRgb)->Unit(benchmark::kMillisecond);

// OpenCV cannot drop a channel while converting, so it writes four bytes a
// pixel where the engine writes three.
void BM_OpenCVConvertRgbaTo8BitRgba(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<Rgba> colours = Colours();
  const cv::Mat source(kSide, kSide, CV_32FC4, const_cast<Rgba*>(colours.Row(0)));
  cv::Mat destination(kSide, kSide, CV_8UC4, cv::Scalar(0));
  for (auto _ : state) {
    source.convertTo(destination, CV_8UC4, 255.0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * (16 + 4));
}
BENCHMARK(BM_OpenCVConvertRgbaTo8BitRgba)->Unit(benchmark::kMillisecond);

void BM_ConvertRgb8ToRgba(benchmark::State& state) {
  const auto source = Filled<LFE::Color3<unsigned char>>(0x80);
  LFE::Image<Rgba> destination = Filled<Rgba>(0);
  for (auto _ : state) {
    LFE::ConvertImageColorType()(source, destination, kNeverCancel);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (Bytes(source) + Bytes(destination)));
}
BENCHMARK(BM_ConvertRgb8ToRgba)->Unit(benchmark::kMillisecond);

// Sample at points on a grid shifted by a fraction of a pixel, row by row
// (as a resampler walks), and at random points (as a projection scatters);
// items per second are samples per second.
template <class T>
void SampleBench(benchmark::State& state, bool scattered) {
  const LFE::Image<T> image = Filled<T>(0x3C);
  constexpr int kPoints = 1 << 20;
  std::vector<LFE::Point2F> points(kPoints);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> across(-1.0f, static_cast<float>(kSide) + 1.0f);
  for (int i = 0; i < kPoints; ++i) {
    points[i] = scattered ? LFE::Point2F(across(random), across(random))
                          : LFE::Point2F(static_cast<float>(i % kSide) + 0.37f, static_cast<float>(i / kSide) + 0.81f);
  }
  for (auto _ : state) {
    Rgba sum(0.0f);
    for (const LFE::Point2F& p : points) sum += image.Sample(p.x, p.y);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_SampleRgbaAlongRows(benchmark::State& state) { SampleBench<Rgba>(state, false); }
void BM_SampleRgbaScattered(benchmark::State& state) { SampleBench<Rgba>(state, true); }
void BM_SampleGreyAlongRows(benchmark::State& state) { SampleBench<LFE::Color1<float>>(state, false); }
void BM_SampleRgb8AlongRows(benchmark::State& state) { SampleBench<LFE::Color3<unsigned char>>(state, false); }
BENCHMARK(BM_SampleRgbaAlongRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleRgbaScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleGreyAlongRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleRgb8AlongRows)->Unit(benchmark::kMillisecond);

// Pooled whole-image work on eight threads against an eight-thread copy
// that moves as many bytes through memory (half the bytes read and written
// by the operation). Goals: copy at least 80% of the peer's speed (ratio at
// most 1.25), conversions at least 70% (ratio at most 1.43).
constexpr int kThreads = 8;

template <class Work>
void AgainstParallelMemcpy(benchmark::State& state, double goal, std::int64_t movedBytes, Work&& work) {
  std::vector<unsigned char> from(static_cast<std::size_t>(movedBytes / 2), 1);
  std::vector<unsigned char> to(static_cast<std::size_t>(movedBytes / 2), 2);
  TimeAgainstPeer(state, goal, work, [&] { ParallelMemcpy(to.data(), from.data(), from.size(), kThreads); });
  state.SetBytesProcessed(state.iterations() * movedBytes);
}

void BM_PooledCopyToVsPeer(benchmark::State& state) {
  const LFE::Image<Rgba> source = Filled<Rgba>(1);
  LFE::Image<Rgba> destination = Filled<Rgba>(2);
  LFE::StdThreadPool pool(kThreads);
  AgainstParallelMemcpy(state, 1.25, 2 * Bytes(source),
                        [&] { source.CopyTo(source.Rect(), destination, destination.Rect(), &pool, kNeverCancel); });
}
BENCHMARK(BM_PooledCopyToVsPeer)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PooledConvertGrey16ToFloatVsPeer(benchmark::State& state) {
  const auto source = Filled<LFE::Color1<unsigned short>>(0x35);
  LFE::Image<LFE::Color1<float>> destination = Filled<LFE::Color1<float>>(0);
  LFE::StdThreadPool pool(kThreads);
  AgainstParallelMemcpy(state, 1.43, Bytes(source) + Bytes(destination),
                        [&] { LFE::ConvertImageColorType()(source, destination, &pool, kNeverCancel); });
}
BENCHMARK(BM_PooledConvertGrey16ToFloatVsPeer)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PooledConvertRgbaTo8BitRgbVsPeer(benchmark::State& state) {
  const LFE::Image<Rgba> source = Colours();
  LFE::Image<LFE::Color3<unsigned char>> destination = Filled<LFE::Color3<unsigned char>>(0);
  LFE::StdThreadPool pool(kThreads);
  AgainstParallelMemcpy(state, 1.43, Bytes(source) + Bytes(destination),
                        [&] { LFE::ConvertImageColorType()(source, destination, &pool, kNeverCancel); });
}
BENCHMARK(BM_PooledConvertRgbaTo8BitRgbVsPeer)->UseManualTime()->Unit(benchmark::kMillisecond);

// The float-to-8-bit conversion on one thread against OpenCV's, which writes
// a fourth byte per pixel (it cannot drop a channel while converting) and
// picks its own vector instructions at run time. Goal: at most OpenCV's time.
void BM_ConvertRgbaTo8BitVsOpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const LFE::Image<Rgba> colours = Colours();
  LFE::Image<LFE::Color3<unsigned char>> destination = Filled<LFE::Color3<unsigned char>>(0);
  const cv::Mat source(kSide, kSide, CV_32FC4, const_cast<Rgba*>(colours.Row(0)));
  cv::Mat theirs(kSide, kSide, CV_8UC4, cv::Scalar(0));
  TimeAgainstPeer(
      state, 1.0, [&] { LFE::ConvertImageColorType()(colours, destination, kNeverCancel); },
      [&] { source.convertTo(theirs, CV_8UC4, 255.0); });
  state.SetBytesProcessed(state.iterations() * (Bytes(colours) + Bytes(destination)));
}
BENCHMARK(BM_ConvertRgbaTo8BitVsOpenCV)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace ImageBench
