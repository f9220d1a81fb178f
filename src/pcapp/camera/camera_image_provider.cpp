/*
 * Keeps previews in a growing list and serves them to QML by index. AddImage returns a URL ending
 * in the index; both request methods send that ending through ImageOf, which locks the list just
 * for the lookup.
 */
#include "pcapp/camera/camera_image_provider.h"

#include <QQmlEngine>

CameraImageProvider::CameraImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

CameraImageProvider::~CameraImageProvider() = default;

CameraImageProvider* CameraImageProvider::Register(QQmlEngine* engine) {
  auto* provider = new CameraImageProvider;
  engine->addImageProvider(QStringLiteral("camera"), provider);
  return provider;
}

QString CameraImageProvider::AddImage(const QImage& image) {
  std::lock_guard lock(mutex);
  // The size before the append is the new image's index, so both steps share one lock; otherwise
  // two threads could get the same number.
  const std::size_t number = images.size();
  images.push_back(image);
  return QStringLiteral("image://camera/") + QString::number(number);
}

QImage CameraImageProvider::ImageOf(const QString& id) {
  // Leading decimal digits only: a sign, a blank or nothing at all names no image.
  qsizetype digits = 0;
  while (digits < id.size() && id[digits].isDigit() && id[digits].unicode() < 0x80) ++digits;
  bool ok = false;
  const qulonglong number = id.left(digits).toULongLong(&ok);
  // Fails for no digits and for numbers beyond 64 bits.
  if (!ok) return QImage();
  std::lock_guard lock(mutex);
  // Compared before the cast, so a narrower size_t cannot wrap a huge number onto a stored image.
  return number < images.size() ? images[static_cast<std::size_t>(number)] : QImage();
}

QImage CameraImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  const QImage image = ImageOf(id);
  if (size != nullptr) *size = image.size();
  return image;
}

QPixmap CameraImageProvider::requestPixmap(const QString& id, QSize* size, const QSize&) {
  const QImage image = ImageOf(id);
  if (size != nullptr) *size = image.size();
  return QPixmap::fromImage(image);
}
