/*
 * Checks the wheel handler without any QML: events are sent to the item directly or handed over as
 * the main view's, and the batch is read back. The signal count shows where a batch begins, and
 * the sums show what it took in. The view events run inside a window with nested items, so that
 * scene and item coordinates differ.
 */
#include "pcapp/ui/mouse_wheel_handler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

// A wheel event at `position` (item or scene coordinates alike).
QWheelEvent Wheel(QPointF position, QPoint angleDelta, Qt::MouseButtons buttons = Qt::NoButton) {
  return QWheelEvent(position, position, QPoint(), angleDelta, buttons, Qt::NoModifier, Qt::NoScrollPhase, false);
}

// Takes the event by value because sendEvent needs one it can change; the accepted flag ends with
// this copy.
void Send(QQuickItem& item, QWheelEvent event) { QCoreApplication::sendEvent(&item, &event); }

TEST(MouseWheelHandlerTest, OneSignalPerBatchAndTheReadReturnsTheSums) {
  MouseWheelHandler handler;
  handler.setSize(QSizeF(100, 100));
  QSignalSpy actions(&handler, &MouseWheelHandler::wheelAction);

  Send(handler, Wheel({10, 20}, {0, 120}));
  Send(handler, Wheel({11, 21}, {0, -40}));
  Send(handler, Wheel({12, 22}, {30, 120}));
  EXPECT_EQ(actions.count(), 1);

  const QVariantMap deltas = handler.voidGetMouseWheelDeltas();
  // 120 - 40 + 120 = 200: opposite turns cancel out within a batch.
  EXPECT_EQ(deltas.value("deltaV").toInt(), 200);
  EXPECT_EQ(deltas.value("deltaH").toInt(), 30);
  EXPECT_DOUBLE_EQ(deltas.value("mouseX").toDouble(), 12);
  EXPECT_DOUBLE_EQ(deltas.value("mouseY").toDouble(), 22);

  // Read: the sums start again, the position stays, the next event signals.
  const QVariantMap empty = handler.voidGetMouseWheelDeltas();
  EXPECT_EQ(empty.value("deltaV").toInt(), 0);
  EXPECT_EQ(empty.value("deltaH").toInt(), 0);
  EXPECT_DOUBLE_EQ(empty.value("mouseX").toDouble(), 12);
  Send(handler, Wheel({1, 2}, {0, -120}));
  EXPECT_EQ(actions.count(), 2);

  // clear() drops the batch unread; the next event starts a new one.
  handler.clear();
  EXPECT_EQ(handler.voidGetMouseWheelDeltas().value("deltaV").toInt(), 0);
  Send(handler, Wheel({1, 2}, {0, 60}));
  EXPECT_EQ(actions.count(), 3);
  EXPECT_EQ(handler.voidGetMouseWheelDeltas().value("deltaV").toInt(), 60);
}

TEST(MouseWheelHandlerTest, AWheelTurnedWhileAButtonIsHeldChangesNothing) {
  MouseWheelHandler handler;
  handler.setSize(QSizeF(100, 100));
  QSignalSpy actions(&handler, &MouseWheelHandler::wheelAction);
  // Kept in a variable and sent without Send(), since the accepted flag is checked afterwards.
  QWheelEvent event = Wheel({10, 10}, {0, 120}, Qt::LeftButton);
  QCoreApplication::sendEvent(&handler, &event);
  EXPECT_FALSE(event.isAccepted());
  EXPECT_EQ(actions.count(), 0);
  const QVariantMap deltas = handler.voidGetMouseWheelDeltas();
  EXPECT_EQ(deltas.value("deltaV").toInt(), 0);
  // The position is still 0 and not 10, so the refused event did not even move the pointer's last
  // place.
  EXPECT_DOUBLE_EQ(deltas.value("mouseX").toDouble(), 0);
}

TEST(MouseWheelHandlerTest, ViewEventsCountOnlyInsideAnEnabledHandler) {
  QQuickWindow window;
  window.resize(300, 200);
  QQuickItem offset(window.contentItem());
  offset.setPosition({20, 10});
  MouseWheelHandler handler(&offset);
  handler.setPosition({30, 30});  // the handler covers scene (50, 40) .. (150, 100)
  handler.setSize(QSizeF(100, 60));

  struct Case {
    QPointF scene;
    bool taken;
  };
  // The left and top edges belong to the handler, the right (150) and bottom (100) ones do not;
  // the half pixels lie just to either side.
  const Case cases[] = {
      {{50, 40}, true},     {{149.5, 99.5}, true}, {{150, 70}, false}, {{100, 100}, false},
      {{49.5, 70}, false},  {{100, 39.5}, false},  {{0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene.x() << ", " << c.scene.y());
    QWheelEvent event = Wheel(c.scene, {0, 120});
    EXPECT_EQ(handler.HandleViewWheelEvent(c.scene, &event), c.taken);
    // Each read also empties the batch, so every case starts from 0.
    const QVariantMap deltas = handler.voidGetMouseWheelDeltas();
    EXPECT_EQ(deltas.value("deltaV").toInt(), c.taken ? 120 : 0);
    if (c.taken) {
      // The handler's origin in the scene is its parent's place plus its own: 20 + 30 = 50 and 10
      // + 30 = 40.
      EXPECT_DOUBLE_EQ(deltas.value("mouseX").toDouble(), c.scene.x() - 50);
      EXPECT_DOUBLE_EQ(deltas.value("mouseY").toDouble(), c.scene.y() - 40);
    }
  }

  handler.setEnabled(false);
  // Scene (60, 50) is (10, 10) in the item, well inside, so only the disabled state can refuse it.
  QWheelEvent event = Wheel({60, 50}, {0, 120});
  EXPECT_FALSE(handler.HandleViewWheelEvent({60, 50}, &event));
  EXPECT_EQ(handler.voidGetMouseWheelDeltas().value("deltaV").toInt(), 0);
}

}  // namespace
