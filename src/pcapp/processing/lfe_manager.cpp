#include "pcapp/processing/lfe_manager.h"

#include <QByteArray>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <utility>

#include "lfe/filters/post_filter_manager.h"
#include "lfe/raw/calibration_data_manager.h"
#include "util/thread_checker.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/task_table.h"
#include "util/log.h"

namespace {


// Tasks read their flag on pool threads while the GUI thread sets it.
bool IsCanceled(LFEWorker& task) { return std::atomic_ref<bool>(task.canceled).load(std::memory_order_relaxed); }

// Removes the task from the client's list and drops the list once empty;
// true when the task was there.
bool RemoveFromClient(std::map<QObject*, std::deque<LFEWorker*>>& lists, QObject* client, LFEWorker* task) {
  const auto list = lists.find(client);
  if (list == lists.end()) return false;
  std::deque<LFEWorker*>& tasks = list->second;
  const auto at = std::find(tasks.begin(), tasks.end(), task);
  const bool found = at != tasks.end();
  if (found) tasks.erase(at);
  if (tasks.empty()) lists.erase(list);
  return found;
}

}  // namespace

LFEManager::LFEManager(QObject* parent, std::shared_ptr<QThreadPool> pool, std::int64_t budget)
    : QObject(parent),
      pool(std::move(pool)),
      noiseProfiles(std::make_shared<NoiseProfileProvider>()),
      freeMemory(budget),
      postFilterManager(std::make_shared<LFE::PostFilterManager>()),
      calibrationFactory(NoCalibrationData()) {}

LFEManager::~LFEManager() = default;

void LFEManager::Launch(std::unique_ptr<LFEWorker> task, QObject* client, std::initializer_list<ResultSlot> results,
                        int priorityClass, int basePriority, bool filterTask) {
  connect(task.get(), &LFEWorker::Completed, this, &LFEManager::SlotTaskCompleted);
  for (const ResultSlot& result : results) {
    if (result.slot == nullptr) continue;
    // The signature text form, so that the client's slot is found by the
    // text the client gave, as any SLOT() connection would.
    const QByteArray signal = QByteArray::number(QSIGNAL_CODE) + result.signal.methodSignature();
    connect(task.get(), signal.constData(), client, result.slot);
  }
  QueueTask(priorityClass, task.release(), basePriority, client, filterTask);
}

void LFEManager::QueueTask(int priorityClass, LFEWorker* task, int basePriority, QObject* client, bool filterTask) {
  task->priority = TaskTable::QueuePriority(priorityClass, basePriority);
  task->setAutoDelete(false);
  {
    std::lock_guard records(recordsMutex);
    taskClients[task] = client;
    clientTasks[client].push_back(task);
    if (filterTask) clientFilterTasks[client].push_back(task);
    // After the end nothing runs: the pass below drops the task unstarted.
    if (stopped) task->Cancel();
  }
  {
    std::lock_guard lock(queueMutex);
    // Behind every task of equal or higher priority: the first of lower
    // priority, found by halving.
    const auto at =
        std::partition_point(queue.begin(), queue.end(), [&](const LFEWorker* t) { return t->priority >= task->priority; });
    queue.insert(at, task);
  }
  ScheduleTasks();
}

LFEManager::Pass LFEManager::SchedulingPass() {
  Pass pass;
  std::lock_guard lock(queueMutex);
  while (!queue.empty()) {
    LFEWorker* head = queue.front();
    if (IsCanceled(*head)) {
      // Never started: no signal, and its reservation was never taken.
      queue.pop_front();
      pass.dropped.push_back(head);
      continue;
    }
    if (head->reservedPeakMemory > freeMemory) break;
    freeMemory -= head->reservedPeakMemory;
    queue.pop_front();
    pass.start.push_back(head);
  }
  // A head too large for what is free must not stall an idle machine: with
  // nothing started by this pass and no pool thread busy, every later task
  // that fits starts, cancelled ones included (they end at their first
  // check).
  if (!queue.empty() && pass.start.empty() && pool->activeThreadCount() == 0) {
    for (auto it = queue.begin(); it != queue.end();) {
      LFEWorker* task = *it;
      if (task->reservedPeakMemory <= freeMemory) {
        freeMemory -= task->reservedPeakMemory;
        it = queue.erase(it);
        pass.start.push_back(task);
      } else {
        ++it;
      }
    }
  }
  return pass;
}

void LFEManager::ScheduleTasks() {
  Pass pass = SchedulingPass();
  if (!pass.dropped.empty()) {
    std::lock_guard records(recordsMutex);
    for (LFEWorker* task : pass.dropped) ForgetTask(task);
  }
  HandOver(pass);
}

bool LFEManager::ForgetTask(LFEWorker* task) {
  const auto record = taskClients.find(task);
  if (record == taskClients.end()) return false;
  QObject* client = record->second;
  taskClients.erase(record);
  RemoveFromClient(clientFilterTasks, client, task);
  return RemoveFromClient(clientTasks, client, task);
}

void LFEManager::HandOver(Pass& pass, LFEWorker* finished) {
  // A task may hold the last reference to this manager: keep it alive until
  // the end of this call, which is the last thing every caller does.
  const std::shared_ptr<LFEManager> keep = weak_from_this().lock();
  for (LFEWorker* task : pass.start) {
    ThreadChecker::HandOff(task);
    pool->start(task, task->priority);
  }
  for (LFEWorker* task : pass.dropped) delete task;
  if (finished != nullptr) DeleteOnceReturned(finished);
}

