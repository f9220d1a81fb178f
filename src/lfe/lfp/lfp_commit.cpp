// Writing a container: the chunk writers, both file layouts and the commit
// through a temporary file.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/chunk_output.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_format.h"
#include "lfe/lfp/lfp_stream_writer.h"

namespace LFEIO {

namespace {

namespace fs = std::filesystem;

// File-backed payloads are copied through one buffer of this size per chunk.
constexpr std::int64_t kCopyBufferBytes = 1 << 20;
constexpr std::size_t kMaxNameBytes = 255;

std::string RandomHex() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the exclusive creation below still keeps names apart.
    const auto seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&bytes));
    std::memcpy(bytes, &seed, sizeof bytes);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kTempExtension = ".lf_";
// "." + the random digits + ".lf_".
constexpr std::size_t kTempSuffixBytes = 1 + kRandomDigits + kTempExtension.size();

// The stem that names a container's temporary files: its own, shortened at
// a character boundary when the whole name would pass the file system's
// limit.
std::string TempStem(const fs::path& target) {
  std::string stem = target.stem().string();
  const std::size_t room = kMaxNameBytes - kTempSuffixBytes;
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem;
}

// The stem of a commit's temporary file name, or nothing for any other name.
std::optional<std::string_view> StemOfTempName(std::string_view name) {
  if (name.size() < kTempSuffixBytes || !name.ends_with(kTempExtension)) return std::nullopt;
  const std::size_t dot = name.size() - kTempSuffixBytes;
  if (name[dot] != '.') return std::nullopt;
  for (const char c : name.substr(dot + 1, kRandomDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return name.substr(0, dot);
}

// Removes one temporary file unless a commit holds its lock. The lock is
// taken on the file itself, and the name must still lead to the file that
// was locked: a committer that created the file but has not locked it yet
// finds it unlinked and makes another.
void RemoveIfUnlocked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Every commit temporary in `folder` (of the one stem when given) that no
// running commit holds. Entries that cannot be listed or opened stay.
void RemoveStaleTemporaries(const fs::path& folder, const std::string* stem) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::optional<std::string_view> found = StemOfTempName(entry->d_name);
    if (found && (stem == nullptr || *found == *stem)) stale.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) RemoveIfUnlocked(folder / name);
}

// The target's permissions and owner, given to the temporary file before
// any byte is in it: a private picture never has a readable copy, and
// stays private when the copy replaces it. The owner and group change only
// where the process may change them.
void TakeOwnerAndMode(int fd, const struct stat& target) {
  if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
    // Not the owner's to give: the group may still be one of ours.
    if (::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
      // The committer's own group then, as for a new file.
    }
  }
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(fd, target.st_mode & 07777) != 0) {
    // The temporary file keeps 0600, which gives nobody more than before.
  }
}

// "<stem>.<16 random hex digits>.lf_" beside the container, created
// exclusively, so committers of one path never share a temporary file, and
// locked for as long as the commit writes it, so RemoveStaleTemporaries
// leaves it. With `target`, the file gets its owner and mode; a new
// container's file the default mode. Opened for reading too: a streamed
// container whose master outgrew its room copies its chunks out of it.
std::unique_ptr<StagedFile> CreateTempFile(const fs::path& target, const struct stat* existing) {
  const std::string stem = TempStem(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target.parent_path() / (stem + "." + RandomHex() + std::string(kTempExtension));
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          existing != nullptr ? 0600 : 0666);
    if (fd < 0) {
      if (errno != EEXIST && errno != EINTR) break;
      continue;
    }
    // A file system without locks still commits; its temporaries are then
    // never taken for stale ones, as no lock can be had on them either.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      // A cleaner is about to remove it.
      ::close(fd);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      // Removed by a cleaner between its creation and the lock.
      ::close(fd);
      continue;
    }
    if (existing != nullptr) TakeOwnerAndMode(fd, *existing);
    return std::make_unique<StagedFile>(fd, std::move(candidate), target);
  }
  throw LfpCommitError(Msg::kCannotOpenOutputFile);
}

