/*
 * Drives one firmware update from the offer to the camera's reboot as a chain of slots, each
 * started by an answer from the web service or the interface. The check leads to an offer,
 * DoInstall to the download, and the finished download to Install, which blocks its thread until
 * the camera reports a result. The firmware address and hash, the request id and the cancelable
 * flag carry state between those slots. The progress scale, offset and step text map each step's
 * own measure onto one bar. Failures emit Error before Finish, and only the first Finish has an
 * effect.
 */
#include "pcapp/camera/camera_updater.h"

#include <QThread>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "json/json.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_error.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/server/server_session.h"
#include "util/log.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kUid = "fwupdater";
constexpr std::chrono::milliseconds kOpenRetryPause = 2000ms;
constexpr std::chrono::milliseconds kUpdaterOpenRetryPiece = 100ms;
constexpr std::chrono::milliseconds kStatusPause = 200ms;

}  // namespace

// `files` is built from the member `camera`, not from the moved-from parameter, so `camera` must
// stay declared before it.
CameraUpdater::CameraUpdater(std::shared_ptr<Camera> cameraHandle, const InformationBlock& information,
                             std::filesystem::path folder, CameraThread* owner, ServerSession* session)
    : camera(std::move(cameraHandle)),
      cameraInfo(information),
      files(camera, std::move(folder)),
      thread(owner),
      webService(session) {
  connect(this, &CameraUpdater::DoInstall, this, &CameraUpdater::SlotInstall);
  if (webService) {
    // The slots are named by text and looked up at run time, so a changed slot signature must be
    // changed here too; the compiler won't notice.
    webService->CheckForFirmwareUpdate(reinterpret_cast<const char*>(cameraInfo.data()), this,
                                       SLOT(SlotUpdateAvailable(QString,QString,QString,QString)),
                                       SLOT(SlotFinish()));
  } else {
    Finish();
  }
}

CameraUpdater::~CameraUpdater() = default;

void CameraUpdater::Finish() {
  // The camera item may finish an updater that has finished by itself
  // already (its camera lost as it ended): one end is enough.
  if (finished.exchange(true)) return;
  emit Done();
  // Called from the interface's thread, the deletion may run on the camera
  // thread at once: nothing of this object is read after it is posted.
  CameraThread* owner = thread;
  deleteLater();
  if (owner) owner->ExitEventLoop();
}

void CameraUpdater::SlotFinish() { Finish(); }

bool CameraUpdater::IsFullBurn(const QByteArray& image) {
  const char* data = image.constData();
  // The search for the NUL is bounded by the image size. For {"version": "2.0"} followed by a NUL
  // and binary data, only the first 18 bytes reach the parser.
  const std::size_t length = strnlen(data, static_cast<std::size_t>(image.size()));
  try {
    const json::Value document = json::ParseObject(std::string_view(data, length));
    return json::AsBool(json::Member(document, "fullBurn"));
  } catch (const json::Exception&) {
    // An image without a readable JSON head is installed as a normal update, with no backup.
    return false;
  }
}

void CameraUpdater::SlotUpdateAvailable(QString url, QString hash, QString version, QString relnotes) {
  if (thread && thread->ErrorOccurred()) {
    Finish();
    return;
  }
  firmwareUrl = url;
  firmwareHash = hash;
  emit UpdateAvailable(this, version, relnotes);
}

void CameraUpdater::SlotInstall() {
  // A queued DoInstall can arrive after Finish but before the deferred deletion; it must not start
  // a download then.
  if (finished) return;
  if (!webService) {
    Finish();
    return;
  }
  downloadRequestId = webService->DownloadFirmware(firmwareUrl, firmwareHash, this,
                                                   SLOT(SlotDownloadProgress(qint64,qint64)),
                                                   SLOT(SlotUpdate(QByteArray)), SLOT(SlotDownloadError(QString)));
}

void CameraUpdater::SlotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
  // An unknown (-1) or empty total gives no share to report.
  if (bytesTotal <= 0) return;
  // The download fills 0 to 30 of the bar: 50000 of 200000 bytes gives 7.5.
  emit Progress(kUid, tr("Upgrading Camera"), tr("Downloading"),
                static_cast<float>(bytesReceived) * 30.0f / static_cast<float>(bytesTotal));
}

void CameraUpdater::SlotDownloadError(QString error) {
  emit Error(error);
  Finish();
}

