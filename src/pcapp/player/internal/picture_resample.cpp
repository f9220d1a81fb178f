#include "pcapp/player/internal/picture_resample.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Values (bytes of pixels) summed at a time.
constexpr int kStretch = 1024;

// Where an output column or row samples the source: the texel before the
// sample point and the share of the one after it, in 256ths.
struct Tap {
  int index;
  int after;
};

std::vector<Tap> Taps(int outputs, int texels, double scale, double offset) {
  std::vector<Tap> taps(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    const double u = (i + 0.5 - offset) / scale - 0.5;
    const double base = std::floor(u);
    // Beyond the edges the edge texel repeats.
    if (!(base >= 0)) {
      taps[static_cast<size_t>(i)] = {0, 0};
    } else if (base >= texels - 1) {
      taps[static_cast<size_t>(i)] = {texels - 1, 0};
    } else {
      taps[static_cast<size_t>(i)] = {static_cast<int>(base), static_cast<int>(std::lround((u - base) * 256))};
    }
  }
  return taps;
}

}  // namespace

void ResampleWeightedSum(const WeightedImage* images, int count, double scaleX, double offsetX, double scaleY,
                         double offsetY, QImage& out) {
  const int outWidth = out.width();
  const int outHeight = out.height();
  if (count <= 0 || outWidth <= 0 || outHeight <= 0) return;
  const int width = images[0].image->width();
  const int height = images[0].image->height();
  const std::vector<Tap> columns = Taps(outWidth, width, scaleX, offsetX);
  const std::vector<Tap> rows = Taps(outHeight, height, scaleY, offsetY);
  // Only the source columns some output column reads.
  const int first = columns.front().index;
  const int last = std::min(columns.back().index + 1, width - 1);
  const int values = (last - first + 1) * 4;

  // Each row's weights in 256ths: two taps per image, rounded as running
  // sums so that they add up to exactly 256 x the sum of the weights. The
  // 16-bit sums then hold at most 255 x 256.
  double total = 0;
  for (int k = 0; k < count; ++k) total += std::clamp(images[k].weight, 0.0f, 1.0f);
  const double scaleToBudget = total > 1 ? 1 / total : 1;
  std::vector<int> weights(static_cast<size_t>(count) * 2);
  std::vector<std::uint32_t> line(static_cast<size_t>(last - first + 1));
  std::vector<std::uint32_t> left(static_cast<size_t>(outWidth));
  std::vector<std::uint32_t> right(static_cast<size_t>(outWidth));
  // The shares of the left and right texel for every byte of an output row.
  std::vector<std::uint16_t> toLeft(static_cast<size_t>(outWidth) * 4);
  std::vector<std::uint16_t> toRight(static_cast<size_t>(outWidth) * 4);
  for (int i = 0; i < outWidth; ++i) {
    const auto after = static_cast<std::uint16_t>(columns[static_cast<size_t>(i)].after);
    std::fill_n(toRight.begin() + i * 4, 4, after);
    std::fill_n(toLeft.begin() + i * 4, 4, static_cast<std::uint16_t>(256 - after));
  }

  for (int j = 0; j < outHeight; ++j) {
    const Tap row = rows[static_cast<size_t>(j)];
    const int below = std::min(row.index + 1, height - 1);
    double running = 0;
    long previous = 0;
    for (int k = 0; k < count; ++k) {
      const double w = std::clamp(images[k].weight, 0.0f, 1.0f) * scaleToBudget;
      for (int t = 0; t < 2; ++t) {
        running += w * (t == 0 ? 256 - row.after : row.after);
        const long upTo = std::lround(running);
        weights[static_cast<size_t>(k) * 2 + t] = static_cast<int>(upTo - previous);
        previous = upTo;
      }
    }
    // Down first: every image's two rows into one line, a stretch at a time
    // so that the 16-bit sums stay in the first-level cache.
    auto* bytes = reinterpret_cast<uchar*>(line.data());
    for (int x0 = 0; x0 < values; x0 += kStretch) {
      const int n = std::min(kStretch, values - x0);
      std::uint16_t sum[kStretch] = {};
      for (int k = 0; k < count; ++k) {
        const auto q0 = static_cast<std::uint16_t>(weights[static_cast<size_t>(k) * 2]);
        const auto q1 = static_cast<std::uint16_t>(weights[static_cast<size_t>(k) * 2 + 1]);
        if (q0 == 0 && q1 == 0) continue;
        const uchar* a = images[k].image->constScanLine(row.index) + first * 4 + x0;
        const uchar* b = images[k].image->constScanLine(below) + first * 4 + x0;
        for (int x = 0; x < n; ++x) sum[x] = static_cast<std::uint16_t>(sum[x] + a[x] * q0 + b[x] * q1);
      }
      for (int x = 0; x < n; ++x) bytes[x0 + x] = static_cast<uchar>((sum[x] + 128) >> 8);
    }
    // Then across: the two texels of every output pixel side by side, then
    // one mix over the whole row.
    for (int i = 0; i < outWidth; ++i) {
      const Tap column = columns[static_cast<size_t>(i)];
      const std::uint32_t* at = line.data() + (column.index - first);
      left[static_cast<size_t>(i)] = at[0];
      right[static_cast<size_t>(i)] = at[column.after > 0 ? 1 : 0];
    }
    const auto* a = reinterpret_cast<const uchar*>(left.data());
    const auto* b = reinterpret_cast<const uchar*>(right.data());
    uchar* to = out.scanLine(j);
    // 16-bit sums (at most 255 x 256 + 128), so the loop runs on 16-bit lanes.
    for (int x = 0; x < outWidth * 4; ++x) {
      const auto v = static_cast<std::uint16_t>(a[x] * toLeft[x] + b[x] * toRight[x] + 128);
      to[x] = static_cast<uchar>(v >> 8);
    }
  }
}