// Makes the rename durable. Best effort, as a file system may not sync
// folders: the renamed file's own bytes are already on disk.
void SyncFolder(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void PutChunkHeader(unsigned char* header, const unsigned char* magic, std::uint64_t length, const ChunkId& id) {
  std::memcpy(header, magic, 8);
  Format::PutBigEndian(header + 8, length, 8);
  std::memcpy(header + 16, id.bytes.data(), id.bytes.size());
}

std::size_t PaddingOf(std::uint64_t length) { return static_cast<std::size_t>(Format::Padded(length) - length); }

void WriteFileHeader(ChunkOutput& out) {
  unsigned char header[Format::kFileHeaderBytes] = {};
  std::memcpy(header, Format::kFileMagic, sizeof Format::kFileMagic);
  Format::PutBigEndian(header + 8, Format::kVersion, 4);
  out.Write(header, sizeof header);
  if (out.Failed()) throw LfpCommitError(Msg::kHeaderWriteError);
}

void WriteMasterText(ChunkOutput& out, const std::string& text) {
  unsigned char header[Format::kChunkHeaderBytes];
  PutChunkHeader(header, Format::kMasterMagic, text.size(), ComputeSha1Id(text.data(), text.size()));
  out.Write(header, sizeof header);
  out.Write(text.data(), text.size());
  out.WriteZeros(PaddingOf(text.size()));
  if (out.Failed()) throw LfpCommitError(Msg::kErrorWritingChunk);
}

}  // namespace

StagedFile::StagedFile(int fd, fs::path temporary, fs::path target)
    : m_fd(fd), m_temporary(std::move(temporary)), m_target(std::move(target)) {}

StagedFile::~StagedFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_published) ::unlink(m_temporary.c_str());
}

void StagedFile::StartWriteBack() const {
  // Only a hint: Flush reports what failed.
  if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void StagedFile::Flush() const {
  // The data and the length it needs to be read back; the rename and the
  // folder's flush make the name durable.
  if (m_fd < 0 || ::fdatasync(m_fd) != 0) throw LfpCommitError(Msg::kErrorWritingChunk);
}

void StagedFile::Publish() {
  // The lock goes with the descriptor, so the descriptor stays open until
  // the rename: a commit of the same container running beside this one
  // would otherwise take the finished temporary for a killed commit's and
  // remove it before it is in place.
  std::error_code error;
  fs::rename(m_temporary, m_target, error);
  if (error) throw fs::filesystem_error("rename", m_temporary, m_target, error);
  m_published = true;
  // Flush has already reported the bytes on disk; closing cannot lose them.
  ::close(m_fd);
  m_fd = -1;
}

void StagedFile::Finish() {
  Flush();
  Publish();
  SyncFolder(m_target);
}

std::unique_ptr<StagedFile> StageCopy(const fs::path& from, const fs::path& to) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (source < 0) throw LfpError(Msg::kUnableToOpenContainer);
  struct CloseSource {
    int fd;
    ~CloseSource() { ::close(fd); }
  } closeSource{source};
  return StageCopy(source, to);
}

std::unique_ptr<StagedFile> StageCopy(int from, const fs::path& to) {
  struct stat st {};
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) throw LfpError(Msg::kUnableToOpenContainer);
  return StageCopy(from, to, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<StagedFile> StageCopy(int from, const fs::path& to, std::uint64_t length) {
  struct stat st {};
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) throw LfpError(Msg::kUnableToOpenContainer);
  const std::string stem = TempStem(to);
  RemoveStaleTemporaries(to.parent_path(), &stem);
  std::unique_ptr<StagedFile> staged = CreateTempFile(to, nullptr);
  ChunkOutput out(staged->m_fd);
  out.CopyFile(from, length);
  if (!out.Flush()) throw LfpCommitError(Msg::kErrorWritingChunk);
  return staged;
}

void Lfp::WriteMasterChunk(ChunkOutput& out) { WriteMasterText(out, json::Write(*m_master)); }

