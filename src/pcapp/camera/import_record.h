#pragma once

// One camera picture during an import from the camera, and what the import
// makes of the camera's files for it: the preview as an image, the name of
// the picture's file in the library, and the title of the new story.
//
// The names live in CameraImport: the folder import of the library has an
// ImportRecord of its own.

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json/json.h"
#include "pcapp/camera/picture_index.h"
#include "pcapp/library/picture.h"

class Camera;

namespace CameraImport {

class ImportRecord {
 public:
  // Copies the entry and reads the picture's metadata text (TXT) whole,
  // without progress. A camera error is logged ("Error reading metadata
  // for %d/%d: %s") and leaves the text empty; a text that is no JSON object
  // leaves `metadata` empty.
  ImportRecord(const PictureEntry& entry, const std::shared_ptr<Camera>& camera);

  // The import identity: the text at "image"/"uniqueIdQuick" of the
  // metadata, else the first element of "master"/"picture"/"derivationArray"
  // when it is a text, else the empty text (logged). Never throws.
  std::string UniqueId() const;
  // A new handle on the record's picture; empty until it was prepared.
  PictureHandle GetPicture() const { return picture; }

  PictureEntry entry;
  PictureHandle picture;
  // The camera's preview, null until read (or when it could not be).
  QImage preview;
  json::Value metadata = json::Value::object();
  std::string metadataText;

  // What the delete step needs to know. The camera holds the only full
  // copy of a picture whose metadata could not be read or that had no RAW
  // file, so such a picture is never deleted from it; nor is one that was
  // neither stored nor recorded as deleted (after a cancel or a failure).
  bool metadataReadFailed = false;
  bool imported = false;
  bool MayBeDeletedFromCamera() const;
};

// The order in which pictures are stored: starred ones first, then by
// ascending picture id (given in the camera's order). Both records must
// have a picture.
bool ImportRecordLess(const ImportRecord& a, const ImportRecord& b);

// The camera's 128 x 128 preview (32,768 bytes: rows of 256 bytes, pixels
// packed Y0 U Y1 V) as opaque 0xFFRRGGBB pixels; a null image for any other
// size. The colour differences are scaled by 0.1 before the integer
// conversion, which leaves the preview nearly grey, as the camera's own
// viewer shows it.
QImage YuvPreviewToImage(std::span<const std::uint8_t> bytes);

// The file name of a stored picture in its group folder: the camera's RAW
// name with ".lfp" for its extension, every character of the stem outside
// [A-Za-z0-9_-] replaced by "_" (the prefix comes from the camera and must
// not name another folder).
std::string LocalPictureFileName(const PictureEntry& entry);

// The placeholder of a record whose preview is shown at `url`: a new
// picture of `story` (none when null) with the record's star and what its
// metadata text says of the capture, marked as still processing. A text
// the parser refuses is logged ("Error parsing metadata for %d/%d") and
// leaves the capture facts at their defaults.
PictureHandle NewPlaceholder(const ImportRecord& record, Event* story, const std::string& url,
                             const QDateTime& importTime);

// What the story's title and the stars notice are made of: the records that
// have a picture, how many of them are starred, and the first and last
// calendar day among their valid capture dates.
struct StoryFacts {
  int pictures = 0;
  int starred = 0;
  QDate first;
  QDate last;
};
StoryFacts CollectStoryFacts(const std::vector<ImportRecord>& records);

// "Pictures from MM.dd", with " - MM.dd" of the last day when it differs;
// the empty text without a valid date.
QString StoryTitle(const StoryFacts& facts);

}  // namespace CameraImport
