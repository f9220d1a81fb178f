#pragma once

// The one QML item through which the interface follows and answers the
// camera work. The controller hands it each attached camera; it starts a
// CameraThread per camera, relays the thread's progress and notices as QML
// signals, queues the two kinds of question the work asks (delete the
// imported pictures? install a firmware update?) so that one is open at a
// time, drives the firmware updater once the user accepts, and keeps the
// cameras whose work is done so that their logs can join a log bundle.
//
// Threads: the item, its queues and lists belong to the GUI thread. Camera
// threads and updaters emit from their own threads and arrive queued. The
// camera-lost callbacks come on the attach listener's thread: they only post
// their effect to the GUI thread, where it finds the item (if it still
// exists) and its queues.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <deque>
#include <memory>
#include <vector>

class Camera;
class CameraImageProvider;
class CameraThread;
class CameraUpdater;
class IPictureJobs;
class ISupportedVersionsTable;
class Library;
class ServerSession;
class TarBall;

class CameraInterface : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool updateCancelable READ UpdateCancelable NOTIFY updateCancelableChanged)

 public:
  explicit CameraInterface(QQuickItem* parent = nullptr);
  // StopCameraThreads.
  ~CameraInterface() override;

  // Asks every thread still running to stop and waits for each a bounded
  // while, so that nothing they store outlives the library's owner. The
  // program's end calls it with the scene still alive.
  void StopCameraThreads();

  // Starts a thread for a newly attached camera. `thumbnailJobs` (the
  // thumbnail job manager, may be null) receives the stored pictures and
  // tells when all their processing is done; the thread checks the camera's
  // firmware against `versions` (may be null: every version passes).
  void CameraAttached(std::shared_ptr<Camera> camera, Library* library, CameraImageProvider* provider,
                      IPictureJobs* thumbnailJobs, std::shared_ptr<ISupportedVersionsTable> versions = nullptr);
  // Adds the logs of each kept camera to the archive as "cam<N>/<name>".
  void CollectCameraLogs(TarBall& tarball);
  // The archive name of a camera file: the prefix and the part of the path
  // after its last "\", with "/" and a leading ".." made harmless.
  static QString LogEntryName(const QString& prefix, const QString& cameraPath);

  bool UpdateCancelable() const { return updateCancelable; }
  // How long StopCameraThreads waits for each thread.
  static constexpr int kStopWaitMs = 10000;

 signals:
  void cameraHasNoNewPics(bool showNoNewPicsInline);
  void cameraHasStarredPics(bool hasStarred, bool showNoStarsInline);
  void insufficientImportDiskSpace(int requiredMB);
  void backupStart(QString color);
  void backupProgress(QString uid, QString text, float percentage);
  void backupError(QString uid);
  void backupInsufficientSpaceError(QString uid);
  void backupComplete(QString uid);
  void importProgress(QString uid, QString text, float percentage);
  void updateAvailable(QString version, QString relnotes);
  void updateCancelableChanged();
  void updateProgress(QString uid, QString shortText, QString text, float percentage);
  void updateLost();
  void updateRequired(bool lowBattery);
  void ostrevinUpdateRequired();
  void updateError(QString error);
  void importError(QString uid, QString error);
  void deleteError();
  void readyToDelete();
  void deleteLost();
  void progressComplete(QString uid);
  // Declared for QML; nothing emits it.
  void badCameraAttached();
  void CancelDownload(bool error);
  void backupInProgressChanged(bool inProg);
  void allowFTUCompletion();

 public slots:
  void SlotUpdateAvailable(CameraUpdater* updater, QString version, QString relnotes);
  void SlotReadyToDelete(CameraThread* thread);
  void SlotCancelableChanged(bool cancelable);
  void SlotUpdateDone();
  void SlotCameraThreadDestroyed(QObject* thread);
  void SlotDoneWithCamera(std::shared_ptr<Camera> camera);

 public:
  // Does nothing: an import cannot be cancelled from the interface.
  Q_INVOKABLE void cancelImport();
  Q_INVOKABLE void cancelUpdate();
  Q_INVOKABLE void ignoreUpdate();
  Q_INVOKABLE void startUpdate();
  Q_INVOKABLE void setServerSession(QVariant session);
  Q_INVOKABLE void deletePictures(bool doDelete, bool saveSetting);
  Q_INVOKABLE void changeBackupStatus(bool inProg);
  Q_INVOKABLE bool isBackupInProgress();
  Q_INVOKABLE bool isCameraWorkCompleted();

  // What is open: 0 nothing, 1 an update offer, 2 the delete question, 3 an
  // update running.
  int QuestionState() const { return questionState; }
  std::size_t QueuedUpdateOffers() const { return updateOffers.size(); }
  std::size_t KeptCameras() const { return keptCameras.size(); }

 private:
  struct UpdateOffer {
    CameraUpdater* updater;  // compared only; the guard tells whether it lives
    QPointer<CameraUpdater> live;
    QString version;
    QString relnotes;
  };
  struct LostListener;

  void ShowNextQuestion();
  void UpdateOfferCameraLost(CameraUpdater* updater);
  void DeleteRequestCameraLost(CameraThread* thread);
  void KeptCameraLost(Camera* camera);
  void AddCameraLog(Camera& camera, const QString& cameraPath, const QString& prefix, TarBall& tarball);
  // Registers the lost listener of `camera`; its effect runs on the GUI
  // thread. Throws CameraError when the camera is gone already.
  void ListenForLost(Camera& camera, int kind, QObject* subject);
  static void CameraLostOf(void* user);

  int questionState = 0;
  std::vector<CameraThread*> cameraThreads;
  std::deque<UpdateOffer> updateOffers;
  std::deque<CameraThread*> deleteRequests;
  std::vector<std::shared_ptr<Camera>> keptCameras;
  bool updateCancelable = true;
  bool backupInProgress = false;
  QPointer<ServerSession> serverSession;
};
