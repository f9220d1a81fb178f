#pragma once

// The one object through which the application runs engine work. It creates
// the engine tasks that clients (image controllers) ask for, wires their
// result signals to the clients' slots, queues them by priority, starts them
// on the shared QThreadPool while the peak memory each declares fits the
// budget, and takes the memory back and deletes each task once its
// completion arrives. It also cancels a client's tasks, hands out the
// perspective-view turn one client at a time, and owns the noise profiles
// and the creative filters' registry.
//
// Every operation is called on the GUI thread, where the manager lives; the
// two locks still guard their data. The records lock (client maps and the
// perspective turn) is taken before the queue lock (queue and free budget),
// never the other way; neither is held while a task is handed to the pool,
// deleted, or while a client's StartParallax runs.
//
// A launch operation per task class (one each, written with its task) builds
// the task and calls Launch, which does what every launch does.

#include <QImage>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/calibration_factory.h"
#include "pcapp/processing/lfe_client.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/lfe_worker.h"

class NoiseProfileProvider;
class QRunnable;
class QThreadPool;

namespace LFE {
class CalibrationDataManager;
class PostFilterManager;
class ThreadPool;
}  // namespace LFE

class LFEManager : public QObject, public std::enable_shared_from_this<LFEManager> {
  Q_OBJECT

 public:
  // Must be owned by a std::shared_ptr: every task holds one to it. `budget`
  // is the memory, in bytes, that running tasks and clients' reservations
  // share. Starts nothing.
  LFEManager(QObject* parent, std::shared_ptr<QThreadPool> pool, std::int64_t budget);
  // Releases the members; cancels and waits for nothing (no task is left by
  // then, since every task keeps the manager alive).
  ~LFEManager() override;

  // A result signal of a task (its member function pointer) and the client's
  // slot to connect it to, as a SLOT() text; a null text leaves that signal
  // unconnected.
  struct ResultSlot {
    template <class Signal>
    ResultSlot(Signal signal, const char* slot) : signal(QMetaMethod::fromSignal(signal)), slot(slot) {}
    QMetaMethod signal;
    const char* slot;
  };

  // Takes a new task, connects its Completed to SlotTaskCompleted and each of
  // `results` to the client's slot (automatic connections, queued because
  // tasks emit on pool threads), then queues it with QueueTask. A filter task
  // is also recorded for CancelFilterTasks.
  void Launch(std::unique_ptr<LFEWorker> task, QObject* client, std::initializer_list<ResultSlot> results,
              int priorityClass, int basePriority, bool filterTask = false);

  // The launches of the task classes (lfe_workers.h). Each builds its task
  // with the inputs given, connects the task's result signals to the
  // client's slots given as SLOT() texts, in the order named, skipping null
  // texts, and queues it at its class's base priority (task_table.h) in the
  // client's priority class. `name` is the task's name in the log.

  // LoadLightfield, named by the picture's file; its engine work runs on
  // this manager's pool. Done(SharedRgbHexLightfieldPtr, SharedMetadataPtr,
  // SharedDemodStatusPtr), Error(bool, SharedDemodStatusPtr).
  void LaunchLoadLightfield(PictureHandle picture, QObject* client, const char* doneSlot, const char* errorSlot,
                            int priorityClass);
  // The tile task of `kind` (1 fast, 2 blended, 3 extended depth of field),
  // queued at the tile's own priority; any other kind queues nothing. The
  // tile must not be null. Done(QImage, SharedRefocusTilePtr),
  // Canceled(SharedRefocusTilePtr).
  void LaunchRefocus(SharedRefocusTilePtr tile, int kind, const std::string& name, QObject* client,
                     const char* doneSlot, const char* canceledSlot, int priorityClass);
  // Done(QImage), Error(bool).
  void LaunchComputeStackRefocusedImage(SharedQRefocusStackPtr stack, float lambda, std::int32_t width,
                                        std::int32_t height, const std::string& name, QObject* client,
                                        const char* doneSlot, const char* errorSlot, int priorityClass);
  // On this manager's pool. Done(SharedDepthStatePtr), Error(bool).
  void LaunchComputeDepthMap(SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata, const std::string& name,
                             QObject* client, const char* doneSlot, const char* errorSlot, int priorityClass);
  // Named by the picture's file. Done(QString), Error(bool).
  void LaunchSaveDepthMap(SharedDepthStatePtr depth, QString targetPath, PictureHandle picture, QObject* client,
                          const char* doneSlot, const char* errorSlot, int priorityClass);
  // Done(SharedDepthStatePtr), Error(bool).
  void LaunchLoadDepthMap(QString path, const std::string& name, QObject* client, const char* doneSlot,
                          const char* errorSlot, int priorityClass);
  // Done(std::vector<float>), Error(bool).
  void LaunchSelectLambdas(SharedDepthStatePtr depth, const std::string& name, QObject* client, const char* doneSlot,
                           const char* errorSlot, int priorityClass);

