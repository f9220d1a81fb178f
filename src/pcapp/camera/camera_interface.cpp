/*
 * Lets several camera threads work at once while the user sees one question at a time, with
 * questionState as the gate. Signals of a thread are relayed outward or go to slots that queue an
 * update offer or a delete request, and ShowNextQuestion opens the next one when the state is back
 * at 0. The front entry of a queue is the one its question is about, so losing that camera is
 * reported while the entry stays for an answer or the updater's end. Loss effects are matched
 * against the queues by pointer.
 */
#include "pcapp/camera/camera_interface.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <mutex>

#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_error.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/camera_updater.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/server/server_session.h"
#include "util/log.h"
#include "util/tar_writer.h"

namespace {


// Selects the handler that learns of a loss, and with it what LostListener::subject points at: an
// updater, a camera thread, or nothing for a kept camera.
enum LostKind { kUpdateOffer, kDeleteRequest, kKeptCamera };

}  // namespace

// What one camera-lost callback must do. The camera keeps the pointer as
// long as it likes and may call it on its listener's thread at any time, also
// after the item is gone, so listeners are never freed; the guards are read
// only on the GUI thread.
struct CameraInterface::LostListener {
  QPointer<CameraInterface> item;
  int kind;
  QObject* subject;  // the updater or the thread, compared only
  Camera* camera;    // compared only
};

CameraInterface::CameraInterface(QQuickItem* parent) : QQuickItem(parent) {
  // Runs once per process. Signals that cross threads copy their arguments into an event, which
  // needs these types known to the meta-type system.
  static const int registered = [] {
    qRegisterMetaType<CameraUpdater*>("CameraUpdater*");
    qRegisterMetaType<CameraThread*>("CameraThread*");
    return qRegisterMetaType<std::shared_ptr<Camera>>("std::shared_ptr<Camera>");
  }();
  (void)registered;
}

CameraInterface::~CameraInterface() { StopCameraThreads(); }

void CameraInterface::StopCameraThreads() {
  const std::vector<CameraThread*> threads = cameraThreads;
  // All threads are asked before the first wait, so they wind down side by side: three threads
  // needing 4 s each cost about 4 s, not 12.
  for (CameraThread* thread : threads) thread->RequestStop();
  for (CameraThread* thread : threads) {
    if (!thread->wait(QDeadlineTimer(kStopWaitMs))) {
      KLOG_ERROR(kAppLogModule, "A camera thread did not stop within %d ms.", kStopWaitMs);
    }
  }
  keptCameras.clear();
  updateOffers.clear();
  deleteRequests.clear();
}

void CameraInterface::CameraAttached(std::shared_ptr<Camera> camera, Library* library, CameraImageProvider* provider,
                                     IPictureJobs* thumbnailJobs, std::shared_ptr<ISupportedVersionsTable> versions) {
  // The session is read once, here, so a later setServerSession does not reach threads that
  // already exist.
  auto* thread = new CameraThread(std::move(camera), library, provider, serverSession.data(), std::move(versions));
  // Connected before start(), so no early signal is missed. The four signals that change the
  // queues or lists go to slots, the others straight out.
  connect(thread, &CameraThread::BackupStart, this, &CameraInterface::backupStart);
  connect(thread, &CameraThread::BackupProgress, this, &CameraInterface::backupProgress);
  connect(thread, &CameraThread::BackupError, this, &CameraInterface::backupError);
  connect(thread, &CameraThread::BackupInsufficientSpaceError, this, &CameraInterface::backupInsufficientSpaceError);
  connect(thread, &CameraThread::BackupComplete, this, &CameraInterface::backupComplete);
  connect(thread, &CameraThread::Progress, this, &CameraInterface::importProgress);
  connect(thread, &CameraThread::UpdateProgress, this, &CameraInterface::updateProgress);
  connect(thread, &CameraThread::ProgressComplete, this, &CameraInterface::progressComplete);
  connect(thread, &CameraThread::NotifyCameraHasStarredPics, this, &CameraInterface::cameraHasStarredPics);
  connect(thread, &CameraThread::NotifyCameraHasNoNewPics, this, &CameraInterface::cameraHasNoNewPics);
  connect(thread, &CameraThread::NotifyInsufficientImportDiskSpace, this,
          &CameraInterface::insufficientImportDiskSpace);
  connect(thread, &CameraThread::UpdateAvailable, this, &CameraInterface::SlotUpdateAvailable);
  connect(thread, &CameraThread::ReadyToDelete, this, &CameraInterface::SlotReadyToDelete);
  connect(thread, &CameraThread::UpdateError, this, &CameraInterface::updateError);
  connect(thread, &CameraThread::UpdateRequired, this, &CameraInterface::updateRequired);
  connect(thread, &CameraThread::OstrevinUpdateRequired, this, &CameraInterface::ostrevinUpdateRequired);
  connect(thread, &CameraThread::ImportError, this, &CameraInterface::importError);
  connect(thread, &CameraThread::DeleteError, this, &CameraInterface::deleteError);
  connect(thread, &CameraThread::DoneWithCamera, this, &CameraInterface::SlotDoneWithCamera);
  connect(thread, &QObject::destroyed, this, &CameraInterface::SlotCameraThreadDestroyed);
  connect(thread, &CameraThread::AllowFTUCompletion, this, &CameraInterface::allowFTUCompletion);
  if (thumbnailJobs) {
    connect(thread, &CameraThread::GenerateThumbnail, thumbnailJobs, &IPictureJobs::SlotGenerateThumbnail);
    connect(thread, &CameraThread::CheckForParallax, thumbnailJobs, &IPictureJobs::SlotCheckForParallax);
    // One relay however many cameras come.
    connect(thumbnailJobs, &IPictureJobs::AllPictureProcessingCompleted, this, &CameraInterface::allowFTUCompletion,
            Qt::UniqueConnection);
  }
  cameraThreads.push_back(thread);
  thread->start(QThread::InheritPriority);
}

