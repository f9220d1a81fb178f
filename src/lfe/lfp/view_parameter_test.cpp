/*
 * Tests the view record from three sides: a round trip through a real file, Save's editing of
 * masters held in memory, and Load on handwritten masters. Small helpers compose the JSON text, so
 * that a case states only how it differs from a complete event. The last test compares the time
 * text with Python's datetime as an independent reference, so python3 must be available to run as
 * a child process.
 */
#include "lfe/lfp/view_parameter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <random>
#include <sstream>
#include <string>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using LfpTest::ExpectError;

// Nothing is caught here: an impossible date throws, so callers must pass valid parts.
pt::ptime Time(int y, int mo, int d, int h, int mi, int s, long long us) {
  return pt::ptime(boost::gregorian::date(y, mo, d), pt::hours(h) + pt::minutes(mi) + pt::seconds(s) +
                                                      pt::microseconds(us));
}

// No field equals its default, so one that Load skipped would show. The values mix floats with
// short exact forms, such as 1.5f, with inexact ones, such as 0.1f, and edof is 2 to show that
// only zero or non-zero survives.
ViewParameter Sample() {
  return ViewParameter(Time(2012, 6, 1, 10, 20, 30, 250000), 1.5f, -2.25f, 0.1f, 2, 0.125f, -0.5f, 3.5f, 1.05f, 0.2f,
                       0.75f, 6, "sepia");
}

// A picture file whose master is the given JSON text.
fs::path WritePicture(const fs::path& path, const std::string& master) {
  Lfp lfp(path);
  lfp.SetMaster(std::make_unique<json::Value>(json::Parse(master)));
  lfp.Commit();
  return path;
}

// A complete event with `changes` merged in: "{}" leaves it as it is, a value replaces or adds a
// member, and null removes one. A member stored as null therefore cannot be expressed this way.
std::string Event(const std::string& changes) {
  json::Value event = json::Parse(R"({"zuluTime": "2012-06-01T10:20:30", "viewPitchRatio": {"x": 1, "y": 2},
      "viewRefocusLambda": 0.5, "viewRefocusDof": "normal", "viewParallaxCoord": {"x": 0.25, "y": 0.5},
      "viewParallaxLambda": 4, "viewParallaxOverscan": 1.05, "viewStereoBaselineLength": 0.2,
      "viewStereoBaselineAngle": 0, "viewOrientation": 1})");
  const json::Value changed = json::Parse(changes);
  // items() only refers to its object, so the parsed changes need a name that outlives the loop.
  for (const auto& [key, value] : changed.items()) {
    if (value.is_null()) {
      event.erase(key);
    } else {
      event[key] = value;
    }
  }
  return json::Write(event);
}

// `events` is pasted between the brackets as text: an empty string gives an empty array, and
// several events are joined with commas by the caller.
std::string Parameters(const std::string& events) {
  return R"({"type": "com.kelvo.parameters", "vendorContent": {"eventArray": [)" + events + "]}}";
}

