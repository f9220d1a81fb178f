/*
 * Tests the log by comparing what reaches standard output with what reaches the file. The tests
 * built on LogTest run in this process: the fixture points the log at a temporary folder, Printed
 * captures the output, and LogText reads the file back. Because threshold, folder and name belong
 * to the whole process, they are set anew before each of these tests. Behaviour that depends on a
 * process's first line, its environment, a broken output or several writers runs in helper
 * processes steered through XDG_DATA_HOME and LOG_MODULES, whose files are read once they have
 * ended. The rotation tests also drive their helpers step by step with LogMore and sort out the
 * surviving lines with IndexesByWriter.
 */
#include "util/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using UtilTest::ChildProcess;
using UtilTest::ReadFile;
using UtilTest::SplitLines;
using UtilTest::TempDir;

// The largest size that is still left in place: a file of exactly 5242880 bytes stays, one byte
// more is rotated. It repeats the log's own limit, so the two have to change together.
constexpr std::uintmax_t kRotationSize = 5242880;

TEST(LogLevelTest, NamesEveryLevelAndCallsOtherValuesUnknown) {
  const std::map<LogLevel, const char*> names = {
      {kLogNone, "NONE"},   {kLogEmergency, "EMERGENCY"}, {kLogAlert, "ALERT"}, {kLogCritical, "CRITICAL"},
      {kLogError, "ERROR"}, {kLogWarn, "WARN"},           {kLogWarn1, "WARN1"}, {kLogWarn2, "WARN2"},
      {kLogWarn3, "WARN3"}, {kLogInfo, "INFO"},           {kLogDebug, "DEBUG"}, {kLogAll, "ALL"},
  };
  // The counter is wider than LogLevel on purpose: a 16-bit counter would wrap from 65535 to 0 and
  // the loop would never end.
  for (unsigned value = 0; value <= 0xffff; ++value) {
    const auto level = static_cast<LogLevel>(value);
    const auto known = names.find(level);
    ASSERT_STREQ(LogLevelName(level), known == names.end() ? "UNKNOWN" : known->second) << value;
  }
}

// Each test logs into a folder of its own.
class LogTest : public testing::Test {
 protected:
  // Both settings are shared by the whole process, so a threshold or path left by an earlier test
  // would otherwise carry over. SetLogPath also makes the next line open its file afresh.
  void SetUp() override {
    SetLogLevel(kLogInfo);
    SetLogPath(m_dir.Path() / "log.txt");
  }
  // Puts the default threshold back for tests outside this fixture that run later in the same
  // process.
  void TearDown() override { SetLogLevel(kLogInfo); }

  fs::path LogFile() const { return m_dir.Path() / "log.txt"; }
  // The file appears with the first written line, so its absence counts as empty text. The
  // threshold test relies on this when it measures the file before anything has been logged.
  std::string LogText() const { return fs::exists(LogFile()) ? ReadFile(LogFile()) : std::string(); }

  // Runs `work` and returns what it printed on standard output.
  static std::string Printed(const std::function<void()>& work) {
    // Only one capture can be active at a time, so calls to Printed must not be nested.
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
  }

  TempDir m_dir;
};

