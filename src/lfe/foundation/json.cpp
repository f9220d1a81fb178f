/*
 * Wraps a JSON tree in typed getters and setters. A getter hands its path and a type name to
 * GetItem, which splits the path at commas, looks up each alternative, checks the kind of value
 * and logs the attempt; the getter then converts the value, or throws or falls back depending on
 * the required flag. Array getters share ListFrom and a small converter per element type. Setters
 * build a value and pass it to SetMember, which puts it in the root object. A wrapper either owns
 * its tree or borrows a node of another one, which must then outlive it.
 */
#include "lfe/foundation/json.h"

#include <cstring>

#include "lfe/foundation/base64.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/json_parser.h"
#include "lfe/foundation/json_value.h"
#include "lfe/foundation/json_writer.h"
#include "lfe/foundation/messages.h"

namespace LFE {

using namespace JsonLib;

namespace {

// Kinds of value a lookup can ask for, coarser than the type names. All the array names share
// Array, so a found "int_array" item is only known to be an array; its elements are checked later,
// during conversion.
enum class Accepted { Integer, Number, String, Bool, Array, Unknown };

// The names must match the literals the getters pass to GetItem. A name missing from the table
// yields Unknown, which makes every lookup with it fail, whatever the value is.
Accepted AcceptedFor(const std::string& typeName) {
  static const struct {
    const char* name;
    Accepted accepted;
  } kTypeNames[] = {
      {"int", Accepted::Integer},
      {"double", Accepted::Number},
      {"string", Accepted::String},
      {"binary_string", Accepted::String},
      {"bool", Accepted::Bool},
      {"string_array", Accepted::Array},
      {"object_array", Accepted::Array},
      {"short_array", Accepted::Array},
      {"int_array", Accepted::Array},
      {"double_array", Accepted::Array},
      {"int_point_array", Accepted::Array},
      {"short_2d_array", Accepted::Array},
      {"int_2d_array", Accepted::Array},
      {"double_2d_array", Accepted::Array},
  };
  for (const auto& entry : kTypeNames) {
    if (typeName == entry.name) return entry.accepted;
  }
  return Accepted::Unknown;
}

bool IsAccepted(Accepted accepted, const JsonValue* value) {
  switch (accepted) {
    case Accepted::Integer:
      return JsonValueIsInteger(value);
    case Accepted::Number:
      return JsonValueIsNumber(value);
    case Accepted::String:
      return JsonValueIsString(value);
    case Accepted::Bool:
      return JsonValueIsBool(value);
    case Accepted::Array:
      return JsonValueIsArray(value);
    case Accepted::Unknown:
      break;
  }
  return false;
}

// Converts every element of `array` into `out` with `convert`, which returns
// null for a good element or the message for a bad one; returns the first
// such message, or null.
template <typename T, typename Convert>
const char* ConvertElements(const JsonArray* array, std::vector<T>& out, Convert convert) {
  // On a bad element, out keeps the ones converted before it: for [1, 2, "x"] read as integers it
  // holds 1 and 2 when the message comes back. Callers therefore have to drop the list on a
  // non-null result.
  const std::uint32_t count = JsonArrayLength(array);
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    T element{};
    if (const char* bad = convert(static_cast<const JsonValue*>(JsonArrayGet(array, i)), element)) return bad;
    out.push_back(std::move(element));
  }
  return nullptr;
}

// The list behind a found array item, or no list (or the message thrown,
// when required) for a missing array or a bad element.
template <typename T, typename Convert>
std::optional<std::vector<T>> ListFrom(const KeyValueItem& item, bool required, const char* missing, Convert convert) {
  // A member of the wrong kind also arrives here as not found, so it gets the same message as a
  // missing one.
  if (!item.found) {
    if (required) Throw(missing);
    return std::nullopt;
  }
  std::vector<T> list;
  // One bad element discards the whole list, even when the array is optional. An empty array is no
  // failure and returns an empty vector, which callers can tell apart from nullopt.
  if (const char* bad = ConvertElements(JsonValueGetArray(static_cast<const JsonValue*>(item.value)), list, convert)) {
    if (required) Throw(bad);
    return std::nullopt;
  }
  return list;
}

// Builds a converter for one row, so that ConvertElements runs once over the rows and again inside
// each row. An inner message travels up unchanged through both levels. Row lengths are not
// compared, so [[1, 2], [3]] gives rows of two and one elements.
template <typename T, typename Convert>
auto RowsOf(const char* rowNotArray, Convert convertElement) {
  // Captured by value because the lambda outlives this call and its parameters.
  return [rowNotArray, convertElement](const JsonValue* row, std::vector<T>& out) -> const char* {
    if (!JsonValueIsArray(row)) return rowNotArray;
    return ConvertElements(JsonValueGetArray(row), out, convertElement);
  };
}

auto IntegersAs(const char* bad) {
  return [bad](const JsonValue* element, int& out) -> const char* {
    if (!JsonValueIsInteger(element)) return bad;
    out = JsonValueGetInteger(element);
    return nullptr;
  };
}

// Keeps the low 16 bits of an integer instead of rejecting values out of range: 70000 becomes 4464
// and -1 becomes 65535.
auto ShortsAs(const char* bad) {
  return [bad](const JsonValue* element, unsigned short& out) -> const char* {
    if (!JsonValueIsInteger(element)) return bad;
    out = static_cast<unsigned short>(JsonValueGetInteger(element) & 0xFFFF);
    return nullptr;
  };
}

// Frees a writer buffer on every way out.
struct BufferGuard {
  JsonBuffer buffer{};
  ~BufferGuard() { JsonBufferReserve(&buffer, 0); }
};

}  // namespace

