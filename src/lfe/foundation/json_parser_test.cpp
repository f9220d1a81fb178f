/*
 * Exercises the JSON parser end to end. Tables of valid and invalid texts go through JsonParse,
 * and the resulting trees are compared with those of an independent parser, with trees reparsed
 * from the writer's output, or with expected error codes. Further tests vary how the input is cut
 * into pieces, the depth limit, the position counts and the entry points, and the last ones feed
 * the push parser directly and watch its events. The table of valid texts is shared, so a case
 * added there also joins the oracle, round-trip and piecewise tests according to its flags.
 */
#include "lfe/foundation/json_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/json_value.h"
#include "lfe/foundation/json_writer.h"

namespace LFE::JsonLib {
namespace {

using nlohmann::ordered_json;

// Parses through JsonParse and the memory reader, so that empty and one-byte
// texts reach the parser too.
JsonResultCode Parse(const std::string& text, JsonValue** root, bool comments = false, std::uint16_t depth = 25,
                     JsonParseInfo* info = nullptr) {
  // The end pointer comes from size(), not from a terminator, so texts holding zero bytes are fed
  // to the parser whole.
  JsonMemoryReader reader{text.data(), text.data(), text.data() + text.size()};
  JsonParseOptions options;
  options.maxDepth = depth;
  options.allowComments = comments ? 1 : 0;
  // The result is written to root only on success, so a caller that passes a null pointer can tell
  // a failed parse by the pointer still being null.
  return JsonParse(root, JsonMemoryRead, &reader, &options, info);
}

// Owns a parsed root for the length of a test.
struct Tree {
  // Stays null when the parse fails, and the destructor then passes that null on. A Tree must not
  // be copied, because both copies would release the same root.
  JsonValue* root = nullptr;
  ~Tree() { JsonValueRelease(root); }
};

// The std::string is built from a plain character pointer and therefore ends at the first zero
// byte; a length has to be checked separately.
std::string TextOf(const JsonValue* value) { return JsonValueText(value); }

// Structural comparison with the independent parser's tree. String texts
// compare up to their first zero byte (our records stop copying there) and
// by byte length.
::testing::AssertionResult SameAsOracle(const JsonValue* ours, const ordered_json& theirs, const std::string& where) {
  // Prefixes the failure with the path walked so far, such as root.a[2], so that one failing line
  // locates the value inside a large tree.
  auto fail = [&](const std::string& what) { return ::testing::AssertionFailure() << where << ": " << what; };
  if (JsonValueIsNull(ours)) return theirs.is_null() ? ::testing::AssertionSuccess() : fail("null");
  if (JsonValueIsBool(ours)) {
    return theirs.is_boolean() && theirs.get<bool>() == JsonValueGetBool(ours) ? ::testing::AssertionSuccess()
                                                                               : fail("bool");
  }
  if (JsonValueIsInteger(ours)) {
    // The value is read as 64 bits from the other parser, so an integer that was saturated here
    // would show up as a difference; texts with such integers belong in the departures test
    // instead.
    return theirs.is_number_integer() && theirs.get<std::int64_t>() == JsonValueGetInteger(ours)
               ? ::testing::AssertionSuccess()
               : fail("integer " + std::to_string(JsonValueGetInteger(ours)) + " vs " + theirs.dump());
  }
  if (JsonValueIsDouble(ours)) {
    // The comparison is exact, so both parsers must round a decimal text to the same double.
    // Negative and positive zero compare equal, which means the sign of -0.0 goes unchecked.
    return theirs.is_number_float() && theirs.get<double>() == JsonValueGetDouble(ours)
               ? ::testing::AssertionSuccess()
               : fail("real " + std::to_string(JsonValueGetDouble(ours)) + " vs " + theirs.dump());
  }
  if (JsonValueIsString(ours)) {
    if (!theirs.is_string()) return fail("string");
    const std::string& text = theirs.get_ref<const std::string&>();
    if (TextOf(ours) != std::string(text.c_str())) return fail("text " + TextOf(ours));
    if (JsonStringLength(JsonValueGetString(ours)) != text.size()) return fail("string length");
    return ::testing::AssertionSuccess();
  }
  if (JsonValueIsArray(ours)) {
    const JsonArray* array = JsonValueGetArray(ours);
    // The sizes must agree before the loop, since the index runs over our length and is used on
    // both arrays.
    if (!theirs.is_array() || theirs.size() != JsonArrayLength(array)) return fail("array size");
    for (std::uint32_t i = 0; i < JsonArrayLength(array); ++i) {
      if (auto r = SameAsOracle(JsonArrayGet(array, i), theirs[i], where + "[" + std::to_string(i) + "]"); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (JsonValueIsObject(ours)) {
    const JsonObject* object = JsonValueGetObject(ours);
    // The other parser keeps a single member for a repeated key while ours keeps both, so
    // {"k":1,"k":2} would fail here with 1 against 2. That is why the repeated key case is not
    // marked strict.
    if (!theirs.is_object() || theirs.size() != object->count) return fail("object size");
    std::uint32_t i = 0;
    for (const auto& [key, value] : theirs.items()) {
      // Members are paired by position, not looked up by key. This works because ordered_json
      // keeps the order of insertion, which is the order of the text; the plain json type sorts
      // its keys and would break the pairing.
      const JsonObjectMember* member = object->members[i++];
      if (std::string(JsonStringText(member->key)) != std::string(key.c_str())) return fail("key " + key);
      if (auto r = SameAsOracle(member->value, value, where + "." + key); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  return fail("unknown type");
}

// Our own trees compared with each other, texts up to their first zero byte.
bool SameTree(const JsonValue* a, const JsonValue* b) {
  if (JsonValueIsNull(a) || JsonValueIsBool(a) || JsonValueIsInteger(a)) {
    // Null, booleans and integers share this one comparison: the type fields must match before the
    // number read from both sides decides.
    return JsonValueIsDouble(b) == JsonValueIsDouble(a) && JsonValueIsString(b) == false && a->type == b->type &&
           JsonValueGetInteger(a) == JsonValueGetInteger(b);
  }
  // Exact equality is intended: a real that goes through the writer and back must come out as the
  // same double, without a tolerance.
  if (JsonValueIsDouble(a)) return JsonValueIsDouble(b) && JsonValueGetDouble(a) == JsonValueGetDouble(b);
  if (JsonValueIsString(a)) return JsonValueIsString(b) && TextOf(a) == TextOf(b);
  if (JsonValueIsArray(a)) {
    const JsonArray* x = JsonValueGetArray(a);
    const JsonArray* y = JsonValueGetArray(b);
    if (y == nullptr || x->count != y->count) return false;
    for (std::uint32_t i = 0; i < x->count; ++i) {
      if (!SameTree(x->elements[i], y->elements[i])) return false;
    }
    return true;
  }
  // Whatever is left is treated as an object. A null from either accessor makes the trees differ,
  // which also covers a value of another kind on one side.
  const JsonObject* x = JsonValueGetObject(a);
  const JsonObject* y = JsonValueGetObject(b);
  if (x == nullptr || y == nullptr || x->count != y->count) return false;
  for (std::uint32_t i = 0; i < x->count; ++i) {
    // Members are matched by position, so the order of keys counts and repeated keys are compared
    // one by one: {"k":1,"k":2} differs from {"k":2,"k":1}.
    if (std::strcmp(JsonStringText(x->members[i]->key), JsonStringText(y->members[i]->key)) != 0) return false;
    if (!SameTree(x->members[i]->value, y->members[i]->value)) return false;
  }
  return true;
}

// Writes all openers, then all closers, with nothing between them: Nested(2, "[", "]") is [[]].
// With an opener such as {"a": the innermost value is missing, so that text only serves cases in
// which the parser stops at the depth limit before reaching the gap.
std::string Nested(int levels, const char* open, const char* close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Valid texts. `strict` ones are plain JSON and are cross-checked against an
// independent parser; the others use this parser's departures.
struct ValidCase {
  const char* name;
  std::string text;
  // Must be false for a text the other parser refuses or reads differently, such as a number
  // ending in a point, bytes that are not UTF-8, or a repeated key.
  bool strict;
  // Turns comments on in our parser and, for strict cases, in the other parser too.
  bool comments;
  bool roundTrips;  // Serialize gives the same tree back (inside {"r": ...})
};

const std::vector<ValidCase>& ValidCases() {
  // Built on the first call and handed out by reference, so all tests that use it see the same
  // cases. A new case must fit within 25 open containers, because the tests parse with the default
  // depth.
  static const std::vector<ValidCase> cases = {
      {"empty object", "{}", true, false, true},
      {"empty array", "[]", true, false, true},
      {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , true , false , null , \"x y\" ] } \n", true, false,
       true},
      {"numbers", "[-0, 0.5, 1e5, 1E+5, 2.5e-3, 10.0, 10, -7, 0, 0.0, -0.0, 123456789, 1.7976931348623157e308]", true,
       false, true},
      {"point ends a number", "[1., 1.e2, -3.E-1]", false, false, true},
      {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\u0041\u07ff\u0800\ufffd", "a\u001fb"])", true, false, true},
      {"surrogate pair", R"({"s": "\ud83d\ude00"})", true, false, false},
      {"raw UTF-8", "{\"caf\xc3\xa9\": \"\xe2\x82\xac\"}", true, false, true},
      {"four-byte UTF-8", "[\"\xf0\x9f\x98\x80\"]", true, false, false},
      {"bytes that are not UTF-8", "[\"\xff\xfe\x80\"]", false, false, false},
      {"nesting", R"({"a":{"b":{"c":[[],[{}],{"d":null}]}}})", true, false, true},
      {"repeated key", R"({"k":1,"k":2})", false, false, true},
      {"zero bytes in a key and a string", R"({"\u0000a": "b\u0000c"})", true, false, false},
      {"long string", "[\"" + std::string(10000, 'x') + "\"]", true, false, true},
      {"25 levels", Nested(25, "[", "]"), true, false, false},
      {"comments",
       "/* a */ { /* b */ \"k\" /* c */ : /* d */ 1 /* e */ , \"l\" : [ 2/**/, 3.5/* f */, true/**/] } /**/", true,
       true, false},
      {"comment after a zero and an empty array", "[0/**/,[/**/]/***/]", true, true, false},
      {"comment with stars and slashes", "[1 /* ** / * */]", true, true, false},
  };
  return cases;
}

TEST(JsonParserTest, ValidTextsMatchAnIndependentParser) {
  for (const ValidCase& c : ValidCases()) {
    SCOPED_TRACE(c.name);
    Tree tree;
    // A failed assertion leaves the whole test, not just this round of the loop; going on would
    // dereference a null root below.
    ASSERT_EQ(Parse(c.text, &tree.root, c.comments), kJsonOK);
    EXPECT_EQ(tree.root->refCount, 0u);
    if (!c.strict) continue;
    // The arguments after the text are no callback, exceptions on, and whether to skip comments.
    // With exceptions on, a strict case that the other parser refuses fails the test by throwing.
    const ordered_json theirs = ordered_json::parse(c.text, nullptr, true, c.comments);
    EXPECT_TRUE(SameAsOracle(tree.root, theirs, "root"));
  }
}

TEST(JsonParserTest, ParseSerializeParseGivesTheSameTree) {
  for (const ValidCase& c : ValidCases()) {
    if (c.comments) continue;
    SCOPED_TRACE(c.name);
    // Characters beyond U+FFFF and deep trees cannot be written; zero bytes
    // and bytes that are not UTF-8 change on the way.
    if (!c.roundTrips) continue;
    // The wrapper gives every case an object as its root, whatever its own root is: [] becomes
    // {"r": []}. It also adds a level, so the text of 25 levels would have 26 and exceed the
    // default depth of Parse.
    const std::string text = "{\"r\": " + c.text + "}";
    Json document(text.c_str());
    const std::string serialized = document.Serialize();
    Tree first, second;
    ASSERT_EQ(Parse(text, &first.root), kJsonOK);
    // The written text is read back with the same limits as the source, so a writer that produced
    // invalid JSON fails here and the message shows what it wrote.
    ASSERT_EQ(Parse(serialized, &second.root), kJsonOK) << serialized;
    EXPECT_TRUE(SameTree(first.root, second.root)) << serialized;
  }
}

TEST(JsonParserTest, DeparturesFromStrictJsonReadAsDocumented) {
  Tree tree;
  // The checks below address the numbers by their position in this text, counted from 0, so a new
  // number should go at the end.
  ASSERT_EQ(
      Parse("[1., 1.e2, -0, 1e5, 10.0, 10, -7, 2147483648, -2147483649, 99999999999999999999, 1e999, -1e999, 1e-400, "
            "123456e305, 1000e-330, 1e99999999999999999999999, -0.001e-400, 0.0001e309]",
            &tree.root),
      kJsonOK);
  const JsonArray* a = JsonValueGetArray(tree.root);
  EXPECT_TRUE(JsonValueIsDouble(JsonArrayGet(a, 0)));
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 0)), 1.0);
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 1)), 100.0);
  // A number is an integer only when it has neither point nor exponent: -0 is one, while 1e5 and
  // 10.0 are reals although their values are whole.
  EXPECT_TRUE(JsonValueIsInteger(JsonArrayGet(a, 2)));
  EXPECT_TRUE(JsonValueIsDouble(JsonArrayGet(a, 3)));
  EXPECT_TRUE(JsonValueIsDouble(JsonArrayGet(a, 4)));
  EXPECT_TRUE(JsonValueIsInteger(JsonArrayGet(a, 5)));
  EXPECT_EQ(JsonValueGetInteger(JsonArrayGet(a, 6)), -7);
  // Integers beyond 32 bits saturate instead of wrapping.
  EXPECT_EQ(JsonValueGetInteger(JsonArrayGet(a, 7)), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(JsonValueGetInteger(JsonArrayGet(a, 8)), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(JsonValueGetInteger(JsonArrayGet(a, 9)), std::numeric_limits<std::int32_t>::max());
  // Reals beyond the double range become infinities, tiny ones zero.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 10)), std::numeric_limits<double>::infinity());
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 11)), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 12)), 0.0);
  // The mantissa carries this one over the limit: 123456e305 is about 1.23e310, beyond the largest
  // double of about 1.8e308, although 1e305 alone would fit.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 13)), std::numeric_limits<double>::infinity());
  // 1000e-330 is 1e-327, less than half of the smallest positive double of about 4.9e-324, so it
  // rounds to zero.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 14)), 0.0);
  // The exponent itself has more digits than a 64-bit integer can hold, so it must be capped while
  // it is read; if it wrapped, the result could be any value.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 15)), std::numeric_limits<double>::infinity());
  // The comparison holds for either sign of zero, so it does not tell whether the minus sign is
  // kept.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 16)), 0.0);
  // The counterpart to the overflow cases: the exponent 309 looks too large on its own, but the
  // fraction brings the value back to 1e305. A parser that judged the exponent alone would return
  // infinity.
  EXPECT_EQ(JsonValueGetDouble(JsonArrayGet(a, 17)), 1e305);

