// Scripted courses of the image controller's display side: what the player
// blends from the stacks, the refocus and all-in-focus tiles, the window
// refocus, and the creative filters' states.

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/image_controller_test_support.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/stack_cross_fade.h"

namespace {

using namespace ImageControllerTest;

// Drives an image controller through scripted steps and checks what it emits, stores and launches.
// A Course supplies the controller, its picture and a manager that records launched workers
// instead of leaving their results to chance. Tests put stacks, a light field or step states
// straight into the controller's fields, call one of its methods, then take the launched worker
// and call its Done by hand, so the order of results is fixed by the test. Signal spies count the
// images and completions that follow. Small helpers make images whose colours or values tell which
// slice, column or row was used.
QImage Uniform(int side, QColor color) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// A 6 x 6 stack of the given lambdas in stored order, image k made by `image`.
template <typename MakeImage>
SharedQRefocusStackPtr UniformStack(const std::vector<float>& lambdas, MakeImage image) {
  // The lambdas go in exactly as given, unsorted if the caller wishes, so a test can show that the
  // lookup goes by lambda and not by position. The images made by the callback need not be 6 x 6.
  auto stack = std::make_shared<LFEIO::QRefocusStack>(6, 6, 0, 80);
  for (std::size_t k = 0; k < lambdas.size(); ++k) stack->images.emplace_back(lambdas[k], image(int(k)));
  return stack;
}

// The value names its own pixel as long as the width is at most 10: 23 can only be column 3 of row
// 2. A lookup that swaps or misplaces the axes therefore gives another number.
std::shared_ptr<LFE::Image<LFE::Color1<float>>> DepthImage(int width, int height) {
  auto image = std::make_shared<LFE::Image<LFE::Color1<float>>>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image->Row(y)[x].v = float(x + 10 * y);
  return image;
}

// Each channel of `actual` within 2 of first x a + second x (1 - a), the
// 8-bit alpha a = int((1 - w) x 255) / 255 of the second image's weight w.
void ExpectBlend(const QImage& actual, const QImage& first, const QImage& second, float w) {
  // A failed ASSERT leaves only this helper, not the calling test; it keeps the loop from reading
  // pixels outside the smaller image.
  ASSERT_EQ(actual.size(), first.size());
  // The alpha is truncated and not rounded: for w = 0.3 it is int(178.5) = 178, so a is about
  // 0.698 and not 0.7. The tolerance of 2 covers the rounding of the mix itself.
  const double a = int((1.0f - w) * 255.0f) / 255.0;
  const auto mix = [a](int p, int q) { return p * a + q * (1 - a); };
  // Bad pixels are counted and reported once, so a wrong blend does not print a failure for each
  // pixel.
  int wrong = 0;
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb got = actual.pixel(x, y);
      const QRgb p = first.pixel(x, y);
      const QRgb q = second.pixel(x, y);
      if (std::abs(qRed(got) - mix(qRed(p), qRed(q))) > 2 || std::abs(qGreen(got) - mix(qGreen(p), qGreen(q))) > 2 ||
          std::abs(qBlue(got) - mix(qBlue(p), qBlue(q))) > 2)
        ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(ImageControllerDisplayTest, RefocusBlendTakesTheTwoEnclosingStackImages) {
  struct Case {
    const char* name;
    std::vector<float> lambdas;  // stored order; image k has red 10 + k
    float lambda;
    int lowerRed;
    float lowerWeight;
    int upperRed;
    float upperWeight;
  };
  // Outside the stack, or exactly at a slice, both entries hold the same image with weights 0 and
  // 1, so there are still two entries to blend. At 3.0 the neighbours are 2 (image 2, red 12) and
  // 4 (image 0, red 10), half each. With lambdas 1, 1, 2 the lower neighbour of 1.5 is the later
  // of the two equal slices, red 11, which holds only if the sort is stable.
  const Case cases[] = {
      {"below the smallest", {4, 1, 2}, 0.0f, 11, 0.0f, 11, 1.0f},
      {"above the largest", {4, 1, 2}, 5.0f, 10, 0.0f, 10, 1.0f},
      {"exactly at one", {4, 1, 2}, 2.0f, 12, 0.0f, 12, 1.0f},
      {"halfway", {4, 1, 2}, 3.0f, 12, 0.5f, 10, 0.5f},
      {"equal lambdas keep their order", {1, 1, 2}, 1.5f, 11, 0.5f, 12, 0.5f},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    // Sides differ from image to image (6, 7, 8), so the width check below proves that the blend
    // takes its size from its first entry.
    c.refocusStack = UniformStack(test.lambdas, [](int k) { return Uniform(6 + k, QColor(10 + k, 0, 0)); });
    RefocusBlendList blend;
    c.GetRefocusBlend(test.lambda, blend);
    ASSERT_EQ(blend.entries.size(), 2);
    EXPECT_EQ(qRed(blend.entries[0].image.pixel(0, 0)), test.lowerRed);
    EXPECT_FLOAT_EQ(blend.entries[0].weight, test.lowerWeight);
    EXPECT_EQ(qRed(blend.entries[1].image.pixel(0, 0)), test.upperRed);
    EXPECT_FLOAT_EQ(blend.entries[1].weight, test.upperWeight);
    EXPECT_EQ(blend.width, blend.entries[0].image.width());
    // Asking for a blend also moves the controller's own lambda, even when the value lies outside
    // the stack.
    EXPECT_EQ(c.lambda, test.lambda);
  }
  Course course;
  RefocusBlendList blend;
  course.controller->refocusStack = RefocusStack({});
  course.controller->GetRefocusBlend(1.0f, blend);
  EXPECT_TRUE(blend.entries.isEmpty()) << "no images, no blend";
}

// The stack render and the blend handed to the player choose the same two
// images with the same weight, and compose them alike, at the ends of the
// stack, at a NaN lambda and with a slice whose lambda is not a number.
TEST(ImageControllerDisplayTest, TheStackRenderAndThePlayersBlendAgree) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> lambdas;  // stored order; image k has red 10 + 40 k
    float lambda;
    int firstRed;
    int secondRed;
    float weight;  // of the second
  };
  // Reds are 10, 50, 90, 130 in stored order. For 2, NaN, 1, 3 the sorted order is 1, 2, 3, NaN,
  // so lambda 7 passes the last real slice (red 130) and meets the NaN one (red 50), which must
  // get weight 0, since any arithmetic with its lambda would give NaN. A NaN lambda is treated
  // like one below the first slice. At 2.25 the neighbours are 2 and 3, with a quarter for the
  // second.
  const Case cases[] = {
      {"below the first", {2, 1, 3}, -4.0f, 50, 50, 1.0f},
      {"above the last", {2, 1, 3}, 7.0f, 90, 90, 1.0f},
      {"a NaN lambda", {2, 1, 3}, nan, 50, 50, 1.0f},
      {"between two", {2, 1, 3}, 2.25f, 10, 90, 0.25f},
      {"a NaN slice goes last and is never weighed", {2, nan, 1, 3}, 7.0f, 130, 50, 0.0f},
      {"a NaN slice, below the first", {nan, 2, 1}, -1.0f, 90, 90, 1.0f},
      {"a NaN slice, an infinite lambda", {2, nan, 1}, inf, 10, 50, 0.0f},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    const auto stack = UniformStack(test.lambdas, [](int k) { return Uniform(6, QColor(10 + 40 * k, 0, 0)); });
    c.refocusStack = stack;
    RefocusBlendList blend;
    c.GetRefocusBlend(test.lambda, blend);
    ASSERT_EQ(blend.entries.size(), 2);
    EXPECT_EQ(qRed(blend.entries[0].image.pixel(0, 0)), test.firstRed);
    EXPECT_EQ(qRed(blend.entries[1].image.pixel(0, 0)), test.secondRed);
    EXPECT_FLOAT_EQ(blend.entries[1].weight, test.weight);
    EXPECT_FLOAT_EQ(blend.entries[0].weight, 1.0f - test.weight);
    // The spy is set up after the blend was asked for, so it counts only what the composition
    // emits.
    QSignalSpy images(&c, &ImageController::ImageUpdated);
    c.ComposeBlendedImage(blend);
    ASSERT_EQ(images.size(), 1);
    // QImage's comparison also fails on differing formats, so both sides are brought to one format
    // and only the pixels decide.
    const QImage composed = images[0][0].value<QImage>().convertToFormat(QImage::Format_ARGB32);
    const QImage rendered = CrossFadeRefocusStack(*stack, test.lambda, 6, 6).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(composed, rendered);
  }
}

