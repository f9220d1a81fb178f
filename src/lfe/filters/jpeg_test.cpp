/*
 * Holds the JPEG encoder and decoders to the results of the cjpeg and djpeg tools, then tests the
 * edges those tools don't cover. The byte paths are compared with the tools through files in the
 * fixture's directory, for each row of kSamplings. The float paths are compared with the byte
 * paths, so agreement with the tools carries over to them. Other tests patch or cut streams at
 * offsets found by FindMarker, or pass input that must be refused. What the library reports is
 * read back from the log, between a LogMark taken before the calls and LogSince after them.
 */
#include "lfe/filters/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>

#include "lfe/filters/codec_kernels.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/filters/codec_test_support.h"
#include "lfe/foundation/messages.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/test_support.h"
#include "util/util_test_support.h"

namespace LFE {
namespace {

using test::Rgb8Image;

// Ties one format to its two outside spellings, so a test can ask cjpeg for the same sampling and
// then check what the frame header declares.
struct Sampling {
  JpegFormat format;
  const char* cjpeg;     // the -sample argument
  unsigned char factor;  // the luma component's byte in SOF0: horizontal << 4 | vertical
};
// The tests that loop over samplings take them from here, so a new format is covered by them once
// it has a row. As an example, 0x21 means two luma samples across and one down for each chroma
// sample.
const Sampling kSamplings[] = {
    {Subsampling420, "2x2", 0x22},
    {Subsampling422, "2x1", 0x21},
    {Subsampling444, "1x1", 0x11},
};

using test::AsString;

// The offset of the first marker 0xFF `code` after the start of image.
std::size_t FindMarker(const std::string& stream, unsigned char code) {
  // Starting at 2 skips the start-of-image marker, and the bound keeps stream[i + 1] inside the
  // string. Segments are not parsed: the result is simply the first matching byte pair.
  for (std::size_t i = 2; i + 1 < stream.size(); ++i) {
    // The casts matter where char is signed: a stored 0xFF would read as -1 and not equal 255.
    if (static_cast<unsigned char>(stream[i]) == 0xFF && static_cast<unsigned char>(stream[i + 1]) == code) return i;
  }
  // Callers assert against npos before they add offsets to the result.
  return std::string::npos;
}

// cjpeg's stream of the picture, written through a PPM file.
std::string Cjpeg(const UtilTest::TempDir& dir, const Rgb8Image& image, std::vector<std::string> options) {
  const auto ppm = dir.Path() / "in.ppm";
  UtilTest::WriteFile(ppm, test::ToPpm(image));
  // The options are a copy owned by this function, so the tool's name can go in front and the
  // input file at the end, which gives the order: tool, switches, file.
  options.insert(options.begin(), "cjpeg");
  options.push_back(ppm.string());
  return test::RunTool(options);
}

Rgb8Image Djpeg(const UtilTest::TempDir& dir, const std::string& stream) {
  // The name is the same on each call and the file is overwritten; that works because the tool has
  // finished reading by the time its output is returned.
  const auto file = dir.Path() / "in.jpg";
  UtilTest::WriteFile(file, stream);
  return test::FromPpm(test::RunTool({"djpeg", "-ppm", file.string()}));
}

class JpegTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each test has its own TempDir object.
  UtilTest::TempDir dir;
};

TEST_F(JpegTest, DecodeRgb8x3EqualsDjpegOnCjpegStreamsOfEverySampling) {
  // Neither side is a multiple of 8 or 16 (53 = 3 x 16 + 5, 37 = 2 x 16 + 5), so the last blocks
  // in both directions are only partly filled by the picture.
  const Rgb8Image picture = test::SmoothPicture(53, 37, 1);
  for (const Sampling& s : kSamplings) {
    SCOPED_TRACE(s.cjpeg);
    const std::string stream = Cjpeg(dir, picture, {"-quality", "85", "-sample", s.cjpeg});
    const auto ours = Jpeg::DecodeRgb8x3(stream.data(), static_cast<int>(stream.size()));
    ASSERT_NE(ours, nullptr);
    EXPECT_TRUE(test::SamePixels(*ours, Djpeg(dir, stream)));
  }
}

TEST_F(JpegTest, EncodeEqualsCjpegForEverySamplingAndQuality) {
  // Rows longer than the image: the encoder must follow the stride.
  const Rgb8Image picture = test::SmoothPicture(45, 31, 2, 5);
  for (const Sampling& s : kSamplings) {
    // 1 and 100 are the ends of the accepted range, where the quantiser steps are coarsest and
    // finest.
    for (const int quality : {1, 20, 75, 100}) {
      SCOPED_TRACE(testing::Message() << s.cjpeg << " quality " << quality);
      const std::string ours = AsString(Jpeg::Encode(picture, quality, s.format));
      // At quality 1 the scaled quantiser steps go beyond 255. With -baseline cjpeg caps them to 8
      // bits, as the baseline frame checked below requires; without it the two streams could not
      // match at low quality.
      const std::string theirs =
          Cjpeg(dir, picture, {"-quality", std::to_string(quality), "-baseline", "-sample", s.cjpeg});
      EXPECT_EQ(ours, theirs);
      // Baseline frame with the format's luma factors; chroma stays 1 x 1.
      const std::size_t sof = FindMarker(ours, 0xC0);
      ASSERT_NE(sof, std::string::npos);
      // Offsets from the marker: 2 bytes of marker, 2 of length, 1 of precision, 2 of height and 2
      // of width put the component count at 9. Each component then takes 3 bytes (id, sampling,
      // table), so the sampling bytes are at 11, 14 and 17.
      ASSERT_EQ(ours[sof + 9], 3);
      EXPECT_EQ(static_cast<unsigned char>(ours[sof + 11]), s.factor);
      EXPECT_EQ(static_cast<unsigned char>(ours[sof + 14]), 0x11);
      EXPECT_EQ(static_cast<unsigned char>(ours[sof + 17]), 0x11);
    }
  }
}

TEST_F(JpegTest, QualityIsClampedToOneThroughHundred) {
  const Rgb8Image picture = test::SmoothPicture(20, 20, 0);
  EXPECT_EQ(Jpeg::Encode(picture, -5, Subsampling420), Jpeg::Encode(picture, 1, Subsampling420));
  EXPECT_EQ(Jpeg::Encode(picture, 0, Subsampling420), Jpeg::Encode(picture, 1, Subsampling420));
  EXPECT_EQ(Jpeg::Encode(picture, 150, Subsampling420), Jpeg::Encode(picture, 100, Subsampling420));
  // Guards the checks above: an encoder that ignored the quality altogether would pass them, but
  // not this one.
  EXPECT_NE(Jpeg::Encode(picture, 99, Subsampling420), Jpeg::Encode(picture, 100, Subsampling420));
}

TEST_F(JpegTest, FormatsOutsideTheThreeAreRefusedByEveryEncoder) {
  // The images have an ordinary size, which leaves the format as the only reason for a refusal.
  const Rgb8Image bytes(4, 4);
  const Image<Color4<float>> colour = test::ConstantImage<Color4<float>>(4, 4, 0.5f);
  const Image<Color1<float>> grey = test::ConstantImage<Color1<float>>(4, 4, 0.5f);
  for (const int format : {-1, 3, 1000}) {
    SCOPED_TRACE(format);
    const auto f = static_cast<JpegFormat>(format);
    ExpectEngineError([&] { Jpeg::Encode(bytes, 90, f); }, Msg::kInvalidImageFormat0013);
    ExpectEngineError([&] { Jpeg::Encode(colour, 90, f); }, Msg::kInvalidImageFormat0013);
    ExpectEngineError([&] { Jpeg::Encode(grey, 90, f); }, Msg::kInvalidImageFormat0013);
  }
}

TEST_F(JpegTest, FloatEncodersRoundToTheSameStreamAsBytes) {
  // Columns of 0.5, 1.7, -0.2, NaN and a ramp; the bytes they must become.
  // More rows than the encoder converts at a time, the last batch short.
  const int width = 9;
  const int height = 37;
  Image<Color4<float>> colour(width, height);
  Image<Color1<float>> grey(width, height);
  Rgb8Image colourBytes(width, height);
  Rgb8Image greyBytes(width, height);
  const float values[] = {0.5f, 1.7f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 2.0f / 255, 0.25f,
                          1.0f, 0.0f, 0.999f};
  // Each entry is the value times 255, rounded to nearest and held to 0 through 255: 0.5 gives
  // 127.5 and so 128, 0.25 gives 63.75 and so 64, 0.999 gives 254.745 and so 255. NaN must become
  // 0.
  const unsigned char bytes[] = {128, 255, 0, 0, 2, 64, 255, 0, 255};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Moves the values one column further on each row. With 37 rows and 9 values, each column
      // meets each value, so NaN and the out-of-range values reach each position of a vectorised
      // conversion.
      const int other = (x + y) % width;
      // The fourth channel is far out of range on purpose: the expected bytes have no place for
      // it, so any influence on the stream shows as a difference.
      colour(x, y) = Color4<float>(values[x], values[other], values[(x + 2) % width], 7.0f);
      colourBytes(x, y) = Color3<unsigned char>(bytes[x], bytes[other], bytes[(x + 2) % width]);
      grey(x, y) = Color1<float>(values[other]);
      // A grey image is expected to encode as three equal channels, not as a one-component stream.
      greyBytes(x, y) = Color3<unsigned char>(bytes[other], bytes[other], bytes[other]);
    }
  }
  for (const Sampling& s : kSamplings) {
    SCOPED_TRACE(s.cjpeg);
    EXPECT_EQ(Jpeg::Encode(colour, 95, s.format), Jpeg::Encode(colourBytes, 95, s.format));
    EXPECT_EQ(Jpeg::Encode(grey, 95, s.format), Jpeg::Encode(greyBytes, 95, s.format));
  }
}

