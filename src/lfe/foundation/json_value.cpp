/*
 * Builds, changes, copies, searches and frees trees of reference-counted JSON values, and also
 * provides their string records and a growable byte buffer. A node starts with a count of 0 and
 * storing it in an array or object takes a reference, so the container becomes its owner; a
 * release at count 0 or 1 destroys it. Common constants are static nodes that counting and freeing
 * pass over. Trees are destroyed through a work list of containers instead of recursion. Lookups
 * and getters lend pointers without taking a reference, so a caller who keeps one must add its
 * own.
 */
#include "lfe/foundation/json_value.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace LFE::JsonLib {
namespace {

// For types whose payload lies wholly inside the node, so there is no separate memory to give
// back.
void CleanNothing(JsonValue*) {}
void CleanDouble(JsonValue* value);
void CleanString(JsonValue* value);
void CleanArray(JsonValue* value);
void CleanObject(JsonValue* value);

// Indexed by the type id itself, as in &kTypes[type], so the entries must stand in the numeric
// order of JsonValueType. A node's type is a pointer into this table.
const JsonTypeDescriptor kTypes[] = {
    {kJsonTypeUndefined, CleanNothing}, {kJsonTypeNull, CleanNothing},  {kJsonTypeBool, CleanNothing},
    {kJsonTypeInteger, CleanNothing},   {kJsonTypeDouble, CleanDouble}, {kJsonTypeString, CleanString},
    {kJsonTypeArray, CleanArray},       {kJsonTypeObject, CleanObject},
};

// The one record of length 0 behind every empty string; its text follows the
// header directly, like that of an allocated record.
struct SharedEmptyRecord {
  JsonString head;
  // Has to start right where the header ends, because JsonStringText finds the text at string + 1.
  // Being zero, it reads as "".
  char text[4];
};
SharedEmptyRecord g_emptyRecord = {{0}, {0, 0, 0, 0}};
JsonString* const kEmptyRecord = &g_emptyRecord.head;

// Only the address matters: a bool is true when its marker is not null, and the pointed-to byte is
// not read.
const char kTrueMarker = 1;

// Positions in g_shared, whose initialisers must keep this same order; kSharedCount gives the
// array its size.
enum SharedIndex {
  kSharedNull,
  kSharedTrue,
  kSharedFalse,
  kSharedZeroInteger,
  kSharedZeroDouble,
  kSharedEmptyString,
  kSharedUndefined,
  kSharedCount
};

// The shared constants, recognised by address. They are never written: adding
// a reference, releasing or cleaning them does nothing.
JsonValue g_shared[kSharedCount] = {
    {&kTypes[kJsonTypeNull], {.marker = nullptr}, 0},      {&kTypes[kJsonTypeBool], {.marker = &kTrueMarker}, 0},
    {&kTypes[kJsonTypeBool], {.marker = nullptr}, 0},      {&kTypes[kJsonTypeInteger], {.integer = 0}, 0},
    {&kTypes[kJsonTypeDouble], {.number = nullptr}, 0},    {&kTypes[kJsonTypeString], {.string = kEmptyRecord}, 0},
    {&kTypes[kJsonTypeUndefined], {.marker = nullptr}, 0},
};

// Compares addresses as integers because ordering pointers to unrelated objects with < has no
// specified result. The range is half open, and a null pointer falls below it and gives false.
bool IsShared(const JsonValue* value) {
  const auto address = reinterpret_cast<std::uintptr_t>(value);
  const auto begin = reinterpret_cast<std::uintptr_t>(&g_shared[0]);
  return address >= begin && address < begin + sizeof(g_shared);
}

// Folds a null pointer and a node without a type into undefined, which lets the type predicates
// and getters take null without a test of their own.
JsonValueType TypeOf(const JsonValue* value) {
  return value != nullptr && value->type != nullptr ? value->type->id : kJsonTypeUndefined;
}

JsonValue* NewNode(JsonValueType type) {
  auto* node = static_cast<JsonValue*>(std::malloc(sizeof(JsonValue)));
  if (node == nullptr) return nullptr;
  node->type = &kTypes[type];
  node->payload.integer = 0;
  // Nobody holds the node yet. The first container to store it raises the count to 1 and so
  // becomes sole owner without the creator having to release; a node that was never stored is
  // freed by one release at count 0.
  node->refCount = 0;
  return node;
}

bool IsContainer(const JsonValue* value) {
  const JsonValueType type = TypeOf(value);
  return type == kJsonTypeArray || type == kJsonTypeObject;
}

// Freeing a tree walks it without recursion, so that the depth of a parsed
// text can never exhaust the stack. Containers waiting to be emptied are
// chained through their own type field (the node is being destroyed anyway);
// the low bit of the link tells an object from an array.
struct PendingContainers {
  // Null marks the end of the chain, so an empty list needs no allocation and queueing cannot
  // fail.
  JsonValue* top = nullptr;

  void Push(JsonValue* container) {
    // The type has to be read before the next statement overwrites it with the link.
    const std::uintptr_t isObject = TypeOf(container) == kJsonTypeObject ? 1 : 0;
    // Nodes come from malloc and are aligned, so the low bit of a node address is free for the
    // tag. With top at 0x1000, pushing an object stores 0x1001. The bit describes the container
    // being pushed, not the one it links to. The payload is left alone, as FreePending still needs
    // it.
    container->type = reinterpret_cast<const JsonTypeDescriptor*>(reinterpret_cast<std::uintptr_t>(top) | isObject);
    top = container;
  }

