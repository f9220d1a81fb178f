#include "pcapp/library/library_db_thread.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "lfe/lfp/lfp.h"
#include "pcapp/library/durable_file.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/sql.h"
#include "pcapp/library/sql_schema.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {


// How long a statement waits for another program's lock on the database.
// Past it the library counts as in use: the other program keeps it.
constexpr int kBusyWaitMs = 2000;

// The file in the library folder whose advisory lock marks the folder as
// taken. Not library.db itself: SQLite holds its own locks there, and closing
// any second descriptor of that file would drop them.
constexpr const char* kFolderLockName = "library.lock";

// clang-format off
constexpr const char* kInsertRestoredPicture =
    "INSERT INTO pictures(pid, gid, eid, name, turns, date, iso, fnumber, shutterspeed, focallength, creativemode, row, importtime)VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// clang-format on

fs::path BackupPathOf(const fs::path& db) {
  fs::path backup = db;
  backup.replace_extension(".bkp");
  return backup;
}

// SQLite's companions of a database file. A hot journal left by a killed
// writer is played back into whatever file next carries the database's name.
void RemoveJournals(const fs::path& db) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path companion = db;
    companion += suffix;
    fs::remove(companion);
  }
}

bool IsBusy(int code) {
  code &= 0xFF;
  return code == kSqlBusy || code == kSqlLocked;
}

bool IsCorrupt(int code) {
  code &= 0xFF;
  return code == kSqlCorrupt || code == kSqlNotADatabase;
}

