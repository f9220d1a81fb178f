/*
 * Checks the shift calculation on its own and then whole renders of a set of views. The shift is
 * private, so a friend struct passes the call on, and its centroid is compared with one from an
 * external reference program. The render tests cover a set of the wrong size, lambdas that cannot
 * be rendered, and the pairing of images with apertures.
 */
#include "lfe/refocus/refocus_simple_multi_aperture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {

struct RefocusSimpleMultiApertureTestAccess {
  static Vector2F Shift(const RefocusSimpleMultiAperture& r, const HexLightfieldGeometry& g, const IAperture& a) {
    return r.calculateXYShift(g, a);
  }
};

namespace {

using RefocusTest::Disc;

class MultiApertureRefocusTest : public RefocusTest::TallPictureTest {
 protected:
  // Width and height differ, so a shift scaled by the wrong side would show.
  static inline const SizeI size{60, 90};
};

TEST_F(MultiApertureRefocusTest, ShiftsFollowTheWeightCentroid) {
  // The first disc lies off centre on both axes, with different offsets; the second has diameter 0
  // and so no weight.
  const std::vector<std::shared_ptr<IAperture>> views = {Disc(0.3f, 0.17f, -0.09f), Disc(0.0f, 0.0f, 0.0f)};
  const Vector2F ratios = lf->Geom().SensorAlignedRefocusingEquationRatios();
  const RefocusSimpleMultiAperture renderer(size, CircularAperture(1.0f), views, 2.5f, 0.0f, SubsamplingNone, 0.5f);
  const Vector2F shift = RefocusSimpleMultiApertureTestAccess::Shift(renderer, lf->Geom(), *views[0]);
  // The last argument is the radius, half of the disc's diameter of 0.3.
  const std::vector<float> centroid =
      RefocusTest::Reference({"centroid", "-0.5", "-0.5", "0.5", "0.5", "0.17", "-0.09", "0.15"});
  ASSERT_EQ(centroid.size(), 2u);
  // Dividing by the ratio, by 2.5 - 0.5 = 2 and by the output width leaves the bare centroid.
  EXPECT_NEAR(shift.x / (ratios.x * 2.0f * 60.0f), centroid[0], 1e-5);
  EXPECT_NEAR(shift.y / (ratios.y * 2.0f * 90.0f), centroid[1], 1e-5);
  // No weight: no centroid, no shift.
  const Vector2F none = RefocusSimpleMultiApertureTestAccess::Shift(renderer, lf->Geom(), *views[1]);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  // At the reference lambda the views line up.
  const RefocusSimpleMultiAperture aligned(size, CircularAperture(1.0f), views, 0.5f, 0.0f, SubsamplingNone, 0.5f);
  const Vector2F zero = RefocusSimpleMultiApertureTestAccess::Shift(aligned, lf->Geom(), *views[0]);
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_EQ(zero.y, 0.0f);
}

TEST_F(MultiApertureRefocusTest, SetsAndLambdasFromOutside) {
  const std::vector<std::shared_ptr<IAperture>> views = {Disc(0.3f, -0.2f, 0.0f), Disc(0.3f, 0.2f, 0.0f)};
  ThreadStatusBoolPtr status(nullptr);
  // Three images for two apertures.
  ImageSet<Color4<float>> three(8, 8, 3);
  const RefocusSimpleMultiAperture renderer(size, CircularAperture(1.0f), views, 1.0f, 0.0f, SubsamplingNone, 0.0f);
  try {
    renderer(*lf, three, NoNoiseProfiles(), nullptr, status);
    ADD_FAILURE() << "no error";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), "Buffer size mismatch (0008)");
  }
  for (float lambda : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
    const RefocusSimpleMultiAperture odd(size, CircularAperture(1.0f), views, lambda, 0.0f, SubsamplingNone, 0.0f);
    ImageSet<Color4<float>> set(1, 1, 2);
    // (59, 89) is the last pixel of the 60 x 90 output, so the 1 x 1 tile also tries the far
    // corner.
    odd(*lf, 59, 89, set, NoNoiseProfiles(), nullptr, status);
    EXPECT_EQ(set[0](0, 0)[1], 0.0f);
    EXPECT_EQ(set[1](0, 0)[1], 0.0f);
  }
  // Image k belongs to aperture k: mirrored views see mirrored shifts.
  const RefocusSimpleMultiAperture renderer2(size, CircularAperture(1.0f), views, 3.0f, 0.0f, SubsamplingNone, 0.0f);
  ImageSet<Color4<float>> two(60, 90, 2);
  renderer2(*lf, two, NoNoiseProfiles(), nullptr, status);
  double difference = 0;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 60; ++x) difference += std::fabs(two[0](x, y)[1] - two[1](x, y)[1]);
  }
  // The same image in both places would give a sum of 0.
  EXPECT_GT(difference, 1.0);
}

}  // namespace
}  // namespace LFE
