/*
 * Tests the frame counter, the routing of wheel events and the main view's connections to its QML
 * root. The counter tests replace the clock with a variable and paint by hand with repaint, so the
 * expected rates are exact; a QSignalSpy or a vector records the reports. The controller is made
 * before a view because the view fetches the controller's instance in its constructor, and reverse
 * destruction lets the view go first.
 */
#include "pcapp/shell/app_view.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/shell_test_support.h"
#include "pcapp/ui/mouse_wheel_handler.h"
#include "pcapp/ui/qml_module.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

// A shown view that paints only when told to.
void ShowIdle(AppView& view) {
  view.resize(200, 100);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Lets paints left over from showing finish before the counter is switched on; a stray one would
  // change the counts the tests expect.
  QTest::qWait(50);
}

std::pair<bool, int> Report(const QSignalSpy& spy, qsizetype i) {
  return {spy.at(i).at(0).toBool(), spy.at(i).at(1).toInt()};
}

TEST(AppViewTest, TheFrameCounterReportsTheRateOfTheViewsOwnPaints) {
  Environment env;
  auto app = MakeController();
  AppView view;
  ShowIdle(view);
  qint64 now = 1000;
  view.SetClockForTesting([&] { return now; });
  QSignalSpy reports(&view, &AppView::fpsInfoUpdated);

  view.SetFpsCounter(true);
  ASSERT_EQ(reports.count(), 1);
  EXPECT_EQ(Report(reports, 0), std::make_pair(true, 0));
  view.SetFpsCounter(true);
  EXPECT_EQ(reports.count(), 1);

  // 30 paints within the first 100 ms, then one at 120 ms: 30 x 1000 / 120.
  for (int i = 0; i < 30; ++i) {
    // The last of the 30 comes at 29 * 3 = 87 ms, so none of them closes the interval.
    now = 1000 + i * 3;
    view.repaint();
  }
  EXPECT_EQ(reports.count(), 1);
  now = 1120;
  view.repaint();
  ASSERT_EQ(reports.count(), 2);
  EXPECT_EQ(Report(reports, 1), std::make_pair(true, 250));

  // The frame that reported is not counted; one at exactly 100 ms more is.
  now = 1220;
  // 1220 - 1120 is exactly 100, which still counts; at 1221 one frame in 101 ms gives 1000 / 101,
  // cut to 9.
  view.repaint();
  EXPECT_EQ(reports.count(), 2);
  now = 1221;
  view.repaint();
  ASSERT_EQ(reports.count(), 3);
  EXPECT_EQ(Report(reports, 2), std::make_pair(true, 1000 / 101));

  view.SetFpsCounter(false);
  ASSERT_EQ(reports.count(), 4);
  EXPECT_EQ(Report(reports, 3), std::make_pair(false, 0));
  view.repaint();
  EXPECT_EQ(reports.count(), 4);
}

TEST(AppViewTest, AFrameCounterSwitchedOnAgainStartsAFreshMeasurement) {
  Environment env;
  auto app = MakeController();
  AppView view;
  ShowIdle(view);
  qint64 now = 0;
  view.SetClockForTesting([&] { return now; });
  QSignalSpy reports(&view, &AppView::fpsInfoUpdated);
  view.SetFpsCounter(true);
  // This paint leaves a report time of 0 and one frame in the shared state. Were that kept, the
  // first paint at 5000 would report at once, making five reports, and the last rate would be 9 *
  // 1000 / 200 = 45 instead of 50.
  view.repaint();
  view.SetFpsCounter(false);
  // A new timer counts from its own start: the stale report time is not used.
  now = 5000;
  view.SetFpsCounter(true);
  for (int i = 0; i < 10; ++i) view.repaint();
  now = 5200;
  view.repaint();
  ASSERT_EQ(reports.count(), 4);
  EXPECT_EQ(Report(reports, 3), std::make_pair(true, 10 * 1000 / 200));
}

TEST(AppViewTest, AViewThatGoesReportsItsCounterOff) {
  Environment env;
  auto app = MakeController();
  std::vector<std::pair<bool, int>> seen;
  {
    AppView view;
    // The vector outlives the view, so the report sent from the destructor can still be stored.
    QObject::connect(&view, &AppView::fpsInfoUpdated, [&](bool on, int fps) { seen.emplace_back(on, fps); });
    view.SetFpsCounter(true);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, 0}, {false, 0}}));
  seen.clear();
  {
    AppView quiet;
    QObject::connect(&quiet, &AppView::fpsInfoUpdated, [&](bool on, int fps) { seen.emplace_back(on, fps); });
  }
  EXPECT_TRUE(seen.empty());
}

