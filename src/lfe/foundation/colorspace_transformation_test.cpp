/*
 * Checks the colour matrices and the RGB, XYZ and L*a*b* conversions against hand-computed
 * numbers, a double-precision CIE reference and OpenCV. The pixel functions are tested first and
 * then serve as the expected values for the image, row and plane conversions, so a failure in the
 * former usually shows up in the latter as well. Random images come from fixed seeds and have
 * strides wider than their rows. The tests that compare kernels flip a process-wide switch, which
 * they must put back before they end. The last test covers polling and the size check through a
 * status object that counts its calls.
 */
#include "lfe/foundation/colorspace_transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/matrix_eigen.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// A tolerance of 0 asks for equality, and a NaN on either side fails, since its difference is not
// within any tolerance. The checks are non-fatal, so one call reports each wrong channel.
void ExpectColor(const Color4<float>& got, const Color4<float>& want, float tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

TEST(ColorspaceTransformationTest, ApplyMultipliesRowsAndCopiesTheFourthChannel) {
  // The nine values are given row by row, which the reads of (0, 2) as 3 and (2, 0) as 7 confirm;
  // a transposed matrix would swap them.
  const ColorspaceTransformation t(Matrix<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9));
  // Row 0 gives 1 * 1 + 2 * 10 + 3 * 100 = 321. The inputs are powers of ten so that each digit
  // shows which coefficient met which channel, and small whole numbers are exact in float, hence
  // tolerance 0.
  ExpectColor(t.Apply(Color4<float>(1, 10, 100, 0.5f)), Color4<float>(321, 654, 987, 0.5f), 0);
  EXPECT_EQ(t(0, 2), 3.0f);
  EXPECT_EQ(t(2, 0), 7.0f);

  // White has no chroma: the Y row must sum to 1 and the U and V rows to 0. The tolerance leaves
  // room for coefficients rounded to a few decimals.
  ExpectColor(ColorspaceTransformation::RGBtoYUV().Apply(Color4<float>(1, 1, 1, 0.5f)), Color4<float>(1, 0, 0, 0.5f),
              2e-5f);
  ExpectColor(ColorspaceTransformation::YUVtoRGB().Apply(Color4<float>(0.5f, 0, 0, 0)),
              Color4<float>(0.5f, 0.5f, 0.5f, 0), 1e-6f);
  ExpectColor(ColorspaceTransformation::RGBtoYUV709().Apply(Color4<float>(1, 1, 1, 0)), Color4<float>(1, 0, 0, 0),
              2e-5f);
  // Linear white goes to the white point of each illuminant.
  ExpectColor(ColorspaceTransformation::SRGBtoXYZ_D65().Apply(Color4<float>(1, 1, 1, 1)),
              Color4<float>(0.95047f, 1, 1.08883f, 1), 1e-4f);
  ExpectColor(ColorspaceTransformation::SRGBtoXYZ_D50().Apply(Color4<float>(1, 1, 1, 1)),
              Color4<float>(0.96422f, 1, 0.82521f, 1), 1e-4f);
  // Null clears the three colour channels only; the 6 in channel 3 still comes through because the
  // matrix does not reach it.
  ExpectColor(ColorspaceTransformation::Null().Apply(Color4<float>(3, 4, 5, 6)), Color4<float>(0, 0, 0, 6), 0);
  ExpectColor(ColorspaceTransformation().Apply(Color4<float>(3, 4, 5, 6)), Color4<float>(3, 4, 5, 6), 0);
}

