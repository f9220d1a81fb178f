#pragma once

// Mosaics of known colour images for the demosaicing tests.

#include <cmath>
#include <cstring>
#include <functional>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/matrix.h"
#include "lfe/foundation/raw_info.h"

namespace LFE::RawTest {

// A raw description with identity colours and the RGGB tile moved so that
// sensor pixel (0, 0) is red (phase 0), the green of red rows (1), the green
// of blue rows (2) or blue (3).
inline RawInfo PhaseRawInfo(int phase) {
  Matrix<float, 3, 3> identity;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) identity(i, j) = i == j ? 1.0f : 0.0f;
  }
  return RawInfo(WhiteBalance::Identity(), ColorMosaic(ColorMosaicPattern::RGGB(), phase & 1, phase >> 1),
                 ColorspaceTransformation(identity), RawBufferLayout(16, true, 0), 1.0f, 0.0f, 0.0f);
}

using Scene = std::function<Color4<float>(int x, int y)>;

inline Image<Color4<float>> Render(const Scene& scene, int width, int height) {
  Image<Color4<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y) = scene(x, y);
  }
  return image;
}

// Each pixel keeps the channel of its mosaic colour.
inline Image<Color1<float>> Mosaic(const Image<Color4<float>>& rgb, const ColorMosaic& mosaic) {
  Image<Color1<float>> raw(rgb.Width(), rgb.Height());
  for (int y = 0; y < rgb.Height(); ++y) {
    for (int x = 0; x < rgb.Width(); ++x) raw(x, y).v = rgb(x, y)[mosaic.ColorChannel(x, y)];
  }
  return raw;
}

// Peak signal-to-noise ratio of the red, green and blue channels over the
// pixels at least `inset` from every edge, for a peak of 1.
inline double Psnr(const Image<Color4<float>>& a, const Image<Color4<float>>& b, int inset) {
  double sum = 0.0;
  long count = 0;
  for (int y = inset; y < a.Height() - inset; ++y) {
    for (int x = inset; x < a.Width() - inset; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a(x, y)[c]) - static_cast<double>(b(x, y)[c]);
        sum += d * d;
        ++count;
      }
    }
  }
  return 10.0 * std::log10(count / sum);
}

template <class T>
bool SamePixels(const Image<T>& a, const Image<T>& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// Whether every row of `a` has the same bytes in `b`, which is at least as
// large (sizes are not compared).
template <class T>
bool SameRows(const Image<T>& a, const Image<T>& b) {
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// Whether two pixels have the same bits (NaNs of one pattern are equal).
inline bool SameBits(const Color4<float>& a, const Color4<float>& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace LFE::RawTest
