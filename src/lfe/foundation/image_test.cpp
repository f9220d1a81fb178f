/*
 * Tests images through small cases whose results can be worked out by hand, plus one copy large
 * enough for the cache-bypassing path. Each test builds its own images and depends on no other
 * test. Numbered pixels reveal a wrong row or column by their value, and a counting status stops
 * row loops at a chosen row. Sampling is compared with a double-precision reference that computes
 * neighbours and weights itself but reads pixel values through Sample at a pixel centre, so the
 * per-type conversion is pinned separately against literal colours.
 */
#include "lfe/foundation/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

const ThreadStatusBoolPtr kNeverCancel(nullptr);

// Cancels on the call after `allowed` polls and counts every poll.
class CountingStatus : public IThreadStatus {
 public:
  // With `allowed` = 2, polls one and two return and the third raises. In a loop that polls before
  // each row, rows 0 and 1 are then done and row 2 is untouched.
  explicit CountingStatus(int allowed) : m_allowed(allowed) {}
  void CheckCanceled() const override {
    // Increments before comparing, so Calls includes the poll that raised.
    if (++m_calls > m_allowed) throw CancelException();
  }
  int Calls() const { return m_calls; }

 private:
  int m_allowed;
  // Mutable because polling is const in the interface. A plain int, so an instance must be polled
  // by one thread at a time.
  mutable int m_calls = 0;
};

// A different value in every pixel, spare pixels included, so swaps and
// off-by-one errors show.
Image<Color1<float>> Numbered(int width, int height, int stride) {
  // Pixel (x, y) holds 100 · y + x, so (3, 2) is 203. Values stay distinct for strides up to 100,
  // and these small integers are exact in float, which allows comparison with ==.
  Image<Color1<float>> image(width, height, stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x) image.Row(y)[x] = static_cast<float>(100 * y + x);
  }
  return image;
}

// Covers the address arithmetic: rows without spare pixels, rows with them, and the constructors
// that take a SizeI.
TEST(ImageTest, RowsLieStridePixelsApartOnAnAlignedBlock) {
  const Image<Color3<unsigned char>> packed(3, 2);
  EXPECT_EQ(packed.Stride(), 3);
  EXPECT_EQ(packed.Size(), SizeI(3, 2));
  EXPECT_EQ(packed.Rect(), RectangleI(0, 0, 3, 2));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packed.Row(0)) % 128, 0u);
  EXPECT_EQ(
      reinterpret_cast<const unsigned char*>(packed.Row(1)) - reinterpret_cast<const unsigned char*>(packed.Row(0)), 9);

  // Differences of pixel pointers count pixels, not bytes. With stride 8, pixel (2, 1) is element
  // 1 · 8 + 2 = 10 of the block.
  Image<Color1<unsigned short>> padded(3, 2, 8);
  EXPECT_EQ(padded.Width(), 3);
  EXPECT_EQ(padded.Stride(), 8);
  EXPECT_EQ(padded.Row(1) - padded.Row(0), 8);
  EXPECT_EQ(padded.Ptr(2, 1), padded.Row(0) + 10);
  EXPECT_EQ(&padded(2, 1), padded.Ptr(2, 1));
  EXPECT_EQ(Image<Color4<float>>(SizeI(5, 4), 7).Stride(), 7);
  EXPECT_EQ(Image<Color4<float>>(SizeI(5, 4)).Stride(), 5);
  // An empty image is a valid one; negative sizes are what the constructor refuses.
  EXPECT_EQ(Image<Color2<float>>(0, 0).Size(), SizeI(0, 0));
}

