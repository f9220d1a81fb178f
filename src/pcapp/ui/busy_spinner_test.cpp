/*
 * Tests the spinner's life cycle through its public methods, then the Spinner item built on it.
 * The registration tests read IsRunning and IsAnimating instead of waiting for frames, so they
 * need no running event loop. The drawing test compares pixels with the strip itself, and one test
 * shows a real window to prove that a frame step ends in a paint call. Since the shared spinners
 * outlive a test, the tests that register items use spinners of their own.
 */
#include "pcapp/ui/busy_spinner.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "pcapp/ui/spinner.h"

namespace {

// The frame's side comes from the strip's width, so the expected sides 44, 50 and 24 also tell the
// three strips apart.
TEST(BusySpinnerTest, EachStripGivesItsSquareFrame) {
  struct Case {
    BusySpinner* spinner;
    int side;
  };
  std::unique_ptr<BusySpinner> small = BusySpinner::CreateSmall();
  const Case cases[] = {{BusySpinner::SmallShared(), 44}, {BusySpinner::LargeShared(), 50}, {small.get(), 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(c.spinner->GetFrameRect(), QRectF(0, 0, c.side, c.side));
    // With no item registered yet, the animation has been started and paused by the constructor.
    EXPECT_FALSE(c.spinner->IsAnimating());
  }
  // Shared spinners are made once; small ones each time.
  EXPECT_EQ(BusySpinner::SmallShared(), BusySpinner::SmallShared());
  EXPECT_EQ(BusySpinner::LargeShared(), BusySpinner::LargeShared());
  EXPECT_NE(BusySpinner::SmallShared(), BusySpinner::LargeShared());
  // The temporary spinner lives until the comparison is done, so the two addresses cannot coincide
  // by reuse.
  EXPECT_NE(BusySpinner::CreateSmall(), small);
}

// Registration and duration must still be recorded when there is no animation to drive.
TEST(BusySpinnerTest, AStripThatDoesNotLoadLeavesASpinnerThatNeverSteps) {
  BusySpinner spinner(":/images/no_such_strip.png");
  QQuickItem item;
  spinner.Register(&item);
  EXPECT_TRUE(spinner.IsRunning());
  EXPECT_FALSE(spinner.IsAnimating());
  spinner.SetDuration(500);
  EXPECT_EQ(spinner.Duration(), 500);
  spinner.Unregister(&item);
}

// Follows the set of items from empty to one, to two and back, with null calls in between that
// must change nothing.
TEST(BusySpinnerTest, TheAnimationRunsWhileAnItemIsRegistered) {
  std::unique_ptr<BusySpinner> spinner = BusySpinner::CreateSmall();
  QQuickItem a;
  QQuickItem b;
  spinner->Register(nullptr);
  EXPECT_FALSE(spinner->IsRunning());

  // The same item twice counts once: one unregistration stops the spinner.
  spinner->Register(&a);
  spinner->Register(&a);
  EXPECT_TRUE(spinner->IsAnimating());
  spinner->Unregister(&a);
  EXPECT_FALSE(spinner->IsRunning());
  EXPECT_FALSE(spinner->IsAnimating());

  spinner->Register(&a);
  spinner->Register(&b);
  // One item of two has gone, so the animation must go on.
  spinner->Unregister(&a);
  EXPECT_TRUE(spinner->IsAnimating());
  spinner->Unregister(nullptr);
  EXPECT_TRUE(spinner->IsAnimating());
  spinner->Unregister(&b);
  EXPECT_FALSE(spinner->IsAnimating());

  // An item destroyed while registered leaves the set.
  {
    // Its destructor at the end of the block emits destroyed, which unregisters it. As it was the
    // last item, the spinner stops.
    QQuickItem gone;
    spinner->Register(&gone);
    EXPECT_TRUE(spinner->IsAnimating());
  }
  EXPECT_FALSE(spinner->IsRunning());
}

// SetDuration restarts the animation internally, so the paused state has to be restored
// afterwards. Both starting states are checked.
TEST(BusySpinnerTest, SetDurationKeepsThePausedOrRunningState) {
  std::unique_ptr<BusySpinner> spinner = BusySpinner::CreateSmall();
  spinner->SetDuration(400);
  EXPECT_EQ(spinner->Duration(), 400);
  EXPECT_FALSE(spinner->IsAnimating());

  QQuickItem item;
  spinner->Register(&item);
  spinner->SetDuration(700);
  EXPECT_TRUE(spinner->IsAnimating());
  // The item stays registered: SetRunning pauses and resumes without touching the set.
  spinner->SetRunning(false);
  EXPECT_FALSE(spinner->IsAnimating());
  spinner->SetRunning(true);
  EXPECT_TRUE(spinner->IsAnimating());
  spinner->Unregister(&item);
}

TEST(BusySpinnerTest, DrawShowsTheCurrentFrameOfTheStrip) {
  const QImage strip(":/images/spinner_small.png");
  // 480 / 24 gives 20 frames, so 19 in the loop below is the last one.
  ASSERT_EQ(strip.size(), QSize(24, 480));
  std::unique_ptr<BusySpinner> spinner = BusySpinner::CreateSmall();
  // No item is registered, so the animation is paused and cannot replace the frame set by hand.
  for (const int frame : {0, 1, 7, 19}) {
    SCOPED_TRACE(frame);
    spinner->SetFrame(frame);
    EXPECT_EQ(spinner->CurrentFrame(), frame);
    QImage drawn(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A transparent ground leaves the frame's pixels unchanged when they are drawn over it, so the
    // images can be compared exactly.
    drawn.fill(Qt::transparent);
    {
      QPainter painter(&drawn);
      spinner->Draw(&painter, 0, 0, 24, 24);
    }
    EXPECT_EQ(drawn, strip.copy(0, 24 * frame, 24, 24).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

// Counts paint calls, which is how the test sees that update() led to a repaint.
class CountingItem : public QQuickPaintedItem {
 public:
  void paint(QPainter*) override { ++paints; }
  int paints = 0;
};

TEST(BusySpinnerTest, AFrameStepRepaintsTheRegisteredItems) {
  QQuickWindow window;
  window.resize(100, 100);
  CountingItem item;
  item.setParentItem(window.contentItem());
  item.setSize(QSizeF(24, 24));
  window.show();
  // An unexposed window is not rendered, so no paint would be counted.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Waits for the first paint, so that it is not mistaken for the one caused by the frame step.
  ASSERT_TRUE(QTest::qWaitFor([&] { return item.paints > 0; }));

  std::unique_ptr<BusySpinner> spinner = BusySpinner::CreateSmall();
  spinner->Register(&item);
  spinner->SetRunning(false);  // no frames of its own: only the steps below
  spinner->SetRunning(true);
  // The number must differ from the current one, because SetFrame returns early on an equal frame.
  // The spinner must also be running, or the frame would be stored without a repaint.
  spinner->SetFrame(spinner->CurrentFrame() + 1);
  const int before = item.paints;
  EXPECT_TRUE(QTest::qWaitFor([&] { return item.paints > before; }));
  spinner->Unregister(&item);
}

// Checks that the item's active property drives registration, and that each item has a spinner to
// itself.
TEST(SpinnerTest, ActiveRegistersTheItemWithItsOwnSpinner) {
  Spinner spinner;
  EXPECT_EQ(spinner.sourceWidth(), 24);
  EXPECT_EQ(spinner.sourceHeight(), 24);
  EXPECT_EQ(spinner.duration(), 1000);
  QSignalSpy active(&spinner, &Spinner::activeChanged);
  QSignalSpy duration(&spinner, &Spinner::durationChanged);

  spinner.setActive(true);
  EXPECT_TRUE(spinner.GetSpinner()->IsAnimating());
  // Setting the same value again must not emit activeChanged a second time.
  spinner.setActive(true);
  EXPECT_EQ(active.count(), 1);
  spinner.setDuration(300);
  EXPECT_EQ(spinner.GetSpinner()->Duration(), 300);
  EXPECT_TRUE(spinner.GetSpinner()->IsAnimating());
  // The new duration reaches the spinner while durationChanged stays silent.
  EXPECT_EQ(duration.count(), 0);
  spinner.setActive(false);
  EXPECT_FALSE(spinner.GetSpinner()->IsAnimating());
  // One signal for switching on and one for switching off.
  EXPECT_EQ(active.count(), 2);

  // Two items, two spinners: one stopping leaves the other turning.
  Spinner other;
  spinner.setActive(true);
  other.setActive(true);
  other.setActive(false);
  EXPECT_TRUE(spinner.GetSpinner()->IsAnimating());
}

}  // namespace
