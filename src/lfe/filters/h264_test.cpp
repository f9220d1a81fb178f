/*
 * Checks the H.264 stack codec against slow, plain references and against the ffmpeg and ffprobe
 * tools. Frame conversion is compared plane by plane: ReferenceI420 builds the expected planes
 * through whole-image transforms, while FilledI420 and OurI420 collect what detail::ToI420 writes.
 * Decoding is compared with ReferenceRgb, fed with the planes that ffmpeg makes of the same
 * stream. The row kernels are run in their baseline and wide forms, a choice set through
 * detail::UseBaselineKernels that stays until set again, so each test that changes it ends by
 * setting it back to false. The remaining tests cover round trips, foreign streams, the size
 * limits, refused input, frame limits and logging.
 */
#include "lfe/filters/h264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "lfe/filters/codec_kernels.h"
#include "lfe/filters/codec_test_support.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/vector_kernels.h"
#include "util/util_test_support.h"

namespace LFE {
namespace {

using test::Rgb8Image;
using Stack8 = std::vector<std::shared_ptr<Rgb8Image>>;
using StackF = std::vector<std::shared_ptr<Image<Color4<float>>>>;

using test::never;

// A 4:2:0 frame in three plain planes.
struct Planes {
  // The reference and filled planes carry the padded, even size here, not the size of the source
  // image. A 7 x 5 image gives 8 x 6 luma and two 4 x 3 chroma planes, stored without gaps between
  // rows.
  int width = 0;  // luma
  int height = 0;
  std::vector<std::uint8_t> y, u, v;
  // Rounds up, which makes no difference for the even widths the tests pass: 90 gives 45.
  int ChromaWidth() const { return (width + 1) / 2; }
};

// The frame conversion done the slow way, through whole images: to floats,
// the BT.709 transform, truncation; chroma from the top-left pixel of each
// 2 x 2 block; odd sizes padded by repeating the last column and row.
Planes ReferenceI420(const Image<Color4<float>>& rgb) {
  // The transform covers the unpadded image; padding comes later, by clamped reads, so the
  // repeated pixels have exactly the values of the pixels they repeat.
  Image<Color4<float>> yuv(rgb.Width(), rgb.Height());
  const TransformImageColorspace toYuv(ColorspaceTransformation::RGBtoYUV709());
  toYuv(rgb, yuv, never);
  Planes p;
  // Adds 1 to an odd size and 0 to an even one: 37 becomes 38, 16 stays 16. The chroma sizes below
  // can then halve without a remainder.
  p.width = rgb.Width() + rgb.Width() % 2;
  p.height = rgb.Height() + rgb.Height() % 2;
  p.y.resize(static_cast<std::size_t>(p.width) * p.height);
  p.u.resize(static_cast<std::size_t>(p.width / 2) * (p.height / 2));
  p.v.resize(p.u.size());
  const auto trunc = [](float v) {
    // NaN is caught first because comparisons with it are false, so a clamp would hand it on, and
    // converting NaN to an integer is undefined. After the clamp the product lies in 0 .. 255 and
    // the cast cuts the fraction: 0.5 gives 127.5 and is stored as 127.
    const float t = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(t * 255.0f);
  };
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Clamping the indices is the whole of the padding: at width 7, column 7 reads column 6
      // again. For an even size the clamp changes nothing.
      const Color4<float>& c = yuv(std::min(x, rgb.Width() - 1), std::min(y, rgb.Height() - 1));
      p.y[static_cast<std::size_t>(y) * p.width + x] = trunc(c[0]);
      // An added column or row has an odd index (column 7 of a 7 wide image), so chroma is taken
      // from real pixels only. Averaging the block instead would give other values and fail the
      // comparisons.
      if (x % 2 == 0 && y % 2 == 0) {
        const std::size_t i = static_cast<std::size_t>(y / 2) * (p.width / 2) + x / 2;
        // U and V are centred on 0, so the offset moves them into 0 .. 1 before truncation.
        // Neutral chroma becomes 0.5 and is coded as 127, not 128.
        p.u[i] = trunc(c[1] + 0.5f);
        p.v[i] = trunc(c[2] + 0.5f);
      }
    }
  }
  return p;
}

Planes ReferenceI420(const Rgb8Image& rgb) {
  Image<Color4<float>> colour(rgb.Width(), rgb.Height());
  // Bytes become floats first, so both overloads share one path and a byte image is expected to
  // code exactly like its float form.
  ConvertImageColorType()(rgb, colour, never);
  return ReferenceI420(colour);
}

// Back to pixels the slow way: chroma over its 2 x 2 block, the scaled
// planes into a float image, the inverse transform in place, rounding.
Rgb8Image ReferenceRgb(const Planes& p) {
  Image<Color4<float>> yuv(p.width, p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // Integer division spreads one chroma sample over its block: pixels (2, 0), (3, 0), (2, 1)
      // and (3, 1) all read sample 1 of the first chroma row.
      const std::size_t c = static_cast<std::size_t>(y / 2) * p.ChromaWidth() + x / 2;
      // The factor is 1/255 in single precision, and the subtraction undoes the 0.5 added before
      // coding. The tests compare the results exactly, so the constant and the order of operations
      // matter down to the last bit.
      yuv(x, y) = Color4<float>(p.y[static_cast<std::size_t>(y) * p.width + x] * 0.003921569f,
                                p.u[c] * 0.003921569f - 0.5f, p.v[c] * 0.003921569f - 0.5f, 1.0f);
    }
  }
  const TransformImageColorspace toRgb(ColorspaceTransformation::YUVtoRGB709());
  // Source and destination are the same image, so the planes' values are gone after this call.
  toRgb(yuv, yuv, never);
  Rgb8Image rgb(p.width, p.height);
  ConvertImageColorType()(yuv, rgb, never);
  return rgb;
}

