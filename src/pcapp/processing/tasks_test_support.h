#pragma once

// The real tasks through a real engine manager, for the tests of this folder:
// a client that records what reaches its slots, a library folder to hold
// picture files, picture files assembled the way the folder import assembles
// them, the test camera's calibration tree behind the manager's calibration
// factory, and the log lines a test caused.

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QThreadPool>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "util/util_test_support.h"

namespace TasksTest {

// The same size and the same bits in every pixel.
template <class T>
bool SamePixels(const LFE::Image<T>& a, const LFE::Image<T>& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// The mean difference of the two images' channels, 0 to 255; 255 when
// their sizes differ.
double MeanDifference(const QImage& a, const QImage& b);

// Writes down every result that reaches it, on the GUI thread, as
// "Done", "Error(true)", "Error(false)" or "Canceled", and keeps the last
// payloads.
class Client : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> events;
  SharedRgbHexLightfieldPtr lightfield;
  SharedMetadataPtr metadata;
  SharedDemodStatusPtr demodStatus;
  SharedDepthStatePtr depth;
  QString path;
  QImage image;
  SharedRefocusTilePtr tile;
  std::vector<float> lambdas;
  SharedQRefocusStackPtr refocusStack;
  SharedQEdofParallaxStackPtr parallaxStack;
  SharedViewParameterPtr viewParameters;
  std::vector<LFE::NormPoint2F> viewpoints;
  SharedLambdaMapPtr lambdaMap;
  std::vector<QImage> images;
  int startIndex = -1;
  // Every chunk's images by its first index.
  std::map<int, std::vector<QImage>> chunks;

  // Runs the GUI thread's events until `count` results have arrived; false
  // (with a test failure) after a long grace.
  bool WaitFor(std::size_t count = 1);

 public slots:
  void SlotLightfield(SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata, SharedDemodStatusPtr status);
  void SlotLightfieldError(bool canceled, SharedDemodStatusPtr status);
  void SlotDepth(SharedDepthStatePtr depth);
  void SlotPath(QString path);
  void SlotImage(QImage image);
  void SlotTile(QImage image, SharedRefocusTilePtr tile);
  void SlotTileCanceled(SharedRefocusTilePtr tile);
  void SlotLambdas(std::vector<float> lambdas);
  void SlotError(bool canceled);
  void SlotStacks(SharedQRefocusStackPtr refocus, SharedQEdofParallaxStackPtr parallax,
                  SharedViewParameterPtr parameters, QImage image);
  void SlotRefocusStack(SharedQRefocusStackPtr refocus, QImage image);
  void SlotParallaxStack(SharedQEdofParallaxStackPtr parallax, SharedViewParameterPtr parameters);
  void SlotViewpoints(std::vector<LFE::NormPoint2F> viewpoints, SharedLambdaMapPtr lambdaMap);
  void SlotChunk(std::vector<QImage> images, int startIndex);
  void SlotViewParameters(SharedViewParameterPtr parameters);
  // Recorded as "Preview".
  void SlotPreview(QImage image);
  void SlotFilteredRefocus(std::vector<QImage> images, std::vector<float> lambdas);
  void SlotFilteredParallax(std::vector<QImage> images, std::vector<LFE::NormPoint2F> viewpoints);
};

// The slot of the client that the launches report errors to.
inline const char* const kError = SLOT(SlotError(bool));

// Runs the task on this thread with its Done and Error going straight to the
// client's `done` and SlotError.
template <class Task, class Done>
void RunHere(Task& task, Client& client, Done done) {
  QObject::connect(&task, &Task::Done, &client, done, Qt::DirectConnection);
  QObject::connect(&task, &Task::Error, &client, &Client::SlotError, Qt::DirectConnection);
  task.run();
}

// The output of the picture files' Python reader (`lfp.py describe`) for
// the file: its chunks and master.
json::Value Describe(const std::filesystem::path& file);

// The engine's folder supplier over one camera's folder, keeping the
// contract the processing client relies on: an empty, missing or unusable
// folder gives no data instead of an error.
class FolderCalibration : public BasicCalibrationDataManager {
 public:
  using BasicCalibrationDataManager::BasicCalibrationDataManager;
  void Initialize(LFE::Metadata& picture, const LFE::IThreadStatus& status) override;
};

// The camera folder where the program keeps a camera's calibration data
// (below XDG_DATA_HOME, which the test program points at a folder of its
// own). Linking the test camera's tree of `serial` there gives its pictures
// their calibration; removing the folder takes it away.
std::filesystem::path CameraFolder(const std::string& serial);
void LinkCalibrationTree(const std::string& serial);
void RemoveCameraFolder(const std::string& serial);

// A picture file as the folder import makes one: the metadata text and the
// raw bytes into a new container through CreateLfpFromMetadata, committed.
void WritePictureFile(const std::filesystem::path& file, const std::string& metadata, const std::string& raw);

// The log lines written since the watch was made, as "LEVEL message".
class LogWatch {
 public:
  LogWatch();
  std::vector<std::string> Lines() const;

