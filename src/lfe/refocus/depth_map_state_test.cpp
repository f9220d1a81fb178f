/*
 * Checks what a depth map state holds after each way of building it, and how replacing maps,
 * cleaning up and normalising change it or leave it alone. States are built directly from small 5
 * x 3 inputs, then read through their public members and the static getters of DepthMapAlgorithm.
 * Pixel values are numbered or constant so that a wrong copy, a stride mix-up or a partial write
 * shows up as a wrong number.
 */
#include "lfe/refocus/depth_map_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/refocus/depth_map_algorithm.h"

namespace LFE {
namespace {

using test::never;

// A 5 x 3 map with a different value in every pixel.
Image<Color1<float>> NumberedMap(float base) {
  Image<Color1<float>> map(5, 3);
  for (int y = 0; y < 3; ++y) {
    // The step of 10 per row exceeds the row's width, so no two pixels coincide: with base 5 the
    // values run from 5 at (0, 0) to 5 + 20 + 4 = 29 at (4, 2).
    for (int x = 0; x < 5; ++x) map(x, y).v = base + static_cast<float>(10 * y + x);
  }
  return map;
}

TEST(DepthMapStateTest, EachConstructorHoldsWhatItsUseNeeds) {
  const std::vector<float> lambdas{-2.0f, -1.0f, 0.0f, 1.0f};
  const std::vector<Vector2F> uv{Vector2F(0.0f, 0.25f), Vector2F(0.25f, 0.0f), Vector2F(0.0f, 0.0f)};

  // Built for estimating: the positions set how many views are allocated, while the lambdas set
  // the depth of the cost volume, here 5 * 3 * 4 = 60 floats.
  DepthMapState estimation(5, 3, lambdas, uv);
  EXPECT_EQ(estimation.NumSubApertures(), 4);  // the lambda count, not the three positions
  EXPECT_EQ(estimation.NumAnalysisImages(), 4);
  EXPECT_EQ(estimation.getUVCoord(), uv);
  EXPECT_EQ(estimation.getLambdas(), lambdas);
  EXPECT_EQ(estimation.MinLambda(), -2.0f);
  EXPECT_EQ(estimation.MaxLambda(), 1.0f);
  EXPECT_EQ(estimation.subApertureImages->Count(), 3);
  EXPECT_EQ(estimation.subApertureImages->Size(), SizeI(5, 3));
  EXPECT_EQ(estimation.dataCost->Size(), 5 * 3 * 4);
  EXPECT_EQ(DepthMapAlgorithm::GetCenterSubAperture(estimation, never).Size(), SizeI(5, 3));
  EXPECT_EQ(estimation.guideImage->Size(), SizeI(5, 3));
  // Guide and centre must be separate images, or writing one would change the other.
  EXPECT_NE(estimation.guideImage.get(), estimation.centerSubAperture.get());

  // Built from a bare lambda range: both maps exist, but there are no lambdas, positions or centre
  // view, so the limits come straight from the arguments.
  DepthMapState stored(5, 3, -20.0f, 30.0f);
  EXPECT_EQ(stored.NumAnalysisImages(), 0);
  EXPECT_TRUE(stored.getLambdas().empty());
  EXPECT_TRUE(stored.getUVCoord().empty());
  EXPECT_EQ(stored.MinLambda(), -20.0f);
  EXPECT_EQ(stored.MaxLambda(), 30.0f);
  EXPECT_EQ(DepthMapAlgorithm::GetDepthMap(stored).Size(), SizeI(5, 3));
  EXPECT_EQ(DepthMapAlgorithm::GetDepthConfidenceMap(stored).Size(), SizeI(5, 3));
  ExpectEngineError([&] { DepthMapAlgorithm::GetCenterSubAperture(stored, never); },
                    "Center SA image is not initialized");
  stored.removeSubAperture();  // nothing to remove: no effect
  stored.removeTemporaryData();

  // The state shares ownership of the buffer passed in, so a cost volume can be handed over
  // without a copy; no views are allocated for it.
  auto cost = std::make_shared<AlignedBuffer<float>>(5 * 3 * 4);
  DepthMapState carried(5, 3, lambdas, cost);
  EXPECT_EQ(carried.dataCost, cost);
  EXPECT_EQ(carried.NumSubApertures(), 4);
  EXPECT_TRUE(carried.getUVCoord().empty());
  EXPECT_EQ(carried.subApertureImages, nullptr);

  EXPECT_THROW(DepthMapState(5, 3, std::vector<float>{}, uv), std::invalid_argument);
  EXPECT_THROW(DepthMapState(100000, 100000, lambdas, uv), std::bad_alloc);  // the volume's count wraps in 32 bits
}

TEST(DepthMapStateTest, MissingMapsRaiseTheirTexts) {
  DepthMapState state(5, 3, -1.0f, 1.0f);
  // The constructor allocates both maps, so they have to be dropped by hand to reach the error
  // paths.
  state.depthMap.reset();
  state.confidenceMap.reset();
  ExpectEngineError([&] { DepthMapAlgorithm::GetDepthMap(state); }, "Depth map is not initialized");
  ExpectEngineError([&] { DepthMapAlgorithm::GetDepthConfidenceMap(state); }, "Confidence map is not initialized");
  ExpectEngineError([&] { DepthMapAlgorithm::GetNormalizedDepthMap(state, never, 0.0f, 1.0f); },
                    "Depth map is not initialized");
}

TEST(DepthMapStateTest, ReplaceCopiesIntoTheHeldMapOrRefusesAnotherSize) {
  DepthMapState state(5, 3, -20.0f, 30.0f);
  // A second owner keeps the first map alive, so the pointer comparison below proves that
  // replacing writes into it and does not swap in another image.
  const std::shared_ptr<Image<Color1<float>>> heldDepth = state.depthMap;
  const Image<Color1<float>> depth = NumberedMap(0.0f);
  const Image<Color1<float>> confidence = NumberedMap(100.0f);
  state.replaceDepthMap(depth);
  state.replaceConfidenceMap(confidence);
  EXPECT_EQ(state.depthMap, heldDepth);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ((*heldDepth)(x, y).v, depth(x, y).v);
      EXPECT_EQ((*state.confidenceMap)(x, y).v, confidence(x, y).v);
    }
  }
  EXPECT_NE(heldDepth->Row(0), depth.Row(0));  // copied, not shared

