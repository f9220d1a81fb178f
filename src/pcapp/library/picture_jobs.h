#pragma once

// What the rest of the application asks of the scheduler of every picture's
// background processing (thumbnail, stacks, perspective shift), and what it
// hears back. The library, the camera link, the web services and the viewers
// live below the scheduler's owner, so they know it only through this; the
// shell builds the scheduler and hands it to them. GUI thread; requests from
// other threads arrive through queued connections to the slots.

#include <QObject>
#include <QVariant>

#include "pcapp/library/picture.h"

class IPictureJobs : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~IPictureJobs() override = default;

  // Looks the picture up in the library's register by pid, marks it
  // parallax-enabled, saves it and queues its perspective-shift processing
  // (an importing picture later, one marked for deletion never).
  virtual void EnqueueParallaxProcessing(int pid) = 0;
  // Makes the picture's library thumbnail anew, as SlotGenerateThumbnail,
  // for the picture an image controller holds; one marked for deletion
  // never.
  virtual void GenerateThumbnail(const PictureHandle& picture) = 0;

 signals:
  // The picture's processing finished, the pid as an unsigned-integer
  // variant; for a parallax-enabled picture only once its perspective assets
  // were made too.
  void ThumbnailGenerated(QVariant pid);
  // The picture's processing was dropped.
  void ThumbnailCanceled(int pid);
  void AllPictureProcessingCompleted();

 public slots:
  // Queues the picture's processing unless it is done or under way.
  virtual void SlotGenerateThumbnail(int pid) = 0;
  // Queues its perspective-shift processing when it is parallax-enabled and
  // lacks the assets.
  virtual void SlotCheckForParallax(int pid) = 0;
  // Lends one worker slot to interactive processing (the picture view), and
  // takes it back.
  virtual void ReserveWorker() = 0;
  virtual void ReleaseWorker() = 0;
};