TEST_F(JpegTest, FloatDecodersScaleTheDecodedBytes) {
  // 43 columns: vector blocks and a tail.
  const std::vector<char> stream = Jpeg::Encode(test::SmoothPicture(43, 21, 3), 90, Subsampling420);
  const int length = static_cast<int>(stream.size());
  const auto bytes = Jpeg::DecodeRgb8x3(stream.data(), length);
  ASSERT_NE(bytes, nullptr);
  for (const bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "wide kernels");
    // The switch is global, so it is set back right after the two decodes and before the
    // assertions: a failing ASSERT leaves the test at once and would otherwise keep later tests on
    // the baseline kernels.
    detail::UseBaselineKernels(baseline);
    const auto colour = Jpeg::DecodeRgb(stream.data(), length);
    const auto grey = Jpeg::DecodeGrey(stream.data(), length);
    detail::UseBaselineKernels(false);
    ASSERT_TRUE(colour && grey);
    ASSERT_TRUE(colour->Size() == bytes->Size() && grey->Size() == bytes->Size());
    for (int y = 0; y < bytes->Height(); ++y) {
      for (int x = 0; x < bytes->Width(); ++x) {
        const Color3<unsigned char> p = (*bytes)(x, y);
        // Equality is exact, so both kernel sets must multiply by kInv255 as done here. Dividing
        // by 255 could differ in the last bit.
        for (int c = 0; c < 3; ++c) ASSERT_EQ((*colour)(x, y)[c], static_cast<float>(p.c[c]) * kInv255);
        ASSERT_EQ((*colour)(x, y)[3], 1.0f);
        // Grey is the first channel alone, not a weighted sum of the three, although this picture
        // is in colour.
        ASSERT_EQ((*grey)(x, y).v, static_cast<float>(p.c[0]) * kInv255);
      }
    }
  }
}

