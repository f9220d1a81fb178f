#pragma once

// The strip of pictures behind the large picture of the picture view: the
// current picture of the story in the middle at the main size, its
// neighbours dimmed at the side size, edge fades at both ends. It slides by
// one picture, plays the delete animation, hit-tests clicks on side pictures
// and tells QML which picture the player must show next. Slots hold the
// thumbnails of a small window of pictures around the current one, fetched
// through the engine's image providers.
//
// GUI thread only. The story's model signals arrive through direct
// connections, so the strip is up to date before other listeners run.

#include <QColor>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSequentialAnimationGroup>
#include <QVariant>
#include <memory>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/ui/variant_anim.h"
#include "pcapp/ui/viewer_host.h"

class Carousel;
class PictureViewer;

// One slot of the strip.
class CarouselImage : public QObject {
  Q_OBJECT

 public:
  explicit CarouselImage(Carousel* owner);

  // Shows the picture of `url` turned by `turns`, scaled to `size` x `size`;
  // without a provider or picture the slot is cleared and not busy.
  void SetImage(const QString& url, int turns, int size);
  void Clear();
  // Becoming busy shows the scrim at once; leaving it, animated, fades it.
  void SetBusy(bool busy, bool animate);
  void BuildReflection();
  // Takes over what a neighbour slot showed (moves reuse the pixmaps).
  void TakeContentOf(const CarouselImage& other, bool withReflection);
  void SetScrimStrength(const QVariant& value);

  // Centre relative to the carousel's centre, side of the square.
  int x = 0;
  double size = 0;
  bool visible = false;
  double opacity = 1.0;
  // How far the slot is the main picture, 0..1.
  double transition = 0;
  bool hasPrev = false;
  bool hasNext = false;
  double stripHeight = 0;
  int turns = 0;
  bool busy = false;
  double scrimStrength = 1.0;
  QString url;
  QPixmap picture;
  QPixmap scaledPicture;
  QPixmap reflection;
  QPixmap starBadge;
  QPixmap parallaxBadge;

 public slots:
  void onScrimAnimationFinished();

 private:
  Carousel* m_owner;
  VariantAnim<CarouselImage>* m_scrimAnimation;
};

