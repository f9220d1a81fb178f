/*
 * Checks that the raw-path records behave as plain values: they start from their defaults, hand
 * back what they were built with and keep their own copies of the parts passed in. The last test
 * changes the source objects after construction, then assigns one filled record over a different
 * one. Floats are compared exactly because the values are stored, not computed.
 */
#include "lfe/foundation/raw_info.h"

#include <gtest/gtest.h>

#include "lfe/foundation/post_filter_info.h"

namespace LFE {
namespace {

TEST(RawRecordsTest, NewImageInfoHoldsTheDefaults) {
  const ImageInfo info;
  for (const std::string* s :
       {&info.serialNumber, &info.cameraMake, &info.cameraModel, &info.firmware, &info.timeStamp})
    EXPECT_TRUE(s->empty());
  EXPECT_EQ(info.iso, 0);
  EXPECT_FALSE(info.macro);
  EXPECT_EQ(info.infinityLambda, 5.0f);
}

TEST(RawRecordsTest, LayoutAndFilterInfoKeepWhatTheyAreGiven) {
  RawBufferLayout layout(12, true, 4);
  // All three values differ from the first layout's, so a field that assignment left behind would
  // show.
  layout = RawBufferLayout(16, false, 2);
  EXPECT_EQ(layout.RawBpp(), 16);
  EXPECT_FALSE(layout.LittleEndian());
  EXPECT_EQ(layout.PixelShift(), 2);

  const PostFilterInfo info("Carnival", "Bright colours");
  EXPECT_EQ(info.name(), "Carnival");
  EXPECT_EQ(info.description(), "Bright colours");
}

TEST(RawRecordsTest, RawInfoHoldsCopiesOfItsParts) {
  WhiteBalance wb(std::vector<float>{2.0f, 1.0f, 1.5f}, 2688, 65535);
  ColorspaceTransformation rgbToSrgb = ColorspaceTransformation::Identity();
  RawInfo info(wb, ColorMosaic(ColorMosaicPattern::RGGB(), 1, 0), rgbToSrgb, RawBufferLayout(12, false, 0), 1.25f,
               -0.5f, 0.75f);
  wb.setGain(MosaicRed, 9.0f);
  rgbToSrgb.SetMatrix(Matrix<float, 3, 3>(0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(info.whiteBalance.Multipliers(), (std::vector<float>{2.0f, 1.0f, 1.5f}));
  EXPECT_EQ(info.rgbToSrgb(1, 1), 1.0f);
  // RGGB shifted by one along either axis has green at the origin, where the unshifted pattern has
  // red, so this also shows that the offset was kept.
  EXPECT_EQ(info.colorMosaic.ColorChannel(0, 0), MosaicGreen);
  EXPECT_EQ(info.rawBufferLayout.RawBpp(), 12);
  EXPECT_EQ(info.sensorAnalogGainGr, 1.25f);
  EXPECT_EQ(info.modulationExposureBias, -0.5f);
  EXPECT_EQ(info.limitExposureBias, 0.75f);

  RawInfo other(WhiteBalance::Identity(), ColorMosaic(ColorMosaicPattern::BGGR(), 0, 0),
                ColorspaceTransformation::Null(), RawBufferLayout(16, true, 0), 1, 0, 0);
  other = info;
  EXPECT_EQ(other.whiteBalance.Black(), 2688);
  EXPECT_EQ(other.colorMosaic.Pattern(), ColorMosaicPattern::RGGB());
  EXPECT_EQ(other.rgbToSrgb(0, 0), 1.0f);
  EXPECT_FALSE(other.rawBufferLayout.LittleEndian());
}

}  // namespace
}  // namespace LFE