TEST_F(LogTest, WritesEachCallAsOneLineOnStandardOutputAndInTheFile) {
  // Log times are whole seconds, so the stamp of each line is bracketed by two clock readings
  // rather than compared with one; the calls may straddle a second.
  const long long before = std::time(nullptr);
  const std::string printed = Printed([] {
    // This path mixes both separators, and only "picture" may remain of it.
    LogPrintf(kLogError, "ostrevin", "U:\\dir\\sub/picture", 57, "Import %s", "failed");
    std::ostringstream stream;
    stream << "from a stream " << 42;
    LogStream(kLogWarn, "camera", "/src/pcapp/camera_version.cpp", 8, stream);
    LogWrite(kLogInfo, "lfe", "h264.cpp", -1, "already formatted");
    KLOG_CRITICAL("watchdog", "%d%%", 100);
  });
  const long long after = std::time(nullptr);

  EXPECT_EQ(printed, LogText());
  const std::vector<std::string> lines = SplitLines(LogText());
  ASSERT_EQ(lines.size(), 4u) << LogText();
  struct Want {
    const char* level;
    const char* module;
    const char* message;
    const char* file;
    int line;
  };
  // One entry per call, in call order. A line of 0 means that the number is not compared: the
  // macro passes its own __LINE__, which moves whenever this source is edited.
  const Want wants[] = {
      {"ERROR", "ostrevin", "Import failed", "picture", 57},
      {"WARN", "camera", "from a stream 42", "camera_version.cpp", 8},
      {"INFO", "lfe", "already formatted", "h264.cpp", -1},
      {"CRITICAL", "watchdog", "100%", "log_test.cpp", 0},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Want& want = wants[i];
    const std::string tail = std::string(" (") + want.file + ":";
    // Splits the line from both ends. In "[T][ERROR][ostrevin]:\tImport failed (picture:57)" the
    // last " (" starts the source part and the first "]" ends the time, so the text between them,
    // "][ERROR][ostrevin]:\tImport failed", is compared in one piece.
    const std::size_t open = lines[i].rfind(" (");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(lines[i].substr(0, 1), "[");
    const std::size_t close = lines[i].find(']');
    const long long time = std::stoll(lines[i].substr(1, close - 1));
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(lines[i].substr(close, open - close),
              std::string("][") + want.level + "][" + want.module + "]:\t" + want.message);
    EXPECT_EQ(lines[i].substr(open, tail.size()), tail);
    if (want.line != 0) {
      EXPECT_EQ(lines[i].substr(open + tail.size()), std::to_string(want.line) + ")");
    }
  }
}

TEST_F(LogTest, WritesALineWhenTheThresholdIsAtLeastItsLevel) {
  struct Case {
    LogLevel threshold;
    LogLevel level;
    bool written;
  };
  // The pairs tell a numeric test from a bit test. Threshold 256 and level 8 share no bit, yet the
  // line is written; threshold 2 and level 3 share a bit, yet it is not, as 2 is less than 3. With
  // both at 0 the line passes, since equality is enough.
  const Case cases[] = {
      {kLogInfo, kLogNone, true},
      {kLogInfo, kLogError, true},
      {kLogInfo, kLogInfo, true},
      {kLogInfo, kLogDebug, false},
      {kLogInfo, kLogAll, false},
      {kLogNone, kLogNone, true},
      {kLogNone, kLogEmergency, false},
      {3, 3, true},
      {2, 3, false},
      {kLogAll, kLogAll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", level " << c.level);
    SetLogLevel(c.threshold);
    EXPECT_EQ(GetLogLevel(), c.threshold);
    // All cases append to the same file, so only the text beyond the earlier size belongs to this
    // one. A refused line leaves both `added` and `printed` empty.
    const std::size_t before = LogText().size();
    const std::string printed = Printed([&] { LogPrintf(c.level, "ostrevin", "f.cpp", 1, "level %u", c.level); });
    const std::string added = LogText().substr(before);
    EXPECT_EQ(printed, added);
    if (c.written) {
      const auto line = UtilTest::ParseLogLine(SplitLines(added).at(0));
      ASSERT_TRUE(line.has_value()) << added;
      EXPECT_EQ(line->level, LogLevelName(c.level));
    } else {
      EXPECT_EQ(added, "");
    }
  }
}

TEST_F(LogTest, CutsFileLinesLongerThan4096BytesButPrintsThemWhole) {
  // Everything but the message: "[<time>][INFO][m]:\t" and " (f:1)\n".
  const std::size_t frame = std::to_string(std::time(nullptr)).size() + 13 + 7;
  // With a 10-digit time the frame takes 30 bytes, so 4066 letters make a line of exactly 4096
  // bytes including its line feed, and 4067 make the shortest line that is cut.
  const std::string fits(4096 - frame, 'a');
  const std::string over(4097 - frame, 'b');
  const std::string printed = Printed([&] {
    LogPrintf(kLogInfo, "m", "f", 1, "%s", fits.c_str());
    LogPrintf(kLogInfo, "m", "f", 1, "%s", over.c_str());
  });

  const std::vector<std::string> shown = SplitLines(printed);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].size() + 1, 4096u);
  EXPECT_EQ(shown[1].size() + 1, 4097u);
  // Compared as a flag: a mismatch would print kilobytes of letters.
  EXPECT_TRUE(LogText() == shown[0] + "\n" + shown[1].substr(0, 4096) + "...\n");
}

