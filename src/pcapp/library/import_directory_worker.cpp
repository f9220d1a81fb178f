#include "pcapp/library/import_directory_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/lfp_metadata_parser.h"
#include "lfe/lfp/master_document.h"
#include "pcapp/library/durable_file.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/thread_checker.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "ostrevin";
constexpr std::int64_t kPieceBytes = 0x100000;
// Tries of ChooseFreePictureName before it gives up: far more than a group
// folder, which one import fills, ever holds.
constexpr int kMaxNameTries = 100000;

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

fs::path ChooseFreePictureName(const fs::path& group, const fs::path& name) {
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int n = 0; n < kMaxNameTries; ++n) {
    const std::string candidateStem = n == 0 ? stem : stem + "-" + std::to_string(n);
    const fs::path candidate = candidateStem + extension;
    if (IsDerivedPictureFileName(candidate) || Exists(group / candidate)) continue;
    bool taken = false;
    for (const char* ending : kDerivedPictureFileEndings) taken = taken || Exists(group / (candidateStem + ending));
    if (!taken) return candidate;
  }
  throw fs::filesystem_error("No free picture name", group / name, std::make_error_code(std::errc::file_exists));
}

ImportDirectoryWorker::ImportDirectoryWorker(Library* library, fs::path folder)
    : m_library(library), m_folder(std::move(folder)) {}

ImportDirectoryWorker::~ImportDirectoryWorker() = default;

void ImportDirectoryWorker::run() {
  ThreadChecker::TakeOver(this);
  const QString uid = QString::fromStdString(m_folder.string());
  KLOG_INFO(kModule, "Importing pictures from %s", m_folder.c_str());
  try {
    Import(uid);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Import exception: %s", e.what());
  } catch (...) {
    KLOG_ERROR(kModule, "Import exception: %s", "unknown");
  }
  // Every path ends here, so that no receiver waits for ever.
  emit ProgressComplete(uid);
}

void ImportDirectoryWorker::Import(const QString& uid) {
  try {
    if (!fs::is_directory(m_folder)) return;
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kModule, "Filesystem exception: %s", e.what());
    return;
  }
  emit Progress(uid, QStringLiteral("Importing"), 0.0f);
  const std::vector<ImportRecord> records = Scan();
  if (records.empty()) return;

  int gid = -1;
  try {
    gid = m_library->GetDbThread().CreateImportGroup();
  } catch (const SqlError& e) {
    KLOG_ERROR(kModule, "SqlError: %s", e.what());
    return;
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kModule, "Filesystem exception: %s", e.what());
    return;
  }
  const EventHandle story(new Event(m_library));
  LfpMetadataParser parser;
  const int count = static_cast<int>(records.size());
  for (int i = 1; i <= count; ++i) {
    emit Progress(uid, QStringLiteral("Importing %1 of %2").arg(i).arg(count),
                  static_cast<float>(i) * 100.0f / static_cast<float>(count));
    parser.Reset();
    try {
      ImportOne(records[static_cast<std::size_t>(i - 1)], gid, story, parser);
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kModule, "Import write filesystem exception: %s", e.what());
    } catch (const LFEIO::LfpError& e) {
      KLOG_ERROR(kModule, "Import write LfpError: %s", e.what());
    } catch (const SqlError& e) {
      KLOG_ERROR(kModule, "SqlError: %s", e.what());
    } catch (const std::exception& e) {
      KLOG_ERROR(kModule, "Import write exception: %s", e.what());
    }
  }
  m_library->InsertEvent(story, 0);
}

