#include "pcapp/processing/tasks_test_support.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/master_document.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/processing/depth_state.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace TasksTest {

namespace fs = std::filesystem;

bool Client::WaitFor(std::size_t count) {
  const bool arrived = QTest::qWaitFor([&] { return events.size() >= count; }, 300000);
  EXPECT_TRUE(arrived) << "only " << events.size() << " of " << count << " results arrived";
  return arrived;
}

void Client::SlotLightfield(SharedRgbHexLightfieldPtr l, SharedMetadataPtr m, SharedDemodStatusPtr s) {
  lightfield = std::move(l);
  metadata = std::move(m);
  demodStatus = std::move(s);
  events.push_back("Done");
}

void Client::SlotLightfieldError(bool canceled, SharedDemodStatusPtr s) {
  demodStatus = std::move(s);
  SlotError(canceled);
}

void Client::SlotDepth(SharedDepthStatePtr d) {
  depth = std::move(d);
  events.push_back("Done");
}

void Client::SlotPath(QString p) {
  path = std::move(p);
  events.push_back("Done");
}

void Client::SlotImage(QImage i) {
  image = std::move(i);
  events.push_back("Done");
}

void Client::SlotTile(QImage i, SharedRefocusTilePtr t) {
  image = std::move(i);
  tile = std::move(t);
  events.push_back("Done");
}

void Client::SlotTileCanceled(SharedRefocusTilePtr t) {
  tile = std::move(t);
  events.push_back("Canceled");
}

void Client::SlotStacks(SharedQRefocusStackPtr refocus, SharedQEdofParallaxStackPtr parallax,
                        SharedViewParameterPtr parameters, QImage i) {
  refocusStack = std::move(refocus);
  parallaxStack = std::move(parallax);
  viewParameters = std::move(parameters);
  image = std::move(i);
  events.push_back("Done");
}

void Client::SlotRefocusStack(SharedQRefocusStackPtr refocus, QImage i) {
  refocusStack = std::move(refocus);
  image = std::move(i);
  events.push_back("Done");
}

void Client::SlotParallaxStack(SharedQEdofParallaxStackPtr parallax, SharedViewParameterPtr parameters) {
  parallaxStack = std::move(parallax);
  viewParameters = std::move(parameters);
  events.push_back("Done");
}

void Client::SlotViewpoints(std::vector<LFE::NormPoint2F> v, SharedLambdaMapPtr map) {
  viewpoints = std::move(v);
  lambdaMap = std::move(map);
  events.push_back("Done");
}

void Client::SlotChunk(std::vector<QImage> i, int start) {
  chunks[start] = i;
  images = std::move(i);
  startIndex = start;
  events.push_back("Done");
}

void Client::SlotViewParameters(SharedViewParameterPtr parameters) {
  viewParameters = std::move(parameters);
  events.push_back("Done");
}

void Client::SlotPreview(QImage i) {
  image = std::move(i);
  events.push_back("Preview");
}

void Client::SlotFilteredRefocus(std::vector<QImage> i, std::vector<float> l) {
  images = std::move(i);
  lambdas = std::move(l);
  events.push_back("Done");
}

void Client::SlotFilteredParallax(std::vector<QImage> i, std::vector<LFE::NormPoint2F> v) {
  images = std::move(i);
  viewpoints = std::move(v);
  events.push_back("Done");
}

double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

json::Value Describe(const std::filesystem::path& file) {
  const std::string command =
      std::string("'") + KELVO_PYTHON3 + "' '" + KELVO_LFP_TESTDATA + "/lfp.py' describe '" + file.string() + "'";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return json::Parse(text);
}

void Client::SlotLambdas(std::vector<float> l) {
  lambdas = std::move(l);
  events.push_back("Done");
}

void Client::SlotError(bool canceled) { events.push_back(canceled ? "Error(true)" : "Error(false)"); }

void FolderCalibration::Initialize(LFE::Metadata& picture, const LFE::IThreadStatus& status) {
  try {
    BasicCalibrationDataManager::Initialize(picture, status);
  } catch (const LFE::CancelException&) {
    throw;
  } catch (const std::exception&) {
    // A folder that cannot be read holds no calibration for us; the
    // supplier is then left without data.
  }
}

fs::path CameraFolder(const std::string& serial) {
  return ToFilesystemPath(GetUserDataDirectory()) / "cameras" / ("sn-" + serial);
}

void LinkCalibrationTree(const std::string& serial) {
  const fs::path folder = CameraFolder(serial);
  fs::create_directories(folder);
  std::error_code ignored;
  fs::remove(folder / serial, ignored);
  // The folder supplier finds a camera's frames below its base folder, in
  // the folder named by the serial.
  fs::create_directory_symlink(fs::path(KELVO_TESTCAMERA_DIR) / "calibration" / serial, folder / serial);
}

void RemoveCameraFolder(const std::string& serial) {
  std::error_code ignored;
  fs::remove_all(CameraFolder(serial), ignored);
}

void WritePictureFile(const fs::path& file, const std::string& metadata, const std::string& raw) {
  fs::create_directories(file.parent_path());
  auto image = std::make_shared<LFEIO::LfpBlob>(0);
  image->Write(raw.data(), 1, static_cast<std::int64_t>(raw.size()));
  LFEIO::Lfp lfp(file);
  LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
  lfp.Commit();
}

