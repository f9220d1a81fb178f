// Demodulation and the geometry-table computation on geometries that a
// crafted picture can describe and frames a broken camera can send: every
// operation returns or raises a numbered engine error; nothing reads or
// writes outside an image or turns an out-of-range float into an index
// (the sanitizer build checks).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/compute_geometry_error_table.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/geometry_error_table.h"

namespace LFE {
namespace {

using test::kNaN;
// Side of the generated flat field and of all cases but the 16 x 16 one; a case copies its pixels
// from that field, so its side must not exceed this.
constexpr int kBadInputSize = 120;

// Runs the call; a LightfieldException must carry a numbered text.
void ResultOrNumberedError(const char* step, const std::function<void()>& call) {
  // Names the step in a failure report, which would otherwise point only at this shared helper.
  SCOPED_TRACE(step);
  try {
    // Only the engine's own exception type is accepted. Another one, such as std::bad_alloc,
    // leaves the helper and fails the test.
    call();
  } catch (const LightfieldException& e) {
    // The text has to end in four digits in parentheses, as in "(0001)"; a number elsewhere in it
    // does not count.
    EXPECT_TRUE(std::regex_search(e.what(), std::regex("\\(\\d{4}\\)$"))) << e.what();
  }
}

struct Case {
  const char* name;
  HexDiskArrayModel model;
  int side;          // of the sensor image
  bool darkFrame;    // every sample 0
};

TEST(DemodulationBadInputTest, CraftedGeometriesAndFramesGiveResultsOrNumberedErrors) {
  const RawTest::FlatField& f = RawTest::GeneratedFlatField(kBadInputSize, kBadInputSize, {"--phase", "gb"});
  // The geometry of a good picture supplies the valid values, so that most cases spoil only one
  // property and a failure points at it.
  const HexLightfieldGeometry real = HexLightfield<Color1<float>>(f.metadata, f.signal).Geom();
  const HexDiskArrayModel& m = real.Model();
  const SizeI size(kBadInputSize, kBadInputSize);
  const auto model = [&](SizeF pitch, Point2F origin, Vector2F x, Vector2F y, float rotation, SizeI image) {
    return HexDiskArrayModel(m.FNumberMicrolens(), pitch, origin, x, y, rotation, image);
  };
  // The numbers aim at index arithmetic. A pitch of 1000 leaves one disk centre on the 120 pixel
  // sensor, and 1/100 pixel gives about 12000 x 13857, or 166 million, of them. The origin at x =
  // 21 lies 5 beyond a width of 16, yet its left neighbour at 11 is inside. 1e30 does not fit an
  // int, and 1.03 radians are 59 degrees.
  const Case cases[] = {
      {"pitch larger than the sensor",
       model(SizeF(1000, 1000), Point2F(60, 60), Vector2F(1000, 0), Vector2F(500, 866), 0.0f, size), kBadInputSize, false},
      {"NaN rotation", model(m.DiskPitch(), m.OriginDisk(), m.XDiskStep(), m.YDiskStep(), kNaN, size), kBadInputSize, false},
      {"NaN pitch and steps",
       model(SizeF(kNaN, kNaN), m.OriginDisk(), Vector2F(kNaN, 0), Vector2F(kNaN, kNaN), 0.0f, size), kBadInputSize, false},
      {"a 16 x 16 sensor, a disk 5 pixels beyond it",
       model(SizeF(10, 10), Point2F(21, 8), Vector2F(10, 0), Vector2F(5, 8.66f), 0.0f, SizeI(16, 16)), 16, false},
      {"a pitch of 1/100 pixel",
       model(SizeF(0.01f, 0.01f), m.OriginDisk(), Vector2F(0.01f, 0), Vector2F(0.005f, 0.00866f), 0.0f, size), kBadInputSize,
       false},
      {"an origin far away",
       model(m.DiskPitch(), Point2F(1e30f, -1e30f), m.XDiskStep(), m.YDiskStep(), m.Rotation(), size), kBadInputSize, false},
      {"a disk array turned by 59 degrees",
       model(m.DiskPitch(), m.OriginDisk(), m.XDiskStep(), m.YDiskStep(), 1.03f, size), kBadInputSize, false},
      {"a modulation frame of zeros", m, kBadInputSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image<Color1<float>> signal(c.side, c.side);
    Image<Color1<unsigned short>> codes(c.side, c.side);
    Image<Color4<float>> rgba(c.side, c.side);
    for (int y = 0; y < c.side; ++y) {
      for (int x = 0; x < c.side; ++x) {
        // The 16 x 16 case takes the top left corner of the flat field. The three images carry the
        // same picture, so the pixel types can be compared under one geometry.
        const float v = c.darkFrame ? 0.0f : f.signal(x, y).v;
        signal(x, y) = Color1<float>(v);
        codes(x, y) = Color1<unsigned short>(c.darkFrame ? 0 : f.codes(x, y).v);
        rgba(x, y) = Color4<float>(v, v, v, 1.0f);
      }
    }
    HexLightfield<Color1<float>> floatLf(f.metadata, signal);
    HexLightfield<Color1<unsigned short>> codesLf(f.metadata, codes);
    HexLightfield<Color4<float>> rgbaLf(f.metadata, rgba);
    const HexLightfieldGeometry geometry(c.model);
    // The metadata stays that of the good picture; replacing the geometry after construction is
    // what brings the crafted model in.
    floatLf.Geom() = geometry;
    codesLf.Geom() = geometry;
    rgbaLf.Geom() = geometry;
    const RawInfo& info = f.metadata->GetRawInfo();
    ThreadStatusBoolPtr never(nullptr);
    const DemodulationAlgorithm4DDerived algorithm;

    std::unique_ptr<DemodulationState> fromFloat, fromCodes, fromRgba;
    ResultOrNumberedError("bounded gains", [&] { fromFloat.reset(algorithm.CreateDemodulateState(floatLf, nullptr, never)); });
    ResultOrNumberedError("16-bit gains", [&] { fromCodes.reset(algorithm.CreateDemodulateState(codesLf, nullptr, never)); });
    ResultOrNumberedError("four-channel gains",
                          [&] { fromRgba.reset(algorithm.CreateDemodulateState(rgbaLf, nullptr, never)); });
    // The later steps with a state of the real geometry, so that they run
    // even where the crafted one cannot make a state.
    HexLightfield<Color1<float>> reference(f.metadata, f.signal);
    // Not wrapped in the helper: the real geometry has to give a state, so an exception here is a
    // failure. In the 16 x 16 case this state, made from a 120 x 120 image, also meets light
    // fields of another size.
    std::unique_ptr<DemodulationState> usable(algorithm.CreateDemodulateState(reference, nullptr, never));
    ResultOrNumberedError("float demodulation",
                          [&] { algorithm.PerformInitialDemodulation(usable.get(), floatLf, info, nullptr, never); });
    ResultOrNumberedError("16-bit demodulation", [&] {
      // Prefers the state of the crafted geometry, so that gains which could be made are also
      // applied.
      algorithm.PerformInitialDemodulation(fromCodes ? fromCodes.get() : usable.get(), codesLf, info, nullptr, never);
    });
    ResultOrNumberedError("influence", [&] { algorithm.AssignInfluence(usable.get(), rgbaLf, true, nullptr, never); });
    ResultOrNumberedError("influence as weight",
                          [&] { algorithm.AssignInfluence(usable.get(), rgbaLf, false, nullptr, never); });
    ResultOrNumberedError("geometry table", [&] {
      const auto table = ComputeGeometryErrorTableHexBasis(true, true)(signal, geometry, info, never, 0.05f, 0.025f);
      // A fatal assertion returns from this lambda alone, so the remaining cases still run. An
      // engine error thrown by the computation skips these checks.
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->Size(), SizeI(20, 20));
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(std::isfinite((*table)(x, y).c[0])) << x << ", " << y;
      }
      if (c.darkFrame) {
        // A black frame holds no disk to measure, so the entry in the middle of the table must be
        // exactly zero and not merely finite.
        EXPECT_EQ((*table)(10, 10), Color2<float>(0.0f, 0.0f));
      }
    });
  }
}

}  // namespace
}  // namespace LFE