  // Needs a non-empty list, since it reads through top at once. The container returned no longer
  // has a usable type field, so the caller must go by isObject.
  JsonValue* Pop(bool* isObject) {
    JsonValue* container = top;
    const auto link = reinterpret_cast<std::uintptr_t>(container->type);
    *isObject = (link & 1) != 0;
    top = reinterpret_cast<JsonValue*>(link & ~std::uintptr_t{1});
    return container;
  }
};

// Drops one reference to an element of a container being freed: frees a
// scalar at once and queues a container.
void DropElement(JsonValue* value, PendingContainers& pending) {
  // Null entries are the holes of an array that was filled out of order.
  if (value == nullptr || IsShared(value)) return;
  // Counts 0 and 1 both mean that no other holder is left. A container stored twice in the tree is
  // counted down from 2 to 1 at the first drop and queued at the second, so it enters the chain
  // once.
  if (value->refCount > 1) {
    --value->refCount;
    return;
  }
  if (IsContainer(value)) {
    pending.Push(value);
    return;
  }
  // Containers have left by now, so this reaches only the cleanups for scalars and strings and
  // cannot recurse into CleanArray or CleanObject.
  if (value->type != nullptr) value->type->cleanup(value);
  std::free(value);
}

// Frees the element list and the record but not the node that owns them. Nested containers are
// only queued here, so the caller has to run FreePending afterwards.
void FreeArrayRecord(JsonArray* array, PendingContainers& pending) {
  if (array == nullptr) return;
  for (std::uint32_t i = 0; i < array->count; ++i) DropElement(array->elements[i], pending);
  std::free(array->elements);
  std::free(array);
}

void FreeObjectRecord(JsonObject* object, PendingContainers& pending) {
  if (object == nullptr) return;
  for (std::uint32_t i = 0; i < object->count; ++i) {
    JsonObjectMember* member = object->members[i];
    if (member == nullptr) continue;
    // A member owns its key record outright, but holds only one reference to its value.
    JsonStringFree(member->key);
    DropElement(member->value, pending);
    std::free(member);
  }
  std::free(object->members);
  std::free(object);
}

// Turns nesting depth into loop rounds. For [[1],[2]] the outer array is popped first and queues
// both inner ones, which are then popped last in, first out; each frees its number. Emptying a
// container may push more, so top is tested anew each round.
void FreePending(PendingContainers& pending) {
  while (pending.top != nullptr) {
    bool isObject = false;
    JsonValue* container = pending.Pop(&isObject);
    if (isObject) {
      FreeObjectRecord(container->payload.object, pending);
    } else {
      FreeArrayRecord(container->payload.array, pending);
    }
    // The node goes last because its payload pointer was needed to free the record.
    std::free(container);
  }
}

// A null cell stands for 0.0, and free accepts null, so zero needs no special case.
void CleanDouble(JsonValue* value) {
  std::free(value->payload.number);
  value->payload.number = nullptr;
}

// JsonStringFree leaves the common empty record alone, so a string value may point to it like to
// any other.
void CleanString(JsonValue* value) {
  JsonStringFree(value->payload.string);
  value->payload.string = nullptr;
}

// Empties an array whose node lives on, as when a setter gives it another type. The local work
// list starts with the elements, not with the node itself, so the node is not freed.
// JsonValueRelease takes another way and queues the node too.
void CleanArray(JsonValue* value) {
  PendingContainers pending;
  FreeArrayRecord(value->payload.array, pending);
  FreePending(pending);
  value->payload.array = nullptr;
}

void CleanObject(JsonValue* value) {
  PendingContainers pending;
  FreeObjectRecord(value->payload.object, pending);
  FreePending(pending);
  value->payload.object = nullptr;
}

// Runs the type's cleanup and leaves the node undefined, count unchanged.
void Clean(JsonValue* value) {
  if (value->type != nullptr) value->type->cleanup(value);
  value->type = &kTypes[kJsonTypeUndefined];
  value->payload.integer = 0;
}

// NaN fails both comparisons and therefore counts as zero, as does -0.0. Infinities do not.
bool IsZeroOrNaN(double number) { return !(number < 0.0) && !(number > 0.0); }

// Grows a pointer list to exactly `capacity` entries, new ones empty.
template <typename T>
bool GrowList(T**& list, std::uint32_t& currentCapacity, std::uint32_t capacity) {
  // Lists do not shrink here: a smaller or equal capacity succeeds and changes nothing.
  if (capacity <= currentCapacity) return true;
  // The result goes to a separate pointer because a failed realloc leaves the old block valid, and
  // the list must still own it.
  auto* grown = static_cast<T**>(std::realloc(list, sizeof(T*) * static_cast<std::size_t>(capacity)));
  if (grown == nullptr) return false;
  // Only the new tail is cleared: going from 4 to 9 entries zeroes 5. Code that walks or fills the
  // lists relies on unused slots being null.
  std::memset(grown + currentCapacity, 0, sizeof(T*) * static_cast<std::size_t>(capacity - currentCapacity));
  list = grown;
  currentCapacity = capacity;
  return true;
}

// The size a member or slot list must grow to before it takes one more
// entry: `first` when empty, twice the count once at most one free entry is
// left (a list filled by setting its last index has none); unchanged
// otherwise. False when the size would not fit 32 bits.
bool MakeRoomForOne(std::uint32_t count, std::uint32_t capacity, std::uint32_t* wanted, std::uint32_t first = 7) {
  // With count 5 and capacity 7 there is room enough, as 6 < 7. With count 6 and capacity 7 the
  // test fails and the wanted size becomes 12.
  if (capacity != 0 && count + 1 < capacity) {
    *wanted = capacity;
    return true;
  }
  // The largest count let through is 2147483647, whose double, 4294967294, still fits.
  if (count > std::numeric_limits<std::uint32_t>::max() / 2) return false;
  *wanted = count == 0 ? first : count * 2;
  return true;
}

// Gives up the object's hold on the value, which lives on if others hold references. The slot in
// the member list is left to the caller.
void FreeMember(JsonObjectMember* member) {
  JsonStringFree(member->key);
  JsonValueRelease(member->value);
  std::free(member);
}

// Appends {key, value} with the member list growing to `first` entries when
// empty; on failure the object is unchanged and key and value stay the caller's.
JsonResultCode AppendMember(JsonObject* object, JsonString* key, JsonValue* value, std::uint32_t first) {
  // No search for an equal key is made here; JsonObjectSet does that before calling.
  if (object == nullptr || key == nullptr || value == nullptr) return kJsonArgError;
  std::uint32_t wanted = 0;
  // The final test guards the store further down: whatever size was computed, the slot at index
  // count must lie inside the list.
  if (!MakeRoomForOne(object->count, object->capacity, &wanted, first) ||
      !GrowList(object->members, object->capacity, wanted) || object->capacity <= object->count) {
    return kJsonAllocError;
  }
  auto* member = static_cast<JsonObjectMember*>(std::malloc(sizeof(JsonObjectMember)));
  if (member == nullptr) return kJsonAllocError;
  // Taking the reference is the last step that can fail, so no error path has to give one back.
  if (JsonValueAddRef(value) != kJsonOK) {
    std::free(member);
    return kJsonRangeError;
  }
  member->key = key;
  member->value = value;
  // From here on the object owns the key record and one reference to the value.
  object->members[object->count++] = member;
  return kJsonOK;
}

// Bounded comparison of two byte strings that each end at their length or at
// a zero byte, bytes compared unsigned; equal common parts order the shorter
// length first.
int CompareBytes(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB) {
  const std::size_t longer = lengthA > lengthB ? lengthA : lengthB;
  // Runs to the longer length and reads a missing byte as zero, without touching memory past
  // either length. For "ab" against "abc" the third step compares 0 with 'c' and gives -1.
  for (std::size_t i = 0; i < longer; ++i) {
    const unsigned char ca = i < lengthA ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < lengthB ? static_cast<unsigned char>(b[i]) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both texts end at the same place, so bytes behind the zero play no part. Only the lengths
    // can still differ: "a", zero, "x" with length 3 sorts after "a" with length 1.
    if (ca == 0) break;
  }
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

}  // namespace

const char* JsonResultName(std::int32_t code) {
  // Indexed by the numeric result code, so the order must follow JsonResultCode, and a new code
  // needs its name at the matching place.
  static const char* const kNames[] = {
      "OK",
      "ArgError",
      "RangeError",
      "TypeError",
      "IOError",
      "AllocError",
      "NYIError",
      "InternalError",
      "UnsupportedError",
      "NotFoundError",
      "UnknownError",
      "Parse_INVALID_CHAR",
      "Parse_INVALID_KEYWORD",
      "Parse_INVALID_ESCAPE_SEQUENCE",
      "Parse_INVALID_UNICODE_SEQUENCE",
      "Parse_INVALID_NUMBER",
      "Parse_NESTING_DEPTH_REACHED",
      "Parse_UNBALANCED_COLLECTION",
      "Parse_EXPECTED_KEY",
      "Parse_EXPECTED_COLON",
  };
  if (code < 0 || code >= static_cast<std::int32_t>(std::size(kNames))) return "UnknownError";
  return kNames[code];
}

// --- Values -----------------------------------------------------------------

JsonValue* JsonValueCreateUndefined() { return NewNode(kJsonTypeUndefined); }
// The constants below need no allocation and so cannot fail. The setters refuse them with
// kJsonArgError, since a change would show up everywhere the constant is used.
JsonValue* JsonValueCreateNull() { return &g_shared[kSharedNull]; }
JsonValue* JsonValueCreateTrue() { return &g_shared[kSharedTrue]; }
JsonValue* JsonValueCreateFalse() { return &g_shared[kSharedFalse]; }
JsonValue* JsonValueCreateBool(bool flag) { return flag ? JsonValueCreateTrue() : JsonValueCreateFalse(); }

JsonValue* JsonValueCreateInteger(std::int32_t integer) {
  // Zero comes back as a constant that the setters reject, whereas a value created from 5 can be
  // changed in place later.
  if (integer == 0) return &g_shared[kSharedZeroInteger];
  JsonValue* value = NewNode(kJsonTypeInteger);
  if (value != nullptr) value->payload.integer = integer;
  return value;
}

JsonValue* JsonValueCreateDouble(double number) {
  // NaN, 0.0 and -0.0 all end up as the one constant that reads back as 0.0.
  if (IsZeroOrNaN(number)) return &g_shared[kSharedZeroDouble];
  auto* cell = static_cast<double*>(std::malloc(sizeof(double)));
  if (cell == nullptr) return nullptr;
  JsonValue* value = NewNode(kJsonTypeDouble);
  if (value == nullptr) {
    // The cell has no owner until a node points to it, so it must be freed by hand here.
    std::free(cell);
    return nullptr;
  }
  *cell = number;
  value->payload.number = cell;
  return value;
}

JsonValue* JsonValueCreateString(const char* bytes, std::size_t count) {
  if (bytes == nullptr || count == 0) return &g_shared[kSharedEmptyString];
  // A leading zero byte gives a fresh node around the empty record: three bytes starting with zero
  // have length 0, not 3. Unlike the constant returned above, that node can be changed by the
  // setters.
  JsonString* record = bytes[0] == 0 ? kEmptyRecord : JsonStringCreateFrom(bytes, count);
  if (record == nullptr) return nullptr;
  JsonValue* value = NewNode(kJsonTypeString);
  if (value == nullptr) {
    JsonStringFree(record);
    return nullptr;
  }
  value->payload.string = record;
  return value;
}

JsonValue* JsonValueCreateArray() {
  // The zeroed record is already a valid empty array: no list, count 0, capacity 0. The first
  // store allocates the list.
  auto* array = static_cast<JsonArray*>(std::calloc(1, sizeof(JsonArray)));
  if (array == nullptr) return nullptr;
  JsonValue* value = NewNode(kJsonTypeArray);
  if (value == nullptr) {
    std::free(array);
    return nullptr;
  }
  value->payload.array = array;
  return value;
}

JsonValue* JsonValueCreateObject() {
  // As with arrays, all zero means an empty object, and the member list is allocated on first use.
  auto* object = static_cast<JsonObject*>(std::calloc(1, sizeof(JsonObject)));
  if (object == nullptr) return nullptr;
  JsonValue* value = NewNode(kJsonTypeObject);
  if (value == nullptr) {
    std::free(object);
    return nullptr;
  }
  value->payload.object = object;
  return value;
}

// Changes the node in place, so everyone who holds it sees the new value; the reference count
// stays as it was.
JsonResultCode JsonValueSetInteger(JsonValue* value, std::int32_t integer) {
  if (value == nullptr || IsShared(value)) return kJsonArgError;
  Clean(value);
  value->type = &kTypes[kJsonTypeInteger];
  value->payload.integer = integer;
  return kJsonOK;
}

JsonResultCode JsonValueSetDouble(JsonValue* value, double number) {
  if (value == nullptr || IsShared(value)) return kJsonArgError;
  // The old content goes before the new cell is allocated, so if that allocation fails the value
  // is left undefined.
  Clean(value);
  // Stays null for zero and NaN, which DoubleOf reads back as 0.0.
  double* cell = nullptr;
  if (!IsZeroOrNaN(number)) {
    cell = static_cast<double*>(std::malloc(sizeof(double)));
    if (cell == nullptr) return kJsonAllocError;
    *cell = number;
  }
  value->type = &kTypes[kJsonTypeDouble];
  value->payload.number = cell;
  return kJsonOK;
}

JsonResultCode JsonValueSetString(JsonValue* value, const char* bytes, std::size_t count) {
  if (value == nullptr || IsShared(value)) return kJsonArgError;
  // The copy comes first: the bytes may be the value's own text, or lie
  // inside what it holds, which Clean frees.
  JsonString* record =
      bytes == nullptr || count == 0 || bytes[0] == 0 ? kEmptyRecord : JsonStringCreateFrom(bytes, count);
  // Nothing has been touched yet, so the value keeps its old content on failure.
  if (record == nullptr) return kJsonAllocError;
  Clean(value);
  value->type = &kTypes[kJsonTypeString];
  value->payload.string = record;
  return kJsonOK;
}

JsonResultCode JsonValueAddRef(JsonValue* value) {
  if (value == nullptr) return kJsonArgError;
  // Reports success without counting, so callers can treat constants like any other value.
  if (IsShared(value)) return kJsonOK;
  // Refuses at the top of the range. A count that wrapped to 0 would make the next release free a
  // node still in use.
  if (value->refCount == std::numeric_limits<std::uint32_t>::max()) return kJsonRangeError;
  ++value->refCount;
  return kJsonOK;
}

// Returns the references that remain. A count of 2 drops to 1 and 1 is returned; a count of 1 or 0
// destroys the node and returns 0. Null and the constants also return 0.
std::uint32_t JsonValueRelease(JsonValue* value) {
  if (value == nullptr || IsShared(value)) return 0;
  if (value->refCount > 1) return --value->refCount;
  if (IsContainer(value)) {
    PendingContainers pending;
    // Queues the root like any nested container, so FreePending frees the node together with its
    // content and Clean is not needed.
    pending.Push(value);
    FreePending(pending);
    return 0;
  }
  Clean(value);
  std::free(value);
  return 0;
}

// Also true for a null pointer, because TypeOf reports that as undefined; the predicates below are
// false for null.
bool JsonValueIsUndefined(const JsonValue* value) { return TypeOf(value) == kJsonTypeUndefined; }
bool JsonValueIsNull(const JsonValue* value) { return TypeOf(value) == kJsonTypeNull; }
bool JsonValueIsBool(const JsonValue* value) { return TypeOf(value) == kJsonTypeBool; }
bool JsonValueIsInteger(const JsonValue* value) { return TypeOf(value) == kJsonTypeInteger; }
bool JsonValueIsDouble(const JsonValue* value) { return TypeOf(value) == kJsonTypeDouble; }
bool JsonValueIsNumber(const JsonValue* value) { return JsonValueIsInteger(value) || JsonValueIsDouble(value); }
bool JsonValueIsString(const JsonValue* value) { return TypeOf(value) == kJsonTypeString; }
bool JsonValueIsArray(const JsonValue* value) { return TypeOf(value) == kJsonTypeArray; }
bool JsonValueIsObject(const JsonValue* value) { return TypeOf(value) == kJsonTypeObject; }

namespace {

// Valid only for a value of type double, as the payload is read without a check.
double DoubleOf(const JsonValue* value) { return value->payload.number != nullptr ? *value->payload.number : 0.0; }

// Truncation toward zero, saturated so that a double outside the 32-bit range
// (or an infinity) gives the nearest integer instead of undefined behaviour.
std::int32_t TruncateToInt32(double number) {
  // The limits lie one beyond the range because truncation still brings values in between inside:
  // -2147483648.9 becomes -2147483648. Written as a negation, the test also catches NaN, which is
  // not below zero and so gives 0.
  if (!(number > -2147483649.0)) return number < 0 ? std::numeric_limits<std::int32_t>::min() : 0;
  if (!(number < 2147483648.0)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(number);
}

}  // namespace

// Strings, arrays, objects, null and undefined give 0 with kJsonOK, whereas JsonValueFetchDouble
// reports kJsonTypeError for strings and containers. On kJsonArgError out is not written.
JsonResultCode JsonValueFetchInteger(const JsonValue* value, std::int32_t* out) {
  if (value == nullptr || value->type == nullptr) return kJsonArgError;
  std::int32_t result = 0;
  switch (value->type->id) {
    case kJsonTypeBool:
      result = value->payload.marker != nullptr ? 1 : 0;
      break;
    case kJsonTypeInteger:
      result = static_cast<std::int32_t>(value->payload.integer);
      break;
    case kJsonTypeDouble:
      result = TruncateToInt32(DoubleOf(value));
      break;
    default:
      break;
  }
  if (out != nullptr) *out = result;
  return kJsonOK;
}

JsonResultCode JsonValueFetchDouble(const JsonValue* value, double* out) {
  if (value == nullptr || value->type == nullptr) return kJsonArgError;
  double result = 0.0;
  JsonResultCode code = kJsonOK;
  switch (value->type->id) {
    case kJsonTypeUndefined:
    case kJsonTypeNull:
      break;
    case kJsonTypeBool:
      result = value->payload.marker != nullptr ? 1.0 : 0.0;
      break;
    case kJsonTypeInteger:
      result = static_cast<double>(static_cast<std::int32_t>(value->payload.integer));
      break;
    case kJsonTypeDouble:
      result = DoubleOf(value);
      break;
    default:
      // The result stays 0.0 and is still written to out, so the caller finds a defined number
      // along with the error.
      code = kJsonTypeError;
      break;
  }
  if (out != nullptr) *out = result;
  return code;
}

JsonResultCode JsonValueFetchBool(const JsonValue* value, bool* out) {
  if (value == nullptr || value->type == nullptr) return kJsonArgError;
  bool result = false;
  switch (value->type->id) {
    case kJsonTypeUndefined:
    case kJsonTypeNull:
      break;
    case kJsonTypeBool:
      result = value->payload.marker != nullptr;
      break;
    case kJsonTypeInteger:
      result = value->payload.integer != 0;
      break;
    case kJsonTypeDouble:
      // Both comparisons fail for NaN, so it counts as false like zero.
      result = DoubleOf(value) < 0.0 || DoubleOf(value) > 0.0;
      break;
    case kJsonTypeString:
      // Only emptiness matters, not meaning: "0" and "false" are both true. Text that begins with
      // a zero byte is false.
      result = JsonStringText(value->payload.string)[0] != 0;
      break;
    case kJsonTypeArray:
    case kJsonTypeObject:
      // Containers are true even when they have no elements.
      result = true;
      break;
    default:
      return kJsonTypeError;
  }
  if (out != nullptr) *out = result;
  return kJsonOK;
}

// Folds every error into 0, so a caller who must tell a real 0 from a failure needs the fetch
// form. The two getters below do the same with 0.0 and false.
std::int32_t JsonValueGetInteger(const JsonValue* value) {
  std::int32_t result = 0;
  return JsonValueFetchInteger(value, &result) == kJsonOK ? result : 0;
}

double JsonValueGetDouble(const JsonValue* value) {
  double result = 0.0;
  return JsonValueFetchDouble(value, &result) == kJsonOK ? result : 0.0;
}

bool JsonValueGetBool(const JsonValue* value) {
  bool result = false;
  return JsonValueFetchBool(value, &result) == kJsonOK && result;
}

// Lends the record held by the value; it must not be freed by the caller and lasts only until the
// value is set anew or destroyed. A node without a type gives kJsonTypeError, not kJsonArgError.
// The array and object forms follow the same rules.
JsonResultCode JsonValueFetchString(JsonValue* value, JsonString** out) {
  if (value == nullptr) return kJsonArgError;
  if (TypeOf(value) != kJsonTypeString) return kJsonTypeError;
  if (out != nullptr) *out = value->payload.string;
  return kJsonOK;
}

JsonResultCode JsonValueFetchArray(JsonValue* value, JsonArray** out) {
  if (value == nullptr) return kJsonArgError;
  if (TypeOf(value) != kJsonTypeArray) return kJsonTypeError;
  if (out != nullptr) *out = value->payload.array;
  return kJsonOK;
}

JsonResultCode JsonValueFetchObject(JsonValue* value, JsonObject** out) {
  if (value == nullptr) return kJsonArgError;
  if (TypeOf(value) != kJsonTypeObject) return kJsonTypeError;
  if (out != nullptr) *out = value->payload.object;
  return kJsonOK;
}

// Null means that the value is missing or of another type. The pointer still belongs to the value,
// in the const forms further down as well.
JsonString* JsonValueGetString(JsonValue* value) {
  return TypeOf(value) == kJsonTypeString ? value->payload.string : nullptr;
}
JsonArray* JsonValueGetArray(JsonValue* value) {
  return TypeOf(value) == kJsonTypeArray ? value->payload.array : nullptr;
}
JsonObject* JsonValueGetObject(JsonValue* value) {
  return TypeOf(value) == kJsonTypeObject ? value->payload.object : nullptr;
}
const JsonString* JsonValueGetString(const JsonValue* value) {
  return TypeOf(value) == kJsonTypeString ? value->payload.string : nullptr;
}
const JsonArray* JsonValueGetArray(const JsonValue* value) {
  return TypeOf(value) == kJsonTypeArray ? value->payload.array : nullptr;
}
const JsonObject* JsonValueGetObject(const JsonValue* value) {
  return TypeOf(value) == kJsonTypeObject ? value->payload.object : nullptr;
}

// Null is kept for values that are not strings; an empty string gives a readable "".
const char* JsonValueText(const JsonValue* value) {
  return TypeOf(value) == kJsonTypeString ? JsonStringText(value->payload.string) : nullptr;
}

// Recurses once per nesting level, so stack use grows with the depth of the source, unlike when
// freeing. New nodes come back with count 0. A node stored twice in the source becomes two
// separate copies, except where the result is one of the constants.
JsonValue* JsonValueDeepCopy(const JsonValue* value) {
  if (value == nullptr) return nullptr;
  switch (TypeOf(value)) {
    case kJsonTypeUndefined:
      return JsonValueCreateUndefined();
    case kJsonTypeNull:
      return JsonValueCreateNull();
    case kJsonTypeBool:
      return JsonValueCreateBool(value->payload.marker != nullptr);
    case kJsonTypeInteger:
      return JsonValueCreateInteger(static_cast<std::int32_t>(value->payload.integer));
    case kJsonTypeDouble:
      return JsonValueCreateDouble(DoubleOf(value));
    case kJsonTypeString: {
      const JsonString* source = value->payload.string;
      return JsonValueCreateString(JsonStringText(source), JsonStringLength(source));
    }
    case kJsonTypeArray: {
      const JsonArray* source = value->payload.array;
      JsonValue* copy = JsonValueCreateArray();
      if (copy == nullptr) return nullptr;
      // Sizing the list once up front spares the loop a realloc for each element, as JsonArraySet
      // otherwise grows to just the index it needs.
      if (JsonArrayReserve(copy->payload.array, source->count) != kJsonOK) {
        JsonValueRelease(copy);
        return nullptr;
      }
      for (std::uint32_t i = 0; i < source->count; ++i) {
        // A hole needs no work: the reserved slot is already null, and later elements keep their
        // index.
        if (source->elements[i] == nullptr) continue;
        JsonValue* element = JsonValueDeepCopy(source->elements[i]);
        if (element == nullptr || JsonArraySet(copy->payload.array, i, element) != kJsonOK) {
          // The element was not stored, so its count is still 0 and this frees it; null is
          // accepted if the copy itself failed. Releasing the array then frees the elements
          // already stored.
          JsonValueRelease(element);
          JsonValueRelease(copy);
          return nullptr;
        }
      }
      return copy;
    }
    case kJsonTypeObject: {
      const JsonObject* source = value->payload.object;
      JsonValue* copy = JsonValueCreateObject();
      if (copy == nullptr) return nullptr;
      for (std::uint32_t i = 0; i < source->count; ++i) {
        const JsonObjectMember* member = source->members[i];
        if (member == nullptr) continue;
        JsonValue* element = member->value != nullptr ? JsonValueDeepCopy(member->value) : nullptr;
        if ((member->value != nullptr && element == nullptr) ||
            JsonObjectSet(copy->payload.object, JsonStringText(member->key), element) != kJsonOK) {
          JsonValueRelease(element);
          JsonValueRelease(copy);
          return nullptr;
        }
      }
      return copy;
    }
  }
  return nullptr;
}

// --- Strings ------------------------------------------------------------------

JsonString* JsonStringCreate(std::uint32_t length) {
  // Length 0 hands out the static record, so this case cannot fail and yields nothing that may be
  // written.
  if (length == 0) return kEmptyRecord;
  // Room for the header, the text and one more byte. A length of 5 takes 6 bytes after the header,
  // and calloc's zeros leave the text terminated whatever the caller fills in.
  auto* record = static_cast<JsonString*>(std::calloc(1, sizeof(JsonString) + static_cast<std::size_t>(length) + 1));
  if (record == nullptr) return nullptr;
  record->length = length;
  return record;
}

JsonString* JsonStringCreateFrom(const char* bytes, std::size_t count) {
  if (bytes == nullptr || count == 0) return kEmptyRecord;
  // Keeps header, text and closing zero together within 32 bits, which also makes the cast below
  // lossless.
  if (count > std::numeric_limits<std::uint32_t>::max() - sizeof(JsonString) - 1) return nullptr;
  JsonString* record = JsonStringCreate(static_cast<std::uint32_t>(count));
  if (record == nullptr) return nullptr;
  // A copy bounded by the count that stops at the first zero byte: the rest
  // of the record stays zero while the length keeps its full value.
  const void* zero = std::memchr(bytes, 0, count);
  // For "ab", a zero and "cd" with count 5, two bytes are copied while the length stays 5.
  const std::size_t copied = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : count;
  std::memcpy(JsonStringMutableText(record), bytes, copied);
  return record;
}

void JsonStringFree(JsonString* string) {
  // The empty record is static storage that must not reach free; with this test callers can pass
  // back whatever JsonStringCreate gave them.
  if (string == nullptr || string == kEmptyRecord) return;
  std::free(string);
}

std::uint32_t JsonStringLength(const JsonString* string) { return string != nullptr ? string->length : 0; }

// Gives null for the common empty record, for callers who want to tell "no bytes" from text;
// JsonStringText gives a readable "" instead.
const char* JsonStringData(const JsonString* string) {
  if (string == nullptr || string == kEmptyRecord) return nullptr;
  return reinterpret_cast<const char*>(string + 1);
}

const char* JsonStringText(const JsonString* string) {
  if (string == nullptr) return g_emptyRecord.text;
  // Right for the static empty record too, whose text member follows its header.
  return reinterpret_cast<const char*>(string + 1);
}

// Needs a non-null record. Writes must stay within its length so that the final zero survives,
// which means that an empty record offers nothing to write.
char* JsonStringMutableText(JsonString* string) { return reinterpret_cast<char*>(string + 1); }

// Null and empty are told apart only against a null text: a null record equals it, while an empty
// record gives -1. Against a text of length 0 both count as equal.
int JsonStringCompare(const JsonString* string, const char* text, std::size_t length) {
  const bool recordEmpty = string == nullptr || string->length == 0;
  if (text == nullptr) return string == nullptr ? 0 : -1;
  if (length == 0) return recordEmpty ? 0 : 1;
  if (recordEmpty) return -1;
  return CompareBytes(JsonStringText(string), string->length, text, length);
}

int JsonStringCompareText(const JsonString* string, const char* text) {
  return JsonStringCompare(string, text, text != nullptr ? std::strlen(text) : 0);
}

int JsonStringCompareString(const JsonString* a, const JsonString* b) {
  // Must come first, because b's length is read directly on the next line.
  if (b == nullptr) return a == nullptr ? 0 : -1;
  return JsonStringCompare(a, JsonStringText(b), b->length);
}

// Counts decoded characters, not bytes: C3 A9 61 is three bytes but two units. It stops at the
// first zero, so padding behind a shortened copy is not counted.
std::uint32_t JsonStringCharacterCount(const JsonString* string) {
  if (string == nullptr) return 0;
  const char* text = JsonStringText(string);
  std::uint32_t units = 0;
  for (std::uint32_t i = 0; i < string->length;) {
    const JsonUnit unit = JsonDecodeUnit(text, string->length, i);
    if (unit.value == 0) break;
    ++units;
    // The size is at least 1, so the loop moves on even over malformed bytes.
    i += unit.size;
  }
  return units;
}

// Decodes one UTF-8 character at index, which must be below length. It reads nothing at or past
// length, so a sequence cut off by the end is decoded from the bytes present.
JsonUnit JsonDecodeUnit(const char* bytes, std::uint32_t length, std::uint32_t index) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes);
  const std::uint32_t lead = text[index];
  std::uint32_t end = index + 1;
  // Plain ASCII, a stray continuation byte and a lead byte with no continuation after it all come
  // back as the raw byte with size 1.
  if (lead < 0xC0 || end >= length || (text[end] & 0xC0) != 0x80) return JsonUnit{lead, 1};
  // Keeps the data bits of the lead byte. For E2 82 AC this is 2; the loop makes it 0x82 and then
  // 0x20AC, with size 3.
  std::uint32_t value = lead < 0xE0   ? lead & 0x1F
                        : lead < 0xF0 ? lead & 0x0F
                        : lead < 0xF8 ? lead & 0x07
                        : lead < 0xFC ? lead & 0x03
                        : lead < 0xFE ? lead & 0x01
                                      : 0;
  constexpr std::uint32_t kBeyondUnicode = 0x110000;
  // Takes in all continuation bytes that follow, however many the lead byte announces, so a run of
  // them is consumed as one unit.
  for (; end < length && (text[end] & 0xC0) == 0x80; ++end) {
    // Once past the Unicode range the value is pinned, so a long run of bytes cannot shift it out
    // of 32 bits.
    value = value >= kBeyondUnicode ? kBeyondUnicode : (value << 6) | (text[end] & 0x3F);
  }
  // The last shift can jump past the limit after the check in the loop, so it is capped once more.
  // Out-of-range input thus yields 0x110000, not the replacement character.
  if (value > kBeyondUnicode) value = kBeyondUnicode;
  // Overlong ASCII, surrogates and two noncharacters become U+FFFD. C0 80 would decode to 0 and
  // look like the end of the text to JsonStringCharacterCount.
  if (value < 0x80 || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) value = 0xFFFD;
  return JsonUnit{value, end - index};
}

