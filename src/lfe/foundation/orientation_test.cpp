/*
 * Checks reorientation in three stages: the geometric mappings against a hand-written table and
 * worked numbers, the pixel copies against OpenCV's flips, rotations and transposes, and the
 * function objects against both. The geometry tests run fixed shapes of a small image through the
 * mappings for every pair of orientations and compare whole results, so going from a to b to c
 * must equal going from a to c. The image tests fill padded rasters with numbered values, view
 * them as OpenCV matrices without copying, and build the expected result by way of the upright
 * image. Later tests rely on the earlier ones: the function tests take their expected rasters and
 * domains from the same object's image and geometry mappings.
 */
#include "lfe/foundation/orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// Listed in numeric order 1 to 8, but the tests index kSteps by the value less one, not by the
// position in this list.
constexpr ImageOrientation kAll[] = {OrientationUpright,         OrientationMirror,          OrientationRotate180,
                                     OrientationRotate180Mirror, OrientationRotate270Mirror, OrientationRotate90,
                                     OrientationRotate90Mirror,  OrientationRotate270};

// The steps between every pair, "M" marking a mirror and the digit the
// clockwise quarter turns: row `from` 1..8, column `to` 1..8.
const char* const kSteps[8][8] = {
    {"0", "M0", "2", "M2", "M1", "3", "M3", "1"}, {"M0", "0", "M2", "2", "1", "M3", "3", "M1"},
    {"2", "M2", "0", "M0", "M3", "1", "M1", "3"}, {"M2", "2", "M0", "0", "3", "M1", "1", "M3"},
    {"M1", "3", "M3", "1", "0", "M0", "2", "M2"}, {"1", "M3", "3", "M1", "M0", "0", "M2", "2"},
    {"M3", "1", "M1", "3", "2", "M2", "0", "M0"}, {"3", "M1", "1", "M3", "M2", "2", "M0", "0"},
};

std::string Name(ImageOrientation a, ImageOrientation b) {
  return std::to_string(static_cast<int>(a)) + " to " + std::to_string(static_cast<int>(b));
}

// Covers all 64 pairs. Point (0.1, 0.3) has unequal, non-zero coordinates, so its eight possible
// images all differ and a wrong step cannot give the right answer by chance.
TEST(ReorientObjectTest, StepsBetweenEveryPairFollowTheTable) {
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      SCOPED_TRACE(Name(a, b));
      const std::string steps = kSteps[a - 1][b - 1];
      const bool mirror = steps[0] == 'M';
      // The digit is the last character with or without the leading "M", so "3" and "M3" both give
      // 3.
      const int turns = steps.back() - '0';
      // Apply the steps by hand to a point that tells every step apart.
      NormPoint2F want(0.1f, 0.3f);
      // The mirror has to come before the turns, because the two do not commute. For "M1", (0.1,
      // 0.3) becomes (-0.1, 0.3) and then (-0.3, -0.1); turning first would end at (0.3, 0.1).
      if (mirror) want.x = -want.x;
      // One clockwise quarter turn with y pointing down takes (x, y) to (-y, x). It only swaps and
      // negates, so the exact comparison below needs no tolerance.
      for (int i = 0; i < turns; ++i) want = NormPoint2F(-want.y, want.x);
      EXPECT_EQ(ReorientObject(a, b).Transform(NormPoint2F(0.1f, 0.3f)), want);
      EXPECT_EQ(ReorientObject(a, b).Transform(SizeI(4, 7)), turns % 2 ? SizeI(7, 4) : SizeI(4, 7));
      EXPECT_EQ(ReorientObject(a, b).Transform(SizeF(4.5f, 7)), turns % 2 ? SizeF(7, 4.5f) : SizeF(4.5f, 7));
    }
}

