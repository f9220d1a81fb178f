#pragma once

// The light-field picture container: a 16-byte file header, then chunks of a
// 96-byte header (magic, 64-bit big-endian length, 80-byte id), the payload
// and zero padding to 16 bytes. At most one master chunk holds the master
// document (JSON); content chunks hold opaque blobs named by the SHA-1 of
// their payload. A container object is made on a path, optionally loaded,
// changed and committed; it takes no locks and is used by one thread at a
// time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_fwd.h"
#include "lfe/lfp/chunk_id.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"

namespace LFEIO {

class ChunkOutput;
class LfpStreamWriter;

// A path from a wide string, converted to UTF-8 here (the standard library
// would go through the locale and fail under "C"). Invalid code points become
// U+FFFD.
std::filesystem::path WidePath(std::wstring_view path);

// Removes the temporary files of killed commits from a folder: every
// "<stem>.<16 hex digits>.lf_" that no running commit holds locked. Entries
// that cannot be listed or opened stay; nothing is raised.
void RemoveStaleCommitFiles(const std::filesystem::path& folder);

// A file written whole under a commit's temporary name beside its target
// (locked, as while a commit writes it) but neither flushed nor in place, so
// that several files can be flushed together before any of them takes its
// name. Closed and removed with the object unless published.
class StagedFile {
 public:
  // Takes the descriptor of the open temporary file.
  StagedFile(int fd, std::filesystem::path temporary, std::filesystem::path target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& Target() const { return m_target; }
  const std::filesystem::path& Temporary() const { return m_temporary; }
  // Asks the system to start writing the bytes to the disk and returns at
  // once, so that a later Flush mostly finds them written.
  void StartWriteBack() const;
  // Returns once the bytes and the length are on the disk. Raises
  // LfpCommitError "Error writing chunk.".
  void Flush() const;
  // Renames the temporary over the target and closes it; the folder's entry
  // is not flushed. Raises std::filesystem::filesystem_error (the temporary
  // then stays the object's, to be removed).
  void Publish();
  bool IsPublished() const { return m_published; }
  // Flush, Publish, then a flush of the folder, which is best effort, as a
  // file system may not flush folders: the renamed file's bytes are already
  // on the disk.
  void Finish();

 private:
  friend class Lfp;
  friend class LfpStreamWriter;
  friend std::unique_ptr<StagedFile> StageCopy(int, const std::filesystem::path&, std::uint64_t);

  int m_fd;
  std::filesystem::path m_temporary;
  std::filesystem::path m_target;
  bool m_published = false;
};

// A byte-for-byte copy of `from`, staged under `to`'s commit temporary name
// with the default mode of a new file. Raises LfpError "Unable to open
// container." when `from` is no readable regular file, LfpCommitError when
// the copy cannot be written.
std::unique_ptr<StagedFile> StageCopy(const std::filesystem::path& from, const std::filesystem::path& to);
// The same from a descriptor open for reading: its first bytes, as many as
// the file holds when the copy starts, whatever the file's position; the
// descriptor stays open. A file that shrinks meanwhile raises LfpCommitError.
std::unique_ptr<StagedFile> StageCopy(int from, const std::filesystem::path& to);
// The same for exactly the first `length` bytes, however large the file is
// or grows meanwhile; a file that holds fewer raises LfpCommitError.
std::unique_ptr<StagedFile> StageCopy(int from, const std::filesystem::path& to, std::uint64_t length);

// Checks the structure of the container that the first `length` bytes of
// an open file hold, as Load does, before a byte of a payload is read: the
// file header, then every chunk's header and length, chunk after chunk to
// the last byte, and at most one master chunk. Only headers are read, so a
// file is judged before it is copied, however large it claims to be.
// Raises LfpHeaderError and LfpChunkError with Load's texts at the first
// fault.
void CheckContainerLayout(int fd, std::int64_t length);

class Lfp {
 public:
  // An empty container for the path; nothing is opened.
  explicit Lfp(std::filesystem::path path);
  explicit Lfp(const std::wstring& path);
  ~Lfp();
  Lfp(const Lfp&) = delete;
  Lfp& operator=(const Lfp&) = delete;

  // Reads the file once: header, chunk headers and the master payload; the
  // content payloads stay in the file. Does nothing once loaded. Raises
  // LfpError "Unable to open container.", LfpHeaderError and LfpChunkError
  // only; structural faults stop at once, master-chunk faults are raised
  // after the whole file was scanned. The container counts as loaded once
  // the header was accepted and keeps what it registered before a failure.
  void Load();

