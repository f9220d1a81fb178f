/*
 * Holds ProjectEdof against the fast single-lambda projection, its own reference form and its
 * robust queue path, and holds ProjectEdofMultiView against separate single-view calls. The main
 * fixture wraps one inline projection of the standard picture into a call; the multi-view fixture
 * derives from it and adds a lambda map, depths, positions and shifts for three views.
 * RobustFilteringTest skips the projection and feeds hand-made queues to the filter. Images are
 * compared by their largest relative difference, mostly next to a check that weight arrived, since
 * two black images would agree as well. Size mismatches must be refused before an output changes.
 */
#include "lfe/refocus/project_edof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/project_edof_multi_view.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {

// Gives the tests a way to the reference projection and the queue filter by themselves, without
// the checks and the walk of operator().
struct ProjectEdofTestAccess {
  // Projects the tile at (0, 0), so out is expected to start at the output's corner.
  static void Gold(const ProjectEdof& p, const HexLightfield<Color4<float>>& lf, const LightfieldLambdaMap& map,
                   const Image<Color1<float>>& depth, Image<Color4<float>>& out) {
    p.ProjectGold(lf, map, depth, 0, 0, out, RefocusTest::kNeverCancel);
  }
  // Resolves the whole vector as one range on the calling thread, where a pooled projection splits
  // the queues into several ranges.
  static void Filter(const ProjectEdof& p, const Image<Color4<float>>& pixels, std::vector<Queue>& queues,
                     Image<Color4<float>>& out) {
    p.robustFiltering(pixels, queues, 0, static_cast<int>(queues.size()), out);
  }
};

namespace {

using RefocusTest::Filled;
using RefocusTest::kNeverCancel;
using RefocusTest::MaxRelativeDifference;

using test::kNaN;
using test::kInf;

// A lambda map of one lambda everywhere, full confidence.
LightfieldLambdaMap UniformMap(const SizeI& size, float lambda) {
  // A confidence of 1 passes the test for a confidence above 0, so no sample is lost to it.
  return LightfieldLambdaMap(Filled(size, lambda), Filled(size, 1.0f), kNeverCancel);
}

using RefocusTest::Total;

// Looks at the fourth channel too. A total above 0 would not show an infinity, so the tests on odd
// values need this check as well.
bool AllFinite(const Image<Color4<float>>& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      for (int c = 0; c < 4; ++c) {
        if (!std::isfinite(image(x, y)[c])) return false;
      }
    }
  }
  return true;
}

// The unrotated standard picture (240 x 360) projected at half its size.
class ProjectEdofTest : public RefocusTest::TallPictureTest {
 protected:
  static inline const SizeI size{120, 180};

  // Builds a new projector per call, so the caller's queues are the one thing that carries over
  // from call to call and can be inspected afterwards. The result has the size of the tile, and
  // the null pool keeps the work on the calling thread.
  static Image<Color4<float>> Edof(const LightfieldLambdaMap& map, const Image<Color1<float>>& depth,
                                   const Image<Color1<float>>& edges, const ConfigurationParameters& parameters,
                                   const RectangleI& tile, std::vector<Queue>& queues, float offsetU = 0.0f,
                                   float offsetV = 0.0f, float shiftX = 0.0f, float shiftY = 0.0f,
                                   const IAperture& aperture = CircularAperture(1.0f)) {
    ProjectEdof projector(size, aperture, shiftX, shiftY, offsetU, offsetV);
    projector.Configure(parameters);
    Image<Color4<float>> out(tile.width, tile.height);
    projector(*lf, map, depth, edges, queues, tile.x, tile.y, out, kNeverCancel, nullptr);
    return out;
  }
  // Short form for the whole output: zero edges, no view offset or shift, and queues that are
  // thrown away.
  static Image<Color4<float>> Edof(const LightfieldLambdaMap& map, const Image<Color1<float>>& depth,
                                   const ConfigurationParameters& parameters) {
    std::vector<Queue> queues;
    return Edof(map, depth, Filled(size, 0.0f), parameters, RectangleI(0, 0, size.width, size.height), queues);
  }
  static ConfigurationParameters Defaults() { return Configuration::GetDefaultConfiguration(); }
};

