#pragma once

// A spinner that steps through a vertical strip of square frames and repaints
// the items registered with it: one animation drives every item that shows
// the same strip, and it is paused while no item is registered.
//
// SmallShared (the thumbnails) and LargeShared (the picture viewer) are made
// on first use, under one process-wide lock, and live until the process ends;
// CreateSmall makes a spinner of one's own (one per Spinner item). A spinner
// lives on the GUI thread, whichever thread made it; its items are repainted
// there.

#include <memory>
#include <set>

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>

class QPainter;
class QQuickItem;
class QVariantAnimation;

class BusySpinner : public QObject {
  Q_OBJECT

 public:
  // Loads the strip; a strip that does not load leaves the spinner without
  // animation (it then draws nothing and never steps).
  explicit BusySpinner(const QString& stripPath, QObject* parent = nullptr);
  ~BusySpinner() override;

  static BusySpinner* SmallShared();
  static BusySpinner* LargeShared();
  // A new spinner on the small strip, owned by the caller.
  static std::unique_ptr<BusySpinner> CreateSmall();

  // An item registered is repainted whole on every frame step; the first one
  // starts the animation, the last one to go pauses it. Null is ignored, and
  // an item counts once however often it registers. An item that is
  // destroyed while registered leaves the set.
  void Register(QQuickItem* item);
  void Unregister(QQuickItem* item);
  // Milliseconds for one pass over the strip; a paused animation stays paused.
  void SetDuration(int ms);
  void SetRunning(bool running);
  // One frame: (0, 0, strip width, strip width).
  QRectF GetFrameRect() const { return m_frameRect; }
  // Draws the current frame into (x, y, w, h).
  void Draw(QPainter* painter, qreal x, qreal y, qreal w, qreal h) const;

  int Duration() const { return m_duration; }
  bool IsRunning() const { return m_running; }
  int CurrentFrame() const { return m_currentFrame; }
  // Whether the frame animation is advancing (neither paused nor stopped).
  bool IsAnimating() const;

  // The animation's value: the frame to show.
  void SetFrame(const QVariant& value);

 private:
  int m_duration = 1000;
  bool m_running = false;
  QPixmap m_strip;
  QRectF m_frameRect;
  int m_currentFrame = 1;
  std::set<QQuickItem*> m_items;
  QPointer<QVariantAnimation> m_animation;
};
