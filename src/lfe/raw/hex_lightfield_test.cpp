/*
 * Checks what a lightfield built from picture metadata reports, which of its inputs it shares,
 * copies or adopts, and how copies differ from clones. The tests read their picture through a
 * common helper, then write through one object and look through another to tell shared pixels from
 * copied ones. Ownership of a raw image pointer is checked with a global destruction counter,
 * which has to be set back to zero before each measured scope. The last test applies the same
 * share-or-copy checks to the lambda and confidence maps and adds cancellation.
 */
#include "lfe/raw/hex_lightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;

using test::never;

// The standard set's 480 x 320 picture: a sensor wider than high.
std::shared_ptr<Metadata> WidePicture() {
  const fs::path file = fs::path(KELVO_TESTCAMERA_DIR) / "pictures" / "wide16le.json";
  // The file is parsed anew on each call, so two calls give two distinct Metadata objects. A test
  // that compares metadata by address has to keep one pointer and pass that.
  return std::make_shared<Metadata>(RawTest::ReadFile(file).c_str());
}

// Counts how often images of this kind are destroyed.
int g_destroyed = 0;
class CountedImage : public Image<Color1<float>> {
 public:
  explicit CountedImage(SizeI size) : Image<Color1<float>>(size) {}
  // Overrides a virtual destructor, so a delete through an Image pointer is counted too.
  ~CountedImage() override { ++g_destroyed; }
};

// The image and the disk model get their sizes separately, so both are compared with the sensor,
// once per pixel type.
template <class T>
void ExpectSensorSized() {
  const HexLightfield<T> lf(WidePicture());
  EXPECT_EQ(lf.Img().Size(), SizeI(480, 320));
  EXPECT_EQ(lf.Model().ImageSize(), SizeI(480, 320));
}

TEST(HexLightfieldTest, AGeneratedPictureGivesASensorSizedLightfield) {
  ExpectSensorSized<Color1<unsigned short>>();
  ExpectSensorSized<Color1<float>>();
  ExpectSensorSized<Color4<float>>();

  const std::shared_ptr<Metadata> metadata = WidePicture();
  const HexLightfield<Color4<float>> lf(metadata);
  const CameraModel& camera = metadata->GetCameraModel();
  // A second lattice built from the same camera and focal length serves as the reference. The
  // comparisons are exact, so the lightfield has to derive its model from these same two inputs.
  const HexDiskArrayModel lattice(camera, metadata->GetMainLensFocalLength());
  EXPECT_EQ(lf.Model().DiskPitch(), lattice.DiskPitch());
  EXPECT_EQ(lf.Model().OriginDisk(), lattice.OriginDisk());
  EXPECT_EQ(lf.Geom().Model().DiskPitch(), lattice.DiskPitch());
  EXPECT_EQ(lf.Logic().Model().ImageSize(), SizeI(480, 320));
  EXPECT_EQ(lf.Geom().GeometryErrorState(), nullptr);
  EXPECT_EQ(lf.Iso(), metadata->GetImageInfo().iso);
  // The logic object rounds the picture's value down, so the expectation applies the same floor
  // instead of comparing the raw number.
  EXPECT_EQ(lf.Logic().GetLambdaAtInfinity(), std::floor(metadata->GetImageInfo().infinityLambda));
  EXPECT_EQ(lf.IsoDigitalGain(), metadata->IsoDigitalGain());
  EXPECT_EQ(lf.GetSensorAnalogGainR(), metadata->GetSensorAnalogGainR());
  EXPECT_EQ(lf.GetSensorAnalogGainGr(), metadata->GetSensorAnalogGainGr());
  EXPECT_EQ(lf.GetSensorAnalogGainGb(), metadata->GetSensorAnalogGainGb());
  EXPECT_EQ(lf.GetSensorAnalogGainB(), metadata->GetSensorAnalogGainB());
  EXPECT_EQ(lf.GetCameraModelName(), "M3Q");
  // Compares addresses: the lightfield refers to the caller's metadata object and not to a copy.
  EXPECT_EQ(&lf.GetMetadata(), metadata.get());
}