void LFEManager::DeleteOnceReturned(LFEWorker* task) {
  if (std::atomic_ref<bool>(task->returned).load(std::memory_order_acquire)) {
    delete task;
    return;
  }
  returning.push_back(task);
  if (returning.size() == 1) QTimer::singleShot(0, this, &LFEManager::DeleteReturnedTasks);
}

void LFEManager::DeleteReturnedTasks() {
  const std::shared_ptr<LFEManager> keep = weak_from_this().lock();
  std::vector<LFEWorker*> waiting;
  waiting.swap(returning);
  for (LFEWorker* task : waiting) DeleteOnceReturned(task);
}

void LFEManager::SlotTaskCompleted(const LFEWorker* task, int64_t reservedPeakMemory) {
  Pass pass;
  LFEWorker* finished = nullptr;
  {
    std::lock_guard records(recordsMutex);
    if (reservedPeakMemory != 0) {
      {
        std::lock_guard lock(queueMutex);
        freeMemory += reservedPeakMemory;
      }
      pass = SchedulingPass();
    }
    LFEWorker* known = const_cast<LFEWorker*>(task);
    if (taskClients.contains(known)) {
      if (ForgetTask(known)) finished = known;
      Pass more = SchedulingPass();
      pass.start.insert(pass.start.end(), more.start.begin(), more.start.end());
      pass.dropped.insert(pass.dropped.end(), more.dropped.begin(), more.dropped.end());
    }
    // The passes ran under this thread's records lock, so the cancelled
    // tasks they dropped are forgotten here rather than by the passes, which
    // would take the lock again.
    for (LFEWorker* dropped : pass.dropped) ForgetTask(dropped);
  }
  HandOver(pass, finished);
}

bool LFEManager::ReserveMemory(std::int64_t bytes, bool force) {
  if (bytes == 0) return true;
  std::lock_guard lock(queueMutex);
  if (freeMemory < bytes && !force) return false;
  freeMemory -= bytes;
  return true;
}

void LFEManager::ReleaseMemory(std::int64_t bytes) {
  {
    std::lock_guard lock(queueMutex);
    freeMemory += bytes;
  }
  ScheduleTasks();
}

void LFEManager::CancelClientTasks(QObject* client) {
  std::lock_guard records(recordsMutex);
  const auto list = clientTasks.find(client);
  if (list == clientTasks.end()) return;
  for (LFEWorker* task : list->second) task->Cancel();
}

void LFEManager::CancelFilterTasks(QObject* client) {
  std::lock_guard records(recordsMutex);
  const auto list = clientFilterTasks.find(client);
  if (list == clientFilterTasks.end()) return;
  for (LFEWorker* task : list->second) task->Cancel();
}

void LFEManager::StopAllTasks() {
  std::lock_guard records(recordsMutex);
  stopped = true;
  for (const auto& [task, client] : taskClients) task->Cancel();
  // Nobody waits for the turn any more, nor gets it.
  parallaxQueue.clear();
}

void LFEManager::RequestParallax(QPointer<LFEClient> client, const std::string& name) {
  LFEClient* starting = nullptr;
  {
    std::lock_guard records(recordsMutex);
    if (client.isNull()) return;
    if (parallaxBusy) {
      KLOG_INFO(kAppLogModule, "Queueing up start of Parallax processing for %s.", name.c_str());
      parallaxQueue.push_back(client);
      return;
    }
    parallaxBusy = true;
    starting = client.data();
  }
  starting->StartParallax();
}

void LFEManager::StartNextParallaxClient() {
  LFEClient* next = nullptr;
  {
    std::lock_guard records(recordsMutex);
    while (next == nullptr && !parallaxQueue.empty()) {
      const QPointer<LFEClient> waiting = parallaxQueue.front();
      parallaxQueue.pop_front();
      if (!waiting.isNull() && !waiting->canceled) next = waiting.data();
    }
    // The turn stays taken while it passes from one client to the next.
    if (next == nullptr) parallaxBusy = false;
  }
  if (next != nullptr) next->StartParallax();
}

bool LFEManager::HasFilter(const std::string& name) const {
  return postFilterManager && postFilterManager->getPostFilterByName(name) != nullptr;
}

void LFEManager::StartRunnable(QRunnable* runnable) {
  ThreadChecker::HandOff(runnable);
  pool->start(runnable, 0);
}

std::shared_ptr<NoiseProfileProvider> LFEManager::GetNoiseProfileProvider() const { return noiseProfiles; }

void LFEManager::SetCalibrationFactory(CalibrationFactory factory) {
  std::lock_guard lock(calibrationMutex);
  calibrationFactory = std::move(factory);
}

std::unique_ptr<LFE::CalibrationDataManager> LFEManager::MakeCalibration(const std::string& cameraFolder,
                                                                         LFE::ThreadPool* enginePool) const {
  CalibrationFactory factory;
  {
    std::lock_guard lock(calibrationMutex);
    factory = calibrationFactory;
  }
  // Made outside the lock: a supplier may take its time.
  return factory(cameraFolder, enginePool);
}

LFEManager::Snapshot LFEManager::State() const {
  Snapshot s;
  std::lock_guard records(recordsMutex);
  s.tasks = taskClients.size();
  s.clients = clientTasks.size();
  s.filterClients = clientFilterTasks.size();
  s.parallaxBusy = parallaxBusy;
  s.parallaxWaiting = parallaxQueue.size();
  std::lock_guard lock(queueMutex);
  s.freeMemory = freeMemory;
  s.queued = queue.size();
  return s;
}
