/*
 * Wheel input comes in two ways, as the item's own event and as one passed on from the main view,
 * and both end in Accumulate, which adds to the batch under the mutex. The reader takes and
 * empties the batch under the same mutex, so a movement falls either into the batch being read or
 * into the next one.
 */
#include "pcapp/ui/mouse_wheel_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWheelEvent>

MouseWheelHandler::MouseWheelHandler(QQuickItem* parent) : QQuickItem(parent) {}

void MouseWheelHandler::Accumulate(QPoint angleDelta, QPointF position) {
  bool first = false;
  {
    std::lock_guard lock(m_mutex);
    m_deltaV += angleDelta.y();
    m_deltaH += angleDelta.x();
    m_mouseX = position.x();
    m_mouseY = position.y();
    first = !m_pending;
    m_pending = true;
  }
  // Emitted with the mutex released: a directly connected slot may read the deltas at once, and
  // that takes the same non-recursive mutex.
  if (first) emit wheelAction();
}

void MouseWheelHandler::wheelEvent(QWheelEvent* event) {
  // Scrolling while a button is held would fight a drag in progress.
  if (event->buttons() != Qt::NoButton) {
    event->ignore();
    return;
  }
  Accumulate(event->angleDelta(), event->position());
  event->accept();
}

bool MouseWheelHandler::HandleViewWheelEvent(QPointF scenePosition, QWheelEvent* event) {
  if (!event || !isEnabled()) return false;
  const QPointF position = mapFromScene(scenePosition);
  // The right and bottom edges are exclusive: in an item 100 wide, x = 99.5 is inside and x = 100
  // is not.
  if (position.x() < 0 || position.y() < 0 || position.x() >= width() || position.y() >= height()) return false;
  Accumulate(event->angleDelta(), position);
  return true;
}

QVariantMap MouseWheelHandler::voidGetMouseWheelDeltas() {
  std::lock_guard lock(m_mutex);
  QVariantMap deltas{{"deltaV", m_deltaV}, {"deltaH", m_deltaH}, {"mouseX", m_mouseX}, {"mouseY", m_mouseY}};
  m_deltaV = 0;
  m_deltaH = 0;
  m_pending = false;
  return deltas;
}

void MouseWheelHandler::clear() {
  std::lock_guard lock(m_mutex);
  m_deltaV = 0;
  m_deltaH = 0;
  m_pending = false;
}

void MouseWheelHandler::registerEventViewHandler() {
  // Through the application object's slot, by name: the item sits below the
  // shell and does not know its class.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || app->metaObject()->indexOfSlot("RegisterEventViewWheelHandler(MouseWheelHandler*)") < 0) return;
  QMetaObject::invokeMethod(app, "RegisterEventViewWheelHandler", Qt::DirectConnection, Q_ARG(MouseWheelHandler*, this));
}
