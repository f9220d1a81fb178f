/*
 * Checks the conversions between engine images and QImage, then the JPEG and H.264 coding of stack
 * images through in-memory blobs. The conversion tests compare exact pixels, since nothing there
 * is lossy but the rounding of floats. The coding tests make generated pictures, encode them into
 * a fresh blob and judge the bytes twice: with external command line tools, which must be
 * installed, and with the traits' own decoder. Lossy results are held to a minimum PSNR instead of
 * equality, and failures must leave the blob empty.
 */
#include "lfe/lfp/stack_image_traits.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lfe/filters/codec_test_support.h"
#include "lfe/lfp/lfp_blob.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

using Rgb8Image = LFE::Image<LFE::Color3<unsigned char>>;
using FloatImage = LFE::Image<LFE::Color4<float>>;

// The length is passed explicitly because coded streams contain zero bytes, at which a plain C
// string would end.
std::string BlobBytes(const LfpBlob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.Buffer().data()), static_cast<std::size_t>(blob.Size()));
}

// The engine image of a QImage's RGB, compared through the codec tests' tools.
Rgb8Image Rgb8Of(const QImage& image) { return *ToLfeImage(image); }

TEST(StackImageConversionTest, FloatChannelsRoundTruncateAndClampWithOpaqueAlpha) {
  struct Case {
    float value;
    unsigned expected;
  };
  // The values around the rounding step: 0.5 x 255 + 0.5 is 128, 0.997 gives 254.735 and so 254,
  // while 0.999 gives 255.245 and so 255. The others must be clamped before the conversion to an
  // integer, which is undefined for NaN and for values out of range.
  const Case cases[] = {{0.0f, 0},   {1.0f, 255},   {0.5f, 128},  {0.997f, 254},
                        {0.999f, 255}, {1.5f, 255}, {-0.2f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0},
                        {1e30f, 255}, {-1e30f, 0}, {std::numeric_limits<float>::infinity(), 255}};
  const int n = static_cast<int>(std::size(cases));
  // One case per pixel and channel position, rows two pixels apart further
  // than the width: the spare pixels hold a value that would show.
  FloatImage image(n, 3, n + 2);
  for (int y = 0; y < 3; ++y) {
    // Fills the spare pixels too. A conversion that ignored the stride would bring in 0.7, about
    // 179, which neither a case nor the 64 of the other channels expects.
    for (int x = 0; x < n + 2; ++x) image(x, y) = LFE::Color4<float>(0.7f, 0.7f, 0.7f, 0.7f);
    for (int x = 0; x < n; ++x) {
      LFE::Color4<float> p(0.25f, 0.25f, 0.25f, 0.0f);  // a transparent source stays opaque
      // The row picks the channel: row 0 tests red, row 1 green, row 2 blue.
      p.c[y] = cases[x].value;
      image(x, y) = p;
    }
  }
  const QImage q = ToQImage(image);
  ASSERT_EQ(q.format(), QImage::Format_ARGB32);
  ASSERT_EQ(q.size(), QSize(n, 3));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < n; ++x) {
      SCOPED_TRACE(testing::Message() << "value " << cases[x].value << " in channel " << y);
      const QRgb pixel = q.pixel(x, y);
      EXPECT_EQ(qAlpha(pixel), 255);
      const unsigned channels[3] = {unsigned(qRed(pixel)), unsigned(qGreen(pixel)), unsigned(qBlue(pixel))};
      // The two channels not under test hold 0.25, and 63.75 + 0.5 truncates to 64; a swapped
      // channel order would show here.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(channels[c], c == y ? cases[x].expected : 64u);
    }
  }
}

TEST(StackImageConversionTest, RgbRowsOfUnalignedWidthsRoundTrip) {
  // At 3 bytes a pixel, widths 6, 5 and 1 take 18, 15 and 3 bytes, padded to 20, 16 and 4; width 8
  // takes 24 and needs no padding. Copying the rows as one run would therefore fail on all but
  // width 8.
  for (const int width : {6, 5, 8, 1}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const Rgb8Image source = LFE::test::NoisePicture(width, 4, static_cast<unsigned>(width));
    const QImage q = ToQImage(source);
    ASSERT_EQ(q.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto& p = source(x, y);
        EXPECT_EQ(q.pixel(x, y), qRgba(p.c[0], p.c[1], p.c[2], 255));
      }
    }
    // Back through RGB888, whose rows Qt pads to a multiple of 4 bytes.
    const std::unique_ptr<Rgb8Image> back = ToLfeImage(q.convertToFormat(QImage::Format_RGB888));
    ASSERT_EQ(back->Width(), width);
    ASSERT_EQ(back->Height(), 4);
    EXPECT_TRUE(LFE::test::SamePixels(*back, source));
    EXPECT_TRUE(LFE::test::SamePixels(*ToLfeImage(q), source));
  }
}