  Tree repeated;
  ASSERT_EQ(Parse(R"({"k":1,"k":2})", &repeated.root), kJsonOK);
  const JsonObject* o = JsonValueGetObject(repeated.root);
  // Both members survive in text order, neither replacing the other, which the comparison with the
  // other parser cannot show.
  ASSERT_EQ(o->count, 2u);
  EXPECT_EQ(JsonValueGetInteger(o->members[0]->value), 1);
  EXPECT_EQ(JsonValueGetInteger(o->members[1]->value), 2);

  Tree escapes;
  ASSERT_EQ(Parse(R"(["\u00e9", "\ud83d\ude00", "\u0000x", "y\u0000x"])", &escapes.root), kJsonOK);
  const JsonArray* e = JsonValueGetArray(escapes.root);
  EXPECT_EQ(TextOf(JsonArrayGet(e, 0)), "\xc3\xa9");
  // The pair combines to one code point: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00)
  // is 0x1F600, which takes the four UTF-8 bytes F0 9F 98 80. Encoding the two halves separately
  // would give six bytes that are not valid UTF-8.
  EXPECT_EQ(TextOf(JsonArrayGet(e, 1)), "\xf0\x9f\x98\x80");
  // \u0000 puts a zero byte into the text: a string starting with it is the
  // empty string, elsewhere it ends the text while the length stays.
  EXPECT_EQ(TextOf(JsonArrayGet(e, 2)), "");
  EXPECT_EQ(JsonStringLength(JsonValueGetString(JsonArrayGet(e, 2))), 0u);
  EXPECT_EQ(TextOf(JsonArrayGet(e, 3)), "y");
  EXPECT_EQ(JsonStringLength(JsonValueGetString(JsonArrayGet(e, 3))), 3u);
}

