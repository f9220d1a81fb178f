/*
 * Checks the metadata parser against a fixture picture, small documents built in place and an
 * independent calculation of capture times. Document wraps a metadata fragment in the current
 * layout, so a case spells out just the members it is about. Several tests reuse one parser on
 * purpose: a value left over from an earlier text would then show up in a later check. The time
 * zone test changes the TZ variable of the whole process and puts it back at its end.
 */
#include "lfe/lfp/lfp_metadata_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "lfe/lfp/master_document.h"
#include "util/util_test_support.h"

namespace {

// A current-layout document whose frame metadata is `metadata`, with the
// view array given.
std::string Document(const std::string& metadata, const std::string& views = "[]") {
  // Both arguments are pasted in as they are, so they must be valid JSON themselves: an object for
  // the metadata, an array for the views.
  return R"({"master": {"picture": {"frameArray": [{"frame": {"imageRef": "sha1-0", "metadata": )" + metadata +
         R"(}}], "viewArray": )" + views + "}}}";
}

// A field added to the parser needs a line here as well, or a reset that misses it goes unnoticed.
// The last check also requires the document to be an empty object, not null.
void ExpectResetValues(const LfpMetadataParser& p) {
  EXPECT_EQ(p.turns, 0);
  EXPECT_FALSE(p.captureTime.isValid());
  EXPECT_EQ(p.iso, 0);
  EXPECT_EQ(p.fNumber, 0);
  EXPECT_EQ(p.exposureDuration, 0);
  EXPECT_FALSE(p.starred);
  EXPECT_EQ(p.focalLength, 0);
  EXPECT_FALSE(p.creativeMode);
  EXPECT_FALSE(p.manualIsoMode);
  EXPECT_FALSE(p.manualExposureMode);
  EXPECT_FALSE(p.ndFilter);
  EXPECT_EQ(p.overscan, 0);
  EXPECT_TRUE(p.root.is_object() && p.root.empty());
}

TEST(LfpMetadataParserTest, OrientationCodesGiveQuarterTurns) {
  // The codes that OrientationToTurns has no case for, among them 2, 4, 5 and 7 and the
  // out-of-range 0 and -1, are expected to give no rotation.
  const int cases[][2] = {{1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 0}, {6, 3}, {7, 0}, {8, 1}, {0, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(OrientationToTurns(c[0]), c[1]) << c[0];
}

TEST(LfpMetadataParserTest, TheFixtureGivesEveryField) {
  LFEIO::Lfp lfp(LfpTest::TestData() / "current_picture.lfp");
  lfp.Load();
  LfpMetadataParser parser;
  parser.Parse(LFEIO::ReadFrameMetadata(lfp));
  EXPECT_EQ(parser.turns, 3);
  // Compared in UTC so that the expected value does not depend on the zone of the machine; the
  // next check covers the local representation separately.
  EXPECT_EQ(parser.captureTime.toUTC(), QDateTime(QDate(2012, 6, 1), QTime(10, 20, 30), Qt::UTC));
  EXPECT_EQ(parser.captureTime.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(parser.iso, 400);
  EXPECT_EQ(parser.fNumber, 2.0);
  EXPECT_EQ(parser.exposureDuration, 0.004);
  EXPECT_TRUE(parser.starred);
  EXPECT_NEAR(parser.focalLength, 42.6, 0.05);
  EXPECT_TRUE(parser.creativeMode);
  EXPECT_TRUE(parser.manualExposureMode);
  EXPECT_FALSE(parser.manualIsoMode);
  EXPECT_TRUE(parser.ndFilter);
  // 1.25 has an exact float value, so equality is enough here, while the computed focal length
  // above needs a tolerance.
  EXPECT_EQ(parser.overscan, 1.25f);
  EXPECT_TRUE(parser.root.empty()) << "the document is emptied after parsing";
}

TEST(LfpMetadataParserTest, EachFieldStandsAlone) {
  // The defaults equal the parser's reset values, so a row stops after the last field it expects
  // to differ. The rows fill the members by position, so a new member belongs at the end.
  struct Case {
    const char* name;
    std::string text;
    int turns = 0, iso = 0;
    float focalLength = 0;
    bool starred = false, creative = false, manualIso = false, nd = false;
  };
  const std::string stars = R"({"type": "com.kelvo.stars", "vendorContent": {"starred": true}})";
  const std::string unstarred = R"({"type": "com.kelvo.stars", "vendorContent": {"starred": false}})";
  // Where a row needs a member beside "master", it writes the opening brace and that member
  // itself, and substr(1) drops the brace that Document begins with. In the first row this puts
  // orientation 6 at the root and 8 in the frame; 3 turns show that the root won, as the frame
  // would have given 1.
  const Case cases[] = {
      {"root orientation wins", R"({"image": {"orientation": 6}, )" + Document(R"({"image": {"orientation": 8}})").substr(1), 3},
      {"frame orientation", Document(R"({"image": {"orientation": 8}})"), 1},
      {"no orientation", Document("{}"), 0},
      {"orientation truncated", Document(R"({"image": {"orientation": 6.7}})"), 3},
      {"orientation of another type", R"({"image": {"orientation": "6"}, )" + Document(R"({"image": {"orientation": 3}})").substr(1), 2},
      {"orientation far out of range", Document(R"({"image": {"orientation": -1e300}})"), 0},
      {"older flat layout", R"({"image": {"orientation": 8}, "devices": {"sensor": {"iso": 100}}})", 1},
      {"iso truncated", Document(R"({"devices": {"sensor": {"iso": 99.9}}})"), 0, 99},
      {"focal length", Document(R"({"image": {"width": 3280, "height": 3280}, "devices": {"sensor": {"pixelPitch": 0.0000014}, "lens": {"focalLength": 0.0064}}})"), 0, 0, 42.6f},
      {"focal length without pixel pitch", Document(R"({"image": {"width": 3280, "height": 3280}, "devices": {"lens": {"focalLength": 0.0064}}})")},
      {"last stars item wins", Document("{}", "[" + stars + "," + unstarred + "]")},
      {"stars after another element", Document("{}", R"([{"type": "other"},)" + stars + "]"), 0, 0, 0, true},
      {"walk ends at an item without type", Document("{}", "[" + stars + R"(, 5, )" + unstarred + "]"), 0, 0, 0, true},
      {"walk ends at stars without flag", Document("{}", "[" + stars + R"(, {"type": "com.kelvo.stars"}, )" + unstarred + "]"), 0, 0, 0, true},
      {"modes in other case", Document(R"({"modes": {"creative": "TAP", "isoMode": "Manual", "ndFilterSpec": 1}})")},
      {"modes exact", Document(R"({"modes": {"creative": "tap", "isoMode": "manual", "ndFilterSpec": true}})"), 0, 0, 0, false, true, true, true},
      {"frame array empty", R"({"master": {"picture": {"frameArray": []}}})"},
  };
  // Shared by the rows below, so each parse also has to clear what the row before it set.
  LfpMetadataParser parser;
  // A starred picture first: nothing of it may stay.
  parser.Parse(Document(R"({"devices": {"sensor": {"iso": 800}}, "modes": {"creative": "tap"}})", "[" + stars + "]"));
  // Makes sure there is something to clear; without a starred picture first, the rows expecting
  // false could pass even if nothing were reset.
  ASSERT_TRUE(parser.starred);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parser.Parse(c.text);
    EXPECT_EQ(parser.turns, c.turns);
    EXPECT_EQ(parser.iso, c.iso);
    // The tolerance covers the rounding of the expected value: the focal length row computes to
    // about 42.64 against 42.6.
    EXPECT_NEAR(parser.focalLength, c.focalLength, 0.05);
    EXPECT_EQ(parser.starred, c.starred);
    EXPECT_EQ(parser.creativeMode, c.creative);
    EXPECT_EQ(parser.manualIsoMode, c.manualIso);
    EXPECT_EQ(parser.ndFilter, c.nd);
    // No row contains a clock text, so the capture time has to stay invalid throughout.
    EXPECT_FALSE(parser.captureTime.isValid());
  }
}

TEST(LfpMetadataParserTest, TextsThatAreNoObjectRaiseTheJsonErrorWithFieldsReset) {
  LfpMetadataParser parser;
  const std::string good = Document(R"({"image": {"orientation": 6}, "devices": {"sensor": {"iso": 100}}})");
  // The texts fail in different ways: nothing at all, an object cut short, no JSON, JSON that is
  // an array, and a whole object with something after it.
  for (const std::string bad : {"", "{", "yesterday", "[1]", "{\"a\": 1} x"}) {
    SCOPED_TRACE(bad);
    // A good parse before each bad one fills the fields, so the reset values checked afterwards
    // must come from the failing call.
    parser.Parse(good);
    ASSERT_EQ(parser.turns, 3);
    EXPECT_THROW(parser.Parse(bad), json::Exception);
    ExpectResetValues(parser);
  }
  parser.Parse(good);
  // Equal pointers make an empty range, which has to fail just as the empty text does.
  EXPECT_THROW(parser.ParseBuffer(good.data(), good.data()), json::Exception);
  ExpectResetValues(parser);
  // The same parser must work again after an exception, here with the full range of bytes.
  parser.ParseBuffer(good.data(), good.data() + good.size());
  EXPECT_EQ(parser.iso, 100);
  parser.Reset();
  ExpectResetValues(parser);
}

// Capture times under a zone that is not UTC, against Python's datetime in
// the same zone: texts with "Z" are UTC, texts without it local time.
TEST(LfpMetadataParserTest, CaptureTimesAgreeWithPythonInALocalZone) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv runs, because the pointer from getenv may no longer hold the old value
  // afterwards. Later on the pointer is just tested for null, to tell an unset variable from an
  // empty one.
  const std::string previous = saved ? saved : "";
  for (const char* zone : {"America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value; setenv alone changes just the environment.
    tzset();
    // The texts cover summer and winter, a fraction of a second, and local as well as UTC times.
    // The last one is 01:30 in New York on the night the clocks go back, a local time that occurs
    // twice, so the instant must survive the conversion to local time.
    const std::vector<std::string> texts = {"2012-06-01T10:20:30", "2012-06-01T10:20:30Z", "2012-12-24T23:59:59.250Z",
                                            "2013-01-01T00:00:00", "2012-11-04T05:30:00Z"};
    // The script prints one line of epoch milliseconds for each text, in the order given, so that
    // line i belongs to texts[i].
    std::string script = "import datetime\nfor t in [";
    for (const std::string& t : texts) script += "'" + t + "',";
    script += "]:\n  d = datetime.datetime.fromisoformat(t)\n  print(int(d.timestamp() * 1000))\n";
    // Python reads a text without "Z" in its own local zone, so the child has to run under the
    // zone set here.
    UtilTest::ChildProcess python({"python3", "-c", script}, {{"TZ", std::string(zone)}});
    ASSERT_EQ(python.Wait(), 0) << python.Errors();
    const std::vector<std::string> millis = UtilTest::SplitLines(python.Output());
    // Guards the indexing of millis in the loop below.
    ASSERT_EQ(millis.size(), texts.size());
    LfpMetadataParser parser;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      parser.Parse(Document(R"({"devices": {"clock": {"zuluTime": ")" + texts[i] + R"("}}})"));
      ASSERT_TRUE(parser.captureTime.isValid());
      EXPECT_EQ(parser.captureTime.timeSpec(), Qt::LocalTime);
      // Epoch milliseconds compare the instant itself: "2012-06-01T10:20:30" without "Z" is
      // 14:20:30 UTC in New York and 04:50:30 UTC in Kolkata.
      EXPECT_EQ(parser.captureTime.toMSecsSinceEpoch(), std::stoll(millis[i]));
    }
    // A bad clock text is no parse error: the document is still valid JSON, and just the capture
    // time ends up invalid, although the parse before it had set one.
    parser.Parse(Document(R"({"devices": {"clock": {"zuluTime": "yesterday"}}})"));
    EXPECT_FALSE(parser.captureTime.isValid());
  }
  // TZ is removed again if it was not set before, since an empty value is not the same as an
  // absent one.
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Needed once more so that tests running later in this process see the restored zone.
  tzset();
}

}  // namespace