TEST_F(JpegTest, GreyImagesComeBackOnStepsOfOne255th) {
  Image<Color1<float>> grey(24, 16);
  for (int y = 0; y < 16; ++y) {
    // A ramp from 0.2 to 0.775 in steps of 0.025, about 6.4 byte levels, so neighbouring columns
    // land on different bytes and clear of both clamping ends.
    for (int x = 0; x < 24; ++x) grey(x, y) = Color1<float>(0.2f + 0.6f * x / 24);
  }
  const std::vector<char> stream = Jpeg::Encode(grey, 100, Subsampling444);
  const auto back = Jpeg::DecodeGrey(stream.data(), static_cast<int>(stream.size()));
  ASSERT_NE(back, nullptr);
  const auto colour = Jpeg::DecodeRgb8x3(stream.data(), static_cast<int>(stream.size()));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      const float v = (*back)(x, y).v;
      EXPECT_NEAR(v, grey(x, y).v, 2.0f / 255);
      // The decoded value must be a whole number of 255ths; the tolerance only absorbs float
      // rounding.
      EXPECT_NEAR(v * 255.0f, std::round(v * 255.0f), 1e-4);
      // Stored as three equal channels.
      EXPECT_NEAR((*colour)(x, y).c[1], (*colour)(x, y).c[0], 1);
      EXPECT_NEAR((*colour)(x, y).c[2], (*colour)(x, y).c[0], 1);
    }
  }
}