// A text that must be refused, with the exact code expected. The comments flag matters for that
// code: a slash where comments are off is an internal error, while the same slash with comments on
// opens a comment.
struct InvalidCase {
  const char* name;
  std::string text;
  JsonResultCode want;
  bool comments;
};

TEST(JsonParserTest, InvalidTextsFailWithTheErrorOfTheirState) {
  // Kept as a string of length one and joined in with +, because a zero byte written inside a
  // literal would end the text when the literal is converted to std::string.
  const std::string nul(1, '\0');
  const std::string ctl(1, '\x01');
  // The same byte gives different errors depending on the state it meets, hence the grouping. A
  // closing brace is unbalanced as the first byte but a range error after the root, and a trailing
  // comma is an invalid character in an array but a missing key in an object.
  const InvalidCase cases[] = {
      // No value at all, or a text that ends too early.
      {"empty", "", kJsonUnknownError, false},
      {"blanks only", "  \n ", kJsonUnknownError, false},
      {"a comment only", " /* x */ ", kJsonUnknownError, true},
      {"open object", "{", kJsonParseUnbalancedCollection, false},
      {"open array with a number", "[1", kJsonParseUnbalancedCollection, false},
      {"open string", "[\"abc", kJsonParseUnbalancedCollection, false},
      {"open keyword", "[tr", kJsonParseUnbalancedCollection, false},
      {"open real", "[1.", kJsonParseUnbalancedCollection, false},
      {"value due", "{\"a\":", kJsonParseUnbalancedCollection, false},
      {"open comment", "[/* x", kJsonParseUnbalancedCollection, true},
      // State 0: start.
      {"lone number", "1", kJsonParseInvalidChar, false},
      {"lone string", "\"a\"", kJsonParseInvalidChar, false},
      {"lone keyword", "true", kJsonParseInvalidChar, false},
      {"closing brace first", "}", kJsonParseUnbalancedCollection, false},
      {"closing bracket first", "]", kJsonParseUnbalancedCollection, false},
      {"slash first, comments off", "/**/{}", kJsonInternalError, false},
      // State 1: after a complete value.
      {"text after the root", "{}x", kJsonParseInvalidChar, false},
      {"second root", "{}{}", kJsonParseInvalidChar, false},
      {"comma after the root", "{},", kJsonInternalError, false},
      {"bracket after the root", "{}]", kJsonRangeError, false},
      {"brace after the root", "[]}", kJsonRangeError, false},
      {"slash after the root, comments off", "{}/", kJsonInternalError, false},
      {"slash after a number, comments off", "[1/**/]", kJsonInternalError, false},
      {"control byte between tokens", "[1 " + ctl + "]", kJsonParseInvalidChar, false},
      // States 2 and 3: a key is due.
      {"number as key", "{1}", kJsonParseExpectedKey, false},
      {"comma in an empty object", "{,}", kJsonParseExpectedKey, false},
      {"trailing comma in an object", "{\"a\":1,}", kJsonParseExpectedKey, false},
      {"number as second key", "{\"a\":1,2}", kJsonParseExpectedKey, false},
      // State 4: a colon is due.
      {"missing colon", "{\"a\" 1}", kJsonParseExpectedColon, false},
      {"key without value", "{\"a\"}", kJsonParseExpectedColon, false},
      // State 5: a value is due.
      {"missing value", "{\"a\":}", kJsonParseInvalidChar, false},
      {"trailing comma in an array", "[1,]", kJsonParseInvalidChar, false},
      {"bare word", "{\"a\":x}", kJsonParseInvalidChar, false},
      {"plus sign", "{\"a\":+1}", kJsonParseInvalidChar, false},
      {"leading point", "{\"a\":.5}", kJsonParseInvalidChar, false},
      {"capital keyword", "{\"a\":True}", kJsonParseInvalidChar, false},
      {"zero byte", "{\"a\":" + nul + "}", kJsonParseInvalidChar, false},
      // State 6: just after [.
      {"brace closes an array", "[}", kJsonParseUnbalancedCollection, false},
      {"colon in an array", "[:]", kJsonParseUnbalancedCollection, false},
      {"plus first in an array", "[+1]", kJsonParseUnbalancedCollection, false},
      // State 7: inside a string.
      {"tab in a string", "[\"a\tb\"]", kJsonParseInvalidChar, false},
      {"line feed in a string", "[\"a\nb\"]", kJsonParseInvalidChar, false},
      {"control byte in a string", "[\"a" + ctl + "\"]", kJsonParseInvalidChar, false},
      // State 8: after a backslash.
      {"unknown escape", "[\"\\q\"]", kJsonParseInvalidEscapeSequence, false},
      {"escaped capital U", "[\"\\U0041\"]", kJsonParseInvalidEscapeSequence, false},
      {"control byte after a backslash", "[\"\\" + ctl + "\"]", kJsonParseInvalidChar, false},
      // States 9 to 12, 34 and 35: \u sequences.
      {"short unicode escape", "[\"\\u12\"]", kJsonParseInvalidUnicodeSequence, false},
      {"letter in a unicode escape", "[\"\\uZ000\"]", kJsonParseInvalidUnicodeSequence, false},
      {"bad fourth digit", "[\"\\u00eG\"]", kJsonParseInvalidUnicodeSequence, false},
      {"high surrogate at the end", "[\"\\ud800\"]", kJsonParseInvalidUnicodeSequence, false},
      {"high surrogate and a letter", "[\"\\ud800x\"]", kJsonParseInvalidUnicodeSequence, false},
      {"high surrogate and another escape", "[\"\\ud800\\n\"]", kJsonParseInvalidUnicodeSequence, false},
      {"high surrogate and a plain character", "[\"\\ud800\\u0041\"]", kJsonParseInvalidUnicodeSequence, false},
      {"two high surrogates", "[\"\\ud800\\ud800\"]", kJsonParseInvalidUnicodeSequence, false},
      {"lone low surrogate", "[\"\\udc00\"]", kJsonParseInvalidUnicodeSequence, false},
      // States 13 to 19: numbers.
      {"lone minus", "[-]", kJsonParseInvalidNumber, false},
      {"minus and a letter", "[-x]", kJsonParseInvalidNumber, false},
      {"two minus signs", "[--1]", kJsonParseInvalidNumber, false},
      {"leading zero", "[01]", kJsonParseInvalidNumber, false},
      {"zero with an exponent", "[0e5]", kJsonParseInvalidNumber, false},
      {"minus zero with an exponent", "[-0E5]", kJsonParseInvalidNumber, false},
      {"letter after digits", "[12x]", kJsonParseInvalidNumber, false},
      {"minus after digits", "[1-]", kJsonParseInvalidNumber, false},
      {"zero byte after digits", "[1" + nul + "]", kJsonParseInvalidNumber, false},
      {"letter in the fraction", "[1.5x]", kJsonParseInvalidNumber, false},
      {"second point", "[1.5.]", kJsonParseInvalidNumber, false},
      {"exponent without digits", "[1e]", kJsonParseInvalidNumber, false},
      {"exponent sign without digits", "[1e+]", kJsonParseInvalidNumber, false},
      {"letter in the exponent", "[1e5x]", kJsonParseInvalidNumber, false},
      {"comment after an exponent", "[1e5/**/]", kJsonParseInvalidNumber, true},
      // State 33: digits and a point.
      {"letter after the point", "[1.x]", kJsonParseInvalidChar, false},
      {"comment after the point", "[1./**/]", kJsonParseInvalidChar, true},
      // States 20 to 29: keywords.
      {"short true", "[tru]", kJsonParseInvalidKeyword, false},
      {"capital inside true", "[trUe]", kJsonParseInvalidKeyword, false},
      {"short false", "[fals]", kJsonParseInvalidKeyword, false},
      {"short null", "[nul]", kJsonParseInvalidKeyword, false},
      {"null and a letter", "[nulx]", kJsonParseInvalidKeyword, false},
      {"comment inside a keyword", "[t/**/rue]", kJsonParseInvalidKeyword, true},
      // States 30 to 32: comments.
      {"line comment", "[//\n]", kJsonParseInvalidChar, true},
      {"control byte in a comment", "[/* " + ctl + " */]", kJsonParseInvalidChar, true},
      {"control byte after a star", "[/* *" + ctl + " */]", kJsonParseInvalidChar, true},
      // Nesting.
      {"26 levels", Nested(26, "[", "]"), kJsonParseNestingDepthReached, false},
      {"26 object levels", Nested(26, "{\"a\":", "}"), kJsonParseNestingDepthReached, false},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue* root = nullptr;
    // The second parse, inside the message, runs only when the comparison fails; it is there to
    // print the name of the code received.
    EXPECT_EQ(Parse(c.text, &root, c.comments), c.want) << JsonResultName(Parse(c.text, &root, c.comments));
    // Checks that a failure leaves the caller's pointer alone, also for texts that had already
    // built part of a tree when the error came.
    EXPECT_EQ(root, nullptr);
  }
}

