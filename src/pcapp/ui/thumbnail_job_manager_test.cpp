/*
 * Drives the thumbnail job manager through scripted controllers, so each test decides when a job
 * answers and with what. A request goes to the manager, which asks the host for a controller when
 * a worker starts; the fake notes the calls it gets, and its answer signals end the job once the
 * event loop has been turned. The fixture keeps controllers and start counts by picture id, while
 * spies count what the manager reports. Start must run before a test touches the manager, and
 * Settle must follow an answer before its effects are checked. The last tests leave the manager
 * aside and check on disk that a thumbnail file is replaced whole or not at all.
 */
#include "pcapp/jobs/thumbnail_job_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "util/file_operation_log.h"

namespace fs = std::filesystem;

namespace {

// Records what the worker asks; the test scripts the answers.
class FakeThumbnailController : public ImageControllerSignals, public ThumbnailController {
 public:
  // The fake is its own signal source, so a test emits on the same object that the manager holds
  // as its controller. Neither this nor the lambda and version calls are recorded, so the call
  // lists compared in the tests hold just the work asked for.
  ImageControllerSignals& Signals() override { return *this; }
  float GetLambda() const override { return 0; }
  void setLambda(float) override {}
  explicit FakeThumbnailController(int major) : major(major) {}
  void SetOutputSize(int width, int height) override {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  int EngineVersionMajor() const override { return major; }
  int EngineVersionMinor() const override { return 7; }
  void Reprocess() override { calls.push_back("reprocess"); }
  void RequestParallax() override { calls.push_back("parallax"); }
  void RequestThumbnail(float) override { calls.push_back("thumbnail"); }
  void RequestThumbnailFromStack(float) override { calls.push_back("from stack"); }
  // The two kinds of filter request are recorded under different words, so a row expecting
  // "filter" fails if the worker asks for the interactive one.
  void ApplyFilter(bool interactive) override { calls.push_back(interactive ? "filter live" : "filter"); }
  void CancelTasks() override { calls.push_back("cancel"); }

  // A thumbnail and a cached stack.
  void Succeed(bool parallax) {
    // The thumbnail goes out before the stack. The parallax argument says whether the stack was
    // made with perspective shift, which decides whether a picture that asked for it is finished
    // or has to run again.
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    emit ThumbnailReady(image);
    emit StackCacheCompleted("stack", parallax);
  }
  // Joins the recorded calls in order, so one string comparison checks both the set and the
  // sequence: "size 300x300" followed by "reprocess" gives "size 300x300, reprocess". An idle
  // controller gives an empty string.
  std::string Calls() const {
    std::string all;
    for (const std::string& c : calls) all += (all.empty() ? "" : ", ") + c;
    return all;
  }

  const int major;
  std::vector<std::string> calls;
};

// The engine version the fakes report. Against it, a picture stored at 3 is up to date, 2 is from
// an older engine, 0 was never processed, and a negative number is a processed version with a
// reprocess asked.
constexpr int kEngineMajor = 3;

// Holds one manager with its spies and the records its host callbacks fill. The callbacks capture
// the fixture itself, so the manager must be gone before the maps and lists are.
class ManagerTest : public ThumbnailTest::PictureFixture {
 public:  // the scenarios' steps reach in
  // May be called again within a test: the manager and the three spies are replaced, so signal
  // counts restart at zero. The controllers, start counts and processed list are kept, and a
  // caller that needs them empty clears them.
  void Start(int workers) {
    ThumbnailJobHost host;
    host.makeController = [this](const PictureHandle& picture) {
      auto controller = std::make_shared<FakeThumbnailController>(kEngineMajor);
      // A second job for the same picture overwrites the entry, so the map leads to the controller
      // of the latest start. The shared pointer also keeps a controller readable after the manager
      // has dropped it.
      controllers[picture->GetPid()] = controller;
      ++made[picture->GetPid()];
      return controller;
    };
    host.pictureProcessed = [this](const PictureHandle& picture) { processed.push_back(picture->GetPid()); };
    host.countParallaxPicture = [this] { ++parallaxCount; };
    manager = std::make_unique<ThumbnailJobManager>(library.get(), workers, host);
    generated = std::make_unique<QSignalSpy>(manager.get(), &ThumbnailJobManager::ThumbnailGenerated);
    canceled = std::make_unique<QSignalSpy>(manager.get(), &ThumbnailJobManager::ThumbnailCanceled);
    allDone = std::make_unique<QSignalSpy>(manager.get(), &ThumbnailJobManager::AllPictureProcessingCompleted);
  }
  void TearDown() override {
    // The manager works on a plain pointer to the library, so it goes before the base fixture is
    // torn down. Resetting is harmless when no manager was started, which the scenario loop relies
    // on. Settling then drains events that were still queued.
    manager.reset();
    Settle();
    PictureFixture::TearDown();
  }

