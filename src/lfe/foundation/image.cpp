#include "lfe/foundation/image.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// A new block of stride × height pixels. The byte count is 64-bit and checked
// before anything is allocated: sizes come from picture files, and a product
// that wrapped would give a block shorter than the image.
template <class T>
std::shared_ptr<T> NewPixels(int width, int height, int stride) {
  assert(stride >= width);
  const bool negative = width < 0 || height < 0 || stride < 0;
  const std::int64_t count = negative ? -1 : std::int64_t{stride} * height;
  T* block = static_cast<T*>(AlignedAlloc::New(AlignedAlloc::ByteCount(count, sizeof(T))));
  // Should the shared pointer fail to allocate its count, it frees the block.
  return std::shared_ptr<T>(block, [](T* p) { AlignedAlloc::Free(p); });
}

// Whether the rectangle lies inside an image of width × height (computed in
// 64 bits, so that no sum can wrap).
bool Inside(const RectangleI& r, int width, int height) {
  return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 && std::int64_t{r.x} + r.width <= width &&
         std::int64_t{r.y} + r.height <= height;
}

}  // namespace

template <class T>
Image<T>::Image(int width, int height) : Image(width, height, width) {}

template <class T>
Image<T>::Image(int width, int height, int stride)
    : width(width), height(height), stride(stride), pixels(NewPixels<T>(width, height, stride)) {}

template <class T>
Image<T>::Image(const SizeI& size) : Image(size.width, size.height, size.width) {}

template <class T>
Image<T>::Image(const SizeI& size, int stride) : Image(size.width, size.height, stride) {}

template <class T>
Image<T>::Image(std::shared_ptr<T> pixels, int width, int height, int stride)
    : width(width), height(height), stride(stride), pixels(std::move(pixels)) {}

template <class T>
void Image<T>::Zero(const IThreadStatus&) {
  std::memset(pixels.get(), 0, sizeof(T) * static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
}

template <class T>
void Image<T>::Multiply(float factor, const IThreadStatus& status) {
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    T* row = Row(y);
    for (int x = 0; x < width; ++x) row[x] *= factor;
  }
}

template <class T>
void Image<T>::MultiplyRGB(float factor, const IThreadStatus& status) {
  if constexpr (std::is_same_v<T, Color4<float>>) {
    // A channel-wise product with 1 in the fourth channel leaves it exactly
    // as it was and keeps the loop one vector multiply per pixel.
    const Color4<float> factors(factor, factor, factor, 1.0f);
    for (int y = 0; y < height; ++y) {
      status.CheckCanceled();
      T* row = Row(y);
      for (int x = 0; x < width; ++x) row[x] *= factors;
    }
  } else {
    Multiply(factor, status);
  }
}

template <class T>
void Image<T>::CopyTo(const RectangleI& source, Image& destination, const RectangleI& destinationRect,
                      const IThreadStatus& status) const {
  if (destinationRect.width != source.width || destinationRect.height != source.height) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  if (!Inside(source, width, height)) Throw(Msg::kBufferSizeMismatch0009);
  if (!Inside(destinationRect, destination.width, destination.height)) Throw(Msg::kBufferSizeMismatch0010);
  const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(source.width);
  for (int i = 0; i < source.height; ++i) {
    status.CheckCanceled();
    const T* from = Ptr(source.x, source.y + i);
    T* to = destination.Ptr(destinationRect.x, destinationRect.y + i);
    if (from != to) std::memcpy(to, from, rowBytes);
  }
}

template <class T>
void Image<T>::CopyTo(int x, int y, Image& destination, const IThreadStatus& status) const {
  CopyTo(RectangleI(x, y, destination.width, destination.height), destination, destination.Rect(), status);
}

template <class T>
Image<T>* Image<T>::Clone() const {
  auto copy = std::make_unique<Image>(width, height, stride);
  CopyTo(Rect(), *copy, Rect(), ThreadStatusBoolPtr(nullptr));
  return copy.release();
}

template class Image<Color4<float>>;
template class Image<Color1<float>>;
template class Image<Color2<float>>;
template class Image<Color1<unsigned short>>;
template class Image<Color3<unsigned short>>;
template class Image<Color1<unsigned char>>;
template class Image<Color3<unsigned char>>;

}  // namespace LFE
