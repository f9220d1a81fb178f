/*
 * Tests the picture carousel: slot sizes, layout, click hits, moves, deletes, the starred filter,
 * the busy scrim and painting. The fixture puts a carousel over a story of stored pictures, with a
 * provider that answers thumbnails as plain colours and a host whose callbacks count how often the
 * player is hidden or shown. After Configure and a current index, a test drives the carousel and
 * reads the outcome from its slots, its signals or an image it painted. The layout numbers are
 * checked against an external Python script.
 */
#include "pcapp/ui/carousel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "pcapp/ui/viewer_host.h"

namespace {

// A square of its own colour for each picture; none for the ids listed.
class ColourProvider : public QQuickImageProvider {
 public:
  ColourProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
  QPixmap requestPixmap(const QString& id, QSize*, const QSize&) override {
    // The id is a picture's pid as text. A null pixmap stands for a thumbnail that could not be
    // loaded.
    if (missing.contains(id)) return {};
    QPixmap pixmap(64, 64);
    pixmap.fill(ColourOf(id.toInt()));
    return pixmap;
  }
  // The hue steps by 47 degrees per pid, so pid 8 gives 376 % 360 = 16. As 47 and 360 share no
  // factor, 360 pids in a row get different hues, and a painted pixel tells which picture it came
  // from.
  static QColor ColourOf(int pid) { return QColor::fromHsv((pid * 47) % 360, 255, 255).toRgb(); }
  QStringList missing;
};

// The fields stand in the order in which the oracle prints them for a slot.
struct Slot {
  int x;
  double size, opacity, transition;
};

// The oracle's layout for the carousel's parameters.
std::vector<Slot> OracleLayout(int M, int S, int spacing, double overhang, double sideOpacity, int sideCount,
                               double position) {
  std::ostringstream command;
  command << KELVO_PYTHON3 << " " << KELVO_CAROUSEL_ORACLE << " " << M << " " << S << " " << spacing << " "
          << overhang << " " << sideOpacity << " " << sideCount << " " << position << " 1";
  std::vector<Slot> layout;
  // A script that cannot run, or prints something else, yields an empty or short list instead of
  // an error here, so callers must check the size before they compare.
  FILE* pipe = popen(command.str().c_str(), "r");
  if (!pipe) return layout;
  Slot s{};
  while (fscanf(pipe, "%d %lf %lf %lf", &s.x, &s.size, &s.opacity, &s.transition) == 4) layout.push_back(s);
  pclose(pipe);
  return layout;
}

class CarouselTest : public ThumbnailTest::PictureFixture {
 public:
  void SetUp() override {
    PictureFixture::SetUp();
    // The engine takes ownership of the provider; the raw pointer is kept only so that a test can
    // add ids to its missing list.
    provider = new ColourProvider;
    engine.addImageProvider("thumbnail", provider);
    auto host = std::make_shared<ViewerHost>();
    host->playerVisible = [] { return true; };
    host->hidePlayer = [this] { ++hidden; };
    host->showPlayer = [this] { ++shown; };
    carousel = std::make_unique<Carousel>();
    // An item made in C++ has no QML context of its own. This one ties it to the engine that holds
    // the thumbnail provider.
    QQmlEngine::setContextForObject(carousel.get(), engine.rootContext());
    carousel->SetHost(host);
  }
  void TearDown() override {
    // The carousel goes first, so that it does not outlive what the base fixture tears down.
    carousel.reset();
    PictureFixture::TearDown();
  }