// Fixes the direction of the turns and the offsets with literal numbers, which the composition
// tests cannot do: a mapping that turned the wrong way throughout would still compose
// consistently.
TEST(ReorientObjectTest, WorkedExamples) {
  const ReorientObject quarter(OrientationRotate90, OrientationUpright);
  EXPECT_EQ(quarter.Transform(SizeI(4, 2)), SizeI(2, 4));
  // A clockwise turn of a w x h image takes pixel (x, y) to (h - 1 - y, x), so with h = 2 the
  // pixel (0, 0) goes to (1, 0) and (3, 1) to (0, 3).
  EXPECT_EQ(quarter.Transform(SizeI(4, 2), Point2I(0, 0)), Point2I(1, 0));
  EXPECT_EQ(quarter.Transform(SizeI(4, 2), Point2I(3, 1)), Point2I(0, 3));
  // Continuous positions use h - y, without the - 1 of pixel indices: 2 - 0.5 = 1.5. The centre of
  // pixel (0, 0) thus lands on the centre of pixel (1, 0).
  EXPECT_EQ(quarter.Transform(SizeI(4, 2), Point2F(0.5f, 0.5f)), Point2F(1.5f, 0.5f));
  EXPECT_EQ(quarter.Transform(NormPoint2F(0.25f, -0.5f)), NormPoint2F(0.5f, 0.25f));
  // The new left edge comes from the old bottom edge: 6 - (2 + 1) = 3. The new top is the old
  // left, 1, and the sides swap from 3 x 1 to 1 x 3.
  EXPECT_EQ(quarter.Transform(SizeI(10, 6), RectangleI(1, 2, 3, 1)), RectangleI(3, 1, 1, 3));

  // Three clockwise turns take (x, y) to (y, w - 1 - x), here (0, 4 - 1 - 0).
  EXPECT_EQ(ReorientObject(OrientationRotate270, OrientationUpright).Transform(SizeI(4, 2), Point2I(0, 0)),
            Point2I(0, 3));

  const ReorientObject mirror(OrientationMirror, OrientationUpright);
  EXPECT_EQ(mirror.Transform(SizeI(4, 2), Point2I(0, 1)), Point2I(3, 1));
  EXPECT_EQ(mirror.Transform(SizeI(4, 2)), SizeI(4, 2));
  // The mirrored left edge is measured from the old right edge: 10 - (1 + 3) = 6.
  EXPECT_EQ(mirror.Transform(SizeI(10, 6), RectangleI(1, 2, 3, 1)), RectangleI(6, 2, 3, 1));

  // 7 is the transpose and 5 the transverse, unlike the EXIF tag.
  const SizeI s(3, 2);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(ReorientObject(OrientationRotate90Mirror, OrientationUpright).Transform(s, Point2I(x, y)),
                Point2I(y, x));
      // The steps are a mirror and one turn: x becomes 2 - x, then the turn gives (1 - y, 2 - x).
      // Pixel (0, 0) ends in the opposite corner, (1, 2).
      EXPECT_EQ(ReorientObject(OrientationRotate270Mirror, OrientationUpright).Transform(s, Point2I(x, y)),
                Point2I(1 - y, 2 - x));
    }

  // Equal orientations give no mirror and no turns, even when both are mirrored ones, so the
  // geometry must come back unchanged to the last bit.
  const ReorientObject same(OrientationRotate180Mirror, OrientationRotate180Mirror);
  EXPECT_EQ(same.Transform(SizeI(10, 6), RectangleI(1, 2, 3, 1)), RectangleI(1, 2, 3, 1));
  EXPECT_EQ(same.Transform(RectangleF(-0.5f, 0.1f, 0.25f, 0.3f)), RectangleF(-0.5f, 0.1f, 0.25f, 0.3f));
  EXPECT_EQ(same.Transform(SizeI(10, 6), Point2F(0.25f, 5.5f)), Point2F(0.25f, 5.5f));
}

// Every geometric mapping of one pair, applied to fixed test geometry of a
// 5 x 3 image, so that compositions can be compared as a whole.
struct Mapped {
  std::vector<Point2I> pixels;
  std::vector<Point2F> points;
  std::vector<NormPoint2F> norms;
  std::vector<RectangleI> rects;
  std::vector<RectangleF> normRects;
  // The image size that the pixels, points and rects above refer to. It travels with them so that
  // a second Apply measures from the already reoriented image.
  SizeI size;
  // Floats are compared exactly. This works because the test coordinates are multiples of 1/8,
  // which stay exact when negated or subtracted from the small image sides.
  friend bool operator==(const Mapped&, const Mapped&) = default;
};

