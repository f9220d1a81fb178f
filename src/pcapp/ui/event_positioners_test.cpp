#include "pcapp/ui/event_positioners.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/thumbnail_item.h"

namespace {

// Three stories, each a bar over a grid of four 10-pixel cells two to a row;
// a cell's `shown` sets its visibility through a binding.
constexpr char kStories[] = R"(
import QtQuick
import com.kelvo.qml
EventColumn {
  width: 100
  Repeater {
    model: 3
    Item {
      property alias grid: grid
      width: 100
      height: 10 + grid.height
      Rectangle { width: 100; height: 10 }
      EventGrid {
        id: grid
        y: 10
        columns: 2
        Repeater {
          model: 4
          Rectangle { property bool shown: true; visible: shown; width: 10; height: 10 }
        }
      }
    }
  }
}
)";

class PositionerSceneTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoQmlModule();
    AddKelvoQmlImportPath(engine);
    QQmlComponent component(&engine);
    component.setData(kStories, QUrl());
    column.reset(qobject_cast<EventColumn*>(component.create()));
    ASSERT_TRUE(column) << component.errorString().toStdString();
  }

  QQuickItem* Story(int i) const { return column->getItemByIndex(i); }
  EventGrid* Grid(int i) const { return qobject_cast<EventGrid*>(Story(i)->property("grid").value<QObject*>()); }
  QQuickItem* Cell(int story, int i) const { return Grid(story)->getItemByIndex(i); }
  static bool AllHidden(const QQuickItem* item) {
    for (const QQuickItem* part : item->childItems())
      if (part->isVisible()) return false;
    return true;
  }

  QQmlEngine engine;
  std::unique_ptr<EventColumn> column;
};

TEST_F(PositionerSceneTest, AChildOutOfTheSceneHidesOnlyItsContentAndKeepsItsLayout) {
  QSignalSpy columnLayouts(column.get(), &EventPositioner::layoutChanged);
  QSignalSpy gridLayouts(Grid(1), &EventPositioner::layoutChanged);
  const qreal y = Story(1)->y();
  const qreal height = column->implicitHeight();
  const QList<QQuickItem*> parts = Story(1)->childItems();

  column->SetChildInScene(Story(1), false);
  EXPECT_FALSE(column->ChildInScene(Story(1)));
  EXPECT_TRUE(Story(1)->isVisible());
  EXPECT_TRUE(AllHidden(Story(1)));
  // The same children, in the same order.
  EXPECT_EQ(Story(1)->childItems(), parts);
  EXPECT_FALSE(Cell(1, 0)->isVisible());
  // Everything reads as before: the hidden cells are no layout change.
  EXPECT_EQ(column->getPositionedItemsCount(), 3);
  EXPECT_EQ(column->getPositionedItemIndex(Story(1)), 1);
  EXPECT_EQ(Grid(1)->getPositionedItemsCount(), 4);
  EXPECT_EQ(Grid(1)->getPositionedItemByIndex(3), Cell(1, 3));
  EXPECT_EQ(Story(1)->y(), y);
  EXPECT_EQ(column->implicitHeight(), height);

  column->SetChildInScene(Story(1), true);
  EXPECT_TRUE(column->ChildInScene(Story(1)));
  for (const QQuickItem* part : Story(1)->childItems()) EXPECT_TRUE(part->isVisible());
  EXPECT_TRUE(Cell(1, 0)->isVisible());
  EXPECT_EQ(Grid(1)->getPositionedItemsCount(), 4);
  EXPECT_EQ(column->implicitHeight(), height);
  EXPECT_EQ(columnLayouts.count(), 0);
  EXPECT_EQ(gridLayouts.count(), 0);
}