TEST_F(ProjectEdofTest, OneLambdaEverywhereProjectsLikeTheFastProjection) {
  struct Case {
    float lambda, offsetU, offsetV, shiftX, shiftY;
    RectangleI tile;
  };
  // The fifth tile ends exactly in the bottom right corner (85 + 35 = 120, 150 + 30 = 180), and
  // the last is a single pixel in the rightmost column, so tiles away from the origin and at the
  // border are covered.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 120, 180}},    {2.5f, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 120, 180}},
      {-1.5f, 0.2f, -0.3f, 0.0f, 0.0f, {0, 0, 120, 180}},  {1.0f, -0.25f, 0.1f, 3.5f, -2.25f, {0, 0, 120, 180}},
      {2.0f, 0.0f, 0.0f, -4.0f, 6.0f, {85, 150, 35, 30}},  {-2.0f, 0.1f, 0.1f, 0.0f, 0.0f, {119, 0, 1, 1}},
  };
  const CircularAperture aperture(0.8f);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lambda " << c.lambda << " view " << c.offsetU << "," << c.offsetV
                                      << " shift " << c.shiftX << "," << c.shiftY << " tile " << c.tile.x << ","
                                      << c.tile.y);
    std::vector<Queue> queues;
    // Depth 9999 puts the samples far in front (2.5 - 9999 is negative), so the depth test drops
    // nothing. That is needed for a match, as the fast projection is given no depth.
    const Image<Color4<float>> ours =
        Edof(UniformMap(lf->Img().Size(), c.lambda), Filled(size, 9999.0f), Filled(size, 0.0f), Defaults(), c.tile,
             queues, c.offsetU, c.offsetV, c.shiftX, c.shiftY, aperture);
    const ProjectLightfield fast(size, aperture, c.lambda, SubsamplingNone, c.shiftX, c.shiftY, c.offsetU, c.offsetV,
                                 nullptr);
    Image<Color4<float>> theirs(c.tile.width, c.tile.height);
    fast(*lf, c.tile.x, c.tile.y, theirs, kNeverCancel);
    // The one-pixel tile in particular could receive nothing and still compare equal.
    EXPECT_GT(Total(theirs, 3), 0.0);
    // The landing's terms are joined in another order: positions differ in
    // their last bits.
    EXPECT_LT(MaxRelativeDifference(ours, theirs), 1e-4);
    EXPECT_TRUE(queues.empty());  // the plain path touches no queue
  }
}

TEST_F(ProjectEdofTest, TheDepthTestDropsSamplesTheToleranceOrMoreBehindTheirTarget) {
  // The left half of the output has one depth, the right half another;
  // every sample has lambda `lambda`.
  struct Case {
    const char* name;
    float lambda, depthLeft, depthRight;
    bool test, keepLeft, keepRight;
  };
  // A sample is dropped where lambda - depth reaches the threshold. With the test on that is 2: 2
  // - 0 = 2 goes and 2 - 0.01 = 1.99 stays. With it off, 2 - (-9997) = 9999 still goes. A depth
  // that is not a number compares false and plus infinity gives minus infinity, so both keep the
  // sample; minus infinity gives plus infinity and drops it.
  const Case cases[] = {
      {"no depth takes everything", 2.0f, 9999.0f, 9999.0f, true, true, true},
      {"2 behind is dropped, 1.99 kept", 2.0f, 0.0f, 0.01f, true, false, true},
      {"a sample in front is kept", -3.0f, 0.0f, 9999.0f, true, true, true},
      {"off: only 9999 behind is dropped", 2.0f, 0.0f, -9997.0f, false, true, false},
      {"an undefined depth takes everything", 2.0f, kNaN, kInf, true, true, true},
      {"a depth of minus infinity takes nothing", 2.0f, -kInf, 9999.0f, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigurationParameters parameters = Defaults();
    parameters.OcclusionTest = c.test;
    Image<Color1<float>> depth(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) depth(x, y).v = x < 60 ? c.depthLeft : c.depthRight;
    }
    const LightfieldLambdaMap map = UniformMap(lf->Img().Size(), c.lambda);
    // The wanted image is this undropped projection with the losing half blanked, so the test does
    // not need to compute a landing itself.
    const Image<Color4<float>> all = Edof(map, Filled(size, 9999.0f), parameters);
    const std::unique_ptr<Image<Color4<float>>> want(all.Clone());
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (!(x < 60 ? c.keepLeft : c.keepRight)) (*want)(x, y) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
      }
    }
    // Each case keeps at least one half, so the wanted image has weight in it.
    EXPECT_GT(Total(*want, 3), 0.0);
    // Kept samples go through the same sums in the same order, hence a difference of exactly 0.
    EXPECT_EQ(MaxRelativeDifference(Edof(map, depth, parameters), *want), 0.0);
  }
}

