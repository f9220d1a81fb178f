#pragma once

// One worker thread per attached camera. A run handles one attachment from
// start to end, strictly in order and blocking on every camera command: it
// opens the camera and waits until it is ready, reads its information block
// and serial number, finishes a firmware update that left work for this
// attach, backs up the calibration package "C" when the computer has no
// complete copy, checks the battery and the camera's firmware against the
// supported versions, sets the camera's clock, lists the pictures, drops
// those the library holds already, checks the free disk space, imports the
// new pictures into a new story (camera_import.cpp) and offers to delete
// them from the camera. The user sees all of it through the signals, which
// the camera item relays to QML.
//
// Threads. The object belongs to the user-interface thread, which builds,
// starts and answers it; its slots run there. The run and every operation
// it calls run on the new thread. The shared state between the two is
// guarded: `mutex` orders the previews and the registrations of stored
// pictures against RequestStop (none of either happens once RequestStop has
// returned); the clean-up after a failed import has a lock of its own; the
// answer to the delete question travels through a semaphore.
//
// The camera update-state table is process-wide: what the next attach of a
// camera serial must do after a firmware update, in memory only.

#include <QDateTime>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

#include "pcapp/camera/camera_updater.h"
#include "pcapp/camera/import_record.h"
#include "pcapp/library/event.h"
#include "pcapp/library/picture.h"

namespace LFEIO {
class Lfp;
}
class Camera;
class CameraFiles;
class CameraImageProvider;
class ISupportedVersionsTable;
class Library;
class ImportPipeline;
class ServerSession;
class QEventLoop;


class CameraThread : public QThread {
  Q_OBJECT

 public:
  // What the next attach of a camera serial must do.
  enum CameraUpdateState {
    None = 0,             // a normal run
    Updated = 1,          // the run only resets the state to None
    FullBurnPending = 2,  // the run restores packages "C" and "B", then ends
  };
  using InformationBlock = std::array<std::uint8_t, 512>;
  using FreeSpaceQuery = std::function<std::uintmax_t(const std::filesystem::path&)>;

  // Stores the camera, the library, the image provider, the web-service
  // facade (which may be null) and the application's table of supported
  // versions, names the object "CameraThread" and takes a new progress uid.
  // The run merges the camera's own table into `versions` and judges the
  // camera's firmware by it, from its own thread; without a table nothing is
  // merged and every version passes. Call on the user-interface thread;
  // start() follows.
  CameraThread(std::shared_ptr<Camera> camera, Library* library, CameraImageProvider* imageProvider,
               ServerSession* webService, std::shared_ptr<ISupportedVersionsTable> versions = nullptr);
  // Deletes an updater that still exists.
  ~CameraThread() override;

  // The user's answer to ReadyToDelete; releases the waiting run once.
  void AnswerDelete(bool deletePictures, bool remember);
  // Forgets the image provider, counts a cancel, releases the delete
  // question and ends the event loop. The run stops at its next check: the
  // open retry and the ready poll at once, the import at the next picture.
  void RequestStop();
  // True once the run's main work is over.
  bool IsWorkCompleted() const { return workCompletedCount.load() > 0; }
  // Set by the camera item when the camera is lost while the delete
  // question waits; read by the updater before it offers an update.
  void SetErrorOccurred() { errorOccurred = true; }
  bool ErrorOccurred() const { return errorOccurred.load(); }
  // Ends the thread's event loop, or the one it is about to run: an exit
  // asked before the loop starts is kept. Any thread.
  void ExitEventLoop();

  // Seams of the run, set before start(): the current UTC time, and the
  // bytes available on the volume of the per-user data folder. The library's
  // volume is asked through Library::GetAvailableSpace.
  void SetNow(std::function<QDateTime()> now);
  void SetFreeSpaceQuery(FreeSpaceQuery query);

  // The update-state table. Call with CameraUpdateStatesMutex() held. A
  // serial not in the table reads as FullBurnPending when its camera folder
  // holds the pending-restore mark (a full burn whose camera came back only
  // after a restart of the program), else as None; either way it is entered.
  // Setting FullBurnPending writes the mark, any other state removes it.
  static int GetCameraUpdateState(const std::string& serial);
  static void SetCameraUpdateState(const std::string& serial, int state);
  static std::mutex& CameraUpdateStatesMutex();
  // The file in a camera's folder that keeps FullBurnPending across restarts.
  static constexpr const char* kFullBurnPendingFile = "FullBurnPending";

  // The serial number: the block's text at byte 256, up to its NUL.
  static std::string SerialOf(const InformationBlock& information);
  const std::shared_ptr<Camera>& CameraHandle() const { return camera; }
  // Whether the thread was asked to stop.
  bool IsStopRequested() const { return Stopped(); }

  // The uid of the progress item the run reports under ("camera-<n>").
  QString ProgressUid() const { return uid; }

