/*
 * Exercises the Json document class and the Base64 codec with GoogleTest. The Json tests parse
 * literal text, read or change it through dotted key paths, and check the values, the serialized
 * form or the record of lookups. Failures are compared by exact message: Raised turns a thrown
 * LightfieldException into a string, so the numbered codes expected here are part of the tested
 * contract. Several Json objects may work on one tree, which is why some tests write through one
 * object and read through another. The Base64 tests check known pairs, malformed input and
 * agreement with the system's base64 command.
 */
#include "lfe/foundation/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/base64.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/json_value.h"

namespace LFE {
namespace {

// Runs `call` and returns the text it raised, or "" when it returned.
std::string Raised(const std::function<void()>& call) {
  // Catches LightfieldException alone; any other exception type passes through and fails the
  // running test instead of being compared as text.
  try {
    call();
  } catch (const LightfieldException& e) {
    return e.what();
  }
  return "";
}

TEST(JsonTest, ConstructionRefusesBadText) {
  // 26 containers: one more than the parser allows.
  const std::string tooDeep = "{\"a\":" + std::string(25, '[') + std::string(25, ']') + "}";
  // Pairs a constructor argument with the exact message expected. The deep text is held by
  // pointer, so tooDeep has to outlive the loop below.
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"no text", nullptr, "Parsing error (0035)"},     {"empty text", "", "Parsing error (0035)"},
      {"one byte", "{", "Parsing error (0035)"},        {"syntax error", "{\"a\" 1}", "Parsing error (0035)"},
      {"comment", "{/**/}", "Parsing error (0035)"},    {"too deep", tooDeep.c_str(), "Parsing error (0035)"},
      {"array root", "[1, 2]", "Parsing error (0036)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raised([&] { Json document(c.text); }), c.want);
  }
  // One object plus 24 arrays makes 25 containers, the deepest text the parser takes; together
  // with the 26-container case above this pins the limit from both sides. The temporary string
  // lives until the full expression ends, so the pointer stays valid during construction.
  EXPECT_EQ(Raised([&] { Json document(("{\"a\":" + std::string(24, '[') + std::string(24, ']') + "}").c_str()); }),
            "");
}

// With the second argument false, an absent key gives back the caller's default for scalars and a
// result that tests false for lists and binary data, with no exception.
TEST(JsonTest, EmptyDocumentGivesEveryDefault) {
  Json document("{}");
  EXPECT_EQ(document.GetInt("a", false, 7), 7);
  EXPECT_EQ(document.GetDouble("a", false, 1.5), 1.5);
  EXPECT_EQ(document.GetString("a", false, "d"), "d");
  EXPECT_TRUE(document.GetBool("a", false, true));
  EXPECT_FALSE(document.GetStringArray("a", false));
  EXPECT_FALSE(document.GetBinary("a", false));
  EXPECT_FALSE(document.GetObjectArray("a", false));
  EXPECT_FALSE(document.GetShortArray("a", false));
  EXPECT_FALSE(document.GetIntArray("a", false));
  EXPECT_FALSE(document.GetDoubleArray("a", false));
  EXPECT_FALSE(document.GetIntPointArray("a", false));
  EXPECT_FALSE(document.GetShortArray2D("a", false));
  EXPECT_FALSE(document.GetIntArray2D("a", false));
  EXPECT_FALSE(document.GetDoubleArray2D("a", false));
  EXPECT_FALSE(document.HasKey("a"));
  EXPECT_EQ(document.Serialize(), "{}\n");
}

TEST(JsonTest, LastAlternativeOfTheRightTypeWins) {
  // Commas separate alternatives and a later match replaces an earlier one: "a,b" gives 2 while
  // "b,a" gives 1. An absent name leaves the earlier match standing, and a dot steps into a nested
  // object, so "c.d" reads 3.
  Json both(R"({"a": 1, "b": 2, "c": {"d": 3}})");
  EXPECT_EQ(both.GetInt("a,b", true, 0), 2);
  EXPECT_EQ(both.GetInt("b,a", true, 0), 1);
  EXPECT_EQ(both.GetInt("a,missing", true, 0), 1);
  EXPECT_EQ(both.GetInt("missing,c.d", true, 0), 3);
  EXPECT_EQ(both.GetInt("a, b", false, 9), 1);  // " b" names a member starting with a blank
  // A lone comma splits into empty names, which match nothing here, so the default 9 comes back.
  EXPECT_EQ(both.GetInt(",", false, 9), 9);
  // A present member of the wrong type counts as no match: "b" holds a string, so the 1 from "a"
  // survives although "b" comes last.
  Json mistyped(R"({"a": 1, "b": "two"})");
  EXPECT_EQ(mistyped.GetInt("a,b", true, 0), 1);
  Json neither(R"({"x": 1})");
  EXPECT_EQ(neither.GetInt("a,b", false, 5), 5);
  EXPECT_EQ(Raised([&] { neither.GetInt("a,b", true, 5); }), "Parsing error (0038)");
}

TEST(JsonTest, TypedGettersReadTheirTypes) {
  Json document(R"({"i": 2, "r": 2.0, "s": "t\u0000u", "b": true, "bin": "Zm9vYmFy",
                    "strings": ["x", ""], "shorts": [70000, -1, 5], "ints": [-3, 2147483647],
                    "doubles": [1, 2.5], "points": [{"x": 1, "y": 2, "z": 3}, {"y": -4, "x": 5}],
                    "shorts2d": [[1, 65536], []], "ints2d": [[1], [2, 3]], "doubles2d": [[0.5, 2.0], [0.0]],
                    "objects": [{"k": "v"}, {}]})");
  EXPECT_EQ(document.GetInt("r", false, -1), -1);  // a real is not an integer
  // The conversion goes one way: an integer can be read as a double, but the real 2.0 is refused
  // by GetInt above.
  EXPECT_EQ(document.GetDouble("i", true, 0), 2.0);
  // The value holds an escaped NUL between t and u, and the text read back ends there.
  EXPECT_EQ(document.GetString("s", true, ""), "t");
  EXPECT_TRUE(document.GetBool("b", true, false));
  EXPECT_FALSE(document.GetBool("i", false, false));
  EXPECT_THAT(*document.GetBinary("bin", true), testing::ElementsAre('f', 'o', 'o', 'b', 'a', 'r'));
  EXPECT_THAT(*document.GetStringArray("strings", true), testing::ElementsAre("x", ""));
  // Values are reduced modulo 65536 instead of being rejected: 70000 - 65536 = 4464, and -1
  // becomes 65535. The same rule turns 65536 into 0 in the two-dimensional case below.
  EXPECT_THAT(*document.GetShortArray("shorts", true), testing::ElementsAre(4464, 65535, 5));
  EXPECT_THAT(*document.GetIntArray("ints", true), testing::ElementsAre(-3, 2147483647));
  EXPECT_THAT(*document.GetDoubleArray("doubles", true), testing::ElementsAre(1.0, 2.5));
  // Coordinates are found by name, so their order within the object does not matter and the extra
  // "z" is ignored.
  EXPECT_THAT(*document.GetIntPointArray("points", true), testing::ElementsAre(Point2I(1, 2), Point2I(5, -4)));
  const auto shorts2d = *document.GetShortArray2D("shorts2d", true);
  ASSERT_EQ(shorts2d.size(), 2u);
  EXPECT_THAT(shorts2d[0], testing::ElementsAre(1, 0));
  EXPECT_TRUE(shorts2d[1].empty());
  const auto ints2d = *document.GetIntArray2D("ints2d", true);
  EXPECT_THAT(ints2d[1], testing::ElementsAre(2, 3));
  // The rows are written with 2.0 and 0.0 because this getter wants reals, unlike GetDoubleArray,
  // which accepted the plain 1 above.
  const auto doubles2d = *document.GetDoubleArray2D("doubles2d", true);
  EXPECT_THAT(doubles2d[0], testing::ElementsAre(0.5, 2.0));
  EXPECT_THAT(doubles2d[1], testing::ElementsAre(0.0));