// --- Arrays -----------------------------------------------------------------

JsonResultCode JsonArrayReserve(JsonArray* array, std::uint32_t capacity) {
  if (array == nullptr) return kJsonArgError;
  return GrowList(array->elements, array->capacity, capacity) ? kJsonOK : kJsonAllocError;
}

std::uint32_t JsonArrayLength(const JsonArray* array) { return array != nullptr ? array->count : 0; }

// A hole is a success with null in out, while an index past the end is kJsonRangeError.
// JsonArrayGet returns null for both.
JsonResultCode JsonArrayFetch(const JsonArray* array, std::uint32_t index, JsonValue** out) {
  if (array == nullptr) return kJsonArgError;
  if (index >= array->count) return kJsonRangeError;
  if (out != nullptr) *out = array->elements[index];
  return kJsonOK;
}

JsonValue* JsonArrayGet(const JsonArray* array, std::uint32_t index) {
  return array != nullptr && index < array->count ? array->elements[index] : nullptr;
}

// Replaces an element or extends the array. Setting index 9 of an empty array gives count 10 with
// slots 0 to 8 null. The array takes its own reference to the value.
JsonResultCode JsonArraySet(JsonArray* array, std::uint32_t index, JsonValue* value) {
  if (array == nullptr || value == nullptr) return kJsonArgError;
  // index + 1 would wrap to 0 here, and the reserve would succeed without making room.
  if (index == std::numeric_limits<std::uint32_t>::max()) return kJsonRangeError;
  if (JsonArrayReserve(array, index + 1) != kJsonOK) return kJsonAllocError;
  JsonValue*& slot = array->elements[index];
  if (slot != value) {
    // The new reference comes before the old one is dropped: the old element may be a tree that
    // holds the last reference to the new value, which would be freed with it.
    if (JsonValueAddRef(value) != kJsonOK) return kJsonRangeError;
    JsonValueRelease(slot);
    slot = value;
  }
  if (array->count < index + 1) array->count = index + 1;
  return kJsonOK;
}

