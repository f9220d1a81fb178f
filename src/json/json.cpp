/*
 * Checks types and bounds before it touches nlohmann's values, so that callers meet this layer's
 * Exception and its texts. Parsing counts the nesting first, then runs the library's parser and
 * translates what that throws. The access functions hand back references or pointers into the
 * caller's document, not copies, so they last only as long as the document does and its containers
 * are not changed.
 */
#include "json/json.h"

#include <algorithm>
#include <string>

namespace json {

Exception::~Exception() = default;

namespace {

constexpr char kBadCast[] = "Bad cast";

// The deepest nesting of arrays and objects in the text, counted outside
// strings; stops early once past the limit. Cheap next to the parse itself.
bool NestingWithinLimit(std::string_view text, int maxDepth) {
  // A stray closing bracket takes this below zero, which does no harm: the parser stops at that
  // bracket.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string. In \\" the second
        // backslash is skipped and the quote does end it.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Value Parse(std::string_view text, int maxDepth) {
  // A caller can lower the limit but not raise it: 1000 still means 512. The scan comes before the
  // parse, so a text nested too deeply never builds a value.
  if (!NestingWithinLimit(text, std::min(maxDepth, kMaxDepth))) throw Exception("JSON nested too deeply");
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw Exception(e.what());
  }
}

Value ParseObject(std::string_view text) {
  Value value = Parse(text);
  if (!value.is_object()) throw Exception(kBadCast);
  return value;
}

// An indent of -1 puts everything on one line and `false` leaves non-ASCII characters unescaped.
// Without the replace handler, dump would throw on invalid UTF-8.
std::string Write(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

const Value& Member(const Value& object, std::string_view name) {
  if (!object.is_object()) throw Exception(kBadCast);
  const auto it = object.find(name);
  if (it == object.end()) throw Exception("Object member not found: " + std::string(name));
  return *it;
}

const Value& Item(const Value& array, std::size_t index) {
  if (!array.is_array()) throw Exception(kBadCast);
  if (index >= array.size()) throw Exception("Array out of bounds");
  // The const operator[] does no bounds check of its own, so the test above must come first.
  return array[index];
}

double AsNumber(const Value& value) {
  if (value.is_number_float()) return value.get_ref<const Value::number_float_t&>();
  // Must come before the integer test, which is true for unsigned values too and would read
  // 18446744073709551615 through the signed type. Integers beyond 2^53 may be rounded.
  if (value.is_number_unsigned()) return static_cast<double>(value.get_ref<const Value::number_unsigned_t&>());
  if (value.is_number_integer()) return static_cast<double>(value.get_ref<const Value::number_integer_t&>());
  throw Exception(kBadCast);
}

const std::string& AsString(const Value& value) {
  if (!value.is_string()) throw Exception(kBadCast);
  return value.get_ref<const std::string&>();
}

bool AsBool(const Value& value) {
  if (!value.is_boolean()) throw Exception(kBadCast);
  return value.get_ref<const Value::boolean_t&>();
}

const Value& AsArray(const Value& value) {
  if (!value.is_array()) throw Exception(kBadCast);
  return value;
}

const Value& AsObject(const Value& value) {
  if (!value.is_object()) throw Exception(kBadCast);
  return value;
}

const Value* Find(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Value& EditMember(Value& object, std::string_view name) {
  if (object.is_null()) object = Value::object();
  if (!object.is_object()) throw Exception(kBadCast);
  const auto it = object.find(name);
  if (it != object.end()) return *it;
  // Appends a null member. ordered_json keeps members in a vector, so this can move the others:
  // references to members taken earlier must not be used afterwards.
  return object[std::string(name)];
}

Value& EditItem(Value& array, std::size_t index) {
  if (array.is_null()) array = Value::array();
  if (!array.is_array()) throw Exception(kBadCast);
  while (array.size() <= index) array.push_back(nullptr);
  // Growing can move the items as well, so take references again after an index beyond the old
  // end.
  return array[index];
}

void RemoveMember(Value& object, std::string_view name) {
  if (!object.is_object()) throw Exception(kBadCast);
  const auto it = object.find(name);
  if (it != object.end()) object.erase(it);
}

}  // namespace json