// What killed picture commits left in the group folders. Links are not
// followed and a folder that cannot be listed is passed over.
void RemoveStaleCommitFilesBelow(const fs::path& images) {
  std::error_code error;
  if (!fs::is_directory(images, error)) return;
  LFEIO::RemoveStaleCommitFiles(images);
  for (fs::recursive_directory_iterator it(images, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (it->is_directory(entryError) && !it->is_symlink(entryError)) LFEIO::RemoveStaleCommitFiles(it->path());
  }
}

// Holds a read transaction: no other connection can commit into the file
// while the transaction lasts.
class ReadLock {
 public:
  explicit ReadLock(Sql& sql) : m_sql(sql) { m_sql.ExecuteScript("BEGIN; SELECT count(*) FROM sqlite_master;"); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock() {
    try {
      m_sql.ExecuteScript("COMMIT;");
    } catch (const SqlError& e) {
      KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
    }
  }

 private:
  Sql& m_sql;
};

}  // namespace

LibraryDbThread::LibraryDbThread(Library* library) : m_library(library) {}

LibraryDbThread::~LibraryDbThread() { Stop(); }

void LibraryDbThread::Stop() {
  {
    std::lock_guard lock(m_queueMutex);
    m_stop = true;
  }
  m_queueChanged.notify_all();
  if (m_thread.joinable()) m_thread.join();
  {
    // An importer's synchronous call finds no connection from here on.
    std::lock_guard lock(m_dbMutex);
    m_connection.reset();
  }
  // The folder is given up only once the database is closed.
  if (m_folderLock >= 0) ::close(m_folderLock);
  m_folderLock = -1;
}

void LibraryDbThread::Start() {
  m_thread = std::thread([this] { run(); });
}

void LibraryDbThread::Enqueue(Job job) {
  {
    std::lock_guard lock(m_queueMutex);
    if (m_ended) {
      KLOG_ERROR(kAppLogModule, "Database job refused: the library is closed.");
      throw SqlError(kSqlCantOpen, __FILE__, __LINE__, nullptr);
    }
    if (!m_closed) {
      m_queue.push_back(std::move(job));
      m_queueChanged.notify_one();
      return;
    }
  }
  KLOG_ERROR(kAppLogModule, "Database job refused: the library database belongs to a newer version.");
  throw SqlError(kSqlCantOpen, __FILE__, __LINE__, nullptr);
}

Sql& LibraryDbThread::Connection() {
  // After a failed open there may be no connection at all.
  if (!m_connection) throw SqlError(kSqlCantOpen, __FILE__, __LINE__, nullptr);
  return *m_connection;
}

void LibraryDbThread::WaitUntilOpened() {
  // The thread takes the database mutex only once it runs: a call made
  // right after the start would otherwise find no connection yet.
  std::unique_lock lock(m_pidMutex);
  m_pidStateChanged.wait(lock, [this] { return m_pidState != PidState::Opening; });
}

bool LibraryDbThread::IsPictureImported(const std::string& id) {
  WaitUntilOpened();
  std::lock_guard lock(m_dbMutex);
  try {
    SqlStatement statement(Connection(), "SELECT 1 FROM imported_pictures WHERE id = ?");
    if (statement.BindText(1, id) != kSqlOk) return false;
    return statement.Step() == kSqlRow;
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
    return false;
  }
}

int LibraryDbThread::CreateImportGroup() {
  WaitUntilOpened();
  std::lock_guard lock(m_dbMutex);
  Sql& sql = Connection();
  SqlStatement statement(sql, "INSERT INTO import_groups DEFAULT VALUES");
  const int result = statement.Step();
  if (result != kSqlDone) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
  const std::int64_t row = sql.LastInsertRowId();
  // A damaged database may have numbered its groups past what a group
  // number holds.
  if (row <= 0 || row > std::numeric_limits<int>::max()) throw SqlError(kSqlFull, __FILE__, __LINE__, nullptr);
  const int gid = static_cast<int>(row);
  fs::create_directories(m_library->GetImportGroupPath(gid));
  return gid;
}

void LibraryDbThread::SavePictureLocked(Picture& picture) {
  WaitUntilOpened();
  std::lock_guard lock(m_dbMutex);
  picture.Commit(Connection());
}

void LibraryDbThread::SavePicturesLocked(const std::vector<Picture*>& pictures,
                                         const std::function<void(std::size_t, const SqlError&)>& failed) {
  if (pictures.empty()) return;
  WaitUntilOpened();
  std::lock_guard lock(m_dbMutex);
  Sql& sql = Connection();
  for (Picture* picture : pictures) {
    const EventHandle story = picture->GetEvent();
    if (story && story->GetEid() == -1) story->Commit(sql);
  }
  std::vector<std::pair<std::size_t, SqlError>> refused;
  try {
    sql.ExecuteScript("BEGIN IMMEDIATE;");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      sql.ExecuteScript("SAVEPOINT picture;");
      try {
        pictures[i]->Commit(sql);
      } catch (const SqlError& error) {
        // A failure that ended the transaction (a full disk, an I/O error,
        // a trigger's rollback) is the whole transaction's.
        if (sqlite3_get_autocommit(sql.Handle()) != 0) throw;
        sql.ExecuteScript("ROLLBACK TO picture;");
        pictures[i]->ForgetInsert();
        refused.emplace_back(i, error);
      }
      sql.ExecuteScript("RELEASE picture;");
    }
    sql.ExecuteScript("COMMIT;");
  } catch (const SqlError&) {
    if (sqlite3_get_autocommit(sql.Handle()) == 0) {
      try {
        sql.ExecuteScript("ROLLBACK;");
      } catch (const SqlError&) {
        // SQLite rolled back already.
      }
    }
    // Nothing of the transaction stands: each picture is tried on its own,
    // as if it had come alone, so that one picture's trouble costs only
    // that picture.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      pictures[i]->ForgetInsert();
      try {
        pictures[i]->Commit(sql);
      } catch (const SqlError& error) {
        failed(i, error);
      }
    }
    return;
  }
  for (const auto& [index, error] : refused) failed(index, error);
}

