// Timings of the player's animations on the fake clock.

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_test_support.h"

using PlayerTest::FakeController;
using PlayerTest::Fixture;
using PlayerTest::Solid;
using PlayerTest::StackController;

namespace {

// Steps the fixture's clock to `ms` after `origin` and draws that frame.
void StepTo(Fixture& f, qint64 origin, qint64 ms) { f.Step(origin + ms - f.clock->NowMs()); }

// Frames every 10 ms up to `ms` after `origin`.
void RunTo(Fixture& f, qint64 origin, qint64 ms) {
  while (f.clock->NowMs() < origin + ms) f.Step(std::min<qint64>(10, origin + ms - f.clock->NowMs()));
}

// Adds one solid 8 x 8 view to a stack controller, so that perspective mode has something to draw.
// A test that depends on the viewpoint's range sets the range itself.
std::shared_ptr<FakeController> ParallaxController() {
  auto controller = StackController();
  controller->hasParallaxStack = true;
  controller->views.views = {{Solid(8, 8, qRgb(0, 90, 0)), 1, 0, 3}};
  return controller;
}

}  // namespace

// Calls startRefocus() directly, so no click delay comes before the 250 ms wait. After the wait
// the ease takes 750 ms, t = (ms - 250) / 750: at 400 ms t is 150 / 750 = 0.2, and 0.08 of the way
// from 0 to 10 is lambda 0.8.
TEST(PlayerAnimationTest, ClickRefocusWaitsAQuarterSecondThenEasesToTheTargetAndStoresItOnce) {
  Fixture f;
  auto controller = StackController();
  controller->depth = [](float, float) { return 10.0f; };
  f.player->SetImageController(controller);
  f.state().clickPos = QPointF(200, 150);
  const qint64 origin = f.clock->NowMs();
  f.player->startRefocus();
  struct Row {
    qint64 ms;
    float lambda;
    size_t stored;
  };
  // 400 ms: t = 0.2, eased 0.08; 625: t = 0.5, eased 0.5; 850: t = 0.8, eased 0.92.
  const Row rows[] = {{0, 0, 0},      {249, 0, 0},  {250, 0, 0},   {400, 0.8f, 0}, {625, 5, 0},
                      {850, 9.2f, 0}, {999, 10, 0}, {1000, 10, 1}, {1500, 10, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.ms << " ms");
    StepTo(f, origin, row.ms);
    // At 999 ms the ease is 2 x (1 / 750)^2 short of its end. On a way of 10 that is about
    // 0.00004, more than 1e-5, hence the wider tolerance for this row.
    EXPECT_NEAR(controller->lambda, row.lambda, row.ms == 999 ? 0.001 : 1e-5);
    // Frames on the way only show their lambda. The value is stored in the frame that ends the
    // animation, and later frames must not store it again.
    EXPECT_EQ(controller->setLambdas.size(), row.stored);
  }
  EXPECT_EQ(controller->setLambdas, std::vector<float>{10});
  EXPECT_EQ(controller->composed, 1);
  EXPECT_FALSE(f.state().refocusAnimating);
}

// The first click aims at 10, and 625 ms is the middle of its ease. The second click, on the right
// half, therefore starts from 5 and aims at 2.
TEST(PlayerAnimationTest, ANewClickStartsFromTheLambdaOfThatMoment) {
  Fixture f;
  auto controller = StackController();
  controller->depth = [](float x, float) { return x < 0 ? 10.0f : 2.0f; };
  f.player->SetImageController(controller);
  f.state().clickPos = QPointF(10, 150);
  const qint64 first = f.clock->NowMs();
  f.player->startRefocus();
  StepTo(f, first, 625);
  ASSERT_NEAR(controller->lambda, 5, 1e-5);
  f.state().clickPos = QPointF(390, 150);
  const qint64 second = f.clock->NowMs();
  f.player->startRefocus();
  EXPECT_FLOAT_EQ(f.state().fromLambda, 5);
  EXPECT_FLOAT_EQ(f.state().toLambda, 2);
  // The new animation has a full 250 ms wait of its own, during which the lambda stays at 5.
  StepTo(f, second, 250);
  EXPECT_NEAR(controller->lambda, 5, 1e-5);
  // The first animation would have ended 1000 - 625 = 375 ms into the second, so if it were still
  // running it would have stored 10 by now.
  StepTo(f, second, 1000);
  EXPECT_EQ(controller->setLambdas, std::vector<float>{2}) << "the first animation never finished";
}