// The planes `fill(planes, strides)` writes for a frame of the padded size.
template <class Fill>
Planes FilledI420(int width, int height, Fill&& fill) {
  Planes p;
  p.width = width + width % 2;
  p.height = height + height % 2;
  // Strides wider than the planes, as the codec's are.
  const int strides[3] = {p.width + 7, p.width / 2 + 3, p.width / 2 + 5};
  // The fill value makes unwritten samples show: one that the conversion skips keeps 0xAA and
  // differs from the reference unless that happens to be 0xAA too. U and V have different strides
  // (22 and 24 bytes at width 37), so a conversion that used one stride for both would misplace
  // rows.
  std::vector<std::uint8_t> y(static_cast<std::size_t>(strides[0]) * p.height, 0xAA);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(strides[1]) * (p.height / 2), 0xAA);
  std::vector<std::uint8_t> v(static_cast<std::size_t>(strides[2]) * (p.height / 2), 0xAA);
  std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
  fill(planes, strides);
  for (int row = 0; row < p.height; ++row) {
    // Copies just the visible part of each row, which drops the stride's tail. The planes then
    // compare directly with the gapless ones of ReferenceI420.
    p.y.insert(p.y.end(), y.begin() + row * strides[0], y.begin() + row * strides[0] + p.width);
  }
  for (int row = 0; row < p.height / 2; ++row) {
    p.u.insert(p.u.end(), u.begin() + row * strides[1], u.begin() + row * strides[1] + p.width / 2);
    p.v.insert(p.v.end(), v.begin() + row * strides[2], v.begin() + row * strides[2] + p.width / 2);
  }
  return p;
}

// The pixel type picks the ToI420 overload, so byte and float images go through the same
// collection of planes and differ in the conversion alone.
template <class P>
Planes OurI420(const Image<P>& image) {
  return FilledI420(image.Width(), image.Height(), [&](std::uint8_t* const planes[3], const int strides[3]) {
    detail::ToI420(image, planes, strides);
  });
}

// Uses EXPECT rather than ASSERT, so that one failure still reports on the other planes, and the
// caller goes on to the lines that restore the kernel choice.
void ExpectSamePlanes(const Planes& a, const Planes& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
}

// The index goes into the picture, and the order tests need it to: they tell frames apart by how
// much closer each one is to its own source than to the others.
Stack8 SmoothStack(int width, int height, int count) {
  Stack8 stack;
  for (int i = 0; i < count; ++i) stack.push_back(std::make_shared<Rgb8Image>(test::SmoothPicture(width, height, i)));
  return stack;
}

using test::AsString;

// Starts from an empty list, so the result's size is the number of pictures decoded. The limit
// goes through unchanged, nullopt meaning no limit.
Stack8 DecodeAll(const std::string& stream, std::optional<int> limit = std::nullopt) {
  Stack8 images;
  H264::Decode(stream.data(), static_cast<int>(stream.size()), images, limit);
  return images;
}

// The frames ffmpeg's own decoder makes of a stream, as 4:2:0 planes: its
// own planes, unconverted (the stream's range kept).
std::vector<Planes> FfmpegPlanes(const UtilTest::TempDir& dir, const std::string& stream, int width, int height) {
  const auto file = dir.Path() / "stream.h264";
  UtilTest::WriteFile(file, stream);
  const std::string raw =
      test::RunTool({"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-f", "rawvideo", "-"});
  // The chroma size holds for even dimensions only, so callers pass the padded size. For 90 x 46
  // this is 4140 luma bytes and 1035 for each chroma plane, 6210 bytes a frame.
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = luma / 4;
  std::vector<Planes> frames;
  // Stops at the last whole frame and drops a partial one at the end, so callers check the number
  // of frames before they compare any.
  for (std::size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma) {
    Planes p;
    p.width = width;
    p.height = height;
    p.y.assign(raw.begin() + at, raw.begin() + at + luma);
    p.u.assign(raw.begin() + at + luma, raw.begin() + at + luma + chroma);
    p.v.assign(raw.begin() + at + luma + chroma, raw.begin() + at + luma + 2 * chroma);
    frames.push_back(std::move(p));
  }
  return frames;
}

// Key=value lines of ffprobe about the stream's video.
std::map<std::string, std::string> Probe(const UtilTest::TempDir& dir, const std::string& stream,
                                         const std::string& entries) {
  const auto file = dir.Path() / "probe.h264";
  UtilTest::WriteFile(file, stream);
  const std::string out = test::RunTool({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams",
                                         "v:0", "-show_entries", entries, "-of", "default=noprint_wrappers=1",
                                         file.string()});
  std::map<std::string, std::string> values;
  for (const std::string& line : UtilTest::SplitLines(out)) {
    const std::size_t eq = line.find('=');
    // A key that comes more than once, as with one value per frame, collects its values with
    // commas, for instance "I,B,P". The right side of += is evaluated before the left, so the
    // count is still 0 for a new key and no leading comma appears.
    if (eq != std::string::npos) values[line.substr(0, eq)] += (values.count(line.substr(0, eq)) ? "," : "") + line.substr(eq + 1);
  }
  return values;
}

class H264Test : public testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so the fixed file names used in this directory
  // do not clash between tests.
  UtilTest::TempDir dir;
};

