/*
 * Checks the rectangle ThumbnailCrop cuts from square and wide images, from ordinary overscans to
 * values that must leave the image whole.
 */
#include "pcapp/processing/thumbnail_crop.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ThumbnailCropTest, CropsTheDecimalsMarginOnlyWhenAPixelIsLeft) {
  struct Case {
    float overscan;
    QRect expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const QRect whole(0, 0, 1080, 1080);
  // 1.15 gives 1080 x 0.15 x 0.5 = 81, leaving 918. 1.0001 floors to margin 0; 2.0 gives 540,
  // which leaves no pixel.
  for (const Case& c : {Case{1.0f, whole}, Case{1.2f, QRect(108, 108, 864, 864)},
                        Case{kDefaultParallaxOverscan, QRect(27, 27, 1026, 1026)},
                        Case{1.15f, QRect(81, 81, 918, 918)}, Case{1.0001f, whole}, Case{3.0f, whole},
                        Case{2.0f, whole}, Case{nan, whole}, Case{inf, whole}, Case{0.5f, whole}})
    EXPECT_EQ(ThumbnailCrop(1080, 1080, c.overscan), c.expected) << c.overscan;
  EXPECT_EQ(ThumbnailCrop(1080, 720, 1.05f), QRect(27, 27, 1026, 666)) << "the margin follows the width";
}

}  // namespace