int LibraryDbThread::NextPid() {
  std::unique_lock lock(m_pidMutex);
  m_pidStateChanged.wait(lock, [this] { return m_pidState != PidState::Opening; });
  if (m_pidState == PidState::Failed) throw SqlError(kSqlCantOpen, __FILE__, __LINE__, nullptr);
  if (m_nextPid == std::numeric_limits<int>::max()) throw SqlError(kSqlFull, __FILE__, __LINE__, nullptr);
  return ++m_nextPid;
}

void LibraryDbThread::SetPidState(PidState state, int lastPid) {
  {
    std::lock_guard lock(m_pidMutex);
    if (m_pidState != PidState::Opening) return;
    m_pidState = state;
    m_nextPid = lastPid;
  }
  m_pidStateChanged.notify_all();
}

void LibraryDbThread::run() {
  try {
    Open();
  } catch (const NewerSchemaError&) {
    // The queue was closed before the signal went out.
    return;
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_queueMutex);
      m_queueChanged.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) {
        // Decided under the same lock as the last look at the queue: no job
        // slips in after it unseen.
        m_ended = true;
        return;
      }
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      std::lock_guard lock(m_dbMutex);
      job(Connection());
    } catch (const SqlError& e) {
      KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
      // In a library that another program keeps, every job fails for want
      // of a database: the user was told why, and it is no damage.
      if (!m_inUse) emit libraryProcessError();
    } catch (...) {
      KLOG_ERROR(kAppLogModule, "Unknown error");
      if (!m_inUse) emit libraryProcessError();
    }
    // The job, and what it holds, goes after the database mutex is free.
  }
}

void LibraryDbThread::Open() {
  std::unique_lock lock(m_dbMutex);
  bool isNew = false;
  bool backupAfterwards = true;
  bool restoreFromDisk = false;
  const fs::path root = m_library->GetPath();
  const fs::path db = root / "library.db";
  try {
    // Before anything of the folder is read or written: another program that
    // has it open may be in the middle of changing it.
    if (!LockFolder(root)) {
      ReportInUse(lock);
      return;
    }
    if (!fs::exists(db)) {
      backupAfterwards = false;
      if (RestoreFromBackup(db)) {
        restoreFromDisk = true;
      } else {
        isNew = true;
        fs::create_directories(root);
        fs::create_directory(root / "thumbs");
        fs::create_directory(root / "images");
      }
    }
    try {
      OpenDatabase(db, isNew);
    } catch (const SqlError& e) {
      // Only a damaged file is replaced: a database that another program
      // holds locked, or a statement that failed on a sound file, keeps
      // every file as it is.
      switch (Diagnose(e)) {
        case Trouble::Damaged:
          break;
        case Trouble::InUse:
          if (IsBusy(e.Code())) throw;
          throw SqlError(kSqlBusy, __FILE__, __LINE__, nullptr);
        case Trouble::Other:
          throw;
      }
      KLOG_ERROR(kAppLogModule, "sql error: %s", e.what());
      KLOG_WARN(kAppLogModule, "Trying to recover from corrupt database...");
      if (!RestoreFromBackup(db)) {
        KLOG_ERROR(kAppLogModule, "Database recover failed! Re-throwing exception.");
        throw;
      }
      KLOG_WARN(kAppLogModule, "Database recover successful.");
      backupAfterwards = false;
      restoreFromDisk = true;
      OpenDatabase(db, false);
    }
    if (restoreFromDisk) {
      emit libraryRestoringPictures();
      int storyId = -1;
      int count = 0;
      RestorePicturesFromDisk(m_library->GetImagesPath(), 0, 0, storyId, count);
      emit libraryRestoredPictures(count);
    }
    if (backupAfterwards) BackupDatabase(db);
    RemoveStaleCommitFilesBelow(m_library->GetImagesPath());
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "sql error: %s", e.what());
    if (IsBusy(e.Code())) {
      ReportInUse(lock);
    } else {
      SetPidState(PidState::Failed, -1);
      emit libraryLoadError();
    }
  } catch (const MigrationError&) {
    SetPidState(PidState::Failed, -1);
    emit libraryLoadError();
  } catch (const NewerSchemaError& e) {
    KLOG_ERROR(kAppLogModule, "Schema error: %s", e.what());
    SetPidState(PidState::Failed, -1);
    // The connection goes with the thread's end: nothing may write to a
    // database of a newer program.
    m_connection.reset();
    lock.unlock();
    // No job may touch it, and none will be taken from now on: the queue
    // closes before anyone hears of it, so a job enqueued on the signal
    // is refused, never lost.
    std::deque<Job> dropped;
    {
      std::lock_guard queueLock(m_queueMutex);
      m_closed = true;
      dropped.swap(m_queue);
    }
    if (!dropped.empty()) {
      KLOG_ERROR(kAppLogModule, "Dropped %zu database jobs: the library database belongs to a newer version.",
                 dropped.size());
    }
    emit libraryNewerVersion();
    throw;
  } catch (const DiskWriteError&) {
    SetPidState(PidState::Failed, -1);
    emit diskWriteError();
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    SetPidState(PidState::Failed, -1);
    emit libraryLoadError();
  } catch (const std::exception& e) {
    // Nothing else is expected here (memory, at most); the thread must not
    // end without serving its queue.
    KLOG_ERROR(kAppLogModule, "Unknown error: %s", e.what());
    SetPidState(PidState::Failed, -1);
    emit libraryLoadError();
  }
}

