// Arbitrary bytes as a JPEG stream through the three decoders. Besides the
// sanitizers it checks that they fail only with their own errors, agree on
// whether the stream is a picture, and give it the same size.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "lfe/filters/jpeg.h"
#include "lfe/foundation/exception.h"
#include "util/log.h"

namespace {

// Declared pictures larger than this cost memory and time, not coverage:
// what a declared size beyond memory does is a unit test of its own.
constexpr std::uint64_t kMaxPixels = 4u << 20;

// The largest width x height that any frame header in the bytes declares
// (every byte pair that looks like one counts).
std::uint64_t DeclaredPixels(const std::uint8_t* data, std::size_t size) {
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i + 9 <= size; ++i) {
    const unsigned code = data[i + 1];
    if (data[i] != 0xFF || code < 0xC0 || code > 0xCF || code == 0xC4 || code == 0xC8 || code == 0xCC) continue;
    const std::uint64_t height = static_cast<std::uint64_t>(data[i + 5]) << 8 | data[i + 6];
    const std::uint64_t width = static_cast<std::uint64_t>(data[i + 7]) << 8 | data[i + 8];
    if (width * height > largest) largest = width * height;
  }
  return largest;
}

// 0: refused (null), 1: refused as not three components, 2: an image, 3: no memory.
template <class Decode>
int Outcome(Decode decode, int& width, int& height) {
  try {
    const auto image = decode();
    if (!image) return 0;
    width = image->Width();
    height = image->Height();
    return 2;
  } catch (const LFE::LightfieldException&) {
    return 1;
  } catch (const std::bad_alloc&) {
    return 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's complaints about every broken input would fill the log.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INT_MAX || DeclaredPixels(data, size) > kMaxPixels) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  int w[3] = {0, 0, 0};
  int h[3] = {0, 0, 0};
  const int grey = Outcome([&] { return LFE::Jpeg::DecodeGrey(bytes, length); }, w[0], h[0]);
  const int colour = Outcome([&] { return LFE::Jpeg::DecodeRgb(bytes, length); }, w[1], h[1]);
  const int rgb8 = Outcome([&] { return LFE::Jpeg::DecodeRgb8x3(bytes, length); }, w[2], h[2]);
  if (grey == 3 || colour == 3 || rgb8 == 3) return 0;
  if (grey != colour || colour != rgb8) std::abort();
  if (w[0] != w[1] || w[1] != w[2] || h[0] != h[1] || h[1] != h[2]) std::abort();
  return 0;
}
