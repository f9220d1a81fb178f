#include "pcapp/library/library.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"

namespace fs = std::filesystem;

namespace {

fs::path ThumbnailName(const char* format, int pid) {
  char name[64];
  std::snprintf(name, sizeof name, format, pid);
  return name;
}

}  // namespace

Library::Library(fs::path root, PictureMetadataReader reader, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_reader(std::move(reader)) {
  m_dbThread = std::make_unique<LibraryDbThread>(this);
  connect(m_dbThread.get(), &LibraryDbThread::libraryLoadError, this, &Library::libraryLoadError);
  connect(m_dbThread.get(), &LibraryDbThread::diskWriteError, this, &Library::diskWriteError);
  connect(m_dbThread.get(), &LibraryDbThread::fullLibraryReprocess, this, &Library::fullLibraryReprocess);
  connect(m_dbThread.get(), &LibraryDbThread::libraryRestoringPictures, this, &Library::libraryRestoringPictures);
  connect(m_dbThread.get(), &LibraryDbThread::libraryRestoredPictures, this, &Library::libraryRestoredPictures);
  connect(m_dbThread.get(), &LibraryDbThread::libraryNewerVersion, this, &Library::libraryNewerVersion);
  connect(m_dbThread.get(), &LibraryDbThread::libraryInUse, this, &Library::libraryInUse);
  connect(m_dbThread.get(), &LibraryDbThread::libraryProcessError, this, &Library::onLibraryProcessError);
  m_dbThread->Start();
}

Library::~Library() = default;

fs::path Library::GetPath() const { return m_root; }

fs::path Library::GetImagesPath() const { return m_root / "images"; }

fs::path Library::GetThumbnailPath(int pid) const { return m_root / "thumbs" / ThumbnailName("pic_%05d.jpg", pid); }

fs::path Library::GetLowResThumbnailPath(int pid) const {
  return m_root / "thumbs" / ThumbnailName("pic_%05d_lo.jpg", pid);
}

fs::path Library::GetImportGroupPath(int gid) const { return GetImagesPath() / GetImportGroupFolder(gid); }

int Library::NextPid() { return m_dbThread->NextPid(); }

void Library::onLibraryProcessError() {
  // 17 MB for each picture still to be processed, plus 512 MB. The library
  // keeps no picture registry of its own, so no processing picture counts.
  const int processing = 0;
  const int required = 17 * processing + 512;
  std::error_code error;
  const fs::space_info space = fs::space(m_root, error);
  if (!error && static_cast<long long>(space.available >> 20) < required) {
    emit libraryNeedsDiskSpace(required);
  } else {
    emit libraryLoadError();
  }
}