void Lfp::WriteChunk(ChunkOutput& out, const ChunkId& id, const std::shared_ptr<LfpBlob>& blob) {
  const std::int64_t size = blob->Size();
  unsigned char header[Format::kChunkHeaderBytes];
  PutChunkHeader(header, Format::kContentMagic, static_cast<std::uint64_t>(size), id);
  out.Write(header, sizeof header);
  if (out.Failed()) throw LfpCommitError(Msg::kChunkWriteError);

  blob->Open();
  struct CloseBlob {
    LfpBlob& blob;
    ~CloseBlob() { blob.Close(); }
  } closeBlob{*blob};
  if (blob->IsFileBacked()) {
    blob->Seek(0);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(size, kCopyBufferBytes)));
    std::int64_t copied = 0;
    while (copied < size) {
      const std::int64_t got = blob->Read(buffer.data(), 1, std::min(kCopyBufferBytes, size - copied));
      if (got == 0) throw LfpCommitError(Msg::kErrorReadingBlob);
      out.Write(buffer.data(), static_cast<std::size_t>(got));
      copied += got;
    }
    out.WriteZeros(PaddingOf(static_cast<std::uint64_t>(copied)));
  } else {
    // The buffer holds the payload and its zero padding.
    out.Write(blob->Buffer().data(), blob->Buffer().size());
  }
  if (out.Failed()) throw LfpCommitError(Msg::kErrorWritingChunk);
}

void Lfp::Rewrite(ChunkOutput& out, std::map<LfpBlob*, std::int64_t>& moved) {
  WriteFileHeader(out);
  if (m_master) WriteMasterChunk(out);

  // The container's own file stays open for the whole copy, so every payload
  // comes from the one file that was loaded even if the path is replaced
  // meanwhile.
  bool ownPayloads = false;
  for (const auto& [id, blob] : m_chunks) ownPayloads = ownPayloads || (m_file && blob->File() == m_file);
  if (ownPayloads) m_file->Open();
  struct CloseFile {
    LfpInternalFile* file;
    ~CloseFile() {
      if (file) file->Close();
    }
  } closeFile{ownPayloads ? m_file.get() : nullptr};

  for (const ChunkId& id : m_ids) {
    const auto it = m_chunks.find(id);
    if (it == m_chunks.end()) throw LfpCommitError(Msg::kInternalError);
    LfpBlob* blob = it->second.get();
    if (m_file && blob->File() == m_file) {
      moved.emplace(blob, static_cast<std::int64_t>(out.Position()) + Format::kChunkHeaderBytes);
    }
    WriteChunk(out, id, it->second);
  }
}

void Lfp::AppendChunks(ChunkOutput& out, int existingFd, std::int64_t existingSize) {
  // The existing bytes unchanged, then padding a last chunk may lack (the
  // reader looks for the next chunk at the padded offset), then the chunks.
  out.CopyFile(existingFd, static_cast<std::uint64_t>(existingSize));
  out.WriteZeros(PaddingOf(static_cast<std::uint64_t>(existingSize)));
  if (out.Failed()) throw LfpCommitError(Msg::kErrorWritingChunk);
  for (const ChunkId& id : m_pending) {
    const auto it = m_chunks.find(id);
    if (it == m_chunks.end()) throw LfpCommitError(Msg::kInternalError);
    WriteChunk(out, id, it->second);
  }
}

std::uint64_t Lfp::CommittedSize(bool append, std::int64_t existingSize) const {
  std::uint64_t total = 0;
  const auto addChunk = [&total, this](const ChunkId& id) {
    const auto it = m_chunks.find(id);
    const std::int64_t size = it == m_chunks.end() ? 0 : it->second->Size();
    total += Format::kChunkHeaderBytes + Format::Padded(static_cast<std::uint64_t>(size));
  };
  if (append) {
    total = Format::Padded(static_cast<std::uint64_t>(existingSize));
    for (const ChunkId& id : m_pending) addChunk(id);
  } else {
    total = Format::kFileHeaderBytes;
    if (m_master) total += Format::kChunkHeaderBytes + Format::Padded(json::Write(*m_master).size());
    for (const ChunkId& id : m_ids) addChunk(id);
  }
  return total;
}

