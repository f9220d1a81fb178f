#pragma once

// Chunk ids: the 80 bytes that name a chunk's payload by its SHA-1 digest.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace LFEIO {

// "sha1-", the digest as 40 lower-case hexadecimal digits, then 35 zero
// bytes. Ids from files are taken as stored, whatever their bytes. Equal when
// all 80 bytes are; ordered byte by byte.
struct ChunkId {
  std::array<unsigned char, 80> bytes{};
  friend auto operator<=>(const ChunkId&, const ChunkId&) = default;
};

// The id of `size` bytes at `data` (an empty range gives the digest of no input).
ChunkId ComputeSha1Id(const void* data, std::uint64_t size);

// An id given as text (a reference of the master document): its first 79
// characters at most, zero-filled, so the last byte is always zero.
ChunkId ChunkIdFromText(std::string_view text);

// The id as the master document names it: its bytes up to the first zero
// byte ("sha1-" and 40 digits for every id this system computes).
std::string ChunkIdText(const ChunkId& id);

// The id of bytes given piece by piece; the same result as ComputeSha1Id of
// all pieces joined. One use per object.
class ChunkIdHasher {
 public:
  ChunkIdHasher();
  ~ChunkIdHasher();
  ChunkIdHasher(const ChunkIdHasher&) = delete;
  ChunkIdHasher& operator=(const ChunkIdHasher&) = delete;

  void Update(const void* data, std::uint64_t size);
  ChunkId Finish();

 private:
  void* m_context;  // the digest context of libcrypto
};

}  // namespace LFEIO