  // Stored pictures at the engine's version, in story order.
  std::vector<PictureHandle> Pictures(int n) {
    // With the stored version equal to the engine's, a plain request leads to "from stack" and not
    // to a reprocess. Tests that want another path change the version afterwards.
    std::vector<PictureHandle> pictures;
    for (int i = 0; i < n; ++i) {
      pictures.push_back(NewStoredPicture());
      pictures.back()->SetLfeMajorVersion(kEngineMajor);
    }
    return pictures;
  }
  static std::vector<int> Pids(const std::vector<PictureHandle>& pictures) {
    std::vector<int> pids;
    for (const PictureHandle& p : pictures) pids.push_back(p->GetPid());
    return pids;
  }
  // Delivers the queued signals and the deferred deletions.
  static void Settle() {
    // processEvents does not carry out deferred deletions posted outside a running event loop, so
    // they are sent explicitly. A handler or destructor may post further events, hence the
    // repeated rounds; a chain needing more than three would not be drained.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Answers the picture's latest controller. The lookup throws if no job was ever started for it,
  // so a job that failed to start shows up here at once.
  void Finish(const PictureHandle& p, bool parallax = false) {
    controllers.at(p->GetPid())->Succeed(parallax);
    Settle();
  }
  // The ids in the order they were reported, duplicates included, so a picture reported twice
  // makes a comparison fail.
  std::vector<int> Generated() const {
    std::vector<int> pids;
    for (const QList<QVariant>& args : *generated) pids.push_back(args.at(0).value<QVariant>().toInt());
    return pids;
  }

  // Members are destroyed in reverse order, which would take the maps below before the manager
  // whose callbacks write to them. TearDown avoids that by resetting the manager first.
  std::unique_ptr<ThumbnailJobManager> manager;
  std::map<int, std::shared_ptr<FakeThumbnailController>> controllers;
  // Counts controllers made per picture, which is the number of times its job started. Indexing
  // inserts a zero entry, so tests that check emptiness, size or absence must not have indexed an
  // unstarted picture before.
  std::map<int, int> made;
  std::vector<int> processed;
  // Goes up when the manager tells the host of a picture finished with perspective shift. Broken
  // pictures must leave it alone.
  int parallaxCount = 0;
  std::unique_ptr<QSignalSpy> generated;
  std::unique_ptr<QSignalSpy> canceled;
  std::unique_ptr<QSignalSpy> allDone;
};

using Pics = std::vector<PictureHandle>;
using Ids = std::vector<int>;

// The scheduling rules, one scenario per row.
TEST_F(ManagerTest, SchedulingScenarios) {
  struct Scenario {
    const char* what;
    int workers;
    int pictures;
    std::function<void(ManagerTest&, const Pics&)> run;
  };
  // Turns handles into an id list in the order given, so the running and queued lists are compared
  // with their order and not just as sets.
  const auto ids = [](std::initializer_list<PictureHandle> pictures) { return Pids(Pics(pictures)); };
  const std::vector<Scenario> scenarios = {
      {"a second request for a queued or running picture does nothing; after completion it queues again", 1, 2,
       [&](ManagerTest& t, const Pics& p) {
         // With one worker the first picture runs and the second waits. Each repeated request must
         // leave both lists as they were, whether the picture is running or queued.
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         t.manager->SlotGenerateThumbnail(p[1]->GetPid());
         t.manager->SlotGenerateThumbnail(p[1]->GetPid());
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[1]}));
         // The processing flag is set when the picture is queued, not when its worker starts.
         EXPECT_TRUE(p[1]->IsProcessing());
         t.Finish(p[0]);
         EXPECT_EQ(t.Generated(), ids({p[0]}));
         EXPECT_FALSE(p[0]->IsProcessing());
         EXPECT_EQ(t.manager->RunningPids(), ids({p[1]}));
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[0]}));
         // The new request only waits behind p[1], so no second controller has been made for p[0]
         // yet.
         EXPECT_EQ(t.made[p[0]->GetPid()], 1);
         EXPECT_EQ(t.processed, ids({p[0]}));
       }},
      {"reserving cancels the later of two workers, releasing runs it again", 2, 3,
       [&](ManagerTest& t, const Pics& p) {
         for (const PictureHandle& x : p) t.manager->SlotGenerateThumbnail(x->GetPid());
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0], p[1]}));
         // A visible progress value is planted so that the reset on pre-emption can be seen;
         // without it the later check for zero would pass by itself.
         p[1]->SetProgress(0.5f);
         t.manager->ReserveWorker();
         EXPECT_EQ(t.manager->WorkerLimit(), 1);
         EXPECT_EQ(t.controllers[p[1]->GetPid()]->calls.back(), "cancel");
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
         // The pre-empted picture goes ahead of p[2], which never ran, so a reservation does not
         // cost it its turn.
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[1], p[2]}));
         EXPECT_EQ(p[1]->GetProgress(), 0.0f);
         EXPECT_TRUE(p[1]->IsProcessing());  // still pending: flags kept
         t.manager->ReleaseWorker();
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0], p[1]}));
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[2]}));
         // Running again means a fresh controller; the cancelled one is not reused. The check
         // after it shows that pre-emption is not reported as a cancelled thumbnail, since the
         // picture is still pending.
         EXPECT_EQ(t.made[p[1]->GetPid()], 2);
         EXPECT_EQ(t.canceled->count(), 0);
       }},
      {"priority while every worker runs pre-empts the most recent; the pre-empted one follows", 2, 4,
       [&](ManagerTest& t, const Pics& p) {
         for (const PictureHandle& x : p) t.manager->SlotGenerateThumbnail(x->GetPid());
         p[1]->SetProgress(0.4f);
         // Before this call p[0] and p[1] run while p[2] and p[3] wait. The most recently started
         // job gives way, so p[3] takes the place of p[1], and p[1] goes back ahead of p[2].
         t.manager->PrioritizePicture(p[3]);
         // p[3] took p[1]'s worker at once (its Canceled freed the worker).
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0], p[3]}));
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[1], p[2]}));
         EXPECT_EQ(p[1]->GetProgress(), 0.0f);
       }},
      {"priority for a running or unknown picture does nothing", 1, 3,
       [&](ManagerTest& t, const Pics& p) {
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         t.manager->SlotGenerateThumbnail(p[1]->GetPid());
         t.manager->PrioritizePicture(p[0]);
         t.manager->PrioritizePicture(p[2]);
         // Covers a running picture, one never requested and an empty handle. Priority only moves
         // what is already queued; it does not add a picture.
         t.manager->PrioritizePicture(PictureHandle());
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[1]}));
         EXPECT_EQ(t.made.size(), 1u);
       }},
      {"an append re-sorts: starred first, then picture order", 0, 4,
       [&](ManagerTest& t, const Pics& p) {
         p[2]->SetData(37, true);  // starred
         // With no workers the queue stays still and its order can be read. Requests come as 1, 2,
         // 0, and the sort gives 2 first for its star, then 0 and 1 in picture order.
         for (const int i : {1, 2, 0}) t.manager->SlotGenerateThumbnail(p[i]->GetPid());
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[2], p[0], p[1]}));
         t.manager->PrioritizePicture(p[1]);  // no worker runs: simply to the front
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[1], p[2], p[0]}));
         // A priority lasts only until the next append. Adding p[3] sorts the whole queue again,
         // so p[1] loses the front place it was given and falls back behind p[2] and p[0].
         t.manager->SlotGenerateThumbnail(p[3]->GetPid());
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[2], p[0], p[1], p[3]}));
       }},
      {"reservations below zero start nothing until releases bring the limit back", 1, 2,
       [&](ManagerTest& t, const Pics& p) {
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         t.manager->ReserveWorker();  // 0: pre-empts p[0]
         t.manager->ReserveWorker();  // -1: nothing more
         EXPECT_EQ(t.manager->WorkerLimit(), -1);
         EXPECT_TRUE(t.manager->RunningPids().empty());
         t.manager->SlotGenerateThumbnail(p[1]->GetPid());
         // The limit goes 1, 0, -1, then back to 0 here, which still allows no worker. Only the
         // second release reaches 1 and starts p[0]. The debt must be counted and not clamped at
         // zero, or this first release would already start a job.
         t.manager->ReleaseWorker();
         EXPECT_TRUE(t.manager->RunningPids().empty());
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[0], p[1]}));
         t.manager->ReleaseWorker();
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
       }},
      {"a completion that empties the queue tells so while other workers run", 2, 2,
       [&](ManagerTest& t, const Pics& p) {
         for (const PictureHandle& x : p) t.manager->SlotGenerateThumbnail(x->GetPid());
         // The queue is empty from the start because both pictures run, so each completion reports
         // it: once here with p[0] still running, and again when p[0] ends. The signal therefore
         // means nothing is waiting, not that nothing is running.
         t.Finish(p[1]);
         EXPECT_EQ(t.allDone->count(), 1);
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
         t.Finish(p[0]);
         EXPECT_EQ(t.allDone->count(), 2);
       }},
      {"cancelling a running picture tells at once; its worker's answer changes no flags", 1, 1,
       [&](ManagerTest& t, const Pics& p) {
         QSignalSpy cancels(t.manager.get(), &ThumbnailJobManager::Cancel);
         p[0]->SetParallaxEnabled(true);
         t.manager->SlotGenerateThumbnail(p[0]->GetPid());
         // Runs inside CancelPicture, after the flags were cleared. Setting the perspective shift
         // flag again plants a marker: if the cancelled worker's own answer cleared flags too, the
         // check after the call would find it gone.
         QObject::connect(t.manager.get(), &ThumbnailJobManager::Cancel, [&] {
           EXPECT_FALSE(p[0]->IsProcessing());  // already cleared
           EXPECT_FALSE(p[0]->IsParallaxEnabled());
           p[0]->SetParallaxEnabled(true);  // the late Canceled must not touch it
         });
         t.manager->CancelPicture(p[0]);
         ASSERT_EQ(cancels.count(), 1);
         EXPECT_EQ(t.canceled->count(), 1);
         EXPECT_TRUE(p[0]->IsParallaxEnabled());
         EXPECT_TRUE(t.manager->RunningPids().empty());
       }},
      {"a queued picture marked for deletion is dropped when it reaches the front", 1, 2,
       [&](ManagerTest& t, const Pics& p) {
         for (const PictureHandle& x : p) t.manager->SlotGenerateThumbnail(x->GetPid());
         // The mark does not touch the queue by itself. The picture is looked at when p[0] frees
         // the worker, and is then reported as cancelled without a controller being made for it.
         p[1]->MarkForDeletion();
         t.Finish(p[0]);
         EXPECT_EQ(t.canceled->count(), 1);
         EXPECT_TRUE(t.manager->RunningPids().empty());
         EXPECT_EQ(t.made.count(p[1]->GetPid()), 0u);
       }},
      {"a disk shortage drops the queue, marks it broken and lets it be asked for again", 1, 3,
       [&](ManagerTest& t, const Pics& p) {
         for (const PictureHandle& x : p) t.manager->SlotGenerateThumbnail(x->GetPid());
         // Takes effect during the emit, with no need to settle. Queued pictures are dropped and
         // marked broken, while the running one is left to finish.
         emit t.library->libraryNeedsDiskSpace(900);
         EXPECT_TRUE(t.manager->QueuedPids().empty());
         EXPECT_EQ(t.manager->RunningPids(), ids({p[0]}));
         for (const int i : {1, 2}) {
           EXPECT_TRUE(p[i]->IsBroken());
           EXPECT_FALSE(p[i]->IsProcessing());
         }
         EXPECT_FALSE(p[0]->IsBroken());
         // The broken mark does not block a new request, so a picture dropped for lack of space
         // can be made later.
         t.manager->SlotGenerateThumbnail(p[2]->GetPid());
         EXPECT_EQ(t.manager->QueuedPids(), ids({p[2]}));
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    // The framework has already set the fixture up once before the test body, so that setup is
    // undone first. Each row then gets its own library and manager, and the framework's final
    // teardown matches the last setup.
    TearDown();
    SetUp();
    Start(s.workers);
    // Start leaves these records alone, so a row must empty them itself or it would see starts and
    // controllers of the row before.
    controllers.clear();
    made.clear();
    processed.clear();
    s.run(*this, Pictures(s.pictures));
  }
}