TEST_F(H264Test, RateValuesFollowTheQualityTable) {
  struct Case {
    int quality;
    detail::H264Rates rates;
  };
  // The bound that rates past the range must stop at. Quality 1000000 would give an average of
  // 10,240,000,000, far above 2,147,483,647, and its other four values are larger still.
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  // The columns are average, peak, buffer, initial and tolerance. For quality 5 the average is 5 ·
  // 1024 · 10 = 51200, and the others are 6, 4.5, 3.75 and 4 times that. Negative qualities keep
  // their sign here; refusing them is left to Encode.
  const Case cases[] = {
      {1, {10240, 61440, 46080, 38400, 40960}},
      {5, {51200, 307200, 230400, 192000, 204800}},
      {250, {2560000, 15360000, 11520000, 9600000, 10240000}},
      // Past the int32 range the values saturate instead of wrapping.
      {1000000, {top, top, top, top, top}},
      {0, {0, 0, 0, 0, 0}},
      {-2, {-20480, -122880, -92160, -76800, -81920}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_TRUE(detail::H264RatesFor(c.quality) == c.rates);
  }
}

TEST_F(H264Test, FramesAreConvertedLikeTheWholeImagePipeline) {
  // Odd and even sizes, widths with and without a vector tail, rows longer
  // than the image.
  const int sizes[][2] = {{1, 1}, {7, 5}, {16, 4}, {37, 19}, {24, 9}};
  for (const bool baseline : {false, true}) {
    // Set before the conversions, since it decides which kernels they run on. Both forms must give
    // the same bytes, or streams would depend on the machine.
    detail::UseBaselineKernels(baseline);
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << (baseline ? " baseline" : " wide"));
      const Rgb8Image bytes = test::NoisePicture(size[0], size[1], 7);
      ExpectSamePlanes(OurI420(bytes), ReferenceI420(bytes));
      // Floats beyond 0 .. 1, and NaN, are clamped the same way.
      Image<Color4<float>> floats = test::RandomImage<Color4<float>>(size[0], size[1], 3, 3, -0.3f, 1.3f);
      // Spoils the green of the top-left pixel. NaN times any coefficient is NaN, so Y, U and V of
      // that pixel all become NaN, and since the pixel also supplies the first chroma samples, the
      // first byte of all three planes must come out as 0.
      floats(0, 0)[1] = std::numeric_limits<float>::quiet_NaN();
      ExpectSamePlanes(OurI420(floats), ReferenceI420(floats));
    }
  }
  detail::UseBaselineKernels(false);
}

TEST_F(H264Test, YuvOutsideTheRangeIsClampedBeforeTruncation) {
  // The colour whose BT.709 YUV is (0.5, -0.6, 0.7).
  const Color4<float> rgb =
      ColorspaceTransformation::YUVtoRGB709().Apply(Color4<float>(0.5f, -0.6f, 0.7f, 1.0f));
  // Four equal pixels make four luma samples and a single sample in each chroma plane, hence the
  // lengths of the expected vectors.
  Image<Color4<float>> image(2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) image(x, y) = rgb;
  }
  const Planes p = OurI420(image);
  // Y gives 127.5, cut to 127, far enough from a whole number that the rounding error of the two
  // transforms cannot change it. U gives -0.1 after the offset and V gives 1.2, so they must stop
  // at 0 and 255; without the clamp they would fall outside a byte.
  EXPECT_EQ(p.y, std::vector<std::uint8_t>(4, 127));
  EXPECT_EQ(p.u, std::vector<std::uint8_t>(1, 0));
  EXPECT_EQ(p.v, std::vector<std::uint8_t>(1, 255));
}

TEST_F(H264Test, PictureRowsConvertLikeTheWholeImagePipeline) {
  // Rows of every length up to a few vector rounds, at every byte offset of
  // the destination, chroma at full and at half resolution.
  std::mt19937 rng(4);
  // Eighty samples cover the longest row tested, 79 pixels. At full chroma resolution each pixel
  // reads its own U and V sample, so the chroma planes have to be as long as the luma.
  std::vector<std::uint8_t> y(80), u(80), v(80);
  for (auto* plane : {&y, &u, &v}) {
    for (std::uint8_t& b : *plane) b = static_cast<std::uint8_t>(rng());
  }
  // With Y and U both at 255, blue is about 1 + 1.8556 · 0.5 = 1.93 and must be held at 255
  // instead of wrapping.
  y[0] = 255;
  u[0] = 255;  // saturates above
  v[1] = 0;
  const detail::CodecMatrix toRgb = [] {
    detail::CodecMatrix m;
    const ColorspaceTransformation t = ColorspaceTransformation::YUVtoRGB709();
    // The kernel takes its matrix as nine values row by row: i = 5 is row 1, column 2. Filling it
    // from the same transformation as the reference leaves only the arithmetic to differ.
    for (int i = 0; i < 9; ++i) m.m[i] = t(i / 3, i % 3);
    return m;
  }();
  for (const bool half : {false, true}) {
    for (const int n : {0, 1, 7, 8, 15, 16, 17, 31, 33, 47, 64, 79}) {
      // The slow way: a float image of the samples, the image transform,
      // the rounding conversion.
      Image<Color4<float>> yuv(n, 1);
      for (int x = 0; x < n; ++x) {
        // At half resolution two neighbours share a sample: pixels 6 and 7 both read sample 3. An
        // odd length ends on a sample that only one pixel uses.
        const int c = half ? x / 2 : x;
        yuv(x, 0) = Color4<float>(y[x] * 0.003921569f, u[c] * 0.003921569f - 0.5f, v[c] * 0.003921569f - 0.5f, 1.0f);
      }
      const TransformImageColorspace transform(ColorspaceTransformation::YUVtoRGB709());
      // The transformed floats are needed twice: rounded for the byte and 32-bit rows, and as they
      // are for the float row further down.
      transform(yuv, yuv, never);
      Rgb8Image want(n, 1);
      ConvertImageColorType()(yuv, want, never);
      for (const bool baseline : {false, true}) {
        detail::UseBaselineKernels(baseline);
        // Three-byte pixels can start at any address, so vector stores must work at every
        // alignment from 0 to 15.
        for (int offset = 0; offset < 16; ++offset) {
          SCOPED_TRACE(testing::Message() << n << " pixels at offset " << offset << (half ? ", half chroma" : "")
                                          << (baseline ? ", baseline" : ", wide"));
          // At the largest offset the row and its sentinel take 15 + 3n + 1 bytes, which the 32
          // spare ones cover.
          std::vector<unsigned char> bytes(3 * n + 32, 0xEE);
          auto* out = reinterpret_cast<Color3<unsigned char>*>(bytes.data() + offset);
          detail::YuvRowToRgb(y.data(), u.data(), v.data(), n, half, toRgb, out);
          ASSERT_EQ(std::memcmp(out, want.Row(0), 3u * n), 0);
          ASSERT_EQ(bytes[offset + 3 * n], 0xEE);  // nothing past the row
          // One word more than the row, so that a kernel that stores a whole vector past the end
          // is caught. With n = 0 that word is all there is and must stay untouched.
          std::vector<std::uint32_t> words(n + 1, 0xEEEEEEEEu);
          detail::YuvRowToArgb32(y.data(), u.data(), v.data(), n, half, toRgb, words.data());
          for (int x = 0; x < n; ++x) {
            const Color3<unsigned char>& p = want(x, 0);
            ASSERT_EQ(words[x], 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]) << x;
          }
          ASSERT_EQ(words[n], 0xEEEEEEEEu);
          // The float row has a buffer of its own that does not depend on the offset, so it is
          // checked in four of the sixteen rounds: 0, 4, 8 and 12.
          if (offset % 4 == 0) {
            std::vector<Color4<float>> floats(n + 1, Color4<float>(9, 9, 9, 9));
            detail::YuvRowToRgb(y.data(), u.data(), v.data(), n, half, toRgb, floats.data());
            for (int x = 0; x < n; ++x) {
              // Exact equality on floats: the kernel must round each step as the image transform
              // does. Fusing a multiplication with an addition in one of the two could already
              // break this.
              for (int c = 0; c < 3; ++c) ASSERT_EQ(floats[x][c], yuv(x, 0)[c]);
              ASSERT_EQ(floats[x][3], 1.0f);
            }
            ASSERT_EQ(floats[n][0], 9.0f);
          }
        }
      }
      detail::UseBaselineKernels(false);
    }
  }
}

