#pragma once

// Library pictures with stored stacks, as the picture view leaves them: the
// first picture's refocus stack computed by a class-0 image controller from
// the test camera's light field (at the lambdas the controller selects) and
// saved with its low-quality file, its depth map saved beside them, and the
// three files copied to every other picture. The picture files themselves
// hold only an empty master: nothing that should run on stored stacks reads
// the light field, and a load of it would fail at once.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_peer.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "task_bench_support.h"

namespace KelvoBench {

// The application as the benchmarks' image controllers see it: an engine
// manager and a player, both optional.
class BenchApplication : public IApplicationHook {
 public:
  QObject* FindMainPicture() const override { return nullptr; }
  std::shared_ptr<LFEManager> GetLfeManager() const override { return manager; }
  void ReleaseWorker() override {}
  IPlayer* CurrentPlayer() const override { return player; }
  std::shared_ptr<LFEManager> manager;
  IPlayer* player = nullptr;

  // The way a controller holds it; the benchmark keeps it alive itself.
  std::shared_ptr<IApplicationHook> Borrowed() { return std::shared_ptr<IApplicationHook>(std::shared_ptr<void>(), this); }
};

inline std::shared_ptr<LFEManager> MakeBenchManager(int threads) {
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(threads);
  return std::make_shared<LFEManager>(nullptr, std::move(pool), std::int64_t{2759196672});
}

struct StoredStackPictures {
  LFE::RawTest::TempFolder folder;
  std::unique_ptr<Library> library;
  EventHandle story;
  std::vector<PictureHandle> pictures;
  std::size_t stackImages = 0;
  float minLambda = 0;
  float maxLambda = 0;
};

// `count` pictures (made on the first call; later calls answer the same),
// their lambdas spread over the stack's range. Needs an application.
inline StoredStackPictures& PicturesWithStoredStacks(int count) {
  static StoredStackPictures s;
  if (!s.pictures.empty()) return s;
  using StepState = ImageController::StepState;
  s.library = std::make_unique<Library>(s.folder.Path() / "library");
  s.story = EventHandle(new Event(s.library.get()));
  for (int i = 0; i < count; ++i) {
    s.pictures.emplace_back(new Picture(s.story.get(), i + 1, "IMG_" + std::to_string(1000 + i) + ".lfp", false, 0));
    const std::filesystem::path file = s.pictures.back()->GetLfpPath();
    std::filesystem::create_directories(file.parent_path());
    LFEIO::Lfp lfp(file);
    lfp.SetMaster(
        std::make_unique<json::Value>(json::Parse(R"({"picture": {"accelerationArray": [], "viewArray": []}})")));
    lfp.Commit();
  }
  const Refocusable r = MakeRefocusable(TwoPlanesPicture(480));
  const PictureHandle& first = s.pictures.front();
  const auto manager = MakeBenchManager(4);
  {
    ImageControllerPeer c(manager, first, 0);
    c.lightfield = r.lightfield;
    c.metadata = r.metadata;
    c.depth = r.depth;
    c.lightfieldState = StepState::Done;
    c.depthComputeState = StepState::Done;
    bool saved = false;
    bool failed = false;
    QObject::connect(&c, &ImageController::StackCacheCompleted, [&saved] { saved = true; });
    QObject::connect(&c, &ImageController::StackError, [&failed] { failed = true; });
    c.Reprocess();
    WaitForEventsUntil([&] { return saved || failed; });
    if (failed || !c.refocusStack || c.refocusStack->images.empty()) std::abort();
    s.stackImages = c.refocusStack->images.size();
    s.minLambda = s.maxLambda = c.refocusStack->images.front().first;
    for (const auto& entry : c.refocusStack->images) {
      s.minLambda = std::min(s.minLambda, entry.first);
      s.maxLambda = std::max(s.maxLambda, entry.first);
    }
    c.CancelTasks();
  }
  WaitForEventsUntil([&] { return manager->State().tasks == 0; });
  {
    LFEWorkers::SaveDepthMap save(nullptr, "bench", r.depth, QString::fromStdString(first->GetDepthMapPath().string()),
                                  first);
    bool failed = false;
    QObject::connect(&save, &LFEWorkers::SaveDepthMap::Error, [&failed] { failed = true; });
    save.run();
    if (failed) std::abort();
  }
  for (int i = 0; i < count; ++i) {
    const PictureHandle& p = s.pictures[std::size_t(i)];
    // Mostly between two of the stack's images.
    const float share = count > 1 ? float(i) / float(count - 1) : 0.5f;
    p->SetLambda(s.minLambda + (s.maxLambda - s.minLambda) * share * 0.97f);
    if (i == 0) continue;
    for (const auto& [from, to] :
         {std::pair{first->GetStackPath(), p->GetStackPath()},
          std::pair{first->GetLowQualityStackPath(), p->GetLowQualityStackPath()},
          std::pair{first->GetDepthMapPath(), p->GetDepthMapPath()}})
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }
  return s;
}

}  // namespace KelvoBench
