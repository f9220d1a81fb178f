#pragma once

// The picture file's exception family. what() is "LfpError: " followed by the
// text an error was made with, or "LfpError" alone for one made without.

#include <exception>
#include <string>

namespace LFEIO {

// The texts raised by the container and its blobs, kept character for
// character as callers and logs have always seen them.
namespace Msg {
inline constexpr char kUnableToOpenContainer[] = "Unable to open container.";
inline constexpr char kWritingToCommittedBlob[] = "Writing to a committed blob.";
inline constexpr char kBadHeader[] = "Bad header.";
inline constexpr char kBadVersion[] = "Bad version.";
inline constexpr char kTruncatedChunkHeader[] = "Truncated chunk header.";
inline constexpr char kBadChunkMagic[] = "Bad chunk magic.";
inline constexpr char kTruncatedChunk[] = "Truncated chunk.";
inline constexpr char kInvalidMasterChunk[] = "Invalid master chunk.";
inline constexpr char kMultipleMasterChunks[] = "Multiple master chunks.";
inline constexpr char kChunkReadError[] = "Chunk read error.";
inline constexpr char kCannotOpenOutputFile[] = "Cannot open output file.";
inline constexpr char kHeaderWriteError[] = "Header write error.";
inline constexpr char kChunkWriteError[] = "Chunk write error.";
inline constexpr char kErrorReadingBlob[] = "Error reading blob.";
inline constexpr char kErrorWritingChunk[] = "Error writing chunk.";
inline constexpr char kInternalError[] = "Internal error.";
}  // namespace Msg

class LfpError : public std::exception {
 public:
  LfpError();
  explicit LfpError(const std::string& text);
  ~LfpError() override;
  const char* what() const noexcept override;

 private:
  std::string m_message;
};

// A file header that is not the container's: "Bad header.", "Bad version.".
class LfpHeaderError : public LfpError {
 public:
  explicit LfpHeaderError(const std::string& text);
  ~LfpHeaderError() override;
};

// A chunk that cannot be read: truncated, unknown magic, bad master chunk.
class LfpChunkError : public LfpError {
 public:
  LfpChunkError();
  explicit LfpChunkError(const std::string& text);
  ~LfpChunkError() override;
};

// A commit that did not complete; the container file is then unchanged.
class LfpCommitError : public LfpError {
 public:
  explicit LfpCommitError(const std::string& text);
  ~LfpCommitError() override;
};

}  // namespace LFEIO