TEST(ColorspaceTransformationTest, EachFactoryPairIsMutuallyInverse) {
  struct Case {
    const char* name;
    ColorspaceTransformation forward, backward;
  };
  const Case cases[] = {
      {"YUV", ColorspaceTransformation::RGBtoYUV(), ColorspaceTransformation::YUVtoRGB()},
      {"YUV 709", ColorspaceTransformation::RGBtoYUV709(), ColorspaceTransformation::YUVtoRGB709()},
      {"XYZ D50", ColorspaceTransformation::SRGBtoXYZ_D50(), ColorspaceTransformation::XYZtoSRGB_D50()},
      {"XYZ D65", ColorspaceTransformation::SRGBtoXYZ_D65(), ColorspaceTransformation::XYZtoSRGB_D65()},
      {"identity", ColorspaceTransformation::Identity(), ColorspaceTransformation::Identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner GetMatrix calls return temporaries. Naming the type Eigen::Matrix3f evaluates the
    // product while they are alive; with auto, the lazy expression would refer to them after their
    // destruction.
    const Eigen::Matrix3f product = c.backward.GetMatrix().GetMatrix() * c.forward.GetMatrix().GetMatrix();
    // The largest absolute entry of product - identity bounds every coefficient at once. One order
    // of multiplication is enough, since a one-sided inverse of a square matrix is also its
    // inverse on the other side.
    EXPECT_LT((product - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-4f);
  }
}

TEST(ColorspaceTransformationTest, OnlyThreeByThreeMatricesAreAccepted) {
  const ColorspaceTransformation ok(Matrix<float, -1, -1>(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(ok.GetMatrix(), (Matrix<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9)));
  // 3 x 4 and 4 x 3 have one fitting dimension each, so a check of rows alone or columns alone
  // would let one of them through; 0 x 0 covers the empty matrix.
  for (const SizeI size : {SizeI(2, 2), SizeI(3, 4), SizeI(4, 3), SizeI(0, 0)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Matrix<float, -1, -1> m(size.width, size.height);
    m.GetMatrix().setZero();
    try {
      ColorspaceTransformation t(m);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid matrix size (0034)");
    }
  }
}

TEST(ColorspaceTransformationTest, ClonesAndCopiesKeepTheirOwnMatrix) {
  ColorspaceTransformation t = ColorspaceTransformation::RGBtoYUV();
  // Clone hands over a raw pointer that the caller owns, so it goes straight into a unique_ptr.
  const std::unique_ptr<ColorspaceTransformation> clone(t.Clone());
  const ColorspaceTransformation copy = t;
  // Overwriting t after the clone and the copy were made would show through in them if they shared
  // its storage.
  t.SetMatrix(Matrix<float, 3, 3>(9, 8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(t(0, 0), 9.0f);
  EXPECT_EQ(clone->GetMatrix(), ColorspaceTransformation::RGBtoYUV().GetMatrix());
  EXPECT_EQ(copy.GetMatrix(), ColorspaceTransformation::RGBtoYUV().GetMatrix());
  t = copy;
  EXPECT_EQ(t(1, 2), 0.436f);
}

// CIE L*a*b* of linear sRGB in double precision with exact cube roots: the
// textbook conversion, D65 white, the same sRGB matrix.
Color4<double> CieLab(double r, double g, double b) {
  // Each row sums to the white it is divided by below, for example 0.4124564 + 0.3575761 +
  // 0.1804375 = 0.95047. Equal r, g and b therefore give three nearly equal ratios, and a and b
  // close to 0.
  const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  const double Z = 0.0193339 * r + 0.119192 * g + 0.9503041 * b;
  auto f = [](double t) {
    const double e = 6.0 / 29.0;
    // The two branches meet at t = e^3: the cube root is 6/29, and the line gives e / 3 + 4/29 =
    // 2/29 + 4/29.
    return t > e * e * e ? std::cbrt(t) : t / (3 * e * e) + 4.0 / 29.0;
  };
  const double fx = f(X / 0.95047);
  const double fy = f(Y);
  const double fz = f(Z / 1.08883);
  return Color4<double>(116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz), 0);
}

// Random colours with a different alpha each, on rows with spare pixels.
Image<Color4<float>> RandomColours(int width, int height, float top, unsigned seed) {
  // The third argument is the stride. The fill below runs over the spare pixels too, so code that
  // walked the rows without regard to the stride would read plausible but wrong colours and fail
  // the comparison.
  Image<Color4<float>> image(width, height, width + 5);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, top);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width + 5; ++x) image(x, y) = Color4<float>(value(rng), value(rng), value(rng), value(rng));
  }
  return image;
}

TEST(TransformImageColorspaceTest, TransferFunctionsAtTheirEdges) {
  const TransformImageColorspace t(TransformImageColorspace::RgbToLab);
  const table<float>& cubeRoot = t.CubeRootTable();
  EXPECT_EQ(cubeRoot.Count(), 65535);
  EXPECT_EQ(cubeRoot.Start(), 0.0f);
  EXPECT_EQ(cubeRoot.End(), 3.0f);
  // 65535 samples span 65534 intervals, so the scale is 65534 / 3 = 21844.67 entries per unit and
  // the step is 3 / 65534.
  EXPECT_FLOAT_EQ(cubeRoot.Scale(), 21844.666f);
  EXPECT_FLOAT_EQ(cubeRoot.Step(), 4.5777764e-05f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float got, want;
  };
  // The table entry is the index rounded down: 0.5 * 21844.666 = 10922.33 gives 10922, and 1 *
  // 21844.666 gives 21844. The value at epsilon itself belongs to the linear segment because the
  // comparison is strict, while 3 itself already takes the exact root. Outside its range the table
  // clamps to its first or last sample.
  const Case cases[] = {
      {"fLookup(0.5) is entry 10922", t.fLookup(0.5f), std::pow(10922 * 4.5777764e-05f, 0.33333334f)},
      {"fLookup(5) is exact", t.fLookup(5.0f), std::pow(5.0f, 0.33333334f)},
      {"fLookup(3) is exact", t.fLookup(3.0f), std::pow(3.0f, 0.33333334f)},
      {"fLookup(0.005) is linear", t.fLookup(0.005f), 7.787038f * 0.005f + 0.13793103f},
      {"fLookup at epsilon is linear", t.fLookup(0.008856453f), 7.787038f * 0.008856453f + 0.13793103f},
      {"f(0.5) is exact", t.f(0.5f), std::pow(0.5f, 0.33333334f)},
      {"fInv above 6/29 cubes", t.fInv(0.5f), 0.125f},
      {"fInvLookup is fInv", t.fInvLookup(0.1f), (0.1f - 0.13793103f) * 0.12841856f},
      {"linearL(100)", t.linearL(100.0f), 1.0f},
      {"linearL(0)", t.linearL(0.0f), 0.0f},
      {"nonLinearL(1) from entry 21844", t.nonLinearL(1.0f), std::pow(21844 * 4.5777764e-05f, 0.33333334f) * 116 - 16},
      {"table below its start", cubeRoot.Lookup(-1.0f), 0.0f},
      {"table at NaN", cubeRoot.Lookup(nan), 0.0f},
      {"table above its end", cubeRoot.Lookup(7.0f), cubeRoot.Samples().back()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact equality works because the expected values are written with the same rounded float
    // constants as the functions; using 1.0 / 3 or 4.0 / 29 in double would differ in the last
    // bits.
    EXPECT_EQ(c.got, c.want);
  }
  // Below the exact cube root of 0.5, and L of white just under 100.
  EXPECT_LT(t.fLookup(0.5f), std::cbrt(0.5f));
  // Entry 21844 stands for about 0.9999695, whose cube root is about 1.02e-5 short of 1; times 116
  // this leaves L about 0.0012 under 100.
  EXPECT_NEAR(t.nonLinearL(1.0f), 99.9988f, 1e-4f);
  // NaN fails the comparison with epsilon and passes through the linear segment, and infinity goes
  // to the exact root, so neither is turned into a table index.
  EXPECT_TRUE(std::isnan(t.fLookup(nan)));
  EXPECT_EQ(t.fLookup(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
}

TEST(TransformImageColorspaceTest, PixelConversionsOfWhiteAndBlack) {
  const TransformImageColorspace t(TransformImageColorspace::RgbToLab);
  Color4<float> lab;
  t.rgbToLab(Color4<float>(1, 1, 1, 0.25f), lab);
  // All three ratios of white are close to 1, at index 21844.67, far enough from a whole number
  // that rounding keeps them in one entry: a and b cancel and only L is about 0.0012 low.
  // Neighbouring entries would put a off by about 500 * 1.5e-5 = 0.0076, beyond the tolerance.
  ExpectColor(lab, Color4<float>(100, 0, 0, 0.25f), 2e-3f);
  // Black lies on the linear segment: f(0) = 4/29, and 116 * 4/29 - 16 = 0.
  t.rgbToLabSSE(Color4<float>(0, 0, 0, 0.5f), lab);
  ExpectColor(lab, Color4<float>(0, 0, 0, 0.5f), 1e-5f);
  Color4<float> xyz;
  // The way back cubes without a table, so the tolerance can be much tighter than for the forward
  // conversion.
  t.labToXyz(Color4<float>(100, 0, 0, 1), xyz);
  ExpectColor(xyz, Color4<float>(0.95047f, 1, 1.08883f, 1), 1e-5f);
  Color4<float> rgb;
  t.labToRgbSSE(Color4<float>(100, 0, 0, 3), rgb);
  ExpectColor(rgb, Color4<float>(1, 1, 1, 3), 1e-4f);
  // In and out may be one object, the scalar matrix products included.
  Color4<float> c(0.2f, 0.4f, 0.6f, 0.8f);
  Color4<float> want;
  t.rgbToXyz(Color4<float>(0.2f, 0.4f, 0.6f, 0.8f), want);
  // This works in place only because the matrix product reads its three inputs into locals before
  // it writes the first output.
  t.rgbToXyz(c, c);
  EXPECT_EQ(c, want);
}

TEST(TransformImageColorspaceTest, ScalarAndVectorFormsGiveTheSameBits) {
  const TransformImageColorspace t(
      ColorspaceTransformation(Matrix<float, 3, 3>(1.2f, -0.1f, -0.1f, -0.2f, 1.3f, -0.1f, 0.0f, -0.4f, 1.4f)),
      TransformImageColorspace::RgbToLab);
  // Values up to 4 reach past the table's end at 3, so both the table and the exact root are used.
  // The same numbers also stand in as XYZ and Lab below, where only the agreement of the two forms
  // counts.
  const Image<Color4<float>> colours = RandomColours(64, 4, 4.0f, 7);
  for (int y = 0; y < colours.Height(); ++y) {
    for (int x = 0; x < colours.Width(); ++x) {
      const Color4<float>& in = colours(x, y);
      Color4<float> scalar, vector;
      t.rgbToLab(in, scalar);
      t.rgbToLabSSE(in, vector);
      // Bit equality depends on both forms adding the products of columns 0 and 1 first and column
      // 2 last; regrouping either sum would change the rounding.
      EXPECT_EQ(scalar, vector) << x << ", " << y;
      t.xyzToLab(in, scalar);
      t.xyzToLabSSE(in, vector);
      EXPECT_EQ(scalar, vector);
      t.labToRgb(in, scalar);
      t.labToRgbSSE(in, vector);
      EXPECT_EQ(scalar, vector);
      t.xyzToRgb(in, scalar);
      t.xyzToRgbSSE(in, vector);
      EXPECT_EQ(scalar, vector);
    }
  }
}

// The image operator in modes 1 and 2 on the kernels of this processor and
// on the baseline ones: every pixel as its four-lane pixel function gives it,
// NaN, infinities and values beyond the table included.
TEST(TransformImageColorspaceTest, ImageConversionEqualsThePixelFunctions) {
  const float inf = std::numeric_limits<float>::infinity();
  // An odd width leaves a remainder for kernels that take several pixels at a time, and the source
  // stride of 42 differs from the width.
  Image<Color4<float>> src = RandomColours(37, 5, 4.0f, 3);
  src(0, 0) = Color4<float>(std::numeric_limits<float>::quiet_NaN(), 1, 2, 3);
  src(1, 0) = Color4<float>(inf, -inf, 0, 1);
  src(2, 0) = Color4<float>(-1, 5, 100, 1);
  // Read as RGB, this gives an X near 5e28, far past the table, and a negative Y on the linear
  // segment. Read as Lab, 1e30 / 116 is about 8.6e27, and its cube overflows to infinity.
  src(3, 0) = Color4<float>(1e30f, -1e30f, 3, 1);
  const ThreadStatusBoolPtr never(nullptr);
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline" : "best");
    // The switch is process-wide, so it is set between conversions, while none is running.
    detail::UseBaselineColorKernels(baseline);
    for (auto mode : {TransformImageColorspace::RgbToLab, TransformImageColorspace::LabToRgb}) {
      const TransformImageColorspace t(mode);
      Image<Color4<float>> dst(37, 5);
      t(src, dst, never);
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 37; ++x) {
          Color4<float> want;
          if (mode == TransformImageColorspace::RgbToLab) {
            t.rgbToLabSSE(src(x, y), want);
          } else {
            t.labToRgbSSE(src(x, y), want);
          }
          for (int c = 0; c < 4; ++c) {
            // NaN is unequal to itself, so it is matched by kind; infinities compare equal and go
            // through the normal check.
            if (std::isnan(want[c])) {
              EXPECT_TRUE(std::isnan(dst(x, y)[c])) << mode << ": " << x << ", " << y;
            } else {
              EXPECT_EQ(dst(x, y)[c], want[c]) << mode << ": " << x << ", " << y << " channel " << c;
            }
          }
        }
      }
    }
  }
  detail::UseBaselineColorKernels(false);
}

TEST(TransformImageColorspaceTest, LabAgreesWithOpenCvAndTheCieReference) {
  cv::setNumThreads(1);
  const TransformImageColorspace t(TransformImageColorspace::RgbToLab);
  const ThreadStatusBoolPtr never(nullptr);
  struct Case {
    const char* oracle;
    float top;
  };
  // OpenCV clips float input at 1 and has a slightly different white; the
  // reference takes any value. Within the table's step the cube root is off
  // by at most f'(t) x step, amplified 116, 500 and 200 times.
  for (const Case c : {Case{"OpenCV", 1.0f}, Case{"CIE", 4.0f}}) {
    SCOPED_TRACE(c.oracle);
    const Image<Color4<float>> src = RandomColours(200, 50, c.top, 21);
    Image<Color4<float>> dst(200, 50);
    t(src, dst, never);
    cv::Mat rgb(50, 200, CV_32FC3);
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 200; ++x) rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(src(x, y)[0], src(x, y)[1], src(x, y)[2]);
    }
    cv::Mat lab;
    // LRGB2Lab takes linear RGB, as this engine does; RGB2Lab would first undo the sRGB gamma. The
    // range of the input also selects the reference: with top 4, lab stays empty and CieLab
    // supplies the values.
    if (c.top == 1.0f) cv::cvtColor(rgb, lab, cv::COLOR_LRGB2Lab);
    double worst[3] = {0, 0, 0};
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 200; ++x) {
        double want[3];
        if (c.top == 1.0f) {
          const cv::Vec3f v = lab.at<cv::Vec3f>(y, x);
          for (int k = 0; k < 3; ++k) want[k] = v[k];
        } else {
          const Color4<double> v = CieLab(src(x, y)[0], src(x, y)[1], src(x, y)[2]);
          for (int k = 0; k < 3; ++k) want[k] = v[k];
        }
        for (int k = 0; k < 3; ++k) worst[k] = std::max(worst[k], std::fabs(dst(x, y)[k] - want[k]));
        EXPECT_EQ(dst(x, y)[3], src(x, y)[3]);
      }
    }
    // The cube root is steepest at epsilon, where its slope is 7.787: one step of 4.58e-5 makes f
    // at most 3.57e-4 too low. That is 0.041 in L, 0.178 in a and 0.071 in b. For a and b the two
    // errors have the same sign, so they do not add up.
    EXPECT_LT(worst[0], 0.05) << "L";
    EXPECT_LT(worst[1], 0.2) << "a";
    EXPECT_LT(worst[2], 0.1) << "b";
  }
}

