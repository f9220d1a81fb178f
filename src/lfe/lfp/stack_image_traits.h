#pragma once

// How a stored stack's images become blob bytes and back: one JPEG file per
// image, or all images of a stack as one H.264 stream (a "block"). The traits
// never resample: an image is stored and returned at the size it is given.
// The conversions between the engine's images and QImage serve the traits
// and the application. Nothing here holds shared state: any number of threads
// may code different images into different blobs at once.

#include <memory>
#include <optional>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

class QImage;

namespace LFEIO {

class LfpBlob;

// The coding shared by both stacks' traits. Every failure of the coding
// itself is a plain std::exception without a message; the codecs' and the
// blob's own exceptions pass through. A failed encode leaves the blob
// untouched.
class StackImageCoding {
 public:
  // JPEG quality of EncodeImage: 0 to 100, or -1 for the writer's default.
  explicit StackImageCoding(int quality = -1) : quality(quality) {}

  // The image as one JPEG file written into the blob with one write.
  void EncodeImage(std::shared_ptr<LfpBlob> blob, const QImage& image) const;
  // The image of the bytes, whatever image format they hold.
  QImage DecodeImage(const char* data, int length) const;
  // All images, in list order, as one H.264 stream at the default
  // configuration's stack video quality (not `quality`). An empty list fails
  // before the encoder is called; images sized unlike the first raise the
  // encoder's LightfieldException.
  void EncodeBlock(std::shared_ptr<LfpBlob> blob, const std::vector<QImage>& images) const;
  // The stream's frames in stream order, at most `frameLimit` of them; a
  // stream without a decodable frame fails. Odd sides decode one pixel
  // larger (the encoder pads them to even).
  std::vector<QImage> DecodeBlock(const char* data, int length, std::optional<int> frameLimit = std::nullopt) const;

  int quality;
};

template <class ImageType>
struct RefocusStackImageTraits;
template <class ImageType>
struct EdofParallaxStackImageTraits;

template <>
struct RefocusStackImageTraits<QImage> : StackImageCoding {
  using StackImageCoding::StackImageCoding;
};
template <>
struct EdofParallaxStackImageTraits<QImage> : StackImageCoding {
  using StackImageCoding::StackImageCoding;
};

// An ARGB32 image of the same size; each of R, G and B is v x 255 + 0.5
// truncated and clamped to 0 .. 255 (NaN gives 0); alpha is always 255. Rows
// are read at the source's stride.
QImage ToQImage(const LFE::Image<LFE::Color4<float>>& image);
// An ARGB32 image of the same size and colours, alpha 255.
QImage ToQImage(const LFE::Image<LFE::Color3<unsigned char>>& image);
// The image's RGB bytes (alpha dropped) in a new, tightly packed engine
// image of the same size.
std::unique_ptr<LFE::Image<LFE::Color3<unsigned char>>> ToLfeImage(const QImage& image);

}  // namespace LFEIO
