// The camera link's cost over the camera service, through the emulated
// daemon at zero latency: Camera::ReadFile of 16 MiB must stay within 1.1
// times the same requests sent raw on one socket (open, size query and the
// 257 reads ReadFile makes: 256 full ones and the empty one that ends the
// file), and Camera::IsReady within 1.2 times a raw request without data.
// Peer and camera run interleaved, on one service, in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/wincommcamera.h"

namespace CameraBench {

using namespace PipeProtocol;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFileSize = 16 * 1024 * 1024;

// One emulated service with one camera holding a 16 MiB file; the camera
// link's connection and a raw one.
struct CameraService {
  ServiceTest::Daemon daemon{[] {
    ServiceTest::Daemon::Options options;
    options.environment = {"KELVO_EMULATOR_CAMERAS=1"};
    return options;
  }()};
  std::unique_ptr<WinCommCamera> camera;
  int raw = -1;
  std::uint32_t sequence = 0;

  CameraService() {
    if (!daemon.WaitReady()) return;
    ServiceTest::WriteFile(daemon.RuntimeFolder() / "camera-0" / "A" / "BIG.BIN", std::string(kFileSize, 'b'));
    setenv("KELVO_CAMERA_SOCKET", daemon.SocketPath().c_str(), 1);
    camera = std::make_unique<WinCommCamera>(1);
    if (!camera->Open()) camera.reset();
    raw = daemon.Connect();
    ServiceTest::ReceiveMessage(raw);  // the camera's attach notification
  }
  ~CameraService() {
    camera.reset();
    if (raw >= 0) close(raw);
    daemon.Terminate();
  }
  bool Ready() const { return camera && raw >= 0; }

  // One raw request and its reply; the reply's data length.
  std::uint32_t Raw(std::uint32_t kind, const CommandBlock& block, std::span<const std::uint8_t> payload = {}) {
    ServiceTest::SendAll(raw, EncodeRequest(kind, ++sequence, 1, block, payload));
    const std::optional<Message> reply = ServiceTest::ReceiveMessage(raw);
    return reply ? reply->header.length : 0;
  }
  // What Camera::ReadFile sends, raw: open, size query, reads until a short one.
  std::uint64_t RawReadFile() {
    Raw(kDataToCamera, ServiceTest::Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\BIG.BIN"));
    Raw(kDataFromCamera, ServiceTest::Block({0xC6, 0, 0}));
    std::uint64_t total = 0;
    for (std::uint32_t offset = 0;; offset += kMaxDataSize) {
      CommandBlock read = ServiceTest::Block({0xC4, 0, 1});
      WriteU32(read.data() + 3, offset);
      const std::uint32_t got = Raw(kDataFromCamera, read);
      total += got;
      if (got != kMaxDataSize || total > kFileSize) return total;
    }
  }
};

CameraService& SharedService() {
  static CameraService service;
  return service;
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double Microseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs the raw peer (untimed) and the camera link's step (timed) in turn and
// reports the ratio of their medians. Each step answers whether it went right.
template <typename RawStep, typename CameraStep>
void Compare(benchmark::State& state, double goal, RawStep raw, CameraStep camera) {
  if (!SharedService().Ready()) {
    state.SkipWithError("the emulated service did not start");
    return;
  }
  std::vector<double> samples;
  std::vector<double> rawSamples;
  for (auto _ : state) {
    state.PauseTiming();
    const Clock::time_point rawStart = Clock::now();
    const bool rawRight = raw();
    rawSamples.push_back(Microseconds(rawStart));
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const bool right = camera();
    samples.push_back(Microseconds(start));
    if (!rawRight || !right) state.SkipWithError("wrong answer");
  }
  const double median = Median(samples);
  const double rawMedian = Median(rawSamples);
  state.counters["median_us"] = median;
  state.counters["raw_median_us"] = rawMedian;
  state.counters["ratio_to_raw"] = rawMedian > 0 ? median / rawMedian : 0;
  state.counters["ratio_goal"] = goal;
}

void BM_CameraReadFile16MiB(benchmark::State& state) {
  CameraService& service = SharedService();
  Compare(
      state, 1.1, [&] { return service.RawReadFile() == kFileSize; },
      [&] { return service.camera->ReadFile("A:\\BIG.BIN", nullptr, nullptr).size() == kFileSize; });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_CameraReadFile16MiB)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_CameraIsReady(benchmark::State& state) {
  CameraService& service = SharedService();
  Compare(
      state, 1.2, [&] { return service.Raw(kNoData, ServiceTest::Block({0xC6, 0, 4})) == 0; },
      [&] { return service.camera->IsReady(); });
}
BENCHMARK(BM_CameraIsReady)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace CameraBench
