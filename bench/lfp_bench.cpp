// Picture files: ids, the commit of a new picture and the reads of a library
// scan. Each speed goal is a ratio to a peer measured in the same run:
//   ComputeSha1Id        vs_openssl   >= 0.95 (OpenSSL's SHA1 on the same 16 MiB)
//   CommitNewPicture     vs_peer      <= 1.3  (SHA1 of the payload, write(2) and fsync of it)
//   Load, ReadFrameMetadata, Parse    at most 1 ms each, warm cache
// Files go to /dev/shm, so the disk does not time the code.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_metadata_parser.h"
#include "lfe/lfp/master_document.h"

namespace LfpBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 16 << 20;

// Pseudo-random bytes from a fixed seed, the same in each run. The top byte of the state is taken
// because the low bits of such a generator repeat soon; the first step gives 1015568748, whose top
// byte is 60.
const std::vector<unsigned char>& Payload() {
  static const std::vector<unsigned char> payload = [] {
    std::vector<unsigned char> bytes(kPayloadBytes);
    std::uint32_t seed = 1;
    for (unsigned char& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
  }();
  return payload;
}

const fs::path& Folder() {
  static const fs::path folder = [] {
    // The process id keeps benchmark runs going on at the same time out of each other's files.
    // RemoveFolder builds the same path again, so a change here must be made there too.
    fs::path f = fs::path("/dev/shm") / ("kelvo-lfp-bench-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// Camera metadata in the current layout, about 20 KB: the frame's metadata
// with the keys the library reads, private metadata and calibration-like
// number tables.
const std::string& CameraMetadata() {
  static const std::string text = [] {
    std::string table;
    // The multiplier scatters the values over 0 to 4095: entry 110 is 4070, entry 111 wraps from
    // 4107 to 11. The table goes into the text twice, once in the metadata and once in the private
    // metadata, and makes up most of its size.
    for (int i = 0; i < 1500; ++i) table += (i ? "," : "") + std::to_string(i * 37 % 4096);
    return R"({"master": {"version": {"major": 1, "minor": 0, "provisionalDate": "2012-09-01"},
      "picture": {"frameArray": [{"frame": {
        "metadata": {"image": {"width": 3280, "height": 3280, "orientation": 1,
                               "rawDetails": {"pixelPacking": {"endianness": "big", "bitsPerPixel": 12}}},
                     "devices": {"clock": {"zuluTime": "2012-11-08T15:00:10.000Z"},
                                 "sensor": {"iso": 400, "pixelPitch": 0.0000014, "analogGain": {"r": 1.5, "b": 1.25}},
                                 "lens": {"fNumber": 2.0, "focalLength": 0.0064, "zoomStep": 120},
                                 "shutter": {"frameExposureDuration": 0.004}},
                     "modes": {"creative": "tap", "isoMode": "auto", "ndFilterSpec": false, "overscan": 1.0},
                     "table": [)" + table + R"(]},
        "privateMetadata": {"camera": {"serialNumber": "A123456789"}, "table": [)" + table + R"(]}}}],
      "viewArray": [{"type": "com.kelvo.stars", "vendorContent": {"starred": false}}],
      "accelerationArray": []}}})";
  }();
  return text;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ComputeSha1Id(benchmark::State& state) {
  const auto& payload = Payload();
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    // Both hashes run in every iteration, with t1 ending one span and starting the next. A change
    // in the machine's speed during the run thus tends to touch both sums and disturbs their ratio
    // less than two separate benchmarks would.
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(LFEIO::ComputeSha1Id(payload.data(), payload.size()));
    const auto t1 = Clock::now();
    unsigned char digest[SHA_DIGEST_LENGTH];
    benchmark::DoNotOptimize(SHA1(payload.data(), payload.size(), digest));
    const auto t2 = Clock::now();
    ours += Seconds(t1 - t0);
    peer += Seconds(t2 - t1);
    // Only our own span is reported, so the time and throughput shown leave out OpenSSL's share of
    // the iteration.
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
  // Peer time over our time, so higher is better: 20 ms against OpenSSL's 19 ms gives 0.95. The
  // ratio is taken from the sums over all iterations, not averaged per iteration.
  state.counters["vs_openssl"] = peer / ours;
}
BENCHMARK(BM_ComputeSha1Id)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer of a commit: hash the payload, write it with write(2), fsync.
void WriteAndSync(const fs::path& path, const std::vector<unsigned char>& payload) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The digest is not used afterwards; DoNotOptimize keeps the compiler from dropping the hash,
  // whose cost is part of the peer.
  benchmark::DoNotOptimize(SHA1(payload.data(), payload.size(), digest));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  // write may take fewer bytes than it was offered, so the loop goes on from the offset reached. A
  // result of 0 or less ends it, as repeating a failing call could spin forever.
  while (done < payload.size()) {
    const ssize_t n = write(fd, payload.data() + done, payload.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  fsync(fd);
  close(fd);
}

std::shared_ptr<LFEIO::LfpBlob> ImageBlob() {
  // A new blob for each call, so no iteration commits one that was already handed to an earlier
  // picture.
  auto blob = std::make_shared<LFEIO::LfpBlob>(0);
  blob->Write(Payload().data(), 1, static_cast<std::int64_t>(Payload().size()));
  return blob;
}

void BM_CommitNewPicture(benchmark::State& state) {
  const fs::path picture = Folder() / "new.lfp";
  const fs::path plain = Folder() / "plain.bin";
  const std::string& metadata = CameraMetadata();
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto image = ImageBlob();  // the raw image as the import holds it, untimed
    const auto t0 = Clock::now();
    {
      // The inner scope puts the destruction of the Lfp inside the timed span. The blob is still
      // held by image outside it, so giving up that last reference falls after t2 and counts for
      // neither side.
      LFEIO::Lfp lfp(picture);
      LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
      lfp.Commit();
    }
    const auto t1 = Clock::now();
    WriteAndSync(plain, Payload());
    const auto t2 = Clock::now();
    ours += Seconds(t1 - t0);
    peer += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPayloadBytes));
  // Our time over the peer's, the inverse of vs_openssl, so lower is better: 26 ms against 20 ms
  // gives 1.3.
  state.counters["vs_peer"] = ours / peer;
}
BENCHMARK(BM_CommitNewPicture)->UseManualTime()->Unit(benchmark::kMillisecond);

const fs::path& StoredPicture() {
  // The picture is written by whichever benchmark asks first, so each reading benchmark also works
  // when a filter runs it alone. The Lfp that wrote it is gone before the path is returned.
  static const fs::path path = [] {
    const fs::path p = Folder() / "stored.lfp";
    LFEIO::Lfp lfp(p);
    LFEIO::CreateLfpFromMetadata(lfp, CameraMetadata().data(), static_cast<std::uint32_t>(CameraMetadata().size()),
                                 ImageBlob());
    lfp.Commit();
    return p;
  }();
  return path;
}

void BM_Load(benchmark::State& state) {
  const fs::path& path = StoredPicture();
  for (auto _ : state) {
    // A new object in each pass, so nothing loaded earlier is reused; its construction and
    // destruction are timed too.
    LFEIO::Lfp lfp(path);
    lfp.Load();
    benchmark::DoNotOptimize(lfp.ReadMaster());
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);

void BM_ReadFrameMetadata(benchmark::State& state) {
  LFEIO::Lfp lfp(StoredPicture());
  // Loading once before the loop leaves only the metadata read in the timing.
  lfp.Load();
  for (auto _ : state) benchmark::DoNotOptimize(LFEIO::ReadFrameMetadata(lfp));
}
BENCHMARK(BM_ReadFrameMetadata)->Unit(benchmark::kMicrosecond);

void BM_Parse(benchmark::State& state) {
  LFEIO::Lfp lfp(StoredPicture());
  lfp.Load();
  // The text is read ahead of the loop, so only Parse is timed. One parser serves all passes, and
  // from the second pass on it still holds the previous results when Parse begins.
  const std::string text = LFEIO::ReadFrameMetadata(lfp);
  LfpMetadataParser parser;
  for (auto _ : state) {
    parser.Parse(text);
    benchmark::DoNotOptimize(parser.focalLength);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

// The whole scan of one picture, as the library does it.
void BM_ScanPicture(benchmark::State& state) {
  // Fetched before the loop, since the first call may have to write the 16 MiB picture.
  const fs::path& path = StoredPicture();
  LfpMetadataParser parser;
  for (auto _ : state) {
    LFEIO::Lfp lfp(path);
    lfp.Load();
    // The order is fixed: the metadata is read from the loaded Lfp and its text goes straight to
    // the parser.
    parser.Parse(LFEIO::ReadFrameMetadata(lfp));
    benchmark::DoNotOptimize(parser.iso);
  }
}
BENCHMARK(BM_ScanPicture)->Unit(benchmark::kMicrosecond);

// Leaves /dev/shm as it was.
struct RemoveFolder {
  ~RemoveFolder() {
    std::error_code ignored;
    // The path is rebuilt rather than taken from Folder(): that function's static is constructed
    // after this object and so is destroyed before this destructor runs. The error_code overload
    // reports failure without throwing filesystem errors from a destructor, and a folder that was
    // never created is no error.
    fs::remove_all(fs::path("/dev/shm") / ("kelvo-lfp-bench-" + std::to_string(getpid())), ignored);
  }
} removeFolder;

}  // namespace LfpBench
