// A click to the refocused picture on view: the player widget of the picture
// view, shown at the view's 740 x 740 (a 1400 x 900 window) on the system
// clock, with a real class-1 image controller opened as the picture viewer
// opens it (stack-only refocus) on a test-camera picture with stored stacks
// (stored_stack_pictures.h), its stacks and depth map loaded. Each iteration
// clicks (press, release) alternately on the near and the far plane and
// times from the release to the end of the first paint that shows the blend
// of the target lambda. By design that takes 1300 ms (the 300 ms click timer,
// then the 250 ms delay and 750 ms ease of the refocus); the goal is an
// excess over it of at most two display frame periods, the period being the
// median interval between the paints of the same animations. Beside it, the
// controller's own share of a click timed alone: GetLambdaAt plus
// GetRefocusBlend, the calls the click and each frame make.
//
// Counters: latency_ms, excess_ms, frame_ms, excess_frames (excess over the
// frame period), goal_frames, lookup_blend_us; to_first_frame_ms (the release
// to the first frame of the refocus, 300 ms by design), paint_ms (a frame's
// paint during the refocus) and last_paint_ms (the paint of the frame that
// shows the target, which also hands the lambda to the controller) say where
// an excess lies. Medians; the machine may be
// shared.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "lfe/lfp/refocus_stack.h"
#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/lfe_types.h"
#include "peer.h"
#include "stored_stack_pictures.h"

namespace ClickRefocusBench {

using Clock = std::chrono::steady_clock;

constexpr int kViewSide = 740;
constexpr double kDesignedMs = 1300;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The player with a hook after each paint.
class TimedPlayer : public Player {
 public:
  std::function<void()> afterPaint;
  double lastPaintMs = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto start = std::chrono::steady_clock::now();
    Player::paintEvent(event);
    lastPaintMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (afterPaint) afterPaint();
  }
};

void Settle(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_ClickToRefocusedFrame(benchmark::State& state) {
  RegisterLfeMetaTypes();
  KelvoBench::StoredStackPictures& s = KelvoBench::PicturesWithStoredStacks(1);
  const auto manager = KelvoBench::MakeBenchManager(4);
  TimedPlayer player;
  KelvoBench::BenchApplication application;
  application.player = &player;
  auto controller = std::make_shared<ImageControllerPeer>(manager, s.pictures.front(), 1, application.Borrowed());
  bool loaded = false;
  QObject::connect(controller.get(), &ImageController::HighQualityStackLoadCompleted, [&loaded] { loaded = true; });
  player.resize(kViewSide, kViewSide);
  player.SetImageController(std::shared_ptr<IPlayerImageSource>(controller));
  controller->SetOutputSize(1080, 1080);
  controller->SetRefocusType(2);
  controller->SetHighQualityRefocus(false);
  controller->SetLambda(s.pictures.front()->GetLambda());
  controller->SetDisplayMode(1);
  KelvoBench::WaitForEventsUntil([&] { return loaded && controller->depth; });
  player.show();
  player.ShowStaticImage(false);
  Settle(300);

  Player::Private& d = player.d_func();
  bool measuring = false;
  bool animating = false;
  Clock::time_point released;
  Clock::time_point shown;
  Clock::time_point lastPaint;
  Clock::time_point started;
  std::vector<double> latencies;
  std::vector<double> untilStart;
  std::vector<double> paints;
  std::vector<double> lastPaints;
  std::vector<double> periods;
  player.afterPaint = [&] {
    if (!measuring) return;
    const auto now = Clock::now();
    if (animating) periods.push_back(Ms(lastPaint, now));
    lastPaint = now;
    if (animating) paints.push_back(player.lastPaintMs);
    if (d.refocusAnimating) {
      if (!animating) started = now;
      animating = true;
    } else if (animating) {
      paints.pop_back();
      lastPaints.push_back(player.lastPaintMs);
      shown = now;
      measuring = false;
    }
  };
  int click = 0;
  for (auto _ : state) {
    // Near plane on the left, far plane on the right.
    const QPoint at(click++ % 2 == 0 ? kViewSide / 4 : 3 * kViewSide / 4, kViewSide / 2);
    QTest::mousePress(&player, Qt::LeftButton, Qt::NoModifier, at);
    animating = false;
    measuring = true;
    released = Clock::now();
    QTest::mouseRelease(&player, Qt::LeftButton, Qt::NoModifier, at);
    // A refused click (a busy or scrimmed player) would never refocus.
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(5000);
    KelvoBench::WaitForEventsUntil([&] { return !measuring || late; });
    if (measuring) {
      state.SkipWithError("the click did not refocus");
      break;
    }
    const double latency = Ms(released, shown);
    latencies.push_back(latency);
    untilStart.push_back(Ms(released, started));
    state.SetIterationTime(latency / 1e3);
    // Past the double-click interval before the next click.
    Settle(500);
  }
  // The controller's calls alone: the depth under the click and the blend.
  std::vector<double> lookups;
  RefocusBlendList blend;
  for (int i = 0; i < 200; ++i) {
    const float x = i % 2 == 0 ? -0.25f : 0.25f;
    const auto t0 = Clock::now();
    const float lambda = controller->GetLambdaAt(x, 0.0f);
    blend.entries.clear();
    controller->GetRefocusBlend(lambda, blend);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(blend.entries.data());
    lookups.push_back(Ms(t0, t1) * 1e3);
  }
  const double latency = KelvoBench::Median(latencies);
  const double frame = KelvoBench::Median(periods);
  state.counters["latency_ms"] = latency;
  state.counters["excess_ms"] = latency - kDesignedMs;
  state.counters["frame_ms"] = frame;
  state.counters["excess_frames"] = frame > 0 ? (latency - kDesignedMs) / frame : 0;
  state.counters["goal_frames"] = 2;
  state.counters["to_first_frame_ms"] = KelvoBench::Median(untilStart);
  state.counters["paint_ms"] = KelvoBench::Median(paints);
  state.counters["last_paint_ms"] = KelvoBench::Median(lastPaints);
  state.counters["lookup_blend_us"] = KelvoBench::Median(lookups);
  player.SetImageController(nullptr);
  application.player = nullptr;
  controller->CancelTasks();
  controller.reset();
  KelvoBench::WaitForEventsUntil([&] { return manager->State().tasks == 0; });
}
BENCHMARK(BM_ClickToRefocusedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace ClickRefocusBench
