/*
 * Tests which program the configuration file yields and how that program is started for the
 * console user. The path tests write files with chosen content, mode or owner and read them back
 * through GetApplicationPath. The launch tests run a real shell script named by such a file, which
 * reports its user, folder, arguments and environment through a FIFO.
 */
#include "kelvoservice/launch.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "kelvoservice/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using ServiceTest::TempDir;
using ServiceTest::WriteFile;

// A console with a fixed user, or nobody when the uid is empty. The session "c7" comes back in the
// launch test as XDG_SESSION_ID.
class FixedConsole : public KelvoService::IConsole {
 public:
  explicit FixedConsole(std::optional<uid_t> uid) : m_uid(uid) {}
  std::optional<Platform::ConsoleUser> ActiveUser() override {
    if (!m_uid) return std::nullopt;
    Platform::ConsoleUser user;
    user.uid = *m_uid;
    user.session = "c7";
    user.seat = "seat0";
    return user;
  }

 private:
  std::optional<uid_t> m_uid;
};

TEST(ApplicationPathTest, ConfiguredPathIsUsedOnlyWhenItCanBeTrusted) {
  const std::string thirty = "/opt/kelvo/bin/Kelvo-2.0.1.app";
  ASSERT_EQ(thirty.size(), 30u);
  // One slash and 1023 letters make 1024 bytes, the longest value accepted; the case that appends
  // an "x" has 1025 and falls back to the installed program.
  const std::string longest = "/" + std::string(1023, 'p');
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    mode_t mode;
    std::string expected;                // empty: the installed program
  };
  const Case cases[] = {
      {"a 30-character path", "ApplicationPath=" + thirty + "\n", 0644, thirty},
      {"among other keys, without a line end", "Other=1\nApplicationPath=" + thirty, 0600, thirty},
      {"Windows line ends", "ApplicationPath=" + thirty + "\r\n", 0644, thirty},
      {"no file", std::nullopt, 0644, ""},
      {"key missing", "Application=" + thirty + "\n", 0644, ""},
      {"empty value", "ApplicationPath=\n", 0644, ""},
      {"1024 bytes", "ApplicationPath=" + longest + "\n", 0644, longest},
      {"1025 bytes", "ApplicationPath=" + longest + "x\n", 0644, ""},
      {"writable by the group", "ApplicationPath=" + thirty + "\n", 0664, ""},
      {"writable by anyone", "ApplicationPath=" + thirty + "\n", 0646, ""},
  };
  TempDir dir;
  const fs::path file = dir.Path() / "kelvoservice.conf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so neither the content nor the mode of the case before
    // carries over, and the "no file" case really has none.
    fs::remove(file);
    if (c.content) {
      WriteFile(file, *c.content);
      // chmod sets the exact bits, whatever the umask made of them at creation.
      chmod(file.c_str(), c.mode);
    }
    EXPECT_EQ(KelvoService::GetApplicationPath(file.string(), KelvoService::kApplicationPathKey), c.expected);
    // An empty expectation covers two results: GetApplicationPath gives an empty text, and
    // ApplicationProgram replaces it with the installed application.
    EXPECT_EQ(KelvoService::ApplicationProgram(file.string()), c.expected.empty() ? KELVO_INSTALLED_APPLICATION : c.expected);
  }
}

TEST(ApplicationPathTest, FileOfAnotherOwnerIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempDir dir;
  const fs::path file = dir.Path() / "kelvoservice.conf";
  WriteFile(file, "ApplicationPath=/tmp/evil\n");
  // The owner is compared with the effective user, here 0, so a file owned by 65534 is refused
  // although its content is well formed.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(KelvoService::GetApplicationPath(file.string(), KelvoService::kApplicationPathKey), "");
}

// A program that writes who started it, where and with what to a FIFO the
// test reads with a deadline.
struct Recorder {
  // Declared first because the paths below are initialised from it.
  TempDir dir;
  fs::path fifo = dir.Path() / "record";
  fs::path script = dir.Path() / "record.sh";
  fs::path config = dir.Path() / "kelvoservice.conf";

  Recorder() {
    mkfifo(fifo.c_str(), 0666);
    // mkfifo applies the umask, which could leave the FIFO unwritable for the other user the
    // script may run as; chmod does not.
    chmod(fifo.c_str(), 0666);
    WriteFile(script, "#!/bin/sh\n{ id -u; pwd; echo \"args=$#\"; env; } > '" + fifo.string() + "'\n");
    chmod(script.c_str(), 0755);
    WriteFile(config, "ApplicationPath=" + script.string() + "\n");
    // Group or world write permission would make GetApplicationPath refuse the file, and the
    // installed application would be started instead of the script.
    chmod(config.c_str(), 0644);
  }
  // What the program wrote, or nothing when it did not run in time.
  std::optional<std::string> Read() { return ServiceTest::ReadFifo(fifo); }
};

TEST(LaunchTest, ApplicationStartsAsTheConsoleUserWithOnlyTheSessionEnvironment) {
  struct Case {
    const char* name;
    uid_t uid;
  };
  std::vector<Case> cases = {{"the service's own user", geteuid()}};
  // Starting a program as a different user needs root, so this case is added just then.
  if (geteuid() == 0) cases.push_back({"another user", 65534});
  // Set in the test's own environment, which plays the service's; finding it in the record would
  // mean that environment was passed on.
  setenv("KELVO_LEAK_MARKER", "service-only", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passwd* account = getpwuid(c.uid);
    ASSERT_NE(account, nullptr);
    // Copied at once, since getpwuid returns storage that a later account lookup may overwrite.
    const std::string home = account->pw_dir;
    Recorder recorder;
    FixedConsole console(c.uid);
    testing::internal::CaptureStdout();
    KelvoService::LaunchApplication(console, recorder.config.string());
    // This line is printed before the start is attempted, so the proof that the program ran is the
    // record read next.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Launching application...\n");
    const std::optional<std::string> record = recorder.Read();
    ASSERT_TRUE(record);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < record->size();) {
      // Without a final newline `end` is npos, the substring takes the rest, and `at` moves to the
      // end of the record.
      const std::size_t end = record->find('\n', at);
      lines.push_back(record->substr(at, end - at));
      at = end == std::string::npos ? record->size() : end + 1;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::to_string(c.uid));
    // The program starts in the home folder, or in "/" when that is missing or cannot be entered.
    EXPECT_EQ(lines[1], fs::is_directory(home) && access(home.c_str(), X_OK) == 0 ? home : "/");
    EXPECT_EQ(lines[2], "args=0");
    EXPECT_THAT(lines, ::testing::Contains("HOME=" + home));
    EXPECT_THAT(lines, ::testing::Contains("XDG_RUNTIME_DIR=/run/user/" + std::to_string(c.uid)));
    EXPECT_THAT(lines, ::testing::Contains("XDG_SESSION_ID=c7"));
    // Searches the whole record, so the marker would be found inside another variable's value too.
    EXPECT_THAT(*record, ::testing::Not(::testing::HasSubstr("KELVO_LEAK_MARKER")));
  }
  unsetenv("KELVO_LEAK_MARKER");
}

TEST(LaunchTest, NobodyAtTheConsoleOnlySaysSo) {
  Recorder recorder;
  FixedConsole console(std::nullopt);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KelvoService::LaunchApplication(console, recorder.config.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to get user token to launch application.\n");
  // The empty output shows that LaunchApplication returned before announcing a launch, so there is
  // no need to wait on the FIFO for a program that must not run.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