JsonResultCode JsonArrayAppend(JsonArray* array, JsonValue* value) {
  if (array == nullptr || value == nullptr) return kJsonArgError;
  if (array->count == std::numeric_limits<std::uint32_t>::max()) return kJsonRangeError;
  std::uint32_t wanted = 0;
  // Growing by doubling here keeps repeated appends cheap; JsonArraySet then finds the slot ready
  // and does not grow the list by one each time.
  if (!MakeRoomForOne(array->count, array->capacity, &wanted) || JsonArrayReserve(array, wanted) != kJsonOK ||
      array->capacity <= array->count) {
    return kJsonAllocError;
  }
  return JsonArraySet(array, array->count, value);
}

int JsonArrayVisit(JsonArray* array, JsonArrayVisitor visit, void* state) {
  if (array == nullptr || visit == nullptr) return kJsonArgError;
  // The count is read again each round, so elements appended by the visitor are visited too. Holes
  // are skipped, but i remains the true index.
  for (std::uint32_t i = 0; i < array->count; ++i) {
    if (array->elements[i] == nullptr) continue;
    // A nonzero result stops the walk and is passed on. It shares the return value with
    // kJsonArgError, so visitors should choose their codes with that in mind.
    if (const int result = visit(state, i, array->elements[i]); result != 0) return result;
  }
  return 0;
}

