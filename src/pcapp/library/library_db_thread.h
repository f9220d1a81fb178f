#pragma once

// The worker thread of one library: it owns the library's only database
// connection, opens the database when the library is loaded (creating,
// migrating, repairing from the backup or rebuilding from the picture files),
// and then runs queued jobs one at a time, in order, under the database mutex.
// A few synchronous calls of the importers take the same mutex on their own
// threads. Lock order: database mutex before the library's own mutexes.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Library;
class Picture;
class Sql;
class SqlError;

class LibraryDbThread : public QObject {
  Q_OBJECT

 public:
  // A database job: runs on the database thread with the connection.
  using Job = std::function<void(Sql&)>;

  explicit LibraryDbThread(Library* library);
  // Stop, when it has not run.
  ~LibraryDbThread() override;

  // Starts the thread: it opens the database, then serves the queue.
  void Start();
  // Lets the thread run every job queued so far (and those they queue), then
  // ends it, closes the connection and gives up the library folder. A job
  // queued after that is refused. Not on the database thread; a second call
  // does nothing.
  void Stop();

  // Appends a job (any thread). A job that throws SqlError is logged and
  // reported with libraryProcessError, like any other exception; the thread
  // goes on with the next job. Once the thread has stopped on a database of a
  // newer program no job can run: the job is refused with a log line and
  // SqlError.
  void Enqueue(Job job);

  // The synchronous calls below wait until the database has been opened (or
  // has failed to open).
  //
  // Whether the camera's picture id was imported already. Answers false on
  // any failure (logged). Any thread; takes the database mutex.
  bool IsPictureImported(const std::string& id);

  // Adds an import group, creates its folder with all missing parents and
  // returns its number. Throws SqlError, or a filesystem error for the folder.
  // Any thread; takes the database mutex.
  int CreateImportGroup();

  // Commits a picture on the caller's thread with the connection. Throws
  // SqlError, also when the database could not be opened. Any thread; takes
  // the database mutex.
  void SavePictureLocked(Picture& picture);

  // Commits pictures not stored yet together, in one transaction, on the
  // caller's thread: their story first when it has no row yet (on its own,
  // so that its id stays valid whatever becomes of the transaction), then
  // each picture inside a savepoint of its own. A picture whose statements
  // fail is rolled back alone and passed to `failed` with the error; the
  // others commit. When the transaction as a whole fails, each picture is
  // committed on its own, as SavePictureLocked would. Throws SqlError when
  // the database could not be opened or the story not be stored; then none
  // of the pictures is stored. Any thread; takes the database mutex.
  void SavePicturesLocked(const std::vector<Picture*>& pictures,
                          const std::function<void(std::size_t index, const SqlError& error)>& failed);

  // A fresh picture id, one above the highest in use; waits until the
  // database has been opened. Throws SqlError when the open failed. Any thread.
  int NextPid();

 signals:
  void libraryLoadError();
  void diskWriteError();
  void libraryRestoringPictures();
  void libraryRestoredPictures(int npics);
  void fullLibraryReprocess();
  void libraryProcessError();
  void libraryNewerVersion();
  // Another program holds the library: its folder, or the database locked
  // for longer than the bounded wait at start-up; or the folder's lock
  // cannot be taken because something other than a file stands in its
  // place (the log names it). Nothing of the library was
  // changed, and the jobs that fail for want of a database after it are only
  // logged.
  void libraryInUse();

 private:
  enum class PidState { Opening, Ready, Failed };
  // What a failed open means for the database file.
  enum class Trouble { InUse, Damaged, Other };

  void run();
  // Returns once the open has ended, well or not.
  void WaitUntilOpened();
  void Open();
  // Takes the library folder for this program (creating it when missing);
  // false when another program has it, or when something other than a
  // regular file (a link, a folder) stands where its lock goes.
  bool LockFolder(const std::filesystem::path& root);
  // The open ends without a database: another program keeps the library.
  void ReportInUse(std::unique_lock<std::mutex>& dbLock);
  void OpenDatabase(const std::filesystem::path& db, bool isNew);
  Trouble Diagnose(const SqlError& error);
  void CreateDatabase(const std::filesystem::path& db);
  int GetLastPid();
  void SetPidState(PidState state, int lastPid);
  bool BackupDatabase(const std::filesystem::path& db);
  bool RestoreFromBackup(const std::filesystem::path& db);
  bool RestorePicturesFromDisk(const std::filesystem::path& folder, int gid, int depth, int& storyId, int& count);
  bool IsPictureInGroup(const std::string& name, int gid);
  void RestorePicture(const std::filesystem::path& path, int gid, int& storyId, int& count);
  int InsertRestoredStory();
  Sql& Connection();

  Library* const m_library;

  // Guards m_stop, m_closed and m_queue only; never held while a job runs.
  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  bool m_stop = false;
  bool m_closed = false;  // the thread ended without serving its queue
  bool m_ended = false;   // the thread served its queue to the end and stopped
  std::deque<Job> m_queue;

  // Serialises every use of m_connection: the whole opening, each job and
  // each synchronous call.
  std::mutex m_dbMutex;
  std::unique_ptr<Sql> m_connection;
  // Set on the database thread when the open found the library in use; read
  // there only.
  bool m_inUse = false;
  // The descriptor of the library folder's lock file, whose advisory lock
  // keeps every other program off the folder while this one has it open;
  // -1 when not held. Released when the thread's owner goes.
  int m_folderLock = -1;

  // The picture-id counter opens once the database is open (or has failed to
  // open); until then NextPid waits. Guards m_pidState and m_nextPid.
  std::mutex m_pidMutex;
  std::condition_variable m_pidStateChanged;
  PidState m_pidState = PidState::Opening;
  int m_nextPid = -1;

  std::thread m_thread;
};
