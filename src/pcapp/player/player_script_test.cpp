/*
 * Runs the refocus and perspective demonstrations on a simulated clock and checks what they do and
 * when. The tests give the player a fake controller, start a demonstration, advance the time and
 * read the player's state after it. Timings are compared with a margin for the frame steps,
 * because a script moves on when a frame is processed. The later tests interrupt a running
 * demonstration, or start another, and check that no animation, pending click or changed view is
 * left behind.
 */
#include "pcapp/player/internal/player_script.h"

#include <gtest/gtest.h>

#include <QTest>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_test_support.h"

using PlayerTest::FakeController;
using PlayerTest::Fixture;
using PlayerTest::Solid;
using PlayerTest::StackController;

namespace {

struct ClickSeen {
  qint64 ms;
  QPointF at;
};

// Has both the ordinary refocus stack and a single view, so either demonstration can run on it.
std::shared_ptr<FakeController> PerspectiveController() {
  auto controller = StackController();
  controller->hasParallaxStack = true;
  controller->views.views = {{Solid(8, 8, qRgb(0, 90, 0)), 1, 0, 3}};
  return controller;
}

// Reads the number of the script's current step. The cast is unchecked, so the player's script has
// to exist and derive from PlayerScriptBase. The number stays readable after the script has ended.
int ScriptStep(Fixture& f) { return static_cast<PlayerScriptBase&>(*f.state().script).Step(); }

}  // namespace

TEST(PlayerScriptTest, TheRefocusDemoClicksTwiceAtItsPointsMoreThanASecondApartAtAnySize) {
  // The points stay the same at every size. At 200 x 150 both lie outside the widget, which shows
  // that they are neither scaled nor clipped.
  for (QSize size : {QSize(400, 300), QSize(1080, 720), QSize(200, 150)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    Fixture f(size.width(), size.height());
    auto controller = StackController();
    std::vector<ClickSeen> clicks;
    // The player asks for the depth when a click refocuses, so this callback records the time and
    // place of each click.
    controller->depth = [&](float, float) {
      clicks.push_back({f.clock->NowMs(), f.state().clickPos});
      return 5.0f;
    };
    f.player->SetImageController(controller);
    const qint64 start = f.clock->NowMs();
    f.player->StartRefocusDemo();
    f.Run(3000);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].at, QPointF(250, 195));
    EXPECT_EQ(clicks[1].at, QPointF(350, 230));
    EXPECT_GT(clicks[0].ms - start, 250);
    EXPECT_GT(clicks[1].ms - clicks[0].ms, 1000);
    // The upper limit leaves 16 ms, one frame, for noticing that the second is over.
    EXPECT_LE(clicks[1].ms - clicks[0].ms, 1016);
    EXPECT_FALSE(f.state().script->IsRunning());
    EXPECT_EQ(controller->setLambdas.size(), 2u);
  }
}

TEST(PlayerScriptTest, ThePerspectiveDemoEndsItsFadeAndItsCirclesTogether) {
  Fixture f;
  auto controller = PerspectiveController();
  f.player->SetImageController(controller);
  f.player->StartPerspectiveDemo();
  Player::Private& s = f.state();
  // The value -1 means not seen yet; each time is recorded once, in the first frame that shows the
  // event.
  qint64 added = -1, circlesEnded = -1, fadeEnded = -1, scriptEnded = -1, switched = -1;
  // The limit of 10 simulated seconds ends the loop if the script never finishes.
  while (f.clock->NowMs() < 1000000 + 10000 && scriptEnded < 0) {
    f.Step(16);
    const qint64 now = f.clock->NowMs();
    if (switched < 0 && s.modeChanging) switched = now;
    if (added < 0 && !s.overlays.empty()) {
      added = now;
      EXPECT_EQ(s.overlays[0].id, 10);
      EXPECT_EQ(s.overlays[0].alignment, 0x84);
      EXPECT_TRUE(s.circling);
    }
    if (added >= 0 && circlesEnded < 0 && !s.circling) circlesEnded = now;
    // An opacity of 0 tells a finished fade from one that has not begun, as fadingOverlay is false
    // in both cases. Testing `added` first makes sure there is an overlay to index.
    if (added >= 0 && fadeEnded < 0 && !s.fadingOverlay && s.overlays[0].opacity == 0) fadeEnded = now;
    if (!s.script->IsRunning()) scriptEnded = now;
  }
  ASSERT_GE(added, 0);
  EXPECT_GE(circlesEnded - added, 4600);
  EXPECT_LE(circlesEnded - added, 4640);
  EXPECT_GE(fadeEnded - added, 4600);
  EXPECT_LE(fadeEnded - added, 4640);
  // The two ends may be at most one frame apart.
  EXPECT_LE(std::abs(fadeEnded - circlesEnded), 16);
  EXPECT_EQ(scriptEnded, fadeEnded) << "the fade's end takes the script to its end in the same frame";
  EXPECT_EQ(s.mode, 1) << "stays in perspective mode";
  // The circling leaves the perspective where it ended instead of returning it to the centre.
  EXPECT_NE(f.player->GetPerspectivePosition(), QPointF(0, 0));
  EXPECT_GT(added - switched, 500) << "the graphic comes more than 500 ms after the switch began";
  EXPECT_LE(added - switched, 516);
}