bool LibraryDbThread::LockFolder(const fs::path& root) {
  fs::create_directories(root);
  const fs::path file = root / kFolderLockName;
  // Something other than a file in the lock's place (a link, a folder, a
  // FIFO) cannot be locked: opening the library anyway would let two
  // programs write it at once, so it stays closed and unchanged until the
  // user clears the place.
  const auto notAFile = [&file] {
    KLOG_ERROR(kAppLogModule, "The library folder's lock %s is not a file; the library was left unchanged.",
               file.c_str());
    return false;
  };
  // Read-only is enough for the lock, so users who share the folder can
  // each take it whoever made the file; no link is followed, and a FIFO put
  // there does not block the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    const int error = errno;
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return notAFile();
    // A folder where the file cannot be made: SQLite reports what is wrong
    // with it when it opens the database.
    KLOG_WARN(kAppLogModule, "Cannot lock the library folder: %s: %s", file.c_str(), std::strerror(error));
    return true;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return notAFile();
  }
  // A program that is closing the library lets go within moments. A lock
  // is the kernel's and ends with the process that held it, so a killed
  // program never keeps the user out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_folderLock = fd;
      return true;
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      // A file system without locks: the library opens as it did before.
      KLOG_WARN(kAppLogModule, "Cannot lock the library folder: %s: %s", file.c_str(), std::strerror(error));
      ::close(fd);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      KLOG_ERROR(kAppLogModule, "The library folder %s is held by another program.", root.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void LibraryDbThread::ReportInUse(std::unique_lock<std::mutex>& dbLock) {
  // Nothing may write to a library that another program keeps.
  KLOG_ERROR(kAppLogModule, "The library is in use by another program; it was left unchanged.");
  SetPidState(PidState::Failed, -1);
  m_inUse = true;
  m_connection.reset();
  dbLock.unlock();
  emit libraryInUse();
}

void LibraryDbThread::OpenDatabase(const fs::path& db, bool isNew) {
  if (isNew) CreateDatabase(db);
  m_connection.reset();
  m_connection = std::make_unique<Sql>(db, kSqlOpenReadWrite | kSqlOpenCreate);
  m_connection->SetBusyTimeout(kBusyWaitMs);
  if (!isNew) {
    SqlSchema023 schema(*m_connection, *m_library);
    if (schema.ReadVersion() <= 15) emit fullLibraryReprocess();
    schema.Migrate();
  }
  SetPidState(PidState::Ready, GetLastPid());
}

void LibraryDbThread::CreateDatabase(const fs::path& db) {
  // Created under a temporary name and renamed once its script has run, so a
  // start killed in the middle leaves no half-made library.db behind.
  const fs::path temporary = TemporaryNameOf(db);
  fs::remove(temporary);
  RemoveJournals(temporary);
  {
    Sql sql(temporary, kSqlOpenReadWrite | kSqlOpenCreate);
    SqlSchema023(sql, *m_library).CreateNew();
  }
  SyncFile(temporary);
  // A journal left beside a database that is gone would be played back into
  // the new one.
  RemoveJournals(db);
  RenameDurably(temporary, db);
}

LibraryDbThread::Trouble LibraryDbThread::Diagnose(const SqlError& error) {
  if (IsBusy(error.Code())) return Trouble::InUse;
  if (IsCorrupt(error.Code())) return Trouble::Damaged;
  // Any other failure on a file that opened: damaged only if SQLite finds
  // it so, or if it is no library database at all.
  if (!m_connection) return Trouble::Other;
  try {
    SqlStatement check(*m_connection, "PRAGMA integrity_check");
    const int result = check.Step();
    if (result != kSqlRow) {
      return IsBusy(result) ? Trouble::InUse : IsCorrupt(result) ? Trouble::Damaged : Trouble::Other;
    }
    if (check.ColumnBytes(0) != "ok") return Trouble::Damaged;
    SqlStatement ours(*m_connection,
                      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (ours.Step() == kSqlRow && ours.ColumnInt(0) == 0) return Trouble::Damaged;
  } catch (const SqlError& e) {
    return IsBusy(e.Code()) ? Trouble::InUse : IsCorrupt(e.Code()) ? Trouble::Damaged : Trouble::Other;
  }
  return Trouble::Other;
}

int LibraryDbThread::GetLastPid() {
  SqlStatement statement(*m_connection, "SELECT pid FROM pictures ORDER BY pid DESC LIMIT 1");
  const int result = statement.Step();
  // Picture ids are ints; a damaged database may hold any number.
  if (result == kSqlRow) {
    return static_cast<int>(std::clamp<std::int64_t>(statement.ColumnInt64(0), std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
  }
  if (result == kSqlDone) return -1;
  throw SqlError(result, __FILE__, __LINE__, m_connection->Handle());
}

bool LibraryDbThread::BackupDatabase(const fs::path& db) {
  const fs::path backup = BackupPathOf(db);
  try {
    if (fs::exists(backup)) fs::remove(backup);
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Problem with removing the backup file. Filesystem exception: %s", e.what());
    throw DiskWriteError();
  }
  try {
    // The copy must not catch another program's commit half-way.
    const ReadLock readLock(*m_connection);
    CopyFileDurably(db, backup);
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    return false;
  }
  return true;
}

bool LibraryDbThread::RestoreFromBackup(const fs::path& db) {
  const fs::path backup = BackupPathOf(db);
  m_connection.reset();
  if (!fs::exists(backup)) return false;
  try {
    RemoveJournals(db);
    CopyFileDurably(backup, db);
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    return false;
  }
  return true;
}

bool LibraryDbThread::RestorePicturesFromDisk(const fs::path& folder, int gid, int depth, int& storyId, int& count) {
  KLOG_INFO(kAppLogModule, "Restoring pictures from %s", folder.c_str());
  try {
    if (!fs::is_directory(folder)) return false;
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    return false;
  }
  // An entry that cannot be examined (a loop of links, one that vanished)
  // is passed over with a log line; only a listing that fails ends the walk
  // of its folder.
  const auto skip = [](const fs::path& path, const std::error_code& error) {
    KLOG_ERROR(kAppLogModule, "Restore filesystem exception: %s", fs::filesystem_error("cannot examine", path, error).what());
  };
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryError;
    // A link to a folder is not followed: it may lead back up the tree.
    const fs::file_status own = entry.symlink_status(entryError);
    if (entryError) {
      skip(entry.path(), entryError);
      continue;
    }
    if (fs::is_directory(own)) {
      const std::optional<int> number = ReadGroupFolderNumber(entry.path().filename());
      if (!number) continue;
      RestorePicturesFromDisk(entry.path(), GroupFolderGid(gid, depth, *number), depth + 1, storyId, count);
      continue;
    }
    if (gid <= 0 || !IsPictureFileName(entry.path().filename())) continue;
    const fs::file_status target = entry.status(entryError);
    if (entryError) {
      skip(entry.path(), entryError);
      continue;
    }
    if (!fs::is_regular_file(target)) continue;
    const std::string name = entry.path().filename().string();
    if (!IsPictureInGroup(name, gid)) RestorePicture(entry.path(), gid, storyId, count);
  }
  if (error) {
    KLOG_ERROR(kAppLogModule, "Restore filesystem exception: %s", fs::filesystem_error("cannot list", folder, error).what());
  }
  return true;
}

bool LibraryDbThread::IsPictureInGroup(const std::string& name, int gid) {
  SqlStatement statement(*m_connection, "SELECT 1 FROM pictures WHERE name = ? AND gid = ?");
  if ((statement.BindText(1, name) | statement.BindInt(2, gid)) != kSqlOk) {
    throw SqlError(kSqlMisuse, __FILE__, __LINE__, m_connection->Handle());
  }
  return statement.Step() == kSqlRow;
}

int LibraryDbThread::InsertRestoredStory() {
  try {
    Sql& sql = *m_connection;
    SqlStatement shift(sql, "UPDATE events SET row = row + 1");
    int result = shift.Step();
    if (result != kSqlDone) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
    SqlStatement insert(sql, "INSERT INTO events(title, collapsed, row) VALUES(\"Restored Pictures\", 0, 0)");
    result = insert.Step();
    if (result != kSqlDone) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
    return static_cast<int>(sql.LastInsertRowId());
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "%s", e.what());
    return -1;
  }
}

void LibraryDbThread::RestorePicture(const fs::path& path, int gid, int& storyId, int& count) {
  try {
    Sql& sql = *m_connection;
    SqlStatement group(sql, "INSERT OR IGNORE INTO import_groups(gid) VALUES(?)");
    if (group.BindInt(1, gid) != kSqlOk) throw SqlError(kSqlMisuse, __FILE__, __LINE__, sql.Handle());
    int result = group.Step();
    if (result != kSqlDone) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
    if (storyId < 0) storyId = InsertRestoredStory();
    const int pid = NextPid();
    const int row = count++;

    PictureMetadataReading reading;
    try {
      reading = m_library->GetPictureMetadataReader()(path);
    } catch (const std::exception& e) {
      reading.error = e.what();
    }
    if (reading.error) KLOG_ERROR(kAppLogModule, "Error parsing metadata for %s", path.c_str());
    const PictureMetadata& metadata = reading.metadata;

    SqlStatement insert(sql, kInsertRestoredPicture);
    const int bound = insert.BindInt(1, pid) | insert.BindInt(2, gid) | insert.BindInt(3, storyId) |
                      insert.BindText(4, path.filename().string()) | insert.BindInt(5, metadata.turns) |
                      insert.BindText(6, ToStoredDateText(metadata.captureTime)) | insert.BindDouble(7, metadata.iso) |
                      insert.BindDouble(8, metadata.fNumber) | insert.BindDouble(9, metadata.exposureDuration) |
                      insert.BindDouble(10, metadata.focalLength) | insert.BindInt(11, metadata.creativeMode ? 1 : 0) |
                      insert.BindInt(12, row) | insert.BindText(13, ToStoredDateText(QDateTime::currentDateTimeUtc()));
    if (bound != kSqlOk) throw SqlError(bound, __FILE__, __LINE__, sql.Handle());
    result = insert.Step();
    if (result != kSqlDone) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "%s", e.what());
  }
}