// Parses the text and takes ownership of the resulting tree. Null text, a parse failure and a root
// that is not an object all throw, so a wrapper built this way has an object at its root.
Json::Json(const char* text) : m_ownsRoot(true) {
  if (text == nullptr) Throw(Msg::kParsingError0035);
  const std::size_t length = std::strlen(text);
  // The shortest object, {}, already takes two characters.
  if (length < 2) Throw(Msg::kParsingError0035);
  JsonValue* root = nullptr;
  if (JsonParseText(&root, text, length, nullptr, nullptr) != kJsonOK) Throw(Msg::kParsingError0035);
  if (!JsonValueIsObject(root)) {
    // The destructor does not run when a constructor throws, so the tree has to be released here.
    JsonValueRelease(root);
    Throw(Msg::kParsingError0036);
  }
  m_root = root;
}

// Borrows a node, such as a pointer from GetObjectArray. The destructor leaves it alone, and it is
// valid only as long as the tree it belongs to.
Json::Json(void* value) : m_root(static_cast<JsonValue*>(value)), m_ownsRoot(false) {}

Json::Json(JsonValue* root, bool ownsRoot) : m_root(root), m_ownsRoot(ownsRoot) {}

Json::~Json() {
  if (m_ownsRoot) JsonValueRelease(m_root);
}

// The copy has its own tree and can outlive this object. The caller must delete it. The separator
// and the lookup log are not carried over.
Json* Json::Clone() const { return new Json(JsonValueDeepCopy(m_root), true); }

// Affects later lookups through GetItem and HasKey. A comma would not work in getter paths,
// because GetItem splits at commas before the separator is applied.
void Json::SetSeparator(char separator) { m_separator = separator; }

// Tries every comma-separated alternative and does not stop at the first hit. With "a,b" where
// both match the type, b is returned, since later matches replace earlier ones. When none matches,
// the item for the first alternative is returned with found unset.
KeyValueItem Json::GetItem(const std::string& path, const std::string& typeName) {
  const JsonObject* root = JsonValueGetObject(static_cast<const JsonValue*>(m_root));
  const Accepted accepted = AcceptedFor(typeName);
  KeyValueItem result;
  bool first = true;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = path.find(',', begin);
    KeyValueItem item;
    item.key = path.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    item.type = typeName;
    item.more = true;
    // Blanks are not trimmed: " b" names a member starting with a blank.
    item.value = item.key.empty() ? nullptr : JsonFindPath(root, item.key.c_str(), m_separator);
    if (item.value == nullptr) {
      item.type = "Not found";
    } else if (accepted == Accepted::Unknown) {
      item.type = "Unknown type: " + typeName;
    } else {
      // A value of the wrong kind keeps the requested type name but stays unfound, so the log can
      // tell it from "Not found".
      item.found = IsAccepted(accepted, item.value);
    }
    m_lookups.push_back(item);
    if (first || item.found) result = item;
    first = false;
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  // Marks the end of this path's group in the log. The loop pushes at least one entry, even for an
  // empty path, so back() is valid.
  m_lookups.back().more = false;
  return result;
}

// A member that exists but is not an integer is treated like a missing one: it throws when
// required and otherwise gives the default. The other scalar getters follow the same rule.
int Json::GetInt(const std::string& path, bool required, int defaultValue) {
  const KeyValueItem item = GetItem(path, "int");
  if (item.found) return JsonValueGetInteger(item.value);
  if (required) Throw(Msg::kParsingError0038);
  return defaultValue;
}

