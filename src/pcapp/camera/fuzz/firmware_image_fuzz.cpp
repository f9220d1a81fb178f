// Feeds bytes to what the firmware update makes of outside input: the
// downloaded image's leading text, read for its full-burn flag without a
// NUL to stop at (the bytes are not copied, so a read past them is caught),
// and a camera's file name turned into the log archive's entry name, which
// must stay inside the camera's folder of the archive.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "pcapp/camera/camera_interface.h"
#include "pcapp/camera/camera_updater.h"
#include "util/tar_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)CameraUpdater::IsFullBurn(image);

  const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString prefix = QStringLiteral("cam1/");
  const QString name = CameraInterface::LogEntryName(prefix, path);
  const QString inside = name.mid(prefix.size());
  if (!name.startsWith(prefix) || inside.contains(QLatin1Char('/')) || inside.startsWith(QLatin1String(".."))) {
    std::abort();
  }
  const QByteArray utf8 = name.toUtf8();
  const TarFile entry(utf8.toStdString(), utf8.constData(), utf8.size());
  (void)entry.GetBytes();
  return 0;
}
