/*
 * Tests the parts the filters share, along with the name registry and the monochrome filter. The
 * preview tests run the base class's preview through RecordingFilter, which logs its calls and
 * stamps pixel (0, 0), so they can tell how the source image was chosen and that the filter then
 * ran on a copy. The scratch test follows memory blocks by address. The manager tests compare the
 * full list of names and identify the filters by their dynamic type.
 */
#include "lfe/filters/post_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/funhouse_post_filter.h"
#include "lfe/filters/glass_post_filter.h"
#include "lfe/filters/monochrome_post_filter.h"
#include "lfe/filters/outline_post_filter.h"
#include "lfe/filters/post_filter_manager.h"
#include "lfe/filters/post_filter_test_support.h"
#include "lfe/filters/tile_post_filter.h"
#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

// Red carries the value and green half of it, so 201 gives (201, 100, 9). The tests read red to
// tell which image a result came from.
std::shared_ptr<PostFilterImage> Filled(int width, int height, unsigned char v) {
  auto image = std::make_shared<PostFilterImage>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) (*image)(x, y) = Color3<unsigned char>(v, static_cast<unsigned char>(v / 2), 9);
  }
  return image;
}

// Records what the stack operations were given and marks each image's first
// pixel, so a test sees which image was filtered.
class RecordingFilter : public IPostFilter {
 public:
  // Only the list that belongs to the overload is recorded; the other stays empty, which shows
  // which kind of call was made.
  void operator()(const Image<Color1<float>>&, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus&, ThreadPool*) const override {
    calls.push_back({images.size(), {}, positions});
    Mark(images);
  }
  void operator()(const Image<Color1<float>>&, std::vector<float>& lambdas, PostFilterImages& images, IThreadStatus&,
                  ThreadPool*) const override {
    calls.push_back({images.size(), lambdas, {}});
    Mark(images);
  }
  struct Call {
    std::size_t images;
    std::vector<float> lambdas;
    std::vector<NormPoint2F> positions;
  };
  // Mutable because the filter operators that append to it are const.
  mutable std::vector<Call> calls;

 private:
  // Overwrites pixel (0, 0) alone, so the tests look for the blended or copied value at another
  // pixel. An image without pixels must not get here.
  static void Mark(PostFilterImages& images) {
    for (auto& image : images) (*image)(0, 0) = Color3<unsigned char>(1, 2, 3);
  }
};

TEST(PostFilterPreviewTest, RefocusPreviewBlendsTheTwoNearestOrCopiesOne) {
  struct Case {
    std::vector<float> lambdas;
    float lambda;
    std::vector<int> allowed;  // red of pixel (1, 0) in the preview
  };
  // Images of red 100 and 201: a half-and-half blend truncates 150.5.
  const Case cases[] = {
      {{1, 3}, 2, {150}},      {{1, 3}, 4, {201}},
      {{1, 3}, 0, {100}},      {{3, 1}, 2.5f, {125}},  // 0.75 of the image at 3 (red 100)
      {{1, 1}, 1, {100, 201}}, {{5, 1, 3}, 2, {125}},  // the two nearest (201 and 50), wherever they stand
  };
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> depth(2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lambda " << c.lambda << " of " << c.lambdas.size());
    PostFilterImages images;
    const unsigned char reds[] = {100, 201, 50};
    for (std::size_t i = 0; i < c.lambdas.size(); ++i) images.push_back(Filled(4, 3, reds[i]));
    std::vector<float> lambdas = c.lambdas;
    // Deep copies, because a second list of the same pointers would change along with the images
    // and hide a write to the stack.
    const PostFilterImages before = test::CloneStack(images);
    RecordingFilter filter;
    const auto preview = filter.preview(depth, lambdas, images, c.lambda, never, nullptr);
    ASSERT_NE(preview, nullptr);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), (*preview)(1, 0)[0]), c.allowed.end())
        << int((*preview)(1, 0)[0]);
    EXPECT_EQ((*preview)(0, 0), Color3<unsigned char>(1, 2, 3));  // the filter ran on the preview
    ASSERT_EQ(filter.calls.size(), 1u);
    // The filter gets a stack of one image with the requested lambda as its only entry, not the
    // caller's whole stack.
    EXPECT_EQ(filter.calls[0].images, 1u);
    EXPECT_EQ(filter.calls[0].lambdas, std::vector<float>{c.lambda});
    EXPECT_EQ(lambdas, c.lambdas);
    for (std::size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(test::SamePixels(*images[i], *before[i]));
  }
}