// At 100 ms t is 0.25, and 2 x 0.25^2 = 0.125 gives scale 1.125. At 399 ms the scale is about
// 0.00001 short of 2, which the tolerance accepts.
TEST(PlayerAnimationTest, ADoubleClickZoomsToTwoAndBackOverFourHundredMilliseconds) {
  Fixture f(400, 300);
  f.player->SetImageController(StackController());
  QTest::mouseDClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(399, 299));
  const qint64 origin = f.clock->NowMs();
  struct Row {
    qint64 ms;
    float scale;
  };
  for (const Row& row : {Row{100, 1.125f}, Row{200, 1.5f}, Row{399, 2.0f}, Row{400, 2}}) {
    SCOPED_TRACE(testing::Message() << row.ms << " ms");
    StepTo(f, origin, row.ms);
    EXPECT_NEAR(f.state().scale, row.scale, 1e-4);
  }
  EXPECT_FALSE(f.state().zooming);
  // Closed in on the clicked corner, (1 - 2 x / w) and (2 y / h - 1) at scale 2.
  EXPECT_NEAR(f.state().panX, -0.995, 1e-4);
  // The vertical pan has the opposite sign to the horizontal one: the bottom right corner gives x
  // = 1 - 798 / 400 = -0.995, but y = 598 / 300 - 1 = 0.993.
  EXPECT_NEAR(f.state().panY, 299.0 / 150 - 1, 1e-4);
  EXPECT_FALSE(f.state().clickTimer.isActive());
  // Longer than a pending click waits, so a refocus left over from the first of the two clicks
  // would start here.
  f.clock->Advance(1000);
  EXPECT_FALSE(f.state().refocusAnimating) << "a double click never refocuses";

  QTest::mouseDClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  const qint64 back = f.clock->NowMs();
  StepTo(f, back, 200);
  EXPECT_NEAR(f.state().scale, 1.5f, 1e-4);
  StepTo(f, back, 400);
  // Compared exactly: the last frame has to set the end values themselves, since a pan left over
  // at scale 1 would uncover an edge of the widget.
  EXPECT_EQ(f.state().scale, 1);
  EXPECT_EQ(f.state().panX, 0);
  EXPECT_EQ(f.state().panY, 0);
}

