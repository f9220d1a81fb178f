#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE {

// The chroma sampling of an encoded stream, by the luma component's sampling
// factors (horizontal x vertical); the chroma components keep 1 x 1. Passed
// as an int: values other than these three are refused.
enum JpegFormat : int {
  Subsampling420 = 0,  // 2 x 2: chroma at half resolution both ways
  Subsampling422 = 1,  // 2 x 1: half horizontally, full vertically
  Subsampling444 = 2,  // 1 x 1: full resolution
};

// Baseline JPEG streams in memory: engine images in, engine images out. A
// stream is JFIF with three YCbCr components of 8 bits written from RGB,
// baseline quantisation tables scaled by the quality, the standard Huffman
// tables, the integer DCT and no restart markers. Stateless; every call has
// its own library objects, so any thread may encode or decode at any time.
// The library's messages go to the log (module "lfe"): fatal ones as errors,
// warnings as warnings.
class Jpeg {
 public:
  // One stream of the image. Quality is clamped to 1 .. 100 (the library's
  // table scaling). Raises "Invalid image format (0013)" for a format outside
  // 0 .. 2 and "Invalid image format (0012)" when the library refuses the
  // image (an empty image, a side beyond 65500); std::bad_alloc when memory
  // runs out. The stream may be of any length: its buffer grows as needed.
  static std::vector<char> Encode(const Image<Color3<unsigned char>>& image, int quality, JpegFormat format);
  // Channels times 255, clamped to 0 .. 255 and rounded to nearest (halves to
  // even); alpha ignored. Then as the 8-bit encoder.
  static std::vector<char> Encode(const Image<Color4<float>>& image, int quality, JpegFormat format);
  // A grey image as three equal channels (g, g, g), then as above.
  static std::vector<char> Encode(const Image<Color1<float>>& image, int quality, JpegFormat format);

  // Decode one stream of `length` bytes into a new image of the stream's
  // size, rows written at the image's own stride. Null when the stream is
  // empty (a length of 0 or below) or the library gives up on it (not a JPEG,
  // a corrupt header, data cut before the first scan); a stream cut inside or
  // damaged in its compressed data still gives a full-size image. A greyscale
  // (or otherwise not three-component) stream raises "Invalid imaeg format
  // (0011)" from DecodeGrey and "Invalid image format (0012)" from the other
  // two; a declared size too large for memory raises std::bad_alloc. The
  // library objects are released in every case.
  //
  // The red channel times 1/255.
  static std::unique_ptr<Image<Color1<float>>> DecodeGrey(const char* data, int length);
  // (R, G, B) times 1/255, alpha 1.
  static std::unique_ptr<Image<Color4<float>>> DecodeRgb(const char* data, int length);
  // The decoded bytes unchanged.
  static std::unique_ptr<Image<Color3<unsigned char>>> DecodeRgb8x3(const char* data, int length);
};

}  // namespace LFE
