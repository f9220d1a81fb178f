/*
 * Keeps a queue of pictures that need a thumbnail and works it off with a limited number of
 * ThumbnailJobWorkers. A request is appended, ProcessQueue gives it a worker when a place is free,
 * and the worker's Done or Canceled signal frees the place and calls ProcessQueue again. m_queue
 * holds pictures that wait, while m_pending also keeps those being worked on, which stops
 * duplicates and tells a pre-empted picture from a cancelled one. m_mutex guards these
 * collections; signals are emitted and pictures saved after it is released, so that slots run
 * directly can take it.
 */
#include "pcapp/jobs/thumbnail_job_manager.h"

#include <algorithm>

#include "pcapp/library/library.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/processing/image_controller_interfaces.h"

namespace {

// Starred first, then picture order.
bool QueueOrder(const PictureHandle& a, const PictureHandle& b) {
  const bool starredA = a->IsStarred();
  const bool starredB = b->IsStarred();
  // When just one is starred, starredA is the answer: true puts `a` first, false puts `b` first.
  if (starredA != starredB) return starredA;
  return Picture::ComparePictures(*a, *b);
}

// A cancelled picture's flags: no longer processing, and perspective shift
// given up when it was not made yet.
void ClearProcessing(Picture& picture) {
  // Changes the picture in memory; saving it is left to the caller.
  picture.SetProcessing(false);
  if (picture.IsParallaxEnabled() && !picture.IsParallaxReady()) picture.SetParallaxEnabled(false);
}

}  // namespace

ThumbnailJobManager::ThumbnailJobManager(Library* library, int workerCount, ThumbnailJobHost host)
    : m_library(library), m_host(std::move(host)), m_workerLimit(workerCount) {
  // Signals that carry a PictureHandle can be delivered through a queued connection only if the
  // type is registered.
  qRegisterMetaType<PictureHandle>("PictureHandle");
  if (m_library)
    connect(m_library, &Library::libraryNeedsDiskSpace, this, &ThumbnailJobManager::onLibraryNeedsDiskSpace);
}

ThumbnailJobManager::~ThumbnailJobManager() {
  // Workers still running report nothing; each stops its controller's tasks
  // as it goes.
  for (const Running& r : m_running) {
    // Disconnected before the delete, so a worker that is ending cannot call slots of a manager
    // that is being destroyed.
    r.worker->disconnect(this);
    delete r.worker;
  }
}

// ---- under the mutex -------------------------------------------------------

void ThumbnailJobManager::AppendLocked(const PictureHandle& picture) {
  m_queue.push_back(picture);
  m_pending.insert(picture);
  // Sorting waits until the order matters, so a run of requests costs one sort instead of one
  // each.
  m_queueNeedsSort = true;
}

void ThumbnailJobManager::SortQueueLocked() {
  if (!m_queueNeedsSort) return;
  std::stable_sort(m_queue.begin(), m_queue.end(), QueueOrder);
  m_queueNeedsSort = false;
}

void ThumbnailJobManager::PushFrontLocked(const PictureHandle& picture) {
  // The appends before this one are sorted first: a picture put at the front
  // keeps its place until the next append.
  SortQueueLocked();
  // Changes the queue alone; whether the picture is in m_pending is the caller's business.
  m_queue.push_front(picture);
}

// False means that the picture is not waiting. CancelPicture takes that, for a pending picture, as
// the sign that a worker has it.
bool ThumbnailJobManager::RemoveFromQueueLocked(const PictureHandle& picture) {
  const auto found = std::find(m_queue.begin(), m_queue.end(), picture);
  if (found == m_queue.end()) return false;
  m_queue.erase(found);
  return true;
}

void ThumbnailJobManager::RemoveRunningLocked(int pid) {
  const auto found = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.pid == pid; });
  if (found != m_running.end()) m_running.erase(found);
}