  // The picture view's configuration over a story of `count` pictures.
  void Configure(int count, int width = 1400, int height = 740) {
    // Pictures are appended, so a test that configures twice must clear the list and start a new
    // story first, as the delete test does.
    for (int i = 0; i < count; ++i) {
      pictures.push_back(NewStoredPicture());
    }
    carousel->setSize(QSizeF(width, height));
    carousel->setSpacing(10);
    carousel->setSidePicSizeRatio(0.3);
    carousel->setSidePicOpacity(0.15);
    carousel->setSidePicOverhang(0.3);
    carousel->setCarouselWidth(width);
    carousel->setCarouselHeight(height);
    carousel->setEventModel(QVariant::fromValue(static_cast<QObject*>(story.get())));
  }
  // The current picture sits in the middle of 2 * SideCount() + 1 slots: with 4 on a side, offset
  // -1 is slot 3. The offset must lie within SideCount() either way, as nothing checks it here.
  CarouselImage& SlotAt(int offset) { return *carousel->Images()[carousel->SideCount() + offset]; }
  // Takes a row of the story, not a position among the shown pictures; the two differ in starred
  // mode.
  QString UrlOf(int index) { return pictures[index]->GetThumbnailUrl().toString(); }
  QImage Paint() {
    QImage image(static_cast<int>(carousel->width()), static_cast<int>(carousel->height()),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Calls paint directly, so no window or scene graph is needed.
    carousel->paint(&painter);
    return image;
  }

  QQmlEngine engine;
  ColourProvider* provider = nullptr;
  std::unique_ptr<Carousel> carousel;
  std::vector<PictureHandle> pictures;
  int hidden = 0;
  int shown = 0;
};

TEST_F(CarouselTest, SizesFollowTheAreaAndTheRatio) {
  struct Case {
    int width, height;
    double ratio;
    int mainSize, sideSize, sideCount;
  };
  // The main picture is a square on the shorter side of the area, and a side picture is that times
  // the ratio: 600 * 0.3 = 180. Sizes stop at 10, as 600 * 0.01 = 6 and the empty or negative
  // areas show. The 600 wide area has no room beside its main picture, hence no side slots.
  for (const Case& c : {Case{1000, 600, 0.3, 600, 180, 4}, Case{1000, 600, 0.01, 600, 10, 12},
                        Case{600, 900, 0.3, 600, 180, 0}, Case{0, 0, 0.3, 10, 10, 0},
                        Case{-20, 300, 0.3, 10, 10, 0}}) {
    Carousel item;
    item.setSpacing(10);
    item.setSidePicSizeRatio(c.ratio);
    item.setCarouselWidth(c.width);
    item.setCarouselHeight(c.height);
    EXPECT_EQ(item.MainSize(), c.mainSize) << c.width << "x" << c.height;
    EXPECT_EQ(item.SideSize(), c.sideSize) << c.ratio;
    EXPECT_EQ(item.SideCount(), c.sideCount) << c.width;
    EXPECT_EQ(item.Images().size(), 2 * c.sideCount + 1);
  }
  // A ratio outside 0..1 is kept at its nearest end, as the view reads it back.
  Carousel item;
  for (const auto& [given, kept] : {std::pair{1.5, 1.0}, std::pair{-0.2, 0.0}, std::pair{0.4, 0.4}}) {
    item.setSidePicSizeRatio(given);
    EXPECT_EQ(item.sidePicSizeRatio(), kept) << given;
  }
}

TEST_F(CarouselTest, TheLayoutMatchesTheFormulas) {
  Configure(12, 1000, 600);
  // With 4 slots on a side this needs rows 2 to 10, which 12 pictures have, so no slot is empty.
  carousel->setCurrentIndex(6);
  EXPECT_EQ(SlotAt(0).transition, 1.0);
  EXPECT_EQ(SlotAt(0).opacity, 1.0);
  EXPECT_EQ(SlotAt(1).opacity, 0.15);
  EXPECT_EQ(SlotAt(-1).transition, 0.0);

  for (double position : {0.0, -0.5, 0.75, -0.9}) {
    carousel->LayoutAt(position, 1.0);
    // The sizes and the side count are those the first case of the size test expects for 1000 x
    // 600 at ratio 0.3.
    const std::vector<Slot> expected = OracleLayout(600, 180, 10, 0.3, 0.15, 4, position);
    // Must end the test on a mismatch, as the loop below indexes the slots by the oracle's size.
    ASSERT_EQ(expected.size(), static_cast<size_t>(carousel->Images().size())) << "oracle ran";
    for (size_t s = 0; s < expected.size(); ++s) {
      const CarouselImage& image = *carousel->Images()[static_cast<int>(s)];
      EXPECT_EQ(image.x, expected[s].x) << position << " slot " << s;
      EXPECT_NEAR(image.size, expected[s].size, 1e-5) << position << " slot " << s;
      EXPECT_NEAR(image.opacity, expected[s].opacity, 1e-5) << position << " slot " << s;
      EXPECT_NEAR(image.transition, expected[s].transition, 1e-5) << position << " slot " << s;
    }
  }
}

TEST_F(CarouselTest, ClicksHitSidePicturesOnly) {
  Configure(8);
  carousel->setCurrentIndex(3);
  const int y = 370;  // the strip's centre line
  const int centre = 700;
  struct Case {
    int x, y, expected;
  };
  // A slot's x is the offset of its centre from the middle of the strip.
  const int second = centre + SlotAt(2).x;
  const int between = centre + (SlotAt(1).x + SlotAt(2).x) / 2;
  // The answer is the offset of the side picture hit, or 0 for the main picture, a gap or a point
  // outside. Side pictures are 740 * 0.3 = 222 high, so 200 below the centre line is past their
  // half height of 111.
  for (const Case& c : {Case{centre, y, 0}, Case{second, y, 2}, Case{centre + SlotAt(1).x, y, 1},
                        Case{centre + SlotAt(-1).x, y, -1}, Case{between, y, 0}, Case{second, y + 200, 0},
                        Case{-1, y, 0}, Case{1401, y, 0}})
    EXPECT_EQ(carousel->processClickAt(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST_F(CarouselTest, AMoveSlidesTheStripAndReusesItsSlots) {
  Configure(5);
  carousel->setCurrentIndex(1);
  const QString next = UrlOf(2);
  EXPECT_EQ(SlotAt(1).url, next);
  QSignalSpy wanted(carousel.get(), &Carousel::playerNeedsNewPicture);
  QSignalSpy completed(carousel.get(), &Carousel::animationCompleted);
  carousel->animateToNextPicture(60);
  EXPECT_TRUE(carousel->animating());
  EXPECT_FALSE(carousel->canMoveForward());
  EXPECT_EQ(carousel->processClickAt(700, 370), 0);
  // The signal comes as the move starts, not at its end, and names the row being moved to.
  ASSERT_EQ(wanted.count(), 1);
  EXPECT_EQ(wanted.at(0).at(0).toInt(), 2);
  EXPECT_EQ(hidden, 1);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return completed.count() == 1; }, 3000));
  EXPECT_EQ(carousel->currentIndex(), 2);
  EXPECT_EQ(SlotAt(0).url, next);
  EXPECT_EQ(SlotAt(-1).url, UrlOf(1));
  EXPECT_EQ(SlotAt(2).url, UrlOf(4));
  // Row 2 is now current, so offset 3 would be row 5, past the last row 4.
  EXPECT_FALSE(SlotAt(3).visible);
  // The finished move is taken over by the index and the slots, which leaves the strip centred
  // again.
  EXPECT_EQ(carousel->Position(), 0.0);

  carousel->animateToPrevPicture(30);
  // The spy still holds the first move's signal, so the second one makes two.
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return completed.count() == 2; }, 3000));
  EXPECT_EQ(carousel->currentIndex(), 1);
  EXPECT_EQ(SlotAt(0).url, UrlOf(1));
}

