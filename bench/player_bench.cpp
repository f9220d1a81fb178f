// Frames of the player widget at 1080 x 1080, drawn into an image, against
// one QPainter::drawImage of a 1080 x 1080 picture into the same image, in
// the same run: a click-refocus frame (two blend images at scale 1, the
// crosshair), a zoomed frame while the lambda follows the pointer (scale 2,
// panned), and a cross-fade frame between the modes (three views, then the
// two refocus images as one layer at half opacity). Then the frames a shown
// player draws per second on the system clock, idle (goal 0) and with its
// spinner turning. Its own program, since the player needs a widget
// application:
//
//     build/bench/kelvo_player_bench [Google Benchmark arguments]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <memory>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_test_support.h"
#include "peer.h"
#include "util/log.h"

namespace PlayerBench {

constexpr int kSide = 1080;

QImage Picture(int seed) {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) row[x] = qRgb((x + seed) & 255, (y * 3 + seed) & 255, (x ^ y) & 255);
  }
  return image;
}

struct Bench {
  Bench() : clock(std::make_shared<PlayerTest::FakeClock>()), player(nullptr, clock) {
    player.resize(kSide, kSide);
    frame.fill(Qt::black);
    controller = std::make_shared<PlayerTest::FakeController>();
    for (int i = 0; i < 8; ++i) controller->stack.push_back({float(i), Picture(i * 31)});
    controller->depth = [](float, float) { return 7.0f; };
    controller->views.views = {{Picture(3), 1, 0, 4}, {Picture(5), 0.5f, 0, 5}, {Picture(7), 0.3f, 0, 11}};
    controller->views.imageWidth = controller->views.imageHeight = kSide;
    controller->views.overscan = 1.05f;
    player.SetImageController(controller);
    player.ShowLambda(0);
  }

  // The peer: one picture drawn into the frame.
  void Peer() {
    QPainter painter(&frame);
    painter.drawImage(0, 0, peerImage);
  }

  std::shared_ptr<PlayerTest::FakeClock> clock;
  Player player;
  std::shared_ptr<PlayerTest::FakeController> controller;
  QImage frame{kSide, kSide, QImage::Format_ARGB32_Premultiplied};
  QImage peerImage = Picture(99);
};

void BM_PlayerClickRefocusFrame(benchmark::State& state) {
  Bench b;
  Player::Private& d = b.player.d_func();
  d.clickPos = QPointF(540, 540);
  KelvoBench::Compare(
      state, 3,
      [&] {
        // Keep the lambda moving: a new click once the animation is over.
        if (!d.refocusAnimating) {
          b.controller->lambda = 0;
          b.player.startRefocus();
          b.clock->Advance(260);
        }
        b.clock->Advance(1);
        b.player.paint(b.frame);
      },
      [&] { b.Peer(); });
}
BENCHMARK(BM_PlayerClickRefocusFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayerZoomedFollowFrame(benchmark::State& state) {
  Bench b;
  Player::Private& d = b.player.d_func();
  b.player.SetScale(2);
  b.player.SetPan(0.5f, -0.3f);
  KelvoBench::Compare(
      state, 8,
      [&] {
        // A target away from the lambda, so the follower moves it each frame.
        d.followLambdaTarget = b.controller->lambda < 3.5f ? 7.0f : 0.0f;
        d.followingLambda = true;
        b.clock->Advance(16);
        b.player.paint(b.frame);
      },
      [&] { b.Peer(); });
}
BENCHMARK(BM_PlayerZoomedFollowFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlayerCrossFadeFrame(benchmark::State& state) {
  Bench b;
  b.controller->hasParallaxStack = true;
  Player::Private& d = b.player.d_func();
  b.player.SetPerspectivePosition(0.05, 0.02);
  b.player.ShowLambda(2.5f);
  d.mode = 1;
  d.modeFading = true;
  d.modeFadeStartMode = 1;
  d.modeFadeDuration = 2000;
  KelvoBench::Compare(
      state, 8,
      [&] {
        // Half-way through the fade each frame.
        d.modeFading = true;
        d.modeFadeTimer.restart();
        b.clock->Advance(1000);
        b.player.paint(b.frame);
      },
      [&] { b.Peer(); });
  state.counters["fade_progress"] = d.modeFadeProgress;
}
BENCHMARK(BM_PlayerCrossFadeFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// Paints of a shown player on the system clock over one second.
void BM_PlayerFramesPerSecond(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  struct Counter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  for (auto _ : state) {
    Player player;
    player.resize(kSide / 2, kSide / 2);
    auto controller = std::make_shared<PlayerTest::FakeController>();
    controller->stack = {{0, Picture(1)}, {1, Picture(2)}};
    player.SetImageController(controller);
    player.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    player.SetBusy(busy);
    Counter counter;
    player.installEventFilter(&counter);
    QElapsedTimer second;
    second.start();
    while (second.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["frames_per_second"] = counter.paints * 1000.0 / second.elapsed();
  }
  if (!busy) state.counters["goal_fps"] = 0;
}
BENCHMARK(BM_PlayerFramesPerSecond)->Arg(0)->Arg(1)->ArgName("busy")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace PlayerBench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetLogLevel(kLogCritical);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