// --- Objects ------------------------------------------------------------------

JsonObjectMember* JsonObjectFind(const JsonObject* object, const char* key, std::uint32_t* position) {
  // An empty key matches nothing. Whenever null is returned, position is left unwritten.
  if (object == nullptr || key == nullptr || key[0] == 0 || object->count == 0) return nullptr;
  const std::size_t keyLength = std::strlen(key);
  for (std::uint32_t i = 0; i < object->count; ++i) {
    JsonObjectMember* member = object->members[i];
    // Comparing lengths first discards most members cheaply and ensures that memcmp stays within
    // both texts. The search is linear, and the first match wins.
    if (member == nullptr || JsonStringLength(member->key) != keyLength) continue;
    if (std::memcmp(JsonStringText(member->key), key, keyLength) != 0) continue;
    if (position != nullptr) *position = i;
    return member;
  }
  return nullptr;
}

JsonValue* JsonObjectGet(const JsonObject* object, const char* key) {
  const JsonObjectMember* member = JsonObjectFind(object, key, nullptr);
  // Null means either no such key or a member without a value. The result is lent, not referenced.
  return member != nullptr ? member->value : nullptr;
}

JsonResultCode JsonObjectSet(JsonObject* object, const char* key, JsonValue* value) {
  if (object == nullptr || key == nullptr || key[0] == 0) return kJsonArgError;
  // A null value asks for removal, so the call returns kJsonNotFoundError if the key is not there.
  if (value == nullptr) return JsonObjectRemove(object, key);
  if (JsonObjectMember* member = JsonObjectFind(object, key, nullptr); member != nullptr) {
    // Storing the same value again must not add a second reference, since the member holds just
    // one.
    if (member->value == value) return kJsonOK;
    // Referenced before the old value is released, for the same reason as in JsonArraySet.
    if (JsonValueAddRef(value) != kJsonOK) return kJsonRangeError;
    JsonValueRelease(member->value);
    member->value = value;
    return kJsonOK;
  }
  JsonString* keyRecord = JsonStringCreateFrom(key, std::strlen(key));
  if (keyRecord == nullptr) return kJsonAllocError;
  const JsonResultCode code = AppendMember(object, keyRecord, value, 7);
  // AppendMember takes the key record only on success, so a failure leaves it to be freed here.
  if (code != kJsonOK) JsonStringFree(keyRecord);
  return code;
}