  const auto objects = *document.GetObjectArray("objects", true);
  ASSERT_EQ(objects.size(), 2u);
  Json first(objects[0]);
  EXPECT_EQ(first.GetString("k", true, ""), "v");
  EXPECT_TRUE(document.HasKey("objects"));
}

TEST(JsonTest, RequiredGettersRaiseTheirNumberedErrors) {
  // Each member is shaped to fail at one particular stage: the key itself, a row, or an element
  // inside a row. In "rows_mixed" the first row is valid, so the error proves that later rows are
  // checked too.
  Json document(R"({"n": 1, "s": "x", "mixed": [1, "x"], "reals": [1.5], "ints": [1, 2],
                    "bad_points": [1], "no_y": [{"x": 1}], "real_y": [{"x": 1, "y": 2.0}],
                    "flat": [1], "rows_of_ints": [[1, 2.5]], "rows_mixed": [[1], ["x"]], "rows_with_int": [[2.5, 1]]})");
  struct Case {
    const char* name;
    // The lambdas capture the document by reference and run in the loop below, while it is still
    // alive.
    std::function<void()> call;
    const char* want;
  };
  // A missing key and a value of the wrong type share one code, as the two integer cases show with
  // 0038. Bad elements have a code of their own. Messages are matched exactly, including the two
  // blanks before the bracket in 0049.
  const Case cases[] = {
      {"int missing", [&] { document.GetInt("none", true, 0); }, "Parsing error (0038)"},
      {"int mistyped", [&] { document.GetInt("s", true, 0); }, "Parsing error (0038)"},
      {"double missing", [&] { document.GetDouble("s", true, 0); }, "Parsing error (0039)"},
      {"string missing", [&] { document.GetString("n", true, ""); }, "Parsing error (0040)"},
      {"bool missing", [&] { document.GetBool("n", true, false); }, "Parsing error (0041)"},
      {"string array missing", [&] { document.GetStringArray("s", true); }, "Parsing error (0047)"},
      {"string array element", [&] { document.GetStringArray("mixed", true); }, "Parsing error (0048)"},
      {"binary missing", [&] { document.GetBinary("n", true); }, "Parsing error  (0049)"},
      {"object array missing", [&] { document.GetObjectArray("none", true); }, "Parsing error (0050)"},
      {"object array element", [&] { document.GetObjectArray("ints", true); }, "Parsing error (0051)"},
      {"short array missing", [&] { document.GetShortArray("none", true); }, "Parsing error (0052)"},
      {"short array element", [&] { document.GetShortArray("mixed", true); }, "Parsing error (0053)"},
      {"int array missing", [&] { document.GetIntArray("none", true); }, "Parsing error (0054)"},
      {"int array element", [&] { document.GetIntArray("reals", true); }, "Parsing error (0055)"},
      {"double array missing", [&] { document.GetDoubleArray("none", true); }, "Parsing error (0056)"},
      {"double array element", [&] { document.GetDoubleArray("mixed", true); }, "Parsing error (0057)"},
      {"point array missing", [&] { document.GetIntPointArray("none", true); }, "Parsing error (0058)"},
      {"point array element", [&] { document.GetIntPointArray("bad_points", true); }, "Parsing error (0059)"},
      {"point without y", [&] { document.GetIntPointArray("no_y", true); }, "Parsing error (0060)"},
      {"point with a real y", [&] { document.GetIntPointArray("real_y", true); }, "Parsing error (0060)"},
      {"short rows missing", [&] { document.GetShortArray2D("none", true); }, "Parsing error (0061)"},
      {"short row not an array", [&] { document.GetShortArray2D("flat", true); }, "Parsing error (0062)"},
      {"short row element", [&] { document.GetShortArray2D("rows_mixed", true); }, "Parsing error (0063)"},
      {"int rows missing", [&] { document.GetIntArray2D("none", true); }, "Parsing error (0064)"},
      {"int row not an array", [&] { document.GetIntArray2D("flat", true); }, "Parsing error (0065)"},
      {"int row element", [&] { document.GetIntArray2D("rows_of_ints", true); }, "Parsing error (0066)"},
      {"double rows missing", [&] { document.GetDoubleArray2D("none", true); }, "Parsing error (0067)"},
      {"double row not an array", [&] { document.GetDoubleArray2D("flat", true); }, "Parsing error (0068)"},
      {"double row with an integer", [&] { document.GetDoubleArray2D("rows_with_int", true); }, "Parsing error (0069)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raised(c.call), c.want);
  }
  // Not required, a bad element gives no list rather than a partial one.
  EXPECT_FALSE(document.GetStringArray("mixed", false));
  EXPECT_FALSE(document.GetDoubleArray2D("rows_with_int", false));
  EXPECT_FALSE(document.GetIntPointArray("no_y", false));
}

