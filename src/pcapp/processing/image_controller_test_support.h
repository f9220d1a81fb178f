#pragma once

// The scripted courses' rig: a manager that keeps every task launched
// (already wired to the controller's slots) instead of running it, one
// controller over a picture file in a fresh folder, and a recording player.
// Results are delivered by emitting the tasks' own signals in any order.

#include <gtest/gtest.h>

#include <QImage>
#include <QPointF>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/player_interface.h"
#include "util/util_test_support.h"

namespace ImageControllerTest {

using StepState = ImageController::StepState;
constexpr std::int64_t kBudget = std::int64_t(1) << 36;

class RecordingManager : public LFEManager {
 public:
  RecordingManager() : LFEManager(nullptr, std::make_shared<QThreadPool>(), kBudget) {}
  void QueueTask(int priorityClass, LFEWorker* task, int, QObject*, bool) override {
    launched.push_back({std::unique_ptr<LFEWorker>(task), priorityClass});
  }
  struct Launched {
    std::unique_ptr<LFEWorker> task;
    int priorityClass;
    std::string Kind() const { return std::string(task->metaObject()->className()).substr(12); }  // "LFEWorkers::"
  };
  std::vector<Launched> launched;
};

// The application as a controller sees it: the scene's "mainPicture", the
// engine manager and the player a test puts in; everything else does nothing.
class CourseApplication : public IApplicationHook {
 public:
  QObject* FindMainPicture() const override { return mainPicture; }
  std::shared_ptr<LFEManager> GetLfeManager() const override { return manager; }
  void ReleaseWorker() override {}
  IPlayer* CurrentPlayer() const override { return player; }
  QObject* mainPicture = nullptr;
  std::shared_ptr<LFEManager> manager;
  IPlayer* player = nullptr;

  // The way a controller holds it; the test keeps it alive itself.
  std::shared_ptr<IApplicationHook> Borrowed() { return std::shared_ptr<IApplicationHook>(std::shared_ptr<void>(), this); }
};

// One controller on one recording manager over a picture file in a fresh
// folder; `Take` hands the test the oldest launch of a kind, removing it.
class Course {
 public:
  explicit Course(int priorityClass = 1) {
    const std::filesystem::path file = folder.Path() / "IMG_0001.lfp";
    std::ofstream(file) << "picture";
    picture = PictureHandle(new Picture(file));
    controller = std::make_unique<ImageControllerPeer>(manager, picture, priorityClass, application.Borrowed());
  }
  ~Course() {
    controller.reset();
    manager->launched.clear();
  }

  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const auto& launch : manager->launched) kinds.push_back(launch.Kind());
    return kinds;
  }
  template <class Task>
  Task* Find(const std::string& kind, int* priorityClass = nullptr) {
    for (auto& launch : manager->launched)
      if (launch.Kind() == kind) {
        if (priorityClass) *priorityClass = launch.priorityClass;
        return static_cast<Task*>(launch.task.get());
      }
    return nullptr;
  }
  // Keeps the task alive until the course ends, but out of the list.
  template <class Task>
  Task* Take(const std::string& kind, int* priorityClass = nullptr) {
    for (auto it = manager->launched.begin(); it != manager->launched.end(); ++it)
      if (it->Kind() == kind) {
        if (priorityClass) *priorityClass = it->priorityClass;
        done.push_back(std::move(it->task));
        manager->launched.erase(it);
        return static_cast<Task*>(done.back().get());
      }
    ADD_FAILURE() << "no " << kind << " launched";
    return nullptr;
  }
  std::int64_t FreeBudget() const { return manager->State().freeMemory; }

  void DeliverLightfield() {
    Take<LFEWorkers::LoadLightfield>("LoadLightfield")
        ->Done(StandInLightfield(), nullptr, std::make_shared<std::string>("ok"));
  }
  void DeliverDepth() {
    Take<LFEWorkers::ComputeDepthMap>("ComputeDepthMap")->Done(MakeDepth());
    Take<LFEWorkers::SaveDepthMap>("SaveDepthMap")->Done("dm");
  }
  // The controller only hands the light field on to tasks, which the
  // recording manager never runs: a handle that owns nothing stands in.
  static SharedRgbHexLightfieldPtr StandInLightfield() {
    static char standIn;
    return SharedRgbHexLightfieldPtr(std::shared_ptr<void>(),
                                     reinterpret_cast<LFE::HexLightfield<LFE::Color4<float>>*>(&standIn));
  }
  static SharedDepthStatePtr MakeDepth() { return std::make_shared<DepthState>(nullptr, nullptr, QImage()); }

  UtilTest::TempDir folder;
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  CourseApplication application;
  PictureHandle picture;
  std::unique_ptr<ImageControllerPeer> controller;
  std::vector<std::unique_ptr<LFEWorker>> done;
};

inline QImage Slice() { return QImage(4, 4, QImage::Format_ARGB32); }

inline SharedQEdofParallaxStackPtr ParallaxStack(std::vector<LFE::NormPoint2F> points) {
  auto stack = std::make_shared<LFEIO::QEdofParallaxStack>(1080, 1080, 80);
  for (const auto& point : points) stack->images.emplace_back(point, Slice());
  return stack;
}

inline SharedQRefocusStackPtr RefocusStack(std::vector<float> lambdas) {
  auto stack = std::make_shared<LFEIO::QRefocusStack>(1080, 1080, 0, 80);
  for (float value : lambdas) stack->images.emplace_back(value, Slice());
  return stack;
}

// A player that shows one controller (or none) and records what it is told.
class RecordingPlayer : public IPlayer {
 public:
  bool IsShowingPicture(const IPlayerImageSource* controller) const override { return controller == shown; }
  void RedrawCurrentView() override { calls.push_back("redraw"); }
  void ShowStaticImage(bool on) override { calls.push_back(on ? "static on" : "static off"); }
  void SetStaticImage(const QImage&, bool followsView) override { staticImages.push_back(followsView); }
  bool IsInPerspectiveMode() const override { return perspective; }
  QPointF GetPerspectivePosition() const override { return position; }
  bool IsScrimVisible() const override { return scrimVisible; }
  void SetBusy(bool on) override { busy.push_back(on); }
  const IPlayerImageSource* shown = nullptr;
  bool perspective = false;
  QPointF position;
  bool scrimVisible = false;
  std::vector<std::string> calls;
  std::vector<bool> staticImages;  // followsView of each still image set
  std::vector<bool> busy;
};

}  // namespace ImageControllerTest
