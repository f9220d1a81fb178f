/*
 * Takes one attached camera through its work on a thread of its own: open it, finish a pending
 * full burn or back up the calibration, check the firmware, set the clock, import new pictures
 * into a story and, if wanted, delete them from the camera. run() wraps this and turns exceptions
 * into an import error. Separate locks guard stop requests, the event loop, and the failed
 * pictures with their story. Update states are kept per serial for the whole process, because a
 * full burn is finished by a later attach.
 */
#include "pcapp/camera/camera_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QVariant>
#include <chrono>
#include <mutex>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "json/json.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_error.h"
#include "pcapp/camera/camera_files.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/supported_versions_table.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kOpenRetrySeconds = 2;
// The open retry waits in pieces, so that a camera lost meanwhile ends it too.
constexpr std::chrono::milliseconds kOpenRetryPiece = 100ms;
constexpr std::chrono::milliseconds kReadyPause = 20ms;
// Bytes that must be free in the user data folder before a calibration backup starts: 1 GiB.
constexpr std::uintmax_t kBackupSpace = 1073741824;
constexpr std::uintmax_t kMegabyte = 1048576;
// The level must be above this: exactly 40 counts as low.
constexpr float kLowBattery = 40;
// Seconds the camera's clock may differ either way, five minutes, before it is set.
constexpr int kClockTolerance = 300;
// 0 or no value asks the user after an import, 1 deletes, and another number keeps the pictures; a
// remembered "no" is stored as 2.
constexpr const char* kDeleteAfterImportKey = "Preferences/Camera/DeleteAfterImport";
constexpr const char* kNoNewPicsKey = "Camera/noNewPicsInlineShown";
constexpr const char* kUpdaterUid = "fwupdater";

// Shared by all camera threads, so that two of them never show progress under the same uid.
std::atomic<std::uint32_t> progressCounter{0};

// Holds the state by serial, None included, so that a serial is looked up on disk only once. The
// mutex covers both containers.
struct UpdateStates {
  std::mutex mutex;
  std::unordered_map<std::string, int> states;
  // Serials whose FullBurnPending came from the mark on disk.
  std::unordered_set<std::string> fromMark;
};

UpdateStates& TheUpdateStates() {
  // Never destroyed, so a camera thread that still runs while the program's static objects go away
  // can use it.
  static UpdateStates* const states = new UpdateStates;
  return *states;
}

// Latin-1, so that two serials of different bytes never share a folder.
fs::path CameraFolderOf(const std::string& serial) {
  return GetCameraDirectory(QString::fromLatin1(serial.data(), static_cast<qsizetype>(serial.size())));
}

// The camera body's colour, told by the serial's second character.
QString ColourWord(const CameraThread::InformationBlock& information) {
  switch (information[257]) {
    case '2':
      return QStringLiteral("blue");
    case '3':
      return QStringLiteral("red");
    case '4':
      return QStringLiteral("orange");
    case '5':
      return QStringLiteral("pink");
    case '6':
      return QStringLiteral("green");
    default:
      return QStringLiteral("grey");
  }
}

