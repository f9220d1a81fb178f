/*
 * Turns bytes into Base64 text and back through a 24-bit group, three bytes on one side and four
 * 6-bit values on the other. Encoding indexes the alphabet directly; decoding uses a reverse table
 * built from it at compile time, so the two cannot drift apart. The functions keep no state and
 * check no buffer sizes, so callers size buffers with the length functions first.
 */
#include "lfe/foundation/base64.h"

#include <array>
#include <cstdint>

namespace LFE {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet decode as 0 (and still count).
constexpr std::array<std::uint8_t, 256> BuildValues() {
  std::array<std::uint8_t, 256> values{};
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}

constexpr std::array<std::uint8_t, 256> kValues = BuildValues();

}  // namespace

std::size_t Base64::AsciiLength(std::size_t n) { return 4 * ((n + 2) / 3) + 1; }

// Dividing before multiplying keeps large n from overflowing; 7 characters give 3 + 9 / 4 = 5
// bytes.
std::size_t Base64::PaddedBinaryLength(std::size_t n) { return n / 4 * 3 + n % 4 * 3 / 4; }

void Base64::Encode(const unsigned char* bytes, std::size_t n, char* text) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *text++ = kAlphabet[(group >> 18) & 0x3F];
    *text++ = kAlphabet[(group >> 12) & 0x3F];
    *text++ = kAlphabet[(group >> 6) & 0x3F];
    *text++ = kAlphabet[group & 0x3F];
  }
  // The second byte is read only when it exists; the single byte 0x4D becomes "TQ==".
  if (const std::size_t rest = n - i; rest > 0) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    *text++ = kAlphabet[(group >> 18) & 0x3F];
    *text++ = kAlphabet[(group >> 12) & 0x3F];
    *text++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *text++ = '=';
  }
  *text = 0;
}

void Base64::Decode(const char* text, unsigned char* bytes, std::size_t& count) {
  std::size_t written = 0;
  if (text == nullptr) {
    count = 0;
    return;
  }
  std::uint32_t group = 0;
  int filled = 0;
  for (const char* c = text; *c != 0 && *c != '='; ++c) {
    // The unsigned cast keeps characters above 127 from becoming negative indexes where char is
    // signed.
    group = (group << 6) | kValues[static_cast<unsigned char>(*c)];
    if (++filled == 4) {
      bytes[written++] = static_cast<unsigned char>(group >> 16);
      bytes[written++] = static_cast<unsigned char>(group >> 8);
      bytes[written++] = static_cast<unsigned char>(group);
      group = 0;
      filled = 0;
    }
  }
  if (filled >= 2) {
    // Left-aligns the partial group to 24 bits, by 12 for two characters or 6 for three; leftover
    // low bits are dropped.
    group <<= 6 * (4 - filled);
    bytes[written++] = static_cast<unsigned char>(group >> 16);
    if (filled == 3) bytes[written++] = static_cast<unsigned char>(group >> 8);
  }
  count = written;
}

}  // namespace LFE