// Takes over a key record the caller has already built, if it succeeds. Equal keys are not looked
// for; with duplicates, JsonObjectFind sees the first.
JsonResultCode JsonObjectAppendMember(JsonObject* object, JsonString* key, JsonValue* value) {
  return AppendMember(object, key, value, 5);
}

JsonResultCode JsonObjectRemove(JsonObject* object, const char* key) {
  if (object == nullptr || key == nullptr || key[0] == 0) return kJsonArgError;
  std::uint32_t position = 0;
  JsonObjectMember* member = JsonObjectFind(object, key, &position);
  if (member == nullptr) return kJsonNotFoundError;
  // The key argument is not read after this point, so it may be the text of the member being
  // removed.
  FreeMember(member);
  // Closes the gap and keeps the order. Removing position 1 of 4 moves two pointers down, then
  // slot 3 is cleared and the count becomes 3.
  std::memmove(object->members + position, object->members + position + 1,
               sizeof(JsonObjectMember*) * (object->count - position - 1));
  object->members[--object->count] = nullptr;
  return kJsonOK;
}

// Borrows the object without a reference, so the object must outlive the iterator.
JsonObjectIterator JsonObjectIterate(const JsonObject* object) { return JsonObjectIterator{object, 0}; }

JsonObjectMember* JsonObjectNext(JsonObjectIterator* iterator) {
  if (iterator == nullptr || iterator->object == nullptr) return nullptr;
  while (iterator->next < iterator->object->count) {
    // The index advances before the member is returned. Removing that member shifts its successor
    // into the place just passed, so the next call skips it.
    JsonObjectMember* member = iterator->object->members[iterator->next++];
    if (member != nullptr) return member;
  }
  return nullptr;
}

