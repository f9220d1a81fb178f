#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"

// Unpacking a full 3280 x 3280 12-bit sensor picture on 8 threads. The peer,
// measured in the same iterations, is the least any decoder must do: allocate
// the output's bytes and fill them by an 8-thread memcpy in the same bands.
// "ratio" is decode time over peer time (goal: at most 2); the memcpy into
// memory already in use is printed beside it as the machine's bandwidth.

namespace RawBench {

constexpr int kSide = 3280;
constexpr int kThreads = 8;
const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class T>
void CopyInBands(LFE::ThreadPool& pool, const LFE::Image<T>& source, LFE::Image<T>& destination) {
  LFE::RunInBands(&pool, kNeverCancel, kSide, 256, [&](int begin, int end, const LFE::IThreadStatus&) {
    std::memcpy(destination.Row(begin), source.Row(begin), sizeof(T) * kSide * static_cast<std::size_t>(end - begin));
  });
}

template <class T>
void BM_DecodeRaw12(benchmark::State& state) {
  LFE::RawTest::Picture picture;
  picture.width = kSide;
  picture.height = kSide;
  LFE::Metadata metadata(
      LFE::RawTest::ToJson(LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture)).c_str());
  std::mt19937 random(5);
  std::vector<std::uint16_t> codes(static_cast<std::size_t>(kSide) * kSide);
  for (auto& c : codes) c = static_cast<std::uint16_t>(random() & 0xFFF);
  const std::vector<unsigned char> raw = LFE::RawTest::Pack12(codes);
  const auto length = static_cast<std::int64_t>(raw.size());

  LFE::StdThreadPool pool(kThreads);
  LFE::Image<T> source(kSide, kSide);
  std::memset(source.Row(0), 0x3C, sizeof(T) * kSide * kSide);
  LFE::Image<T> reused(kSide, kSide);
  CopyInBands(pool, source, reused);

  double decode = 0, peer = 0, copy = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    {
      auto result = LFE::DecodeRaw<T>(raw.data(), length, metadata, &pool, kNeverCancel);
      benchmark::DoNotOptimize(result.first->Row(kSide - 1));
    }
    const Clock::time_point t1 = Clock::now();
    {
      LFE::Image<T> fresh(kSide, kSide);
      CopyInBands(pool, source, fresh);
      benchmark::DoNotOptimize(fresh.Row(kSide - 1));
    }
    const Clock::time_point t2 = Clock::now();
    CopyInBands(pool, source, reused);
    benchmark::ClobberMemory();
    const Clock::time_point t3 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    decode += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    copy += Seconds(t2, t3);
  }
  const double bytes = static_cast<double>(sizeof(T)) * kSide * kSide * static_cast<double>(state.iterations());
  state.counters["ratio"] = decode / peer;
  state.counters["decode_GBps"] = bytes / decode / 1e9;
  state.counters["alloc_memcpy_GBps"] = bytes / peer / 1e9;
  state.counters["reused_memcpy_GBps"] = bytes / copy / 1e9;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(T)) * kSide * kSide);
}
BENCHMARK_TEMPLATE(BM_DecodeRaw12, LFE::Color1<float>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeRaw12, LFE::Color1<unsigned short>)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace RawBench