TEST(ImageTest, CopiesShareThePixelsAndClonesDoNot) {
  auto original = std::make_unique<Image<Color4<float>>>(2, 2);
  // New images hold arbitrary bytes, so the pixels are cleared before cloning to give the clone a
  // known value to keep.
  original->Zero(kNeverCancel);
  Image<Color4<float>> shared(*original);
  std::unique_ptr<Image<Color4<float>>> clone(original->Clone());
  EXPECT_EQ(clone->Size(), original->Size());
  EXPECT_EQ(clone->Stride(), original->Stride());
  EXPECT_NE(clone->Row(0), original->Row(0));

  (*original)(1, 1) = Color4<float>(1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(shared(1, 1), Color4<float>(1.0f, 2.0f, 3.0f, 4.0f));
  EXPECT_EQ((*clone)(1, 1), Color4<float>(0.0f, 0.0f, 0.0f, 0.0f));
  shared(0, 1) = Color4<float>(5.0f);
  EXPECT_EQ((*original)(0, 1), Color4<float>(5.0f));

  // Takes one more share of the block. After the reset below, `shared` and `block` both keep it
  // alive.
  std::shared_ptr<Color4<float>> block = original->SharedBuf();
  EXPECT_EQ(block.get(), original->Row(0));
  original.reset();
  EXPECT_EQ(shared(1, 1), Color4<float>(1.0f, 2.0f, 3.0f, 4.0f));  // the block outlives the first image

  Image<Color4<float>> assigned(1, 1);
  // Assignment replaces the handle: `assigned` lets go of its own 1 × 1 block and takes over size,
  // stride and pixels of `shared`.
  assigned = shared;
  EXPECT_EQ(assigned.Row(0), shared.Row(0));
  EXPECT_EQ(assigned.Size(), SizeI(2, 2));
}

TEST(ImageTest, WrappedPixelsAreReleasedByTheirOwnDeleter) {
  // Static, so that the deleter can count without a capture. It is set to zero again below because
  // the test body may run more than once in a process.
  static int released = 0;
  released = 0;
  Color1<float> storage[6] = {1, 2, 3, 4, 5, 6};
  {
    // The pixels live on the stack, so the deleter must free nothing. With stride 3, (1, 1) is
    // element 4, which holds 5, and (0, 1) is element 3, which holds 4; 3 is a spare pixel.
    Image<Color1<float>> wrapped(std::shared_ptr<Color1<float>>(storage, [](Color1<float>*) { ++released; }), 2, 2, 3);
    EXPECT_EQ(wrapped(1, 1).v, 5.0f);
    std::unique_ptr<Image<Color1<float>>> clone(wrapped.Clone());
    EXPECT_EQ((*clone)(0, 1).v, 4.0f);
  }
  // One release although two images ended: the clone had a block of its own.
  EXPECT_EQ(released, 1);
}

// Clone is not overridden for LabImage, so cloning through the base interface yields a plain
// image. Code that needs a LabImage has to wrap the clone again.
TEST(ImageTest, LabImagesShareAndCloneAsPlainImages) {
  Image<Color4<float>> rgba(3, 1, 4);
  rgba(2, 0) = Color4<float>(50.0f, -3.0f, 7.0f, 1.0f);
  LabImage lab(rgba);
  EXPECT_EQ(lab.Row(0), rgba.Row(0));
  EXPECT_EQ(lab.Stride(), 4);
  std::unique_ptr<ICloneable> clone(static_cast<const ICloneable&>(lab).Clone());
  // typeid on a reference to a polymorphic object gives the type of the object itself, not the
  // static type ICloneable.
  const auto& cloned = *clone;
  EXPECT_EQ(typeid(cloned), typeid(Image<Color4<float>>));
  const auto& copy = dynamic_cast<const Image<Color4<float>>&>(*clone);
  EXPECT_EQ(copy(2, 0), Color4<float>(50.0f, -3.0f, 7.0f, 1.0f));
  EXPECT_NE(copy.Row(0), lab.Row(0));
}

TEST(ImageTest, SizesWhoseByteCountDoesNotFitAreRefusedBeforeAllocating) {
  // True when `make` raises std::bad_alloc with exactly this text, false when it returns. Any
  // other exception escapes and fails the test.
  auto refused = [](auto make) {
    try {
      make();
      return false;
    } catch (const std::bad_alloc& e) {
      return std::string(e.what()) == "bad allocation";
    }
  };
  // 65536 x 4096 x 16 bytes is 2^32: in 32 bits it would wrap to an empty block.
  EXPECT_TRUE(refused([] { Image<Color4<float>> i(65536, 4096); }));
  // 65537 · 65536 is 2^32 + 65536.
  EXPECT_TRUE(refused([] { Image<Color1<unsigned char>> i(65537, 65536); }));  // wraps to 65536 bytes
  // 46341 squared is 2147488281, 4633 above 2^31.
  EXPECT_TRUE(refused([] { Image<Color1<unsigned char>> i(46341, 46341); }));  // just above 2^31
  EXPECT_TRUE(refused([] { Image<Color3<unsigned short>> i(-1, 10); }));
  EXPECT_TRUE(refused([] { Image<Color3<unsigned short>> i(10, -1); }));
  EXPECT_TRUE(refused([] { Image<Color1<float>> i(-4, -4); }));  // a positive product of negatives
  // 2^16 · 2^15 · 4 bytes is 2^33, which also wraps to 0 in 32 bits.
  EXPECT_TRUE(refused([] { Image<Color1<float>> i(SizeI(1 << 16, 1 << 15)); }));
  // The image is just 10 pixels wide, but ten rows of 2^28 pixels at 8 bytes take 10 · 2^31 bytes:
  // the size check has to use the stride, not the width.
  EXPECT_TRUE(refused([] { Image<Color2<float>> i(SizeI(10, 10), 1 << 28); }));
}

// A thread's scratch images come back on its released blocks (of no more
// than twice their size), never on one an image still holds nor on another
// thread's; sizes are checked as the constructor checks them.
TEST(ImageTest, ScratchImagesReuseTheThreadsReleasedBlocks) {
  const void* blocks[2];
  {
    // Both images are alive at once, so they need two blocks of 300 · 200 · 4 = 240000 bytes. The
    // end of the scope releases both, while their addresses stay in `blocks` for comparison.
    const Image<Color1<float>> a = Image<Color1<float>>::Scratch(SizeI(300, 200));
    const Image<Color1<float>> b = Image<Color1<float>>::Scratch(SizeI(300, 200));
    EXPECT_NE(a.Row(0), b.Row(0));
    EXPECT_EQ(b.Stride(), 300);
    blocks[0] = a.Row(0);
    blocks[1] = b.Row(0);
  }
  // 400 bytes would waste a released block of 240 KB; 160 KB fits in
  // either.
  const Image<Color1<float>> tiny = Image<Color1<float>>::Scratch(SizeI(10, 10));
  EXPECT_TRUE(static_cast<const void*>(tiny.Row(0)) != blocks[0] && static_cast<const void*>(tiny.Row(0)) != blocks[1]);
  // 100 · 100 · 16 = 160000 bytes, of another pixel type: the kept blocks serve any type, and
  // 240000 is within twice the size.
  const Image<Color4<float>> c = Image<Color4<float>>::Scratch(SizeI(100, 100));
  EXPECT_TRUE(c.Row(0)->c == blocks[0] || c.Row(0)->c == blocks[1]);
  // `c` still holds its block, so `d` must be given a different one.
  const Image<Color1<float>> d = Image<Color1<float>>::Scratch(SizeI(300, 200));
  EXPECT_NE(static_cast<const void*>(d.Row(0)), static_cast<const void*>(c.Row(0)));
  const void* elsewhere = nullptr;
  // The image is a temporary that ends inside the thread; just its address is carried out, for
  // comparison and not for reading. join makes the write to `elsewhere` visible before the check.
  std::thread([&] { elsewhere = Image<Color1<float>>::Scratch(SizeI(300, 200)).Row(0); }).join();
  EXPECT_TRUE(elsewhere != blocks[0] && elsewhere != blocks[1]);
  EXPECT_THROW(Image<Color1<float>>::Scratch(SizeI(1 << 16, 1 << 15)), std::bad_alloc);
  EXPECT_THROW(Image<Color1<float>>::Scratch(SizeI(-1, 10)), std::bad_alloc);
}

TEST(ImageTest, AStrideBelowTheWidthIsRefused) {
  // Rows would overlap and the last one run past the block.
  EXPECT_THROW(Image<Color4<float>>(100, 4, 10), LightfieldException);
  try {
    Image<Color1<unsigned char>> i(SizeI(3, 2), 2);
    // Reached when nothing was raised; without it an accepted stride would pass the test silently.
    ADD_FAILURE() << "a stride of 2 for 3 pixels was accepted";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
  }
  // A negative size stays an allocation failure, and a stride equal to the
  // width is fine.
  EXPECT_THROW(Image<Color1<float>>(-1, 2, -2), std::bad_alloc);
  EXPECT_EQ(Image<Color1<float>>(3, 2, 3).Stride(), 3);
}

TEST(ImageTest, IntegerImagesScaledBeyondTheirRangeOrByNaNBecomeZero) {
  // Products whose magnitude reaches 2^63 are multiples of 2^40: their low
  // bits are 0, as are NaN's. Below that the low bits of the truncated
  // product stay.
  struct Case {
    float factor;
    unsigned char byte;
    unsigned short word;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // A product is truncated to an integer and its low bits are kept. 200 · 2 = 400 gives 400 - 256
  // = 144 in a byte; -200 gives 56 in a byte and 65336 in a word. 10^9 leaves 51712 modulo 65536
  // and 0 modulo 256. 2^62 still fits a 64-bit integer, but its low bits are 0.
  const Case cases[] = {{1e30f, 0, 0},          {-1e30f, 0, 0},        {inf, 0, 0},
                        {-inf, 0, 0},           {std::nanf(""), 0, 0}, {0x1p62f / 200, 0, 0},
                        {1e9f / 200, 0, 51712}, {2.0f, 144, 400},      {-1.0f, 56, 65336}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor);
    Image<Color3<unsigned char>> rgb(2, 1);
    // The checks read the second pixel, so the scaling has to get past the first.
    rgb(0, 0) = rgb(1, 0) = Color3<unsigned char>(200, 200, 200);
    rgb.Multiply(c.factor, kNeverCancel);
    EXPECT_EQ(rgb(1, 0), Color3<unsigned char>(c.byte, c.byte, c.byte));
    Image<Color1<unsigned short>> grey(1, 1);
    grey(0, 0) = 200;
    grey.MultiplyRGB(c.factor, kNeverCancel);
    EXPECT_EQ(grey(0, 0).v, c.word);
  }
  // The one-channel quotient follows the same rule: 7 / 0 is infinite.
  Color1<unsigned char> byZero(7);
  byZero /= 0.0f;
  EXPECT_EQ(byZero.v, 0);
}

// One index is tried on both axes of a 5 × 3 image, so a method that used the wrong side length
// would show.
TEST(ImageTest, WrapMirrorsOnceAndClampHoldsTheEdge) {
  const Image<Color1<unsigned char>> image(5, 3);
  struct Case {
    int index, wrapX, clampX, wrapY, clampY;
  };
  // Index 7 gives wrapX 2 · 5 - 1 - 7 = 2, but wrapY 2 · 3 - 1 - 7 = -2, which is still outside:
  // callers must keep wrapped indices within one image length of the border. Clamping has no such
  // limit.
  const Case cases[] = {
      {5, 4, 4, 0, 2}, {6, 3, 4, -1, 2}, {-1, 1, 0, 1, 0}, {-3, 3, 0, 3, 0},
      {2, 2, 2, 2, 2}, {0, 0, 0, 0, 0},  {4, 4, 4, 1, 2},  {7, 2, 4, -2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(image.wrapX(c.index), c.wrapX);
    EXPECT_EQ(image.clampX(c.index), c.clampX);
    EXPECT_EQ(image.wrapY(c.index), c.wrapY);
    EXPECT_EQ(image.clampY(c.index), c.clampY);
  }
}

TEST(ImageTest, ZeroClearsSparePixelsToo) {
  Image<Color3<unsigned short>> image(2, 3, 5);
  for (int y = 0; y < 3; ++y) {
    // Goes through Row up to the stride of 5, so the three spare pixels of each row start out
    // non-zero as well.
    for (int x = 0; x < 5; ++x) image.Row(y)[x] = Color3<unsigned short>(7, 8, 9);
  }
  image.Zero(kNeverCancel);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Row(y)[x], Color3<unsigned short>(0, 0, 0));
  }
}