// A click ends with the display's render of the stack at the target and then
// the player's blend: the blend asked for is the one emitted, whether the
// display composed it just before or at another lambda.
TEST(ImageControllerDisplayTest, TheBlendAfterTheDisplaysRenderIsTheBlendAskedFor) {
  struct Case {
    const char* name;
    float rendered;
    float asked;
  };
  // 1.5 and 2.5 both lie halfway between two slices: the weights are equal and only the images
  // differ. A composed image reused on its weight alone would fail there. At 1.0 both entries are
  // the first slice, with weights 0 and 1.
  const Case cases[] = {
      {"the click's lambda", 1.5f, 1.5f},
      {"another lambda", 1.5f, 2.5f},
      {"other images", 1.5f, 1.0f},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    c.SetOutputSize(6, 6);
    c.displayMode = 1;
    c.refocusStack =
        UniformStack({1, 2, 3}, [](int k) { return Uniform(6, QColor(10 + 100 * k, 200 - 90 * k, 30 * k)); });
    // The lambda is set on the field and not through SetLambda, so the one render before the blend
    // is the explicit call that follows.
    c.lambda = test.rendered;
    c.RenderFromStack();
    RefocusBlendList blend;
    c.GetRefocusBlend(test.asked, blend);
    QSignalSpy images(&c, &ImageController::ImageUpdated);
    c.ComposeBlendedImage(blend);
    // The same blend composed twice must emit twice with equal images; a composition that finds
    // its result at hand may not skip the signal.
    c.ComposeBlendedImage(blend);
    ASSERT_EQ(images.size(), 2);
    const QImage want = CrossFadeRefocusStack(*c.refocusStack, test.asked, 6, 6);
    EXPECT_EQ(images[0][0].value<QImage>(), want);
    EXPECT_EQ(images[1][0].value<QImage>(), want) << "asked again";
  }
}

