#pragma once

// The engine tasks of the application (see lfe_worker.h for the shape every
// run has). The engine manager creates them through its Launch operations,
// queues and starts them; each run reports through its class's result
// signals, then Completed.
//
// A picture's road through them:
//   LoadLightfield      picture file -> metadata and raw bytes -> DecodeRaw
//                       -> StandardizeRaw with the camera's calibration
//   ComputeDepthMap     light field -> depth state (DepthState)
//   SaveDepthMap,       depth state <-> the picture's depth-map file
//   LoadDepthMap
//   SelectLambdas       depth state -> the lambdas of a refocus stack
//   the tile tasks      light field (and depth) -> one refocused region
//   ComputeStackRefocusedImage  stored stack -> a cross-fade of two images
//
// Tasks only read what they are given; the results they send out are never
// changed afterwards. Log lines go to the module "ostrevin" with the task's
// name.

#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/picture.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/lfe_worker.h"

class QThreadPool;

namespace LFEWorkers {

// Reads a picture file's frame metadata and raw sensor image, decodes the
// raw image and standardizes it into the RGB hexagonal light field with the
// calibration data of the picture's camera.
class LoadLightfield : public LFEWorker {
  Q_OBJECT

 public:
  LoadLightfield(std::shared_ptr<LFEManager> manager, std::string name, PictureHandle picture,
                 std::shared_ptr<QThreadPool> pool);
  ~LoadLightfield() override;

  void run() override;

  // Reads the file's first frame metadata into `metadata` and its raw image
  // into `rawBytes` and `rawSize`. False, after one error line, when the
  // file cannot be loaded, lacks a member on the way to the image, or the
  // image is missing, empty, larger than the sensor's 16-bit size or reads
  // short; nothing raised gets out.
  bool ReadPictureFile(const std::filesystem::path& file);

  PictureHandle picture;
  // The picture's metadata; after decoding, the one that describes the
  // decoded image and that the light field refers to.
  SharedMetadataPtr metadata;
  // The raw image's byte count, as the file gives it.
  std::int64_t rawSize = 0;
  // The raw image; released as soon as it is decoded.
  std::shared_ptr<unsigned char[]> rawBytes;
  std::shared_ptr<QThreadPool> pool;

 signals:
  void Done(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr);
  void Error(bool canceled, SharedDemodStatusPtr);
};

// The engine's depth estimation over a standardized light field.
class ComputeDepthMap : public LFEWorker {
  Q_OBJECT

 public:
  ComputeDepthMap(std::shared_ptr<LFEManager> manager, std::string name, SharedRgbHexLightfieldPtr lightfield,
                  SharedMetadataPtr metadata, std::shared_ptr<QThreadPool> pool);
  ~ComputeDepthMap() override;

  void run() override;

  SharedRgbHexLightfieldPtr lightfield;
  SharedMetadataPtr metadata;
  std::shared_ptr<QThreadPool> pool;

 signals:
  void Done(SharedDepthStatePtr);
  void Error(bool canceled);
};

// Writes a depth state into a new depth-map file: the picture file's master
// document and the depth-map entry with its two images, no other chunk.
class SaveDepthMap : public LFEWorker {
  Q_OBJECT

 public:
  SaveDepthMap(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth, QString targetPath,
               PictureHandle picture);
  ~SaveDepthMap() override;

  void run() override;

  SharedDepthStatePtr depth;
  QString targetPath;
  PictureHandle picture;

 signals:
  void Done(QString);
  void Error(bool canceled);
};

// Restores a depth state from a depth-map file.
class LoadDepthMap : public LFEWorker {
  Q_OBJECT

 public:
  LoadDepthMap(std::shared_ptr<LFEManager> manager, std::string name, QString path);
  ~LoadDepthMap() override;

  void run() override;

  QString path;

 signals:
  void Done(SharedDepthStatePtr);
  void Error(bool canceled);
};

// The depth state of a depth-map file's first depth-map entry, or null when
// the file cannot be read or holds no complete entry. Raises nothing: a
// missing, damaged or mismatched file is an answer, not an error.
SharedDepthMapStatePtr ReadDepthMapFile(const std::filesystem::path& file);

// The three tasks that render a refocus tile. They watch the tile's own flag
// (not the task's), before, during and after rendering; an abandoned tile and
// a failed rendering both come back through Canceled with the tile, and the
// log tells the two apart.
class ComputeRefocusedImageFast : public LFEWorker {
  Q_OBJECT

 public:
  ComputeRefocusedImageFast(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeRefocusedImageFast() override;

  void run() override;

  SharedRefocusTilePtr tile;

 signals:
  void Done(QImage, SharedRefocusTilePtr);
  void Canceled(SharedRefocusTilePtr);
};

class ComputeBlendedRefocusedImage : public LFEWorker {
  Q_OBJECT

 public:
  ComputeBlendedRefocusedImage(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeBlendedRefocusedImage() override;

  void run() override;

  SharedRefocusTilePtr tile;

 signals:
  void Done(QImage, SharedRefocusTilePtr);
  void Canceled(SharedRefocusTilePtr);
};

class ComputeEDOFImage : public LFEWorker {
  Q_OBJECT

 public:
  ComputeEDOFImage(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeEDOFImage() override;

  void run() override;

  SharedRefocusTilePtr tile;

 signals:
  void Done(QImage, SharedRefocusTilePtr);
  void Canceled(SharedRefocusTilePtr);
};

// A refocused picture without the engine: the cross-fade of the two stored
// stack images that enclose the lambda (stack_cross_fade.h), scaled to the
// task's size.
class ComputeStackRefocusedImage : public LFEWorker {
  Q_OBJECT

 public:
  ComputeStackRefocusedImage(std::shared_ptr<LFEManager> manager, std::string name, SharedQRefocusStackPtr stack,
                             float lambda, std::int32_t width, std::int32_t height);
  ~ComputeStackRefocusedImage() override;

  void run() override;

  SharedQRefocusStackPtr stack;
  float lambda;
  std::int32_t width;
  std::int32_t height;

 signals:
  void Done(QImage);
  void Error(bool canceled);
};

// The lambdas at which a refocus stack is to be rendered: the centroids of
// the depth's lambda clusters, ascending.
class SelectLambdas : public LFEWorker {
  Q_OBJECT

 public:
  SelectLambdas(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth);
  ~SelectLambdas() override;

  void run() override;

  SharedDepthStatePtr depth;

 signals:
  void Done(std::vector<float> lambdas);
  void Error(bool canceled);
};

}  // namespace LFEWorkers