TEST_F(JpegTest, GreyscaleStreamsAreRefusedWithTheirMessages) {
  // A one-component stream. Even DecodeGrey refuses it, with a message of its own, since these
  // decoders expect three components.
  const std::string stream = Cjpeg(dir, test::SmoothPicture(16, 16, 0), {"-grayscale"});
  const int length = static_cast<int>(stream.size());
  ExpectEngineError([&] { Jpeg::DecodeGrey(stream.data(), length); }, Msg::kInvalidImaegFormat0011);
  ExpectEngineError([&] { Jpeg::DecodeRgb(stream.data(), length); }, Msg::kInvalidImageFormat0012);
  ExpectEngineError([&] { Jpeg::DecodeRgb8x3(stream.data(), length); }, Msg::kInvalidImageFormat0012);
}

TEST_F(JpegTest, CutAndForeignStreams) {
  const std::vector<char> whole = Jpeg::Encode(test::NoisePicture(40, 24, 5), 90, Subsampling420);
  const std::string stream = AsString(whole);
  const std::size_t scan = FindMarker(stream, 0xDA);
  ASSERT_NE(scan, std::string::npos);
  std::mt19937 rng(3);
  std::string random(600, '\0');
  // Keeps the low byte of each draw. The mt19937 sequence is fixed by the standard, so seed 3
  // gives the same bytes on each run.
  for (char& c : random) c = static_cast<char>(rng());
  random[0] = static_cast<char>(0xFF);  // a start marker alone is not enough
  random[1] = static_cast<char>(0xD8);

  // One input for the three decoders; image says whether they must return a picture or null. None
  // of these inputs may throw.
  struct Case {
    const char* name;
    const char* data;
    int length;
    bool image;
  };
  // The scan header is 14 bytes long with three components, so a cut at scan + 60 leaves 46 bytes
  // of coded data and the decoder still delivers a full-size image. The cut at the last byte only
  // splits the end marker. A cut at scan itself keeps the frame header but no pixel data, and
  // yields null.
  const Case cases[] = {
      {"cut inside the scan", stream.data(), static_cast<int>(scan + 60), true},
      {"cut at the last byte", stream.data(), static_cast<int>(stream.size() - 1), true},
      {"cut before the scan", stream.data(), static_cast<int>(scan), false},
      {"cut inside the header", stream.data(), 30, false},
      {"random bytes", random.data(), static_cast<int>(random.size()), false},
      {"random bytes without start marker", random.data() + 2, static_cast<int>(random.size() - 2), false},
      {"empty", stream.data(), 0, false},
      {"negative length", stream.data(), -5, false},
      {"null data", nullptr, 100, false},
  };
  // Taken before the first case, so the lines read below come from these decodes.
  const std::size_t mark = test::LogMark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grey = Jpeg::DecodeGrey(c.data, c.length);
    const auto colour = Jpeg::DecodeRgb(c.data, c.length);
    const auto bytes = Jpeg::DecodeRgb8x3(c.data, c.length);
    EXPECT_EQ(grey != nullptr, c.image);
    EXPECT_EQ(colour != nullptr, c.image);
    // Has to be an ASSERT, because bytes is dereferenced below when an image is expected.
    ASSERT_EQ(bytes != nullptr, c.image);
    if (c.image) {
      EXPECT_EQ(bytes->Width(), 40);
      EXPECT_EQ(bytes->Height(), 24);
    }
  }
  // The library's complaints are in the log, not on standard error: the
  // warning of the cut streams and the errors of the refused ones.
  bool warned = false;
  bool failed = false;
  // Both flags gather over all the cases, so one matching line is enough for each; the module and
  // file are checked on each line.
  for (const test::LoggedLine& line : test::LogSince(mark)) {
    EXPECT_EQ(line.module, "lfe");
    EXPECT_EQ(line.file, "jpeg.cpp");
    warned |= line.level == "WARN" && line.message.find("Premature end of JPEG file") != std::string::npos;
    failed |= line.level == "ERROR" && line.message.find("Not a JPEG file") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(failed);
}

