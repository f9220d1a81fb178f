#pragma once

// The pictures' background processing as the application controller asks
// for it: the thumbnail jobs by picture id, and the batch processing of
// perspective shift over the main view. GUI thread.

#include <QPointer>
#include <memory>

#include "pcapp/library/picture.h"
#include "pcapp/shell/app_view.h"

class Library;
class ThumbnailJobManager;

class IPictureProcessing {
 public:
  virtual ~IPictureProcessing() = default;

  // One picture's thumbnail.
  virtual void GenerateThumbnail(int pid) = 0;
  // The user asked for the picture to be processed again (also after its
  // thumbnail could not be written).
  virtual void ReprocessPicture(int pid) = 0;
  // Cancels one picture's processing (by the picture: one being deleted has
  // already left the library's register); all queued and running processing.
  virtual void CancelPicture(const PictureHandle& picture) = 0;
  virtual void CancelAllProcessing() = 0;
  // Moves a processing picture to the front of the queue.
  virtual void PrioritizePicture(int pid) = 0;
  // Queues perspective processing of a kind of pictures (1: the selection);
  // answers 0, or the megabytes of disk space missing.
  virtual int ProcessPictures(int kind) = 0;
  // Opens the process-pictures dialog for the selection.
  virtual void ShowProcessPicturesDialog(bool firstUse) = 0;
};

// The program's: the thumbnail jobs and the library's batch helper over the
// main view's selection, handed in by start-up part 2 as it builds them
// (Use). Each does nothing while it has none of them (before start-up part
// 2, and once the jobs have gone).
class PictureProcessing final : public IPictureProcessing {
 public:
  // The library outlives this part (both go with the controller, this part
  // first); the jobs and the view are let go when they go.
  void Use(Library* library, std::weak_ptr<ThumbnailJobManager> jobs, AppView* view);

  void GenerateThumbnail(int pid) override;
  void ReprocessPicture(int pid) override;
  void CancelPicture(const PictureHandle& picture) override;
  void CancelAllProcessing() override;
  void PrioritizePicture(int pid) override;
  int ProcessPictures(int kind) override;
  void ShowProcessPicturesDialog(bool firstUse) override;

 private:
  Library* m_library = nullptr;
  std::weak_ptr<ThumbnailJobManager> m_jobs;
  QPointer<AppView> m_view;
};
