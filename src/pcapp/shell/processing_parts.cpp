#include "pcapp/shell/processing_parts.h"

#include <memory>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/library/selected_pictures.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/qml_calls.h"

namespace {

PictureHandle LibraryPicture(AppController& app, int pid) {
  Library* library = app.GetLibrary();
  return library ? library->GetPicture(pid) : PictureHandle();
}

// The main view's selection, as the root item holds it.
ISelectedPictures* RootSelection(AppView& view) { return ToSelectedPictures(view.rootObject()->property("selectionArea")); }

}  // namespace

void PictureProcessing::GenerateThumbnail(int pid) {
  if (const auto jobs = m_app.GetThumbnailJobManager()) jobs->SlotGenerateThumbnail(pid);
}

void PictureProcessing::ReprocessPicture(int pid) {
  if (const auto jobs = m_app.GetThumbnailJobManager()) jobs->ReprocessPicture(pid);
}

void PictureProcessing::CancelPicture(const PictureHandle& picture) {
  if (const auto jobs = m_app.GetThumbnailJobManager(); jobs && picture) jobs->CancelPicture(picture);
}

void PictureProcessing::CancelAllProcessing() {
  if (const auto jobs = m_app.GetThumbnailJobManager()) jobs->CancelProcessing();
}

void PictureProcessing::PrioritizePicture(int pid) {
  const auto jobs = m_app.GetThumbnailJobManager();
  if (const PictureHandle picture = LibraryPicture(m_app, pid); jobs && picture) jobs->PrioritizePicture(picture);
}

int PictureProcessing::ProcessPictures(int kind) {
  AppView* view = m_app.MainView();
  Library* library = m_app.GetLibrary();
  const auto jobs = m_app.GetThumbnailJobManager();
  if (!view || !library || !jobs) return 0;
  return library->GetBatchProcessHelper().ProcessPictures(RootSelection(*view), *library, *jobs, kind);
}

void PictureProcessing::ShowProcessPicturesDialog(bool firstUse) {
  AppView* view = m_app.MainView();
  Library* library = m_app.GetLibrary();
  if (!view || !library) return;
  QObject* root = view->rootObject();
  library->GetBatchProcessHelper().ShowProcessPicturesDialog(RootSelection(*view), firstUse, [root](bool ftu, int count) {
    CallQml(root, "showProcessPicturesDialog", {QVariant(ftu), QVariant(count)});
  });
}