TEST_F(CarouselTest, DeleteFadesThenSlidesAndReportsItsShift) {
  struct Case {
    int count, current;
    int animations, shift, wanted;
  };
  // In the middle the next picture slides in (shift 1); at the end the one before does (shift -1).
  // A lone picture only fades: one animation, shift 0 and no new picture wanted, written as -1.
  for (const Case& c : {Case{3, 1, 2, 1, 2}, Case{3, 2, 2, -1, 1}, Case{1, 0, 1, 0, -1}}) {
    pictures.clear();
    story = EventHandle(new Event(library.get()));
    Configure(c.count);
    carousel->setCurrentIndex(c.current);
    QSignalSpy finished(carousel.get(), &Carousel::deleteAnimationFinished);
    QSignalSpy wanted(carousel.get(), &Carousel::playerNeedsNewPicture);
    shown = 0;
    carousel->animateDeletePicture(800);
    QSequentialAnimationGroup* group = carousel->DeleteGroup();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->animationCount(), c.animations) << c.count;
    // Fade and slide take half of the 800 ms, and a fade without a slide still takes 400.
    for (int i = 0; i < group->animationCount(); ++i) EXPECT_EQ(group->animationAt(i)->duration(), 400);
    EXPECT_EQ(wanted.isEmpty() ? -1 : wanted.at(0).at(0).toInt(), c.wanted);
    // Faster than real time: the group is driven to its end.
    group->setCurrentTime(group->totalDuration());
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return finished.count() == 1; }, 3000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), c.shift);
    // A forward shift leaves the index as it was; only a backward one lowers it, here from 2 to 1.
    EXPECT_EQ(carousel->currentIndex(), c.shift < 0 ? c.current - 1 : c.current);
    EXPECT_FALSE(carousel->animating());
    EXPECT_EQ(carousel->DeleteProgress(), 1.0);
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(CarouselTest, StarredModeShowsStarredPicturesOnly) {
  Configure(0);
  for (bool starred : {true, false, true, true}) {
    pictures.push_back(NewStoredPicture(starred));
  }
  carousel->setStarredMode(true);
  // The values are rows of the story; row 1 is left out as it is not starred.
  EXPECT_EQ(carousel->VisibleRows(), (std::vector<int>{0, 2, 3}));
  carousel->setCurrentIndex(2);
  // The setter takes a story row, the getter answers a position among the visible rows: row 2 is
  // second in {0, 2, 3}, so position 1.
  EXPECT_EQ(carousel->currentIndex(), 1);
  EXPECT_EQ(SlotAt(-1).url, UrlOf(0));
  EXPECT_EQ(SlotAt(1).url, UrlOf(3));
  carousel->setCurrentIndex(1);  // not shown: no position, slots kept
  EXPECT_EQ(carousel->currentIndex(), -1);
  EXPECT_EQ(SlotAt(1).url, UrlOf(3));
  EXPECT_FALSE(carousel->canMoveBack());
  // Without a current position there is nothing to move from, so the call starts no animation.
  carousel->animateToNextPicture(10);
  EXPECT_FALSE(carousel->animating());
  carousel->setStarredMode(false);
  EXPECT_EQ(carousel->VisibleRows().size(), 4u);
}