// Points run from -0.5 to 0.5 across the picture, with 0 in the middle. In the 4 x 3 depth image
// the middle falls on column 2 and row 1, value 2 + 10 = 12, and the far corner is held at column
// 3 and row 2, value 23, where an unclamped index would leave the image.
TEST(ImageControllerDisplayTest, LambdaUnderAPointComesFromTheStackDepthImageOrIsTheCurrentOne) {
  Course course;
  ImageControllerPeer& c = *course.controller;
  c.lambda = 1.5f;
  EXPECT_EQ(c.GetLambdaAt(0.1f, 0.1f), 1.5f) << "neither depth nor stack depth image";
  c.refocusStack = RefocusStack({1.0f});
  c.refocusStack->depthImage = DepthImage(4, 3);
  EXPECT_EQ(c.GetLambdaAt(-0.5f, -0.5f), 0.0f);
  EXPECT_EQ(c.GetLambdaAt(0.5f, 0.5f), 3.0f + 20.0f) << "clamped to the last column and row";
  EXPECT_EQ(c.GetLambdaAt(0.0f, 0.0f), 2.0f + 10.0f);
}

TEST(ImageControllerDisplayTest, OutputSizeFitsIntoTheLargestSideAndIgnoresEmptySizes) {
  struct Case {
    int width, height;
    LFE::SizeI expected;
  };
  // The longer side is brought down to 1080 and the other follows: 3000 x 2000 is scaled by 0.36
  // to 1080 x 720. Sizes that already fit are not enlarged. A side of 0 is ignored, which leaves
  // the 1080 x 1080 the controller starts with.
  const Case cases[] = {
      {3000, 2000, {1080, 720}}, {2000, 3000, {720, 1080}}, {500, 400, {500, 400}}, {0, 500, {1080, 1080}}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height));
    Course course;
    ImageControllerPeer& c = *course.controller;
    c.SetOutputSize(test.width, test.height);
    EXPECT_EQ(c.outputSize, test.expected);
    EXPECT_EQ(c.displayImage.size(), QSize(test.expected.width, test.expected.height));
    // A new display image is filled with this opaque gray, which the window test below relies on
    // for the pixels around its window.
    EXPECT_EQ(c.displayImage.pixel(0, 0), qRgba(50, 50, 50, 255));
  }
}