TEST_F(ProjectEdofTest, SamplesWithoutConfidenceOrWeightAddNothing) {
  ConfigurationParameters robust = Defaults();
  robust.RobustProjection = true;
  robust.ParallelRobustProjection = true;
  // Both ways are run because a queued sample reaches the output through the filter and not
  // directly.
  for (const ConfigurationParameters& parameters : {Defaults(), robust}) {
    SCOPED_TRACE(bool(parameters.RobustProjection) ? "robust" : "plain");
    const SizeI lfSize = lf->Img().Size();
    const LightfieldLambdaMap doubtful(Filled(lfSize, 1.0f), Filled(lfSize, 0.0f), kNeverCancel);
    EXPECT_EQ(Total(Edof(doubtful, Filled(size, 9999.0f), parameters), 3), 0.0);
    // Colour without weight: the fourth channel of 0 keeps the sample out.
    std::unique_ptr<HexLightfield<Color4<float>>> weightless(lf->Clone());
    for (int y = 0; y < lfSize.height; ++y) {
      for (int x = 0; x < lfSize.width; ++x) weightless->Img()(x, y) = Color4<float>(1.0f, 2.0f, 3.0f, 0.0f);
    }
    // Edof() projects the fixture's own light field, so the altered clone needs a projector of its
    // own.
    ProjectEdof projector(size, CircularAperture(1.0f), 0, 0, 0, 0);
    projector.Configure(parameters);
    Image<Color4<float>> out(size);
    std::vector<Queue> queues;
    projector(*weightless, UniformMap(lfSize, 1.0f), Filled(size, 9999.0f), Filled(size, 1.0f), queues, 0, 0, out,
              kNeverCancel, nullptr);
    // Tests a colour channel: the fourth would sum to 0 even if the samples had landed. The
    // multi-view projector differs here and does add such colour.
    EXPECT_EQ(Total(out, 0), 0.0);
  }
}

TEST_F(ProjectEdofTest, RobustQueuesResolvedPlainlyEqualThePlainPath) {
  // With more samples allowed per plain queue than any pixel gets, robust
  // projection only moves samples through the queues: edge pixels (the
  // upper half here) or all of them.
  const SizeI lfSize = lf->Img().Size();
  Image<Color1<float>> lambdas(lfSize);
  for (int y = 0; y < lfSize.height; ++y) {
    // Lambda stays within -2 to 2, at most 2 - 0.5 = 1.5 behind the depth of 0.5 used below. That
    // is under the tolerance of 2, so the depth test takes no samples away.
    for (int x = 0; x < lfSize.width; ++x) lambdas(x, y).v = 2.0f * std::sin(0.05f * x + 0.03f * y);
  }
  const LightfieldLambdaMap map(lambdas, Filled(lfSize, 1.0f), kNeverCancel);
  Image<Color1<float>> edges(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) edges(x, y).v = y < 90 ? 1.0f : 0.0f;
  }
  const Image<Color1<float>> depth = Filled(size, 0.5f);
  const RectangleI whole(0, 0, size.width, size.height);
  std::vector<Queue> none;
  const Image<Color4<float>> plain = Edof(map, depth, edges, Defaults(), whole, none);
  EXPECT_GT(Total(plain, 3), 0.0);
  std::vector<Queue> queues(7);  // of another size: resized
  for (bool allPixels : {false, true}) {
    SCOPED_TRACE(allPixels ? "every pixel queued" : "edge pixels queued");
    ConfigurationParameters parameters = Defaults();
    parameters.RobustProjection = true;
    parameters.ParallelRobustProjection = allPixels;
    // Queues up to this length are summed plainly. 1024 is also the most a queue can hold, so none
    // is left for the median.
    parameters.RobustFilterMinSamples = 1024;
    EXPECT_LT(MaxRelativeDifference(Edof(map, depth, edges, parameters, whole, queues), plain), 1e-6);
    // Queues are laid out by the image's stride and not its width, so a row may have unused queues
    // at its end. The image is made just to ask for that stride.
    ASSERT_EQ(queues.size(), static_cast<std::size_t>(Image<Color4<float>>(size).Stride()) * size.height);
    // The call has to hand the queues back empty, as the next round of this loop reuses them.
    for (const Queue& q : queues) ASSERT_EQ(q.Count(), 0);
  }
}

