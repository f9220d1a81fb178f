#pragma once

// The import of an ordinary folder's pictures into the library, as a task of
// Qt's global thread pool. In order:
//   1. Scan (not recursive): picture files (".lfp", copied as they are), and
//      raw images (".raw", or ".jpg" without a ".raw" beside it) that have a
//      metadata side file (".json", else ".txt"), to be assembled into a new
//      picture file. Extensions and siblings are matched without regard to
//      case, so "B.RAW" goes with "b.json". Only the chosen folder's own
//      files are read: the folder is opened once and listed, and each file
//      opened, beneath that descriptor; a link is followed only to a regular
//      file inside that folder, and every file is opened as the very file
//      the scan found, so that nothing put in its place later is read
//      instead. A picture file is judged by its size and structure before
//      it is copied.
//   2. A new import group (its folder G) and a new story, not yet listed.
//   3. Each record: a free name in G, the picture file written whole under a
//      temporary name and the picture added to the story. Records go in
//      batches: once a batch's files are written, they are flushed to the
//      disk together, take their names, the folder is flushed once, and
//      only then are the batch's rows committed in one transaction, so a
//      registered picture always has its whole file, and the disk's flushes
//      are shared by the batch instead of paid per picture. A picture file
//      is stored only as the copy that was checked, and only when its source
//      did not change while it was read. A record that fails is logged and
//      skipped, and leaves neither a file nor a registered picture behind.
//   4. The story is inserted at the top of the list.
// Progress and the end are reported by signals whose uid is the folder's path
// as text; the end is reported on every path, a missing folder included.
// Files left out (a picture that failed, a raw image or JPEG without its
// metadata side file, a link that was not followed, an import the library
// refused) are told before the end, by name and reason; files that look like
// no picture (notes, side files) are not.

#include <QDateTime>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "pcapp/library/event.h"

namespace LFEIO {
class LfpBlob;
class StagedFile;
}  // namespace LFEIO
class Library;
class LfpMetadataParser;

// Where the scan found a file it takes, relative to the chosen folder and
// through no link (a link's resolved target), and which file that was
// (device and inode), so that the read can refuse any other.
struct ScannedFile {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// One picture found by the scan.
struct ImportRecord {
  // 0: an image with a metadata side file, to be assembled; 1: a picture
  // file, to be copied.
  int kind = 0;
  // As listed in the folder: the picture's name comes from it.
  std::filesystem::path path;
  // The side file of kind 0; empty for kind 1.
  std::filesystem::path metadataPath;
  // What `path` and `metadataPath` are read from.
  ScannedFile file;
  ScannedFile metadataFile;
};

// The whole content of a regular file in a new in-memory blob, read in pieces
// of 1 MiB. Raises LFEIO::LfpError when the file cannot be opened, is no
// regular file or is too large for a blob; answers an empty pointer when a
// read fails.
std::shared_ptr<LFEIO::LfpBlob> ReadFileIntoBlob(const std::filesystem::path& path);

// The name under which a new picture file goes into the group folder: `name`
// when it is free, else the first free one of "<stem>-1<ext>", "<stem>-2<ext>",
// ... A name is free when neither it nor any of the files that a picture's
// processing writes beside it ("<stem>-stk.lfp", ...) exists, and it does not
// itself have the form of such a file (the processing of another picture
// would write over it). Names in `reserved` (given to pictures whose files
// are not in place yet) are taken too. Raises
// std::filesystem::filesystem_error.
std::filesystem::path ChooseFreePictureName(const std::filesystem::path& group, const std::filesystem::path& name,
                                            const std::set<std::filesystem::path>& reserved = {});

// Sets a new picture's import time and what the parser read of its capture
// (date, exposure, modes, filter, overscan): the same for every importer.
void SetImportedMetadata(Picture& picture, const QDateTime& importTime, const LfpMetadataParser& parser);

class ImportDirectoryWorker : public QObject, public QRunnable {
  Q_OBJECT

 public:
  // The worker of one folder import into `library`, which outlives it.
  ImportDirectoryWorker(Library* library, std::filesystem::path folder);
  ~ImportDirectoryWorker() override;

  // The whole import; nothing escapes it.
  void run() override;

 protected:
  // Called on the import's thread before record `index` (from 1) is
  // written, before the import looks whether it is to stop. Does nothing;
  // tests override it to hold an import at that point.
  virtual void RecordStarting(int /*index*/) {}

 signals:
  // uid: the folder's path as text; message: "Importing", then "Importing i
  // of N"; value: the percentage as a float.
  void Progress(QVariant uid, QVariant message, QVariant value);
  // Just before ProgressComplete, when files were left out. text: how many,
  // "3 files could not be imported", after "Import failed: " when the
  // library refused the whole import; details: a line "name: reason" per
  // file, the first 20 of them and then how many more.
  void FilesLeftOut(QVariant uid, QVariant text, QVariant details);
  void ProgressComplete(QVariant uid);

 private:
  void Import(const QString& uid);
  std::vector<ImportRecord> Scan();
  // What the import may read for an entry of the folder (see the .cpp).
  enum class Entry { kFile, kOther, kLink };
  Entry Take(const std::filesystem::path& name, ScannedFile& file) const;
  // Where the link `name` of the folder leads: true, with `file`, when it
  // resolves to a regular file inside the folder, beneath the folder's
  // descriptor; an absolute target counts only through the folder's path.
  bool Resolve(const std::filesystem::path& name, ScannedFile& file) const;
  // Counts a file left out, with the reason the user is shown, and logs it.
  void LeaveOut(const std::filesystem::path& file, const char* reason);
  void ReportLeftOut(const QString& uid);
  // A picture whose file is written but not yet flushed or in place.
  struct Staged {
    std::unique_ptr<LFEIO::StagedFile> file;
    PictureHandle picture;
    // The record's file, as listed in the folder.
    std::filesystem::path source;
  };
  Staged StageOne(const ImportRecord& record, int gid, const EventHandle& story, LfpMetadataParser& parser,
                  const std::set<std::filesystem::path>& reserved);
  // Flushes, names and stores the batch's pictures; empties it.
  void CommitBatch(std::vector<Staged>& batch, const EventHandle& story, int gid);

  Library* const m_library;
  const std::filesystem::path m_folder;
  // The chosen folder, opened once at the start; -1 until then.
  int m_folderFd = -1;
  // The absolute paths of the chosen folder, as chosen and as opened (the
  // last): a link's absolute target is inside through them only.
  std::vector<std::filesystem::path> m_roots;
  // "name: reason", in the order the files were left out.
  QStringList m_leftOut;
  // The library refused the whole import.
  bool m_failed = false;
};
