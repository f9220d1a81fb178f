// The firmware updater's cost over the camera service, through the emulated
// daemon at zero latency with the camera's upgrade status done at once:
// installing a 16 MiB image through CameraUpdater::SlotUpdate must stay
// within 1.2 times the same commands sent raw on one socket (firmware begin
// C1, the 256 writes C5, firmware finish C0/2, then the status query C6/1
// and the reboot C0/3), the peer also waiting the updater's fixed 200 ms
// before its first status query. Each reboot detaches the camera; it comes
// back under a new id before the next round, untimed. Peer and updater run
// interleaved, on one service, in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>

#include "peer.h"
#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera_updater.h"
#include "pcapp/camera/wincommcamera.h"
#include "util/util_test_support.h"

namespace CameraUpdaterBench {

using namespace PipeProtocol;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageSize = 16 * 1024 * 1024;

struct UpdaterService {
  ServiceTest::Daemon daemon{[] {
    ServiceTest::Daemon::Options options;
    options.environment = {"KELVO_EMULATOR_CAMERAS=1"};
    return options;
  }()};
  UtilTest::TempDir folder;
  int raw = -1;
  std::uint32_t cameraId = 0;
  std::uint32_t sequence = 0;
  QByteArray image;

  UpdaterService() : image(kImageSize, '\0') {
    for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    if (!daemon.WaitReady()) return;
    daemon.Control("upgrade emulated/sg0 1:1:1");
    daemon.Control("full-burn emulated/sg0 keep");
    setenv("KELVO_CAMERA_SOCKET", daemon.SocketPath().c_str(), 1);
    raw = daemon.Connect();
    WaitForAttach();
  }
  ~UpdaterService() {
    if (raw >= 0) close(raw);
    daemon.Terminate();
  }
  bool Ready() const { return raw >= 0 && cameraId != 0; }

  // The next camera arrival on the raw connection; its id.
  void WaitForAttach() {
    for (;;) {
      const std::optional<Message> message = ServiceTest::ReceiveMessage(raw);
      if (!message) return;
      if (IsNotification(message->header) && message->header.kind == kCameraAttached) {
        cameraId = message->header.cameraId;
        return;
      }
    }
  }

  // One raw request and its reply; notifications that come between are
  // passed over (a removal after a reboot).
  void Raw(std::uint32_t kind, const CommandBlock& block, std::span<const std::uint8_t> payload = {}) {
    ServiceTest::SendAll(raw, EncodeRequest(kind, ++sequence, cameraId, block, payload));
    for (;;) {
      const std::optional<Message> reply = ServiceTest::ReceiveMessage(raw);
      if (!reply || !IsNotification(reply->header)) return;
    }
  }

  // What SlotUpdate sends, raw, with the same pause before the status.
  void RawInstall() {
    CommandBlock begin = ServiceTest::Block({0xC1});
    WriteU32(begin.data() + 2, kImageSize);
    Raw(kNoData, begin);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (std::uint32_t offset = 0; offset < kImageSize; offset += kMaxDataSize) {
      CommandBlock write = ServiceTest::Block({0xC5});
      WriteU32(write.data() + 2, offset);
      Raw(kDataToCamera, write, std::span<const std::uint8_t>(bytes + offset, kMaxDataSize));
    }
    Raw(kNoData, ServiceTest::Block({0xC0, 0, 2}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Raw(kDataFromCamera, ServiceTest::Block({0xC6, 0, 1}));
    Raw(kNoData, ServiceTest::Block({0xC0, 0, 3}));
  }

  bool UpdaterInstall() {
    auto camera = std::make_shared<WinCommCamera>(cameraId);
    if (!camera->Open()) return false;
    CameraUpdater::InformationBlock information{};
    // Without a web service the updater has finished its check; the
    // installation itself is what is timed.
    auto* updater = new CameraUpdater(camera, information, folder.Path(), nullptr, nullptr);
    bool failed = false;
    QObject::connect(updater, &CameraUpdater::Error, [&failed](QString) { failed = true; });
    updater->SlotUpdate(image);
    delete updater;
    return !failed;
  }
};

UpdaterService& SharedService() {
  static UpdaterService service;
  return service;
}

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CameraUpdaterInstall16MiB(benchmark::State& state) {
  UpdaterService& service = SharedService();
  if (!service.Ready()) {
    state.SkipWithError("the emulated service did not start");
    return;
  }
  std::vector<double> samples;
  std::vector<double> rawSamples;
  for (auto _ : state) {
    state.PauseTiming();
    const Clock::time_point rawStart = Clock::now();
    service.RawInstall();
    rawSamples.push_back(Milliseconds(rawStart));
    service.WaitForAttach();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const bool right = service.UpdaterInstall();
    samples.push_back(Milliseconds(start));
    state.PauseTiming();
    service.WaitForAttach();
    state.ResumeTiming();
    if (!right) state.SkipWithError("the installation failed");
  }
  const double median = KelvoBench::Median(samples);
  const double rawMedian = KelvoBench::Median(rawSamples);
  state.counters["median_ms"] = median;
  state.counters["raw_median_ms"] = rawMedian;
  state.counters["ratio_to_raw"] = rawMedian > 0 ? median / rawMedian : 0;
  state.counters["ratio_goal"] = 1.2;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_CameraUpdaterInstall16MiB)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace CameraUpdaterBench