TEST(TransformImageColorspaceTest, LabToRgbInvertsRgbToLab) {
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace toRgb(TransformImageColorspace::LabToRgb);
  const ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomColours(61, 7, 2.0f, 5);
  Image<Color4<float>> image(61, 7);
  toLab(src, image, never);
  toRgb(image, image, never);  // in place
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 61; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      // Cubing a table sample returns the t of that sample, so each of X/Xn, Y and Z/Zn comes back
      // at most about one step, 4.6e-5, too low. The matrix to RGB enlarges this a few times,
      // still well inside the tolerance.
      ExpectColor(image(x, y), src(x, y), 2e-3f);
    }
  }
}

TEST(TransformImageColorspaceTest, TheMatrixFormThroughSrgb) {
  // With the identity it converts like the plain form.
  const TransformImageColorspace plain(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace viaIdentity(ColorspaceTransformation::Identity(), TransformImageColorspace::RgbToLab);
  // The comparison is exact, so going through the identity and its inverse must not add any
  // rounding.
  EXPECT_EQ(plain.RgbToXyzTransformation().GetMatrix(), viaIdentity.RgbToXyzTransformation().GetMatrix());
  EXPECT_EQ(plain.XyzToRgbTransformation().GetMatrix(), viaIdentity.XyzToRgbTransformation().GetMatrix());
  // A camera matrix M: XYZ = SRGBtoXYZ x M x rgb, and the way back inverts M.
  const ColorspaceTransformation m(Matrix<float, 3, 3>(1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.5f, 1.4f));
  const TransformImageColorspace camera(m, TransformImageColorspace::RgbToLab);
  const Color4<float> rgb(0.3f, 0.5f, 0.2f, 1);
  Color4<float> xyz, back;
  camera.rgbToXyz(rgb, xyz);
  // The transform applies one combined matrix and the expected value applies two in turn, so they
  // agree only up to rounding.
  ExpectColor(xyz, ColorspaceTransformation::SRGBtoXYZ_D65().Apply(m.Apply(rgb)), 1e-5f);
  camera.xyzToRgb(xyz, back);
  ExpectColor(back, rgb, 1e-5f);
  // Mode 0: only the matrix.
  const TransformImageColorspace matrixOnly(m);
  EXPECT_EQ(matrixOnly.Mode(), TransformImageColorspace::RgbToRgb);
  Image<Color4<float>> image(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image(x, y) = Color4<float>(0.1f * x, 0.2f * y, 0.3f, 0.7f);
  }
  Image<Color4<float>> out(3, 2);
  const ThreadStatusBoolPtr never(nullptr);
  matrixOnly(image, out, never);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) ExpectColor(out(x, y), m.Apply(image(x, y)), 1e-6f);
  }
}

