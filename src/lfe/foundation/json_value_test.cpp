/*
 * Checks the engine's JSON value tree together with its parser and writer. The tests build a tree
 * by hand or from text, change it through the record functions, and compare result codes,
 * reference counts or the exact text written back. OwnedValue releases each tree at the end of its
 * scope, while the Write helpers turn a value into a std::string by way of a JsonBuffer. Values
 * handed to a container are not released separately, because the container's reference is then the
 * one that keeps them alive.
 */
#include "lfe/foundation/json_value.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/json_parser.h"
#include "lfe/foundation/json_writer.h"

namespace LFE::JsonLib {
namespace {

// Releases its root once at scope end, which frees a fresh tree of count 0 with everything it
// alone holds. A shared constant may be wrapped too, since releasing one changes nothing. A test
// that releases the root itself must set it to null first.
struct OwnedValue {
  JsonValue* root = nullptr;
  explicit OwnedValue(JsonValue* value = nullptr) : root(value) {}
  ~OwnedValue() { JsonValueRelease(root); }
};

// A failed parse is recorded together with its text, but the test carries on, because gtest's
// fatal assertions cannot be used in a function that returns a value. The caller owns the returned
// root.
JsonValue* ParseOrDie(const std::string& text) {
  JsonValue* root = nullptr;
  EXPECT_EQ(JsonParseText(&root, text.data(), text.size(), nullptr, nullptr), kJsonOK) << text;
  return root;
}

// Writes into a string through the buffer entry point.
std::string Write(const JsonValue* value, const JsonOutputOptions* options, JsonResultCode* code = nullptr) {
  JsonBuffer buffer{};
  const JsonResultCode result = JsonWriteBuffer(value, &buffer, options);
  // The result is handed out rather than checked here, so tests of failing writes can look at both
  // the code and the text produced before the failure.
  if (code != nullptr) *code = result;
  std::string text(reinterpret_cast<const char*>(buffer.memory), buffer.used);
  if (buffer.memory != nullptr) {
    // Reading one byte past the used part stays inside the block, because an append leaves at
    // least one zero byte after the data.
    EXPECT_EQ(buffer.memory[buffer.used], 0);
  }
  // Reserving 0 is what frees the block, so it has to come after the text has been copied out.
  JsonBufferReserve(&buffer, 0);
  return text;
}

// Writes with default options: everything on one line, with a space after each comma and none
// after a colon.
std::string Write(const JsonValue* value) {
  JsonOutputOptions options;
  return Write(value, &options);
}

TEST(JsonValueTest, SharedConstantsAreNeverCountedOrFreed) {
  JsonValue* constants[] = {JsonValueCreateNull(),
                            JsonValueCreateTrue(),
                            JsonValueCreateFalse(),
                            JsonValueCreateInteger(0),
                            JsonValueCreateDouble(0.0),
                            JsonValueCreateString("", 0),
                            JsonValueCreateString(nullptr, 5)};
  // Two holders make each constant pass through several stores, and both arrays release their
  // elements at scope end, which must leave the constants intact too.
  OwnedValue a(JsonValueCreateArray());
  OwnedValue b(JsonValueCreateArray());
  for (JsonValue* constant : constants) {
    const JsonTypeDescriptor* type = constant->type;
    // Takes the payload as raw 64 bits whichever union member is in use, so a change to a marker,
    // pointer or number shows up below.
    const std::int64_t payload = constant->payload.integer;
    EXPECT_EQ(JsonArrayAppend(JsonValueGetArray(a.root), constant), kJsonOK);
    EXPECT_EQ(JsonArrayAppend(JsonValueGetArray(b.root), constant), kJsonOK);
    EXPECT_EQ(JsonValueAddRef(constant), kJsonOK);
    // For an ordinary value a result of 0 would mean it was freed. The checks that follow read the
    // node again to show that it is still there and unchanged.
    EXPECT_EQ(JsonValueRelease(constant), 0u);
    EXPECT_EQ(JsonValueDeepCopy(constant), constant);
    EXPECT_EQ(constant->type, type);
    EXPECT_EQ(constant->payload.integer, payload);
    EXPECT_EQ(constant->refCount, 0u);
  }
  EXPECT_EQ(JsonValueCreateBool(true), JsonValueCreateTrue());
  EXPECT_EQ(JsonValueCreateInteger(0), JsonValueCreateInteger(0));
  // The two zeros compare equal as numbers but are separate nodes, because the type belongs to the
  // node.
  EXPECT_NE(JsonValueCreateInteger(0), JsonValueCreateDouble(0.0));
  // Storing into a constant would change it for everyone.
  EXPECT_EQ(JsonValueSetInteger(JsonValueCreateNull(), 5), kJsonArgError);
  EXPECT_TRUE(JsonValueIsNull(JsonValueCreateNull()));
}

TEST(JsonValueTest, ZeroNegativeZeroAndNaNAreTheSharedZero) {
  for (const double zero : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
    JsonValue* value = JsonValueCreateDouble(zero);
    EXPECT_EQ(value, JsonValueCreateDouble(0.0));
    EXPECT_EQ(JsonValueGetDouble(value), 0.0);
    // The comparison above cannot see the sign, since -0.0 == 0.0, so the sign bit is tested on
    // its own.
    EXPECT_FALSE(std::signbit(JsonValueGetDouble(value)));
  }
  OwnedValue stored(JsonValueCreateDouble(2.5));
  EXPECT_EQ(JsonValueSetDouble(stored.root, -0.0), kJsonOK);
  // The node is the test's own and keeps its identity; only its number cell goes, and a null cell
  // is how a double node stands for 0.0.
  EXPECT_EQ(stored.root->payload.number, nullptr);
  EXPECT_FALSE(std::signbit(JsonValueGetDouble(stored.root)));
}

TEST(JsonValueTest, StringsStopCopyingAtAZeroByteButKeepTheirLength) {
  // The literal holds a, b, zero, c, d. Only "ab" is copied, and the three remaining bytes of the
  // record stay zero while the length stays 5.
  OwnedValue inner(JsonValueCreateString("ab\0cd", 5));
  const JsonString* record = JsonValueGetString(inner.root);
  EXPECT_EQ(JsonStringLength(record), 5u);
  // Six bytes cover the five of the record and the zero byte that closes it.
  EXPECT_EQ(std::memcmp(JsonStringText(record), "ab\0\0\0\0", 6), 0);
  // The writer ends at the first zero unit, just as the character count does, so the recorded
  // length of 5 does not show in the text.
  EXPECT_EQ(Write(inner.root), "\"ab\"");
  EXPECT_EQ(JsonStringCharacterCount(record), 2u);

  // A leading zero byte with a non-zero count gives a new node, not the shared constant, yet the
  // record inside is the shared empty one. That is why the data pointer is null while the text is
  // "".
  OwnedValue leading(JsonValueCreateString("\0xy", 3));
  EXPECT_NE(leading.root, JsonValueCreateString("", 0));
  EXPECT_STREQ(JsonValueText(leading.root), "");
  EXPECT_EQ(JsonStringData(JsonValueGetString(leading.root)), nullptr);
  EXPECT_EQ(Write(leading.root), "\"\"");

  OwnedValue integer(JsonValueCreateInteger(3));
  EXPECT_EQ(JsonValueText(integer.root), nullptr);
  // Setting a string also changes the type: the array is dropped and the same node becomes a
  // string.
  OwnedValue replaced(JsonValueCreateArray());
  EXPECT_EQ(JsonValueSetString(replaced.root, "new", 3), kJsonOK);
  EXPECT_STREQ(JsonValueText(replaced.root), "new");
}

TEST(JsonValueTest, SettingAStringFromItsOwnTextCopiesBeforeFreeing) {
  // The old content is freed only after the new text has been copied, so
  // the bytes may be the value's own or lie inside what it holds.
  OwnedValue own(JsonValueCreateString("a longer text than any inline one", 33));
  const char* text = JsonValueText(own.root);
  // The source starts two bytes into the value's own record, past "a ", so freeing that record
  // first would leave the copy reading released memory.
  EXPECT_EQ(JsonValueSetString(own.root, text + 2, 6), kJsonOK);
  EXPECT_STREQ(JsonValueText(own.root), "longer");
  EXPECT_EQ(JsonValueSetString(own.root, JsonValueText(own.root), 6), kJsonOK);
  EXPECT_STREQ(JsonValueText(own.root), "longer");

  OwnedValue holder(JsonValueCreateArray());
  ASSERT_EQ(JsonArrayAppend(JsonValueGetArray(holder.root), JsonValueCreateString("inside", 6)), kJsonOK);
  // These bytes belong to a string that only the array holds, so they vanish once the array's
  // content is freed.
  const char* inside = JsonValueText(JsonArrayGet(JsonValueGetArray(holder.root), 0));
  EXPECT_EQ(JsonValueSetString(holder.root, inside, 6), kJsonOK);
  EXPECT_STREQ(JsonValueText(holder.root), "inside");
}

TEST(JsonValueTest, StringComparisonOrdersBytesThenLengths) {
  JsonString* abc = JsonStringCreateFrom("abc", 3);
  JsonString* abd = JsonStringCreateFrom("abd", 3);
  // Length 0 yields the shared empty record, which makes the matching free at the end a call
  // without effect.
  JsonString* empty = JsonStringCreate(0);
  EXPECT_EQ(JsonStringCompareText(abc, "abc"), 0);
  EXPECT_LT(JsonStringCompareText(abc, "abcd"), 0);
  EXPECT_GT(JsonStringCompareText(abc, "ab"), 0);
  EXPECT_LT(JsonStringCompareString(abc, abd), 0);
  // As unsigned bytes, 'a' is 0x61 and below 0xff; read as signed char, 0xff would be -1 and the
  // order would turn round.
  EXPECT_LT(JsonStringCompare(abc, "\xff", 1), 0);  // bytes compare unsigned
  EXPECT_EQ(JsonStringCompare(empty, "", 0), 0);
  EXPECT_LT(JsonStringCompareText(empty, "a"), 0);
  EXPECT_GT(JsonStringCompare(abc, "", 0), 0);
  EXPECT_EQ(JsonStringCompare(nullptr, nullptr, 0), 0);
  // Missing text is not the same as empty text: "abc" orders before a null pointer but after "",
  // although both are passed with length 0.
  EXPECT_LT(JsonStringCompare(abc, nullptr, 0), 0);
  JsonStringFree(abc);
  JsonStringFree(abd);
  JsonStringFree(empty);
}

TEST(JsonValueTest, FetchesConvertBetweenTypes) {
  OwnedValue s(JsonValueCreateString("x", 1));
  OwnedValue a(JsonValueCreateArray());
  OwnedValue real(JsonValueCreateDouble(-2.75));
  OwnedValue big(JsonValueCreateDouble(1e20));
  OwnedValue undefined(JsonValueCreateUndefined());
  OwnedValue integer(JsonValueCreateInteger(-7));
  struct Case {
    const char* name;
    const JsonValue* value;
    std::int32_t integer;
    double number;
    // Only the double fetch needs an expected code, because the integer and bool fetches succeed
    // for every row of the table.
    JsonResultCode numberCode;
    bool flag;
  };
  // Worth noting are -2.75, which truncates toward zero to -2, and 1e20, which clamps to the
  // largest 32-bit integer instead of wrapping. An empty array counts as true while an empty
  // string counts as false.
  const Case cases[] = {
      {"undefined", undefined.root, 0, 0.0, kJsonOK, false},
      {"null", JsonValueCreateNull(), 0, 0.0, kJsonOK, false},
      {"true", JsonValueCreateTrue(), 1, 1.0, kJsonOK, true},
      {"integer", integer.root, -7, -7.0, kJsonOK, true},
      {"real", real.root, -2, -2.75, kJsonOK, true},
      {"real beyond 32 bits", big.root, std::numeric_limits<std::int32_t>::max(), 1e20, kJsonOK, true},
      {"zero real", JsonValueCreateDouble(0.0), 0, 0.0, kJsonOK, false},
      {"string", s.root, 0, 0.0, kJsonTypeError, true},
      {"empty string", JsonValueCreateString("", 0), 0, 0.0, kJsonTypeError, false},
      {"empty array", a.root, 0, 0.0, kJsonTypeError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three outputs start at values that differ from what the row expects, so a fetch that
    // leaves its output untouched is noticed.
    std::int32_t integer = 99;
    double number = 99;
    bool flag = !c.flag;
    EXPECT_EQ(JsonValueFetchInteger(c.value, &integer), kJsonOK);
    EXPECT_EQ(integer, c.integer);
    EXPECT_EQ(JsonValueFetchDouble(c.value, &number), c.numberCode);
    // This also holds for the rows with a TypeError: the failed fetch still stores 0.0 over the
    // 99.
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(JsonValueFetchBool(c.value, &flag), kJsonOK);
    EXPECT_EQ(flag, c.flag);
  }
  EXPECT_EQ(JsonValueFetchInteger(nullptr, nullptr), kJsonArgError);
  // The type mismatch is reported even when no output pointer is given.
  EXPECT_EQ(JsonValueFetchString(a.root, nullptr), kJsonTypeError);
  EXPECT_TRUE(JsonValueIsUndefined(nullptr));
  EXPECT_TRUE(JsonValueIsNumber(real.root));
}

TEST(JsonValueTest, ReferenceCountsKeepSharedValuesAlive) {
  OwnedValue first(JsonValueCreateArray());
  OwnedValue second(JsonValueCreateObject());
  // Kept as a plain pointer because the two containers own it; a release of its own would take
  // away one of their references.
  JsonValue* shared = JsonValueCreateString("kept", 4);
  ASSERT_EQ(JsonArrayAppend(JsonValueGetArray(first.root), shared), kJsonOK);
  ASSERT_EQ(JsonObjectSet(JsonValueGetObject(second.root), "s", shared), kJsonOK);
  EXPECT_EQ(shared->refCount, 2u);
  JsonValueRelease(first.root);
  // The array is gone, so the root is cleared to keep the destructor from releasing it a second
  // time.
  first.root = nullptr;
  EXPECT_STREQ(JsonValueText(JsonObjectGet(JsonValueGetObject(second.root), "s")), "kept");
  EXPECT_EQ(shared->refCount, 1u);
}

TEST(JsonValueTest, ArraysGrowWithEmptySlots) {
  OwnedValue tree(JsonValueCreateArray());
  JsonArray* array = JsonValueGetArray(tree.root);
  // Storing at index 3 of an empty array makes the count 3 + 1 = 4 and leaves slots 0 to 2 empty.
  EXPECT_EQ(JsonArraySet(array, 3, JsonValueCreateInteger(4)), kJsonOK);
  EXPECT_EQ(JsonArrayLength(array), 4u);
  EXPECT_EQ(JsonArrayGet(array, 1), nullptr);
  // An empty slot and an index beyond the end both read as null here; only the fetch below tells
  // them apart, by its RangeError.
  EXPECT_EQ(JsonArrayGet(array, 9), nullptr);
  JsonValue* out = nullptr;
  EXPECT_EQ(JsonArrayFetch(array, 4, &out), kJsonRangeError);
  // The new count would be index + 1, which does not fit 32 bits at this index. A rejected value
  // stays with the caller, and passing a shared constant means there is nothing to release.
  EXPECT_EQ(JsonArraySet(array, std::numeric_limits<std::uint32_t>::max(), JsonValueCreateNull()), kJsonRangeError);
  EXPECT_EQ(JsonArraySet(array, 0, nullptr), kJsonArgError);
  // Empty slots are written as null, so the text keeps each element at its index.
  EXPECT_EQ(Write(tree.root), "[null, null, null, 4]");
  int visited = 0;
  EXPECT_EQ(JsonArrayVisit(
                array,
                [](void* state, std::uint32_t, JsonValue*) {
                  ++*static_cast<int*>(state);
                  return 0;
                },
                &visited),
            0);
  // The visitor skips the three empty slots and sees only the value at index 3.
  EXPECT_EQ(visited, 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(JsonArrayAppend(array, JsonValueCreateInteger(i)), kJsonOK);
  EXPECT_EQ(JsonArrayLength(array), 24u);
  // The 20 appended values follow the first four slots, so i = 19 lands at index 4 + 19 = 23.
  EXPECT_EQ(JsonValueGetInteger(JsonArrayGet(array, 23)), 19);
}

TEST(JsonValueTest, ObjectMembersKeepTheirPlace) {
  OwnedValue tree(JsonValueCreateObject());
  JsonObject* object = JsonValueGetObject(tree.root);
  ASSERT_EQ(JsonObjectSet(object, "a", JsonValueCreateInteger(1)), kJsonOK);
  ASSERT_EQ(JsonObjectSet(object, "b", JsonValueCreateInteger(2)), kJsonOK);
  ASSERT_EQ(JsonObjectSet(object, "c", JsonValueCreateInteger(3)), kJsonOK);
  // Replacing keeps the member's place and may change the value's type, so "a" stays first in the
  // text.
  ASSERT_EQ(JsonObjectSet(object, "a", JsonValueCreateString("x", 1)), kJsonOK);
  EXPECT_EQ(Write(tree.root), "{\"a\":\"x\", \"b\":2, \"c\":3}");
  EXPECT_EQ(JsonObjectSet(object, "b", nullptr), kJsonOK);
  EXPECT_EQ(JsonObjectRemove(object, "b"), kJsonNotFoundError);
  EXPECT_EQ(JsonObjectSet(object, "", JsonValueCreateNull()), kJsonArgError);
  EXPECT_EQ(Write(tree.root), "{\"a\":\"x\", \"c\":3}");
  std::uint32_t position = 0;
  ASSERT_NE(JsonObjectFind(object, "c", &position), nullptr);
  // "c" was at position 2 and moved down by one when "b" was removed.
  EXPECT_EQ(position, 1u);

  JsonObjectIterator it = JsonObjectIterate(object);
  std::string keys;
  while (JsonObjectMember* member = JsonObjectNext(&it)) keys += JsonStringText(member->key);
  EXPECT_EQ(keys, "ac");
}

TEST(JsonValueTest, RepeatedParsedKeysFindTheFirstAndCopyAsOne) {
  OwnedValue tree(ParseOrDie(R"({"k":1,"j":0,"k":2})"));
  JsonObject* object = JsonValueGetObject(tree.root);
  EXPECT_EQ(JsonValueGetInteger(JsonObjectGet(object, "k")), 1);
  EXPECT_EQ(JsonValueGetInteger(JsonFindPath(object, "k", '.')), 1);
  // Only the first "k" is replaced; the second keeps its 2, as the written text shows.
  ASSERT_EQ(JsonObjectSet(object, "k", JsonValueCreateInteger(5)), kJsonOK);
  EXPECT_EQ(Write(tree.root), "{\"k\":5, \"j\":0, \"k\":2}");
  OwnedValue copy(JsonValueDeepCopy(tree.root));
  // The copy sets k to 5, then j to 0, then finds k again and replaces it with 2, so one "k"
  // remains in first place with the last value.
  EXPECT_EQ(Write(copy.root), "{\"k\":2, \"j\":0}");

  OwnedValue emptyKey(ParseOrDie(R"({"a":[1,{"b":2.5}],"":1})"));
  // The parser accepts an empty key, but the copy sets members through JsonObjectSet, which
  // refuses one, so the whole copy fails.
  EXPECT_EQ(JsonValueDeepCopy(emptyKey.root), nullptr);
  OwnedValue nested(ParseOrDie(R"({"a":[1,{"b":2.5},"s",null,[]]})"));
  OwnedValue nestedCopy(JsonValueDeepCopy(nested.root));
  // The nested arrays must be different nodes; equal text alone would not rule out sharing between
  // the two trees.
  EXPECT_NE(JsonObjectGet(JsonValueGetObject(nestedCopy.root), "a"),
            JsonObjectGet(JsonValueGetObject(nested.root), "a"));
  EXPECT_EQ(Write(nestedCopy.root), Write(nested.root));
}

TEST(JsonValueTest, FindPathSkipsEmptySegmentsAndNeverEntersArrays) {
  OwnedValue tree(ParseOrDie(R"({"a":{"b":7,"list":[{"c":1}]}, "x":1})"));
  const JsonObject* root = JsonValueGetObject(tree.root);
  for (const char* path : {"a.b", ".a.b", "a..b", "a.b.", "..a...b.."}) {
    SCOPED_TRACE(path);
    JsonValue* found = nullptr;
    EXPECT_EQ(JsonFindPath(root, &found, path, '.'), kJsonOK);
    EXPECT_EQ(JsonValueGetInteger(found), 7);
  }
  // 127 bytes is the longest segment accepted: such a name is looked up and not found, while one
  // byte more is refused as out of range.
  const std::string longest(127, 'k');
  const std::string tooLong(128, 'k');
  struct Case {
    std::string path;
    char separator;
    JsonResultCode want;
  };
  // An array is not entered by member name or by index, and "x.y" fails because x is an integer.
  // With '/' as separator, "a.b" is a single name, which the root does not have.
  const Case cases[] = {
      {"...", '.', kJsonRangeError},         {"", '.', kJsonRangeError},         {"a.b", 0, kJsonRangeError},
      {tooLong, '.', kJsonRangeError},       {longest, '.', kJsonNotFoundError}, {"a.list.c", '.', kJsonNotFoundError},
      {"a.list.0", '.', kJsonNotFoundError}, {"x.y", '.', kJsonNotFoundError},   {"a/b", '/', kJsonOK},
      {"a.b", '/', kJsonNotFoundError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    JsonValue* found = nullptr;
    EXPECT_EQ(JsonFindPath(root, &found, c.path.c_str(), c.separator), c.want);
  }
  JsonValue* found = nullptr;
  EXPECT_EQ(JsonFindPath(nullptr, &found, "a", '.'), kJsonArgError);
  EXPECT_EQ(JsonFindPath(root, &found, nullptr, '.'), kJsonArgError);
}

TEST(JsonValueTest, DeepTreesAreFreedWithoutRecursion) {
  JsonValue* root = JsonValueCreateArray();
  JsonValue* current = root;
  // Builds a chain 200000 levels below the root, objects and arrays alternating, so both kinds of
  // container are unwound. A release using one stack frame per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) {
    JsonValue* next = i % 2 == 0 ? JsonValueCreateObject() : JsonValueCreateArray();
    if (JsonValueIsArray(current)) {
      ASSERT_EQ(JsonArrayAppend(JsonValueGetArray(current), next), kJsonOK);
    } else {
      ASSERT_EQ(JsonObjectSet(JsonValueGetObject(current), "n", next), kJsonOK);
    }
    current = next;
  }
  // The root has count 0 and each level has one reference, from its parent, so this single release
  // frees the whole chain.
  EXPECT_EQ(JsonValueRelease(root), 0u);
}

TEST(JsonValueTest, BufferGrowsZeroFilledAndReadsFromCallbacks) {
  JsonBuffer buffer{};
  EXPECT_EQ(JsonBufferReserve(&buffer, 10), kJsonOK);
  EXPECT_EQ(buffer.capacity, 10u);
  EXPECT_EQ(buffer.timesExpanded, 1u);
  EXPECT_EQ(JsonBufferReserve(&buffer, 4), kJsonOK);
  EXPECT_EQ(buffer.capacity, 10u);
  EXPECT_EQ(JsonBufferAppend(&buffer, "0123456789", 10), kJsonOK);
  // Ten bytes would fill the block of 10 exactly and leave no room for the closing zero byte, so
  // it doubles to 20.
  EXPECT_EQ(buffer.capacity, 20u);
  EXPECT_EQ(buffer.used, 10u);
  for (std::uint32_t i = buffer.used; i < buffer.capacity; ++i) ASSERT_EQ(buffer.memory[i], 0) << i;
  // Comes after the check of the zero tail, because filling overwrites the whole block, tail
  // included.
  EXPECT_EQ(JsonBufferFill(&buffer, 'z'), 20u);
  EXPECT_EQ(JsonBufferReserve(&buffer, 0), kJsonOK);
  EXPECT_EQ(buffer.memory, nullptr);
  EXPECT_EQ(buffer.capacity + buffer.used + buffer.timesExpanded, 0u);
  EXPECT_EQ(JsonBufferAppend(nullptr, "x", 1), kJsonArgError);

  // With chunks of at most 4096 bytes, 10000 bytes need at least three reads, so joining chunks is
  // covered as well.
  const std::string text(10000, 'q');
  JsonMemoryReader reader{text.data(), text.data(), text.data() + text.size()};
  EXPECT_EQ(JsonBufferRead(&buffer, JsonMemoryRead, &reader), kJsonOK);
  EXPECT_EQ(buffer.used, 10000u);
  // The block is 10000 + 1 bytes, one for the closing zero, with no spare room left over from
  // growing.
  EXPECT_EQ(buffer.capacity, 10001u);
  EXPECT_EQ(buffer.memory[10000], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.memory), buffer.used), text);
  JsonBufferReserve(&buffer, 0);
}

TEST(JsonValueTest, WriterLaysOutContainers) {
  OwnedValue tree(ParseOrDie(R"({"a":1,"b":[1,2]})"));
  EXPECT_EQ(Write(tree.root), "{\"a\":1, \"b\":[1, 2]}");

  JsonOutputOptions document;
  document.indentation = 4;
  document.addSpaceAfterColon = 1;
  document.indentSingleMemberValues = 1;
  document.addNewline = 1;
  OwnedValue single(ParseOrDie(R"({"a":[1]})"));
  EXPECT_EQ(Write(single.root, &document), "{\n    \"a\": [\n        1\n    ]\n}\n");

  // Without indentSingleMemberValues, containers holding one value stay on one line despite the
  // indentation; those with two or more are still broken up.
  JsonOutputOptions compact;
  compact.indentation = 4;
  EXPECT_EQ(Write(single.root, &compact), "{\"a\":[1]}");
  EXPECT_EQ(Write(tree.root, &compact), "{\n    \"a\":1,\n    \"b\":[\n        1,\n        2\n    ]\n}");

  // An indentation of 1 gives one tab per level rather than one space.
  JsonOutputOptions tabs;
  tabs.indentation = 1;
  EXPECT_EQ(Write(tree.root, &tabs), "{\n\t\"a\":1,\n\t\"b\":[\n\t\t1,\n\t\t2\n\t]\n}");

  OwnedValue empty(ParseOrDie(R"({"o":{},"a":[]})"));
  // Empty containers stay closed on one line even under the options that break up single values.
  EXPECT_EQ(Write(empty.root, &document), "{\n    \"o\": {},\n    \"a\": []\n}\n");

  OwnedValue scalar(JsonValueCreateUndefined());
  EXPECT_EQ(Write(scalar.root), "null");
  EXPECT_EQ(JsonWrite(nullptr, JsonBufferAppend, nullptr, nullptr, 0), kJsonArgError);
}

TEST(JsonValueTest, WriterStopsAtTheDepthLimitAfterWhatCameBefore) {
  OwnedValue tree(ParseOrDie(R"({"a":[1,[2,[3]]]})"));
  JsonOutputOptions options;
  // The root object is level 0, the array under "a" level 1, [2, ...] level 2 and [3] level 3. A
  // limit of 2 therefore stops at [3], after its separator is already out, while scalars inside
  // the level 2 array are still written.
  options.maxDepth = 2;
  JsonResultCode code = kJsonOK;
  EXPECT_EQ(Write(tree.root, &options, &code), "{\"a\":[1, [2, ");
  EXPECT_EQ(code, kJsonRangeError);
  options.maxDepth = 3;
  EXPECT_EQ(Write(tree.root, &options, &code), "{\"a\":[1, [2, [3]]]}");
  EXPECT_EQ(code, kJsonOK);
}

TEST(JsonValueTest, WriterEscapesStrings) {
  struct Case {
    std::string bytes;
    bool escapeSlashes;
    std::string want;
    JsonResultCode code;
  };
  const Case cases[] = {
      {"\b\t\n\f\r\"\\", false, R"("\b\t\n\f\r\"\\")", kJsonOK},
      {"a/b", false, R"("a/b")", kJsonOK},
      {"a/b", true, R"("a\/b")", kJsonOK},
      {"\x01\x1f\x7f", false, "\"\\u0001\\u001f\x7f\"", kJsonOK},
      {"caf\xc3\xa9 \xe2\x82\xac", false, R"("caf\u00e9 \u20ac")", kJsonOK},
      // A stray continuation byte and a lone lead byte stay as they are.
      {"\x80x\xc3", false, "\"\x80x\xc3\"", kJsonOK},
      // Overlong forms, surrogates and non-characters read as U+FFFD.
      {"\xc0\x80|\xed\xa0\x80|\xef\xbf\xbf", false, R"("\ufffd|\ufffd|\ufffd")", kJsonOK},
      {"ok \xf0\x9f\x98\x80", false, "\"ok ", kJsonRangeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    OwnedValue value(JsonValueCreateString(c.bytes.data(), c.bytes.size()));
    JsonOutputOptions options;
    options.escapeForwardSlashes = c.escapeSlashes ? 1 : 0;
    JsonResultCode code = kJsonOK;
    EXPECT_EQ(Write(value.root, &options, &code), c.want);
    EXPECT_EQ(code, c.code);
  }
  // Member names go through the same escaping as string values.
  OwnedValue key(ParseOrDie(R"({"a/b":"c/d"})"));
  JsonOutputOptions slashes;
  slashes.escapeForwardSlashes = 1;
  EXPECT_EQ(Write(key.root, &slashes), R"({"a\/b":"c\/d"})");
}

TEST(JsonValueTest, WriterFormatsNumbers) {
  struct Case {
    double number;
    const char* want;
  };
  // Reals are written in fixed form with up to thirty decimals and at least one. 1e-31 therefore
  // rounds to 0.0, with a minus sign kept for the negative one, while 1e-30 just survives.
  // Infinity has no JSON form and is written as a number too large for a double.
  const Case reals[] = {
      {2.5, "2.5"},
      {3.0, "3.0"},
      {-0.25, "-0.25"},
      {1e-31, "0.0"},
      {-1e-31, "-0.0"},
      {100000.0, "100000.0"},
      {0.1, "0.100000000000000005551115123126"},
      {1e-30, "0.000000000000000000000000000001"},
      {std::numeric_limits<double>::infinity(), "1e999"},
      {-std::numeric_limits<double>::infinity(), "-1e999"},
  };
  for (const Case& c : reals) {
    SCOPED_TRACE(c.want);
    OwnedValue value(JsonValueCreateDouble(c.number));
    EXPECT_EQ(Write(value.root), c.want);
  }
  OwnedValue largest(JsonValueCreateDouble(std::numeric_limits<double>::max()));
  const std::string text = Write(largest.root);
  EXPECT_EQ(text.size(), 311u);  // 309 digits, the point and one decimal
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  OwnedValue lowest(JsonValueCreateInteger(std::numeric_limits<std::int32_t>::min()));
  // The smallest 32-bit integer has no positive counterpart in 32 bits, so a writer that simply
  // negated it would overflow.
  EXPECT_EQ(Write(lowest.root), "-2147483648");
}

TEST(JsonValueTest, RealsAreTheExactFixedFormRoundedAtThirtyDecimals) {
  // The writer's own conversion of common reals against the standard
  // library's fixed notation, trimmed the same way: random reals of every
  // magnitude around the range the conversion takes, and exact ties at the
  // thirty-first decimal, which round to even.
  auto reference = [](double v) {
    char text[400];
    // Thirty decimals are produced first; the loop below then strips trailing zeros but stops at
    // the one right after the point, so 3.000... becomes "3.0" and not "3.".
    char* end = std::to_chars(text, text + sizeof(text), v, std::chars_format::fixed, 30).ptr;
    while (end - text >= 2 && end[-1] == '0' && end[-2] != '.') --end;
    return std::string(text, end);
  };
  std::vector<double> reals;
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
    // The exponents run from -110 to 29, from values that round to zero at thirty decimals up to
    // just under 2^29.
    reals.push_back(std::ldexp(mantissa, static_cast<int>(random() % 140) - 110));
  }
  // 2^-31 equals 5^31 / 10^31, so an odd k gives exactly 31 decimals ending in 5, halfway between
  // two 30-decimal results. An even k needs at most thirty and is exact.
  for (int k = 1; k < 64; ++k) reals.push_back(std::ldexp(static_cast<double>(k), -31));  // ties when k is odd
  // 8388607.75 and 8388608.5 lie on either side of 2^23 = 8388608.
  for (double v : {0.5, 1.0 / 3, 8388607.75, 8388608.5, 1e-29, -1e-31, 123456.789, 0.000123}) reals.push_back(v);
  for (double v : reals) {
    OwnedValue value(JsonValueCreateDouble(v));
    // A mismatch prints the value in hexadecimal floating form, which identifies the exact double.
    ASSERT_EQ(Write(value.root), reference(v)) << std::hexfloat << v;
  }
}

// A locale whose decimal point is ',', generated for the test: Qt sets the
// process locale from the environment, and the engine's JSON must not follow.
class CommaLocale {
 public:
  CommaLocale() {
    // The process id keeps test processes running at the same time out of each other's folder.
    m_folder = std::filesystem::temp_directory_path() / ("kelvo_locale_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (m_folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // The command may return non-zero and still have written the locale, so existing output counts
    // as success. LOCPATH is set next, since the C library has to know the folder before Activate
    // asks for the locale.
    m_generated = std::system(command.c_str()) == 0 || std::filesystem::exists(m_folder / "de_DE.UTF-8");
    ::setenv("LOCPATH", m_folder.c_str(), 1);
  }
  ~CommaLocale() {
    // Returns to the "C" locale before the generated files are deleted, so later tests in this
    // process do not run with a decimal comma.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(m_folder);
  }
  bool Activate() const { return m_generated && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }

 private:
  std::filesystem::path m_folder;
  bool m_generated = false;
};

TEST(JsonValueTest, TextDoesNotDependOnTheProcessLocale) {
  const std::string text = R"({"r":[1.5,-0.25,1e5,2.5e-3,1.],"i":-12345,"s":"1,5"})";
  OwnedValue c(ParseOrDie(text));
  JsonOutputOptions options;
  options.indentation = 4;
  // The reference text is written before the locale changes; the outputs made under the comma
  // locale must match it byte for byte.
  const std::string inC = Write(c.root, &options);

  CommaLocale locale;
  ASSERT_TRUE(locale.Activate()) << "could not generate a comma-decimal locale";
  char probe[16];
  // Shows that the C library really prints a comma now; otherwise the comparisons below could pass
  // without testing anything.
  std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the generated locale does not use a decimal comma";

  OwnedValue underComma(ParseOrDie(text));
  // A conversion that followed the locale would stop at the point and read 1.
  EXPECT_EQ(
      JsonValueGetDouble(JsonArrayGet(JsonValueGetArray(JsonObjectGet(JsonValueGetObject(underComma.root), "r")), 0)),
      1.5);
  // This tree was parsed before the switch, so the check isolates the writer; the next one covers
  // parser and writer together.
  EXPECT_EQ(Write(c.root, &options), inC);
  EXPECT_EQ(Write(underComma.root, &options), inC);
  EXPECT_NE(inC.find("1.5,"), std::string::npos);
}

TEST(JsonValueTest, ResultNames) {
  EXPECT_STREQ(JsonResultName(kJsonOK), "OK");
  EXPECT_STREQ(JsonResultName(kJsonNYIError), "NYIError");
  EXPECT_STREQ(JsonResultName(kJsonParseInvalidEscapeSequence), "Parse_INVALID_ESCAPE_SEQUENCE");
  EXPECT_STREQ(JsonResultName(kJsonParseExpectedColon), "Parse_EXPECTED_COLON");
  // 20 is one past the last code, and -1 checks that a negative code does not index the table.
  EXPECT_STREQ(JsonResultName(20), "UnknownError");
  EXPECT_STREQ(JsonResultName(-1), "UnknownError");
}

}  // namespace
}  // namespace LFE::JsonLib
