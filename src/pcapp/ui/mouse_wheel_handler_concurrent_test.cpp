#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QWheelEvent>

#include "pcapp/ui/mouse_wheel_handler.h"

namespace {

// Wheel input and the reads of QML meet at the handler's lock: whatever the
// interleaving, every unit turned is read exactly once.
TEST(MouseWheelHandlerConcurrentTest, EveryWheelUnitIsReadOnce) {
  MouseWheelHandler handler;
  handler.setSize(QSizeF(100, 100));
  constexpr int kThreads = 4;
  constexpr int kEvents = 2000;
  // One event, read by every thread (its device is made on this thread).
  QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(1, 3), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEvents; ++i) handler.HandleViewWheelEvent(QPointF(5, 5), &event);
      --running;
    });
  }
  long long vertical = 0;
  long long horizontal = 0;
  while (running.load() > 0) {
    const QVariantMap deltas = handler.voidGetMouseWheelDeltas();
    vertical += deltas.value("deltaV").toInt();
    horizontal += deltas.value("deltaH").toInt();
  }
  for (std::thread& thread : threads) thread.join();
  const QVariantMap rest = handler.voidGetMouseWheelDeltas();
  vertical += rest.value("deltaV").toInt();
  horizontal += rest.value("deltaH").toInt();
  EXPECT_EQ(vertical, 3LL * kThreads * kEvents);
  EXPECT_EQ(horizontal, 1LL * kThreads * kEvents);
}

}  // namespace