// A request for perspective shift can come while the picture is importing, queued, running, or
// past the point where its worker still looks. Each moment takes a different path, but the picture
// must end up processed with parallax and be reported just once.
TEST_F(ManagerTest, ParallaxRequestsFollowThePicture) {
  Start(1);
  // Importing: only recorded; the import's end queues it.
  const PictureHandle importing = NewPicture();
  // At the engine's version no reprocess is due, so the expected calls show the parallax request
  // by itself.
  importing->SetLfeMajorVersion(kEngineMajor);
  manager->EnqueueParallaxProcessing(importing->GetPid());
  EXPECT_TRUE(manager->RunningPids().empty());
  EXPECT_FALSE(importing->IsParallaxEnabled());
  importing->MarkImported();
  manager->SlotCheckForParallax(importing->GetPid());
  EXPECT_EQ(manager->RunningPids(), Ids{importing->GetPid()});
  EXPECT_TRUE(importing->IsParallaxEnabled());
  EXPECT_TRUE(importing->IsProcessing());
  EXPECT_EQ(controllers[importing->GetPid()]->Calls(), "size 300x300, parallax, thumbnail");
  manager->SlotCheckForParallax(importing->GetPid());  // once only
  EXPECT_EQ(made[importing->GetPid()], 1);

  // Queued: the worker reads the flag when it starts.
  const Pics p = Pictures(2);
  // The importing picture still holds the only worker, so this one waits. Asking for parallax then
  // must only set its flag, not queue it a second time.
  manager->SlotGenerateThumbnail(p[0]->GetPid());
  manager->EnqueueParallaxProcessing(p[0]->GetPid());
  EXPECT_EQ(manager->QueuedPids(), Ids{p[0]->GetPid()});
  Finish(importing, true);
  EXPECT_EQ(parallaxCount, 1);
  EXPECT_TRUE(importing->IsParallaxReady());
  EXPECT_EQ(controllers[p[0]->GetPid()]->Calls(), "size 300x300, parallax, thumbnail");
  Finish(p[0], true);

  // Running without parallax: the worker adds it before it finishes.
  manager->SlotGenerateThumbnail(p[1]->GetPid());
  // The job started with no parallax asked, so it goes straight to the stored stack. The later
  // request appends to this same controller's calls instead of restarting the job.
  EXPECT_EQ(controllers[p[1]->GetPid()]->Calls(), "size 300x300, from stack");
  manager->EnqueueParallaxProcessing(p[1]->GetPid());
  EXPECT_EQ(controllers[p[1]->GetPid()]->Calls(), "size 300x300, from stack, parallax");
  Finish(p[1], true);
  EXPECT_EQ(Generated(), (Ids{importing->GetPid(), p[0]->GetPid(), p[1]->GetPid()}));
  EXPECT_EQ(parallaxCount, 3);

  // Asked for after the worker passed that point: once more from the front.
  const PictureHandle late = Pictures(1)[0];
  manager->SlotGenerateThumbnail(late->GetPid());
  late->SetParallaxEnabled(true);  // behind the manager's back, as a finished worker would see it
  // The flag is set but the stack came back without parallax, so the job is not complete. No
  // thumbnail is reported, the count stays at three, and a second controller starts with the
  // parallax request.
  Finish(late, false);
  EXPECT_EQ(Generated().size(), 3u);
  EXPECT_EQ(made[late->GetPid()], 2);
  EXPECT_EQ(controllers[late->GetPid()]->Calls(), "size 300x300, parallax, thumbnail");
  Finish(late, true);
  EXPECT_EQ(Generated().back(), late->GetPid());
}

