#pragma once

// The scheduler of every picture's non-interactive processing: a queue in a
// fixed order (starred first, then picture order), at most workerLimit
// workers at once, reservation (the picture view borrows a worker) and
// priority (the picture in view goes first). One per application, on the GUI
// thread; requests from other threads arrive through queued connections.
//
// The mutex guards the queue, the sets and the running list only. Picture
// flags are never changed, nor signals emitted, while it is held: a setter
// notifies the story model at once, and a view reacting to that may call
// back into the manager (the picture view reserves a worker).

#include <QObject>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "pcapp/jobs/thumbnail_job_worker.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/picture_jobs.h"

class Library;
class ThumbnailController;

// What the manager needs of the rest of the application.
struct ThumbnailJobHost {
  // A new non-interactive controller for the picture.
  std::function<std::shared_ptr<ThumbnailController>(const PictureHandle&)> makeController;
  // The picture's processing finished (the picture view refreshes when it
  // shows it). May be empty.
  std::function<void(const PictureHandle&)> pictureProcessed;
  // Counts one picture processed for perspective shift; empty: the usage
  // counter "numPicsProcessedForParallax".
  std::function<void()> countParallaxPicture;
};

class ThumbnailJobManager : public IPictureJobs {
  Q_OBJECT

 public:
  ThumbnailJobManager(Library* library, int workerCount, ThumbnailJobHost host);
  // Deletes the workers still running; they stop their tasks and report
  // nothing.
  ~ThumbnailJobManager() override;

  void EnqueueParallaxProcessing(int pid) override;
  void GenerateThumbnail(const PictureHandle& picture) override;
  // Keeps only the never-processed pictures queued; cancels the rest.
  void CancelProcessing();
  // The user asked to process the picture again: as SlotGenerateThumbnail,
  // also after its thumbnail could not be written.
  void ReprocessPicture(int pid);

  // While held, requests are queued as ever but no worker starts; releasing
  // starts what waits. The application holds the queue until its main window
  // has appeared: pictures left unprocessed by the last session must not
  // take the machine before the user sees the window.
  void SetHeld(bool held);
  bool IsHeld();

  // For tests and diagnostics: the queue in the order it is served, the pids
  // of the running workers in start order, the current limit.
  std::vector<int> QueuedPids();
  std::vector<int> RunningPids();
  int WorkerLimit();

 signals:
  void Cancel(int pid);

 public slots:
  void SlotPictureCompleted(PictureHandle picture, bool parallaxGenerated);
  void SlotPictureCanceled(PictureHandle picture);
  void SlotGenerateThumbnail(int pid) override;
  void SlotCheckForParallax(int pid) override;
  void PrioritizePicture(PictureHandle picture);
  void CancelPicture(PictureHandle picture);
  void ReserveWorker() override;
  void ReleaseWorker() override;
  void onLibraryNeedsDiskSpace(int requiredMB);

 private:
  struct Running {
    int pid;
    ThumbnailJobWorker* worker;
  };

  void ProcessQueue();
  void OnThumbnailWriteFailed(int pid);
  // Under the mutex.
  void AppendLocked(const PictureHandle& picture);
  void SortQueueLocked();
  void PushFrontLocked(const PictureHandle& picture);
  bool RemoveFromQueueLocked(const PictureHandle& picture);
  void RemoveRunningLocked(int pid);
  // Picks the most recently started worker to give way: its picture goes
  // back to the front of the queue. Answers its pid, -1 when none runs.
  int PreemptLocked(PictureHandle& preempted);
  void FinishPreemption(int pid, const PictureHandle& preempted);

  Library* const m_library;
  const ThumbnailJobHost m_host;
  std::vector<Running> m_running;
  int m_workerLimit;
  bool m_held = false;
  std::deque<PictureHandle> m_queue;
  // Appends since the queue was last sorted; it is sorted before it is read,
  // which gives the order of a sort after every append.
  bool m_queueNeedsSort = false;
  std::set<PictureHandle> m_pending;
  std::set<PictureHandle> m_waitingForImport;
  // Pictures whose thumbnail could not be written: their requests are ignored
  // until the user asks to reprocess them or the application starts again, or a full or read-only volume would have them
  // processed for ever.
  std::set<int> m_writeFailed;
  bool m_writeErrorReported = false;
  std::mutex m_mutex;
};
