/*
 * Rounds the position again after a geometry change, and once when the setting is turned on.
 */
#include "pcapp/ui/custom_item.h"

#include <cmath>

void SnapToWholePixels(QQuickItem& item) {
  const QPointF whole(std::round(item.x()), std::round(item.y()));
  if (whole != item.position()) item.setPosition(whole);
}

void CustomItem::setIntegerPositioning(bool value) {
  if (value == m_integerPositioning) return;
  m_integerPositioning = value;
  if (value) SnapToWholePixels(*this);
  emit integerPositioningChanged();
}

void CustomItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // Setting the position comes back here; that second pass finds it whole and stops.
  if (m_integerPositioning) SnapToWholePixels(*this);
}