// Delivers its text in pieces of the sizes given, in turn: 1 is a reader
// that delivers one byte per call.
struct PieceReader {
  // Borrowed, not copied: the text must outlive the reader.
  const std::string* text;
  std::size_t at = 0;
  // Must not be empty, since the turn is reduced modulo its size, and must not hold 0, since a
  // read of 0 bytes tells the parser that the input has ended.
  std::vector<std::size_t> sizes;
  std::size_t turn = 0;

  static JsonResultCode Read(void* state, char* destination, std::size_t* count) {
    auto* reader = static_cast<PieceReader*>(state);
    // Delivers the least of the room offered, the next piece size and what is left. With sizes 2,
    // 3, 1, 7, 5 and a text of 9 bytes, the reads return 2, 3, 1 and 3 bytes, then 0 to mark the
    // end.
    const std::size_t want = std::min({*count, reader->sizes[reader->turn++ % reader->sizes.size()],
                                       reader->text->size() - reader->at});
    std::memcpy(destination, reader->text->data() + reader->at, want);
    reader->at += want;
    *count = want;
    return kJsonOK;
  }
};

TEST(JsonParserTest, ReadingInPiecesGivesWhatReadingByteByByteGives) {
  // The parser asks its input for a block at a time and passes over runs of
  // string bytes, digits and blanks at once; a text cut anywhere, valid or
  // not, must give the same result, position, counts and tree as bytes fed
  // one at a time.
  const std::string ctl(1, '\x01');
  std::vector<std::pair<std::string, bool>> texts;
  for (const ValidCase& c : ValidCases()) texts.emplace_back(c.text, c.comments);
  // The first literal is split after \x01 because a hex escape takes every hex digit that follows,
  // and the letters d, e and f would be swallowed by it.
  for (const char* text : {"[\"abc\x01" "def\"]", "[123456x]", "[1.2345e123y]", "{\"a\":   \t  \r  x}",
                           "[\"long string with blanks\"   ,\n  \"and\\n escapes \\u00e9\",   12345678901234]",
                           "[\"unterminated", "[1,\n2,\n   3", "{\"k\" \t  1}", "[0123]", "[\"a\tb\"]"}) {
    texts.emplace_back(text, false);
  }
  texts.emplace_back("[1 /* a comment   with blanks */ , 2]", true);
  texts.emplace_back("[\"" + std::string(5000, 'y') + ctl + "\"]", false);  // past the inline token buffer
  texts.emplace_back("[" + std::string(9000, '7') + "]", false);
  for (const auto& [text, comments] : texts) {
    SCOPED_TRACE(testing::Message() << text.substr(0, 40));
    JsonParseOptions options;
    options.allowComments = comments ? 1 : 0;
    // One byte per read leaves no run to pass over, so this result is the reference for the other
    // ways of cutting the text.
    PieceReader bytewise{&text, 0, {1}};
    JsonParseInfo wantInfo{1, 0, 0, 0, 0, 0};
    Tree want;
    const JsonResultCode wantCode = JsonParse(&want.root, PieceReader::Read, &bytewise, &options, &wantInfo);
    // The sizes cover uneven small pieces, large blocks, and blocks alternating with single bytes.
    // Texts longer than 4096 bytes still need several reads in the second setting: the 10004 bytes
    // of the long string case take at least three, so a block boundary falls inside the string.
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{2, 3, 1, 7, 5}, std::vector<std::size_t>{4096}, std::vector<std::size_t>{13, 1}}) {
      PieceReader pieces{&text, 0, sizes};
      // A fresh count for each round, because JsonParse counts on from what it finds and would
      // otherwise add to the round before.
      JsonParseInfo info{1, 0, 0, 0, 0, 0};
      Tree got;
      EXPECT_EQ(JsonParse(&got.root, PieceReader::Read, &pieces, &options, &info), wantCode);
      EXPECT_EQ(info.line, wantInfo.line);
      EXPECT_EQ(info.col, wantInfo.col);
      EXPECT_EQ(info.length, wantInfo.length);
      EXPECT_EQ(info.errorCode, wantInfo.errorCode);
      EXPECT_EQ(info.totalKeyCount, wantInfo.totalKeyCount);
      EXPECT_EQ(info.totalValueCount, wantInfo.totalValueCount);
      // For a text that fails, both roots must be null; the trees are compared only when both
      // exist, as SameTree expects real values.
      EXPECT_EQ(got.root == nullptr, want.root == nullptr);
      if (got.root != nullptr && want.root != nullptr) {
        EXPECT_TRUE(SameTree(got.root, want.root));
      }
    }
  }
}

