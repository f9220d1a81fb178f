#pragma once

// A new container written while its content chunks come, for payloads too
// large to gather in memory first: the same bytes as Lfp::Commit of a new
// container given the master and the chunks in the same order (header,
// master chunk, chunks), through the same locked temporary file, flush and
// rename. The master chunk comes first in the file but is known last, so
// room for a master text of an expected length is left before the chunks;
// a master of another padded length at Finish moves the chunks behind it
// through a second temporary file.
//
// Reserve and Finish belong to one thread; WriteChunk may run on several
// threads at once for distinct reserved chunks.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "json/json_fwd.h"
#include "lfe/lfp/chunk_id.h"

namespace LFEIO {

class LfpStreamWriter {
 public:
  // Removes the temporaries of killed commits of the path, then creates this
  // writer's, with the existing file's mode and owner as Commit gives them.
  // LfpCommitError "Cannot open output file." when it cannot be made.
  LfpStreamWriter(std::filesystem::path path, std::size_t expectedMasterBytes);
  // Removes the temporary file unless Finish renamed it into place.
  ~LfpStreamWriter();
  LfpStreamWriter(const LfpStreamWriter&) = delete;
  LfpStreamWriter& operator=(const LfpStreamWriter&) = delete;

  // The file offset of the next chunk, of `size` payload bytes. Raises
  // LfpCommitError "Error writing chunk." when the file would reach the
  // container's largest size.
  std::int64_t Reserve(std::int64_t size);
  // The chunk of `size` payload bytes at an offset Reserve gave for that
  // size: header, payload and padding, the id being the payload's SHA-1,
  // which is returned. The payload is hashed and written piece by piece, so
  // each piece is still in the cache when it is copied to the file, and the
  // system is asked to start writing it to the disk, so that Finish's flush
  // finds little left. LfpCommitError "Error writing chunk." when the file
  // cannot take the bytes.
  ChunkId WriteHashedChunk(std::int64_t offset, const void* payload, std::int64_t size);
  // The file header and the master chunk, then the file flushed to disk and
  // renamed over the path. Every reserved chunk must have been written.
  // Raises as Commit does; the temporary file is then gone and the path
  // untouched.
  void Finish(const json::Value& master);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace LFEIO