TEST_F(H264Test, DisplayedPixelRowsConvertLikeTheirPlainForm) {
  // Lengths around the vector rounds (eight pixels, stopping eleven before
  // the end), both forms of the kernels, a sentinel past every row.
  std::mt19937 rng(7);
  // Values around the edges of the rounding: 0.997 gives 254.735 and becomes 254, 0.999 gives
  // 255.245 and becomes 255. The others lie outside the range, or are infinite or NaN.
  const float specials[] = {0.0f,  1.0f,  0.5f,  0.997f, 0.999f, 1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(),
                            1e30f, -1e30f, std::numeric_limits<float>::infinity()};
  std::vector<Color4<float>> floats(64);
  std::vector<unsigned char> bytes(3 * 64);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      // With k = 4i + c as the running channel number, i + c divides by 3 exactly when k does, so
      // every third channel is special. As 3, 4 and 11 share no factor, each of the eleven
      // specials has stood in each of the four channels after 33 pixels, alpha included, where it
      // must have no effect.
      floats[i][c] = (i + c) % 3 == 0 ? specials[(i * 4 + c) % std::size(specials)]
                                      : std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
    }
  }
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  const auto channel = [](float v) -> std::uint32_t {
    // Written as a negated comparison so that NaN, for which the comparison is false, gives 0. The
    // upper bound is also tested before the cast, because converting 1e30 or infinity to an
    // integer is undefined; both give 255.
    if (!(v * 255.0f + 0.5f > 0.0f)) return 0;
    return v * 255.0f + 0.5f < 255.0f ? static_cast<std::uint32_t>(v * 255.0f + 0.5f) : 255u;
  };
  for (const int n : {0, 1, 7, 8, 10, 11, 12, 18, 19, 20, 33, 64}) {
    for (const bool baseline : {false, true}) {
      detail::UseBaselineKernels(baseline);
      SCOPED_TRACE(testing::Message() << n << " pixels" << (baseline ? ", baseline" : ", wide"));
      std::vector<std::uint32_t> words(n + 1, 0xEEEEEEEEu);
      detail::Rgb8RowToArgb32(bytes.data(), words.data(), n);
      for (int x = 0; x < n; ++x) {
        ASSERT_EQ(words[x], 0xFF000000u | bytes[3 * x] << 16 | bytes[3 * x + 1] << 8 | bytes[3 * x + 2]) << x;
      }
      ASSERT_EQ(words[n], 0xEEEEEEEEu);
      std::vector<unsigned char> back(3 * n + 1, 0xEE);
      // Reads the words just written from the bytes, so going there and back must return the
      // original bytes. This has to come before the words are filled again for the float row.
      detail::Argb32RowToRgb8(words.data(), back.data(), n);
      ASSERT_EQ(std::memcmp(back.data(), bytes.data(), 3u * n), 0);
      ASSERT_EQ(back[3 * n], 0xEE);
      // Without the refill, pixels left over from the byte row could pass for output of the float
      // kernel, and the sentinel would not be fresh.
      std::fill(words.begin(), words.end(), 0xEEEEEEEEu);
      detail::RgbaRowToArgb32(floats.data(), words.data(), n);
      for (int x = 0; x < n; ++x) {
        const Color4<float>& p = floats[x];
        ASSERT_EQ(words[x], 0xFF000000u | channel(p[0]) << 16 | channel(p[1]) << 8 | channel(p[2])) << x;
      }
      ASSERT_EQ(words[n], 0xEEEEEEEEu);
    }
  }
  detail::UseBaselineKernels(false);
}

