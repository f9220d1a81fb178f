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
  layout = RawBufferLayout(16, false, 2);
  EXPECT_EQ(layout.RawBpp(), 16);
  EXPECT_FALSE(layout.LittleEndian());
  EXPECT_EQ(layout.PixelShift(), 2);

  const PostFilterInfo info("Carnival", "Bright colours");
  EXPECT_EQ(info.name(), "Carnival");
  EXPECT_EQ(info.description(), "Bright colours");
}

}  // namespace
}  // namespace LFE
