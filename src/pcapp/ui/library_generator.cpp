#include "pcapp/ui/library_generator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"

namespace fs = std::filesystem;

namespace LibraryGenerator {
namespace {

constexpr int kDistinct = 8;
constexpr int kSide = 300;

// Smooth shading, edges and a fine texture with a little noise: what makes a
// photograph's JPEG as dear to decode as it is (a flat colour costs nothing).
QImage Photograph(int seed) {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (int y = 0; y < kSide; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28) - 8;
      const double ring = std::sin((x - 150) * (x - 150 + seed * 7) * 0.0009 + (y - 120) * (y - 120) * 0.0011);
      const bool edge = ((x / (20 + seed)) + (y / (30 + seed))) % 3 == 0;
      const int r = std::clamp(static_cast<int>(60 + x * 0.5 + 40 * ring) + grain + (edge ? 50 : 0), 0, 255);
      const int g = std::clamp(static_cast<int>(80 + y * 0.4 + 30 * ring) + grain, 0, 255);
      const int b = std::clamp(static_cast<int>(120 + 20 * seed - 35 * ring) + grain - (edge ? 40 : 0), 0, 255);
      line[x] = qRgb(r, g, b);
    }
  }
  return image;
}

bool WriteJpeg(const QImage& image, const fs::path& path) {
  QImageWriter writer(QString::fromStdString(path.string()), "jpg");
  writer.setQuality(100);
  return writer.write(image);
}

bool Link(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  fs::remove(to, error);
  fs::create_hard_link(from, to, error);
  if (!error) return true;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

Event* StoryAt(const Library& library, int row) {
  return qobject_cast<Event*>(library.data(library.index(row), 43 /* objectPtr */).value<QObject*>());
}

int Loaded(const Library& library) {
  int count = 0;
  for (int s = 0; s < library.rowCount(); ++s)
    if (Event* story = StoryAt(library, s)) count += story->rowCount();
  return count;
}

}  // namespace

bool Make(const fs::path& root, int pictures, const std::string& sourceDir, const std::string& python) {
  std::error_code error;
  fs::create_directories(root / "images", error);
  fs::create_directories(root / "thumbs", error);
  const std::string command = python + " " + sourceDir + "/bench/make_library.py " + sourceDir +
                              "/src/pcapp/library/sql/library.sql " + (root / "library.db").string() + " " +
                              std::to_string(pictures);
  if (std::system(command.c_str()) != 0) return false;

  const fs::path originals = root / "generator";
  fs::create_directories(originals, error);
  for (int i = 0; i < kDistinct; ++i)
    if (!WriteJpeg(Photograph(i), originals / ("thumb" + std::to_string(i) + ".jpg"))) return false;
  std::ofstream(originals / "stack") << "stack";

  auto library = std::make_unique<Library>(root, [](const fs::path&) { return PictureMetadataReading{}; });
  QElapsedTimer timer;
  timer.start();
  while (Loaded(*library) < pictures) {
    if (timer.elapsed() > 120000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  int n = 0;
  for (int s = 0; s < library->rowCount(); ++s) {
    Event* story = StoryAt(*library, s);
    for (int i = 0; i < story->rowCount(); ++i, ++n) {
      const PictureHandle picture = story->GetPictureAt(i);
      if (!picture) return false;
      if (!Link(originals / ("thumb" + std::to_string(n % kDistinct) + ".jpg"), picture->GetThumbnailPath()) ||
          !Link(originals / "stack", picture->GetCurrentStackPath()))
        return false;
    }
  }
  return true;
}

}  // namespace LibraryGenerator