int JsonObjectVisit(JsonObject* object, JsonObjectVisitor visit, void* state) {
  if (object == nullptr || visit == nullptr) return kJsonArgError;
  // Works like JsonArrayVisit: the count is read afresh each round, empty slots are skipped, and a
  // nonzero result ends the walk.
  for (std::uint32_t i = 0; i < object->count; ++i) {
    if (object->members[i] == nullptr) continue;
    if (const int result = visit(state, object->members[i]); result != 0) return result;
  }
  return 0;
}

// Walks down nested objects, one key per segment. Empty segments are ignored, so "/a//b/" with '/'
// finds the same value as "a/b". On failure out is not written; on success it receives a pointer
// without a reference.
JsonResultCode JsonFindPath(const JsonObject* object, JsonValue** out, const char* path, char separator) {
  if (object == nullptr || path == nullptr) return kJsonArgError;
  if (path[0] == 0 || separator == 0) return kJsonRangeError;
  constexpr std::size_t kLongestSegment = 127;
  char segment[kLongestSegment + 1];
  const JsonObject* current = object;
  JsonValue* found = nullptr;
  bool anySegment = false;
  const char* cursor = path;
  while (*cursor != 0) {
    if (*cursor == separator) {
      ++cursor;
      continue;
    }
    const char* end = cursor;
    while (*end != 0 && *end != separator) ++end;
    const auto length = static_cast<std::size_t>(end - cursor);
    // The buffer holds 127 bytes plus the closing zero, so a segment of 127 passes and one of 128
    // is refused.
    if (length > kLongestSegment) return kJsonRangeError;
    // The previous segment led to something other than an object, so there is nothing to search:
    // "a/b" fails here when a is the number 5.
    if (anySegment && current == nullptr) return kJsonNotFoundError;
    std::memcpy(segment, cursor, length);
    segment[length] = 0;
    found = JsonObjectGet(current, segment);
    if (found == nullptr) return kJsonNotFoundError;
    // Null for a value that is not an object, which is fine if this was the last segment.
    current = JsonValueGetObject(static_cast<const JsonValue*>(found));
    anySegment = true;
    cursor = end;
  }
  // Reached with a path made of separators alone, such as "//".
  if (!anySegment) return kJsonRangeError;
  if (out != nullptr) *out = found;
  return kJsonOK;
}

