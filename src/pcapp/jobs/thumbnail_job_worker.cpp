/*
 * Takes one picture from a request to its controller through to a written thumbnail and a recorded
 * outcome. Start chooses what to ask for; the controller's queued signals then set the done flags,
 * and CheckDone runs after each of them. The job ends once the thumbnail and the stack have both
 * reported and any requested parallax is settled. Finish and SlotCancel both let go of the
 * controller, emit their report and schedule the worker's deletion.
 */
#include "pcapp/jobs/thumbnail_job_worker.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QSaveFile>
#include <system_error>

#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/processing/thumbnail_crop.h"
#include "util/log.h"

namespace fs = std::filesystem;

bool WriteThumbnailFile(const QImage& image, const fs::path& path) {
  if (image.isNull() || path.empty()) return false;
  // Encoded first and written in one checked write: the image writer's
  // writes pass through the file's buffer, whose last flush could fail on a
  // full disk without the commit noticing, leaving a cut thumbnail in place.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  if (!buffer.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&buffer, "jpg");
  writer.setQuality(100);
  if (!writer.write(image)) return false;
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write counts as a failure: if 150000 of 200000 bytes are accepted, the temporary file
  // is dropped and the old thumbnail stays.
  if (file.write(jpeg) != jpeg.size() || !file.flush()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

ThumbnailJobWorker::ThumbnailJobWorker(std::shared_ptr<ThumbnailController> controller, PictureHandle picture,
                                       fs::path thumbnailPath,
                                       std::function<void(const PictureHandle&)> pictureProcessed)
    : m_controller(std::move(controller)),
      m_picture(std::move(picture)),
      m_thumbnailPath(std::move(thumbnailPath)),
      m_pictureProcessed(std::move(pictureProcessed)) {
  // Queued, so a slot runs from the event loop and not inside the controller's emission; that lets
  // Finish drop the controller from within a slot.
  if (m_controller) {
    ImageControllerSignals* c = &m_controller->Signals();
    connect(c, &ImageControllerSignals::LoadError, this, &ThumbnailJobWorker::SlotLoadError, Qt::QueuedConnection);
    connect(c, &ImageControllerSignals::ThumbnailReady, this, &ThumbnailJobWorker::SlotThumbnailReady,
            Qt::QueuedConnection);
    connect(c, &ImageControllerSignals::Error, this, &ThumbnailJobWorker::SlotThumbnailError,
            Qt::QueuedConnection);
    connect(c, &ImageControllerSignals::StackCacheCompleted, this, &ThumbnailJobWorker::SlotStackDone,
            Qt::QueuedConnection);
    connect(c, &ImageControllerSignals::StackError, this, &ThumbnailJobWorker::SlotStackError,
            Qt::QueuedConnection);
  }
  m_parallaxRequested = m_picture && m_picture->IsParallaxEnabled();
}

// A worker let go before it reported (the manager goes at quit) stops its
// controller's tasks, so that nobody waits for work whose results are lost.
ThumbnailJobWorker::~ThumbnailJobWorker() {
  // Null once Finish or SlotCancel has run, so a worker that has reported cancels nothing here.
  if (m_controller) m_controller->CancelTasks();
}

void ThumbnailJobWorker::Start() {
  // Fail emits Done before Start returns, so receivers must be connected before Start is called.
  if (!m_controller || !m_picture) {
    Fail();
    return;
  }
  ThumbnailController& c = *m_controller;
  const float lambda = m_picture->GetLambda();
  c.SetOutputSize(kThumbnailWidth, kThumbnailWidth);
  // Only the major version forces a full reprocess: engine 5 against a picture recorded with 4
  // does, a differing minor number does not.
  if (c.EngineVersionMajor() != m_picture->GetLfeMajorVersion()) {
    c.Reprocess();
    if (m_parallaxRequested) c.RequestParallax();
    c.RequestThumbnail(lambda);
  } else if (m_parallaxRequested && !m_picture->IsParallaxReady()) {
    c.RequestParallax();
    c.RequestThumbnail(lambda);
  } else if (m_picture->GetPostFilter().empty()) {
    c.RequestThumbnailFromStack(lambda);
  } else {
    // A plain stack with content and no filtered one: the filter is applied
    // again; an error while looking does the same.
    std::error_code error;
    const fs::path plain = m_picture->GetStackPath();
    const fs::path filtered = m_picture->GetFilteredStackPath();
    bool refilter = false;
    const auto plainSize = fs::file_size(plain, error);
    if (error) {
      // A missing plain stack leaves nothing to filter, so it does not choose the filter; other
      // errors do.
      refilter = error != std::errc::no_such_file_or_directory;
    } else if (plainSize != 0) {
      const auto filteredSize = fs::file_size(filtered, error);
      // With a plain stack of 4000 bytes, a missing or zero-byte filtered stack leads to
      // ApplyFilter, while a filtered one with content is used as it is.
      refilter = error || filteredSize == 0;
    }
    if (refilter)
      c.ApplyFilter(false);
    else
      c.RequestThumbnailFromStack(lambda);
  }
}

void ThumbnailJobWorker::SlotThumbnailReady(const QImage& image) {
  if (m_finished) return;
  // A failed write does not fail the job: the picture is not marked broken for it, and
  // ThumbnailWriteFailed goes out before any Done.
  if (!WriteThumbnailFile(image, m_thumbnailPath)) {
    KLOG_ERROR("ui", "Could not write the thumbnail %s", m_thumbnailPath.string().c_str());
    if (m_picture) emit ThumbnailWriteFailed(m_picture->GetPid());
  }
  m_thumbnailDone = true;
  CheckDone();
}

void ThumbnailJobWorker::SlotStackDone(const QString&, bool parallaxDone) {
  if (m_finished) return;
  m_stackDone = true;
  m_parallaxDone = parallaxDone;
  m_parallaxAvailable = parallaxDone;
  CheckDone();
}

void ThumbnailJobWorker::SlotStackError() {
  if (m_finished) return;
  m_stackDone = true;
  m_stackFailed = true;
  // Ends the wait for parallax without claiming views were made; m_stackFailed keeps
  // parallaxGenerated false. The thumbnail is still awaited.
  m_parallaxDone = true;
  CheckDone();
}

void ThumbnailJobWorker::SlotLoadError() { Fail(); }

void ThumbnailJobWorker::SlotThumbnailError() { Fail(); }

void ThumbnailJobWorker::Fail() {
  if (m_finished) return;
  // Sets every flag CheckDone waits for, so the job ends at once; with m_parallaxDone left false
  // it would ask for parallax again instead.
  m_thumbnailDone = m_stackDone = m_failed = m_stackFailed = true;
  m_parallaxDone = true;
  CheckDone();
}

void ThumbnailJobWorker::CheckDone() {
  if (!m_thumbnailDone || !m_stackDone || m_finished) return;
  // A stack report without parallax lands here when parallax was requested: it is asked for again,
  // and the next stack report or an error brings control back.
  if (m_parallaxRequested && !m_parallaxDone) {
    if (m_controller) m_controller->RequestParallax();
    return;
  }
  // Set before the setters, whose notifications may lead back into this worker; RequestParallax
  // and the result slots then return at once.
  m_finished = true;
  if (m_picture) {
    m_picture->SetBroken(m_stackFailed || m_failed);
    if (m_controller) {
      // Recorded after a failure too, so the next Start finds equal major versions and does not
      // reprocess on that account.
      m_picture->SetLfeMajorVersion(m_controller->EngineVersionMajor());
      m_picture->SetLfeMinorVersion(m_controller->EngineVersionMinor());
    }
    if (!m_picture->IsMarkedForDeletion()) m_picture->Save();
  }
  Finish();
}

void ThumbnailJobWorker::Finish() {
  if (m_pictureProcessed && m_picture) m_pictureProcessed(m_picture);
  ReleaseController();
  const bool parallaxGenerated = m_parallaxRequested && m_parallaxAvailable && !m_failed && !m_stackFailed;
  emit Done(m_picture, parallaxGenerated);
  // Deferred because this object's own methods are still on the call stack.
  deleteLater();
}

void ThumbnailJobWorker::ReleaseController() {
  if (!m_controller) return;
  // Calls already queued are still delivered after a disconnect; m_finished is what makes the
  // result slots ignore them.
  m_controller->Signals().disconnect(this);
  m_controller.reset();
}

void ThumbnailJobWorker::RequestParallax() {
  if (m_finished || !m_controller) return;
  m_parallaxRequested = true;
  // Makes CheckDone wait for a further stack report, even if one has already arrived.
  m_parallaxDone = false;
  m_controller->RequestParallax();
}

void ThumbnailJobWorker::SlotCancel(int pid) {
  // The pid picks the worker meant, so one signal can serve several. A null controller means the
  // job has already ended. Canceling leaves the picture's broken flag and versions untouched.
  if (!m_picture || pid != m_picture->GetPid() || !m_controller) return;
  m_controller->CancelTasks();
  ReleaseController();
  m_finished = true;
  emit Canceled(m_picture);
  deleteLater();
}
