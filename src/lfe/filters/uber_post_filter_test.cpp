/*
 * Checks the creative filter in two ways. Whole presets, and filters with one or two steps on, run
 * over a synthetic scene with a near and a far plane, and the result is measured by colour,
 * gradient energy or exact pixels on each side. Single steps also run on tiny hand-made images,
 * where the expected values are worked out from the formula. The filters work in place, so each
 * run gets fresh images and the scene's own image stays the reference. No thread pool is passed,
 * so the stacks are filtered inline.
 */
#include "lfe/filters/uber_post_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "lfe/filters/post_filter_manager.h"
#include "lfe/filters/post_filter_test_support.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using Scene = test::TwoPlaneScene;

// Two equal points make the curve constant over distances 0 to 40. As a tone curve it would turn
// lightness into v, but the filters built from it here leave that step off.
SparseFunction Flat(float v) {
  SparseFunction f;
  f.Add(0.0f, v);
  f.Add(40.0f, v);
  return f;
}

SparseFunction Falling() {  // 1 in focus, 0 from distance 8 on
  SparseFunction f;
  // Linear in between: distance 2 reads 0.75 and distance 4 reads 0.5.
  f.Add(0.0f, 1.0f);
  f.Add(8.0f, 0.0f);
  f.Add(40.0f, 0.0f);
  return f;
}

// With all steps off by default, a test names just what it examines. The gain is the parallax
// gain, which matters for perspective stacks alone.
struct Steps {
  bool redMix = false;
  bool vintageGrade = false;
  bool blurOutOfFocus = false;
  bool variableBlur = false;
  bool vignette = false;
  bool desaturate = false;
  float gain = 1.0f;
};

// A filter with the chosen steps; every curve flat at `weight` except the
// focus curve, which falls from 1 to 0.
class StepFilter : public UberPostFilter {
 public:
  // The tone curve, brightening and smoothing stay off, so of the three curves set to `weight` the
  // grade weight is the one that shows in the result. The parallax scale is 1, leaving the gain to
  // set the synthetic distances.
  StepFilter(const Steps& s, float weight = 1.0f, Color4<float> vignetteColour = Color4<float>(0, 0, 0, 0))
      : UberPostFilter(Flat(weight), Flat(50.0f), Falling(), Flat(weight), Flat(weight), s.redMix, s.vintageGrade,
                       s.blurOutOfFocus, s.variableBlur, s.vignette, s.desaturate, false, false,
                       Color4<float>(0, 0, 0, 0), vignetteColour, 1.0f, s.gain, false, 5.0f, 0.05f) {}
  using UberPostFilter::applyVignette;
};

// The manager is a temporary; the shared pointer keeps the filter alive after it is gone.
std::shared_ptr<IPostFilter> Preset(const char* name) { return PostFilterManager().getPostFilterByName(name); }

// The scene's stack through a preset: the image at the near plane's lambda.
PostFilterImages FilteredScene(const IPostFilter& filter, const Scene& scene) {
  PostFilterImages images = scene.Stack();
  // The filter takes the lambdas by non-const reference and the scene is const, so it gets a copy.
  std::vector<float> lambdas = scene.lambdas;
  ThreadStatusBoolPtr never(nullptr);
  filter(scene.depth, lambdas, images, never, nullptr);
  return images;
}

TEST(UberPostFilterTest, CrayonKeepsColourInFocusAndRemovesItFarAway) {
  const Scene scene;
  const PostFilterImages out = FilteredScene(*Preset("Crayon"), scene);
  // One level of tolerance, since even a pixel that keeps its full colour goes from bytes to float
  // and Lab and back.
  EXPECT_LE(test::MaxDifference(*out[0], scene.image, 0, Scene::kNearEnd), 1);
  EXPECT_LE(test::MaxChroma(*out[0], Scene::kFarBegin, Scene::kWidth), 1);
  // The image focused on the far plane is the mirror case.
  EXPECT_LE(test::MaxDifference(*out[1], scene.image, Scene::kFarBegin, Scene::kWidth), 1);
  EXPECT_LE(test::MaxChroma(*out[1], 0, Scene::kNearEnd), 1);
  // The scene must be colourful to begin with, or the two checks for grey would pass without any
  // desaturation.
  EXPECT_GT(test::MaxChroma(scene.image, 0, Scene::kWidth), 100);
}

