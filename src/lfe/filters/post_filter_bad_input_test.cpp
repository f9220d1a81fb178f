/*
 * Crosses each filter that test::EveryPostFilter() supplies with a table of extreme inputs. Each
 * pair runs a refocus stack, then a perspective stack, then previews of both kinds, with no pool.
 * The filters write into the images they are handed, so the stack is rebuilt before each stage.
 * The checks cover image counts and sizes but not pixel values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/post_filter_test_support.h"

namespace LFE {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Depth maps, lambdas and view positions come from picture files: every
// filter takes NaN, infinities and one-pixel pictures without reading out of
// bounds or converting a non-finite value unchecked (the sanitizer build
// checks the conversions), and keeps the stack's shape.
TEST(PostFilterBadInputTest, NonFiniteAndOnePixelInputsAreFilteredSafely) {
  struct Case {
    const char* what;
    int width;
    int height;
    float depth;  // every depth pixel
    float value;  // every lambda, and both coordinates of every position
  };
  const Case cases[] = {
      {"NaN depth", 24, 16, kNaN, 0.0f},
      {"infinite depth", 24, 16, kInf, 1.0f},
      {"negative infinite depth", 24, 16, -kInf, 1.0f},
      {"huge depth", 24, 16, 3e38f, -3e38f},
      {"NaN lambdas and positions", 24, 16, 2.0f, kNaN},
      {"infinite lambdas and positions", 24, 16, 2.0f, kInf},
      {"one pixel", 1, 1, 0.0f, 0.0f},
      {"one pixel, NaN everywhere", 1, 1, kNaN, kNaN},
      {"one row", 9, 1, 1.0f, -kInf},
  };
  ThreadStatusBoolPtr never(nullptr);
  for (const auto& [name, filter] : test::EveryPostFilter()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name << ": " << c.what);
      // The depth map is a quarter of the picture's size in each direction, but at least one
      // pixel: 24x16 gives 6x4, and the 9x1 row gives 2x1 where plain division would leave no
      // rows.
      Image<Color1<float>> depth(std::max(1, c.width / 4), std::max(1, c.height / 4));
      for (int y = 0; y < depth.Height(); ++y) {
        for (int x = 0; x < depth.Width(); ++x) depth(x, y) = Color1<float>(c.depth);
      }
      // Builds new images on every call. The largest red is 40 * 2 + 7 * 23 = 241 and the smallest
      // green is 200 - 5 * 15 = 125, so no channel wraps.
      const auto stack = [&] {
        PostFilterImages images;
        for (int i = 0; i < 3; ++i) {
          auto image = std::make_shared<PostFilterImage>(c.width, c.height);
          for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
              (*image)(x, y) = Color3<unsigned char>(static_cast<unsigned char>(40 * i + 7 * x),
                                                     static_cast<unsigned char>(200 - 5 * y), 90);
            }
          }
          images.push_back(image);
        }
        return images;
      };
      std::vector<float> lambdas{c.value, 0.0f, c.value};
      PostFilterImages images = stack();
      (*filter)(depth, lambdas, images, never, nullptr);
      // The list is passed by non-const reference too, so its size now is compared with the
      // stack's, not with a fixed 3.
      ASSERT_EQ(images.size(), lambdas.size());
      for (const auto& image : images) EXPECT_EQ(image->Size(), SizeI(c.width, c.height));

      std::vector<NormPoint2F> positions{{c.value, c.value}, {0.0f, 0.0f}, {c.value, -c.value}};
      images = stack();
      (*filter)(depth, positions, images, never, nullptr);
      ASSERT_EQ(images.size(), positions.size());

      images = stack();
      lambdas = {c.value, 1.0f, 3.0f};
      // The first preview asks for exactly the first lambda, which is NaN or infinite in some
      // cases; the second asks for 2, halfway between the entries 1 and 3.
      for (float at : {c.value, 2.0f}) {
        const auto preview = filter->preview(depth, lambdas, images, at, never, nullptr);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->Size(), SizeI(c.width, c.height));
      }
      positions = {{c.value, 0.0f}, {0.1f, 0.1f}, {0.0f, 0.0f}};
      const auto view = filter->preview(depth, positions, images, NormPoint2F(c.value, c.value), never, nullptr);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->Size(), SizeI(c.width, c.height));
    }
  }
}

}  // namespace
}  // namespace LFE
