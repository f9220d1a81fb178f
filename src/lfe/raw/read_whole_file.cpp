/*
 * Reads a regular file of up to INT_MAX bytes into a new buffer. The caller's `data` and `length`
 * change only after the last byte has arrived, and the descriptor's owner closes it on leaving the
 * function.
 */
#include "lfe/raw/read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace {

// Sole owner of the descriptor; copying is forbidden because two owners would close it twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
  int Get() const { return fd; }

 private:
  int fd;
};

}  // namespace

void ReadWholeFile(const char* path, std::unique_ptr<char[]>& data, int& length) {
  if (path == nullptr) Throw(Msg::kIoError0104);
  // Non-blocking, so that opening a pipe with no writer cannot hang; only
  // regular files are read.
  const FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) Throw(Msg::kIoError0104);
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) Throw(Msg::kIoError0104);
  const std::int64_t size = info.st_size;
  if (size < 0 || size > INT_MAX) Throw(Msg::kIoError0105);

  // The extra byte holds a terminating zero that `length` does not count.
  std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(size) + 1]);
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t n = read(file.Get(), buffer.get() + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave.
    if (n <= 0) Throw(Msg::kIoError0105);
    done += n;
  }
  buffer[static_cast<std::size_t>(size)] = '\0';
  data = std::move(buffer);
  length = static_cast<int>(size);
}

}  // namespace LFE
