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
//   the stack loads,    stack files <-> refocus stack, parallax stack and
//   the stack saves     view parameters (full size and low quality)
//   ComputeUVSamplesAndLambdaMap, ProcessEdofMultiViewChunk
//                       light field and depth -> perspective views
//   ComputeViewParameters  -> the view parameters stored with the stacks
//   the filter tasks    a finished stack -> the same stack, filtered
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

#include "lfe/foundation/geometry.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/lfe_worker.h"

class QThreadPool;

namespace LFE {
class IPostFilter;
}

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
// before, during and after rendering, and a cancel of the task sets that flag
// too: a tile task cancelled with its client's tasks stops like any other,
// also one already handed to the pool. An abandoned tile and a failed
// rendering both come back through Canceled with the tile, and the log tells
// the two apart.
class RefocusTileTask : public LFEWorker {
  Q_OBJECT

 public:
  RefocusTileTask(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservedPeakMemory,
                  SharedRefocusTilePtr tile);
  ~RefocusTileTask() override;

  void Cancel() override;

  SharedRefocusTilePtr tile;
};

class ComputeRefocusedImageFast : public RefocusTileTask {
  Q_OBJECT

 public:
  ComputeRefocusedImageFast(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeRefocusedImageFast() override;

  void run() override;

 signals:
  void Done(QImage, SharedRefocusTilePtr);
  void Canceled(SharedRefocusTilePtr);
};

class ComputeBlendedRefocusedImage : public RefocusTileTask {
  Q_OBJECT

 public:
  ComputeBlendedRefocusedImage(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeBlendedRefocusedImage() override;

  void run() override;

 signals:
  void Done(QImage, SharedRefocusTilePtr);
  void Canceled(SharedRefocusTilePtr);
};

class ComputeEDOFImage : public RefocusTileTask {
  Q_OBJECT

 public:
  ComputeEDOFImage(std::shared_ptr<LFEManager> manager, std::string name, SharedRefocusTilePtr tile);
  ~ComputeEDOFImage() override;

  void run() override;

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

// The stored stacks of a picture: the refocus stack, and with it, on
// request, the parallax stack and the view parameters, read from one stack
// file. Images are decoded on the task's own thread. A file without a
// refocus stack is an Error; a missing parallax stack comes back empty.
class LoadImageStack : public LFEWorker {
  Q_OBJECT

 public:
  LoadImageStack(std::shared_ptr<LFEManager> manager, std::string name, QString path, bool withParallax);
  ~LoadImageStack() override;

  void run() override;

  QString path;
  bool withParallax;

 signals:
  // The image is always null.
  void Done(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr, SharedViewParameterPtr, QImage);
  void Error(bool canceled);
};

class LoadRefocusStack : public LFEWorker {
  Q_OBJECT

 public:
  // `lowQuality` only sets the reservation: a low-quality stack is small.
  LoadRefocusStack(std::shared_ptr<LFEManager> manager, std::string name, QString path, bool lowQuality);
  ~LoadRefocusStack() override;

  void run() override;

  QString path;
  bool lowQuality;

 signals:
  // The image is always null.
  void Done(SharedQRefocusStackPtr, QImage);
  void Error(bool canceled);
};

// A file without a parallax stack is answered with Done and empty handles.
class LoadParallaxStack : public LFEWorker {
  Q_OBJECT

 public:
  LoadParallaxStack(std::shared_ptr<LFEManager> manager, std::string name, QString path, bool lowQuality);
  ~LoadParallaxStack() override;

  void run() override;

  QString path;
  bool lowQuality;

 signals:
  void Done(SharedQEdofParallaxStackPtr, SharedViewParameterPtr);
  void Error(bool canceled);
};

// Writes a new stack file: the picture file's master document (naming the
// picture's chunks, none of which is copied), the parallax stack and the
// refocus stack each as one H.264 block, and the view parameters; then the
// low-quality file through SaveLowQualityImageStack, whose outcome does not
// change this task's. A stack file holds what there is: a missing parallax
// stack or view parameters is logged, not a failure. Without a refocus stack
// nothing is written. The stacks are only read.
class SaveImageStack : public LFEWorker {
  Q_OBJECT

 public:
  SaveImageStack(std::shared_ptr<LFEManager> manager, std::string name, SharedQRefocusStackPtr refocusStack,
                 SharedQEdofParallaxStackPtr parallaxStack, SharedViewParameterPtr viewParameters, QString path,
                 QString lowQualityPath, PictureHandle picture);
  ~SaveImageStack() override;

  void run() override;

  SharedQRefocusStackPtr refocusStack;
  SharedQEdofParallaxStackPtr parallaxStack;
  SharedViewParameterPtr viewParameters;
  QString path;
  QString lowQualityPath;
  PictureHandle picture;

 signals:
  void Done(QString path);
  void Error(bool canceled);
};

// The low-quality stack file: both stacks at a third of their display size,
// one JPEG per image, with the view parameters' pitch ratio scaled to match.
class SaveLowQualityImageStack : public LFEWorker {
  Q_OBJECT

 public:
  SaveLowQualityImageStack(std::shared_ptr<LFEManager> manager, std::string name, SharedQRefocusStackPtr refocusStack,
                           SharedQEdofParallaxStackPtr parallaxStack, SharedViewParameterPtr viewParameters,
                           QString path, PictureHandle picture);
  ~SaveLowQualityImageStack() override;

  void run() override;

