#include "pcapp/library/import_directory_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lfe/lfp/chunk_id.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/lfp_metadata_parser.h"
#include "lfe/lfp/master_document.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/picture_batch.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/thread_checker.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPieceBytes = 0x100000;
// Tries of ChooseFreePictureName before it gives up: far more than a group
// folder, which one import fills, ever holds.
constexpr int kMaxNameTries = 100000;
// A batch of pictures whose files reach the disk together ends after this
// many pictures or bytes: large enough that the flushes of the file system's
// journal and of the database are shared, small enough that a crash takes
// few unregistered files along and the system's dirty memory stays modest.
constexpr std::size_t kBatchPictures = 64;
constexpr std::uintmax_t kBatchBytes = std::uintmax_t{128} << 20;

// Why a file was left out, as the user reads it after the file's name.
constexpr char kNotAPicture[] = "not a valid picture file";
constexpr char kUnreadable[] = "could not be read";
constexpr char kNoImageData[] = "has no image data";
constexpr char kOddName[] = "its name has control characters";
constexpr char kLinkOut[] = "a link that does not lead to a file in this folder";
constexpr char kSideFileLinkOut[] = "its side file is a link that does not lead to a file in this folder";
constexpr char kChanged[] = "changed while it was being imported";
constexpr char kNoRoom[] = "larger than the free space on the library's disk";
constexpr char kNotWritten[] = "could not be written to the library";
constexpr char kInUse[] = "the library is in use by another program";
constexpr char kNotStored[] = "could not be stored in the library";
constexpr char kNotImported[] = "could not be imported";
constexpr char kNoSideFile[] = "no metadata file beside it";
// The lines of the list the user is shown; the log names every file.
constexpr int kListedLeftOut = 20;
// Links followed for one entry before it counts as a loop, as the system
// counts them.
constexpr int kMaxLinks = 40;

// A record's file left out for a reason of its own; logged as the picture
// file's failure it is.
class SkippedFile : public LFEIO::LfpError {
 public:
  SkippedFile(const std::string& text, const char* reason) : LfpError(text), m_reason(reason) {}
  const char* Reason() const { return m_reason; }

 private:
  const char* m_reason;
};

const char* ReasonOf(const SqlError& error) {
  const int primary = error.Code() & 0xff;
  return primary == kSqlBusy || primary == kSqlLocked ? kInUse : kNotStored;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Descriptors closed together.
struct Descriptors {
  std::vector<int> fds;
  Descriptors() = default;
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  ~Descriptors() { Clear(); }
  void Clear() {
    for (const int fd : fds) ::close(fd);
    fds.clear();
  }
  int Back(int otherwise) const { return fds.empty() ? otherwise : fds.back(); }
};

// The names of a path, without empty ones and ".".
std::vector<std::string> NamesOf(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  return names;
}

// Opens a file the scan took, for reading, as the very file the scan found:
// its path is walked beneath the chosen folder's descriptor without
// following any link (the scan's path has none, so a link found on the way
// was put there since), and the device and inode on the descriptor must be
// the scan's. Non-blocking, so that a FIFO put in a file's place does not
// hang the import.
int OpenScanned(int folder, const ScannedFile& file, struct stat& status) {
  const std::vector<std::string> names = NamesOf(file.path);
  if (names.empty()) throw SkippedFile("Unable to open " + file.path.string(), kUnreadable);
  Descriptors above;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int fd = ::openat(above.Back(folder), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw SkippedFile("Unable to open " + file.path.string(), kChanged);
    above.fds.push_back(fd);
  }
  const int fd =
      ::openat(above.Back(folder), names.back().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    const bool replaced = errno == ELOOP || errno == ENOENT || errno == ENOTDIR;
    throw SkippedFile("Unable to open " + file.path.string(), replaced ? kChanged : kUnreadable);
  }
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw SkippedFile("Unable to open " + file.path.string(), kUnreadable);
  }
  if (status.st_dev != file.device || status.st_ino != file.inode) {
    ::close(fd);
    throw SkippedFile("Not the file the scan found: " + file.path.string(), kChanged);
  }
  return fd;
}

