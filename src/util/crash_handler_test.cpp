#include "util/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/crash_dump.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using UtilTest::ChildProcess;
using UtilTest::ReadFile;
using UtilTest::SplitLines;

// A version 4 GUID as 8-4-4-4-12 lowercase hexadecimal digits.
bool IsGuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos) {
      return false;
    }
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// A dump read back: its header and the content of each section by type.
struct Dump {
  CrashDump::DumpHeader header{};
  std::map<std::uint32_t, std::string> sections;
};

std::optional<Dump> ReadDump(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  Dump dump;
  if (bytes.size() < sizeof dump.header) return std::nullopt;
  std::memcpy(&dump.header, bytes.data(), sizeof dump.header);
  for (std::size_t at = dump.header.headerSize; at < bytes.size();) {
    CrashDump::DumpSection section{};
    if (bytes.size() - at < sizeof section) return std::nullopt;
    std::memcpy(&section, bytes.data() + at, sizeof section);
    at += sizeof section;
    if (bytes.size() - at < section.size) return std::nullopt;
    dump.sections[section.type] = bytes.substr(at, section.size);
    at += section.size;
  }
  return dump;
}

template <typename T>
T Read(const std::string& bytes, std::size_t offset = 0) {
  T value{};
  EXPECT_GE(bytes.size(), offset + sizeof value);
  if (bytes.size() >= offset + sizeof value) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// What the stand-in reporter wrote about how it was started, as key=value lines.
std::multimap<std::string, std::string> ReadRecord(const fs::path& path) {
  std::multimap<std::string, std::string> record;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    const std::size_t equals = line.find('=');
    record.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return record;
}

std::string Only(const std::multimap<std::string, std::string>& record, const std::string& key) {
  EXPECT_EQ(record.count(key), 1u) << key;
  const auto found = record.find(key);
  return found == record.end() ? "" : found->second;
}

class CrashHandlerTest : public testing::Test {
 protected:
  // The reporter is started detached, so it ends up as an orphan: as the
  // subreaper this test process inherits it and can wait for it.
  static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  fs::path DataHome() const { return m_dir.Path() / "data"; }
  fs::path Temporary() const { return m_dir.Path() / "tmp"; }
  fs::path Record() const { return m_dir.Path() / "record"; }
  fs::path Starts() const { return m_dir.Path() / "record.starts"; }
  fs::path CrashReports() const { return DataHome() / "Kelvo" / "Crash Reports"; }

  std::vector<UtilTest::EnvironmentChange> Environment() const {
    return {{"HOME", (m_dir.Path() / "home").string()},
            {"XDG_DATA_HOME", DataHome().string()},
            {"TMPDIR", Temporary().string()},
            {"KELVO_TEST_REPORTER_RECORD", Record().string()},
            {"LOG_MODULES", std::nullopt}};
  }

  // Waits for every process the helpers left behind (the detached reporters).
  static void ReapOrphans() {
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  }

  // Runs the helper with `arguments`, then waits for it and for every process
  // it left behind.
  int Crash(const std::vector<std::string>& arguments, std::string* errors = nullptr,
            const std::string& helper = KELVO_UTIL_TEST_HELPER) {
    std::vector<std::string> command = {helper, "crash"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess child(command, Environment());
    const int status = child.Wait();
    ReapOrphans();
    if (errors) *errors = child.Errors();
    return status;
  }

  // Checks the reporter's one start and returns the dump path it was given.
  fs::path CheckReporter(const std::string& flag, const fs::path& folder, const std::string& product) {
    EXPECT_EQ(SplitLines(ReadFile(Starts())).size(), 1u) << "reporter starts";
    const auto record = ReadRecord(Record());
    EXPECT_EQ(Only(record, "program"), (fs::path(KELVO_UTIL_TEST_HELPER).parent_path() / "faultsender").string());
    EXPECT_EQ(Only(record, "argc"), "1");
    // %<flag>%<folder>/<guid>.dmp%<product>%<version>%
    const std::string argument = Only(record, "arg");
    const std::string head = "%" + flag + "%" + folder.string() + "/";
    const std::string tail = ".dmp%" + product + "%2.0.1 (130118.4280)%";
    const bool matches = argument.size() == head.size() + 36 + tail.size() && argument.starts_with(head) &&
                         IsGuid(argument.substr(head.size(), 36)) && argument.ends_with(tail);
    EXPECT_TRUE(matches) << argument;
    // Detached: a session of its own, and none of the crash's signals still blocked.
    EXPECT_NE(Only(record, "session"), std::to_string(getsid(0)));
    EXPECT_EQ(Only(record, "blocked"), "0000000000000000");
    // Standard streams of its own, and none of the crashed program's files.
    EXPECT_EQ(Only(record, "fd0"), "/dev/null");
    EXPECT_EQ(Only(record, "fd1"), "/dev/null");
    EXPECT_EQ(Only(record, "fd2"), "/dev/null");
    EXPECT_EQ(Only(record, "fd9"), "");
    return matches ? folder / (argument.substr(head.size(), 36) + ".dmp") : fs::path();
  }

  // After a crash of the application's helper: one dump in the crash reports,
  // the one the reporter was started with, and death by the dump's signal.
  std::optional<Dump> CheckOneCrash(int status) {
    std::vector<fs::path> dumps;
    for (const fs::directory_entry& entry : fs::directory_iterator(CrashReports())) dumps.push_back(entry.path());
    EXPECT_EQ(dumps.size(), 1u);
    const fs::path reported = CheckReporter("1", CrashReports(), "Kelvo");
    EXPECT_TRUE(std::find(dumps.begin(), dumps.end(), reported) != dumps.end()) << reported;
    std::optional<Dump> dump = ReadDump(reported);
    EXPECT_TRUE(dump.has_value());
    if (!dump) return dump;
    const auto signal = Read<CrashDump::DumpSignal>(dump->sections.at(CrashDump::kSignal));
    EXPECT_TRUE(WIFSIGNALED(status)) << UtilTest::DescribeWaitStatus(status);
    EXPECT_EQ(WTERMSIG(status), signal.number) << UtilTest::DescribeWaitStatus(status);
    return dump;
  }

  UtilTest::TempDir m_dir;
};

TEST_F(CrashHandlerTest, WritesADumpStartsTheReporterAndDiesByTheSignal) {
  struct Case {
    const char* kind;
    int signal;
    const char* reason;  // in the dump when the program ended itself
  };
  const Case cases[] = {
    {"null-write", SIGSEGV, nullptr},
    {"abort", SIGABRT, nullptr},
    {"pure-virtual", SIGABRT, "without an active exception"},
    {"uncaught-exception", SIGABRT, "the helper's uncaught exception"},
    {"divide-by-zero", SIGFPE, nullptr},
#if defined(__x86_64__) || defined(__aarch64__)
    {"breakpoint", SIGTRAP, nullptr},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(DataHome());
    fs::remove(Record());
    fs::remove(Starts());
    const int status = Crash({c.kind});
    ASSERT_TRUE(WIFSIGNALED(status)) << UtilTest::DescribeWaitStatus(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const fs::path dumpPath = CheckReporter("1", CrashReports(), "Kelvo");
    ASSERT_TRUE(fs::exists(dumpPath)) << dumpPath;
    EXPECT_EQ(fs::status(dumpPath).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The per-user folder came into being whole, not as a bare parent of the dumps.
    EXPECT_TRUE(fs::is_directory(DataHome() / "Kelvo" / "thumbs"));
    EXPECT_TRUE(fs::is_directory(DataHome() / "Kelvo" / "images"));

    const std::optional<Dump> dump = ReadDump(dumpPath);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(std::string(dump->header.magic, 8), std::string(CrashDump::kMagic, 8));
    EXPECT_EQ(dump->header.version, CrashDump::kFormatVersion);
    const auto signal = Read<CrashDump::DumpSignal>(dump->sections.at(CrashDump::kSignal));
    EXPECT_EQ(signal.number, c.signal);
    if (c.signal == SIGSEGV) {
      EXPECT_EQ(signal.address, 0u);
    }
    if (c.signal == SIGABRT) {
      EXPECT_EQ(signal.senderId, dump->header.processId);
    }

    const std::string& registers = dump->sections.at(CrashDump::kRegisters);
    const auto machine = Read<CrashDump::DumpRegisters>(registers);
    EXPECT_EQ(registers.size(), sizeof machine + machine.count * sizeof(std::uint64_t));
    const std::string& stack = dump->sections.at(CrashDump::kStack);
    const std::uint64_t stackStart = Read<CrashDump::DumpStack>(stack).start;
    EXPECT_GT(stack.size(), sizeof(CrashDump::DumpStack));
    EXPECT_LE(stack.size(), sizeof(CrashDump::DumpStack) + CrashDump::kStackWindowBytes);
#if defined(__x86_64__)
    EXPECT_EQ(machine.machine, CrashDump::kMachineX86_64);
    EXPECT_EQ(stackStart, Read<std::uint64_t>(registers, sizeof machine + REG_RSP * sizeof(std::uint64_t)));
#endif
    const std::string& maps = dump->sections.at(CrashDump::kMemoryMap);
    EXPECT_NE(maps.find(fs::path(KELVO_UTIL_TEST_HELPER).filename().string()), std::string::npos);
    EXPECT_NE(maps.find("[stack]"), std::string::npos);

    if (c.reason) {
      const auto reason = dump->sections.find(CrashDump::kReason);
      ASSERT_NE(reason, dump->sections.end());
      EXPECT_NE(reason->second.find(c.reason), std::string::npos) << reason->second;
    } else {
      EXPECT_EQ(dump->sections.count(CrashDump::kReason), 0u);
    }
  }
}

TEST_F(CrashHandlerTest, TheServiceWritesItsDumpToTheTemporaryFolder) {
  const int status = Crash({"--service", "null-write"});
  ASSERT_TRUE(WIFSIGNALED(status)) << UtilTest::DescribeWaitStatus(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const fs::path dumpPath = CheckReporter("0", Temporary(), "KelvoService");
  EXPECT_TRUE(ReadDump(dumpPath).has_value());
  EXPECT_FALSE(fs::exists(DataHome() / "Kelvo"));
}

TEST_F(CrashHandlerTest, AMissingReporterIsReportedAndTheProcessStillDies) {
  // A copy of the helper in a folder without a reporter.
  const fs::path lonely = m_dir.Path() / "bin" / "helper";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(KELVO_UTIL_TEST_HELPER, lonely);
  std::string errors;
  const int status = Crash({"null-write"}, &errors, lonely.string());

  // Unhandled, the crash goes on to the handler in place before ours: the
  // system's default, or a memory checker's, which exits with a status.
#if defined(KELVO_ASAN)
  EXPECT_NE(status, 0) << UtilTest::DescribeWaitStatus(status);
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << UtilTest::DescribeWaitStatus(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
  std::optional<UtilTest::LogLine> report;
  std::string reportText;
  for (const std::string& text : SplitLines(errors)) {
    if (const auto line = UtilTest::ParseLogLine(text); line && line->module == "crash") {
      report = line;
      reportText = text;
    }
  }
  ASSERT_TRUE(report.has_value()) << errors;
  EXPECT_EQ(report->level, "ERROR");
  EXPECT_EQ(report->message, "CreateProcess failed");
  EXPECT_EQ(report->file, "crash_handler.cpp");
  EXPECT_FALSE(fs::exists(Record()));
  std::vector<fs::path> dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(CrashReports())) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].extension(), ".dmp");
  EXPECT_TRUE(IsGuid(dumps[0].stem().string())) << dumps[0];
  EXPECT_TRUE(ReadDump(dumps[0]).has_value());
  // The same line reached the log file, appended without the logger's locks.
  const std::vector<std::string> logged = SplitLines(ReadFile(DataHome() / "Kelvo" / "log.txt"));
  EXPECT_EQ(logged, std::vector<std::string>{reportText});
}

TEST_F(CrashHandlerTest, TwoThreadsCrashingAtOnceGiveOneDumpAndDeathByTheFirstSignal) {
  // Three runs, since which thread comes first differs from run to run.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    fs::remove_all(DataHome());
    fs::remove(Record());
    fs::remove(Starts());
    const std::optional<Dump> dump = CheckOneCrash(Crash({"two-threads"}));
    ASSERT_TRUE(dump.has_value());
    const int signal = Read<CrashDump::DumpSignal>(dump->sections.at(CrashDump::kSignal)).number;
    EXPECT_TRUE(signal == SIGSEGV || signal == SIGABRT) << signal;
    EXPECT_NE(dump->header.threadId, dump->header.processId);
  }
}

TEST_F(CrashHandlerTest, ASignalStormFromAnotherProcessGivesOneDumpAndDeathByTheFirstSignal) {
  ChildProcess helper({KELVO_UTIL_TEST_HELPER, "crash", "wait"}, Environment());
  ASSERT_TRUE(helper.WaitForOutput("ready\n")) << helper.Errors();
  // Through a descriptor of the process, so that the storm cannot reach
  // another one that gets its number once it has been reaped.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, helper.Pid(), 0));
  ASSERT_GE(process, 0) << std::strerror(errno);
  const pid_t storm = fork();
  ASSERT_GE(storm, 0);
  if (storm == 0) {
    const int kinds[] = {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
    for (unsigned i = 0;; ++i) {
      if (syscall(SYS_pidfd_send_signal, process, kinds[i % std::size(kinds)], nullptr, 0) != 0) _exit(0);
    }
  }
  const int status = helper.Wait();
  close(process);
  ASSERT_EQ(waitpid(storm, nullptr, 0), storm);
  ReapOrphans();

  const std::optional<Dump> dump = CheckOneCrash(status);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(Read<CrashDump::DumpSignal>(dump->sections.at(CrashDump::kSignal)).senderId, storm);
}

TEST_F(CrashHandlerTest, TheCrashedProgramsOutputEndsWhileTheReporterStillRuns) {
  // The reporter waits for a line from this FIFO, which the test sends only
  // once the crashed program's output has ended. Opened for reading and
  // writing, so that neither side waits for the other to open it.
  const fs::path hold = m_dir.Path() / "hold";
  ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
  const int release = open(hold.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(release, 0);
  std::vector<UtilTest::EnvironmentChange> environment = Environment();
  environment.push_back({"KELVO_TEST_REPORTER_HOLD", hold.string()});

  ChildProcess helper({KELVO_UTIL_TEST_HELPER, "crash", "null-write"}, environment);
  int status = 0;
  bool ended = true;
  try {
    status = helper.Wait(std::chrono::seconds(30));
  } catch (const std::runtime_error&) {
    ended = false;
  }
  // Kept open until the reporter has gone: the line must outlast the
  // moment the reporter opens the FIFO.
  EXPECT_EQ(write(release, "\n", 1), 1);
  ReapOrphans();
  close(release);

  EXPECT_TRUE(ended) << "the output stayed open while the reporter ran";
  CheckOneCrash(status);
}

TEST_F(CrashHandlerTest, AStackOverflowOnAPoolWorkerGivesADump) {
  const std::optional<Dump> dump = CheckOneCrash(Crash({"worker-stack-overflow"}));
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(Read<CrashDump::DumpSignal>(dump->sections.at(CrashDump::kSignal)).number, SIGSEGV);
  EXPECT_NE(dump->header.threadId, dump->header.processId);
}

TEST_F(CrashHandlerTest, AFolderThatCannotBeMadeIsLoggedAndLeavesNoHandler) {
  fs::create_directories(CrashReports().parent_path());
  UtilTest::WriteFile(CrashReports(), "a file where the folder goes");
  // How the process then ends is up to whoever handles crashes without us (a
  // memory checker's handler exits with a status of its own).
  const int status = Crash({"null-write"});
  EXPECT_NE(status, 0) << UtilTest::DescribeWaitStatus(status);
  EXPECT_FALSE(fs::exists(Record()));
  const auto line = UtilTest::ParseLogLine(SplitLines(ReadFile(DataHome() / "Kelvo" / "log.txt")).at(0));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->level, "ERROR");
  EXPECT_EQ(line->module, "crash");
  EXPECT_EQ(line->message, "CreateDirectoryW failed creating Kelvo directory");
}

TEST(CrashReportsDirectoryTest, IsNullSoThatBundlesCollectNone) { EXPECT_TRUE(GetCrashReportsDirectory().isNull()); }

}  // namespace
