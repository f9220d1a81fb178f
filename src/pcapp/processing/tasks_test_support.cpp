/*
 * Runs engine tasks through a real manager and keeps what comes back, so that tests can look at
 * results, log lines and picture files. A Rig holds the library, the thread pool and the manager;
 * a Client is the receiver whose slots store each result and then append a word to one shared
 * event list, which WaitFor counts while the event loop turns. Process chains a load and a depth
 * computation in that order, and the ProcessedBasic and ProcessedTwoPlanes functions keep one such
 * run for the whole program. SceneDetail works apart from the tasks: it scores a rendered slice
 * against the generator's own picture of the scene.
 */
#include "pcapp/processing/tasks_test_support.h"

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cmath>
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

// The count is of all events in the list, not of new ones: Process waits for 1 and then for 2 on
// the same client. Waiting turns the event loop, without which queued slots would not run. After
// 300000 ms it records a test failure and returns false, so callers check the answer before they
// index the events.
bool Client::WaitFor(std::size_t count) {
  const bool arrived = QTest::qWaitFor([&] { return events.size() >= count; }, 300000);
  EXPECT_TRUE(arrived) << "only " << events.size() << " of " << count << " results arrived";
  return arrived;
}

// Process names this slot by its signature in a SLOT() string, which Qt looks up at run time. A
// changed name or argument type therefore still compiles and only fails to connect, so both places
// must change together.
void Client::SlotLightfield(SharedRgbHexLightfieldPtr l, SharedMetadataPtr m, SharedDemodStatusPtr s) {
  lightfield = std::move(l);
  metadata = std::move(m);
  demodStatus = std::move(s);
  events.push_back("Done");
}

// The status is kept on failure too; the event itself comes from SlotError, so a failed load reads
// like any other failed task.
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

// Only the tile is replaced; the image still holds whatever an earlier result left there.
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

// Keeps every chunk under its start index, so chunks may arrive in any order; a second one with
// the same start replaces the first. The copy into the map has to come before the move, which
// would leave it nothing to copy. The plain image list holds the latest chunk alone.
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

// A preview counts as an event of its own, so a test that expects one and then the final result
// has to wait for 2.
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

// Mean absolute difference per colour channel, from 0 to 255; unequal sizes give the largest
// value. For two images of 2 by 1 pixels where one pixel differs by 30 in red alone, the sum is 30
// and the result 30 / (3 * 2 * 1) = 5.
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
  // Closing waits for the script to end and gives its exit status; a nonzero one fails the test,
  // yet the text read so far is still parsed.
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
    // A cancel goes on to the caller instead of passing for a folder that cannot be read.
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
  // A link left by an earlier call must go first, since creating a link under a taken name throws.
  // Removing a symbolic link leaves its target alone.
  fs::remove(folder / serial, ignored);
  // The folder supplier finds a camera's frames below its base folder, in
  // the folder named by the serial.
  fs::create_directory_symlink(fs::path(KELVO_TESTCAMERA_DIR) / "calibration" / serial, folder / serial);
}

// Symbolic links are removed, not followed, so the calibration tree that LinkCalibrationTree
// points to stays whole.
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

// A log that does not exist yet counts as empty, so a watch made before the first log line skips
// nothing.
std::vector<std::string> AllLines() {
  std::error_code error;
  if (!fs::exists(LogFile(), error)) return {};
  return UtilTest::SplitLines(UtilTest::ReadFile(LogFile()));
}

}  // namespace

// Remembers how many raw lines the log already has. With 12 lines now and 15 later, Lines looks at
// indexes 12 to 14.
LogWatch::LogWatch() : skip(AllLines().size()) {}

// Reads the whole log anew on each call. The skip is applied to raw lines before parsing, as it
// was counted; lines that do not parse are then left out.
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
  // The factory captures shared pointers and not the rig, so the list and its lock live as long as
  // the factory does.
  auto folders = calibrationFolders;
  auto mutex = std::make_shared<std::mutex>();
  manager->SetCalibrationFactory([folders, mutex](const std::string& folder, LFE::ThreadPool*) {
    {
      // The lock covers only the append; the calibration object is built outside it, so callers on
      // several threads do not wait for each other's construction.
      std::lock_guard lock(*mutex);
      folders->push_back(folder);
    }
    return std::make_unique<FolderCalibration>(folder);
  });
}

Rig::~Rig() {
  // The pool's work ends first; the event loop then delivers the completions still queued. Only
  // after that may the story and the library go, the story first because it was built on the
  // library's raw pointer.
  pool->waitForDone();
  // The last completions, so that the manager lets go of its tasks.
  EXPECT_TRUE(QTest::qWaitFor([&] { return manager->State().tasks == 0; }, 60000)) << "tasks left in the manager";
  story.reset();
  library.reset();
}