TEST(PostFilterPreviewTest, PerspectivePreviewCopiesTheNearestView) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> depth(2, 2);
  PostFilterImages images{Filled(3, 3, 10), Filled(3, 3, 20), Filled(3, 3, 30)};
  // By the sum of coordinate differences used below, the first view is 0.2 + 0.25 = 0.45 away, so
  // the second is the nearest of all three.
  std::vector<NormPoint2F> positions{{0.0f, 0.0f}, {0.3f, 0.3f}, {-0.2f, 0.4f}};
  RecordingFilter filter;
  // (0.2, 0.25) lies 0.15 from the second view and 0.55 from the third.
  const auto preview = filter.preview(depth, positions, images, NormPoint2F(0.2f, 0.25f), never, nullptr);
  ASSERT_NE(preview, nullptr);
  // Exactly 20 means a plain copy: mixing in either neighbour, 10 or 30, would move it. The pixel
  // lies away from the stamped corner.
  EXPECT_EQ((*preview)(2, 2)[0], 20);
  ASSERT_EQ(filter.calls.size(), 1u);
  EXPECT_EQ(filter.calls[0].positions, std::vector<NormPoint2F>{NormPoint2F(0.2f, 0.25f)});
  EXPECT_EQ((*images[1])(0, 0)[0], 20);  // the stack's own image was not filtered
}

TEST(PostFilterPreviewTest, OneImageIsCopiedAndAnEmptyStackGivesNothing) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> depth(2, 2);
  RecordingFilter filter;
  PostFilterImages one{Filled(3, 2, 40)};
  // The only lambda, 7, is far from the requested 1, yet the image is used: a single image needs
  // no match.
  std::vector<float> lambdas{7.0f};
  const auto preview = filter.preview(depth, lambdas, one, 1.0f, never, nullptr);
  ASSERT_NE(preview, nullptr);
  // The result must be a separate object: the stack's image keeps its 40 while the preview carries
  // the stamp's red of 1.
  EXPECT_NE(preview.get(), one[0].get());
  EXPECT_EQ((*one[0])(0, 0)[0], 40);
  EXPECT_EQ((*preview)(0, 0)[0], 1);

  PostFilterImages none;
  std::vector<float> noLambdas;
  std::vector<NormPoint2F> noPositions;
  // Drops the call logged above, so the final check covers the two empty stacks alone: they return
  // null without running the filter.
  filter.calls.clear();
  EXPECT_EQ(filter.preview(depth, noLambdas, none, 1.0f, never, nullptr), nullptr);
  EXPECT_EQ(filter.preview(depth, noPositions, none, NormPoint2F(), never, nullptr), nullptr);
  EXPECT_TRUE(filter.calls.empty());
}

// Compares addresses of first rows to see whether a block was reused. The inner scope ends the
// life of the first image, and that is what hands its block back.
TEST(PostFilterScratchTest, ReusesAHandedBackBlockButNeverOneInUse) {
  PostFilterScratch scratch;
  const void* first = nullptr;
  {
    Image<Color4<float>> a = PostFilterScratch::Take<Color4<float>>(&scratch, SizeI(4, 3));
    EXPECT_EQ(a.Size(), SizeI(4, 3));
    EXPECT_EQ(a.Stride(), 4);
    first = a.Row(0);
  }
  // Any image of the same byte count takes the block back; while it holds
  // it, the next one gets another block.
  Image<Color4<float>> b = PostFilterScratch::Take<Color4<float>>(&scratch, SizeI(3, 4));
  EXPECT_EQ(static_cast<const void*>(b.Row(0)), first);
  Image<Color4<float>> c = PostFilterScratch::Take<Color4<float>>(&scratch, SizeI(4, 3));
  EXPECT_NE(static_cast<const void*>(c.Row(0)), first);
  // Without a scratch object the call still yields an image of the requested size, and a zero
  // width is accepted with one.
  EXPECT_EQ(PostFilterScratch::Take<Color1<float>>(nullptr, SizeI(2, 5)).Size(), SizeI(2, 5));
  EXPECT_EQ(PostFilterScratch::Take<Color1<float>>(&scratch, SizeI(0, 5)).Size(), SizeI(0, 5));
}

