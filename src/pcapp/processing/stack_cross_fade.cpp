/*
 * Finds the stored images around a lambda and blends them in 8-bit integer arithmetic.
 * CrossFadeRefocusStack calls ComposeRefocusStack, which sorts the images, picks the pair, turns
 * the weight into an alpha and composes a canvas of the display size; scaling comes last. A single
 * image is expressed as a pair of equal indices with weight 1, so composition needs no separate
 * case for it. The cache keys stored with a canvas let a caller recognise a repeated request
 * through IsBlendOf.
 */
#include "pcapp/processing/stack_cross_fade.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "pcapp/processing/internal/task_support.h"

namespace {

// x / 255 rounded, exact for every product of two bytes.
inline std::uint32_t DivideBy255(std::uint32_t x) {
  // Adding 128 rounds to nearest: 127 gives 0, 128 gives 1, and 255 x 255 gives 255.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// A 32-bit pixel as premultiplied bytes (blue, green, red, alpha).
struct Premultiplied {
  std::uint32_t c[4];
};

inline Premultiplied ToPremultiplied(QRgb pixel, bool premultiplied) {
  const std::uint32_t a = qAlpha(pixel);
  Premultiplied p{{std::uint32_t(qBlue(pixel)), std::uint32_t(qGreen(pixel)), std::uint32_t(qRed(pixel)), a}};
  // Opaque pixels need no scaling. Otherwise a red of 200 at alpha 128 becomes 100.
  if (!premultiplied && a != 255) {
    for (int k = 0; k < 3; ++k) p.c[k] = DivideBy255(p.c[k] * a);
  }
  return p;
}

}  // namespace

StackImages SortedStackImages(const LFEIO::QRefocusStack& stack) {
  // QImage shares its pixels, so this copies no image data and the cache keys stay those of the
  // stack's images.
  StackImages sorted = stack.images;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return TaskSupport::LambdaBefore(a.first, b.first); });
  return sorted;
}

StackBlend ChooseStackBlend(const StackImages& sorted, float lambda) {
  const std::size_t count = sorted.size();
  std::size_t i = 0;
  while (i < count && sorted[i].first < lambda) ++i;
  // An empty list would wrap count - 1 around; ComposeRefocusStack rejects it beforehand.
  if (i == count) return {count - 1, count - 1, 1.0f};
  if (i == 0 || lambda == sorted[i].first) return {i, i, 1.0f};
  // Here lambda lies strictly above the left neighbour and does not equal the right one, so finite
  // neighbours never give a zero divisor, even among duplicates. Lambda 0.5 between -1 and 2 gives
  // 1.5 / 3 = 0.5.
  float d = (lambda - sorted[i - 1].first) / (sorted[i].first - sorted[i - 1].first);
  // Only values at the edge of float (or a NaN neighbour, sorted last) leave
  // (0, 1); the weight becomes an alpha byte.
  if (!(d > 0.0f)) d = 0.0f;
  if (d > 1.0f) d = 1.0f;
  return {i - 1, i, d};
}

int FirstImageAlpha(float secondWeight) {
  if (!(secondWeight > 0.0f)) return 255;
  if (secondWeight >= 1.0f) return 0;
  // Truncated: a weight of 0.25 leaves 191.25, hence 191.
  return static_cast<int>((1.0f - secondWeight) * 255.0f);
}