TEST(JsonTest, SettersChangeDirectMembersOfTheRoot) {
  Json document(R"({"first": 1, "a": {"b": 2}, "last": 3})");
  // Setters take the key literally, so this adds a root member named "a.b" and leaves the nested
  // "b" at 2. Reading the new member needs a different separator, since with '/' the dot is an
  // ordinary character.
  document.SetInt("a.b", 5);
  EXPECT_EQ(document.GetInt("a.b", true, 0), 2);
  document.SetSeparator('/');
  EXPECT_EQ(document.GetInt("a.b", true, 0), 5);
  document.SetSeparator('.');
  // Replacing an existing member keeps its position, while new members go to the end in the order
  // they were set; the expected text below depends on both.
  document.SetInt("first", 10);
  // The explicit length 3 carries the NUL and the "y" into the string; the document still writes
  // just "x".
  document.SetString("s", std::string("x\0y", 3));
  document.SetBool("flag", false);
  document.SetDouble("real", 0.5);
  EXPECT_EQ(document.Serialize(),
            "{\n"
            "    \"first\": 10,\n"
            "    \"a\": {\n"
            "        \"b\": 2\n"
            "    },\n"
            "    \"last\": 3,\n"
            "    \"a.b\": 5,\n"
            "    \"s\": \"x\",\n"
            "    \"flag\": false,\n"
            "    \"real\": 0.5\n"
            "}\n");
  EXPECT_EQ(Raised([&] { document.SetInt("", 1); }), "Setting error (0043)");

  // The returned object writes into the same tree, so the parent sees "a.c" at once. For "last",
  // which held the integer 3, the call replaces the number with an object.
  std::unique_ptr<Json> a = document.GetSetObject("a");
  a->SetInt("c", 4);
  std::unique_ptr<Json> made = document.GetSetObject("last");
  made->SetString("k", "v");
  EXPECT_EQ(document.GetInt("a.c", true, 0), 4);
  EXPECT_EQ(document.GetString("last.k", true, ""), "v");
  EXPECT_EQ(Raised([&] { document.GetSetObject(""); }), "Setting error (0042)");
}