JsonValue* JsonFindPath(const JsonObject* object, const char* path, char separator) {
  JsonValue* found = nullptr;
  return JsonFindPath(object, &found, path, separator) == kJsonOK ? found : nullptr;
}

// --- Buffer -----------------------------------------------------------------

JsonResultCode JsonBufferReserve(JsonBuffer* buffer, std::uint32_t capacity) {
  if (buffer == nullptr) return kJsonArgError;
  // Zero means give everything back: the memory is freed and the used count and expansion counter
  // start over.
  if (capacity == 0) {
    std::free(buffer->memory);
    *buffer = JsonBuffer{};
    return kJsonOK;
  }
  if (capacity <= buffer->capacity) return kJsonOK;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer->memory, capacity));
  if (grown == nullptr) return kJsonAllocError;
  // Clears everything behind the data, not just the added part, so the bytes after used read as
  // zero once the buffer has grown.
  std::memset(grown + buffer->used, 0, capacity - buffer->used);
  buffer->memory = grown;
  buffer->capacity = capacity;
  ++buffer->timesExpanded;
  return kJsonOK;
}

// Overwrites the full capacity, data included, yet leaves used as it is. Returns the number of
// bytes written.
std::uint32_t JsonBufferFill(JsonBuffer* buffer, std::uint8_t byte) {
  if (buffer == nullptr || buffer->memory == nullptr) return 0;
  std::memset(buffer->memory, byte, buffer->capacity);
  return buffer->capacity;
}

// The state must point to a JsonBuffer. The bytes must not lie inside that same buffer, since
// growing may move its memory before they are copied.
JsonResultCode JsonBufferAppend(void* state, const char* bytes, std::size_t count) {
  auto* buffer = static_cast<JsonBuffer*>(state);
  if (buffer == nullptr) return kJsonArgError;
  if (count == 0) return kJsonOK;
  if (bytes == nullptr) return kJsonArgError;
  const std::size_t needed = static_cast<std::size_t>(buffer->used) + count;
  // Growing already at equality keeps at least one byte free behind the data. With used 10, count
  // 6 and capacity 16, needed is 16 and the buffer grows to 32.
  if (needed >= buffer->capacity) {
    // Up to this limit, needed * 2 still fits the 32-bit capacity.
    if (needed > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return kJsonArgError;
    const JsonResultCode code = JsonBufferReserve(buffer, static_cast<std::uint32_t>(needed * 2));
    if (code != kJsonOK) return code;
  }
  std::memcpy(buffer->memory + buffer->used, bytes, count);
  buffer->used += static_cast<std::uint32_t>(count);
  return kJsonOK;
}

// Replaces the buffer's content with all that the callback delivers. The callback receives the
// room in count and writes back how much it supplied; anything below a full chunk is taken as the
// end, so it should fill the chunk while data remains.
JsonResultCode JsonBufferRead(JsonBuffer* buffer, JsonInputCallback input, void* state) {
  if (buffer == nullptr || input == nullptr) return kJsonArgError;
  constexpr std::size_t kChunk = 4096;
  if (buffer->memory != nullptr) std::memset(buffer->memory, 0, buffer->capacity);
  buffer->used = 0;
  for (;;) {
    // One byte more than the chunk, so that a full read still leaves a place for the closing zero.
    const std::size_t needed = static_cast<std::size_t>(buffer->used) + kChunk + 1;
    if (needed > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return kJsonRangeError;
    if (const JsonResultCode code = JsonBufferReserve(buffer, static_cast<std::uint32_t>(needed)); code != kJsonOK) {
      return code;
    }
    std::size_t count = kChunk;
    if (const JsonResultCode code = input(state, reinterpret_cast<char*>(buffer->memory + buffer->used), &count);
        code != kJsonOK) {
      return code;
    }
    // A count larger than the room offered cannot be right, and adding it would push used past the
    // capacity.
    if (count > kChunk) return kJsonRangeError;
    buffer->used += static_cast<std::uint32_t>(count);
    if (count < kChunk) break;
  }
  // Keep exactly one zero byte after the data.
  const std::uint32_t exact = buffer->used + 1;
  // For 5000 bytes of input the reads give 4096 and 904, the capacity reaches 8193, and the block
  // is then cut to 5001.
  if (exact < buffer->capacity) {
    // If shrinking fails, the larger block is still valid and stays in use, so this is not treated
    // as an error.
    if (auto* shrunk = static_cast<std::uint8_t*>(std::realloc(buffer->memory, exact)); shrunk != nullptr) {
      buffer->memory = shrunk;
      buffer->capacity = exact;
    }
  }
  return kJsonOK;
}

}  // namespace LFE::JsonLib