// Channel 0 between lightness and luminance, in rows and to and from a
// plane, on this processor's kernels and the baseline ones: each pixel as
// linearL and nonLinearL give it, over values from below 0 to beyond the
// cube-root table, NaN and infinities, in rows whose length leaves a tail.
TEST(TransformImageColorspaceTest, LightnessRowsEqualThePixelFunctions) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TransformImageColorspace t(TransformImageColorspace::RgbToRgb);
  Image<Color4<float>> src = RandomColours(37, 1, 5.0f, 11);
  // Maps 0 .. 5 to -10 .. 110, past both ends of the lightness range.
  for (int x = 0; x < 37; ++x) src(x, 0)[0] = 120.0f * src(x, 0)[0] / 5.0f - 10.0f;
  // -16 makes the argument of fInv 0; 0.008 lies just below epsilon, 3 is where the exact root
  // takes over and 4.5 is beyond it; 100 is luminance 1.
  const float special[] = {nan, inf, -inf, -16.0f, 0.0f, 0.008f, 3.0f, 4.5f, 100.0f};
  // A spacing of 3 shares no factor with 4 or 8, so the nine values at x = 0 to 24 fall on every
  // position within groups of four or eight pixels.
  for (int k = 0; k < 9; ++k) src(3 * k, 0)[0] = special[k];
  const ThreadStatusBoolPtr never(nullptr);
  const auto same = [](float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline" : "best");
    detail::UseBaselineColorKernels(baseline);
    Image<Color4<float>> linear(37, 1), back(37, 1);
    t.labToNormalizedLab(src, linear, never);
    // The input is src, not linear: the raw values from -10 to 110 are taken as luminances, which
    // reaches all branches of nonLinearL. So back is no round trip.
    t.normalizedLabToLab(src, back, never);
    Image<Color1<float>> plane(37, 1);
    t.linearLToPlane(src.Row(0), plane.Row(0), 37);
    // Channels 1 to 3 start with random values and are kept in before, so that any write to them
    // by the plane conversion is noticed.
    Image<Color4<float>> fromPlane = RandomColours(37, 1, 1.0f, 12);
    const std::unique_ptr<Image<Color4<float>>> before(fromPlane.Clone());
    t.nonLinearLFromPlane(plane.Row(0), fromPlane.Row(0), 37);
    for (int x = 0; x < 37; ++x) {
      SCOPED_TRACE(testing::Message() << x << ": " << src(x, 0)[0]);
      EXPECT_TRUE(same(linear(x, 0)[0], t.linearL(src(x, 0)[0])));
      EXPECT_TRUE(same(back(x, 0)[0], t.nonLinearL(src(x, 0)[0])));
      EXPECT_TRUE(same(plane(x, 0).v, t.linearL(src(x, 0)[0])));
      EXPECT_TRUE(same(fromPlane(x, 0)[0], t.nonLinearL(plane(x, 0).v)));
      for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(linear(x, 0)[c], src(x, 0)[c]);
        EXPECT_EQ(back(x, 0)[c], src(x, 0)[c]);
        EXPECT_EQ(fromPlane(x, 0)[c], (*before)(x, 0)[c]);
      }
    }
  }
  // The setting outlives this test, so it goes back to the default for those that follow.
  detail::UseBaselineColorKernels(false);
}