// The sides differ, so a mapping that measures from the wrong side gives a visibly different
// result.
const SizeI kImage(5, 3);

Mapped Initial() {
  Mapped m;
  for (int y = 0; y < kImage.height; ++y)
    for (int x = 0; x < kImage.width; ++x) m.pixels.emplace_back(x, y);
  // Includes both outer corners: (5, 3) is a valid continuous position although no pixel has that
  // index.
  m.points = {Point2F(0, 0), Point2F(0.25f, 2.75f), Point2F(4.5f, 1), Point2F(5, 3)};
  m.norms = {NormPoint2F(0.125f, -0.375f), NormPoint2F(-0.5f, 0.5f), NormPoint2F(0.25f, 0)};
  m.rects = {RectangleI(0, 0, 5, 3), RectangleI(1, 0, 2, 3), RectangleI(3, 1, 1, 1), RectangleI(0, 2, 4, 1)};
  m.normRects = {RectangleF(-0.5f, -0.5f, 1, 1), RectangleF(-0.25f, 0, 0.5f, 0.25f), RectangleF(0, -0.5f, 0.5f, 0.75f)};
  m.size = kImage;
  return m;
}

// Runs every mapping with the input's own size and stores the reoriented size in the result, so
// calls can be chained.
Mapped Apply(const ReorientObject& r, const Mapped& in) {
  Mapped out;
  for (Point2I p : in.pixels) out.pixels.push_back(r.Transform(in.size, p));
  for (Point2F p : in.points) out.points.push_back(r.Transform(in.size, p));
  for (NormPoint2F p : in.norms) out.norms.push_back(r.Transform(p));
  for (RectangleI q : in.rects) out.rects.push_back(r.Transform(in.size, q));
  for (RectangleF q : in.normRects) out.normRects.push_back(r.Transform(q));
  out.size = r.Transform(in.size);
  return out;
}

TEST(ReorientObjectTest, MappingsComposeOverAllTriples) {
  const Mapped start = Initial();
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      const Mapped ab = Apply(ReorientObject(a, b), start);
      // Reversing the pair must undo it. For a turned image ab.size is 3 x 5, and the way back has
      // to start from that size.
      EXPECT_EQ(Apply(ReorientObject(b, a), ab), start) << Name(a, b) << " and back";
      // A mirror that follows a turn has to be moved in front of it, which reverses the turn. From
      // 6 to 1 is one turn and from 1 to 2 a mirror, yet 6 to 2 is "M3": the mirror first, then
      // three turns.
      for (ImageOrientation c : kAll)
        EXPECT_EQ(Apply(ReorientObject(b, c), ab), Apply(ReorientObject(a, c), start))
            << Name(a, b) << " then " << Name(b, c);
    }
}

