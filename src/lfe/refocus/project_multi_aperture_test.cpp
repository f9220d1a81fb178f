/*
 * Checks the multi-aperture projection against independent single-aperture projections, whose
 * aperture is the product of one view and the main aperture. Further tests fill small grids by
 * hand to pin down the composite and owner rules, offer image sets that break one size rule at a
 * time, and feed in extreme lambdas and shifts. The fixture supplies the light field, and the
 * tests share one output size of 120 by 180.
 */
#include "lfe/refocus/project_multi_aperture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image_set.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {

// Reaches the private computeCompositeAperture through the friend declaration in
// ProjectMultiAperture and returns its overlap flag as the result.
struct ProjectMultiApertureTestAccess {
  static bool Composite(const ProjectMultiAperture& p, const std::vector<std::shared_ptr<ImageFunction>>& rasters,
                        const ImageFunction& main, ImageFunction& composite, Image<Color1<unsigned char>>& owner) {
    // Starts as true so that a run without overlap passes only if the function clears the flag
    // itself.
    bool overlapped = true;
    p.computeCompositeAperture(rasters, main, composite, owner, overlapped);
    return overlapped;
  }
};

namespace {

using RefocusTest::kNeverCancel;

// a(u, v) b(u, v): the aperture a single-view projection needs to see what
// one view of a multi-aperture projection sees.
class ProductAperture : public virtual IAperture {
 public:
  // Holds clones, so the product stays valid after the apertures it was built from are gone.
  ProductAperture(const IAperture& a, const IAperture& b) : a(a.Clone()), b(b.Clone()) {}
  using IAperture::operator();
  float operator()(float u, float v) const override { return (*a)(u, v) * (*b)(u, v); }
  // A product is zero wherever either factor is, so it reaches no farther than the smaller one.
  // The constant 1 is an upper bound for factors inside the unit disk, not the exact radius.
  float MaxFractionalRadius() const override { return 1.0f; }
  // Never reports a match, not even with itself, so nothing that compares apertures can take one
  // product for another.
  bool Equals(const IAperture&) const override { return false; }
  ProductAperture* Clone() const override { return new ProductAperture(*a, *b); }

 private:
  std::shared_ptr<IAperture> a;
  std::shared_ptr<IAperture> b;
};

using RefocusTest::Disc;

class MultiApertureTest : public RefocusTest::TallPictureTest {
 protected:

  // View k of one multi-aperture pass against a single-aperture projection
  // through (view k x main) with view k's shift.
  static void ExpectViewsMatchSingleProjections(const std::vector<std::shared_ptr<IAperture>>& views,
                                                const std::vector<Vector2F>& shifts, float lambda,
                                                const RectangleI& tile) {
    const CircularAperture main(0.9f);
    const ProjectMultiAperture projection(size, main, views, lambda, SubsamplingNone, shifts);
    ImageSet<Color4<float>> set(tile.width, tile.height, static_cast<int>(views.size()));
    projection(*lf, tile.x, tile.y, set, kNeverCancel);
    for (std::size_t k = 0; k < views.size(); ++k) {
      // Takes the same lambda and the view's own shift, so the aperture product is what stands in
      // for the multi-aperture grids. The comparison covers the colour sums and the weight channel
      // alike.
      ProjectLightfield single(size, ProductAperture(*views[k], main), lambda, SubsamplingNone, shifts[k].x,
                               shifts[k].y, 0.0f, 0.0f, nullptr);
      Image<Color4<float>> expected(tile.width, tile.height);
      single(*lf, tile.x, tile.y, expected, kNeverCancel);
      EXPECT_LT(RefocusTest::MaxRelativeDifference(set[static_cast<int>(k)], expected), 1e-4) << "view " << k;
    }
  }

