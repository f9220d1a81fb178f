#pragma once

// The QML image provider "camera": the previews that imports read from the
// camera, shown as "image://camera/<n>" while their pictures are being
// stored (n counts from 0 in the order the images were added). Images are
// only ever added and stay as long as the provider, which the QML engine
// owns. AddImage runs on camera threads and the requests on the engine's
// image threads; one mutex guards the list.

#include <QImage>
#include <QPixmap>
#include <QQuickImageProvider>
#include <QString>
#include <mutex>
#include <vector>

class QQmlEngine;

class CameraImageProvider : public QQuickImageProvider {
 public:
  CameraImageProvider();
  ~CameraImageProvider() override;

  // Makes a provider and adds it to the engine under the name "camera"; the
  // engine owns it. Answers the provider for the camera threads.
  static CameraImageProvider* Register(QQmlEngine* engine);

  // Keeps a copy of the image; answers "image://camera/" and its number.
  QString AddImage(const QImage& image);

  // The image whose number the id starts with (decimal digits; the requested
  // size is ignored), with its size; a null image for an id that names none.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
  // The same image as a pixmap (GUI thread only, as pixmaps are).
  QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  QImage ImageOf(const QString& id);

  std::mutex mutex;
  std::vector<QImage> images;
};