TEST(UberPostFilterTest, BlurPlusKeepsTheNearPlaneSharpAndBlursTheFarOne) {
  const Scene scene;
  const PostFilterImages out = FilteredScene(*Preset("Blur+"), scene);
  // The energies before filtering set the scale, so the limits hold for whatever texture the scene
  // has: within 5 percent in focus, less than a tenth left far away.
  const double nearBefore = test::GradientEnergy(scene.image, 0, Scene::kNearEnd);
  const double farBefore = test::GradientEnergy(scene.image, Scene::kFarBegin, Scene::kWidth);
  EXPECT_NEAR(test::GradientEnergy(*out[0], 0, Scene::kNearEnd), nearBefore, 0.05 * nearBefore);
  EXPECT_LT(test::GradientEnergy(*out[0], Scene::kFarBegin, Scene::kWidth), 0.1 * farBefore);
}

TEST(UberPostFilterTest, BlurPlusLeavesAPerspectiveStackUnchanged) {
  // Its parallax scale 0 makes the synthetic distances 0 or infinite, and
  // the focus curve reads both as its first sample.
  const Scene scene;
  PostFilterImages images = scene.Stack();
  std::vector<NormPoint2F> positions = scene.positions;
  ThreadStatusBoolPtr never(nullptr);
  (*Preset("Blur+"))(scene.depth, positions, images, never, nullptr);
  // Exact equality is fair here: without a Lab step a channel is divided by 255, multiplied by 255
  // and rounded to the nearest integer, which gives back the same byte.
  for (const auto& image : images) EXPECT_TRUE(test::SamePixels(*image, scene.image));
}

TEST(UberPostFilterTest, ToneAndBrightnessNeverRaiseLightnessAboveWhite) {
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace fromLab(TransformImageColorspace::LabToRgb);
  Color4<float> white;
  // White's lightness is taken from the same conversion instead of assuming exactly 100, so its
  // rounding does not enter the comparison.
  toLab.rgbToLab(Color4<float>(1, 1, 1, 0), white);
  Image<Color1<float>> depth(8, 4);
  for (const char* name : {"Pop", "8-Track", "Film Noir"}) {
    for (auto mode : {UberPostFilter::RefocusMode, UberPostFilter::ParallaxMode}) {
      SCOPED_TRACE(testing::Message() << name << " mode " << mode);
      // Starting from white leaves no headroom: any tone or brightness step that overshoots shows
      // at once.
      Image<Color4<float>> image = test::ConstantImage<Color4<float>>(8, 4, 1.0f);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) depth(x, y) = Color1<float>(3.0f * x);  // distances 0 to 21
      }
      ThreadStatusBoolPtr never(nullptr);
      // The manager returns the general interface, while the call on a single image belongs to
      // UberPostFilter.
      const auto filter = std::dynamic_pointer_cast<UberPostFilter>(Preset(name));
      filter->applyFilterToImage(image, depth, 0.0f, NormPoint2F(), mode, toLab, fromLab, never);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
          Color4<float> lab;
          toLab.rgbToLab(image(x, y), lab);
          EXPECT_LE(lab[0], white[0] + 1e-3f) << x << ", " << y;
        }
      }
    }
  }
}

