#include "lfe/lfp/stack_image_traits.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <exception>

#include "lfe/filters/h264.h"
#include "lfe/foundation/configuration.h"
#include "lfe/lfp/lfp_blob.h"

namespace LFEIO {

namespace {

using Rgb8Image = LFE::Image<LFE::Color3<unsigned char>>;

void WriteWhole(LfpBlob& blob, const void* data, std::int64_t size) {
  blob.Open();
  blob.Write(data, size, 1);
  blob.Close();
}

// One channel as v x 255 + 0.5 truncated, clamped while still a float: both
// comparisons are false for NaN, which so becomes 0, and no float outside
// the int range is ever converted.
inline unsigned Channel8(float v) {
  float t = v * 255.0f + 0.5f;
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return static_cast<unsigned>(static_cast<int>(t));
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
  if (!image.loadFromData(reinterpret_cast<const uchar*>(data), length)) throw std::exception();
  return image;
}

void StackImageCoding::EncodeBlock(std::shared_ptr<LfpBlob> blob, const std::vector<QImage>& images) const {
  if (images.empty()) throw std::exception();
  std::vector<std::shared_ptr<Rgb8Image>> frames;
  frames.reserve(images.size());
  for (const QImage& image : images) frames.push_back(ToLfeImage(image));
  const std::vector<char> stream =
      LFE::H264::Encode(frames, LFE::Configuration::GetDefaultConfiguration().StackVideoQuality);
  if (stream.empty()) throw std::exception();
  WriteWhole(*blob, stream.data(), static_cast<std::int64_t>(stream.size()));
}

std::vector<QImage> StackImageCoding::DecodeBlock(const char* data, int length,
                                                  std::optional<int> frameLimit) const {
  std::vector<std::shared_ptr<Rgb8Image>> frames;
  LFE::H264::Decode(data, length, frames, frameLimit);
  if (frames.empty()) throw std::exception();
  std::vector<QImage> images(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) images[i] = ToQImage(*frames[i]);
  return images;
}

QImage ToQImage(const LFE::Image<LFE::Color4<float>>& image) {
  QImage out(image.Width(), image.Height(), QImage::Format_ARGB32);
  const int width = image.Width();
  for (int y = 0; y < image.Height(); ++y) {
    const LFE::Color4<float>* source = image.Row(y);
    auto* target = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const LFE::Color4<float>& p = source[x];
      target[x] = 0xFF000000u | Channel8(p.c[0]) << 16 | Channel8(p.c[1]) << 8 | Channel8(p.c[2]);
    }
  }
  return out;
}

QImage ToQImage(const Rgb8Image& image) {
  QImage out(image.Width(), image.Height(), QImage::Format_ARGB32);
  const int width = image.Width();
  for (int y = 0; y < image.Height(); ++y) {
    const LFE::Color3<unsigned char>* source = image.Row(y);
    auto* target = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const LFE::Color3<unsigned char>& p = source[x];
      target[x] = 0xFF000000u | unsigned{p.c[0]} << 16 | unsigned{p.c[1]} << 8 | unsigned{p.c[2]};
    }
  }
  return out;
}

std::unique_ptr<Rgb8Image> ToLfeImage(const QImage& image) {
  const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
  auto out = std::make_unique<Rgb8Image>(rgb.width(), rgb.height());
  // QImage pads each row to a multiple of 4 bytes; the engine rows are packed.
  const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
  for (int y = 0; y < rgb.height(); ++y) std::memcpy(out->Row(y), rgb.constScanLine(y), rowBytes);
  return out;
}

}  // namespace LFEIO
