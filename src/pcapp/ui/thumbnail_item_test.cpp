#include "pcapp/ui/thumbnail_item.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <memory>
#include <vector>

#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/thumbnail_test_support.h"

namespace {

constexpr QRgb kBackground = 0xffff00ffu;
constexpr QRgb kRed = 0xffff0000u;
constexpr QRgb kGreen = 0xff00ff00u;
constexpr QRgb kBlue = 0xff0000ffu;
constexpr QRgb kWhite = 0xffffffffu;

// Serves "quad" (red, green / blue, white quadrants), "solid-RRGGBB", and
// "gated-..." which waits for Open() first. Records the ids in the order the
// loads began.
class TestProvider : public QQuickImageProvider {
 public:
  TestProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize*, const QSize& requested) override {
    {
      QMutexLocker lock(&mutex);
      ids.push_back(id);
      sizes.push_back(requested);
    }
    QString name = id;
    if (name.startsWith("gated-")) {
      gate.acquire();
      name = name.mid(6);
    }
    const QSize size = requested.isValid() && !requested.isEmpty() ? requested : QSize(200, 200);
    QImage image(size, QImage::Format_RGB32);
    if (name.startsWith("quad")) {
      const int w = size.width() / 2;
      const int h = size.height() / 2;
      image.fill(kWhite);
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
          if (x < w || y < h) image.setPixel(x, y, x < w ? (y < h ? kRed : kBlue) : kGreen);
    } else if (name.startsWith("solid-")) {
      image.fill(QColor("#" + name.mid(6, 6)));
    } else {
      return {};
    }
    return image;
  }
  void Open(int n = 1) { gate.release(n); }
  std::vector<QString> Ids() {
    QMutexLocker lock(&mutex);
    return ids;
  }

  QSemaphore gate;
  QMutex mutex;
  std::vector<QString> ids;
  std::vector<QSize> sizes;
};

// A window on the software scene graph with thumbnails of size 94 (100 x 100
// items) at (10, 10) on a magenta background.
class ThumbnailItemTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoQmlModule();
    AddKelvoQmlImportPath(engine);
    provider = new TestProvider;
    engine.addImageProvider("test", provider);
    window.resize(140, 140);
    window.setColor(QColor::fromRgba(kBackground));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override {
    provider->Open(100);
    items.clear();
  }

  ThumbnailItem* Make(const QString& properties) {
    QQmlComponent component(&engine);
    component.setData(("import QtQuick\nimport com.kelvo.qml\nThumbnailItem { x: 10; y: 10; width: 100; height: 100; size: 94; " +
                       properties + " }")
                          .toUtf8(),
                      QUrl());
    auto* item = qobject_cast<ThumbnailItem*>(component.create());
    EXPECT_TRUE(item) << component.errorString().toStdString();
    if (!item) return nullptr;
    item->setParentItem(window.contentItem());
    items.emplace_back(item);
    return item;
  }

  QImage Grab() { return window.grabWindow().convertToFormat(QImage::Format_RGB32); }
  // A pixel of the window in the item's coordinates (the item is at 10, 10).
  static QRgb At(const QImage& image, int x, int y) { return image.pixel(10 + x, 10 + y); }

  QQmlEngine engine;
  QQuickWindow window;
  TestProvider* provider = nullptr;
  std::vector<std::unique_ptr<ThumbnailItem>> items;
};

bool Near(QRgb a, QRgb b, int tolerance = 8) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(ThumbnailItemTest, ThePictureFillsItsSquareAndTheFrameReachesTwoPixelsPast) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"; showBorder: true");
  ASSERT_TRUE(item);
  ASSERT_EQ(item->status(), ThumbnailItem::Ready);
  const QImage normal = Grab();
  // The picture: (3, 3) to (96, 96).
  EXPECT_EQ(At(normal, 3, 3), kRed);
  EXPECT_EQ(At(normal, 96, 96), kRed);
  EXPECT_NE(At(normal, 2, 50), kRed);
  EXPECT_NE(At(normal, 97, 50), kRed);
  // The 104 x 104 frame composite at (-2, -2): from -2 to 101.
  for (const int at : {-2, 101}) {
    EXPECT_NE(At(normal, at, at), kBackground) << at;
    EXPECT_NE(At(normal, at, 50), kBackground) << at;
  }
  for (const int at : {-3, 102}) EXPECT_EQ(At(normal, at, 50), kBackground) << at;

  item->setSelected(true);
  const QImage selected = Grab();
  EXPECT_NE(At(selected, -2, -2), At(normal, -2, -2));
  EXPECT_EQ(At(selected, 50, 50), kRed);

  // Without the border nothing is drawn outside the picture's square.
  item->setShowBorder(false);
  EXPECT_EQ(At(Grab(), 0, 50), kBackground);
}

