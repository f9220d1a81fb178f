#pragma once

// The application's top-level window: the main view as its central widget,
// the menus, and the close button, which asks the application whether it may
// quit now (not while a firmware update or an upload must finish).

#include <QMainWindow>

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(QWidget* parent, bool proMode);

  bool ProMode() const { return m_proMode; }

 signals:
  // Touch-pad gestures, relayed to the QML root.
  void swipeGesture(int horizontal, int vertical, qreal angle);
  void zoomGesture(bool zoomIn, qreal scale);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool m_proMode = false;
};