TEST_F(H264Test, DisplayedPixelFramesCodeLikeByteImages) {
  // Odd sides, rows longer than the width and random alpha: the frames fed
  // to the codec are the byte images' frames, and decoding into made frames
  // gives the pixels of the byte decode.
  constexpr int kWidth = 37;
  constexpr int kHeight = 21;
  constexpr int kStride = 41;
  Stack8 images = SmoothStack(kWidth, kHeight, 3);
  std::vector<std::vector<std::uint32_t>> pixels;
  std::vector<H264::Argb32View> views;
  std::mt19937 rng(3);
  for (const auto& image : images) {
    // The views keep pointers into these vectors. When the outer vector grows it moves the inner
    // ones, which keeps their buffers, so the pointers stay valid.
    std::vector<std::uint32_t>& words = pixels.emplace_back(static_cast<std::size_t>(kStride) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Color3<unsigned char>& p = (*image)(x, y);
        // The alpha byte is random, so any use of it would show as a difference from the byte
        // images. The four words past column 36 stay 0 and belong to no pixel; reading rows at the
        // width instead of the stride would shift every later row.
        words[y * kStride + x] = (rng() & 0xFF000000u) | p[0] << 16 | p[1] << 8 | p[2];
      }
    }
    views.push_back({words.data(), kWidth, kHeight, kStride});
  }
  for (const bool baseline : {false, true}) {
    detail::UseBaselineKernels(baseline);
    SCOPED_TRACE(baseline ? "baseline" : "wide");
    ExpectSamePlanes(FilledI420(kWidth, kHeight,
                                [&](std::uint8_t* const planes[3], const int strides[3]) {
                                  detail::ToI420(views[1], planes, strides);
                                }),
                     OurI420(*images[1]));
  }
  detail::UseBaselineKernels(false);

  const std::vector<char> stream = H264::Encode(views, 40);
  std::vector<std::shared_ptr<Rgb8Image>> decoded;
  H264::Decode(stream.data(), static_cast<int>(stream.size()), decoded);
  ASSERT_EQ(decoded.size(), 3u);
  // The decoded pictures are 38 x 22, so the comparison is limited to the 37 x 21 pixels that the
  // source has.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(test::Psnr(*decoded[i], *images[i], kWidth, kHeight), 30.0);
  std::vector<std::vector<std::uint32_t>> frames;
  const std::size_t made = H264::Decode(
      stream.data(), static_cast<int>(stream.size()),
      [&](int width, int height, std::ptrdiff_t& stride) {
        // A stride wider than the picture shows that Decode uses the distance the target reports:
        // 41 words for the padded width of 38.
        stride = width + 3;
        return frames.emplace_back(static_cast<std::size_t>(stride) * height, 0xEEEEEEEEu).data();
      },
      2);
  ASSERT_EQ(made, 2u);
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Rgb8Image& want = *decoded[i];
    for (int y = 0; y < want.Height(); ++y) {
      for (int x = 0; x < want.Width() + 3; ++x) {
        const std::uint32_t got = frames[i][y * (want.Width() + 3) + x];
        if (x >= want.Width()) {
          // The three words between the end of a row and the start of the next belong to the
          // target's owner and must keep their fill.
          ASSERT_EQ(got, 0xEEEEEEEEu);
          continue;
        }
        const Color3<unsigned char>& p = want(x, y);
        ASSERT_EQ(got, 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]) << x << ", " << y;
      }
    }
  }
  // A stride of 36 for a width of 37 would make rows overlap, so the whole list is refused
  // although only its second frame is wrong.
  views[1].stride = kWidth - 1;
  EXPECT_THROW(H264::Encode(views, 40), LightfieldException);
}

TEST_F(H264Test, StreamsAreStandardH264OfTheStack) {
  const Stack8 stack = SmoothStack(64, 48, 5);
  const std::string stream = AsString(H264::Encode(stack, 250));
  const auto probe = Probe(dir, stream,
                           "stream=codec_name,width,height,pix_fmt,nb_read_frames,color_range,color_space,"
                           "color_primaries,color_transfer,chroma_location,has_b_frames");
  EXPECT_EQ(probe.at("codec_name"), "h264");
  EXPECT_EQ(probe.at("width"), "64");
  EXPECT_EQ(probe.at("height"), "48");
  // This is ffmpeg's name for 4:2:0 in full range; plain yuv420p would mean that the range flag
  // got lost.
  EXPECT_EQ(probe.at("pix_fmt"), "yuvj420p");
  EXPECT_EQ(probe.at("nb_read_frames"), "5");
  // What the samples are: full range, the engine's own matrix (no standard
  // one), chroma from the top-left pixel of each 2 x 2 block.
  EXPECT_EQ(probe.at("color_range"), "pc");
  EXPECT_EQ(probe.at("color_space"), "unknown");
  EXPECT_EQ(probe.at("color_primaries"), "bt709");
  EXPECT_EQ(probe.at("color_transfer"), "iec61966-2-1");
  EXPECT_EQ(probe.at("chroma_location"), "topleft");
  // Frames coded on their own need no reordering, so a player can show each one as soon as it is
  // decoded.
  EXPECT_EQ(probe.at("has_b_frames"), "0");
  // Annex B: the stream starts with a start code.
  EXPECT_EQ(stream.substr(0, 4), std::string("\0\0\0\1", 4));
}

TEST_F(H264Test, AStandardDecoderReadsTheLumaAsTheProgramDoes) {
  // A grey ramp over the whole range: a decoder taking the samples for the
  // limited range would stretch them, most near black and white.
  constexpr int kWidth = 128;
  constexpr int kHeight = 16;
  Stack8 ramp;
  for (int frame = 0; frame < 3; ++frame) {
    auto image = std::make_shared<Rgb8Image>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Runs from 0 to 255: column 127 gives 254, 255 and, by the limit, 255 again in the three
        // frames. A decoder assuming limited range would turn 16 into 0, an error of 16 levels
        // against the 2 allowed.
        const auto v = static_cast<unsigned char>(std::min(255, 2 * x + frame));
        (*image)(x, y) = Color3<unsigned char>(v, v, v);
      }
    }
    ramp.push_back(image);
  }
  const std::string stream = AsString(H264::Encode(ramp, 250));
  const auto file = dir.Path() / "ramp.h264";
  UtilTest::WriteFile(file, stream);
  const std::string grey =
      test::RunTool({"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  const Stack8 ours = DecodeAll(stream);
  ASSERT_EQ(ours.size(), ramp.size());
  // One byte a pixel, 3 · 128 · 16 = 6144 in all. The loop below indexes the output without
  // further checks, so the size must be right first.
  ASSERT_EQ(grey.size(), ramp.size() * kWidth * kHeight);
  int worst = 0;
  for (std::size_t f = 0; f < ours.size(); ++f) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The cast matters where char is signed: a grey of 200 would otherwise read as -56.
        const int theirs = static_cast<unsigned char>(grey[(f * kHeight + y) * kWidth + x]);
        // Green stands in for the grey. Both sides start from the same coded luma, so what remains
        // is conversion: neutral chroma is coded as 127, half a level low, which moves green by
        // about a third of a level before rounding.
        worst = std::max(worst, std::abs(theirs - int((*ours[f])(x, y).c[1])));
      }
    }
  }
  EXPECT_LE(worst, 2);
}