TEST(ReorientObjectTest, RectanglesCoverTheSamePixelsAndPointsFollowThePixels) {
  const Mapped start = Initial();
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      SCOPED_TRACE(Name(a, b));
      const ReorientObject r(a, b);
      const SizeI size = r.Transform(kImage);
      // Pixels form a permutation of the reoriented image.
      std::vector<Point2I> pixels = Apply(r, start).pixels;
      for (Point2I p : pixels) EXPECT_TRUE(RectangleI(0, 0, size.width, size.height).Contains(p.x, p.y));
      // Sorting puts equal pixels side by side, which is all adjacent_find can detect. Fifteen
      // different pixels inside a 15-pixel image must fill it completely.
      std::sort(pixels.begin(), pixels.end());
      EXPECT_EQ(std::adjacent_find(pixels.begin(), pixels.end()), pixels.end());

      for (RectangleI q : start.rects) {
        SCOPED_TRACE(testing::Message() << q.x << "," << q.y << " " << q.width << "x" << q.height);
        const RectangleI got = r.Transform(kImage, q);
        for (int y = q.y; y < q.EndY(); ++y)
          for (int x = q.x; x < q.EndX(); ++x) {
            const Point2I p = r.Transform(kImage, Point2I(x, y));
            EXPECT_TRUE(got.Contains(p.x, p.y));
            // A pixel's centre lands on the centre of the pixel it becomes.
            EXPECT_EQ(r.Transform(kImage, Point2F(x + 0.5f, y + 0.5f)), Point2F(p.x + 0.5f, p.y + 0.5f));
          }
        // Each pixel of q was found inside got, and different pixels stay different, so equal
        // areas mean that got covers nothing else.
        EXPECT_EQ(got.width * got.height, q.width * q.height);
      }
      EXPECT_EQ(r.Transform(kImage, RectangleI(0, 0, kImage.width, kImage.height)),
                RectangleI(0, 0, size.width, size.height));
      // The full normalised rectangle is centred on the origin, so every mirror and turn maps it
      // onto itself.
      EXPECT_EQ(r.Transform(RectangleF::FullNormalizedRectangle()), RectangleF::FullNormalizedRectangle());

      // A normalised rectangle's corners go where its corner points go.
      for (RectangleF q : start.normRects) {
        const RectangleF got = r.Transform(q);
        // Two opposite corners determine the rectangle, but a mirror or turn can change which one
        // is the upper left, hence min and max below. One turn takes the corners (-0.25, 0) and
        // (0.25, 0.25) to (0, -0.25) and (-0.25, 0.25), giving x from -0.25 to 0 and y from -0.25
        // to 0.25.
        const NormPoint2F c0 = r.Transform(NormPoint2F(q.x, q.y));
        const NormPoint2F c2 = r.Transform(NormPoint2F(q.EndX(), q.EndY()));
        EXPECT_FLOAT_EQ(got.x, std::min(c0.x, c2.x));
        EXPECT_FLOAT_EQ(got.y, std::min(c0.y, c2.y));
        EXPECT_FLOAT_EQ(got.EndX(), std::max(c0.x, c2.x));
        EXPECT_FLOAT_EQ(got.EndY(), std::max(c0.y, c2.y));
      }

      const OutputRegion region(SizeI(10, 6), RectangleI(1, 2, 3, 1));
      // The computed rectangle must be mapped with the original image size, not with the size
      // already reoriented.
      EXPECT_EQ(r.Transform(region),
                OutputRegion(r.Transform(region.imageSize), r.Transform(region.imageSize, region.computed)));
    }
}

