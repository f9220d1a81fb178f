#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

class IThreadStatus;
class ThreadPool;

// The engine's image: width × height pixels of type T in rows `stride` pixels
// apart, on a 128-byte aligned block that copies of the image share. An image
// is a handle: a copy sees the same pixels (and their writes), Clone copies
// them. Pixel (x, y) is element y · stride + x of the block; the stride -
// width spare pixels at the end of each row belong to the block, not to the
// image. New images are not cleared. Accessors check nothing. The reference
// count of the block is atomic, so images sharing it may live on different
// threads; the pixels themselves are not guarded (tasks of one batch write
// disjoint rows). Instances: Color4<float>, Color1<float>, Color2<float>,
// Color1<unsigned short>, Color3<unsigned short>, Color1<unsigned char>,
// Color3<unsigned char>.
template <class T>
class Image : public virtual ICloneable {
  static_assert(std::is_trivially_copyable_v<T>, "pixels are copied and cleared as bytes");

 public:
  using Pixel = T;

  // New, uninitialised pixels; stride = width unless given. Raises
  // std::bad_alloc ("bad allocation") for a negative size, a block of 2^31
  // bytes or more, or exhausted memory, and LightfieldException "Invalid
  // size" for a stride below the width.
  Image(int width, int height);
  Image(int width, int height, int stride);
  explicit Image(const SizeI& size);
  Image(const SizeI& size, int stride);
  // Wraps existing pixels without copying; the block must hold stride ×
  // height pixels and is released by the pointer's own deleter.
  Image(std::shared_ptr<T> pixels, int width, int height, int stride);
  // New, uninitialised pixels (stride = width) for a temporary image of the
  // calling thread: on one of the few blocks the thread keeps, when one that
  // no image still holds is large enough, so that work repeated on a thread
  // (every tile of every render) maps and clears no fresh pages. Blocks up
  // to 64 MB in all are kept per thread, for the thread's life. Raises as
  // the constructor does.
  static Image Scratch(const SizeI& size);
  // Shares the pixels.
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  ~Image() override = default;

  int Width() const { return width; }
  int Height() const { return height; }
  int Stride() const { return stride; }  // in pixels
  SizeI Size() const { return SizeI(width, height); }
  RectangleI Rect() const { return RectangleI(0, 0, width, height); }

  T* Row(int y) { return pixels.get() + static_cast<std::ptrdiff_t>(y) * stride; }
  const T* Row(int y) const { return pixels.get() + static_cast<std::ptrdiff_t>(y) * stride; }
  T* Ptr(int x, int y) { return Row(y) + x; }
  const T* Ptr(int x, int y) const { return Row(y) + x; }
  T& operator()(int x, int y) { return Row(y)[x]; }
  const T& operator()(int x, int y) const { return Row(y)[x]; }

  // The pixel block; the caller shares it from then on.
  std::shared_ptr<T> SharedBuf() const { return pixels; }

  // Mirrors an index into the image once: the edge pixel repeats on the far
  // side (width gives width - 1) but not on the near side (-1 gives 1).
  // Indices more than one image width out land outside the image.
  int wrapX(int x) const { return x >= width ? 2 * width - 1 - x : std::abs(x); }
  int wrapY(int y) const { return y >= height ? 2 * height - 1 - y : std::abs(y); }
  int clampX(int x) const { return x >= width ? width - 1 : (x < 0 ? 0 : x); }
  int clampY(int y) const { return y >= height ? height - 1 : (y < 0 ? 0 : y); }

  // Sets all stride × height pixels, spare pixels included, to zero bytes
  // with one fill; the status is not polled.
  void Zero(const IThreadStatus& status);

  // Scales every channel of the image's pixels by `factor` (integer channels
  // truncate and wrap like the pixel types). MultiplyRGB leaves the fourth
  // channel of a Color4<float> image unchanged and is Multiply for the other
  // types. Polls the status before each row and raises CancelException;
  // rows already scaled stay scaled.
  void Multiply(float factor, const IThreadStatus& status);
  void MultiplyRGB(float factor, const IThreadStatus& status);

  // Copies the source rectangle of this image into the destination rectangle
  // of `destination`, one block copy per row, polling the status before each
  // row. Before anything is written it raises LightfieldException "Buffer size
  // mismatch (0008)" when the rectangles differ in size, "(0009)" when the
  // source rectangle is not inside this image and "(0010)" when the
  // destination rectangle is not inside the destination; rectangles of
  // negative size count as outside. Source and destination may share a block
  // only when the rectangles do not overlap.
  void CopyTo(const RectangleI& source, Image& destination, const RectangleI& destinationRect,
              const IThreadStatus& status) const;
  // The same copy in bands of rows on `pool` (inline with a null pool, which
  // is the form above): the same checks first, the same bytes, each band
  // polling the pool's status before each of its rows.
  void CopyTo(const RectangleI& source, Image& destination, const RectangleI& destinationRect, ThreadPool* pool,
              const IThreadStatus& status) const;
  // The destination-sized window whose top-left corner is (x, y), into the
  // whole destination.
  void CopyTo(int x, int y, Image& destination, const IThreadStatus& status) const;

  // A deep copy on a new block of the same width, height and stride, owned by
  // the caller; spare pixels of the copy are uninitialised.
  Image* Clone() const override;