double Json::GetDouble(const std::string& path, bool required, double defaultValue) {
  const KeyValueItem item = GetItem(path, "double");
  if (item.found) return JsonValueGetDouble(item.value);
  if (required) Throw(Msg::kParsingError0039);
  return defaultValue;
}

std::string Json::GetString(const std::string& path, bool required, const std::string& defaultValue) {
  const KeyValueItem item = GetItem(path, "string");
  if (item.found) return std::string(JsonValueText(item.value));
  if (required) Throw(Msg::kParsingError0040);
  return defaultValue;
}

bool Json::GetBool(const std::string& path, bool required, bool defaultValue) {
  const KeyValueItem item = GetItem(path, "bool");
  if (item.found) return JsonValueGetBool(item.value);
  if (required) Throw(Msg::kParsingError0041);
  return defaultValue;
}

std::optional<std::vector<std::string>> Json::GetStringArray(const std::string& path, bool required) {
  return ListFrom<std::string>(GetItem(path, "string_array"), required, Msg::kParsingError0047,
                               [](const JsonValue* element, std::string& out) -> const char* {
                                 if (!JsonValueIsString(element)) return Msg::kParsingError0048;
                                 out = JsonValueText(element);
                                 return nullptr;
                               });
}

std::optional<std::vector<unsigned char>> Json::GetBinary(const std::string& path, bool required) {
  const KeyValueItem item = GetItem(path, "binary_string");
  if (!item.found) {
    if (required) Throw(Msg::kParsingError0049);
    return std::nullopt;
  }
  const char* text = JsonValueText(item.value);
  // The buffer is sized from the text length with padding counted, then cut to the number of bytes
  // Decode reports.
  std::vector<unsigned char> bytes(Base64::PaddedBinaryLength(std::strlen(text)));
  std::size_t count = 0;
  Base64::Decode(text, bytes.data(), count);
  bytes.resize(count);
  return bytes;
}

// The pointers refer to nodes inside this tree and are not copies. They can be wrapped with the
// borrowing constructor, but must not be released or used after the tree is gone.
std::optional<std::vector<void*>> Json::GetObjectArray(const std::string& path, bool required) {
  return ListFrom<void*>(GetItem(path, "object_array"), required, Msg::kParsingError0050,
                         [](const JsonValue* element, void*& out) -> const char* {
                           if (!JsonValueIsObject(element)) return Msg::kParsingError0051;
                           out = const_cast<JsonValue*>(element);
                           return nullptr;
                         });
}

std::optional<std::vector<unsigned short>> Json::GetShortArray(const std::string& path, bool required) {
  return ListFrom<unsigned short>(GetItem(path, "short_array"), required, Msg::kParsingError0052,
                                  ShortsAs(Msg::kParsingError0053));
}

std::optional<std::vector<int>> Json::GetIntArray(const std::string& path, bool required) {
  return ListFrom<int>(GetItem(path, "int_array"), required, Msg::kParsingError0054,
                       IntegersAs(Msg::kParsingError0055));
}

std::optional<std::vector<double>> Json::GetDoubleArray(const std::string& path, bool required) {
  return ListFrom<double>(GetItem(path, "double_array"), required, Msg::kParsingError0056,
                          [](const JsonValue* element, double& out) -> const char* {
                            if (!JsonValueIsNumber(element)) return Msg::kParsingError0057;
                            out = JsonValueGetDouble(element);
                            return nullptr;
                          });
}

// Each element must be an object with integer x and y, so {"x": 3, "y": 4} becomes Point2I(3, 4).
// Other members are ignored.
std::optional<std::vector<Point2I>> Json::GetIntPointArray(const std::string& path, bool required) {
  return ListFrom<Point2I>(GetItem(path, "int_point_array"), required, Msg::kParsingError0058,
                           [](const JsonValue* element, Point2I& out) -> const char* {
                             const JsonObject* object = JsonValueGetObject(element);
                             if (object == nullptr) return Msg::kParsingError0059;
                             const JsonValue* x = JsonObjectGet(object, "x");
                             const JsonValue* y = JsonObjectGet(object, "y");
                             if (!JsonValueIsInteger(x) || !JsonValueIsInteger(y)) return Msg::kParsingError0060;
                             out = Point2I(JsonValueGetInteger(x), JsonValueGetInteger(y));
                             return nullptr;
                           });
}

std::optional<std::vector<std::vector<unsigned short>>> Json::GetShortArray2D(const std::string& path, bool required) {
  return ListFrom<std::vector<unsigned short>>(
      GetItem(path, "short_2d_array"), required, Msg::kParsingError0061,
      RowsOf<unsigned short>(Msg::kParsingError0062, ShortsAs(Msg::kParsingError0063)));
}

