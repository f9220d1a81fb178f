/*
 * Turns what the camera holds about one picture into what the library import needs. The
 * constructor reads and parses the metadata text; the identity comes from the parsed object, while
 * the placeholder parses the raw text again with the library's own parser. Placeholders fill the
 * records' picture handles, which sorting dereferences and the story facts count, so they have to
 * be made first. Camera and parse errors are logged or absorbed here, so one unreadable picture
 * does not end the import.
 */
#include "pcapp/camera/import_record.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>

#include "lfe/lfp/lfp_metadata_parser.h"
#include "pcapp/camera/camera.h"
#include "pcapp/library/import_directory_worker.h"
#include "util/log.h"

namespace CameraImport {

namespace {

constexpr std::size_t kPreviewSide = 128;
constexpr std::size_t kPreviewRowBytes = 2 * kPreviewSide;
constexpr std::size_t kPreviewBytes = kPreviewRowBytes * kPreviewSide;

int Clamp8(int value) { return std::clamp(value, 0, 255); }

// Plain ranges keep the test independent of the locale and refuse bytes above 0x7F, so a two-byte
// UTF-8 letter becomes two underscores.
bool IsLocalNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

ImportRecord::ImportRecord(const PictureEntry& pictureEntry, const std::shared_ptr<Camera>& camera)
    : entry(pictureEntry) {
  try {
    const std::vector<std::uint8_t> bytes = camera->ReadPictureFile(entry, kPictureTxt, nullptr, nullptr);
    metadataText.assign(bytes.begin(), bytes.end());
  } catch (const CameraError& e) {
    KLOG_ERROR(kAppLogModule, "Error reading metadata for %d/%d: %s", static_cast<int>(entry.identity.directoryNumber),
               static_cast<int>(entry.identity.fileNumber), e.what());
    // Remembered apart from the text, because a file that was read but is empty leaves the same
    // empty text and does not block deletion.
    metadataReadFailed = true;
    return;
  }
  if (metadataText.empty()) return;
  try {
    metadata = json::ParseObject(metadataText);
  } catch (const json::Exception&) {
    // The text is still stored with the picture as the camera wrote it.
  }
}

std::string ImportRecord::UniqueId() const {
  try {
    // A missing member and a value of the wrong type both raise, so a number stored here falls
    // through to the derivation array without a log line.
    return json::AsString(json::Member(json::Member(metadata, "image"), "uniqueIdQuick"));
  } catch (const json::Exception&) {
  }
  try {
    const json::Value& derivations =
        json::Member(json::Member(json::Member(metadata, "master"), "picture"), "derivationArray");
    return json::AsString(json::Item(derivations, 0));
  } catch (const json::Exception& e) {
    KLOG_ERROR(kAppLogModule, "Error reading unique id for %d/%d: %s", static_cast<int>(entry.identity.directoryNumber),
               static_cast<int>(entry.identity.fileNumber), e.what());
  }
  return {};
}

bool ImportRecord::MayBeDeletedFromCamera() const {
  return imported && !metadataReadFailed && entry.Value(kPictureRaw) != 0;
}

bool ImportRecordLess(const ImportRecord& a, const ImportRecord& b) {
  const bool aStarred = a.entry.Value(kPictureStarred) != 0;
  const bool bStarred = b.entry.Value(kPictureStarred) != 0;
  // A starred picture with id 9 sorts before an unstarred one with id 3; ids count only between
  // equals.
  if (aStarred != bStarred) return aStarred;
  return a.picture->GetPid() < b.picture->GetPid();
}

QImage YuvPreviewToImage(std::span<const std::uint8_t> bytes) {
  // The loops below rely on this check alone for their bounds: their last index is 127 * 256 + 255
  // = 32,767.
  if (bytes.size() != kPreviewBytes) return QImage();
  QImage image(static_cast<int>(kPreviewSide), static_cast<int>(kPreviewSide), QImage::Format_RGB32);
  for (std::size_t i = 0; i < kPreviewSide; ++i) {
    const std::uint8_t* row = bytes.data() + i * kPreviewRowBytes;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(i)));
    for (std::size_t j = 0; j < kPreviewSide; ++j) {
      const int y = row[2 * j];
      // Two neighbouring pixels share one U and one V: pixel 5 takes its Y from byte 10, U from
      // byte 9 and V from byte 11.
      const int u0 = row[4 * (j / 2) + 1];
      const int v0 = row[4 * (j / 2) + 3];
      // Float products cut toward zero; the rest is integer arithmetic.
      const int u = static_cast<int>(static_cast<float>(u0 - 128) * 0.1f);
      // The result lies in -12..12: 255 gives 12.7, cut to 12, and 0 gives -12.8, cut to -12.
      const int v = static_cast<int>(static_cast<float>(v0 - 128) * 0.1f);
      const int c = 298 * (y - 16);
      // Adding 128 rounds before the division by 256. Y 235 without colour gives (65262 + 128) >>
      // 8 = 255; Y 0 gives -19, which the clamp lifts to 0.
      const int r = Clamp8((c + 408 * v + 128) >> 8);
      const int g = Clamp8((c - 100 * u - 210 * v + 128) >> 8);
      const int b = Clamp8((c + 519 * u + 128) >> 8);
      out[j] = qRgb(r, g, b);
    }
  }
  return image;
}