TEST(PlayerScriptTest, WithoutItsStackADemoWaitsInItsFirstStepWithTheMouseLocked) {
  Fixture f;
  auto controller = StackController();
  controller->stack.clear();
  f.player->SetImageController(controller);
  f.player->StartRefocusDemo();
  f.Run(2000);
  EXPECT_EQ(ScriptStep(f), 0);
  EXPECT_TRUE(f.state().script->IsRunning());
  // An accepted click would start the timer that waits for a double click, so an idle timer shows
  // that the click was ignored.
  QTest::mouseClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_FALSE(f.state().clickTimer.isActive()) << "the mouse is locked";
  // Supplying the stack is enough: the waiting script goes on by itself, without being started
  // again.
  controller->stack = StackController()->stack;
  f.Run(3000);
  EXPECT_FALSE(f.state().script->IsRunning());
  EXPECT_EQ(ScriptStep(f), 5);

  auto perspective = PerspectiveController();
  perspective->hasParallaxStack = false;
  f.player->SetImageController(perspective);
  f.player->StartPerspectiveDemo();
  f.Run(1000);
  EXPECT_EQ(ScriptStep(f), 0);
  perspective->hasParallaxStack = true;
  // 300 ms covers the wait of 250 and the switch, but not the wait of more than 500 that follows
  // it.
  f.Run(300);
  EXPECT_EQ(ScriptStep(f), 3) << "stack there: 250 ms, then the switch, then the wait after it";
  EXPECT_TRUE(f.state().modeChanging);
}

TEST(PlayerScriptTest, StoppingADemoStopsItsCircleAndFadeAtOnce) {
  Fixture f;
  f.player->SetImageController(PerspectiveController());
  f.player->StartPerspectiveDemo();
  while (!f.state().fadingOverlay && f.clock->NowMs() < 1000000 + 10000) f.Step(16);
  ASSERT_TRUE(f.state().circling);
  ASSERT_EQ(ScriptStep(f), 7);
  f.player->StopScript();
  // Removes the overlay that was being faded. The second that runs below would reveal a fade or
  // circle still at work.
  f.player->ClearOverlayImages();
  EXPECT_FALSE(f.state().script->IsRunning());
  EXPECT_FALSE(f.state().circling);
  EXPECT_FALSE(f.state().fadingOverlay);
  const QPointF stopped = f.player->GetPerspectivePosition();
  f.Run(1000);
  EXPECT_EQ(f.player->GetPerspectivePosition(), stopped);
  QTest::mouseClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(f.state().clickTimer.isActive()) << "the user's input counts again";
}

// A tutorial page that changes while the user's click waits for its double
// click drops the click with the demonstration: nothing refocuses afterwards.
TEST(PlayerScriptTest, StoppingTheScriptDropsAPendingClick) {
  Fixture f;
  auto controller = StackController();
  int refocused = 0;
  controller->depth = [&](float, float) {
    ++refocused;
    return 5.0f;
  };
  f.player->SetImageController(controller);
  QTest::mouseClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  // Without a pending click the checks below would pass for the wrong reason.
  ASSERT_TRUE(f.state().clickTimer.isActive());
  f.player->StopScript();
  f.Run(1000);
  EXPECT_EQ(refocused, 0);
  EXPECT_TRUE(controller->setLambdas.empty());
}

TEST(PlayerScriptTest, StartingADemoStopsTheRunningOneAndResetsTheView) {
  Fixture f;
  f.player->SetImageController(PerspectiveController());
  f.player->StartPerspectiveDemo();
  f.Run(1200);
  ASSERT_EQ(f.state().mode, 1);
  // Holding the first script keeps it alive after the player replaces it, so it can still be asked
  // whether it runs, and the new script cannot end up at the same address.
  const std::shared_ptr<PlayerScript> first = f.state().script;
  f.player->SetScale(1.5f);
  f.player->StartRefocusDemo();
  EXPECT_FALSE(first->IsRunning());
  EXPECT_NE(f.state().script, first);
  EXPECT_TRUE(f.state().script->IsRunning());
  // The new demonstration starts from refocus mode at scale 1, although the old one had switched
  // to perspective and the scale was 1.5.
  EXPECT_EQ(f.state().mode, 0);
  EXPECT_EQ(f.state().scale, 1);
}
