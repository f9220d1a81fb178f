#pragma once

// A plain item that can keep itself on whole pixels: with integerPositioning
// on, any x or y it is given (by a binding, a positioner or an animation) is
// rounded to the nearest whole number, so what it draws stays sharp.

#include <QQuickItem>

class CustomItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool integerPositioning READ integerPositioning WRITE setIntegerPositioning NOTIFY
                 integerPositioningChanged)

 public:
  explicit CustomItem(QQuickItem* parent = nullptr) : QQuickItem(parent) {}

  bool integerPositioning() const { return m_integerPositioning; }
  void setIntegerPositioning(bool value);

 signals:
  void integerPositioningChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  bool m_integerPositioning = false;
};

// Moves the item to the whole pixel nearest to its position, when it is not
// on one already.
void SnapToWholePixels(QQuickItem& item);