TEST_F(LogTest, FormatsMessagesOfAnyLength) {
  // Past the first formatting buffer, twice over, with arguments after the long one.
  const std::string first(5000, 'x');
  const std::string second(3000, 'y');
  const std::string printed =
      Printed([&] { LogPrintf(kLogInfo, "m", "f", 1, "%s|%s|%d", first.c_str(), second.c_str(), 7); });
  // Read from standard output because the file would cut it: the message has 5000 + 1 + 3000 + 2 =
  // 8003 bytes.
  const auto line = UtilTest::ParseLogLine(SplitLines(printed).at(0));
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->message == first + "|" + second + "|7") << line->message.size() << " bytes";
}

TEST_F(LogTest, RotatesAFileLargerThan5MiBAtTheFirstWriteOnly) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  for (const Case c : {Case{kRotationSize, false}, Case{kRotationSize + 1, true}}) {
    SCOPED_TRACE(c.size);
    const std::string existing(c.size, 'e');
    UtilTest::WriteFile(LogFile(), existing);
    UtilTest::WriteFile(m_dir.Path() / "log.old.txt", "an earlier generation");
    // Naming the same file again is what makes the next line open it and check its size. Without
    // this call the second case would go on with the file already checked in the first.
    SetLogPath(LogFile());
    Printed([] {
      LogPrintf(kLogInfo, "m", "f", 1, "first");
      LogPrintf(kLogInfo, "m", "f", 1, "second");
    });

    const std::string current = LogText();
    const std::string old = ReadFile(m_dir.Path() / "log.old.txt");
    // Compared as flags: a mismatch would print megabytes.
    if (c.rotated) {
      EXPECT_TRUE(old == existing) << old.size() << " bytes";
      ASSERT_EQ(SplitLines(current).size(), 2u);
    } else {
      EXPECT_EQ(old, "an earlier generation");
      EXPECT_TRUE(current.starts_with(existing));
      EXPECT_EQ(SplitLines(current.substr(existing.size())).size(), 2u);
    }
    // Past the limit now, but a running process never rotates again.
    Printed([] { LogPrintf(kLogInfo, "m", "f", 1, "third"); });
    EXPECT_TRUE(LogText().starts_with(current));
  }
}

TEST_F(LogTest, SetLogPathAndSetLogNameChooseTheFile) {
  const fs::path folder = m_dir.Path() / "new" / "folder";
  // The extension is dropped along with its dot: "service.log" yields the stem "service" and so
  // the file service.txt.
  SetLogPath(folder / "service.log");
  // Asked before any line is logged, so the answer must not depend on the folder existing.
  EXPECT_EQ(GetLogDirectory(), folder);
  Printed([] { LogPrintf(kLogInfo, "m", "f", 1, "to service.txt"); });
  SetLogName("other");
  Printed([] { LogPrintf(kLogInfo, "m", "f", 1, "to other.txt"); });
  SetLogPath("bare.txt");  // no folder: only the name changes
  Printed([] { LogPrintf(kLogInfo, "m", "f", 1, "to bare.txt"); });

  EXPECT_EQ(GetLogDirectory(), folder);
  EXPECT_EQ(UtilTest::ParseLogLine(SplitLines(ReadFile(folder / "service.txt")).at(0))->message, "to service.txt");
  EXPECT_EQ(UtilTest::ParseLogLine(SplitLines(ReadFile(folder / "other.txt")).at(0))->message, "to other.txt");
  EXPECT_EQ(UtilTest::ParseLogLine(SplitLines(ReadFile(folder / "bare.txt")).at(0))->message, "to bare.txt");
}