TEST(ImageTest, MultiplyScalesImagePixelsRowByRow) {
  Image<Color4<float>> rgba(2, 2, 3);
  for (int y = 0; y < 2; ++y) {
    // x = 2 is the spare pixel of a row of width 2; it gets a known value so that the check below
    // can tell whether scaling touched it.
    for (int x = 0; x < 3; ++x) rgba(x, y) = Color4<float>(0.1f, 0.2f, 0.3f, 0.5f);
  }
  // Taken before the scaling, so that both methods start from the same pixels on separate blocks.
  const std::unique_ptr<Image<Color4<float>>> clone(rgba.Clone());
  Image<Color4<float>> other(*clone);
  rgba.MultiplyRGB(2.0f, kNeverCancel);
  other.Multiply(2.0f, kNeverCancel);
  EXPECT_EQ(rgba(1, 1), Color4<float>(0.2f, 0.4f, 0.6f, 0.5f));
  EXPECT_EQ(other(1, 1), Color4<float>(0.2f, 0.4f, 0.6f, 1.0f));
  EXPECT_EQ(rgba(2, 0), Color4<float>(0.1f, 0.2f, 0.3f, 0.5f));  // spare pixel untouched

  Image<Color3<unsigned char>> rgb(1, 3);
  for (int y = 0; y < 3; ++y) rgb(0, y) = Color3<unsigned char>(200, 7, 1);
  // Two polls pass, so rows 0 and 1 are scaled and the third poll raises before row 2. Doubling
  // 200 gives 400, which wraps to 144 in a byte.
  CountingStatus cancelAfterTwoRows(2);
  EXPECT_THROW(rgb.MultiplyRGB(2.0f, cancelAfterTwoRows), CancelException);
  EXPECT_EQ(rgb(0, 0), Color3<unsigned char>(144, 14, 2));
  EXPECT_EQ(rgb(0, 1), Color3<unsigned char>(144, 14, 2));
  EXPECT_EQ(rgb(0, 2), Color3<unsigned char>(200, 7, 1));  // rows after the cancellation stay as they were

  Image<Color1<unsigned short>> grey(2, 1);
  grey(0, 0) = 1000;
  grey(1, 0) = 3;
  // 3 · 0.5 = 1.5 truncates to 1; rounding would give 2.
  grey.Multiply(0.5f, kNeverCancel);
  EXPECT_EQ(grey(0, 0).v, 500);
  EXPECT_EQ(grey(1, 0).v, 1);
}