// The blend is what three compositions of the painter make (a fill of black
// at the first weight's alpha, the first image source-in, the second
// destination-over), for images with and without alpha and for images that
// do not cover the whole blend.
TEST(ImageControllerDisplayTest, BlendsAsTheThreeCompositionsOfThePainter) {
  const auto pattern = [](QImage::Format format, int width, int height, int phase, bool translucent) {
    // Pixels are set in plain ARGB32 and converted afterwards, so the formats start from the same
    // colours and differ only in what the conversion keeps; RGB888, for one, drops the alpha.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.setPixel(x, y, qRgba((x * 13 + phase) & 255, (y * 7 + phase * 3) & 255, (x * y + phase) & 255,
                                   translucent ? (x * 17 + y * 5) & 255 : 255));
    return image.convertToFormat(format);
  };
  const auto painted = [](const QImage& first, const QImage& second, int side, float w2) {
    // The reference blend. With w2 = 0.3 the black fill has alpha 178; source-in replaces its
    // colour with the first image scaled by that alpha, and destination-over lets the second fill
    // the remaining 77 of 255. Where the first image does not reach, the black fill stays and the
    // second shows only through the rest.
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(result.rect(), QColor(0, 0, 0, std::clamp(int((1.0f - w2) * 255.0f), 0, 255)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(0, 0, first);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(0, 0, second);
    // The painter has to let go of the image before it is returned, as a paint device must not go
    // away or be copied while painted on.
    painter.end();
    return result;
  };
  struct Case {
    const char* name;
    QImage::Format first, second;
    bool translucent;
    int firstSide, secondSide;
    float w2;
  };
  // The weights 0 and 1 are the ends where only one image may show. Sides of 10 and 17 in a blend
  // of 24 give three zones: both images, the second alone, and neither.
  const Case cases[] = {
      {"opaque", QImage::Format_ARGB32, QImage::Format_ARGB32, false, 24, 24, 0.3f},
      {"with alpha", QImage::Format_ARGB32, QImage::Format_ARGB32, true, 24, 24, 0.6f},
      {"premultiplied", QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32_Premultiplied, true, 24, 24, 0.5f},
      {"without alpha", QImage::Format_RGB32, QImage::Format_RGB32, false, 24, 24, 0.0f},
      {"all of the second", QImage::Format_RGB32, QImage::Format_ARGB32, true, 24, 24, 1.0f},
      {"images short of the blend", QImage::Format_ARGB32, QImage::Format_RGB32, true, 10, 17, 0.4f},
      {"other formats", QImage::Format_RGB888, QImage::Format_Grayscale8, false, 24, 24, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage first = pattern(c.first, c.firstSide, c.firstSide, 1, c.translucent);
    const QImage second = pattern(c.second, c.secondSide, c.secondSide, 5, c.translucent);
    Course course;
    QSignalSpy images(course.controller.get(), &ImageController::ImageUpdated);
    RefocusBlendList blend;
    blend.width = 24;
    blend.height = 24;
    blend.entries = {RefocusBlendEntry{first, 1.0f - c.w2, 0}, RefocusBlendEntry{second, c.w2, 0}};
    course.controller->ComposeBlendedImage(blend);
    ASSERT_EQ(images.size(), 1);
    // The 32-bit format allows the scan lines to be read as QRgb below. Comparing premultiplied
    // values avoids the error of dividing by a small alpha, and makes the colour of fully
    // transparent pixels irrelevant.
    const QImage got = images[0][0].value<QImage>().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage want = painted(first, second, 24, c.w2);
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const QRgb g = reinterpret_cast<const QRgb*>(got.constScanLine(y))[x];
        const QRgb w = reinterpret_cast<const QRgb*>(want.constScanLine(y))[x];
        if (std::abs(qRed(g) - qRed(w)) > 2 || std::abs(qGreen(g) - qGreen(w)) > 2 ||
            std::abs(qBlue(g) - qBlue(w)) > 2 || std::abs(qAlpha(g) - qAlpha(w)) > 2)
          ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ImageControllerDisplayTest, BlendedAndStackImagesMatchAPerPixelCrossFade) {
  QImage first(16, 16, QImage::Format_ARGB32);
  QImage second(16, 16, QImage::Format_ARGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      first.setPixel(x, y, qRgb(x * 16, y * 16, 100));
      second.setPixel(x, y, qRgb(255 - x * 16, 50, y * 16));
    }
  {
    Course course;
    QSignalSpy images(course.controller.get(), &ImageController::ImageUpdated);
    RefocusBlendList blend;
    blend.width = 16;
    blend.height = 16;
    blend.entries = {RefocusBlendEntry{first, 0.7f, 0}, RefocusBlendEntry{second, 0.3f, 0}};
    course.controller->ComposeBlendedImage(blend);
    ASSERT_EQ(images.size(), 1);
    ExpectBlend(images[0][0].value<QImage>(), first, second, 0.3f);
    // With a single entry left the controller emits nothing, so the count stays at the one from
    // before.
    blend.entries.pop_back();
    course.controller->ComposeBlendedImage(blend);
    EXPECT_EQ(images.size(), 1) << "one image is no blend";
  }
  // From the stack: a quarter of the way from the image at 0 to the one at 1.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "a stack without images" : "two images");
    Course course;
    ImageControllerPeer& c = *course.controller;
    c.SetOutputSize(16, 16);
    c.displayMode = 1;
    // With the stored stack marked as done, SetLambda has nothing to load and goes on to the stack
    // at hand.
    c.storedStackState = StepState::Done;
    auto stack = std::make_shared<LFEIO::QRefocusStack>(16, 16, 0, 80);
    stack->depthImage = DepthImage(16, 16);
    if (!empty) {
      // Stored with the larger lambda first, so the render must sort: at 0.25 the image at 0 gets
      // 0.75 and the one at 1 gets 0.25, whatever their order here.
      stack->images.emplace_back(1.0f, second);
      stack->images.emplace_back(0.0f, first);
    }
    c.refocusStack = stack;
    QSignalSpy images(&c, &ImageController::ImageUpdated);
    QSignalSpy completed(&c, &ImageController::PictureCompleted);
    c.SetLambda(0.25f);
    // A stack with a depth image but no slices, and no light field to render from, must neither
    // emit an image nor claim a completed picture.
    EXPECT_EQ(completed.size(), empty ? 0 : 1);
    ASSERT_EQ(images.size(), empty ? 0 : 1);
    if (!empty) ExpectBlend(images[0][0].value<QImage>(), first, second, 0.25f);
  }
}

TEST(ImageControllerDisplayTest, PerspectiveViewsGetAreaWeightsInsideTheirTriangleAndDistanceWeightsOutside) {
  struct Case {
    const char* name;
    std::vector<LFE::NormPoint2F> views;
    LFE::NormPoint2F position;
    std::map<int, float> shares;  // by view index; empty: none expected
  };
  // The fourth view is far from the tested positions, so it must not be among the three chosen.
  const std::vector<LFE::NormPoint2F> square{{0, 0}, {1, 0}, {0, 1}, {5, 5}};
  // Distances from (2, 2): r5 to views 1 and 2, r8 to view 0, with s their sum. A share is (1 -
  // distance / s) / 2, about 0.347, 0.347 and 0.306, which add up to 1.
  const float r5 = std::sqrt(5.0f), r8 = std::sqrt(8.0f), s = 2 * r5 + r8;
  // Inside, the shares are the areas of the triangle: 1 - 0.2 - 0.2 = 0.6 for view 0. Views in one
  // place span no area and have no distance either, so only finite weights are asked of them. Two
  // views form no triangle and the record stays invalid.
  const Case cases[] = {
      {"inside", square, {0.2f, 0.2f}, {{0, 0.6f}, {1, 0.2f}, {2, 0.2f}}},
      {"outside", square, {2, 2}, {{1, (1 - r5 / s) / 2}, {2, (1 - r5 / s) / 2}, {0, (1 - r8 / s) / 2}}},
      {"on a view", square, {0, 0}, {{0, 1.0f}, {1, 0.0f}, {2, 0.0f}}},
      {"all views in one place", {{0.1f, 0.1f}, {0.1f, 0.1f}, {0.1f, 0.1f}}, {0.1f, 0.1f}, {}},
      {"two views", {{0, 0}, {1, 0}}, {0.2f, 0}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Course course;
    ImageControllerPeer& c = *course.controller;
    c.parallaxStack = ParallaxStack(test.views);
    c.viewParam = std::make_shared<LFEIO::ViewParameter>();
    c.viewParam->parallaxOverscan = 1.1f;
    c.viewParam->pitchRatio = LFE::Point2F(2, 3);
    c.minStackLambda = -1.5f;
    ParallaxViewRecord record;
    c.GetParallaxViewParameters(test.position.x, test.position.y, record);
    EXPECT_EQ(record.overscan, 1.1f);
    EXPECT_EQ(record.gainY, 3.0f);
    EXPECT_EQ(record.anchorDepth, -1.5f);
    EXPECT_EQ(record.imageWidth, 1080);
    if (test.views.size() < 3) {
      EXPECT_FALSE(record.valid);
      EXPECT_TRUE(record.views.isEmpty());
      continue;
    }
    ASSERT_EQ(record.views.size(), 3);
    EXPECT_TRUE(record.valid);
    // The first view is the ground the others are drawn on, so it is opaque whatever its share.
    EXPECT_EQ(record.views[0].weight, 1.0f);
    // Drawn in turn, each over what is drawn before it.
    const float a2 = record.views[1].weight, a3 = record.views[2].weight;
    ASSERT_TRUE(std::isfinite(a2) && std::isfinite(a3));
    // What remains visible of each view after the later ones cover it. For shares 0.6, 0.2, 0.2
    // drawn in that order the weights are 1, 0.25, 0.2: 0.75 x 0.8 = 0.6, 0.25 x 0.8 = 0.2, and
    // 0.2.
    const float drawn[] = {(1 - a2) * (1 - a3), a2 * (1 - a3), a3};
    // The order of the views in the record is left open, so shares are looked up by view index;
    // at() throws if an unexpected view was chosen.
    for (int k = 0; k < 3 && !test.shares.empty(); ++k)
      EXPECT_NEAR(drawn[k], test.shares.at(record.views[k].viewIndex), 1e-5f) << "view " << record.views[k].viewIndex;
  }
  Course course;
  ParallaxViewRecord record;
  // Set beforehand, so the check fails unless the call itself clears the flag.
  record.valid = true;
  course.controller->GetParallaxViewParameters(0, 0, record);
  EXPECT_FALSE(record.valid) << "no stack, no view parameters";
}

// A controller with its light field and depth at hand and nothing to load.
void ReadyToRefocus(Course& course) {
  ImageControllerPeer& c = *course.controller;
  c.lightfield = Course::StandInLightfield();
  c.depth = Course::MakeDepth();
  // With these steps marked as done, a new lambda leads straight to a refocus tile and no load or
  // depth job gets in between.
  c.lightfieldState = StepState::Done;
  c.depthComputeState = StepState::Done;
  c.storedStackState = StepState::Done;
  c.displayMode = 1;
}

TEST(ImageControllerDisplayTest, ANewLambdaCancelsTheTilesAndDropsTheirLateResults) {
  Course course;
  ReadyToRefocus(course);
  ImageControllerPeer& c = *course.controller;
  QSignalSpy images(&c, &ImageController::ImageUpdated);
  QSignalSpy completed(&c, &ImageController::PictureCompleted);
  c.SetLambda(1.0f);
  int priorityClass = -1;
  // Take removes the worker from the launched ones, so the next Take can only find the tile of the
  // second lambda.
  auto* stale = course.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage", &priorityClass);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(priorityClass, 0);
  EXPECT_EQ(stale->tile->quality, 3);
  EXPECT_EQ(stale->tile->priority, 0);
  EXPECT_EQ(stale->tile->region, LFE::RectangleI(0, 0, 1080, 1080));
  c.SetLambda(2.0f);
  // Cancelling marks the tile that the worker shares; the worker itself may still finish, which is
  // what the late Done plays through.
  EXPECT_TRUE(stale->tile->IsCanceled());
  auto* current = course.Take<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->tile->lambda, 2.0f);
  // The late result must draw nothing and complete nothing, yet still remove its own tile from the
  // list and leave the current one.
  stale->Done(Uniform(1080, Qt::red), stale->tile);
  EXPECT_TRUE(images.isEmpty());
  EXPECT_TRUE(completed.isEmpty());
  EXPECT_EQ(c.tiles.size(), 1u) << "the late result took its tile out";
  current->Done(Uniform(1080, Qt::blue), current->tile);
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0][0].value<QImage>().pixel(500, 500), QColor(Qt::blue).rgb());
  EXPECT_EQ(completed.size(), 1);
  EXPECT_TRUE(c.tiles.empty());
}

