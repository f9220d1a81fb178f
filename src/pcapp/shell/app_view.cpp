/*
 * Shows a QML scene in a widget, measures the view's own paint rate and offers wheel events to the
 * controller before the scene; a free function decides which keys a text item keeps from the
 * shortcuts. A paint passes through CountFrame, which reads Now and reports through
 * fpsInfoUpdated, and then on to the base class. Now needs a clock, so SetFpsCounter makes the
 * timer before it raises the flag that lets paints be counted.
 */
#include "pcapp/shell/app_view.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <cstdio>

#include "pcapp/shell/app_controller.h"
#include "pcapp/ui/qml_module.h"

void KeepPlainKeysInTextFields(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride || event->isAccepted()) return;
  const auto* item = qobject_cast<QQuickItem*>(receiver);
  if (!item || !item->flags().testFlag(QQuickItem::ItemAcceptsInputMethod)) return;
  const auto* key = static_cast<const QKeyEvent*>(event);
  constexpr Qt::KeyboardModifiers kCommand = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  // Shift is not among these, so capital letters still count as typing.
  if (key->modifiers() & kCommand) return;
  // Keys that type or edit text; Escape, Tab and function keys stay
  // shortcuts.
  const bool typing = !key->text().isEmpty() && key->text().at(0).isPrint();
  // The text of these keys is a control character or empty, which the printable test rejects, so
  // they are recognised by key code.
  const bool editing = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Backspace ||
                       key->key() == Qt::Key_Delete;
  if (typing || editing) event->accept();
}

namespace {

// Shared by every view: the time of the last report and the frames since.
struct FrameCount {
  bool started = false;
  qint64 lastReport = 0;
  int frames = 0;
};

FrameCount& Frames() {
  static FrameCount count;
  return count;
}

}  // namespace

AppView::AppView(QWidget* parent) : QQuickWidget(parent), m_controller(AppController::Instance()) {
  const QColor background = BackgroundColor();
  setClearColor(background);
  setStyleSheet("background:" + background.name(QColor::HexRgb));
  setAutoFillBackground(false);
  AddKelvoQmlImportPath(*engine());
}

AppView::~AppView() { SetFpsCounter(false); }

QColor AppView::BackgroundColor() { return QColor(0x1B, 0x1B, 0x1B); }

void AppView::ReportFirstFrame() {
  // connect returns its handle only after the lambda has been built, so both share a heap slot
  // that is filled afterwards; disconnecting through it keeps the output to one line.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(
      quickWindow(), &QQuickWindow::afterRendering, this,
      [connection] {
        QObject::disconnect(*connection);
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
      },
      Qt::DirectConnection);
}

void AppView::SetFpsCounter(bool on) {
  if (on == m_fpsCounterOn) return;
  if (on) {
    m_frameTimer = std::make_unique<QElapsedTimer>();
    m_frameTimer->start();
    m_fpsCounterOn = true;
    // The last report was measured on a timer that is gone: the next counted
    // frame starts a new measurement.
    Frames() = FrameCount();
    emit fpsInfoUpdated(true, 0);
  } else {
    m_frameTimer.reset();
    m_fpsCounterOn = false;
    emit fpsInfoUpdated(false, 0);
  }
}

qint64 AppView::Now() const { return m_testClock ? m_testClock() : m_frameTimer->elapsed(); }

void AppView::CountFrame() {
  FrameCount& count = Frames();
  const qint64 now = Now();
  if (!count.started) {
    count.started = true;
    count.lastReport = now;
  }
  const qint64 elapsed = now - count.lastReport;
  // A frame at exactly 100 ms is still counted; the first later one closes the interval without
  // being counted. 30 frames, then one at 120 ms, give 30 * 1000 / 120 = 250.
  if (elapsed <= 100) {
    ++count.frames;
    return;
  }
  // An interval with no counted frame restarts silently instead of reporting 0.
  if (count.frames > 0)
    emit fpsInfoUpdated(true, static_cast<int>(count.frames * 1000.0 / static_cast<double>(elapsed)));
  count.lastReport = now;
  count.frames = 0;
}

void AppView::paintEvent(QPaintEvent* event) {
  if (m_fpsCounterOn) CountFrame();
  QQuickWidget::paintEvent(event);
}

void AppView::wheelEvent(QWheelEvent* event) {
  // The widget's coordinates are the scene's: the root fills the view.
  if (m_controller && m_controller->HandleEventViewWheelEvent(event->position(), event)) {
    event->accept();
    return;
  }
  QQuickWidget::wheelEvent(event);
}
