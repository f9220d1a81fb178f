/*
 * Tests the colour value types and the bilinear sampling coordinates. Conversions between integer
 * and float channels come first, with rounding, clamping and the filling of the fourth channel,
 * followed by arithmetic, where integer channels wrap and float channels do not. The last two
 * tests check the corner and weights of a sample position, and which of its four neighbours lie in
 * a rectangle. Most comparisons are exact, because the last bit of a result is part of what is
 * checked.
 */
#include "lfe/foundation/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::kInf;
using test::kNaN;

TEST(ColorTest, FloatToIntegerRoundsHalvesUpAndClamps) {
  struct Case {
    float v;
    int want8, want16;
  };
  // Halves show the rounding: 0.5 x 255 = 127.5 becomes 128, and 0.5 x 65535 = 32767.5 becomes
  // 32768. Values outside 0 to 1, infinities included, end at the nearer limit, and NaN becomes 0.
  const Case cases[] = {
      {1.0f, 255, 65535}, {0.5f, 128, 32768}, {0.25f, 64, 16384},   {1.5f, 255, 65535},  {-0.1f, 0, 0},
      {kNaN, 0, 0},       {kInf, 255, 65535}, {-kInf, 0, 0},        {1e30f, 255, 65535}, {-1e30f, 0, 0},
      {0.0f, 0, 0},       {-0.0f, 0, 0},      {1.0f / 255, 1, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v = " << c.v);
    // The value goes through channel 0 here and through channels 1 and 2 below, so the three
    // channels are each checked with the same cases.
    const Color4<float> colour(c.v, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Color1<unsigned char>(colour).v, c.want8);
    EXPECT_EQ(Color1<unsigned short>(colour).v, c.want16);
    const Color3<unsigned char> rgb8(Color4<float>(0.0f, c.v, 0.0f, 0.0f));
    EXPECT_EQ(rgb8[1], c.want8);
    const Color3<unsigned short> rgb16(Color4<float>(0.0f, 0.0f, c.v, 0.0f));
    EXPECT_EQ(rgb16[2], c.want16);
  }
}

TEST(ColorTest, EveryIntegerValueSurvivesARoundTripThroughFloat) {
  // The rounded reciprocals still have to give exactly 1 at full scale; otherwise white would turn
  // into a float just beside 1.
  EXPECT_EQ(255 * kInv255, 1.0f);
  EXPECT_EQ(65535 * kInv65535, 1.0f);
  for (int v = 0; v <= 255; ++v) {
    const auto u = static_cast<unsigned char>(v);
    const Color1<float> f = Color1<unsigned char>(u);
    // ASSERT stops at the first bad value, where EXPECT could print thousands of failures.
    ASSERT_EQ(Color1<unsigned char>(Color4<float>(f)).v, v);
    // The zero between two equal channels reveals a value written to the wrong channel.
    const Color4<float> rgb = Color3<unsigned char>(u, 0, u);
    ASSERT_EQ(Color3<unsigned char>(rgb), Color3<unsigned char>(u, 0, u));
  }
  for (int v = 0; v <= 65535; ++v) {
    const auto u = static_cast<unsigned short>(v);
    const Color1<float> f = Color1<unsigned short>(u);
    ASSERT_EQ(Color1<unsigned short>(Color4<float>(f.v, 0.0f)).v, v);
    const Color4<float> rgb = Color3<unsigned short>(0, u, 0);
    ASSERT_EQ(Color3<unsigned short>(rgb), Color3<unsigned short>(0, u, 0));
  }
}

TEST(ColorTest, ConstructorsAndConversionsFillTheFourthChannel) {
  struct Case {
    const char* what;
    Color4<float> got, want;
  };
  // Building a Color4 from one or three plain values, or from grey, leaves the fourth channel 0
  // unless it is given. Converting a two- or three-channel colour sets it to 1 instead, and an
  // integer fourth channel is scaled like the others.
  const Case cases[] = {
      {"one value", Color4<float>(0.2f), {0.2f, 0.2f, 0.2f, 0.0f}},
      {"value and alpha", Color4<float>(0.2f, 0.7f), {0.2f, 0.2f, 0.2f, 0.7f}},
      {"three values", Color4<float>(0.1f, 0.2f, 0.3f), {0.1f, 0.2f, 0.3f, 0.0f}},
      {"from grey", Color4<float>(Color1<float>(0.6f)), {0.6f, 0.6f, 0.6f, 0.0f}},
      {"two floats", Color2<float>(0.3f, 0.4f), {0.3f, 0.4f, 0.0f, 1.0f}},
      {"three floats", Color3<float>(0.1f, 0.2f, 0.3f), {0.1f, 0.2f, 0.3f, 1.0f}},
      {"8-bit rgb", Color3<unsigned char>(255, 0, 51), {1.0f, 0.0f, 51 * kInv255, 1.0f}},
      {"16-bit rgb", Color3<unsigned short>(65535, 1, 0), {1.0f, kInv65535, 0.0f, 1.0f}},
      {"8-bit rgba scales alpha", Color4<unsigned char>(255, 255, 255, 0), {1.0f, 1.0f, 1.0f, 0.0f}},
      {"8-bit rgba alpha", Color4<unsigned char>(0, 0, 0, 255), {0.0f, 0.0f, 0.0f, 1.0f}},
      {"float to float", Color4<float>(0.1f, -2.0f, 7.0f, 0.5f), {0.1f, -2.0f, 7.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }

  const Color4<float> colour(0.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(Color1<unsigned char>(colour).v, 0);  // the red channel, no luminance
  EXPECT_EQ(Color1<float>(Color4<float>(0.3f, 0.9f, 0.9f, 0.9f)).v, 0.3f);
  EXPECT_EQ(Color2<float>(Color4<float>(0.3f, -0.4f, 0.9f, 0.9f)), Color2<float>(0.3f, -0.4f));
  // Conversions between float colours do not clamp, so 1.5 and -0.4 survive.
  EXPECT_EQ(Color3<float>(Color4<float>(1.5f, -0.4f, 0.9f, 0.9f)), Color3<float>(1.5f, -0.4f, 0.9f));
  EXPECT_EQ(Color1<unsigned short>(Color4<float>(1.0f, 0, 0, 0)).v, 65535);
  EXPECT_EQ(Color1<unsigned short>(Color4<float>(0.5f, 0, 0, 0)).v, 32768);
  EXPECT_EQ(Color2<float>(3.0f), Color2<float>(3.0f, 3.0f));
  EXPECT_EQ(Color3<unsigned char>(7), Color3<unsigned char>(7, 7, 7));
  EXPECT_EQ(Color4<unsigned char>(Color1<unsigned char>(9)), Color4<unsigned char>(9, 9, 9, 0));
}

TEST(ColorTest, IntegerChannelsWrapAndTruncate) {
  using C1 = Color1<unsigned char>;
  using C3 = Color3<unsigned char>;
  // Sums wrap modulo 256: 260 - 256 = 4, and below, 5 - 10 = -5 becomes 251. Scaling wraps too,
  // 400 - 256 = 144, while the fraction of 3.5 is dropped rather than rounded.
  EXPECT_EQ((C1(250) + C1(10)).v, 4);
  EXPECT_EQ((C1(5) - C1(10)).v, 251);
  EXPECT_EQ((C1(200) * 2.0f).v, 144);
  EXPECT_EQ((C1(7) / 2.0f).v, 3);
  EXPECT_EQ((C1(5) * -1.0f).v, 251);  // -5 keeps its low bits
  EXPECT_EQ(C3(250, 5, 200) + C3(10, 0, 0), C3(4, 5, 200));
  EXPECT_EQ(C3(5, 5, 5) - C3(10, 0, 6), C3(251, 5, 255));
  EXPECT_EQ(C3(200, 7, 9) * 2.0f, C3(144, 14, 18));
  EXPECT_EQ(C3(7, 8, 9) / 2.0f, C3(3, 4, 4));
  C3 product(16, 3, 255);
  // The products are 256, 15 and 65025; their low eight bits are 0, 15 and 1.
  product *= C3(16, 5, 255);
  EXPECT_EQ(product, C3(0, 15, 1));

  using S3 = Color3<unsigned short>;
  S3 wide(65535, 65535, 300);
  wide *= S3(65535, 2, 300);  // 65535² does not fit an int
  EXPECT_EQ(wide, S3(1, 65534, 90000 % 65536));
  EXPECT_EQ(S3(65535, 0, 1) + S3(1, 0, 1), S3(0, 0, 2));
  // The product 6000000000 exceeds 32 bits, so its low 16 bits survive only if it is converted
  // through a wider integer. Float holds this product exactly, being 5859375 x 1024.
  EXPECT_EQ((Color1<unsigned short>(60000) * 100000.0f).v, static_cast<unsigned short>(6000000000LL & 0xFFFF));
}

TEST(ColorTest, FloatArithmeticIsPlainAndDivisionUsesOneReciprocal) {
  Color4<float> a(1.0f, 2.0f, 3.0f, 4.0f);
  // Color4(0.5f) has 0 in its fourth channel, so the 4 stays as it is.
  a += Color4<float>(0.5f);
  EXPECT_EQ(a, Color4<float>(1.5f, 2.5f, 3.5f, 4.0f));
  a -= Color4<float>(1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(a, Color4<float>(0.5f, 1.5f, 2.5f, 3.0f));
  a *= Color4<float>(2.0f, 0.0f, -1.0f, 0.5f);
  EXPECT_EQ(a, Color4<float>(1.0f, 0.0f, -2.5f, 1.5f));
  EXPECT_EQ(a * 2.0f, Color4<float>(2.0f, 0.0f, -5.0f, 3.0f));

  // 5 / 3 and 5 · (1 / 3) differ in the last bit: several channels take the
  // reciprocal, one channel divides.
  volatile float three = 3.0f;
  // Confirms that 5 and 3 tell the two methods apart; without a difference the next three checks
  // would prove nothing. The volatile divisor keeps the compiler from working out the quotients in
  // advance.
  EXPECT_NE(5.0f * (1.0f / three), 5.0f / three);
  EXPECT_EQ((Color2<float>(5.0f, 0.0f) / three)[0], 5.0f * (1.0f / three));
  EXPECT_EQ((Color4<float>(5.0f) / three)[2], 5.0f * (1.0f / three));
  EXPECT_EQ((Color1<float>(5.0f) / three).v, 5.0f / three);

  EXPECT_EQ(Color3<float>(-0.0f, 0.0f, 1.0f), Color3<float>(0.0f, -0.0f, 1.0f));
  // Equality follows float rules rather than comparing bytes: zeros of either sign are equal, and
  // a NaN channel makes a colour unequal even to itself.
  EXPECT_NE(Color3<float>(kNaN, 0.0f, 1.0f), Color3<float>(kNaN, 0.0f, 1.0f));
  EXPECT_NE(Color4<float>(0.0f, 0.0f, 0.0f, 1.0f), Color4<float>(0.0f));
  EXPECT_EQ(Color1<float>(-0.0f), Color1<float>(0.0f));

  Color3<unsigned short> rgb(1, 2, 3);
  rgb[1] = 9;
  EXPECT_EQ(rgb, Color3<unsigned short>(1, 9, 3));
}

TEST(ColorTest, BilerpCoordsPlaceCentresAtHalfPixels) {
  struct Case {
    float px, py;
    int x, y;
    float w[4];
  };
  // Half a pixel is subtracted, then the floor gives the corner and the fraction the weights. For
  // (3.75, 1.25) that is (3.25, 0.75): corner (3, 0), fractions 0.25 and 0.75. The weights run (x,
  // y), (x, y + 1), (x + 1, y), (x + 1, y + 1). At -2.0 the floor of -2.5 is -3, where truncation
  // would give -2.
  const Case cases[] = {
      {0.5f, 0.5f, 0, 0, {1, 0, 0, 0}},
      {1.0f, 0.5f, 0, 0, {0.5f, 0, 0.5f, 0}},
      {0.5f, 1.0f, 0, 0, {0.5f, 0.5f, 0, 0}},
      {0.0f, 0.0f, -1, -1, {0.25f, 0.25f, 0.25f, 0.25f}},
      {0.2f, 2.5f, -1, 2, {0.3f, 0, 0.7f, 0}},
      {3.75f, 1.25f, 3, 0, {0.75f * 0.25f, 0.75f * 0.75f, 0.25f * 0.25f, 0.25f * 0.75f}},
      {-2.0f, -0.75f, -3, -2, {0.125f, 0.375f, 0.125f, 0.375f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.px << ", " << c.py << ")");
    const BilerpCoords unbounded(Point2F(c.px, c.py));
    const BilerpCoords bounded(Point2F(c.px, c.py), RectangleI(0, 0, 4, 3));
    EXPECT_EQ(unbounded.x, c.x);
    EXPECT_EQ(unbounded.y, c.y);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(unbounded.weights[i], c.w[i], 1e-6f) << "neighbour " << i;
      // Exact, unlike the line above: bounds may flag neighbours but must not alter their weights.
      EXPECT_EQ(bounded.weights[i], unbounded.weights[i]);
    }
    EXPECT_EQ(bounded.x, unbounded.x);
    EXPECT_EQ(bounded.y, unbounded.y);
  }
}

TEST(ColorTest, BoundedBilerpCoordsFlagNeighboursInTheHalfOpenRectangle) {
  struct Case {
    float px, py;
    RectangleI bounds;
    bool inside[4];
  };
  // The right and bottom edges are excluded. For (3.9, 2.9) the corner is (3, 2), and the
  // neighbours at x = 4 or y = 3 fall outside a 4 x 3 rectangle. With the origin at (10, 5), the
  // corner (9, 4) leaves just its diagonal neighbour inside, and a rectangle of width 0 contains
  // none.
  const Case cases[] = {
      {3.9f, 2.9f, {0, 0, 4, 3}, {true, false, false, false}},
      {1.0f, 1.0f, {0, 0, 4, 3}, {true, true, true, true}},
      {0.0f, 0.0f, {0, 0, 4, 3}, {false, false, false, true}},
      {0.2f, 2.0f, {0, 0, 4, 3}, {false, false, true, true}},
      {4.0f, 3.0f, {0, 0, 4, 3}, {true, false, false, false}},
      {10.0f, 5.0f, {10, 5, 2, 2}, {false, false, false, true}},
      {1.0f, 1.0f, {0, 0, 0, 3}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.px << ", " << c.py << ")");
    const BilerpCoords b(Point2F(c.px, c.py), c.bounds);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.inside[i], c.inside[i]) << "neighbour " << i;
  }
}

}  // namespace
}  // namespace LFE