TEST(JsonTest, WrappedArrayRootRefusesEverySetter) {
  // Parsing refuses an array root with 0036, but wrapping an existing value accepts one. Setters
  // then fail, each kind with its own code, while an optional read still falls back to its
  // default.
  JsonLib::JsonValue* array = JsonLib::JsonValueCreateArray();
  {
    Json wrapped(static_cast<void*>(array));
    EXPECT_EQ(Raised([&] { wrapped.SetInt("k", 1); }), "Setting error (0043)");
    EXPECT_EQ(Raised([&] { wrapped.SetBool("k", true); }), "Setting error (0044)");
    EXPECT_EQ(Raised([&] { wrapped.SetDouble("k", 1.5); }), "Setting error (0045)");
    EXPECT_EQ(Raised([&] { wrapped.SetString("k", "v"); }), "Setting error (0046)");
    EXPECT_EQ(Raised([&] { wrapped.GetSetObject("k"); }), "Setting error (0042)");
    EXPECT_EQ(wrapped.GetInt("k", false, 3), 3);
    EXPECT_EQ(wrapped.Serialize(), "[]\n");
  }
  // The wrapper did not own the value.
  EXPECT_EQ(JsonLib::JsonArrayLength(JsonLib::JsonValueGetArray(array)), 0u);
  // Destroying the wrapper left the array usable, so the release falls to this test.
  JsonLib::JsonValueRelease(array);
}