void CameraInterface::ShowNextQuestion() {
  if (questionState != 0) return;
  if (!deleteRequests.empty()) {
    // The state changes before the signal goes out: a directly connected handler may answer inside
    // the emit, and deletePictures ignores an answer unless the state is 2.
    questionState = 2;
    emit readyToDelete();
  } else if (!updateOffers.empty()) {
    questionState = 1;
    emit updateAvailable(updateOffers.front().version, updateOffers.front().relnotes);
  }
}

void CameraInterface::ListenForLost(Camera& camera, int kind, QObject* subject) {
  static std::mutex storeMutex;  // guards the store
  // Allocated and never deleted, so the listeners also outlive the destruction of static objects
  // at exit, when a camera may still call back.
  static auto* const store = new std::deque<std::unique_ptr<LostListener>>;
  LostListener* listener = nullptr;
  {
    std::lock_guard lock(storeMutex);
    listener = store->emplace_back(new LostListener{this, kind, subject, &camera}).get();
  }
  // Called after the lock is released, so the camera's code does not run while storeMutex is held.
  camera.ListenForCameraLost(&CameraInterface::CameraLostOf, listener);
}

void CameraInterface::CameraLostOf(void* user) {
  auto* listener = static_cast<LostListener*>(user);
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return;
  // Posted to the application because the item itself may be gone, which only the GUI thread can
  // find out. The queued type delays the effect even for a call made on the GUI thread, so it
  // never cuts into a running slot.
  QMetaObject::invokeMethod(
      application,
      [listener] {
        CameraInterface* item = listener->item.data();
        if (!item) return;
        switch (listener->kind) {
          case kUpdateOffer:
            item->UpdateOfferCameraLost(static_cast<CameraUpdater*>(listener->subject));
            break;
          case kDeleteRequest:
            item->DeleteRequestCameraLost(static_cast<CameraThread*>(listener->subject));
            break;
          default:
            item->KeptCameraLost(listener->camera);
            break;
        }
      },
      Qt::QueuedConnection);
}

void CameraInterface::SlotUpdateAvailable(CameraUpdater* updater, QString version, QString relnotes) {
  if (!updater) return;
  try {
    // Listening starts before the offer is queued, yet a loss in between is not missed: its effect
    // is posted to this same thread and runs after the slot has returned, when the offer is in the
    // queue.
    ListenForLost(*updater->CameraHandle(), kUpdateOffer, updater);
  } catch (const CameraError&) {
    updater->Finish();
    return;
  }
  updateOffers.push_back({updater, updater, version, relnotes});
  ShowNextQuestion();
}

void CameraInterface::SlotReadyToDelete(CameraThread* thread) {
  if (!thread) return;
  try {
    ListenForLost(*thread->CameraHandle(), kDeleteRequest, thread);
  } catch (const CameraError&) {
    thread->AnswerDelete(false, false);
    return;
  }
  deleteRequests.push_back(thread);
  ShowNextQuestion();
}

void CameraInterface::SlotCancelableChanged(bool cancelable) {
  updateCancelable = cancelable;
  emit updateCancelableChanged();
}