TEST(StackImageConversionTest, ToLfeImageDropsAlpha) {
  QImage q(3, 2, QImage::Format_ARGB32);
  q.fill(qRgba(10, 20, 30, 0));
  const std::unique_ptr<Rgb8Image> image = ToLfeImage(q);
  // A fully transparent pixel converts to RGB888 unpremultiplied: its colour stays.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ((*image)(x, y).c[0], 10);
      EXPECT_EQ((*image)(x, y).c[1], 20);
      EXPECT_EQ((*image)(x, y).c[2], 30);
    }
  }
}

class StackImageCodingTest : public testing::Test {
 protected:
  UtilTest::TempDir dir;
};

TEST_F(StackImageCodingTest, JpegBlobsAreWholeFilesAtTheGivenQuality) {
  // Neither side is a multiple of the 8 pixel JPEG block, so the exact size has to survive the
  // padding to whole blocks.
  const QImage image = ToQImage(LFE::test::SmoothPicture(37, 23, 1));
  std::map<int, std::string> written;
  for (const int quality : {-1, 0, 75, 100}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    auto blob = std::make_shared<LfpBlob>(0);
    RefocusStackImageTraits<QImage>{quality}.EncodeImage(blob, image);
    const std::string bytes = BlobBytes(*blob);
    written[quality] = bytes;
    ASSERT_GT(bytes.size(), 4u);
    // A JPEG file starts with the marker FF D8 and ends with FF D9, so a missing head or a cut
    // tail shows before any decoder runs.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
    // Two independent decoders read it at the size written.
    const auto file = dir.Path() / ("q" + std::to_string(quality + 1) + ".jpg");
    UtilTest::WriteFile(file, bytes);
    const Rgb8Image djpeg = LFE::test::FromPpm(LFE::test::RunTool({"djpeg", "-ppm", file.string()}));
    EXPECT_EQ(djpeg.Width(), 37);
    EXPECT_EQ(djpeg.Height(), 23);
    const std::string pil = LFE::test::RunTool(
        {KELVO_PYTHON3, "-c", "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                              "print(im.format, im.size[0], im.size[1])",
         file.string()});
    EXPECT_EQ(pil, "JPEG 37 23\n");
    // Quality 0 loses too much for the bound; it is only checked for its size in pixels and,
    // below, in bytes.
    if (quality != 0) {
      EXPECT_GT(LFE::test::Psnr(djpeg, Rgb8Of(image)), 30.0);
    }
  }
  // -1 is the writer's own default, 75; 0 and 100 reach the writer as they are.
  EXPECT_EQ(written[-1], written[75]);
  EXPECT_LT(written[0].size(), written[75].size());
  EXPECT_LT(written[75].size(), written[100].size());
}

TEST_F(StackImageCodingTest, DecodeImageDetectsTheFormat) {
  const Rgb8Image source = LFE::test::NoisePicture(6, 5, 3);
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  // PNG is lossless, so the decoded pixels can be compared exactly; for the JPEG further down only
  // the size can be.
  ASSERT_TRUE(ToQImage(source).save(&png, "PNG"));
  const StackImageCoding coding;
  const QImage decoded = coding.DecodeImage(png.data().constData(), static_cast<int>(png.data().size()));
  EXPECT_TRUE(LFE::test::SamePixels(Rgb8Of(decoded), source));

  auto blob = std::make_shared<LfpBlob>(0);
  coding.EncodeImage(blob, ToQImage(source));
  const std::string jpeg = BlobBytes(*blob);
  EXPECT_EQ(coding.DecodeImage(jpeg.data(), static_cast<int>(jpeg.size())).size(), QSize(6, 5));
}