// Refuses a file that the library's disk has no room for, before a byte of
// it is written; a disk whose free space cannot be told is tried.
void CheckRoom(const Library& library, std::int64_t bytes, const ScannedFile& file) {
  std::uintmax_t available = 0;
  try {
    available = library.GetAvailableSpace();
  } catch (const fs::filesystem_error& e) {
    KLOG_WARN(kAppLogModule, "Filesystem exception: %s", e.what());
    return;
  }
  if (static_cast<std::uintmax_t>(bytes) > available) {
    throw SkippedFile("No room on the library's disk for " + file.path.string(), kNoRoom);
  }
}

// Whether a file still holds exactly `size` bytes that `copy` reads back
// the same: a file rewritten while it was read may have given parts of two
// versions, and a second read that agrees byte for byte shows that it
// stood still in between. `copy` fills its buffer from an offset and
// answers false when it cannot.
template <typename Copy>
bool StillHolds(int fd, std::int64_t size, Copy&& copy) {
  std::vector<unsigned char> source(static_cast<std::size_t>(kPieceBytes));
  std::vector<unsigned char> copied(source.size());
  std::int64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, source.data(), source.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return offset == size;
    if (offset + got > size) return false;
    if (!copy(offset, copied.data(), static_cast<std::size_t>(got))) return false;
    if (std::memcmp(source.data(), copied.data(), static_cast<std::size_t>(got)) != 0) return false;
    offset += got;
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool HasExtension(const fs::path& path, const char* extension) { return Lower(path.extension().string()) == extension; }

bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// The folder's entries by name without regard to case: Linux file names are
// case-sensitive, cameras and other systems write names in either case.
class Listing {
 public:
  void Add(const fs::path& path) { m_byName[Lower(path.filename().string())].push_back(path); }

  // The entry named as `path` with `extension`: the one of exactly that name,
  // else the first listed that differs from it only in case.
  std::optional<fs::path> Sibling(const fs::path& path, const char* extension) const {
    const fs::path wanted = fs::path(path.filename()).replace_extension(extension);
    const auto found = m_byName.find(Lower(wanted.string()));
    if (found == m_byName.end()) return std::nullopt;
    for (const fs::path& candidate : found->second) {
      if (candidate.filename() == wanted) return candidate;
    }
    return found->second.front();
  }

 private:
  std::map<std::string, std::vector<fs::path>> m_byName;
};

// The rest of an open file into a new blob; null when a read fails.
std::shared_ptr<LFEIO::LfpBlob> ReadAll(int fd) {
  auto blob = std::make_shared<LFEIO::LfpBlob>(0);
  blob->Open();
  std::vector<unsigned char> piece(static_cast<std::size_t>(kPieceBytes));
  for (;;) {
    const ssize_t read = ::read(fd, piece.data(), piece.size());
    if (read == 0) return blob;
    if (read < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    // A file that grows while it is read may pass what a blob holds.
    if (blob->Size() + read > LFEIO::kMaxContainerBytes) return nullptr;
    blob->Write(piece.data(), 1, read);
  }
}

// Logs why a picture of a batch failed, as the failed step reports it, and
// answers the reason the user reads.
const char* ReasonOfFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
    return ReasonOf(e);
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Import write filesystem exception: %s", e.what());
    return kNotWritten;
  } catch (const LFEIO::LfpError& e) {
    KLOG_ERROR(kAppLogModule, "Import write LfpError: %s", e.what());
    return kNotWritten;
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Import write exception: %s", e.what());
    return kNotStored;
  } catch (...) {
    KLOG_ERROR(kAppLogModule, "Import write exception: %s", "unknown");
    return kNotStored;
  }
}

}  // namespace