TEST_F(ThumbnailItemTest, TurnsRotateThePictureInTheNegativeDirection) {
  ThumbnailItem* item = Make("source: \"image://test/quad\"");
  ASSERT_TRUE(item);
  struct Case {
    int turns;
    QRgb topLeft, topRight, bottomLeft, bottomRight;
  };
  const std::vector<Case> cases = {
      {0, kRed, kGreen, kBlue, kWhite},
      {1, kGreen, kWhite, kRed, kBlue},  // a quarter turn counter-clockwise on screen
      {2, kWhite, kBlue, kGreen, kRed},
      {3, kBlue, kRed, kWhite, kGreen},
      {4, kRed, kGreen, kBlue, kWhite},
      {-1, kBlue, kRed, kWhite, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    item->setDefaultTurns(c.turns);
    const QImage image = Grab();
    EXPECT_EQ(At(image, 25, 25), c.topLeft);
    EXPECT_EQ(At(image, 75, 25), c.topRight);
    EXPECT_EQ(At(image, 25, 75), c.bottomLeft);
    EXPECT_EQ(At(image, 75, 75), c.bottomRight);
  }
}

TEST_F(ThumbnailItemTest, ProgressShowsItsSpriteFrameAndCompletionTheSpinner) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"; busy: true; progress: 0.5");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->progressFrameOffset(), 440);
  EXPECT_FALSE(item->progressComplete());
  const QImage sprite(":/images/progress_spinner_small.png");
  // Frame 10, drawn at its own size in the middle; its half-transparent
  // outline blends with the picture, so only its opaque pixels are compared.
  const QImage frame10 = sprite.copy(0, 440, 44, 44).convertToFormat(QImage::Format_ARGB32);
  const auto matches = [&](const QImage& shown) {
    int opaque = 0;
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 44; ++x) {
        const QRgb want = frame10.pixel(x, y);
        if (qAlpha(want) != 255) continue;
        ++opaque;
        if (shown.pixel(x, y) != want) return false;
      }
    return opaque > 44 * 30;
  };
  EXPECT_TRUE(matches(Grab().copy(10 + 28, 10 + 28, 44, 44)));
  EXPECT_FALSE(matches(Grab().copy(10 + 27, 10 + 28, 44, 44)));

  item->setProgress(1.0);
  EXPECT_TRUE(item->progressComplete());
  EXPECT_FALSE(matches(Grab().copy(10 + 28, 10 + 28, 44, 44)));
  item->setProgress(0.95);
  EXPECT_FALSE(item->progressComplete());
  EXPECT_EQ(item->progressFrameOffset(), 44 * 19);

  // Not busy: no sprite, the picture only.
  item->setBusy(false);
  EXPECT_EQ(At(Grab(), 50, 50), kRed);
}

