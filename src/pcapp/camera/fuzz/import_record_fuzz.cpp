// Feeds bytes to what an import makes of a camera's files. As the preview:
// the bytes as they come, and cut or repeated to the preview's 32,768 bytes.
// As the metadata text that a fake camera answers for two pictures, one of
// them starred: the import identity, the placeholders, and the story's title
// and stars facts. Each ends in an answer (a null image, an empty identity
// or title), never a crash.

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pcapp/camera/camera.h"
#include "pcapp/camera/fuzz/fuzz_camera.h"
#include "pcapp/camera/import_record.h"
#include "util/log.h"

namespace {

constexpr std::size_t kPreviewBytes = 32768;

// Answers every picture's metadata text with the input; no other command
// reaches it.
class MetadataCamera : public FuzzCamera {
 public:
  MetadataCamera(const std::uint8_t* data, std::size_t size) : m_text(data, data + size) {}

  void Transfer(const CommandBlock&, Direction, std::uint32_t&, std::uint8_t*) override { std::abort(); }

  std::vector<std::uint8_t> ReadPictureFile(const PictureEntry&, int fileType, ProgressCallback, void*) override {
    if (fileType != kPictureTxt) std::abort();
    return m_text;
  }

 private:
  std::vector<std::uint8_t> m_text;
};

void CheckPreview(const QImage& image, std::size_t size) {
  if (size != kPreviewBytes) {
    if (!image.isNull()) std::abort();
    return;
  }
  if (image.width() != 128 || image.height() != 128) std::abort();
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(row[x]) != 255) std::abort();
    }
  }
}

PictureEntry Entry(std::uint32_t fileNumber, bool starred) {
  PictureEntry entry;
  entry.identity.directoryNumber = 100;
  entry.identity.fileNumber = fileNumber;
  entry.values[kPictureRaw - 1] = 1;
  entry.values[kPictureTxt - 1] = 1;
  entry.values[kPictureStarred - 1] = starred ? 1 : 0;
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The title's words go through the translator of the application object.
  static QCoreApplication application(*argc, *argv);
  // The errors of unreadable texts would only slow the fuzzing down.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckPreview(CameraImport::YuvPreviewToImage({data, size}), size);
  if (size > 0) {
    std::vector<std::uint8_t> preview(kPreviewBytes);
    for (std::size_t i = 0; i < preview.size(); ++i) preview[i] = data[i % size];
    CheckPreview(CameraImport::YuvPreviewToImage(preview), preview.size());
  }

  const auto camera = std::make_shared<MetadataCamera>(data, size);
  std::vector<CameraImport::ImportRecord> records;
  records.emplace_back(Entry(1, false), camera);
  records.emplace_back(Entry(2, true), camera);
  const QDateTime importTime(QDate(2013, 3, 9), QTime(17, 0), Qt::UTC);
  for (CameraImport::ImportRecord& record : records) {
    const std::string id = record.UniqueId();
    if (record.metadataText.size() != size) std::abort();
    (void)id;
    record.picture = CameraImport::NewPlaceholder(record, nullptr, "image://camera/0", importTime);
    if (!record.picture || record.picture->IsStarred() != (record.entry.Value(kPictureStarred) != 0)) std::abort();
  }
  const CameraImport::StoryFacts facts = CameraImport::CollectStoryFacts(records);
  if (facts.pictures != 2 || facts.starred != 1) std::abort();
  if (facts.first.isValid() != facts.last.isValid() || (facts.first.isValid() && facts.last < facts.first)) {
    std::abort();
  }
  const QString title = CameraImport::StoryTitle(facts);
  if (title.isEmpty() != !facts.first.isValid()) std::abort();
  if (!title.isEmpty() && !title.startsWith(QStringLiteral("Pictures from "))) std::abort();
  return 0;
}