  // Done(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr,
  // SharedViewParameterPtr, QImage), Error(bool).
  void LaunchLoadImageStack(QString path, const std::string& name, bool withParallax, QObject* client,
                            const char* doneSlot, const char* errorSlot, int priorityClass);
  // A low-quality stack reserves nothing. Done(SharedQRefocusStackPtr,
  // QImage), Error(bool).
  void LaunchLoadRefocusStack(QString path, const std::string& name, QObject* client, const char* doneSlot,
                              const char* errorSlot, int priorityClass, bool lowQuality);
  // Done(SharedQEdofParallaxStackPtr, SharedViewParameterPtr), Error(bool).
  void LaunchLoadParallaxStack(QString path, const std::string& name, QObject* client, const char* doneSlot,
                               const char* errorSlot, int priorityClass, bool lowQuality);
  // Named by the stack path. Done(QString), Error(bool).
  void LaunchSaveImageStack(SharedQRefocusStackPtr refocusStack, SharedQEdofParallaxStackPtr parallaxStack,
                            SharedViewParameterPtr viewParameters, QString stackPath, QString lowQualityStackPath,
                            PictureHandle picture, QObject* client, const char* doneSlot, const char* errorSlot,
                            int priorityClass);
  // Named by the path. Done(QString), Error(bool).
  void LaunchSaveLowQualityImageStack(SharedQRefocusStackPtr refocusStack, SharedQEdofParallaxStackPtr parallaxStack,
                                      SharedViewParameterPtr viewParameters, QString path, PictureHandle picture,
                                      QObject* client, const char* doneSlot, const char* errorSlot,
                                      int priorityClass);

  // Done(std::vector<LFE::NormPoint2F>, SharedLambdaMapPtr), Error(bool).
  void LaunchComputeUVSamplesAndLambdaMap(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                          const std::string& name, std::vector<float> lambdas, std::int32_t width,
                                          std::int32_t height, QObject* client, const char* doneSlot,
                                          const char* errorSlot, int priorityClass);
  // The views [firstIndex, endIndex) of the viewpoints, on this manager's
  // pool. Done(std::vector<QImage>, int), Error(bool).
  void LaunchProcessEdofMultiViewChunk(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                       const std::string& name, std::vector<LFE::NormPoint2F> viewpoints,
                                       SharedLambdaMapPtr lambdaMap, SharedMetadataPtr metadata, std::int32_t width,
                                       std::int32_t height, std::int32_t firstIndex, std::int32_t endIndex,
                                       QObject* client, const char* doneSlot, const char* errorSlot,
                                       int priorityClass);
  // Done(SharedViewParameterPtr), Error(bool).
  void LaunchComputeViewParameters(SharedRgbHexLightfieldPtr lightfield, SharedDepthStatePtr depth,
                                   const std::string& name, std::int32_t width, std::int32_t height,
                                   float refocusLambda, QObject* client, const char* doneSlot, const char* errorSlot,
                                   int priorityClass);
  // The creative filter `filterName` (HasFilter) over a refocus stack's
  // entries, on this manager's pool, as a filter task (CancelFilterTasks).
  // Preview is connected only with `preview`. Preview(QImage),
  // Done(std::vector<QImage>, std::vector<float>), Error(bool).
  void LaunchApplyRefocusPostFilter(SharedDepthStatePtr depth, const std::string& name,
                                    const std::vector<std::pair<float, QImage>>& entries, bool preview,
                                    float previewLambda, const std::string& filterName, QObject* client,
                                    const char* previewSlot, const char* doneSlot, const char* errorSlot,
                                    int priorityClass);
  // The same over a parallax stack's entries, the preview at (previewX,
  // previewY). Preview(QImage), Done(std::vector<QImage>,
  // std::vector<LFE::NormPoint2F>), Error(bool).
  void LaunchApplyParallaxPostFilter(SharedDepthStatePtr depth, const std::string& name,
                                     const std::vector<std::pair<LFE::NormPoint2F, QImage>>& entries, bool preview,
                                     float previewX, float previewY, const std::string& filterName, QObject* client,
                                     const char* previewSlot, const char* doneSlot, const char* errorSlot,
                                     int priorityClass);