TEST(ImageControllerDisplayTest, TheLightFieldTileWaitsForTheAnimationsEnd) {
  Course course;
  ReadyToRefocus(course);
  ImageControllerPeer& c = *course.controller;
  QSignalSpy animating(&c, &ImageController::AnimationStateChanged);
  c.AnimateLambdaTo(3.0f);
  ASSERT_EQ(animating.size(), 1);
  EXPECT_TRUE(animating[0][0].toBool());
  // The wait runs the event loop, which the animation needs for its frames; the second state
  // change marks its end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return animating.size() == 2; }, 5000));
  EXPECT_FALSE(animating[1][0].toBool());
  // Every frame set the lambda; only the pass after the end launched a tile.
  ASSERT_EQ(course.Kinds(), std::vector<std::string>{"ComputeBlendedRefocusedImage"});
  // The tile must carry the end value of the animation and not that of a frame on the way.
  EXPECT_EQ(course.Find<LFEWorkers::ComputeBlendedRefocusedImage>("ComputeBlendedRefocusedImage")->tile->lambda, 3.0f);
}

TEST(ImageControllerDisplayTest, AllInFocusImageIsRenderedOnceAndThenShownFromMemory) {
  Course course;
  ReadyToRefocus(course);
  ImageControllerPeer& c = *course.controller;
  QSignalSpy images(&c, &ImageController::ImageUpdated);
  QSignalSpy completed(&c, &ImageController::PictureCompleted);
  c.SetDisplayMode(3);
  int priorityClass = -1;
  auto* edof = course.Take<LFEWorkers::ComputeEDOFImage>("ComputeEDOFImage", &priorityClass);
  ASSERT_NE(edof, nullptr);
  EXPECT_EQ(priorityClass, 0);
  EXPECT_EQ(edof->tile->priority, 20);
  // The worker was taken above, so an empty list means that the mode change launched this one job
  // and no refocus tile beside it.
  EXPECT_TRUE(course.manager->launched.empty());
  edof->Done(Uniform(1080, Qt::green), edof->tile);
  EXPECT_TRUE(c.edofReady);
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0][0].value<QImage>().pixel(0, 0), QColor(Qt::green).rgb());
  EXPECT_EQ(completed.size(), 1);
  // Choosing the mode already set still emits an image, now from the kept result, without a new
  // worker.
  c.SetDisplayMode(3);
  EXPECT_EQ(images.size(), 2);
  EXPECT_TRUE(course.manager->launched.empty()) << "shown from memory";

  Course bare;
  QSignalSpy nothing(bare.controller.get(), &ImageController::ImageUpdated);
  bare.controller->SetDisplayMode(2);
  EXPECT_TRUE(nothing.isEmpty()) << "depth mode without depth or stack";
}

