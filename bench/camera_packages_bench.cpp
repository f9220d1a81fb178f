// The camera's packages and the calibration read from them, each against a
// peer measured in the same iterations (medians; "ratio" ours over the peer):
//   CalibrationModulationImage  <= 1.2  a full 3280 x 3280 12-bit frame from
//       package C, against DecodeRaw<Color1<unsigned short>> alone on the
//       same bytes in memory (8 threads both)
//   CalibrationInitialize       <= 2    a 20-frame package, against
//       BasicCalibrationDataManager::Initialize on the same tree
//   BackupPackage256MiB         <= 1.5  16 files of 16 MiB through the
//       in-process emulator, against Camera::ReadFile of the same files
// Files live in /dev/shm, so the disk does not time the code. Floors the
// design keeps, measured after the pairs: "read_ms", the frame's bytes
// copied out of the part file as the manager reads them (it does not map
// the file), without unpacking; "sha1_ms", the files' SHA-1 on one thread;
// "write_ms", the files written into a new file of the backup's folder,
// flushed and removed, as a part is written and later replaced.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvoservice/emulator/camera_emulator.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/chunk_id.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_files.h"
#include "pcapp/camera/camera_test_support.h"
#include "peer.h"

namespace CameraPackagesBench {

namespace fs = std::filesystem;

const LFE::ThreadStatusBoolPtr kNever(nullptr);
constexpr int kThreads = 8;

fs::path Folder(const std::string& name) {
  const fs::path folder = fs::path("/dev/shm") / ("kelvo-camera-bench-" + std::to_string(getpid())) / name;
  fs::create_directories(folder);
  return folder;
}

// Removes the bench's folders at exit.
struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(fs::path("/dev/shm") / ("kelvo-camera-bench-" + std::to_string(getpid())), ignored);
  }
} cleanup;

// The median time of `runs` calls of `work`, in milliseconds.
double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return KelvoBench::Median(times);
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint32_t v = random();
    bytes[i] = static_cast<char>(v);
    bytes[i + 1] = static_cast<char>(v >> 8);
    bytes[i + 2] = static_cast<char>(v >> 16);
    bytes[i + 3] = static_cast<char>(v >> 24);
  }
  return bytes;
}

void BM_CalibrationModulationImage(benchmark::State& state) {
  LFE::RawTest::Picture picture;
  picture.width = KelvoBench::kSide;
  picture.height = KelvoBench::kSide;
  LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture);
  fields.push_back({"parameters/vendorContent/com.kelvo.tags/modulationFrame", "true"});
  const std::string text = LFE::RawTest::ToJson(fields);
  const std::string raw = RandomBytes(static_cast<std::size_t>(KelvoBench::kSide) * KelvoBench::kSide * 3 / 2, 3);
  const fs::path folder = Folder("frame");
  CameraTest::WritePart(folder / "data.C.0", {{"C:\\T1\\MOD_0000.RAW", raw}, {"C:\\T1\\MOD_0000.TXT", text}});

  LFE::StdThreadPool pool(kThreads);
  CameraCalibrationDataManager manager(folder.string(), &pool);
  LFE::Metadata none("{}");
  manager.Initialize(none, kNever);
  LFE::Metadata metadata(text.c_str());
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  KelvoBench::Compare(
      state, 1.2,
      [&] { benchmark::DoNotOptimize(manager.GetModulationImage(0, &pool, kNever)->Row(0)); },
      [&] {
        auto decoded = LFE::DecodeRaw<LFE::Color1<unsigned short>>(bytes, static_cast<std::int64_t>(raw.size()),
                                                                   metadata, &pool, kNever);
        benchmark::DoNotOptimize(decoded.first->Row(0));
      });

  const CameraPackage package = CameraFiles(nullptr, folder).ReadPackage("C");
  LFEIO::LfpBlob& item = *package.at("C:\\T1\\MOD_0000.RAW");
  item.Open();
  const std::int64_t rowBytes = std::int64_t{KelvoBench::kSide} * 3 / 2;
  // The manager's pieces of about 256 KiB.
  const int bandRows = static_cast<int>((std::int64_t{256} << 10) / rowBytes);
  state.counters["read_ms"] = MedianMs(30, [&] {
    LFE::RunInBands(&pool, kNever, KelvoBench::kSide, bandRows, [&](int begin, int end, const LFE::IThreadStatus&) {
      thread_local std::vector<unsigned char> piece(std::size_t{1} << 20);
      item.File()->ReadAt(piece.data(), (end - begin) * rowBytes, item.Offset() + begin * rowBytes);
    });
  });
  item.Close();
}
BENCHMARK(BM_CalibrationModulationImage)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_CalibrationInitialize(benchmark::State& state) {
  const fs::path base = Folder("tree");
  const std::string serial = "TCBENCH00001";
  std::vector<std::string> arguments = {"calibration", base.string(), "--serial", serial, "--dark", "hot",
                                        "--hot-pixels", "12"};
  for (int i = 0; i < 20; ++i) {
    arguments.push_back("--modulation");
    arguments.push_back(std::to_string(600 + 20 * i) + ":" + std::to_string(300 + 10 * i) + ":0.0166667");
  }
  LFE::RawTest::Generate(arguments);
  const fs::path folder = Folder("package20");
  CameraTest::BackUpAsDriveC(base / serial, folder);
  LFE::RawTest::Picture p;
  p.serial = serial;
  LFE::Metadata picture(LFE::RawTest::ToJson(LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, p)).c_str());
  std::size_t frames = 0;
  KelvoBench::Compare(
      state, 2.0,
      [&] {
        CameraCalibrationDataManager manager(folder.string(), nullptr);
        manager.Initialize(picture, kNever);
        frames = manager.GetModulationZoom().size();
      },
      [&] {
        BasicCalibrationDataManager basic(base.string());
        basic.Initialize(picture, kNever);
        benchmark::DoNotOptimize(basic.GetModulationZoom().size());
      });
  if (frames != 20) state.SkipWithError("the package did not give 20 frames");
}
BENCHMARK(BM_CalibrationInitialize)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_BackupPackage256MiB(benchmark::State& state) {
  const fs::path drives = Folder("camera");
  KelvoEmulator::CameraEmulator emulator(drives);
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "FILE" + std::to_string(10 + i) + ".BIN";
    contents.push_back(RandomBytes(16u << 20, static_cast<std::uint32_t>(i)));
    UtilTest::WriteFile(drives / "C" / name, contents.back());
    paths.push_back("C:\\" + name);
  }
  const auto camera = std::make_shared<CameraTest::EmulatedCamera>(emulator);
  const fs::path folder = Folder("backup");
  std::uint64_t read = 0;
  KelvoBench::Compare(
      state, 1.5, [&] { CameraFiles(camera, folder).BackupPackage("C", nullptr, nullptr); },
      [&] {
        read = 0;
        for (const std::string& path : paths) read += camera->ReadFile(path, nullptr, nullptr).size();
      });
  if (read != std::uint64_t{256} << 20) state.SkipWithError("the files did not read whole");

  state.counters["sha1_ms"] = MedianMs(5, [&] {
    for (const std::string& bytes : contents) {
      benchmark::DoNotOptimize(LFEIO::ComputeSha1Id(bytes.data(), bytes.size()));
    }
  });
  const fs::path scratch = folder / "durable-write";
  state.counters["write_ms"] = MedianMs(5, [&] {
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (const std::string& bytes : contents) {
      written = written && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    written = written && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ::unlink(scratch.c_str());
    if (!written) state.SkipWithError("the scratch file could not be written");
  });
}
BENCHMARK(BM_BackupPackage256MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace CameraPackagesBench
