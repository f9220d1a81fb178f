// Random profile bytes into the noise-reduction library, then a small image
// filtered with whatever it made of them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/noise_reduction.h"

namespace {

struct Tiny {
  unsigned short pixels[9 * 7 * 4];
};

void Read(void* context, int row, int first, int last, unsigned short* out) {
  std::memcpy(out, static_cast<Tiny*>(context)->pixels + (row * 9 + first) * 4,
              sizeof(unsigned short) * 4 * (last - first + 1));
}

void Write(void* context, int row, int first, int last, const unsigned short* in) {
  std::memcpy(static_cast<Tiny*>(context)->pixels + (row * 9 + first) * 4, in,
              sizeof(unsigned short) * 4 * (last - first + 1));
}

int Progress(void*, int, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tiny image;
  for (int i = 0; i < 9 * 7 * 4; ++i) image.pixels[i] = static_cast<unsigned short>(i * 2654435761u >> 16);
  // An odd first byte puts the right magic and version before the rest, so
  // that the level count and the deviations are explored too.
  std::uint8_t framed[4096];
  if (size > 0 && (data[0] & 1) != 0 && size - 1 + 8 <= sizeof framed) {
    const std::uint8_t head[8] = {'K', 'N', 'R', 'P', 1, 0, 0, 0};
    std::memcpy(framed, head, 8);
    std::memcpy(framed + 8, data + 1, size - 1);
    data = framed;
    size = size - 1 + 8;
  }
  void* handle = nullptr;
  if (Platform::PcInit3(&handle, data, size, Read, Write, Progress) != Platform::kPcOk) return 0;
  unsigned char block[Platform::kPcSettingsBytes] = {};
  const float strength = 10.0f;
  std::memcpy(block + 16, &strength, sizeof strength);
  const Platform::PcRegion region{0, 0, 9, 7};
  Platform::PcRemoveNoise3(&handle, &image, block, &region);
  Platform::PcCleanup3(&handle);
  return 0;
}
