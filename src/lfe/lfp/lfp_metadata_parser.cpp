/*
 * Turns one metadata JSON text into plain fields. Parse resets the fields, keeps the parsed
 * document in root, lets the Read methods look up their values there and then empties root again.
 * The lookups go through small helpers that answer a missing or mistyped value with null, and a
 * reader that gets null leaves its field at the reset value. The helpers return pointers into
 * root, so root must not change while a reader runs.
 */
#include "lfe/lfp/lfp_metadata_parser.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "lfe/lfp/json_numbers.h"

namespace {

// The value at a path of member names, or null when a member is missing or
// a step is no object.
const json::Value* At(const json::Value& root, std::initializer_list<std::string_view> path) {
  // An empty path gives the root itself, and the result points into the caller's document rather
  // than to a copy.
  const json::Value* value = &root;
  for (const std::string_view name : path) {
    value = json::Find(*value, name);
    if (value == nullptr) return nullptr;
  }
  return value;
}

// The frame metadata of the current layout:
// master.picture.frameArray[0].frame.metadata.
const json::Value* FrameMetadata(const json::Value& root) {
  const json::Value* frames = At(root, {"master", "picture", "frameArray"});
  // The empty check has to come before the index below, since an empty array has no first element
  // to refer to.
  if (frames == nullptr || !frames->is_array() || frames->empty()) return nullptr;
  return At((*frames)[0], {"frame", "metadata"});
}

// A null base is accepted and gives null, so callers can pass the result of FrameMetadata straight
// in without testing it first.
const json::Value* NumberAt(const json::Value* base, std::initializer_list<std::string_view> path) {
  const json::Value* value = base ? At(*base, path) : nullptr;
  return value && value->is_number() ? value : nullptr;
}

const std::string* StringAt(const json::Value* base, std::initializer_list<std::string_view> path) {
  const json::Value* value = base ? At(*base, path) : nullptr;
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

int OrientationToTurns(int orientation) {
  switch (orientation) {
    case 3:
      return 2;
    case 6:
      return 3;
    case 8:
      return 1;
    default:
      return 0;
  }
}

LfpMetadataParser::LfpMetadataParser() : root(json::Value::object()) {}

LfpMetadataParser::~LfpMetadataParser() = default;

// One parser serves many pictures, so a field added to the class has to be put back here too;
// otherwise a picture without that value would show the one of the picture before it.
void LfpMetadataParser::Reset() {
  root = json::Value::object();
  turns = 0;
  captureTime = QDateTime();
  iso = 0;
  fNumber = 0;
  exposureDuration = 0;
  starred = false;
  focalLength = 0;
  creativeMode = false;
  manualIsoMode = false;
  manualExposureMode = false;
  ndFilter = false;
  overscan = 0;
}

// The reset comes before the parsing, so when ParseObject throws, the assignment to root does not
// happen and the fields and the document are already at their reset values.
void LfpMetadataParser::Parse(const std::string& text) {
  Reset();
  root = json::ParseObject(text);
  ReadTurns();
  ReadCaptureTime();
  ReadIso();
  ReadFNumber();
  ReadExposureDuration();
  ReadStarred();
  ReadFocalLength();
  ReadModes();
  ReadNdFilter();
  ReadOverscan();
  // Emptied last, because the readers above look their values up in it.
  root = json::Value::object();
}

void LfpMetadataParser::ParseBuffer(const char* begin, const char* end) {
  // A null begin, an empty range or a reversed one becomes an empty text, which Parse then rejects
  // with json::Exception like other text that is no object.
  Parse(begin != nullptr && end > begin ? std::string(begin, end) : std::string());
}

// An orientation number at the top of the document wins over the one in the frame metadata; one of
// another type counts as missing and falls through to the frame. Fractions are cut off, so 6.7 is
// read as code 6 and gives 3 turns. Without a number in either place code 1 is used, which gives 0
// turns.
void LfpMetadataParser::ReadTurns() {
  const json::Value* orientation = NumberAt(&root, {"image", "orientation"});
  if (orientation == nullptr) orientation = NumberAt(FrameMetadata(root), {"image", "orientation"});
  const int code = orientation ? LFEIO::TruncateToInt(json::AsNumber(*orientation)) : 1;
  turns = OrientationToTurns(code);
}

void LfpMetadataParser::ReadCaptureTime() {
  if (const std::string* text = StringAt(FrameMetadata(root), {"devices", "clock", "zuluTime"})) {
    // A text ending in "Z" is read as UTC and one without an offset as local time; toLocalTime
    // changes the representation, not the instant. A text that is no ISO date gives an invalid
    // time, the same as an unknown one.
    captureTime = QDateTime::fromString(QString::fromStdString(*text), Qt::ISODate).toLocalTime();
  }
}

void LfpMetadataParser::ReadIso() {
  if (const json::Value* value = NumberAt(FrameMetadata(root), {"devices", "sensor", "iso"})) {
    iso = LFEIO::TruncateToInt(json::AsNumber(*value));
  }
}

void LfpMetadataParser::ReadFNumber() {
  if (const json::Value* value = NumberAt(FrameMetadata(root), {"devices", "lens", "fNumber"})) {
    fNumber = json::AsNumber(*value);
  }
}

void LfpMetadataParser::ReadExposureDuration() {
  if (const json::Value* value = NumberAt(FrameMetadata(root), {"devices", "shutter", "frameExposureDuration"})) {
    exposureDuration = json::AsNumber(*value);
  }
}

void LfpMetadataParser::ReadStarred() {
  const json::Value* views = At(root, {"master", "picture", "viewArray"});
  if (views == nullptr || !views->is_array()) return;
  // Every stars element counts, the last one winning; the first element of
  // the wrong shape ends the walk.
  for (const json::Value& item : *views) {
    const json::Value* type = json::Find(item, "type");
    if (type == nullptr || !type->is_string()) return;
    // An element of another type is skipped instead of ending the walk, so the stars may stand
    // anywhere in the array.
    if (type->get_ref<const std::string&>() != "com.kelvo.stars") continue;
    const json::Value* flag = At(item, {"vendorContent", "starred"});
    if (flag == nullptr || !flag->is_boolean()) return;
    starred = flag->get<bool>();
  }
}

void LfpMetadataParser::ReadFocalLength() {
  const json::Value* metadata = FrameMetadata(root);
  const json::Value* width = NumberAt(metadata, {"image", "width"});
  const json::Value* height = NumberAt(metadata, {"image", "height"});
  const json::Value* pitch = NumberAt(metadata, {"devices", "sensor", "pixelPitch"});
  const json::Value* focal = NumberAt(metadata, {"devices", "lens", "focalLength"});
  // The result needs the four numbers together; with one missing the field stays 0.
  if (!width || !height || !pitch || !focal) return;
  // Single precision throughout; 43.266617 mm is the diagonal of a 36 x 24 mm frame.
  const float w = LFEIO::ToNearestFloat(json::AsNumber(*width));
  const float h = LFEIO::ToNearestFloat(json::AsNumber(*height));
  // Pitch and focal length are scaled by 1000 to millimetres while still in double precision, and
  // rounded to float once afterwards.
  const float p = LFEIO::ToNearestFloat(json::AsNumber(*pitch) * 1000.0);
  const float f = LFEIO::ToNearestFloat(json::AsNumber(*focal) * 1000.0);
  // The frame diagonal is divided by the sensor's, then multiplied by the focal length. For 3280 x
  // 3280 pixels of 0.0014 mm the sensor diagonal is about 6.49 mm, the factor about 6.66, and a
  // 6.4 mm lens gives about 42.6 mm.
  focalLength = 43.266617f / (std::sqrt(h * h + w * w) * p) * f;
}

void LfpMetadataParser::ReadModes() {
  const json::Value* metadata = FrameMetadata(root);
  // The comparisons in this method are exact and case-sensitive: "tap" sets the flag, while "TAP"
  // leaves it false.
  if (const std::string* creative = StringAt(metadata, {"modes", "creative"})) creativeMode = *creative == "tap";
  if (const std::string* exposure = StringAt(metadata, {"modes", "exposureDurationMode"})) {
    manualExposureMode = *exposure == "manual";
  }
  if (const std::string* isoMode = StringAt(metadata, {"modes", "isoMode"})) manualIsoMode = *isoMode == "manual";
}

void LfpMetadataParser::ReadNdFilter() {
  const json::Value* metadata = FrameMetadata(root);
  const json::Value* value = metadata ? At(*metadata, {"modes", "ndFilterSpec"}) : nullptr;
  // A number does not count as a flag, so a value of 1 leaves the field false.
  if (value && value->is_boolean()) ndFilter = value->get<bool>();
}

void LfpMetadataParser::ReadOverscan() {
  if (const json::Value* value = NumberAt(FrameMetadata(root), {"modes", "overscan"})) {
    overscan = LFEIO::ToNearestFloat(json::AsNumber(*value));
  }
}
