/*
 * Builds one small QML scene for each test and checks the queries against it by object name. The
 * queries start from the scene's own root, so the window's content item above it is never among
 * the hits. The expected lists are complete and ordered, so a missing, extra or misplaced item
 * fails the test.
 */
#include "pcapp/ui/scene_query.h"

#include <gtest/gtest.h>

#include <memory>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Overlapping items at the scene point (50, 50), named after what the test
// expects of them; "out*" items do not cover the point or are not shown.
constexpr char kScene[] = R"(
import QtQuick
Item {
    objectName: "root"
    width: 200; height: 200
    Item { objectName: "first"; width: 100; height: 100 }
    Item {
        objectName: "raised"; z: 2; width: 100; height: 100
        Item { objectName: "raisedChild"; x: 40; y: 40; width: 20; height: 20 }
        Item { objectName: "belowRaised"; z: -1; width: 60; height: 60 }
    }
    Item { objectName: "second"; width: 100; height: 100 }
    Item { objectName: "outHidden"; visible: false; width: 100; height: 100 }
    Item {
        objectName: "outTransparent"; opacity: 0; width: 100; height: 100
        Item { objectName: "outInherited"; width: 100; height: 100 }
    }
    Item { objectName: "outAside"; x: 120; width: 50; height: 50 }
    // An empty item can still hold a child that lies elsewhere.
    Item {
        objectName: "empty"; x: 45; y: 45
        Item { objectName: "emptyChild"; width: 10; height: 10 }
    }
    Repeater {
        model: 1
        Item { objectName: "repeated"; x: 150; y: 150; width: 10; height: 10 }
    }
}
)";

class SceneQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    QQmlComponent component(&m_engine);
    component.setData(kScene, QUrl());
    // create() hands the object to its caller, so m_root must own it.
    m_root.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(m_root, nullptr) << component.errorString().toStdString();
    // Sets the visual parent only; the window does not take ownership.
    m_root->setParentItem(m_window.contentItem());
  }

  static std::vector<std::string> Names(const std::vector<QQuickItem*>& items) {
    std::vector<std::string> names;
    for (const QQuickItem* item : items) names.push_back(item->objectName().toStdString());
    return names;
  }

  // Destroyed in reverse order: the root item, then the window that shows it, then the engine that
  // made it.
  QQmlEngine m_engine;
  QQuickWindow m_window;
  std::unique_ptr<QQuickItem> m_root;
};

TEST_F(SceneQueryTest, ItemsAtAPointComeTopMostFirstInPaintOrder) {
  struct Case {
    QPointF point;
    std::vector<std::string> want;
  };
  // At (50, 50) `raised` leads for its z of 2, with raisedChild (40 to 60) above it and
  // belowRaised (0 to 60) under it. emptyChild spans 45 to 55 and is hit, although its parent of
  // zero size is not.
  const Case cases[] = {
      // Raised by z above later siblings; a negative z child under its parent.
      {{50, 50}, {"raisedChild", "raised", "belowRaised", "emptyChild", "second", "first", "root"}},
      {{10, 10}, {"raised", "belowRaised", "second", "first", "root"}},
      {{80, 80}, {"raised", "second", "first", "root"}},
      {{155, 155}, {"repeated", "root"}},
      // The right and bottom edges belong to the rectangle.
      {{200, 200}, {"root"}},
      {{201, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
    EXPECT_EQ(Names(SceneQuery::ItemsAt(m_root.get(), c.point)), c.want);
  }
  EXPECT_TRUE(SceneQuery::ItemsAt(nullptr, {1, 1}).empty());
}

TEST_F(SceneQueryTest, ARectangleMeetsEveryItemItTouches) {
  // The rectangle runs from 90 to 160 both ways: it overlaps the last 10 units of the 100 wide
  // items and all of `repeated`, while outAside ends at y 50.
  EXPECT_EQ(Names(SceneQuery::ItemsMeeting(m_root.get(), QRectF(90, 90, 70, 70))),
            (std::vector<std::string>{"raised", "repeated", "second", "first", "root"}));
  EXPECT_EQ(Names(SceneQuery::ItemsMeeting(m_root.get(), QRectF(300, 300, 5, 5))), std::vector<std::string>{});
}

TEST_F(SceneQueryTest, NamesAreFoundAmongObjectsAndAmongItemsARepeaterMade) {
  // findChild searches recursively, so the object tree alone answers for this nested item.
  EXPECT_EQ(SceneQuery::FindByName(m_root.get(), "raisedChild")->objectName(), "raisedChild");
  // The repeater's item is a child of the root item only in the visual tree.
  EXPECT_EQ(m_root->findChild<QObject*>("repeated"), nullptr);
  // Here the object tree gives nothing, and the walk of the visual tree finds the item.
  QObject* repeated = SceneQuery::FindByName(m_root.get(), "repeated");
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->objectName(), "repeated");
  EXPECT_EQ(SceneQuery::FindByName(m_root.get(), "nothing"), nullptr);
  EXPECT_EQ(SceneQuery::FindByName(nullptr, "root"), nullptr);
}

}  // namespace
