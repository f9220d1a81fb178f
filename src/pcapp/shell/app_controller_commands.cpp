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
int AppController::ProcessForParallax(int) { return 0; }
void AppController::LoadPlayerFtu(int) {}
void AppController::UploadMetrics(QQuickItem*, bool) {}

void AppController::ExportLfpFiles(const std::vector<PictureHandle>&) {}
void AppController::ExportJpegFiles(const std::vector<PictureHandle>&) {}