TEST(JsonTest, LookupRecordListsEveryAlternativeTried) {
  Json document(R"({"y": 1, "s": "t"})");
  document.GetInt("x,y", false, 0);
  document.GetString("s", false, "");
  document.GetInt("s", false, 0);
  // Lines follow the order of the lookups. The caret marks an alternative with another one after
  // it in the same call, and the plus marks a match of the requested type. "s int" has no plus
  // because the member exists but holds a string. Trailing blanks are part of the format.
  EXPECT_EQ(document.dumpMap(),
            "^ x Not found       \n"
            "  y int  +    \n"
            "  s string  +    \n"
            "  s int       \n");
  Json empty("{}");
  empty.GetInt("x,y", false, 0);
  EXPECT_EQ(empty.dumpMap(), "^ x Not found       \n  y Not found       \n");
}

TEST(JsonTest, SerializeWritesTheDocumentForm) {
  Json single(R"({"a": [1]})");
  EXPECT_EQ(single.Serialize(), "{\n    \"a\": [\n        1\n    ]\n}\n");
  Json mixed(R"({"a": 3, "b": {}, "c": [], "d": "x/y", "e": [true, null, -0.5]})");
  EXPECT_EQ(mixed.Serialize(),
            "{\n    \"a\": 3,\n    \"b\": {},\n    \"c\": [],\n    \"d\": \"x/y\",\n    \"e\": [\n"
            "        true,\n        null,\n        -0.5\n    ]\n}\n");

  // The opening brace plus 10 nested ones gives 11 objects, which can be written; 12 cannot.
  // Writing therefore stops at a shallower depth than parsing, which takes 25 containers.
  std::string eleven = "{";
  std::string twelve = "{";
  for (int i = 0; i < 10; ++i) eleven += "\"a\":{";
  for (int i = 0; i < 11; ++i) twelve += "\"a\":{";
  eleven += std::string(11, '}');
  twelve += std::string(12, '}');
  EXPECT_NO_THROW(Json(eleven.c_str()).Serialize());
  EXPECT_EQ(Raised([&] { Json(twelve.c_str()).Serialize(); }), "Parsing error (0037)");
  // The surrogate pair gets through parsing, since the code is 0037, the one raised on writing,
  // and not 0035.
  EXPECT_EQ(Raised([&] { Json(R"({"s": "\ud83d\ude00"})").Serialize(); }), "Parsing error (0037)");
}

TEST(JsonTest, CloneCopiesTheTreeWithTheDefaultSeparator) {
  Json document(R"({"a": {"b": 1}, "a.b": 2})");
  // With '/' set here, "a.b" would name the flat member holding 2. The clone reads 1 through the
  // nested path, so it is back on the dot, and its record lacks the lookup of "a" made before
  // cloning.
  document.SetSeparator('/');
  document.GetInt("a", false, 0);
  std::unique_ptr<Json> clone(document.Clone());
  EXPECT_EQ(clone->GetInt("a.b", true, 0), 1);
  EXPECT_EQ(clone->dumpMap(), "  a.b int  +    \n");
  // Changing the source after cloning must leave the clone equal to a fresh parse of the original
  // text.
  document.SetInt("a.b", 7);
  EXPECT_EQ(clone->Serialize(), Json(R"({"a": {"b": 1}, "a.b": 2})").Serialize());
  // Cloning through the interface must still yield a Json, not merely some ICloneable.
  std::unique_ptr<ICloneable> base(static_cast<const ICloneable&>(document).Clone());
  EXPECT_NE(dynamic_cast<Json*>(base.get()), nullptr);

  // A member with an empty key cannot be copied: the clone has no tree.
  Json emptyKey(R"({"": 1})");
  // The clone is still an object that can be called: optional reads return their default, and
  // serializing raises 0037.
  std::unique_ptr<Json> rootless(emptyKey.Clone());
  EXPECT_EQ(rootless->GetInt("x", false, 4), 4);
  EXPECT_EQ(Raised([&] { rootless->Serialize(); }), "Parsing error (0037)");
}

