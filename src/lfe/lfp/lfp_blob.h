#pragma once

// Chunk payloads: in memory, or a range of a container file read on demand.
// A blob, its container and its open file are used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lfe/lfp/chunk_id.h"

namespace LFEIO {

// Containers and blobs stay below 4 GiB: the largest size either may have.
inline constexpr std::int64_t kMaxContainerBytes = (std::int64_t{1} << 32) - 1;

// The container file opened for reading, shared by a container and its
// file-backed blobs. Open and Close count references: the file is open while
// the count is above 0 and its size is learned at each first Open.
class LfpInternalFile {
 public:
  explicit LfpInternalFile(std::filesystem::path path);
  ~LfpInternalFile();
  LfpInternalFile(const LfpInternalFile&) = delete;
  LfpInternalFile& operator=(const LfpInternalFile&) = delete;

  // Opens the file when the count is 0, then adds one reference. Only a
  // regular file smaller than 4 GiB opens (a folder, FIFO or device is
  // refused without blocking); otherwise LfpError "Unable to open container."
  // and the count is unchanged.
  void Open();
  // Drops one reference; the file closes with the last one.
  void Close();
  // Reads up to `count` bytes at `offset`; the bytes read, fewer at the end
  // of the file, 0 when the file is not open or cannot be read.
  std::int64_t ReadAt(void* destination, std::int64_t count, std::int64_t offset);
  // After the file at the path was replaced: an open file is opened again on
  // the path, so reads see the new file (closed when that fails).
  void Reopen();

  std::int64_t FileSize() const { return m_fileSize; }
  int OpenCount() const { return m_openCount; }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  int m_fd = -1;
  int m_openCount = 0;
  std::int64_t m_fileSize = 0;
};

// One chunk payload, shared by the container's map and its callers. An
// in-memory blob is writable until it is entered with Lfp::AddBlob; its buffer
// always holds the size rounded up to 16 bytes, zero past the size. A
// file-backed blob is read-only and reads through its container file, which
// must be open (Open ... Close) around every Read. Sizes stay below 4 GiB.
class LfpBlob {
 public:
  // An in-memory blob of `size` zero bytes at position 0, not committed. A
  // negative size raises LfpError.
  explicit LfpBlob(std::int32_t size);
  // An in-memory blob of `bytes`, at position 0, not committed: the bytes
  // are taken over without a copy when their capacity has room for the
  // padding. LfpError when they reach 4 GiB.
  explicit LfpBlob(std::vector<unsigned char>&& bytes);
  // A file-backed blob of `length` bytes at `offset` of `file`; committed.
  LfpBlob(std::shared_ptr<LfpInternalFile> file, std::int64_t offset, std::int64_t length);
  LfpBlob(const LfpBlob&) = delete;
  LfpBlob& operator=(const LfpBlob&) = delete;
  ~LfpBlob();

  // Copies itemSize x itemCount bytes from the position, fewer at the end;
  // returns the bytes read (not items) and advances the position by them.
  std::int64_t Read(void* destination, std::int64_t itemSize, std::int64_t itemCount);
  // Writes itemSize x itemCount bytes at the position, growing the blob past
  // its end. LfpError "Writing to a committed blob." for a committed blob;
  // std::bad_alloc when the size would reach 4 GiB (the blob is unchanged).
  void Write(const void* source, std::int64_t itemSize, std::int64_t itemCount);
  // Sets the position, clamped to 0 and to the size.
  void Seek(std::int64_t position);
  // Open and close one reference of the container file of a file-backed blob
  // (LfpError "Unable to open container."); nothing for an in-memory blob.
  void Open();
  void Close();
  // The id of the first size bytes. A file-backed blob opens its file and
  // reads the payload ("Chunk read error." when it is short). The position
  // is unchanged.
  ChunkId ComputeId() const;

  std::int64_t Size() const { return m_size; }
  std::int64_t Position() const { return m_position; }
  bool IsCommitted() const { return m_committed; }
  bool IsFileBacked() const { return m_file != nullptr; }
  // File-backed: the payload's offset in the container file and that file.
  std::int64_t Offset() const { return m_offset; }
  const std::shared_ptr<LfpInternalFile>& File() const { return m_file; }
  // In-memory: the bytes, size rounded up to 16, zero past the size.
  const std::vector<unsigned char>& Buffer() const { return m_buffer; }

 private:
  friend class Lfp;
  void MarkCommitted() { m_committed = true; }
  // After a rewrite put the payload at another offset of the same file.
  void Repoint(std::int64_t offset) { m_offset = offset; }

  bool m_committed = false;
  std::int64_t m_position = 0;
  std::int64_t m_size = 0;
  std::int64_t m_offset = 0;
  std::shared_ptr<LfpInternalFile> m_file;
  std::vector<unsigned char> m_buffer;
  // The id of an in-memory blob once computed, until the next Write.
  mutable std::optional<ChunkId> m_id;
};

}  // namespace LFEIO