  // Bilinear sample at (x, y) as Color4<float>; pixel centres lie at half
  // integers, so (i + 0.5, j + 0.5) gives pixel (i, j) exactly. Neighbours
  // outside the image contribute nothing and the others are not rescaled, so
  // samples within half a pixel of the border fade toward zero. Pixels read as
  // Color4<float>: grey as (v, v, v, 0), two channels as (a, b, 0, 1), RGB as
  // (r, g, b, 1), integers normalised.
  Color4<float> Sample(float x, float y) const;

 protected:
  int width;
  int height;
  int stride;
  std::shared_ptr<T> pixels;  // first pixel of row 0
};

namespace detail {

// Sample's running sum for one pixel type. Each channel of the result is
// 0 + w0·p0 + w1·p1 + ... over the neighbours inside, in neighbour order;
// channels that are the same for every pixel of the type (grey repeated
// three times, a constant 0 or 1) are summed once and spread at the end,
// which gives the same bits and keeps the sums in registers.
template <class T>
struct SampleSum;

template <class C>
struct SampleSum<Color1<C>> {  // read as (v, v, v, 0)
  float v = 0.0f;
  void Add(const Color1<C>& p, float w) { v += ChannelToFloat(p.v) * w; }
  Color4<float> Result() const { return Color4<float>(v, v, v, 0.0f); }
};

template <class C>
struct SampleSum<Color2<C>> {  // read as (a, b, 0, 1)
  float a = 0.0f, b = 0.0f, weight = 0.0f;
  void Add(const Color2<C>& p, float w) {
    a += ChannelToFloat(p.c[0]) * w;
    b += ChannelToFloat(p.c[1]) * w;
    weight += w;
  }
  Color4<float> Result() const { return Color4<float>(a, b, 0.0f, weight); }
};

template <class C>
struct SampleSum<Color3<C>> {  // read as (r, g, b, 1)
  float r = 0.0f, g = 0.0f, b = 0.0f, weight = 0.0f;
  void Add(const Color3<C>& p, float w) {
    r += ChannelToFloat(p.c[0]) * w;
    g += ChannelToFloat(p.c[1]) * w;
    b += ChannelToFloat(p.c[2]) * w;
    weight += w;
  }
  Color4<float> Result() const { return Color4<float>(r, g, b, weight); }
};

template <>
struct SampleSum<Color4<float>> {
  Color4<float> sum{0.0f, 0.0f, 0.0f, 0.0f};
  void Add(const Color4<float>& p, float w) { sum += p * w; }
  Color4<float> Result() const { return sum; }
};

}  // namespace detail

// Filters call this once per pixel, so it is forced inline: a call would
// pass the colour back through memory.
template <class T>
[[gnu::always_inline]] inline Color4<float> Image<T>::Sample(float x, float y) const {
  const BilerpCoords b(Point2F(x, y));
  detail::SampleSum<T> sum;
  // b.x + 1 is never formed: b.x is INT_MAX for points far beyond the int
  // range.
  const bool left = b.x >= 0 && b.x < width;
  const bool right = b.x >= -1 && b.x < width - 1;
  const bool top = b.y >= 0 && b.y < height;
  const bool bottom = b.y >= -1 && b.y < height - 1;
  if (left && right && top && bottom) {
    // The interior: all four neighbours, two rows, no test per neighbour.
    const T* row = Ptr(b.x, b.y);
    sum.Add(row[0], b.weights[0]);
    sum.Add(row[stride], b.weights[1]);
    sum.Add(row[1], b.weights[2]);
    sum.Add(row[stride + 1], b.weights[3]);
    return sum.Result();
  }
  // Within a pixel of the border: the neighbours outside add nothing (the
  // inside flags of the bounded BilerpCoords over Rect()).
  if (left && top) sum.Add((*this)(b.x, b.y), b.weights[0]);
  if (left && bottom) sum.Add((*this)(b.x, b.y + 1), b.weights[1]);
  if (right && top) sum.Add((*this)(b.x + 1, b.y), b.weights[2]);
  if (right && bottom) sum.Add((*this)(b.x + 1, b.y + 1), b.weights[3]);
  return sum.Result();
}

// An RGBA float image whose four channels hold Lab values, for the filters
// that work on Lab. It shares the pixels of the image it is made from and
// converts nothing; Clone gives a deep copy as a plain Image<Color4<float>>.
class LabImage : public Image<Color4<float>> {
 public:
  explicit LabImage(const Image<Color4<float>>& image) : Image<Color4<float>>(image) {}
  LabImage(const LabImage&) = default;
  LabImage& operator=(const LabImage&) = default;
  ~LabImage() override = default;
};

namespace detail {

// Whole-image writes of at least this many bytes bypass the caches: the
// destination cannot stay in them anyway, and writing around them saves
// reading each destination line first.
std::size_t StreamingStoreBytes();

}  // namespace detail

extern template class Image<Color4<float>>;
extern template class Image<Color1<float>>;
extern template class Image<Color2<float>>;
extern template class Image<Color1<unsigned short>>;
extern template class Image<Color3<unsigned short>>;
extern template class Image<Color1<unsigned char>>;
extern template class Image<Color3<unsigned char>>;

}  // namespace LFE
