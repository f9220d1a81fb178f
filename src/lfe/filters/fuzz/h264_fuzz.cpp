// Arbitrary bytes as an H.264 stack block through the decoder, into 8-bit
// images or, for inputs of odd length, float ones. Besides the sanitizers it
// checks that the frame limit holds and that every image has a size.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "lfe/filters/h264.h"
#include "util/log.h"

namespace {

// Bounds the memory a stream of many tiny pictures can take.
constexpr int kFrameLimit = 8;

template <class P>
void Decode(const char* data, int length) {
  std::vector<std::shared_ptr<LFE::Image<P>>> images;
  try {
    LFE::H264::Decode(data, length, images, kFrameLimit);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (images.size() > static_cast<std::size_t>(kFrameLimit)) std::abort();
  for (const auto& image : images) {
    if (!image || image->Width() <= 0 || image->Height() <= 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The codec's complaints about every broken input would fill the log.
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INT_MAX) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size % 2 == 0) {
    Decode<LFE::Color3<unsigned char>>(bytes, static_cast<int>(size));
  } else {
    Decode<LFE::Color4<float>>(bytes, static_cast<int>(size));
  }
  return 0;
}
