#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

namespace JsonLib {
struct JsonValue;
}

// The record of one lookup a document made, kept for diagnostics (dumpMap).
struct KeyValueItem {
  std::string key;     // the alternative path as tried
  std::string type;    // the requested type name, "Not found" or "Unknown type: <name>"
  bool more = false;   // another alternative of the same call follows
  bool found = false;  // present and of the requested type
  bool defaultUsed = false;
  JsonLib::JsonValue* value = nullptr;  // what the path leads to, if anything
};

// The engine's JSON document: picture metadata and calibration lists are read
// through it. Paths name members from the root object, separated by the
// separator ('.' unless changed); a query path may hold several alternatives
// separated by ',' (old and new key layouts), and the last alternative present
// with the requested type wins, the first one standing when none is. Required
// queries throw LightfieldException with their numbered texts; the others fall
// back to the default or to no list. Every alternative tried is appended to
// the lookup record, so even reading needs exclusive use of a document.
class Json : public virtual ICloneable {
 public:
  // Parses zero-terminated text into a document that owns its tree. No text,
  // text shorter than 2 bytes or a syntax error: "Parsing error (0035)"; a
  // root that is not an object: "Parsing error (0036)".
  explicit Json(const char* text);
  // Wraps an existing JsonLib::JsonValue (an element of GetObjectArray, a
  // member object) without owning it; it must outlive this document.
  explicit Json(void* value);
  ~Json() override;
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;

  // A new document owning a deep copy of the tree, separator '.', empty
  // lookup record; without a root when the tree cannot be copied.
  Json* Clone() const override;

  void SetSeparator(char separator);

  // Scalar queries: "Parsing error (0038)" .. "(0041)" when required and the
  // value is missing or of another type. GetInt wants an integer, GetDouble an
  // integer or real, GetString a string (read up to its first zero byte).
  int GetInt(const std::string& path, bool required, int defaultValue);
  double GetDouble(const std::string& path, bool required, double defaultValue);
  std::string GetString(const std::string& path, bool required, const std::string& defaultValue);
  bool GetBool(const std::string& path, bool required, bool defaultValue);

  // List queries over an array: no list when it is missing or an element is
  // bad and `required` is false; otherwise the missing or bad-element codes.
  std::optional<std::vector<std::string>> GetStringArray(const std::string& path, bool required);
  // The bytes of a Base64 string.
  std::optional<std::vector<unsigned char>> GetBinary(const std::string& path, bool required);
  // The element objects themselves (JsonLib::JsonValue pointers into this
  // document's tree, valid while it lives), to be wrapped with Json(void*).
  std::optional<std::vector<void*>> GetObjectArray(const std::string& path, bool required);
  // The low 16 bits of each integer.
  std::optional<std::vector<unsigned short>> GetShortArray(const std::string& path, bool required);
  std::optional<std::vector<int>> GetIntArray(const std::string& path, bool required);
  // Integers and reals, as doubles.
  std::optional<std::vector<double>> GetDoubleArray(const std::string& path, bool required);
  // Objects with integer members "x" and "y" (others ignored).
  std::optional<std::vector<Point2I>> GetIntPointArray(const std::string& path, bool required);
  // Arrays of rows; the double rows accept reals only.
  std::optional<std::vector<std::vector<unsigned short>>> GetShortArray2D(const std::string& path, bool required);
  std::optional<std::vector<std::vector<int>>> GetIntArray2D(const std::string& path, bool required);
  std::optional<std::vector<std::vector<double>>> GetDoubleArray2D(const std::string& path, bool required);

  // True when the single path (no alternatives) leads to a value. Records
  // nothing, never throws.
  bool HasKey(const std::string& path) const;

  // Create or replace the direct member of the root object named by the
  // whole key (not split, no alternatives); a replaced member keeps its
  // position. A root that is not an object, an empty key or exhausted memory
  // throws "Setting error (0043)" .. "(0046)" and changes nothing.
  void SetInt(const std::string& key, int value);
  void SetBool(const std::string& key, bool value);
  void SetDouble(const std::string& key, double value);
  void SetString(const std::string& key, const std::string& value);
  // The member object of that name, made (in place of any other value) when
  // missing, wrapped without ownership: it must not outlive this document.
  // "Setting error (0042)" on failure.
  std::unique_ptr<Json> GetSetObject(const std::string& key);

  // The tree as indented text (four blanks per level, ": " after keys, one
  // entry per line) ending in a line break. "Parsing error (0037)" when the
  // tree is deeper than 11 levels, holds a character beyond U+FFFF, or
  // there is no tree.
  std::string Serialize() const;
  // The lookup record, one line per alternative tried.
  std::string dumpMap() const;

 protected:
  // The lookup behind every query; appends one record entry per alternative.
  KeyValueItem GetItem(const std::string& path, const std::string& typeName);

 private:
  Json(JsonLib::JsonValue* root, bool ownsRoot);
  void SetMember(const std::string& key, JsonLib::JsonValue* value, const char* error);

  JsonLib::JsonValue* m_root = nullptr;
  bool m_ownsRoot = false;
  std::vector<KeyValueItem> m_lookups;
  char m_separator = '.';
};

}  // namespace LFE
