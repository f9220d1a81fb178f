/*
 * Checks that a set made from images shares their pixels, that one made from a size owns separate
 * blocks, and that an impossible size raises.
 */
#include "lfe/foundation/image_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

TEST(ImageSetTest, SetsFromImagesShareTheCallersPixels) {
  Image<Color4<float>> first(2, 2);
  Image<Color4<float>> second(3, 1, 5);
  {
    std::vector<Image<Color4<float>>*> images = {&first, &second};
    // The inner scope ends the set before the callers' images, which shows that it deletes its own
    // copies and not the originals.
    ImageSet<Color4<float>> set(images);
    ASSERT_EQ(set.Count(), 2);
    set[0](1, 1) = Color4<float>(0.5f);
    EXPECT_EQ(first(1, 1), Color4<float>(0.5f));
    EXPECT_EQ(set[1].Size(), SizeI(3, 1));  // sizes as they are
    EXPECT_EQ(set[1].Stride(), 5);
    EXPECT_EQ(set.Size(), SizeI(2, 2));
  }
  first(0, 0) = Color4<float>(1.0f);  // still valid after the set is gone
  EXPECT_EQ(first(1, 1), Color4<float>(0.5f));
}

TEST(ImageSetTest, SetsFromASizeOwnNewImages) {
  const ThreadStatusBoolPtr status(nullptr);
  ImageSet<Color1<float>> set(SizeI(4, 2), 3);
  EXPECT_EQ(set.Count(), 3);
  EXPECT_EQ(set.Width(), 4);
  EXPECT_EQ(set.Height(), 2);
  EXPECT_EQ(set.Stride(), 4);
  EXPECT_EQ(set.Size(), SizeI(4, 2));
  EXPECT_NE(set[0].Row(0), set[2].Row(0));
  // (3, 1) is the last pixel of a 4 × 2 image, so Zero has to reach the end of each block.
  for (int i = 0; i < 3; ++i) set[i](3, 1) = 7.0f;
  set.Zero(status);
  // Reads through the const operator[].
  const ImageSet<Color1<float>>& view = set;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view[i](3, 1).v, 0.0f);
  set.Clear();
  EXPECT_EQ(set.Count(), 0);

  const ImageSet<Color4<float>> byInts(5, 6, 2);
  EXPECT_EQ(byInts.Size(), SizeI(5, 6));
  EXPECT_EQ(byInts.Count(), 2);
}

TEST(ImageSetTest, SizesThatCannotBeAllocatedRaiseBadAlloc) {
  // 65536 · 4096 · 16 bytes is 2^32, above the limit, so the first of the two images already
  // raises.
  EXPECT_THROW(ImageSet<Color4<float>>(SizeI(65536, 4096), 2), std::bad_alloc);
}

}  // namespace
}  // namespace LFE
