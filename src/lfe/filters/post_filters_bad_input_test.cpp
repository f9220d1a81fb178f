/*
 * Runs the filters, each created from its factory, on two kinds of bad input with opposite
 * outcomes. Odd numbers in a well-formed stack must be processed to the end, while a stack whose
 * parts do not fit together must be refused with Msg::kInvalidSize. The Filter table drives both
 * tests, and its two flags decide whether an empty depth map counts as a misfit. Every stack has
 * three images, so a matching list has three entries.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "lfe/filters/funhouse_post_filter.h"
#include "lfe/filters/glass_post_filter.h"
#include "lfe/filters/monochrome_post_filter.h"
#include "lfe/filters/outline_post_filter.h"
#include "lfe/filters/post_filter_test_support.h"
#include "lfe/filters/tile_post_filter.h"
#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::RandomRgb;

using test::kNaN;
using test::kInf;

struct Filter {
  const char* name;
  std::shared_ptr<IPostFilterFactory> factory;
  // This flag and the next set the expected outcome for an empty depth map: refused where true,
  // filtered normally where false. A filter that starts or stops using depth needs its flag
  // changed.
  bool readsDepth;         // of a refocus stack
  bool readsViewDepth;     // of a perspective stack
};

// Glass and Carnival are the two that need depth for both kinds of stack; the others flagged here
// need it for refocus only.
std::vector<Filter> Filters() {
  return {{"Mosaic", std::make_shared<RegularTilePostFilterFactory>(2), true, false},
          {"Glass", std::make_shared<GlassPostFilterFactory>(), true, true},
          {"Carnival", std::make_shared<FunhousePostFilterFactory>(), true, true},
          {"Line Art", std::make_shared<OutlinePostFilterFactory>(), false, false},
          {"Crayon", std::make_shared<DesaturateOOFPostFilterFactory>(), true, false},
          {"Blur+", std::make_shared<BlurOOFPostFilterFactory>(), true, false},
          {"Pop", std::make_shared<PopPostFilterFactory>(), true, false},
          {"Film Noir", std::make_shared<FilmNoirPostFilterFactory>(), true, false},
          {"8-Track", std::make_shared<EightTrackPostFilterFactory>(), true, false},
          {"monochrome", std::make_shared<MonochromePostFilterFactory>(), false, false}};
}

// Different seeds make the three images differ, so one image copied over another would show up in
// a pixel comparison.
PostFilterImages Stack(int w, int h) { return {RandomRgb(w, h, 1), RandomRgb(w, h, 2), RandomRgb(w, h, 3)}; }

// Non-numbers and infinities in the depth map, the lambdas and the view
// positions, and one-pixel pictures, run to the end: every value reaching an
// index or an 8-bit channel is checked first (the sanitizer build reports
// any float-to-integer overflow).
TEST(PostFiltersBadInputTest, NonFiniteAndOnePixelInputsRunToTheEnd) {
  ThreadStatusBoolPtr never(nullptr);
  Image<Color1<float>> wild(4, 3);
  const float values[] = {kNaN, kInf, -kInf, 2.0f, 1e30f, -1e30f};
  for (int y = 0; y < 3; ++y) {
    // The twelve pixels run through the six values twice. Row 1 starts at index 4, so it begins
    // with 1e30 where row 0 begins with NaN.
    for (int x = 0; x < 4; ++x) wild(x, y).v = values[(x + 4 * y) % 6];
  }
  struct Case {
    const char* what;
    Image<Color1<float>> depth;
    int w, h;
    std::vector<float> lambdas;
    std::vector<NormPoint2F> positions;
  };
  const Case cases[] = {
      {"non-finite depths and lambdas", wild, 9, 7, {kNaN, kInf, 2.0f}, {{kNaN, 0}, {kInf, -kInf}, {0, 0}}},
      {"infinite lambdas around a flat depth", test::FlatDepth(4, 3, 3.0f), 9, 7, {-kInf, kInf, 3.0f},
       {{1e30f, -1e30f}, {0.5f, 0.5f}, {-kInf, kNaN}}},
      {"a non-finite first depth", test::FlatDepth(1, 1, kNaN), 6, 5, {0.0f, 5.0f, 10.0f}, {{0, 0}, {0, 0}, {0, 0}}},
      {"one pixel", test::FlatDepth(1, 1, 4.0f), 1, 1, {0.0f, 10.0f, 20.0f}, {{0, 0}, {0.5f, 0}, {0, 0.5f}}},
  };
  for (const Filter& f : Filters()) {
    SCOPED_TRACE(f.name);
    const std::unique_ptr<IPostFilter> filter(f.factory->create());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      PostFilterImages refocus = Stack(c.w, c.h);
      // The operators take the lists by non-const reference, so each call gets a copy and the case
      // stays intact for the next filter.
      std::vector<float> lambdas = c.lambdas;
      EXPECT_NO_THROW((*filter)(c.depth, lambdas, refocus, never, nullptr));
      EXPECT_EQ(refocus.size(), lambdas.size());
      PostFilterImages views = Stack(c.w, c.h);
      std::vector<NormPoint2F> positions = c.positions;
      EXPECT_NO_THROW((*filter)(c.depth, positions, views, never, nullptr));
      // A new stack, since the two runs above wrote into theirs. Both previews share it, and each
      // must return an image even for a position that is not a number.
      PostFilterImages stack = Stack(c.w, c.h);
      std::vector<float> previewLambdas = c.lambdas;
      EXPECT_TRUE(filter->preview(c.depth, previewLambdas, stack, kNaN, never, nullptr));
      EXPECT_TRUE(filter->preview(c.depth, positions, stack, NormPoint2F(kNaN, kInf), never, nullptr));
    }
  }
}

TEST(PostFiltersBadInputTest, InconsistentStacksAreRefusedBeforeAnyImageChanges) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> depth = test::FlatDepth(4, 3, 1.0f);
  const Image<Color1<float>> empty(0, 0);
  for (const Filter& f : Filters()) {
    SCOPED_TRACE(f.name);
    const std::unique_ptr<IPostFilter> filter(f.factory->create());
    struct Case {
      const char* what;
      bool otherSize;
      std::size_t entries;
      bool emptyDepth;
      bool refusedRefocus;
      bool refusedViews;
    };
    // Each row breaks one thing. The first two are refused by every filter and for both kinds of
    // stack; the third depends on whether the filter reads the depth map.
    const Case cases[] = {
        {"an image of another size", true, 3, false, true, true},
        {"a short list", false, 2, false, true, true},
        {"an empty depth map", false, 3, true, f.readsDepth, f.readsViewDepth},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Image<Color1<float>>& d = c.emptyDepth ? empty : depth;
      PostFilterImages images = Stack(9, 7);
      // Only the last image is wrong, 9x8 among 9x7. A filter that checked each image just before
      // filtering it would already have changed the first two, which the comparison with sources
      // would catch.
      if (c.otherSize) images[2] = RandomRgb(9, 8, 3);
      const PostFilterImages sources = test::CloneStack(images);
      std::vector<float> lambdas(c.entries, 1.0f);
      std::vector<NormPoint2F> positions(c.entries);
      if (c.refusedRefocus) {
        ExpectEngineError([&] { (*filter)(d, lambdas, images, never, nullptr); }, Msg::kInvalidSize);
        ASSERT_EQ(images.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::SamePixels(*images[i], *sources[i]));
        // The list must keep its length as well, so a caller can correct the input and call again.
        EXPECT_EQ(lambdas.size(), c.entries);
      } else {
        EXPECT_NO_THROW((*filter)(d, lambdas, images, never, nullptr));
      }
      // Starts again from the untouched copies, because a refocus run that was not refused has
      // changed the images.
      images = test::CloneStack(sources);
      if (c.refusedViews) {
        ExpectEngineError([&] { (*filter)(d, positions, images, never, nullptr); }, Msg::kInvalidSize);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::SamePixels(*images[i], *sources[i]));
      } else {
        EXPECT_NO_THROW((*filter)(d, positions, images, never, nullptr));
      }
    }
  }
}

}  // namespace
}  // namespace LFE