TEST(PostFilterManagerTest, ListsTheFiltersInOrderAndLooksThemUpByAnyCase) {
  const PostFilterManager manager;
  // Spelled out again instead of being taken from the manager, so a change of order, name or
  // description there has to be repeated here.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Mosaic", "Assemble the images by tiles"},
      {"Glass", "Glass distortion image"},
      {"Carnival", "Funhouse mirror filter"},
      {"Line Art", "Outline image"},
      {"Crayon", "Desaturate out-of-focus regions"},
      {"Blur+", "Exaggerate blur on out-of-focus regions"},
      {"Pop", "Pop-out the subject by making it more prominent"},
      {"Film Noir", "Dramatic black and white with deep shadows, like a classic crime film"},
      {"8-Track", "Old faded effect"},
  };
  const std::vector<PostFilterInfo> infos = manager.getPostFilterInfo();
  ASSERT_EQ(infos.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(infos[i].name(), want[i].first);
    EXPECT_EQ(infos[i].description(), want[i].second);
  }

  for (const char* name : {"MOSAIC", "mosaic", "Mosaic"}) {
    EXPECT_NE(dynamic_cast<RegularTilePostFilter*>(manager.getPostFilterByName(name).get()), nullptr) << name;
  }
  // These names come from different factories that all create an UberPostFilter, so the cast
  // confirms the class but not which look was set up.
  for (const char* name : {"CRAYON", "crayon", "film noir", "8-TRACK"}) {
    EXPECT_NE(dynamic_cast<UberPostFilter*>(manager.getPostFilterByName(name).get()), nullptr) << name;
  }
  EXPECT_NE(dynamic_cast<GlassPostFilter*>(manager.getPostFilterByName("glass").get()), nullptr);
  EXPECT_NE(dynamic_cast<FunhousePostFilter*>(manager.getPostFilterByName("CARNIVAL").get()), nullptr);
  EXPECT_NE(dynamic_cast<OutlinePostFilter*>(manager.getPostFilterByName("line art").get()), nullptr);
  // Near misses: a trailing space, an empty name, a prefix, a filter the constructor does not
  // register, and a missing inner space. Only case is forgiven.
  for (const char* name : {"Mosaic ", "", "Crayo", "Monochrome", "LineArt"}) {
    EXPECT_EQ(manager.getPostFilterByName(name), nullptr) << '"' << name << '"';
  }
  const auto first = manager.getPostFilterByName("Pop");
  const auto second = manager.getPostFilterByName("Pop");
  EXPECT_NE(first.get(), second.get());
}

// Opens the protected addPostFilter to the test. The factory is a named variable because the
// parameter is a non-const reference.
class ManagerWithExtraFilter : public PostFilterManager {
 public:
  void Add(const std::string& name) {
    std::shared_ptr<IPostFilterFactory> factory = std::make_shared<MonochromePostFilterFactory>();
    addPostFilter(factory, name, "Grey");
  }
};

TEST(PostFilterManagerTest, ANameEqualAfterLoweringIsRefused) {
  ManagerWithExtraFilter manager;
  // "POP" collides with the "Pop" that the constructor registered, since both lower to "pop".
  ExpectEngineError([&] { manager.Add("POP"); }, "The post-filter of identical name exists");
  const std::size_t count = manager.getPostFilterInfo().size();
  manager.Add("Grey");
  EXPECT_EQ(manager.getPostFilterInfo().size(), count + 1);
  EXPECT_NE(dynamic_cast<MonochromePostFilter*>(manager.getPostFilterByName("GREY").get()), nullptr);
  ExpectEngineError([&] { manager.Add("grey"); }, "The post-filter of identical name exists");
}

TEST(MonochromePostFilterTest, WritesTheTruncatedLumaToEveryChannel) {
  struct Case {
    Color3<unsigned char> in;
    unsigned char grey;
  };
  // The values fit weights of 0.299, 0.587 and 0.114. Pure green gives 149.685 and must become
  // 149, which tells truncation from rounding; (10, 20, 30) gives 2.99 + 11.74 + 3.42 = 18.15, so
  // 18. White has to stay at 255.
  const Case cases[] = {
      {{255, 0, 0}, 76},      {{0, 255, 0}, 149}, {{0, 0, 255}, 29},
      {{255, 255, 255}, 255}, {{0, 0, 0}, 0},     {{10, 20, 30}, 18},
  };
  PostFilterImages images{std::make_shared<PostFilterImage>(std::size(cases), 1),
                          std::make_shared<PostFilterImage>(std::size(cases), 1)};
  for (int x = 0; x < static_cast<int>(std::size(cases)); ++x) {
    (*images[0])(x, 0) = cases[x].in;
    (*images[1])(x, 0) = cases[x].in;
  }
  ThreadStatusBoolPtr never(nullptr);
  // An empty depth map is enough here, as this filter must work from the colours alone.
  const Image<Color1<float>> noDepth(0, 0);
  std::vector<float> lambdas{0.0f};
  // Holds the same pointer as images[0], so the result written in place is read back through
  // images below. The second stack does the same with images[1].
  PostFilterImages first{images[0]};
  MonochromePostFilter()(noDepth, lambdas, first, never, nullptr);
  std::vector<NormPoint2F> positions(1);
  PostFilterImages second{images[1]};
  MonochromePostFilter()(noDepth, positions, second, never, nullptr);
  for (int x = 0; x < static_cast<int>(std::size(cases)); ++x) {
    EXPECT_EQ((*images[0])(x, 0), Color3<unsigned char>(cases[x].grey)) << x;
    EXPECT_EQ((*images[1])(x, 0), Color3<unsigned char>(cases[x].grey)) << x;
  }
}

}  // namespace
}  // namespace LFE
