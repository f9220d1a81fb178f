#pragma once

// One picture's non-interactive processing: drives its controller, writes the
// thumbnail JPEG, records the outcome in the picture and reports Done or
// Canceled to the job manager. Lives on the GUI thread (its controller's
// signals arrive queued); deletes itself later once it has reported.

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "pcapp/library/picture.h"

class ThumbnailController;

Q_DECLARE_METATYPE(PictureHandle)

class ThumbnailJobWorker : public QObject {
  Q_OBJECT

 public:
  // `pictureProcessed` is told of the picture once its processing finished
  // (the picture view shows the new result when it shows that picture).
  ThumbnailJobWorker(std::shared_ptr<ThumbnailController> controller, PictureHandle picture,
                     std::filesystem::path thumbnailPath, std::function<void(const PictureHandle&)> pictureProcessed);
  ~ThumbnailJobWorker() override;

  // Asks the controller for what the picture lacks.
  void Start();
  // Adds perspective-shift processing to a worker under way.
  void RequestParallax();
  PictureHandle GetPicture() const { return m_picture; }

 signals:
  // parallaxGenerated: perspective views were asked for and made, and
  // nothing failed.
  void Done(PictureHandle picture, bool parallaxGenerated);
  void Canceled(PictureHandle picture);
  // The thumbnail file could not be written (the old one, if any, stays).
  void ThumbnailWriteFailed(int pid);

 public slots:
  void SlotThumbnailReady(const QImage& image);
  void SlotThumbnailError();
  void SlotLoadError();
  void SlotStackDone(const QString& path, bool parallaxDone);
  void SlotStackError();
  void SlotCancel(int pid);

 private:
  void CheckDone();
  void Finish();
  void Fail();
  void ReleaseController();

  std::shared_ptr<ThumbnailController> m_controller;
  PictureHandle m_picture;
  const std::filesystem::path m_thumbnailPath;
  const std::function<void(const PictureHandle&)> m_pictureProcessed;
  bool m_thumbnailDone = false;
  bool m_stackDone = false;
  bool m_failed = false;
  bool m_stackFailed = false;
  bool m_finished = false;
  bool m_parallaxRequested = false;
  // The parallax step ended (made, or given up after an error).
  bool m_parallaxDone = false;
  // The last stack report said perspective views are available.
  bool m_parallaxAvailable = false;
};

// Writes `image` as a JPEG of quality 100 under a temporary name beside
// `path`, then renames it over `path`; on failure `path` is left as it was.
bool WriteThumbnailFile(const QImage& image, const std::filesystem::path& path);