TEST_F(CarouselTest, BusyScrimShowsAtOnceAndFadesOut) {
  Configure(3);
  carousel->setBusyScrimFadeTime(200);
  carousel->setCurrentIndex(1);
  CarouselImage& slot = SlotAt(0);
  slot.SetBusy(true, true);
  EXPECT_TRUE(slot.busy);
  EXPECT_EQ(slot.scrimStrength, 1.0);
  slot.SetBusy(false, true);
  EXPECT_TRUE(slot.busy);  // until the fade ends
  // The strength is back at 1.0 once the fade is over, so this wait has to see it while the fade
  // runs.
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return slot.scrimStrength < 1.0; }, 2000));
  EXPECT_TRUE(slot.busy);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return !slot.busy; }, 2000));
  EXPECT_EQ(slot.scrimStrength, 1.0);
  slot.SetBusy(true, false);
  // With false as the second argument the scrim goes at once, without a fade.
  slot.SetBusy(false, false);
  EXPECT_FALSE(slot.busy);
}

TEST_F(CarouselTest, PaintsPicturesDimsSidesAndMarksMissingOnes) {
  Configure(3);
  // Set before the index, so that the right neighbour's request finds no thumbnail. Its red square
  // is expected at full strength, not dimmed like the left neighbour.
  provider->missing << QString::number(pictures[2]->GetPid());
  carousel->setCurrentIndex(1);
  const QImage image = Paint();
  const QPoint centre(700, 370);
  EXPECT_EQ(image.pixel(centre), ColourProvider::ColourOf(pictures[1]->GetPid()).rgb());
  // The left neighbour, dimmed to 0.15 over black.
  const QColor left = image.pixelColor(700 + SlotAt(-1).x, 370);
  const QColor full = ColourProvider::ColourOf(pictures[0]->GetPid());
  // Over black, the opacity simply scales a channel: 255 becomes about 38. The margin of 3 covers
  // rounding in the blend.
  EXPECT_NEAR(left.red(), full.red() * 0.15, 3);
  EXPECT_NEAR(left.green(), full.green() * 0.15, 3);
  EXPECT_NEAR(left.blue(), full.blue() * 0.15, 3);
  // A picture whose thumbnail did not come: a red square.
  EXPECT_EQ(image.pixel(700 + SlotAt(1).x, 370), QColor(Qt::red).rgb());
}

TEST_F(CarouselTest, AStoryEmptiedDuringAMoveLeavesAnEmptyStrip) {
  Configure(3);
  carousel->setCurrentIndex(0);
  QSignalSpy completed(carousel.get(), &Carousel::animationCompleted);
  carousel->animateToNextPicture(80);
  // The move is still running here; it must complete although its pictures are gone.
  for (const PictureHandle& picture : pictures) story->RemovePicture(picture);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return completed.count() == 1; }, 3000));
  EXPECT_TRUE(carousel->VisibleRows().empty());
  for (const auto& image : carousel->Images()) EXPECT_FALSE(image->visible);
  EXPECT_FALSE(carousel->canMoveForward());
  Paint();
  carousel->close();
  EXPECT_EQ(carousel->eventModel(), QVariant(false));
}

}  // namespace
