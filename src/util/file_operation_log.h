#pragma once

// What reaches the disk, and in what order, when a file takes its name. A
// killed process keeps what it wrote in the page cache, so only the order of
// the flushes and renames tells whether a power cut could leave a name over
// a file whose bytes never arrived. A test program that uses this log has
// its own fsync, fdatasync and rename in front of the C library's (the
// program's definitions win over the shared library's, for SQLite's and the
// standard library's calls too). The thread checker intercepts none of
// these three, so its programs may use the log too.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace UtilTest {

// While it lives, notes each sync of a path below `folder` as "sync PATH"
// and each rename to a path below it as "rename FROM TO", the paths relative
// to the folder ("." for the folder itself). A sync of `failing` (below the
// folder), or a rename to it, fails with EIO. One log at a time.
class FileOperationLog {
 public:
  explicit FileOperationLog(const std::filesystem::path& folder, const std::filesystem::path& failing = {});
  FileOperationLog(const FileOperationLog&) = delete;
  FileOperationLog& operator=(const FileOperationLog&) = delete;
  ~FileOperationLog();

  std::vector<std::string> Entries() const;

  // From now on a sync of any path below the folder whose relative path
  // begins with `prefix` fails with EIO too: for a file written under a
  // temporary name that its writer chooses at random.
  void FailSyncsStartingWith(const std::string& prefix);

  // Runs `action` on the syncing thread after each sync of `path` (below the
  // folder) is noted and before the sync itself, outside the log's lock: a
  // test steps in at that moment of the code under test. Not while a sync
  // may be under way.
  void OnSync(const std::filesystem::path& path, std::function<void()> action);

  // The position of `entry` in `entries` at or after `from`, or -1.
  static int Find(const std::vector<std::string>& entries, const std::string& entry, int from = 0);
  // The last rename to `target` in `entries` and the path it was renamed
  // from; -1 and empty when there is none.
  static int FindRenameTo(const std::vector<std::string>& entries, const std::string& target, std::string* from);
};

}  // namespace UtilTest