// The mode changes only when the cross-fade has ended. During either switch `mode` still holds the
// old value, and modeChanging tells that a switch is running.
TEST(PlayerAnimationTest, EnteringPerspectiveTakesAQuarterSecondAndLeavingItHalfASecond) {
  Fixture f;
  f.player->SetImageController(ParallaxController());
  f.player->SwitchToRefocus();
  EXPECT_FALSE(f.state().modeChanging) << "already in refocus mode";

  const qint64 in = f.clock->NowMs();
  f.player->SwitchToPerspective();
  StepTo(f, in, 100);
  f.player->SwitchToPerspective();  // a second switch starts no second fade
  StepTo(f, in, 125);
  // A fade restarted at 100 ms would stand at 25 / 250 = 0.1 here.
  EXPECT_FLOAT_EQ(f.state().modeFadeProgress, 0.5f);
  StepTo(f, in, 249);
  EXPECT_EQ(f.state().mode, 0);
  EXPECT_TRUE(f.state().modeChanging);
  StepTo(f, in, 250);
  EXPECT_EQ(f.state().mode, 1);
  EXPECT_FALSE(f.state().modeChanging);
  EXPECT_FALSE(f.state().modeFading);

  f.player->SetPerspectivePosition(0.2, -0.1);
  const qint64 out = f.clock->NowMs();
  f.player->SwitchToRefocus();
  StepTo(f, out, 125);
  EXPECT_NEAR(f.player->GetPerspectivePosition().x(), 0.1, 1e-6);
  EXPECT_NEAR(f.player->GetPerspectivePosition().y(), -0.05, 1e-6);
  // This frame falls exactly on the end of the return, so the fade runs from 250 to 500 ms. A
  // later frame would delay the end of the switch by as much.
  StepTo(f, out, 250);
  EXPECT_EQ(f.player->GetPerspectivePosition(), QPointF(0, 0));
  EXPECT_FALSE(f.state().returning);
  EXPECT_TRUE(f.state().modeFading) << "the cross-fade starts in the frame the return ends";
  StepTo(f, out, 499);
  EXPECT_EQ(f.state().mode, 1);
  StepTo(f, out, 500);
  EXPECT_EQ(f.state().mode, 0);
  EXPECT_FALSE(f.state().modeChanging);
}

// Two sequences run side by side once the click takes effect: return and cross-fade take 250 + 250
// ms, the refocus 250 + 750 ms. The mode is therefore back at 0 halfway through, and the depth is
// stored 500 ms after that.
TEST(PlayerAnimationTest, AClickInPerspectiveModeReturnsAndCrossFadesWhileTheRefocusRuns) {
  Fixture f;
  auto controller = ParallaxController();
  controller->depth = [](float, float) { return 10.0f; };
  f.player->SetImageController(controller);
  f.state().mode = 1;
  f.player->SetPerspectivePosition(0.2, 0.2);
  QTest::mouseClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  f.clock->Advance(300);
  ASSERT_TRUE(f.state().refocusAnimating);
  const qint64 origin = f.clock->NowMs();
  EXPECT_TRUE(f.state().returning);
  // Frames every 10 ms put one exactly on 250 ms, where the return ends and the fade starts. A
  // single jump to 499 would end the return only there, and the fade would start that much too
  // late.
  RunTo(f, origin, 499);
  EXPECT_EQ(f.state().mode, 1);
  RunTo(f, origin, 500);
  EXPECT_EQ(f.state().mode, 0);
  EXPECT_TRUE(f.state().refocusAnimating);
  EXPECT_TRUE(controller->setLambdas.empty());
  RunTo(f, origin, 1000);
  EXPECT_EQ(controller->setLambdas, std::vector<float>{10});
}

TEST(PlayerAnimationTest, ResetViewEndsAModeSwitchSoTheNewPictureStaysInRefocusMode) {
  // Into perspective mode (the cross-fade), and out of it (the return to the
  // centre before the cross-fade).
  for (const bool leaving : {false, true}) {
    SCOPED_TRACE(leaving ? "leaving perspective mode" : "entering perspective mode");
    Fixture f;
    f.player->SetImageController(ParallaxController());
    if (leaving) {
      f.state().mode = 1;
      f.player->SetPerspectivePosition(0.2, 0.2);
      f.player->SwitchToRefocus();
    } else {
      f.player->SwitchToPerspective();
    }
    // 100 ms lies inside the first 250 ms stage of both switches, so the picture is replaced in
    // the middle of a fade or of a return.
    f.Step(100);
    const auto next = ParallaxController();
    f.player->SetImageController(next);
    // Outlasts what remained of the old switch: 150 ms when entering, 400 ms when leaving.
    f.Run(500);
    EXPECT_EQ(f.state().mode, 0);
    EXPECT_FALSE(f.state().modeChanging);
    EXPECT_FALSE(f.state().modeFading);
    // No part of the old switch moves the new picture's viewpoint.
    for (const QPointF& viewpoint : next->viewpoints) EXPECT_EQ(viewpoint, QPointF(0, 0));
  }
}

