#include "pcapp/library/library.h"

#include <QPointer>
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
  // The shared data of the pictures' guarded pointers to the library is made
  // here, before any other thread sees the library.
  const QPointer<Library> guard(this);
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

Library::~Library() {
  // The queued jobs may still load and register pictures; the pictures go
  // while the library's paths are there for those marked for deletion.
  m_dbThread.reset();
  QHash<int, PictureHandle> pictures;
  {
    std::lock_guard lock(m_pidTableMutex);
    pictures.swap(m_pictures);
  }
}

fs::path Library::GetPath() const { return m_root; }

fs::path Library::GetImagesPath() const { return m_root / "images"; }

fs::path Library::GetThumbnailPath(int pid) const { return m_root / "thumbs" / ThumbnailName("pic_%05d.jpg", pid); }

fs::path Library::GetLowResThumbnailPath(int pid) const {
  return m_root / "thumbs" / ThumbnailName("pic_%05d_lo.jpg", pid);
}

fs::path Library::GetImportGroupPath(int gid) const { return GetImagesPath() / GetImportGroupFolder(gid); }

int Library::NextPid() { return m_dbThread->NextPid(); }

PictureHandle Library::GetPicture(int pid) {
  std::lock_guard lock(m_pidTableMutex);
  const auto found = m_pictures.constFind(pid);
  return found != m_pictures.constEnd() ? found.value() : PictureHandle();
}

void Library::RegisterPicture(const PictureHandle& picture) {
  if (!picture || picture->GetPid() < 0) return;
  PictureHandle replaced;
  std::lock_guard lock(m_pidTableMutex);
  PictureHandle& entry = m_pictures[picture->GetPid()];
  // An entry replaced goes after the mutex is free: its record may remove files.
  replaced.swap(entry);
  entry = picture;
}

void Library::UnregisterPicture(const Picture& picture) {
  if (picture.GetPid() < 0) return;
  PictureHandle removed;
  std::lock_guard lock(m_pidTableMutex);
  const auto found = m_pictures.find(picture.GetPid());
  if (found == m_pictures.end()) return;
  removed.swap(found.value());
  m_pictures.erase(found);
}

void Library::SavePictureLocked(Picture& picture) { m_dbThread->SavePictureLocked(picture); }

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
