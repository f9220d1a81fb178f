/*
 * Takes reference results on the main thread, then has four threads repeat the same encoding and
 * decoding on shared, unchanging inputs and compare with the references byte for byte. Each thread
 * also decodes a damaged stream, so that error handling can overlap with the other threads' normal
 * work. Verdicts are read after the join.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "lfe/filters/h264.h"
#include "lfe/filters/jpeg.h"
#include "lfe/filters/test_images.h"

namespace LFE {
namespace {

using Rgb8 = Image<Color3<unsigned char>>;

// Sizes come first, as memcmp over a smaller image would read past its rows; 3 bytes a pixel
// leaves row padding out.
bool SameBytes(const Rgb8& a, const Rgb8& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), 3u * a.Width()) != 0) return false;
  }
  return true;
}

Rgb8 Picture(int width, int height, unsigned seed) {
  const Image<Color4<float>> f = test::RandomImage<Color4<float>>(width, height, seed, 0);
  Rgb8 image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y) = Rgb8::Pixel(f(x, y));
  }
  return image;
}

// Both codecs on several threads at once, the decoders also logging the
// codec's complaints about a damaged stream: every thread gets what one
// thread alone gets.
TEST(CodecsConcurrentTest, ThreadsCodeAndDecodeAsOneThreadAlone) {
  const Rgb8 picture = Picture(40, 24, 1);
  std::vector<std::shared_ptr<Rgb8>> stack;
  for (unsigned i = 0; i < 3; ++i) stack.push_back(std::make_shared<Rgb8>(Picture(32, 16, i)));
  const std::vector<char> jpeg = Jpeg::Encode(picture, 90, Subsampling420);
  const std::vector<char> h264 = H264::Encode(stack, 100);
  std::vector<char> damaged = h264;
  // Overwrites 16 bytes from the middle on: in a stream of 1000 bytes, 500 to 515. The copy keeps
  // h264 intact for the comparisons.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i) damaged[i] = 0x33;
  const auto jpegImage = Jpeg::DecodeRgb8x3(jpeg.data(), static_cast<int>(jpeg.size()));
  std::vector<std::shared_ptr<Rgb8>> decoded;
  H264::Decode(h264.data(), static_cast<int>(h264.size()), decoded);
  // The threads dereference these references, so the test stops here if they are absent.
  ASSERT_TRUE(jpegImage);
  ASSERT_EQ(decoded.size(), 3u);

  constexpr int kThreads = 4;
  // Each thread writes only its own element, so no lock is needed.
  bool same[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      bool ok = Jpeg::Encode(picture, 90, Subsampling420) == jpeg && H264::Encode(stack, 100) == h264;
      const auto image = Jpeg::DecodeRgb8x3(jpeg.data(), static_cast<int>(jpeg.size()));
      ok = ok && image && SameBytes(*image, *jpegImage);
      std::vector<std::shared_ptr<Rgb8>> frames;
      H264::Decode(h264.data(), static_cast<int>(h264.size()), frames);
      ok = ok && frames.size() == decoded.size();
      for (std::size_t i = 0; ok && i < frames.size(); ++i) ok = SameBytes(*frames[i], *decoded[i]);
      // What the damaged stream decodes to is not compared and leaves ok as it was.
      std::vector<std::shared_ptr<Rgb8>> ignored;
      H264::Decode(damaged.data(), static_cast<int>(damaged.size()), ignored);
      same[t] = ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(same[t]) << "thread " << t;
}

}  // namespace
}  // namespace LFE