TEST(ReorientObjectTest, InvalidOrientationsRaiseAtFirstUse) {
  // One call for each geometric overload, since the orientations are checked in the operations and
  // not in the constructor.
  const std::function<void(const ReorientObject&)> ops[] = {
      [](const ReorientObject& r) { r.Transform(SizeI(2, 2)); },
      [](const ReorientObject& r) { r.Transform(SizeF(2, 2)); },
      [](const ReorientObject& r) { r.Transform(SizeI(2, 2), Point2I(0, 0)); },
      [](const ReorientObject& r) { r.Transform(SizeI(2, 2), Point2F(0, 0)); },
      [](const ReorientObject& r) { r.Transform(NormPoint2F(0, 0)); },
      [](const ReorientObject& r) { r.Transform(SizeI(2, 2), RectangleI(0, 0, 1, 1)); },
      [](const ReorientObject& r) { r.Transform(RectangleF(0, 0, 1, 1)); },
      [](const ReorientObject& r) { r.Transform(OutputRegion(SizeI(2, 2))); },
  };
  struct Case {
    int from, to;
    const char* message;
  };
  // The last case has both orientations invalid and expects the message for `from`, which fixes
  // the order of the two checks.
  const Case cases[] = {{0, 1, "Invalid orientation (0015)"},
                        {9, 6, "Invalid orientation (0015)"},
                        {1, 0, "Invalid orientation (0017)"},
                        {3, 9, "Invalid orientation (0017)"},
                        {-1, 9, "Invalid orientation (0015)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    // The enum has a fixed underlying type, so converting an integer that matches no enumerator is
    // well defined and keeps its value.
    const ReorientObject r(static_cast<ImageOrientation>(c.from), static_cast<ImageOrientation>(c.to));
    const std::unique_ptr<ReorientObject> clone(r.Clone());
    for (const auto& op : ops) {
      // The cast gives both list elements the same pointer type, which the braced list needs.
      // Running the clone as well shows that it carries the same orientations and that cloning
      // itself does not raise.
      for (const ReorientObject* o : {&r, static_cast<const ReorientObject*>(clone.get())}) {
        try {
          op(*o);
          ADD_FAILURE() << "no error";
        } catch (const LightfieldException& e) {
          EXPECT_EQ(std::string(e.what()), c.message);
        }
      }
    }
  }
}

// Declared without a general definition, so using an image type that has no specialisation below
// fails to build instead of picking a wrong matrix type.
template <class T>
int CvType();
template <>
int CvType<Color1<float>>() {
  return CV_32FC1;
}
template <>
int CvType<Color3<unsigned char>>() {
  return CV_8UC3;
}
template <>
int CvType<Color4<float>>() {
  return CV_32FC4;
}

// The image's own pixels, rows `stride` apart, seen as an OpenCV matrix.
template <class T>
cv::Mat View(const Image<T>& image) {
  // Nothing is copied: the matrix points into the image, so the image must outlive it, and writing
  // to the matrix changes the image even when it was passed as const. OpenCV takes the row step in
  // bytes, hence the stride in pixels times the pixel size.
  return cv::Mat(image.Height(), image.Width(), CvType<T>(), const_cast<T*>(image.Row(0)),
                 static_cast<std::size_t>(image.Stride()) * sizeof(T));
}

// A width x height image, rows padded to `stride`, with a different value in
// every channel of every pixel.
template <class T>
Image<T> Numbered(int width, int height, int stride) {
  Image<T> image(width, height, stride);
  cv::Mat m = View(image);
  // Spreads the channels out as columns of the same memory, so one loop serves every pixel type. A
  // 5-pixel row of three channels becomes 15 columns, and the row padding stays outside the
  // matrix.
  cv::Mat flat = m.reshape(1);
  for (int y = 0; y < flat.rows; ++y)
    for (int x = 0; x < flat.cols; ++x) {
      // Counts on from row to row: in a 5 x 3 single-channel image, (0, 0) holds 1 and (0, 1)
      // holds 6. Bytes keep the count modulo 256, so in larger byte images values recur.
      const int v = 1 + x + y * flat.cols;
      if (m.depth() == CV_8U)
        flat.at<unsigned char>(y, x) = static_cast<unsigned char>(v);
      else
        flat.at<float>(y, x) = static_cast<float>(v);
    }
  return image;
}

// What brings each orientation upright, in OpenCV's operations. 5 is the
// transverse and 7 the transpose here, the other way round from EXIF.
cv::Mat ToUpright(const cv::Mat& m, int orientation) {
  // Stays empty for a value outside 1 to 8, which Same would then report as a size mismatch.
  cv::Mat out;
  switch (orientation) {
    case 1:
      out = m.clone();
      break;
    case 2:
      cv::flip(m, out, 1);
      break;
    case 3:
      cv::rotate(m, out, cv::ROTATE_180);
      break;
    case 4:
      cv::flip(m, out, 0);
      break;
    case 5: {
      cv::Mat t;
      // Transposing mirrors about the main diagonal, and the half turn after it makes that the
      // anti-diagonal, which is the transverse.
      cv::transpose(m, t);
      cv::rotate(t, out, cv::ROTATE_180);
      break;
    }
    case 6:
      cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
      break;
    case 7:
      cv::transpose(m, out);
      break;
    case 8:
      cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
  }
  return out;
}

// The inverse: only the two quarter turns are not their own inverses.
cv::Mat FromUpright(const cv::Mat& m, int orientation) {
  // Orientations 6 and 8 undo each other, so they are exchanged; a flip, a half turn, a transpose
  // or a transverse done twice restores the image.
  return ToUpright(m, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm raises an error on matrices that differ in
  // either. The infinity norm is the largest single difference, so zero means that every channel
  // is equal.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

template <class T>
void ExpectImagesMatchOpenCv(int width, int height, int stride) {
  SCOPED_TRACE(testing::Message() << width << " x " << height << " rows " << stride << " apart");
  const ThreadStatusBoolPtr status(nullptr);
  const Image<T> source = Numbered<T>(width, height, stride);
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      SCOPED_TRACE(Name(a, b));
      const ReorientObject r(a, b);
      // The destination's padding is set independently of the source's: a 5 x 3 source with stride
      // 7 turns into a 3 x 5 destination with stride 5. Using one image's stride for the other
      // would misplace rows.
      Image<T> destination(r.Transform(source.Size()), r.Transform(source.Size()).width + 2);
      r.Transform(source, destination, status);
      // The expected image goes from a to upright and from there to b, two separate OpenCV steps,
      // while Transform does the move in one.
      EXPECT_TRUE(Same(View(destination), FromUpright(ToUpright(View(source), a), b)));

      // In place, where the size allows it.
      if (destination.Size() == source.Size()) {
        // A fresh copy is needed because the call overwrites its own source. Only even numbers of
        // turns get here, as the sizes used are not square.
        Image<T> inPlace = Numbered<T>(width, height, stride);
        r.Transform(inPlace, inPlace, status);
        EXPECT_TRUE(Same(View(inPlace), View(destination)));
      }
    }
}

TEST(ReorientObjectTest, ImagesMatchOpenCvRotationsFlipsAndTransposes) {
  ExpectImagesMatchOpenCv<Color1<float>>(5, 3, 7);
  ExpectImagesMatchOpenCv<Color3<unsigned char>>(5, 3, 7);
  ExpectImagesMatchOpenCv<Color4<float>>(5, 3, 7);
  // Larger than the copy loop's tiles and no multiple of them.
  ExpectImagesMatchOpenCv<Color1<float>>(131, 67, 133);
  ExpectImagesMatchOpenCv<Color4<float>>(70, 17, 70);
}

TEST(ReorientObjectTest, EveryKernelFormMatchesOpenCv) {
  // Sizes across several tiles with edges left over, and a source that
  // starts a row mid-tile.
  OnEveryKernelForm([] {
    ExpectImagesMatchOpenCv<Color1<float>>(131, 67, 133);
    // Even sides and no row padding, in contrast to the padded images with odd sides around it.
    ExpectImagesMatchOpenCv<Color1<float>>(16, 8, 16);
    ExpectImagesMatchOpenCv<Color3<unsigned char>>(37, 29, 41);
    ExpectImagesMatchOpenCv<Color4<float>>(23, 9, 24);
  });
}

TEST(ReorientObjectTest, ImageReorientationsComposeOverAllTriples) {
  const ThreadStatusBoolPtr status(nullptr);
  const Image<Color1<float>> source = Numbered<Color1<float>>(4, 3, 4);
  auto reorient = [&](ImageOrientation from, ImageOrientation to, const Image<Color1<float>>& in) {
    const ReorientObject r(from, to);
    Image<Color1<float>> out(r.Transform(in.Size()));
    r.Transform(in, out, status);
    return out;
  };
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      const Image<Color1<float>> ab = reorient(a, b, source);
      // The temporary image that the view points into lives until the end of the full expression,
      // so the comparison still reads valid pixels.
      EXPECT_TRUE(Same(View(reorient(b, a, ab)), View(source))) << Name(a, b) << " and back";
      for (ImageOrientation c : kAll)
        EXPECT_TRUE(Same(View(reorient(b, c, ab)), View(reorient(a, c, source))))
            << Name(a, b) << " then " << Name(b, c);
    }

  // A square image can be turned in place by a quarter.
  Image<Color1<float>> square = Numbered<Color1<float>>(3, 3, 5);
  // The expected result is taken before the next call overwrites the square. Turning in place is
  // the hard case, since (0, 0) moves to (2, 0), whose own pixel still has to move to (2, 2).
  const Image<Color1<float>> turned = reorient(OrientationRotate90, OrientationUpright, square);
  ReorientObject(OrientationRotate90, OrientationUpright).Transform(square, square, status);
  EXPECT_TRUE(Same(View(square), View(turned)));
}

TEST(ReorientObjectTest, AWrongDestinationSizeIsRefusedBeforeAnythingIsWritten) {
  const ThreadStatusBoolPtr status(nullptr);
  const Image<Color4<float>> source = Numbered<Color4<float>>(4, 2, 4);
  // The right size would be 2 x 4. These are the unturned size, one row too few and one column too
  // many.
  for (const SizeI size : {SizeI(4, 2), SizeI(2, 3), SizeI(3, 4)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Image<Color4<float>> destination(size);
    // The source holds only positive numbers, so any pixel written before the refusal would
    // replace a -1 and be counted below.
    View(destination).setTo(cv::Scalar::all(-1));
    try {
      ReorientObject(OrientationRotate90, OrientationUpright).Transform(source, destination, status);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      // The two spaces before the number are part of the message.
      EXPECT_EQ(std::string(e.what()), "Buffer size mismatch  (0014)");
    }
    // Reduced to one channel first, because countNonZero accepts only single-channel matrices.
    EXPECT_EQ(cv::countNonZero(View(destination).reshape(1) != -1), 0);
  }
  // The orientations are checked first.
  Image<Color4<float>> wrong(3, 3);
  // The 3 x 3 destination is wrong as well, so the message shows which of the two checks runs
  // first.
  try {
    ReorientObject(static_cast<ImageOrientation>(0), OrientationUpright).Transform(source, wrong, status);
    ADD_FAILURE() << "no error";
  } catch (const LightfieldException& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid orientation (0015)");
  }

  // Empty images have nothing to move.
  Image<Color1<float>> empty(0, 3), emptyTurned(3, 0);
  // The sizes match, 0 x 3 turned being 3 x 0, so the call must return without raising.
  ReorientObject(OrientationRotate90, OrientationUpright).Transform(empty, emptyTurned, status);
}

TEST(ReorientObjectTest, TheFinalCopyHonoursCancellation) {
  // The flag is set before the calls, so the first poll has to throw. Even a two-row image must
  // therefore poll, both for the plain copy and for a turn.
  bool cancelled = true;
  const ThreadStatusBoolPtr status(&cancelled);
  const Image<Color1<float>> source = Numbered<Color1<float>>(4, 2, 4);
  Image<Color1<float>> same(4, 2), turned(2, 4);
  EXPECT_THROW(ReorientObject(OrientationUpright, OrientationUpright).Transform(source, same, status), CancelException);
  EXPECT_THROW(ReorientObject(OrientationRotate90, OrientationUpright).Transform(source, turned, status),
               CancelException);
}

// The position of raster sample (i, j) of a function over its domain.
NormPoint2F SamplePosition(const ImageFunction& f, int i, int j) {
  const RectangleF d = f.DomainF();
  // Sample (0, 0) lies on the corner of the domain itself, not half a spacing inside it.
  return NormPoint2F(d.x + static_cast<float>(i) * f.Spacing().x, d.y + static_cast<float>(j) * f.Spacing().y);
}

TEST(ReorientObjectTest, ImageFunctionsAreReorientedWithTheirDomain) {
  const ThreadStatusBoolPtr status(nullptr);
  const Image<Color1<float>> raster = Numbered<Color1<float>>(5, 3, 6);
  const ImageFunction f(raster, RectangleF::FullNormalizedRectangle());
  for (ImageOrientation a : kAll)
    for (ImageOrientation b : kAll) {
      SCOPED_TRACE(Name(a, b));
      const ReorientObject r(a, b);
      const std::unique_ptr<ImageFunction> g(r(f, status));
      EXPECT_EQ(g->DomainF(), r.Transform(f.DomainF()));
      Image<Color1<float>> want(r.Transform(raster.Size()));
      r.Transform(raster, want, status);
      EXPECT_TRUE(Same(View(g->Raster()), View(want)));
      // The function keeps its value at every sample, moved with the geometry.
      for (int j = 0; j < raster.Height(); ++j)
        for (int i = 0; i < raster.Width(); ++i) {
          const NormPoint2F p = SamplePosition(f, i, j);
          const NormPoint2F q = r.Transform(p);
          // Looks up the same sample in both functions, at p in the original and at its mapped
          // position q in the result. This fails if raster and domain are reoriented differently.
          EXPECT_EQ((*g)(q.x, q.y), f(p.x, p.y)) << "sample " << i << "," << j;
        }
    }

  // The result has its own raster.
  const std::unique_ptr<ImageFunction> g(ReorientObject(OrientationMirror, OrientationUpright)(f, status));
  // Under the mirror, pixel (4, 0) of the 5-wide raster becomes (0, 0), with the value 1 + 4 = 5.
  // Overwriting it in f must leave g's copy at 5.
  f.Raster()(4, 0) = Color1<float>(-7.0f);
  EXPECT_EQ(g->Raster()(0, 0).v, 5.0f);

  // The function operator also raises for an invalid orientation.
  EXPECT_THROW(ReorientObject(OrientationUpright, static_cast<ImageOrientation>(9))(f, status), LightfieldException);
}

TEST(ReorientObjectTest, FocusConfidenceFunctionsKeepTheRolesOfTheirRasters) {
  const ThreadStatusBoolPtr status(nullptr);
  const Image<Color1<float>> lambdas = Numbered<Color1<float>>(4, 3, 4);
  Image<Color1<float>> confidences = Numbered<Color1<float>>(2, 5, 3);
  // Shifts the confidences to 101 to 110 while the lambdas run from 1 to 12. With the different
  // raster sizes as well, exchanged rasters cannot go unnoticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 2; ++x) confidences(x, y).v += 100.0f;
  const FocusConfidenceFunction f(lambdas, confidences);
  // Changes the caller's raster after construction; f must still hold 1 + 100 = 101, so it keeps
  // its own copy.
  confidences(0, 0) = Color1<float>(-1.0f);
  EXPECT_EQ(f.ConfidenceRaster()(0, 0).v, 101.0f);

  const ReorientObject r(OrientationRotate270, OrientationUpright);
  const std::unique_ptr<FocusConfidenceFunction> g(r(f, status));
  // Three quarter turns swap the sides of each raster separately: 4 x 3 becomes 3 x 4 and 2 x 5
  // becomes 5 x 2.
  Image<Color1<float>> wantLambdas(3, 4), wantConfidences(5, 2);
  r.Transform(f.LambdaRaster(), wantLambdas, status);
  r.Transform(f.ConfidenceRaster(), wantConfidences, status);
  EXPECT_TRUE(Same(View(g->LambdaRaster()), View(wantLambdas)));
  EXPECT_TRUE(Same(View(g->ConfidenceRaster()), View(wantConfidences)));
  EXPECT_EQ(g->DomainF(), RectangleF::FullNormalizedRectangle());
  // Three clockwise turns take (x, y) to (y, -x), so the upper right corner (0.5, -0.5) of f
  // arrives at (-0.5, -0.5) in g.
  EXPECT_EQ((*g)(-0.5f, -0.5f), f(0.5f, -0.5f));

  // Clones copy both rasters.
  const std::unique_ptr<FocusConfidenceFunction> clone(g->Clone());
  // Overwrites g only after it was cloned; the clone must still match the expected rasters, which
  // it would not if it shared either one with g.
  g->LambdaRaster()(0, 0) = Color1<float>(-3.0f);
  g->ConfidenceRaster()(0, 0) = Color1<float>(-3.0f);
  EXPECT_TRUE(Same(View(clone->LambdaRaster()), View(wantLambdas)));
  EXPECT_TRUE(Same(View(clone->ConfidenceRaster()), View(wantConfidences)));
}

}  // namespace
}  // namespace LFE