QString TextOf(const std::vector<std::uint8_t>& bytes) {
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The object must be made with new: once the thread has finished, SlotDeleteLater has it deleted.
// The default clock and space query can be replaced through the setters, which take no lock and so
// belong before start().
CameraThread::CameraThread(std::shared_ptr<Camera> cameraHandle, Library* owner, CameraImageProvider* provider,
                           ServerSession* session, std::shared_ptr<ISupportedVersionsTable> versions)
    : webService(session),
      versionsTable(std::move(versions)),
      camera(std::move(cameraHandle)),
      library(owner),
      imageProvider(provider),
      now([] { return QDateTime::currentDateTimeUtc(); }),
      userFolderSpace([](const fs::path& path) { return fs::space(path).available; }) {
  // Signals that carry the camera, such as DoneWithCamera, can be queued to another thread only
  // when their type is registered.
  static const int registered = qRegisterMetaType<std::shared_ptr<Camera>>("std::shared_ptr<Camera>");
  (void)registered;
  setObjectName(QStringLiteral("CameraThread"));
  connect(this, &QThread::finished, this, &CameraThread::SlotDeleteLater);
  NewProgressUid();
}

CameraThread::~CameraThread() {
  delete updater.data();
  std::lock_guard lock(cleanupMutex);
  importEvent.reset();
  failedPictures.clear();
}

// Both answers are stored before the release, which is what lets DeletePictures go on and read
// them.
void CameraThread::AnswerDelete(bool deletePictures, bool remember) {
  answerDelete = deletePictures;
  answerRemember = remember;
  deleteAnswer.release();
}

// Ends the thread's own waits: a pause through stopRequested, the delete question through
// deleteAnswer, and the event loop through ExitEventLoop.
void CameraThread::RequestStop() {
  {
    std::lock_guard lock(mutex);
    imageProvider = nullptr;
    // Changed under the mutex that PauseUnlessStopped waits with, so that the stop cannot slip in
    // between its test and its sleep and leave the wake-up unheard.
    cancelCount.fetch_add(1);
    deleteAnswer.release();
  }
  stopRequested.notify_all();
  ExitEventLoop();
}

void CameraThread::ExitEventLoop() {
  std::lock_guard lock(loopMutex);
  // Nothing here clears it again: an exit that comes before RunEventLoop makes that return at once
  // instead of waiting for an event that has already passed.
  exitRequested = true;
  // Posted: the loop quits on its own thread, also when it has not started
  // yet but is about to. A quit event rather than a posted call: the queue
  // owns it whole, so the two threads share no call object.
  if (loop != nullptr) QCoreApplication::postEvent(loop, new QEvent(QEvent::Quit));
}

void CameraThread::RunEventLoop() {
  QEventLoop eventLoop;
  {
    std::lock_guard lock(loopMutex);
    if (exitRequested) return;
    loop = &eventLoop;
  }
  eventLoop.exec();
  // `loop` points at a local object. Clearing it under the lock before that object goes keeps
  // ExitEventLoop from posting to a dead loop.
  std::lock_guard lock(loopMutex);
  loop = nullptr;
}

std::string CameraThread::SerialOf(const InformationBlock& information) {
  return ReadCameraBlock(reinterpret_cast<const char*>(information.data())).serial.toStdString();
}

void CameraThread::SetNow(std::function<QDateTime()> clock) { now = std::move(clock); }

// The calibration backup asks this query; the space check before an import in Run asks the library
// instead.
void CameraThread::SetFreeSpaceQuery(FreeSpaceQuery query) { userFolderSpace = std::move(query); }

// GetCameraUpdateState and SetCameraUpdateState take no lock themselves. The caller holds this
// mutex, over both calls where it reads and then changes a state.
std::mutex& CameraThread::CameraUpdateStatesMutex() { return TheUpdateStates().mutex; }

namespace {

fs::path FullBurnMarkOf(const std::string& serial) {
  const fs::path folder = CameraFolderOf(serial);
  return folder.empty() ? fs::path() : folder / CameraThread::kFullBurnPendingFile;
}

}  // namespace

// The mark on disk is consulted only for a serial the table does not know yet. The answer is then
// cached, so a mark that appears later by other means goes unnoticed.
int CameraThread::GetCameraUpdateState(const std::string& serial) {
  UpdateStates& table = TheUpdateStates();
  if (const auto found = table.states.find(serial); found != table.states.end()) return found->second;
  int state = None;
  std::error_code error;
  if (const fs::path mark = FullBurnMarkOf(serial); !mark.empty() && fs::exists(mark, error)) {
    state = FullBurnPending;
    table.fromMark.insert(serial);
  }
  table.states[serial] = state;
  return state;
}

// Any state but FullBurnPending also removes the mark. For a serial without a camera folder the
// state lives in memory only and ends with the program.
void CameraThread::SetCameraUpdateState(const std::string& serial, int state) {
  UpdateStates& table = TheUpdateStates();
  table.states[serial] = state;
  const fs::path mark = FullBurnMarkOf(serial);
  if (mark.empty()) return;
  std::error_code error;
  if (state == FullBurnPending) {
    // Written before the camera reboots: the restore must survive a restart
    // of the program before the camera comes back.
    fs::create_directories(mark.parent_path(), error);
    std::ofstream out(mark, std::ios::binary | std::ios::trunc);
    out << serial << '\n';
    // Closed before the test below, so that a failure to write out the buffered bytes is caught
    // too.
    out.close();
    if (!out) KLOG_ERROR(kAppLogModule, "Failed to write the pending full burn mark %s.", mark.string().c_str());
  } else {
    table.fromMark.erase(serial);
    fs::remove(mark, error);
  }
}

void CameraThread::NewProgressUid() {
  uid = QStringLiteral("camera-") + QString::number(progressCounter.fetch_add(1));
}

// Reads the flag and sets it in one call: the first call for a key returns true, later ones false
// as long as the setting is kept.
bool CameraThread::FirstNotice(const char* key) {
  QSettings settings;
  const QVariant shown = settings.value(key);
  settings.setValue(key, true);
  return !shown.isValid() || !shown.toBool();
}

// True when the full time has passed, false as soon as a stop is requested, also when that
// happened before the call.
bool CameraThread::PauseUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return !stopRequested.wait_for(lock, duration, [this] { return Stopped(); });
}