  // The lambdas of the full-size images of a stack file's refocus stack, in
  // stored order, read from its master document alone (no image is
  // decoded). Reading stops at the first image that is not of the display
  // size or lacks its lambda, and at anything unreadable: the lambdas read
  // until then are the answer, often none. Raises and logs nothing; any
  // thread.
  static std::vector<float> ReadStackLambdas(const QString& path);
  // The perspective quality of a stack file's lambdas, 0 to 1, or -1 when
  // it holds none. Any thread; reads none of the manager's state.
  float GetStackParallaxQuality(const QString& path) const;

  // Gives the task its queue priority (the base, plus 10000 for class 1),
  // takes it over from the pool's auto-deletion, records it for its client,
  // inserts it behind every queued task of equal or higher priority and runs
  // a scheduling pass. Virtual so that a client's tests can take the launched
  // tasks, already wired, instead of running them; an override owns the task.
  virtual void QueueTask(int priorityClass, LFEWorker* task, int basePriority, QObject* client, bool filterTask);

  // Takes `bytes` from the free budget: always with `force` (the budget may
  // go negative), otherwise only when they fit, changing nothing when they
  // do not. 0 bytes always succeed. No task starts because of it.
  bool ReserveMemory(std::int64_t bytes, bool force);
  // Gives bytes back to the free budget and runs a scheduling pass.
  void ReleaseMemory(std::int64_t bytes);

  // Sets the cancel flag of every queued or running task of the client (or
  // of its creative-filter tasks only). Queued ones are dropped, without a
  // signal, when a pass meets them at the head; running ones stop at their
  // next check and report the cancellation.
  void CancelClientTasks(QObject* client);
  void CancelFilterTasks(QObject* client);
  // The program's end: cancels every client's tasks as CancelClientTasks
  // does, drops the clients waiting for the perspective-view turn, and
  // cancels every task queued from now on, so that none starts any more.
  void StopAllTasks();

  // Grants the perspective-view turn: at once (calling the client's
  // StartParallax) when it is free, else queues the client, logging so.
  // Nothing when the client no longer exists.
  void RequestParallax(QPointer<LFEClient> client, const std::string& name);
  // Called by the client holding the turn when it is done or cancelled: the
  // oldest waiting client that still exists and is not cancelled gets the
  // turn; with none left the turn is free.
  void StartNextParallaxClient();

  // Whether the creative filters' registry knows `name` in any letter case.
  bool HasFilter(const std::string& name) const;

  // Starts the runnable on the pool at priority 0, outside the queue and the
  // budget.
  void StartRunnable(QRunnable* runnable);

  std::shared_ptr<NoiseProfileProvider> GetNoiseProfileProvider() const;