TEST_F(ProjectEdofTest, StaleQueueEntriesOfAStoppedCallAreNotResolved) {
  ConfigurationParameters parameters = Defaults();
  parameters.RobustProjection = true;
  parameters.ParallelRobustProjection = true;
  const RectangleI whole(0, 0, size.width, size.height);
  const LightfieldLambdaMap map = UniformMap(lf->Img().Size(), 1.0f);
  std::vector<Queue> fresh;
  // Gives both the wanted image and, through fresh, the number of queues a call of this size uses.
  const Image<Color4<float>> want = Edof(map, Filled(size, 9999.0f), Filled(size, 0.0f), parameters, whole, fresh);
  // Already of the right size, so the old entries cannot vanish merely because the vector is
  // resized.
  std::vector<Queue> stale(fresh.size());
  // The pixel index lies far beyond the image, so resolving such an entry would read outside it
  // and not just shift a colour a little.
  for (Queue& q : stale) q.Push(QueueEntry{std::numeric_limits<std::int32_t>::max(), 1.0f, 0.0f});
  EXPECT_EQ(MaxRelativeDifference(Edof(map, Filled(size, 9999.0f), Filled(size, 0.0f), parameters, whole, stale),
                                  want),
            0.0);
}

TEST_F(ProjectEdofTest, ReferenceFormAgreesWithThePlainPath) {
  const SizeI lfSize = lf->Img().Size();
  Image<Color1<float>> lambdas(lfSize), confidence(lfSize);
  for (int y = 0; y < lfSize.height; ++y) {
    for (int x = 0; x < lfSize.width; ++x) {
      lambdas(x, y).v = 1.5f + 2.0f * std::sin(0.02f * x) * std::cos(0.03f * y);
      // Every ninth diagonal has no confidence, so both forms must leave out the same samples.
      // Lambda itself runs from -0.5 to 3.5.
      confidence(x, y).v = (x + y) % 9 == 0 ? 0.0f : 1.0f;
    }
  }
  const LightfieldLambdaMap map(lambdas, confidence, kNeverCancel);
  const Image<Color1<float>> depth = Filled(size, 9999.0f);
  // The fast form reads the aperture from a raster: a disc's rim would
  // differ by whole samples.
  const RefocusTest::AllOnesAperture aperture;
  ProjectEdof projector(size, aperture, 0, 0, 0, 0);
  Image<Color4<float>> fast(size), gold(size);
  std::vector<Queue> queues;
  // The second depth takes the place of the edges, which the plain path does not read.
  projector(*lf, map, depth, depth, queues, 0, 0, fast, kNeverCancel, nullptr);
  ProjectEdofTestAccess::Gold(projector, *lf, map, depth, gold);
  EXPECT_GT(Total(gold, 3), 0.0);
  // Measured: 1.6e-5, the walk's float steps against exact transforms.
  EXPECT_LT(MaxRelativeDifference(fast, gold), 5e-5);
}

TEST_F(ProjectEdofTest, MapsSmallerThanWhatTheyAreIndexedWithAreRefused) {
  const SizeI lfSize = lf->Img().Size();
  // One row or one column short is the smallest mismatch; a check with an off-by-one bound would
  // let it through.
  const SizeI lfShort(lfSize.width, lfSize.height - 1);
  const SizeI outNarrow(size.width - 1, size.height);
  ConfigurationParameters robust = Defaults();
  robust.RobustProjection = true;
  struct Case {
    const char* name;
    SizeI lambdas, confidence, depth, edges;
    bool robust;
  };
  // Each case shrinks one map and leaves the others fitting, so the refusal can come from that map
  // alone. The edges need the robust switch, since they are read only then.
  const Case cases[] = {
      {"lambdas", lfShort, lfSize, size, size, false},
      {"confidence", lfSize, lfShort, size, size, false},
      {"depth", lfSize, lfSize, outNarrow, size, false},
      {"edges of a robust projection", lfSize, lfSize, size, SizeI(size.width, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LightfieldLambdaMap map(Filled(c.lambdas, 1.0f), Filled(c.confidence, 1.0f), kNeverCancel);
    ProjectEdof projector(size, CircularAperture(1.0f), 0, 0, 0, 0);
    projector.Configure(c.robust ? robust : Defaults());
    Image<Color4<float>> out(size);
    // A known value in every pixel makes an early zeroing or splat visible.
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) out(x, y) = Color4<float>(7.0f, 7.0f, 7.0f, 7.0f);
    }
    std::vector<Queue> queues;
    try {
      projector(*lf, map, Filled(c.depth, 0.0f), Filled(c.edges, 0.0f), queues, 0, 0, out, kNeverCancel, nullptr);
      // Records the failure without leaving the test, so the checks on the output below still run.
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Buffer size mismatch (0008)");
    }
    // 7 * 120 * 180 = 151200: the outputs are as they were before the call.
    EXPECT_EQ(Total(out, 3), 7.0 * size.width * size.height);
    EXPECT_TRUE(queues.empty());
  }
  // With the edges unread (plain, or every pixel queued), they may be empty.
  robust.ParallelRobustProjection = true;
  for (const ConfigurationParameters& parameters : {Defaults(), robust}) {
    ProjectEdof projector(size, CircularAperture(1.0f), 0, 0, 0, 0);
    projector.Configure(parameters);
    Image<Color4<float>> out(size);
    std::vector<Queue> queues;
    projector(*lf, UniformMap(lfSize, 0.0f), Filled(size, 9999.0f), Image<Color1<float>>(0, 0), queues, 0, 0, out,
              kNeverCancel, nullptr);
    EXPECT_GT(Total(out, 3), 0.0);
  }
}