TEST(ImageControllerDisplayTest, AWindowIsRefocusedQuicklyInsideTheOutputAndFramed) {
  Course course;
  ImageControllerPeer& c = *course.controller;
  // Called before the light field is there, the request is dropped, not queued: the same call is
  // made again after the set-up.
  c.RefocusWindow(0.5f, -0.5f, 200, 100, 3.0f);
  EXPECT_TRUE(course.manager->launched.empty()) << "no light field";
  ReadyToRefocus(course);
  QSignalSpy images(&c, &ImageController::ImageUpdated);
  c.RefocusWindow(0.5f, -0.5f, 200, 100, 3.0f);
  int priorityClass = -1;
  auto* window = course.Take<LFEWorkers::ComputeRefocusedImageFast>("ComputeRefocusedImageFast", &priorityClass);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(priorityClass, 1);
  // The point (0.5, -0.5) is the top right corner, pixel (1080, 0). A 200 x 100 window centred
  // there would start at (980, -50); it is moved and not cut, to x = 1080 - 200 = 880 and y = 0,
  // and keeps its size.
  EXPECT_EQ(window->tile->region, LFE::RectangleI(880, 0, 200, 100));
  EXPECT_EQ(window->tile->quality, 2);
  EXPECT_EQ(window->tile->priority, 200);
  EXPECT_EQ(window->tile->depth, nullptr);
  // The window's tile is kept out of the list of display tiles, so it does not count as one of
  // those that make up the picture.
  EXPECT_TRUE(c.tiles.empty());
  // Uniform makes squares, so the result is cut to the 200 x 100 of the window.
  window->Done(Uniform(200, Qt::white).copy(0, 0, 200, 100), window->tile);
  ASSERT_EQ(images.size(), 1);
  const QImage shown = images[0][0].value<QImage>();
  // The frame lies inside the window: its left column 880 and its last pixel (1079, 99) are black,
  // 20 columns in the result shows, and column 879 just outside keeps the gray of the display.
  EXPECT_EQ(shown.pixel(880, 50), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(1079, 99), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(900, 50), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(879, 50), qRgba(50, 50, 50, 255));
}

