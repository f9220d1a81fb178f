// An import from the camera against reading the same files: ten full-sensor
// pictures (metadata text, preview and a 13,448,000-byte RAW each) on an
// emulated camera become a story of a fresh library through a camera thread,
// from its start to the camera handed back. The library is open before the
// time starts, as a user's is. The peer reads the same TXT, 128 and RAW
// files through the camera link alone, in the same run. At zero latency the
// import must stay within 3 times the peer; with the emulator's link capped
// at 35 MB/s, within 1.1 times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "util/log.h"
#include "util/util_test_support.h"

namespace CameraImportBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 10;
constexpr std::size_t kRawBytes = 3280u * 3280u * 10u / 8u;
constexpr const char* kSerial = "B000000001";

// The application object, the per-user folders, the emulated service and
// the camera's drives with its ten pictures, made once.
struct ImportService {
  UtilTest::TempDir dir;
  CameraTest::AttachedCameras attached;
  std::unique_ptr<ServiceTest::Daemon> daemon;
  fs::path drives;
  int libraries = 0;
  bool ready = false;

  ImportService() {
    static int argc = 1;
    static char name[] = "kelvo_bench";
    static char* argv[] = {name, nullptr};
    SetLogLevel(kLogNone);
    UtilTest::UseTestUserFolders(dir.Path() / "home");
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
    QCoreApplication::setOrganizationName("Kelvo, Inc.");
    QCoreApplication::setApplicationName("Kelvo");
    // The pictures stay on the camera for the next import.
    QSettings().setValue("Preferences/Camera/DeleteAfterImport", 2);

    daemon = std::make_unique<ServiceTest::Daemon>();
    if (!daemon->WaitReady()) return;
    setenv("KELVO_CAMERA_SOCKET", daemon->SocketPath().c_str(), 1);
    ListenForCameraAttach(&CameraTest::AttachedCameras::Callback, &attached);

    const fs::path calibration = dir.Path() / "calibration";
    fs::create_directories(calibration / "T1");
    UtilTest::WriteFile(calibration / "T1" / "MOD_0000.TXT", "{}");
    CameraTest::BackUpAsDriveC(calibration, GetCameraDirectory(QString::fromLatin1(kSerial)));

    drives = dir.Path() / "drives";
    fs::create_directories(drives / "A");
    UtilTest::WriteFile(drives / "A" / "FIRMWARE.TXT", "{\"versionVisible\": \"v1.1.1\"}\n");
    UtilTest::WriteFile(drives / "A" / "VCM.TXT", "");
    const fs::path source = fs::path(KELVO_TESTCAMERA_DIR) / "pictures" / "basic";
    const fs::path folder = drives / "I" / "DCIM" / "100PHOTO";
    fs::create_directories(folder);
    const std::string text = UtilTest::ReadFile(fs::path(source.string() + ".master.json"));
    const std::string preview = UtilTest::ReadFile(fs::path(source.string() + ".128"));
    const std::string raw(kRawBytes, '\x5a');
    for (int i = 1; i <= kPictures; ++i) {
      const std::string stem = "IMG_000" + std::to_string(i - 1);
      json::Value metadata = json::ParseObject(text);
      metadata["image"]["uniqueIdQuick"] = "bench-" + std::to_string(i);
      UtilTest::WriteFile(folder / (stem + ".TXT"), json::Write(metadata));
      UtilTest::WriteFile(folder / (stem + ".128"), preview);
      UtilTest::WriteFile(folder / (stem + ".RAW"), raw);
    }
    ready = true;
  }
  ~ImportService() {
    WinCommCamera::StopListenerThread();
    daemon.reset();
  }

  // Plugs the camera again (a new node on the same drives) with the link's
  // throughput capped at `bytesPerSecond` (0: not capped).
  std::shared_ptr<WinCommCamera> Plug(long bytesPerSecond) {
    const std::string answer = daemon->Control("plug root=" + drives.string());
    if (answer.rfind("ok ", 0) != 0) return nullptr;
    const std::string node = answer.substr(3);
    daemon->Control("info " + node + " KLV-M3Q-16 " + kSerial + " 1.1.1");
    if (bytesPerSecond > 0) daemon->Control("throughput " + node + " " + std::to_string(bytesPerSecond));
    std::shared_ptr<WinCommCamera> camera = attached.Next(std::chrono::seconds(30));
    if (camera && !camera->IsOpen() && !camera->Open()) return nullptr;
    return camera;
  }

