#pragma once

// The main view: the QML scene of the main window, drawn on the dark
// background of the whole interface. The library-selection view is one too.
//
// Its frame counter, switched by the application's toggleFpsCounter, counts
// the view's own paint events in a state shared by all views and reports the
// frames per second about every 100 ms through fpsInfoUpdated; while it is
// off nothing is measured. Wheel events go to the application object first,
// so a registered wheel handler can scroll the library view wherever the
// pointer is. GUI thread only.

#include <QColor>
#include <QElapsedTimer>
#include <QQuickWidget>
#include <functional>
#include <memory>

class AppController;
class QEvent;

// A text field of any view that has the focus keeps the plain keys that type
// or edit text even where they are also menu shortcuts (Space, Return,
// Backspace, letters): the text items claim most of them themselves but not
// all (Return in a one-line field). Called with every shortcut check after
// the item saw it.
void KeepPlainKeysInTextFields(QObject* receiver, QEvent* event);

class AppView : public QQuickWidget {
  Q_OBJECT

 public:
  explicit AppView(QWidget* parent = nullptr);
  // Switches the frame counter off first (reporting it), then goes.
  ~AppView() override;

  // "#1B1B1B", behind everything the QML leaves uncovered.
  static QColor BackgroundColor();

  // Writes one line "first frame" to standard output once the scene has been
  // drawn for the first time: for measuring the start-up from outside.
  void ReportFirstFrame();

  // Whether the picture view asked for minimal updates. The scene graph
  // redraws only what changed in any case, so this changes nothing drawn.
  void SetMinimalUpdates(bool minimal) { m_minimalUpdates = minimal; }
  bool MinimalUpdates() const { return m_minimalUpdates; }

  // On: a new timer, and fpsInfoUpdated(true, 0) at once. Off: the timer goes,
  // and fpsInfoUpdated(false, 0). Asking for the state it has does nothing.
  void SetFpsCounter(bool on);
  bool FpsCounterOn() const { return m_fpsCounterOn; }
  // The milliseconds the counter measures with (for tests); the default is a
  // timer started when the counter is switched on.
  void SetClockForTesting(std::function<qint64()> clock) { m_testClock = std::move(clock); }

 signals:
  // The frame counter's state and frames per second.
  void fpsInfoUpdated(bool on, int fps);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  qint64 Now() const;
  void CountFrame();

  bool m_fpsCounterOn = false;
  std::unique_ptr<QElapsedTimer> m_frameTimer;
  AppController* m_controller = nullptr;
  bool m_minimalUpdates = false;
  std::function<qint64()> m_testClock;
};
