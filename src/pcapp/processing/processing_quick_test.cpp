// The image controller and the exports against a small Qt Quick scene of the
// picture view's names: the scrim and the filter readiness follow the
// processing, and a cancel from QML reaches the export.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <memory>

#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/export_controller.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_support.h"
#include "util/log.h"
#include "util/util_test_support.h"

namespace {

using namespace ImageControllerTest;

// The rectangle's alpha is bound to scrimOpacity, so a write to that property from C++ shows in
// the rendered pixels. setCancelSlot only stores its arguments; cancelExport later calls
// CancelRequest on the stored target, which must be set by then.
constexpr char kScene[] = R"(
import QtQuick
Item {
  id: root
  width: 200; height: 100
  property string cancelName: ""
  property var cancelTarget: null
  function setCancelSlot(name, target) { cancelName = name; cancelTarget = target }
  function cancelExport() { cancelTarget.CancelRequest() }
  Item {
    objectName: "carouselArea"
    anchors.fill: parent
    Rectangle {
      objectName: "mainPicture"
      anchors.fill: parent
      property real scrimOpacity: 0
      color: Qt.rgba(0, 0, 0, scrimOpacity)
    }
  }
}
)";

class Scene : public testing::Test {
 protected:
  // setSource needs a URL, so the scene goes through a real file, closed first so that buffered
  // bytes are on disk before QML reads them. The white window is the backdrop against which the
  // scrim's darkening is measured.
  void SetUp() override {
    const QString file = QString::fromStdString((folder.Path() / "scene.qml").string());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kScene);
    out.close();
    view.setSource(QUrl::fromLocalFile(file));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.setColor(Qt::white);
    view.show();
  }
  QObject* Root() { return view.rootObject(); }
  QObject* MainPicture() { return view.rootObject()->findChild<QObject*>("mainPicture"); }

  // Declared before the view, so the folder is destroyed after it.
  UtilTest::TempDir folder;
  QQuickView view;
};

// Two loads are completed in turn, with one image and then with two; the scrim must be gone and
// the filters ready after the second.
TEST_F(Scene, TheScrimAndFilterReadinessFollowTheStackLoad) {
  Course course;
  ImageControllerPeer& c = *course.controller;
  course.application.mainPicture = MainPicture();
  RecordingPlayer player;
  player.shown = c.PlayerSource();
  course.application.player = &player;
  QSignalSpy ready(&c, &ImageController::readyForFilters);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  c.RequestStackLoad();
  EXPECT_DOUBLE_EQ(MainPicture()->property("scrimOpacity").toDouble(), 0.7);
  // Black at 0.7 over white leaves about 0.3 * 255 = 77 in the red channel, under 128; with the
  // scrim at 0 it is 255, above the 200 asked for below.
  EXPECT_LT(qRed(view.grabWindow().pixel(100, 50)), 128) << "the scrim darkens the picture";
  ASSERT_FALSE(player.busy.empty());
  EXPECT_TRUE(player.busy.back());
  course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f}), QImage());
  course.Take<LFEWorkers::LoadRefocusStack>("LoadRefocusStack")->Done(RefocusStack({1.0f, 2.0f}), QImage());
  EXPECT_DOUBLE_EQ(MainPicture()->property("scrimOpacity").toDouble(), 0.0);
  EXPECT_FALSE(player.busy.back());
  ASSERT_FALSE(ready.isEmpty());
  EXPECT_TRUE(ready.last()[0].toBool());
  EXPECT_GT(qRed(view.grabWindow().pixel(100, 50)), 200) << "and is gone";
  // The player is declared after the course and dies first, so the pointer is cleared before the
  // course is torn down.
  course.application.player = nullptr;
}

TEST_F(Scene, ACancelFromTheProgressBarReachesTheExport) {
  UtilTest::TempDir pictures;
  ExportControllerWorkers::Export job({}, "Pic_", pictures.Path(), 4);
  // The job lives on the stack, so no thread pool may delete it.
  job.setAutoDelete(false);
  RegisterExportCancel(view.rootObject(), 4, &job);
  EXPECT_EQ(Root()->property("cancelName").toString(), "export4");
  // The call runs directly, since the scene lives on this thread, so the flag can be checked on
  // the next line.
  QMetaObject::invokeMethod(Root(), "cancelExport");
  EXPECT_TRUE(job.canceled);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Must be set before QGuiApplication is constructed, which picks its platform then; a value from
  // the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  UtilTest::TempDir logs;
  SetLogPath(logs.Path() / "log");
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
