/*
 * Gives a player surroundings that the test controls: time that moves on request, pointer moves,
 * and a picture source that answers from plain fields and records what it is asked. One Step is
 * one frame: due timers fire, the player paints into an image, and the calls it posted to itself
 * are delivered. Run strings such frames together.
 */
#include "pcapp/player/player_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <algorithm>

namespace PlayerTest {

void FakeClock::Advance(qint64 ms) {
  const qint64 end = m_now + ms;
  for (;;) {
    auto next = std::min_element(m_armed.begin(), m_armed.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (next == m_armed.end() || next->second > end) break;
    PlayerTimer* timer = next->first;
    m_now = next->second;
    // Removed before firing, because Fire may arm the same timer again. Erasing afterwards would
    // lose the new deadline, which can still fall within this Advance.
    m_armed.erase(next);
    timer->Fire();
  }
  m_now = end;
}

void MoveTo(QWidget& widget, QPointF pos, Qt::MouseButtons buttons) {
  QMouseEvent event(QEvent::MouseMove, pos, widget.mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

QImage Solid(int width, int height, QRgb colour, QImage::Format format) {
  QImage image(width, height, format);
  image.fill(colour);
  return image;
}

FakeController::FakeController() = default;

// Appends two entries whose weights add up to 1: value 4 between lambdas 0 and 10 gives 0.6 and
// 0.4. On an exact match or outside the stack's range both entries are the same image, weighted 0
// and 1. An empty stack leaves blend and lambda untouched.
void FakeController::GetRefocusBlend(float value, RefocusBlendList& blend) {
  if (stack.empty()) return;
  std::vector<StackImage> sorted = stack;
  std::sort(sorted.begin(), sorted.end(), [](const StackImage& a, const StackImage& b) { return a.lambda < b.lambda; });
  size_t i = 0;
  while (i < sorted.size() && sorted[i].lambda < value) ++i;
  size_t a = i;
  float t = 1;
  if (i == sorted.size()) {
    a = i = sorted.size() - 1;
  } else if (i > 0 && value != sorted[i].lambda) {
    a = i - 1;
    t = (value - sorted[a].lambda) / (sorted[i].lambda - sorted[a].lambda);
  }
  blend.entries.push_back({sorted[a].image, 1 - t, 0});
  blend.entries.push_back({sorted[i].image, t, 0});
  blend.width = sorted[a].image.width();
  blend.height = sorted[a].image.height();
  lambda = value;
}

void FakeController::ComposeBlendedImage(const RefocusBlendList&) { ++composed; }

void FakeController::GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) {
  viewpoints.emplace_back(x, y);
  if (!hasParallaxStack) {
    record.valid = false;
    return;
  }
  // Views already in the record survive its replacement, so a caller that wants only the new ones
  // must empty the list first.
  QList<ParallaxViewEntry> kept = record.views;
  record = views;
  record.views = kept + views.views;
  record.valid = !record.views.empty();
}

float FakeController::GetLambdaAt(float x, float y) {
  depthPoints.emplace_back(x, y);
  return depth(x, y);
}

void FakeController::setLambda(float value) {
  setLambdas.push_back(value);
  lambda = value;
}

Fixture::Fixture(int width, int height)
    : clock(std::make_shared<FakeClock>()), player(std::make_unique<Player>(nullptr, clock)) {
  player->resize(width, height);
  player->show();
  frame = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
}

void Fixture::Step(qint64 ms) {
  clock->Advance(ms);
  player->paint(frame);
  // What a frame posts for after itself runs before the next, as in the
  // event loop between two frames.
  QCoreApplication::sendPostedEvents(player.get(), QEvent::MetaCall);
}

// The last frame is cut short to meet the total: 850 ms is 53 frames of 16 ms and one of 2.
void Fixture::Run(qint64 ms, qint64 frameMs) {
  for (qint64 done = 0; done < ms;) {
    const qint64 step = std::min(frameMs, ms - done);
    Step(step);
    done += step;
  }
}

std::shared_ptr<FakeController> StackController() {
  auto controller = std::make_shared<FakeController>();
  controller->stack = {{0, Solid(8, 8, qRgb(200, 0, 0))}, {10, Solid(8, 8, qRgb(0, 0, 200))}};
  return controller;
}

}  // namespace PlayerTest
