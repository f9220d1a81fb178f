#pragma once

// The JSON documents of picture files, web replies and settings texts:
// nlohmann's ordered_json with a few access functions that keep its
// exceptions inside. Objects keep their members in insertion order and a
// member set for the first time is added at the end. Reading access raises
// json::Exception ("Object member not found: " and the name, "Bad cast");
// editing access creates what is missing. Numbers are read as doubles.
// nlohmann's own members stay usable for what cannot throw (is_object,
// contains, size, iteration, assignment of values).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json_fwd.h"

namespace json {

// Every failure of this layer: syntax errors, missing members, wrong types.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~Exception() override;
};

// Containers nested deeper than this make a text invalid: copying and
// writing a document recurse once per level.
inline constexpr int kMaxDepth = 512;

// Parses a whole JSON text (any value at the top). Syntax errors, invalid
// UTF-8, trailing bytes and nesting deeper than `maxDepth` (at most
// kMaxDepth) raise Exception.
Value Parse(std::string_view text, int maxDepth = kMaxDepth);
// Like Parse, and the value must be an object ("Bad cast" otherwise).
Value ParseObject(std::string_view text);
// The compact text of a value. Never fails: bytes that are not UTF-8 inside
// strings (only code can put them there) are written as U+FFFD.
std::string Write(const Value& value);

// Reading access. Member: `object` must be an object ("Bad cast") holding
// `name` ("Object member not found: name"). Item: `array` must be an array
// ("Bad cast") with more than `index` items ("Array out of bounds").
const Value& Member(const Value& object, std::string_view name);
const Value& Item(const Value& array, std::size_t index);
// The value as a number (integers included), string, boolean, array or
// object; "Bad cast" for any other type.
double AsNumber(const Value& value);
const std::string& AsString(const Value& value);
bool AsBool(const Value& value);
const Value& AsArray(const Value& value);
const Value& AsObject(const Value& value);
// The member, or null when `object` is no object or lacks it. Never throws.
const Value* Find(const Value& object, std::string_view name);

// Editing access. A null value first becomes an empty object (array); a
// missing member is added at the end as null; an array too short grows with
// nulls. Any other type raises "Bad cast" and changes nothing.
Value& EditMember(Value& object, std::string_view name);
Value& EditItem(Value& array, std::size_t index);
// Removes the member if there is one; "Bad cast" when `object` is no object.
void RemoveMember(Value& object, std::string_view name);

}  // namespace json
