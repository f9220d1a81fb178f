/*
 * Builds durable file replacement from fsync and rename: a copy is flushed under its temporary
 * name, then renamed, then the folder holding the name is flushed.
 */
#include "pcapp/library/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void Sync(const fs::path& path, int flags, const char* what) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
  const int result = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (result != 0) throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

fs::path TemporaryNameOf(const fs::path& path) {
  fs::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

void SyncFile(const fs::path& path) { Sync(path, O_RDONLY, "fsync"); }

void SyncFolder(const fs::path& folder) {
  // A bare file name such as "library.db" has an empty parent path, which open would reject.
  Sync(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY, "fsync");
}

void RenameDurably(const fs::path& from, const fs::path& to) {
  fs::rename(from, to);
  SyncFolder(to.parent_path());
}

void CopyFileDurably(const fs::path& from, const fs::path& to) {
  const fs::path temporary = TemporaryNameOf(to);
  try {
    // A killed copy may have left this file, and copy_file without options fails on an existing
    // target.
    fs::remove(temporary);
    fs::copy_file(from, temporary);
    SyncFile(temporary);
    RenameDurably(temporary, to);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}