TEST_F(StackImageCodingTest, FailuresArePlainExceptionsAndWriteNothing) {
  const StackImageCoding coding;
  // Passes only if the call throws and the text equals that of a bare std::exception. A codec's or
  // blob's exception with its own message would fail the comparison.
  auto expectPlain = [](auto&& f) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::exception().what());
    }
  };
  auto blob = std::make_shared<LfpBlob>(0);
  expectPlain([&] { coding.EncodeImage(blob, QImage()); });
  expectPlain([&] { coding.EncodeBlock(blob, {}); });
  // Both failed encodes used this one blob, so a header or partial write from either would show in
  // its size or position.
  EXPECT_EQ(blob->Size(), 0);
  EXPECT_EQ(blob->Position(), 0);
  // The repeated byte forms neither an image signature nor an H.264 start code, which needs zero
  // bytes.
  const std::string garbage(300, '\x5a');
  expectPlain([&] { coding.DecodeImage(garbage.data(), static_cast<int>(garbage.size())); });
  // The pointer stays valid here; the length alone says that there is no data.
  expectPlain([&] { coding.DecodeImage(garbage.data(), 0); });
  expectPlain([&] { coding.DecodeBlock(garbage.data(), static_cast<int>(garbage.size())); });
  expectPlain([&] { coding.DecodeBlock(garbage.data(), 0); });
}

TEST_F(StackImageCodingTest, BlocksAreOneStreamOfAllFramesInOrder) {
  constexpr int kFrames = 5;
  std::vector<QImage> images;
  // Each frame gets a different picture; the order checks below depend on neighbours being clearly
  // apart.
  for (int i = 0; i < kFrames; ++i) images.push_back(ToQImage(LFE::test::SmoothPicture(64, 48, i * 3)));
  auto blob = std::make_shared<LfpBlob>(0);
  // The JPEG quality plays no part in a block.
  EdofParallaxStackImageTraits<QImage>{0}.EncodeBlock(blob, images);
  const std::string stream = BlobBytes(*blob);
  const auto file = dir.Path() / "block.h264";
  UtilTest::WriteFile(file, stream);
  const std::string probe =
      LFE::test::RunTool({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(probe, "64,48,5\n");
  const std::string raw = LFE::test::RunTool(
      {"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-vf", "scale=in_color_matrix=bt709:in_range=full",
       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(raw.size(), std::size_t{64} * 48 * 3 * kFrames);

  const std::vector<QImage> decoded =
      StackImageCoding{}.DecodeBlock(stream.data(), static_cast<int>(stream.size()));
  ASSERT_EQ(decoded.size(), std::size_t{kFrames});
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    Rgb8Image theirs(64, 48);
    // A frame takes 64 x 48 x 3 = 9216 bytes, so frame 2 starts at byte 18432. Copying it in one
    // piece requires the rows of the target to be tightly packed.
    std::memcpy(theirs.Row(0), raw.data() + std::size_t{64} * 48 * 3 * i, std::size_t{64} * 48 * 3);
    const Rgb8Image original = Rgb8Of(images[i]);
    // ffmpeg turns the frames into RGB with the nearest standard matrix (the
    // stream names none: ours scales U and V apart from every standard) and
    // its own chroma upsampling, which costs a few dB; our decoder inverts
    // our encoder.
    // Frames keep their order: each is nearest to its own original.
    EXPECT_GT(LFE::test::Psnr(theirs, original), 25.0);
    EXPECT_GT(LFE::test::Psnr(Rgb8Of(decoded[i]), original), 30.0);
    if (i > 0) {
      const Rgb8Image previous = Rgb8Of(images[i - 1]);
      // A margin of 3 dB means about half the mean squared error, so a repeated or shifted frame
      // cannot pass by coding noise. Frame 0 has no predecessor and is skipped.
      EXPECT_GT(LFE::test::Psnr(Rgb8Of(decoded[i]), original), LFE::test::Psnr(Rgb8Of(decoded[i]), previous) + 3.0);
      EXPECT_GT(LFE::test::Psnr(theirs, original), LFE::test::Psnr(theirs, previous) + 3.0);
    }
    EXPECT_EQ(decoded[i].format(), QImage::Format_ARGB32);
  }
  // A limit stops the decode early.
  EXPECT_EQ(StackImageCoding{}.DecodeBlock(stream.data(), static_cast<int>(stream.size()), 2).size(), 2u);
}

TEST_F(StackImageCodingTest, OddSidesDecodePaddedToEven) {
  auto blob = std::make_shared<LfpBlob>(0);
  // 33 x 17 becomes 34 x 18. The traits return the padded frame as it is; cropping is left to the
  // caller, who knows the display size.
  StackImageCoding{}.EncodeBlock(blob, {ToQImage(LFE::test::SmoothPicture(33, 17, 2))});
  const std::string stream = BlobBytes(*blob);
  const std::vector<QImage> decoded = StackImageCoding{}.DecodeBlock(stream.data(), static_cast<int>(stream.size()));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].size(), QSize(34, 18));
}

}  // namespace
}  // namespace LFEIO
