/*
 * Connects real camera threads to an emulated camera service and turns what they emit into plain
 * texts that tests can compare. The service starts a daemon, points the camera code at its socket
 * and listens for attached cameras; plugging one lays out its drive files, asks the daemon to
 * attach it and waits for the camera object to come through a queue shared by the whole process.
 * The fixture adds a library, a fixed time and free-space figures that tests can change. The
 * signal record has to be connected before the thread starts, and it ends its wait on
 * DoneWithCamera.
 */
#include "pcapp/camera/camera_thread_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <sstream>
#include <thread>

#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

namespace CameraThreadTest {

// Returns a reference so that the test program can put the table in before the tests run; until
// then it is null. RunOn hands the same pointer to each thread it makes.
std::shared_ptr<ISupportedVersionsTable>& ApplicationVersions() {
  static std::shared_ptr<ISupportedVersionsTable> versions;
  return versions;
}

namespace fs = std::filesystem;

namespace {

// The object is never destroyed, so the address given to the listener stays valid until the
// process ends, whichever service object is alive.
CameraTest::AttachedCameras& TheAttached() {
  static auto* const attached = new CameraTest::AttachedCameras;
  return *attached;
}

// Seven significant digits, with trailing zeros dropped by the 'g' format: 262144 / 300000 as a
// percentage becomes "87.38133", and 100 stays "100".
QString Number(float value) { return QString::number(static_cast<double>(value), 'g', 7); }
QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

fs::path TestCameraPicture(const std::string& name) { return fs::path(KELVO_TESTCAMERA_DIR) / "pictures" / name; }

EmulatedService::EmulatedService() {
  // The daemon has to be ready before the listener starts and tries its socket. The last argument
  // of setenv replaces the path that an earlier service in the same process may have left.
  EXPECT_TRUE(m_daemon.WaitReady()) << m_daemon.Errors();
  setenv("KELVO_CAMERA_SOCKET", m_daemon.SocketPath().c_str(), 1);
  ListenForCameraAttach(&CameraTest::AttachedCameras::Callback, &TheAttached());
}

// The body of a destructor runs before the members are destroyed, so the listener is stopped while
// the daemon it talks to still exists.
EmulatedService::~EmulatedService() { WinCommCamera::StopListenerThread(); }

// The drive files are written before the plug command, so they are there when the camera is first
// seen. Without a firmware value no FIRMWARE.TXT is written.
EmulatedService::Plugged EmulatedService::Plug(const fs::path& root, const CameraDrives& drives) {
  fs::create_directories(root / "A");
  if (drives.firmware) {
    UtilTest::WriteFile(root / "A" / "FIRMWARE.TXT", "{\"versionVisible\": \"" + *drives.firmware + "\"}\n");
  }
  UtilTest::WriteFile(root / "A" / "VCM.TXT", drives.versionMatrix);
  Plugged plugged;
  plugged.root = root;
  const std::string answer = Control("plug root=" + root.string());
  // The answer is "ok " followed by the node, so dropping three characters leaves the node that
  // later commands use.
  plugged.node = answer.substr(3);
  Control("info " + plugged.node + " KLV-M3Q-16 " + drives.serial + " 1.1.1");
  // Waits for the listener to deliver the camera, up to the limit. On a timeout the expectation
  // fails but the function still returns, with no camera in the result.
  plugged.camera = TheAttached().Next(kLimit);
  EXPECT_TRUE(plugged.camera) << "the listener handed no camera over";
  return plugged;
}

std::shared_ptr<WinCommCamera> EmulatedService::NextAttached(std::chrono::milliseconds limit) {
  return TheAttached().Next(limit);
}

// rfind with position 0 tests whether the answer starts with "ok". A refusal marks the test as
// failed without stopping it, and the caller still gets the answer.
std::string EmulatedService::Control(const std::string& line) {
  const std::string answer = m_daemon.Control(line);
  EXPECT_EQ(answer.rfind("ok", 0), 0u) << line << ": " << answer;
  return answer;
}

std::string EmulatedService::StateField(const std::string& node, const std::string& name) {
  // A reboot unplugs the camera and the emulator plugs it back from its own
  // thread: a state read right after a reboot waits for the node's return.
  const std::string line = "state " + node;
  std::string answer = m_daemon.Control(line);
  // At most 1000 waits of 10 ms, so about 10 seconds. Any other answer, another error included,
  // ends the loop and is judged below.
  for (int tries = 0; answer == "error no such node" && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer = m_daemon.Control(line);
  }
  EXPECT_EQ(answer.rfind("ok", 0), 0u) << line << ": " << answer;
  std::istringstream state(answer);
  for (std::string word; state >> word;) {
    // The "=" is part of the comparison, so a field whose name merely begins with the wanted one
    // does not match. For "reboots" the word "reboots=1" gives "1"; a field that is not there
    // gives an empty string.
    if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
  }
  return {};
}

void EmulatedService::AddPicture(const Plugged& camera, const std::string& folder, const std::string& stem,
                                 const std::string& picture, const std::string& options) {
  Control("picture " + camera.node + " " + folder + " " + stem + " " + TestCameraPicture(picture).string() +
          (options.empty() ? "" : " " + options));
}

// Rewrites the metadata file of a picture that is already on the emulated drive, so it belongs
// after AddPicture and before the run that should see the change.
void EditMetadata(const fs::path& root, const std::string& folder, const std::string& stem,
                  const std::function<void(json::Value&)>& edit) {
  const fs::path path = root / "I" / "DCIM" / folder / (stem + ".TXT");
  json::Value text = json::ParseObject(UtilTest::ReadFile(path));
  edit(text);
  UtilTest::WriteFile(path, json::Write(text));
}

// The reference points into the given document: changes made through it show up there, and it must
// not outlive it.
json::Value& FrameMetadataOf(json::Value& text) {
  return text["master"]["picture"]["frameArray"][0]["frame"]["metadata"];
}

// Gives for example "UpdateRequired(true)", or "DoneWithCamera()" without arguments. Commas inside
// an argument are not escaped.
QString Signal::Text() const { return name + "(" + arguments.join(',') + ")"; }

// The record is the context object of each connection. Signals emitted on the camera thread are
// therefore queued to the thread the record lives in and arrive in the order they were sent, while
// that thread runs its event loop. The list thus needs no lock.
SignalRecord::SignalRecord(CameraThread& thread) {
  using T = CameraThread;
  connect(&thread, &T::Progress, this, [this](QString uid, QString text, float percentage) {
    Add("Progress", {uid, text, Number(percentage)});
  });
  connect(&thread, &T::BackupStart, this, [this](QString color) { Add("BackupStart", {color}); });
  connect(&thread, &T::BackupProgress, this, [this](QString uid, QString text, float percentage) {
    Add("BackupProgress", {uid, text, Number(percentage)});
  });
  connect(&thread, &T::BackupError, this, [this](QString uid) { Add("BackupError", {uid}); });
  connect(&thread, &T::BackupInsufficientSpaceError, this,
          [this](QString uid) { Add("BackupInsufficientSpaceError", {uid}); });
  connect(&thread, &T::BackupComplete, this, [this](QString uid) { Add("BackupComplete", {uid}); });
  connect(&thread, &T::UpdateProgress, this, [this](QString uid, QString shortText, QString text, float percentage) {
    Add("UpdateProgress", {uid, shortText, text, Number(percentage)});
  });
  connect(&thread, &T::ProgressComplete, this, [this](QString uid) { Add("ProgressComplete", {uid}); });
  connect(&thread, &T::GenerateThumbnail, this, [this](int pid) { Add("GenerateThumbnail", {QString::number(pid)}); });
  connect(&thread, &T::CheckForParallax, this, [this](int pid) { Add("CheckForParallax", {QString::number(pid)}); });
  connect(&thread, &T::NotifyCameraHasStarredPics, this, [this](bool has, bool show) {
    Add("NotifyCameraHasStarredPics", {Flag(has), Flag(show)});
  });
  connect(&thread, &T::NotifyCameraHasNoNewPics, this,
          [this](bool show) { Add("NotifyCameraHasNoNewPics", {Flag(show)}); });
  connect(&thread, &T::NotifyInsufficientImportDiskSpace, this,
          [this](int mb) { Add("NotifyInsufficientImportDiskSpace", {QString::number(mb)}); });
  connect(&thread, &T::UpdateAvailable, this, [this](CameraUpdater*, QString version, QString notes) {
    Add("UpdateAvailable", {version, notes});
  });
  connect(&thread, &T::UpdateRequired, this, [this](bool low) { Add("UpdateRequired", {Flag(low)}); });
  connect(&thread, &T::OstrevinUpdateRequired, this, [this] { Add("OstrevinUpdateRequired", {}); });
  connect(&thread, &T::UpdateError, this, [this](QString error) { Add("UpdateError", {error}); });
  connect(&thread, &T::ImportError, this, [this](QString uid, QString error) { Add("ImportError", {uid, error}); });
  connect(&thread, &T::DeleteError, this, [this] { Add("DeleteError", {}); });
  // The camera thread waits while its question is open, so the slot must either answer or request
  // a stop. The question is recorded first, which puts it ahead of whatever the reply sets off.
  connect(&thread, &T::ReadyToDelete, this, [this](CameraThread* asking) {
    Add("ReadyToDelete", {});
    if (stopInsteadOfAnswering) {
      asking->RequestStop();
    } else {
      asking->AnswerDelete(answerDelete, answerRemember);
    }
  });
  // The completion flag is copied into the record here, so tests can check it without going back
  // to the thread. `done` is set before finished() is emitted, because the wait returns its value.
  connect(&thread, &T::DoneWithCamera, this, [this, &thread](std::shared_ptr<Camera>) {
    workCompleted = thread.IsWorkCompleted();
    Add("DoneWithCamera", {});
    done = true;
    emit finished();
  });
  connect(&thread, &T::AllowFTUCompletion, this, [this] { Add("AllowFTUCompletion", {}); });
}

// The signal is already in the list when the callback runs, so the callback can look at the whole
// record so far.
void SignalRecord::Add(const char* name, QStringList arguments) {
  signals_.push_back({QString::fromLatin1(name), std::move(arguments)});
  if (onSignal) onSignal(signals_.back());
}

bool SignalRecord::RunToEnd(CameraThread& thread, std::chrono::milliseconds limit) {
  thread.start();
  return WaitForEnd(limit);
}

// The loop ends on finished() or at the time limit, and the result tells which. If the end has
// already been recorded, the loop is skipped, as finished() would not come again.
bool SignalRecord::WaitForEnd(std::chrono::milliseconds limit) {
  QEventLoop loop;
  connect(this, &SignalRecord::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  return done;
}

QStringList SignalRecord::Names() const {
  QStringList names;
  for (const Signal& signal : signals_) names << signal.name;
  return names;
}

QStringList SignalRecord::Of(const QString& name) const {
  QStringList texts;
  for (const Signal& signal : signals_) {
    if (signal.name == name) texts << signal.Text();
  }
  return texts;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

CameraDrives WithSerial(const std::string& serial) {
  CameraDrives drives;
  drives.serial = serial;
  return drives;
}

CameraDrives WithFirmware(const std::string& firmware, const std::string& versionMatrix) {
  CameraDrives drives;
  drives.firmware = firmware;
  drives.versionMatrix = versionMatrix;
  return drives;
}

void CameraRunTest::SetUp() {
  library = LibraryTest::OpenLoaded(dir.Path() / "library");
  // The query reads the member at each call, so a test can change the free space between two runs
  // on the same library.
  library->SetFreeSpaceQuery([this](const fs::path&) { return libraryFree; });
  provider = std::make_unique<CameraImageProvider>();
  // With 2 stored, the pictures are kept and no question is asked, so tests that are not about
  // deleting need no answer.
  QSettings().setValue("Preferences/Camera/DeleteAfterImport", 2);
  fs::create_directories(dir.Path() / "calibration" / "T1");
  UtilTest::WriteFile(dir.Path() / "calibration" / "T1" / "MOD_0000.TXT", "{}");
}

void CameraRunTest::TearDown() {
  // The library first: its stories hold pictures whose files lie in `dir`.
  library.reset();
}

// With `calibrated` set, a small backup of drive C is put in the folder of this serial before the
// camera appears. The run then finds it and goes straight on, whereas without it the run starts
// with a backup of its own.
CameraRunTest::Plugged CameraRunTest::Plug(const std::string& name, const CameraDrives& drives, bool calibrated) {
  if (calibrated) CameraTest::BackUpAsDriveC(dir.Path() / "calibration", GetCameraDirectory(Q(drives.serial)));
  return service.Plug(dir.Path() / name, drives);
}

// The time, the free space, the record and the caller's setup are all in place before the thread
// starts. The uid is read before the start as well, so that Uid() counts from the number this
// thread begins with. The library is drained before the record is returned, because tests query
// the database straight afterwards.
std::unique_ptr<SignalRecord> CameraRunTest::RunOn(const Plugged& camera,
                                                   const std::function<void(SignalRecord&, CameraThread&)>& setup) {
  auto* thread = new CameraThread(camera.camera, library.get(), provider.get(), nullptr, ApplicationVersions());
  thread->SetNow([this] { return now; });
  thread->SetFreeSpaceQuery([this](const fs::path&) { return userFree; });
  auto record = std::make_unique<SignalRecord>(*thread);
  uid = thread->ProgressUid();
  if (setup) setup(*record, *thread);
  EXPECT_TRUE(record->RunToEnd(*thread)) << "the thread did not end";
  LibraryTest::Drain(*library);
  return record;
}

// Adds `n` to the number after the hyphen: if the thread began with "camera-5", Uid(1) gives
// "camera-6".
QString CameraRunTest::Uid(int n) const {
  return "camera-" + QString::number(uid.mid(uid.indexOf('-') + 1).toInt() + n);
}

// Rows come in pid order with their columns joined by "|", such as "0|1|IMG_0001.lfp|0|0.0|1", so
// expected lists can be written in the order of import.
std::vector<std::string> CameraRunTest::Pictures(const std::string& columns) {
  return LibraryTest::QueryRows(Db(), "SELECT " + columns + " FROM pictures ORDER BY pid;");
}

// Queues a job that blocks the library's database thread until Release is called, so jobs queued
// later have to wait. The constructor does not wait for the job to begin; `holding` shows when it
// has. The job shares ownership of the state, which keeps the semaphore alive even if this object
// is gone first.
DatabaseHold::DatabaseHold(Library& library) : m_state(std::make_shared<State>()) {
  library.GetDbThread().Enqueue([state = m_state](Sql&) {
    state->holding = true;
    state->released.acquire();
    state->holding = false;
  });
}

// The exchange lets one call through, so repeated calls release the semaphore a single time. A
// release that comes before the job has begun is not lost, since the semaphore keeps it.
void DatabaseHold::Release() {
  if (!m_state->releasedOnce.exchange(true)) m_state->released.release();
}

// An exit status other than 0 fails the test and shows the program's error output, but whatever it
// printed is still returned.
std::string Run(const std::vector<std::string>& arguments) {
  UtilTest::ChildProcess child(arguments, {});
  const int status = child.Wait();
  EXPECT_EQ(UtilTest::DescribeWaitStatus(status), "exit 0") << arguments.front() << "\n" << child.Errors();
  return child.Output();
}

json::Value LfpFrame(const fs::path& path) {
  return json::ParseObject(Run({KELVO_PYTHON3, KELVO_LFP_TOOL, "frame", path.string()}));
}

// The length is passed explicitly, so zero bytes in a raw image are hashed too. The result is
// lowercase hexadecimal.
std::string Sha1Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha1)
      .toHex()
      .toStdString();
}

}  // namespace CameraThreadTest
