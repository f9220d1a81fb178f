#pragma once

// The front object of one library folder. So far: the folder's paths, the
// picture-id counter, the register of the pictures in memory by pid, and the
// database thread that it owns and whose signals it relays. Lives on the
// user-interface thread; the path operations, NextPid, the register and
// SavePictureLocked may be called from any thread.

#include <QHash>
#include <QObject>
#include <filesystem>
#include <memory>
#include <mutex>

#include "pcapp/library/picture.h"
#include "pcapp/library/picture_metadata.h"

class LibraryDbThread;

class Library : public QObject {
  Q_OBJECT

 public:
  // Starts the database thread, which opens the library in `root` (creating,
  // migrating, repairing or rebuilding it) before it runs any job. `reader`
  // reads picture files for the schema conversions and the rebuild.
  explicit Library(std::filesystem::path root, PictureMetadataReader reader = ReadPictureMetadata,
                   QObject* parent = nullptr);
  // Runs every job still queued, then stops the database thread and releases
  // the register.
  ~Library() override;

  // The library folder and its parts.
  std::filesystem::path GetPath() const;
  std::filesystem::path GetImagesPath() const;
  // "thumbs"/"pic_%05d.jpg" and "thumbs"/"pic_%05d_lo.jpg".
  std::filesystem::path GetThumbnailPath(int pid) const;
  std::filesystem::path GetLowResThumbnailPath(int pid) const;
  // "images" / GetImportGroupFolder(gid).
  std::filesystem::path GetImportGroupPath(int gid) const;

  // A fresh picture id; blocks until the database is open. Throws SqlError
  // when it could not be opened.
  int NextPid();

  // The register of the pictures in memory (any thread). GetPicture answers
  // an empty handle for an unknown pid; RegisterPicture replaces an earlier
  // entry of the same pid. Negative pids are not registered.
  PictureHandle GetPicture(int pid);
  void RegisterPicture(const PictureHandle& picture);
  void UnregisterPicture(const Picture& picture);

  // Commits the picture on the caller's thread, holding the database mutex
  // (importers, which store a new picture at once). Throws SqlError, also
  // when the database could not be opened.
  void SavePictureLocked(Picture& picture);

  LibraryDbThread& GetDbThread() { return *m_dbThread; }
  const PictureMetadataReader& GetPictureMetadataReader() const { return m_reader; }

 signals:
  void libraryLoadError();
  void diskWriteError();
  void fullLibraryReprocess();
  void libraryRestoringPictures();
  void libraryRestoredPictures(int npics);
  void libraryNeedsDiskSpace(int requiredDiskSpaceMB);
  void libraryNewerVersion();
  void libraryInUse();

 public slots:
  // A database job failed: asks for disk space when the library's volume has
  // less than the processing of its pictures needs, else reports a load error.
  void onLibraryProcessError();

 private:
  const std::filesystem::path m_root;
  const PictureMetadataReader m_reader;
  // Guards m_pictures only; never held while calling out.
  std::mutex m_pidTableMutex;
  QHash<int, PictureHandle> m_pictures;
  std::unique_ptr<LibraryDbThread> m_dbThread;
};