TEST(ImageTest, CopyToChecksSizesInOrderBeforeWriting) {
  const Image<Color1<float>> source = Numbered(4, 4, 4);
  Image<Color1<float>> destination(4, 4);
  struct Case {
    RectangleI from, to;
    const char* error;  // null: accepted
  };
  // Each refused case isolates one check or puts two in competition, so the order of the checks is
  // fixed as well as their presence. The last two are accepted: a window that ends exactly on the
  // edges, and an empty one that starts just past the last pixel.
  const Case cases[] = {
      {{0, 0, 4, 4}, {0, 0, 4, 3}, "Buffer size mismatch (0008)"},
      {{1, 0, 4, 4}, {0, 0, 4, 4}, "Buffer size mismatch (0009)"},
      {{0, 0, 2, 2}, {-1, 0, 2, 2}, "Buffer size mismatch (0010)"},
      {{0, 0, 2, 2}, {3, 3, 2, 2}, "Buffer size mismatch (0010)"},
      {{-1, 5, 3, 3}, {-1, 5, 2, 2}, "Buffer size mismatch (0008)"},         // every check fails: the first wins
      {{0, 3, 2, 2}, {3, 0, 2, 2}, "Buffer size mismatch (0009)"},           // source and destination outside
      {{0, 0, -1, 2}, {0, 0, -1, 2}, "Buffer size mismatch (0009)"},         // negative width
      {{2147483647, 0, 1, 1}, {0, 0, 1, 1}, "Buffer size mismatch (0009)"},  // x + width must not wrap
      {{2, 2, 2, 2}, {2, 2, 2, 2}, nullptr},                                 // reaches the right and bottom edges
      {{4, 4, 0, 0}, {0, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y);
    // Cleared for each case, because an accepted copy leaves pixels behind and a refused one is
    // expected to leave all zeros.
    destination.Zero(kNeverCancel);
    // No case copies more than four rows, so a limit of 100 never raises and the status merely
    // counts.
    CountingStatus status(100);
    if (c.error != nullptr) {
      try {
        source.CopyTo(c.from, destination, c.to, status);
        ADD_FAILURE() << "accepted";
      } catch (const LightfieldException& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      // No poll at all: the refusal comes before the row loop starts.
      EXPECT_EQ(status.Calls(), 0);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) ASSERT_EQ(destination(x, y).v, 0.0f) << x << "," << y;
      }
    } else {
      source.CopyTo(c.from, destination, c.to, status);
      EXPECT_EQ(status.Calls(), c.from.height);  // one poll per row, none for no rows
      // An empty rectangle has no last pixel to compare.
      if (c.from.width > 0) {
        EXPECT_EQ(destination(c.to.EndX() - 1, c.to.EndY() - 1).v, source(c.from.EndX() - 1, c.from.EndY() - 1).v);
      }
    }
  }
  // The last case is the empty copy, which must not have written into the freshly cleared image.
  EXPECT_EQ(destination(3, 3).v, 0.0f);
}

