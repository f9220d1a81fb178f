/*
 * Checks the resampler against exact expectations and against OpenCV's resize. Random images serve
 * where the result can be predicted pixel by pixel; a smooth one serves where two averaging
 * methods need only agree closely. ToMat carries the source over to OpenCV, and the scaled images
 * are then compared channel by channel. Further tests cover source rectangles that leave the image
 * and the number of status polls.
 */
#include "lfe/filters/scale_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

using test::Channel;
using test::kChannels;
using test::RandomImage;

template <class T>
cv::Mat ToMat(const Image<T>& image) {
  // OpenCV takes the row count first, so height comes before width.
  cv::Mat m(image.Height(), image.Width(), CV_32FC(kChannels<T>));
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      for (int c = 0; c < kChannels<T>; ++c) m.ptr<float>(y)[kChannels<T> * x + c] = Channel(image, x, y, c);
    }
  }
  return m;
}

// A smooth image: low frequencies only, so that area averaging and the
// widened kernels agree closely.
Image<Color4<float>> SmoothImage(int width, int height) {
  Image<Color4<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // u and v stay in [0, 1), which keeps the four channels within 0 to 1, the peak value that
      // the PSNR below assumes.
      const float u = static_cast<float>(x) / width;
      const float v = static_cast<float>(y) / height;
      image(x, y) = Color4<float>(0.5f + 0.4f * std::sin(6 * u + 2 * v), 0.5f + 0.3f * std::cos(5 * v - u), u * v,
                                  0.2f + 0.6f * u);
    }
  }
  return image;
}

TEST(ScaleImageTest, TentAtTheSameSizeIsTheIdentity) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(23, 17, 1);
  Image<Color4<float>> dst(23, 17);
  ScaleImage(false)(src, dst, never);
  // The centre tap's table sample lies half a step off 0, so its weight is
  // not quite 1: w x v / w, within a few units in the last place.
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(dst(x, y)[c], src(x, y)[c]) << x << ", " << y;
    }
  }
}

TEST(ScaleImageTest, EnlargingWithTheTentIsBilinear) {
  cv::setNumThreads(1);
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color2<float>> src = RandomImage<Color2<float>>(13, 9, 2);
  // Both axes grow, then only the height, then only the width; an unchanged axis still passes
  // through the kernel at ratio 1.
  for (const SizeI size : {SizeI(40, 31), SizeI(13, 20), SizeI(29, 9)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Image<Color2<float>> dst(size.width, size.height);
    ScaleImage(false)(src, dst, never);
    cv::Mat want;
    // Borders agree as well. Going from 13 to 40 columns, output 0 has its centre at 0.5 x 13 / 40
    // = 0.1625, where only source column 0 is in reach; dividing by its weight gives that column's
    // value, just as OpenCV's repeated edge does.
    cv::resize(ToMat(src), want, cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        for (int c = 0; c < 2; ++c) {
          // The tent's table steps by 2/1023: weights within 1e-3.
          ASSERT_NEAR(dst(x, y)[c], want.ptr<float>(y)[2 * x + c], 1.5e-3) << x << ", " << y << ", " << c;
        }
      }
    }
  }
}

TEST(ScaleImageTest, HalvingWithTheTentAveragesFourColumns) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> src = RandomImage<Color1<float>>(100, 1, 3);
  Image<Color1<float>> dst(50, 1);
  // Shrinking by 2 widens the tent to reach 2 source pixels each way. Output k has its centre at
  // 2k + 1: column 2k is 0.5 away and weighs 1 - 0.5 / 2 = 0.75, column 2k - 1 is 1.5 away and
  // weighs 0.25.
  ScaleImage(false)(src, dst, never);
  auto s = [&](int x) { return src(x, 0).v; };
  for (int k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    // Source columns 2k - 1 .. 2k + 2 weigh 0.25, 0.75, 0.75, 0.25, fewer at
    // the borders.
    float sum = 0.75f * s(2 * k) + 0.75f * s(2 * k + 1);
    float weights = 1.5f;
    // At k = 0 there is no column -1, so the weights add up to 1.75 instead of 2, and the division
    // below makes up for it.
    if (k > 0) sum += 0.25f * s(2 * k - 1), weights += 0.25f;
    if (k < 49) sum += 0.25f * s(2 * k + 2), weights += 0.25f;
    EXPECT_NEAR(dst(k, 0).v, sum / weights, 1e-3f);
  }
}