TEST_F(H264Test, DecodingEqualsFfmpegsPlanesConvertedThroughTheImagePipeline) {
  // Neither side is a multiple of 16, the size of an H.264 macroblock, so the decoder also has to
  // honour the stream's cropping.
  const std::string stream = AsString(H264::Encode(SmoothStack(90, 46, 4), 30));
  const std::vector<Planes> theirs = FfmpegPlanes(dir, stream, 90, 46);
  ASSERT_EQ(theirs.size(), 4u);
  for (const bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline" : "wide");
    detail::UseBaselineKernels(baseline);
    const Stack8 ours = DecodeAll(stream);
    StackF floats;
    H264::Decode(stream.data(), static_cast<int>(stream.size()), floats);
    // Restored before the assertions, since a failing ASSERT leaves the test at once. It also
    // means the reference is computed with the same kernel choice in both rounds.
    detail::UseBaselineKernels(false);
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(floats.size(), 4u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(test::SamePixels(*ours[i], ReferenceRgb(theirs[i])));
      // The float twin is the same result before rounding.
      Rgb8Image rounded(90, 46);
      // Rounding the float result must give the byte result exactly, so the two Decode forms
      // cannot drift apart.
      ConvertImageColorType()(*floats[i], rounded, never);
      EXPECT_TRUE(test::SamePixels(rounded, *ours[i]));
      EXPECT_EQ((*floats[i])(3, 3)[3], 1.0f);
    }
  }
}

TEST_F(H264Test, SmoothStacksRoundTripInOrderAtTheFilesQuality) {
  const Stack8 stack = SmoothStack(96, 80, 8);
  const Stack8 back = DecodeAll(AsString(H264::Encode(stack, 250)));
  ASSERT_EQ(back.size(), stack.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    const double own = test::Psnr(*back[i], *stack[i]);
    EXPECT_GE(own, 35.0);
    // Closer to its own picture than to its neighbours: the order is kept.
    if (i > 0) {
      EXPECT_GT(own, test::Psnr(*back[i], *stack[i - 1]));
    }
    if (i + 1 < back.size()) {
      EXPECT_GT(own, test::Psnr(*back[i], *stack[i + 1]));
    }
  }
  // The float twin codes the same frames.
  StackF floats;
  for (const auto& image : stack) {
    auto f = std::make_shared<Image<Color4<float>>>(image->Width(), image->Height());
    ConvertImageColorType()(*image, *f, never);
    floats.push_back(f);
  }
  // Compares whole streams byte for byte. This needs the same planes, the same quantiser and a
  // codec whose output does not vary between runs.
  EXPECT_EQ(H264::Encode(floats, 250), H264::Encode(stack, 250));
}

TEST_F(H264Test, OddSizesArePaddedByRepeatingTheLastColumnAndRow) {
  const int side = 1081;
  const Stack8 stack = SmoothStack(side, side, 2);
  const std::string stream = AsString(H264::Encode(stack, 250));
  const Stack8 back = DecodeAll(stream);
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(back[i]->Width(), side + 1);
    ASSERT_EQ(back[i]->Height(), side + 1);
    // Limited to the source's 1081 x 1081 pixels; the added column and row have no counterpart
    // there.
    EXPECT_GE(test::Psnr(*back[i], *stack[i], side, side), 35.0);
  }
  // What ffmpeg decodes agrees too.
  const std::vector<Planes> theirs = FfmpegPlanes(dir, stream, side + 1, side + 1);
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_TRUE(test::SamePixels(*back[1], ReferenceRgb(theirs[1])));
}

TEST_F(H264Test, StreamsOfTheFfmpegToolDecodeToEveryFrameInDisplayOrder) {
  struct Case {
    const char* name;
    int width;
    int height;
    int frames;
    std::vector<std::string> options;
    bool bFrames;
    int decodedWidth;  // 4:2:0 streams carry even sizes only
    // Defaults to false, so only the grey case has to name it.
    bool grey = false;
  };
  const Case cases[] = {
      {"baseline", 96, 64, 6, {"-profile:v", "baseline", "-pix_fmt", "yuv420p"}, false, 96},
      {"main", 96, 64, 6, {"-profile:v", "main", "-pix_fmt", "yuv420p", "-bf", "2"}, true, 96},
      {"high with B-frames",
       80,
       48,
       7,
       {"-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "3", "-x264-params", "b-adapt=0"},
       true,
       80},
      {"4:2:2", 64, 32, 3, {"-pix_fmt", "yuv422p"}, false, 64},
      {"10 bits", 64, 32, 3, {"-pix_fmt", "yuv420p10le"}, false, 64},
      {"grey", 64, 32, 3, {"-pix_fmt", "gray"}, false, 64, true},
      {"1081 x 1081 as 4:4:4", 1081, 1081, 2, {"-pix_fmt", "yuv444p"}, false, 1081},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stack8 source = SmoothStack(c.width, c.height, c.frames);
    std::string raw;
    for (const auto& image : source) {
      const std::string ppm = test::ToPpm(*image);
      // Takes the last 3 · width · height bytes, which cuts off the PPM header whatever its length
      // and leaves the bare pixels that the rawvideo input expects.
      raw += ppm.substr(ppm.size() - 3u * c.width * c.height);
    }
    const auto input = dir.Path() / "frames.rgb";
    const auto output = dir.Path() / "tool.h264";
    UtilTest::WriteFile(input, raw);
    std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                        "-s", std::to_string(c.width) + "x" + std::to_string(c.height),
                                        "-r", "10", "-i", input.string(), "-c:v", "libx264", "-crf", "18"};
    // ffmpeg applies options to the next file named, so the case's options must come after the
    // input and before the output.
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {"-f", "h264", output.string()});
    test::RunTool(command);
    const std::string stream = UtilTest::ReadFile(output);
    // Makes sure the case tests what it is meant to: without B-frames in the stream, a decoder
    // that returned pictures in decoding order would pass as well.
    if (c.bFrames) {
      // The stream does reorder: decoding order differs from display order.
      EXPECT_NE(Probe(dir, stream, "frame=pict_type").at("pict_type").find('B'), std::string::npos);
    }
    const Stack8 back = DecodeAll(stream);
    ASSERT_EQ(back.size(), source.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(back[i]->Width(), c.decodedWidth);
      ASSERT_EQ(back[i]->Height(), c.height);
      if (c.grey) {
        // Neutral chroma (128, a half step above the encoder's 127.5):
        // every pixel grey within that half step.
        for (int y = 0; y < c.height; y += 7) {
          for (int x = 0; x < c.width; x += 5) {
            const Color3<unsigned char> p = (*back[i])(x, y);
            // Half a level of chroma moves red by about +0.79, blue by +0.93 and green by -0.33.
            // The spread of about 1.26 can become 2 once each channel is rounded.
            ASSERT_LE(std::max({p.c[0], p.c[1], p.c[2]}) - std::min({p.c[0], p.c[1], p.c[2]}), 2);
          }
        }
        continue;
      }
      // The tool converts with its own matrix and filters, so only the
      // picture's likeness and its place in the order are compared.
      const double own = test::Psnr(*back[i], *source[i]);
      EXPECT_GE(own, 20.0);
      // Compares with every other source, not just the neighbours, so a picture that moved by
      // several places is found too.
      for (std::size_t j = 0; j < back.size(); ++j) {
        if (j != i) {
          EXPECT_GT(own, test::Psnr(*back[i], *source[j]));
        }
      }
    }
  }
}