TEST(ImageTest, CopyToCopiesTheWindowRowByRow) {
  const Image<Color1<float>> source = Numbered(5, 3, 6);
  Image<Color1<float>> window(3, 2, 4);
  // Column 3 is the spare pixel of a row of width 3 and stride 4; the marker shows a row copy that
  // runs to the stride.
  window(3, 0) = -1.0f;
  // The window starts at column 2 of row 1, so window pixel (x, y) must hold 100 · (y + 1) + x +
  // 2. It ends exactly on the source's right and bottom edges.
  source.CopyTo(2, 1, window, kNeverCancel);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(window(x, y).v, static_cast<float>(100 * (y + 1) + x + 2)) << x << "," << y;
  }
  EXPECT_EQ(window(3, 0).v, -1.0f);  // spare pixels are not written

  Image<Color1<float>> target(4, 4);
  target.Zero(kNeverCancel);
  // One poll passes: source row 0, columns 1 and 2, lands in target row 1, and the second poll
  // raises before target row 2 is written.
  CountingStatus cancelAfterOneRow(1);
  EXPECT_THROW(source.CopyTo(RectangleI(1, 0, 2, 3), target, RectangleI(2, 1, 2, 3), cancelAfterOneRow),
               CancelException);
  EXPECT_EQ(target(2, 1).v, 1.0f);
  EXPECT_EQ(target(3, 1).v, 2.0f);
  EXPECT_EQ(target(2, 2).v, 0.0f);  // rows before the cancellation stay copied, later ones are not written

  Image<Color1<float>> same = Numbered(4, 2, 4);
  // Source and destination are the same image, which is allowed here because the left and right
  // halves do not overlap.
  same.CopyTo(RectangleI(0, 0, 2, 2), same, RectangleI(2, 0, 2, 2), kNeverCancel);
  EXPECT_EQ(same(3, 1).v, 101.0f);
}

