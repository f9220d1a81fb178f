#pragma once

// The front object of one library folder. So far: the folder's paths, the
// picture-id counter, and the database thread that it owns and whose signals
// it relays. Lives on the user-interface thread; the path operations and
// NextPid may be called from any thread.

#include <QObject>
#include <filesystem>
#include <memory>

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
  // Runs every job still queued, then stops the database thread.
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
  std::unique_ptr<LibraryDbThread> m_dbThread;
};