// The picture object comes first because it decides the path the file is written to.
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

const CameraPicture& TwoPlanePicture(const TwoPlaneDepths& depths, int side) {
  // The folder lasts as long as the program: SceneDetail later reads another generated file beside
  // the picture, by its stem.
  static const LFE::RawTest::TempFolder folder;
  static std::map<std::tuple<float, float, float, int>, CameraPicture> made;
  static std::mutex mutex;
  // Held through the generation as well, so two callers asking for the same scene do not both
  // write its files.
  const std::lock_guard lock(mutex);
  const auto key = std::make_tuple(depths.left, depths.right, depths.back, side);
  const auto found = made.find(key);
  if (found != made.end()) return found->second;
  const auto text = [](float lambda) { return QString::number(double(lambda)).toStdString(); };
  const std::string size = std::to_string(side);
  // The standard side keeps the name it always had (the cached picture's
  // key holds it).
  const std::string stem = (folder.Path() / ("two-planes_" + text(depths.left) + "_" + text(depths.right) + "_" +
                                             text(depths.back) + (side == 480 ? "" : "_" + size)))
                               .string();
  LFE::RawTest::Generate({"picture", stem, "--width", size, "--height", size, "--rotation=0", "--serial",
                          "TC0000000077", "--plane=" + text(depths.left) + ":rect:0.04,0.12,0.46,0.92",
                          "--plane=" + text(depths.right) + ":rect:0.54,0.12,0.96,0.92",
                          "--plane=" + text(depths.back) + ":full"});
  // Later insertions into a std::map do not move its elements, so references handed out earlier
  // stay valid.
  return made.emplace(key, ReadPicture(stem)).first->second;
}

SceneDetail::SceneDetail(const CameraPicture& picture, int side, const PlaneBox& box, const DetailBand& band)
    : band(band), samples(side / band.step) {
  // Three times the coarse blur's width around the box, so that the blur's treatment of the crop's
  // edges hardly reaches the pixels that are compared. A coarse width of 4 gives 12 samples.
  const int margin = static_cast<int>(std::ceil(3 * band.coarse));
  const QPoint first(int(box.x0 * samples), int(box.y0 * samples));
  const QPoint end(int(box.x1 * samples), int(box.y1 * samples));
  crop = QRect(QPoint(std::max(0, first.x() - margin), std::max(0, first.y() - margin)),
               QPoint(std::min(samples - 1, end.x() + margin), std::min(samples - 1, end.y() + margin)));
  // Relative to the crop. A QRect made from two points includes both, hence the step back by one:
  // with 240 samples, a box from 0.25 to 0.75 and a margin of 12, the crop starts at 48 and the
  // inside runs from 12 to 131, 120 samples wide.
  inside = QRect(first - crop.topLeft(), end - QPoint(1, 1) - crop.topLeft());
  // The truth: linear scene colours on the sensor's raster, brought to
  // the display's curve as the slices are and sampled at the samples'
  // raster: bilinear where the sensor is coarser, else each sample the
  // mean of the sensor pixels under it.
  const std::vector<float> rgb = LFE::RawTest::ReadRaster<float>(picture.stem + ".aif.f32");
  // The raster is taken as square with three floats per pixel: 691200 floats give 230400 pixels
  // and a side of 480.
  const int sensor = static_cast<int>(std::lround(std::sqrt(double(rgb.size()) / 3)));
  const auto linear = [&](int x, int y) {
    // Coordinates beyond the raster take the nearest edge pixel, which the bilinear taps below
    // rely on.
    const float* p = &rgb[(std::size_t(std::clamp(y, 0, sensor - 1)) * sensor + std::clamp(x, 0, sensor - 1)) * 3];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  // Negative values are cut to 0 first, as a fractional power of one is not a number.
  const auto shown = [](double v) { return std::pow(std::max(0.0, v), 1 / 2.2); };
  std::vector<double> luma(std::size_t(crop.width()) * crop.height());
  for (int y = 0; y < crop.height(); ++y) {
    for (int x = 0; x < crop.width(); ++x) {
      double& out = luma[std::size_t(y) * crop.width() + x];
      if (sensor > samples) {
        // Multiplying before dividing keeps the blocks adjoining: for a sensor of 480 and 240
        // samples, sample 10 covers sensor pixels 20 and 21. The mean is taken of linear light,
        // and the curve applied afterwards.
        const int x0 = (crop.x() + x) * sensor / samples;
        const int y0 = (crop.y() + y) * sensor / samples;
        const int x1 = std::max(x0 + 1, (crop.x() + x + 1) * sensor / samples);
        const int y1 = std::max(y0 + 1, (crop.y() + y + 1) * sensor / samples);
        double sum = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) sum += linear(sx, sy);
        out = shown(sum / ((x1 - x0) * (y1 - y0)));
        continue;
      }
      // Maps pixel centres to pixel centres. With a sensor of 240 and 480 samples, sample 0 lands
      // at -0.25, between pixels -1 and 0, and the clamp makes both of them pixel 0. At equal
      // sizes the fractions are 0 and each pixel is taken as it is.
      const double sx = (crop.x() + x + 0.5) * sensor / samples - 0.5;
      const double sy = (crop.y() + y + 0.5) * sensor / samples - 0.5;
      const int ix = int(std::floor(sx));
      const int iy = int(std::floor(sy));
      const double fx = sx - ix;
      const double fy = sy - iy;
      const auto at = [&](int px, int py) { return shown(linear(px, py)); };
      out = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
            fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    }
  }
  truth = Band(luma);
}