// A thumbnail view reloads a picture's image on this thread as soon as its
// row names a new one, and the provider asks for a picture it sees still
// processing: a completion must not make that happen, or the picture is
// processed once more (its stacks saved a second time).
TEST_F(ManagerTest, TheThumbnailReloadedOnCompletionStartsNoSecondJob) {
  struct Case {
    const char* what;
    int storedMajor;
    bool parallax;
  };
  const Case cases[] = {{"the first processing", 0, false}, {"Process for perspective shift", kEngineMajor, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(1);
    controllers.clear();
    made.clear();
    ThumbnailImageProvider provider(library.get(), {});
    // Both objects live on this thread, so a provider request reaches the manager at once. A
    // reload during completion would therefore try to start a job in the middle of it, which is
    // the situation under test.
    QObject::connect(&provider, &ThumbnailImageProvider::GenerateThumbnail, manager.get(),
                     &ThumbnailJobManager::SlotGenerateThumbnail);
    const PictureHandle p = NewStoredPicture();
    p->SetLfeMajorVersion(c.storedMajor);
    WriteStack(*p, "-stk.lfp", 10);
    ThumbnailTest::WriteJpeg(p->GetThumbnailPath(), qRgb(0, 128, 0));
    QUrl shown = p->GetThumbnailUrl();
    const QMetaObject::Connection reload =
        QObject::connect(story.get(), &QAbstractItemModel::dataChanged, manager.get(), [&] {
          // Other changes of the row also arrive here. Only a new thumbnail URL makes a view load
          // again, so the last one is remembered and compared.
          if (p->GetThumbnailUrl() == shown) return;
          shown = p->GetThumbnailUrl();
          provider.requestImage(QString::number(p->GetPid()), nullptr, QSize());
        });
    // The flags are captured at the moment of the signal, because looking afterwards could not
    // tell whether they were settled before it. The later comparison demands one report, with
    // processing already cleared and parallax readiness already set.
    std::vector<std::pair<bool, bool>> flagsWhenGenerated;
    QObject::connect(manager.get(), &ThumbnailJobManager::ThumbnailGenerated, manager.get(),
                     [&] { flagsWhenGenerated.emplace_back(p->IsProcessing(), p->IsParallaxReady()); });
    if (c.parallax)
      manager->EnqueueParallaxProcessing(p->GetPid());
    else
      manager->SlotGenerateThumbnail(p->GetPid());
    ASSERT_EQ(made[p->GetPid()], 1);
    Finish(p, c.parallax);
    EXPECT_EQ(made[p->GetPid()], 1);
    EXPECT_TRUE(manager->RunningPids().empty());
    EXPECT_FALSE(p->IsProcessing());
    EXPECT_EQ(p->IsParallaxReady(), c.parallax);
    EXPECT_EQ(flagsWhenGenerated, (std::vector<std::pair<bool, bool>>{{false, c.parallax}}));
    // The story model outlives this pass of the loop, while the handler refers to the picture, the
    // URL and the provider declared inside it. It must be disconnected before they go.
    QObject::disconnect(reload);
  }
}

TEST_F(ManagerTest, CancellingProcessingKeepsOnlyNeverProcessedPictures) {
  // Six pictures on two workers cover each state in both places. Jobs for pictures never processed
  // survive, since those have no earlier result to fall back on; the rest are dropped and their
  // stored version is restored.
  Start(2);
  const Pics p = Pictures(6);
  // Running: p[0] asked to reprocess (-3), p[1] never processed.
  p[0]->SetLfeMajorVersion(-3);
  p[1]->SetLfeMajorVersion(0);
  // Queued: never processed, reprocess asked, processed, never processed.
  p[2]->SetLfeMajorVersion(0);
  p[3]->SetLfeMajorVersion(-2);
  p[5]->SetLfeMajorVersion(0);
  for (const PictureHandle& x : p) manager->SlotGenerateThumbnail(x->GetPid());
  // Set on a queued picture that was processed before, so that the cancel has a parallax request
  // to withdraw as well as a place in the queue.
  p[4]->SetParallaxEnabled(true);
  ASSERT_EQ(manager->RunningPids(), Pids({p[0], p[1]}));
  QSignalSpy cancels(manager.get(), &ThumbnailJobManager::Cancel);
  manager->CancelProcessing();
  ASSERT_EQ(cancels.count(), 1);
  EXPECT_EQ(cancels.at(0).at(0).toInt(), p[0]->GetPid());
  // Dropping a reprocess turns the sign back, -3 to 3 here and -2 to 2 for the queued one, so the
  // picture counts as processed by the version that really made it.
  EXPECT_EQ(p[0]->GetLfeMajorVersion(), 3);
  EXPECT_FALSE(p[0]->IsProcessing());  // its Canceled cleared it
  EXPECT_EQ(p[3]->GetLfeMajorVersion(), 2);
  EXPECT_FALSE(p[3]->IsProcessing());
  EXPECT_FALSE(p[4]->IsProcessing());
  EXPECT_FALSE(p[4]->IsParallaxEnabled());
  // The freed worker took the first never-processed picture.
  EXPECT_EQ(manager->RunningPids(), Pids({p[1], p[2]}));
  EXPECT_EQ(manager->QueuedPids(), Pids({p[5]}));
}

// Held, the manager queues every request but starts no worker, whatever
// asks (a thumbnail, perspective shift, a priority); released, it starts them
// in queue order up to its limit.
TEST_F(ManagerTest, AHeldManagerStartsNothingUntilReleased) {
  Start(2);
  const Pics p = Pictures(3);
  // Held before the first request, so the two idle workers would otherwise take the first pictures
  // immediately. The processing flag is still set while held; only the start is put off.
  manager->SetHeld(true);
  manager->SlotGenerateThumbnail(p[0]->GetPid());
  manager->EnqueueParallaxProcessing(p[1]->GetPid());
  manager->SlotGenerateThumbnail(p[2]->GetPid());
  manager->PrioritizePicture(p[2]);
  Settle();
  EXPECT_TRUE(manager->RunningPids().empty());
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(manager->QueuedPids().size(), 3u);
  EXPECT_TRUE(p[0]->IsProcessing());
  manager->SetHeld(false);
  EXPECT_FALSE(manager->IsHeld());
  // Three pictures wait and the limit is two, so the release starts two at once and leaves one
  // queued.
  EXPECT_EQ(manager->RunningPids().size(), 2u);
  EXPECT_EQ(manager->QueuedPids().size(), 1u);
}

// At quit the manager goes with jobs under way: their tasks are stopped, the
// finished job's controller is not touched again, and nothing is reported.
TEST_F(ManagerTest, AManagerLetGoStopsTheTasksOfItsRunningJobsOnly) {
  Start(2);
  const Pics p = Pictures(2);
  for (const PictureHandle& picture : p) manager->SlotGenerateThumbnail(picture->GetPid());
  Settle();
  ASSERT_EQ(manager->RunningPids(), Pids(p));
  Finish(p[0]);
  // These copies keep both fakes alive after the manager is gone, so their call lists can still be
  // read.
  const std::shared_ptr<FakeThumbnailController> finished = controllers.at(p[0]->GetPid());
  const std::shared_ptr<FakeThumbnailController> running = controllers.at(p[1]->GetPid());
  // Taken before the manager is destroyed. An unchanged list afterwards proves that the finished
  // controller was not sent a cancel.
  const std::string finishedCalls = finished->Calls();
  manager.reset();
  Settle();
  EXPECT_EQ(finished->Calls(), finishedCalls);
  EXPECT_EQ(running->calls.back(), "cancel");
  EXPECT_EQ(Generated(), Ids{p[0]->GetPid()});
  EXPECT_EQ(canceled->count(), 0);
}

TEST_F(ManagerTest, TheWorkerAsksForWhatThePictureLacks) {
  Start(1);
  // One row is one state of a picture and the exact calls its worker must make. A stack size of
  // zero writes an empty file, which is a different case from -1, where no file is written.
  struct Case {
    const char* what;
    int version;
    bool parallaxEnabled;
    bool parallaxReady;
    std::string filter;
    qint64 plainStack;     // -1: none
    qint64 filteredStack;  // -1: none
    std::string calls;
  };
  // A version other than the engine's leads to a reprocess, with parallax added if asked. At the
  // current version, missing parallax is made next. A filter is applied only when the plain stack
  // has content and the filtered one is missing or empty; otherwise the thumbnail comes from the
  // stack.
  const std::vector<Case> cases = {
      {"never processed", 0, false, false, "", -1, -1, "size 300x300, reprocess, thumbnail"},
      {"never processed, with parallax", 0, true, false, "", -1, -1, "size 300x300, reprocess, parallax, thumbnail"},
      {"reprocessing asked", -kEngineMajor, false, false, "", 10, -1, "size 300x300, reprocess, thumbnail"},
      {"older engine", 2, false, false, "", 10, -1, "size 300x300, reprocess, thumbnail"},
      {"parallax to make", kEngineMajor, true, false, "", 10, -1, "size 300x300, parallax, thumbnail"},
      {"parallax made", kEngineMajor, true, true, "", 10, -1, "size 300x300, from stack"},
      {"no filter", kEngineMajor, false, false, "", 10, -1, "size 300x300, from stack"},
      {"filtered stack missing", kEngineMajor, false, false, "Mono", 10, -1, "size 300x300, filter"},
      {"filtered stack empty", kEngineMajor, false, false, "Mono", 10, 0, "size 300x300, filter"},
      {"filtered stack there", kEngineMajor, false, false, "Mono", 10, 10, "size 300x300, from stack"},
      {"no plain stack", kEngineMajor, false, false, "Mono", -1, -1, "size 300x300, from stack"},
      {"empty plain stack", kEngineMajor, false, false, "Mono", 0, -1, "size 300x300, from stack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureHandle p = Pictures(1)[0];
    p->SetLfeMajorVersion(c.version);
    p->SetPostFilter(c.filter);
    p->SetParallaxEnabled(c.parallaxEnabled);
    p->SetParallaxReady(c.parallaxReady);
    // The stacks must be on disk before the request, because the worker starts within the call and
    // chooses its path from the files it finds.
    if (c.plainStack >= 0) WriteStack(*p, "-stk.lfp", static_cast<std::uintmax_t>(c.plainStack));
    if (c.filteredStack >= 0) WriteStack(*p, "-fstk.lfp", static_cast<std::uintmax_t>(c.filteredStack));
    manager->SlotGenerateThumbnail(p->GetPid());
    EXPECT_EQ(controllers[p->GetPid()]->Calls(), c.calls);
    // The answer matches the request. Reporting a stack without parallax when it was asked for
    // could send the picture round again, and the worker would not be free for the next row.
    Finish(p, c.parallaxEnabled);
    // Completion stores the engine's version whatever was there before, so 0, -3 and 2 all become
    // 3.
    EXPECT_EQ(p->GetLfeMajorVersion(), kEngineMajor);
    EXPECT_EQ(p->GetLfeMinorVersion(), 7);
    EXPECT_TRUE(manager->RunningPids().empty());
  }
}

// A failure is no perspective-shift success: the picture is broken, not
// counted, not parallax-ready, and it completes once instead of going round.
TEST_F(ManagerTest, ABrokenPictureWithParallaxAskedCompletesOnce) {
  Start(1);
  struct Case {
    const char* what;
    std::function<void(FakeThumbnailController&)> fail;
  };
  // The failures differ in what came before them: nothing, a good thumbnail, or a good stack with
  // parallax. The last two check that half a success is not taken for a whole one.
  const std::vector<Case> cases = {
      {"load error, then error", [](FakeThumbnailController& c) { emit c.LoadError(); emit c.Error(); }},
      {"stack error", [](FakeThumbnailController& c) {
         QImage image(300, 300, QImage::Format_RGB32);
         image.fill(Qt::red);
         emit c.ThumbnailReady(image);
         emit c.StackError();
       }},
      {"stack made with parallax, then the thumbnail failed",
       [](FakeThumbnailController& c) { emit c.StackCacheCompleted("stack", true); emit c.Error(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureHandle p = Pictures(1)[0];
    manager->EnqueueParallaxProcessing(p->GetPid());
    const int pid = p->GetPid();
    c.fail(*controllers.at(pid));
    Settle();
    EXPECT_TRUE(p->IsBroken());
    EXPECT_FALSE(p->IsParallaxReady());
    EXPECT_FALSE(p->IsProcessing());
    EXPECT_EQ(made[pid], 1);
    EXPECT_EQ(Generated().back(), pid);
    // Stays at zero even after the row whose stack was made with parallax, because the picture as
    // a whole failed.
    EXPECT_EQ(parallaxCount, 0);
    EXPECT_TRUE(manager->RunningPids().empty());
    EXPECT_TRUE(manager->QueuedPids().empty());
  }
  EXPECT_EQ(Generated().size(), cases.size());
}

// The flag changes of the manager reach the story model at once, and a view
// bound to it may call back into the manager; none of them may happen while
// the manager holds its lock.
TEST_F(ManagerTest, AViewThatReservesAWorkerOnAPictureChangeDoesNotDeadlock) {
  // Written under the mutex although it is atomic, so the watchdog cannot miss the wake-up between
  // testing the flag and going to sleep.
  std::atomic<bool> finished{false};
  std::mutex m;
  std::condition_variable cv;
  // A deadlock would block the test thread itself, which could then report nothing. A second
  // thread waits up to 60 seconds and ends the process if the test has not finished by then.
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished.load(); })) {
      std::fprintf(stderr, "deadlock: the manager called into the view while holding its lock\n");
      // Leaves without running destructors or exit handlers, since those could block on the very
      // lock that is stuck.
      std::_Exit(3);
    }
  });
  Start(1);
  QQmlEngine engine;
  engine.rootContext()->setContextProperty("jobs", manager.get());
  engine.rootContext()->setContextProperty("story", story.get());
  QQmlComponent component(&engine);
  // The view answers each change of the story by reserving and releasing a worker. The limit ends
  // where it was, but both calls enter the manager from inside its own flag change, which would
  // hang if the lock were held at that point.
  component.setData(
      "import QtQuick\n"
      "Item {\n"
      "  property int reservations: 0\n"
      "  Connections { target: story; function onDataChanged() { reservations++; jobs.ReserveWorker(); "
      "jobs.ReleaseWorker() } }\n"
      "}\n",
      QUrl());
  std::unique_ptr<QObject> view(component.create());
  ASSERT_TRUE(view) << component.errorString().toStdString();

  const Pics p = Pictures(6);
  for (const PictureHandle& x : p) manager->SlotGenerateThumbnail(x->GetPid());
  const int before = view->property("reservations").toInt();
  EXPECT_GT(before, 0);
  // From here on the test walks the manager's different ways of changing pictures: cancelling one,
  // cancelling all, the disk shortage, priority, reservation and completion. Each may call back
  // into the manager through the view.
  p[5]->SetParallaxEnabled(true);
  manager->CancelPicture(p[5]);                // flags of a queued picture
  p[4]->SetLfeMajorVersion(-3);
  manager->CancelProcessing();                 // queue walk
  emit library->libraryNeedsDiskSpace(100);    // broken marks
  manager->PrioritizePicture(p[1]);
  manager->ReserveWorker();
  manager->ReleaseWorker();
  Finish(p[0]);
  EXPECT_GT(view->property("reservations").toInt(), before);
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
}

