// The commands behind the menus, the right-click menus and the QML views
// that work on pictures: import from a folder, export, reprocessing,
// perspective-shift processing and its cancelling, and small services for
// QML. They run on the GUI thread; the work itself runs elsewhere and
// reports back through queued signals.

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QNetworkInterface>
#include <QQuickItem>
#include <QUrl>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/server/metrics_sending.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/export_prefix.h"
#include "pcapp/shell/log_tarball.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/selection.h"
#include "pcapp/shell/viewer_parts.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace {


// The uid that ties an export's line in the progress panel to its job: id 7 gives "export7". A
// later report reaches the same line only with exactly this string.
QString ExportUid(int id) { return "export" + QString::number(id); }

}  // namespace

// The selection area is read from the root afresh at each call, because the view can load another
// root. Without a root the selection wraps null.
void AppController::EmitSelectionDisabledChanged() {
  QObject* root = Root();
  Selection(root ? root->property("selectionArea").value<QObject*>() : nullptr).EmitHasDisabledPicChanged();
}

// Works on the root's own selection area, whereas SlotExportPictures goes through the library
// view's selection helper. The handles come back in a vector of their own, so callers can change
// the pictures while they loop over it.
std::vector<PictureHandle> AppController::RootSelectionPictures() const {
  QObject* root = Root();
  const Selection selection(root ? root->property("selectionArea").value<QObject*>() : nullptr);
  return selection.SelectedPictures(m_library.get());
}

void AppController::SlotImportPictures() {
  FileDialogRequest request;
  request.parent = m_mainWindow;
  request.caption = tr("Import Directory");
  request.options = QFileDialog::ShowDirsOnly;
  const QString folder = Dialogs()->GetExistingDirectory(request);
  // A cancelled dialog answers an empty path, which must not reach the import as a folder.
  if (folder.isEmpty() || !m_library) return;
  // The root's progress panel shows the import, the folder's path its uid,
  // and at the end an information line when files were left out.
  m_library->ImportDirectory(ToFilesystemPath(folder), Root(), SLOT(updateProgress(QVariant, QVariant, QVariant)),
                             SLOT(progressComplete(QVariant)), SLOT(importFilesLeftOut(QVariant, QVariant, QVariant)));
}

void AppController::showImportLeftOut(QString text, QString details) {
  MessageBoxRequest request;
  request.icon = QMessageBox::Information;
  request.parent = m_mainWindow;
  request.title = tr("Import Directory");
  // The colon and the blank line are added here, so the text comes without them: "2 files left
  // out" becomes "2 files left out:" above the list.
  request.text = text + ":\n\n" + details;
  Dialogs()->ShowMessageBox(request);
}

void AppController::SlotExportPictures() {
  // The helper is a QML object that may have gone with its root, so it is looked up again before
  // the selection is read through it.
  RefreshSelectHelper();
  const std::vector<PictureHandle> pictures = Selection(m_selectHelper.data()).SelectedPictures(m_library.get());
  if (!pictures.empty()) ExportLfpFiles(pictures);
}

void AppController::ExportLfpFiles(const std::vector<PictureHandle>& pictures) { ExportFiles(pictures, false); }

void AppController::ExportJpegFiles(const std::vector<PictureHandle>& pictures) { ExportFiles(pictures, true); }

int AppController::StartExport(const std::vector<PictureHandle>& pictures, const QString& target,
                               const QByteArray& prefix, bool jpeg) {
  // A negative id stands for an export that did not start; ExportFiles gives a JPEG export no
  // progress line then.
  if (!m_parts.exports) return -1;
  return m_parts.exports->Start(pictures, target, prefix, jpeg, m_mainView ? m_mainView->rootObject() : nullptr);
}