class Carousel : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int carouselWidth READ carouselWidth WRITE setCarouselWidth)
  Q_PROPERTY(int carouselHeight READ carouselHeight WRITE setCarouselHeight)
  Q_PROPERTY(QVariant eventModel READ eventModel WRITE setEventModel)
  Q_PROPERTY(bool starredMode READ starredMode WRITE setStarredMode)
  Q_PROPERTY(bool parallaxMode READ parallaxMode WRITE setParallaxMode)
  Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
  Q_PROPERTY(qreal sidePicSizeRatio READ sidePicSizeRatio WRITE setSidePicSizeRatio)
  Q_PROPERTY(qreal sidePicOpacity READ sidePicOpacity WRITE setSidePicOpacity)
  Q_PROPERTY(qreal sidePicOverhang READ sidePicOverhang WRITE setSidePicOverhang)
  Q_PROPERTY(int spacing READ spacing WRITE setSpacing)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
  Q_PROPERTY(QColor busyScrimColor READ busyScrimColor WRITE setBusyScrimColor)
  Q_PROPERTY(qreal busyScrimOpacity READ busyScrimOpacity WRITE setBusyScrimOpacity)
  Q_PROPERTY(int busyScrimFadeTime READ busyScrimFadeTime WRITE setBusyScrimFadeTime)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
  Q_PROPERTY(bool pictureReflections READ pictureReflections WRITE setPictureReflections)

 public:
  explicit Carousel(QQuickItem* parent = nullptr);
  ~Carousel() override;

  // What the carousel calls up to: the player's visibility, the icon flags.
  void SetHost(std::shared_ptr<const ViewerHost> host) { m_host = std::move(host); }

  int carouselWidth() const { return m_carouselWidth; }
  void setCarouselWidth(int width);
  int carouselHeight() const { return m_carouselHeight; }
  void setCarouselHeight(int height);
  QVariant eventModel() const { return QVariant(static_cast<bool>(m_eventModel)); }
  void setEventModel(const QVariant& model);
  bool starredMode() const { return m_starredMode; }
  void setStarredMode(bool on);
  bool parallaxMode() const { return m_parallaxMode; }
  void setParallaxMode(bool on);
  int currentIndex() const { return m_currentIndex; }
  // Takes a model row.
  void setCurrentIndex(int row);
  qreal sidePicSizeRatio() const { return m_sidePicSizeRatio; }
  void setSidePicSizeRatio(qreal ratio);
  qreal sidePicOpacity() const { return m_sidePicOpacity; }
  void setSidePicOpacity(qreal opacity);
  qreal sidePicOverhang() const { return m_sidePicOverhang; }
  void setSidePicOverhang(qreal overhang);
  int spacing() const { return m_spacing; }
  void setSpacing(int spacing);
  bool animating() const { return m_animating; }
  QColor busyScrimColor() const { return m_busyScrimColor; }
  void setBusyScrimColor(const QColor& color);
  qreal busyScrimOpacity() const { return m_busyScrimOpacity; }
  void setBusyScrimOpacity(qreal opacity);
  int busyScrimFadeTime() const { return m_busyScrimFadeTime; }
  void setBusyScrimFadeTime(int ms) { m_busyScrimFadeTime = ms; }
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color);
  bool pictureReflections() const { return m_pictureReflections; }
  void setPictureReflections(bool on);

  Q_INVOKABLE void close();
  Q_INVOKABLE bool canMoveForward() const;
  Q_INVOKABLE bool canMoveBack() const;
  Q_INVOKABLE void animateToNextPicture(int ms) { Move(ms, true); }
  Q_INVOKABLE void animateToPrevPicture(int ms) { Move(ms, false); }
  Q_INVOKABLE void animateDeletePicture(int ms);
  Q_INVOKABLE int processClickAt(int x, int y) const;
  Q_INVOKABLE void viewResized();
  Q_INVOKABLE void linkViewerSignals(const QVariant& viewer);

  void paint(QPainter* painter) override;

  // The animations' values.
  void SetPosition(const QVariant& value);
  void SetDeleteProgress(const QVariant& value);

  // For tests and the slots.
  int MainSize() const { return m_mainSize; }
  int SideSize() const { return m_sideSize; }
  int SideCount() const { return m_sideCount; }
  double Position() const { return m_position; }
  double DeleteProgress() const { return m_deleteProgress; }
  int DeleteShift() const { return m_deleteShift; }
  const std::vector<int>& VisibleRows() const { return m_visibleRows; }
  const QList<QPointer<CarouselImage>>& Images() const { return m_images; }
  QSequentialAnimationGroup* DeleteGroup() const { return m_deleteGroup; }
  // Runs the layout at a position and delete progress, as the animations do.
  void LayoutAt(double position, double deleteProgress, bool deleting = false, bool slidesNext = false);

 signals:
  void currentIndexChanged();
  void animationCompleted();
  void animatingChanged();
  // Declared for QML; never emitted.
  void okToDeletePicture();
  void deleteAnimationFinished(int shift);
  void playerNeedsNewPicture(int index);

 public slots:
  void onPosAnimationFinished();
  void onDeleteAnimationFinished();
  void onRowsChanged(const QModelIndex& parent, int start, int end);
  void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

 private:
  friend class CarouselImage;

  void Move(int ms, bool forward);
  void Sizing();
  void UpdateSlotCount();
  void Layout();
  bool RebuildVisibleRows();
  void ReloadAllSlots();
  void LoadSlot(int slot, int row, bool animate);
  int PositionOfRow(int row) const;
  void ShiftLeft();
  void ShiftRight();
  void HidePlayerIfVisible();
  void PaintSlot(QPainter* painter, const CarouselImage& image);
  void DrawFrame(QPainter* painter, const QPixmap& pixmap, const QRect& rect, int left, int top, int right,
                 int bottom);

  const ViewerHost& Host() const { return m_host ? *m_host : NoViewerHost(); }

  std::shared_ptr<const ViewerHost> m_host;
  int m_carouselWidth = 0;
  int m_carouselHeight = 0;
  EventHandle m_eventModel;
  bool m_starredMode = false;
  bool m_parallaxMode = false;
  int m_currentIndex = 0;
  double m_sidePicSizeRatio = 0.5;
  double m_sidePicOpacity = 1.0;
  double m_sidePicOverhang = 0;
  int m_spacing = 0;
  bool m_animating = false;
  bool m_deleting = false;
  bool m_deleteSlidesNext = false;
  int m_mainSize = 10;
  int m_sideSize = 10;
  int m_sideCount = 0;
  int m_centreSlot = 0;
  double m_position = 0;
  double m_deleteProgress = 1.0;
  double m_centreOffset = 0;
  int m_deleteShift = 0;
  QList<QPointer<CarouselImage>> m_images;
  std::vector<int> m_visibleRows;
  QPointer<QVariantAnimation> m_moveAnimation;
  QPointer<QVariantAnimation> m_fadeAnimation;
  QPointer<QSequentialAnimationGroup> m_deleteGroup;
  QPointer<PictureViewer> m_viewer;
  QPixmap m_fadeLeft;
  QPixmap m_fadeRight;
  QPixmap m_sideShadow;
  QPixmap m_mainShadow;
  QPixmap m_mainSideShadowLeft;
  QPixmap m_mainSideShadowRight;
  QPixmap m_scaledSideShadowLeft;
  QPixmap m_scaledSideShadowRight;
  QColor m_busyScrimColor{Qt::black};
  double m_busyScrimOpacity = 0.5;
  int m_busyScrimFadeTime = 0;
  QColor m_backgroundColor{Qt::black};
  bool m_pictureReflections = false;
};