// A thumbnail that cannot be written is reported once, and the provider's
// request that follows (no file) is not taken up until a reprocess is asked.
TEST_F(ManagerTest, AThumbnailThatCannotBeWrittenDoesNotLoop) {
  Start(1);
  ThumbnailImageProvider provider(library.get(), {});
  // Queued, so a request made inside requestImage reaches the manager only when Settle turns the
  // event loop, after the provider has returned.
  QObject::connect(&provider, &ThumbnailImageProvider::GenerateThumbnail, manager.get(),
                   &ThumbnailJobManager::SlotGenerateThumbnail, Qt::QueuedConnection);
  QSignalSpy diskErrors(library.get(), &Library::diskWriteError);
  const Pics p = Pictures(2);
  for (const PictureHandle& x : p) {
    // Nothing can be written at the thumbnail's name (a folder is there),
    // whoever runs the test.
    fs::create_directories(x->GetThumbnailPath() / "taken");
    WriteStack(*x, "-stk.lfp", 10);
  }
  const auto request = [&](const PictureHandle& x) {
    QSize size;
    provider.requestImage(QString::number(x->GetPid()), &size, QSize());
    Settle();
  };
  for (int round = 0; round < 3; ++round) {
    for (const PictureHandle& x : p) {
      request(x);
      // An old controller stays in the map after its job ends, so its presence alone is not
      // enough. Only a running job is answered; in the second and third rounds none should be
      // running, and the start counts stay at one.
      if (controllers.count(x->GetPid()) && !manager->RunningPids().empty()) Finish(x);
    }
  }
  EXPECT_EQ(made[p[0]->GetPid()], 1);
  EXPECT_EQ(made[p[1]->GetPid()], 1);
  // Two pictures failed to be written but the library is told once. Both are still reported as
  // generated, so nothing goes on waiting for them.
  EXPECT_EQ(diskErrors.count(), 1);
  EXPECT_EQ(Generated().size(), 2u);

  // The reprocess command asks again.
  manager->ReprocessPicture(p[0]->GetPid());
  // An explicit reprocess clears the picture's write failure and starts a second job, where the
  // provider's repeated requests were ignored.
  EXPECT_EQ(made[p[0]->GetPid()], 2);
  // Once writable, the file is written (under a temporary name, then renamed).
  fs::remove_all(p[0]->GetThumbnailPath());
  Finish(p[0]);
  EXPECT_FALSE(ThumbnailImageProvider::LoadThumbnail(p[0]->GetThumbnailPath(), QSize()).isNull());
  EXPECT_EQ(diskErrors.count(), 1);
}