// One picture asks for a file name; several ask for a folder, then a name prefix, then leave to
// replace files. Cancelling at any dialog returns before StartExport, so nothing has been written
// or reported by then.
void AppController::ExportFiles(const std::vector<PictureHandle>& pictures, bool jpeg) {
  if (pictures.empty()) return;
  const int count = static_cast<int>(pictures.size());
  if (count == 1) {
    FileDialogRequest request;
    request.parent = m_mainWindow;
    request.caption = tr("Export file");
    request.startPath = LastExportDirectory();
    request.filter = jpeg ? tr("Images (*.jpg)") : tr("Lightfields (*.lfp)");
    request.defaultSuffix = jpeg ? "jpg" : "lfp";
    const QString file = Dialogs()->GetSaveFileName(request);
    if (file.isEmpty()) return;
    // Remembered before the export starts, so the next dialog opens there even if this export
    // fails.
    SetLastExportDirectory(file);
    // The target is already the complete file name, hence the empty prefix.
    const int id = StartExport(pictures, file, QByteArray(), jpeg);
    if (jpeg && id < 0) return;
    emit updateProgress(ExportUid(id), jpeg ? tr("Exporting JPG") : tr("Exporting Pictures"), QVariant(0.0f));
    return;
  }

  FileDialogRequest request;
  request.parent = m_mainWindow;
  request.caption = tr("Destination Directory");
  request.startPath = LastExportDirectory();
  request.options = QFileDialog::ShowDirsOnly;
  const QString folder = Dialogs()->GetExistingDirectory(request);
  if (folder.isEmpty()) return;
  SetLastExportDirectory(folder);
  // A path that is no existing directory ends the export here, before the user is asked anything
  // more.
  if (!QFileInfo(folder).isDir()) return;

  TextDialogRequest question;
  question.parent = m_mainWindow;
  question.title = tr("Export Prefix");
  question.label = tr("Prefix for exported file names:");
  question.text = jpeg ? tr("Image_") : tr("Picture_");
  QString prefix;
  // Asks until the cleaned prefix is accepted or the user cancels. After a refusal the field shows
  // the cleaned text rather than what was typed, and the label keeps the error line for the
  // remaining rounds.
  for (;;) {
    QString answer;
    if (!Dialogs()->GetText(question, answer)) return;
    prefix = CleanExportPrefix(answer);
    if (IsAcceptedExportPrefix(prefix)) break;
    question.label = tr("Invalid File Name Provided.\r\nPrefix for exported file names:");
    question.text = prefix;
  }

  // One question covers all the names that exist already, looked up with the extension of this
  // kind of export. Any answer but Ok abandons the whole export.
  if (ExportFilesExist(folder, prefix, jpeg ? ".jpg" : ".lfp", count)) {
    MessageBoxRequest replace;
    replace.icon = QMessageBox::Question;
    replace.parent = m_mainWindow;
    replace.title = tr("Replace Files");
    replace.text = tr("Replace existing files with matching names?");
    replace.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if (Dialogs()->ShowMessageBox(replace) != QMessageBox::Ok) return;
  }

  const int id = StartExport(pictures, folder, prefix.toUtf8(), jpeg);
  if (jpeg && id < 0) return;
  emit updateProgress(ExportUid(id), jpeg ? tr("Exporting JPG Images") : tr("Exporting Pictures"), QVariant(0.0f));
}

void AppController::SlotReprocess() {
  if (!m_mainView) return;
  // Taking the absolute value first makes the mark repeatable: version 3 becomes -3, and -3 stays
  // -3 instead of turning back to 3. The mark is set before the job is asked for.
  for (const PictureHandle& picture : RootSelectionPictures()) {
    // A negative version marks a picture whose processed files are rebuilt.
    picture->SetLfeMajorVersion(-std::abs(picture->GetLfeMajorVersion()));
    if (m_parts.processing) m_parts.processing->ReprocessPicture(picture->GetPid());
  }
}

// Decides whether a cancelled thumbnail job must be asked for again. Pictures that are gone,
// marked for deletion or still importing are left alone; for the others the files on disk decide.
void AppController::SlotThumbnailCancelled(int pid) {
  if (!m_library) return;
  const PictureHandle picture = m_library->GetPicture(pid);
  if (!picture || picture->IsMarkedForDeletion() || picture->IsImporting()) return;
  bool usable = false;
  try {
    const QImage thumbnail(QString::fromStdString(picture->GetThumbnailPath().string()));
    // The error-code overloads do not throw. When file_size fails it answers the largest value,
    // which would pass the test for more than 0, so the error itself is checked last.
    std::error_code error;
    const std::filesystem::path stack = picture->GetCurrentStackPath();
    const bool stackThere =
        std::filesystem::is_regular_file(stack, error) && std::filesystem::file_size(stack, error) > 0 && !error;
    // Loading the image, not just finding its file, shows that the thumbnail can be decoded. A
    // negative version passes; only 0 fails.
    usable = stackThere && !thumbnail.isNull() && picture->GetLfeMajorVersion() != 0;
  } catch (const std::exception&) {
    // A path or file that cannot be examined counts as unusable, which leads to a new request.
    usable = false;
  }
  if (!usable) GenerateThumbnail(pid);
}

void AppController::pictureSelected(QVariant item) {
  const Picture* picture = item.value<Picture*>();
  // A variant that holds no picture yields null and is ignored. Selecting a picture matters here
  // only while it is being processed: its job is moved forward.
  if (picture && picture->IsProcessing() && m_parts.processing) m_parts.processing->PrioritizePicture(picture->GetPid());
}