int ThumbnailJobManager::PreemptLocked(PictureHandle& preempted) {
  if (m_running.empty()) return -1;
  // Takes the worker started last. Its entry stays in m_running until it reports Canceled, so its
  // place is not free yet. The pid is returned even when `preempted` ends up empty, because the
  // worker has to stop in either case.
  const int pid = m_running.back().pid;
  preempted = m_library ? m_library->GetPicture(pid) : PictureHandle();
  // A worker whose picture was cancelled (no longer pending) is only waiting
  // for its Canceled: its picture must not come back.
  if (preempted && (preempted->IsMarkedForDeletion() || !m_pending.count(preempted))) preempted.reset();
  if (preempted) PushFrontLocked(preempted);
  return pid;
}

// Call without the mutex: if Cancel is answered directly, SlotPictureCanceled locks it. Progress
// returns to 0 because the picture will start again from the beginning.
void ThumbnailJobManager::FinishPreemption(int pid, const PictureHandle& preempted) {
  if (preempted) preempted->SetProgress(0);
  emit Cancel(pid);
}

// ---- requests --------------------------------------------------------------

void ThumbnailJobManager::SlotGenerateThumbnail(int pid) {
  PictureHandle picture;
  {
    std::lock_guard lock(m_mutex);
    // An unknown pid, or no library, gives an empty handle, which GenerateThumbnail ignores.
    picture = m_library ? m_library->GetPicture(pid) : PictureHandle();
  }
  GenerateThumbnail(picture);
}

void ThumbnailJobManager::GenerateThumbnail(const PictureHandle& picture) {
  {
    std::lock_guard lock(m_mutex);
    // m_pending covers waiting and running pictures, so asking twice for one has no effect.
    if (!picture || picture->IsMarkedForDeletion() || m_pending.count(picture)) return;
    // After a failed write the picture is refused until ReprocessPicture clears the mark;
    // otherwise repeated requests would repeat the failing job.
    if (m_writeFailed.count(picture->GetPid())) return;
    AppendLocked(picture);
  }
  if (!picture->IsProcessing()) {
    picture->SetProgress(0);
    picture->SetProcessing(true);
    picture->Save();
  }
  ProcessQueue();
}

void ThumbnailJobManager::ReprocessPicture(int pid) {
  {
    std::lock_guard lock(m_mutex);
    // Has to happen before the request, which would be turned away otherwise.
    m_writeFailed.erase(pid);
  }
  SlotGenerateThumbnail(pid);
}

// Holding stops new starts; workers already running carry on. Letting go starts what has gathered
// in the meantime.
void ThumbnailJobManager::SetHeld(bool held) {
  {
    std::lock_guard lock(m_mutex);
    if (m_held == held) return;
    m_held = held;
  }
  if (!held) ProcessQueue();
}

bool ThumbnailJobManager::IsHeld() {
  std::lock_guard lock(m_mutex);
  return m_held;
}