TEST(ThumbnailFileTest, AFailedWriteLeavesTheOldFile) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "pic_00001.jpg";
  QImage red(300, 300, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(WriteThumbnailFile(red, path));
  const std::string before = UtilTest::ReadFile(path);
  // A null image and a missing folder fail at different points. Neither may touch the file written
  // before, and the listing below shows that no temporary file is left beside it.
  EXPECT_FALSE(WriteThumbnailFile(QImage(), path));
  EXPECT_FALSE(WriteThumbnailFile(red, dir.Path() / "missing" / "pic.jpg"));
  EXPECT_EQ(UtilTest::ReadFile(path), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pic_00001.jpg"});
}

// A thumbnail the disk has no room for fails the write and keeps the older
// one whole: with no room at all, and with room for all of it but its last
// page, so that only the last write fails.
TEST(ThumbnailFileTest, AWriteOnAFullDiskFailsAndKeepsTheOldFile) {
  QImage image(300, 300, QImage::Format_RGB32);
  // A varied pattern compresses poorly, which keeps the file well over two pages. A single colour
  // could fit in so little space that no write would fail part of the way.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
  std::uintmax_t size = 0;
  {
    UtilTest::TempDir dir;
    ASSERT_TRUE(WriteThumbnailFile(image, dir.Path() / "pic.jpg"));
    size = fs::file_size(dir.Path() / "pic.jpg");
  }
  ASSERT_GT(size, 8192u);
  // The division rounds down to whole pages. A file of 20000 bytes gives 4 pages, or 16384 bytes
  // of room, so the first pages are written and the last 3616 bytes are not.
  for (const std::size_t room : {std::size_t(0), std::size_t(size / 4096 * 4096)}) {
    SCOPED_TRACE(testing::Message() << "room for " << room << " of " << size << " bytes");
    UtilTest::TempDir dir;
    // Declared after the folder it sits in, so it is destroyed first and the folder can then be
    // removed.
    UtilTest::SmallFilesystem disk(dir.Path() / "thumbs", 512 << 10);
    // Mounting needs rights that the user running the tests may not have, in which case the test
    // is skipped and not failed.
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a file system";
    const fs::path path = dir.Path() / "thumbs" / "pic_00001.jpg";
    // The older file must be there before the disk is filled, as there may be no room for it
    // afterwards.
    UtilTest::WriteFile(path, "older");
    disk.FillLeaving(room);
    EXPECT_FALSE(WriteThumbnailFile(image, path));
    // Compared inside EXPECT_TRUE so that a failure prints the file's size and not its binary
    // contents.
    EXPECT_TRUE(UtilTest::ReadFile(path) == "older") << fs::file_size(path) << " bytes under the name";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "thumbs"))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // The filler file is what took up the space.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "pic_00001.jpg"}));
  }
}