TEST_F(ProjectEdofTest, UndefinedAndHugeLambdasGiveDefinedImages) {
  const SizeI lfSize = lf->Img().Size();
  // 3e9 and 1e30 are finite but exceed the range of a 32-bit int, so a landing computed from them
  // must be bounded before it becomes a pixel index. 0.5 is the ordinary value among them that can
  // still land.
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 9999.0f, 3e9f, 0.5f};
  Image<Color1<float>> lambdas(lfSize);
  for (int y = 0; y < lfSize.height; ++y) {
    // Eight neighbours in a row go through the eight values, and the step of 3 per row moves the
    // pattern on.
    for (int x = 0; x < lfSize.width; ++x) lambdas(x, y).v = odd[(x + 3 * y) % 8];
  }
  const LightfieldLambdaMap map(lambdas, Filled(lfSize, 1.0f), kNeverCancel);
  Image<Color1<float>> depth(size);
  for (int y = 0; y < size.height; ++y) {
    // A row takes four of the values, even rows those at even places and odd rows the others, so
    // two rows together cover the list.
    for (int x = 0; x < size.width; ++x) depth(x, y).v = odd[(2 * x + y) % 8];
  }
  ConfigurationParameters robust = Defaults();
  robust.RobustProjection = true;
  for (const ConfigurationParameters& parameters : {Defaults(), robust}) {
    std::vector<Queue> queues;
    // The shifts are 1e20 and not a number, so the landings are useless by themselves. The image
    // must still be finite, but no weight is asked of it.
    const Image<Color4<float>> out =
        Edof(map, depth, Filled(size, 1.0f), parameters, RectangleI(0, 0, size.width, size.height), queues,
             0.1f, -0.2f, 1e20f, kNaN);
    EXPECT_TRUE(AllFinite(out));
    const Image<Color4<float>> unshifted =
        Edof(map, depth, Filled(size, 1.0f), parameters, RectangleI(0, 0, size.width, size.height), queues);
    EXPECT_TRUE(AllFinite(unshifted));
    // Without the shifts some samples have a usable landing, so an empty image would be wrong
    // here.
    EXPECT_GT(Total(unshifted, 3), 0.0);
  }
}

// Queues resolved by hand: pixel p of the light-field image has the grey
// value luma / 4 and weight 1, so its luma is the one queued.
class RobustFilteringTest : public ::testing::Test {
 protected:
  // Must exceed the 1025 pixels that the overflow test hands out in one round.
  static constexpr int kPixels = 2048;

  RobustFilteringTest() : pixels(kPixels, 1) {}

  // Uses up one pixel per call and returns its index. The count is not checked against kPixels, so
  // a test that needs many pixels has to reset next.
  int PixelOfLuma(float luma) {
    pixels(next, 0) = Color4<float>(luma / 4, luma / 4, luma / 4, 1.0f);
    return next++;
  }
  // Pushes one entry per pair, each with a pixel of its own, and filters them as the queue of a
  // single output pixel. The queue is moved into the vector, since it cannot be copied, and moved
  // back so that the caller can look at its count and capacity. If an exception leaves this
  // method, no result is returned.
  Color4<float> Resolve(const std::vector<std::pair<float, float>>& lumaWeights, Queue& queue) {
    for (const auto& [luma, weight] : lumaWeights) queue.Push(QueueEntry{PixelOfLuma(luma), weight, luma});
    std::vector<Queue> queues(1);
    queues[0] = std::move(queue);
    Image<Color4<float>> out(1, 1);
    // Starts at zero, so that the result holds nothing but what the filter put there.
    out(0, 0) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
    ProjectEdofTestAccess::Filter(projector, pixels, queues, out);
    queue = std::move(queues[0]);
    return out(0, 0);
  }

  ProjectEdof projector{SizeI(1, 1), CircularAperture(1.0f), 0, 0, 0, 0};
  Image<Color4<float>> pixels;
  int next = 0;
};