// A registered handler over part of the scene, and an unregistered one below
// it over all of it, which gets what the registered one does not take.
constexpr char kWheelScene[] = R"(
import QtQuick
import com.kelvo.qml
Item {
    width: 300
    height: 200
    MouseWheelHandler { objectName: "below"; anchors.fill: parent }
    MouseWheelHandler {
        objectName: "registered"
        x: 50; y: 40; width: 100; height: 60
        Component.onCompleted: registerEventViewHandler()
    }
}
)";

TEST(AppViewTest, WheelEventsGoToTheRegisteredHandlerWhenItTakesThem) {
  Environment env;
  auto app = MakeController();
  // The scene imports com.kelvo.qml, so the module is registered before setSource loads the file.
  RegisterKelvoQmlModule();
  AppView view;
  const fs::path file = env.Root() / "wheel.qml";
  UtilTest::WriteFile(file, kWheelScene);
  view.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  ASSERT_NE(view.rootObject(), nullptr);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* registered = view.rootObject()->findChild<MouseWheelHandler*>("registered");
  auto* below = view.rootObject()->findChild<MouseWheelHandler*>("below");
  ASSERT_NE(registered, nullptr);
  ASSERT_NE(below, nullptr);

  struct Case {
    QPointF at;
    bool enabled;
    int registeredDelta;
    int belowDelta;
  };
  // The registered handler spans x 50 to 150 and y 40 to 100: (149, 99) is just inside its far
  // corner and (160, 50) is to the right of it. In the last case the point is inside but the
  // handler is disabled, so the one below gets the event.
  const Case cases[] = {
      {{60, 50}, true, 120, 0},
      {{149, 99}, true, 120, 0},
      {{10, 10}, true, 0, 120},
      {{160, 50}, true, 0, 120},
      {{60, 50}, false, 0, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x() << ", " << c.at.y() << (c.enabled ? "" : ", disabled"));
    registered->setEnabled(c.enabled);
    const QPointF global = view.mapToGlobal(c.at);
    QWheelEvent event(c.at, global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
    // The same two handlers serve each case, so these numbers hold only if reading the deltas also
    // clears them: the one below is expected to read 120 three times running, not 360.
    EXPECT_EQ(registered->voidGetMouseWheelDeltas().value("deltaV").toInt(), c.registeredDelta);
    EXPECT_EQ(below->voidGetMouseWheelDeltas().value("deltaV").toInt(), c.belowDelta);
  }
}

// The main view's root, as start-up part 2 connects it.
TEST(MainViewRootTest, TheFrameCounterToggleReachesTheRootsLabel) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    AppView* view = app->MainView();
    ASSERT_NE(view, nullptr);
    auto* label = view->rootObject()->findChild<QQuickItem*>("fpsLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isVisible());
    // Switching on reports (true, 0) at once, so the label reads "FPS: 0" before a frame is
    // counted.
    app->toggleFpsCounter();
    EXPECT_TRUE(view->FpsCounterOn());
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->property("text").toString(), "FPS: 0");
    app->toggleFpsCounter();
    EXPECT_FALSE(view->FpsCounterOn());
    EXPECT_FALSE(label->isVisible());
  });
}

TEST(MainViewRootTest, TheMainWindowsZoomGestureScalesTheThumbnails) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = app->MainView()->rootObject();
    ASSERT_TRUE(CallQml(root, "setThumbnailSize", {100}));
    emit app->GetMainWindow()->zoomGesture(true, 0.5);
    QVariant size;
    ASSERT_TRUE(CallQml(root, "getThumbnailSize", {}, &size));
    EXPECT_EQ(size.toInt(), 120);
    // The steps build on each other: this gesture starts from the 120 left by the first.
    emit app->GetMainWindow()->zoomGesture(false, 2);
    ASSERT_TRUE(CallQml(root, "getThumbnailSize", {}, &size));
    EXPECT_EQ(size.toInt(), 142);
  });
}

}  // namespace
