// Writing a container: the chunk writers, both file layouts and the commit
// through a temporary file.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/chunk_output.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_format.h"

namespace LFEIO {

namespace {

namespace fs = std::filesystem;

// File-backed payloads are copied through one buffer of this size per chunk.
constexpr std::int64_t kCopyBufferBytes = 1 << 20;
constexpr std::size_t kMaxNameBytes = 255;

// A temporary file made for one commit: closed and removed with the object
// unless it was renamed into place.
struct TempFile {
  fs::path path;
  int fd = -1;
  bool renamed = false;

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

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

// "<stem>.<16 random hex digits>.lf_" beside the container, created
// exclusively, so committers of one path never share a temporary file. The
// stem is shortened, at a character boundary, when the name would pass the
// file system's limit.
void CreateTempFile(const fs::path& target, TempFile& temp) {
  std::string stem = target.stem().string();
  const std::size_t room = kMaxNameBytes - (1 + 16 + 4);
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target.parent_path() / (stem + "." + RandomHex() + ".lf_");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      temp.path = std::move(candidate);
      temp.fd = fd;
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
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

}  // namespace

void Lfp::WriteMasterChunk(ChunkOutput& out) {
  const std::string text = json::Write(*m_master);
  unsigned char header[Format::kChunkHeaderBytes];
  PutChunkHeader(header, Format::kMasterMagic, text.size(), ComputeSha1Id(text.data(), text.size()));
  out.Write(header, sizeof header);
  out.Write(text.data(), text.size());
  out.WriteZeros(PaddingOf(text.size()));
  if (out.Failed()) throw LfpCommitError(Msg::kErrorWritingChunk);
}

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
  unsigned char header[Format::kFileHeaderBytes] = {};
  std::memcpy(header, Format::kFileMagic, sizeof Format::kFileMagic);
  Format::PutBigEndian(header + 8, Format::kVersion, 4);
  out.Write(header, sizeof header);
  if (out.Failed()) throw LfpCommitError(Msg::kHeaderWriteError);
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

void Lfp::Commit() {
  if (!IsModified()) return;
  const bool append = m_loaded && !m_masterModified;

  int existingFd = -1;
  std::int64_t existingSize = 0;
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
  }
  // A file the reader would refuse must not replace a readable one.
  if (CommittedSize(append, existingSize) > static_cast<std::uint64_t>(kMaxContainerBytes)) {
    throw LfpCommitError(Msg::kErrorWritingChunk);
  }

  TempFile temp;
  CreateTempFile(m_path, temp);
  std::map<LfpBlob*, std::int64_t> moved;
  {
    ChunkOutput out(temp.fd);
    if (append) {
      AppendChunks(out, existingFd, existingSize);
    } else {
      Rewrite(out, moved);
    }
    if (!out.Flush()) throw LfpCommitError(Msg::kErrorWritingChunk);
  }
  if (::fsync(temp.fd) != 0) throw LfpCommitError(Msg::kErrorWritingChunk);
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) throw LfpCommitError(Msg::kErrorWritingChunk);

  std::error_code error;
  fs::rename(temp.path, m_path, error);
  if (error) throw fs::filesystem_error("rename", temp.path, m_path, error);
  temp.renamed = true;
  SyncFolder(m_path);

  m_pending.clear();
  if (!append) {
    m_masterModified = false;
    // The payloads of the own file now lie at their new offsets.
    for (const auto& [blob, offset] : moved) blob->Repoint(offset);
    if (m_file) m_file->Reopen();
  }
}

}  // namespace LFEIO