std::string LocalPictureFileName(const PictureEntry& entry) {
  std::string name = PictureFileName(entry, kPictureRaw);
  // The extension goes before the replacement, which would otherwise turn its dot into an
  // underscore.
  name.resize(name.size() - 4);  // ".RAW"
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !IsLocalNameCharacter(c); }, '_');
  return name + ".lfp";
}

PictureHandle NewPlaceholder(const ImportRecord& record, Event* story, const std::string& url,
                             const QDateTime& importTime) {
  const PictureEntry& entry = record.entry;
  LfpMetadataParser parser;
  try {
    const char* text = record.metadataText.data();
    parser.ParseBuffer(text, text + record.metadataText.size());
  } catch (const std::exception&) {
    KLOG_ERROR(kAppLogModule, "Error parsing metadata for %d/%d", static_cast<int>(entry.identity.directoryNumber),
               static_cast<int>(entry.identity.fileNumber));
  }
  // Parsing comes first because the constructor takes the parser's turns; after a refused text the
  // placeholder is still made.
  PictureHandle handle(new Picture(story, url, entry.Value(kPictureStarred) != 0, parser.turns));
  SetImportedMetadata(*handle, importTime, parser);
  handle->SetProcessing(true);
  return handle;
}

StoryFacts CollectStoryFacts(const std::vector<ImportRecord>& records) {
  StoryFacts facts;
  for (const ImportRecord& record : records) {
    if (!record.picture) continue;
    ++facts.pictures;
    if (record.picture->IsStarred()) ++facts.starred;
    const QDateTime taken = record.picture->GetDate();
    // A picture without a valid date has already been counted above; it just adds nothing to the
    // range of days.
    if (!taken.isValid()) continue;
    const QDate day = taken.date();
    if (!facts.first.isValid()) {
      // The first valid day seeds both ends, which keeps the invalid default date out of the
      // comparisons below.
      facts.first = facts.last = day;
    } else {
      facts.first = std::min(facts.first, day);
      facts.last = std::max(facts.last, day);
    }
  }
  return facts;
}

QString StoryTitle(const StoryFacts& facts) {
  if (!facts.first.isValid()) return {};
  // Context and source text together are the key of the translation, so changing either one loses
  // the translated words.
  QString title = QCoreApplication::translate("CameraThread", "Pictures from ") + facts.first.toString("MM.dd");
  if (facts.last != facts.first) title += " - " + facts.last.toString("MM.dd");
  return title;
}

}  // namespace CameraImport