TEST(PlayerAnimationTest, TwoCirclesOfTwentyThreeHundredMillisecondsCallTheirCallbackOnce) {
  Fixture f;
  auto controller = ParallaxController();
  controller->views.rangeMaxX = 0.3f;
  controller->views.rangeMaxY = 0.2f;
  f.player->SetImageController(controller);
  f.player->addOverlayImage(Solid(10, 10, qRgb(9, 9, 9)), Qt::AlignCenter, 0, 0, 10);
  f.player->SetPerspectivePosition(0, 0);  // the record's range
  int done = 0;
  Player::Private& s = f.state();
  // Sets the motion up by hand, without a script. The timer is restarted last, so its time runs
  // from `origin`.
  s.circling = true;
  s.circleLoops = 2;
  s.circleDuration = 2300;
  s.circleDone = [&done] { ++done; };
  s.circleTimer.restart();
  const qint64 origin = f.clock->NowMs();
  StepTo(f, origin, 0);
  EXPECT_NEAR(f.player->GetPerspectivePosition().x(), 0.3, 1e-5);
  EXPECT_NEAR(f.player->GetPerspectivePosition().y(), 0, 1e-5);
  // 575 of 2300 ms is a quarter turn. The path is an ellipse with the record's two ranges as half
  // axes, from (0.3, 0) to (0, -0.2), and overlay 10 turns 90 degrees along with it.
  StepTo(f, origin, 575);  // a quarter: decreasing angle, so up on the screen
  EXPECT_NEAR(f.player->GetPerspectivePosition().x(), 0, 1e-4);
  EXPECT_NEAR(f.player->GetPerspectivePosition().y(), -0.2, 1e-4);
  EXPECT_FLOAT_EQ(s.overlays[0].rotation, 90);
  qint64 ended = 0;
  // Two loops last 4600 ms. Frames go on from 575 in steps of 16, so the first one past the end is
  // at 575 + 252 x 16 = 4607. The 10000 ms bound keeps a motion that never ends from hanging the
  // test.
  while (s.circling && f.clock->NowMs() - origin < 10000) {
    f.Step(16);
    if (!s.circling) ended = f.clock->NowMs() - origin;
  }
  EXPECT_EQ(done, 1);
  EXPECT_GE(ended, 4600);
  EXPECT_LE(ended, 4640);
}

TEST(PlayerAnimationTest, AnOverlayFadeEasesOutAndCallsBackOnlyWhenItsOverlayExists) {
  Fixture f;
  f.player->addOverlayImage(Solid(10, 10, qRgb(9, 9, 9)), Qt::AlignCenter, 0, 0, 7);
  int done = 0;
  f.player->StartOverlayFade(7, 1000, false);
  // Has to follow StartOverlayFade(), which replaces the callback, as the end of this test shows.
  f.state().overlayFadeDone = [&done] { ++done; };
  const qint64 origin = f.clock->NowMs();
  StepTo(f, origin, 250);  // eased 0.75: 1 - 2 x 0.25^2
  EXPECT_FLOAT_EQ(f.state().overlays[0].opacity, 0.875f);
  StepTo(f, origin, 999);
  EXPECT_EQ(done, 0);
  StepTo(f, origin, 1000);
  EXPECT_EQ(f.state().overlays[0].opacity, 0);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(f.state().fadingOverlay);

  f.player->StartOverlayFade(8, 1000, false);
  f.state().overlayFadeDone = [&done] { ++done; };
  f.Step(16);
  EXPECT_FALSE(f.state().fadingOverlay);
  EXPECT_EQ(done, 1) << "no overlay 8: ends without its callback";

  // A fade that does not advance the script drops the one that did.
  f.player->StartPerspectiveDemo();
  f.player->StartOverlayFade(7, 1000, true);
  EXPECT_TRUE(f.state().overlayFadeDone);
  f.player->StartOverlayFade(7, 1000, false);
  EXPECT_FALSE(f.state().overlayFadeDone);
}