TEST_F(RobustFilteringTest, QueuesAreSummedOrResolvedAroundTheirMedian) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> entries;  // (luma, weight)
    Color4<float> want;                            // grey value and fourth channel
  };
  // Wanted grey is a sum of luma / 4 times weight. The first case gives 0.1 + 0.1 + 0.05 + 0.1 +
  // 10 = 10.35 with weight 4. In the second, the mean grey 0.5 of the three entries at 2.0 is
  // scaled by the five weights inside the window to 2.5, so dividing by the fourth channel gives
  // 0.5 back. In the last, five entries of grey 0.25 give 1.25.
  const Case cases[] = {
      // Five entries (the default limit): the plain sum, outlier included.
      {"five summed", {{0.4f, 1.0f}, {0.4f, 1.0f}, {0.4f, 0.5f}, {0.8f, 0.5f}, {40.0f, 1.0f}},
       {0.1f + 0.1f + 0.05f + 0.1f + 10.0f, 0, 0, 4.0f}},
      // Six: rank 3, the 4th smallest luma (2.0, not 0.0) is the median;
      // entries 2 away from it weigh exp(-400) = 0 in the colour and fully
      // in the fourth channel; 40 lies outside the window.
      {"six around the upper middle", {{0.0f, 1.0f}, {0.0f, 1.0f}, {2.0f, 1.0f}, {2.0f, 1.0f}, {2.0f, 1.0f},
                                      {40.0f, 1.0f}},
       {0.5f * 5.0f, 0, 0, 5.0f}},
      {"zero weights leave the pixel at zero", {{1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f},
                                               {1.0f, 0.0f}, {1.0f, 0.0f}},
       {0.0f, 0, 0, 0.0f}},
      {"a luma that is not a number is left out", {{kNaN, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f},
                                                    {1.0f, 1.0f}, {1.0f, 1.0f}},
       {0.25f * 5.0f, 0, 0, 5.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue;
    const Color4<float> got = Resolve(c.entries, queue);
    EXPECT_NEAR(got[0], c.want[0], 1e-5f);
    // The pixels are grey, so the third channel must match the same wanted value as the first.
    EXPECT_NEAR(got[2], c.want[0], 1e-5f);
    EXPECT_NEAR(got[3], c.want[3], 1e-5f);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Capacity(), 16);  // emptied, the array kept
  }
}

TEST_F(RobustFilteringTest, AQueueOfMoreThan1024SamplesOverflows) {
  for (int n : {1024, 1025}) {
    SCOPED_TRACE(n);
    Queue queue;
    // Both rounds draw from the same 2048 pixels. Without the reset the second would start at
    // 1024, and its 1025th pixel would have index 2048, one past the end.
    next = 0;
    std::vector<std::pair<float, float>> entries(static_cast<std::size_t>(n), {1.0f, 1.0f});
    if (n <= 1024) {
      // Each entry has weight 1, so the fourth channel counts the entries and shows that none was
      // lost on the way to the full queue.
      EXPECT_NEAR(Resolve(entries, queue)[3], n, 1e-3);
      EXPECT_EQ(queue.Capacity(), 1024);
    } else {
      try {
        Resolve(entries, queue);
        ADD_FAILURE() << "no error";
      } catch (const LightfieldException& e) {
        EXPECT_STREQ(e.what(), "Buffer overflow error (0106)");
      }
    }
  }
}

// A vector of queues grows by moving them: every entry stays with its
// pixel, the queue moved from is left empty, and nothing copies one.
TEST(QueueTest, QueuesMoveWithTheirEntriesAndAreNeverCopied) {
  static_assert(!std::is_copy_constructible_v<Queue> && !std::is_copy_assignable_v<Queue>);
  // The moves must not throw: a vector that grows by moving cannot restore its old state once a
  // move has failed halfway.
  static_assert(std::is_nothrow_move_constructible_v<Queue> && std::is_nothrow_move_assignable_v<Queue>);
  std::vector<Queue> queues(3);
  for (int q = 0; q < 3; ++q) {
    // Queues of 0, 17 and 34 entries: an empty one, and two that have outgrown the 16 places of a
    // small queue.
    for (int i = 0; i < 17 * q; ++i) queues[q].Push(QueueEntry{100 * q + i, 0.5f, static_cast<float>(i)});
  }
  // One more than the capacity forces the vector to allocate anew and move its queues.
  queues.resize(queues.capacity() + 1);
  for (int q = 0; q < 3; ++q) {
    SCOPED_TRACE(q);
    ASSERT_EQ(queues[q].Count(), 17 * q);
    for (int i = 0; i < 17 * q; ++i) EXPECT_EQ(queues[q].Items()[i].pixelIndex, 100 * q + i);
  }
  Queue taken = std::move(queues[2]);
  EXPECT_EQ(taken.Count(), 34);
  // Reading a queue that was moved from is intended here. Queue promises more than a general move
  // does: no entries and no array left behind.
  EXPECT_EQ(queues[2].Count(), 0);
  EXPECT_EQ(queues[2].Capacity(), 0);
  // The emptied queue must be able to allocate again, as vectors of queues are reused between
  // calls.
  queues[2].Push(QueueEntry{7, 1.0f, 0.0f});
  EXPECT_EQ(queues[2].Count(), 1);
}