TEST(ScaleImageTest, ShrinkingAveragesLikeOpenCvAreaResampling) {
  cv::setNumThreads(1);
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = SmoothImage(240, 180);
  for (bool catmullRom : {true, false}) {
    // Both axes by 3, an odd ratio, and only across by 4.
    for (const SizeI size : {SizeI(80, 60), SizeI(71, 53), SizeI(60, 180)}) {
      SCOPED_TRACE(testing::Message() << (catmullRom ? "Catmull-Rom " : "tent ") << size.width << " x " << size.height);
      Image<Color4<float>> dst(size.width, size.height);
      const ScaleImage scale(catmullRom);
      scale(src, dst, never);
      cv::Mat want;
      cv::resize(ToMat(src), want, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
      double squares = 0;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          for (int c = 0; c < 4; ++c) {
            const double d = dst(x, y)[c] - want.ptr<float>(y)[4 * x + c];
            squares += d * d;
          }
        }
      }
      // Peak value 1 over the mean square error of all channels: 40 dB means an error of 1e-4, or
      // 0.01 root mean square. Equal images would divide by 0 and give infinity, which passes.
      const double psnr = 10 * std::log10(1.0 / (squares / (4.0 * size.width * size.height)));
      EXPECT_GE(psnr, 40.0);
    }
  }
}

TEST(ScaleImageTest, ChannelsScaleAlikeAndRectanglesOutsideAreSkipped) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(31, 22, 4);
  // Onto 17 x 41 pixels this shrinks across (20 / 17) and enlarges down (30 / 41), so one call
  // uses a widened and a plain kernel.
  const RectangleF from(-3.5f, 2.25f, 20.0f, 30.0f);  // partly outside, left and below
  Image<Color4<float>> colour(17, 41);
  ScaleImage(true)(src, from, colour, never);
  // Four-channel pixels take the SSE branch of the horizontal pass and single-channel ones the
  // scalar loop; the tolerance leaves room for rounding between them.
  for (int c = 0; c < 4; ++c) {
    Image<Color1<float>> channel(31, 22);
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 31; ++x) channel(x, y) = Color1<float>(src(x, y)[c]);
    }
    Image<Color1<float>> grey(17, 41);
    ScaleImage(true)(channel, from, grey, never);
    for (int y = 0; y < 41; ++y) {
      for (int x = 0; x < 17; ++x) ASSERT_NEAR(colour(x, y)[c], grey(x, y).v, 1e-6f) << x << ", " << y;
    }
  }
  // The first output column sits at source x -3; its taps inside are
  // renormalised, so a constant image stays constant there.
  const Image<Color1<float>> constant = test::ConstantImage<Color1<float>>(31, 22, 0.375f);
  Image<Color1<float>> out(17, 41);
  ScaleImage(true)(constant, from, out, never);
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 17; ++x) {
      // Zeros are expected too: the last row has its centre at 40.5 x 30 / 41 + 2.25, about 31.9,
      // far below the 22 source rows, and gets no tap.
      if (out(x, y).v != 0.0f) {
        ASSERT_NEAR(out(x, y).v, 0.375f, 1e-6f) << x << ", " << y;
      }
    }
  }
  // Wholly outside: no tap inside, so 0.
  Image<Color1<float>> none(5, 5);
  // Both ends of each tap range are limited to the image size, so the count is 0 and the pixel is
  // set to 0 rather than divided by an empty sum.
  ScaleImage(true)(constant, RectangleF(100, 100, 10, 10), none, never);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(none(x, y).v, 0.0f);
  }
}

TEST(ScaleImageTest, PollsAtTheStartOfEveryOutputRowOfBothPasses) {
  const Image<Color4<float>> src = RandomImage<Color4<float>>(12, 10, 5);
  Image<Color4<float>> dst(7, 6);
  // The limit lies well above the expected count, so the run completes and only the polls matter.
  test::CancelAt counting(100);
  ScaleImage(true)(src, dst, counting);
  // Six output rows polled in each of two passes; the 10 source rows play no part.
  EXPECT_EQ(counting.polls, 12);
}

}  // namespace
}  // namespace LFE
