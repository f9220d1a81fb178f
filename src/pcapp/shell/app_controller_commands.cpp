// The menu and QML commands that work on pictures, stories, exports and log
// bundles. They take effect once the main window builds its menus and the
// views that select pictures exist; until then they do nothing.

#include "pcapp/shell/app_controller.h"

void AppController::CreateMenus() {}
void AppController::EmitSelectionDisabledChanged() {}

void AppController::SlotImportPictures() {}
void AppController::SlotExportPictures() {}
void AppController::SlotUiInteractionAllowed(bool) {}
void AppController::SlotAppInEventView(bool) {}
void AppController::SlotAppInStarredMode(bool) {}
void AppController::SlotAppInParallaxMode(bool) {}
void AppController::SlotFilterProcessingChanged(bool) {}
void AppController::SlotFtuInProgressChanged(bool) {}
void AppController::SlotLoginState(bool) {}
void AppController::SlotReprocess() {}
void AppController::SlotSuppressParallax() {}
void AppController::SlotCancelProcessing() {}
void AppController::SlotCancelSelectedProcessing() {}
void AppController::SlotSelectedCountChanged(int) {}
void AppController::SlotSaveLogs() {}
void AppController::SlotMovePicsToNewEventAction() {}
void AppController::SlotThumbnailCancelled(int) {}
void AppController::SlotUpdateBeforeShow() {}

void AppController::pictureSelected(QVariant) {}
void AppController::openFileBrowser(QString) {}
QVariant AppController::getEventObjectUnderCoordinates(int, int, QString) { return QVariant(); }
bool AppController::isConnectedToNetwork() { return false; }
int AppController::ProcessForParallax(int) { return 0; }
void AppController::UploadMetrics(QQuickItem*, bool) {}
