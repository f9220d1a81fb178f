#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE::test {

// Channel c of pixel (x, y) as a float, for the float pixel types.
template <class T>
constexpr int kChannels = static_cast<int>(sizeof(T) / sizeof(float));
template <class T>
float& Channel(Image<T>& image, int x, int y, int c) {
  return reinterpret_cast<float*>(image.Row(y))[x * kChannels<T> + c];
}
template <class T>
float Channel(const Image<T>& image, int x, int y, int c) {
  return reinterpret_cast<const float*>(image.Row(y))[x * kChannels<T> + c];
}

// A different value in every channel of every pixel, spare pixels included,
// on rows `spare` pixels longer than the image so that strides are honoured.
template <class T>
Image<T> RandomImage(int width, int height, unsigned seed, int spare = 3, float low = 0.0f, float high = 1.0f) {
  Image<T> image(width, height, width + spare);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(low, high);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width + spare; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) Channel(image, x, y, c) = value(rng);
    }
  }
  return image;
}

// Whether every row of `a` has the same bytes in `b` (sizes are not compared).
template <class T>
bool SameBytes(const Image<T>& a, const Image<T>& b) {
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

template <class T>
Image<T> ConstantImage(int width, int height, float v) {
  Image<T> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) Channel(image, x, y, c) = v;
    }
  }
  return image;
}

// A deep copy on a block of its own, as a handle.
template <class T>
Image<T> Copy(const Image<T>& image) {
  const std::unique_ptr<Image<T>> copy(image.Clone());
  return *copy;
}

// Counts the polls and cancels at the n-th.
class CancelAt : public IThreadStatus {
 public:
  explicit CancelAt(int n) : n(n) {}
  void CheckCanceled() const override {
    if (++polls >= n) throw CancelException();
  }
  mutable int polls = 0;
  int n;
};

}  // namespace LFE::test
