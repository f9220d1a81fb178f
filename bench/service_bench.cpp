// The camera service's speed, through the emulated daemon at zero latency:
// a request without data must be answered within 1 ms at the 99th
// percentile, and a 64 KiB read must take at most twice a plain Unix-socket
// round trip of the same size (32 bytes out, 64 KiB back) measured in the
// same run.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"

namespace ServiceBench {

using namespace PipeProtocol;
using Clock = std::chrono::steady_clock;

// One emulated service with one camera whose 64 KiB file is open for reads.
struct Service {
  // An immediately invoked lambda builds the options, so the daemon can be a plain member that is
  // already constructed when the constructor body runs.
  ServiceTest::Daemon daemon{[] {
    ServiceTest::Daemon::Options options;
    options.environment = {"KELVO_EMULATOR_CAMERAS=1"};
    return options;
  }()};
  // Stays -1 when the daemon does not become ready; both benchmarks test for that and skip.
  int fd = -1;

  // The order matters: the daemon must be ready before its runtime folder is used, and the file
  // must be there before it is opened. The message that arrives after connecting is read before
  // the first request, or it would be taken for the reply to the open and later replies would be
  // one behind.
  Service() {
    if (!daemon.WaitReady()) return;
    ServiceTest::WriteFile(daemon.RuntimeFolder() / "camera-0" / "A" / "BIG.BIN", std::string(65536, 'b'));
    fd = daemon.Connect();
    ServiceTest::ReceiveMessage(fd);
    ServiceTest::SendAll(fd, EncodeRequest(kDataToCamera, 1, 1, ServiceTest::Block({0xC2, 0, 1}),
                                           ServiceTest::PathBytes("A:\\BIG.BIN")));
    ServiceTest::ReceiveMessage(fd);
  }
  // Runs at process exit, because the one instance is a function-local static.
  ~Service() {
    if (fd >= 0) close(fd);
    daemon.Terminate();
  }
};

// Starts the daemon on the first call and hands out the same connection afterwards. A failed start
// is not retried. Replies are matched by order alone, so a request must have its reply read before
// the next one goes out.
Service& SharedService() {
  static Service service;
  return service;
}

// Takes the samples by value because it sorts them. The index is fraction * n, rounded down: 20000
// samples at 0.99 give index 19800. The clamp keeps a fraction of 1 from reading past the end.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(samples.size())))];
}

// The peer: a plain round trip over a socket pair, 32 bytes to a thread and
// 64 KiB back.
class PlainRoundTrip {
 public:
  PlainRoundTrip() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends);
    m_echo = std::thread([fd = m_ends[1]] {
      // As long as a full service reply, header included, so both sides move the same number of
      // bytes back.
      std::vector<std::uint8_t> reply(kHeaderSize + kMaxDataSize, 0x5A);
      std::uint8_t request[32];
      for (;;) {
        // A stream socket may deliver the 32 bytes in pieces, so they are gathered before the
        // answer goes out. End of stream or an error ends the thread.
        std::size_t got = 0;
        while (got < sizeof request) {
          const ssize_t n = recv(fd, request + got, sizeof request - got, 0);
          if (n <= 0) return;
          got += static_cast<std::size_t>(n);
        }
        ServiceTest::SendAll(fd, reply);
      }
    });
  }
  // Shutting down the sending side makes the thread's recv return 0; without it the join would
  // wait forever. The descriptors are closed only once the thread no longer uses them.
  ~PlainRoundTrip() {
    shutdown(m_ends[0], SHUT_WR);
    m_echo.join();
    close(m_ends[0]);
    close(m_ends[1]);
  }
  // Drains the whole reply, since bytes left behind would be counted towards the next round trip.
  void Run() {
    ServiceTest::SendAll(m_ends[0], m_request);
    std::size_t got = 0;
    while (got < m_reply.size()) {
      const ssize_t n = recv(m_ends[0], m_reply.data() + got, m_reply.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }

 private:
  int m_ends[2] = {-1, -1};
  std::thread m_echo;
  std::vector<std::uint8_t> m_request = std::vector<std::uint8_t>(32, 1);
  std::vector<std::uint8_t> m_reply = std::vector<std::uint8_t>(kHeaderSize + kMaxDataSize);
};

double Microseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_ServiceNoDataRequest(benchmark::State& state) {
  Service& service = SharedService();
  if (service.fd < 0) {
    state.SkipWithError("the emulated service did not start");
    return;
  }
  std::vector<double> samples;
  // Incremented before use, so the first request carries 101, clear of the 1 used for the open.
  std::uint32_t sequence = 100;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    ServiceTest::SendAll(service.fd, EncodeRequest(kNoData, ++sequence, 1, ServiceTest::Block({0xC6, 0, 4})));
    const auto reply = ServiceTest::ReceiveMessage(service.fd);
    samples.push_back(Microseconds(start));
    // Checked after the sample is taken, so the comparison is not part of the measured latency.
    if (!reply || reply->header.sequence != sequence) state.SkipWithError("wrong reply");
  }
  state.counters["p50_us"] = Percentile(samples, 0.5);
  state.counters["p99_us"] = Percentile(samples, 0.99);
  state.counters["p99_goal_us"] = 1000;
}
BENCHMARK(BM_ServiceNoDataRequest)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_ServiceRead64KiB(benchmark::State& state) {
  Service& service = SharedService();
  if (service.fd < 0) {
    state.SkipWithError("the emulated service did not start");
    return;
  }
  // The peer runs interleaved with the service, so both see the same load.
  PlainRoundTrip plain;
  std::vector<double> plainSamples;
  std::vector<double> samples;
  // Far above the 101 to 20100 that the other benchmark uses on the same connection.
  std::uint32_t sequence = 1000000;
  for (auto _ : state) {
    // The pause keeps the plain round trip out of the library's time, and so out of the bytes per
    // second; the two sample lists have their own clock readings.
    state.PauseTiming();
    const Clock::time_point plainStart = Clock::now();
    plain.Run();
    plainSamples.push_back(Microseconds(plainStart));
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    ServiceTest::SendAll(service.fd, EncodeRequest(kDataFromCamera, ++sequence, 1, ServiceTest::Block({0xC4, 0, 1})));
    const auto reply = ServiceTest::ReceiveMessage(service.fd);
    samples.push_back(Microseconds(start));
    if (!reply || reply->header.length != kMaxDataSize) state.SkipWithError("wrong reply");
  }
  const double median = Percentile(samples, 0.5);
  const double plainMedian = Percentile(plainSamples, 0.5);
  state.counters["median_us"] = median;
  state.counters["plain_median_us"] = plainMedian;
  state.counters["ratio_to_plain"] = plainMedian > 0 ? median / plainMedian : 0;
  state.counters["ratio_goal"] = 2;
  // Counts the payload only, without the headers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMaxDataSize);
}
BENCHMARK(BM_ServiceRead64KiB)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace ServiceBench