// A controller showing its computed, unfiltered stacks of a picture with
// perspective views.
void ShowingStacks(Course& course) {
  ReadyToRefocus(course);
  ImageControllerPeer& c = *course.controller;
  course.picture->SetParallaxEnabled(true);
  course.picture->SetParallaxReady(true);
  c.refocusStack = RefocusStack({1.0f, 2.0f});
  c.parallaxStack = ParallaxStack({{0, 0}, {0.1f, 0}, {0, 0.1f}});
  c.refocusStackState = StepState::Done;
  c.parallaxState = StepState::Done;
  // Says that the stacks in memory are the plain ones, so that applying a filter can copy them
  // instead of loading them.
  c.stacksUnfiltered = true;
}

TEST(ImageControllerDisplayTest, FilterAppliedInPerspectiveModeFiltersThePerspectiveStackFirst) {
  Course course;
  ShowingStacks(course);
  ImageControllerPeer& c = *course.controller;
  RecordingPlayer player;
  // The player must show this controller's own source, in perspective; from that the controller
  // knows which stack the user is looking at.
  player.shown = c.PlayerSource();
  player.perspective = true;
  course.application.player = &player;
  QSignalSpy status(&c, &ImageController::FilterStatus);
  course.picture->SetPostFilter("Glass");
  c.ApplyFilter(true);
  EXPECT_TRUE(c.filterInPerspective);
  EXPECT_EQ(c.unfilteredStacksState, StepState::Done) << "copied from memory";
  // The refocus filter is not launched beside the perspective one; it follows only when the
  // perspective result is in.
  ASSERT_EQ(course.Kinds(), std::vector<std::string>{"ApplyParallaxPostFilter"});
  auto* perspective = course.Take<LFEWorkers::ApplyParallaxPostFilter>("ApplyParallaxPostFilter");
  perspective->Done({Slice(), Slice(), Slice()}, {{0, 0}, {0.1f, 0}, {0, 0.1f}});
  EXPECT_EQ(c.parallaxFilterState, StepState::Done);
  ASSERT_EQ(course.Kinds(), std::vector<std::string>{"ApplyRefocusPostFilter"});
  // The lambdas come back with the filtered slices and match them by position, as the view
  // positions did above.
  course.Take<LFEWorkers::ApplyRefocusPostFilter>("ApplyRefocusPostFilter")->Done({Slice(), Slice()}, {1.0f, 2.0f});
  EXPECT_EQ(c.refocusFilterState, StepState::Done);
  EXPECT_FALSE(c.stacksUnfiltered);
  EXPECT_FALSE(c.filterInteractive);
  // Saved once both are filtered; the picture is then shown again.
  EXPECT_EQ(course.Kinds(), (std::vector<std::string>{"SaveImageStack", "ComputeBlendedRefocusedImage"}));
  ASSERT_GE(status.size(), 2);
  EXPECT_TRUE(status.first()[1].toBool());
  EXPECT_FALSE(status.last()[1].toBool());
  // The player is a local that goes before the course does, so the application must not keep its
  // address.
  course.application.player = nullptr;
}