TEST(PlayerAnimationTest, HoverPansOnlyAfterTheWheelHasRestedAndNeverDuringAZoom) {
  Fixture f(400, 300);
  f.player->SetImageController(StackController());
  QWheelEvent wheel(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.player.get(), &wheel);
  f.clock->Advance(350);
  PlayerTest::MoveTo(*f.player, QPoint(10, 10));
  EXPECT_FALSE(f.state().followingPan) << "350 ms is not more than 350";
  f.clock->Advance(1);
  PlayerTest::MoveTo(*f.player, QPoint(11, 10));
  EXPECT_TRUE(f.state().followingPan);
  f.Run(2000);
  EXPECT_FALSE(f.state().followingPan);
  // One wheel notch leaves the scale at 1.1, so the pan's limit is 0.1, and the pointer at 11 of
  // 400 asks for 0.945 of it: 0.0945.
  EXPECT_NEAR(f.state().panX, 0.1f * (1 - 2 * 11.0 / 400), 0.005);

  f.state().followingPan = false;
  QTest::mouseDClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  // The wheel has rested long enough by now, and no frame has passed since the double click, so
  // only the running zoom can keep the pan from following.
  PlayerTest::MoveTo(*f.player, QPoint(20, 20));
  EXPECT_TRUE(f.state().zooming);
  EXPECT_FALSE(f.state().followingPan);
}

TEST(PlayerAnimationTest, HoveringAZoomedPictureRefocusesOnWhatIsUnderThePointerWithoutStoringIt) {
  Fixture f(400, 300);
  auto controller = StackController();
  controller->depth = [](float x, float) { return x < 0 ? 8.0f : 1.0f; };
  f.player->SetImageController(controller);
  f.player->ShowLambda(0);
  PlayerTest::MoveTo(*f.player, QPoint(50, 150));
  EXPECT_FALSE(f.state().followingLambda) << "scale 1: hovering does not refocus";
  EXPECT_FALSE(f.state().followingPerspective);

  f.player->SetScale(1.5f);
  f.Step(16);
  // The pointer is in the left half, where the depth is 8, so the lambda has to climb from 0.
  PlayerTest::MoveTo(*f.player, QPoint(51, 150));
  ASSERT_TRUE(f.state().followingLambda);
  float last = controller->lambda;
  int frames = 0;
  while (f.state().followingLambda && frames < 200) {
    f.Step(16);
    ++frames;
    if (f.state().followingLambda) {
      EXPECT_GT(controller->lambda, last) << "moves towards the target every frame";
      // While it follows, at least 0.015 of the way is left. The frame that ends the motion covers
      // the rest in one jump, which is why the lambda is exactly 8 afterwards.
      EXPECT_GE(std::fabs(controller->lambda - 8), 0.05f * 0.3f);
    }
    last = controller->lambda;
  }
  EXPECT_LT(frames, 200);
  EXPECT_FLOAT_EQ(controller->lambda, 8) << "settles on the depth under the pointer";
  EXPECT_TRUE(controller->setLambdas.empty()) << "the picture's stored depth does not change";
}

TEST(PlayerAnimationTest, APanOfAFollowerNeverLeavesItsLimits) {
  Fixture f(400, 300);
  f.player->SetImageController(StackController());
  f.player->SetScale(1.2f);
  f.state().panTarget = QPointF(5, -5);  // far outside: the pointer beyond the widget
  f.state().followingPan = true;
  f.Run(3000);
  // At scale 1.2 the limit is 1.2 - 1 = 0.2, so the target of 5 is out of reach. A follower that
  // waited to arrive there would never rest and would keep the frame timer running.
  EXPECT_FALSE(f.state().followingPan) << "reaches the limit and rests";
  EXPECT_NEAR(f.state().panX, 0.2f, 1e-6);
  EXPECT_NEAR(f.state().panY, -0.2f, 1e-6);
}