TEST(ViewParameterTest, SaveAndLoadRoundTrip) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "p.lfp";
  {
    Lfp lfp(path);
    // An empty object, so Save also has to create "picture" and "viewArray".
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    Sample().Save(lfp);
    lfp.Commit();
  }
  // The raw JSON is checked before Load interprets it, because a member name misspelled alike in
  // Save and Load would survive a mere round trip.
  Lfp lfp(path);
  lfp.Load();
  // The stored element with its members in order; floats widened exactly.
  const json::Value expected = json::Parse(R"({"picture": {"viewArray": [{"type": "com.kelvo.parameters",
      "vendorContent": {"eventArray": [{"zuluTime": "2012-06-01T10:20:30.250000",
        "viewPitchRatio": {"x": 1.5, "y": -2.25}, "viewRefocusLambda": 0.10000000149011612, "viewRefocusDof": "edof",
        "viewParallaxCoord": {"x": 0.125, "y": -0.5}, "viewParallaxLambda": 3.5,
        "viewParallaxOverscan": 1.0499999523162842, "viewStereoBaselineLength": 0.20000000298023224,
        "viewStereoBaselineAngle": 0.75, "viewOrientation": 6, "viewFilterEffect": "sepia"}]}}]}})");
  EXPECT_EQ(*lfp.ReadMaster(), expected) << json::Write(*lfp.ReadMaster());

  const SharedViewParameterPtr loaded = ViewParameter::Load(path);
  ASSERT_TRUE(loaded);
  const ViewParameter want = Sample();
  EXPECT_EQ(loaded->zuluTime, want.zuluTime);
  EXPECT_EQ(loaded->pitchRatio, want.pitchRatio);
  // Exact equality is right even for 0.1f, as no rounding takes place on the way to the file and
  // back.
  EXPECT_EQ(loaded->refocusLambda, want.refocusLambda);
  EXPECT_EQ(loaded->edof, 1) << "any non-zero switch is stored as \"edof\"";
  EXPECT_EQ(loaded->parallaxCoord, want.parallaxCoord);
  EXPECT_EQ(loaded->parallaxLambda, want.parallaxLambda);
  EXPECT_EQ(loaded->parallaxOverscan, want.parallaxOverscan);
  EXPECT_EQ(loaded->stereoBaselineLength, want.stereoBaselineLength);
  EXPECT_EQ(loaded->stereoBaselineAngle, want.stereoBaselineAngle);
  EXPECT_EQ(loaded->orientation, 6);
  EXPECT_EQ(loaded->filterEffect, "sepia");
  // The wide-path form finds the same file.
  EXPECT_TRUE(ViewParameter::Load(path.wstring()));
}

TEST(ViewParameterTest, SaveReplacesTheFirstParametersElementOnly) {
  const std::string stars = R"({"type": "com.kelvo.stars", "vendorContent": {"starred": true}})";
  const std::string older = Parameters(Event(R"({"viewOrientation": 9})"));
  // Without a filter name, the optional member must be absent from the stored event.
  ViewParameter plain = Sample();
  plain.filterEffect.clear();
  // Save's own output serves as the expected element, since this test is about where it lands; the
  // round trip covers its content. The container is neither loaded nor committed, so its path
  // needs no file.
  const json::Value element = [&] {
    Lfp lfp("unused.lfp");
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    plain.Save(lfp);
    return (*lfp.ReadMaster())["picture"]["viewArray"][0];
  }();
  EXPECT_FALSE(element["vendorContent"]["eventArray"][0].contains("viewFilterEffect"));
  const std::string saved = json::Write(element);
  // In turn: a foreign element before the match stays, a second parameters element stays, items
  // that are no typed objects are passed over and the element is appended, and a missing "picture"
  // or "viewArray" is created.
  const struct {
    std::string before, after;
  } cases[] = {
      {R"({"picture": {"viewArray": [)" + stars + "," + older + "]}}",
       R"({"picture": {"viewArray": [)" + stars + "," + saved + "]}}"},
      {R"({"picture": {"viewArray": [)" + older + "," + older + "]}}",
       R"({"picture": {"viewArray": [)" + saved + "," + older + "]}}"},
      {R"({"picture": {"viewArray": [)" + stars + R"(, 7, {"noType": 1}]}})",
       R"({"picture": {"viewArray": [)" + stars + R"(, 7, {"noType": 1},)" + saved + "]}}"},
      {R"({"version": {}})", R"({"version": {}, "picture": {"viewArray": [)" + saved + "]}}"},
      {R"({"picture": {"frameArray": []}})", R"({"picture": {"frameArray": [], "viewArray": [)" + saved + "]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Lfp lfp("unused.lfp");
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(c.before)));
    plain.Save(lfp);
    EXPECT_EQ(*lfp.ReadMaster(), json::Parse(c.after)) << json::Write(*lfp.ReadMaster());
    EXPECT_TRUE(lfp.IsModified());
  }
  // The wrong shapes are a number as picture, an object as view array, and an array as the master
  // itself.
  for (const char* wrong : {R"({"picture": 3})", R"({"picture": {"viewArray": {}}})", "[]"}) {
    SCOPED_TRACE(wrong);
    Lfp lfp("unused.lfp");
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(wrong)));
    ExpectError<LfpError>([&] { plain.Save(lfp); }, "LfpError");
    // Shows that the checks run before the first write.
    EXPECT_EQ(*lfp.ReadMaster(), json::Parse(wrong));
  }
  // A container that was given no master.
  Lfp empty("unused.lfp");
  ExpectError<LfpError>([&] { plain.Save(empty); }, "LfpError");
}