TEST(HexLightfieldTest, RunningValuesStartNeutralAndAreOnlyRecorded) {
  HexLightfield<Color4<float>> lf(WidePicture());
  EXPECT_EQ(lf.LfeDigitalGain(), 1.0f);
  EXPECT_EQ(lf.LfeDigitalBlackLevel(), 0.0f);
  // Starting from 0 shows that the getter really writes its three outputs, since the expected
  // neutral gains are 1.
  float r = 0, g = 0, b = 0;
  lf.LfeWhiteBalanceGain(r, g, b);
  EXPECT_EQ(Color4<float>(r, g, b, 0), Color4<float>(1, 1, 1, 0));
  EXPECT_EQ(lf.GetDiskCenterDemodValues(), Color4<float>(1, 1, 1, 1));
  // Gains accumulate by multiplication: 1 x 2 x 1.5 = 3. These factors are exact in binary, so an
  // exact comparison holds.
  lf.MultiplyLfeDigitalGain(2.0f);
  lf.MultiplyLfeDigitalGain(1.5f);
  EXPECT_EQ(lf.LfeDigitalGain(), 3.0f);
  EXPECT_EQ(lf.LfeDigitalBlackLevel(), 0.0f);
  // Setting replaces the accumulated gain: the result is 0.25, not 3 x 0.25 = 0.75.
  lf.SetLfeDigitalGain(0.25f);
  EXPECT_EQ(lf.LfeDigitalGain(), 0.25f);
}

TEST(HexLightfieldTest, TheFourConstructorsTakeTheImageAsTheySay) {
  const std::shared_ptr<Metadata> metadata = WidePicture();
  auto shared = std::make_shared<Image<Color1<float>>>(SizeI(480, 320));
  (*shared)(5, 6) = 0.5f;
  // Passing the image by reference copies its pixels, while passing the shared pointer below keeps
  // the same image. The write that follows both constructions tells them apart: the copy stays at
  // 0.5 and the sharing one shows 0.75.
  const HexLightfield<Color1<float>> copied(metadata, *shared);
  const HexLightfield<Color1<float>> sharing(metadata, shared);
  (*shared)(5, 6) = 0.75f;
  EXPECT_EQ(copied.Img()(5, 6).v, 0.5f);
  EXPECT_EQ(sharing.Img()(5, 6).v, 0.75f);
  g_destroyed = 0;
  {
    // A raw pointer hands over ownership. Leaving the scope must destroy the image exactly once: a
    // count of 0 would mean a leak.
    const HexLightfield<Color1<float>> adopting(metadata, new CountedImage(SizeI(480, 320)));
    EXPECT_EQ(adopting.Img().Size(), SizeI(480, 320));
  }
  EXPECT_EQ(g_destroyed, 1);
  // A construction that fails frees the image it was handed.
  RawTest::Fields fields = RawTest::PictureFields(RawTest::Layout::Frame, RawTest::Picture());
  // Metadata accepts the unsupported tiling; the error comes later, when the lightfield is
  // constructed from it.
  RawTest::Set(fields, "frame.metadata.devices.mla.tiling", RawTest::JsonString("square"));
  const auto bad = std::make_shared<Metadata>(RawTest::ToJson(fields).c_str());
  g_destroyed = 0;
  // The 8 x 4 image does not match the sensor either, but the tiling error is the one expected.
  ExpectEngineError([&] { HexLightfield<Color1<float>>(bad, new CountedImage(SizeI(8, 4))); },
                    "Invalid file format (0081)");
  EXPECT_EQ(g_destroyed, 1);
  // Braces are needed here: with parentheses the statement would declare a variable named bad
  // instead of constructing a temporary from it.
  ExpectEngineError([&] { HexLightfield<Color4<float>>{bad}; }, "Invalid file format (0081)");
}