TEST(TransformImageColorspaceTest, NormalizedLabRoundTrip) {
  const TransformImageColorspace t(TransformImageColorspace::RgbToRgb);
  const ThreadStatusBoolPtr never(nullptr);
  Image<Color4<float>> lab(40, 3, 43);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> l(0.0f, 100.0f);
  std::uniform_real_distribution<float> ab(-100.0f, 100.0f);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 40; ++x) lab(x, y) = Color4<float>(l(rng), ab(rng), ab(rng), ab(rng));
  }
  lab(0, 0)[0] = 100;
  lab(1, 0)[0] = 0;
  Image<Color4<float>> normalized(40, 3);
  t.labToNormalizedLab(lab, normalized, never);
  EXPECT_EQ(normalized(0, 0)[0], 1.0f);
  EXPECT_EQ(normalized(1, 0)[0], 0.0f);
  Image<Color4<float>> back(40, 3);
  t.normalizedLabToLab(normalized, back, never);
  // Cloned before the conversion, so that converting in place can be compared with the result
  // written to a separate image.
  const std::unique_ptr<Image<Color4<float>>> inPlace(normalized.Clone());
  t.normalizedLabToLab(*inPlace, *inPlace, never);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 40; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      // Within one table step of the cube root of the luminance.
      const float Y = normalized(x, y)[0];
      const float step = t.CubeRootTable().Step();
      // Reading the sample at or below Y lowers L by at most the rise of the cube root over one
      // step. The allowance is about 0.0018 at Y = 1 and 0.038 at Y = 0.01; 1e-4 is added for
      // float rounding, which is all that remains at Y = 0.
      const float tolerance = 116 * (std::cbrt(Y) - std::cbrt(std::max(0.0f, Y - step))) + 1e-4f;
      EXPECT_NEAR(back(x, y)[0], lab(x, y)[0], tolerance);
      for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(normalized(x, y)[c], lab(x, y)[c]);
        EXPECT_EQ(back(x, y)[c], lab(x, y)[c]);
      }
      EXPECT_EQ((*inPlace)(x, y), back(x, y));
    }
  }
}