TEST(ProjectEdofSlaveTest, AnUnknownTaskIsRefused) {
  ProjectEdof projector(SizeI(1, 1), CircularAperture(1.0f), 0, 0, 0, 0);
  // The arguments are null, so the task number has to be refused before one of them is used.
  ProjectEdofSlave slave(&projector, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0,
                         static_cast<ProjectEdof::ProjectEDOFTask>(2));
  ThreadStatusBoolPtr status(nullptr);
  try {
    slave.Run(status);
    ADD_FAILURE() << "no error";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), "Invalid task type (0022)");
  }
}

// Three views of a varying lambda map: the centre, and two moved and
// shifted ones, each with its own depth test.
class ProjectEdofMultiViewTest : public ProjectEdofTest {
 protected:
  // Under a tolerance of 2 the views treat the same samples differently: depth 9999 keeps them,
  // depth -0.5 drops lambdas of 1.5 and more, and the third view has depth 0 on its left half and
  // 9999 on its right. Mixing up two depths would therefore show in the images.
  void SetUp() override {
    const SizeI lfSize = lf->Img().Size();
    Image<Color1<float>> lambdas(lfSize);
    for (int y = 0; y < lfSize.height; ++y) {
      for (int x = 0; x < lfSize.width; ++x) lambdas(x, y).v = 2.0f * std::sin(0.05f * x + 0.03f * y);
    }
    map = std::make_unique<LightfieldLambdaMap>(lambdas, Filled(lfSize, 1.0f), kNeverCancel);
    depths.push_back(std::make_shared<Image<Color1<float>>>(Filled(size, 9999.0f)));
    depths.push_back(std::make_shared<Image<Color1<float>>>(Filled(size, -0.5f)));
    auto halves = std::make_shared<Image<Color1<float>>>(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) (*halves)(x, y).v = x < 60 ? 0.0f : 9999.0f;
    }
    depths.push_back(halves);
  }

  std::unique_ptr<LightfieldLambdaMap> map;
  ProjectEdofMultiView::Depths depths;
  // The positions and shifts differ in both directions and in sign, so swapped axes, views or
  // signs would not cancel out. View 0 stays at the centre as the plain case.
  const std::vector<NormPoint2F> uvs = {{0.0f, 0.0f}, {0.2f, -0.1f}, {-0.3f, 0.25f}};
  const std::vector<Vector2F> shifts = {{0.0f, 0.0f}, {2.5f, -1.25f}, {-3.0f, 4.0f}};
};

TEST_F(ProjectEdofMultiViewTest, EveryViewEqualsItsOwnSingleViewProjection) {
  const CircularAperture aperture(0.9f);
  for (const RectangleI& tile : {RectangleI(0, 0, 120, 180), RectangleI(30, 40, 50, 60)}) {
    SCOPED_TRACE(::testing::Message() << "tile " << tile.x << "," << tile.y);
    ProjectEdofMultiView projector(size, aperture, 4);
    // Filled with 7 so that the comparison fails unless the projector clears the images itself.
    ProjectEdofMultiView::Images views = RefocusTest::FilledViews(3, SizeI(tile.width, tile.height), 7.0f);
    projector(*lf, *map, depths, uvs, shifts, tile.x, tile.y, views, kNeverCancel, nullptr);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "view " << i);
      std::vector<Queue> queues;
      // Gets the same depth, position, shift and tile as view i, which makes it the wanted image
      // for that view.
      const Image<Color4<float>> single = Edof(*map, *depths[i], Filled(size, 0.0f), Defaults(), tile, queues,
                                               uvs[i].x, uvs[i].y, shifts[i].x, shifts[i].y, aperture);
      EXPECT_GT(Total(single, 3), 0.0);
      // The view's shift joins the landing in another order.
      EXPECT_LT(MaxRelativeDifference(*views[i], single), 1e-4);
    }
  }
}