void ThumbnailJobManager::ProcessQueue() {
  std::unique_lock lock(m_mutex);
  // The conditions are tested again on each turn because the lock is given up inside the loop. The
  // cast keeps the comparison signed: ReserveWorker can bring the limit below zero, and as an
  // unsigned number -1 would be huge.
  while (!m_held && static_cast<int>(m_running.size()) < m_workerLimit && !m_queue.empty()) {
    SortQueueLocked();
    const PictureHandle picture = m_queue.front();
    m_queue.pop_front();
    const int pid = picture->GetPid();
    // Marked for deletion while it waited: it leaves the pending set and is reported as cancelled
    // without getting a worker.
    if (picture->IsMarkedForDeletion()) {
      m_pending.erase(picture);
      lock.unlock();
      emit ThumbnailCanceled(pid);
      lock.lock();
      continue;
    }
    std::shared_ptr<ThumbnailController> controller = m_host.makeController ? m_host.makeController(picture) : nullptr;
    auto* worker = new ThumbnailJobWorker(std::move(controller), picture,
                                          m_library ? m_library->GetThumbnailPath(pid) : std::filesystem::path(),
                                          m_host.pictureProcessed);
    // Cancel reaches every running worker and carries the pid of the one that is meant. The
    // connections are made before Start, so that no early Done is missed.
    connect(this, &ThumbnailJobManager::Cancel, worker, &ThumbnailJobWorker::SlotCancel);
    connect(worker, &ThumbnailJobWorker::Done, this, &ThumbnailJobManager::SlotPictureCompleted);
    connect(worker, &ThumbnailJobWorker::Canceled, this, &ThumbnailJobManager::SlotPictureCanceled);
    connect(worker, &ThumbnailJobWorker::ThumbnailWriteFailed, this, &ThumbnailJobManager::OnThumbnailWriteFailed);
    // The place is taken before the lock is released, so a ProcessQueue running at the same time
    // counts this worker.
    m_running.push_back({pid, worker});
    lock.unlock();
    picture->SetProcessing(true);
    picture->Save();
    worker->Start();
    lock.lock();
  }
}

void ThumbnailJobManager::SlotPictureCompleted(PictureHandle picture, bool parallaxGenerated) {
  if (!picture) return;
  const int pid = picture->GetPid();
  bool completed = true;
  bool emptied = false;
  {
    std::lock_guard lock(m_mutex);
    // Perspective shift asked for after the worker had passed the point of
    // adding it: once more from the front. A failed picture is done: it
    // would fail again, for ever.
    if (picture->IsParallaxEnabled() && !parallaxGenerated && !picture->IsBroken()) {
      // The picture stays pending and is not reported as generated; ProcessQueue at the end can
      // start it again.
      completed = false;
      PushFrontLocked(picture);
    } else {
      m_pending.erase(picture);
      emptied = m_queue.empty();
    }
    RemoveRunningLocked(pid);
  }
  if (parallaxGenerated) {
    if (m_host.countParallaxPicture)
      m_host.countParallaxPicture();
    else
      MetricsManager::incrementCount(MetricsManager::kPicsProcessedForParallax);
  }
  if (completed) {
    // The flags first. The views reload the new thumbnail at once through
    // the provider, which asks for any picture it sees still processing; no
    // longer pending, this one would be processed all over again. The
    // listeners of ThumbnailGenerated (the upload) read them too.
    picture->SetProcessing(false);
    picture->SetParallaxReady(parallaxGenerated);
    emit ThumbnailGenerated(QVariant(pid));
    if (emptied) emit AllPictureProcessingCompleted();
    picture->RefreshThumbnail();
    picture->Save();
  }
  ProcessQueue();
}

void ThumbnailJobManager::SlotPictureCanceled(PictureHandle picture) {
  if (!picture) return;
  bool stillPending = false;
  {
    std::lock_guard lock(m_mutex);
    // CancelPicture and CancelProcessing take the picture out of m_pending before they emit
    // Cancel, while pre-emption leaves it in.
    stillPending = m_pending.count(picture) != 0;
    RemoveRunningLocked(picture->GetPid());
  }
  // A pre-empted picture (still pending) keeps its flags.
  if (!stillPending && picture->IsProcessing()) {
    ClearProcessing(*picture);
    if (!picture->IsMarkedForDeletion()) picture->Save();
  }
  ProcessQueue();
}

void ThumbnailJobManager::PrioritizePicture(PictureHandle picture) {
  PictureHandle preempted;
  int preemptedPid = -1;
  {
    std::lock_guard lock(m_mutex);
    if (!picture || picture->IsMarkedForDeletion()) return;
    SortQueueLocked();
    // Only a waiting picture can be moved up; one that is running or was never asked for is left
    // alone.
    if (!RemoveFromQueueLocked(picture)) return;
    // Pre-empting comes before the push, so the wanted picture ends up ahead of the one it
    // displaces. With a limit of 2, pictures 3 and 5 running and 8, 9 waiting, prioritizing 9
    // makes the queue 9, 5, 8. Picture 9 starts when the worker of 5 reports Canceled.
    if (static_cast<int>(m_running.size()) >= m_workerLimit) preemptedPid = PreemptLocked(preempted);
    m_queue.push_front(picture);
  }
  if (preemptedPid >= 0)
    FinishPreemption(preemptedPid, preempted);
  else
    ProcessQueue();
}