TEST(ImageTest, LargeCopiesBypassingTheCachesCopyEveryByte) {
  // Large enough for the cache-bypassing path (a quarter of a large
  // last-level cache), with odd offsets and rows of several pages, so the
  // unaligned heads, the page-interleaved middle and the tails all run.
  const int width = 40000;
  // The copied rectangle below is 39990 · 3498 = 139885020 bytes, and each row spans more than
  // nine pages of 4096 bytes.
  const int height = 3500;
  Image<Color1<unsigned char>> source(width, height);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = &source.Row(y)->v;
    // x · 7 alone repeats every 256 bytes, so the pages of a row would look alike. The x >> 8 term
    // makes them differ, and y · 13 shifts neighbouring rows, so exchanged pages or rows are
    // caught.
    for (int x = 0; x < width; ++x) row[x] = static_cast<unsigned char>(x * 7 + y * 13 + (x >> 8));
  }
  Image<Color1<unsigned char>> destination(width, height);
  destination.Zero(kNeverCancel);
  const RectangleI from(3, 1, width - 10, height - 2);
  // Starts at column 5 where the source starts at column 3, so the two sides of a row are never
  // aligned together.
  const RectangleI to(5, 0, width - 10, height - 2);
  source.CopyTo(from, destination, to, kNeverCancel);
  for (int i = 0; i < from.height; ++i) {
    ASSERT_EQ(std::memcmp(destination.Ptr(to.x, to.y + i), source.Ptr(from.x, from.y + i), from.width), 0) << i;
    // The bytes just before and just after each copied row must still be zero: wide stores at the
    // head and tail may not spill over.
    ASSERT_EQ(destination(to.x - 1, to.y + i).v, 0) << i;
    ASSERT_EQ(destination(to.EndX(), to.y + i).v, 0) << i;
  }
  EXPECT_EQ(destination(0, height - 1).v, 0);
}