TEST(ViewParameterTest, LoadReadsTheFirstElementAndFailsOnIncompleteOnes) {
  const std::string stars = R"({"type": "com.kelvo.stars", "vendorContent": {"starred": true}})";
  // The defaults describe a record read from the unchanged event. Its overscan of 1.05 differs
  // from the 1.0 of a default record, so this field tells a record that was read from one that was
  // not.
  struct Case {
    const char* name;
    std::string master;
    bool found;
    int edof = 0;
    int orientation = 1;
    float overscan = 1.05f;
  };
  // Orientations are cut toward zero, 3.9 to 3 and -0.5 to 0, and 1e300 is held at the largest
  // int. In the rows with false, one required part is missing, has the wrong type or cannot be
  // read, which costs the whole record.
  const Case cases[] = {
      {"\"EDOF\" is not \"normal\"", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewRefocusDof": "EDOF"})")) + "]}}", true, 1},
      {"empty dof text", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewRefocusDof": ""})")) + "]}}", true, 1},
      {"orientation 3.9", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewOrientation": 3.9})")) + "]}}", true, 0, 3},
      {"orientation -0.5", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewOrientation": -0.5})")) + "]}}", true, 0, 0},
      {"orientation 1e300", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewOrientation": 1e300})")) + "]}}", true, 0, 2147483647},
      {"three events: the first counts", R"({"picture": {"viewArray": [)" + Parameters(Event("{}") + "," +
           Event(R"({"viewOrientation": 5})") + "," + Event(R"({"viewOrientation": 7})")) + "]}}", true},
      {"two elements: the first counts", R"({"picture": {"viewArray": [)" + stars + "," + Parameters(Event("{}")) + "," +
           Parameters(Event(R"({"viewOrientation": 5})")) + "]}}", true},
      {"only stars: the default record", R"({"picture": {"viewArray": [)" + stars + "]}}", true, 0, 1, 1.0f},
      {"empty event array: the default record", R"({"picture": {"viewArray": [)" + Parameters("") + "]}}", true, 0, 1, 1.0f},
      {"no view array", R"({"picture": {}})", false},
      {"no picture", R"({})", false},
      {"missing baseline angle", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewStereoBaselineAngle": null})")) + "]}}", false},
      {"a number as time", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"zuluTime": 5})")) + "]}}", false},
      {"a time that is no time", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"zuluTime": "yesterday"})")) + "]}}", false},
      {"an item without type first", R"({"picture": {"viewArray": [{"x": 1},)" + Parameters(Event("{}")) + "]}}", false},
      {"a filter effect that is no string", R"({"picture": {"viewArray": [)" + Parameters(Event(R"({"viewFilterEffect": 1})")) + "]}}", false},
  };
  UtilTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedViewParameterPtr record = ViewParameter::Load(WritePicture(dir.Path() / "v.lfp", c.master));
    // An assertion, because the record is dereferenced below; a mismatch ends the test instead of
    // crashing it.
    ASSERT_EQ(record != nullptr, c.found);
    if (!record) continue;
    EXPECT_EQ(record->edof, c.edof);
    EXPECT_EQ(record->orientation, c.orientation);
    EXPECT_EQ(record->parallaxOverscan, c.overscan);
    // Holds for every row that gets here, as no loadable case stores a filter.
    EXPECT_TRUE(record->filterEffect.empty());
    EXPECT_FALSE(record->zuluTime.is_special());
  }
  // Looks at fields the table leaves out. The unchanged event has the pitch ratio (1, 2), so (-1,
  // -1) can only be the default.
  const SharedViewParameterPtr defaults =
      ViewParameter::Load(WritePicture(dir.Path() / "d.lfp", R"({"picture": {"viewArray": [)" + stars + "]}}"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->pitchRatio, LFE::Point2F(-1, -1));
  EXPECT_EQ(defaults->refocusLambda, 0.0f);

  // Files that are no containers, or have no master.
  UtilTest::WriteFile(dir.Path() / "bad.lfp", "not a container");
  EXPECT_FALSE(ViewParameter::Load(dir.Path() / "bad.lfp"));
  EXPECT_FALSE(ViewParameter::Load(LfpTest::TestData() / "header_only.lfp"));
  EXPECT_FALSE(ViewParameter::Load(dir.Path() / "missing.lfp"));
  // The fixture's element, fraction and filter included.
  const SharedViewParameterPtr fixture = ViewParameter::Load(LfpTest::TestData() / "current_picture.lfp");
  ASSERT_TRUE(fixture);
  EXPECT_EQ(fixture->zuluTime, Time(2012, 6, 1, 10, 20, 30, 250000));
  EXPECT_EQ(fixture->filterEffect, "sepia");
  EXPECT_EQ(fixture->parallaxCoord, LFE::Point2F(0.125f, -0.25f));
}