  // A fresh library, open and loaded as a user's is before an import; null
  // when it did not get ready.
  std::unique_ptr<Library> OpenLibrary() {
    auto library = std::make_unique<Library>(dir.Path() / ("library-" + std::to_string(libraries++)));
    library->SetFreeSpaceQuery([](const fs::path&) { return std::uintmax_t{1} << 40; });
    const Clock::time_point opening = Clock::now();
    while (!library->isReady() && Clock::now() - opening < std::chrono::seconds(30)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!library->isReady()) return nullptr;
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    return library;
  }

  // One import into `library`; true when all ten pictures were stored.
  static bool Import(const std::shared_ptr<WinCommCamera>& camera, Library& library, double& microseconds) {
    CameraImageProvider provider;
    auto* thread = new CameraThread(camera, &library, &provider, nullptr);
    thread->SetFreeSpaceQuery([](const fs::path&) { return std::uintmax_t{1} << 40; });
    QEventLoop loop;
    bool done = false;
    bool failed = false;
    QObject::connect(thread, &CameraThread::DoneWithCamera, &loop, [&] {
      done = true;
      loop.quit();
    });
    QObject::connect(thread, &CameraThread::ImportError, &loop, [&] { failed = true; });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    const Clock::time_point start = Clock::now();
    thread->start();
    if (!done) loop.exec();
    microseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (failed || !done) return false;
    int files = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(library.GetImportGroupPath(1), error)) {
      files += entry.path().extension() == ".lfp" ? 1 : 0;
    }
    return files == kPictures;
  }
};

ImportService& SharedService() {
  static ImportService service;
  return service;
}

// The peer: the same files read through the camera link.
bool ReadAll(const std::shared_ptr<WinCommCamera>& camera, double& microseconds) {
  const Clock::time_point start = Clock::now();
  std::size_t raws = 0;
  for (const PictureEntry& entry : camera->GetPictureList()) {
    camera->ReadPictureFile(entry, kPictureTxt, nullptr, nullptr);
    camera->ReadPictureFile(entry, kPicture128, nullptr, nullptr);
    raws += camera->ReadPictureFile(entry, kPictureRaw, nullptr, nullptr).size() == kRawBytes ? 1 : 0;
  }
  microseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return raws == kPictures;
}

// What the disk takes for the pictures' bytes alone: one file of the same
// size written into `folder` and flushed, as `dd conv=fsync` would, then
// removed.
bool WriteDurably(const fs::path& folder, double& microseconds) {
  const std::vector<char> bytes(kRawBytes * kPictures, '\x5a');
  const fs::path path = folder / "durable-write";
  const Clock::time_point start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (done <= 0) break;
    written += static_cast<std::size_t>(done);
  }
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  microseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ::unlink(path.c_str());
  return flushed && written == bytes.size();
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void CompareImport(benchmark::State& state, double goal, long bytesPerSecond) {
  ImportService& service = SharedService();
  if (!service.ready) {
    state.SkipWithError("the emulated service did not start");
    return;
  }
  const std::shared_ptr<WinCommCamera> peerCamera = service.Plug(bytesPerSecond);
  if (!peerCamera) {
    state.SkipWithError("no camera to read from");
    return;
  }
  std::vector<double> samples;
  std::vector<double> peerSamples;
  std::vector<double> diskSamples;
  for (auto _ : state) {
    state.PauseTiming();
    double peer = 0;
    const bool peerRight = ReadAll(peerCamera, peer);
    peerSamples.push_back(peer);
    const std::shared_ptr<WinCommCamera> camera = service.Plug(bytesPerSecond);
    std::unique_ptr<Library> library = service.OpenLibrary();
    state.ResumeTiming();
    double ours = 0;
    const bool right = camera && library && ImportService::Import(camera, *library, ours);
    samples.push_back(ours);
    state.PauseTiming();
    double disk = 0;
    const bool diskRight = library && WriteDurably(library->GetImportGroupPath(1), disk);
    diskSamples.push_back(disk);
    library.reset();
    state.ResumeTiming();
    if (!peerRight || !right || !diskRight) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
  const double median = Median(samples);
  const double peerMedian = Median(peerSamples);
  state.counters["median_ms"] = median / 1000;
  state.counters["peer_median_ms"] = peerMedian / 1000;
  state.counters["ratio_to_peer"] = peerMedian > 0 ? median / peerMedian : 0;
  state.counters["ratio_goal"] = goal;
  // For reading the ratio: the disk's own time for the bytes the import
  // writes durably, in the same run.
  state.counters["durable_write_ms"] = Median(diskSamples) / 1000;
}

void BM_CameraImportTenPictures(benchmark::State& state) { CompareImport(state, 3.0, 0); }
BENCHMARK(BM_CameraImportTenPictures)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraImportTenPicturesAt35MBps(benchmark::State& state) { CompareImport(state, 1.1, 35000000); }
BENCHMARK(BM_CameraImportTenPicturesAt35MBps)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace CameraImportBench