TEST_F(ThumbnailItemTest, BadgesScaleAndMoveWithTheOverlayScale) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"; star: true; showParallaxIcon: true");
  ASSERT_TRUE(item);
  // The badges are transparent round their mark: each rectangle is told by
  // its middle (the mark's colour) and the picture just outside its sides.
  const QRgb starBase = QImage(":/images/thumbnail_starred_icon.png").pixel(14, 14);
  const QRgb parallaxBase = QImage(":/images/thumbnail_parallax_icon.png").pixel(14, 14);
  struct Case {
    double scale;
    QRect star;
    QRect parallax;
  };
  const std::vector<Case> cases = {
      {0.5, QRect(5, 5, 16, 16), QRect(78, 5, 16, 16)},
      {1.0, QRect(8, 8, 30, 30), QRect(62, 8, 30, 30)},
      {1.2, QRect(9, 9, 30, 30), QRect(61, 9, 30, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    item->setOverlayScale(c.scale);
    const QImage image = Grab();
    for (const auto& [rect, base] : {std::pair{c.star, starBase}, std::pair{c.parallax, parallaxBase}}) {
      const QPoint mid = rect.center();
      EXPECT_TRUE(Near(At(image, mid.x(), mid.y()), base)) << rect.left();
      EXPECT_NE(At(image, rect.left(), mid.y()), kRed) << rect.left();
      EXPECT_NE(At(image, rect.right(), mid.y()), kRed) << rect.right();
      EXPECT_EQ(At(image, rect.left() - 1, mid.y()), kRed);
      EXPECT_EQ(At(image, rect.right() + 1, mid.y()), kRed);
    }
  }
  // Switched off by the settings: no star; the parallax badge stays while
  // the depth indicator shows.
  item->setOverlayScale(1.0);
  item->setShowStarIcon(false);
  item->setShowPSIcon(false);
  QImage image = Grab();
  EXPECT_EQ(At(image, 22, 22), kRed);
  EXPECT_EQ(At(image, 76, 22), kRed);
  item->setDepthOpacity(0.5);
  image = Grab();
  EXPECT_TRUE(Near(At(image, 76, 22), parallaxBase));
}

TEST_F(ThumbnailItemTest, TheCompletionRingGrowsAsItFades) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"; busy: true");
  ASSERT_TRUE(item);
  item->setProgress(1.0);
  item->setBusy(false);
  ASSERT_TRUE(item->progressComplete());
  // The leftmost pixel of the centre row that is not the picture.
  const auto ringLeft = [&] {
    const QImage image = Grab();
    for (int x = 3; x < 50; ++x)
      if (At(image, x, 50) != kRed) return x;
    return -1;
  };
  EXPECT_EQ(ringLeft(), 28);  // 44 wide in the middle of 100
  item->setProgressCompleteOpacity(0.5);
  EXPECT_EQ(ringLeft(), 22);  // grown by 12
  item->setOverlayScale(0.5);
  EXPECT_EQ(ringLeft(), 25);  // 6.25 -> 6
  // Faded out: the last paint ends the ring.
  item->setProgressCompleteOpacity(0);
  Grab();
  EXPECT_FALSE(item->progressComplete());
  EXPECT_EQ(ringLeft(), -1);
}

// With animated changes each faded value moves to its new value over its
// own time (none while the item is made); the animation goes when it ends.
TEST_F(ThumbnailItemTest, AnimatedChangesFadeOverTheirTimesAndLeaveNoAnimationBehind) {
  struct Case {
    const char* property;
    qreal to;
    int heldMs;  // still at the start value this long
    int doneMs;  // at the new value after this long
  };
  const Case cases[] = {
      {"scrimOpacity", 0.7, 0, 200}, {"depthOpacity", 1, 0, 150}, {"progressCompleteOpacity", 0, 220, 500},
      {"hoverZoom", 5, 0, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    ThumbnailItem* item = Make("animateChanges: true; progressCompleteOpacity: 1");
    ASSERT_TRUE(item);
    const qreal from = item->property(c.property).toReal();
    QElapsedTimer clock;
    clock.start();
    item->setProperty(c.property, c.to);
    EXPECT_EQ(item->property(c.property).toReal(), from);
    EXPECT_EQ(item->findChildren<QAbstractAnimation*>().size(), 1);
    if (c.heldMs > 0) {
      QTest::qWait(c.heldMs - 60);
      if (clock.elapsed() < c.heldMs) EXPECT_EQ(item->property(c.property).toReal(), from);
    }
    QTest::qWait(c.doneMs - static_cast<int>(clock.elapsed()) + 100);
    EXPECT_EQ(item->property(c.property).toReal(), c.to);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(item->findChildren<QAbstractAnimation*>().empty());
  }
  // The scrim changes at once while animateScrim is off, like any value of
  // an item without animated changes.
  ThumbnailItem* item = Make("animateChanges: true; animateScrim: false");
  item->setScrimOpacity(0.7);
  EXPECT_EQ(item->scrimOpacity(), 0.7);
  ThumbnailItem* plain = Make("");
  plain->setDepthOpacity(1);
  EXPECT_EQ(plain->depthOpacity(), 1);
}

TEST_F(ThumbnailItemTest, ABrokenPictureShowsItsMarkAndNoDepthIndicator) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"; pictureDepthType: 2; depthOpacity: 1");
  ASSERT_TRUE(item);
  QImage image = Grab();
  // The depth indicator: a scrim over (2, 2) to (97, 97) and the icon.
  EXPECT_NE(At(image, 5, 5), kRed);
  const QRgb depthBase = QImage(":/images/thumbnail_depthIndicator_2.png").pixel(20, 20);
  EXPECT_TRUE(Near(At(image, 50, 50), depthBase));

  item->setBroken(true);
  image = Grab();
  EXPECT_EQ(At(image, 5, 5), kRed);
  const QImage mark = QImage(":/images/exclamation_mark_icon.png").scaled(40, 40).convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(Near(At(image, 50, 50), mark.pixel(20, 20)));
  EXPECT_TRUE(Near(At(image, 50, 40), mark.pixel(20, 10)));
  EXPECT_EQ(At(image, 29, 50), kRed);
  EXPECT_EQ(At(image, 70, 50), kRed);
}