std::unique_ptr<StagedFile> Lfp::WriteTemporary(bool append, std::map<LfpBlob*, std::int64_t>& moved) {
  int existingFd = -1;
  std::int64_t existingSize = 0;
  struct stat existing {};
  bool exists = false;
  struct CloseExisting {
    int& fd;
    ~CloseExisting() {
      if (fd >= 0) ::close(fd);
    }
  } closeExisting{existingFd};
  if (append) {
    existingFd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (existingFd < 0 || ::fstat(existingFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      throw LfpCommitError(Msg::kCannotOpenOutputFile);
    }
    existingSize = st.st_size;
    existing = st;
    exists = true;
  } else {
    exists = ::stat(m_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  }
  // A file the reader would refuse must not replace a readable one.
  if (CommittedSize(append, existingSize) > static_cast<std::uint64_t>(kMaxContainerBytes)) {
    throw LfpCommitError(Msg::kErrorWritingChunk);
  }

  // What killed commits of this container left behind goes now.
  const std::string stem = TempStem(m_path);
  RemoveStaleTemporaries(m_path.parent_path(), &stem);
  std::unique_ptr<StagedFile> staged = CreateTempFile(m_path, exists ? &existing : nullptr);
  ChunkOutput out(staged->m_fd);
  if (append) {
    AppendChunks(out, existingFd, existingSize);
  } else {
    Rewrite(out, moved);
  }
  if (!out.Flush()) throw LfpCommitError(Msg::kErrorWritingChunk);
  return staged;
}

void Lfp::Commit() {
  if (!IsModified()) return;
  const bool append = m_loaded && !m_masterModified;
  std::map<LfpBlob*, std::int64_t> moved;
  WriteTemporary(append, moved)->Finish();

  m_pending.clear();
  if (!append) {
    m_masterModified = false;
    // The payloads of the own file now lie at their new offsets.
    for (const auto& [blob, offset] : moved) blob->Repoint(offset);
    if (m_file) m_file->Reopen();
  }
}

std::unique_ptr<StagedFile> Lfp::Stage() {
  if (m_loaded) throw LfpCommitError(Msg::kInternalError);
  if (!IsModified()) return nullptr;
  std::map<LfpBlob*, std::int64_t> moved;
  return WriteTemporary(false, moved);
}

void RemoveStaleCommitFiles(const fs::path& folder) { RemoveStaleTemporaries(folder, nullptr); }

struct LfpStreamWriter::Impl {
  fs::path path;
  std::unique_ptr<StagedFile> temp;
  // Where the chunks begin, and the end of the last one reserved.
  std::int64_t contentStart = 0;
  std::int64_t end = 0;
};

namespace {

// The file offset after the file header and a master chunk of `textBytes`.
std::int64_t ContentStart(std::size_t textBytes) {
  return Format::kFileHeaderBytes + Format::kChunkHeaderBytes + static_cast<std::int64_t>(Format::Padded(textBytes));
}

// Every byte of the pieces at `offset`, however the writes are cut short.
bool WriteAllAt(int fd, struct iovec* pieces, int count, std::int64_t offset) {
  while (count > 0) {
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    const ssize_t done = ::pwritev(fd, pieces, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    offset += done;
    auto left = static_cast<std::size_t>(done);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// A streamed chunk is hashed and written in pieces of this size: small
// enough to stay in the processor's cache from the hash to the copy.
constexpr std::int64_t kHashedPieceBytes = std::int64_t{256} << 10;
// Write-back is started for every this many bytes written: a backup's
// megabytes reach the disk while later files are still coming, instead of
// all at the final flush.
constexpr std::int64_t kWriteBackBytes = std::int64_t{8} << 20;

// Starts writing the file's bytes from `begin` to `end` to the disk and
// returns without waiting. Only a hint: the final flush reports failures.
void StartWriteBack(int fd, std::int64_t begin, std::int64_t end) {
  if (end > begin) ::sync_file_range(fd, begin, end - begin, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

LfpStreamWriter::LfpStreamWriter(fs::path path, std::size_t expectedMasterBytes) : impl(std::make_unique<Impl>()) {
  impl->path = std::move(path);
  struct stat existing {};
  const bool exists = ::stat(impl->path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::string stem = TempStem(impl->path);
  RemoveStaleTemporaries(impl->path.parent_path(), &stem);
  impl->temp = CreateTempFile(impl->path, exists ? &existing : nullptr);
  impl->contentStart = ContentStart(expectedMasterBytes);
  impl->end = impl->contentStart;
}

LfpStreamWriter::~LfpStreamWriter() = default;

std::int64_t LfpStreamWriter::Reserve(std::int64_t size) {
  const std::int64_t chunk = Format::kChunkHeaderBytes + static_cast<std::int64_t>(Format::Padded(static_cast<std::uint64_t>(size)));
  // A file the reader would refuse must not replace a readable one.
  if (size < 0 || chunk > kMaxContainerBytes - impl->end) throw LfpCommitError(Msg::kErrorWritingChunk);
  const std::int64_t offset = impl->end;
  impl->end += chunk;
  return offset;
}

ChunkId LfpStreamWriter::WriteHashedChunk(std::int64_t offset, const void* payload, std::int64_t size) {
  const int fd = impl->temp->m_fd;
  const auto* bytes = static_cast<const unsigned char*>(payload);
  const std::int64_t payloadAt = offset + Format::kChunkHeaderBytes;
  ChunkIdHasher hasher;
  // The file's bytes before this offset have been handed to write-back.
  std::int64_t handedOver = offset;
  for (std::int64_t done = 0; done < size;) {
    const std::int64_t piece = std::min(kHashedPieceBytes, size - done);
    hasher.Update(bytes + done, static_cast<std::uint64_t>(piece));
    struct iovec one = {const_cast<unsigned char*>(bytes + done), static_cast<std::size_t>(piece)};
    if (!WriteAllAt(fd, &one, 1, payloadAt + done)) throw LfpCommitError(Msg::kErrorWritingChunk);
    done += piece;
    if (payloadAt + done - handedOver >= kWriteBackBytes) {
      StartWriteBack(fd, handedOver, payloadAt + done);
      handedOver = payloadAt + done;
    }
  }
  const ChunkId id = hasher.Finish();
  static constexpr unsigned char kZeros[16] = {};
  unsigned char header[Format::kChunkHeaderBytes];
  PutChunkHeader(header, Format::kContentMagic, static_cast<std::uint64_t>(size), id);
  struct iovec padding = {const_cast<unsigned char*>(kZeros), PaddingOf(static_cast<std::uint64_t>(size))};
  struct iovec head = {header, sizeof header};
  if (!WriteAllAt(fd, &padding, 1, payloadAt + size) || !WriteAllAt(fd, &head, 1, offset)) {
    throw LfpCommitError(Msg::kErrorWritingChunk);
  }
  // The rest, and the header written last; pages already on their way to
  // the disk are not sent again.
  StartWriteBack(fd, offset, payloadAt + static_cast<std::int64_t>(Format::Padded(static_cast<std::uint64_t>(size))));
  return id;
}

void LfpStreamWriter::Finish(const json::Value& master) {
  const std::string text = json::Write(master);
  if (ContentStart(text.size()) > kMaxContainerBytes - (impl->end - impl->contentStart)) {
    throw LfpCommitError(Msg::kErrorWritingChunk);
  }
  if (ContentStart(text.size()) == impl->contentStart) {
    if (::lseek(impl->temp->m_fd, 0, SEEK_SET) != 0) throw LfpCommitError(Msg::kErrorWritingChunk);
    ChunkOutput out(impl->temp->m_fd);
    WriteFileHeader(out);
    WriteMasterText(out, text);
    if (!out.Flush()) throw LfpCommitError(Msg::kErrorWritingChunk);
    impl->temp->Finish();
    return;
  }
  // The master took another length than expected: the chunks follow it in
  // a second file. The first one goes with this writer.
  struct stat existing {};
  const bool exists = ::stat(impl->path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::unique_ptr<StagedFile> moved = CreateTempFile(impl->path, exists ? &existing : nullptr);
  {
    ChunkOutput out(moved->m_fd);
    WriteFileHeader(out);
    WriteMasterText(out, text);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kCopyBufferBytes));
    for (std::int64_t at = impl->contentStart; at < impl->end;) {
      const ssize_t got = ::pread(impl->temp->m_fd, buffer.data(),
                                  static_cast<std::size_t>(std::min(kCopyBufferBytes, impl->end - at)), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw LfpCommitError(Msg::kErrorWritingChunk);
      out.Write(buffer.data(), static_cast<std::size_t>(got));
      at += got;
    }
    if (!out.Flush()) throw LfpCommitError(Msg::kErrorWritingChunk);
  }
  moved->Finish();
}

}  // namespace LFEIO