  // Where light-field loads get their camera's calibration supplier
  // (calibration_factory.h): NoCalibrationData() until the program sets
  // another. Any thread; loads that are running keep the supplier they made.
  void SetCalibrationFactory(CalibrationFactory factory);
  // A supplier from the current factory, for a load on a pool thread.
  std::unique_ptr<LFE::CalibrationDataManager> MakeCalibration(const std::string& cameraFolder,
                                                               LFE::ThreadPool* pool) const;

  // The bookkeeping as it stands, for diagnostics and tests.
  struct Snapshot {
    std::int64_t freeMemory = 0;
    std::size_t queued = 0;         // tasks waiting in the queue
    std::size_t tasks = 0;          // tasks recorded (queued or running)
    std::size_t clients = 0;        // clients with recorded tasks
    std::size_t filterClients = 0;  // clients with recorded filter tasks
    bool parallaxBusy = false;
    std::size_t parallaxWaiting = 0;
  };
  Snapshot State() const;

 public slots:
  // Connected to every task's Completed: gives the reservation back, forgets
  // and deletes the task, and schedules. A task it does not know changes
  // only the budget.
  void SlotTaskCompleted(const LFEWorker* task, int64_t reservedPeakMemory);

 private:
  // What a scheduling pass decided under the queue lock: tasks to hand to the
  // pool and cancelled tasks taken out of the queue, both already out of it.
  struct Pass {
    std::vector<LFEWorker*> start;
    std::vector<LFEWorker*> dropped;
  };

  void ScheduleTasks();   // called without either lock
  Pass SchedulingPass();  // takes the queue lock; the caller may hold the records lock
  // Forgets the task's records; true when it was in its client's list. Under
  // the records lock.
  bool ForgetTask(LFEWorker* task);
  // Starts and deletes what a pass left, plus a finished task; called last,
  // without either lock, since deleting the last task may end the manager.
  void HandOver(Pass& pass, LFEWorker* finished = nullptr);
  // A finished task goes once its pool thread has returned from emitting
  // Completed, which it may not have yet when the completion arrives; the
  // rest wait in `returning` for a later turn of the event loop.
  void DeleteOnceReturned(LFEWorker* task);
  void DeleteReturnedTasks();

  mutable std::mutex recordsMutex;  // guards the three maps, parallaxQueue and parallaxBusy
  mutable std::mutex queueMutex;    // guards queue and freeMemory
  std::shared_ptr<QThreadPool> pool;
  // Per client in queueing order; tasks finish roughly in that order, so
  // each leaves from near the front, which a deque makes cheap.
  std::map<QObject*, std::deque<LFEWorker*>> clientTasks;
  std::map<LFEWorker*, QObject*> taskClients;
  std::map<QObject*, std::deque<LFEWorker*>> clientFilterTasks;
  std::shared_ptr<NoiseProfileProvider> noiseProfiles;
  std::int64_t freeMemory;
  std::list<LFEWorker*> queue;                   // highest priority first, first come first served among equals
  std::list<QPointer<LFEClient>> parallaxQueue;  // oldest first
  bool parallaxBusy = false;
  bool stopped = false;  // StopAllTasks ran; guarded by recordsMutex
  std::shared_ptr<LFE::PostFilterManager> postFilterManager;
  std::vector<LFEWorker*> returning;    // finished, not yet returned; GUI thread only
  mutable std::mutex calibrationMutex;  // guards calibrationFactory
  CalibrationFactory calibrationFactory;
};

// The thumbnail provider's form of LFEManager::GetStackParallaxQuality.
float GetStackParallaxQuality(const std::shared_ptr<LFEManager>& manager, const QString& path);
// The depth score of a stack file (0..1, -1 when it holds no lambdas) as the
// thumbnail provider asks for it; -1 without a manager.
std::function<float(const std::filesystem::path&)> StackParallaxQualityOf(std::shared_ptr<LFEManager> manager);