TEST(JsonParserTest, MaxDepthCountsOpenContainers) {
  Tree ok;
  // A limit of 0 still admits one container, so [] parses, while the second bracket of [[]] below
  // is already too deep.
  EXPECT_EQ(Parse("[]", &ok.root, false, 0), kJsonOK);
  JsonValue* root = nullptr;
  EXPECT_EQ(Parse("[[]]", &root, false, 0), kJsonParseNestingDepthReached);
  Tree deep;
  EXPECT_EQ(Parse(Nested(200, "[", "]"), &deep.root, false, 200), kJsonOK);
  EXPECT_EQ(Parse(Nested(201, "[", "]"), &root, false, 200), kJsonParseNestingDepthReached);
  // The deepest text the options allow is freed without exhausting the stack.
  Tree deepest;
  // 65535 is the largest value the 16-bit depth option can hold.
  EXPECT_EQ(Parse(Nested(65535, "[", "]"), &deepest.root, false, 65535), kJsonOK);
  // The error comes only after the whole tree is complete, so the parser has to discard all 65535
  // levels on its failure path, not through the Tree destructor.
  EXPECT_EQ(Parse(Nested(65535, "[", "]") + "x", &root, false, 65535), kJsonParseInvalidChar);
}

TEST(JsonParserTest, InfoRecordsWhereTheErrorIs) {
  JsonParseInfo info{1, 0, 0, 0, 0, 0};
  JsonValue* root = nullptr;
  EXPECT_EQ(Parse("{\"a\": 1}\nx", &root, false, 25, &info), kJsonParseInvalidChar);
  EXPECT_EQ(info.line, 2);
  EXPECT_EQ(info.col, 0);
  EXPECT_EQ(info.length, 10);
  EXPECT_EQ(info.errorCode, kJsonParseInvalidChar);
  EXPECT_EQ(info.totalKeyCount, 1);
  EXPECT_EQ(info.totalValueCount, 2);

  // A text that ends early is not an error of any byte.
  JsonParseInfo early{1, 0, 0, 0, 0, 0};
  EXPECT_EQ(Parse("[\n1,\n2", &root, false, 25, &early), kJsonParseUnbalancedCollection);
  // The returned code reports the early end, but the field keeps the 0 it was given, so callers
  // must look at the result and not only at the info.
  EXPECT_EQ(early.errorCode, 0);
  EXPECT_EQ(early.line, 3);
  EXPECT_EQ(early.col, 1);
  EXPECT_EQ(early.length, 6);

  // Counting goes on from the values the caller passes in.
  JsonParseInfo more{10, 4, 100, 0, 3, 7};
  Tree tree;
  // The text has 19 bytes, so 100 becomes 119. The line feed raises the line to 11 and restarts
  // the column, so the initial 4 is dropped and the 7 bytes after it remain. Two keys make 3 into
  // 5, and five values (the root, the array, 1, 2 and the empty object) make 7 into 12.
  EXPECT_EQ(Parse("{\"a\":[1,2],\n\"b\":{}}", &tree.root, false, 25, &more), kJsonOK);
  EXPECT_EQ(more.line, 11);
  EXPECT_EQ(more.col, 7);
  EXPECT_EQ(more.length, 119);
  EXPECT_EQ(more.totalKeyCount, 5);
  EXPECT_EQ(more.totalValueCount, 12);
}

