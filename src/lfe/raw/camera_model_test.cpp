/*
 * Checks the lattice arithmetic of the camera model against hand-computed centres, geometric
 * properties and degenerate input, then the disk array model built from it. Most lattice cases
 * share one sensor and one lens, and a small helper builds the microlens array, so offset,
 * rotation and scale are what vary. Expected steps are recomputed from the pitch formula rather
 * than read back from the model, while the disk array model is compared with the camera model's
 * own answers. The remaining tests cover the exit-pupil function, independence of copies, and
 * resizing.
 */
#include "lfe/raw/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/raw/hex_disk_array_model.h"

namespace LFE {
namespace {

// The camera's sensor: 3280 x 3280 pixels of 1.4 micrometres.
const SensorModel kSensor(SizeI(3280, 3280), Margins(), 1.4f);
// With a z offset of 25 this exit pupil gives a disk pitch of (0.025 + 1000) * 14 / 1000 =
// 14.00035 micrometres, or 10.00025 pixels of 1.4.
const MainLensModel kLens(1000.0f);

// The f-number derived from offset.z is only stored by the model; no lattice query reads it, so it
// cannot affect the centres tested here.
HexMicrolensArrayModel Array(Vector3F offset, float rotation, Vector2F scale = Vector2F(1, 1)) {
  return HexMicrolensArrayModel(offset.z / 14.0f, 14.0f, offset, rotation, scale);
}

// The tolerance applies to each coordinate separately, not to the distance between the points.
void ExpectPoint(Point2F got, Point2F want, float tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
}

// Same rotation that DiskCenter applies last, so passing the negated angle takes a centre back to
// the lattice frame.
Point2F Rotated(float x, float y, float r) {
  return Point2F(std::cos(r) * x - std::sin(r) * y, std::sin(r) * x + std::cos(r) * y);
}

// Worked examples of the camera's calibration, to 5e-4 pixel (the y values
// are given to about 2e-4 of any single-precision evaluation).
TEST(HexMicrolensArrayModelTest, WorkedExamples) {
  const HexMicrolensArrayModel centred = Array(Vector3F(0, 0, 25), 0.0f);
  const SizeF pitch = centred.DiskPitch(kLens, kSensor, 6.5f);
  EXPECT_NEAR(pitch.width, 10.00025f, 5e-4f);
  EXPECT_NEAR(pitch.height, 10.00025f, 5e-4f);
  EXPECT_NEAR(centred.DiskMaxPitch(kLens, kSensor, 6.5f), 10.00025f, 5e-4f);
  // The array's centre is at 2296 micrometres on both axes. Its row is floor(2296 / 12.12466) =
  // 189, which is odd, so x gains half a column: floor(2303.0002 / 14.00035) = 164. The
  // remainders, about 6.943 and 4.439 micrometres, divided by 1.4 give the origin.
  ExpectPoint(centred.OriginDisk(kLens, kSensor, 6.5f), Point2F(4.95902f, 3.17086f), 5e-4f);
  // One column adds 10.00025 to x alone; one row adds half of that to x and 8.66048 to y. The
  // focal length differs in each call because this lens must ignore it.
  ExpectPoint(centred.DiskCenter(1, 0, kLens, kSensor, 0.0f), Point2F(14.95927f, 3.17086f), 5e-4f);
  ExpectPoint(centred.DiskCenter(0, 1, kLens, kSensor, 1000.0f), Point2F(9.95914f, 11.83134f), 5e-4f);

  // With a y offset and a rotation the origin's y lies below 0: the lattice
  // row is found from the unrotated position.
  const HexMicrolensArrayModel shifted = Array(Vector3F(5, -3, 25), 0.002f);
  // Here cy is 2293, still row 189, but the rotation brings ry down to about 2288.39, below the
  // row's 2291.56. The remainder of about -3.17 micrometres becomes -2.26 pixels.
  ExpectPoint(shifted.OriginDisk(kLens, kSensor, 6.5f), Point2F(1.80715f, -2.25888f), 5e-4f);
}

TEST(HexMicrolensArrayModelTest, StepsAreTheRotatedColumnAndRowSteps) {
  struct Case {
    Vector3F offset;
    float rotation;
    Vector2F scale;
  };
  const Case cases[] = {{{0, 0, 25}, 0.0f, {1, 1}},
                        {{5, -3, 25}, 0.002f, {1, 1}},
                        {{-7, 11, 30}, -0.004f, {1.002f, 0.998f}},
                        {{0, 0, 25}, 0.3f, {1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", offset " << c.offset.x << "," << c.offset.y);
    const HexMicrolensArrayModel array = Array(c.offset, c.rotation, c.scale);
    const float d = (c.offset.z * 0.001f + 1000.0f) * 14.0f / 1000.0f;
    const float columnStep = d * c.scale.x / 1.4f;
    const float rowStep = d * 0.8660254f * c.scale.y / 1.4f;
    const Point2F x = Rotated(columnStep, 0, c.rotation);
    const Point2F y = Rotated(columnStep / 2, rowStep, c.rotation);
    // Subtracting neighbouring centres cancels the anchor, so only the steps are tested. The far
    // and negative indices matter because rounding grows with the coordinate: near 2600 pixels
    // adjacent floats are already 0.00024 apart, hence the 2e-3 tolerance.
    for (const Point2I ij : {Point2I(0, 0), Point2I(17, 40), Point2I(-3, -8), Point2I(150, 230)}) {
      const Point2F p = array.DiskCenter(ij.x, ij.y, kLens, kSensor, 6.5f);
      const Point2F right = array.DiskCenter(ij.x + 1, ij.y, kLens, kSensor, 6.5f);
      const Point2F down = array.DiskCenter(ij.x, ij.y + 1, kLens, kSensor, 6.5f);
      ExpectPoint(Point2F(right.x - p.x, right.y - p.y), x, 2e-3f);
      ExpectPoint(Point2F(down.x - p.x, down.y - p.y), y, 2e-3f);
    }
  }
}

// The lattice is anchored so that a disk lies under the array's centre, and
// disk (0, 0) sits in the first lattice cell at the sensor's corner.
TEST(HexMicrolensArrayModelTest, ADiskLiesUnderTheArraysCentre) {
  struct Case {
    Vector3F offset;
    float rotation;
  };
  const Case cases[] = {{{0, 0, 25}, 0.0f},
                        {{5, -3, 25}, 0.002f},
                        {{-9.5f, 4, 25}, -0.003f},
                        {{0.7f, 0.7f, 25}, 0.01f},
                        {{-2400, -2400, 25}, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", offset " << c.offset.x << "," << c.offset.y);
    const HexMicrolensArrayModel array = Array(c.offset, c.rotation);
    const Point2F centre(1640.0f + c.offset.x / 1.4f, 1640.0f + c.offset.y / 1.4f);
    float nearest = 1e9f;
    // The index range must contain the disk under the centre in every case. Unshifted it is (69,
    // 189), since (69 + 94.5) * 10.00025 + 4.959 = 1640; with offsets of -2400 it is (-3, -9),
    // which is why the loops start below zero.
    for (int j = -200; j < 400; ++j) {
      for (int i = -300; i < 400; ++i) {
        const Point2F p = array.DiskCenter(i, j, kLens, kSensor, 6.5f);
        nearest = std::min(nearest, std::hypot(p.x - centre.x, p.y - centre.y));
      }
    }
    EXPECT_LT(nearest, 2e-3f);

    // Disk (0, 0) in the rotated frame: x from 0 to one column step.
    const Point2F origin = array.OriginDisk(kLens, kSensor, 6.5f);
    // Undoing the rotation leaves the column remainder, which lies in [0, 10.00025) up to
    // rounding. Only x is bounded, because y may fall outside its cell when the array is rotated
    // or offset.
    const Point2F unrotated = Rotated(origin.x, origin.y, -c.rotation);
    EXPECT_GE(unrotated.x, -1e-3f);
    EXPECT_LT(unrotated.x, 10.001f);
  }
}

TEST(HexMicrolensArrayModelTest, ZeroDenominatorsGiveNonFiniteValuesWithoutFailing) {
  const HexMicrolensArrayModel array = Array(Vector3F(0, 0, 25), 0.0f);
  const SensorModel noPixels(SizeI(3280, 3280), Margins(), 0.0f);
  EXPECT_FALSE(std::isfinite(array.DiskCenter(3, 4, kLens, noPixels, 6.5f).x));
  EXPECT_FALSE(std::isfinite(array.DiskPitch(MainLensModel(0.0f), kSensor, 6.5f).width));
  const HexMicrolensArrayModel huge(1.0f, 1e-30f, Vector3F(3e38f, -3e38f, 1), 1e30f, Vector2F(1, 1));
  // The result is discarded: extreme indices and offsets near the float limit only have to be
  // evaluated without failing, whatever value comes out.
  static_cast<void>(huge.DiskCenter(2147483647, -2147483647 - 1, kLens, kSensor, 6.5f));
}

TEST(MainLensModelTest, OneOffsetServesEveryFocalLength) {
  const MainLensModel lens(1234.5f);
  for (const float f : {0.0f, 6.5f, 1000.0f, -3.0f}) EXPECT_EQ(lens.ExitPupil(f), 1234.5f);

  SparseFunction curve;
  curve.Add(5.0f, 100.0f);
  curve.Add(10.0f, 200.0f);
  const MainLensModel zoom(curve);
  // 7.5 is midway between the samples, so it interpolates to 150; 12 lies past the last sample and
  // keeps its value of 200.
  EXPECT_EQ(zoom.ExitPupil(7.5f), 150.0f);
  const std::unique_ptr<MainLensModel> clone(zoom.Clone());
  EXPECT_EQ(clone->ExitPupil(12.0f), 200.0f);
}

TEST(CameraModelTest, ClonesAndCopiesAreDeep) {
  HexMicrolensArrayModel array(1.8f, 14.0f, Vector3F(1, 2, 25), 0.001f, Vector2F(1.01f, 0.99f),
                               {Point2I(3, 4), Point2I(10, 2)});
  const std::unique_ptr<int[]> flat = array.DefectsAs2dArray();
  EXPECT_EQ(std::vector<int>(flat.get(), flat.get() + 4), (std::vector<int>{3, 4, 10, 2}));
  // Even without defects the result is a non-null pointer to a zero-length array, so null cannot
  // be used to mean "no defects".
  EXPECT_NE(HexMicrolensArrayModel(1, 1, Vector3F(), 0, Vector2F()).DefectsAs2dArray(), nullptr);

  const SensorModel sensor(SizeI(3280, 2460), Margins(1, 2, 3, 4), 1.4f);
  EXPECT_FLOAT_EQ(sensor.AspectRatio(), 3280.0f / 2460.0f);
  CameraModel camera(array, MainLensModel(900.0f), sensor);
  const std::unique_ptr<CameraModel> clone(camera.Clone());
  const CameraModel copy = camera;
  // Changing the source array after the cameras exist would reveal a shared defect list: (7, 7)
  // would show up in the comparisons below.
  array.Defects().push_back(Point2I(7, 7));
  for (const CameraModel* c : std::vector<const CameraModel*>{&camera, clone.get(), &copy}) {
    const HexMicrolensArrayModel& a = c->MicrolensArray();
    EXPECT_EQ(a.FNumberMicrolens(), 1.8f);
    EXPECT_EQ(a.Pitch(), 14.0f);
    EXPECT_EQ(a.Offset(), Vector3F(1, 2, 25));
    EXPECT_EQ(a.Rotation(), 0.001f);
    EXPECT_EQ(a.Scale(), Vector2F(1.01f, 0.99f));
    EXPECT_EQ(a.Defects(), (std::vector<Point2I>{{3, 4}, {10, 2}}));
    EXPECT_EQ(c->MainLens().ExitPupil(1.0f), 900.0f);
    EXPECT_EQ(c->Sensor(), sensor);
  }
}

TEST(HexDiskArrayModelTest, TheLatticeOfACameraModel) {
  const HexMicrolensArrayModel array(1.8f, 14.0f, Vector3F(5, -3, 25), 0.002f, Vector2F(1, 1));
  const CameraModel camera(array, kLens, kSensor);
  const HexDiskArrayModel model(camera, 6.5f);
  EXPECT_EQ(model.ImageSize(), SizeI(3280, 3280));
  EXPECT_EQ(model.FNumberMicrolens(), 1.8f);
  EXPECT_EQ(model.Rotation(), 0.002f);
  EXPECT_EQ(model.DiskPitch(), array.DiskPitch(kLens, kSensor, 6.5f));
  EXPECT_EQ(model.OriginDisk(), array.OriginDisk(kLens, kSensor, 6.5f));
  EXPECT_EQ(model.DiskCenter(0, 0), model.OriginDisk());
  const Point2F c10 = array.DiskCenter(1, 0, kLens, kSensor, 6.5f);
  const Point2F c01 = array.DiskCenter(0, 1, kLens, kSensor, 6.5f);
  const Point2F o = model.OriginDisk();
  // The steps are expected as differences of computed centres, not from the pitch formula, which
  // would round differently. Their rounding error is then multiplied by the indices, up to 300
  // below.
  EXPECT_EQ(model.XDiskStep(), Vector2F(c10.x - o.x, c10.y - o.y));
  EXPECT_EQ(model.YDiskStep(), Vector2F(c01.x - o.x, c01.y - o.y));
  // Away from the origin the linear lattice agrees with the camera model to
  // the rounding of the steps.
  for (const Point2I ij : {Point2I(100, 200), Point2I(-5, 300), Point2I(150, 0)}) {
    ExpectPoint(model.DiskCenter(ij.x, ij.y), array.DiskCenter(ij.x, ij.y, kLens, kSensor, 6.5f), 5e-3f);
  }
}

TEST(HexDiskArrayModelTest, CentresResizingAndMaxPitch) {
  HexDiskArrayModel model(2.0f, SizeF(14.2f, 12.3f), Point2F(3.5f, 4.25f), Vector2F(14.2f, 0.01f),
                          Vector2F(7.1f, 12.3f), 0.003f, SizeI(3280, 3280));
  EXPECT_EQ(model.DiskMaxPitch(), 14.2f);
  EXPECT_EQ(model.DiskCenter(0, 0), Point2F(3.5f, 4.25f));
  // The expected sums run column term, origin, row term, because float addition depends on order;
  // x is 28.4 + 3.5 + 21.3 = 53.2.
  EXPECT_EQ(model.DiskCenter(2, 3), Point2F(2.0f * 14.2f + 3.5f + 3.0f * 7.1f, 2.0f * 0.01f + 4.25f + 3.0f * 12.3f));
  EXPECT_EQ(model.DiskCenter(-1, -2), Point2F(-14.2f + 3.5f - 2.0f * 7.1f, -0.01f + 4.25f - 2.0f * 12.3f));
  EXPECT_EQ(HexDiskArrayModel(1, SizeF(9, 9), Point2F(), Vector2F(), Vector2F(), 0, SizeI()).DiskMaxPitch(), 9.0f);
  EXPECT_EQ(HexDiskArrayModel(1, SizeF(9, 9.5f), Point2F(), Vector2F(), Vector2F(), 0, SizeI()).DiskMaxPitch(), 9.5f);

  const std::unique_ptr<HexDiskArrayModel> clone(model.Clone());
  // Halving scales pitch, origin and both steps, whereas rotation and f-number are independent of
  // resolution and stay. The clone was taken beforehand, so it must keep the old pitch.
  model.ResizeGeometry(0.5f, SizeI(1640, 1640));
  EXPECT_EQ(model.DiskPitch(), SizeF(7.1f, 6.15f));
  EXPECT_EQ(model.OriginDisk(), Point2F(1.75f, 2.125f));
  EXPECT_EQ(model.XDiskStep(), Vector2F(7.1f, 0.005f));
  EXPECT_EQ(model.YDiskStep(), Vector2F(3.55f, 6.15f));
  EXPECT_EQ(model.ImageSize(), SizeI(1640, 1640));
  EXPECT_EQ(model.Rotation(), 0.003f);
  EXPECT_EQ(model.FNumberMicrolens(), 2.0f);
  EXPECT_EQ(clone->DiskPitch(), SizeF(14.2f, 12.3f));
}

}  // namespace
}  // namespace LFE
