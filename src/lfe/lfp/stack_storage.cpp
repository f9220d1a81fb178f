/*
 * Builds and searches the JSON that surrounds a stack's images, and fits decoded frames to the
 * display size. A save builds its entry apart from the container and attaches it last; a load
 * finds the entry, then checks its size before decoding. Required members are read strictly and
 * raise json::Exception, while the defaulting reads turn a bad member into an empty value.
 */
#include "lfe/lfp/stack_storage.h"

#include "lfe/foundation/version.h"
#include "lfe/lfp/json_numbers.h"
#include "lfe/lfp/lfp_error.h"

namespace LFEIO::StackStorage {

json::Value NewAccelerationEntry(std::string_view type) {
  json::Value entry = json::Value::object();
  entry["type"] = std::string(type);
  entry["generator"] = LFE::GetEngineVersionString();
  return entry;
}

json::Value DisplayParameters(int width, int height) {
  json::Value value = json::Value::object();
  value["width"] = width;
  value["height"] = height;
  json::Value dimensions = json::Value::object();
  dimensions["mode"] = "fixedToValue";
  dimensions["value"] = std::move(value);
  json::Value parameters = json::Value::object();
  parameters["displayDimensions"] = std::move(dimensions);
  return parameters;
}

void AppendAccelerationEntry(Lfp& lfp, json::Value entry) {
  if (!lfp.ReadMaster()) throw LfpError();
  json::Value& picture = json::EditMember(*lfp.Master(), "picture");
  if (!picture.is_object()) picture = json::Value::object();
  json::Value array = json::Value::array();
  // Entries already there are kept, duplicates of the same type included.
  if (const json::Value* existing = json::Find(picture, "accelerationArray"); existing && existing->is_array()) {
    array = *existing;
  }
  array.push_back(std::move(entry));
  picture["accelerationArray"] = std::move(array);
}

// The order in the file decides, not the order of `types`. The result points into `master`, so it
// is valid only while that stays unchanged.
const json::Value* FindAccelerationEntry(const json::Value& master, std::initializer_list<std::string_view> types) {
  const json::Value& picture = json::AsObject(json::Member(master, "picture"));
  for (const json::Value& element : json::AsArray(json::Member(picture, "accelerationArray"))) {
    const json::Value& type = json::Member(element, "type");
    if (!type.is_string()) continue;
    const std::string& name = type.get_ref<const std::string&>();
    if (std::find(types.begin(), types.end(), name) != types.end()) return &element;
  }
  return nullptr;
}

bool ReadDisplaySize(const json::Value& vendorContent, int& width, int& height) {
  const json::Value& value = json::Member(
      json::Member(json::Member(vendorContent, "displayParameters"), "displayDimensions"), "value");
  const double w = json::AsNumber(json::Member(value, "width"));
  const double h = json::AsNumber(json::Member(value, "height"));
  // Compared before truncation, so NaN and values far outside fail too.
  auto fits = [](double side) { return side >= 1.0 && side < kMaxDisplaySide + 1.0; };
  if (!fits(w) || !fits(h)) return false;
  width = TruncateToInt(w);
  height = TruncateToInt(h);
  return true;
}

std::string StringOr(const json::Value& object, std::string_view name) {
  const json::Value* member = json::Find(object, name);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

double NumberOr(const json::Value& object, std::string_view name) {
  const json::Value* member = json::Find(object, name);
  return member && member->is_number() ? json::AsNumber(*member) : 0.0;
}

const json::Value& ObjectOr(const json::Value& object, std::string_view name) {
  // Static because a reference to it is returned and must outlive the call.
  static const json::Value kEmpty = json::Value::object();
  const json::Value* member = json::Find(object, name);
  return member && member->is_object() ? *member : kEmpty;
}

bool FitFrame(QImage& frame, int width, int height) {
  if (frame.width() == width && frame.height() == height) return true;
  // A 33 x 17 display accepts 34 x 18, but not 33 x 18: both odd sides must be padded.
  const int paddedWidth = width + width % 2;
  const int paddedHeight = height + height % 2;
  if (frame.width() != paddedWidth || frame.height() != paddedHeight) return false;
  // The crop is a new image with its own cache key, so keys must be recorded after this call, as
  // the block read does.
  frame = frame.copy(0, 0, width, height);
  return true;
}

}  // namespace LFEIO::StackStorage