TEST(JsonParserTest, CountsSaturateAtTheLimitOfTheirFields) {
  // The counts run in 64 bits: a caller's running totals near the limit,
  // like a text of more than 2^31 bytes, end at INT32_MAX instead of
  // wrapping.
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  JsonParseInfo info{top - 1, top - 2, top - 3, 0, top, top - 1};
  Tree tree;
  // Two line feeds, 13 bytes, one key and four values push each of those totals past the limit.
  // The column also passes it on the first line, but each line feed restarts it, so it ends at 3
  // for the bytes of the last line.
  EXPECT_EQ(Parse("{\"a\":\n[1,\n2]}", &tree.root, false, 25, &info), kJsonOK);
  EXPECT_EQ(info.line, top);
  EXPECT_EQ(info.col, 3);
  EXPECT_EQ(info.length, top);
  EXPECT_EQ(info.totalKeyCount, top);
  EXPECT_EQ(info.totalValueCount, top);
}

TEST(JsonParserTest, EntryPointsCheckTheirArguments) {
  JsonValue* root = nullptr;
  EXPECT_EQ(JsonParseText(nullptr, "{}", 2, nullptr, nullptr), kJsonArgError);
  EXPECT_EQ(JsonParseText(&root, nullptr, 2, nullptr, nullptr), kJsonArgError);
  // The entry point refuses this by its length before parsing; the same text given to Parse above
  // fails as an unbalanced collection instead.
  EXPECT_EQ(JsonParseText(&root, "{", 1, nullptr, nullptr), kJsonRangeError);
  EXPECT_EQ(JsonParseText(&root, "\0{}", 3, nullptr, nullptr), kJsonRangeError);
  EXPECT_EQ(JsonParse(&root, nullptr, nullptr, nullptr, nullptr), kJsonArgError);
  JsonBuffer empty{};
  EXPECT_EQ(JsonParseBuffer(&root, &empty, nullptr, nullptr), kJsonArgError);
  EXPECT_EQ(JsonParseFileNamed(&root, "/nonexistent/folder/x.json", nullptr, nullptr), kJsonIOError);
  // One pointer is shared by the failing calls above, so this single check shows that none of them
  // wrote to it.
  EXPECT_EQ(root, nullptr);

  Tree fromText;
  // The count of 9 leaves out the terminating zero of the literal, which would otherwise be fed to
  // the parser as a byte after the root.
  EXPECT_EQ(JsonParseText(&fromText.root, "{\"a\":[1]}", 9, nullptr, nullptr), kJsonOK);
  JsonBuffer buffer{};
  ASSERT_EQ(JsonWriteBuffer(fromText.root, &buffer, nullptr), kJsonOK);
  Tree fromBuffer;
  EXPECT_EQ(JsonParseBuffer(&fromBuffer.root, &buffer, nullptr, nullptr), kJsonOK);
  EXPECT_TRUE(SameTree(fromText.root, fromBuffer.root));
  JsonBufferReserve(&buffer, 0);
}