std::optional<std::vector<std::vector<int>>> Json::GetIntArray2D(const std::string& path, bool required) {
  return ListFrom<std::vector<int>>(GetItem(path, "int_2d_array"), required, Msg::kParsingError0064,
                                    RowsOf<int>(Msg::kParsingError0065, IntegersAs(Msg::kParsingError0066)));
}

std::optional<std::vector<std::vector<double>>> Json::GetDoubleArray2D(const std::string& path, bool required) {
  // Rows take reals only: an integer element is refused.
  return ListFrom<std::vector<double>>(
      GetItem(path, "double_2d_array"), required, Msg::kParsingError0067,
      RowsOf<double>(Msg::kParsingError0068, [](const JsonValue* element, double& out) -> const char* {
        if (!JsonValueIsDouble(element)) return Msg::kParsingError0069;
        out = JsonValueGetDouble(element);
        return nullptr;
      }));
}

// Takes the path as a single one: commas are not split, the kind of value is not checked and
// nothing is logged.
bool Json::HasKey(const std::string& path) const {
  const JsonObject* root = JsonValueGetObject(static_cast<const JsonValue*>(m_root));
  return JsonFindPath(root, path.c_str(), m_separator) != nullptr;
}

// Takes over value in every case: the tree owns it on success, and it is released here on failure,
// so setters can pass a fresh value without cleaning up. The key is used whole, without the
// separator that getters apply to paths.
void Json::SetMember(const std::string& key, JsonValue* value, const char* error) {
  // Null means the setter could not create the value, so there is nothing to release.
  if (value == nullptr) Throw(error);
  JsonObject* root = JsonValueGetObject(m_root);
  if (root == nullptr || key.empty() || JsonObjectSet(root, key.c_str(), value) != kJsonOK) {
    JsonValueRelease(value);
    Throw(error);
  }
}

void Json::SetInt(const std::string& key, int value) {
  SetMember(key, JsonValueCreateInteger(value), Msg::kSettingError0043);
}

void Json::SetBool(const std::string& key, bool value) {
  SetMember(key, JsonValueCreateBool(value), Msg::kSettingError0044);
}

void Json::SetDouble(const std::string& key, double value) {
  SetMember(key, JsonValueCreateDouble(value), Msg::kSettingError0045);
}

void Json::SetString(const std::string& key, const std::string& value) {
  SetMember(key, JsonValueCreateString(value.data(), value.size()), Msg::kSettingError0046);
}

// Returns a borrowing wrapper around the object under key, so writes through it change this tree
// and it must not outlive it. If the member is not an object, a new empty one is set under that
// key first.
std::unique_ptr<Json> Json::GetSetObject(const std::string& key) {
  JsonObject* root = JsonValueGetObject(m_root);
  if (root == nullptr || key.empty()) Throw(Msg::kSettingError0042);
  JsonValue* member = JsonObjectGet(root, key.c_str());
  if (!JsonValueIsObject(member)) {
    member = JsonValueCreateObject();
    SetMember(key, member, Msg::kSettingError0042);
  }
  return std::make_unique<Json>(static_cast<void*>(member));
}

std::string Json::Serialize() const {
  if (m_root == nullptr) Throw(Msg::kParsingError0037);
  JsonOutputOptions options;
  options.indentation = 4;
  options.maxDepth = 10;
  options.addNewline = 1;
  options.addSpaceAfterColon = 1;
  options.indentSingleMemberValues = 1;
  options.escapeForwardSlashes = 0;
  // Declared before the first write so that the memory is freed on the throwing path too. On
  // success the returned string is copied out before the guard runs.
  BufferGuard guard;
  JsonResultCode code = JsonWrite(m_root, JsonBufferAppend, &guard.buffer, &options, 0);
  if (code == kJsonOK) code = JsonBufferAppend(&guard.buffer, "\n", 1);
  if (code != kJsonOK) Throw(Msg::kParsingError0037);
  return std::string(reinterpret_cast<const char*>(guard.buffer.memory), guard.buffer.used);
}

// Writes one line per logged lookup, in call order. A leading ^ says the next line is another
// alternative of the same path, and + marks a match. Reading "a,b" as int with only b present
// gives a line starting "^ a Not found", then one starting "  b int  +".
std::string Json::dumpMap() const {
  std::string text;
  for (const KeyValueItem& item : m_lookups) {
    text += item.more ? "^ " : "  ";
    text += item.key;
    text += ' ';
    text += item.type;
    text += ' ';
    text += item.found ? " + " : "   ";
    text += item.defaultUsed ? " d " : "   ";
    text += '\n';
  }
  return text;
}

}  // namespace LFE