  // 3 x 5 has the same 15 pixels as 5 x 3, so a check of the pixel count alone would let it
  // through.
  for (const SizeI size : {SizeI(4, 3), SizeI(5, 4), SizeI(3, 5)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Image<Color1<float>> other(size);
    for (int y = 0; y < size.height; ++y) std::fill_n(other.Row(y), size.width, Color1<float>(-7.0f));
    ExpectEngineError([&] { state.replaceDepthMap(other); }, "Buffer size mismatch (0118)");
    ExpectEngineError([&] { state.replaceConfidenceMap(other); }, "Buffer size mismatch (0118)");
    // The first pixels still hold 0 and 100 and not the -7 of the refused image: the size is
    // checked before anything is written.
    EXPECT_EQ((*heldDepth)(0, 0).v, 0.0f);
    EXPECT_EQ((*state.confidenceMap)(0, 0).v, 100.0f);
  }
}

TEST(DepthMapStateTest, CleanUpsEmptyTheSetAndTheCostStorage) {
  DepthMapState state(5, 3, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}, std::vector<Vector2F>(9));
  // The raw pointer shows that the set is emptied in place; the positions outlive the views.
  ImageSet<Color4<float>>* set = state.subApertureImages.get();
  state.removeSubAperture();
  EXPECT_EQ(state.subApertureImages.get(), set);
  EXPECT_EQ(set->Count(), 0);
  EXPECT_EQ(state.getUVCoord().size(), 9u);
  state.removeTemporaryData();
  // The buffer object stays and only its storage goes, so code that runs after the clean-up must
  // test Ptr() and not just the shared pointer.
  ASSERT_NE(state.dataCost, nullptr);
  EXPECT_EQ(state.dataCost->Ptr(), nullptr);
  EXPECT_NE(state.centerSubAperture, nullptr);
}

TEST(DepthMapStateTest, NormalizedDepthMapScalesACopy) {
  DepthMapState state(5, 3, -20.0f, 30.0f);
  state.replaceDepthMap(NumberedMap(5.0f));  // 5 .. 29

  // With a given range the result is (v - min) / (max - min): (5 + 20) / 50 = 0.5 and (29 + 20) /
  // 50 = 0.98.
  const std::unique_ptr<Image<Color1<float>>> given = DepthMapAlgorithm::GetNormalizedDepthMap(state, never, -20.0f, 30.0f);
  EXPECT_FLOAT_EQ((*given)(0, 0).v, 0.5f);
  EXPECT_FLOAT_EQ((*given)(4, 2).v, 0.98f);
  EXPECT_EQ((*state.depthMap)(0, 0).v, 5.0f);

  // Equal limits of 0 select the map's own extremes, 5 and 29, so the pixel holding 6 becomes 1 /
  // 24.
  const std::unique_ptr<Image<Color1<float>>> own = DepthMapAlgorithm::GetNormalizedDepthMap(state, never, 0.0f, 0.0f);
  EXPECT_EQ((*own)(0, 0).v, 0.0f);
  EXPECT_EQ((*own)(4, 2).v, 1.0f);
  EXPECT_FLOAT_EQ((*own)(1, 0).v, 1.0f / 24.0f);

  // A constant map has an extent of zero, and the division leaves no finite pixel; callers that
  // pass equal limits have to expect this.
  Image<Color1<float>> flat(5, 3);
  for (int y = 0; y < 3; ++y) std::fill_n(flat.Row(y), 5, Color1<float>(2.0f));
  state.replaceDepthMap(flat);
  const std::unique_ptr<Image<Color1<float>>> degenerate =
      DepthMapAlgorithm::GetNormalizedDepthMap(state, never, 0.0f, 0.0f);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_FALSE(std::isfinite((*degenerate)(x, y).v));
  }
}

}  // namespace
}  // namespace LFE
