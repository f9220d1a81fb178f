// The menu and QML commands that work on pictures, stories, exports and log
// bundles. They take effect once the main window builds its menus and the
// views that select pictures exist; until then they do nothing.

#include "pcapp/shell/app_controller.h"

#include "pcapp/shell/selection.h"

void AppController::EmitSelectionDisabledChanged() {
  QObject* root = Root();
  Selection(root ? root->property("selectionArea").value<QObject*>() : nullptr).EmitHasDisabledPicChanged();
}


void AppController::SlotImportPictures() {}
void AppController::SlotExportPictures() {}
void AppController::SlotReprocess() {}
void AppController::SlotSuppressParallax() {}
void AppController::SlotCancelProcessing() {}
void AppController::SlotCancelSelectedProcessing() {}
void AppController::SlotSaveLogs() {}
void AppController::SlotThumbnailCancelled(int) {}

void AppController::pictureSelected(QVariant) {}
void AppController::openFileBrowser(QString) {}
bool AppController::isConnectedToNetwork() { return false; }
void AppController::LoadPlayerFtu(int) {}
void AppController::UploadMetrics(QQuickItem*, bool) {}

void AppController::ExportLfpFiles(const std::vector<PictureHandle>&) {}
void AppController::ExportJpegFiles(const std::vector<PictureHandle>&) {}

int AppController::ProcessForParallax(int kind) {
  if (!m_mainView) return 0;
  const ShellHooks& hooks = GetShellHooks();
  const int missing = hooks.ProcessPictures ? hooks.ProcessPictures(m_mainView, m_library.get(), kind) : 0;
  if (missing <= 0) EmitSelectionDisabledChanged();
  return missing;
}
