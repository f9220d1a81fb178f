#pragma once

#include <memory>
#include <random>
#include <vector>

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

// Whether two images have the same size and the same bytes in every pixel.
inline bool SamePixels(const PostFilterImage& a, const PostFilterImage& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (!(a(x, y) == b(x, y))) return false;
    }
  }
  return true;
}

}  // namespace LFE::test