TEST_F(JpegTest, DeclaredSizesBeyondMemoryRaiseBadAlloc) {
  std::string stream = AsString(Jpeg::Encode(test::SmoothPicture(16, 16, 0), 90, Subsampling420));
  const std::size_t sof = FindMarker(stream, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  // 65500 x 65500: height and width after the precision byte.
  for (int i = 0; i < 2; ++i) {
    // 0xFFDC is 255 x 256 + 220 = 65500. The first pass writes the height at 5 and 6, the second
    // the width at 7 and 8. This is the largest side the library accepts, so the header itself is
    // valid and the failure has to come from the memory needed: about 12.9 billion bytes at 3 per
    // pixel.
    stream[sof + 5 + 2 * i] = static_cast<char>(0xFF);
    stream[sof + 6 + 2 * i] = static_cast<char>(0xDC);
  }
  const int length = static_cast<int>(stream.size());
  EXPECT_THROW(Jpeg::DecodeGrey(stream.data(), length), std::bad_alloc);
  EXPECT_THROW(Jpeg::DecodeRgb(stream.data(), length), std::bad_alloc);
  EXPECT_THROW(Jpeg::DecodeRgb8x3(stream.data(), length), std::bad_alloc);
}

TEST_F(JpegTest, StreamsLargerThanTheFirstBufferRoundTrip) {
  // Black-and-white noise at quality 100 without subsampling codes to about
  // 1.6 times its pixel bytes: at this size past the first buffer, which then
  // has to grow while the stream stays whole.
  const int side = 900;
  Rgb8Image noise = test::NoisePicture(side, side, 11);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // The low bit decides each channel separately, for instance 7 becomes 255 and 8 becomes 0,
      // so pixels also take saturated colours besides black and white.
      for (unsigned char& c : noise(x, y).c) c = c & 1 ? 255 : 0;
    }
  }
  const std::vector<char> stream = Jpeg::Encode(noise, 100, Subsampling444);
  // Proves the premise of the test: the stream must exceed 900 x 900 x 3 + 1000000 = 3430000
  // bytes, otherwise it might pass without the buffer having grown.
  ASSERT_GT(stream.size(), static_cast<std::size_t>(side) * side * 3 + 1000000);
  const auto back = Jpeg::DecodeRgb8x3(stream.data(), static_cast<int>(stream.size()));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(test::SamePixels(*back, Djpeg(dir, AsString(stream))));
  // Agreement with djpeg alone would not show that the stream holds the right picture, so the
  // result is also compared with the source.
  EXPECT_GT(test::Psnr(*back, noise), 30.0);
}

TEST_F(JpegTest, ImagesTheLibraryRefusesRaiseAndAreLogged) {
  struct Case {
    const char* name;
    int width;
    int height;
    const char* logged;
  };
  // 65501 is one beyond the limit, tried on each side in turn with the other side at 1.
  const Case cases[] = {
      {"empty", 0, 0, "Empty JPEG image"},
      {"no rows", 16, 0, "Empty JPEG image"},
      {"too wide", 65501, 1, "Maximum supported image dimension is 65500 pixels"},
      {"too tall", 1, 65501, "Maximum supported image dimension is 65500 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marked anew for each case, so a line logged by an earlier case can't satisfy a later one.
    const std::size_t mark = test::LogMark();
    const Rgb8Image image = test::SmoothPicture(c.width, c.height, 0);
    // The exception is the same for all cases; the particular reason is found only in the log.
    ExpectEngineError([&] { Jpeg::Encode(image, 90, Subsampling420); }, Msg::kInvalidImageFormat0012);
    const Image<Color4<float>> colour(c.width, c.height);
    ExpectEngineError([&] { Jpeg::Encode(colour, 90, Subsampling444); }, Msg::kInvalidImageFormat0012);
    bool logged = false;
    for (const test::LoggedLine& line : test::LogSince(mark)) {
      logged |= line.level == "ERROR" && line.message.find(c.logged) != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
  // The smallest and the largest side still encode.
  EXPECT_FALSE(Jpeg::Encode(test::SmoothPicture(1, 1, 0), 90, Subsampling420).empty());
  EXPECT_FALSE(Jpeg::Encode(test::SmoothPicture(65500, 1, 0), 90, Subsampling420).empty());
}

}  // namespace
}  // namespace LFE