TEST_F(ThumbnailItemTest, TheOldImageStaysWhileANewSourceSizeLoads) {
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered);
    ThumbnailItem* item = Make(QString("asynchronous: true; bufferSrcSizeChanges: %1; "
                                       "source: \"image://test/gated-solid-ff0000\"; sourceSize: Qt.size(24, 24)")
                                   .arg(buffered ? "true" : "false"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status(), ThumbnailItem::Loading);
    provider->Open();
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return item->status() == ThumbnailItem::Ready; }));
    EXPECT_EQ(item->sourceSize(), QSize(24, 24));
    EXPECT_EQ(At(Grab(), 50, 50), kRed);
    // Loaded at the off-screen size: a texture of that resolution.
    EXPECT_EQ(item->CanvasTextureSize(), QSize(27, 27));  // 104 x 24 / 94

    item->setSource(QUrl("image://test/gated-solid-0000ff"));
    item->RequestSourceSize(96, true);
    EXPECT_EQ(item->status(), ThumbnailItem::Loading);
    EXPECT_EQ(item->buffering(), buffered);
    const QRgb during = At(Grab(), 50, 50);
    if (buffered) {
      EXPECT_EQ(during, kRed);
    } else {
      EXPECT_NE(during, kRed);  // the placeholder logo
    }
    provider->Open(2);  // the red load given up may have begun and be waiting too
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return item->status() == ThumbnailItem::Ready; }));
    EXPECT_FALSE(item->buffering());
    EXPECT_EQ(At(Grab(), 50, 50), kBlue);
    EXPECT_EQ(item->CanvasTextureSize(), QSize(104, 104));
    EXPECT_EQ(provider->sizes.back(), QSize(96, 96));
    items.clear();
    provider->gate.tryAcquire(provider->gate.available());
  }
}

// Loads wait for a free loading thread; boosted ones (the rows on screen)
// go first, and a boost moves a load that has not started.
TEST_F(ThumbnailItemTest, BoostedLoadsStartFirst) {
  const int threads = ThumbnailItem::LoadThreadCount();
  for (int i = 0; i < threads; ++i) ASSERT_TRUE(Make(QString("asynchronous: true; source: \"image://test/gated-solid-%1\"").arg(i, 6, 10, QChar('0'))));
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return static_cast<int>(provider->Ids().size()) == threads; }));

  std::vector<ThumbnailItem*> waiting;
  for (const char* name : {"a", "b", "c", "d"}) {
    ThumbnailItem* item = Make("asynchronous: true");
    item->setSource(QUrl(QString("image://test/solid-ffffff#") + name));
    waiting.push_back(item);
  }
  ThumbnailItem* boosted = Make("asynchronous: true");
  boosted->setSource(QUrl("image://test/solid-ffffff#e"));
  boosted->RequestSourceSize(96, true);  // a new load, boosted
  waiting[2]->Boost();                   // c, already waiting
  // One load thread is freed; the others stay held, so the five queued
  // loads start one after another in the queue's order.
  provider->Open(1);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return static_cast<int>(provider->Ids().size()) == threads + 5; }));
  const std::vector<QString> ids = provider->Ids();
  provider->Open(threads - 1);
  const std::vector<QString> order(ids.begin() + threads, ids.end());
  // e and c first (the two boosted loads, in either order), then a, b, d.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_TRUE((order[0] == "solid-ffffff#e" && order[1] == "solid-ffffff#c") ||
              (order[0] == "solid-ffffff#c" && order[1] == "solid-ffffff#e"))
      << order[0].toStdString() << " " << order[1].toStdString();
  EXPECT_EQ(order[2], "solid-ffffff#a");
  EXPECT_EQ(order[3], "solid-ffffff#b");
  EXPECT_EQ(order[4], "solid-ffffff#d");
}

// The library's thumbnails take their source size in their completion
// handler: each picture is asked for once, at that size, never first at its
// stored size.
TEST_F(ThumbnailItemTest, APictureIsAskedForOnceAtTheSizeItsCompletionGives) {
  std::vector<ThumbnailItem*> made;
  for (int i = 0; i < 24; ++i) {
    ThumbnailItem* item = Make(QString("asynchronous: true; source: \"image://test/solid-ff0000#%1\"; "
                                       "Component.onCompleted: sourceSize = Qt.size(24, 24)")
                                   .arg(i));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status(), ThumbnailItem::Loading);
    made.push_back(item);
  }
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
    return std::all_of(made.begin(), made.end(), [](const ThumbnailItem* t) { return t->status() == ThumbnailItem::Ready; });
  }));
  QMutexLocker lock(&provider->mutex);
  EXPECT_EQ(provider->sizes, std::vector<QSize>(made.size(), QSize(24, 24)));
}