TEST(UberPostFilterTest, VignetteIsCosineOfTheWholePixelDistance) {
  const StepFilter filter({});
  ThreadStatusBoolPtr never(nullptr);
  const int w = 40;
  const int h = 30;
  const float radius = 0.5f * std::trunc(std::sqrt(float(w * w + h * h)));  // 25
  struct Case {
    NormPoint2F position;
    int cx;  // the centre: (w/2 - trunc(w u / 2), h/2 - trunc(h v / 2))
    int cy;
  };
  // Second case: w u / 2 = 40 x 0.5 / 2 = 10 gives cx = 20 - 10 = 10, and h v / 2 = 30 x -0.3 / 2
  // = -4.5, cut towards zero to -4, gives cy = 15 + 4 = 19. Rounding down would give 20. The third
  // case puts the centre at x = 40, one column outside the image.
  for (const Case& c : {Case{{0, 0}, 20, 15}, Case{{0.5f, -0.3f}, 10, 19}, Case{{-1, 1}, 40, 0}}) {
    SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y);
    Image<Color4<float>> image = test::ConstantImage<Color4<float>>(w, h, 1.0f);
    filter.applyVignette(image, Color4<float>(0.2f, 0.4f, 0.6f, 0.0f), radius, c.position, never);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float r = std::trunc(std::sqrt(float((x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy))));
        // The limit at 0 is reached in the third case: the far corner (0, 29) has r = 49, and 49 /
        // 25 = 1.96 is beyond pi / 2, where the cosine turns negative.
        const float f = std::max(0.0f, std::cos(r / radius));
        // On a white image the mix is f + (1 - f) x colour. At r = 25, f = cos(1) = 0.54, so red
        // is 0.54 + 0.46 x 0.2 = 0.632.
        EXPECT_NEAR(image(x, y)[0], f + (1 - f) * 0.2f, 1e-5f) << x << ", " << y;
        EXPECT_NEAR(image(x, y)[2], f + (1 - f) * 0.6f, 1e-5f) << x << ", " << y;
        // Alpha stays 1 although the vignette colour has alpha 0.
        EXPECT_EQ(image(x, y)[3], 1.0f);
      }
    }
    // The third centre is no pixel of the image, so it cannot be read. Elsewhere r = 0 gives f =
    // 1, and the pixel must stay exactly as it was.
    if (c.cx < w && c.cy < h) {
      EXPECT_EQ(image(c.cx, c.cy)[0], 1.0f);
    }
  }
  // Over a whole picture the corners keep about cos(1) of themselves.
  Image<Color4<float>> image = test::ConstantImage<Color4<float>>(400, 300, 1.0f);
  // The corner is sqrt(200^2 + 150^2) = 250 pixels from the centre, so with radius 250 the black
  // vignette leaves cos(1) = 0.54 of it.
  filter.applyVignette(image, Color4<float>(0, 0, 0, 0), 250.0f, NormPoint2F(), never);
  EXPECT_NEAR(image(0, 0)[1], 0.54f, 0.01f);
  EXPECT_EQ(image(200, 150)[1], 1.0f);
}

TEST(UberPostFilterTest, PerspectiveDistancesGrowFromTheViewCentreAndAGainOfZeroKeepsThemZero) {
  // Desaturation by a focus curve that reaches 0 at distance 8: with the
  // synthetic distances the centre keeps its colour and the corners lose it.
  const Scene scene;
  ThreadStatusBoolPtr never(nullptr);
  // A negative gain must behave like 0 and not mirror the distances.
  for (float gain : {1.0f, 0.0f, -2.0f}) {
    SCOPED_TRACE(gain);
    Steps steps;
    steps.desaturate = true;
    steps.gain = gain;
    PostFilterImages images = scene.Stack();
    // Default positions put the view's centre in the middle of the picture, so the corners are the
    // farthest pixels.
    std::vector<NormPoint2F> positions{NormPoint2F(), NormPoint2F()};
    const StepFilter filter(steps);
    filter(scene.depth, positions, images, never, nullptr);
    const int mx = Scene::kWidth / 2;
    const int my = Scene::kHeight / 2;
    EXPECT_LE(test::MaxDifference(*images[0], scene.image, mx - 8, mx + 8, my - 8, my + 8), 1);
    if (gain > 0) {
      EXPECT_LE(test::MaxChroma(*images[0], 0, 4, 0, 4), 1);
    } else {
      // With all distances 0 the focus curve reads 1 everywhere, so the whole picture keeps its
      // colour up to rounding.
      EXPECT_LE(test::MaxDifference(*images[0], scene.image, 0, Scene::kWidth), 1);
    }
  }
}

