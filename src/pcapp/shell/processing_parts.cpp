/*
 * Passes processing requests on to the thumbnail jobs and to the library's batch helper. Use
 * supplies the library, jobs and view that the other methods work on; until it has run, they
 * return without effect. Methods that need the jobs lock the weak pointer first, which keeps the
 * manager alive until the call returns.
 */
#include "pcapp/shell/processing_parts.h"

#include <QQuickItem>
#include <memory>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/library/selected_pictures.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/qml_calls.h"

namespace {

// The main view's selection, as the root item holds it.
ISelectedPictures* RootSelection(AppView& view) { return ToSelectedPictures(view.rootObject()->property("selectionArea")); }

}  // namespace

void PictureProcessing::Use(Library* library, std::weak_ptr<ThumbnailJobManager> jobs, AppView* view) {
  m_library = library;
  m_jobs = std::move(jobs);
  m_view = view;
}

void PictureProcessing::GenerateThumbnail(int pid) {
  if (const auto jobs = m_jobs.lock()) jobs->SlotGenerateThumbnail(pid);
}

void PictureProcessing::ReprocessPicture(int pid) {
  if (const auto jobs = m_jobs.lock()) jobs->ReprocessPicture(pid);
}

void PictureProcessing::CancelPicture(const PictureHandle& picture) {
  // An empty handle is dropped here, so it never reaches the manager.
  if (const auto jobs = m_jobs.lock(); jobs && picture) jobs->CancelPicture(picture);
}

void PictureProcessing::CancelAllProcessing() {
  if (const auto jobs = m_jobs.lock()) jobs->CancelProcessing();
}

void PictureProcessing::PrioritizePicture(int pid) {
  const auto jobs = m_jobs.lock();
  // The null check on the library covers calls made before Use; an empty handle then skips the
  // request.
  if (const PictureHandle picture = m_library ? m_library->GetPicture(pid) : PictureHandle(); jobs && picture)
    jobs->PrioritizePicture(picture);
}

int PictureProcessing::ProcessPictures(int kind) {
  const auto jobs = m_jobs.lock();
  // This 0 reads the same as success, so a caller can't tell that nothing was queued.
  if (!m_view || !m_library || !jobs) return 0;
  return m_library->GetBatchProcessHelper().ProcessPictures(RootSelection(*m_view), *m_library, *jobs, kind);
}

void PictureProcessing::ShowProcessPicturesDialog(bool firstUse) {
  // The jobs aren't checked because the dialog needs only the selection and the helper.
  if (!m_view || !m_library) return;
  QObject* root = m_view->rootObject();
  m_library->GetBatchProcessHelper().ShowProcessPicturesDialog(RootSelection(*m_view), firstUse, [root](bool ftu, int count) {
    CallQml(root, "showProcessPicturesDialog", {QVariant(ftu), QVariant(count)});
  });
}
