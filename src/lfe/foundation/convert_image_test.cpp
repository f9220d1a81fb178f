/*
 * Tests ConvertImageColorType by filling small or random images, converting them and comparing
 * pixels with expected values. Float to 8-bit is compared with OpenCV's convertTo and with the
 * Color3 pixel constructor on about a million random pixels, then on a table of edge values. The
 * other conversions are held to exact float products. The last tests cover mismatched sizes, spare
 * pixels and cancellation partway through an image. The checks that must hold for both the vector
 * loop and its tail are plain functions, which their TEST bodies hand to OnEveryKernelForm.
 */
#include "lfe/foundation/convert_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

const ThreadStatusBoolPtr kNeverCancel(nullptr);
using test::kInf;
using test::kNaN;

// Floats whose product with 255 is exactly k + 0.5, for k = 0 .. 254.
std::vector<float> ExactHalves() {
  // Dividing by 255 rounds, so multiplying back can miss the target slightly. Each candidate is
  // moved one float at a time towards the target, at most 8 steps, and a k that still misses is
  // left out, so the result may hold fewer than 255 values.
  std::vector<float> halves;
  for (int k = 0; k < 255; ++k) {
    const float target = static_cast<float>(k) + 0.5f;
    float v = target / 255.0f;
    for (int step = 0; step < 8 && v * 255.0f != target; ++step) {
      v = std::nextafter(v, v * 255.0f < target ? 2.0f : -2.0f);
    }
    if (v * 255.0f == target) halves.push_back(v);
  }
  return halves;
}

// An RGBA float image of random colours around 0 .. 1, with NaN and exact
// halves mixed in; its width is not a multiple of four.
Image<Color4<float>> RandomColours(int width, int height, int stride) {
  // The fixed seed makes a failure repeatable. Of 100 kinds, 5 give NaN, 20 an exact half, 5 a
  // value within ±1000 and 70 a value from -0.25 to 1.25, so clamping at both ends is exercised
  // too.
  const std::vector<float> halves = ExactHalves();
  std::mt19937 random(11);
  std::uniform_real_distribution<float> near(-0.25f, 1.25f);
  std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  Image<Color4<float>> image(width, height, stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        const int kind = pick(random);
        image(x, y)[c] = kind < 5    ? kNaN
                         : kind < 25 ? halves[static_cast<std::size_t>(pick(random)) * halves.size() / 100]
                         : kind < 30 ? wide(random)
                                     : near(random);
      }
    }
  }
  return image;
}

void CheckFloatTo8BitRoundsHalvesToEvenLikeOpenCV() {
  const int width = 1021;
  const int height = 1000;
  // Stride 1024 leaves three spare pixels after each row of 1021, so code that confuses width with
  // stride fails here.
  const Image<Color4<float>> source = RandomColours(width, height, 1024);
  Image<Color3<unsigned char>> ours(width, height);
  ConvertImageColorType()(source, ours, kNeverCancel);

  // The Mat borrows the source pixels without copying, so source must outlive it. Its step is in
  // bytes, hence the multiplication by the pixel size.
  const cv::Mat wrapped(height, width, CV_32FC4, const_cast<Color4<float>*>(source.Row(0)),
                        sizeof(Color4<float>) * static_cast<std::size_t>(source.Stride()));
  cv::Mat theirs;
  wrapped.convertTo(theirs, CV_8UC4, 255.0);

  long halvesSeen = 0;
  long constructorDiffers = 0;
  for (int y = 0; y < height; ++y) {
    const cv::Vec4b* row = theirs.ptr<cv::Vec4b>(y);
    for (int x = 0; x < width; ++x) {
      const Color3<unsigned char> constructed(source(x, y));
      for (int c = 0; c < 3; ++c) {
        const float v = source(x, y)[c];
        ASSERT_EQ(ours(x, y)[c], row[x][c]) << "v = " << v << " at " << x << "," << y;
        // The pixel constructor rounds halves up: it differs exactly at
        // halves whose lower neighbour is even.
        const float t = v * 255.0f;
        // The range test comes first so that NaN and huge values never reach the cast to int,
        // which would be undefined for them. Example: 126.5 has the even floor 126, so the
        // conversion gives 126 and the constructor 127; at 127.5 both give 128.
        const bool evenHalf =
            t >= 0.0f && t <= 255.0f && t - std::floor(t) == 0.5f && static_cast<int>(std::floor(t)) % 2 == 0;
        halvesSeen += t - std::floor(t) == 0.5f ? 1 : 0;
        if (evenHalf) {
          ASSERT_EQ(constructed[c], ours(x, y)[c] + 1) << "v = " << v;
          ++constructorDiffers;
        } else {
          ASSERT_EQ(constructed[c], ours(x, y)[c]) << "v = " << v;
        }
      }
    }
  }
  // These minimums keep the test from passing without meeting its subject. About a fifth of the
  // 3,063,000 compared channels are drawn as halves, far above both limits.
  EXPECT_GT(halvesSeen, 100000);
  EXPECT_GT(constructorDiffers, 50000);
}

