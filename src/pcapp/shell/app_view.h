#pragma once

// The main view: the QML scene of the main window, drawn on the dark
// background of the whole interface. The library-selection view is one too.

#include <QColor>
#include <QQuickWidget>

class AppView : public QQuickWidget {
  Q_OBJECT

 public:
  explicit AppView(QWidget* parent = nullptr);

  // "#1B1B1B", behind everything the QML leaves uncovered.
  static QColor BackgroundColor();

  // Writes one line "first frame" to standard output once the scene has been
  // drawn for the first time: for measuring the start-up from outside.
  void ReportFirstFrame();

  // Whether the picture view asked for minimal updates. The scene graph
  // redraws only what changed in any case, so this changes nothing drawn.
  void SetMinimalUpdates(bool minimal) { m_minimalUpdates = minimal; }
  bool MinimalUpdates() const { return m_minimalUpdates; }

 signals:
  // The frame counter's state and frames per second.
  void fpsInfoUpdated(bool on, int fps);

 private:
  bool m_minimalUpdates = false;
};
