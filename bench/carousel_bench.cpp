// The carousel's move at the picture view's size (1400 x 740, nine slots of
// a twelve-picture story): one paint per tick of a 400 ms move at 60 ticks a
// second, against the display's frame period and against a peer that draws
// the same nine pictures with plain scaled pixmap draws, in the same run.
// Counters: ms_per_paint, ratio_to_frame (1 = one frame period), ratio_to_peer.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <memory>
#include <string>

#include "pcapp/library/event.h"
#include "pcapp/library/picture.h"
#include "pcapp/ui/carousel.h"

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 740;
constexpr int kTicks = 24;  // 400 ms at 60 ticks a second
constexpr double kFramePeriodMs = 1000.0 / 60.0;

// The id is the picture's number and picks the hue in steps of 40 degrees, so ids 0 to 8 differ
// and id 9 wraps round to the hue of id 0.
class ColourProvider : public QQuickImageProvider {
 public:
  ColourProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
  QPixmap requestPixmap(const QString& id, QSize*, const QSize&) override {
    QPixmap pixmap(300, 300);
    pixmap.fill(QColor::fromHsv((id.toInt() * 40) % 360, 255, 255));
    return pixmap;
  }
};

// QGuiApplication keeps references to argc and argv, so they are static like the application
// itself. The platform is read while the application is constructed, so it must be set before; the
// final 0 leaves a value already in the environment alone.
QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "kelvo_carousel_bench";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(argc, argv);
  return app;
}

void BM_CarouselMovePaintAgainstPlainDraws(benchmark::State& state) {
  App();
  QQmlEngine engine;
  // The engine takes ownership of the provider. Engine and story are declared before the carousel
  // and so are destroyed after it.
  engine.addImageProvider("colour", new ColourProvider);
  EventHandle story(new Event(nullptr));
  for (int i = 0; i < 12; ++i) new Picture(story.get(), "image://colour/" + std::to_string(i), false, 0);
  Carousel carousel;
  // An object created in C++ has no QML context of its own; this one ties the carousel to the
  // engine that holds the "colour" provider, before the pictures are set.
  QQmlEngine::setContextForObject(&carousel, engine.rootContext());
  carousel.setSize(QSizeF(kWidth, kHeight));
  carousel.setSpacing(10);
  carousel.setSidePicSizeRatio(0.3);
  carousel.setSidePicOpacity(0.15);
  carousel.setSidePicOverhang(0.3);
  carousel.setCarouselWidth(kWidth);
  carousel.setCarouselHeight(kHeight);
  carousel.setEventModel(QVariant::fromValue(static_cast<QObject*>(story.get())));
  carousel.setCurrentIndex(5);

  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  // The same 300 x 300 source size as the provider's pixmaps, so both sides scale from equal
  // input.
  QPixmap picture(300, 300);
  picture.fill(Qt::red);
  const QEasingCurve curve(QEasingCurve::InOutQuad);
  double paintMs = 0;
  double peerMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Both ends are included, which gives 25 paints; the eased offset runs from 0 through -0.5 at
    // t = 12 to -1.
    for (int t = 0; t <= kTicks; ++t) {
      carousel.LayoutAt(-curve.valueForProgress(static_cast<double>(t) / kTicks), 1.0);
      target.fill(Qt::black);
      QPainter painter(&target);
      carousel.paint(&painter);
    }
    const double carouselElapsed = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (int t = 0; t <= kTicks; ++t) {
      target.fill(Qt::black);
      QPainter painter(&target);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      for (int s = -4; s <= 4; ++s) {
        // 222 is 0.3 of 740, and the step of 232 adds the spacing of 10: s = 1 is centred on x =
        // 932 and starts at 821.
        const int side = s == 0 ? 740 : 222;
        painter.drawPixmap(QRect(700 + s * 232 - side / 2, 370 - side / 2, side, side), picture);
      }
    }
    const double peerElapsed = timer.nsecsElapsed() / 1e6;
    paintMs += carouselElapsed;
    peerMs += peerElapsed;
    // The reported time covers both loops, 50 paints; only the counters separate the carousel from
    // the peer.
    state.SetIterationTime((carouselElapsed + peerElapsed) / 1000.0);
  }
  const double paints = static_cast<double>(state.iterations()) * (kTicks + 1);
  state.counters["ms_per_paint"] = paintMs / paints;
  state.counters["ratio_to_frame"] = paintMs / paints / kFramePeriodMs;
  // Both sums cover the same number of paints, so their quotient is already the ratio per paint.
  state.counters["ratio_to_peer"] = paintMs / peerMs;
}
BENCHMARK(BM_CarouselMovePaintAgainstPlainDraws)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