TEST(ConvertImageTest, FloatTo8BitRoundsHalvesToEvenLikeOpenCV) { OnEveryKernelForm(CheckFloatTo8BitRoundsHalvesToEvenLikeOpenCV); }

void CheckFloatTo8BitEdgeValues() {
  struct Case {
    float v;
    int want;
  };
  const Case cases[] = {{1.0f, 255}, {0.5f, 128}, {-0.2f, 0},   {127.5f / 255, 128}, {126.5f / 255, 126}, {kNaN, 0},
                        {kInf, 255}, {-kInf, 0},  {1e30f, 255}, {-1e30f, 0},         {0.0f, 0},           {-0.0f, 0},
                        {1.5f, 255}, {0.7f, 178}, {0.25f, 64},  {2.5f / 255, 2}};
  // Four cases a row: the vector loop and the tail must agree.
  for (int width : {1, 4, 7}) {
    // Width 1 is below a group of four, 4 is exactly one group, and 7 is a group plus a tail of
    // three.
    Image<Color4<float>> source(width, 1);
    Image<Color3<unsigned char>> destination(width, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "v = " << c.v << ", width " << width);
      // The zero in the middle and the 0.5 in the fourth channel, which would convert to 128,
      // expose values landing in the wrong channel.
      for (int x = 0; x < width; ++x) source(x, 0) = Color4<float>(c.v, 0.0f, c.v, 0.5f);
      ConvertImageColorType()(source, destination, kNeverCancel);
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(destination(x, 0), Color3<unsigned char>(c.want, 0, c.want));
      }
    }
  }
  // Three different results in one pixel reveal a swap of channels 0 and 2, which the table above
  // cannot show because it gives both the same value.
  Image<Color4<float>> source(1, 1);
  source(0, 0) = Color4<float>(1.0f, 0.5f, -0.2f, 0.7f);
  Image<Color3<unsigned char>> destination(1, 1);
  ConvertImageColorType()(source, destination, kNeverCancel);
  EXPECT_EQ(destination(0, 0), Color3<unsigned char>(255, 128, 0));
}

TEST(ConvertImageTest, FloatTo8BitEdgeValues) { OnEveryKernelForm(CheckFloatTo8BitEdgeValues); }

TEST(ConvertImageTest, ConversionsToAndFromFloatColour) {
  const ConvertImageColorType convert;
  Image<Color3<unsigned char>> rgb8(2, 1);
  rgb8(0, 0) = Color3<unsigned char>(255, 0, 51);
  rgb8(1, 0) = Color3<unsigned char>(1, 2, 3);
  Image<Color4<float>> rgba(2, 1);
  convert(rgb8, rgba, kNeverCancel);
  EXPECT_EQ(rgba(0, 0), Color4<float>(1.0f, 0.0f, 51 * kInv255, 1.0f));
  // The exact comparison above uses kInv255 on both sides; this one checks the constant itself,
  // since 51 / 255 is 0.2.
  EXPECT_NEAR(rgba(0, 0)[2], 0.2f, 1e-7f);
  EXPECT_EQ(rgba(1, 0), Color4<float>(kInv255, 2 * kInv255, 3 * kInv255, 1.0f));

  Image<Color1<float>> grey(2, 1);
  grey(0, 0) = 0.3f;
  grey(1, 0) = -2.0f;
  // rgba still holds a fourth channel of 1 from the previous conversion, so the expected 0 proves
  // that it is overwritten. The -2 shows that nothing is clamped.
  convert(grey, rgba, kNeverCancel);
  EXPECT_EQ(rgba(0, 0), Color4<float>(0.3f, 0.3f, 0.3f, 0.0f));
  EXPECT_EQ(rgba(1, 0), Color4<float>(-2.0f, -2.0f, -2.0f, 0.0f));

  rgba(0, 0) = Color4<float>(0.9f, 0.1f, 0.2f, 0.3f);
  rgba(1, 0) = Color4<float>(kNaN, 0.1f, 0.2f, 0.3f);
  convert(rgba, grey, kNeverCancel);
  EXPECT_EQ(grey(0, 0).v, 0.9f);
  EXPECT_TRUE(std::isnan(grey(1, 0).v));

  Image<Color3<unsigned short>> rgb16(2, 1);
  rgb16(0, 0) = Color3<unsigned short>(65535, 0, 1);
  // 32768 would turn negative if the channel were read as a signed 16-bit value.
  rgb16(1, 0) = Color3<unsigned short>(2, 32768, 3);
  convert(rgb16, rgba, kNeverCancel);
  EXPECT_EQ(rgba(0, 0), Color4<float>(1.0f, 0.0f, kInv65535, 1.0f));
  EXPECT_EQ(rgba(1, 0), Color4<float>(2 * kInv65535, 32768 * kInv65535, 3 * kInv65535, 1.0f));
}

