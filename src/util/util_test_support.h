#pragma once

// Helpers shared by the tests of this folder: temporary folders, whole-file
// reads and writes, and child processes with a changed environment.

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

// A program (found through PATH) started with its standard output and error
// read through pipes; standard output is discarded when not kept.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::vector<EnvironmentChange>& environment,
               bool keepOutput = true);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Reads both outputs to their end, then waits for the child; returns its wait status.
  int Wait();
  // Sends the child a signal (nothing once it was waited for).
  void Signal(int signal);
  const std::string& Output() const { return m_output; }
  const std::string& Errors() const { return m_errors; }

 private:
  int m_pid = -1;
  int m_outputFd = -1;
  int m_errorFd = -1;
  int m_status = -1;
  std::string m_output;
  std::string m_errors;
};

// "exit 0", "killed by signal 11", ... for test messages.
std::string DescribeWaitStatus(int status);

}  // namespace UtilTest
