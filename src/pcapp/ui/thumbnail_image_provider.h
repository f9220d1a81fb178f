#pragma once

// The image provider "thumbnail" (a QObject through its base): serves image://thumbnail/<pid>[#<revision>]
// from the picture's thumbnail file, else from the low-resolution file written
// at import, else a 2 x 2 black placeholder. When files are missing it asks the
// thumbnail job manager for processing (GenerateThumbnail, queued: requests run
// on the engine's image-loading threads), and it fills in the picture's depth
// score the first time a stack is there to measure. Thread-safe: it uses only
// the library's register and the pictures' own locks.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QQuickImageProvider>
#include <filesystem>
#include <functional>
#include <optional>

#include "pcapp/library/picture.h"

class Library;

class ThumbnailImageProvider : public QQuickImageProvider {
  Q_OBJECT

 public:
  // The depth score of a picture's stack file (0..1), or -1 when it cannot be
  // measured. The application passes its engine's measurement.
  using StackParallaxQuality = std::function<float(const std::filesystem::path& stack)>;

  ThumbnailImageProvider(Library* library, StackParallaxQuality quality);

  // The size out-parameter is left untouched. A requested size with a width
  // and a height above 0 gives an image of exactly that size.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
  // The same choice of files without side effects (the engine never calls it
  // for a provider of the image kind).
  QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

  // The pid of an id: the part before the first "#", a base-10 integer with
  // nothing around it that fits in an int; none otherwise.
  static std::optional<int> ParsePid(const QString& id);
  // Decodes a thumbnail file: only a whole JPEG (a truncated file or another
  // format does not load), decoded straight to `scaled` when it is valid.
  static QImage LoadThumbnail(const std::filesystem::path& path, const QSize& scaled);

 signals:
  void GenerateThumbnail(int pid);
  void CheckForParallax(int pid);

 private:
  Library* const m_library;
  const StackParallaxQuality m_quality;
  const QImage m_placeholderImage;
  QPixmap m_placeholderPixmap;
};
