/*
 * Exercises a Player from outside, through its public calls and synthetic mouse and wheel events,
 * then checks its private state and what the fake controller recorded. A typical test builds a
 * Fixture, hands over a StackController and moves time by hand, with Step and Run when frames must
 * be painted and the clock's Advance when only timers matter. Time limits can therefore be checked
 * to the millisecond; only the last test runs on the system clock. Table tests mostly build a
 * fresh Fixture per row, so that no state leaks from one row into the next.
 */
#include "pcapp/player/player.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player_test_support.h"

using PlayerTest::FakeController;
using PlayerTest::Fixture;
using PlayerTest::Solid;
using PlayerTest::StackController;

namespace {

// Makes distinct picture addresses to compare, 16 for 1 and 32 for 2. There is no Picture behind
// them, so they must not be dereferenced. Number 0 would give null, which stands for a controller
// without a picture.
const Picture* PictureNumber(std::uintptr_t n) { return reinterpret_cast<const Picture*>(n * 16); }

// Opens the settings file anew on each call and reads a missing counter as 0. Callers should
// compare with a value read beforehand, because other tests in the same run release the mouse on
// pictures too.
qint64 InteractionCount() {
  QSettings settings(MetricsManager::settingsPath(), QSettings::IniFormat);
  return settings.value("Metrics/numPicsInteractedWith", 0).toLongLong();
}

// Sends a wheel event at `pos` (logical pixels) and says whether it was
// taken (accepted).
bool Wheel(Player& player, QPointF pos, QPoint angleDelta) {
  // The pixel delta stays empty, so the angle delta alone says how far the wheel turned.
  QWheelEvent event(pos, player.mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  // Qt creates events already accepted. Without clearing the flag, an event that nobody handled
  // could be reported as taken.
  event.setAccepted(false);
  QApplication::sendEvent(&player, &event);
  return event.isAccepted();
}

// The hold lasts only on the fake clock, so heldMs alone decides whether the player sees a click.
// Timers that fall due during the hold fire before the release, but no frame is painted.
void Click(Player& player, QPoint pos, PlayerTest::FakeClock& clock, qint64 heldMs) {
  QTest::mousePress(&player, Qt::LeftButton, Qt::NoModifier, pos);
  clock.Advance(heldMs);
  QTest::mouseRelease(&player, Qt::LeftButton, Qt::NoModifier, pos);
}

}  // namespace

TEST(PlayerControllerTest, ReleasingTheControllerAsksForTheThumbnailCancelsAndGivesBackTheWorkerInThatOrder) {
  Fixture f;
  auto first = StackController();
  auto second = StackController();
  f.player->SetImageController(first);
  f.player->SetImageController(second);
  EXPECT_TRUE(first->calls.empty()) << "a replaced controller is the picture viewer's to cancel";
  // One owner left means that the player kept no reference to the replaced controller, neither in
  // its state nor in the signal relay.
  EXPECT_EQ(first.use_count(), 1);
  f.player->SetImageController(nullptr);
  EXPECT_EQ(second->calls, (std::vector<std::string>{"RequestThumbnailUpdate", "CancelTasks", "ReleaseLentWorker"}));
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(f.player->ImageController(), nullptr);
}

// A different controller would reset the scale to 1 and hide the still image. Both surviving shows
// that the second handover of the same pointer is ignored.
TEST(PlayerControllerTest, HandingOverTheSameControllerAgainChangesNothing) {
  Fixture f;
  auto controller = StackController();
  f.player->SetImageController(controller);
  f.player->SetScale(2);
  f.player->ShowStaticImage(true);
  f.player->SetImageController(controller);
  EXPECT_EQ(f.state().scale, 2);
  EXPECT_TRUE(f.state().showStaticImage);
}

TEST(PlayerControllerTest, ANewControllerResetsTheViewWithThePicturesOverscanAndTurns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool parallaxEnabled;
    float parallaxOverscan;
    float cameraOverscan;
    float want;
  };
  const Case cases[] = {
      {"perspective views", true, 1.2f, 1.5f, 1.2f},          {"camera overscan", false, 1.2f, 1.5f, 1.5f},
      {"camera overscan exactly 1", false, 1.2f, 1.0f, 1.0f}, {"camera overscan below 1", false, 1.2f, 0.99f, 1.0f},
      {"no camera overscan", false, 1.2f, 0.0f, 1.0f},        {"perspective overscan below 1", true, 0.5f, 1.5f, 1.0f},
      {"perspective overscan NaN", true, nan, 1.5f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Scale, pan and mode are moved off their defaults first; otherwise the checks for 1 and 0
    // below would pass even without a reset.
    f.player->SetScale(2);
    f.player->SetPan(0.5f, -0.5f);
    f.state().mode = 1;
    auto controller = StackController();
    controller->parallaxEnabled = c.parallaxEnabled;
    controller->parallaxOverscan = c.parallaxOverscan;
    controller->cameraOverscan = c.cameraOverscan;
    controller->turns = 3;
    f.player->SetImageController(controller);
    EXPECT_FLOAT_EQ(f.state().viewRecord.overscan, c.want);
    EXPECT_EQ(f.state().turns, 3);
    EXPECT_EQ(f.state().scale, 1);
    EXPECT_EQ(f.state().panX, 0);
    EXPECT_EQ(f.state().panY, 0);
    EXPECT_EQ(f.state().mode, 0);
  }
}

// The controller itself reports 0 turns, so the 2 left at the end can only be the value given to
// SetTurns. The overscan, in contrast, falls back from 1.5 to 1.
TEST(PlayerControllerTest, WithoutAControllerTheOverscanIsOneAndTheTurnsStay) {
  Fixture f;
  auto controller = StackController();
  controller->cameraOverscan = 1.5f;
  f.player->SetImageController(controller);
  f.player->SetTurns(2);
  f.player->SetImageController(nullptr);
  EXPECT_EQ(f.state().viewRecord.overscan, 1);
  EXPECT_EQ(f.state().turns, 2);
}

TEST(PlayerControllerTest, ANewControllerForgetsTheOldPicturesStateAndShowsNoStillImage) {
  Fixture f;
  auto first = StackController();
  first->hasParallaxStack = true;
  // The last number of an entry is the view's index, the one that later appears in uploadedViews.
  first->views.views = {{Solid(8, 8, qRgb(1, 2, 3)), 1, 0, 4}};
  f.player->SetImageController(first);
  f.player->ShowLambda(3);
  f.player->SetStaticImage(Solid(4, 4, qRgb(9, 9, 9)), false);
  f.player->ShowStaticImage(true);
  f.player->SetProgress(0.5f);
  // Makes sure that there is something to forget. If the calls above had filled nothing, the
  // checks after the handover would pass without proving anything.
  ASSERT_TRUE(f.state().viewRecord.valid);
  ASSERT_FALSE(f.state().blendList.entries.empty());
  ASSERT_FALSE(f.state().uploadedViews.empty());
  f.player->SetImageController(StackController());
  EXPECT_FALSE(f.state().viewRecord.valid);
  EXPECT_TRUE(f.state().blendList.entries.empty());
  EXPECT_TRUE(f.state().uploadedViews.empty());
  EXPECT_FALSE(f.state().showStaticImage);
  EXPECT_FALSE(f.state().showProgress);
}

// Of the five steps that emit or switch, only the emissions of the controller in use at that
// moment may get through: true from the first, then false from the second. A relay left connected
// after a handover would raise the count above 2.
TEST(PlayerControllerTest, ReadyForFiltersComesOnlyFromTheCurrentController) {
  Fixture f;
  QSignalSpy relayed(f.player.get(), &Player::readyForFilters);
  auto first = StackController();
  auto second = StackController();
  f.player->SetImageController(first);
  emit first->readyForFilters(true);
  f.player->SetImageController(second);
  emit first->readyForFilters(false);
  emit second->readyForFilters(false);
  f.player->SetImageController(nullptr);
  emit second->readyForFilters(true);
  ASSERT_EQ(relayed.count(), 2);
  EXPECT_EQ(relayed.at(0).at(0).toBool(), true);
  EXPECT_EQ(relayed.at(1).at(0).toBool(), false);
}

// A match needs either the same controller or the same picture that is not null. Comparing picture
// pointers alone would make two controllers without a picture count as equal, which the blank
// controller at the end rules out.
TEST(PlayerControllerTest, IsShowingPictureByControllerOrBySamePicture) {
  Fixture f;
  auto current = StackController();
  auto samePicture = StackController();
  auto otherPicture = StackController();
  auto noPicture = StackController();
  current->picture = PictureNumber(1);
  samePicture->picture = PictureNumber(1);
  otherPicture->picture = PictureNumber(2);
  EXPECT_FALSE(f.player->IsShowingPicture(current.get())) << "no current controller";
  EXPECT_FALSE(f.player->IsShowingPicture(nullptr));
  f.player->SetImageController(current);
  EXPECT_TRUE(f.player->IsShowingPicture(current.get()));
  EXPECT_TRUE(f.player->IsShowingPicture(samePicture.get()));
  EXPECT_FALSE(f.player->IsShowingPicture(otherPicture.get()));
  EXPECT_FALSE(f.player->IsShowingPicture(noPicture.get()));
  EXPECT_FALSE(f.player->IsShowingPicture(nullptr));
  // Two controllers without a picture show nothing alike.
  auto blank = StackController();
  f.player->SetImageController(blank);
  EXPECT_TRUE(f.player->IsShowingPicture(blank.get()));
  EXPECT_FALSE(f.player->IsShowingPicture(noPicture.get()));
}

// What the image controller asks before it filters under the pointer: a
// scrim faded out to nothing, or set to NaN, no longer covers the picture.
TEST(PlayerOperationsTest, TheScrimCoversThePictureOnlyAboveZeroOpacity) {
  Fixture f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows share one player, so going from 0.5 to 0 to 0.01 also checks that visibility follows
  // the latest value in both directions.
  const std::pair<float, bool> cases[] = {{0.5f, true},   {0, false},   {0.01f, true},
                                          {-0.5f, false}, {nan, false}, {1, true}};
  for (const auto& [opacity, visible] : cases) {
    SCOPED_TRACE(testing::Message() << "opacity " << opacity);
    f.player->SetScrimOpacity(opacity);
    EXPECT_EQ(f.player->IsScrimVisible(), visible);
  }
}

TEST(PlayerOperationsTest, BusyTwiceKeepsTheSpinnerRunningAndProgressZeroHidesTheRing) {
  Fixture f;
  f.player->SetBusy(true);
  // 160 ms is more than three spinner steps of 50 ms, so the frame has left 0 and a restart would
  // be noticed.
  f.Run(160);
  const int frame = f.state().busyFrame;
  ASSERT_GT(frame, 0);
  f.player->SetBusy(true);
  EXPECT_EQ(f.state().busyFrame, frame);
  // Only turning busy off and on again starts the spinner from its first frame.
  f.player->SetBusy(false);
  f.player->SetBusy(true);
  EXPECT_EQ(f.state().busyFrame, 0);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float progress;
    bool shown;
    int frame;
  };
  // The expected frames fit progress cut into 21 equal slices, rounded down and held within 0 to
  // 20: 0.5 * 21 = 10.5 gives 10, 0.04 * 21 = 0.84 gives 0, and 1 stays at 20. Negative and NaN
  // progress show the ring at frame 0; only exactly 0 hides it.
  const Case cases[] = {{0, false, -1}, {0.5f, true, 10}, {1.0f / 21, true, 1}, {0.99f, true, 20},
                        {1, true, 20},  {2, true, 20},    {-1, true, 0},        {nan, true, 0},
                        {0.04f, true, 0}, {0.96f, true, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "progress " << c.progress);
    // No real frame is -1, so the first row can tell that hiding the ring leaves the frame alone.
    f.state().progressFrame = -1;
    f.player->SetProgress(c.progress);
    EXPECT_EQ(f.state().showProgress, c.shown);
    EXPECT_EQ(f.state().progressFrame, c.frame);
  }
}

