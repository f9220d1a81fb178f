#include "lfe/raw/raw_decode.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LFE_RAW_X86 1
#endif

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/metadata.h"

namespace LFE {

namespace {

constexpr int kDecodeBandRows = 256;
// Multiplied, not divided: the light field's samples have always been
// code × float(1 / (2^bits - 1)).
constexpr float kInv4095 = 1.0f / 4095.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

// Bytes of one row, in 64 bits: widths come from picture files.
std::int64_t RowBytes(RawDecodeTask kind, int width) {
  return kind == RawDecode12BitPacked ? std::int64_t{width} * 3 / 2 : std::int64_t{width} * 2;
}

// The scalar forms, for processors without AVX2 and for the end of each
// row: they start at sample x (even for 12 bits) of a row beginning at `row`.
void Unpack12Tail(const unsigned char* row, Color1<unsigned short>* out, int x, int width) {
  for (const unsigned char* in = row + std::int64_t{x} / 2 * 3; x < width; x += 2, in += 3) {
    const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
    out[x].v = static_cast<unsigned short>((b0 << 8) | (b1 & 0xF0u) | (b0 >> 4));
    out[x + 1].v = static_cast<unsigned short>((b2 << 4) + (b1 & 0x0Fu) * 4097u);
  }
}

void Unpack12Tail(const unsigned char* row, Color1<float>* out, int x, int width) {
  for (const unsigned char* in = row + std::int64_t{x} / 2 * 3; x < width; x += 2, in += 3) {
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
void Unpack16Tail(const unsigned char* row, Color1<unsigned short>* out, int x, int width) {
  for (; x < width; ++x) out[x].v = static_cast<unsigned short>(Sample16<kBig>(row + 2 * std::int64_t{x}));
}

template <bool kBig>
void Unpack16Tail(const unsigned char* row, Color1<float>* out, int x, int width) {
  for (; x < width; ++x) out[x].v = static_cast<float>(Sample16<kBig>(row + 2 * std::int64_t{x})) * kInv65535;
}

#if LFE_RAW_X86
// Sixteen 12-bit samples from 24 bytes. Each 128-bit lane takes 12 bytes
// (four triples b0 b1 b2) and spreads them into eight little-endian words:
// (b0 << 8) | b1, whose top 12 bits are the first sample of the triple, and
// (b1 << 8) | b2, whose low 12 bits are the second. The lanes are loaded 16
// bytes wide, so the caller keeps 28 bytes readable from `in`.
__attribute__((target("avx2"))) inline __m256i TripleWords(const unsigned char* in) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  return _mm256_shuffle_epi8(bytes, spread);
}

// The sixteen samples as 16-bit words in order.
__attribute__((target("avx2"))) inline __m256i Samples12(const unsigned char* in) {
  const __m256i w = TripleWords(in);
  const __m256i firsts = _mm256_srli_epi16(w, 4);
  const __m256i seconds = _mm256_and_si256(w, _mm256_set1_epi16(0x0FFF));
  return _mm256_blend_epi16(firsts, seconds, 0xAA);
}

__attribute__((target("avx2"))) int Unpack12Avx2(const unsigned char* row, Color1<unsigned short>* out, int width) {
  const std::int64_t rowBytes = std::int64_t{width} * 3 / 2;
  int x = 0;
  for (; x + 16 <= width && std::int64_t{x} / 2 * 3 + 28 <= rowBytes; x += 16) {
    const __m256i p = Samples12(row + x / 2 * 3);
    // Bit replication to 16 bits: (p << 4) | (p >> 8).
    const __m256i v = _mm256_or_si256(_mm256_slli_epi16(p, 4), _mm256_srli_epi16(p, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
  }
  return x;
}

__attribute__((target("avx2"))) inline void StoreAsFloats(__m256i words, float scale, float* out) {
  const __m256 k = _mm256_set1_ps(scale);
  const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(words));
  const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1));
  _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), k));
  _mm256_storeu_ps(out + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), k));
}

__attribute__((target("avx2"))) int Unpack12Avx2(const unsigned char* row, Color1<float>* out, int width) {
  const std::int64_t rowBytes = std::int64_t{width} * 3 / 2;
  int x = 0;
  for (; x + 16 <= width && std::int64_t{x} / 2 * 3 + 28 <= rowBytes; x += 16) {
    StoreAsFloats(Samples12(row + x / 2 * 3), kInv4095, &out[x].v);
  }
  return x;
}

template <bool kBig>
__attribute__((target("avx2"))) inline __m256i Samples16(const unsigned char* in) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  return kBig ? _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)) : v;
}

template <bool kBig>
__attribute__((target("avx2"))) int Unpack16Avx2(const unsigned char* row, Color1<unsigned short>* out, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), Samples16<kBig>(row + 2 * x));
  }
  return x;
}

template <bool kBig>
__attribute__((target("avx2"))) int Unpack16Avx2(const unsigned char* row, Color1<float>* out, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) StoreAsFloats(Samples16<kBig>(row + 2 * x), kInv65535, &out[x].v);
  return x;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// One row: the vector loop where the processor has it, then the scalar tail.
template <class T>
void Unpack12(const unsigned char* row, T* out, int width) {
  int x = 0;
#if LFE_RAW_X86
  if (HasAvx2()) x = Unpack12Avx2(row, out, width);
#endif
  Unpack12Tail(row, out, x, width);
}

template <bool kBig, class T>
void Unpack16(const unsigned char* row, T* out, int width) {
  int x = 0;
#if LFE_RAW_X86
  if (HasAvx2()) x = Unpack16Avx2<kBig>(row, out, width);
#endif
  Unpack16Tail<kBig>(row, out, x, width);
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

RawDecodeChoice ChooseRawDecode(Metadata& metadata, std::int64_t length) {
  const SizeI size = metadata.GetCameraModel().Sensor().ImageSize();
  const RawDecodeTask kind = ChooseKind(metadata.GetRawBufferLayout(), size, length);
  return {size, kind, RowBytes(kind, size.width)};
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
  RunInBands(pool, status, size.height, kDecodeBandRows, [&](int begin, int end, const IThreadStatus& bandStatus) {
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
