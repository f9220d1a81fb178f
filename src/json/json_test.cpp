/*
 * Checks the JSON layer through its public functions: member order, creation while editing, the
 * exact error texts when reading, and which texts the parser refuses. Edits are judged by the
 * compact text that Write gives, which shows order and types at once. Failures go through
 * ExpectJsonError where the message matters and through EXPECT_THROW where the library words it.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Passes only if `f` throws json::Exception with exactly this text. An exception of another type
// is not caught here and fails the test in the framework.
void ExpectJsonError(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const json::Exception& e) {
    EXPECT_EQ(e.what(), text);
  }
}

TEST(JsonLayerTest, ObjectsKeepInsertionOrderThroughParseEditAndWrite) {
  json::Value doc = json::Parse(R"({"zeta": 1, "alpha": {"b": 2, "a": 3}})");
  json::EditMember(doc, "middle") = "m";
  // The inner call returns a reference to the existing "alpha" object, so "c" lands inside it,
  // after "b" and "a".
  json::EditMember(json::EditMember(doc, "alpha"), "c") = true;
  // Removing and setting "zeta" again moves it from the front to the end; assigning to the
  // existing member would have kept its place.
  json::RemoveMember(doc, "zeta");
  json::EditMember(doc, "zeta") = 1.5;
  EXPECT_EQ(json::Write(doc), R"({"alpha":{"b":2,"a":3,"c":true},"middle":"m","zeta":1.5})");
}

TEST(JsonLayerTest, EditingCreatesWhatIsMissingAndRefusesOtherTypes) {
  json::Value doc = json::Value::object();
  // Each step turns the null left by the one before into what it needs: "picture" becomes an
  // object, "frameArray" an array with one null item, and that item an object holding "frame".
  json::Value& frame = json::EditMember(json::EditItem(json::EditMember(json::EditMember(doc, "picture"), "frameArray"), 0), "frame");
  frame = "x";
  EXPECT_EQ(json::Write(doc), R"({"picture":{"frameArray":[{"frame":"x"}]}})");
  json::EditItem(json::EditMember(doc, "list"), 2) = 7;
  EXPECT_EQ(json::Write(doc["list"]), "[null,null,7]");
  // Compared at the end to show that the refused edits changed nothing. The inner calls only find
  // members that exist by now, so they add nothing either.
  const json::Value before = doc;
  ExpectJsonError([&] { json::EditMember(json::EditMember(doc, "list"), "a"); }, "Bad cast");
  ExpectJsonError([&] { json::EditItem(json::EditMember(doc, "picture"), 0); }, "Bad cast");
  ExpectJsonError([&] { json::RemoveMember(doc["list"], "a"); }, "Bad cast");
  EXPECT_EQ(doc, before);
}

TEST(JsonLayerTest, ReadingRaisesTheLayersErrors) {
  const json::Value doc = json::Parse(R"({"n": 3, "u": 18446744073709551615, "f": -0.5, "s": "text", "b": false,
                                          "a": [1], "o": {}})");
  EXPECT_EQ(json::AsNumber(json::Member(doc, "n")), 3.0);
  // 2^64 - 1 has no exact double; both sides round to 2^64. Read as a signed integer it would come
  // out negative.
  EXPECT_EQ(json::AsNumber(json::Member(doc, "u")), 18446744073709551615.0);
  EXPECT_EQ(json::AsNumber(json::Member(doc, "f")), -0.5);
  EXPECT_EQ(json::AsString(json::Member(doc, "s")), "text");
  EXPECT_FALSE(json::AsBool(json::Member(doc, "b")));
  EXPECT_EQ(json::AsNumber(json::Item(json::Member(doc, "a"), 0)), 1.0);
  EXPECT_EQ(json::Find(doc, "missing"), nullptr);
  EXPECT_EQ(json::Find(json::Member(doc, "a"), "n"), nullptr);
  ExpectJsonError([&] { json::Member(doc, "missing"); }, "Object member not found: missing");
  ExpectJsonError([&] { json::Member(json::Member(doc, "a"), "x"); }, "Bad cast");
  ExpectJsonError([&] { json::Item(json::Member(doc, "a"), 1); }, "Array out of bounds");
  ExpectJsonError([&] { json::Item(doc, 0); }, "Bad cast");
  ExpectJsonError([&] { json::AsNumber(json::Member(doc, "s")); }, "Bad cast");
  ExpectJsonError([&] { json::AsString(json::Member(doc, "n")); }, "Bad cast");
  ExpectJsonError([&] { json::AsBool(json::Member(doc, "n")); }, "Bad cast");
  ExpectJsonError([&] { json::AsArray(json::Member(doc, "o")); }, "Bad cast");
  ExpectJsonError([&] { json::AsObject(json::Member(doc, "a")); }, "Bad cast");
}

TEST(JsonLayerTest, ParsingRejectsBadTextsAndDeepNesting) {
  for (const std::string bad : {"", "{", "{\"a\": }", "[1,]", "{\"a\": 1} trailing", "\"\xff\"", "nul"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::Parse(bad), json::Exception);
  }
  // Builds balanced brackets, so depth is the only thing that can be wrong: 512 levels pass and
  // 513 fail.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(json::Parse(nested(json::kMaxDepth)));
  EXPECT_THROW(json::Parse(nested(json::kMaxDepth + 1)), json::Exception);
  EXPECT_THROW(json::Parse(nested(100000)), json::Exception);
  // Brackets inside strings do not count, escaped quotes included.
  EXPECT_NO_THROW(json::Parse("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
  ExpectJsonError([] { json::ParseObject("[1]"); }, "Bad cast");
  // Bytes that are not UTF-8, put in by code, are written as U+FFFD.
  json::Value text = std::string("a\xff");
  EXPECT_EQ(json::Write(text), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