TEST_F(LogTest, AFailedLineIsReportedAndTheNextLineTriesAgain) {
  struct Case {
    const char* obstacle;
    std::function<void(const fs::path& dir)> block;
    std::function<void(const fs::path& dir)> clear;
    fs::path file;  // relative to the folder
  };
  const Case cases[] = {
      // Never followed: the link could point anyone's file out of the folder.
      {"a link where the file goes",
       [](const fs::path& dir) {
         UtilTest::WriteFile(dir / "elsewhere", "theirs");
         fs::create_symlink(dir / "elsewhere", dir / "log.txt");
       },
       [](const fs::path& dir) {
         // Checked before the link is removed: the refused line must not have reached the link's
         // target. fs::remove then deletes the link itself and leaves the target alone.
         EXPECT_EQ(ReadFile(dir / "elsewhere"), "theirs");
         fs::remove(dir / "log.txt");
       },
       "log.txt"},
      {"a file where the folder goes", [](const fs::path& dir) { UtilTest::WriteFile(dir / "logs", ""); },
       [](const fs::path& dir) { fs::remove(dir / "logs"); }, "logs/log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstacle);
    TempDir dir;
    c.block(dir.Path());
    // Set once per case and not repeated after the obstacle is cleared, so the second line has to
    // succeed by trying the same path again, not through a fresh setting.
    SetLogPath(dir.Path() / c.file);

    const std::string failed = Printed([] { LogPrintf(kLogError, "m", "f", 1, "lost"); });
    const std::vector<std::string> report = SplitLines(failed);
    // The failed line is still printed whole, followed by one line that reports the failure.
    ASSERT_EQ(report.size(), 2u) << failed;
    EXPECT_EQ(UtilTest::ParseLogLine(report[0])->message, "lost");
    EXPECT_EQ(report[1].rfind("Exception encountered when attempting to log: ", 0), 0u) << report[1];

    c.clear(dir.Path());
    const std::string stored = Printed([] { LogPrintf(kLogError, "m", "f", 1, "stored"); });
    // Equality also shows that the lost line is not kept back and written later.
    EXPECT_EQ(ReadFile(dir.Path() / c.file), stored);
  }
}

TEST_F(LogTest, CreatesTheFolderAndTheFileForTheOwnerOnly) {
  const fs::path folder = m_dir.Path() / "new" / "deeper";
  SetLogPath(folder / "log.txt");
  Printed([] { LogPrintf(kLogInfo, "m", "f", 1, "private"); });
  // Both missing levels are checked, since a folder created on the way to the last one needs the
  // same mode. The comparison is exact: a file made with 0666 under a umask of 022 would end as
  // 0644 and fail.
  EXPECT_EQ(fs::status(m_dir.Path() / "new").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "log.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogTest, AnAppendFromASignalHandlerEndsACutLineFirst) {
  // Has no line feed at its end, like a line that a full disk cut short.
  const std::string cut = "[1358560258][INFO][m]:\tcut sh";
  UtilTest::WriteFile(LogFile(), cut);
  EXPECT_TRUE(LogAppendFromSignalHandler("whole\n"));
  EXPECT_TRUE(LogAppendFromSignalHandler("next\n"));
  // Just the first append adds a line feed. The second finds the file ending in one, so no blank
  // line appears. The text goes in as given, without time, level or source, and the caller
  // supplies its line feed.
  EXPECT_EQ(LogText(), cut + "\nwhole\nnext\n");
}

std::vector<std::string> LoggedModules(const fs::path& file) {
  std::vector<std::string> modules;
  for (const std::string& text : SplitLines(ReadFile(file))) {
    const auto line = UtilTest::ParseLogLine(text);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. A line that does not parse is left out, which makes the caller's comparison
    // fail as well.
    EXPECT_TRUE(line.has_value()) << text;
    if (line) modules.push_back(line->module);
  }
  return modules;
}

// A fresh process for each case: the filter is read at the first written line
// of a process, and that line is written whatever its module.
TEST(LogModulesTest, FiltersModulesAfterTheFirstLineIgnoringCase) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> logged;
    std::vector<std::string> written;
  };
  // Names are split at commas only, and blanks count: "camera, lfe" does not let "lfe" through.
  // Case does not matter, so "LFE" admits "lfe" and "camera" admits "CAMERA", which is logged as
  // the caller spelled it.
  const Case cases[] = {
      {std::nullopt, {"first", "ostrevin", "camera"}, {"first", "ostrevin", "camera"}},
      {"camera,LFE", {"first", "lfe", "ostrevin", "CAMERA"}, {"first", "lfe", "CAMERA"}},
      {"camera, lfe", {"first", "camera", "lfe"}, {"first", "camera"}},
      {"", {"first", "camera", "lfe"}, {"first"}},
      {",,wincomm", {"first", "wincomm", "crash"}, {"first", "wincomm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    TempDir dir;
    std::vector<std::string> arguments = {KELVO_UTIL_TEST_HELPER, "log"};
    arguments.insert(arguments.end(), c.logged.begin(), c.logged.end());
    ChildProcess helper(arguments, {{"XDG_DATA_HOME", dir.Path().string()}, {"LOG_MODULES", c.value}});
    ASSERT_EQ(helper.Wait(), 0) << helper.Errors();

    const fs::path file = dir.Path() / "Kelvo" / "log.txt";
    EXPECT_EQ(LoggedModules(file), c.written);
    // A filtered line must be missing from standard output too, not just from the file.
    EXPECT_EQ(helper.Output(), ReadFile(file));
  }
}

TEST(LogFolderTest, LogsIntoThePerUserDataFolderCreatedByTheFirstLine) {
  TempDir dir;
  // Neither "data" nor "home" exists yet, so the first line has to create the whole chain of
  // folders.
  const fs::path data = dir.Path() / "data" / "home";
  ChildProcess helper({KELVO_UTIL_TEST_HELPER, "log", "ostrevin"},
                      {{"XDG_DATA_HOME", data.string()}, {"LOG_MODULES", std::nullopt}});
  ASSERT_EQ(helper.Wait(), 0) << helper.Errors();
  const auto line = UtilTest::ParseLogLine(SplitLines(ReadFile(data / "Kelvo" / "log.txt")).at(0));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->message, "line from ostrevin");
  EXPECT_EQ(line->file, "util_test_helper.cpp");
}

TEST(LogFolderTest, LinesOfTwoProcessesAppendingToOneFileStayWhole) {
  TempDir dir;
  // Below the rotation size in all, so that a late starter does not move the
  // file of the other aside.
  constexpr int kLines = 800;
  // The two processes write 1600 messages of 3000 bytes, 4800000 in all. That leaves 442880 bytes
  // below the rotation size, or 276 per line for time, level, module and source.
  const std::vector<UtilTest::EnvironmentChange> environment = {{"XDG_DATA_HOME", dir.Path().string()},
                                                                {"LOG_MODULES", std::nullopt}};
  // Long lines, so that a writer splitting them would show.
  ChildProcess a({KELVO_UTIL_TEST_HELPER, "log-many", "A", std::to_string(kLines), "3000"}, environment, UtilTest::StandardOutput::kDiscard);
  ChildProcess b({KELVO_UTIL_TEST_HELPER, "log-many", "B", std::to_string(kLines), "3000"}, environment, UtilTest::StandardOutput::kDiscard);
  // Both helpers are started before either is waited for; otherwise the second would begin after
  // the first had finished and nothing would overlap.
  ASSERT_EQ(a.Wait(), 0) << a.Errors();
  ASSERT_EQ(b.Wait(), 0) << b.Errors();

  EXPECT_FALSE(fs::exists(dir.Path() / "Kelvo" / "log.old.txt"));
  // Counted by what the message is made of, so that a mixed or cut line shows briefly.
  std::map<std::string, int> counts;
  for (const std::string& text : SplitLines(ReadFile(dir.Path() / "Kelvo" / "log.txt"))) {
    const auto line = UtilTest::ParseLogLine(text);
    ASSERT_TRUE(line.has_value()) << text.substr(0, 80);
    const std::string& message = line->message;
    // A message is uniform when no character differs from its first. Two lines run together would
    // give a key such as "A x3000 mixed" or another length, neither of which is expected below.
    const bool uniform = !message.empty() && message.find_first_not_of(message[0]) == std::string::npos;
    ++counts[message.substr(0, 1) + " x" + std::to_string(message.size()) + (uniform ? "" : " mixed")];
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{{"A x3000", kLines}, {"B x3000", kLines}}));
}