std::shared_ptr<LFEIO::LfpBlob> ReadFileIntoBlob(const fs::path& path) {
  // Non-blocking, so that a FIFO put in a file's place does not hang the
  // import; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw LFEIO::LfpError("Unable to open " + path.string());
  struct stat status {};
  std::shared_ptr<LFEIO::LfpBlob> blob;
  try {
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) throw LFEIO::LfpError("Unable to open " + path.string());
    if (status.st_size > LFEIO::kMaxContainerBytes) throw LFEIO::LfpError("Too large for a picture: " + path.string());
    blob = ReadAll(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return blob;
}

namespace {

// A file the scan took, whole in a new blob, as it stood still while it was
// read.
std::shared_ptr<LFEIO::LfpBlob> ReadScannedIntoBlob(int folder, const ScannedFile& file, const Library& library) {
  struct stat status {};
  const Descriptor fd{OpenScanned(folder, file, status)};
  if (status.st_size > LFEIO::kMaxContainerBytes) {
    throw SkippedFile("Too large for a picture: " + file.path.string(), kNotAPicture);
  }
  CheckRoom(library, status.st_size, file);
  const std::shared_ptr<LFEIO::LfpBlob> blob = ReadAll(fd.fd);
  if (!blob) throw SkippedFile("Unable to read " + file.path.string(), kUnreadable);
  const unsigned char* bytes = blob->Buffer().data();
  const bool same = StillHolds(fd.fd, blob->Size(), [bytes](std::int64_t offset, unsigned char* to, std::size_t count) {
    std::memcpy(to, bytes + offset, count);
    return true;
  });
  if (!same) throw SkippedFile("Changed while it was read: " + file.path.string(), kChanged);
  return blob;
}

// A picture file the scan took, copied to `target`'s staged temporary from
// one descriptor, and stored only as that copy: the source is judged before
// a byte is written (no larger than a container can be, a container's
// structure from its header to its last byte, room for it on the library's
// disk), and only the bytes judged are copied; the source must read back
// the same bytes after the copy, and the copy must load as a picture file;
// the parser reads its metadata.
std::unique_ptr<LFEIO::StagedFile> StageCheckedCopy(int folder, const ScannedFile& file, const fs::path& target,
                                                    LfpMetadataParser& parser, const Library& library) {
  struct stat status {};
  const Descriptor fd{OpenScanned(folder, file, status)};
  // A huge file, sparse or not, is refused at once instead of after a copy
  // that may fill the disk.
  if (status.st_size > LFEIO::kMaxContainerBytes) {
    throw SkippedFile("Too large for a picture: " + file.path.string(), kNotAPicture);
  }
  LFEIO::CheckContainerLayout(fd.fd, status.st_size);
  CheckRoom(library, status.st_size, file);
  std::unique_ptr<LFEIO::StagedFile> staged;
  try {
    staged = LFEIO::StageCopy(fd.fd, target, static_cast<std::uint64_t>(status.st_size));
  } catch (const LFEIO::LfpCommitError&) {
    // A source cut short while it was copied is no write failure.
    struct stat now {};
    if (::fstat(fd.fd, &now) == 0 && now.st_size != status.st_size) {
      throw SkippedFile("Changed while it was read: " + file.path.string(), kChanged);
    }
    throw;
  }
  const Descriptor copy{::open(staged->Temporary().c_str(), O_RDONLY | O_CLOEXEC)};
  if (copy.fd < 0) throw LFEIO::LfpCommitError(LFEIO::Msg::kErrorWritingChunk);
  const bool same =
      StillHolds(fd.fd, status.st_size, [&copy](std::int64_t offset, unsigned char* to, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
          const ssize_t got = ::pread(copy.fd, to + done, count - done, offset + static_cast<std::int64_t>(done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return false;
          done += static_cast<std::size_t>(got);
        }
        return true;
      });
  if (!same) throw SkippedFile("Changed while it was read: " + file.path.string(), kChanged);
  LFEIO::Lfp checked(staged->Temporary());
  checked.Load();
  // A payload that is not what its id names was cut or mixed from two
  // versions (a file paused half rewritten reads the same twice); an id
  // that names no digest is taken as it stands.
  for (const LFEIO::ChunkId& id : checked.Ids()) {
    const std::string text = LFEIO::ChunkIdText(id);
    if (text.rfind("sha1-", 0) != 0 || LFEIO::ChunkIdFromText(text) != id) continue;
    const std::shared_ptr<LFEIO::LfpBlob> blob = checked.GetBlob(text);
    if (blob && blob->ComputeId() != id)
      throw SkippedFile("A chunk does not match its id: " + file.path.string(), kNotAPicture);
  }
  try {
    parser.Parse(LFEIO::ReadFrameMetadata(checked));
  } catch (const std::exception&) {
    // A picture without readable metadata is still imported.
  }
  return staged;
}

}  // namespace

fs::path ChooseFreePictureName(const fs::path& group, const fs::path& name, const std::set<fs::path>& reserved) {
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int n = 0; n < kMaxNameTries; ++n) {
    const std::string candidateStem = n == 0 ? stem : stem + "-" + std::to_string(n);
    const fs::path candidate = candidateStem + extension;
    if (IsDerivedPictureFileName(candidate) || reserved.count(candidate) != 0 || Exists(group / candidate)) continue;
    bool taken = false;
    for (const char* ending : kDerivedPictureFileEndings) taken = taken || Exists(group / (candidateStem + ending));
    if (!taken) return candidate;
  }
  throw fs::filesystem_error("No free picture name", group / name, std::make_error_code(std::errc::file_exists));
}

void SetImportedMetadata(Picture& picture, const QDateTime& importTime, const LfpMetadataParser& parser) {
  picture.SetImportTime(importTime);
  picture.SetDate(parser.captureTime);
  picture.SetIso(parser.iso);
  picture.SetFNumber(parser.fNumber);
  picture.SetShutterSpeed(parser.exposureDuration);
  picture.SetFocalLength(parser.focalLength);
  picture.SetCreativeMode(parser.creativeMode);
  picture.SetManualShutterSpeed(parser.manualExposureMode);
  picture.SetManualIso(parser.manualIsoMode);
  picture.SetNdFilter(parser.ndFilter);
  picture.SetCameraOverscan(parser.overscan);
}

ImportDirectoryWorker::ImportDirectoryWorker(Library* library, fs::path folder)
    : m_library(library), m_folder(std::move(folder)) {}

ImportDirectoryWorker::~ImportDirectoryWorker() {
  if (m_folderFd >= 0) ::close(m_folderFd);
}

void ImportDirectoryWorker::run() {
  ThreadChecker::TakeOver(this);
  const QString uid = QString::fromStdString(m_folder.string());
  KLOG_INFO(kAppLogModule, "Importing pictures from %s", m_folder.c_str());
  try {
    Import(uid);
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Import exception: %s", e.what());
  } catch (...) {
    KLOG_ERROR(kAppLogModule, "Import exception: %s", "unknown");
  }
  ReportLeftOut(uid);
  // Every path ends here, so that no receiver waits for ever.
  emit ProgressComplete(uid);
}

void ImportDirectoryWorker::Import(const QString& uid) {
  // The chosen folder is opened once, and everything the import reads is
  // found beneath this descriptor: the folder renamed or swapped for a link
  // while the import runs cannot bring in another folder's files. A chosen
  // folder that is itself a link is followed here, once.
  m_folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folderFd < 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
      const fs::filesystem_error e("open", m_folder, std::error_code(error, std::generic_category()));
      KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    }
    return;
  }
  // The paths through which a link's absolute target lies inside the
  // folder: as chosen, and as the system names the folder that was opened.
  std::error_code unknown;
  m_roots = {fs::absolute(m_folder, unknown).lexically_normal()};
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(m_folderFd), unknown);
  if (!unknown && opened.is_absolute()) m_roots.push_back(opened);
  emit Progress(uid, QStringLiteral("Importing"), 0.0f);
  const std::vector<ImportRecord> records = Scan();
  if (records.empty()) return;

  int gid = -1;
  // Nothing can be stored: every picture found is left out.
  const auto refused = [this, &records](const char* reason) {
    m_failed = true;
    for (const ImportRecord& record : records) LeaveOut(record.path, reason);
  };
  try {
    gid = m_library->GetDbThread().CreateImportGroup();
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
    refused(ReasonOf(e));
    return;
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    refused(kNotWritten);
    return;
  }
  const EventHandle story(new Event(m_library));
  LfpMetadataParser parser;
  std::vector<Staged> batch;
  std::set<fs::path> reserved;
  std::uintmax_t batchBytes = 0;
  const int count = static_cast<int>(records.size());
  for (int i = 1; i <= count; ++i) {
    RecordStarting(i);
    if (m_library->ImportsStopped()) {
      // The program is ending: the pictures written so far are stored, the
      // rest of the folder stays where it is.
      KLOG_INFO(kAppLogModule, "Import of %s stopped by the quit before picture %d of %d", m_folder.c_str(), i, count);
      if (!batch.empty()) CommitBatch(batch, story, gid);
      break;
    }
    emit Progress(uid, QStringLiteral("Importing %1 of %2").arg(i).arg(count),
                  static_cast<float>(i) * 100.0f / static_cast<float>(count));
    parser.Reset();
    const ImportRecord& record = records[static_cast<std::size_t>(i - 1)];
    try {
      Staged staged = StageOne(record, gid, story, parser, reserved);
      reserved.insert(staged.file->Target().filename());
      std::error_code unknown;
      const std::uintmax_t bytes = fs::file_size(staged.file->Temporary(), unknown);
      batchBytes += unknown ? 0 : bytes;
      batch.push_back(std::move(staged));
    } catch (const SkippedFile& e) {
      KLOG_ERROR(kAppLogModule, "Import write LfpError: %s", e.what());
      LeaveOut(record.path, e.Reason());
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kAppLogModule, "Import write filesystem exception: %s", e.what());
      LeaveOut(record.path, kNotWritten);
    } catch (const LFEIO::LfpError& e) {
      KLOG_ERROR(kAppLogModule, "Import write LfpError: %s", e.what());
      LeaveOut(record.path, dynamic_cast<const LFEIO::LfpCommitError*>(&e) ? kNotWritten : kNotAPicture);
    } catch (const SqlError& e) {
      KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
      LeaveOut(record.path, ReasonOf(e));
    } catch (const std::exception& e) {
      KLOG_ERROR(kAppLogModule, "Import write exception: %s", e.what());
      LeaveOut(record.path, kNotImported);
    }
    if (batch.size() >= kBatchPictures || batchBytes >= kBatchBytes || i == count) {
      CommitBatch(batch, story, gid);
      // The names are on the disk now (or free again).
      reserved.clear();
      batchBytes = 0;
    }
  }
  // A quit before the first picture leaves no story.
  if (story->GetPictureCount() > 0 || !m_library->ImportsStopped()) m_library->InsertEvent(story, 0);
}