TEST_F(H264Test, StreamsNeverExceedTheirCapacityNorComeBackCut) {
  struct Case {
    const char* name;
    int quality;
    int side;
    int frames;
    bool noise;
    bool mayRaise;
  };
  const Case cases[] = {
      {"q 1 one noise frame", 1, 128, 1, true, true},
      {"q 1 noise", 1, 256, 2, true, true},
      {"q 1 smooth", 1, 64, 3, false, true},
      {"q 2 noise", 2, 96, 4, true, true},
      {"q 20 noise", 20, 64, 3, true, true},
      {"q 250 noise", 250, 128, 3, true, false},
      {"q 250 smooth", 250, 128, 6, false, false},
  };
  // Counts the refusals, so that the test fails if the capacity limit is never reached and the
  // exception path goes untested.
  int raised = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack8 stack;
    for (int i = 0; i < c.frames; ++i) {
      stack.push_back(std::make_shared<Rgb8Image>(c.noise ? test::NoisePicture(c.side, c.side, i)
                                                          : test::SmoothPicture(c.side, c.side, i)));
    }
    std::vector<char> stream;
    try {
      stream = H264::Encode(stack, c.quality);
    } catch (const LightfieldException& e) {
      // The flag permits a refusal and does not demand one: such a case may also return a stream,
      // which then goes through the checks below. Cases without it must fit.
      EXPECT_TRUE(c.mayRaise);
      EXPECT_STREQ(e.what(), Msg::kH264OutVideoPutFrameFailed);
      ++raised;
      continue;
    }
    // For quality 1 and two frames the limit is 4096 bytes. Decoding the full count afterwards
    // shows that the limit was not met by dropping the end of the stream.
    EXPECT_LE(stream.size(), static_cast<std::size_t>(c.quality) * c.frames * 2048);
    EXPECT_EQ(DecodeAll(AsString(stream)).size(), static_cast<std::size_t>(c.frames));
  }
  // A detailed frame alone at the lowest quality does not fit.
  EXPECT_GE(raised, 1);
}

TEST_F(H264Test, TallStacksMeetTheirAverageAlikeInAnyOrder) {
  // Frames tall enough that the quantiser is searched on bands of a few of
  // them: smooth pictures with a strip of fine detail, its place and height
  // different in every frame, so that bands at fixed heights see more or
  // less of the detail than the stack holds. An odd size pads a row and a
  // column.
  struct Case {
    int width;
    int height;
    int frames;
  };
  for (const Case c : {Case{48, 528, 9}, Case{47, 601, 4}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Stack8 stack;
    for (int i = 0; i < c.frames; ++i) {
      auto image = std::make_shared<Rgb8Image>(test::SmoothPicture(c.width, c.height, i));
      // Strip heights cycle through 8, 32, 56 and 80 rows.
      const int rows = 8 + 24 * (i % 4);
      const Rgb8Image noise = test::NoisePicture(c.width, rows, static_cast<unsigned>(i));
      // As 5 shares no factor with 9 or 4, (5 · i) % frames takes each value from 0 to frames - 1
      // once, so no two strips have the same place in that sequence. The scaling keeps the strip
      // inside the image: for i = 1 of 9 frames, (528 - 32) · 5 / 8 = 310.
      const int top = (c.height - rows) * ((5 * i) % c.frames) / (c.frames - 1);
      // Three quarters of the picture plus a quarter of the noise stay within a byte: with integer
      // division the largest sum is 63 · 3 + 63 = 252.
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < c.width; ++x) {
          // Detail the codec keeps at middle quantisers: the noise at a
          // quarter of its amplitude.
          for (int k = 0; k < 3; ++k) {
            (*image)(x, top + y).c[k] =
                static_cast<unsigned char>((*image)(x, top + y).c[k] / 4 * 3 + noise(x, y).c[k] / 4);
          }
        }
      }
      stack.push_back(image);
    }
    const int quality = 20;
    // The average rate in bytes an image: 20 · 10240 bits a second over 10 frames and 8 bits gives
    // 2560. The mean is then allowed to lie between 2048 and 3200.
    const double average = quality * 10240.0 / 10 / 8;
    std::vector<std::size_t> order(stack.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Keyed by the image's index in the unshuffled stack. The first order fills the map and the
    // later ones are compared with it.
    std::map<std::size_t, std::shared_ptr<Rgb8Image>> first;
    for (const unsigned seed : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "order " << seed);
      // Order 0 is the stack as built; each later order shuffles the one before it.
      if (seed > 0) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
      Stack8 shuffled;
      for (const std::size_t i : order) shuffled.push_back(stack[i]);
      const std::vector<char> stream = H264::Encode(shuffled, quality);
      EXPECT_LE(stream.size(), static_cast<std::size_t>(quality) * stack.size() * 2048);
      const double mean = double(stream.size()) / double(stack.size());
      EXPECT_LE(mean, 1.25 * average);
      EXPECT_GE(mean, average / 1.25);
      const Stack8 back = DecodeAll(AsString(stream));
      ASSERT_EQ(back.size(), stack.size());
      // Every image decodes the same wherever it stands.
      for (std::size_t k = 0; k < order.size(); ++k) {
        // A new key gives a null pointer, which marks an image not decoded before. Position k in
        // the stream holds image order[k], hence the lookup through the order. Equal pixels in
        // every order mean that the chosen quantiser does not depend on the list's order.
        auto& seen = first[order[k]];
        if (!seen) {
          seen = back[k];
        } else {
          EXPECT_TRUE(test::SamePixels(*seen, *back[k])) << "image " << order[k];
        }
      }
    }
  }
}

