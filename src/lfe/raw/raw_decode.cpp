#include "lfe/raw/raw_decode.h"

#include <cstring>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/metadata.h"

namespace LFE {

namespace {

constexpr int kBandRows = 256;
// Multiplied, not divided: the light field's samples have always been
// code × float(1 / (2^bits - 1)).
constexpr float kInv4095 = 1.0f / 4095.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

// Bytes of one row, in 64 bits: widths come from picture files.
std::int64_t RowBytes(RawDecodeTask kind, int width) {
  return kind == RawDecode12BitPacked ? std::int64_t{width} * 3 / 2 : std::int64_t{width} * 2;
}

void Unpack12(const unsigned char* in, Color1<unsigned short>* out, int width) {
  for (int x = 0; x < width; x += 2, in += 3) {
    const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
    out[x].v = static_cast<unsigned short>((b0 << 8) | (b1 & 0xF0u) | (b0 >> 4));
    out[x + 1].v = static_cast<unsigned short>((b2 << 4) + (b1 & 0x0Fu) * 4097u);
  }
}

void Unpack12(const unsigned char* in, Color1<float>* out, int width) {
  for (int x = 0; x < width; x += 2, in += 3) {
    const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
    out[x].v = static_cast<float>((b0 << 4) | (b1 >> 4)) * kInv4095;
    out[x + 1].v = static_cast<float>(((b1 & 0x0Fu) << 8) | b2) * kInv4095;
  }
}

template <bool kBig>
unsigned Sample16(const unsigned char* in) {
  return kBig ? (unsigned{in[0]} << 8) | in[1] : in[0] | (unsigned{in[1]} << 8);
}

template <bool kBig>
void Unpack16(const unsigned char* in, Color1<unsigned short>* out, int width) {
  for (int x = 0; x < width; ++x) out[x].v = static_cast<unsigned short>(Sample16<kBig>(in + 2 * x));
}

template <bool kBig>
void Unpack16(const unsigned char* in, Color1<float>* out, int width) {
  for (int x = 0; x < width; ++x) out[x].v = static_cast<float>(Sample16<kBig>(in + 2 * x)) * kInv65535;
}

// The kind a buffer of `length` bytes can be unpacked with, or 0025.
RawDecodeTask ChooseKind(const RawBufferLayout& layout, SizeI size, std::int64_t length) {
  if (size.width <= 0 || size.height <= 0 || layout.PixelShift() != 0) Throw(Msg::kInvalidFileFormat0025);
  // At most (2^31 - 1)^2 pixels: two bytes each stay inside 63 bits, and
  // with an even width the 12-bit count is pixels / 2 × 3.
  const std::int64_t pixels = std::int64_t{size.width} * size.height;
  if (layout.RawBpp() == 12 && !layout.LittleEndian() && size.width % 2 == 0 && length >= pixels / 2 * 3) {
    return RawDecode12BitPacked;
  }
  if (layout.RawBpp() == 16 && length >= pixels * 2) {
    return layout.LittleEndian() ? RawDecode16BitLittle : RawDecode16BitBig;
  }
  Throw(Msg::kInvalidFileFormat0025);
}

}  // namespace

template <class T>
DecodeRawSubset<T>::DecodeRawSubset(const unsigned char* buffer, std::int64_t length, Image<T>& image, int firstRow,
                                    int endRow, RawDecodeTask kind)
    : firstRow(firstRow), endRow(endRow), buffer(buffer), length(length), image(image), kind(kind) {}

template <class T>
void DecodeRawSubset<T>::Unpack(const IThreadStatus& status) {
  const int width = image.Width();
  const bool knownKind = kind == RawDecode12BitPacked || kind == RawDecode16BitLittle || kind == RawDecode16BitBig;
  if (!knownKind || width < 0 || firstRow < 0 || endRow < firstRow || endRow > image.Height() ||
      (kind == RawDecode12BitPacked && width % 2 != 0)) {
    Throw(Msg::kInvalidFileFormat0025);
  }
  const std::int64_t rowBytes = RowBytes(kind, width);
  if (endRow > firstRow && endRow * rowBytes > length) Throw(Msg::kInvalidFileFormat0025);
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const unsigned char* in = buffer + y * rowBytes;
    T* out = image.Row(y);
    switch (kind) {
      case RawDecode12BitPacked:
        Unpack12(in, out, width);
        break;
      case RawDecode16BitLittle:
        Unpack16<false>(in, out, width);
        break;
      case RawDecode16BitBig:
        Unpack16<true>(in, out, width);
        break;
    }
  }
}

template <class T>
std::pair<std::unique_ptr<Image<T>>, std::unique_ptr<Metadata>> DecodeRaw(const unsigned char* buffer,
                                                                         std::int64_t length, Metadata& metadata,
                                                                         ThreadPool* pool,
                                                                         const IThreadStatus& status) {
  const SizeI size = metadata.GetCameraModel().Sensor().ImageSize();
  const RawBufferLayout layout = metadata.GetRawBufferLayout();
  std::unique_ptr<Metadata> copy = metadata.NewRaw16bpp();
  // Every size test in 64 bits and before the image exists: sizes from a
  // crafted picture must neither wrap nor allocate.
  const RawDecodeTask kind = ChooseKind(layout, size, length);
  auto image = std::make_unique<Image<T>>(size);
  RunInBands(pool, status, size.height, kBandRows, [&](int begin, int end, const IThreadStatus& bandStatus) {
    DecodeRawSubset<T>(buffer, length, *image, begin, end, kind).Unpack(bandStatus);
  });
  return {std::move(image), std::move(copy)};
}

template class DecodeRawSubset<Color1<unsigned short>>;
template class DecodeRawSubset<Color1<float>>;
template std::pair<std::unique_ptr<Image<Color1<unsigned short>>>, std::unique_ptr<Metadata>>
DecodeRaw<Color1<unsigned short>>(const unsigned char*, std::int64_t, Metadata&, ThreadPool*, const IThreadStatus&);
template std::pair<std::unique_ptr<Image<Color1<float>>>, std::unique_ptr<Metadata>> DecodeRaw<Color1<float>>(
    const unsigned char*, std::int64_t, Metadata&, ThreadPool*, const IThreadStatus&);

}  // namespace LFE