void ThumbnailJobManager::ReserveWorker() {
  PictureHandle preempted;
  int preemptedPid = -1;
  {
    std::lock_guard lock(m_mutex);
    --m_workerLimit;
    // With two running and a limit of 2, the limit drops to 1 and one worker is pre-empted. Below
    // zero the reservation is just counted, so that an equal number of ReleaseWorker calls
    // restores the limit.
    if (m_workerLimit >= 0 && static_cast<int>(m_running.size()) > m_workerLimit)
      preemptedPid = PreemptLocked(preempted);
  }
  if (preemptedPid >= 0) FinishPreemption(preemptedPid, preempted);
}

void ThumbnailJobManager::ReleaseWorker() {
  {
    std::lock_guard lock(m_mutex);
    ++m_workerLimit;
  }
  ProcessQueue();
}

void ThumbnailJobManager::EnqueueParallaxProcessing(int pid) {
  PictureHandle picture;
  bool queued = false;
  ThumbnailJobWorker* worker = nullptr;
  {
    std::lock_guard lock(m_mutex);
    picture = m_library ? m_library->GetPicture(pid) : PictureHandle();
    if (!picture || picture->IsMarkedForDeletion()) return;
    // Parked until SlotCheckForParallax is called for this pid; no flag is changed before then.
    if (picture->IsImporting()) {
      m_waitingForImport.insert(picture);
      return;
    }
    // A new picture is queued. One that is waiting needs nothing but the flag set below, and one
    // that is running has its worker asked directly.
    if (!m_pending.count(picture)) {
      AppendLocked(picture);
      queued = true;
    } else {
      for (const Running& r : m_running)
        if (r.pid == pid) worker = r.worker;
    }
  }
  // The flags before the worker starts: it reads the parallax flag then.
  const bool enabling = !picture->IsParallaxEnabled();
  if (enabling) picture->SetParallaxEnabled(true);
  if (picture->IsProcessing()) {
    if (enabling) picture->Save();
  } else {
    picture->SetProgress(0);
    picture->SetProcessing(true);
    picture->Save();
  }
  if (queued)
    ProcessQueue();
  else if (worker)
    worker->RequestParallax();
}

void ThumbnailJobManager::SlotCheckForParallax(int pid) {
  {
    std::lock_guard lock(m_mutex);
    const PictureHandle picture = m_library ? m_library->GetPicture(pid) : PictureHandle();
    // The erase doubles as the test whether the picture was parked. The block ends before the call
    // below, which takes the mutex itself.
    if (!picture || picture->IsMarkedForDeletion() || m_waitingForImport.erase(picture) == 0) return;
  }
  EnqueueParallaxProcessing(pid);
}

void ThumbnailJobManager::CancelPicture(PictureHandle picture) {
  bool wasQueued = false;
  {
    std::lock_guard lock(m_mutex);
    // Leaving m_pending first makes the cancellation final: the worker's later Canceled finds the
    // picture gone from the set, and pre-emption will not queue it again.
    if (!picture || m_pending.erase(picture) == 0) return;
    wasQueued = RemoveFromQueueLocked(picture);
  }
  if (picture->IsProcessing()) {
    ClearProcessing(*picture);
    if (!picture->IsMarkedForDeletion()) picture->Save();
  }
  const int pid = picture->GetPid();
  // A picture that was still queued has no worker to stop. ThumbnailCanceled is emitted in both
  // cases.
  if (!wasQueued) emit Cancel(pid);
  emit ThumbnailCanceled(pid);
}

