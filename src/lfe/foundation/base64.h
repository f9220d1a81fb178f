#pragma once

#include <cstddef>

namespace LFE {

// Standard Base64 (alphabet A-Z a-z 0-9 + /, '=' padding, no line breaks).
// Decoding is lenient: it never fails, reading every character outside the
// alphabet as the value 0 and stopping at the first '='.
class Base64 {
 public:
  Base64() = delete;

  // Size of the buffer that Encode needs for n bytes, its zero byte included:
  // 4 * ceil(n / 3) + 1.
  static std::size_t AsciiLength(std::size_t n);
  // Size of a buffer that always suffices for decoding n characters: 3n / 4.
  static std::size_t PaddedBinaryLength(std::size_t n);
  // Writes the encoding of n bytes and a zero byte into `text`, which must
  // hold AsciiLength(n) bytes.
  static void Encode(const unsigned char* bytes, std::size_t n, char* text);
  // Decodes zero-terminated text into `bytes` (PaddedBinaryLength of the
  // text's length suffices) and stores the number of bytes written in
  // `count`. Complete groups of four characters give three bytes, a final
  // group of two or three gives one or two, a final single one nothing.
  static void Decode(const char* text, unsigned char* bytes, std::size_t& count);
};

}  // namespace LFE
