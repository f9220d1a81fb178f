#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "lfe/filters/h264.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/refocus_blended.h"
#include "lfe/lfp/stack_image_traits.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/tasks_test_support.h"

// The stored stacks' coding on the two-plane picture refocused at many
// lambdas: the slices of a stack arrive in the order their tiles finish, so
// whatever the order, every slice must keep the detail the engine made.
namespace StackCodingTest {

using namespace TasksTest;
using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

constexpr int kSide = 288;
// The stack's quality for this size: the bits a pixel gets at the stored
// stacks' own size (1080 x 1080) and quality (250), so that the budget is as
// tight as it is there.
constexpr int kQuality = 250 * kSide * kSide / (1080 * 1080);

// The picture refocused at `lambda`, made once per lambda.
std::shared_ptr<Rgb8> Refocused(float lambda) {
  static std::map<float, std::shared_ptr<Rgb8>> made;
  auto& image = made[lambda];
  if (!image) {
    const Processed& planes = ProcessedTwoPlanes();
    const LFE::HexLightfield<LFE::Color4<float>>& lf = *planes.lightfield;
    const LFE::HexAperture hex(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
    const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
    const NoiseProfileProvider profiles;
    LFE::ThreadStatusBoolPtr never(nullptr);
    LFE::Image<LFE::Color4<float>> out(kSide, kSide);
    LFE::RefocusBlended(LFE::SizeI(kSide, kSide), aperture, lambda)(lf, *planes.depth->state, 0, 0, out, profiles,
                                                                    never);
    image = LFEIO::ToLfeImage(LFEIO::ToQImage(out));
  }
  return image;
}

// `count` lambdas evenly from -6 to 5, the picture's planes among their span.
std::vector<float> Lambdas(int count) {
  std::vector<float> lambdas;
  for (int i = 0; i < count; ++i) lambdas.push_back(-6.0f + 11.0f * float(i) / float(count - 1));
  return lambdas;
}

// The lambdas in the order of one run, as tiles finishing in any order give.
std::vector<float> Shuffled(std::vector<float> lambdas, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(lambdas.begin(), lambdas.end(), random);
  return lambdas;
}

struct Coded {
  std::size_t bytes = 0;
  std::vector<std::shared_ptr<Rgb8>> decoded;  // in coding order
};

Coded CodeInOrder(const std::vector<float>& order) {
  std::vector<std::shared_ptr<Rgb8>> images;
  for (const float lambda : order) images.push_back(Refocused(lambda));
  const std::vector<char> stream = LFE::H264::Encode(images, kQuality);
  Coded coded;
  coded.bytes = stream.size();
  LFE::H264::Decode(stream.data(), static_cast<int>(stream.size()), coded.decoded);
  return coded;
}

// PSNR in dB over the RGB of two images of one size.
double Psnr(const Rgb8& a, const Rgb8& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = double(a(x, y).c[c]) - double(b(x, y).c[c]);
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * a.Width() * a.Height());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TEST(StackCodingTest, EverySliceGetsItsShareOfTheBlockWhateverOrderTheSlicesArriveIn) {
  const double average = kQuality * 10240.0 / 10 / 8;  // bytes a frame
  for (const int count : {11, 35}) {
    SCOPED_TRACE(testing::Message() << count << " slices");
    // Each slice's PSNR in every order, and each order's median and lowest.
    std::map<float, std::vector<double>> bySlice;
    std::vector<double> medians;
    std::vector<double> lowest;
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "order " << seed);
      const std::vector<float> order = Shuffled(Lambdas(count), seed);
      const Coded coded = CodeInOrder(order);
      ASSERT_EQ(coded.decoded.size(), order.size());
      std::vector<double> psnr;
      for (std::size_t i = 0; i < order.size(); ++i) {
        psnr.push_back(Psnr(*coded.decoded[i], *Refocused(order[i])));
        bySlice[order[i]].push_back(psnr.back());
      }
      // The slices differ in detail, so their PSNRs differ, but none is
      // starved: a slice left with too little of the block decodes as
      // nearly the one before it, far below the others.
      const double median = Median(psnr);
      for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(psnr[i], median - 3.0) << "slice at lambda " << order[i] << ", coded " << i << "th";
      }
      medians.push_back(median);
      lowest.push_back(*std::min_element(psnr.begin(), psnr.end()));
      EXPECT_LE(coded.bytes, static_cast<std::size_t>(kQuality) * order.size() * 2048);
      const double mean = double(coded.bytes) / double(order.size());
      EXPECT_LE(mean, 1.25 * average);
      EXPECT_GE(mean, average / 1.25);
    }
    // What a slice gets must not depend on when it arrives.
    const auto spread = [](const std::vector<double>& values) {
      return *std::max_element(values.begin(), values.end()) - *std::min_element(values.begin(), values.end());
    };
    for (const auto& [lambda, values] : bySlice) EXPECT_LE(spread(values), 0.5) << "slice at lambda " << lambda;
    EXPECT_LE(spread(medians), 0.5);
    EXPECT_LE(spread(lowest), 0.5);
  }
}

}  // namespace StackCodingTest