// The thumbnail is flushed under its temporary name before it takes its
// own; a rename that fails (a full disk, say) fails the write, keeps the
// older thumbnail and leaves no temporary file.
TEST(ThumbnailFileTest, AWriteIsFlushedBeforeItsRenameAndAFailedRenameFailsIt) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "pic_00001.jpg";
  QImage image(300, 300, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(WriteThumbnailFile(image, path));
  image.fill(Qt::blue);
  std::vector<std::string> log;
  {
    // Recording starts after the first write, so the log holds only the write that replaces an
    // existing file. The entries are copied out while the recorder still exists.
    const UtilTest::FileOperationLog operations(dir.Path());
    ASSERT_TRUE(WriteThumbnailFile(image, path));
    log = operations.Entries();
  }
  std::string temporary;
  // Gives the position of the rename in the log and fills in the name it was renamed from, which
  // the search for the flush needs. A negative result means no such rename took place.
  const int renamed = UtilTest::FileOperationLog::FindRenameTo(log, "pic_00001.jpg", &temporary);
  ASSERT_GE(renamed, 0) << testing::PrintToString(log);
  // Written unnamed and linked under the temporary name, or written under
  // it: either way the file's flush comes first.
  const auto flush = std::find_if(log.begin(), log.begin() + renamed, [&](const std::string& entry) {
    // Two forms count as the flush: the temporary name itself, or an unnamed file, logged like
    // "sync #123 (deleted)". Finding "sync #" at position 0 is a test for how the entry starts.
    return entry == "sync " + temporary || (entry.rfind("sync #", 0) == 0 && entry.ends_with(" (deleted)"));
  });
  // The search stops at the rename, so a flush that came later is not found and fails the check.
  // Renaming first could leave an incomplete file under the final name after a crash.
  EXPECT_NE(flush, log.begin() + renamed) << testing::PrintToString(log);
  const std::string before = UtilTest::ReadFile(path);
  image.fill(Qt::green);
  {
    // Given a file name, the recorder makes the rename to that name fail, so the write goes
    // through up to its last step. The blue thumbnail must remain, with no temporary file next to
    // it.
    const UtilTest::FileOperationLog operations(dir.Path(), "pic_00001.jpg");
    EXPECT_FALSE(WriteThumbnailFile(image, path));
  }
  EXPECT_EQ(UtilTest::ReadFile(path), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pic_00001.jpg"});
}

}  // namespace
