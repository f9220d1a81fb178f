#pragma once

// The drawing side of the player: its bitmaps, the transform that places the
// picture, and the composition of one frame with QPainter on any paint device
// (the widget, or an image in tests and benchmarks). A frame, in order:
//  1. make the resources that are missing (none drawn when that fails);
//  2. take the target's logical size (W, H) and device pixel ratio;
//  3. advance every animation;
//  4. recompute the base transform when the geometry changed;
//  5. clear to opaque black;
//  6. the picture: the still image, the depth map, or the layers of the two
//     modes (the one being left at opacity 1, the other over it at the
//     cross-fade's progress, through a scratch image when below 1);
//  7. overlays;  8. the crosshair of a click refocus;  9. the scrim;
//  10. the busy spinner and 11. the progress ring, flush in the bottom-right
//  corner;  12. the end of the frame.
// Failures are logged at the error level (module "ostrevin") with the texts
// that begin "D2D:", and the player goes on.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVarLengthArray>
#include <functional>

#include "pcapp/player/player.h"

class QPainter;
class QPaintDevice;
struct PlayerBitmap;

class PlayerRenderer {
 public:
  // What the renderer asks of the widget it draws for; every hook may be
  // empty (a renderer drawing only into images).
  struct Hooks {
    std::function<void()> advanceAnimations;
    std::function<void()> redrawCurrentView;
    // The widget's size in logical pixels and its device pixel ratio.
    std::function<QSizeF()> widgetSize;
    std::function<qreal()> widgetPixelRatio;
  };

  using Pan = PlayerPan;

  PlayerRenderer(Player::Private& d, Hooks hooks);

  // The DPI scale from the widget (1 without one). Always succeeds here.
  bool CreateDeviceIndependentResources();
  // Binds the target (the widget's size) and loads the crosshairs, the sprite
  // sheets and the mode layer; after a discard with a picture shown, remakes
  // the overlays and fetches the current view again. True when a target is
  // bound afterwards.
  bool createDeviceResources();
  // Drops the target and every bitmap; stops the script, the circle motion,
  // the overlay fade and the click timer. The overlays list, the blend and
  // the scrim colour stay.
  void DiscardDeviceResources();
  // The widget was resized: the target follows when bound.
  void Resize();
  void paint(QPaintDevice& device);

  // Takes blendList's images as the refocus bitmaps (the first at weight 1).
  void UploadRefocusBlend();
  // Takes the views of viewRecord not yet uploaded for this picture.
  void UploadViews();
  void SetDepthMapImage(const QImage& image);
  void CreateScrimBrush();
  void addOverlayImage(const QImage& image, int alignment, int x, int y, int id);
  void recreateOverlayBitmaps();
  void ClearOverlayImages();

  void ComputeBaseTransform();
  Pan EffectivePan() const;
  // Logical size of the bound target, or the widget's size in widget pixels
  // without one.
  QSizeF RenderTargetSize() const;

 private:
  struct LayerEntry {
    const QImage* pixels;
    float weight;
  };
  struct Layer {
    QVarLengthArray<LayerEntry, 4> entries;
    float opacity = 0;
  };

  void DrawPicture(QPainter& painter, QPaintDevice& device, QSizeF size);
  void DrawLayer(QPainter& painter, QPaintDevice& device, QSizeF size, const QVarLengthArray<LayerEntry, 4>& entries,
                 float opacity);
  // The layers as one weighted sum resampled in one pass, where the picture
  // is zoomed, not turned and covers the target; false to draw them one by
  // one. Written straight into the painter's image where drawing it there
  // would only copy it, else into the kept frame image and drawn.
  bool DrawLayersInOnePass(QPainter& painter, QSizeF size, const Layer* layers, int count);
  // The layer's images blended at their resolution, kept while they and
  // their weights stay the same.
  const QImage& CachedLayer(int index, const QVarLengthArray<LayerEntry, 4>& entries);
  // The layer's images blended at their resolution where they show.
  const QImage& ComposeLayer(const QPainter& painter, const QRectF& target, const LayerEntry* entries, qsizetype count,
                             bool firstLayer);
  QVarLengthArray<LayerEntry, 4> LayerEntries(bool perspective) const;
  bool FirstLayerCovers(QSizeF size) const;
  void DrawOverlays(QPainter& painter, QSizeF size);
  void DrawCrosshair(QPainter& painter);
  // False when the sheet is missing (the frame ends there).
  bool DrawSprite(QPainter& painter, QSizeF size, const QImage& sheet, int frame, int frameCount, int frameWidth,
                  int frameHeight);
  bool UploadStaticImage();
  bool UploadCheck() const;

  Player::Private& d;
  Hooks m_hooks;
};