TEST(PlayerOperationsTest, TheSpinnerStepsEveryFiftyMillisecondsAndWraps) {
  Fixture f;
  f.player->SetBusy(true);
  ASSERT_EQ(f.state().busyFrameCount, 20);
  f.Step(50);
  EXPECT_EQ(f.state().busyFrame, 0) << "50 ms is not more than 50";
  f.Step(1);
  EXPECT_EQ(f.state().busyFrame, 1);
  // From frame 1, nineteen more steps reach 20, which is the frame count and so wraps to 0. Each
  // lasts 51 ms because 50 would not be enough.
  for (int i = 0; i < 19; ++i) f.Step(51);
  EXPECT_EQ(f.state().busyFrame, 0);
}

// The fake has no parallax stack here and marks the record invalid on every fetch. Each ShowLambda
// therefore asks for the centre viewpoint again before it blends.
TEST(PlayerOperationsTest, ShowingALambdaFetchesTheViewRecordFirstWhenItIsNotValid) {
  Fixture f;
  f.player->ShowLambda(4);  // no controller: nothing at all
  auto controller = StackController();
  f.player->SetImageController(controller);
  f.player->ShowLambda(4);
  ASSERT_EQ(controller->viewpoints.size(), 1u);
  EXPECT_EQ(controller->viewpoints[0], QPointF(0, 0));
  EXPECT_FLOAT_EQ(controller->lambda, 4);
  ASSERT_EQ(f.state().blendList.entries.size(), 2);
  // Lambda 4 between the stack's 0 and 10 is blended as 0.6 and 0.4. The player raises the first
  // weight to 1 and numbers the slots itself, as the fake returns slot 0 for both.
  EXPECT_EQ(f.state().blendList.entries[0].weight, 1) << "the first image is drawn opaque";
  EXPECT_FLOAT_EQ(f.state().blendList.entries[1].weight, 0.4f);
  EXPECT_EQ(f.state().blendList.entries[1].slot, 1);
  f.player->ShowLambda(5);
  EXPECT_EQ(controller->viewpoints.size(), 2u) << "still no valid record: fetched again";
  EXPECT_EQ(f.state().blendList.entries.size(), 2) << "the blend is emptied before each fetch";
}