// A thumbnail released by the view manager (outside its cache window) that
// has no picture yet loads none until it is held again; one that has a
// picture loads its new size at once.
TEST_F(ThumbnailItemTest, AReleasedThumbnailWithoutAPictureLoadsNothingUntilItIsHeld) {
  ThumbnailItem* item = Make("asynchronous: true");
  ASSERT_TRUE(item);
  item->SetTextureHeld(false);
  item->setSource(QUrl("image://test/solid-00ff00"));
  item->RequestSourceSize(24, false);
  QTest::qWait(50);
  EXPECT_EQ(item->status(), ThumbnailItem::Null);
  EXPECT_TRUE(provider->Ids().empty());

  item->RequestSourceSize(96, true);
  item->SetTextureHeld(true);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return item->status() == ThumbnailItem::Ready; }));
  EXPECT_EQ(provider->Ids(), std::vector<QString>{"solid-00ff00"});
  EXPECT_EQ(item->sourceSize(), QSize(96, 96));
  EXPECT_EQ(At(Grab(), 50, 50), kGreen);

  item->SetTextureHeld(false);
  item->RequestSourceSize(24, false);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return item->status() == ThumbnailItem::Ready; }));
  EXPECT_EQ(provider->Ids().size(), 2u);
  EXPECT_EQ(item->sourceSize(), QSize(24, 24));
}

TEST_F(ThumbnailItemTest, FlagsNotifyAsDeclared) {
  ThumbnailItem* item = Make("source: \"image://test/solid-ff0000\"");
  ASSERT_TRUE(item);
  QSignalSpy star(item, &ThumbnailItem::starChanged);
  QSignalSpy layout(item, &ThumbnailItem::layoutVisibilityChanged);
  QSignalSpy enabled(item, &ThumbnailItem::enabledChanged);
  item->setStar(false);  // its current value
  item->setShowStarIcon(true);
  EXPECT_EQ(star.count(), 0);
  EXPECT_EQ(layout.count(), 0);
  item->setStar(true);
  item->setShowParallaxIcon(true);
  item->setShowPSIcon(false);
  EXPECT_EQ(star.count(), 1);
  ASSERT_EQ(layout.count(), 3);
  EXPECT_TRUE(layout.at(0).at(0).toBool());

  // "enabled" from QML is the thumbnail's own: input stays enabled.
  item->setProperty("enabled", false);
  EXPECT_FALSE(item->thumbnailEnabled());
  EXPECT_TRUE(item->isEnabled());
  item->setProperty("enabled", false);
  EXPECT_EQ(enabled.count(), 1);

  // Whole pixels when asked.
  item->setX(10.6);
  EXPECT_DOUBLE_EQ(item->x(), 10.6);
  item->setIntegerPositioning(true);
  EXPECT_DOUBLE_EQ(item->x(), 11);
  item->setPosition(QPointF(4.4, 7.5));
  EXPECT_EQ(item->position(), QPointF(4, 8));

  // Scene positions through the parent.
  EXPECT_EQ(item->getScenePos(), QPointF(4, 8));
  item->setIntegerPositioning(false);
  item->setScenePos(QPointF(20, 30));
  EXPECT_EQ(item->position(), QPointF(20, 30));
  EXPECT_EQ(item->mapFromSceneToParent(QPointF(5, 6)), QPointF(5, 6));
}

TEST_F(ThumbnailItemTest, AnUnknownProviderOrImageIsAnError) {
  ThumbnailItem* noProvider = Make("source: \"image://nothing/1\"");
  ThumbnailItem* nullImage = Make("source: \"image://test/unknown\"");
  ThumbnailItem* empty = Make("");
  ASSERT_TRUE(noProvider && nullImage && empty);
  EXPECT_EQ(noProvider->status(), ThumbnailItem::Error);
  EXPECT_EQ(nullImage->status(), ThumbnailItem::Error);
  EXPECT_EQ(empty->status(), ThumbnailItem::Null);
  // The placeholder logo shows instead.
  const QImage logo(":/images/thumb_logo.png");
  EXPECT_TRUE(Near(At(Grab(), 4, 4), logo.pixel(0, 0), 24));
}

}  // namespace