// kFile: a regular file, or a link whose resolved target is a regular file
// inside the chosen folder; `file` is where it is read. kLink: any other
// link, left out. kOther: neither file nor link (a folder, a FIFO, an entry
// gone since the listing), skipped like any file that is no picture.
ImportDirectoryWorker::Entry ImportDirectoryWorker::Take(const fs::path& name, ScannedFile& file) const {
  struct stat status {};
  if (::fstatat(m_folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Entry::kOther;
    throw fs::filesystem_error("lstat", m_folder / name, std::error_code(errno, std::generic_category()));
  }
  if (S_ISLNK(status.st_mode)) return Resolve(name, file) ? Entry::kFile : Entry::kLink;
  if (!S_ISREG(status.st_mode)) return Entry::kOther;
  file = {name, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return Entry::kFile;
}

bool ImportDirectoryWorker::Resolve(const fs::path& name, ScannedFile& file) const {
  // Walked name by name beneath the folder's descriptor, so that every step
  // is taken in the folder that was opened, whatever its path shows now.
  std::deque<std::string> ahead = {name.string()};
  std::vector<std::string> walked;
  Descriptors folders;
  int links = 0;
  while (!ahead.empty()) {
    const std::string part = std::move(ahead.front());
    ahead.pop_front();
    if (part == "..") {
      if (!walked.empty()) {
        walked.pop_back();
        ::close(folders.fds.back());
        folders.fds.pop_back();
        continue;
      }
      // Out of the folder, and back in only by its own name.
      const std::string own = m_roots.back().filename().string();
      if (ahead.empty() || ahead.front() != own) return false;
      ahead.pop_front();
      continue;
    }
    const int parent = folders.Back(m_folderFd);
    struct stat status {};
    if (::fstatat(parent, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) return false;
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(parent, part.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
      target.resize(static_cast<std::size_t>(length));
      fs::path next(target);
      if (next.is_absolute()) {
        // Inside only through the folder's own path; then from the top.
        std::optional<fs::path> inside;
        for (const fs::path& root : m_roots) {
          const fs::path normal = next.lexically_normal();
          const auto [inRoot, inNext] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
          if (inRoot == root.end()) {
            inside = fs::path();
            for (auto it = inNext; it != normal.end(); ++it) *inside /= *it;
            break;
          }
        }
        if (!inside) return false;
        next = *inside;
        walked.clear();
        folders.Clear();
      }
      const std::vector<std::string> names = NamesOf(next);
      ahead.insert(ahead.begin(), names.begin(), names.end());
      continue;
    }
    if (S_ISDIR(status.st_mode) && !ahead.empty()) {
      const int fd = ::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return false;
      folders.fds.push_back(fd);
      walked.push_back(part);
      continue;
    }
    if (!S_ISREG(status.st_mode) || !ahead.empty()) return false;
    walked.push_back(part);
    fs::path path;
    for (const std::string& step : walked) path /= step;
    file = {path, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
  }
  // It ends at the folder itself.
  return false;
}

void ImportDirectoryWorker::LeaveOut(const fs::path& file, const char* reason) {
  KLOG_WARN(kAppLogModule, "Import left out %s: %s", file.c_str(), reason);
  m_leftOut << QString::fromStdString(file.filename().string()) + ": " + QString::fromUtf8(reason);
}

void ImportDirectoryWorker::ReportLeftOut(const QString& uid) {
  const auto count = static_cast<int>(m_leftOut.size());
  if (count == 0) return;
  QString text = count == 1 ? QStringLiteral("1 file could not be imported")
                            : QStringLiteral("%1 files could not be imported").arg(count);
  if (m_failed) text = "Import failed: " + text;
  QString details = m_leftOut.mid(0, kListedLeftOut).join('\n');
  if (count > kListedLeftOut) details += QStringLiteral("\nand %1 more, named in the log").arg(count - kListedLeftOut);
  emit FilesLeftOut(uid, text, details);
}

std::vector<ImportRecord> ImportDirectoryWorker::Scan() {
  // The whole listing first: siblings are looked up in it without regard to
  // case. A folder walk that fails keeps what it listed before.
  std::vector<fs::path> entries;
  const auto failed = [this](const char* what) {
    const fs::filesystem_error e(what, m_folder, std::error_code(errno, std::generic_category()));
    KLOG_ERROR(kAppLogModule, "Import filesystem exception: %s", e.what());
  };
  // The opened folder's own listing, through a descriptor of its own.
  const int listed = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const folder = listed < 0 ? nullptr : ::fdopendir(listed);
  if (folder == nullptr) {
    failed("opendir");
    if (listed >= 0) ::close(listed);
  } else {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        if (errno != 0) failed("readdir");
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back(m_folder / name);
    }
    ::closedir(folder);
  }
  Listing listing;
  for (const fs::path& entry : entries) listing.Add(entry);

  std::vector<ImportRecord> records;
  for (const fs::path& path : entries) {
    try {
      const bool pictureFile = HasExtension(path, ".lfp");
      // A JPEG that has a raw image beside it is the camera's preview of it.
      const bool image = !pictureFile &&
                         (HasExtension(path, ".raw") || (HasExtension(path, ".jpg") && !listing.Sibling(path, ".raw")));
      if (!pictureFile && !image) continue;
      std::optional<fs::path> metadata;
      if (image) {
        metadata = listing.Sibling(path, ".json");
        if (!metadata) metadata = listing.Sibling(path, ".txt");
        if (!metadata) {
          // An image alone cannot be assembled into a picture; the user
          // learns which one stayed behind and why. A folder or FIFO of such
          // a name is no image.
          struct stat status {};
          if (::fstatat(m_folderFd, path.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
              (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
            LeaveOut(path, kNoSideFile);
          continue;
        }
      }
      ImportRecord record{pictureFile ? 1 : 0, path, metadata.value_or(fs::path()), {}, {}};
      const Entry taken = Take(path.filename(), record.file);
      if (taken == Entry::kOther) continue;
      if (taken == Entry::kLink) {
        LeaveOut(path, kLinkOut);
        continue;
      }
      if (image) {
        // A side file that is no file at all fails when it is read.
        record.metadataFile.path = metadata->filename();
        if (Take(metadata->filename(), record.metadataFile) == Entry::kLink) {
          LeaveOut(path, kSideFileLinkOut);
          continue;
        }
      }
      records.push_back(std::move(record));
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kAppLogModule, "Import read filesystem exception: %s", e.what());
      LeaveOut(path, kUnreadable);
    }
  }
  return records;
}

ImportDirectoryWorker::Staged ImportDirectoryWorker::StageOne(const ImportRecord& record, int gid,
                                                              const EventHandle& story, LfpMetadataParser& parser,
                                                              const std::set<fs::path>& reserved) {
  const fs::path group = m_library->GetImportGroupPath(gid);
  // The picture's files are found by its name only when that is a plain
  // file name; a name with control characters could never be shown or
  // deleted.
  if (!IsPlainFileName(QString::fromStdString(record.path.filename().string()))) {
    throw SkippedFile("Not a plain file name: " + record.path.string(), kOddName);
  }
  Staged staged;
  staged.source = record.path;
  if (record.kind == 0) {
    const fs::path target =
        group / ChooseFreePictureName(group, fs::path(record.path.filename()).replace_extension(".lfp"), reserved);
    LFEIO::Lfp lfp(target);
    const std::shared_ptr<LFEIO::LfpBlob> metadata = ReadScannedIntoBlob(m_folderFd, record.metadataFile, *m_library);
    const std::shared_ptr<LFEIO::LfpBlob> image = ReadScannedIntoBlob(m_folderFd, record.file, *m_library);
    // A picture without pixels could never be shown.
    if (image->Size() == 0) throw SkippedFile("No image data in " + record.path.string(), kNoImageData);
    std::vector<char> text(static_cast<std::size_t>(metadata->Size()));
    metadata->Seek(0);
    metadata->Read(text.data(), 1, static_cast<std::int64_t>(text.size()));
    try {
      parser.ParseBuffer(text.data(), text.data() + text.size());
    } catch (const std::exception&) {
      // Whatever the parser read before the failure stands.
    }
    LFEIO::CreateLfpFromMetadata(lfp, text.data(), static_cast<std::uint32_t>(text.size()), image);
    staged.file = lfp.Stage();
    if (!staged.file) throw LFEIO::LfpError("Nothing to write for " + record.path.string());
  } else {
    staged.file =
        StageCheckedCopy(m_folderFd, record.file,
                         group / ChooseFreePictureName(group, record.path.filename(), reserved), parser, *m_library);
  }
  // The disk starts on this file while the next ones are read and written.
  staged.file->StartWriteBack();

  // The picture is in the story from here on: a failure below takes it out
  // again; its file goes with the staged file.
  try {
    staged.picture =
        PictureHandle(new Picture(story.get(), gid, staged.file->Target().filename(), parser.starred, parser.turns));
    SetImportedMetadata(*staged.picture, QDateTime::currentDateTimeUtc(), parser);
  } catch (...) {
    if (staged.picture) story->RemovePicture(staged.picture);
    throw;
  }
  return staged;
}

void ImportDirectoryWorker::CommitBatch(std::vector<Staged>& batch, const EventHandle& story, int gid) {
  // The folder's flush is strict: a row may refer to a name only once the
  // name is on the disk.
  PictureBatch pictures(*m_library, m_library->GetImportGroupPath(gid), FolderFlush::kStrict);
  for (Staged& staged : batch) pictures.Add(*staged.picture, std::move(staged.file));
  pictures.Commit();
  // A picture that failed leaves the story; its file goes with it, whether
  // still under the temporary name or already under its own.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::exception_ptr failure = pictures.Failure(i);
    if (!failure) continue;
    LeaveOut(batch[i].source, ReasonOfFailure(failure));
    story->RemovePicture(batch[i].picture);
    pictures.Drop(i);
  }
  batch.clear();
}
