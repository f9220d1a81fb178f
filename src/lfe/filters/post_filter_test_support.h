#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "lfe/filters/codec_test_support.h"  // SamePixels
#include "lfe/filters/post_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE::test {

// An 8-bit RGB image with a different value in nearly every channel, on rows
// a few pixels longer than the image so that strides are honoured.
inline std::shared_ptr<PostFilterImage> RandomRgb(int width, int height, unsigned seed) {
  auto image = std::make_shared<PostFilterImage>(width, height, width + 3);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width + 3; ++x) {
      Color3<unsigned char>& p = image->Row(y)[x];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(value(rng));
    }
  }
  return image;
}

inline std::shared_ptr<PostFilterImage> FlatRgb(int width, int height, Color3<unsigned char> colour) {
  auto image = std::make_shared<PostFilterImage>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) (*image)(x, y) = colour;
  }
  return image;
}

inline Image<Color1<float>> FlatDepth(int width, int height, float lambda) {
  Image<Color1<float>> depth(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) depth(x, y).v = lambda;
  }
  return depth;
}

// Deep copies of every image, so a stack can be filtered twice from the same
// start.
inline PostFilterImages CloneStack(const PostFilterImages& images) {
  PostFilterImages copies;
  for (const auto& image : images) copies.emplace_back(image->Clone());
  return copies;
}

// A picture for the creative filters: a textured near plane on the left at
// lambda `nearLambda`, a textured far plane on the right 10 lambda away,
// and the depth map at a quarter of the image's resolution. The refocus
// stack holds one image per plane's lambda (the near one first), both of
// the same scene; Near and Far are the columns well inside each plane, out
// of reach of the depth map's smoothing.
struct TwoPlaneScene {
  static constexpr int kWidth = 192;
  static constexpr int kHeight = 64;
  static constexpr float kNearLambda = 0.0f;
  static constexpr float kFarLambda = 10.0f;
  static constexpr int kNearEnd = 36;    // columns [0, kNearEnd) are near
  static constexpr int kFarBegin = 156;  // columns [kFarBegin, kWidth) are far

  Image<Color1<float>> depth{kWidth / 4, kHeight / 4};
  PostFilterImage image{kWidth, kHeight};
  std::vector<float> lambdas{kNearLambda, kFarLambda};
  std::vector<NormPoint2F> positions{NormPoint2F(0.0f, 0.0f), NormPoint2F(0.3f, -0.2f)};

  TwoPlaneScene() {
    for (int y = 0; y < depth.Height(); ++y) {
      for (int x = 0; x < depth.Width(); ++x) depth(x, y) = x < depth.Width() / 2 ? kNearLambda : kFarLambda;
    }
    // Coloured noise over a slow gradient, so that chroma, edges and
    // lightness all have something to act on.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-60, 60);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int base = 60 + (x * 120) / kWidth;
        image(x, y) =
            Color3<unsigned char>(Byte(base + 40 + noise(rng)), Byte(base + noise(rng)), Byte(base - 30 + noise(rng)));
      }
    }
  }

  // A refocus stack of deep copies, one per lambda.
  PostFilterImages Stack() const {
    PostFilterImages images;
    for (std::size_t i = 0; i < lambdas.size(); ++i) images.emplace_back(image.Clone());
    return images;
  }

  static unsigned char Byte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }
};

// Sum of squared differences of horizontal and vertical neighbours (all
// three channels) over columns [x0, x1).
inline double GradientEnergy(const PostFilterImage& image, int x0, int x1) {
  double sum = 0.0;
  for (int y = 0; y + 1 < image.Height(); ++y) {
    for (int x = x0; x + 1 < x1; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double dx = double(image(x + 1, y)[c]) - image(x, y)[c];
        const double dy = double(image(x, y + 1)[c]) - image(x, y)[c];
        sum += dx * dx + dy * dy;
      }
    }
  }
  return sum;
}

// The largest channel spread max - min of any pixel in columns [x0, x1)
// (of rows [y0, y1), all by default).
inline int MaxChroma(const PostFilterImage& image, int x0, int x1, int y0 = 0, int y1 = -1) {
  int most = 0;
  for (int y = y0; y < (y1 < 0 ? image.Height() : y1); ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto p = image(x, y);
      const int hi = std::max({p[0], p[1], p[2]});
      const int lo = std::min({p[0], p[1], p[2]});
      most = std::max(most, hi - lo);
    }
  }
  return most;
}

// The largest channel difference between two images in columns [x0, x1)
// (of rows [y0, y1), all by default).
inline int MaxDifference(const PostFilterImage& a, const PostFilterImage& b, int x0, int x1, int y0 = 0, int y1 = -1) {
  int most = 0;
  for (int y = y0; y < (y1 < 0 ? a.Height() : y1); ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a(x, y)[c]) - int(b(x, y)[c])));
    }
  }
  return most;
}

}  // namespace LFE::test