TEST_F(H264Test, ListsTheCodecCannotTakeAreRefusedBeforeCoding) {
  const auto small = std::make_shared<Rgb8Image>(test::SmoothPicture(32, 32, 0));
  // Both odd ones out have even sizes and differ in one dimension only, so neither padding nor a
  // check of a single dimension could hide the mismatch.
  const auto other = std::make_shared<Rgb8Image>(test::SmoothPicture(32, 30, 0));
  const auto wider = std::make_shared<Rgb8Image>(test::SmoothPicture(34, 32, 0));
  struct Case {
    const char* name;
    Stack8 stack;
    int quality;
  };
  const Case cases[] = {
      {"empty", {}, 250},
      {"null first", {nullptr, small}, 250},
      {"null later", {small, nullptr}, 250},
      {"shorter later", {small, other}, 250},
      {"wider later", {small, wider}, 250},
      {"quality 0", {small}, 0},
      {"negative quality", {small, small}, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEngineError([&] { H264::Encode(c.stack, c.quality); }, Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
  }
  // The element type is spelled out because a bare {} would fit every Encode overload and make the
  // call ambiguous.
  ExpectEngineError([] { H264::Encode(StackF{}, 250); }, Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
}

TEST_F(H264Test, DecodeAppendsUpToTheFrameLimit) {
  const std::string stream = AsString(H264::Encode(SmoothStack(32, 16, 5), 100));
  // Already in the list before decoding, to show that Decode appends: it must still be the same
  // object at index 0 afterwards, and the size is one more than the pictures decoded.
  const auto first = std::make_shared<Rgb8Image>(2, 2);
  struct Case {
    std::optional<int> limit;
    std::size_t decoded;
  };
  // A limit above the five frames has no effect, while 0 and negative limits give nothing; only
  // nullopt means unlimited.
  const Case cases[] = {{std::nullopt, 5}, {3, 3}, {5, 5}, {9, 5}, {1, 1}, {0, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.value_or(-100));
    Stack8 images = {first};
    H264::Decode(stream.data(), static_cast<int>(stream.size()), images, c.limit);
    ASSERT_EQ(images.size(), c.decoded + 1);
    EXPECT_EQ(images[0], first);
  }
  const Stack8 all = DecodeAll(stream);
  const Stack8 three = DecodeAll(stream, 3);
  // A limit must only cut the list short; the pictures before it have to equal those of a full
  // decode.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(test::SamePixels(*three[i], *all[i]));
}

TEST_F(H264Test, EmptyAndForeignInputGivesNoImages) {
  const std::string stream = AsString(H264::Encode(SmoothStack(48, 32, 3), 100));
  std::mt19937 rng(9);
  std::string random(4000, '\0');
  // The generator's fixed seed makes the same noise in every run, so a failure can be repeated.
  for (char& c : random) c = static_cast<char>(rng());
  // Start codes among the noise, so that the codec does try the units.
  for (std::size_t at = 0; at + 4 < random.size(); at += 500) random.replace(at, 4, std::string("\0\0\0\1", 4));
  struct Case {
    const char* name;
    const char* data;
    int length;
  };
  const Case cases[] = {
      {"empty", stream.data(), 0},
      {"negative length", stream.data(), -20},
      {"null data", nullptr, 100},
      {"random bytes", random.data(), static_cast<int>(random.size())},
      {"parameter sets only", stream.data(), 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack8 images;
    // Must return normally as well: an exception from any of these inputs would fail the test.
    H264::Decode(c.data, c.length, images);
    EXPECT_TRUE(images.empty());
  }
}

TEST_F(H264Test, TheCodecsErrorsAndWarningsGoToTheLogAndNothingElse) {
  // Taken before encoding, so lines logged by the encoder are held to the same module, file and
  // levels as those of the decoder.
  const std::size_t mark = test::LogMark();
  std::string stream = AsString(H264::Encode(SmoothStack(64, 64, 3), 100));
  // Damage the middle of the coded data.
  for (std::size_t at = stream.size() / 3; at < stream.size() / 3 + 40; ++at) stream[at] = static_cast<char>(0x5A);
  // The result is dropped on purpose: how many pictures survive the damage is up to the codec, and
  // only the log is checked.
  DecodeAll(stream);
  bool error = false;
  for (const test::LoggedLine& line : test::LogSince(mark)) {
    EXPECT_EQ(line.module, "lfe");
    EXPECT_EQ(line.file, "h264.cpp");
    EXPECT_TRUE(line.level == "ERROR" || line.level == "WARN") << line.level << ": " << line.message;
    // One error among the lines is enough; the others may be warnings. Without this the loop would
    // also pass on an empty log.
    error |= line.level == "ERROR";
  }
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace LFE
