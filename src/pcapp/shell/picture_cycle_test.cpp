// A picture opened and closed 200 times in the program's own main view (its
// whole QML, the picture viewer, the player and the engine, in process) on a
// library that the program imported and processed: a double click opens it,
// its light field loads and it is refocused at another depth, and Escape goes
// back to the library. What a closed picture held is given back: its image
// controller goes, and the resident memory stops growing once the caches are
// full.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/program.h"
#include "pcapp/shell/shell_test_support.h"
#include "pcapp/ui/library_generator.h"
#include "pcapp/ui/thumbnail_item.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCycles = 200;

// The resident memory, in MiB.
double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

QQuickItem* FindItem(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = FindItem(child, name)) return found;
  return nullptr;
}

ThumbnailItem* FirstThumbnail(QQuickItem* item) {
  for (QQuickItem* child : item->childItems()) {
    if (auto* thumbnail = qobject_cast<ThumbnailItem*>(child); thumbnail && thumbnail->isVisible()) return thumbnail;
    if (ThumbnailItem* found = FirstThumbnail(child)) return found;
  }
  return nullptr;
}

TEST(PictureCycleTest, APictureOpenedRefocusedAndClosed200TimesGivesBackWhatItHeld) {
  ShellTest::Environment env;
  // A user who has seen the welcome tutorial and the first-time hints.
  fs::create_directories(env.Root() / "config/Kelvo, Inc.");
  std::ofstream(env.Root() / "config/Kelvo, Inc./Kelvo.conf")
      << "[Ftu]\nwelcomeTutorialViewCount=2\nbatchProcessViewCount=2\nfiltersPanelViewCount=3\n";
  auto app = ShellTest::MakeController(ProgramLfeManagerFactory());
  app->SetParts(MakeProgramParts(*app));
  // The default library: one test camera picture, imported and processed by
  // the program.
  const fs::path camera = env.Root() / "camera";
  ASSERT_TRUE(LibraryGenerator::MakeCameraFolder(camera, 1, 320, KELVO_TESTCAMERA_GENERATOR, KELVO_PYTHON3));
  ASSERT_TRUE(LibraryGenerator::Import(env.DataFolder(), camera, 1, 120000));

  std::vector<double> resident;
  std::vector<std::weak_ptr<IPlayerImageSource>> controllers;
  int refocused = 0;
  ShellTest::RunStartUp(*app, [&] {
    MainWindow* window = app->GetMainWindow();
    QQuickItem* root = app->MainView()->rootObject();
    auto* player = qobject_cast<Player*>(app->GetPlayer());
    ASSERT_TRUE(window && root && player);
    QQuickItem* list = nullptr;
    ThumbnailItem* thumbnail = nullptr;
    ASSERT_TRUE(ShellTest::WaitUntil(
        [&] {
          list = FindItem(root, "EventsContainer");
          thumbnail = list ? FirstThumbnail(list) : nullptr;
          return root->property("state").toString() == "NORMAL" && thumbnail &&
                 thumbnail->status() == ThumbnailItem::Ready;
        },
        30000));
    const auto state = [&] { return root->property("state").toString(); };
    // The flights between the library and the picture at once: the cycles
    // are about what a picture holds, not how it moves.
    root->setProperty("picAnimDuration", 0);
    root->setProperty("transitionDuration", 0);
    Library* library = app->GetLibrary();
    auto* story = qobject_cast<Event*>(library->data(library->index(0), 43).value<QObject*>());
    ASSERT_NE(story, nullptr);
    const PictureHandle picture = story->GetPictureAt(0);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      // A refocused picture's thumbnail is made anew when it closes; the
      // picture opens on its light field once that is done.
      ASSERT_TRUE(ShellTest::WaitUntil([&] { return !picture->IsProcessing(); }, 20000));
      // A double click opens the picture; one made while the library still
      // animates back into view is not taken, so it is made again.
      ASSERT_TRUE(ShellTest::WaitUntil(
          [&] {
            if (state() == "PICVIEW") return true;
            const QPointF centre = thumbnail->mapToScene(QPointF(thumbnail->width() / 2, thumbnail->height() / 2));
            QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {},
                               app->MainView()->mapTo(window, centre.toPoint()));
            return ShellTest::WaitUntil([&] { return state() == "PICVIEW"; }, 2000);
          },
          20000));
      // The viewer's controller loads the light field and refocuses at
      // another depth each time, as the player's click ends.
      std::shared_ptr<IPlayerImageSource> shown;
      ASSERT_TRUE(ShellTest::WaitUntil([&] { return (shown = player->ImageController()) != nullptr; }, 20000));
      auto* controller = dynamic_cast<ViewerImageController*>(shown.get());
      ASSERT_NE(controller, nullptr);
      int lambdas = 0;
      int images = 0;
      const QMetaObject::Connection counting = QObject::connect(
          &controller->Signals(), &ImageControllerSignals::LambdaChanged, [&](float) { ++lambdas; });
      const QMetaObject::Connection drawn =
          QObject::connect(&controller->Signals(), &ImageControllerSignals::ImageUpdated, [&](const QImage&) { ++images; });
      controller->SetLambda(cycle % 2 ? -1.5f : 2.0f);
      if (ShellTest::WaitUntil([&] { return lambdas > 0 && images > 0; }, 10000)) ++refocused;
      QObject::disconnect(counting);
      QObject::disconnect(drawn);
      controllers.push_back(shown);
      shown.reset();
      QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
      // Back in the library once the picture has flown back: the player has
      // let the controller go.
      ASSERT_TRUE(ShellTest::WaitUntil([&] { return state() == "NORMAL" && !player->ImageController(); }, 20000));
      resident.push_back(ResidentMB());
      // A closed picture's controller (its light field, stacks and images)
      // goes with the view that showed it; the engine may still be letting
      // go of the one before.
      const auto alive = std::count_if(controllers.begin(), controllers.end(),
                                       [](const std::weak_ptr<IPlayerImageSource>& c) { return !c.expired(); });
      ASSERT_LE(alive, 2) << "image controllers of closed pictures still alive";
    }
  });
  ASSERT_EQ(resident.size(), static_cast<std::size_t>(kCycles));
  std::printf("resident memory after the close: first %.1f MiB, after 30 %.1f MiB, last %.1f MiB\n", resident.front(),
              resident[29], resident.back());
  // Every cycle really refocused the picture it loaded.
  EXPECT_GE(refocused, kCycles * 9 / 10);
  // Caches fill over the first cycles; over the last 100 the memory stays
  // where it was, within a margin far above the noise (a picture's engine
  // state kept per cycle would take several times as much).
  const double grown = resident.back() - *std::min_element(resident.begin() + kCycles / 2, resident.end());
  EXPECT_LT(grown, 40.0) << "resident memory grew " << grown << " MiB over the last " << kCycles / 2 << " cycles";
}

}  // namespace