std::vector<UtilTest::EnvironmentChange> LogIn(const fs::path& dataHome) {
  return {{"XDG_DATA_HOME", dataHome.string()}, {"LOG_MODULES", std::nullopt}};
}

TEST(LogFolderTest, AClosedPipeOnStandardOutputNeitherEndsTheProcessNorLosesLines) {
  TempDir dir;
  ChildProcess helper({KELVO_UTIL_TEST_HELPER, "log-many", "A", "200", "100"}, LogIn(dir.Path()),
                      UtilTest::StandardOutput::kClosedPipe);
  ASSERT_EQ(helper.Wait(), 0) << UtilTest::DescribeWaitStatus(helper.Wait()) << helper.Errors();
  // SIGPIPE as the program found it: default action, not blocked, none left pending.
  EXPECT_EQ(helper.Errors(), "SIGPIPE default 0 0\n");
  const std::vector<std::string> lines = SplitLines(ReadFile(dir.Path() / "Kelvo" / "log.txt"));
  // The count shows that a failed print does not keep the line from being appended to the file.
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& text : lines) EXPECT_EQ(UtilTest::ParseLogLine(text)->message, std::string(100, 'A'));
}

TEST(LogFolderTest, AFullFileSystemRefusesLinesButNeverGluesTwoTogether) {
  TempDir dir;
  // About 58 lines fit below the limit; the helper then lifts it, as a disk
  // gets room again.
  constexpr int kLines = 80;
  ChildProcess helper({KELVO_UTIL_TEST_HELPER, "log-limited", "20000", std::to_string(kLines), "300"},
                      LogIn(dir.Path()));
  ASSERT_EQ(helper.Wait(), 0) << helper.Errors();

  // Standard output has every line whole, each refused one followed by its report.
  std::vector<std::string> stored;
  std::vector<std::string> refused;
  const std::vector<std::string> shown = SplitLines(helper.Output());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].starts_with("Exception encountered when attempting to log: ")) continue;
    // Looks one line ahead, because the report follows the line it is about. Reports themselves
    // are skipped above, so each logged line lands in exactly one of the two lists.
    const bool reported = i + 1 < shown.size() && shown[i + 1].starts_with("Exception encountered");
    (reported ? refused : stored).push_back(shown[i]);
  }
  // Twice kLines, as the helper logs one batch under the limit and another after lifting it.
  ASSERT_EQ(stored.size() + refused.size(), 2u * kLines) << helper.Output().substr(0, 2000);
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(stored.back(), shown.back()) << "the lines after the limit was lifted";

  // The file has the stored lines whole and in order; anything else is a line
  // visibly cut short: the start of a refused one, on a line of its own.
  std::vector<std::string> whole;
  int cut = 0;
  for (const std::string& text : SplitLines(ReadFile(dir.Path() / "Kelvo" / "log.txt"))) {
    // Matches whole lines only, so a stored line with anything glued to it counts as cut and then
    // fails the prefix test below.
    if (std::find(stored.begin(), stored.end(), text) != stored.end()) {
      whole.push_back(text);
      continue;
    }
    ++cut;
    const bool startsARefused = std::any_of(refused.begin(), refused.end(), [&](const std::string& line) {
      // The empty text is excluded because every string starts with it. The text must also be
      // shorter than the refused line, so a line reported as refused but stored whole is an error.
      return !text.empty() && line.size() > text.size() && line.starts_with(text);
    });
    EXPECT_TRUE(startsARefused) << text.substr(0, 200);
  }
  EXPECT_EQ(whole, stored);
  // Only one line can straddle the limit. At 344 bytes a line, 58 lines take 19952 bytes and the
  // next gets 48 in; after that no byte fits until the limit is lifted.
  EXPECT_LE(cut, 1);
}

