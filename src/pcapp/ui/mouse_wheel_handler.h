#pragma once

// A QML item that collects the wheel movements over it and lets QML read them
// in batches: the first movement of a batch emits wheelAction(), QML reads
// the summed deltas a little later with voidGetMouseWheelDeltas(), and the
// next movement starts a new batch. Vertical wheel units feed deltaV,
// horizontal ones deltaH (one event may carry both).
//
// A handler that registers itself with registerEventViewHandler() also gets
// every wheel event of the main view that falls inside it, through
// HandleViewWheelEvent, so the library view scrolls wherever the pointer is.
// While it is disabled (the item's enabled property) it takes no wheel input.
//
// Items live on the GUI thread; the deltas and the batch flag are guarded by
// a mutex, and wheelAction() is emitted after it is released.

#include <mutex>

#include <QPointF>
#include <QQuickItem>
#include <QVariantMap>

class QWheelEvent;

class MouseWheelHandler : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit MouseWheelHandler(QQuickItem* parent = nullptr);

  // {"deltaV": int, "deltaH": int, "mouseX": double, "mouseY": double}: the
  // batch so far and the last position in item coordinates. The deltas go
  // back to 0 and the next movement emits wheelAction() again.
  Q_INVOKABLE QVariantMap voidGetMouseWheelDeltas();
  // Drops the batch without reading it.
  Q_INVOKABLE void clear();
  // Asks the application object to send this handler the main view's wheel
  // events (its slot RegisterEventViewWheelHandler).
  Q_INVOKABLE void registerEventViewHandler();

  // A wheel event of the main view at `scenePosition`: false when the handler
  // is disabled or the point lies outside it; otherwise it joins the batch.
  bool HandleViewWheelEvent(QPointF scenePosition, QWheelEvent* event);

 signals:
  void wheelAction();

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  void Accumulate(QPoint angleDelta, QPointF position);

  std::mutex m_mutex;  // guards the four values below and m_pending
  int m_deltaV = 0;
  int m_deltaH = 0;
  double m_mouseX = 0;
  double m_mouseY = 0;
  // wheelAction() was emitted and the batch not read yet.
  bool m_pending = false;
};