TEST_F(PositionerSceneTest, OutOfTheSceneTheContentIsLaidOutAsShown) {
  const qreal height = column->implicitHeight();
  column->SetChildInScene(Story(1), false);
  // A cell hidden by its binding tells nothing (it read as hidden already);
  // the next layout, here for a size change, takes it as shown would.
  Cell(1, 0)->setProperty("shown", false);
  Cell(1, 3)->setHeight(20);
  EXPECT_EQ(Grid(1)->getPositionedItemsCount(), 3);
  EXPECT_EQ(Grid(1)->getPositionedItemIndex(Cell(1, 0)), -1);
  EXPECT_EQ(Cell(1, 3)->position(), QPointF(0, 10));
  EXPECT_EQ(Grid(1)->implicitHeight(), 30);
  EXPECT_TRUE(AllHidden(Story(1)));
  EXPECT_FALSE(Cell(1, 1)->isVisible());
  EXPECT_EQ(column->getPositionedItemsCount(), 3);
  EXPECT_EQ(column->implicitHeight(), height + 10);

  // A cell shown meanwhile, with no layout since, is laid out on the way back.
  Cell(1, 0)->setProperty("shown", true);
  EXPECT_EQ(Grid(1)->getPositionedItemsCount(), 3);
  column->SetChildInScene(Story(1), true);
  EXPECT_EQ(Grid(1)->getPositionedItemsCount(), 4);
  EXPECT_EQ(Grid(1)->getPositionedItemIndex(Cell(1, 0)), 0);
  EXPECT_TRUE(Cell(1, 0)->isVisible());
}

// Taking content out of a window's scene takes it out of the window for a
// moment; a layout that was due inside still runs with the next frame.
TEST_F(PositionerSceneTest, ALayoutDueInsideRunsWithTheNextFrame) {
  QQuickWindow window;
  column->setParentItem(window.contentItem());
  window.resize(200, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Cell(1, 3)->setHeight(20);
  column->SetChildInScene(Story(1), false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Grid(1)->implicitHeight() == 30; }, 2000));
  EXPECT_EQ(Story(1)->window(), &window);
  column->setParentItem(nullptr);
}

// With moves animated, a story that grows pushes the ones below at once (none
// is drawn over it); a story that shrinks lets them move up as animated.
TEST_F(PositionerSceneTest, AGrowingStoryPushesTheOnesBelowAtOnceWhileMovesAreAnimated) {
  column->setMoveDuration(200);
  column->setAddDuration(200);
  ASSERT_EQ(Story(1)->y(), 30);
  Cell(0, 3)->setHeight(20);
  Grid(0)->relayout();
  column->relayout();
  EXPECT_EQ(Story(0)->height(), 40);
  EXPECT_EQ(Story(1)->y(), 40);
  EXPECT_EQ(Story(2)->y(), 70);

  Cell(0, 3)->setHeight(10);
  Grid(0)->relayout();
  column->relayout();
  EXPECT_EQ(Story(1)->y(), 40);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Story(1)->y() == 30 && Story(2)->y() == 60; }, 2000));
}

TEST_F(PositionerSceneTest, OnlyAVisibleChildGoesOutOfTheScene) {
  Story(2)->setVisible(false);
  column->SetChildInScene(Story(2), false);
  EXPECT_TRUE(column->ChildInScene(Story(2)));
  Story(2)->setVisible(true);
  EXPECT_TRUE(Grid(2)->isVisible());
  // Not a child of the column.
  column->SetChildInScene(Grid(0), false);
  EXPECT_TRUE(Grid(0)->isVisible());
}

// A thumbnail tells its grid when what decides its place changed (its star,
// its badges) while its size and visibility stay: the grid lays out again
// before the next frame.
TEST(EventGridThumbnailTest, AThumbnailsLayoutVisibilityChangeLaysItsGridOutAgain) {
  RegisterKelvoQmlModule();
  QQmlEngine engine;
  AddKelvoQmlImportPath(engine);
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import com.kelvo.qml
EventGrid {
  columns: 2
  ThumbnailItem { width: 10; height: 10 }
  ThumbnailItem { width: 10; height: 10 }
}
)",
                    QUrl());
  std::unique_ptr<EventGrid> grid(qobject_cast<EventGrid*>(component.create()));
  ASSERT_TRUE(grid) << component.errorString().toStdString();
  QQuickWindow window;
  grid->setParentItem(window.contentItem());
  window.resize(100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* thumbnail = qobject_cast<ThumbnailItem*>(grid->getItemByIndex(1));
  ASSERT_TRUE(thumbnail);
  QSignalSpy laidOut(grid.get(), &EventPositioner::layoutChanged);
  thumbnail->setStar(!thumbnail->star());
  EXPECT_TRUE(QTest::qWaitFor([&] { return laidOut.count() > 0; }, 2000));
  grid->setParentItem(nullptr);
}

}  // namespace