  static inline const SizeI size{120, 180};
};

TEST_F(MultiApertureTest, SeparateViewsEqualSingleApertureProjections) {
  const std::vector<std::shared_ptr<IAperture>> views = {Disc(0.3f, -0.25f, 0.0f), Disc(0.3f, 0.25f, 0.0f),
                                                         Disc(0.3f, 0.0f, 0.25f)};
  const std::vector<Vector2F> shifts = {Vector2F(1.5f, -2.25f), Vector2F(-3.0f, 0.5f), Vector2F(0.0f, 4.0f)};
  // Covers the whole output first, then a tile with a nonzero origin whose right edge, 90 + 30,
  // meets the output's edge at 120. The second call fails if the tile origin is not taken off the
  // landings.
  ExpectViewsMatchSingleProjections(views, shifts, 2.5f, RectangleI(0, 0, 120, 180));
  ExpectViewsMatchSingleProjections(views, shifts, -1.5f, RectangleI(90, 20, 30, 50));
}

TEST_F(MultiApertureTest, OverlappingViewsSplatIntoBoth) {
  const std::vector<std::shared_ptr<IAperture>> views = {Disc(0.4f, -0.1f, 0.0f), Disc(0.4f, 0.1f, 0.0f)};
  ExpectViewsMatchSingleProjections(views, {Vector2F(0.0f, 0.0f), Vector2F(2.0f, 1.0f)}, 1.5f,
                                    RectangleI(10, 30, 64, 64));
}

TEST_F(MultiApertureTest, TheCompositeKeepsTheLargestViewAndTiesGoToTheLowerView) {
  const RectangleF grid(-1.0f, -1.0f, 2.0f, 2.0f);
  // Sets two probe cells and relies on the others starting at zero. The grid must be at least
  // kApertureCells on a side, since computeCompositeAperture visits that many columns and rows
  // whatever the size of the grids passed in.
  const auto raster = [&](float a, float b) {
    auto f = std::make_shared<ImageFunction>(grid, SizeI(256, 256));
    f->Raster()(10, 20).v = a;
    f->Raster()(30, 40).v = b;
    return f;
  };
  ImageFunction main(grid, SizeI(256, 256));
  main.Raster()(10, 20).v = 0.5f;
  main.Raster()(30, 40).v = 1.0f;
  // Needs no view apertures or shifts, because computeCompositeAperture works from its arguments
  // alone.
  const ProjectMultiAperture projection(size, CircularAperture(1.0f), {}, 0.0f, SubsamplingNone, {});
  ImageFunction composite(grid, SizeI(256, 256));
  Image<Color1<unsigned char>> owner(256, 256);
  // Separate views: cell (10, 20) only in view 1, (30, 40) only in view 2.
  EXPECT_FALSE(ProjectMultiApertureTestAccess::Composite(projection, {raster(0, 0), raster(0.8f, 0), raster(0, 0.6f)},
                                                         main, composite, owner));
  // At (10, 20) view 1 holds 0.8 and the main aperture 0.5, so the owner is 1 and the composite
  // 0.8 x 0.5 = 0.4.
  EXPECT_EQ(owner(10, 20).v, 1);
  EXPECT_FLOAT_EQ(composite.Raster()(10, 20).v, 0.4f);
  EXPECT_EQ(owner(30, 40).v, 2);
  // A cell without a positive view keeps the starting index 0, and its composite of 0 is what
  // marks it as unused.
  EXPECT_EQ(owner(0, 0).v, 0);
  EXPECT_EQ(composite.Raster()(0, 0).v, 0.0f);
  // A tie at (10, 20) and a larger later view at (30, 40).
  EXPECT_TRUE(ProjectMultiApertureTestAccess::Composite(projection, {raster(0.7f, 0.2f), raster(0.7f, 0.9f)}, main,
                                                        composite, owner));
  // Both views hold 0.7 here, and the strict comparison keeps the first. At (30, 40) the later 0.9
  // beats 0.2, and the main value of 1 leaves it at 0.9.
  EXPECT_EQ(owner(10, 20).v, 0);
  EXPECT_EQ(owner(30, 40).v, 1);
  EXPECT_FLOAT_EQ(composite.Raster()(30, 40).v, 0.9f);
}

TEST_F(MultiApertureTest, SetsThatDoNotFitTheViewsAreRefusedBeforeAnyWrite) {
  const auto expectMismatch = [&](const ProjectMultiAperture& projection, ImageSet<Color4<float>>& set) {
    // The value 7 serves as a marker: a Zero or a splat that ran before the check would change it.
    for (int k = 0; k < set.Count(); ++k) set[k](0, 0) = Color4<float>(7.0f, 7.0f, 7.0f, 7.0f);
    try {
      projection(*lf, 0, 0, set, kNeverCancel);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), "Buffer size mismatch (0008)");
    }
    for (int k = 0; k < set.Count(); ++k) EXPECT_EQ(set[k](0, 0)[0], 7.0f);
  };
  const CircularAperture main(0.9f);
  const std::vector<std::shared_ptr<IAperture>> two = {Disc(0.3f, -0.2f, 0.0f), Disc(0.3f, 0.2f, 0.0f)};
  ImageSet<Color4<float>> three(4, 4, 3);
  // Three images and three shifts but two apertures, so the aperture count alone is at fault.
  expectMismatch(ProjectMultiAperture(size, main, two, 1.0f, SubsamplingNone, {{0, 0}, {0, 0}, {0, 0}}), three);
  ImageSet<Color4<float>> twoImages(4, 4, 2);
  // Two images and two apertures but one shift, so the shift count alone is at fault.
  expectMismatch(ProjectMultiAperture(size, main, two, 1.0f, SubsamplingNone, {{0, 0}}), twoImages);
  const std::vector<std::shared_ptr<IAperture>> many(129, Disc(0.1f, 0.0f, 0.0f));
  ImageSet<Color4<float>> tooMany(1, 1, 129);
  // Apertures, shifts and images all number 129, which leaves the limit of 128 as the one rule
  // broken.
  expectMismatch(ProjectMultiAperture(size, main, many, 1.0f, SubsamplingNone, std::vector<Vector2F>(129)), tooMany);
  // No images: nothing to do.
  ImageSet<Color4<float>> none(std::vector<Image<Color4<float>>*>{});
  ProjectMultiAperture(size, main, two, 1.0f, SubsamplingNone, {{0, 0}, {0, 0}})(*lf, 0, 0, none, kNeverCancel);
}

