#pragma once

// The QML spinner: a painted item showing a spinner of its own on the small
// strip. QML sizes it to sourceWidth x sourceHeight and binds active to its
// visibility; while active it is registered with its spinner, which repaints
// it on every frame step.

#include <memory>

#include <QQuickPaintedItem>

class BusySpinner;

class Spinner : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(int sourceWidth READ sourceWidth CONSTANT)
  Q_PROPERTY(int sourceHeight READ sourceHeight CONSTANT)

 public:
  explicit Spinner(QQuickItem* parent = nullptr);
  ~Spinner() override;

  int duration() const { return m_duration; }
  // Stores the milliseconds of one turn and passes them on; emits nothing.
  void setDuration(int ms);
  bool active() const { return m_active; }
  void setActive(bool active);
  int sourceWidth() const;
  int sourceHeight() const;

  void paint(QPainter* painter) override;

  BusySpinner* GetSpinner() const { return m_spinner.get(); }

 signals:
  // Declared for QML; the item emits neither sizeChanged nor durationChanged.
  void sizeChanged();
  void durationChanged();
  void activeChanged();

 public slots:
  void SlotOnResize();

 private:
  int m_duration = 1000;
  bool m_active = false;
  std::unique_ptr<BusySpinner> m_spinner;
};