// Counts the polls and cancels at the n-th.
class CancelAt : public IThreadStatus {
 public:
  explicit CancelAt(int n) : n(n) {}
  void CheckCanceled() const override {
    // The poll that cancels is counted too. With an n above the expected number of polls the
    // object only counts.
    if (++polls >= n) throw CancelException();
  }
  // Mutable because CheckCanceled is const. It is a plain int without synchronisation, so the
  // polls must not come from several threads at once.
  mutable int polls = 0;
  int n;
};

TEST(TransformImageColorspaceTest, PollingAndSmallDestinations) {
  const Image<Color4<float>> src = RandomColours(6, 4, 1.0f, 1);
  Image<Color4<float>> dst(6, 4);
  struct Case {
    TransformImageColorspace::colorSpaces mode;
    int polls;
  };
  // The source has 4 rows: mode 0 polls once for each, the Lab modes not at all.
  for (const Case c : {Case{TransformImageColorspace::RgbToRgb, 4}, Case{TransformImageColorspace::RgbToLab, 0},
                       Case{TransformImageColorspace::LabToRgb, 0}}) {
    CancelAt counting(1000);
    TransformImageColorspace(c.mode)(src, dst, counting);
    EXPECT_EQ(counting.polls, c.polls) << c.mode;
  }
  CancelAt counting(1000);
  const TransformImageColorspace t(TransformImageColorspace::RgbToRgb);
  t.labToNormalizedLab(src, dst, counting);
  t.normalizedLabToLab(src, dst, counting);
  // Two conversions of 4 rows each, both adding to the same counter.
  EXPECT_EQ(counting.polls, 8);

  // One destination is a column too narrow and the other a row too short for the 6 x 4 source, so
  // each dimension is checked by itself.
  for (const SizeI size : {SizeI(5, 4), SizeI(6, 3)}) {
    Image<Color4<float>> small = RandomColours(size.width, size.height, 1.0f, 9);
    const std::unique_ptr<Image<Color4<float>>> before(small.Clone());
    const ThreadStatusBoolPtr never(nullptr);
    ExpectEngineError([&] { t(src, small, never); }, "Buffer size mismatch (0010)");
    ExpectEngineError([&] { t.labToNormalizedLab(src, small, never); }, "Buffer size mismatch (0010)");
    ExpectEngineError([&] { t.normalizedLabToLab(src, small, never); }, "Buffer size mismatch (0010)");
    // Compared after all three failed calls: an unchanged image shows that the size check comes
    // before the first write, not when the rows run out.
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) EXPECT_EQ(small(x, y), (*before)(x, y));
    }
  }
}

}  // namespace
}  // namespace LFE