// Sample at a pixel centre returns the pixel as Color4<float>.
template <class T>
Color4<float> CentreOf(const T& pixel) {
  Image<T> image(3, 2);
  // An uninitialised float may be NaN, and NaN times a weight of 0 is still NaN, which would spoil
  // the sum.
  image.Zero(kNeverCancel);  // neighbours of weight 0 are still read
  image(1, 1) = pixel;
  return image.Sample(1.5f, 1.5f);
}

TEST(ImageTest, SampleReadsEveryPixelTypeAsFloatColour) {
  struct Case {
    const char* type;
    Color4<float> got, want;
  };
  // The comparison is exact, so the expected integer channels are written as products with the
  // scale constants and not as rounded decimals such as 0.2f.
  const Case cases[] = {
      {"rgba", CentreOf(Color4<float>(0.1f, -0.2f, 3.0f, 0.4f)), {0.1f, -0.2f, 3.0f, 0.4f}},
      {"grey", CentreOf(Color1<float>(0.7f)), {0.7f, 0.7f, 0.7f, 0.0f}},
      {"grey 8", CentreOf(Color1<unsigned char>(51)), {51 * kInv255, 51 * kInv255, 51 * kInv255, 0.0f}},
      {"grey 16", CentreOf(Color1<unsigned short>(65535)), {1.0f, 1.0f, 1.0f, 0.0f}},
      {"pair", CentreOf(Color2<float>(0.25f, -4.0f)), {0.25f, -4.0f, 0.0f, 1.0f}},
      {"rgb 8", CentreOf(Color3<unsigned char>(255, 0, 51)), {1.0f, 0.0f, 51 * kInv255, 1.0f}},
      {"rgb 16", CentreOf(Color3<unsigned short>(0, 65535, 1)), {0.0f, 1.0f, kInv65535, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.got, c.want);
  }
}

// Bilinear interpolation in double: the sum of weight × pixel over the
// neighbours inside the image, without renormalising.
template <class T>
Color4<float> ReferenceSample(const Image<T>& image, double x, double y) {
  // Pixel centres lie at half integers, so the left neighbour is floor(x - 0.5). For x = 1.7 that
  // is column 1 with a fraction of 0.2: column 1 weighs 0.8 and column 2 weighs 0.2.
  const double fx0 = std::floor(x - 0.5);
  const double fy0 = std::floor(y - 0.5);
  const double fx = x - 0.5 - fx0;
  const double fy = y - 0.5 - fy0;
  double sum[4] = {0, 0, 0, 0};
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      // The cast needs a value in int range, so this reference suits points near the image and not
      // the far ones tested separately.
      const int cx = static_cast<int>(fx0) + dx;
      const int cy = static_cast<int>(fy0) + dy;
      // Skips the neighbour without handing its weight to the others, which is what makes samples
      // fade at the border.
      if (cx < 0 || cy < 0 || cx >= image.Width() || cy >= image.Height()) continue;
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      const Color4<float> p = CentreOf(image(cx, cy));
      for (int i = 0; i < 4; ++i) sum[i] += w * p[i];
    }
  }
  return Color4<float>(static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2]),
                       static_cast<float>(sum[3]));
}

template <class T>
void ExpectSamplesMatchTheReference(const Image<T>& image) {
  std::mt19937 random(7);
  // Reaching 1.5 pixels past each side brings in points with four, two, one and no neighbours
  // inside.
  std::uniform_real_distribution<float> across(-1.5f, static_cast<float>(image.Width()) + 1.5f);
  std::uniform_real_distribution<float> down(-1.5f, static_cast<float>(image.Height()) + 1.5f);
  for (int i = 0; i < 2000; ++i) {
    // Every tenth point on a half-pixel grid: centres, edges and corners.
    const float x = i % 10 == 0 ? static_cast<float>(i / 10 % 15) * 0.5f - 1.0f : across(random);
    // On the grid, x runs through 15 values from -1 to 6, then y moves on by half a pixel, from -1
    // up to 3.5. The 200 grid points visit all 150 pairs at least once.
    const float y = i % 10 == 0 ? static_cast<float>(i / 150 % 10) * 0.5f - 1.0f : down(random);
    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
    const Color4<float> got = image.Sample(x, y);
    const Color4<float> want = ReferenceSample(image, x, y);
    // The reference sums in double and Sample in float, so the results may differ by rounding.
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 2e-6f) << "channel " << c;
  }
}