// Logs `lines` more lines in a "log-serve" helper and waits until it has,
// `total` lines in all.
void LogMore(ChildProcess& writer, long lines, long total) {
  // `lines` is the size of this batch, but the answer carries the running total, so an earlier
  // answer cannot be taken for this one. The line feed after the number keeps 1 from matching
  // 1400. A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_TRUE(writer.Send(std::to_string(lines) + "\n"));
  ASSERT_TRUE(writer.WaitForOutput("logged " + std::to_string(total) + "\n")) << writer.Errors();
}

// The indexes of each writer's lines in the log files, in file order; every
// line must be whole.
std::map<std::string, std::vector<long>> IndexesByWriter(const std::vector<fs::path>& files, std::size_t padding) {
  std::map<std::string, std::vector<long>> indexes;
  for (const fs::path& file : files) {
    for (const std::string& text : SplitLines(ReadFile(file))) {
      const auto line = UtilTest::ParseLogLine(text);
      EXPECT_TRUE(line.has_value()) << text.substr(0, 80);
      if (!line) continue;
      // Seven characters and the terminating zero, matching the %7s below.
      char tag[8] = {};
      long index = -1;
      int consumed = 0;
      // The %n is not counted in the result, so 2 means that tag and index were read. `consumed`
      // is then where the padding starts: 5 for "A 12 xxx". It is used only when `parsed` holds.
      const bool parsed = std::sscanf(line->message.c_str(), "%7s %ld %n", tag, &index, &consumed) == 2;
      EXPECT_TRUE(parsed && line->message.substr(consumed) == std::string(padding, 'x')) << text.substr(0, 80);
      if (parsed) indexes[tag].push_back(index);
    }
  }
  return indexes;
}

