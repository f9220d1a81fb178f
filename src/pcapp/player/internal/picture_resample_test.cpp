// The one-pass picture kernel: its wide loops against its portable ones.

#include "pcapp/player/internal/picture_resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lfe/foundation/vector_kernels.h"

namespace {

// Every byte different from its neighbours, alpha 255.
QImage Noise(int width, int height, std::uint32_t seed) {
  QImage image(width, height, QImage::Format_RGB32);
  // Unsigned arithmetic wraps, so a seed gives the same pixels on every run. The state carries
  // over from row to row, so rows do not repeat each other.
  std::uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The alpha is forced only in the stored pixel; the generator keeps its full state. The
      // kernel requires opaque input.
      row[x] = state | 0xff000000u;
    }
  }
  return image;
}

// Limits the kernels for one scope. The destructor sets None rather than the earlier limit, so an
// inner scope would lift the limit of an outer one.
struct KernelLimitScope {
  explicit KernelLimitScope(LFE::detail::KernelLimit limit) { LFE::detail::LimitKernels(limit); }
  ~KernelLimitScope() { LFE::detail::LimitKernels(LFE::detail::KernelLimit::None); }
};

QImage Resample(const std::vector<WeightedImage>& sum, QSize out, double scaleX, double offsetX, double scaleY,
                double offsetY, LFE::detail::KernelLimit limit) {
  const KernelLimitScope scope(limit);
  QImage frame(out, QImage::Format_ARGB32_Premultiplied);
  // Starts with alpha 0 everywhere, so a pixel the kernel fails to write shows up in the opacity
  // check.
  frame.fill(0);
  ResampleWeightedSum(sum.data(), static_cast<int>(sum.size()), scaleX, offsetX, scaleY, offsetY, frame);
  return frame;
}

}  // namespace

// Enlarged pictures read each group of output pixels from a few neighbours,
// reduced ones gather them; both, the edges repeated beyond the picture and
// rows and lines that are not whole vector widths, give the portable loops'
// bytes.
TEST(PictureResampleTest, TheWideLoopsGiveThePortableLoopsBytes) {
  struct Case {
    const char* name;
    QSize image, out;
    double scaleX, offsetX, scaleY, offsetY;
    std::vector<float> weights;
  };
  // In "beyond the edges", output column 0 samples x = (0.5 - 20) / 1.3 = -15 and column 96 about
  // 58.8, both outside the 40 texels. In "weights over one" the weights add up to 2.7, so a
  // channel of 200 in every image sums to 540, past what a byte holds.
  const Case cases[] = {
      {"zoomed twice, panned", {540, 300}, {1080, 600}, 2, -400, 2, -90, {1, 0.4f}},
      {"the overscan at scale 1", {203, 61}, {200, 60}, 1.05, -3.2, 1.05, -1.7, {0.5f, 0.25f, 0.25f}},
      {"odd widths, one image", {37, 23}, {61, 45}, 1.7, -5.5, 1.9, -2.25, {1}},
      {"a fine zoom", {64, 40}, {250, 90}, 3.7, -10.3, 2.2, 0.6, {0.7f, 0.2f, 0.1f, 0.05f, 0.3f}},
      {"reduced", {301, 97}, {149, 50}, 0.49, 0.2, 0.51, -0.4, {0.6f, 0.4f}},
      {"beyond the edges", {40, 30}, {97, 71}, 1.3, 20, 1.2, 15, {1, 0.5f}},
      {"exactly one to one", {90, 20}, {80, 20}, 1, -3, 1, 0, {1, 0.5f}},
      {"weights over one", {48, 16}, {77, 33}, 1.5, -2, 1.5, -1, {1, 0.9f, 0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QImage> images;
    for (size_t k = 0; k < c.weights.size(); ++k) images.push_back(Noise(c.image.width(), c.image.height(), k + 1));
    std::vector<WeightedImage> sum;
    // Pointers are taken only once every image is in place: a push_back that reallocates would
    // leave earlier ones dangling.
    for (size_t k = 0; k < c.weights.size(); ++k) sum.push_back({&images[k], c.weights[k]});
    const QImage portable =
        Resample(sum, c.out, c.scaleX, c.offsetX, c.scaleY, c.offsetY, LFE::detail::KernelLimit::Baseline);
    // Without AVX2 both calls run the portable loops, and only the opacity check can still fail.
    const QImage best = Resample(sum, c.out, c.scaleX, c.offsetX, c.scaleY, c.offsetY, LFE::detail::KernelLimit::None);
    int wrong = 0;
    for (int y = 0; y < c.out.height(); ++y) {
      const auto* a = reinterpret_cast<const std::uint32_t*>(portable.constScanLine(y));
      const auto* b = reinterpret_cast<const std::uint32_t*>(best.constScanLine(y));
      for (int x = 0; x < c.out.width(); ++x) {
        // The count rises for every differing pixel, but only the first five problems are printed.
        if (a[x] != b[x] && ++wrong <= 5) {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << b[x] << ", portable " << a[x];
        }
        // Checking the portable alpha is enough, since a different alpha in the other image
        // already fails the comparison.
        if (a[x] >> 24 != 0xffu && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << " not opaque";
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
