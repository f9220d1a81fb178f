#pragma once

// What the picture viewer and the carousel need of the rest of the
// application: the player widget that draws the picture over the scene, the
// interactive image controller of a picture, the thumbnail scheduler that
// lends a worker, the usage counters, and the player's visibility and icon
// flags. The shell hands its host to the items of the main view once the view
// is loaded; an item without one, or an empty field, does nothing, or answers
// none, false or (for the icon flags) true. Everything here runs on the GUI
// thread.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "pcapp/library/picture.h"
// Declares PictureHandle as a meta type, which the signals carry.
#include "pcapp/processing/jobs/thumbnail_job_worker.h"

class IPictureJobs;

// One picture's interactive processing as the viewer drives it.
class ViewerImageController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ViewerImageController() override = default;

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
  virtual bool HasFilter(const QString& name) const = 0;
  // Computes the picture's current creative filter.
  virtual void ApplyFilter(bool interactive) = 0;
  // Tells the player whether filters can be offered now.
  virtual void UpdateFilterReadiness() = 0;

 signals:
  void ImageUpdated(const QImage& image);
  void DepthMapImageUpdated(QImage image);
  void PictureCompleted();
  void LambdaChanged(float lambda);
  void AnimationStateChanged(bool animating);
  void FilterStatus(PictureHandle picture, bool running);
  // The picture's light field could not be loaded (not a cancellation).
  void LoadError();
};

// The player widget's operations the viewer uses.
class ViewerPlayer {
 public:
  virtual ~ViewerPlayer() = default;

  // None lets the current controller go (its lent worker returns then).
  virtual void SetImageController(std::shared_ptr<ViewerImageController> controller) = 0;
  virtual void RedrawCurrentView() = 0;
  virtual void SetStaticImage(const QImage& image, bool followsView) = 0;
  virtual void ShowStaticImage(bool on) = 0;
  virtual void SetBusy(bool on) = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void SetTurns(int turns) = 0;
  virtual void SetDepthMapImage(const QImage& image) = 0;
  virtual void SetShowDepthMap(bool on) = 0;
  virtual void SetScrimColor(const QColor& color) = 0;
  virtual void SetScrimOpacity(float opacity) = 0;
  // The object that emits readyForFilters(bool); may be null.
  virtual QObject* ReadyForFiltersSource() = 0;
};

struct ViewerHost {
  std::function<ViewerPlayer*()> player;
  // A new interactive controller for the picture (priority class 1).
  std::function<std::shared_ptr<ViewerImageController>(const PictureHandle&)> makeController;
  std::function<IPictureJobs*()> thumbnailJobs;
  // Raises a usage counter; empty: the metrics store.
  std::function<void(const char* name)> incrementCount;
  std::function<bool()> playerVisible;
  std::function<void()> showPlayer;
  std::function<void()> hidePlayer;
  std::function<bool()> showStarIcons;
  std::function<bool()> showParallaxIcons;
};

// The host of an item that has none: every field empty.
const ViewerHost& NoViewerHost();