TEST(UberPostFilterTest, PerspectiveGradeIsAQuarterStrongerAndCappedAtOne) {
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace fromLab(TransformImageColorspace::LabToRgb);
  ThreadStatusBoolPtr never(nullptr);
  Image<Color1<float>> depth(6, 6);
  Steps steps;
  steps.vintageGrade = true;
  // (weight in a perspective view, the refocus weight it equals)
  for (const auto& [weight, equal] : {std::pair{0.4f, 0.5f}, std::pair{0.8f, 1.0f}, std::pair{1.0f, 1.0f}}) {
    // The cases trace the factor 1.25 and its limit: 0.4 x 1.25 = 0.5, 0.8 x 1.25 = 1, and 1 x
    // 1.25 = 1.25 is cut to 1.
    SCOPED_TRACE(weight);
    const Image<Color4<float>> source = test::RandomImage<Color4<float>>(6, 6, 4);
    // Both runs change their image in place, so each needs its own copy of the same random pixels.
    Image<Color4<float>> parallax = test::Copy(source);
    StepFilter(steps, weight)
        .applyFilterToImage(parallax, depth, 0, {}, UberPostFilter::ParallaxMode, toLab, fromLab, never);
    Image<Color4<float>> refocus = test::Copy(source);
    for (int y = 0; y < 6; ++y) {
      // Filled only now because the perspective run does not read the depth. Depth 0 with lambda 0
      // is distance 0; the grade weight is flat, so the distance does not alter it.
      for (int x = 0; x < 6; ++x) depth(x, y) = Color1<float>(0.0f);
    }
    StepFilter(steps, equal)
        .applyFilterToImage(refocus, depth, 0, {}, UberPostFilter::RefocusMode, toLab, fromLab, never);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(parallax(x, y)[c], refocus(x, y)[c], 1e-6f);
      }
    }
  }
}

TEST(UberPostFilterTest, RedMixLeavesATraceOfGreenAndBlueOnlyInFocus) {
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace fromLab(TransformImageColorspace::LabToRgb);
  ThreadStatusBoolPtr never(nullptr);
  Steps steps;
  steps.redMix = true;
  Image<Color1<float>> depth(2, 1);
  depth(0, 0) = Color1<float>(0.0f);   // in focus: full mix
  depth(1, 0) = Color1<float>(20.0f);  // far: red alone
  Image<Color4<float>> image(2, 1);
  image(0, 0) = image(1, 0) = Color4<float>(0.8f, 0.2f, 0.4f, 1.0f);
  StepFilter(steps).applyFilterToImage(image, depth, 0, {}, UberPostFilter::RefocusMode, toLab, fromLab, never);
  EXPECT_FLOAT_EQ(image(0, 0)[0], 0.8f);
  // In focus 0.11 of the own channel stays and 0.89 comes from red: green is 0.022 + 0.712 =
  // 0.734, blue 0.044 + 0.712 = 0.756.
  EXPECT_FLOAT_EQ(image(0, 0)[1], 0.11f * 0.2f + 0.89f * 0.8f);
  EXPECT_FLOAT_EQ(image(0, 0)[2], 0.11f * 0.4f + 0.89f * 0.8f);
  // At weight 0 green and blue are red itself, so the values must match exactly.
  EXPECT_EQ(image(1, 0), Color4<float>(0.8f, 0.8f, 0.8f, 1.0f));
}