bool CameraThread::OpenCamera() {
  while (!camera->Open()) {
    if (Stopped() || camera->IsLost()) return false;
    KLOG_ERROR(kAppLogModule, "Unable to open camera.  Retrying in %d seconds...", kOpenRetrySeconds);
    // Twenty pieces of 100 ms make up the 2 seconds. A stop ends a piece early; a lost camera is
    // noticed when the current piece is over.
    for (auto waited = 0ms; waited < std::chrono::seconds(kOpenRetrySeconds); waited += kOpenRetryPiece) {
      if (!PauseUnlessStopped(kOpenRetryPiece) || camera->IsLost()) return false;
    }
  }
  return true;
}

bool CameraThread::WaitUntilReady() {
  try {
    while (!camera->IsReady()) {
      if (Stopped() || camera->IsLost() || !PauseUnlessStopped(kReadyPause)) return false;
    }
  } catch (const CameraError&) {
    // A camera that cannot tell whether it is ready is asked the rest all the same.
  }
  return true;
}

void CameraThread::run() {
  // Kept outside Run, so that the story outlives an exception thrown there and EndWithError can
  // still complete it.
  EventHandle story;
  try {
    Run(story);
  } catch (const std::exception& e) {
    EndWithError(e.what(), story);
  } catch (...) {
    EndWithError("Unknown error.", story);
  }
  // The updater lives on this thread: it goes here, with any deletion it
  // posted itself. Left to the thread's end, its posted deletion would run on
  // this thread while the finished thread's owner deletes it on its own.
  delete updater.data();
}