TEST(ViewParameterTest, TimeTextsAgreeWithPythonDatetime) {
  // Random times, some with whole seconds, written here and by Python's
  // isoformat, which also leaves out a zero fraction.
  std::mt19937 random(3);
  // Fixed edge cases: a zero fraction, the last microsecond of a year, and a leap day whose
  // fraction needs five leading zeros.
  std::vector<pt::ptime> times = {Time(2012, 6, 1, 10, 20, 30, 250000), Time(2012, 6, 1, 10, 20, 30, 0),
                                  Time(1999, 12, 31, 23, 59, 59, 999999), Time(2024, 2, 29, 0, 0, 0, 1)};
  for (int i = 0; i < 40; ++i) {
    // Days stop at 28, so that every month accepts them. The order in which the arguments draw
    // from the generator is unspecified, so compilers may produce different times from one seed;
    // each is still valid.
    times.push_back(Time(1970 + static_cast<int>(random() % 100), 1 + static_cast<int>(random() % 12),
                         1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                         static_cast<int>(random() % 60), static_cast<int>(random() % 60),
                         i % 3 == 0 ? 0 : static_cast<long long>(random() % 1000000)));
  }
  // All times go into one script, so a single interpreter run prints one line per time in the same
  // order.
  std::ostringstream script;
  script << "import datetime\n";
  for (const pt::ptime& t : times) {
    const auto d = t.date();
    const auto tod = t.time_of_day();
    // as_number() gives the month as the number Python expects. fractional_seconds() counts ticks,
    // so passing it as microseconds relies on ticks of one microsecond.
    script << "print(datetime.datetime(" << d.year() << "," << d.month().as_number() << "," << d.day() << ","
           << tod.hours() << "," << tod.minutes() << "," << tod.seconds() << "," << tod.fractional_seconds()
           << ").isoformat())\n";
  }
  UtilTest::ChildProcess python({"python3", "-c", script.str()}, {});
  ASSERT_EQ(python.Wait(), 0) << python.Errors();
  const std::vector<std::string> lines = UtilTest::SplitLines(python.Output());
  // The lines are paired with the times by index below, so the counts must agree first.
  ASSERT_EQ(lines.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(ZuluTimeText(times[i]), lines[i]);
    // An empty result compares unequal to a time, so a refused text fails here too.
    EXPECT_EQ(ParseZuluTime(lines[i]), times[i]);
  }
  // Stored forms: separators optional, any fraction length, nothing else.
  EXPECT_EQ(ParseZuluTime("20120601T102030"), Time(2012, 6, 1, 10, 20, 30, 0));
  EXPECT_EQ(ParseZuluTime("2012-06-01T10:20:30.5"), Time(2012, 6, 1, 10, 20, 30, 500000));
  // The seventh digit is cut, not rounded: rounding would give 123457.
  EXPECT_EQ(ParseZuluTime("2012-06-01T10:20:30.1234567"), Time(2012, 6, 1, 10, 20, 30, 123456));
  // Among these, "30." has a dot without digits, the space stands where the T must be, 30 February
  // and year 0 are refused by the date class, and the Z stands where only a dot may follow.
  for (const char* bad : {"", "yesterday", "2012-06-01", "2012-06-01T10:20", "2012-06-01T10:20:30.", "2012-06-01 10:20:30",
                          "2012-02-30T10:20:30", "2012-06-01T24:00:00", "2012-06-01T10:20:30Z", "0000-01-01T00:00:00"}) {
    EXPECT_FALSE(ParseZuluTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace LFEIO
