#pragma once

// The checked output of a commit: buffered writes to a file descriptor that
// remember the first failure (a short write, a full disk, the file-size
// limit); later writes are skipped. Internal to the container.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LFEIO {

class ChunkOutput {
 public:
  explicit ChunkOutput(int fd);  // the descriptor stays the caller's
  ChunkOutput(const ChunkOutput&) = delete;
  ChunkOutput& operator=(const ChunkOutput&) = delete;

  void Write(const void* data, std::size_t size);
  void WriteZeros(std::size_t count);
  // Copies `size` bytes of another file from its start, kernel to kernel
  // where the file systems allow it.
  void CopyFile(int sourceFd, std::uint64_t size);
  // Writes out what is buffered; false when any write failed.
  bool Flush();

  bool Failed() const { return m_failed; }
  // The bytes given so far, written or buffered.
  std::uint64_t Position() const { return m_position; }

 private:
  void WriteDirect(const unsigned char* data, std::size_t size);

  int m_fd;
  bool m_failed = false;
  std::uint64_t m_position = 0;
  std::vector<unsigned char> m_buffer;
  std::size_t m_used = 0;
};

}  // namespace LFEIO