 signals:
  void Progress(QString uid, QString text, float percentage);
  void BackupStart(QString color);
  void BackupProgress(QString uid, QString text, float percentage);
  void BackupError(QString uid);
  void BackupInsufficientSpaceError(QString uid);
  void BackupComplete(QString uid);
  void UpdateProgress(QString uid, QString shortText, QString text, float percentage);
  void ProgressComplete(QString uid);
  void GenerateThumbnail(int pid);
  void CheckForParallax(int pid);
  void NotifyCameraHasStarredPics(bool hasStarred, bool showNoStarsInline);
  void NotifyCameraHasNoNewPics(bool showNoNewPicsInline);
  void NotifyInsufficientImportDiskSpace(int requiredMB);
  void UpdateAvailable(CameraUpdater* updater, QString version, QString relnotes);
  void UpdateRequired(bool lowBattery);
  void OstrevinUpdateRequired();
  void UpdateError(QString error);
  void ImportError(QString uid, QString error);
  void DeleteError();
  void ReadyToDelete(CameraThread* thread);
  void DoneWithCamera(std::shared_ptr<Camera> camera);
  void AllowFTUCompletion();

 public slots:
  // The clean-up after a failed import (user-interface thread): a failed
  // picture left the story; an empty story left the library.
  void PictureDeleted(int picId);
  void EventDeleted(int eventId);
  // After the thread finished: hands the camera back, then goes.
  void SlotDeleteLater();

 protected:
  void run() override;

 private:
  // The store of one picture after another, which SavePicture drives.
  friend class ImportPipeline;
  using ImportRecord = CameraImport::ImportRecord;

  // The run, steps 1 to 19; `story` is the story of step 17 once made.
  void Run(EventHandle& story);
  // Step 20 (and the end of the run on any other error).
  void EndWithError(const char* text, EventHandle& story);
  // Steps 1 and 2: false when the run must stop.
  bool OpenCamera();
  bool WaitUntilReady();
  // Waits `duration` unless RequestStop comes first; false when it came.
  bool PauseUnlessStopped(std::chrono::milliseconds duration);
  bool Stopped() const { return cancelCount.load() != 0; }
  // Runs the event loop until ExitEventLoop (or at once when it came).
  void RunEventLoop();
  // Starts the firmware updater of this run on this thread (its check of
  // the web service begins); true: the event loop must run for it.
  bool StartUpdater(const InformationBlock& information, const std::filesystem::path& folder);

  void NewProgressUid();
  // A notice shown the first time: true unless the settings key says it was
  // shown already; the key is set either way.
  static bool FirstNotice(const char* key);
  bool BackupCalibration(CameraFiles& files, const InformationBlock& information);
  QString GetSupportedVersionsMatrix();
  QString getFirmwareVisibleVersion();
  int CheckFirmwareVersion(const QString& version, bool batteryOk);
  void SyncCameraClock();
  void DeletePictures(const std::vector<ImportRecord>& records);
  void FinishFullUpdate(const InformationBlock& information, CameraFiles& files);

  // The import (camera_import.cpp).
  void RemoveAlreadyImported(std::vector<ImportRecord>& records);
  void PreparePictures(const EventHandle& story, std::vector<ImportRecord>& records);
  void PreparePicture(ImportRecord& record, const EventHandle& story, const std::shared_ptr<Camera>& camera);
  QString AddPreviewImage(const QImage& image);
  void TitleStory(const EventHandle& story, const std::vector<ImportRecord>& records);
  void ImportPictures(std::vector<ImportRecord>& records, const EventHandle& story);
  // `pipeline`: the RAW reads under way and the pictures stored ahead of
  // their turn, in storing order; SavePicture takes this record's read,
  // starts those of the first `upcoming` records and stores with this
  // picture those of them that are ready.
  void SavePicture(ImportRecord& record, int groupId, const std::filesystem::path& groupFolder,
                   ImportPipeline& pipeline, std::span<ImportRecord* const> upcoming);
  void RecordDeletedPicture(ImportRecord& record);
  void WriteStarsMetadata(LFEIO::Lfp& container, bool starred);
  void AdvanceImportProgress(float fraction);

  static void BackupProgressOf(void* self, float percent);
  static void RestoreProgressOf(void* self, float percent);
  static void ImportProgressOf(void* self, float fraction);

  QPointer<ServerSession> webService;
  const std::shared_ptr<ISupportedVersionsTable> versionsTable;
  std::shared_ptr<Camera> camera;
  Library* library;
  CameraImageProvider* imageProvider;
  std::atomic<bool> errorOccurred{false};
  int picturesDone = 0;
  int picturesTotal = 0;
  QString statusText;
  QString uid;
  float restoreProgressBase = 0;
  std::mutex mutex;
  std::atomic<int> cancelCount{0};
  std::counting_semaphore<> deleteAnswer{0};
  bool answerDelete = false;
  bool answerRemember = false;
  // The firmware updater of this run, if any.
  QPointer<CameraUpdater> updater;
  std::atomic<int> workCompletedCount{0};
  std::vector<PictureHandle> failedPictures;
  EventHandle importEvent;
  bool waitingForEventRemoval = false;
  bool updaterStartedAfterImport = false;

  // Woken by RequestStop, for the waits of the open retry and the ready poll
  // (with `mutex`).
  std::condition_variable stopRequested;
  // Guards failedPictures, importEvent, waitingForEventRemoval and
  // updaterStartedAfterImport: the clean-up slots read them on the
  // user-interface thread while the run writes them.
  std::mutex cleanupMutex;
  // The exit of the event loop, kept when it comes before the loop runs.
  std::mutex loopMutex;
  bool exitRequested = false;
  QEventLoop* loop = nullptr;

  std::function<QDateTime()> now;
  FreeSpaceQuery userFolderSpace;
};