  SharedQRefocusStackPtr refocusStack;
  SharedQEdofParallaxStackPtr parallaxStack;
  SharedViewParameterPtr viewParameters;
  QString path;
  PictureHandle picture;

 signals:
  void Done(QString path);
  void Error(bool canceled);
};

// The viewpoints of a picture's perspective views, chosen from the lambdas
// of its refocus stack, and the lambda map that the multi-view renderer
// reads (the depth projected back onto the light field).
class ComputeUVSamplesAndLambdaMap : public LFEWorker {
  Q_OBJECT

 public:
  ComputeUVSamplesAndLambdaMap(std::shared_ptr<LFEManager> manager, std::string name,
                               SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                               std::vector<float> lambdas, std::int32_t width, std::int32_t height);
  ~ComputeUVSamplesAndLambdaMap() override;

  void run() override;

  SharedRgbHexLightfieldPtr lightfield;
  SharedDepthStatePtr depth;
  std::vector<float> lambdas;
  std::int32_t width;
  std::int32_t height;

 signals:
  void Done(std::vector<LFE::NormPoint2F> uvNorms, SharedLambdaMapPtr lambdaMap);
  void Error(bool canceled);
};

// Renders the extended-depth-of-field views of the viewpoints
// [firstIndex, endIndex), on the pool; several chunks of a picture may run
// at once, sharing their inputs read-only. A range outside the viewpoints
// fails before anything is rendered.
class ProcessEdofMultiViewChunk : public LFEWorker {
  Q_OBJECT

 public:
  ProcessEdofMultiViewChunk(std::shared_ptr<LFEManager> manager, std::string name,
                            SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                            std::vector<LFE::NormPoint2F> viewpoints, SharedLambdaMapPtr lambdaMap,
                            SharedMetadataPtr metadata, std::shared_ptr<QThreadPool> pool, std::int32_t width,
                            std::int32_t height, std::int32_t firstIndex, std::int32_t endIndex);
  ~ProcessEdofMultiViewChunk() override;

  void run() override;

  SharedRgbHexLightfieldPtr lightfield;
  SharedDepthStatePtr depth;
  std::vector<LFE::NormPoint2F> viewpoints;
  SharedLambdaMapPtr lambdaMap;
  SharedMetadataPtr metadata;  // kept with the chunk, not read
  std::shared_ptr<QThreadPool> pool;
  std::int32_t width;
  std::int32_t height;
  std::int32_t firstIndex;
  std::int32_t endIndex;  // exclusive

 signals:
  // The views in the order of their viewpoints, and the chunk's first index.
  void Done(std::vector<QImage> images, int startIndex);
  void Error(bool canceled);
};

// The view parameters stored with a picture's stacks.
class ComputeViewParameters : public LFEWorker {
  Q_OBJECT

 public:
  ComputeViewParameters(std::shared_ptr<LFEManager> manager, std::string name, SharedRgbHexLightfieldPtr lightfield,
                        SharedDepthStatePtr depth, std::int32_t width, std::int32_t height, float refocusLambda);
  ~ComputeViewParameters() override;

  void run() override;

  SharedRgbHexLightfieldPtr lightfield;
  SharedDepthStatePtr depth;
  std::int32_t width;
  std::int32_t height;
  float refocusLambda;

 signals:
  void Done(SharedViewParameterPtr params);
  void Error(bool canceled);
};

// One creative filter over all images of a refocus stack, optionally first
// sending the filtered image at one lambda as a preview. Works on its own
// copies: the stack it was given stays as it was.
class ApplyRefocusPostFilter : public LFEWorker {
  Q_OBJECT

 public:
  ApplyRefocusPostFilter(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth,
                         std::vector<float> lambdas, std::vector<QImage> images, bool preview, float previewLambda,
                         std::shared_ptr<LFE::IPostFilter> filter, std::shared_ptr<QThreadPool> pool);
  ~ApplyRefocusPostFilter() override;

  void run() override;

  SharedDepthStatePtr depth;
  std::vector<float> lambdas;
  std::vector<QImage> images;
  bool preview;
  float previewLambda;
  std::shared_ptr<LFE::IPostFilter> filter;
  std::shared_ptr<QThreadPool> pool;

 signals:
  void Preview(QImage image);
  // The lambdas as the filter left them (it may add images).
  void Done(std::vector<QImage> images, std::vector<float> lambdas);
  void Error(bool canceled);
};

// The same over a parallax stack, the preview at one viewpoint.
class ApplyParallaxPostFilter : public LFEWorker {
  Q_OBJECT

 public:
  ApplyParallaxPostFilter(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth,
                          std::vector<LFE::NormPoint2F> viewpoints, std::vector<QImage> images, bool preview,
                          LFE::NormPoint2F previewViewpoint, std::shared_ptr<LFE::IPostFilter> filter,
                          std::shared_ptr<QThreadPool> pool);
  ~ApplyParallaxPostFilter() override;

  void run() override;

  SharedDepthStatePtr depth;
  std::vector<LFE::NormPoint2F> viewpoints;
  std::vector<QImage> images;
  bool preview;
  LFE::NormPoint2F previewViewpoint;
  std::shared_ptr<LFE::IPostFilter> filter;
  std::shared_ptr<QThreadPool> pool;

 signals:
  void Preview(QImage image);
  void Done(std::vector<QImage> images, std::vector<LFE::NormPoint2F> uvNorms);
  void Error(bool canceled);
};

}  // namespace LFEWorkers
