#pragma once

// Helpers shared by the tests of this folder: temporary folders, whole-file
// reads and writes, and child processes with a changed environment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace UtilTest {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A file system of `bytes` (a tmpfs, in whole pages) mounted on `folder`
// (made when missing) while the object lives: writes into it fail for want
// of space once it is full, as on a full disk. Mounting needs the right to
// (root, as in CI); without it Mounted() is false and the test skips.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::filesystem::path& folder, std::size_t bytes);
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  ~SmallFilesystem();

  bool Mounted() const { return m_mounted; }
  // Takes all of its space but `left` bytes (rounded down to whole blocks)
  // with a file named "filler".
  void FillLeaving(std::size_t left);

 private:
  std::filesystem::path m_folder;
  bool m_mounted = false;
};

// Points this process's per-user folders into `home` (data, settings and a
// runtime folder of mode 0700), runs Qt without a display, and tells local
// times five hours behind UTC (with daylight saving time) in the C locale.
// For test mains, before the Qt application is made.
void UseTestUserFolders(const std::filesystem::path& home);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);
std::vector<std::string> SplitLines(std::string_view text);

// The parts of one log line (without its line feed), or nothing when the line
// does not have the log's line format.
struct LogLine {
  long long time = 0;
  std::string level;
  std::string module;
  std::string message;
  std::string file;
  int line = 0;
};
std::optional<LogLine> ParseLogLine(std::string_view text);

// An environment variable to set in a child, or to remove when without value.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// Where a child's standard output goes: a pipe read by ChildProcess, /dev/null,
// or a pipe whose reading end is closed before the child starts.
enum class StandardOutput { kKeep, kDiscard, kClosedPipe };

// How long a child may take before a test gives up on it: generous, since the
// sanitizer builds run several times slower on a shared machine.
inline constexpr std::chrono::milliseconds kChildTimeLimit{120000};

// A program (found through PATH) started with its standard error, and its
// standard output as chosen, read through pipes. Its standard input is a
// socket the test may write to with Send, or closed at once.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::vector<EnvironmentChange>& environment,
               StandardOutput output = StandardOutput::kKeep, bool keepInput = false);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int Pid() const { return m_pid; }

  // Writes to the child's standard input (kept with keepInput); false when
  // the child no longer reads it. CloseInput ends it.
  bool Send(std::string_view text);
  void CloseInput();

  // Reads both outputs until standard output holds `text` after what earlier
  // calls found; false when the outputs end or the time runs out first.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit = kChildTimeLimit);

  // Reads both outputs to their end, then waits for the child; returns its wait
  // status. When the outputs stay open past `limit` (something still holds
  // them), kills the child, reaps it and throws std::runtime_error.
  int Wait(std::chrono::milliseconds limit = kChildTimeLimit);
  const std::string& Output() const { return m_output; }
  const std::string& Errors() const { return m_errors; }

 private:
  // Reads what is there, waiting until `deadline`; false when nothing is left
  // open to read or the deadline passed.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  int m_pid = -1;
  int m_inputFd = -1;
  int m_outputFd = -1;
  int m_errorFd = -1;
  int m_status = -1;
  std::size_t m_searchedUpTo = 0;  // of m_output, by WaitForOutput
  std::string m_output;
  std::string m_errors;
};

// "exit 0", "killed by signal 11", ... for test messages.
std::string DescribeWaitStatus(int status);

}  // namespace UtilTest
