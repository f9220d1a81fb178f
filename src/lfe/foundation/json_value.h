#pragma once

// The engine's own JSON value tree: reference-counted nodes, length-counted
// strings, arrays and insertion-ordered objects, key-path lookup and a
// growable byte buffer. The library is written in a plain record-and-function
// style and never throws: every operation reports a JsonResultCode, or no
// value / no record, and leaves the caller's data as each function states.
// Picture metadata and calibration lists reach the engine through it (see
// lfe/foundation/json.h for the document the engine actually uses).
//
// Ownership: a freshly created value has reference count 0 and belongs to its
// maker. Every container that stores a value adds one reference; releasing a
// value whose count is 0 or 1 frees it. After a successful insertion the
// container alone owns a fresh value. Null, true, false, integer 0, double 0.0
// and the empty string are shared process-wide constants that are never
// allocated, counted or freed, so any thread may hold them.
//
// Trees, their counts and buffers are not synchronised: one thread at a time.

#include <cstddef>
#include <cstdint>

namespace LFE::JsonLib {

// 0 is success. The parser's own codes start at kJsonParseInvalidChar.
enum JsonResultCode : std::int32_t {
  kJsonOK = 0,
  kJsonArgError = 1,          // a required argument is missing
  kJsonRangeError = 2,        // index, path segment, level or character out of range
  kJsonTypeError = 3,         // the value has the wrong type for the operation
  kJsonIOError = 4,           // a file cannot be opened, read or written
  kJsonAllocError = 5,        // memory cannot be obtained
  kJsonNYIError = 6,          // a value of a type the writer does not know
  kJsonInternalError = 7,     // the parser stopped without a more precise reason
  kJsonUnsupportedError = 8,  // reserved; nothing reports it
  kJsonNotFoundError = 9,     // a key or path is not present
  kJsonUnknownError = 10,     // parsing found no value at all
  kJsonParseInvalidChar = 11,
  kJsonParseInvalidKeyword = 12,
  kJsonParseInvalidEscapeSequence = 13,
  kJsonParseInvalidUnicodeSequence = 14,
  kJsonParseInvalidNumber = 15,
  kJsonParseNestingDepthReached = 16,
  kJsonParseUnbalancedCollection = 17,
  kJsonParseExpectedKey = 18,
  kJsonParseExpectedColon = 19,
};

// The name of a result code ("OK", "ArgError", ..., "Parse_EXPECTED_COLON");
// "UnknownError" for every code outside the table. Never null.
const char* JsonResultName(std::int32_t code);

enum JsonValueType : std::uint8_t {
  kJsonTypeUndefined = 0,
  kJsonTypeNull = 1,
  kJsonTypeBool = 2,
  kJsonTypeInteger = 3,
  kJsonTypeDouble = 4,
  kJsonTypeString = 5,
  kJsonTypeArray = 6,
  kJsonTypeObject = 7,
};

struct JsonValue;
struct JsonArray;
struct JsonObject;

// One shared descriptor per type: its identifier and what must be freed when
// a value of that type is released or overwritten.
struct JsonTypeDescriptor {
  JsonValueType id;
  void (*cleanup)(JsonValue* value);
};

// A length followed, in the same block, by that many bytes and a zero byte.
// The bytes are read with JsonStringText; the record is never built on the
// stack. UTF-8 by convention, not checked.
struct JsonString {
  std::uint32_t length;
};

// One node of a tree. Integers live in the payload itself (sign-extended);
// a double refers to its own number cell, or to none for 0.0; true points at
// a static marker and false carries nothing.
struct JsonValue {
  const JsonTypeDescriptor* type;
  union {
    const void* marker;
    std::int64_t integer;
    double* number;
    JsonString* string;
    JsonArray* array;
    JsonObject* object;
  } payload;
  std::uint32_t refCount;
};

// Value pointers; a slot may be empty (set beyond the old end).
struct JsonArray {
  std::uint32_t count;
  std::uint32_t capacity;
  JsonValue** elements;
};

struct JsonObjectMember {
  JsonString* key;   // owned by the member
  JsonValue* value;  // one reference
};

// Members in insertion order. Keys are unique when set through JsonObjectSet;
// parsed text may leave repeated keys, in their textual order.
struct JsonObject {
  std::uint32_t count;
  std::uint32_t capacity;
  JsonObjectMember** members;
};

// Bytes beyond `used` up to `capacity` are always zero.
struct JsonBuffer {
  std::uint32_t capacity;
  std::uint32_t used;
  std::uint32_t timesExpanded;  // successful enlargements
  std::uint8_t* memory;
};

// Output callback: takes `count` bytes and returns kJsonOK when it did.
using JsonOutputCallback = JsonResultCode (*)(void* state, const char* bytes, std::size_t count);
// Input callback: delivers up to *count bytes into `destination` and stores
// how many it delivered in *count, 0 meaning end of input.
using JsonInputCallback = JsonResultCode (*)(void* state, char* destination, std::size_t* count);

// --- Values -----------------------------------------------------------------

// Creation. Scalars that need no storage come back as the shared constants;
// the others are new nodes with count 0, or null when memory is short.
JsonValue* JsonValueCreateUndefined();
JsonValue* JsonValueCreateNull();
JsonValue* JsonValueCreateTrue();
JsonValue* JsonValueCreateFalse();
JsonValue* JsonValueCreateBool(bool flag);
JsonValue* JsonValueCreateInteger(std::int32_t integer);
// +0.0, -0.0 and NaN all become the shared 0.0 (which reads back as +0.0).
JsonValue* JsonValueCreateDouble(double number);
// No bytes or count 0 gives the shared empty string; text whose first byte is
// zero gives a node holding the shared empty record. Bytes are copied up to
// the first zero byte, the record keeping the full count.
JsonValue* JsonValueCreateString(const char* bytes, std::size_t count);
JsonValue* JsonValueCreateArray();
JsonValue* JsonValueCreateObject();

// Overwrite an existing value: its old content is freed, its count kept.
// ArgError without a value (or for a shared constant), AllocError when a
// cell cannot be allocated (the value is then undefined).
JsonResultCode JsonValueSetInteger(JsonValue* value, std::int32_t integer);
JsonResultCode JsonValueSetDouble(JsonValue* value, double number);
JsonResultCode JsonValueSetString(JsonValue* value, const char* bytes, std::size_t count);

// +1 on the count (shared constants unchanged). ArgError without a value,
// RangeError when the count is saturated.
JsonResultCode JsonValueAddRef(JsonValue* value);
// Lowers the count, freeing the value (and what it alone holds) once the
// count was 0 or 1. Returns the remaining count, 0 once freed.
std::uint32_t JsonValueRelease(JsonValue* value);

// Type tests; IsUndefined is also true for no value or a node without type.
bool JsonValueIsUndefined(const JsonValue* value);
bool JsonValueIsNull(const JsonValue* value);
bool JsonValueIsBool(const JsonValue* value);
bool JsonValueIsInteger(const JsonValue* value);
bool JsonValueIsDouble(const JsonValue* value);
bool JsonValueIsNumber(const JsonValue* value);
bool JsonValueIsString(const JsonValue* value);
bool JsonValueIsArray(const JsonValue* value);
bool JsonValueIsObject(const JsonValue* value);

// Converting reads. Integer: bool as 0/1, double truncated toward zero, other
// types 0, always OK. Double: bool and integer converted, string and
// containers TypeError. Bool: numbers true when non-zero, a string when its
// first byte is non-zero, containers always true. ArgError without a value
// or for a node without type; `out` may be null.
JsonResultCode JsonValueFetchInteger(const JsonValue* value, std::int32_t* out);
JsonResultCode JsonValueFetchDouble(const JsonValue* value, double* out);
JsonResultCode JsonValueFetchBool(const JsonValue* value, bool* out);
// The same, with 0, 0.0 or false when the fetch fails.
std::int32_t JsonValueGetInteger(const JsonValue* value);
double JsonValueGetDouble(const JsonValue* value);
bool JsonValueGetBool(const JsonValue* value);

// The record of a string, array or object value: ArgError without a value,
// TypeError for another type.
JsonResultCode JsonValueFetchString(JsonValue* value, JsonString** out);
JsonResultCode JsonValueFetchArray(JsonValue* value, JsonArray** out);
JsonResultCode JsonValueFetchObject(JsonValue* value, JsonObject** out);
JsonString* JsonValueGetString(JsonValue* value);
JsonArray* JsonValueGetArray(JsonValue* value);
JsonObject* JsonValueGetObject(JsonValue* value);
const JsonString* JsonValueGetString(const JsonValue* value);
const JsonArray* JsonValueGetArray(const JsonValue* value);
const JsonObject* JsonValueGetObject(const JsonValue* value);

// The zero-terminated bytes of a string value ("" for the shared empty
// record); null for other types.
const char* JsonValueText(const JsonValue* value);

// An independent copy with count 0. Zeros and empty strings come back as the
// shared constants; an object copy goes through JsonObjectSet, so a repeated
// key ends as one member at the first position holding the last value. Any
// failure (a member with an empty key, memory) gives null.
JsonValue* JsonValueDeepCopy(const JsonValue* value);

// --- Strings ------------------------------------------------------------------

// A zero-filled record of `length` bytes; the shared empty record for 0.
JsonString* JsonStringCreate(std::uint32_t length);
// A record of `count` bytes holding the bytes up to the first zero byte (the
// rest zero); the shared empty record for no bytes or count 0. Null when
// memory is short or the count does not fit 32 bits.
JsonString* JsonStringCreateFrom(const char* bytes, std::size_t count);
// Frees a record (nothing for the shared one or none).
void JsonStringFree(JsonString* string);
std::uint32_t JsonStringLength(const JsonString* string);
// The record's bytes: JsonStringData gives null for no record or the shared
// empty one, JsonStringText gives "" there.
const char* JsonStringData(const JsonString* string);
const char* JsonStringText(const JsonString* string);
char* JsonStringMutableText(JsonString* string);
// Three-way comparison with text of `length` bytes, with zero-terminated
// text, or with another record; bytes compare unsigned, and when the common
// part is equal the shorter string orders first.
int JsonStringCompare(const JsonString* string, const char* text, std::size_t length);
int JsonStringCompareText(const JsonString* string, const char* text);
int JsonStringCompareString(const JsonString* a, const JsonString* b);
// Number of units (JsonDecodeUnit) before the first unit whose value is 0 or
// the end of the record.
std::uint32_t JsonStringCharacterCount(const JsonString* string);

// One unit of string text as the writer reads it: a byte below 0xC0 is a unit
// of its own, and so is a lead byte that no continuation byte follows. A lead
// byte from 0xC0 up takes every following 10xxxxxx byte within `length`,
// however many, into one sequence; a sequence whose value is below 0x80, a
// surrogate, FFFE or FFFF reads as FFFD. Values beyond U+10FFFF saturate at
// 0x110000. Requires index < length.
struct JsonUnit {
  std::uint32_t value;
  std::uint32_t size;  // bytes taken; 1 for single-byte units
};
JsonUnit JsonDecodeUnit(const char* bytes, std::uint32_t length, std::uint32_t index);

// --- Arrays -----------------------------------------------------------------

// Grows the slot list to exactly `capacity` empty slots; never shrinks.
JsonResultCode JsonArrayReserve(JsonArray* array, std::uint32_t capacity);
std::uint32_t JsonArrayLength(const JsonArray* array);
// ArgError without an array, RangeError at or beyond the count.
JsonResultCode JsonArrayFetch(const JsonArray* array, std::uint32_t index, JsonValue** out);
JsonValue* JsonArrayGet(const JsonArray* array, std::uint32_t index);
// Stores a reference at `index`, growing the count to index + 1; slots in
// between stay empty. On failure the value keeps its count.
JsonResultCode JsonArraySet(JsonArray* array, std::uint32_t index, JsonValue* value);
JsonResultCode JsonArrayAppend(JsonArray* array, JsonValue* value);
// Calls `visit` for every non-empty slot until it returns non-zero; returns
// that result or 0. ArgError without array or callback.
using JsonArrayVisitor = int (*)(void* state, std::uint32_t index, JsonValue* value);
int JsonArrayVisit(JsonArray* array, JsonArrayVisitor visit, void* state);

// --- Objects ------------------------------------------------------------------

// The first member whose key equals the zero-terminated key text, and its
// position when asked; null for no object, no or empty key, or no match.
JsonObjectMember* JsonObjectFind(const JsonObject* object, const char* key, std::uint32_t* position);
// The value of that member, or null.
JsonValue* JsonObjectGet(const JsonObject* object, const char* key);
// Replaces the first member with that key in place, or appends a member.
// Without a value it removes the member. ArgError without object or for a
// missing or empty key; on failure the object is unchanged and the value
// keeps its count.
JsonResultCode JsonObjectSet(JsonObject* object, const char* key, JsonValue* value);
// Appends a member without looking for one with the same key (repeated keys
// of parsed text all stay, in order); the list grows to 5 entries first, then
// doubles. Takes the key record and one reference to the value on success;
// on failure both stay with the caller. ArgError without object, key or value.
JsonResultCode JsonObjectAppendMember(JsonObject* object, JsonString* key, JsonValue* value);
// Frees the first member with that key; the following ones move down.
// NotFoundError when there is none.
JsonResultCode JsonObjectRemove(JsonObject* object, const char* key);

struct JsonObjectIterator {
  const JsonObject* object;
  std::uint32_t next;
};
JsonObjectIterator JsonObjectIterate(const JsonObject* object);
// The next non-empty member, or null at the end.
JsonObjectMember* JsonObjectNext(JsonObjectIterator* iterator);
using JsonObjectVisitor = int (*)(void* state, JsonObjectMember* member);
int JsonObjectVisit(JsonObject* object, JsonObjectVisitor visit, void* state);

// Finds the value at a path of member names separated by `separator`,
// starting at `object`. Empty segments (runs of separators, leading or
// trailing ones) are skipped; arrays are never entered. ArgError without
// object or path; RangeError for an empty path, a zero separator, a path
// without segments or a segment longer than 127 bytes; NotFoundError when a
// member is missing or an intermediate value is not an object.
JsonResultCode JsonFindPath(const JsonObject* object, JsonValue** out, const char* path, char separator);
JsonValue* JsonFindPath(const JsonObject* object, const char* path, char separator);

// --- Buffer -----------------------------------------------------------------

// 0 frees the memory and zeroes every counter; a capacity not above the
// current one changes nothing; otherwise grows the block to exactly
// `capacity` bytes, zeroing from `used` on.
JsonResultCode JsonBufferReserve(JsonBuffer* buffer, std::uint32_t capacity);
// Sets every byte of the capacity to `byte`; returns the capacity.
std::uint32_t JsonBufferFill(JsonBuffer* buffer, std::uint8_t byte);
// Appends bytes, doubling the block as needed so that at least one zero byte
// always follows them. Usable as a JsonOutputCallback with the buffer as
// state. ArgError without buffer or when the size would pass 2^31 - 1.
JsonResultCode JsonBufferAppend(void* buffer, const char* bytes, std::size_t count);
// Replaces the content with everything the input callback delivers, in
// chunks of at most 4096 bytes, leaving the block exactly one zero byte
// longer than the data. Returns the callback's first error.
JsonResultCode JsonBufferRead(JsonBuffer* buffer, JsonInputCallback input, void* state);

}  // namespace LFE::JsonLib