TEST(Base64Test, MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    // AsciiLength includes the terminator: one byte needs four characters plus NUL, so 5. Filling
    // with 'x' makes a terminator that Encode failed to write show up in the comparison.
    std::vector<char> encoded(Base64::AsciiLength(bytes.size()), 'x');
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), encoded.data());
    EXPECT_EQ(std::string(encoded.data()), text);
    EXPECT_EQ(encoded.size(), text.size() + 1);
    std::vector<unsigned char> decoded(Base64::PaddedBinaryLength(text.size()));
    // Starts at a wrong value so that the test notices if Decode leaves the count unset, even for
    // empty text.
    std::size_t count = 99;
    Base64::Decode(text.c_str(), decoded.data(), count);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(count)), bytes);
  }
}

TEST(Base64Test, DecodingIsLenient) {
  struct Case {
    const char* text;
    std::vector<unsigned char> want;
  };
  // Characters outside the alphabet, '-' and '_' among them, read as 0. "Zm 9" gives the sextets
  // 25, 38, 0, 61, which pack into 0x66, 0x60, 0x3D; the left-over "v" has just 6 bits and yields
  // no byte. Decoding ends at the first padding, and absent padding is tolerated: "Zm8" still
  // gives two bytes.
  const Case cases[] = {
      {"Zm 9v", {0x66, 0x60, 0x3D}},  // the blank reads as 0 and shifts the rest
      {"Z", {}},
      {"Zg==Zm9v", {'f'}},
      {"Zm8", {'f', 'o'}},
      {"Zm9vY", {'f', 'o', 'o'}},
      {"-_\xff\n", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The spare byte keeps the buffer non-empty for the shortest texts, and resizing to the count
    // afterwards drops whatever was not decoded.
    std::vector<unsigned char> decoded(Base64::PaddedBinaryLength(std::strlen(c.text)) + 1, 0xEE);
    std::size_t count = 99;
    Base64::Decode(c.text, decoded.data(), count);
    decoded.resize(count);
    EXPECT_EQ(decoded, c.want);
  }
}

TEST(Base64Test, RoundTripsRandomBuffersAgainstCoreutils) {
  // The fixed seed makes every run use the same bytes, so a mismatch can be reproduced.
  std::mt19937 random(20240611);
  // The process id keeps test runs going on at the same time from overwriting each other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kelvo_base64_" + std::to_string(::getpid()));
  // The sizes cover all three remainders modulo 3, hence both padding lengths and none. 57 bytes
  // encode to 76 characters, the width at which the command wraps by default.
  for (const std::size_t size : {1, 2, 3, 4, 5, 57, 58, 59, 1000, 4097}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    {
      // The inner block closes the stream, so the data is flushed before the command reads the
      // file.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string theirs;
    {
      // The -w0 option turns off line wrapping and the final newline, leaving text that can be
      // compared directly with Encode's output.
      const std::string command = "base64 -w0 '" + file.string() + "'";
      std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
      ASSERT_NE(pipe, nullptr);
      char chunk[4096];
      // Reads until fread returns 0, because 4097 bytes become 5464 characters and do not fit in
      // one chunk.
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe.get())) > 0;) theirs.append(chunk, n);
    }
    std::vector<char> ours(Base64::AsciiLength(size));
    Base64::Encode(bytes.data(), size, ours.data());
    EXPECT_EQ(std::string(ours.data()), theirs);
    std::vector<unsigned char> decoded(Base64::PaddedBinaryLength(theirs.size()));
    std::size_t count = 0;
    Base64::Decode(theirs.c_str(), decoded.data(), count);
    decoded.resize(count);
    EXPECT_EQ(decoded, bytes);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace LFE