void CameraInterface::SlotUpdateDone() {
  if (!updateOffers.empty()) {
    // New offers join at the back, so the front is still the one that was installed. deleteLater
    // leaves the deletion to the event loop of the updater's own thread.
    if (CameraUpdater* updater = updateOffers.front().live.data()) updater->deleteLater();
    updateOffers.pop_front();
  }
  questionState = 0;
  ShowNextQuestion();
}

void CameraInterface::SlotCameraThreadDestroyed(QObject* thread) {
  // Only addresses are compared: when destroyed is emitted, the CameraThread part of the object no
  // longer exists.
  cameraThreads.erase(std::remove(cameraThreads.begin(), cameraThreads.end(), thread), cameraThreads.end());
  // A thread gone while its question waited has nobody left to answer.
  const auto gone = std::find(deleteRequests.begin(), deleteRequests.end(), thread);
  if (gone != deleteRequests.end()) {
    // Worked out before the erase, which invalidates the iterator.
    const bool wasOpen = gone == deleteRequests.begin() && questionState == 2;
    deleteRequests.erase(gone);
    if (wasOpen) {
      questionState = 0;
      ShowNextQuestion();
    }
  }
}

void CameraInterface::SlotDoneWithCamera(std::shared_ptr<Camera> camera) {
  // A camera lost between this check and the registration makes ListenForLost throw, and so is not
  // kept either.
  if (!camera || camera->IsLost()) return;
  try {
    ListenForLost(*camera, kKeptCamera, nullptr);
  } catch (const CameraError&) {
    return;
  }
  keptCameras.push_back(std::move(camera));
}

void CameraInterface::cancelImport() {}

void CameraInterface::cancelUpdate() {
  // False marks a cancel by the user, true one caused by a lost camera. Updaters are connected to
  // this signal in startUpdate, so an offer that is merely shown or queued is not affected.
  if (!updateOffers.empty()) emit CancelDownload(false);
}

void CameraInterface::ignoreUpdate() {
  if (questionState != 1) return;
  if (CameraUpdater* updater = updateOffers.front().live.data()) updater->Finish();
  updateOffers.pop_front();
  questionState = 0;
  ShowNextQuestion();
}

void CameraInterface::startUpdate() {
  // Only the shown offer starts, once: a second call, or one while the
  // delete question is open, would start a second installation or leave the
  // waiting camera thread without its answer.
  if (questionState != 1 || updateOffers.empty()) return;
  CameraUpdater* updater = updateOffers.front().live.data();
  if (!updater) return;
  connect(updater, &CameraUpdater::Progress, this, &CameraInterface::updateProgress);
  connect(updater, &CameraUpdater::ProgressComplete, this, &CameraInterface::progressComplete);
  connect(updater, &CameraUpdater::CancelableChanged, this, &CameraInterface::SlotCancelableChanged);
  connect(updater, &CameraUpdater::Done, this, &CameraInterface::SlotUpdateDone);
  connect(updater, &CameraUpdater::Error, this, &CameraInterface::updateError);
  connect(this, &CameraInterface::CancelDownload, updater, &CameraUpdater::SlotCancelDownload);
  // The property may still hold the value of an earlier update, so it is refreshed before the
  // installation begins.
  updateCancelable = updater->IsCancelable();
  emit updateCancelableChanged();
  emit updater->DoInstall();
  questionState = 3;
}

void CameraInterface::setServerSession(QVariant session) {
  serverSession = qobject_cast<ServerSession*>(session.value<QObject*>());
}

void CameraInterface::deletePictures(bool doDelete, bool saveSetting) {
  if (questionState != 2 || deleteRequests.empty()) return;
  CameraThread* thread = deleteRequests.front();
  // Taken off the queue before the answer lets the thread run on, so a later loss or destruction
  // does not find the request again.
  deleteRequests.pop_front();
  thread->AnswerDelete(doDelete, saveSetting);
  questionState = 0;
  ShowNextQuestion();
}

void CameraInterface::changeBackupStatus(bool inProg) {
  backupInProgress = inProg;
  emit backupInProgressChanged(inProg);
}

bool CameraInterface::isBackupInProgress() { return backupInProgress; }

bool CameraInterface::isCameraWorkCompleted() {
  // With no threads the result is true, as all_of holds for an empty range.
  return std::all_of(cameraThreads.begin(), cameraThreads.end(),
                     [](const CameraThread* thread) { return thread->IsWorkCompleted(); });
}

