/*
 * Reads and checks a picture container and keeps its contents in memory for editing.
 * CheckFileHeader and WalkChunks hold the structural rules and get their bytes through a callable,
 * so Load and CheckContainerLayout apply the same checks to different sources. Load registers
 * content chunks as blobs that refer to ranges of the file and parses only the master. Later
 * changes go through the master setters and InsertBlob, which record what a commit has to write.
 */
#include "lfe/lfp/lfp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "json/json.h"
#include "lfe/lfp/lfp_format.h"

namespace LFEIO {

namespace {

// Appends one code point as one to four bytes: the lead byte carries the top bits and each
// following byte six more. U+20AC becomes E2 82 AC. Surrogates and values past U+10FFFF are
// replaced first, so the branches below see encodable values only.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Holds one reference of the container file for a scope.
class OpenReference {
 public:
  // If Open throws, the destructor does not run, so Close is called only for a reference that was
  // obtained.
  explicit OpenReference(LfpInternalFile& file) : m_file(file) { m_file.Open(); }
  ~OpenReference() { m_file.Close(); }
  OpenReference(const OpenReference&) = delete;
  OpenReference& operator=(const OpenReference&) = delete;

 private:
  LfpInternalFile& m_file;
};

// The file header: magic, version 1 and a zero word. `readAt` (to, count,
// offset) answers how many bytes it read.
template <typename ReadAt>
void CheckFileHeader(ReadAt&& readAt) {
  unsigned char header[Format::kFileHeaderBytes];
  // A short read counts as a bad header, so an empty file is refused here before its bytes are
  // compared.
  if (readAt(header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header) ||
      std::memcmp(header, Format::kFileMagic, sizeof Format::kFileMagic) != 0) {
    throw LfpHeaderError(Msg::kBadHeader);
  }
  if (Format::GetBigEndian(header + 8, 4) != Format::kVersion || Format::GetBigEndian(header + 12, 4) != 0) {
    throw LfpHeaderError(Msg::kBadVersion);
  }
}

// The chunks after the file header of a container of `length` bytes, each
// header read and checked (magic, a length within the file) without its
// payload, in order up to the end: a valid file is chunks to its last byte.
// `onChunk` (header, content, payload offset, payload length) sees each.
// Structural faults raise LfpChunkError at once.
template <typename ReadAt, typename OnChunk>
void WalkChunks(ReadAt&& readAt, std::int64_t length, OnChunk&& onChunk) {
  // Example: the first chunk header ends at 16 + 96 = 112. A payload of 20 bytes is padded to 32,
  // so the next header is expected at 144.
  std::int64_t offset = Format::kFileHeaderBytes;
  while (offset < length) {
    unsigned char chunk[Format::kChunkHeaderBytes];
    if (readAt(chunk, sizeof chunk, offset) != static_cast<std::int64_t>(sizeof chunk)) {
      throw LfpChunkError(Msg::kTruncatedChunkHeader);
    }
    offset += Format::kChunkHeaderBytes;
    const std::uint64_t size = Format::GetBigEndian(chunk + 8, 8);
    const bool content = std::memcmp(chunk, Format::kContentMagic, 8) == 0;
    if (!content && std::memcmp(chunk, Format::kMasterMagic, 8) != 0) throw LfpChunkError(Msg::kBadChunkMagic);
    // Compared before rounding: a length near 2^64 must not wrap.
    const std::int64_t remaining = length > offset ? length - offset : 0;
    // The bare size is compared, not the padded one, so a last chunk without its padding passes;
    // the rounded offset then lies past the end and stops the loop.
    if (size > static_cast<std::uint64_t>(remaining)) throw LfpChunkError(Msg::kTruncatedChunk);
    onChunk(static_cast<const unsigned char*>(chunk), content, offset, static_cast<std::int64_t>(size));
    offset += static_cast<std::int64_t>(Format::Padded(size));
  }
}

}  // namespace

std::filesystem::path WidePath(std::wstring_view path) {
  static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 code points");
  std::string utf8;
  utf8.reserve(path.size());
  // A negative wchar_t turns into a huge char32_t and so ends up as U+FFFD.
  for (const wchar_t c : path) AppendUtf8(utf8, static_cast<char32_t>(c));
  return std::filesystem::path(std::move(utf8));
}

Lfp::Lfp(std::filesystem::path path) : m_path(std::move(path)) {}

Lfp::Lfp(const std::wstring& path) : m_path(WidePath(path)) {}

// Defined here, where json::Value is a complete type, as the unique_ptr needs to delete it; the
// class header includes only its forward declarations.
Lfp::~Lfp() = default;

void Lfp::Load() {
  if (m_loaded) return;
  if (!m_file) m_file = std::make_shared<LfpInternalFile>(m_path);
  OpenReference open(*m_file);
  const std::int64_t length = m_file->FileSize();
  const auto readAt = [this](void* to, std::int64_t count, std::int64_t offset) {
    return m_file->ReadAt(to, count, offset);
  };
  CheckFileHeader(readAt);
  // Set before the chunks are walked, so a call after a chunk fault returns at once and does not
  // register the same chunks twice. After a refused header it is still false, and a later call
  // tries again.
  m_loaded = true;

  bool invalidMaster = false;
  bool multipleMasters = false;
  WalkChunks(readAt, length, [&](const unsigned char* chunk, bool content, std::int64_t offset, std::int64_t payload) {
    if (content) {
      ChunkId id;
      std::memcpy(id.bytes.data(), chunk + 16, id.bytes.size());
      // A repeated id keeps the last blob in the map, while m_ids lists every occurrence.
      m_chunks[id] = std::make_shared<LfpBlob>(m_file, offset, payload);
      m_ids.push_back(id);
    } else if (m_master) {
      multipleMasters = true;
    } else {
      // Stored before parsing: a text that fails to parse leaves an empty object, and any further
      // master chunk is still recognized as a second one.
      m_master = std::make_unique<json::Value>(json::Value::object());
      try {
        std::string text(static_cast<std::size_t>(payload), '\0');
        if (m_file->ReadAt(text.data(), payload, offset) != payload) {
          invalidMaster = true;
        } else {
          *m_master = json::ParseObject(text);
        }
      } catch (const std::exception&) {
        // A text the JSON layer rejects, or one too large to hold.
        invalidMaster = true;
      }
    }
  });
  // When both faults are present, the invalid master is the one reported.
  if (invalidMaster) throw LfpChunkError(Msg::kInvalidMasterChunk);
  if (multipleMasters) throw LfpChunkError(Msg::kMultipleMasterChunks);
}

void CheckContainerLayout(int fd, std::int64_t length) {
  // Reads by offset without moving the descriptor's position. Interrupted calls are repeated; an
  // error or the end of the file ends the loop with a short count, which the checks turn into
  // their own errors.
  const auto readAt = [fd](void* to, std::int64_t count, std::int64_t offset) -> std::int64_t {
    std::int64_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd, static_cast<char*>(to) + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    return done;
  };
  CheckFileHeader(readAt);
  int masters = 0;
  // Masters are counted but not parsed, so one with malformed JSON passes here and fails in Load.
  WalkChunks(readAt, length, [&masters](const unsigned char*, bool content, std::int64_t, std::int64_t) {
    masters += content ? 0 : 1;
  });
  if (masters > 1) throw LfpChunkError(Msg::kMultipleMasterChunks);
}

json::Value* Lfp::Master() {
  m_masterModified = true;
  return m_master.get();
}

void Lfp::SetMaster(std::unique_ptr<json::Value> master) {
  m_master = std::move(master);
  m_masterModified = true;
}

std::shared_ptr<LfpBlob> Lfp::GetBlob(std::string_view idText) const {
  const auto it = m_chunks.find(ChunkIdFromText(idText));
  return it == m_chunks.end() ? nullptr : it->second;
}

void Lfp::AddBlob(const std::shared_ptr<LfpBlob>& blob) {
  // Comes first because it rejects a null blob; if it throws, the blob has not been marked
  // committed.
  InsertBlob(blob);
  blob->MarkCommitted();
}

void Lfp::InsertBlob(const std::shared_ptr<LfpBlob>& blob) {
  if (!blob) throw LfpError();
  const ChunkId id = blob->ComputeId();
  // Both lists get their room before the map changes, so the two appends below need no allocation
  // that could fail and leave map and lists out of step. Adding the same payload twice gives two
  // list entries but one map entry.
  m_ids.reserve(m_ids.size() + 1);
  m_pending.reserve(m_pending.size() + 1);
  m_chunks[id] = blob;
  m_ids.push_back(id);
  m_pending.push_back(id);
}

bool Lfp::IsProvisional() const {
  if (!m_master) throw LfpError();
  const json::Value* version = json::Find(*m_master, "version");
  const json::Value* date = version ? json::Find(*version, "provisionalDate") : nullptr;
  // A missing version, a missing date or a date that is not a string all count as provisional.
  return !(date && date->is_string() && date->get_ref<const std::string&>() != "2011-04-29");
}

}  // namespace LFEIO