  // The master document for reading and editing in place, null when there is
  // none. Marks the master modified on every call, so the next Commit
  // rewrites the file.
  json::Value* Master();
  // The master document without marking it modified.
  const json::Value* ReadMaster() const { return m_master.get(); }
  // Replaces the master document and marks it modified.
  void SetMaster(std::unique_ptr<json::Value> master);

  // The blob of a reference text ("sha1-" and 40 digits; only the first 79
  // characters count), or null.
  std::shared_ptr<LfpBlob> GetBlob(std::string_view idText) const;
  // InsertBlob, then marks the blob committed (read-only).
  void AddBlob(const std::shared_ptr<LfpBlob>& blob);
  // Enters the blob under its computed id (replacing a blob of that id) and
  // lists the id as a new chunk; the blob stays writable.
  void InsertBlob(const std::shared_ptr<LfpBlob>& blob);

  // True while the master is modified or chunks are pending.
  bool IsModified() const { return m_masterModified || !m_pending.empty(); }

  // Writes the changes, crash-safely: a loaded container whose master was
  // not taken gets its pending chunks after a copy of the existing bytes,
  // any other the whole layout (header, master chunk, every chunk in order).
  // Either way the bytes go to a new temporary file
  // "<stem>.<16 hex digits>.lf_" in the same folder, locked (flock) while it
  // is written and given the existing file's mode, and its owner and group
  // where the process may set them, before any byte; it is flushed to disk
  // and renamed over the path, so the path holds the old file or the new
  // one, whole. The rename makes a new file: a hard link to the old one
  // keeps the old bytes. Temporaries of this container that killed commits
  // left and no running commit holds are removed first. Failures raise
  // LfpCommitError (a rename failure std::filesystem::filesystem_error, a
  // blob whose file cannot be opened LfpError); then the temporary file is
  // gone, the path untouched and the pending chunks and flags unchanged.
  // Nothing happens while the container is unmodified.
  void Commit();

  // The first half of Commit for a container that was not loaded: the whole
  // layout written to the temporary file, which the caller flushes and puts
  // in place (StagedFile), then flushes the folder. The container itself
  // stays as it was (modified); it is meant to be dropped. Null while the
  // container is unmodified. Raises as Commit does, and LfpCommitError
  // "Internal error." for a loaded container.
  std::unique_ptr<StagedFile> Stage();

  // True unless the master's version.provisionalDate is a string other than
  // "2011-04-29". LfpError ("LfpError") when there is no master document.
  bool IsProvisional() const;

  const std::filesystem::path& Path() const { return m_path; }
  bool IsLoaded() const { return m_loaded; }
  // Every content chunk in order, an id once per occurrence.
  const std::vector<ChunkId>& Ids() const { return m_ids; }
  // The chunks added since the container was made or last committed.
  const std::vector<ChunkId>& Pending() const { return m_pending; }
  // The number of distinct ids.
  std::size_t ChunkCount() const { return m_chunks.size(); }

 private:
  void WriteMasterChunk(ChunkOutput& out);
  void WriteChunk(ChunkOutput& out, const ChunkId& id, const std::shared_ptr<LfpBlob>& blob);
  // `moved` receives the new payload offset of each blob read from this
  // container's own file.
  void Rewrite(ChunkOutput& out, std::map<LfpBlob*, std::int64_t>& moved);
  void AppendChunks(ChunkOutput& out, int existingFd, std::int64_t existingSize);
  // Writes the changes to a new temporary file beside the path, unflushed;
  // `moved` as for Rewrite.
  std::unique_ptr<StagedFile> WriteTemporary(bool append, std::map<LfpBlob*, std::int64_t>& moved);
  // The file length that Rewrite or AppendChunks would produce.
  std::uint64_t CommittedSize(bool append, std::int64_t existingSize) const;

  std::filesystem::path m_path;
  std::vector<ChunkId> m_ids;
  std::map<ChunkId, std::shared_ptr<LfpBlob>> m_chunks;
  std::vector<ChunkId> m_pending;
  std::shared_ptr<LfpInternalFile> m_file;
  std::unique_ptr<json::Value> m_master;
  bool m_masterModified = false;
  bool m_loaded = false;
};

}  // namespace LFEIO
