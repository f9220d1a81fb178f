#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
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

// The picture refocused at `lambda` into a square of `side`.
std::shared_ptr<Rgb8> RefocusedOf(const Processed& picture, int side, float lambda) {
  const LFE::HexLightfield<LFE::Color4<float>>& lf = *picture.lightfield;
  const LFE::HexAperture hex(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
  const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
  const NoiseProfileProvider profiles;
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::Image<LFE::Color4<float>> out(side, side);
  LFE::RefocusBlended(LFE::SizeI(side, side), aperture, lambda)(lf, *picture.depth->state, 0, 0, out, profiles,
                                                                never);
  return LFEIO::ToLfeImage(LFEIO::ToQImage(out));
}

// The two-plane picture refocused at `lambda`, made once per lambda.
std::shared_ptr<Rgb8> Refocused(float lambda) {
  static std::map<float, std::shared_ptr<Rgb8>> made;
  auto& image = made[lambda];
  if (!image) image = RefocusedOf(ProcessedTwoPlanes(), kSide, lambda);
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
  const double budget = 0.35 * kQuality * 2048;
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
      // The average is what the stack gets at least; its detail may take
      // more, within its budget.
      EXPECT_LE(mean, 1.25 * budget);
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

// A crop of the camera's sensor at its full density: 1312 of its 3280
// pixels a side, refocused into slices of the side a full picture's slices
// have there (432 of 1080), coded at the quality that gives each pixel the
// bits it gets at the full size. Each slice then holds as much of the scene
// a pixel as a slice of a full-size picture, where a small picture's slices
// are its sensor enlarged and keep their detail at any rate. Planes at -3
// and 4 before a back plane at 7, each with the stack's slice at its lambda
// and the slices beside it a lambda away. In three arrival orders, each
// plane's own slice keeps the scene's detail within 0.02 of the slice in
// memory, the sharpest stored slice on each plane is the sharpest in
// memory, and the block stays within its cap.
TEST(StackCodingTest, AtTheSensorsFullDensityEveryPlanesStoredSliceKeepsItsDetailInAnyOrder) {
#if defined(KELVO_TSAN)
  // Its threads are the tasks', which the other tests here show the
  // checker; a picture of this size processed under it would only make the
  // run long.
  GTEST_SKIP() << "the stored slices' detail, not their threads";
#endif
  constexpr int kSensor = 1312;
  constexpr int kDenseSide = kSensor * 1080 / 3280;
  constexpr int kDenseQuality = 250 * kDenseSide * kDenseSide / (1080 * 1080);
  const TwoPlaneDepths depths{-3.0f, 4.0f, 7.0f};
  const CameraPicture& source = TwoPlanePicture(depths, kSensor);
  const Processed processed = [&] {
    Rig rig;
    return Process(rig, source);
  }();
  const std::vector<float> lambdas = {-5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6};
  std::map<float, std::shared_ptr<Rgb8>> slices;
  for (const float lambda : lambdas) slices[lambda] = RefocusedOf(processed, kDenseSide, lambda);
  const std::array<PlaneBox, 3> boxes = TwoPlaneBoxes(depths);
  for (const PlaneBox& box : {boxes[0], boxes[1]}) {
    SCOPED_TRACE(testing::Message() << "plane at " << box.lambda);
    const SceneDetail detail(source, kDenseSide, box, kFullDensityBand);
    const double inMemory = detail.Of(LFEIO::ToQImage(*slices[box.lambda]));
    // The sharpest slice in memory. At this density it need not be the
    // plane's own: the lenslets' grid, a few pixels across, moves the peak
    // of the scene's finest detail a lambda or so off the plane, the same in
    // every slice the engine makes. The coding must not move it further.
    std::vector<double> inMemoryAll;
    for (const float lambda : lambdas) inMemoryAll.push_back(detail.Of(LFEIO::ToQImage(*slices[lambda])));
    const float sharpestInMemory =
        lambdas[std::size_t(std::max_element(inMemoryAll.begin(), inMemoryAll.end()) - inMemoryAll.begin())];
    for (const unsigned seed : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "order " << seed);
      const std::vector<float> order = seed == 0 ? lambdas : Shuffled(lambdas, seed);
      std::vector<std::shared_ptr<Rgb8>> images;
      for (const float lambda : order) images.push_back(slices[lambda]);
      const std::vector<char> stream = LFE::H264::Encode(images, kDenseQuality);
      EXPECT_LE(stream.size(), static_cast<std::size_t>(kDenseQuality) * order.size() * 2048);
      // Decoded as the stored stack's load decodes its block.
      const std::vector<QImage> stored =
          LFEIO::StackImageCoding{}.DecodeBlock(stream.data(), static_cast<int>(stream.size()));
      ASSERT_EQ(stored.size(), order.size());
      std::vector<double> kept;
      for (const QImage& slice : stored) kept.push_back(detail.Of(slice));
      const std::size_t own = std::size_t(std::find(order.begin(), order.end(), box.lambda) - order.begin());
      EXPECT_GE(kept[own], inMemory - 0.02) << "in memory " << inMemory;
      const std::size_t sharpest = std::size_t(std::max_element(kept.begin(), kept.end()) - kept.begin());
      EXPECT_EQ(order[sharpest], sharpestInMemory)
          << "detail " << testing::PrintToString(kept) << " of the slices at " << testing::PrintToString(order)
          << ", in memory " << testing::PrintToString(inMemoryAll) << " of those at "
          << testing::PrintToString(lambdas);
    }
  }
}

}  // namespace StackCodingTest