TEST_F(ProjectEdofMultiViewTest, ASampleWithoutWeightAddsItsColourOnly) {
  const SizeI lfSize = lf->Img().Size();
  std::unique_ptr<HexLightfield<Color4<float>>> weightless(lf->Clone());
  for (int y = 0; y < lfSize.height; ++y) {
    for (int x = 0; x < lfSize.width; ++x) weightless->Img()(x, y) = Color4<float>(1.0f, 2.0f, 3.0f, 0.0f);
  }
  ProjectEdofMultiView projector(size, CircularAperture(1.0f), 1);
  ProjectEdofMultiView::Images views = RefocusTest::FilledViews(3, size, 0.0f);
  projector(*weightless, *map, depths, uvs, shifts, 0, 0, views, kNeverCancel, nullptr);
  for (const auto& view : views) {
    EXPECT_GT(Total(*view, 0), 0.0);
    // The samples have colour (1, 2, 3), so the second channel must total twice the first however
    // many samples the depth test keeps. The margin allows for the rounding of the long sums.
    EXPECT_NEAR(Total(*view, 1), 2.0 * Total(*view, 0), 1e-3 * Total(*view, 1));
    EXPECT_EQ(Total(*view, 3), 0.0);
  }
}

TEST_F(ProjectEdofMultiViewTest, ListsThatDoNotCoverTheViewsAreRefused) {
  struct Case {
    const char* name;
    std::size_t depths, uvs, shifts;
    SizeI second, depth;
    bool missing;
    SizeI lambdas;
  };
  const SizeI lfSize = lf->Img().Size();
  const SizeI smaller(lfSize.width, lfSize.height - 1);
  // Each case spoils one thing against three outputs: a list with two entries, one image of
  // another size, a null output or a short map.
  const Case cases[] = {
      {"fewer depths", 2, 3, 3, size, size, false, lfSize},
      {"fewer positions", 3, 2, 3, size, size, false, lfSize},
      {"fewer shifts", 3, 3, 2, size, size, false, lfSize},
      {"outputs of two sizes", 3, 3, 3, {120, 179}, size, false, lfSize},
      {"a depth smaller than the outputs", 3, 3, 3, size, {119, 180}, false, lfSize},
      {"a missing output", 3, 3, 3, size, size, true, lfSize},
      {"a lambda map smaller than the light field", 3, 3, 3, size, size, false, smaller},
  };
  ProjectEdofMultiView projector(size, CircularAperture(1.0f), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectEdofMultiView::Depths d(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(c.depths));
    // Swaps in the last depth, so the check must reach the end of the list. With two depths there
    // is no third entry to replace.
    if (c.depths == 3) d[2] = std::make_shared<Image<Color1<float>>>(Filled(c.depth, 9999.0f));
    const std::vector<NormPoint2F> u(uvs.begin(), uvs.begin() + static_cast<std::ptrdiff_t>(c.uvs));
    const std::vector<Vector2F> s(shifts.begin(), shifts.begin() + static_cast<std::ptrdiff_t>(c.shifts));
    ProjectEdofMultiView::Images views = RefocusTest::FilledViews(3, size, 7.0f);
    // Spoils the middle output, because comparing the first with itself would show nothing.
    views[1] = RefocusTest::FilledViews(1, c.second, 7.0f).front();
    if (c.missing) views[2] = nullptr;
    const LightfieldLambdaMap m(Filled(c.lambdas, 1.0f), Filled(c.lambdas, 1.0f), kNeverCancel);
    try {
      projector(*lf, m, d, u, s, 0, 0, views, kNeverCancel, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Buffer size mismatch (0008)");
    }
    // The first output is in order in these cases and must still hold its 7: the whole list is
    // checked before the first image is cleared.
    EXPECT_EQ((*views[0])(0, 0)[0], 7.0f);
  }
}

TEST(ProjectEdofMultiViewSlaveTest, AnUnknownTaskIsRefused) {
  ProjectEdofMultiView projector(SizeI(1, 1), CircularAperture(1.0f), 1);
  ThreadStatusBoolPtr status(nullptr);
  // The neighbours of 0 on both sides, 0 being the one task number that Run accepts.
  for (int task : {-1, 1}) {
    // With null pointers and no images, the refusal must come before the projection is entered.
    ProjectEdofMultiViewSlave slave(&projector, 0, 1, task, nullptr, nullptr, nullptr, nullptr, nullptr, {}, 0, 0);
    try {
      slave.Run(status);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Invalid task type (0000)");
    }
  }
}

}  // namespace
}  // namespace LFE
