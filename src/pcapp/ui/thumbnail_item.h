#pragma once

// The library's thumbnail: an image element with its own painting (selection
// frame, the picture in its quarter turns, scrim, depth indicator, star and
// perspective-shift badges, progress or busy spinner, completion ring, broken
// mark) and its own loader, which asks the URL's image provider on a thread
// pool. A "boost" is a load priority, so that the rows on screen load before
// the rows of the cache window. While a new source size loads, the previous
// image can stay on screen.
//
// The item draws through two children: a canvas 2 pixels larger on every side
// (the frame reaches past the item) and a small busy layer in the centre, the
// only part that repaints on every step of the busy spinner, made the first
// time the item is busy.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSize>
#include <QUrl>
#include <array>
#include <memory>

class QPainter;
class QRunnable;
class ThumbnailCanvas;
class ThumbnailBusyLayer;

class ThumbnailItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // The image element's own properties (`smooth` is the item's).
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QSize sourceSize READ sourceSize WRITE setSourceSize NOTIFY sourceSizeChanged)
  Q_PROPERTY(bool asynchronous READ asynchronous WRITE setAsynchronous NOTIFY asynchronousChanged)
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool cache READ cache WRITE setCache NOTIFY cacheChanged)

  Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(int defaultTurns READ defaultTurns WRITE setDefaultTurns NOTIFY defaultTurnsChanged)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)
  Q_PROPERTY(int borderWidth READ borderWidth NOTIFY borderWidthChanged)
  Q_PROPERTY(bool showBorder READ showBorder WRITE setShowBorder NOTIFY showBorderChanged)
  Q_PROPERTY(bool star READ star WRITE setStar NOTIFY starChanged)
  Q_PROPERTY(int pictureDepthType READ pictureDepthType WRITE setPictureDepthType NOTIFY depthChanged)
  Q_PROPERTY(bool showParallaxIcon READ showParallaxIcon WRITE setShowParallaxIcon NOTIFY showParallaxIconChanged)
  Q_PROPERTY(bool showDepthIcon READ showDepthIcon WRITE setShowDepthIcon NOTIFY showDepthIconChanged)
  Q_PROPERTY(bool showStarIcon READ showStarIcon WRITE setShowStarIcon NOTIFY showStarIconChanged)
  Q_PROPERTY(bool showPSIcon READ showPSIcon WRITE setShowPSIcon NOTIFY showPSIconChanged)
  // The item's own flag for QML: input stays as it is.
  Q_PROPERTY(bool enabled READ thumbnailEnabled WRITE setThumbnailEnabled NOTIFY enabledChanged)
  Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
  Q_PROPERTY(qreal overlayScale READ overlayScale WRITE setOverlayScale NOTIFY overlayScaleChanged)
  Q_PROPERTY(QColor scrimColor READ scrimColor WRITE setScrimColor)
  Q_PROPERTY(qreal scrimOpacity READ scrimOpacity WRITE setScrimOpacity)
  Q_PROPERTY(qreal progressCompleteOpacity READ progressCompleteOpacity WRITE setProgressCompleteOpacity NOTIFY
                 progressCompleteOpacityChanged)
  Q_PROPERTY(qreal hoverZoom READ hoverZoom WRITE setHoverZoom NOTIFY hoverZoomChanged)
  Q_PROPERTY(bool broken READ broken WRITE setBroken NOTIFY brokenChanged)
  Q_PROPERTY(bool bufferSrcSizeChanges READ bufferSrcSizeChanges WRITE setBufferSrcSizeChanges)
  Q_PROPERTY(bool integerPositioning READ integerPositioning WRITE setIntegerPositioning)
  Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(qreal horizontalPan READ horizontalPan WRITE setHorizontalPan NOTIFY horizontalPanChanged)
  Q_PROPERTY(qreal verticalPan READ verticalPan WRITE setVerticalPan NOTIFY verticalPanChanged)
  Q_PROPERTY(qreal depthOpacity READ depthOpacity WRITE setDepthOpacity NOTIFY depthOpacityChanged)
  // Whether changes of scrimOpacity (while animateScrim holds), depthOpacity,
  // progressCompleteOpacity and hoverZoom made after the item was created
  // run as the thumbnail's fades (200 ms; 150 ms; a 250 ms pause, then
  // 250 ms; 200 ms easing out) instead of at once; off by default. An
  // animation object exists only while its fade runs, so that thousands of
  // thumbnails hold none.
  Q_PROPERTY(bool animateChanges READ animateChanges WRITE setAnimateChanges)
  Q_PROPERTY(bool animateScrim READ animateScrim WRITE setAnimateScrim NOTIFY animateScrimChanged)
  // Set false when the pointer enters or leaves the item, while the item
  // tracks hover (it does not by default); a move meanwhile pans the picture
  // by the pointer's offset from the centre.
  Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)

 public:
  enum Status { Null, Ready, Loading, Error };
  Q_ENUM(Status)

  static constexpr int kBorderWidth = 3;

  explicit ThumbnailItem(QQuickItem* parent = nullptr);
  ~ThumbnailItem() override;

  QUrl source() const { return m_source; }
  void setSource(const QUrl& url);
  // The size asked of the provider when set, else the loaded image's size.
  QSize sourceSize() const;
  void setSourceSize(const QSize& size);
  bool asynchronous() const { return m_asynchronous; }
  void setAsynchronous(bool value);
  Status status() const { return m_status; }
  bool cache() const { return m_cache; }
  void setCache(bool value);

  int size() const { return m_size; }
  void setSize(int value);
  int defaultTurns() const { return m_defaultTurns; }
  void setDefaultTurns(int value);
  bool selected() const { return m_selected; }
  void setSelected(bool value);
  int borderWidth() const { return kBorderWidth; }
  bool showBorder() const { return m_showBorder; }
  void setShowBorder(bool value);
  bool star() const { return m_star; }
  void setStar(bool value);
  int pictureDepthType() const { return m_pictureDepthType; }
  void setPictureDepthType(int value);
  bool showParallaxIcon() const { return m_showParallaxIcon; }
  void setShowParallaxIcon(bool value);
  bool showDepthIcon() const { return m_showDepthIcon; }
  void setShowDepthIcon(bool value);
  bool showStarIcon() const { return m_showStarIcon; }
  void setShowStarIcon(bool value);
  bool showPSIcon() const { return m_showPSIcon; }
  void setShowPSIcon(bool value);
  bool thumbnailEnabled() const { return m_enabled; }
  void setThumbnailEnabled(bool value);
  bool busy() const { return m_busy; }
  void setBusy(bool value);
  qreal overlayScale() const { return m_overlayScale; }
  void setOverlayScale(qreal value);
  QColor scrimColor() const { return m_scrimColor; }
  void setScrimColor(const QColor& value);
  qreal scrimOpacity() const { return m_scrimOpacity; }
  void setScrimOpacity(qreal value);
  qreal progressCompleteOpacity() const { return m_progressCompleteOpacity; }
  void setProgressCompleteOpacity(qreal value);
  qreal hoverZoom() const { return m_hoverZoom; }
  void setHoverZoom(qreal value);
  bool broken() const { return m_broken; }
  void setBroken(bool value);
  bool bufferSrcSizeChanges() const { return m_bufferSrcSizeChanges; }
  void setBufferSrcSizeChanges(bool value);
  bool integerPositioning() const { return m_integerPositioning; }
  void setIntegerPositioning(bool value);
  qreal progress() const { return m_progress; }
  void setProgress(qreal value);
  qreal horizontalPan() const { return m_horizontalPan; }
  void setHorizontalPan(qreal value);
  qreal verticalPan() const { return m_verticalPan; }
  void setVerticalPan(qreal value);
  qreal depthOpacity() const { return m_depthOpacity; }
  void setDepthOpacity(qreal value);
  bool animateChanges() const { return m_animateChanges; }
  void setAnimateChanges(bool value) { m_animateChanges = value; }
  bool animateScrim() const { return m_animateScrim; }
  void setAnimateScrim(bool value);
  bool hovering() const { return m_hovering; }
  void setHovering(bool value);

  bool progressComplete() const { return m_progressComplete; }
  bool buffering() const { return m_buffering; }
  int progressFrameOffset() const { return m_progressFrameOffset; }

  // For the view manager: stores the boost for the next load and sets the
  // source size to side x side (the same size loads nothing).
  void RequestSourceSize(int side, bool boost);
  // Moves a load that has not started yet ahead of the unboosted ones.
  void Boost();
  // The threads that load thumbnails at once.
  static int LoadThreadCount();
  // The size of the texture the item's picture is drawn into.
  QSize CanvasTextureSize() const;
  // Whether the item keeps a texture (the default); without one it draws
  // nothing until it is held again. The view manager holds only the
  // thumbnails inside its cache window.
  void SetTextureHeld(bool held);
  bool TextureHeld() const { return m_textureHeld; }

  Q_INVOKABLE QPointF getScenePos() const;
  Q_INVOKABLE QPointF mapFromSceneToParent(const QPointF& scenePos) const;
  Q_INVOKABLE void setScenePos(const QPointF& scenePos);

  // Hands the finished loads to their items; the loading threads post it.
  static void DeliverLoads();
  struct Ticket;

  // Painting, in item coordinates; the canvas and the busy layer call them.
  void Paint(QPainter* painter);
  void PaintBusy(QPainter* painter);

 signals:
  void sourceChanged(const QUrl& source);
  void sourceSizeChanged();
  void asynchronousChanged();
  void statusChanged(ThumbnailItem::Status status);
  void cacheChanged();

  void sizeChanged();
  void defaultTurnsChanged();
  void selectedChanged();
  void borderWidthChanged();
  void showBorderChanged();
  void starChanged();
  void showParallaxIconChanged();
  void depthChanged();
  void enabledChanged();
  void busyChanged();
  void overlayScaleChanged();
  void brokenChanged();
  void progressChanged();
  void progressCompleteOpacityChanged();
  void showDepthIconChanged();
  void showStarIconChanged();
  void showPSIconChanged();
  void hoverZoomChanged();
  void horizontalPanChanged();
  void verticalPanChanged();
  void depthOpacityChanged();
  void animateScrimChanged();
  void hoveringChanged();
  // A flag that decides whether a positioner lays the item out changed (star,
  // showParallaxIcon, showStarIcon, showPSIcon); carries the item's visibility.
  void layoutVisibilityChanged(bool visible);

 public slots:
  void SlotOnResize();
  void SlotStatusChanged(ThumbnailItem::Status status);
  void SlotProgressChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  void Load();
  void StartLoad(bool boost);
  void Finished(const std::shared_ptr<Ticket>& ticket, const QImage& image);
  void SetStatus(Status status);
  void DropBuffer();
  // Drops the load under way; `wait` waits until a load that began has ended.
  void CancelLoad(bool wait);
  // Whether the item's load waits for a thread.
  bool LoadWaiting() const;
  void RebuildFrameIfNeeded();
  void Repaint();
  void PlaceChildren();
  void PlaceBusyLayer();
  void UpdateTextureSize();
  enum Fade { kScrimFade, kDepthFade, kProgressCompleteFade, kHoverZoomFade, kFadeCount };
  class FadeAnimation;
  // A change of a faded value: through its fade when animated, else at once.
  void FadeTo(Fade fade, qreal value);
  // Writes the value now (each step of a fade).
  void SetFaded(Fade fade, qreal value);
  qreal& FadedValue(Fade fade);

  QUrl m_source;
  QSize m_sourceSize;
  bool m_asynchronous = false;
  Status m_status = Null;
  bool m_cache = true;
  QImage m_image;
  std::shared_ptr<Ticket> m_ticket;

  int m_size = 0;
  int m_defaultTurns = 0;
  bool m_selected = false;
  bool m_showBorder = false;
  bool m_broken = false;
  qreal m_overlayScale = 1.0;
  bool m_busy = false;
  bool m_star = false;
  bool m_showDepthIcon = false;
  bool m_showParallaxIcon = false;
  bool m_enabled = true;
  bool m_progressComplete = false;
  bool m_showStarIcon = true;
  bool m_showPSIcon = true;
  QImage m_starIcon;
  QImage m_depthIcon;
  QImage m_parallaxIcon;
  QImage m_progressSprite;
  QImage m_completeIcon;
  int m_progressFrameOffset = 0;
  QColor m_scrimColor{QStringLiteral("#FFFFFF")};
  qreal m_scrimOpacity = 0;
  int m_pictureDepthType = -1;
  qreal m_progress = 0;
  qreal m_progressCompleteOpacity = 1.0;
  qreal m_hoverZoom = 1.0;
  qreal m_verticalPan = 0;
  qreal m_horizontalPan = 0;
  qreal m_depthOpacity = 0;
  QColor m_frameFillColor{QStringLiteral("#1b1b1b")};
  bool m_bufferSrcSizeChanges = false;
  bool m_buffering = false;
  std::unique_ptr<QImage> m_bufferedImage;
  bool m_loadBoost = false;
  bool m_integerPositioning = false;
  bool m_textureHeld = true;
  // A load waits: for the end of the turn that completed the item, or for
  // the item to be held.
  bool m_loadDue = false;
  bool m_animateChanges = false;
  bool m_animateScrim = true;
  bool m_hovering = false;
  std::array<FadeAnimation*, kFadeCount> m_fades{};

  ThumbnailCanvas* m_canvas = nullptr;
  ThumbnailBusyLayer* m_busyLayer = nullptr;
};
