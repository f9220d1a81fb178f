#pragma once

// The fixed bytes of the container format, shared by reading and writing.

#include <cstdint>

namespace LFEIO::Format {

inline constexpr unsigned char kFileMagic[8] = {0x89, 'L', 'F', 'P', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr unsigned char kMasterMagic[8] = {0x89, 'L', 'F', 'M', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr unsigned char kContentMagic[8] = {0x89, 'L', 'F', 'C', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr int kFileHeaderBytes = 16;
inline constexpr int kChunkHeaderBytes = 96;

// The length rounded up to the next multiple of 16; lengths below 2^63 only.
constexpr std::uint64_t Padded(std::uint64_t length) { return (length + 15) & ~std::uint64_t{15}; }

inline void PutBigEndian(unsigned char* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

inline std::uint64_t GetBigEndian(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace LFEIO::Format
