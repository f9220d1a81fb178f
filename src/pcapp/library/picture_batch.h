#pragma once

// New pictures that reach the library together, whichever import made them.
// Each picture joins with its file written whole under a temporary name
// beside its target (a staged file). Commit then, in order: flushes the
// files together, gives each its name, flushes the folder once, marks each
// picture imported and keeps their rows in one transaction. So a row always
// names a whole file under its own name, a process killed between two steps
// leaves the batch's rows either all kept or none, and the disk's flushes
// are shared by the batch instead of paid per picture.
//
// A picture that fails at a step leaves the batch's later steps; its file is
// left as that step left it (a temporary is removed with the batch, a named
// file stays) until the caller drops it. One thread at a time.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace LFEIO {
class StagedFile;
}
class Library;
class Picture;

// How a failed flush of the batch's folder counts.
enum class FolderFlush {
  // Every picture of the batch fails with it: no row may name a file whose
  // name may not be on the disk.
  kStrict,
  // Passed over, as a file system may not flush folders: the files' bytes
  // are on the disk already.
  kBestEffort,
};

class PictureBatch {
 public:
  // A batch of pictures whose files go into `folder` of `library`, which
  // outlives it.
  PictureBatch(Library& library, std::filesystem::path folder, FolderFlush flush);
  ~PictureBatch();
  PictureBatch(const PictureBatch&) = delete;
  PictureBatch& operator=(const PictureBatch&) = delete;

  // Adds a picture, which outlives the batch, with its staged file (null
  // when there is nothing to write: the row alone); answers its index.
  std::size_t Add(Picture& picture, std::unique_ptr<LFEIO::StagedFile> file);
  std::size_t Size() const { return m_entries.size(); }

  // The file steps: flushes the files together, names each once its bytes
  // are on the disk, then flushes the folder when a file took its name.
  // Each failure is the picture's (LFEIO::LfpCommitError,
  // std::filesystem::filesystem_error).
  void PublishFiles();
  // The row step: marks each picture that has not failed imported and keeps
  // the rows in one transaction; a picture the database refused fails with
  // its SqlError, and when the transaction as a whole fails every picture
  // still in the batch fails with that error.
  void StoreRows();
  // Both steps.
  void Commit() {
    PublishFiles();
    StoreRows();
  }

  // Why the picture at `index` failed; null while it has not.
  std::exception_ptr Failure(std::size_t index) const { return m_entries[index].failure; }
  // Takes the picture at `index` out of the later steps and removes its
  // file, under the temporary name or its own. Nothing is raised.
  void Drop(std::size_t index);

 private:
  struct Entry {
    Picture* picture = nullptr;
    std::unique_ptr<LFEIO::StagedFile> file;
    std::exception_ptr failure;
    bool dropped = false;
  };
  bool InPlay(const Entry& entry) const { return !entry.failure && !entry.dropped; }

  Library& m_library;
  const std::filesystem::path m_folder;
  const FolderFlush m_flush;
  std::vector<Entry> m_entries;
};
