// The camera's packages and the calibration read from them, each against a
// peer measured in the same iterations (medians; "ratio" ours over the peer):
//   CalibrationModulationImage  <= 1.2  a full 3280 x 3280 12-bit frame from
//       package C, against DecodeRaw<Color1<unsigned short>> alone on the
//       same bytes in memory (8 threads both)
//   CalibrationInitialize       <= 2    a 20-frame package, against
//       BasicCalibrationDataManager::Initialize on the same tree
//   BackupPackage256MiB         <= 1.5  16 files of 16 MiB through the
//       in-process emulator, against Camera::ReadFile of the same files
// Files live in /dev/shm, so the disk does not time the code.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvoservice/emulator/camera_emulator.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_files.h"
#include "pcapp/camera/camera_test_support.h"
#include "peer.h"

namespace {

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
  for (int i = 0; i < 16; ++i) {
    const std::string name = "FILE" + std::to_string(10 + i) + ".BIN";
    UtilTest::WriteFile(drives / "C" / name, RandomBytes(16u << 20, static_cast<std::uint32_t>(i)));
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
}
BENCHMARK(BM_BackupPackage256MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