// Done in one pass: the painter's three passes read and write the whole
// result three times, and this runs at every frame of a refocus animation.
QImage ComposeStackBlend(const QImage& firstImage, const QImage& secondImage, int width, int height, int alpha) {
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  if (result.isNull()) return result;
  const auto readable = [](const QImage& image) {
    const QImage::Format f = image.format();
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  const QImage first = readable(firstImage);
  const QImage second = readable(secondImage);
  // RGB32 counts as premultiplied because its alpha byte is 255.
  const bool firstPremultiplied = first.format() != QImage::Format_ARGB32;
  const bool secondPremultiplied = second.format() != QImage::Format_ARGB32;
  // Clamped because 255 - a below is unsigned and would wrap.
  const std::uint32_t a = std::uint32_t(std::clamp(alpha, 0, 255));
  const int firstWidth = std::min(width, first.width());
  const int secondWidth = std::min(width, second.width());
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    const QRgb* f = y < first.height() ? reinterpret_cast<const QRgb*>(first.constScanLine(y)) : nullptr;
    const QRgb* s = y < second.height() ? reinterpret_cast<const QRgb*>(second.constScanLine(y)) : nullptr;
    const int fw = f ? firstWidth : 0;
    const int sw = s ? secondWidth : 0;
    int x = 0;
    const int both = std::min(fw, sw);
    std::uint32_t opaque = 0xff000000u;
    // The top byte stays 0xff only if every pixel of both rows is opaque; one translucent pixel
    // sends the whole row to the general loop.
    for (int i = 0; i < both; ++i) opaque &= f[i] & s[i];
    if (opaque == 0xff000000u) {
      // Both opaque over the row, nearly always: a plain cross-fade, two
      // channels at a time in 16-bit lanes (each sum stays below 65536).
      const std::uint32_t b = 255 - a;
      for (; x < both; ++x) {
        const std::uint32_t p = f[x], q = s[x];
        // Each lane reaches at most 255 x 255 + 128 = 65153, so blue never carries into red. At a
        // = 191, reds 240 and 20 sum to 47120, which becomes 185.
        std::uint32_t rb = (p & 0xff00ffu) * a + (q & 0xff00ffu) * b + 0x800080u;
        std::uint32_t g = ((p >> 8) & 0xffu) * a + ((q >> 8) & 0xffu) * b + 0x80u;
        rb = ((rb + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
        g = ((g + (g >> 8)) >> 8) & 0xffu;
        out[x] = 0xff000000u | rb | (g << 8);
      }
    }
    // Continues where the fast loop stopped, or does the whole row if it was skipped.
    for (; x < width; ++x) {
      Premultiplied d{{0, 0, 0, a}};
      if (x < fw) {
        const Premultiplied p = ToPremultiplied(f[x], firstPremultiplied);
        for (int k = 0; k < 4; ++k) d.c[k] = DivideBy255(p.c[k] * a);
      }
      if (x < sw) {
        const Premultiplied q = ToPremultiplied(s[x], secondPremultiplied);
        // The second image gets only the alpha left over. Beyond the first image's edge the black
        // fill still holds a, so the second is darkened there.
        const std::uint32_t rest = 255 - d.c[3];
        for (int k = 0; k < 4; ++k) d.c[k] += DivideBy255(q.c[k] * rest);
      }
      out[x] = qRgba(int(d.c[2]), int(d.c[1]), int(d.c[0]), int(d.c[3]));
    }
  }
  return result;
}

bool ComposedStackBlend::IsBlendOf(const QImage& first, const QImage& second, int width, int height,
                                   int blendAlpha) const {
  // A default-constructed blend has a null image and so matches nothing.
  return !image.isNull() && image.width() == width && image.height() == height && alpha == blendAlpha &&
         firstKey == first.cacheKey() && secondKey == second.cacheKey();
}

ComposedStackBlend ComposeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda) {
  if (stack.images.empty()) throw std::invalid_argument("The refocus stack holds no image");
  const StackImages sorted = SortedStackImages(stack);
  const StackBlend blend = ChooseStackBlend(sorted, lambda);
  const QImage& first = sorted[blend.first].second;
  const QImage& second = sorted[blend.second].second;
  ComposedStackBlend composed;
  composed.alpha = FirstImageAlpha(blend.weight);
  composed.image = ComposeStackBlend(first, second, stack.displayWidth, stack.displayHeight, composed.alpha);
  if (composed.image.isNull()) throw std::runtime_error("Cannot make the refocus stack's canvas");
  composed.firstKey = first.cacheKey();
  composed.secondKey = second.cacheKey();
  return composed;
}

QImage CrossFadeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda, int width, int height,
                             ComposedStackBlend* composed) {
  ComposedStackBlend canvas = ComposeRefocusStack(stack, lambda);
  QImage scaled = canvas.image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Moved only after scaling has read the canvas; if composing raises, the caller's object stays
  // untouched.
  if (composed) *composed = std::move(canvas);
  return scaled;
}