TEST_F(MultiApertureTest, LambdasAndShiftsFromOutsideStayDefined) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::shared_ptr<IAperture>> views = {Disc(0.3f, -0.2f, 0.0f), Disc(0.3f, 0.2f, 0.0f)};
  for (float lambda : {nan, 1e30f, -1e30f}) {
    for (const Vector2F& shift : {Vector2F(0, 0), Vector2F(nan, 1e30f), Vector2F(-1e30f, 1e6f)}) {
      ProjectMultiAperture projection(size, CircularAperture(0.9f), views, lambda, SubsamplingNone, {shift, shift});
      ImageSet<Color4<float>> set(1, 1, 2);
      // Pixel (119, 179) is the last one of the 120 by 180 output, so the one-pixel tile also sits
      // at the far corner.
      projection(*lf, 119, 179, set, kNeverCancel);
      EXPECT_TRUE(std::isfinite(set[0](0, 0)[3]) && std::isfinite(set[1](0, 0)[3]));
    }
  }
  // A view shifted far away keeps the other's support: view 0 still fills.
  ProjectMultiAperture projection(size, CircularAperture(0.9f), views, 1.0f, SubsamplingNone,
                                  {Vector2F(0, 0), Vector2F(5000.0f, -5000.0f)});
  // The shift of 5000 pixels carries view 1's landings far outside this 20 by 20 tile, so its
  // weights stay at exactly the zero they were cleared to. View 0 fills because the source region
  // is a union that includes the unshifted tile.
  ImageSet<Color4<float>> set(20, 20, 2);
  projection(*lf, 50, 50, set, kNeverCancel);
  double kept = 0, lost = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      kept += set[0](x, y)[3];
      lost += set[1](x, y)[3];
    }
  }
  EXPECT_GT(kept, 0.0);
  EXPECT_EQ(lost, 0.0);
}

}  // namespace
}  // namespace LFE