TEST(JsonParserTest, FilesRoundTripThroughTheNamedFileEntryPoints) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kelvo_json_" + std::to_string(::getpid()) + ".json");
  Tree tree;
  ASSERT_EQ(Parse(R"({"a": [1, 2.5, "x"], "b": {"c": null}})", &tree.root), kJsonOK);
  ASSERT_EQ(JsonWriteFileNamed(tree.root, path.c_str(), nullptr), kJsonOK);
  Tree back;
  EXPECT_EQ(JsonParseFileNamed(&back.root, path.c_str(), nullptr, nullptr), kJsonOK);
  EXPECT_TRUE(SameTree(tree.root, back.root));
  std::filesystem::remove(path);
}

struct Event {
  int type;
  std::string text;
  std::int32_t integer;
};

int Record(void* context, int type, const JsonEventValue* value) {
  auto* events = static_cast<std::vector<Event>*>(context);
  // The text is copied by its length because it has no terminator and may hold zero bytes; events
  // without text record an empty string. The integer is copied for every event but means something
  // only for integer events. The value pointer is dereferenced for all events, including those
  // that open and close containers.
  Event e{type, value->text != nullptr ? std::string(value->text, value->length) : std::string(), value->integer};
  events->push_back(e);
  // Non-zero keeps the parser going; a zero would make the feed of the current byte fail.
  return 1;
}

