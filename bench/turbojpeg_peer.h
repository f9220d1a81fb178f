#pragma once

// TurboJPEG, the codecs' yardstick: a handle that is freed with its owner,
// and compression and decompression that raise std::runtime_error with
// TurboJPEG's message when they fail.

#include <turbojpeg.h>

#include <stdexcept>

struct TjHandle {
  explicit TjHandle(tjhandle h) : handle(h) {
    if (handle == nullptr) throw std::runtime_error(tjGetErrorStr());
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  ~TjHandle() { tjDestroy(handle); }
  tjhandle handle;
};

// A stream that TurboJPEG allocated, freed with its owner.
struct TjStream {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  TjStream() = default;
  TjStream(const TjStream&) = delete;
  TjStream& operator=(const TjStream&) = delete;
  ~TjStream() { tjFree(data); }
};

// A new 4:2:0 stream of the pixels (rows `pitch` bytes apart) per call.
inline void TurboCompress(const TjHandle& tj, const unsigned char* pixels, int width, int pitch, int height,
                          int pixelFormat, int quality, TjStream& stream) {
  if (tjCompress2(tj.handle, pixels, width, pitch, height, pixelFormat, &stream.data, &stream.size, TJSAMP_420,
                  quality, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr());
  }
}

inline void TurboDecompress(const TjHandle& tj, const unsigned char* stream, unsigned long size,
                            unsigned char* pixels, int width, int pitch, int height, int pixelFormat) {
  if (tjDecompress2(tj.handle, stream, size, pixels, width, pitch, height, pixelFormat, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr());
  }
}