void CameraInterface::UpdateOfferCameraLost(CameraUpdater* updater) {
  const auto found = std::find_if(updateOffers.begin(), updateOffers.end(),
                                  [updater](const UpdateOffer& offer) { return offer.updater == updater; });
  if (found == updateOffers.end()) return;
  // The front offer stays queued. When shown, it is reported lost and waits for ignoreUpdate; when
  // running, the cancel ends the updater, and its Done signal lets SlotUpdateDone remove it.
  if (found == updateOffers.begin()) {
    if (questionState == 1) {
      emit updateLost();
    } else if (questionState == 3) {
      emit CancelDownload(true);
    }
    return;
  }
  // Nobody saw this offer yet. Its updater is finished too: its thread
  // waits in its event loop until the updater ends.
  if (CameraUpdater* updater = found->live.data()) updater->Finish();
  updateOffers.erase(found);
}

void CameraInterface::DeleteRequestCameraLost(CameraThread* thread) {
  const auto found = std::find(deleteRequests.begin(), deleteRequests.end(), thread);
  // A request no longer queued was answered or its thread destroyed, so the pointer is not
  // dereferenced before this test.
  if (found == deleteRequests.end()) return;
  thread->SetErrorOccurred();
  if (found != deleteRequests.begin()) {
    deleteRequests.erase(found);
    // The waiting run gets its answer: nothing to delete on a camera gone.
    thread->AnswerDelete(false, false);
  } else if (questionState == 2) {
    emit deleteLost();
  }
}

void CameraInterface::KeptCameraLost(Camera* camera) {
  keptCameras.erase(std::remove_if(keptCameras.begin(), keptCameras.end(),
                                   [camera](const std::shared_ptr<Camera>& kept) { return kept.get() == camera; }),
                    keptCameras.end());
}

QString CameraInterface::LogEntryName(const QString& prefix, const QString& cameraPath) {
  // With no backslash the index is -1 and the whole path is kept. The same goes for a path that
  // ends in one: in "I:\" it sits at 2 = 3 - 1.
  const qsizetype slash = cameraPath.lastIndexOf(QLatin1Char('\\'));
  QString name = (slash < 0 || slash == cameraPath.size() - 1) ? cameraPath : cameraPath.mid(slash + 1);
  // A camera's file name is outside input: it must not leave the camera's
  // folder of the archive.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  // Comes after the slashes are replaced, so a later ".." is no longer a path part: "../../x" is
  // ".._.._x" by now and ends as "___.._x".
  if (name.startsWith(QLatin1String(".."))) name.replace(0, 2, QStringLiteral("__"));
  return prefix + name;
}

void CameraInterface::AddCameraLog(Camera& camera, const QString& cameraPath, const QString& prefix,
                                   TarBall& tarball) {
  const QByteArray path = cameraPath.toUtf8();
  std::vector<std::uint8_t> data;
  try {
    data = camera.ReadFile(path.toStdString(), nullptr, nullptr);
  } catch (const CameraError&) {
    KLOG_WARN(kAppLogModule, "Failed to read log file \"%s\".", path.constData());
    return;
  }
  if (data.empty()) {
    KLOG_WARN(kAppLogModule, "Failed to read log file \"%s\", empty or missing.", path.constData());
    return;
  }
  const TarFile entry(LogEntryName(prefix, cameraPath).toStdString(), reinterpret_cast<const char*>(data.data()),
                      static_cast<std::int64_t>(data.size()));
  tarball.AddRecord(entry);
}

void CameraInterface::CollectCameraLogs(TarBall& tarball) {
  int n = 0;
  for (const std::shared_ptr<Camera>& camera : keptCameras) {
    // Counted before anything can fail, so each camera keeps its number: if the first cannot be
    // read, the second is still cam2.
    ++n;
    std::vector<DirectoryEntry> entries;
    try {
      camera->Open();
      entries = camera->ListDirectory("I:");
    } catch (const CameraError&) {
      KLOG_WARN(kAppLogModule, "Failed to read I:\\ directory on camera.");
      continue;
    }
    const QString prefix = QStringLiteral("cam") + QString::number(n) + QLatin1Char('/');
    for (const DirectoryEntry& entry : entries) {
      const QString name = QString::fromStdString(entry.name);
      if (name.endsWith(QLatin1String(".log"), Qt::CaseInsensitive)) {
        AddCameraLog(*camera, QStringLiteral("I:\\") + name, prefix, tarball);
      }
    }
    // Asked for by name, without listing B:. If it is missing, AddCameraLog only warns.
    AddCameraLog(*camera, QStringLiteral("B:\\FSCK.LOG"), prefix, tarball);
    try {
      camera->Close();
    } catch (const CameraError&) {
    }
  }
}
