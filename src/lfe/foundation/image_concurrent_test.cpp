// Whole-image operations on a pool give the bytes they give inline.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/orientation.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// A null pointer leaves this status without a cancel flag, so in the last test the exception has
// to come from the pool's own status.
const ThreadStatusBoolPtr kNeverCancel(nullptr);

// Random bytes in every pixel, spare pixels included (float channels then
// hold NaNs, infinities and huge values too, which the conversions must
// treat alike on every thread).
template <class T>
Image<T> RandomImage(int width, int height, int stride, unsigned seed) {
  // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  Image<T> image(width, height, stride);
  std::mt19937 random(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(image.Row(0));
  // Counts by stride, not width, and widens before multiplying. A 42 × 31 Color4<float> image with
  // stride 46 takes 46 · 31 · 16 = 22816 bytes.
  const std::size_t count = sizeof(T) * static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(random());
  return image;
}

// Compares the bytes inside the width and skips the spare pixels, so the two strides may differ.
// memcmp is needed because the random floats include NaNs, which are unequal to themselves under
// ==.
template <class T>
bool SameBytes(const Image<T>& a, const Image<T>& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// Runs `fill(destination, pool)` inline and on pools of 1, 2 and 8 threads
// into destinations that start out different, and expects the same bytes.
template <class T>
void ExpectPooledMatchesInline(SizeI size, const std::function<void(Image<T>&, ThreadPool*)>& fill) {
  // The two destinations start from different seeds, so a pixel that one run or both runs fail to
  // write most likely shows as a difference. Their strides differ too (width + 3 here, width + 1
  // below), which exposes code that steps rows by the wrong image's stride.
  Image<T> inline_ = RandomImage<T>(size.width, size.height, size.width + 3, 1);
  fill(inline_, nullptr);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // A new pool for each thread count, destroyed at the end of the pass; no state carries over
    // from one count to the next.
    StdThreadPool pool(threads);
    Image<T> pooled = RandomImage<T>(size.width, size.height, size.width + 1, 2);
    fill(pooled, &pool);
    EXPECT_TRUE(SameBytes(pooled, inline_));
  }
}

// Sizes of one band and of several, none a multiple of a band or a tile.
const SizeI kSizes[] = {SizeI(37, 29), SizeI(301, 219)};

TEST(PooledImageTest, CopyToGivesTheInlineBytes) {
  for (SizeI size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    // For 37 × 29 the source is 42 × 31 with stride 46, and the window covers columns 4 to 40 and
    // rows 1 to 29. It touches no edge of the source, so a band that starts at the wrong row or
    // column picks up different bytes.
    const Image<Color4<float>> source = RandomImage<Color4<float>>(size.width + 5, size.height + 2, size.width + 9, 3);
    const RectangleI from(4, 1, size.width, size.height);
    ExpectPooledMatchesInline<Color4<float>>(size, [&](Image<Color4<float>>& d, ThreadPool* pool) {
      source.CopyTo(from, d, d.Rect(), pool, kNeverCancel);
    });
    // Three-byte pixels without spare ones: a row of 37 takes 111 bytes, so most rows start at odd
    // or otherwise unaligned addresses.
    const Image<Color3<unsigned char>> bytes = RandomImage<Color3<unsigned char>>(size.width, size.height, size.width, 4);
    ExpectPooledMatchesInline<Color3<unsigned char>>(size, [&](Image<Color3<unsigned char>>& d, ThreadPool* pool) {
      bytes.CopyTo(bytes.Rect(), d, d.Rect(), pool, kNeverCancel);
    });
  }
  // The checks come first, as inline.
  StdThreadPool pool(2);
  // Both rectangles are 4 × 4 and the source one fits, so the check that fails is the third: four
  // rows do not fit a destination of three. The pixels may stay uninitialised because the call
  // raises before it reads them.
  const Image<Color1<float>> small(4, 4);
  Image<Color1<float>> other(4, 3);
  EXPECT_THROW(small.CopyTo(small.Rect(), other, small.Rect(), &pool, kNeverCancel), LightfieldException);
}

// The rgba source is two columns wider than the destination and the rgb8 source one row higher, so
// bands have to be laid out by the destination's size. Strides above the width in other sources
// check that rows are found by stride.
TEST(PooledImageTest, EveryConversionGivesTheInlineBytes) {
  const ConvertImageColorType convert;
  for (SizeI size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const auto rgba = RandomImage<Color4<float>>(size.width + 2, size.height, size.width + 2, 5);
    const auto rgb8 = RandomImage<Color3<unsigned char>>(size.width, size.height + 1, size.width, 6);
    const auto grey = RandomImage<Color1<float>>(size.width, size.height, size.width, 7);
    const auto rgb16 = RandomImage<Color3<unsigned short>>(size.width, size.height, size.width, 8);
    const auto grey16 = RandomImage<Color1<unsigned short>>(size.width, size.height, size.width + 4, 9);
    ExpectPooledMatchesInline<Color4<float>>(
        size, [&](Image<Color4<float>>& d, ThreadPool* pool) { convert(rgb8, d, pool, kNeverCancel); });
    ExpectPooledMatchesInline<Color3<unsigned char>>(
        size, [&](Image<Color3<unsigned char>>& d, ThreadPool* pool) { convert(rgba, d, pool, kNeverCancel); });
    ExpectPooledMatchesInline<Color4<float>>(
        size, [&](Image<Color4<float>>& d, ThreadPool* pool) { convert(grey, d, pool, kNeverCancel); });
    ExpectPooledMatchesInline<Color1<float>>(
        size, [&](Image<Color1<float>>& d, ThreadPool* pool) { convert(rgba, d, pool, kNeverCancel); });
    ExpectPooledMatchesInline<Color4<float>>(
        size, [&](Image<Color4<float>>& d, ThreadPool* pool) { convert(rgb16, d, pool, kNeverCancel); });
    ExpectPooledMatchesInline<Color1<float>>(
        size, [&](Image<Color1<float>>& d, ThreadPool* pool) { convert(grey16, d, pool, kNeverCancel); });
  }
}

// Turns one source from upright to each of the eight orientations. The destination size comes from
// the ReorientObject itself, since a quarter turn makes 29 × 37 out of 37 × 29.
template <class T>
void ExpectReorientationsMatchInline(SizeI size) {
  const ImageOrientation all[] = {OrientationUpright,  OrientationMirror,          OrientationRotate180,
                                  OrientationRotate180Mirror, OrientationRotate270Mirror, OrientationRotate90,
                                  OrientationRotate90Mirror,  OrientationRotate270};
  const Image<T> source = RandomImage<T>(size.width, size.height, size.width + 2, 10);
  for (ImageOrientation to : all) {
    SCOPED_TRACE(testing::Message() << "to orientation " << to);
    const ReorientObject r(OrientationUpright, to);
    ExpectPooledMatchesInline<T>(r.Transform(size),
                                 [&](Image<T>& d, ThreadPool* pool) { r.Transform(source, d, pool, kNeverCancel); });
  }
}

TEST(PooledImageTest, EveryReorientationGivesTheInlineBytes) {
  for (SizeI size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    ExpectReorientationsMatchInline<Color1<float>>(size);
    ExpectReorientationsMatchInline<Color3<unsigned char>>(size);
    ExpectReorientationsMatchInline<Color4<float>>(size);
  }
  // In place, through the temporary, on a pool too.
  StdThreadPool pool(8);
  // A square image keeps its size under a quarter turn, so the result fits back into the same
  // pixels.
  Image<Color4<float>> square = RandomImage<Color4<float>>(67, 67, 67, 11);
  // Cloned before the in-place turn overwrites the pixels; the expected image is made from this
  // copy.
  const std::unique_ptr<Image<Color4<float>>> original(square.Clone());
  const ReorientObject quarter(OrientationRotate90, OrientationUpright);
  Image<Color4<float>> expected(67, 67);
  quarter.Transform(*original, expected, kNeverCancel);
  quarter.Transform(square, square, &pool, kNeverCancel);
  EXPECT_TRUE(SameBytes(square, expected));
}

// The pool is cancelled before any work is handed to it, and the call must report that as an
// exception to its caller instead of returning with a half-written image.
TEST(PooledImageTest, ACancelledPoolStopsTheWork) {
  StdThreadPool pool(2);
  pool.Cancel();
  const Image<Color4<float>> source = RandomImage<Color4<float>>(301, 219, 301, 12);
  // Sides swapped for the quarter turn, so that the sizes agree and cancellation is the one reason
  // to raise.
  Image<Color4<float>> destination(219, 301);
  EXPECT_THROW(ReorientObject(OrientationRotate90, OrientationUpright).Transform(source, destination, &pool, kNeverCancel),
               CancelException);
  Image<Color1<float>> grey(301, 219);
  EXPECT_THROW(ConvertImageColorType()(source, grey, &pool, kNeverCancel), CancelException);
}

}  // namespace
}  // namespace LFE
