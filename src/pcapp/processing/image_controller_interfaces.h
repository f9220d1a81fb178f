#pragma once

// A picture's image controller as each of its drivers sees it: the thumbnail
// jobs (ThumbnailController), the picture viewer (ViewerImageController) and
// what all of them listen to (ImageControllerSignals). ImageController
// implements all three; the drivers' tests put stand-ins in its place.
//
// A QObject can have only one QObject base, so the two driving interfaces are
// plain abstract classes and the signals live in one QObject base of their
// own beneath the controller: each interface hands out that base, through
// which its driver connects, typed. Everything here is used on the GUI thread.

#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <utility>

#include "pcapp/library/picture.h"
#include "pcapp/processing/lfe_client.h"
#include "pcapp/processing/lfe_types.h"

// The refocus depth as a property (which the controller's own animation
// drives) and every signal of an image controller. The property is declared
// here because its notify signal is: moc takes a notify signal with an
// argument only from the class that declares the property. It derives from
// the engine manager's client base because the controller, whose one QObject
// base this is, must be that client; a stand-in runs as a client of no manager.
class ImageControllerSignals : public LFEClient {
  Q_OBJECT
  Q_PROPERTY(float lambda READ GetLambda WRITE setLambda NOTIFY LambdaChanged)

 public:
  // `manager` may be null (a stand-in runs no engine work).
  explicit ImageControllerSignals(std::shared_ptr<LFEManager> manager = nullptr) : LFEClient(std::move(manager)) {}

  virtual float GetLambda() const = 0;
  // Stores the refocus depth and re-renders at it.
  virtual void setLambda(float value) = 0;

 signals:
  void ImageUpdated(QImage image);
  // The rendered thumbnail, 300 pixels wide.
  void ThumbnailReady(QImage thumbnail);
  void PictureCompleted();
  void StackCompleted(SharedQRefocusStackPtr stack);
  void StackCacheError();
  void StackProgress(float progress);
  void ParallaxStackProgress(float progress);
  void ParallaxStackCompleted(SharedQEdofParallaxStackPtr stack);
  // The current stack was stored; whether perspective views are available.
  void StackCacheCompleted(QString stackPath, bool parallaxAvailable);
  void FilterStatus(PictureHandle picture, bool running);
  void StackError();
  void Error();
  void LambdaChanged(float lambda);
  void DemodStatus(std::string status);
  // The picture's light field could not be loaded (not a cancellation);
  // always followed by Error.
  void LoadError();
  void AnimationStateChanged(bool animating);
  void DepthMapImageUpdated(QImage image);
  void readyForFilters(bool ready);
  void HighQualityStackLoadCompleted();
};

// What a thumbnail job needs of the non-interactive image controller of one
// picture: the requests that build its stacks, depth map, perspective views
// and thumbnail. The job listens to LoadError, ThumbnailReady, Error,
// StackCacheCompleted and StackError.
class ThumbnailController {
 public:
  virtual ~ThumbnailController() = default;

  // The object that emits this controller's signals; lives as long as it.
  virtual ImageControllerSignals& Signals() = 0;
  virtual void SetOutputSize(int width, int height) = 0;
  // The engine version the stored files of a picture must match to be reused.
  virtual int EngineVersionMajor() const = 0;
  virtual int EngineVersionMinor() const = 0;
  // Processes from the raw light field again.
  virtual void Reprocess() = 0;
  virtual void RequestParallax() = 0;
  virtual void RequestThumbnail(float lambda) = 0;
  virtual void RequestThumbnailFromStack(float lambda) = 0;
  // Rebuilds the filtered stack and renders the thumbnail from it.
  virtual void ApplyFilter(bool interactive) = 0;
  virtual void CancelTasks() = 0;
};

// One picture's interactive processing as the viewer drives it. The viewer
// listens to ImageUpdated, DepthMapImageUpdated, PictureCompleted,
// LambdaChanged, AnimationStateChanged, FilterStatus and LoadError.
class ViewerImageController {
 public:
  virtual ~ViewerImageController() = default;

  // The object that emits this controller's signals; lives as long as it.
  virtual ImageControllerSignals& Signals() = 0;
  virtual void CancelTasks() = 0;
  virtual void SetOutputSize(int width, int height) = 0;
  // 1 fast refocus, 2 blended refocus.
  virtual void SetRefocusType(int type) = 0;
  virtual void SetHighQualityRefocus(bool on) = 0;
  // Stores the refocus depth and renders at it.
  virtual void SetLambda(float lambda) = 0;
  // 1 refocused image, 2 depth map, 3 all-in-focus image.
  virtual void SetDisplayMode(int mode) = 0;
  // Loads the stacks the picture's processing stored.
  virtual void RequestStackLoad() = 0;
  virtual float GetParallaxOverscan() const = 0;
  // Whether the engine knows a creative filter of that name.
  virtual bool HasFilter(const std::string& name) const = 0;
  // Computes the picture's current creative filter.
  virtual void ApplyFilter(bool interactive) = 0;
  // Tells the player whether filters can be offered now.
  virtual void UpdateFilterReadiness() = 0;
};