// The correlation of the slice's detail with the truth's over the box, from -1 to 1; a change of
// overall brightness or contrast does not move it. The slice must be at least as large as the side
// given to the constructor, since rows and columns are read without a bounds check.
double SceneDetail::Of(const QImage& slice) const {
  // This format stores each pixel as one QRgb, which the cast of the scan lines below depends on.
  const QImage image = slice.convertToFormat(QImage::Format_RGB32);
  const int step = band.step;
  std::vector<double> luma(std::size_t(crop.width()) * crop.height());
  for (int y = 0; y < crop.height(); ++y) {
    for (int x = 0; x < crop.width(); ++x) {
      double sum = 0;
      for (int dy = 0; dy < step; ++dy) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(step * (crop.y() + y) + dy));
        for (int dx = 0; dx < step; ++dx) sum += qGray(row[step * (crop.x() + x) + dx]);
      }
      // One sample is the mean of a block of step by step pixels: at step 2, sample (10, 5)
      // averages columns 20 and 21 of rows 10 and 11.
      luma[std::size_t(y) * crop.width() + x] = sum / (step * step);
    }
  }
  const std::vector<double> detail = Band(luma);
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const double a = detail[std::size_t(y) * crop.width() + x];
      const double b = truth[std::size_t(y) * crop.width() + x];
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  }
  const double n = double(inside.width()) * inside.height();
  // The product of the two variances. The test for above 0 also keeps a rounding error from
  // putting a negative number under the root.
  const double spread = (saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n);
  // A slice flat over the box holds none of the scene's detail.
  return spread > 0 ? (sab / n - sa / n * sb / n) / std::sqrt(spread) : 0.0;
}

std::vector<double> SceneDetail::Band(const std::vector<double>& plane) const {
  // Gaussian blurs of the crop, each tap's weight renormalised at its edges.
  std::vector<double> fine = LFE::RawTest::Blurred(plane, crop.width(), crop.height(), band.fine);
  const std::vector<double> coarse = LFE::RawTest::Blurred(plane, crop.width(), crop.height(), band.coarse);
  // Subtracting the wider blur leaves only detail between the two widths; an even area of 0.5
  // becomes 0.
  for (std::size_t i = 0; i < fine.size(); ++i) fine[i] -= coarse[i];
  return fine;
}

Processed Process(Rig& rig, const CameraPicture& picture) {
  // Made before anything is launched, so the lines returned are those of this run.
  const LogWatch log;
  Processed out;
  const PictureHandle handle = rig.AddPicture("IMG_0001.lfp", picture.metadata, picture.raw);
  out.file = handle->GetLfpPath().string();
  Client client;
  rig.manager->LaunchLoadLightfield(
      handle, &client, SLOT(SlotLightfield(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr)),
      SLOT(SlotLightfieldError(bool, SharedDemodStatusPtr)), 0);
  // The event is read only if the wait succeeded; otherwise the list may be empty. Throwing stops
  // the run here, because the depth step needs the light field and metadata just stored.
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

// The calibration tree is linked before the load that may look for it. The run happens on the
// first call; if it throws, the static stays unset and the next call tries again.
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

// Unlike the basic picture, this one gets no calibration tree linked for its camera.
const Processed& ProcessedTwoPlanes() {
  static const Processed processed = [] {
    Rig rig;
    return Process(rig, TwoPlanePicture());
  }();
  return processed;
}

}  // namespace TasksTest
