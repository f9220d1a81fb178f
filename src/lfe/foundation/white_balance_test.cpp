/*
 * Checks the white balance arithmetic: how gains and illuminant are scaled at construction, and
 * how Apply multiplies a sample by the gain of its mosaic channel. Integer gains are divided by
 * their smallest, while float gains are taken as given. Sixteen-bit samples are truncated and
 * clamped, whereas float samples may go negative. The last two tests cover independence of copies
 * and the refusal of bad input.
 */
#include "lfe/foundation/white_balance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace LFE {
namespace {

// A tolerance of 0 demands equal values, which callers use where no rounding is expected.
void ExpectColor(const Color4<float>& got, const Color4<float>& want, float tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

TEST(WhiteBalanceTest, IntegerGainsAreDividedByTheSmallest) {
  const WhiteBalance wb(std::vector<int>{512, 256, 384}, 2688, 65535);
  EXPECT_EQ(wb.Multipliers(), (std::vector<float>{2.0f, 1.0f, 1.5f}));
  // Normalised black is the black level over the range maximum: 2688 / 65535 = 0.0410163.
  EXPECT_NEAR(wb.NormalizedBlack(), 0.0410163f, 1e-7f);
  EXPECT_EQ(wb.Black(), 2688);
  EXPECT_EQ(wb.RangeMax(), 65535);
  ExpectColor(wb.Illuminant(), Color4<float>(1, 1, 1, 1), 0);

  // The point is divided by 4, the largest of its first three channels. The fourth, 7, neither
  // takes part in that search nor is scaled, though it is larger.
  const WhiteBalance withPoint(std::vector<int>{300, 100, 200}, Color4<float>(2, 4, 1, 7), 0, 4095, true);
  EXPECT_EQ(withPoint.Multipliers(), (std::vector<float>{3.0f, 1.0f, 2.0f}));
  ExpectColor(withPoint.Illuminant(), Color4<float>(0.5f, 1, 0.25f, 7), 0);
}

TEST(WhiteBalanceTest, TheIlluminantIsNormalisedByItsLargestChannelOnRequest) {
  const Color4<float> point(0.5f, 0.909f, 0.667f, 0.0f);
  const std::vector<float> m = {2.0f, 1.1f, 1.5f};
  // 0.5 / 0.909 = 0.55006 and 0.667 / 0.909 = 0.73377; the multipliers play no part in this.
  ExpectColor(WhiteBalance(m, point, 0, 65535, true).Illuminant(), Color4<float>(0.55006f, 1, 0.73377f, 0), 1e-5f);
  const Color4<float> kept(0.5f, 0.909f, 0.667f, 0.25f);
  ExpectColor(WhiteBalance(m, kept, 0, 65535, false).Illuminant(), kept, 0);
}

TEST(WhiteBalanceTest, ApplyTruncatesAndClampsSixteenBitValues) {
  struct Case {
    unsigned short value;
    float multiplier;
    int rangeMax;
    unsigned short want;
  };
  // 60000 x 1.5 = 90000 clamps to 65535, and 3 x 0.5 = 1.5 truncates to 1. 1000 x 1.3f gives 1300
  // only when the product is rounded to float; in double it lies just below and would truncate to
  // 1299. The 1e12 product does not fit an int, so the clamp has to come before the conversion,
  // and NaN has to end as 0.
  const Case cases[] = {{60000, 1.5f, 65535, 65535}, {1000, 1.3f, 65535, 1300}, {3, 0.5f, 65535, 1},
                        {4000, 1.1f, 4095, 4095},    {100, -2.0f, 65535, 0},    {7, 1e12f, 65535, 65535},
                        {7, NAN, 65535, 0},          {0, 3.0f, 65535, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " x " << c.multiplier << " up to " << c.rangeMax);
    const WhiteBalance wb(std::vector<float>{1.0f, c.multiplier, 1.0f}, 0, c.rangeMax);
    EXPECT_EQ(wb.Apply(Color1<unsigned short>(c.value), MosaicGreen).v, c.want);
    // Red has gain 1, so the sample returns unchanged; this shows that the gain is picked by
    // channel.
    EXPECT_EQ(wb.Apply(Color1<unsigned short>(c.value), MosaicRed).v, std::min<int>(c.value, c.rangeMax));
  }
  // Dividing by the smallest gain, 0.5, would turn red's 2 into 4 and give 3.6 below, so this also
  // shows that float gains stay as given.
  const WhiteBalance wb(std::vector<float>{2.0f, 1.0f, 0.5f}, 0, 100);
  EXPECT_EQ(wb.Apply(Color1<float>(0.9f), MosaicRed).v, 1.8f);
  EXPECT_EQ(wb.Apply(Color1<float>(-4.0f), MosaicBlue).v, -2.0f);
}

TEST(WhiteBalanceTest, IdentityClonesCopiesAndGains) {
  const WhiteBalance id = WhiteBalance::Identity();
  EXPECT_EQ(id.Multipliers(), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(id.Black(), 0);
  EXPECT_EQ(id.NormalizedBlack(), 0.0f);
  EXPECT_EQ(id.RangeMax(), 65535);

  WhiteBalance wb(std::vector<float>{2.0f, 1.0f, 1.5f}, Color4<float>(0.2f, 0.4f, 0.8f, 0.3f), 168, 4095, false);
  const std::unique_ptr<WhiteBalance> clone(wb.Clone());
  const WhiteBalance copy = wb;
  // Changed only after the clone and the copy exist, so gains shared with either would show up as
  // 3 in the loop below.
  wb.setGain(MosaicBlue, 3.0f);
  EXPECT_EQ(wb.Multipliers(), (std::vector<float>{2.0f, 1.0f, 3.0f}));
  // The cast gives both list elements the same pointer type, without which the list's type could
  // not be deduced.
  for (const WhiteBalance* w : {static_cast<const WhiteBalance*>(clone.get()), &copy}) {
    EXPECT_EQ(w->Multipliers(), (std::vector<float>{2.0f, 1.0f, 1.5f}));
    ExpectColor(w->Illuminant(), Color4<float>(0.2f, 0.4f, 0.8f, 0.3f), 0);
    EXPECT_EQ(w->Black(), 168);
    EXPECT_EQ(w->RangeMax(), 4095);
    EXPECT_EQ(w->NormalizedBlack(), 168.0f / 4095.0f);
  }
}

TEST(WhiteBalanceTest, MissingGainsAndChannelsAreRefused) {
  // Gains come from picture metadata; a short list would be read past its end.
  EXPECT_THROW(WhiteBalance(std::vector<int>{512, 256}, 0, 65535), std::invalid_argument);
  // An empty list has no smallest gain to divide by, so it must be refused before the scaling.
  EXPECT_THROW(WhiteBalance(std::vector<int>{}, Color4<float>(1, 1, 1, 1), 0, 65535, true), std::invalid_argument);
  WhiteBalance wb = WhiteBalance::Identity();
  EXPECT_THROW(wb.setGain(3, 2.0f), std::out_of_range);
  EXPECT_THROW(wb.setGain(-1, 2.0f), std::out_of_range);
  // A refused channel must leave the gains as they were.
  EXPECT_EQ(wb.Multipliers(), (std::vector<float>{1, 1, 1}));
}

}  // namespace
}  // namespace LFE
