/*
 * Codes the images of a stack as JPEG or H.264 bytes in a blob, decodes them again, and converts
 * between QImage and the engine's own images. Encoders build all their bytes in memory before they
 * touch the blob. Decoded H.264 frames and converted images are written straight into ARGB32
 * images allocated here. A failed coding is reported as a plain std::exception, and no size is
 * checked against the stack's display size, which is left to the callers.
 */
#include "lfe/lfp/stack_image_traits.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "lfe/filters/codec_kernels.h"
#include "lfe/filters/h264.h"
#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/configuration.h"
#include "lfe/lfp/lfp_blob.h"

namespace LFEIO {

namespace {

using Rgb8Image = LFE::Image<LFE::Color3<unsigned char>>;

// Called only once the coding has succeeded, so a failed encoding leaves the blob unwritten.
void WriteWhole(LfpBlob& blob, const void* data, std::int64_t size) {
  blob.Open();
  blob.Write(data, size, 1);
  blob.Close();
}

// A new ARGB32 image whose pixels come from the engine's allocator: frames of
// a stack are many megabytes each, and its blocks fault in as 2 MB pages
// where the system has them. An empty size gives a null image, as QImage's
// own constructor does; std::bad_alloc when memory is short.
QImage NewArgb32Image(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  const std::int64_t bytesPerLine = LFE::AlignedAlloc::ByteCount(width, 4);
  void* block = LFE::AlignedAlloc::New(LFE::AlignedAlloc::ByteCount(height, static_cast<std::size_t>(bytesPerLine)));
  // The image takes over the block: Qt calls the cleanup function with it when the last QImage
  // sharing these pixels goes away.
  QImage image(
      static_cast<uchar*>(block), width, height, static_cast<qsizetype>(bytesPerLine), QImage::Format_ARGB32,
      [](void* pixels) { LFE::AlignedAlloc::Free(pixels); }, block);
  // A null image has not taken the block over and will not run the cleanup, so it is freed here.
  if (image.isNull()) {
    LFE::AlignedAlloc::Free(block);
    throw std::bad_alloc();
  }
  return image;
}

}  // namespace

void StackImageCoding::EncodeImage(std::shared_ptr<LfpBlob> blob, const QImage& image) const {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", quality)) throw std::exception();
  const QByteArray& bytes = buffer.data();
  WriteWhole(*blob, bytes.constData(), bytes.size());
}

QImage StackImageCoding::DecodeImage(const char* data, int length) const {
  QImage image;
  // No format is named, so Qt detects it from the data; bytes it cannot read throw here instead of
  // giving a null image.
  if (!image.loadFromData(reinterpret_cast<const uchar*>(data), length)) throw std::exception();
  return image;
}

void StackImageCoding::EncodeBlock(std::shared_ptr<LfpBlob> blob, const std::vector<QImage>& images) const {
  if (images.empty()) throw std::exception();
  // The encoder reads 32-bit pixels in place; other forms go through RGB
  // bytes first, so that every form is coded from the RGB888 conversion.
  std::vector<QImage> converted;
  converted.reserve(images.size());
  std::vector<LFE::H264::Argb32View> frames;
  frames.reserve(images.size());
  for (const QImage& image : images) {
    const QImage* pixels = &image;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) {
      converted.push_back(image.convertToFormat(QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32));
      pixels = &converted.back();
    }
    // The stride is counted in pixels, not bytes, hence the division by 4.
    frames.push_back({reinterpret_cast<const std::uint32_t*>(pixels->constBits()), pixels->width(),
                      pixels->height(), pixels->bytesPerLine() / 4});
  }
  // The video quality comes from the configuration; the quality member applies to JPEG only.
  const std::vector<char> stream =
      LFE::H264::Encode(frames, LFE::Configuration::GetDefaultConfiguration().StackVideoQuality);
  if (stream.empty()) throw std::exception();
  WriteWhole(*blob, stream.data(), static_cast<std::int64_t>(stream.size()));
}

std::vector<QImage> StackImageCoding::DecodeBlock(const char* data, int length,
                                                  std::optional<int> frameLimit) const {
  std::vector<QImage> images;
  // The decoder asks for a target for each frame and writes into it directly. Growing the vector
  // moves the QImage objects but not their pixels, so addresses given out for earlier frames stay
  // valid.
  LFE::H264::Decode(
      data, length,
      [&](int width, int height, std::ptrdiff_t& stride) {
        QImage& image = images.emplace_back(NewArgb32Image(width, height));
        stride = image.bytesPerLine() / 4;
        return reinterpret_cast<std::uint32_t*>(image.bits());
      },
      frameLimit);
  // Only a result without frames is refused; whether there are enough of them is for the caller to
  // check.
  if (images.empty()) throw std::exception();
  return images;
}

QImage ToQImage(const LFE::Image<LFE::Color4<float>>& image) {
  QImage out = NewArgb32Image(image.Width(), image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    LFE::detail::RgbaRowToArgb32(image.Row(y), reinterpret_cast<std::uint32_t*>(out.scanLine(y)), image.Width());
  }
  return out;
}

QImage ToQImage(const Rgb8Image& image) {
  QImage out = NewArgb32Image(image.Width(), image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    LFE::detail::Rgb8RowToArgb32(reinterpret_cast<const unsigned char*>(image.Row(y)),
                                 reinterpret_cast<std::uint32_t*>(out.scanLine(y)), image.Width());
  }
  return out;
}

// The 32-bit forms are converted row by row without an intermediate image; every other form goes
// through RGB888 first. Alpha is dropped either way, as the result has three channels.
std::unique_ptr<Rgb8Image> ToLfeImage(const QImage& image) {
  if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32) {
    auto out = std::make_unique<Rgb8Image>(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
      LFE::detail::Argb32RowToRgb8(reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)),
                                   reinterpret_cast<unsigned char*>(out->Row(y)), image.width());
    }
    return out;
  }
  const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
  auto out = std::make_unique<Rgb8Image>(rgb.width(), rgb.height());
  // QImage pads each row to a multiple of 4 bytes; the engine rows are packed.
  const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
  for (int y = 0; y < rgb.height(); ++y) std::memcpy(out->Row(y), rgb.constScanLine(y), rowBytes);
  return out;
}

}  // namespace LFEIO
