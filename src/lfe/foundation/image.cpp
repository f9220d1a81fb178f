#include "lfe/foundation/image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LFE {

namespace {

// A new block of stride × height pixels. The byte count is 64-bit and checked
// before anything is allocated: sizes come from picture files, and a product
// that wrapped would give a block shorter than the image.
template <class T>
std::shared_ptr<T> NewPixels(int width, int height, int stride) {
  const bool negative = width < 0 || height < 0 || stride < 0;
  // Rows shorter than the image would overlap and the last one run past the
  // block.
  if (!negative && stride < width) Throw(Msg::kInvalidSize);
  const std::int64_t count = negative ? -1 : std::int64_t{stride} * height;
  T* block = static_cast<T*>(AlignedAlloc::New(AlignedAlloc::ByteCount(count, sizeof(T))));
  // Should the shared pointer fail to allocate its count, it frees the block.
  return std::shared_ptr<T>(block, [](T* p) { AlignedAlloc::Free(p); });
}

// The blocks a thread keeps for its scratch images, and their sizes.
struct ScratchBlocks {
  static constexpr int kSlots = 4;
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
  std::shared_ptr<unsigned char> blocks[kSlots];
  std::size_t bytes[kSlots] = {};
};
thread_local ScratchBlocks t_scratch;

// A block of at least `bytes` that no image holds: the smallest kept one
// that fits without wasting half of itself (a small image on a large block
// would send the next large one to fresh pages), else a new one, kept in
// place of the smallest free or empty slot while the thread's kept blocks
// stay within their limit.
std::shared_ptr<unsigned char> ScratchBlock(std::size_t bytes) {
  ScratchBlocks& kept = t_scratch;
  int fit = -1;
  int replace = -1;
  std::size_t total = 0;
  for (int i = 0; i < ScratchBlocks::kSlots; ++i) {
    total += kept.bytes[i];
    const bool free = kept.blocks[i] == nullptr || kept.blocks[i].use_count() == 1;
    if (!free) continue;
    const bool fits = kept.blocks[i] != nullptr && kept.bytes[i] >= bytes && kept.bytes[i] / 2 <= bytes;
    if (fits && (fit < 0 || kept.bytes[i] < kept.bytes[fit])) fit = i;
    if (replace < 0 || kept.bytes[i] < kept.bytes[replace]) replace = i;
  }
  if (fit >= 0) return kept.blocks[fit];
  auto* block = static_cast<unsigned char*>(AlignedAlloc::New(bytes));
  std::shared_ptr<unsigned char> fresh(block, [](unsigned char* p) { AlignedAlloc::Free(p); });
  if (replace >= 0 && total - kept.bytes[replace] + bytes <= ScratchBlocks::kKeptBytes) {
    kept.blocks[replace] = fresh;
    kept.bytes[replace] = bytes;
  }
  return fresh;
}

// Whether the rectangle lies inside an image of width × height (computed in
// 64 bits, so that no sum can wrap).
bool Inside(const RectangleI& r, int width, int height) {
  return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 && std::int64_t{r.x} + r.width <= width &&
         std::int64_t{r.y} + r.height <= height;
}

std::size_t StreamingCopyBytes() { return detail::StreamingStoreBytes(); }

#if defined(__SSE2__)
// 64 bytes with non-temporal stores; `to` is 16-byte aligned.
inline void Stream64(unsigned char* to, const unsigned char* from) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
  _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
  _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
  _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
  _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
}

// One row with non-temporal stores; the caller fences once after all rows.
// Long rows are copied four pages at a time, a line from each page in turn,
// which keeps more memory pages open at once than a straight walk.
void StreamRow(unsigned char* to, const unsigned char* from, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  bytes -= head;
  for (; bytes >= 4 * kPage; bytes -= 4 * kPage, to += 4 * kPage, from += 4 * kPage) {
    for (std::size_t line = 0; line < kPage; line += 64) {
      for (std::size_t page = 0; page < 4 * kPage; page += kPage) {
        _mm_prefetch(reinterpret_cast<const char*>(from + page + line) + 512, _MM_HINT_T0);
        Stream64(to + page + line, from + page + line);
      }
    }
  }
  for (; bytes >= 64; bytes -= 64, to += 64, from += 64) Stream64(to, from);
  std::memcpy(to, from, bytes);
}
#endif

}  // namespace

namespace detail {

// A quarter of the last-level cache, the rule the C library's memcpy applies
// to a single block, so that a whole-image copy row by row costs what one
// block copy would.
std::size_t StreamingStoreBytes() {
  static const std::size_t bytes = [] {
    const long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return std::max<std::size_t>(cache > 0 ? static_cast<std::size_t>(cache) / 4 : 0, std::size_t{16} << 20);
  }();
  return bytes;
}

}  // namespace detail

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
Image<T> Image<T>::Scratch(const SizeI& size) {
  const bool negative = size.width < 0 || size.height < 0;
  const std::int64_t count = negative ? -1 : std::int64_t{size.width} * size.height;
  const std::shared_ptr<unsigned char> block = ScratchBlock(AlignedAlloc::ByteCount(count, sizeof(T)));
  return Image(std::shared_ptr<T>(block, reinterpret_cast<T*>(block.get())), size.width, size.height, size.width);
}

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
  CopyTo(source, destination, destinationRect, nullptr, status);
}

template <class T>
void Image<T>::CopyTo(const RectangleI& source, Image& destination, const RectangleI& destinationRect,
                      ThreadPool* pool, const IThreadStatus& status) const {
  if (destinationRect.width != source.width || destinationRect.height != source.height) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  if (!Inside(source, width, height)) Throw(Msg::kBufferSizeMismatch0009);
  if (!Inside(destinationRect, destination.width, destination.height)) Throw(Msg::kBufferSizeMismatch0010);
  const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(source.width);
  // The whole copy decides, so that every band copies the same way.
  const bool stream = rowBytes * static_cast<std::size_t>(source.height) >= StreamingCopyBytes();
  const int bandRows = pool == nullptr ? std::max(source.height, 1) : BandRowsFor(source.height, 2 * static_cast<std::int64_t>(rowBytes));
  RunInBands(pool, status, source.height, bandRows, [&](int begin, int end, const IThreadStatus& s) {
#if defined(__SSE2__)
    if (stream) {
      for (int i = begin; i < end; ++i) {
        try {
          s.CheckCanceled();
        } catch (...) {
          _mm_sfence();  // the rows already copied are complete for every reader
          throw;
        }
        StreamRow(reinterpret_cast<unsigned char*>(destination.Ptr(destinationRect.x, destinationRect.y + i)),
                  reinterpret_cast<const unsigned char*>(Ptr(source.x, source.y + i)), rowBytes);
      }
      _mm_sfence();
      return;
    }
#else
    static_cast<void>(stream);
#endif
    for (int i = begin; i < end; ++i) {
      s.CheckCanceled();
      const T* from = Ptr(source.x, source.y + i);
      T* to = destination.Ptr(destinationRect.x, destinationRect.y + i);
      if (from != to) std::memcpy(to, from, rowBytes);
    }
  });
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
