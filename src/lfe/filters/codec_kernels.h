#pragma once

// Row conversions of the JPEG and H.264 codecs, between the codecs' byte
// planes and engine pixels. Each has a baseline form and, where the
// processor has them and the foundation's kernel switch allows them
// (lfe/foundation/vector_kernels.h), wider vector forms with bit-identical
// results: the arithmetic is the same single-precision operations in the
// same order, with no fused multiply-add.

#include <cstdint>

#include "lfe/foundation/color.h"

namespace LFE::detail {

// A 3 x 3 colour matrix by rows: out_r = (m[3r] · c0 + m[3r + 1] · c1) +
// m[3r + 2] · c2, the order of ColorspaceTransformation::Apply.
struct CodecMatrix {
  float m[9];
};

// RGB bytes to (r, g, b, 1) times kInv255.
void Rgb8RowToRgba(const unsigned char* in, Color4<float>* out, int n);
// The first byte of every three times kInv255.
void Rgb8RowToGrey(const unsigned char* in, Color1<float>* out, int n);

// n pixels to YUV through `toYuv` (8-bit channels first times kInv255): every
// Y byte is trunc(clamp(Y, 0, 1) · 255); when u and v are not null, the
// pixels of even index also give U and V bytes as trunc(clamp(U + 0.5, 0, 1)
// · 255), at index / 2. NaN counts as 0.
void RgbRowToYuv420(const Color3<unsigned char>* in, int n, const CodecMatrix& toYuv, std::uint8_t* y,
                    std::uint8_t* u, std::uint8_t* v);
void RgbRowToYuv420(const Color4<float>* in, int n, const CodecMatrix& toYuv, std::uint8_t* y, std::uint8_t* u,
                    std::uint8_t* v);

// n pixels of Y, U, V bytes through `toRgb` from (Y · kInv255, U · kInv255 -
// 0.5, V · kInv255 - 0.5): as floats with alpha 1, or as bytes of v · 255
// limited to 0 .. 255 and rounded to nearest with halves to even. Chroma
// comes one sample a pixel or, with halfChroma, one for every two (u[x / 2]).
void YuvRowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                 const CodecMatrix& toRgb, Color4<float>* out);
void YuvRowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                 const CodecMatrix& toRgb, Color3<unsigned char>* out);

// n pixels as 32-bit words 0xAARRGGBB with alpha 255 (the displayed image
// form): from RGB bytes, or from float channels each as trunc(v · 255 + 0.5)
// clamped to 0 .. 255 while still a float (NaN gives 0; alpha is ignored).
void Rgb8RowToArgb32(const unsigned char* in, std::uint32_t* out, int n);
void RgbaRowToArgb32(const Color4<float>* in, std::uint32_t* out, int n);
// The bytes YuvRowToRgb gives, as words 0xFFRRGGBB.
void YuvRowToArgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                    const CodecMatrix& toRgb, std::uint32_t* out);
// The RGB bytes of n words 0xAARRGGBB, alpha dropped.
void Argb32RowToRgb8(const std::uint32_t* in, unsigned char* out, int n);

}  // namespace LFE::detail