bool Contiguous(const std::vector<long>& indexes) {
  // Expects ascending order. A gap or a repeated index gives false; an empty list gives true, so
  // callers check for that first.
  for (std::size_t i = 1; i < indexes.size(); ++i) {
    if (indexes[i] != indexes[i - 1] + 1) return false;
  }
  return true;
}

TEST(LogRotationTest, ProcessesSharingALogFollowItWhenAnotherOneRotatesIt) {
  TempDir dir;
  const fs::path folder = dir.Path() / "Kelvo";
  // A batch of these lines takes the file past the rotation size.
  constexpr long kBatch = 1400;
  constexpr std::size_t kPadding = 3900;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (const char* tag : {"A", "B", "C"}) {
    writers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{KELVO_UTIL_TEST_HELPER, "log-serve", tag, std::to_string(kPadding)},
        LogIn(dir.Path()), UtilTest::StandardOutput::kKeep, true));
  }
  ChildProcess& a = *writers[0];
  ChildProcess& b = *writers[1];
  ChildProcess& c = *writers[2];
  // LogMore returns only after the helper has answered, so the steps run strictly one after
  // another and the two rotations fall where the comments place them.
  LogMore(a, kBatch, kBatch);
  LogMore(b, 1, 1);  // B's first line rotates A's full file
  LogMore(a, kBatch, 2 * kBatch);
  LogMore(c, 1, 1);  // C's first line rotates again, dropping what A wrote first
  LogMore(a, 100, 2 * kBatch + 100);
  LogMore(b, 100, 101);
  LogMore(c, 100, 101);
  for (const auto& writer : writers) {
    // Closed before the wait, so that Wait does not hang on a helper still expecting another
    // count.
    writer->CloseInput();
    EXPECT_EQ(writer->Wait(), 0) << writer->Errors();
  }

  auto indexes = IndexesByWriter({folder / "log.old.txt", folder / "log.txt"}, kPadding);
  // The checks below are about which lines survived; comparing with `all` and calling Contiguous
  // both need ascending indexes.
  for (auto& [tag, found] : indexes) std::sort(found.begin(), found.end());
  // B and C lose nothing. A loses the generation that two rotations dropped,
  // with the few lines it wrote there before it noticed the first rotation;
  // every later line of A survives.
  std::vector<long> all(101);
  std::iota(all.begin(), all.end(), 0L);
  EXPECT_EQ(indexes["B"], all);
  EXPECT_EQ(indexes["C"], all);
  const std::vector<long>& ofA = indexes["A"];
  ASSERT_FALSE(ofA.empty());
  EXPECT_GE(ofA.front(), kBatch);
  EXPECT_LT(ofA.front(), 2 * kBatch);
  EXPECT_EQ(ofA.back(), 2 * kBatch + 99);
  EXPECT_TRUE(Contiguous(ofA)) << "lines of A missing";
}

TEST(LogRotationTest, InstancesStartingTogetherRotateTheLogOnce) {
  TempDir dir;
  const fs::path folder = dir.Path() / "Kelvo";
  fs::create_directories(folder);
  const std::string full(kRotationSize + 1, 'f');
  UtilTest::WriteFile(folder / "log.txt", full);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (const char* tag : {"A", "B", "C"}) {
    writers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{KELVO_UTIL_TEST_HELPER, "log-serve", tag, "10"}, LogIn(dir.Path()),
        UtilTest::StandardOutput::kKeep, true));
  }
  // Each one's first line rotates, as close together as the test can make it.
  for (const auto& writer : writers) ASSERT_TRUE(writer->Send("20\n"));
  for (const auto& writer : writers) {
    EXPECT_TRUE(writer->WaitForOutput("logged 20\n")) << writer->Errors();
    writer->CloseInput();
    EXPECT_EQ(writer->Wait(), 0) << writer->Errors();
  }
  // Compared as a flag: a mismatch would print megabytes.
  EXPECT_TRUE(ReadFile(folder / "log.old.txt") == full) << "the full file was rotated away";
  const auto indexes = IndexesByWriter({folder / "log.txt"}, 10);
  // A writer without lines would be absent from the map and so escape the loop below; the count
  // catches it. Only log.txt is read, so a line that went to the rotated file would be missing
  // here.
  EXPECT_EQ(indexes.size(), 3u);
  for (const auto& [tag, found] : indexes) EXPECT_EQ(found.size(), 20u) << tag;
}

}  // namespace
