#pragma once

// Helpers of the camera thread's tests: the emulated service started by the
// test with cameras plugged through its control socket and handed over by
// the real listener, camera drives made from the test camera's pictures, a
// record of a thread's signals in the order they arrived, and the tools that
// read what an import wrote.

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <atomic>
#include <semaphore>

#include "json/json.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/library/library.h"
#include "util/util_test_support.h"

class Camera;
class CameraThread;
class ISupportedVersionsTable;
class WinCommCamera;

// Readable texts in test messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace CameraThreadTest {

// The table of supported versions the tests' camera threads are handed: the
// program's, which the test program's application object keeps.
std::shared_ptr<ISupportedVersionsTable>& ApplicationVersions();

inline constexpr std::chrono::milliseconds kLimit{60000};

// A picture of the test camera's standard set ("basic", "phase-r-upper-left").
std::filesystem::path TestCameraPicture(const std::string& name);

// What a camera's drives hold before it is plugged.
struct CameraDrives {
  std::string serial = "A000000001";
  // A:\FIRMWARE.TXT's "versionVisible"; nullopt leaves the file out.
  std::optional<std::string> firmware = "v1.1.1";
  // A:\VCM.TXT (empty: an empty file).
  std::string versionMatrix;
};

// The emulated service, started by the test, and the listener of this
// process aimed at it.
class EmulatedService {
 public:
  EmulatedService();
  ~EmulatedService();
  EmulatedService(const EmulatedService&) = delete;
  EmulatedService& operator=(const EmulatedService&) = delete;

  struct Plugged {
    std::string node;
    std::filesystem::path root;
    std::shared_ptr<WinCommCamera> camera;
  };
  // Plugs a camera whose drives are the folder `root` (made and given the
  // drives' files), waits for the listener to hand it over.
  Plugged Plug(const std::filesystem::path& root, const CameraDrives& drives = {});
  // The next camera the listener handed over (one that came back after a
  // reboot, say); null when none came within `limit`.
  std::shared_ptr<WinCommCamera> NextAttached(std::chrono::milliseconds limit = kLimit);
  // One control line and its answer; a failure of the test unless it starts "ok".
  std::string Control(const std::string& line);
  // A field of the node's state line ("clock", "reboots").
  std::string StateField(const std::string& node, const std::string& name);
  // Puts a test-camera picture on the node's drive I (the control verb
  // "picture" with its options, "no-raw", ...).
  void AddPicture(const Plugged& camera, const std::string& folder, const std::string& stem,
                  const std::string& picture = "phase-r-upper-left", const std::string& options = {});

  ServiceTest::Daemon& Daemon() { return m_daemon; }

 private:
  ServiceTest::Daemon m_daemon;
};

// Edits the metadata text (TXT) of a picture on a camera's drive I.
void EditMetadata(const std::filesystem::path& root, const std::string& folder, const std::string& stem,
                  const std::function<void(json::Value&)>& edit);
// The frame metadata inside a test-camera TXT.
json::Value& FrameMetadataOf(json::Value& text);

// One signal of a thread as it arrived on the test's thread.
struct Signal {
  QString name;
  QStringList arguments;
  QString Text() const;  // "Name(a,b)"
};

// Records every signal of a thread and answers its delete question.
class SignalRecord : public QObject {
  Q_OBJECT

 public:
  explicit SignalRecord(CameraThread& thread);

  // The answer given to ReadyToDelete.
  bool answerDelete = false;
  bool answerRemember = false;
  // Instead of answering, the thread is told to stop, as a quit would.
  bool stopInsteadOfAnswering = false;
  // Called on the test's thread when a signal arrives (after it was recorded).
  std::function<void(const Signal&)> onSignal;

  std::vector<Signal> signals_;
  bool done = false;
  bool workCompleted = false;

  // Starts the thread and returns once it handed its camera back; false at
  // the deadline.
  bool RunToEnd(CameraThread& thread, std::chrono::milliseconds limit = kLimit);
  // Returns once the started thread handed its camera back; false at the deadline.
  bool WaitForEnd(std::chrono::milliseconds limit = kLimit);
  // The names in order, and the texts of the signals of one name.
  QStringList Names() const;
  QStringList Of(const QString& name) const;
  bool Has(const QString& name) const { return !Of(name).isEmpty(); }

 signals:
  void finished();

 private:
  void Add(const char* name, QStringList arguments);
};

QString Q(const std::string& text);
CameraDrives WithSerial(const std::string& serial);
CameraDrives WithFirmware(const std::string& firmware, const std::string& versionMatrix = {});

inline constexpr std::uintmax_t kPlenty = std::uintmax_t{1} << 40;
inline constexpr std::uintmax_t kMiB = 1048576;

// The emulated service, a library in a temporary folder, and a thread per
// run on cameras it plugs. Unless a test says otherwise the camera's
// calibration is backed up already, its firmware is supported and the
// imported pictures stay on the camera. Settings and the update states
// belong to the process, so each test runs in a process of its own.
class CameraRunTest : public ::testing::Test {
 protected:
  using Plugged = EmulatedService::Plugged;
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path Db() const { return dir.Path() / "library" / "library.db"; }
  // Plugs a camera with its drives in a folder of the test.
  Plugged Plug(const std::string& name, const CameraDrives& drives = {}, bool calibrated = true);
  // Runs one thread on the camera to its end; `setup` may answer, stop or
  // watch it.
  std::unique_ptr<SignalRecord> RunOn(const Plugged& camera,
                                      const std::function<void(SignalRecord&, CameraThread&)>& setup = {});
  // The run's uid, and the one `n` progress items later.
  QString Uid(int n = 0) const;
  // Columns of the picture rows in pid order, read by the sqlite3 shell.
  std::vector<std::string> Pictures(const std::string& columns = "name");

  UtilTest::TempDir dir;
  EmulatedService service;
  std::unique_ptr<Library> library;
  std::unique_ptr<CameraImageProvider> provider;
  std::uintmax_t libraryFree = kPlenty;
  std::uintmax_t userFree = kPlenty;
  QDateTime now = QDateTime(QDate(2013, 3, 9), QTime(17, 0, 0), Qt::UTC);
  QString uid;
};

// Holds the library's database with a job of its database thread until
// Release or the destructor: every call of another thread that needs the
// database waits meanwhile, as behind a slow disk. Any thread.
class DatabaseHold {
 public:
  explicit DatabaseHold(Library& library);
  ~DatabaseHold() { Release(); }
  DatabaseHold(const DatabaseHold&) = delete;
  DatabaseHold& operator=(const DatabaseHold&) = delete;

  // Whether the job holds the database now.
  bool Holding() const { return m_state->holding; }
  void Release();

 private:
  struct State {
    std::binary_semaphore released{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> releasedOnce{false};
  };
  std::shared_ptr<State> m_state;
};

// A program's output, with its exit status checked.
std::string Run(const std::vector<std::string>& arguments);

// lfp.py's view of a picture file's first frame.
json::Value LfpFrame(const std::filesystem::path& path);

// The SHA-1 of a file's bytes, in lower-case hex.
std::string Sha1Of(const std::string& bytes);

}  // namespace CameraThreadTest