void CameraUpdater::SlotCancelDownload(bool error) {
  // SlotUpdate clears the flag before it blocks the thread, so a cancel queued during the
  // installation is ignored when it finally runs.
  if (!cancelable) return;
  if (webService) webService->cancelRequest(downloadRequestId);
  if (error) emit Error(tr("Download canceled"));
  Finish();
}

void CameraUpdater::ReportProgress(float value) {
  emit Progress(kUid, tr("Upgrading Camera"), stepText, value * progressScale + progressOffset);
}

void CameraUpdater::ReportProgressOf(void* self, float value) { static_cast<CameraUpdater*>(self)->ReportProgress(value); }

// There is no limit on attempts: the loop ends only when the camera opens or is lost. The pause is
// slept in 20 pieces of 100 ms so that a loss is noticed early.
bool CameraUpdater::OpenCamera() {
  while (!camera->Open()) {
    if (camera->IsLost()) return false;
    KLOG_ERROR(kAppLogModule, "Failed to open camera, retrying...");
    for (auto waited = 0ms; waited < kOpenRetryPause; waited += kUpdaterOpenRetryPiece) {
      if (camera->IsLost()) return false;
      std::this_thread::sleep_for(kUpdaterOpenRetryPiece);
    }
  }
  return true;
}

void CameraUpdater::Failed() {
  emit Error(tr("Upgrade failed."));
  Finish();
}

void CameraUpdater::SlotUpdate(QByteArray update) {
  const bool fullBurn = IsFullBurn(update);
  cancelable = false;
  emit CancelableChanged(false);
  try {
    Install(update, fullBurn);
  } catch (const CameraError& e) {
    KLOG_ERROR(kAppLogModule, "Upgrade failed: %s", e.what());
    Failed();
  } catch (const std::exception& e) {
    // The backup of "B" fails with container or filesystem errors too; for
    // the user they are a failed upgrade like any other.
    KLOG_ERROR(kAppLogModule, "Upgrade failed: %s", e.what());
    Failed();
  }
}

void CameraUpdater::Install(const QByteArray& image, bool fullBurn) {
  if (!OpenCamera()) {
    KLOG_ERROR(kAppLogModule, "Upgrade failed: %s", "the camera was lost.");
    Failed();
    return;
  }
  if (fullBurn) {
    stepText = tr("Backing up");
    emit Progress(kUid, tr("Upgrading Camera"), stepText, 30);
    // The backup reports percent, so 0 to 100 becomes 30 to 40. An exception from it skips the
    // upload.
    progressScale = 0.1f;
    progressOffset = 30;
    files.BackupPackage("B", &CameraUpdater::ReportProgressOf, this);
    progressScale = 10;
    progressOffset = 50;
  } else {
    // The upload reports a fraction: here 0 to 1 becomes 30 to 60, after a backup 50 to 60.
    progressScale = 30;
    progressOffset = 30;
  }
  stepText = tr("Installing");
  camera->UploadFirmware(reinterpret_cast<const std::uint8_t*>(image.constData()),
                         static_cast<std::uint32_t>(image.size()), &CameraUpdater::ReportProgressOf, this);
  progressOffset = 60;
  // The status loop multiplies by 100 as well: at p = 0.5 the bar shows 65 for a full burn and 80
  // otherwise.
  progressScale = fullBurn ? 0.1f : 0.4f;

  float p = 0;
  bool done = false;
  bool ok = false;
  while (!done) {
    emit Progress(kUid, tr("Upgrading Camera"), tr("Installing"), progressScale * 100 * p + progressOffset);
    std::this_thread::sleep_for(kStatusPause);
    // A camera pulled out while it installs answers nothing more.
    if (camera->IsLost()) {
      KLOG_ERROR(kAppLogModule, "Upgrade failed: %s", "the camera was lost.");
      Failed();
      return;
    }
    camera->UpgradeStatus(p, done, ok);
  }
  if (!ok) {
    Failed();
    return;
  }
  {
    // The state is recorded before the reboot because the camera's next attach acts on it. The
    // block releases the mutex before Reboot is called.
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    CameraThread::SetCameraUpdateState(CameraThread::SerialOf(cameraInfo),
                                       fullBurn ? CameraThread::FullBurnPending : CameraThread::Updated);
  }
  camera->Reboot();
  // A full burn stops at 70 without ProgressComplete, since the drives are restored only at the
  // next attach.
  if (fullBurn) {
    emit Progress(kUid, tr("Upgrading Camera"), tr("Rebooting"), 70);
  } else {
    emit Progress(kUid, tr("Upgrade Complete"), tr("Done"), 100);
    emit ProgressComplete(kUid);
  }
  Finish();
}