TEST(ImageControllerDisplayTest, ClearingTheFilterRestoresTheCopiesWithoutLoading) {
  Course course;
  ShowingStacks(course);
  ImageControllerPeer& c = *course.controller;
  course.picture->SetPostFilter("Glass");
  c.ApplyFilter(true);
  ASSERT_EQ(c.unfilteredStacksState, StepState::Done);
  // Drops the filter job just launched, so that the list below shows only what clearing the filter
  // starts.
  course.manager->launched.clear();
  c.refocusStack = RefocusStack({5.0f});  // as a filter left it
  c.stacksUnfiltered = false;
  course.picture->SetPostFilter("");
  c.ApplyFilter(true);
  EXPECT_EQ(course.Kinds(), std::vector<std::string>{"ComputeBlendedRefocusedImage"}) << "nothing loaded";
  ASSERT_EQ(c.refocusStack->images.size(), 2u);
  EXPECT_EQ(c.refocusStack->images[0].first, 1.0f);
  // The shown stack must be an object of its own: if it were the kept one, the next filter would
  // overwrite the only plain copy.
  EXPECT_NE(c.refocusStack, c.unfilteredRefocusStack) << "a copy";
  EXPECT_EQ(c.parallaxStack->images.size(), 3u);
  EXPECT_TRUE(c.stacksUnfiltered);
  EXPECT_TRUE(c.thumbnailUpdatePending);
}

// Clearing the filter while the filtered stacks load cancels the loads and
// loads the plain ones, and the controller stays a working one: its progress
// counts and it still gets the perspective turn.
TEST(ImageControllerDisplayTest, ClearingTheFilterWhileFilteredStacksLoadReloadsAndKeepsWorking) {
  Course course;
  ImageControllerPeer& c = *course.controller;
  // The filter is set before the load is requested, so it is the filtered stacks that are loading
  // when it is cleared.
  course.picture->SetPostFilter("Glass");
  c.RequestStackLoad();
  c.SetLambda(0.0f);
  ASSERT_EQ(c.storedStackState, StepState::Running);
  ASSERT_FALSE(c.stacksUnfiltered);
  // A second controller takes the perspective turn first, so that the one under test has to wait
  // for it.
  ImageControllerPeer holder(course.manager, PictureHandle(new Picture(course.folder.Path() / "b.lfp")), 0);
  course.manager->RequestParallax(&holder, "b");
  ASSERT_TRUE(holder.holdsParallaxTurn);
  // Forgets the first load's workers, so the LoadRefocusStack found below must come from the
  // reload.
  course.manager->launched.clear();

  course.picture->SetPostFilter("");
  c.ApplyFilter(true);
  // Cancelling the old load must not leave the controller itself marked as canceled, as it goes on
  // to load again.
  EXPECT_FALSE(c.canceled);
  EXPECT_EQ(c.storedStackState, StepState::Running) << "loading again";
  EXPECT_TRUE(c.stacksUnfiltered);
  EXPECT_NE(course.Find<LFEWorker>("LoadRefocusStack"), nullptr);
  EXPECT_GT(course.picture->GetProgress(), 0.0f);
  course.manager->RequestParallax(&c, "a");
  // Cancelling the holder gives up its turn, which must pass to the waiting controller.
  holder.CancelTasks();
  EXPECT_TRUE(c.holdsParallaxTurn);
  // The controller still has a load running and holds the turn, so both are given up before the
  // course is torn down.
  c.CancelTasks();
}

}  // namespace