void CameraThread::Run(EventHandle& story) {
  if (!OpenCamera() || !WaitUntilReady()) return;
  InformationBlock information{};
  camera->CameraInformation(information);
  const std::string serial = SerialOf(information);
  const fs::path folder = CameraFolderOf(serial);
  CameraFiles files(camera, folder);

  int state = None;
  {
    std::lock_guard lock(CameraUpdateStatesMutex());
    state = GetCameraUpdateState(serial);
    // The table goes back to None while `state` keeps the old value. This attach therefore ends
    // below without an import and the next one works as usual. After FinishFullUpdate has set
    // Updated and rebooted the camera, its next attach takes this path.
    if (state != None && state != FullBurnPending) SetCameraUpdateState(serial, None);
  }
  if (state == FullBurnPending) {
    FinishFullUpdate(information, files);
    return;
  }
  if (state != None) return;

  bool backupRan = false;
  if (folder.empty()) {
    KLOG_ERROR(kAppLogModule, "The camera's serial names no camera folder: calibration backup skipped.");
  } else if (!files.IsPackageComplete("C")) {
    if (!BackupCalibration(files, information)) {
      emit AllowFTUCompletion();
      workCompletedCount.fetch_add(1);
      return;
    }
    // Also set when the backup failed with an error, since BackupCalibration returns false only
    // for lack of space. It keeps the updater from starting beside an import in this run.
    backupRan = true;
  }

  float battery = 100;
  try {
    // If the camera cannot tell its level, the 100 above stands and the battery counts as good.
    battery = camera->BatteryLevel();
  } catch (const CameraError&) {
  }
  const bool batteryOk = battery > kLowBattery;

  const QString matrix = GetSupportedVersionsMatrix();
  if (!matrix.isEmpty()) {
    if (versionsTable) versionsTable->SetSupportedVersions(matrix, true, false);
  }
  const int rc = CheckFirmwareVersion(getFirmwareVisibleVersion(), batteryOk);
  bool updaterStarted = false;
  // Shared end of the runs that import nothing. With an updater started, the final signal and the
  // count wait until the event loop has ended.
  const auto endWithoutImport = [&] {
    camera->Close();
    if (updaterStarted) RunEventLoop();
    emit AllowFTUCompletion();
    workCompletedCount.fetch_add(1);
  };
  if (rc != 0) {
    if (rc == -1 && batteryOk) updaterStarted = StartUpdater(information, folder);
    endWithoutImport();
    return;
  }

  emit Progress(uid, tr("Importing pictures"), 0);
  SyncCameraClock();
  std::vector<ImportRecord> records;
  {
    const std::vector<PictureEntry> entries = camera->GetPictureList();
    records.reserve(entries.size());
    for (const PictureEntry& entry : entries) records.emplace_back(entry, camera);
  }
  RemoveAlreadyImported(records);

  // Taken after RemoveAlreadyImported, so that the pictures it drops neither ask for space nor
  // appear in the progress text.
  const std::int64_t count = static_cast<std::int64_t>(records.size());
  if (count == 0) {
    emit NotifyCameraHasNoNewPics(FirstNotice(kNoNewPicsKey));
    emit ProgressComplete(uid);
  } else {
    // In megabytes, 17 for each picture and 512 on top: 10 pictures need 17 * 10 + 512 = 682.
    const std::int64_t requiredMB = 17 * count + 512;
    const std::uintmax_t availableMB = library->GetAvailableSpace() / kMegabyte;
    if (static_cast<std::uintmax_t>(requiredMB) > availableMB) {
      emit NotifyInsufficientImportDiskSpace(static_cast<int>(std::min<std::int64_t>(requiredMB, INT32_MAX)));
      emit ProgressComplete(uid);
      camera->Close();
      workCompletedCount.fetch_add(1);
      return;
    }
  }
  if (!backupRan && webService && batteryOk && StartUpdater(information, folder)) {
    updaterStarted = true;
    std::lock_guard lock(cleanupMutex);
    // Tells PictureDeleted and EventDeleted to leave the event loop running when their cleanup is
    // done, because the updater still needs this thread.
    updaterStartedAfterImport = true;
  }
  if (count == 0) {
    endWithoutImport();
    return;
  }

  statusText = tr("Importing %1 picture%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
  emit Progress(uid, statusText, 0);
  story = EventHandle(new Event(library));
  PreparePictures(story, records);
  TitleStory(story, records);
  ImportPictures(records, story);
  emit Progress(uid, statusText, 100);
  emit ProgressComplete(uid);
  emit story->importComplete();
  // Dropped before the deletion, which may wait long for the user's answer. It also means that an
  // exception thrown from there on does not make EndWithError complete the story a second time.
  story.reset();
  DeletePictures(records);
  camera->Close();
  workCompletedCount.fetch_add(1);
  if (updaterStarted) RunEventLoop();
}

void CameraThread::EndWithError(const char* text, EventHandle& story) {
  KLOG_ERROR(kAppLogModule, "CameraThread::run() error: %s", text);
  errorOccurred = true;
  bool mustRun = false;
  {
    std::lock_guard lock(cleanupMutex);
    // Read before ImportError goes out, as its receivers may begin the cleanup at once. While
    // something is left to clean up, the event loop keeps the thread from finishing, which would
    // delete this object. If the cleanup is quicker than the loop, exitRequested ends it at its
    // start.
    mustRun = !failedPictures.empty() || importEvent;
  }
  if (story) {
    emit story->importComplete();
    story.reset();
  }
  emit ImportError(uid, QString::fromUtf8(text));
  if (mustRun) RunEventLoop();
}

bool CameraThread::StartUpdater(const InformationBlock& information, const fs::path& folder) {
  auto* made = new CameraUpdater(camera, information, folder, this, webService.data());
  // The updater may have finished (and be on its way out) already; the
  // thread's loop then exits as soon as it starts.
  updater = made;
  // A direct connection passes the signal on in the thread that emits it, without a detour through
  // the thread this object belongs to.
  connect(made, &CameraUpdater::UpdateAvailable, this, &CameraThread::UpdateAvailable, Qt::DirectConnection);
  return true;
}

// Returns false only when space is short, which ends the run. A backup that throws is reported
// through BackupError and still returns true, so the pictures are imported all the same.
bool CameraThread::BackupCalibration(CameraFiles& files, const InformationBlock& information) {
  emit BackupStart(ColourWord(information));
  if (userFolderSpace(ToFilesystemPath(GetUserDataDirectory())) < kBackupSpace) {
    emit BackupInsufficientSpaceError(uid);
    return false;
  }
  try {
    emit BackupProgress(uid, tr("Backing up camera"), 0);
    files.BackupPackage("C", &CameraThread::BackupProgressOf, this);
    emit ProgressComplete(uid);
    emit BackupComplete(uid);
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Calibration backup failed: %s", e.what());
    emit BackupError(uid);
  }
  // The import that follows gets its own uid, because the progress under the old one has been
  // reported complete.
  NewProgressUid();
  return true;
}

void CameraThread::BackupProgressOf(void* self, float percent) {
  auto* thread = static_cast<CameraThread*>(self);
  emit thread->BackupProgress(thread->uid, tr("Backing up camera"), percent);
}

QString CameraThread::GetSupportedVersionsMatrix() {
  const std::vector<std::uint8_t> bytes = camera->ReadFile("A:\\VCM.TXT", nullptr, nullptr);
  if (bytes.empty()) {
    KLOG_WARN(kAppLogModule, "Failed to retrieve supported versions matrix from camera.");
    return {};
  }
  const QString text = TextOf(bytes);
  KLOG_INFO(kAppLogModule, "Version Control Matrix from Camera: \r\n%s", text.toUtf8().constData());
  return text;
}

QString CameraThread::getFirmwareVisibleVersion() {
  const std::vector<std::uint8_t> bytes = camera->ReadFile("A:\\FIRMWARE.TXT", nullptr, nullptr);
  try {
    const json::Value document =
        json::ParseObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string version = json::AsString(json::Member(document, "versionVisible"));
    // A single leading "v" is dropped: "v1.2" becomes "1.2". A text that does not parse yields an
    // empty version, which the caller still passes on to the check.
    if (!version.empty() && version.front() == 'v') version.erase(0, 1);
    return QString::fromStdString(version);
  } catch (const json::Exception& e) {
    KLOG_ERROR(kAppLogModule, "getFirmwareVisibleVersion error: %s", e.what());
    return {};
  }
}

// 0 lets the run go on, and so does having no table at all. The argument of UpdateRequired is true
// when the battery is too low for the update.
int CameraThread::CheckFirmwareVersion(const QString& version, bool batteryOk) {
  if (!versionsTable) return 0;
  const int rc = versionsTable->CheckCameraVersion(version);
  if (rc == -1) {
    emit UpdateRequired(!batteryOk);
  } else if (rc != 0) {
    emit OstrevinUpdateRequired();
  }
  return rc;
}

void CameraThread::SyncCameraClock() {
  CameraClock clock;
  camera->GetClock(clock);
  // The fields are read as signed numbers, so 0xFFFF becomes -1 and not 65535.
  const auto field = [](std::uint16_t value) { return static_cast<int>(static_cast<std::int16_t>(value)); };
  const QDate date(field(clock.year), field(clock.month), field(clock.day));
  const QTime time(field(clock.hour), field(clock.minute), field(clock.second));
  const QDateTime onCamera(date, time, Qt::UTC);
  // Both times are compared in UTC, and a difference of exactly 300 seconds is still accepted: a
  // camera at 12:00:00 is left alone at 12:05:00 and set at 12:05:01.
  const QDateTime current = now().toUTC();
  // A clock that gives no date at all (month 0 after a flat battery) is off too.
  const bool off = !date.isValid() || !time.isValid() || onCamera.addSecs(kClockTolerance) < current ||
                   current.addSecs(kClockTolerance) < onCamera;
  if (!off) return;
  const QDate day = current.date();
  const QTime at = current.time();
  camera->SetClock({static_cast<std::uint16_t>(day.year()), static_cast<std::uint16_t>(day.month()),
                    static_cast<std::uint16_t>(day.day()), static_cast<std::uint16_t>(at.hour()),
                    static_cast<std::uint16_t>(at.minute()), static_cast<std::uint16_t>(at.second()), 0});
}

void CameraThread::DeletePictures(const std::vector<ImportRecord>& records) {
  bool ok = false;
  int value = QSettings().value(kDeleteAfterImportKey, 0).toInt(&ok);
  // A stored value that is no number is treated like a missing one: the user is asked.
  if (!ok) value = 0;
  if (value == 0) {
    emit ReadyToDelete(this);
    // Blocks this thread until AnswerDelete or RequestStop releases the semaphore.
    deleteAnswer.acquire();
    if (answerRemember) QSettings().setValue(kDeleteAfterImportKey, answerDelete ? 1 : 2);
  } else {
    answerDelete = value == 1;
  }
  if (!answerDelete) return;

  std::vector<const ImportRecord*> deletable;
  for (const ImportRecord& record : records) {
    if (record.MayBeDeletedFromCamera()) deletable.push_back(&record);
  }
  emit Progress(uid, tr("Deleting pictures"), 0);
  const float count = static_cast<float>(deletable.size());
  for (std::size_t i = 0; i < deletable.size(); ++i) {
    try {
      camera->DeletePicture(deletable[i]->entry.identity);
    } catch (const CameraError& e) {
      KLOG_ERROR(kAppLogModule, "Camera delete pictures error: %s", e.what());
      // A picture that cannot be deleted does not stop the others, and exchange() lets only the
      // first error of the run emit DeleteError.
      if (!errorOccurred.exchange(true)) emit DeleteError();
    }
    // With 4 pictures this reports 0, 25, 50 and 75; the 100 follows after the loop. An empty list
    // never gets here, so `count` is not zero in the division.
    emit Progress(uid, tr("Deleting pictures"), static_cast<float>(i) * 100.0f / count);
  }
  emit Progress(uid, tr("Pictures deleted"), 100);
  emit ProgressComplete(uid);
}

// Second half of a full burn, run when the camera attaches again: puts back package C, then B. C
// takes the progress from 70 to 80 and B from 80 to 90.
void CameraThread::FinishFullUpdate(const InformationBlock& information, CameraFiles& files) {
  emit UpdateProgress(kUpdaterUid, tr("Upgrading camera"), tr("Restoring"), 70);
  restoreProgressBase = 70;
  const std::string serial = SerialOf(information);
  if (CameraFolderOf(serial).empty()) {
    // No backup can exist for such a serial: there is nothing to restore.
    KLOG_ERROR(kAppLogModule, "The camera's serial names no camera folder: calibration restore skipped.");
  } else {
    try {
      files.RestorePackage("C", &CameraThread::RestoreProgressOf, this);
      restoreProgressBase = 80;
      files.RestorePackage("B", &CameraThread::RestoreProgressOf, this);
      restoreProgressBase = 90;
      // Removed only after both restores went through, so that a failed attempt leaves the package
      // for another one.
      files.RemovePackage("B");
    } catch (const std::exception& e) {
      KLOG_ERROR(kAppLogModule, "FinishFullUpdate failed: %s", e.what());
      {
        // A restore that only the mark on disk asked for is not tried again:
        // a damaged package must not hold up every later attach.
        std::lock_guard lock(CameraUpdateStatesMutex());
        if (TheUpdateStates().fromMark.count(serial) != 0) {
          KLOG_ERROR(kAppLogModule, "Dropped the pending full burn restore of camera %s.", serial.c_str());
          SetCameraUpdateState(serial, None);
        }
      }
      // A pending state that did not come from the mark on disk is kept, so the next attach tries
      // the restore again.
      emit UpdateError(QString::fromUtf8(e.what()));
      return;
    }
  }
  emit UpdateProgress(kUpdaterUid, tr("Upgrade complete"), tr("Done"), 100);
  emit ProgressComplete(kUpdaterUid);
  {
    std::lock_guard lock(CameraUpdateStatesMutex());
    // Set before the reboot: the camera comes back as a new attach, which would start the restore
    // again if it still found FullBurnPending. It also removes the mark.
    SetCameraUpdateState(serial, Updated);
  }
  camera->Reboot();
}

void CameraThread::RestoreProgressOf(void* self, float percent) {
  auto* thread = static_cast<CameraThread*>(self);
  // Scales a package's 0 to 100 to its tenth of the bar: 50 percent of C gives 50 * 0.1 + 70 = 75,
  // of B 85.
  emit thread->UpdateProgress(kUpdaterUid, tr("Upgrading camera"), tr("Restoring"),
                              percent * 0.1f + thread->restoreProgressBase);
}

// Crosses a failed picture off the list. After the last one, a story left empty is handed to the
// library for removal and EventDeleted finishes the work; otherwise the event loop may end here.
// The choice is made under cleanupMutex, but the signal goes out after its release, so that a
// receiver called directly can take that lock.
void CameraThread::PictureDeleted(int picId) {
  EventHandle story;
  bool removeStory = false;
  bool exit = false;
  {
    std::lock_guard lock(cleanupMutex);
    const auto found = std::find_if(failedPictures.begin(), failedPictures.end(),
                                    [picId](const PictureHandle& picture) { return picture->GetPid() == picId; });
    if (found != failedPictures.end()) failedPictures.erase(found);
    if (!failedPictures.empty() || waitingForEventRemoval) return;
    story = importEvent;
    if (story && story->GetPictureCount() == 0) {
      waitingForEventRemoval = true;
      removeStory = true;
    } else {
      exit = !updaterStartedAfterImport;
    }
  }
  if (story) disconnect(story.get(), nullptr, this, nullptr);
  if (removeStory) {
    // Connected before the request goes out, so that its completion cannot be missed. The unique
    // flag keeps a repeated call from connecting twice.
    connect(library, &Library::RemoveEventCompleted, this, &CameraThread::EventDeleted,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    emit library->DeleteEmptyEventRequested(story->GetEid());
  }
  if (exit) ExitEventLoop();
}

void CameraThread::EventDeleted(int eventId) {
  bool exit = false;
  {
    std::lock_guard lock(cleanupMutex);
    // Another story's removal is not ours to wait for.
    if (!importEvent || importEvent->GetEid() == 0 || importEvent->GetEid() != eventId) return;
    waitingForEventRemoval = false;
    // If another picture is still on the failed list, the loop goes on and PictureDeleted, no
    // longer held back by the flag above, decides later.
    exit = failedPictures.empty() && !updaterStartedAfterImport;
  }
  disconnect(library, nullptr, this, nullptr);
  if (exit) ExitEventLoop();
}

void CameraThread::SlotDeleteLater() {
  // Emitted while the object is still whole; deleteLater() then puts the deletion off until
  // control is back in the event loop, so directly connected receivers are done with it.
  emit DoneWithCamera(camera);
  deleteLater();
}
