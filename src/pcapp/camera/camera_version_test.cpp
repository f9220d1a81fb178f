/*
 * Runs tables of version texts through the constructor and the three comparison operators,
 * checking the numbers, the flags and the warnings. CameraWarnings collects what one action logs
 * under the module "camera", so a row can demand one exact message or none. The expected messages
 * are written out in full, so a change of wording in the parser or the comparisons has to be made
 * here too.
 */
#include "pcapp/camera/camera_version.h"

#include <gtest/gtest.h>

#include <functional>

#include "pcapp/camera/camera_test_support.h"

namespace {

// The warnings of module "camera" logged while `action` runs.
std::vector<std::string> CameraWarnings(const std::function<void()>& action) {
  // Has to exist before the action runs, since it collects the lines logged during its lifetime.
  const CameraTest::LogCapture log;
  action();
  std::vector<std::string> warnings;
  for (const UtilTest::LogLine& line : log.Lines("camera")) {
    // Any other level under this module fails the test, though its message is still returned.
    EXPECT_EQ(line.level, "WARN") << line.message;
    warnings.push_back(line.message);
  }
  return warnings;
}

// The rows append the text that the parser logs: the whole input in the letter form, but in the
// dotted form what is left after the suffixes, so "x.1dev" is expected as "x.1".
const std::string kBuildUnavailable = "Camera Build number unavailable, assuming Internal Build. Version String = ";
const std::string kNotRecognised = "Camera version number not recognized. Version String = ";

TEST(CameraVersionTest, ParsesBothFormsAndMarksWhatItCannotRead) {
  struct Case {
    std::string text;
    int major, minor, build;
    bool dotted, internal;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"1.0a60", 1, 0, 60, false, false, ""},
      {"1.0aX", 1, 0, 0, false, true, kBuildUnavailable + "1.0aX"},
      {"1.0.3", 1, 0, 3, true, false, ""},
      {"1.1", 1, 1, 0, true, false, ""},
      {"1.1.1i", 1, 1, 1, true, true, ""},
      {"1.1.1idev", 1, 1, 1, true, true, ""},
      {"1.2.7dev", 1, 2, 7, true, true, ""},
      {"1.2.3b", 1, 2, 3, true, true, kNotRecognised + "1.2.3b"},
      {"7", 7, 0, 0, true, true, kNotRecognised + "7"},
      // The letter test ignores case, the split does not: one piece, whose
      // minor "0A60" is no integer (and that costs no warning).
      {"1.0A60", 1, 0, 0, false, false, ""},
      {"1.0a", 1, 0, 0, false, true, kBuildUnavailable + "1.0a"},
      {"1.0a60a7", 1, 0, 60, false, false, ""},
      {"1.0.9a5", 1, 0, 5, false, false, ""},
      {"x.ya5", 0, 0, 5, false, false, ""},
      {"1.2.3.4", 1, 2, 3, true, false, ""},
      {"1..2", 1, 2, 0, true, false, ""},
      {"1.1.1I", 1, 1, 1, true, true, ""},
      {"1.1DEV", 1, 1, 0, true, true, ""},
      {"1.1idevi", 1, 1, 0, true, true, ""},
      {"x.1dev", 0, 1, 0, true, true, kNotRecognised + "x.1"},
      {"2.5x", 2, 5, 0, true, true, kNotRecognised + "2.5x"},
      {"", 0, 0, 0, true, true, kNotRecognised},
      {"...", 0, 0, 0, true, true, kNotRecognised + "..."},
      // Numbers too large for an int read 0 and are flagged, never wrap.
      {"1.0a2147483647", 1, 0, 2147483647, false, false, ""},
      {"1.0a2147483648", 1, 0, 0, false, true, kBuildUnavailable + "1.0a2147483648"},
      {"2147483648.1", 0, 1, 0, true, true, kNotRecognised + "2147483648.1"},
      {"1.99999999999999999999", 1, 0, 0, true, true, kNotRecognised + "1.99999999999999999999"},
  };
  for (const Case& c : cases) {
    // The quotes make the row with the empty text visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    CameraVersion version;
    // `version` is declared outside, so the parsed result is still there after the capture has
    // ended.
    const std::vector<std::string> warnings = CameraWarnings([&] { version = CameraVersion(c.text); });
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.build, c.build);
    EXPECT_EQ(version.isDottedForm, c.dotted);
    EXPECT_EQ(version.isInternalBuild, c.internal);
    // Compares whole lists, so a second warning for the same text fails as well as a missing one.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST(CameraVersionTest, OrdersByMajorMinorBuildAndWarnsOnMixedForms) {
  enum class Op { Equal, Less, Greater };
  struct Case {
    const char* a;
    Op op;
    const char* b;
    bool want;
    // Depends only on the two forms, not on the outcome: "1.0a60" equals "1.0.60" and still warns.
    bool warns;
  };
  // "1.1.1i" equals "1.1.1" because the in-house mark is not compared. Equal versions must be
  // neither less nor greater, which a collection keyed by version relies on. Rows such as 2.0.0
  // against 1.9.9 show that a higher field outweighs larger numbers behind it.
  const Case cases[] = {
      {"1.0a60", Op::Equal, "1.0.60", true, true},
      {"1.1.1", Op::Greater, "1.0a122", true, true},
      {"1.0a122", Op::Less, "1.1.1", true, true},
      {"1.0a119", Op::Less, "1.0a122", true, false},
      {"1.1.1i", Op::Equal, "1.1.1", true, false},
      {"1.2.3", Op::Less, "1.2.4", true, false},
      {"1.2.3", Op::Less, "1.2.3", false, false},
      {"1.2.4", Op::Less, "1.2.3", false, false},
      {"1.2.3", Op::Greater, "1.2.3", false, false},
      {"1.2.3", Op::Equal, "1.2.4", false, false},
      {"1.2.3", Op::Equal, "1.3.3", false, false},
      {"1.2.3", Op::Equal, "2.2.3", false, false},
      {"2.0.0", Op::Greater, "1.9.9", true, false},
      {"1.2.0", Op::Greater, "1.1.9", true, false},
      {"1.1.9", Op::Greater, "1.2.0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " op " + c.b);
    // Both are parsed before the capture starts, so a warning from parsing cannot be counted as
    // one from the comparison.
    const CameraVersion a(c.a);
    const CameraVersion b(c.b);
    bool got = false;
    const std::vector<std::string> warnings = CameraWarnings([&] {
      // Exactly one operator runs for each row, which is why a mixed pair is expected to log one
      // warning and not several.
      got = c.op == Op::Equal ? a == b : c.op == Op::Less ? a < b : a > b;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(warnings, c.warns ? std::vector<std::string>{"Comparison between Internal and External version numbers!"}
                                : std::vector<std::string>{});
  }
}

}  // namespace
