/*
 * Serves a picture's thumbnail by id, falling back from the full thumbnail to the low-resolution
 * one and then to a black placeholder. requestImage also drives processing: it emits
 * GenerateThumbnail when the thumbnail or the current stack is missing, and fills in a missing
 * depth score. requestPixmap reads the same files without those side effects.
 */
#include "pcapp/ui/thumbnail_image_provider.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QThread>
#include <charconv>
#include <system_error>

#include "pcapp/library/library.h"

namespace fs = std::filesystem;

namespace {

QImage MakePlaceholder() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(0xff000000u);
  return image;
}

// Exists with a size other than 0; a file-system error counts as no.
bool HasContent(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return !error && size != 0;
}

// Both sides must be positive, so the default QSize of -1 x -1 means no particular size.
bool Wanted(const QSize& requested) { return requested.width() > 0 && requested.height() > 0; }

// Exactly the requested size (aspect ratio ignored) when one was asked for.
QImage Fit(QImage image, const QSize& requested) {
  if (Wanted(requested) && image.size() != requested)
    image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image;
}

}  // namespace

ThumbnailImageProvider::ThumbnailImageProvider(Library* library, StackParallaxQuality quality)
    : QQuickImageProvider(QQuickImageProvider::Image),
      m_library(library),
      m_quality(std::move(quality)),
      m_placeholderImage(MakePlaceholder()) {
  // Pixmaps exist only on the GUI thread.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QThread::currentThread() == QCoreApplication::instance()->thread())
    m_placeholderPixmap = QPixmap::fromImage(m_placeholderImage);
}

// "12#3" gives 12, so a changed suffix can make a new id for the same picture. "", "#3" and "12a"
// give nothing.
std::optional<int> ThumbnailImageProvider::ParsePid(const QString& id) {
  const qsizetype hash = id.indexOf(QLatin1Char('#'));
  // toLatin1 turns characters outside Latin-1 into '?', which never parses.
  const QByteArray digits = (hash < 0 ? id : id.left(hash)).toLatin1();
  if (digits.isEmpty()) return std::nullopt;
  int pid = 0;
  const char* const end = digits.constData() + digits.size();
  const auto [stop, error] = std::from_chars(digits.constData(), end, pid, 10);
  // A number too large for int sets error; leftover characters such as the 'a' in "12a" leave stop
  // short of end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return pid;
}

// Gives a null image on any failure, which the callers take as the cue to try the next source.
QImage ThumbnailImageProvider::LoadThumbnail(const fs::path& path, const QSize& scaled) {
  if (path.empty()) return {};
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  // The decoder fills a cut-off file with grey and calls it a success: only a
  // file from its start marker to its end marker counts.
  const auto marker = [&](qsizetype at, unsigned char second) {
    return static_cast<unsigned char>(bytes[at]) == 0xff && static_cast<unsigned char>(bytes[at + 1]) == second;
  };
  // The length test comes first, as the marker checks index the first two and last two bytes.
  if (bytes.size() < 4 || !marker(0, 0xd8) || !marker(bytes.size() - 2, 0xd9)) return {};
  // The buffer works on bytes itself without copying it, so bytes has to outlive the reader.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setDecideFormatFromContent(false);
  if (Wanted(scaled)) reader.setScaledSize(scaled);
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize*, const QSize& requestedSize) {
  const std::optional<int> pid = ParsePid(id);
  if (!pid) return {};
  const PictureHandle picture = m_library ? m_library->GetPicture(*pid) : PictureHandle();
  if (!picture) return m_placeholderImage.copy();

  QImage image = LoadThumbnail(m_library->GetThumbnailPath(*pid), requestedSize);
  const fs::path currentStack = picture->GetCurrentStackPath();
  const bool stackOk = HasContent(currentStack);
  const bool broken = picture->IsBroken();
  // A readable thumbnail without a filled stack is still served below, but the picture is asked
  // for again.
  if (image.isNull() || !stackOk) {
    if (!broken) {
      // Decides only whether the version is reset; the signal goes out either way. An idle picture
      // without a post filter gets version 0, while one with a post filter and a filled plain
      // stack keeps its version.
      bool needsFullProcessing = !picture->IsProcessing();
      if (!picture->GetPostFilter().empty()) {
        // A plain stack with content can be filtered again without the raw
        // light field; an error while looking leaves the decision as it was.
        std::error_code error;
        const fs::path plain = picture->GetStackPath();
        if (!plain.empty() && fs::exists(plain, error) && !error) {
          const auto size = fs::file_size(plain, error);
          // The conjunction can only withdraw the reset: a picture already processing stays at
          // false even if its plain stack is empty.
          if (!error) needsFullProcessing = needsFullProcessing && size == 0;
        }
      }
      // Set before the signal, so that a directly connected slot already sees the new version.
      if (needsFullProcessing) picture->SetLfeMajorVersion(0);
      emit GenerateThumbnail(*pid);
    }
    if (image.isNull()) image = LoadThumbnail(m_library->GetLowResThumbnailPath(*pid), requestedSize);
  } else if (picture->IsProcessing() && !broken) {
    // Both files are usable here, yet a picture still marked as processing is asked for again,
    // with its version untouched.
    emit GenerateThumbnail(*pid);
  }
  if (image.isNull()) return Fit(m_placeholderImage.copy(), requestedSize);

  // The negated comparison also holds for NaN, which a plain "< 0" would let through as a score.
  if (!broken && !(picture->GetDepthScore() >= 0) && stackOk && m_quality) {
    const float score = m_quality(currentStack);
    // A result of -1 means no score: nothing is saved, and a later request measures again.
    if (score != -1.0f) {
      picture->SetDepthScore(score);
      picture->Save();
    }
  }
  return Fit(std::move(image), requestedSize);
}

QPixmap ThumbnailImageProvider::requestPixmap(const QString& id, QSize*, const QSize& requestedSize) {
  const std::optional<int> pid = ParsePid(id);
  if (!pid) return {};
  const PictureHandle picture = m_library ? m_library->GetPicture(*pid) : PictureHandle();
  QImage image;
  if (picture) {
    image = LoadThumbnail(m_library->GetThumbnailPath(*pid), requestedSize);
    if (image.isNull()) image = LoadThumbnail(m_library->GetLowResThumbnailPath(*pid), requestedSize);
  }
  // Without a wanted size the ready-made pixmap is shared; otherwise the placeholder image is
  // scaled for this request.
  if (image.isNull())
    return Wanted(requestedSize) ? QPixmap::fromImage(Fit(m_placeholderImage, requestedSize)) : m_placeholderPixmap;
  return QPixmap::fromImage(Fit(std::move(image), requestedSize));
}
