#pragma once

// The whole state of a Player, in one place so that the renderer, the
// scripts and the tests read the same fields. Times are in milliseconds;
// positions in widget pixels unless said.

#include <QBasicTimer>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "pcapp/player/player.h"
#include "pcapp/player/player_clock.h"
#include "pcapp/processing/player_interface.h"

class PlayerScript;

// One overlay over the picture.
struct OverlayImage {
  int imageIndex = 0;  // its bitmap in overlayBitmaps
  QImage image;        // premultiplied ARGB, kept to remake the bitmap
  int id = 0;
  int width = 0;
  int height = 0;
  int alignment = 0;  // Qt alignment flags
  int x = 0;
  int y = 0;
  float opacity = 1;
  float rotation = 0;  // degrees
};

// A picture image ready to draw: `pixels` is `source` itself when it can be
// drawn as it is, else an opaque copy made once; `source` is kept to tell
// whether a later upload brings the same image.
struct PlayerBitmap {
  QImage source;
  QImage pixels;
  bool isNull() const { return pixels.isNull(); }
};

// The drawing resources. The "bitmaps" share the controller's pixels
// (QImage is implicitly shared); nothing is copied per frame.
struct PlayerDeviceResources {
  static constexpr int kViewSlots = 37;

  bool factory = false;       // device-independent resources made
  bool renderTarget = false;  // a target is bound; gone after a discard
  QSizeF renderTargetSize;    // logical pixels
  std::array<PlayerBitmap, kViewSlots> viewBitmaps;
  QList<PlayerBitmap> refocusBitmaps;
  QImage::Format opaqueProps = QImage::Format_RGB32;                        // picture images
  QImage::Format premultipliedProps = QImage::Format_ARGB32_Premultiplied;  // sprites, overlays
  QList<QImage> crosshairBitmaps;
  // The scratch image through which a layer below opacity 1 is drawn; made
  // at the target's pixel size when first needed, then reused.
  struct Layer {
    bool created = false;
    QImage image;
  } modeLayer;
  // Where a layer's images are blended at their own resolution before the
  // one filtered draw (perspective views, refocus images); reused.
  QImage layerScratch[2];
  // The frame's picture when drawn in one pass; the target's pixel size.
  QImage frameScratch;
  // The two layers of a cross-fade blended at their resolution, with the
  // images (cache keys) and weights they were made from.
  struct LayerCache {
    QImage image;
    std::vector<std::pair<qint64, float>> signature;
  } layerCache[2];
  PlayerBitmap depthMapBitmap;
  PlayerBitmap staticBitmap;
  QImage busySheet;
  QImage progressSheet;
  QList<QImage> overlayBitmaps;
  // Kept across a discard: the scrim is a colour, not a device object.
  std::optional<QColor> scrimBrush;
  QTransform baseTransform;
  float dpiScaleX = 1;
  float dpiScaleY = 1;
};

struct Player::Private {
  struct CrosshairFade {
    int fadeInStart;
    int fadeInDuration;
    int fadeOutDuration;
    int fadeOutStart;
  };

  // `onClickTimer` runs when clickTimer fires.
  Private(std::shared_ptr<PlayerClock> clock, std::function<void()> onClickTimer);

  // First, so that every timer below goes before it.
  std::shared_ptr<PlayerClock> clock;

  std::shared_ptr<IPlayerImageSource> controller;
  // The relay of the current controller's readyForFilters.
  QMetaObject::Connection readyRelay;
  ParallaxViewRecord viewRecord;
  RefocusBlendList blendList;
  std::set<int> uploadedViews;
  bool refocusAnimating = false;
  PlayerElapsedTimer refocusTimer;
  int refocusDuration = 750;
  int refocusDelay = 250;
  float fromLambda = 0;
  float toLambda = 0;
  int crosshairWidth[3] = {0, 0, 0};
  int crosshairHeight[3] = {0, 0, 0};
  CrosshairFade crosshairFade[3] = {{0, 250, 500, 250}, {50, 200, 550, 250}, {100, 150, 600, 250}};
  QPointF clickPosDip;
  QPointF clickPos;
  bool zooming = false;
  float zoomFrom = 1;
  float zoomTo = 1;
  QPointF zoomCentre;
  PlayerElapsedTimer zoomTimer;
  int zoomDuration = 400;
  bool followingLambda = false;
  float followLambdaTarget = 0;
  bool followingPan = false;
  QPointF panTarget;
  bool followingPerspective = false;
  QPointF perspectiveTarget;
  bool returning = false;
  QPointF returnFrom;
  QPointF returnTo;
  int returnDuration = 0;
  std::function<void()> returnDone;
  PlayerElapsedTimer returnTimer;
  bool modeFading = false;
  int modeFadeDuration = 0;
  PlayerElapsedTimer modeFadeTimer;
  float modeFadeProgress = 0;
  int modeFadeStartMode = 0;
  std::function<void()> modeFadeDone;
  bool busy = false;
  int busyFrame = 0;
  int busyFrameCount = 0;
  int busyFrameWidth = 0;
  int busyFrameHeight = 0;
  PlayerElapsedTimer busyFrameTimer;
  bool showProgress = false;
  int progressFrame = 0;
  int progressFrameCount = 0;
  int progressFrameWidth = 0;
  int progressFrameHeight = 0;
  bool fadingOverlay = false;
  int overlayFadeDuration = 1500;
  PlayerElapsedTimer overlayFadeTimer;
  int overlayFadeId = 0;
  std::function<void()> overlayFadeDone;
  bool circling = false;
  int circleDuration = 1000;
  PlayerElapsedTimer circleTimer;
  int circleLoops = 0;
  std::function<void()> circleDone;
  std::shared_ptr<PlayerScript> script;
  QBasicTimer frameTimer;
  bool modeChanging = false;
  bool geometryChanged = false;
  bool showDepthMap = false;
  bool showStaticImage = false;
  QImage staticImage;
  bool staticImageDirty = false;
  bool staticImageFollowsView = false;
  QList<OverlayImage> overlays;
  float scrimRed = 0;
  float scrimGreen = 0;
  float scrimBlue = 0;
  float scrimAlpha = 0;
  PlayerTimer clickTimer;
  PlayerElapsedTimer pressTimer;
  QPointF pressPos;
  PlayerElapsedTimer wheelTimer;
  QPointF lastMousePos;
  QPointF perspectivePos;
  float panX = 0;
  float panY = 0;
  float scale = 1;
  int turns = 0;
  int mode = 0;  // 0 refocus, 1 perspective shift
  PlayerDeviceResources resources;
};