std::vector<ImportRecord> ImportDirectoryWorker::Scan() {
  // The whole listing first: siblings are looked up in it without regard to
  // case. A folder walk that fails keeps what it listed before.
  std::vector<fs::directory_entry> entries;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder)) entries.push_back(entry);
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kModule, "Import filesystem exception: %s", e.what());
  }
  Listing listing;
  for (const fs::directory_entry& entry : entries) listing.Add(entry.path());

  std::vector<ImportRecord> records;
  for (const fs::directory_entry& entry : entries) {
    try {
      // Follows a link: a linked picture is imported as its content. A file
      // gone since the listing is no regular file any more.
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      if (HasExtension(path, ".lfp")) {
        records.push_back({1, path, {}});
        continue;
      }
      // A JPEG that has a raw image beside it is the camera's preview of it.
      const bool image = HasExtension(path, ".raw") || (HasExtension(path, ".jpg") && !listing.Sibling(path, ".raw"));
      if (!image) continue;
      std::optional<fs::path> metadata = listing.Sibling(path, ".json");
      if (!metadata) metadata = listing.Sibling(path, ".txt");
      if (metadata) records.push_back({0, path, *metadata});
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kModule, "Import read filesystem exception: %s", e.what());
    }
  }
  return records;
}

void ImportDirectoryWorker::ImportOne(const ImportRecord& record, int gid, const EventHandle& story,
                                      LfpMetadataParser& parser) {
  const fs::path group = m_library->GetImportGroupPath(gid);
  // The picture's files are found by its name only when that is a plain
  // file name; a name with control characters could never be shown or
  // deleted.
  if (!IsPlainFileName(QString::fromStdString(record.path.filename().string()))) {
    throw LFEIO::LfpError("Not a plain file name: " + record.path.string());
  }
  fs::path target;
  if (record.kind == 0) {
    target = group / ChooseFreePictureName(group, fs::path(record.path.filename()).replace_extension(".lfp"));
    LFEIO::Lfp lfp(target);
    const std::shared_ptr<LFEIO::LfpBlob> metadata = ReadFileIntoBlob(record.metadataPath);
    if (!metadata) throw LFEIO::LfpError("Unable to read " + record.metadataPath.string());
    const std::shared_ptr<LFEIO::LfpBlob> image = ReadFileIntoBlob(record.path);
    if (!image) throw LFEIO::LfpError("Unable to read " + record.path.string());
    // A picture without pixels could never be shown.
    if (image->Size() == 0) throw LFEIO::LfpError("No image data in " + record.path.string());
    std::vector<char> text(static_cast<std::size_t>(metadata->Size()));
    metadata->Seek(0);
    metadata->Read(text.data(), 1, static_cast<std::int64_t>(text.size()));
    try {
      parser.ParseBuffer(text.data(), text.data() + text.size());
    } catch (const std::exception&) {
      // Whatever the parser read before the failure stands.
    }
    LFEIO::CreateLfpFromMetadata(lfp, text.data(), static_cast<std::uint32_t>(text.size()), image);
    lfp.Commit();
  } else {
    {
      LFEIO::Lfp source(record.path);
      source.Load();
      try {
        parser.Parse(LFEIO::ReadFrameMetadata(source));
      } catch (const std::exception&) {
        // A picture without readable metadata is still imported.
      }
    }
    target = group / ChooseFreePictureName(group, record.path.filename());
    CopyFileDurably(record.path, target);
  }

  // The file is in the group now: a failure below takes it out again, and
  // the picture with it.
  PictureHandle picture;
  try {
    picture = PictureHandle(new Picture(story.get(), gid, target.filename(), parser.starred, parser.turns));
    picture->SetImportTime(QDateTime::currentDateTimeUtc());
    picture->SetDate(parser.captureTime);
    picture->SetIso(parser.iso);
    picture->SetFNumber(parser.fNumber);
    picture->SetShutterSpeed(parser.exposureDuration);
    picture->SetFocalLength(parser.focalLength);
    picture->SetCreativeMode(parser.creativeMode);
    picture->SetManualShutterSpeed(parser.manualExposureMode);
    picture->SetManualIso(parser.manualIsoMode);
    picture->SetNdFilter(parser.ndFilter);
    picture->SetCameraOverscan(parser.overscan);
    picture->MarkImported();
    m_library->SavePictureLocked(*picture);
  } catch (...) {
    if (picture) story->RemovePicture(picture);
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
}
