/*
 * Collects small writes in one buffer and passes large ones straight to the descriptor, keeping
 * the bytes in the order given. Flush empties the buffer before any direct write or file copy. The
 * first error sets a flag that stops further output, so a caller can issue many writes and test
 * the result once, after a final Flush. Without that Flush, buffered bytes never reach the file.
 */
#include "lfe/lfp/chunk_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace LFEIO {

namespace {

// Small pieces (headers, padding, master texts) gather here; anything this
// large goes straight to the file.
constexpr std::size_t kBufferBytes = 256 * 1024;
// Limits a single system call; the loops below carry on with the remainder.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;

}  // namespace

ChunkOutput::ChunkOutput(int fd) : m_fd(fd), m_buffer(kBufferBytes) {}

// A partial write is no failure: the loop advances by what was taken and tries the rest.
void ChunkOutput::WriteDirect(const unsigned char* data, std::size_t size) {
  while (size > 0 && !m_failed) {
    const ssize_t done = ::write(m_fd, data, std::min(size, kMaxWrite));
    if (done < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (done <= 0) {
      m_failed = true;
      break;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

void ChunkOutput::Write(const void* data, std::size_t size) {
  // Counted even after a failure, so the position tells what was given, not what reached the file.
  m_position += size;
  if (m_failed || size == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (m_used + size <= m_buffer.size()) {
    std::memcpy(m_buffer.data() + m_used, bytes, size);
    m_used += size;
    return;
  }
  // Older buffered bytes must go out first, or the new ones would overtake them.
  if (!Flush()) return;
  if (size >= m_buffer.size()) {
    WriteDirect(bytes, size);
  } else {
    std::memcpy(m_buffer.data(), bytes, size);
    m_used = size;
  }
}

void ChunkOutput::WriteZeros(std::size_t count) {
  static constexpr unsigned char kZeros[64] = {};
  while (count > 0) {
    const std::size_t n = std::min(count, sizeof kZeros);
    Write(kZeros, n);
    count -= n;
  }
}

void ChunkOutput::CopyFile(int sourceFd, std::uint64_t size) {
  m_position += size;
  // The copy writes at the descriptor's own position, so buffered bytes must be there already.
  // This also frees m_buffer for the read loop below.
  if (!Flush()) return;
  loff_t offset = 0;
  bool kernelCopy = true;
  while (static_cast<std::uint64_t>(offset) < size && !m_failed) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kMaxWrite));
    if (kernelCopy) {
      // The kernel advances offset itself, while the null output offset makes it use and move the
      // position of m_fd.
      const ssize_t done = ::copy_file_range(sourceFd, &offset, m_fd, nullptr, want, 0);
      if (done > 0) continue;
      if (done < 0 && errno == EINTR) continue;
      // Nothing copied yet and the kernel cannot copy between these files:
      // fall back to reading and writing.
      if (done < 0 && offset == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        // Only allowed at offset 0; the same errors after some progress count as failures.
        kernelCopy = false;
        continue;
      }
      m_failed = true;  // an error, or the file ended early
      break;
    }
    const ssize_t got = ::pread(sourceFd, m_buffer.data(), std::min(want, m_buffer.size()), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      m_failed = true;
      break;
    }
    WriteDirect(m_buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
}

bool ChunkOutput::Flush() {
  if (m_used > 0 && !m_failed) WriteDirect(m_buffer.data(), m_used);
  // Emptied even after a failure, when the bytes are dropped.
  m_used = 0;
  return !m_failed;
}

}  // namespace LFEIO