void CheckEvery16BitValueBecomesItsFloat() {
  // 257 pixels a row: the vector loop and its tail both run.
  Image<Color1<unsigned short>> source(257, 256);
  // There are 65,792 pixels, 256 more than the 16-bit values, so the mask wraps the last 256 back
  // to 0 .. 255.
  for (int i = 0; i < 257 * 256; ++i) source(i % 257, i / 257) = static_cast<unsigned short>(i & 0xFFFF);
  Image<Color1<float>> destination(257, 256);
  ConvertImageColorType()(source, destination, kNeverCancel);
  for (int i = 0; i < 257 * 256; ++i) {
    const auto v = static_cast<unsigned short>(i & 0xFFFF);
    ASSERT_EQ(destination(i % 257, i / 257).v, static_cast<float>(v) * kInv65535) << v;
  }
  EXPECT_EQ(destination(0, 255).v, 1.0f);  // 65535 = 255 · 257
}

TEST(ConvertImageTest, Every16BitValueBecomesItsFloat) { OnEveryKernelForm(CheckEvery16BitValueBecomesItsFloat); }

TEST(ConvertImageTest, TheDestinationSizeDrivesTheRows) {
  const ConvertImageColorType convert;
  Image<Color1<float>> source(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) source(x, y) = static_cast<float>(10 * y + x);
  }
  Image<Color4<float>> smaller(2, 2, 3);
  smaller(2, 0) = Color4<float>(-1.0f);
  convert(source, smaller, kNeverCancel);
  EXPECT_EQ(smaller(1, 1), Color4<float>(11.0f));
  EXPECT_EQ(smaller(2, 0), Color4<float>(-1.0f));  // spare pixels are not written

  // A source smaller than the destination would be read past its end.
  for (const SizeI& size : {SizeI(5, 3), SizeI(4, 4), SizeI(5, 1)}) {
    // The sizes are too wide, too tall, and too wide but shorter. The last has only 5 pixels
    // against the source's 12, so comparing pixel totals would not catch it.
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Image<Color4<float>> larger(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) larger(x, y) = Color4<float>(7.0f);
    }
    try {
      convert(source, larger, kNeverCancel);
      ADD_FAILURE() << "accepted";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Buffer size mismatch (0008)");
    }
    EXPECT_EQ(larger(0, 0), Color4<float>(7.0f));
  }
}

TEST(ConvertImageTest, CancellationStopsBetweenRows) {
  class CancelAfter : public IThreadStatus {
   public:
    explicit CancelAfter(int rows) : m_rows(rows) {}
    void CheckCanceled() const override {
      // Lets the given number of polls pass and throws on the next. The counter is mutable because
      // CheckCanceled is const.
      if (m_rows-- == 0) throw CancelException();
    }

   private:
    mutable int m_rows;
  };
  Image<Color3<unsigned short>> source(3, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) source(x, y) = Color3<unsigned short>(65535, 65535, 65535);
  }
  Image<Color4<float>> destination(3, 3);
  destination.Zero(kNeverCancel);
  // The polls before rows 0 and 1 pass and the one before row 2 throws, so row 1 is converted to
  // its last pixel while row 2 keeps its zeros.
  EXPECT_THROW(ConvertImageColorType()(source, destination, CancelAfter(2)), CancelException);
  EXPECT_EQ(destination(2, 1), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(destination(0, 2), Color4<float>(0.0f, 0.0f, 0.0f, 0.0f));
}

}  // namespace
}  // namespace LFE