// The copy constructor shares, Clone copies; neither carries the error
// table; both keep the running values.
TEST(HexLightfieldTest, CopyVersusClone) {
  auto source = std::make_shared<HexLightfield<Color4<float>>>(WidePicture());
  source->Img()(3, 4) = Color4<float>(1, 2, 3, 4);
  source->MultiplyLfeDigitalGain(1.5f);
  source->SetLfeDigitalBlackLevel(0.125f);
  source->SetLfeWhiteBalanceGain(2.0f, 1.0f, 1.5f);
  source->SetDiskCenterDemodValues(Color4<float>(0.5f, 0.6f, 0.7f, 0.8f));
  // The table is set on the source alone, so the null checks in the loop prove that it was left
  // behind and not merely absent from the start.
  source->Geom().SetGeometryErrorState(std::make_shared<GeometryErrorTable>(SizeI(2, 2)));

  // One set of checks serves both ways of duplicating; the two flags hold the answers that differ
  // between them.
  struct Case {
    const char* what;
    std::unique_ptr<HexLightfield<Color4<float>>> made;
    bool sharesPixels;
    bool sharesMetadata;
  };
  Case cases[] = {
      {"copy", std::make_unique<HexLightfield<Color4<float>>>(*source), true, true},
      {"clone", std::unique_ptr<HexLightfield<Color4<float>>>(source->Clone()), false, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    HexLightfield<Color4<float>>& lf = *c.made;
    EXPECT_EQ(lf.Img()(3, 4), Color4<float>(1, 2, 3, 4));
    // Writes through the duplicate and looks at the source: the nines show up there only when the
    // pixels are shared.
    lf.Img()(3, 4) = Color4<float>(9, 9, 9, 9);
    EXPECT_EQ(source->Img()(3, 4) == Color4<float>(9, 9, 9, 9), c.sharesPixels);
    // Undoes the write that reached the source through the copy. The clone taken after the loop
    // expects (1, 2, 3, 4) again.
    source->Img()(3, 4) = Color4<float>(1, 2, 3, 4);
    EXPECT_EQ(&lf.GetMetadata() == &source->GetMetadata(), c.sharesMetadata);
    EXPECT_EQ(lf.GetMetadata().GetCameraModelName(), "M3Q");
    EXPECT_EQ(lf.Geom().GeometryErrorState(), nullptr);
    EXPECT_NE(source->Geom().GeometryErrorState(), nullptr);
    EXPECT_EQ(lf.LfeDigitalGain(), 1.5f);
    EXPECT_EQ(lf.LfeDigitalBlackLevel(), 0.125f);
    float r = 0, g = 0, b = 0;
    lf.LfeWhiteBalanceGain(r, g, b);
    EXPECT_EQ(Color4<float>(r, g, b, 0), Color4<float>(2.0f, 1.0f, 1.5f, 0));
    EXPECT_EQ(lf.GetDiskCenterDemodValues(), Color4<float>(0.5f, 0.6f, 0.7f, 0.8f));
    EXPECT_EQ(lf.Iso(), source->Iso());
    EXPECT_EQ(lf.Model().DiskPitch(), source->Model().DiskPitch());
    EXPECT_EQ(lf.Model().OriginDisk(), source->Model().OriginDisk());
    EXPECT_EQ(lf.Logic().MlaResolution(), source->Logic().MlaResolution());
  }
  // The clone lives on alone.
  std::unique_ptr<HexLightfield<Color4<float>>> clone(source->Clone());
  // Drops the source before the clone is read, so the clone must not lean on anything the source
  // object owned.
  source.reset();
  EXPECT_EQ(clone->Img()(3, 4), Color4<float>(1, 2, 3, 4));
}

TEST(LightfieldLambdaMapTest, CopiesSharePixelsAndClonesOwnThem) {
  Image<Color1<float>> lambda(5, 3), confidence(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Gives each lambda pixel its own value, so a mixed-up index shows: (1, 1) holds 11 and (4,
      // 2) holds 24. The confidence is x * y / 2, hence 4 at (4, 2) and 1.5 at (3, 1).
      lambda(x, y) = static_cast<float>(x + 10 * y);
      confidence(x, y) = static_cast<float>(x * y) * 0.5f;
    }
  }
  const LightfieldLambdaMap made(lambda, confidence, never);
  // Changes the input after construction; the map still reads 11, so the constructor took its own
  // pixels.
  lambda(1, 1) = -1.0f;
  EXPECT_EQ(made.LambdaMap()(1, 1).v, 11.0f);
  LightfieldLambdaMap shared = made;
  // Cloned before the writes below, so it must keep 24 and 4 while the shared copy passes 99 and
  // 98 on to the original.
  const std::unique_ptr<LightfieldLambdaMap> clone(made.Clone());
  shared.LambdaMap()(4, 2) = 99.0f;
  shared.ConfidenceMap()(4, 2) = 98.0f;
  EXPECT_EQ(made.LambdaMap()(4, 2).v, 99.0f);
  EXPECT_EQ(made.ConfidenceMap()(4, 2).v, 98.0f);
  EXPECT_EQ(clone->LambdaMap().Size(), SizeI(5, 3));
  EXPECT_EQ(clone->ConfidenceMap().Size(), SizeI(5, 3));
  EXPECT_EQ(clone->LambdaMap()(4, 2).v, 24.0f);
  EXPECT_EQ(clone->ConfidenceMap()(4, 2).v, 4.0f);
  EXPECT_EQ(clone->ConfidenceMap()(3, 1).v, 1.5f);
  EXPECT_EQ(LightfieldLambdaMap(SizeI(7, 2)).ConfidenceMap().Size(), SizeI(7, 2));

  // The flag is set before the construction starts, so the constructor has to poll its status
  // while copying and give up with an exception.
  bool cancelled = true;
  const ThreadStatusBoolPtr cancel(&cancelled);
  EXPECT_THROW(LightfieldLambdaMap(lambda, confidence, cancel), CancelException);
}

}  // namespace
}  // namespace LFE
