#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>
#include <cstdint>
#include <cstring>
#include <memory>

#include "peer.h"
#include "task_bench_support.h"

#include "lfe/filters/scale_image.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/std_thread_pool.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_worker.h"
#include "pcapp/processing/qlfe_thread_pool.h"
#include "util/log.h"

// The processing client's scheduling costs against plain pools, measured in
// the same iterations (see peer.h).

namespace ProcessingBench {

using namespace KelvoBench;

constexpr int kThreads = 4;

// A task that does nothing but report its completion; counts its deletions.
class EmptyTask : public LFEWorker {
 public:
  EmptyTask(std::shared_ptr<LFEManager> manager, int& deleted)
      : LFEWorker(std::move(manager), "bench", 0), deleted(deleted) {}
  ~EmptyTask() override { ++deleted; }
  void run() override { CompletedNotifier completed(this); }

 private:
  int& deleted;
};

void RunEventsUntil(const int& deleted, int count) {
  while (deleted < count) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// 10,000 tasks reserving nothing, from the launch to the manager's deletion
// after their queued completions, against the same tasks started straight
// on the pool with a queued completion deleting each; the goal is 2 times
// the plain pool.
void BM_ManagerTasks_VsPlainPool(benchmark::State& state) {
  constexpr int kTasks = 10000;
  EnsureTaskApplication();
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(kThreads);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, std::int64_t{2759196672});
  QObject client;
  QObject receiver;
  int deleted = 0;
  Compare(
      state, 2.0,
      [&] {
        deleted = 0;
        for (int i = 0; i < kTasks; ++i) {
          manager->Launch(std::make_unique<EmptyTask>(manager, deleted), &client, {}, 0, 100);
        }
        RunEventsUntil(deleted, kTasks);
      },
      [&] {
        deleted = 0;
        for (int i = 0; i < kTasks; ++i) {
          auto* task = new EmptyTask(nullptr, deleted);
          task->setAutoDelete(false);
          QObject::connect(task, &LFEWorker::Completed, &receiver, [](const LFEWorker* done, int64_t) { delete done; });
          pool->start(task, 100);
        }
        RunEventsUntil(deleted, kTasks);
      });
}
BENCHMARK(BM_ManagerTasks_VsPlainPool)->UseManualTime()->Unit(benchmark::kMillisecond);

// Catmull-Rom shrinking of a sensor-sized float image to 1080 x 1080 in
// bands of output rows, each band its own engine sub-task.
void ScaleInBands(const LFE::Image<LFE::Color1<float>>& src, LFE::Image<LFE::Color1<float>>& dst,
                  LFE::ThreadPool* pool) {
  const LFE::ScaleImage scale(true);
  const float step = static_cast<float>(src.Height()) / static_cast<float>(dst.Height());
  const LFE::ThreadStatusBoolPtr never(nullptr);
  const std::int64_t rowBytes = static_cast<std::int64_t>(src.Width() * step + dst.Width()) * 4;
  LFE::RunInBands(pool, never, dst.Height(), LFE::BandRowsFor(dst.Height(), rowBytes),
                  [&](int begin, int end, const LFE::IThreadStatus&) {
                    LFE::Image<LFE::Color1<float>> rows(
                        std::shared_ptr<LFE::Color1<float>>(dst.SharedBuf(), dst.Row(begin)), dst.Width(),
                        end - begin, dst.Stride());
                    LFE::ThreadStatusBoolPtr status(nullptr);
                    scale(src,
                          LFE::RectangleF(0.0f, static_cast<float>(begin) * step, static_cast<float>(src.Width()),
                                          static_cast<float>(end - begin) * step),
                          rows, status);
                  });
}

// The banded resampling through the bridge, run as an engine task on the
// shared pool (whose waiting thread lends its slot), against the engine's
// own pool with the same number of threads; the goal is 1.1 times it.
void BM_ScaleImageBands_BridgeVsStdThreadPool(benchmark::State& state) {
  EnsureTaskApplication();
  const LFE::Image<LFE::Color1<float>> src = Random<LFE::Color1<float>>(kSide, kSide, 1.0f);
  LFE::Image<LFE::Color1<float>> ours(1080, 1080);
  LFE::Image<LFE::Color1<float>> peer(1080, 1080);
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(kThreads);
  LFE::StdThreadPool stdPool(kThreads);
  QSemaphore finished;
  Compare(
      state, 1.1,
      [&] {
        pool->start([&] {
          QLFEThreadPool bridge(pool);
          ScaleInBands(src, ours, &bridge);
          finished.release();
        });
        finished.acquire();
      },
      [&] { ScaleInBands(src, peer, &stdPool); });
  if (std::memcmp(ours.Row(0), peer.Row(0), sizeof(float) * 1080 * 1080) != 0) {
    state.SkipWithError("the two pools gave different images");
  }
}
BENCHMARK(BM_ScaleImageBands_BridgeVsStdThreadPool)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace ProcessingBench