 private:
  std::size_t skip;
};

// A library folder with one story, a pool of four threads and a real manager
// whose calibration factory makes a FolderCalibration over the camera folder
// a load asks for (and records that folder).
class Rig {
 public:
  Rig();
  ~Rig();

  // A new picture of the story whose file holds the metadata and raw bytes.
  PictureHandle AddPicture(const std::string& fileName, const std::string& metadata, const std::string& raw);

  UtilTest::TempDir dir;
  std::unique_ptr<Library> library;
  EventHandle story;
  std::shared_ptr<QThreadPool> pool;
  std::shared_ptr<LFEManager> manager;
  std::shared_ptr<std::vector<std::string>> calibrationFolders;
};

// A picture of the test camera: its metadata text and raw bytes, and its
// generator files (STEM.*).
struct CameraPicture {
  std::string stem;
  std::string metadata;
  std::string raw;
};

// The standard set's pictures/basic (480 x 480, 12 bits, camera
// TC0000000001).
const CameraPicture& BasicPicture();
// The lambdas of the two-plane picture's planes: the rectangle on the left,
// the one on the right, and the full plane behind both (the largest).
struct TwoPlaneDepths {
  float left = -5.0f;
  float right = 1.0f;
  float back = 4.0f;
};
// A square picture of the engine's own depth scene (480 x 480 unless
// `side` says otherwise; the camera's full sensor is 3280): two planes as
// rectangles side by side before a full plane, by default at lambda -5, 1
// and 4; made once per set of depths and side, by a camera (TC0000000077)
// without calibration tree.
const CameraPicture& TwoPlanePicture(const TwoPlaneDepths& depths = {}, int side = 480);
inline constexpr float kTwoPlaneLambdas[] = {-5.0f, 1.0f, 4.0f};

// A box inside one plane of the two-plane picture, in normalised coordinates,
// with the plane's lambda.
struct PlaneBox {
  float lambda;
  double x0, y0, x1, y1;
};
// The two rectangles less a margin, and a strip of the back plane above them.
inline std::array<PlaneBox, 3> TwoPlaneBoxes(const TwoPlaneDepths& depths = {}) {
  return {{{depths.left, 0.09, 0.17, 0.41, 0.87},
           {depths.right, 0.59, 0.17, 0.91, 0.87},
           {depths.back, 0.05, 0.005, 0.95, 0.085}}};
}

// The scale a detail measure works at: `step` x `step` slice pixels a
// sample (their mean), and the band of the luma between blurs of `fine` and
// `coarse` samples (standard deviations).
struct DetailBand {
  int step;
  double fine;
  double coarse;
};
// A slice is 1080 pixels whatever the sensor, so of a small sensor's picture
// a lenslet spans about 22 of its pixels, and a refocused slice shows the
// lenslets' grid and dots, more so the farther its lambda is from 0. Taken
// at half the side, the fine blur takes out most of the dots; between the
// two lie the edges of the planes' checks, where a slice in focus differs
// most from one a lambda away.
inline constexpr DetailBand kHalfSideBand{2, 1.0, 3.0};
// At the full sensor's density a lenslet spans about 3.3 pixels of a slice
// and the checks' edges are a few pixels apart: the band is taken at the
// slice's own pixels, below a lenslet, where the finest structure the
// engine resolves lies and a coarse coding loses it first.
inline constexpr DetailBand kFullDensityBand{1, 0.7, 2.0};

// The scene's own detail in a slice, on one plane of the two-plane picture:
// the correlation of the slice's fine detail with the scene's (the
// picture's all-in-focus truth) inside the plane's box. The lenslets' grid
// and dots pass any band at the scale of the scene's edges and make a slice
// look sharper than it is; correlated with the scene, they count for
// nothing.
class SceneDetail {
 public:
  SceneDetail(const CameraPicture& picture, int side, const PlaneBox& box, const DetailBand& band = kHalfSideBand);
  // The slice's correlation with the scene inside the box; 0 for a slice
  // flat there.
  double Of(const QImage& slice) const;

 private:
  std::vector<double> Band(const std::vector<double>& plane) const;

  DetailBand band;
  int samples;   // across the side
  QRect crop;    // in samples, the box with the blurs' margin
  QRect inside;  // the box, in the crop's samples
  std::vector<double> truth;
};

// A picture's light field and depth as the tasks made them through a real
// manager, and the log lines of the two runs.
struct Processed {
  SharedRgbHexLightfieldPtr lightfield;
  SharedMetadataPtr metadata;
  SharedDepthStatePtr depth;
  std::string file;  // the picture file, as its load names it
  std::vector<std::string> log;
};
// Each made once per test program: the basic picture with its camera's
// calibration tree, the two-plane picture (no calibration tree).
const Processed& ProcessedBasic();
const Processed& ProcessedTwoPlanes();
// Loads and computes the depth of `picture` through the rig's manager.
Processed Process(Rig& rig, const CameraPicture& picture);

}  // namespace TasksTest