void ThumbnailJobManager::CancelProcessing() {
  std::vector<PictureHandle> dropped;
  std::vector<PictureHandle> stopped;
  std::vector<int> cancelled;
  {
    std::lock_guard lock(m_mutex);
    SortQueueLocked();
    std::deque<PictureHandle> kept;
    for (const PictureHandle& picture : m_queue) {
      // Pictures with version 0 stay, both here and among the running ones below; the others are
      // cancelled.
      if (picture->GetLfeMajorVersion() == 0) {
        kept.push_back(picture);
      } else {
        dropped.push_back(picture);
        m_pending.erase(picture);
      }
    }
    m_queue.swap(kept);
    for (const Running& r : m_running) {
      const PictureHandle picture = r.worker->GetPicture();
      if (!picture || picture->GetLfeMajorVersion() == 0) continue;
      stopped.push_back(picture);
      m_pending.erase(picture);
      cancelled.push_back(r.pid);
    }
  }
  // A negative version marks a reprocessing asked for; cancelled, the
  // picture keeps what it had.
  const auto restoreVersion = [](Picture& picture) {
    const int version = picture.GetLfeMajorVersion();
    // A version of -3 becomes 3 again; zero and positive versions are left as they are.
    if (version < 0) picture.SetLfeMajorVersion(-version);
  };
  for (const PictureHandle& picture : dropped) {
    restoreVersion(*picture);
    ClearProcessing(*picture);
    if (!picture->IsMarkedForDeletion()) picture->Save();
  }
  // The processing flag stays set here. SlotPictureCanceled clears it when the worker has stopped,
  // as the picture is no longer pending by then.
  for (const PictureHandle& picture : stopped) {
    restoreVersion(*picture);
    if (!picture->IsMarkedForDeletion()) picture->Save();
  }
  for (const int pid : cancelled) emit Cancel(pid);
  ProcessQueue();
}

void ThumbnailJobManager::onLibraryNeedsDiskSpace(int) {
  std::deque<PictureHandle> dropped;
  {
    std::lock_guard lock(m_mutex);
    // Empties the queue in one step under the lock; the flags are changed after it is released.
    // Running workers are not touched.
    dropped.swap(m_queue);
    m_queueNeedsSort = false;
    // Out of the pending set too, so that they can be asked for again once
    // there is room (they are marked broken in memory only).
    for (const PictureHandle& picture : dropped) m_pending.erase(picture);
  }
  for (const PictureHandle& picture : dropped) {
    ClearProcessing(*picture);
    picture->SetBroken(true);
  }
}

void ThumbnailJobManager::OnThumbnailWriteFailed(int pid) {
  bool first = false;
  {
    std::lock_guard lock(m_mutex);
    m_writeFailed.insert(pid);
    // The error is emitted for the first failure alone, however many pictures follow.
    // ReprocessPicture forgets the pid but does not reset this flag.
    first = !m_writeErrorReported;
    m_writeErrorReported = true;
  }
  if (first && m_library) emit m_library->diskWriteError();
}

std::vector<int> ThumbnailJobManager::QueuedPids() {
  std::lock_guard lock(m_mutex);
  // Sorted first, so the list shows the order in which workers would take the pictures.
  SortQueueLocked();
  std::vector<int> pids;
  for (const PictureHandle& picture : m_queue) pids.push_back(picture->GetPid());
  return pids;
}

std::vector<int> ThumbnailJobManager::RunningPids() {
  std::lock_guard lock(m_mutex);
  std::vector<int> pids;
  // In the order they were started, including workers told to cancel that have not reported back
  // yet.
  for (const Running& r : m_running) pids.push_back(r.pid);
  return pids;
}

int ThumbnailJobManager::WorkerLimit() {
  std::lock_guard lock(m_mutex);
  // Can be negative while more workers are reserved than there were places.
  return m_workerLimit;
}