TEST(ImageTest, SamplesFarOutsideOrAtNaNFindNoNeighbour) {
  Image<Color4<float>> image(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image(x, y) = Color4<float>(1.0f, 2.0f, 3.0f, 4.0f);
  }
  const float nan = std::nanf("");
  // 3e9 is beyond the int range, which ends at 2147483647, and converting such a float directly to
  // int is undefined. Infinity and NaN have no integer value at all.
  const float far[] = {1e10f, -1e10f, 3e9f, -3e9f, std::numeric_limits<float>::infinity(), nan};
  for (float v : far) {
    // Puts the value on x alone, on y alone and on both. The 0.5 keeps the other axis on a pixel
    // centre, so the far axis by itself must rule out all neighbours.
    for (const Point2F& p : {Point2F(v, 0.5f), Point2F(0.5f, v), Point2F(v, v)}) {
      SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ")");
      const Color4<float> s = image.Sample(p.x, p.y);
      // No neighbour lies inside: the sum stays at its start.
      EXPECT_EQ(s, Color4<float>(0.0f, 0.0f, 0.0f, 0.0f));
      // The bounded coordinates must reach the same verdict as the tests that Sample makes for
      // itself.
      const BilerpCoords b(p, image.Rect());
      EXPECT_FALSE(b.inside[0] || b.inside[1] || b.inside[2] || b.inside[3]);
    }
  }
}

TEST(ImageTest, SampleIsBilinearAndFadesAtTheBorder) {
  Image<Color4<float>> rgba(5, 3, 6);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) {
      // Column 5 is the spare one. Its fourth channel of 99 would stand out if a sample at the
      // right border read past the width.
      rgba(x, y) = Color4<float>(0.1f * x, 0.01f * y, 1.0f - 0.05f * (x + y), x == 5 ? 99.0f : 0.5f);
    }
  }
  ExpectSamplesMatchTheReference(rgba);
  EXPECT_EQ(rgba.Sample(0.5f, 0.5f), rgba(0, 0));
  // Half way between the centres of pixels 0 and 1, so each weighs 0.5.
  EXPECT_EQ(rgba.Sample(1.0f, 0.5f), (rgba(0, 0) + rgba(1, 0)) * 0.5f);
  // At the image corner three of the four neighbours lie outside; the pixel left over keeps its
  // weight of 0.5 · 0.5 = 0.25.
  EXPECT_EQ(rgba.Sample(0.0f, 0.0f), rgba(0, 0) * 0.25f);
  EXPECT_EQ(rgba.Sample(5.0f, 3.0f), rgba(4, 2) * 0.25f);
  // The neighbours are columns -1 and 0 with weights 1 and 0, so the sample is already zero half a
  // pixel outside the border.
  EXPECT_EQ(rgba.Sample(-0.5f, 1.5f), Color4<float>(0.0f, 0.0f, 0.0f, 0.0f));

  Image<Color3<unsigned char>> rgb(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) rgb(x, y) = Color3<unsigned char>(x * 60, y * 100, 255);
  }
  ExpectSamplesMatchTheReference(rgb);
  EXPECT_NEAR(rgb.Sample(1.7f, 1.2f)[3], 1.0f, 1e-6f);  // the fourth channel is the weight inside
  // The corner keeps a quarter of the weight; on the left edge at the centre height of a row,
  // below, it is half.
  EXPECT_EQ(rgb.Sample(0.0f, 0.0f)[3], 0.25f);
  EXPECT_EQ(rgb.Sample(0.0f, 1.5f)[3], 0.5f);

  Image<Color1<unsigned short>> grey(3, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) grey(x, y) = static_cast<unsigned short>(5000 * x + 700 * y);
  }
  ExpectSamplesMatchTheReference(grey);
  // Grey has a fourth channel of 0 even in the interior, so it cannot serve as a measure of the
  // weight inside.
  EXPECT_EQ(grey.Sample(1.3f, 2.6f)[3], 0.0f);

  // The two channels carry opposite signs, so exchanging them changes every non-zero result.
  Image<Color2<float>> pairs(2, 2);
  pairs(0, 0) = Color2<float>(1, -1);
  pairs(1, 0) = Color2<float>(2, -2);
  pairs(0, 1) = Color2<float>(3, -3);
  pairs(1, 1) = Color2<float>(4, -4);
  ExpectSamplesMatchTheReference(pairs);
}

}  // namespace
}  // namespace LFE