TEST(PlayerOperationsTest, TheViewpointIsTurnedByTheQuarterTurnsBeforeItIsAskedFor) {
  struct Case {
    int turns;
    QPointF want;
  };
  // One quarter turn takes (x, y) to (-y, x), so (0.1, 0.2) becomes (-0.2, 0.1). Turns count
  // modulo 4, also below zero: -1 acts like 3 and 5 like 1.
  const Case cases[] = {{0, {0.1, 0.2}},  {1, {-0.2, 0.1}},  {2, {-0.1, -0.2}},
                        {3, {0.2, -0.1}}, {-1, {0.2, -0.1}}, {5, {-0.2, 0.1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.turns << " turns");
    Fixture f;
    auto controller = StackController();
    f.player->SetImageController(controller);
    f.player->SetTurns(c.turns);
    f.player->SetPerspectivePosition(0.1, 0.2);
    ASSERT_EQ(controller->viewpoints.size(), 1u);
    EXPECT_NEAR(controller->viewpoints[0].x(), c.want.x(), 1e-12);
    EXPECT_NEAR(controller->viewpoints[0].y(), c.want.y(), 1e-12);
    EXPECT_EQ(f.player->GetPerspectivePosition(), QPointF(0.1, 0.2)) << "kept in the view's orientation";
  }
}

TEST(PlayerOperationsTest, RedrawingFetchesTheCurrentViewAgainAndUploadsItsViewsAgain) {
  Fixture f;
  auto controller = StackController();
  controller->hasParallaxStack = true;
  controller->views.views = {{Solid(8, 8, qRgb(1, 2, 3)), 1, 0, 4}, {Solid(8, 8, qRgb(4, 5, 6)), 0.5f, 0, 36}};
  f.player->SetImageController(controller);
  f.player->ShowLambda(7);
  EXPECT_EQ(f.state().uploadedViews, (std::set<int>{4, 36}));
  // Differs from the 7 shown last, so the weight after the redraw tells which one was used: 2 / 10
  // = 0.2 rather than 0.7.
  controller->lambda = 2;
  // Empties the bitmap while uploadedViews still lists view 4. Only a real second upload can fill
  // it again before the last check.
  f.state().resources.viewBitmaps[4] = {};
  f.player->RedrawCurrentView();
  EXPECT_FLOAT_EQ(f.state().blendList.entries[1].weight, 0.2f) << "at the controller's lambda";
  // In mode 1 a redraw asks for the view at perspectivePos instead of the centre.
  f.state().mode = 1;
  f.state().perspectivePos = QPointF(0.05, -0.1);
  controller->viewpoints.clear();
  f.player->RedrawCurrentView();
  ASSERT_EQ(controller->viewpoints.size(), 1u);
  EXPECT_EQ(controller->viewpoints[0], QPointF(0.05, -0.1));
  EXPECT_FALSE(f.state().resources.viewBitmaps[4].isNull()) << "uploaded again";
}

// Indices 0 to 36 are in range. The rows -1 and 37 lie just outside it, and the previous test
// covers 36 as the highest that is uploaded.
TEST(PlayerOperationsTest, ViewsOutsideTheStackRangeAreNotUploaded) {
  Fixture f;
  auto controller = StackController();
  controller->hasParallaxStack = true;
  controller->views.views = {{Solid(8, 8, qRgb(1, 2, 3)), 1, 0, -1},
                             {Solid(8, 8, qRgb(1, 2, 3)), 1, 0, 37},
                             {Solid(8, 8, qRgb(1, 2, 3)), 1, 0, 0}};
  f.player->SetImageController(controller);
  f.player->SetPerspectivePosition(0, 0);
  EXPECT_EQ(f.state().uploadedViews, (std::set<int>{0}));
  f.state().mode = 1;
  f.Step(16);  // draws nothing for the first view and stops there; no crash
}

// The interaction guard, as a table over what blocks.
TEST(PlayerInputTest, EveryPointerEventIsRefusedWhileTheGuardHolds) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> block;
  };
  const Case cases[] = {
      {"nothing", [](Fixture&) {}},
      {"mode changing", [](Fixture& f) { f.state().modeChanging = true; }},
      {"busy", [](Fixture& f) { f.player->SetBusy(true); }},
      {"scrim", [](Fixture& f) { f.player->SetScrimOpacity(0.01f); }},
      {"script", [](Fixture& f) { f.player->StartRefocusDemo(); }},
      {"still image", [](Fixture& f) { f.player->ShowStaticImage(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row "nothing" is the control: the same input must work there, or the refusals in the
    // other rows would mean nothing.
    const bool blocked = std::string(c.name) != "nothing";
    Fixture f;
    auto controller = StackController();
    controller->hasParallaxStack = true;
    controller->views.views = {{Solid(8, 8, qRgb(1, 2, 3)), 1, 0, 0}};
    controller->stack.clear();  // the refocus demonstration waits in its first step
    f.player->SetImageController(controller);
    c.block(f);

    Click(*f.player, QPoint(100, 100), *f.clock, 10);
    EXPECT_EQ(f.state().clickTimer.isActive(), !blocked) << "click";
    // Drops the waiting click, so that it neither starts a refocus later nor spoils the check
    // after the double click.
    f.state().clickTimer.stop();

    // The guard blocks the zoom but not the event: a blocked wheel step is still taken, and only
    // the scale stays at 1.
    EXPECT_TRUE(Wheel(*f.player, QPointF(200, 150), QPoint(0, 120)));
    EXPECT_FLOAT_EQ(f.state().scale, blocked ? 1.0f : 1.1f) << "wheel";
    f.player->SetScale(1);

    QTest::mouseDClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(f.state().zooming, !blocked) << "double click";
    EXPECT_FALSE(f.state().clickTimer.isActive()) << "a double click never refocuses";
    // Ends the zoom by hand, so that the drag below starts from a player at rest.
    f.state().zooming = false;

    f.clock->Advance(400);
    QTest::mousePress(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Held beyond the 200 ms within which a release would still be a click.
    f.clock->Advance(250);
    PlayerTest::MoveTo(*f.player, QPoint(300, 200), Qt::LeftButton);
    EXPECT_EQ(f.state().followingPerspective, !blocked) << "drag";
    if (!blocked) {
      EXPECT_TRUE(f.state().modeChanging) << "a drag switches to perspective mode";
    }
    QTest::mouseRelease(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  }
}

// The limit itself is excluded: 199 ms is a click and 200 ms is not. The refocus then waits
// another 300 ms after the release and goes to the depth the controller reports, here 10.
TEST(PlayerInputTest, OnlyAPressReleasedWithinTwoHundredMillisecondsIsAClick) {
  struct Case {
    qint64 heldMs;
    bool click;
  };
  for (const Case& c : {Case{0, true}, Case{199, true}, Case{200, false}, Case{1000, false}}) {
    SCOPED_TRACE(testing::Message() << "held " << c.heldMs << " ms");
    Fixture f;
    auto controller = StackController();
    controller->depth = [](float, float) { return 10.0f; };
    f.player->SetImageController(controller);
    Click(*f.player, QPoint(120, 80), *f.clock, c.heldMs);
    EXPECT_EQ(f.state().clickTimer.isActive(), c.click);
    // Stops one millisecond short of the wait. No frame is painted, so the change at the next
    // millisecond comes from the timer alone.
    f.clock->Advance(299);
    EXPECT_FALSE(f.state().refocusAnimating);
    f.clock->Advance(1);
    EXPECT_EQ(f.state().refocusAnimating, c.click) << "300 ms after the release";
    if (c.click) {
      EXPECT_EQ(f.state().clickPos, QPointF(120, 80));
      EXPECT_FLOAT_EQ(f.state().toLambda, 10);
    }
  }
}

TEST(PlayerInputTest, TheFirstReleaseOnEachPictureIsCountedOnce) {
  Fixture f;
  const qint64 before = InteractionCount();
  f.player->SetImageController(StackController());
  // Held too long to be a click, yet it counts, since any release on the picture does. The quick
  // click after it adds nothing, because this picture is already counted.
  Click(*f.player, QPoint(10, 10), *f.clock, 500);
  Click(*f.player, QPoint(10, 10), *f.clock, 10);
  EXPECT_EQ(InteractionCount(), before + 1);
  // Both controllers have a null picture, so it is the handover, not a different picture pointer,
  // that allows the next count.
  f.player->SetImageController(StackController());
  Click(*f.player, QPoint(10, 10), *f.clock, 10);
  EXPECT_EQ(InteractionCount(), before + 2);
}

TEST(PlayerInputTest, WheelStepsZoomByATenthWithinOneAndTwo) {
  struct Case {
    const char* name;
    float scaleBefore;
    QPoint delta;
    float want;
  };
  // Only the sign of the vertical delta matters: 60, 120 and 360 each zoom by 0.1. The step is
  // ignored when the horizontal part is larger, as in 121 against 120, while equal parts still
  // zoom. Steps without effect are taken all the same.
  const Case cases[] = {
      {"one step in", 1.5f, {0, 120}, 1.6f},
      {"one step out", 1.5f, {0, -120}, 1.4f},
      {"half a step in", 1.5f, {0, 60}, 1.6f},
      {"half a step out", 1.5f, {0, -60}, 1.4f},
      {"three steps", 1.5f, {0, 360}, 1.6f},
      {"in at the top", 2.0f, {0, 120}, 2.0f},
      {"out at the bottom", 1.0f, {0, -120}, 1.0f},
      {"no delta", 1.5f, {0, 0}, 1.5f},
      {"horizontal", 1.5f, {120, 0}, 1.5f},
      {"mostly horizontal", 1.5f, {121, 120}, 1.5f},
      {"diagonal counts as vertical", 1.5f, {120, 120}, 1.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.player->SetScale(c.scaleBefore);
    EXPECT_TRUE(Wheel(*f.player, QPointF(100, 150), c.delta));
    EXPECT_FLOAT_EQ(f.state().scale, c.want);
  }
}

TEST(PlayerInputTest, AWheelStepPansToTheSideUnderThePointerAndOutsideTheWidgetIsNotTaken) {
  Fixture f(400, 300);
  EXPECT_TRUE(Wheel(*f.player, QPointF(0, 0), QPoint(0, 120)));
  EXPECT_FLOAT_EQ(f.state().panX, 0.1f) << "the left part: positive";
  EXPECT_FLOAT_EQ(f.state().panY, -0.1f) << "the top part: negative";
  // One pixel beyond the right edge of a 400 pixel wide player, then one beyond the left. The
  // scale staying at 1.1 shows that neither changed anything.
  EXPECT_FALSE(Wheel(*f.player, QPointF(401, 10), QPoint(0, 120)));
  EXPECT_FALSE(Wheel(*f.player, QPointF(-1, 10), QPoint(0, 120)));
  EXPECT_FLOAT_EQ(f.state().scale, 1.1f);
}

TEST(PlayerFrameClockTest, FramesRunOnlyWhileSomethingAnimates) {
  Fixture f;
  auto controller = StackController();
  f.player->SetImageController(controller);
  f.Step(16);
  EXPECT_FALSE(f.state().frameTimer.isActive()) << "a picture on show, nothing moving";
  // Sets the position and starts the refocus directly, skipping the press, the release and the 300
  // ms wait.
  f.state().clickPos = QPointF(50, 50);
  f.player->startRefocus();
  f.Step(16);
  EXPECT_TRUE(f.state().frameTimer.isActive());
  f.Run(1000);
  EXPECT_FALSE(f.state().refocusAnimating);
  EXPECT_FALSE(f.state().frameTimer.isActive());

  // A click without a controller waits for one, but draws nothing once its
  // crosshair is gone.
  f.player->SetImageController(nullptr);
  f.player->startRefocus();
  // The crosshair ends between the two checks, at 850 ms and 1050 ms. After that the refocus is
  // still pending while the frame timer is off, so the timer must not be tied to refocusAnimating
  // alone.
  f.Run(850);
  EXPECT_TRUE(f.state().frameTimer.isActive());
  f.Run(200);
  EXPECT_TRUE(f.state().refocusAnimating);
  EXPECT_FALSE(f.state().frameTimer.isActive());
}

TEST(PlayerFrameClockTest, AnIdlePlayerOnTheSystemClockPaintsNothing) {
  Player player;
  player.resize(200, 150);
  auto controller = StackController();
  player.SetImageController(controller);
  player.show();
  struct Counter : QObject {
    int paints = 0;
    // Returns false so that the counted events still reach the player.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  // Lets the paints caused by showing the window pass before counting starts; they would otherwise
  // look like an idle player repainting.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  player.installEventFilter(&counter);
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(counter.paints, 0);
  player.SetBusy(true);
  idle.restart();
  while (idle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // At one step per 50 ms the spinner moves about five times in 300 ms, so asking for three paints
  // leaves room for a slow machine.
  EXPECT_GT(counter.paints, 2) << "the spinner animates";
}