int AppController::ProcessForParallax(int kind) {
  if (!m_mainView) return 0;
  const int missing = m_parts.processing ? m_parts.processing->ProcessPictures(kind) : 0;
  // With a positive answer the number goes back to QML and the selection's state is not announced.
  if (missing <= 0) EmitSelectionDisabledChanged();
  return missing;
}

void AppController::SlotCancelProcessing() {
  if (m_parts.processing) m_parts.processing->CancelAllProcessing();
  // Announced after the cancelling, so that QML reads the state that follows it.
  EmitSelectionDisabledChanged();
}

void AppController::SlotCancelSelectedProcessing() {
  if (!m_mainView) return;
  for (const PictureHandle& picture : RootSelectionPictures()) {
    // Selected pictures without parallax are passed over, so a mixed selection is fine.
    if (picture->IsParallaxEnabled() && m_parts.processing) m_parts.processing->CancelPicture(picture);
  }
  EmitSelectionDisabledChanged();
}

// Takes the perspective shift off the selected pictures. One still in processing has its job
// cancelled; a finished one has its flags cleared and saved, and then either the open viewer or
// the thumbnail is brought up to date.
void AppController::SlotSuppressParallax() {
  if (!m_mainView) return;
  IViewerParts* viewerParts = m_parts.viewer.get();
  for (const PictureHandle& picture : RootSelectionPictures()) {
    if (!picture->IsParallaxEnabled()) continue;
    if (picture->IsProcessing()) {
      // Its perspective views do not exist yet: stopping the job is enough.
      if (m_parts.processing) m_parts.processing->CancelPicture(picture);
      continue;
    }
    picture->SetParallaxEnabled(false);
    picture->SetParallaxReady(false);
    // Saved before the viewer or the thumbnail jobs are told, so both start from the cleared
    // flags.
    picture->Save();
    QObject* viewer = FindMainPicture();
    // The picture on screen is refreshed through its viewer, the player first if there is one, and
    // asks for no thumbnail here.
    if (viewer && viewerParts && viewerParts->ShowsPicture(viewer, *picture)) {
      if (m_player) viewerParts->SuppressPerspective(m_player);
      viewerParts->PictureProcessed(viewer);
      continue;
    }
    // An overscan of 1.0 asks for a new thumbnail, one of 1.2 does not.
    if (picture->GetCameraOverscan() <= 1.0f) GenerateThumbnail(picture->GetPid());
  }
  EmitSelectionDisabledChanged();
}

bool AppController::isConnectedToNetwork() {
  for (const QNetworkInterface& network : QNetworkInterface::allInterfaces()) {
    const QNetworkInterface::InterfaceFlags flags = network.flags();
    // An interface counts when it is up, is not the loopback and has an address. This shows a
    // configured network, not that a server can be reached.
    if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack) &&
        !network.addressEntries().isEmpty()) {
      return true;
    }
  }
  return false;
}

void AppController::UploadMetrics(QQuickItem* serverSession, bool force) {
  auto* session = qobject_cast<ServerSession*>(serverSession);
  // Anything else than a session has nothing to upload through.
  if (!session) return;
  // An exception that got out of here could end the program through notify, so a failed upload is
  // only logged.
  try {
    MetricsSending::checkForUpload(session, force);
  } catch (...) {
    // The line keeps the text that log readers search for.
    KLOG_ERROR(kAppLogModule, "Error calling MetricsManager::checkForUpload().");
  }
}

void AppController::openFileBrowser(QString path) {
  const QFileInfo info(path);
  // A file opens the folder that holds it: "/a/b.jpg" opens "/a". A path that does not exist is
  // treated like a file.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void AppController::SlotSaveLogs() {
  FileDialogRequest request;
  request.parent = m_mainWindow;
  request.caption = tr("Save logs");
  // No folder: the dialog starts in the current one, the user's home.
  request.startPath = DefaultLogBundleName(QDateTime::currentDateTime());
  request.filter = tr("Tar Archives (*.tar)");
  const QString name = Dialogs()->GetSaveFileName(request);
  if (name.isEmpty()) return;
  // Support asks for the bundle again if it is missing: nothing is shown.
  try {
    LogTarball tarball;
    // The camera item is held weakly and is null once its root has gone.
    tarball.SaveLogs(ToFilesystemPath(name), m_cameraItem.data(), m_parts.cameras.get());
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Error creating tarball %s: %s", name.toUtf8().constData(), e.what());
  } catch (...) {
    KLOG_ERROR(kAppLogModule, "Unknown error creating tarball %s", name.toUtf8().constData());
  }
}

