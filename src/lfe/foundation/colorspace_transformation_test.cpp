#include "lfe/foundation/colorspace_transformation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace LFE {
namespace {

void ExpectColor(const Color4<float>& got, const Color4<float>& want, float tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

TEST(ColorspaceTransformationTest, ApplyMultipliesRowsAndCopiesTheFourthChannel) {
  const ColorspaceTransformation t(Matrix<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9));
  ExpectColor(t.Apply(Color4<float>(1, 10, 100, 0.5f)), Color4<float>(321, 654, 987, 0.5f), 0);
  EXPECT_EQ(t(0, 2), 3.0f);
  EXPECT_EQ(t(2, 0), 7.0f);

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
    const Eigen::Matrix3f product = c.backward.GetMatrix().GetMatrix() * c.forward.GetMatrix().GetMatrix();
    EXPECT_LT((product - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-4f);
  }
}

TEST(ColorspaceTransformationTest, OnlyThreeByThreeMatricesAreAccepted) {
  const ColorspaceTransformation ok(Matrix<float, -1, -1>(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(ok.GetMatrix(), (Matrix<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9)));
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
  const std::unique_ptr<ColorspaceTransformation> clone(t.Clone());
  const ColorspaceTransformation copy = t;
  t.SetMatrix(Matrix<float, 3, 3>(9, 8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(t(0, 0), 9.0f);
  EXPECT_EQ(clone->GetMatrix(), ColorspaceTransformation::RGBtoYUV().GetMatrix());
  EXPECT_EQ(copy.GetMatrix(), ColorspaceTransformation::RGBtoYUV().GetMatrix());
  t = copy;
  EXPECT_EQ(t(1, 2), 0.436f);
}

}  // namespace
}  // namespace LFE