TEST(UberPostFilterTest, VariableBlurWidensAwayFromFocusAndKeepsFlatAreasFlat) {
  const Scene scene;
  ThreadStatusBoolPtr never(nullptr);
  Steps steps;
  steps.blurOutOfFocus = true;
  steps.variableBlur = true;
  const StepFilter filter(steps);
  PostFilterImages images = scene.Stack();
  std::vector<float> lambdas = scene.lambdas;
  filter(scene.depth, lambdas, images, never, nullptr);
  // Ratios instead of an unchanged near plane: the half-width of the depth-varying kernel is at
  // least 1, so even pixels in focus may lose some detail.
  const double nearRatio =
      test::GradientEnergy(*images[0], 0, Scene::kNearEnd) / test::GradientEnergy(scene.image, 0, Scene::kNearEnd);
  const double farRatio = test::GradientEnergy(*images[0], Scene::kFarBegin, Scene::kWidth) /
                          test::GradientEnergy(scene.image, Scene::kFarBegin, Scene::kWidth);
  EXPECT_LT(farRatio, 0.5 * nearRatio);

  // A blur whose weights sum to 1 returns a flat colour unchanged, also at the picture's borders
  // and across the step in depth. A slip in normalisation would shift the bytes here.
  PostFilterImages flat{std::make_shared<PostFilterImage>(Scene::kWidth, Scene::kHeight)};
  for (int y = 0; y < Scene::kHeight; ++y) {
    for (int x = 0; x < Scene::kWidth; ++x) (*flat[0])(x, y) = Color3<unsigned char>(90, 140, 30);
  }
  // One lambda for the one image of this stack.
  std::vector<float> one{0.0f};
  filter(scene.depth, one, flat, never, nullptr);
  for (int y = 0; y < Scene::kHeight; ++y) {
    // ASSERT stops at the first wrong pixel; EXPECT could report one failure for each pixel of the
    // picture.
    for (int x = 0; x < Scene::kWidth; ++x) ASSERT_EQ((*flat[0])(x, y), Color3<unsigned char>(90, 140, 30));
  }
}

TEST(UberPostFilterTest, CopiesShareTheCurvesAndFilterAlike) {
  const auto pop = std::dynamic_pointer_cast<UberPostFilter>(Preset("Pop"));
  const UberPostFilter copy(*pop);
  const Scene scene;
  const PostFilterImages a = FilteredScene(*pop, scene);
  const PostFilterImages b = FilteredScene(copy, scene);
  EXPECT_TRUE(test::SamePixels(*a[0], *b[0]));
  // Guards the comparison above: two untouched images would be equal too.
  EXPECT_FALSE(test::SamePixels(*a[0], scene.image));
}

// Each registered filter's look on the scene, written for a person to
// inspect (the files are not compared).
TEST(UberPostFilterTest, WritesEachLookOnTheSceneAsPng) {
  const Scene scene;
  const PostFilterManager manager;
  // The output directory is a macro that has to be defined by the build.
  const std::string dir = KELVO_POST_FILTER_LOOKS_DIR;
  const auto write = [&](const std::string& name, const PostFilterImage& image) {
    // OpenCV writes colour images as blue, green, red, so the channels are swapped while copying.
    cv::Mat bgr(image.Height(), image.Width(), CV_8UC3);
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x)
        bgr.at<cv::Vec3b>(y, x) = {image(x, y)[2], image(x, y)[1], image(x, y)[0]};
    }
    std::string file = name;
    for (char& c : file) {
      // Makes a plain file name: "Blur+" becomes "Blur_" and "8-Track" becomes "8_Track". The cast
      // is needed because isalnum is undefined for negative char values.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    EXPECT_TRUE(cv::imwrite(dir + "/" + file + ".png", bgr)) << file;
  };
  write("scene", scene.image);
  for (const PostFilterInfo& info : manager.getPostFilterInfo()) {
    // Image 0 is the one focused on the near plane.
    write(info.name(), *FilteredScene(*manager.getPostFilterByName(info.name()), scene)[0]);
  }
}

}  // namespace
}  // namespace LFE
