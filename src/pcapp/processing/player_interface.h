#pragma once

// What the player widget and a picture's image controller ask of each other,
// and what the picture viewer asks of the player. The player lives above the
// processing client, so the controller sees it only through IPlayer; the
// player reads the controller through IPlayerImageSource, which the image
// controller implements; the viewer drives the player through ViewerPlayer,
// which the player implements. All sides run on the GUI thread.
// Header only: the processing client includes it without linking any widget.

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <functional>
#include <memory>

class Picture;
class ViewerImageController;

// The easing of every timed player animation, on its linear progress t
// (elapsed whole milliseconds over the duration): 2t^2 below one half, else
// 1 - 2(1 - t)^2. Continuous at 1/2 and exact at 0 and 1.
inline float EaseInOutQuad(float t) {
  if (t < 0.5f) return 2.0f * t * t;
  const float u = 1.0f - t;
  return 1.0f - 2.0f * u * u;
}

// One image of a refocus blend: drawn at `weight` as its opacity, from the
// player's refocus bitmap `slot` (the entry's position, set by the player).
struct RefocusBlendEntry {
  QImage image;
  float weight = 0;
  int slot = 0;
};

// A refocus blend: the entries in drawing order and the blend's pixel size.
struct RefocusBlendList {
  QList<RefocusBlendEntry> entries;
  int width = 0;
  int height = 0;
};

// One view of the parallax stack: drawn at `weight` as its opacity from view
// bitmap `slot` (the player copies viewIndex into it); viewIndex is the view's
// index in the stack, 0..36.
struct ParallaxViewEntry {
  QImage image;
  float weight = 0;
  int slot = 0;
  int viewIndex = 0;
};

// The views and parameters of one viewpoint. The player empties `views`
// before each request; a controller with a parallax stack appends the views
// and overwrites every other field, one without only clears `valid`.
struct ParallaxViewRecord {
  QList<ParallaxViewEntry> views;
  // The rectangle and disc of allowed viewpoints.
  float rangeMinX = -0.3f;
  float rangeMaxX = 0.3f;
  float rangeMinY = -0.3f;
  float rangeMaxY = 0.3f;
  float discCentreX = 0;
  float discCentreY = 0;
  float discRadius = 0;
  // Pixel size of the parallax stack's images.
  int imageWidth = 0;
  int imageHeight = 0;
  // Zoom at which the parallax images fill the widget.
  float overscan = 0;
  // Smallest refocus depth among the refocus stack's images; it enters the
  // parallax shift of the pan.
  float anchorDepth = 0;
  // Image shift per unit of viewpoint and depth.
  float gainX = 0;
  float gainY = 0;
  // At least one view was appended.
  bool valid = false;
};

// The calls the player makes on its current image controller. Answers are
// taken as they come; the player guards itself against odd values.
class IPlayerImageSource {
 public:
  virtual ~IPlayerImageSource() = default;

  // Calls `relay` with each readyForFilters(bool) the controller emits, in
  // `context`'s thread, until the connection is cut or either object goes;
  // the player relays it while this is its current controller.
  virtual QMetaObject::Connection ConnectReadyForFilters(QObject* context, std::function<void(bool)> relay) = 0;
  // The picture shown, compared by identity only; null without one.
  virtual const Picture* GetPicture() const = 0;
  // The current refocus depth; GetRefocusBlend sets it when a stack exists.
  virtual float GetCurrentLambda() const = 0;

  // Appends the blend for `lambda` to `blend` and makes `lambda` current; does
  // nothing without a refocus stack.
  virtual void GetRefocusBlend(float lambda, RefocusBlendList& blend) = 0;
  // Emits the blended picture of `blend` as the controller's image.
  virtual void ComposeBlendedImage(const RefocusBlendList& blend) = 0;
  // Fills `record` for the viewpoint (x, y) in the picture's orientation.
  virtual void GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) = 0;
  // The refocus depth under (x, y), each -0.5..0.5 with 0 at the centre.
  virtual float GetLambdaAt(float x, float y) = 0;
  // Stores the refocus depth and re-renders at it.
  virtual void setLambda(float lambda) = 0;

  virtual bool HasRefocusStack() const = 0;
  virtual bool HasParallaxStack() const = 0;
  virtual bool IsParallaxEnabled() const = 0;
  virtual float GetParallaxOverscan() const = 0;
  virtual float GetCameraOverscan() const = 0;
  // The picture's quarter turns.
  virtual int GetTurns() const = 0;

  // The release of a controller the player lets go of, in this order.
  virtual void RequestThumbnailUpdate() = 0;
  virtual void CancelTasks() = 0;
  virtual void ReleaseLentWorker() = 0;
};

// The calls the image controller makes on the player.
class IPlayer {
 public:
  // True when `controller` is the player's current one, or both exist and show
  // the same picture.
  virtual bool IsShowingPicture(const IPlayerImageSource* controller) const = 0;
  // Fetches the current view again: the refocus blend at the controller's
  // lambda, or the perspective views at the current viewpoint.
  virtual void RedrawCurrentView() = 0;
  // Whether the still image is drawn in place of the picture.
  virtual void ShowStaticImage(bool on) = 0;
  // The still image; `followsView` draws it with the full view transform,
  // otherwise only turned by the picture's quarter turns.
  virtual void SetStaticImage(const QImage& image, bool followsView) = 0;
  virtual bool IsInPerspectiveMode() const = 0;
  // The current viewpoint.
  virtual QPointF GetPerspectivePosition() const = 0;
  // The scrim's opacity is not at or below 0.
  virtual bool IsScrimVisible() const = 0;
  // Shows or hides the busy spinner; the same value again changes nothing.
  virtual void SetBusy(bool on) = 0;

 protected:
  ~IPlayer() = default;
};

// The player widget's operations the picture viewer uses.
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
