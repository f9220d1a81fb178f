/*
 * Payload bytes come either from a padded memory buffer or, by pread, from a range of a container
 * file whose descriptor is reference counted. LfpBlob::Read chooses between the two by whether
 * m_file is set, and both ways share one position, which moves by the bytes actually delivered. A
 * file-backed blob forwards Open and Close to the shared LfpInternalFile, while ComputeId takes a
 * reference of its own.
 */
#include "lfe/lfp/lfp_blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "lfe/lfp/lfp_error.h"

namespace LFEIO {

namespace {

// Chunk copies and file-backed ids read in pieces of this size.
constexpr std::int64_t kReadPiece = 1 << 20;

// item size x item count, or nothing when either is negative or the product
// does not fit.
std::optional<std::int64_t> ByteCount(std::int64_t itemSize, std::int64_t itemCount) {
  std::int64_t bytes = 0;
  // The signs are checked apart from the product, because two negative factors would multiply to a
  // plausible count: -1 x -4 would pass as 4.
  if (itemSize < 0 || itemCount < 0 || __builtin_mul_overflow(itemSize, itemCount, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

LfpInternalFile::LfpInternalFile(std::filesystem::path path) : m_path(std::move(path)) {}

LfpInternalFile::~LfpInternalFile() {
  if (m_fd >= 0) ::close(m_fd);
}

void LfpInternalFile::Open() {
  if (m_openCount == 0) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer. It
    // has no effect on the regular files that are kept.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw LfpError(Msg::kUnableToOpenContainer);
    struct stat st {};
    // The descriptor is examined, not the path, so the file checked is the one read later even if
    // the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > kMaxContainerBytes) {
      ::close(fd);
      throw LfpError(Msg::kUnableToOpenContainer);
    }
    m_fd = fd;
    m_fileSize = st.st_size;
  }
  ++m_openCount;
}

void LfpInternalFile::Close() {
  if (m_openCount == 0) return;
  // The descriptor can already be -1 when a Reopen failed while references were held; the count
  // still runs down to 0, and the next Open tries the path afresh.
  if (--m_openCount == 0 && m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

std::int64_t LfpInternalFile::ReadAt(void* destination, std::int64_t count, std::int64_t offset) {
  if (m_fd < 0 || count <= 0 || offset < 0) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count - done, std::int64_t{1} << 30));
    const ssize_t got = ::pread(m_fd, out + done, want, offset + done);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a real error both end the loop, so a caller that needs every byte must
    // compare the result with its count.
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void LfpInternalFile::Reopen() {
  if (m_fd < 0) return;
  ::close(m_fd);
  // The reference count is left alone: whoever called Open before still owes a Close.
  m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    m_fileSize = st.st_size;
  } else if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

LfpBlob::LfpBlob(std::int32_t size) {
  if (size < 0) throw LfpError();
  m_size = size;
  // Adding 15 and clearing the low four bits rounds up to 16: 17 becomes 32, while 0 and 16 stay.
  m_buffer.resize((static_cast<std::size_t>(size) + 15) & ~std::size_t{15});
}

LfpBlob::LfpBlob(std::vector<unsigned char>&& bytes) {
  if (bytes.size() > static_cast<std::uint64_t>(kMaxContainerBytes)) throw LfpError();
  // Taken before the padding is added, after which the buffer's own size no longer tells the
  // payload's length.
  m_size = static_cast<std::int64_t>(bytes.size());
  m_buffer = std::move(bytes);
  m_buffer.resize((m_buffer.size() + 15) & ~std::size_t{15});
}

LfpBlob::LfpBlob(std::shared_ptr<LfpInternalFile> file, std::int64_t offset, std::int64_t length)
    : m_committed(true), m_size(length), m_offset(offset), m_file(std::move(file)) {}

LfpBlob::~LfpBlob() = default;

std::int64_t LfpBlob::Read(void* destination, std::int64_t itemSize, std::int64_t itemCount) {
  const std::int64_t wanted = ByteCount(itemSize, itemCount).value_or(0);
  const std::int64_t count = std::min(wanted, m_size - m_position);
  if (count <= 0) return 0;
  std::int64_t got = count;
  if (m_file) {
    got = m_file->ReadAt(destination, count, m_offset + m_position);
  } else {
    std::memcpy(destination, m_buffer.data() + m_position, static_cast<std::size_t>(count));
  }
  m_position += got;
  return got;
}

void LfpBlob::Write(const void* source, std::int64_t itemSize, std::int64_t itemCount) {
  if (m_committed) throw LfpError(Msg::kWritingToCommittedBlob);
  const std::optional<std::int64_t> count = ByteCount(itemSize, itemCount);
  // Compared by subtraction, as position + count could overflow for a huge count.
  if (!count || *count > kMaxContainerBytes - m_position) throw std::bad_alloc();
  if (*count == 0) return;
  const std::int64_t end = m_position + *count;
  if (end > m_size) {
    m_buffer.resize((static_cast<std::size_t>(end) + 15) & ~std::size_t{15});
    m_size = end;
  }
  std::memcpy(m_buffer.data() + m_position, source, static_cast<std::size_t>(*count));
  m_position = end;
  m_id.reset();
}

// Keeping the position within the size means Write never leaves a gap and the remainder computed
// in Read is never negative.
void LfpBlob::Seek(std::int64_t position) { m_position = std::clamp<std::int64_t>(position, 0, m_size); }

void LfpBlob::Open() {
  if (m_file) m_file->Open();
}

void LfpBlob::Close() {
  if (m_file) m_file->Close();
}

ChunkId LfpBlob::ComputeId() const {
  if (!m_file) {
    if (!m_id) m_id = ComputeSha1Id(m_buffer.data(), static_cast<std::uint64_t>(m_size));
    return *m_id;
  }
  // Hashed in pieces: a payload of gigabytes needs no buffer of its size.
  m_file->Open();
  // Drops the reference on the throwing path too.
  struct CloseFile {
    LfpInternalFile& file;
    ~CloseFile() { file.Close(); }
  } closeFile{*m_file};
  ChunkIdHasher hasher;
  std::vector<unsigned char> piece(static_cast<std::size_t>(std::min(m_size, kReadPiece)));
  std::int64_t done = 0;
  while (done < m_size) {
    const std::int64_t want = std::min(m_size - done, kReadPiece);
    // Reads the file directly instead of through Read, which would move the position.
    if (m_file->ReadAt(piece.data(), want, m_offset + done) != want) throw LfpChunkError(Msg::kChunkReadError);
    hasher.Update(piece.data(), static_cast<std::uint64_t>(want));
    done += want;
  }
  return hasher.Finish();
}

}  // namespace LFEIO
