/*
 * Puts its own fsync, fdatasync and rename in front of the C library's and records the calls that
 * touch one watched folder. The C functions and the log object meet in a single mutex-guarded
 * state: the object's constructor sets the folder and its destructor clears it, and while none is
 * set calls pass straight through. A call chosen to fail returns EIO without reaching the real
 * function. The static finders search a copy of the entries to check the order of events.
 */
#include "util/file_operation_log.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace fs = std::filesystem;

namespace {

struct Operations {
  std::mutex mutex;
  std::string watched;  // the folder noted below; empty: none
  std::string failing;  // a sync of this path, or a rename to it, fails
  std::string failingPrefix;  // a sync of a path that begins so fails
  std::string stepIn;         // a sync of this path runs `action`
  std::function<void()> action;
  std::vector<std::string> entries;
};

Operations& Noted() {
  // Built on first use, so a sync made during static initialisation already finds it.
  static Operations operations;
  return operations;
}

std::string PathOfDescriptor(int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the returned length bounds the string. A failure gives
  // an empty path, which is never below the watched folder.
  const ssize_t length = ::readlink(proc.c_str(), link, sizeof(link) - 1);
  return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
}

bool Below(const std::string& path, const std::string& folder) {
  // The slash test keeps siblings out: "/a/bc" begins with "/a/b" but has 'c' at index 4, so it is
  // not below it.
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string Relative(const std::string& path, const std::string& folder) {
  return path == folder ? "." : path.substr(folder.size() + 1);
}

// Notes a sync of `fd` and runs the action for its path; answers whether it
// is to fail.
bool NoteSync(int fd) {
  Operations& operations = Noted();
  std::function<void()> action;
  bool fail = false;
  {
    std::lock_guard lock(operations.mutex);
    if (operations.watched.empty()) return false;
    const std::string path = PathOfDescriptor(fd);
    if (!Below(path, operations.watched)) return false;
    operations.entries.push_back("sync " + Relative(path, operations.watched));
    // Copied under the lock and run after its release, because the mutex is not recursive and an
    // action that itself syncs or renames would lock it again.
    if (path == operations.stepIn) action = operations.action;
    fail = path == operations.failing ||
           (!operations.failingPrefix.empty() && path.rfind(operations.failingPrefix, 0) == 0);
  }
  if (action) action();
  return fail;
}

template <typename Function>
Function Next(const char* name) {
  // RTLD_NEXT finds the definition after this one in search order; a plain call by name would come
  // back here.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (NoteSync(fd)) {
    errno = EIO;
    return -1;
  }
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  if (NoteSync(fd)) {
    errno = EIO;
    return -1;
  }
  static const auto next = Next<int (*)(int)>("fdatasync");
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
  {
    Operations& operations = Noted();
    std::lock_guard lock(operations.mutex);
    if (!operations.watched.empty() && Below(to, operations.watched)) {
      // Noted before the real call, so a rename that then fails is in the entries too.
      operations.entries.push_back("rename " + Relative(from, operations.watched) + " " +
                                   Relative(to, operations.watched));
      if (to == operations.failing) {
        errno = EIO;
        return -1;
      }
    }
  }
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

namespace UtilTest {

FileOperationLog::FileOperationLog(const fs::path& folder, const fs::path& failing) {
  // Descriptor paths read from /proc have their links resolved, so the folder must be resolved as
  // well to match. A missing folder throws here, before any state changes.
  const fs::path watched = fs::canonical(folder);
  std::lock_guard lock(Noted().mutex);
  Noted().watched = watched.string();
  Noted().failing = failing.empty() ? std::string() : (watched / failing).string();
  Noted().entries.clear();
}

FileOperationLog::~FileOperationLog() {
  std::lock_guard lock(Noted().mutex);
  Noted().watched.clear();
  Noted().failing.clear();
  Noted().failingPrefix.clear();
  Noted().stepIn.clear();
  Noted().action = nullptr;
}

void FileOperationLog::FailSyncsStartingWith(const std::string& prefix) {
  std::lock_guard lock(Noted().mutex);
  Noted().failingPrefix = Noted().watched + "/" + prefix;
}

void FileOperationLog::OnSync(const fs::path& path, std::function<void()> action) {
  std::lock_guard lock(Noted().mutex);
  // One path and action are held at a time; a second call replaces the first.
  Noted().stepIn = (fs::path(Noted().watched) / path).string();
  Noted().action = std::move(action);
}

std::vector<std::string> FileOperationLog::Entries() const {
  std::lock_guard lock(Noted().mutex);
  return Noted().entries;
}

int FileOperationLog::Find(const std::vector<std::string>& entries, const std::string& entry, int from) {
  for (std::size_t i = static_cast<std::size_t>(from); i < entries.size(); ++i) {
    if (entries[i] == entry) return static_cast<int>(i);
  }
  return -1;
}

int FileOperationLog::FindRenameTo(const std::vector<std::string>& entries, const std::string& target,
                                   std::string* from) {
  const std::string ending = " " + target;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const std::string& entry = entries[i];
    // 7 is the length of "rename ". For "rename a.tmp a" and target "a", the source is 14 - 7 - 2
    // = 5 characters, "a.tmp"; this test keeps that length above zero.
    if (entry.rfind("rename ", 0) != 0 || entry.size() <= 7 + ending.size()) continue;
    if (entry.compare(entry.size() - ending.size(), ending.size(), ending) != 0) continue;
    if (from != nullptr) *from = entry.substr(7, entry.size() - 7 - ending.size());
    return static_cast<int>(i);
  }
  if (from != nullptr) from->clear();
  return -1;
}

}  // namespace UtilTest