TEST(JsonParserTest, PushParserReportsEventsInTextOrder) {
  std::vector<Event> events;
  JsonParserConfig config;
  config.callback = Record;
  config.callbackContext = &events;
  // With conversion off the real arrives as written, so the check below can expect "1.50" with its
  // trailing zero, which a double would not preserve.
  config.handleFloatsManually = true;
  JsonParser* parser = JsonParserCreate(&config);
  ASSERT_NE(parser, nullptr);
  const std::string text = "{\"k\": [12, 1.50, \"s\", null, true, false, {}]}";
  // The cast keeps bytes from 0x80 up in the range 0 to 255, where a signed char would make them
  // negative and invalid.
  for (const char c : text) ASSERT_EQ(JsonParserFeed(parser, static_cast<unsigned char>(c)), 1) << c;
  EXPECT_EQ(JsonParserDone(parser), 1);
  JsonParserDestroy(parser);
  const std::vector<int> types = {
      kJsonEventObjectBegin, kJsonEventKey,      kJsonEventArrayBegin, kJsonEventInteger, kJsonEventReal,
      kJsonEventString,      kJsonEventNull,     kJsonEventTrue,       kJsonEventFalse,   kJsonEventObjectBegin,
      kJsonEventObjectEnd,   kJsonEventArrayEnd, kJsonEventObjectEnd};
  // Must hold before the loop and the fixed positions below index into the events.
  ASSERT_EQ(events.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(events[i].type, types[i]) << i;
  EXPECT_EQ(events[1].text, "k");
  EXPECT_EQ(events[3].integer, 12);
  EXPECT_EQ(events[4].text, "1.50");
  EXPECT_EQ(events[5].text, "s");
}

TEST(JsonParserTest, PushParserWithoutDepthLimitGrowsItsStack) {
  JsonParserConfig config;
  // A negative depth lifts the limit, so 5000 open containers, far beyond the default of 127, must
  // be tracked by a stack that grows. No callback is set, so only the grammar is checked.
  config.depth = -1;
  JsonParser* parser = JsonParserCreate(&config);
  const std::string text = Nested(5000, "[", "]");
  for (const char c : text) ASSERT_EQ(JsonParserFeed(parser, c), 1);
  EXPECT_EQ(JsonParserDone(parser), 1);
  JsonParserDestroy(parser);

  JsonParser* unfinished = JsonParserCreate(nullptr);
  EXPECT_EQ(JsonParserFeed(unfinished, '['), 1);
  // Each byte fed so far was valid, so the open array is noticed only when the end is declared,
  // and that call then sets the error read below.
  EXPECT_EQ(JsonParserDone(unfinished), 0);
  EXPECT_EQ(JsonParserLastError(unfinished), kJsonParserErrorUnbalancedCollection);
  JsonParserDestroy(unfinished);
}

TEST(JsonParserTest, BytesAreClassifiedAsUnsignedValues) {
  JsonParser* parser = JsonParserCreate(nullptr);
  // Opens an array and a string first, because bytes from 0x80 up are accepted only inside a
  // string.
  for (const char c : std::string("[\"")) JsonParserFeed(parser, c);
  // 0xC3 0xA9 is "é": ordinary string bytes, not negative ones.
  EXPECT_EQ(JsonParserFeed(parser, 0xC3), 1);
  EXPECT_EQ(JsonParserFeed(parser, 0xA9), 1);
  // A caller that passed a signed char would send 0xC3 as -61; negative values like this one are
  // refused even inside a string, so text bytes must be converted to unsigned before feeding.
  EXPECT_EQ(JsonParserFeed(parser, -1), 0);
  EXPECT_EQ(JsonParserLastError(parser), kJsonParserErrorInvalidChar);
  JsonParserDestroy(parser);
}

TEST(JsonParserTest, WhitespaceTest) {
  EXPECT_EQ(JsonIsWhitespace(""), 1);
  EXPECT_EQ(JsonIsWhitespace(" \t\r\n"), 1);
  // Leading blanks are not enough: one other byte anywhere makes the answer 0.
  EXPECT_EQ(JsonIsWhitespace(" x"), 0);
  EXPECT_EQ(JsonIsWhitespace(nullptr), 0);
}

}  // namespace
}  // namespace LFE::JsonLib
