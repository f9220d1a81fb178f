#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE {

// Stacks of equally sized images (refocus and perspective stacks) as one
// H.264 byte stream in memory, and back. Frames are 4:2:0 at 10 frames per
// second, coded in list order, each frame on its own (intra), Annex B, all at
// one quantiser chosen from the stack's content: the one that keeps the fine
// detail of a refocused slice, or finer where a smooth stack takes less than
// the quality's average there (then the one that brings its mean nearest
// the average), or coarser where a detailed one would outgrow its budget
// (then the one that brings its mean nearest the budget). Every image keeps
// the detail its content allows, and decodes the same, whatever order the
// images come in. The stream describes the samples as they are: full
// range, BT.709 primaries, the sRGB transfer, matrix unspecified (the
// engine's own), chroma sited top-left.
// Pixels go to the stream as trunc(clamp(Y, 0, 1) · 255) and trunc(clamp(U +
// 0.5, 0, 1) · 255) (V likewise) of the BT.709 YUV transform of the RGB
// values over 255, chroma from the top-left pixel of every 2 x 2 block; they
// come back with each chroma sample over its 2 x 2 block (or 2 x 1 in 4:2:2
// streams), through the inverse transform. An odd width or height is coded
// padded to even by repeating the last column and row, and decodes at the
// padded size. Stateless: every call has its own codec, and calls on
// different threads share only the log. The codec's errors and warnings go
// to the log (module "lfe").
class H264 {
 public:
  // The stream of all images in list order, at most quality x N x 2048 bytes
  // for N images (coded coarser as a whole when it would not fit): at least
  // about quality x 128 bytes an image on average when the images have the
  // detail to fill it (less when they have not), more for detailed images,
  // at most about 0.35 x quality x 2048 bytes an image on average (their
  // budget, passed by up to a factor of 1.2) unless even the coarsest
  // quantiser takes more. Raises LightfieldException "Invalid settings,
  // h264OutVideoChkSettings failed" for an empty list, a null image, an image
  // sized unlike the first, or a quality that gives no rate (0 or below),
  // "h264OutVideoNew failed" and "h264OutVideoInit failed" when the codec
  // cannot be made or opened, and "h264OutVideoPutFrame failed" when it fails
  // on a frame or the stream would outgrow its capacity: never a cut stream.
  static std::vector<char> Encode(const std::vector<std::shared_ptr<Image<Color3<unsigned char>>>>& images,
                                  int quality);
  // The float channels go straight to the YUV transform.
  static std::vector<char> Encode(const std::vector<std::shared_ptr<Image<Color4<float>>>>& images, int quality);

  // A frame of 32-bit pixels 0xAARRGGBB (the displayed image form), borrowed
  // for one call; rows `stride` pixels apart.
  struct Argb32View {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
  };
  // The RGB bytes of the pixels (alpha ignored), as the byte images are
  // coded: the same stream as Encode of those images. A null view or a
  // stride below the width is refused like a null image.
  static std::vector<char> Encode(const std::vector<Argb32View>& frames, int quality);

  // Appends one new image per decoded picture, in the order the codec
  // delivers them (display order), at most `frameLimit` of them when given.
  // Pictures the codec cannot decode are skipped; nothing is appended for a
  // length of 0 or below. Raises "Cannot allocate the decoder" when the codec
  // cannot be made, std::bad_alloc when a picture does not fit memory; a
  // failed call appends nothing.
  static void Decode(const char* data, int length, std::vector<std::shared_ptr<Image<Color3<unsigned char>>>>& images,
                     std::optional<int> frameLimit = std::nullopt);
  // The inverse transform's result as floats, alpha 1.
  static void Decode(const char* data, int length, std::vector<std::shared_ptr<Image<Color4<float>>>>& images,
                     std::optional<int> frameLimit = std::nullopt);

  // Makes the frame for a decoded picture of width x height: returns its
  // first row and sets `stride` (in pixels) to the distance between rows.
  // May throw; the exception leaves Decode.
  using Argb32Target = std::function<std::uint32_t*(int width, int height, std::ptrdiff_t& stride)>;
  // Every decoded picture as the byte Decode gives it, written as 32-bit
  // pixels 0xFFRRGGBB into a frame that `target` makes, at most `frameLimit`
  // of them. Returns the count of frames made.
  static std::size_t Decode(const char* data, int length, const Argb32Target& target,
                            std::optional<int> frameLimit = std::nullopt);
};

namespace detail {

// The codec's rate values for a quality, each the int32 truncation of a
// single-precision product (saturated at the int32 range): the average rate
// trunc(float(q · 1024) · 10) and the four rates and sizes of the decoder
// buffer, trunc(q · k · 1024 · 10) for k = 6, 4.5, 3.75 and 4. The average
// sets the stack's mean size; frames coded on their own at one quantiser
// leave the codec no buffer to keep, so the other four bound nothing.
struct H264Rates {
  std::int32_t average;    // bits per second
  std::int32_t peak;       // k = 6, bits per second
  std::int32_t buffer;     // k = 4.5, bits
  std::int32_t initial;    // k = 3.75, bits
  std::int32_t tolerance;  // k = 4, bits per second
  friend bool operator==(const H264Rates&, const H264Rates&) = default;
};
H264Rates H264RatesFor(int quality);

// One image as the 4:2:0 frame the encoder takes, planes of (width + 1) / 2
// x 2 by (height + 1) / 2 x 2 luma samples with their row strides in bytes.
void ToI420(const Image<Color3<unsigned char>>& image, std::uint8_t* const planes[3], const int strides[3]);
void ToI420(const Image<Color4<float>>& image, std::uint8_t* const planes[3], const int strides[3]);
void ToI420(const H264::Argb32View& frame, std::uint8_t* const planes[3], const int strides[3]);

}  // namespace detail

}  // namespace LFE