namespace {

fs::path LogFile() { return GetLogDirectory() / "log.txt"; }

std::vector<std::string> AllLines() {
  std::error_code error;
  if (!fs::exists(LogFile(), error)) return {};
  return UtilTest::SplitLines(UtilTest::ReadFile(LogFile()));
}

}  // namespace

LogWatch::LogWatch() : skip(AllLines().size()) {}

std::vector<std::string> LogWatch::Lines() const {
  std::vector<std::string> lines;
  const std::vector<std::string> all = AllLines();
  for (std::size_t i = skip; i < all.size(); ++i) {
    if (const auto line = UtilTest::ParseLogLine(all[i])) lines.push_back(line->level + " " + line->message);
  }
  return lines;
}

Rig::Rig()
    : library(std::make_unique<Library>(dir.Path())),
      story(new Event(library.get())),
      pool(std::make_shared<QThreadPool>()),
      calibrationFolders(std::make_shared<std::vector<std::string>>()) {
  pool->setMaxThreadCount(4);
  manager = std::make_shared<LFEManager>(nullptr, pool, std::int64_t{2759196672});
  auto folders = calibrationFolders;
  auto mutex = std::make_shared<std::mutex>();
  manager->SetCalibrationFactory([folders, mutex](const std::string& folder, LFE::ThreadPool*) {
    {
      std::lock_guard lock(*mutex);
      folders->push_back(folder);
    }
    return std::make_unique<FolderCalibration>(folder);
  });
}

Rig::~Rig() {
  pool->waitForDone();
  // The last completions, so that the manager lets go of its tasks.
  EXPECT_TRUE(QTest::qWaitFor([&] { return manager->State().tasks == 0; }, 60000)) << "tasks left in the manager";
  story.reset();
  library.reset();
}

PictureHandle Rig::AddPicture(const std::string& fileName, const std::string& metadata, const std::string& raw) {
  PictureHandle picture(new Picture(story.get(), 1, fileName, false, 0));
  WritePictureFile(picture->GetLfpPath(), metadata, raw);
  return picture;
}

namespace {

CameraPicture ReadPicture(const std::string& stem) {
  return {stem, LFE::RawTest::ReadFile(stem + ".json"), LFE::RawTest::ReadFile(stem + ".raw")};
}

}  // namespace

const CameraPicture& BasicPicture() {
  static const CameraPicture picture = ReadPicture(std::string(KELVO_TESTCAMERA_DIR) + "/pictures/basic");
  return picture;
}

const CameraPicture& TwoPlanePicture(const TwoPlaneDepths& depths) {
  static const LFE::RawTest::TempFolder folder;
  static std::map<std::tuple<float, float, float>, CameraPicture> made;
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const auto key = std::make_tuple(depths.left, depths.right, depths.back);
  const auto found = made.find(key);
  if (found != made.end()) return found->second;
  const auto text = [](float lambda) { return QString::number(double(lambda)).toStdString(); };
  const std::string stem =
      (folder.Path() / ("two-planes_" + text(depths.left) + "_" + text(depths.right) + "_" + text(depths.back)))
          .string();
  LFE::RawTest::Generate({"picture", stem, "--width", "480", "--height", "480", "--rotation=0", "--serial",
                          "TC0000000077", "--plane=" + text(depths.left) + ":rect:0.04,0.12,0.46,0.92",
                          "--plane=" + text(depths.right) + ":rect:0.54,0.12,0.96,0.92",
                          "--plane=" + text(depths.back) + ":full"});
  return made.emplace(key, ReadPicture(stem)).first->second;
}

Processed Process(Rig& rig, const CameraPicture& picture) {
  const LogWatch log;
  Processed out;
  const PictureHandle handle = rig.AddPicture("IMG_0001.lfp", picture.metadata, picture.raw);
  out.file = handle->GetLfpPath().string();
  Client client;
  rig.manager->LaunchLoadLightfield(
      handle, &client, SLOT(SlotLightfield(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr)),
      SLOT(SlotLightfieldError(bool, SharedDemodStatusPtr)), 0);
  if (!client.WaitFor(1) || client.events[0] != "Done") throw std::runtime_error("the light field did not load");
  out.lightfield = client.lightfield;
  out.metadata = client.metadata;
  rig.manager->LaunchComputeDepthMap(out.lightfield, out.metadata, out.file, &client,
                                     SLOT(SlotDepth(SharedDepthStatePtr)), SLOT(SlotError(bool)), 0);
  if (!client.WaitFor(2) || client.events[1] != "Done") throw std::runtime_error("the depth was not computed");
  out.depth = client.depth;
  out.log = log.Lines();
  return out;
}

const Processed& ProcessedBasic() {
  static const Processed processed = [] {
    LinkCalibrationTree("TC0000000001");
    Rig rig;
    Processed p = Process(rig, BasicPicture());
    RemoveCameraFolder("TC0000000001");
    return p;
  }();
  return processed;
}

const Processed& ProcessedTwoPlanes() {
  static const Processed processed = [] {
    Rig rig;
    return Process(rig, TwoPlanePicture());
  }();
  return processed;
}

}  // namespace TasksTest
