#include "lfe/raw/demodulation_4d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/bitmap_database_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"

namespace LFE {
namespace {

constexpr int kFieldSize = 480;
using test::kNaN;

using Never = RawTest::NeverCancel;

const RawTest::FlatField& Flat(const std::string& phase) {
  return RawTest::GeneratedFlatField(kFieldSize, kFieldSize, {"--phase", phase});
}

template <class T>
std::unique_ptr<HexLightfield<T>> Lightfield(const RawTest::FlatField& f, const Image<T>& image) {
  return std::make_unique<HexLightfield<T>>(f.metadata, image);
}

// The white field as a demosaiced light field: (s, s, s, 1).
std::unique_ptr<HexLightfield<Color4<float>>> RgbaLightfield(const RawTest::FlatField& f) {
  Image<Color4<float>> image(f.signal.Width(), f.signal.Height());
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const float s = f.signal(x, y).v;
      image(x, y) = Color4<float>(s, s, s, 1.0f);
    }
  }
  return Lightfield(f, image);
}

std::unique_ptr<DemodulationState4DTable> OwnState(DemodulationState* state) {
  auto* own = dynamic_cast<DemodulationState4DTable*>(state);
  EXPECT_NE(own, nullptr);
  return std::unique_ptr<DemodulationState4DTable>(own);
}

// The flatness of a demodulated white field: the largest deviation from
// its channel's mean, relative to that mean, over the pixels whose offset
// from their disk centre is within `radius` pitches.
struct Flatness {
  double worst[3] = {0, 0, 0};
  double mean[3] = {0, 0, 0};
};

Flatness Measure(const HexLightfield<Color1<float>>& lf, const RawInfo& info, float radius) {
  std::vector<float> values[3];
  for (int y = 0; y < lf.Img().Height(); ++y) {
    for (int x = 0; x < lf.Img().Width(); ++x) {
      const SensorAlignedLightfieldPoint q = lf.Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
      if (std::hypot(q.u, q.v) > radius) continue;
      values[info.colorMosaic.ColorChannel(x, y)].push_back(lf.Img()(x, y).v);
    }
  }
  Flatness f;
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (float v : values[c]) sum += v;
    f.mean[c] = sum / static_cast<double>(values[c].size());
    for (float v : values[c]) f.worst[c] = std::max(f.worst[c], std::fabs(v / f.mean[c] - 1.0));
  }
  return f;
}

// The gains are learned on a grid of 1/40 pitch, smoothed over about one
// more cell: the steep rim of the disks keeps some of its curvature. Within
// 0.3 pitch of the centre (a vignetting of 0.19 to 1) every pixel comes
// within 10 % of its channel's mean, within 0.4 pitch (0.05 to 1) within
// 20 %, from deviations of more than 60 % within 0.3 pitch before.
TEST(DemodulationAlgorithm4DDerivedTest, WhiteFieldsComeOutFlatInEveryBayerPhase) {
  for (const char* phase : {"r", "gr", "gb", "b"}) {
    SCOPED_TRACE(phase);
    const RawTest::FlatField& f = Flat(phase);
    auto lf = Lightfield(f, f.signal);
    const RawInfo& info = f.metadata->GetRawInfo();
    const Flatness before = Measure(*lf, info, 0.3f);
    const DemodulationAlgorithm4DDerived algorithm;
    Never never;
    auto state = OwnState(algorithm.CreateDemodulateState(*lf, nullptr, *never));
    algorithm.PerformInitialDemodulation(state.get(), *lf, info, nullptr, *never);
    const Flatness inner = Measure(*lf, info, 0.3f);
    const Flatness outer = Measure(*lf, info, 0.4f);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(testing::Message() << "channel " << c << ", before " << before.worst[c]);
      EXPECT_GT(before.worst[c], 0.6);
      EXPECT_LT(inner.worst[c], 0.10);
      EXPECT_LT(outer.worst[c], 0.20);
    }
    // Each channel comes to the mean of its own white-balanced level.
    EXPECT_NEAR(outer.mean[0] / outer.mean[1], 1.0 / 1.9, 0.01);
    EXPECT_NEAR(outer.mean[2] / outer.mean[1], 1.0 / 1.55, 0.01);
  }
}

// Every gain of the bounded computation that is a number lies in
// 0.25 .. 50, and its combined gains always do; the unbounded combined
// gains lie in 1 .. 50.
TEST(DemodulationAlgorithm4DDerivedTest, GainsKeepTheirBounds) {
  const RawTest::FlatField& f = Flat("r");
  const DemodulationAlgorithm4DDerived algorithm;
  Never never;
  auto fromFloat = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  auto fromCodes = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.codes), nullptr, *never));
  auto fromRgba = OwnState(algorithm.CreateDemodulateState(*RgbaLightfield(f), nullptr, *never));
  ASSERT_EQ(fromFloat->CombinedGain().Size(), SizeI(676, 676));
  for (int y = 0; y < 676; ++y) {
    for (int x = 0; x < 676; ++x) {
      const float a = fromFloat->CombinedGain()(x, y).v;
      ASSERT_TRUE(a >= 0.25f && a <= 50.0f) << x << ", " << y << ": " << a;
      for (int c = 0; c < 3; ++c) {
        const float g = fromFloat->ChannelGain(c)(x, y).v;
        ASSERT_TRUE(std::isnan(g) || (g >= 0.25f && g <= 50.0f)) << x << ", " << y << ": " << g;
      }
      for (const DemodulationState4DTable* b : {fromCodes.get(), fromRgba.get()}) {
        const float p = b->CombinedGain()(x, y).v;
        ASSERT_TRUE(p >= 1.0f && p <= 50.0f) << x << ", " << y << ": " << p;
      }
    }
  }
}

// States from the top two rows of a white field: most cells of the tables
// saw no pixel. The bounded gains of such a cell in a block that saw some
// pixels are the block mean (the same value for every such cell); the
// unbounded ones are NaN, and so are both in blocks that saw nothing, so
// pixels far from the top demodulate to 0.
TEST(DemodulationAlgorithm4DDerivedTest, CellsWithoutSamplesFollowTheirVariant) {
  const RawTest::FlatField& f = Flat("r");
  Image<Color1<float>> topSignal(kFieldSize, 2);
  Image<Color1<unsigned short>> topCodes(kFieldSize, 2);
  for (int y = 0; y < 2; ++y) {
    std::memcpy(topSignal.Row(y), f.signal.Row(y), sizeof(float) * kFieldSize);
    std::memcpy(topCodes.Row(y), f.codes.Row(y), sizeof(unsigned short) * kFieldSize);
  }
  const DemodulationAlgorithm4DDerived algorithm;
  Never never;
  auto bounded = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, topSignal), nullptr, *never));
  auto unbounded = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, topCodes), nullptr, *never));
  int empty = 0;
  for (int c = 0; c < 3; ++c) {
    for (int bt = 0; bt < 13; ++bt) {
      for (int bs = 0; bs < 13; ++bs) {
        float shared = kNaN;
        bool blockSeen = false;
        for (int v = 0; v < 52; ++v) {
          for (int u = 0; u < 52; ++u) {
            const int x = u + 52 * bs;
            const int y = v + 52 * bt;
            const float a = bounded->ChannelGain(c)(x, y).v;
            const float b = unbounded->ChannelGain(c)(x, y).v;
            blockSeen |= std::isfinite(b);
            if (std::isfinite(b)) continue;
            EXPECT_TRUE(std::isnan(b));
            if (std::isnan(a)) continue;  // a block that saw nothing
            ++empty;
            EXPECT_GE(a, 0.25f);
            EXPECT_LE(a, 50.0f);
            if (std::isnan(shared)) shared = a;
            ASSERT_EQ(a, shared) << "channel " << c << ", cell " << x << ", " << y;
          }
        }
        if (!blockSeen) {
          // Nothing in the block: every bounded gain is NaN and the combined one 0.25.
          EXPECT_TRUE(std::isnan(bounded->ChannelGain(c)(52 * bs, 52 * bt).v));
          EXPECT_EQ(bounded->CombinedGain()(52 * bs, 52 * bt).v, 0.25f);
        }
      }
    }
  }
  EXPECT_GT(empty, 1000);

  // Rows near the top keep a signal; the bottom half touches only blocks
  // without samples and becomes 0, in both forms.
  auto floatLf = Lightfield(f, f.signal);
  auto codesLf = Lightfield(f, f.codes);
  const RawInfo& info = f.metadata->GetRawInfo();
  algorithm.PerformInitialDemodulation(bounded.get(), *floatLf, info, nullptr, *never);
  algorithm.PerformInitialDemodulation(unbounded.get(), *codesLf, info, nullptr, *never);
  double bottom = 0;
  int top = 0, bottomCodes = 0;
  for (int y = 0; y < kFieldSize; ++y) {
    for (int x = 0; x < kFieldSize; ++x) {
      if (y < 2) top += floatLf->Img()(x, y).v > 0.0f;
      if (y >= kFieldSize / 2) {
        bottom += std::fabs(floatLf->Img()(x, y).v);
        bottomCodes += codesLf->Img()(x, y).v;
      }
    }
  }
  EXPECT_GT(top, kFieldSize / 2);
  EXPECT_EQ(bottom, 0.0);
  EXPECT_EQ(bottomCodes, 0);
}

// 16-bit demodulation limits the product in float: a pixel whose gain is
// above 1 saturates at 65535 rather than wrapping.
TEST(DemodulationAlgorithm4DDerivedTest, SixteenBitProductsSaturate) {
  const RawTest::FlatField& f = Flat("gb");
  const DemodulationAlgorithm4DDerived algorithm;
  Never never;
  auto state = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.codes), nullptr, *never));
  const RawInfo& info = f.metadata->GetRawInfo();
  Image<Color1<unsigned short>> full(kFieldSize, kFieldSize), thousand(kFieldSize, kFieldSize);
  for (int y = 0; y < kFieldSize; ++y) {
    for (int x = 0; x < kFieldSize; ++x) {
      full(x, y) = Color1<unsigned short>(65535);
      thousand(x, y) = Color1<unsigned short>(1000);
    }
  }
  auto fullLf = Lightfield(f, full);
  auto thousandLf = Lightfield(f, thousand);
  algorithm.PerformInitialDemodulation(state.get(), *fullLf, info, nullptr, *never);
  algorithm.PerformInitialDemodulation(state.get(), *thousandLf, info, nullptr, *never);
  int saturated = 0, below = 0;
  for (int y = 0; y < kFieldSize; ++y) {
    for (int x = 0; x < kFieldSize; ++x) {
      const int a = fullLf->Img()(x, y).v;
      const int b = thousandLf->Img()(x, y).v;
      if (b > 1000) {
        ASSERT_EQ(a, 65535) << x << ", " << y;
        ++saturated;
      }
      if (a < 65535) {
        ASSERT_LE(b, 1000) << x << ", " << y;
        ++below;
      }
    }
  }
  EXPECT_GT(saturated, 1000);
  EXPECT_GT(below, 1000);
}

// The gain tables replaced by constants: each pixel is multiplied by its own
// colour channel's gain, in every Bayer phase (the mosaic recorded by the
// state's creation), and a NaN or negative gain gives 0.
TEST(DemodulationAlgorithm4DDerivedTest, EachPixelTakesTheGainOfItsColour) {
  struct Case {
    float gains[3];
    float want[3];
  };
  const Case cases[] = {{{2.0f, 3.0f, 5.0f}, {2.0f, 3.0f, 5.0f}}, {{kNaN, -1.0f, 0.5f}, {0.0f, 0.0f, 0.5f}}};
  for (const char* phase : {"r", "gr", "gb", "b"}) {
    const RawTest::FlatField& f = Flat(phase);
    const RawInfo& info = f.metadata->GetRawInfo();
    const DemodulationAlgorithm4DDerived algorithm;
    Never never;
    auto state = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << phase << ", gains " << c.gains[0] << " " << c.gains[1] << " " << c.gains[2]);
      for (int channel = 0; channel < 3; ++channel) {
        Image<Color1<float>>& table = state->ChannelGain(channel);
        for (int y = 0; y < table.Height(); ++y) {
          for (int x = 0; x < table.Width(); ++x) table(x, y) = Color1<float>(c.gains[channel]);
        }
      }
      Image<Color1<float>> ones(kFieldSize, kFieldSize);
      for (int y = 0; y < kFieldSize; ++y) {
        for (int x = 0; x < kFieldSize; ++x) ones(x, y) = Color1<float>(1.0f);
      }
      auto lf = Lightfield(f, ones);
      algorithm.PerformInitialDemodulation(state.get(), *lf, info, nullptr, *never);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          EXPECT_NEAR(lf->Img()(x + 200, y + 200).v, c.want[info.colorMosaic.ColorChannel(x + 200, y + 200)], 1e-5);
        }
      }
    }
  }
}

// Influence 1 / P^2 of the combined gain P: applied to the whole sample in
// mode true, written to its weight in mode false.
TEST(DemodulationAlgorithm4DDerivedTest, InfluenceFollowsTheCombinedGain) {
  const RawTest::FlatField& f = Flat("r");
  const DemodulationAlgorithm4DDerived algorithm;
  Never never;
  struct Range {
    const char* name;
    std::unique_ptr<DemodulationState4DTable> state;
    float lo, hi;
  };
  Range ranges[] = {
      {"bounded", OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never)),
       1.0f / 2500, 16.0f},
      {"unbounded", OwnState(algorithm.CreateDemodulateState(*RgbaLightfield(f), nullptr, *never)), 1.0f / 2500,
       1.0f}};
  for (Range& r : ranges) {
    SCOPED_TRACE(r.name);
    auto weights = RgbaLightfield(f);
    auto scaled = RgbaLightfield(f);
    algorithm.AssignInfluence(r.state.get(), *weights, false, nullptr, *never);
    algorithm.AssignInfluence(r.state.get(), *scaled, true, nullptr, *never);
    const auto original = RgbaLightfield(f);
    const Image<Color4<float>>& source = original->Img();
    float lo = 1e9f, hi = 0.0f;
    for (int y = 0; y < kFieldSize; ++y) {
      for (int x = 0; x < kFieldSize; ++x) {
        const Color4<float> w = weights->Img()(x, y);
        const Color4<float> s = scaled->Img()(x, y);
        const Color4<float> in = source(x, y);
        ASSERT_EQ(w.c[0], in.c[0]);
        ASSERT_EQ(w.c[2], in.c[2]);
        ASSERT_EQ(s.c[3], w.c[3]);  // mode true scales the weight 1 by q
        ASSERT_EQ(s.c[1], in.c[1] * w.c[3]);
        lo = std::min(lo, w.c[3]);
        hi = std::max(hi, w.c[3]);
      }
    }
    EXPECT_GE(lo, r.lo * 0.9999f);
    EXPECT_LE(hi, r.hi * 1.0001f);
    EXPECT_LT(lo, hi);
  }

  // Constant combined gains: q is 1 / P^2, and 0 for a gain of 0, below 0
  // or NaN, where mode true clears the whole sample.
  struct Case {
    float gain;
    bool mode;
    Color4<float> want;
  };
  const Color4<float> sample(0.5f, 0.25f, 2.0f, 1.0f);
  const Case cases[] = {{2.0f, true, Color4<float>(0.125f, 0.0625f, 0.5f, 0.25f)},
                        {2.0f, false, Color4<float>(0.5f, 0.25f, 2.0f, 0.25f)},
                        {0.5f, false, Color4<float>(0.5f, 0.25f, 2.0f, 4.0f)},
                        {0.0f, true, Color4<float>(0.0f, 0.0f, 0.0f, 0.0f)},
                        {0.0f, false, Color4<float>(0.5f, 0.25f, 2.0f, 0.0f)},
                        {-3.0f, true, Color4<float>(0.0f, 0.0f, 0.0f, 0.0f)},
                        {kNaN, true, Color4<float>(0.0f, 0.0f, 0.0f, 0.0f)},
                        {kNaN, false, Color4<float>(0.5f, 0.25f, 2.0f, 0.0f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << ", mode " << c.mode);
    Image<Color1<float>>& table = ranges[0].state->CombinedGain();
    for (int y = 0; y < table.Height(); ++y) {
      for (int x = 0; x < table.Width(); ++x) table(x, y) = Color1<float>(c.gain);
    }
    Image<Color4<float>> image(kFieldSize, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < kFieldSize; ++x) image(x, y) = sample;
    }
    auto lf = Lightfield(f, image);
    algorithm.AssignInfluence(ranges[0].state.get(), *lf, c.mode, nullptr, *never);
    for (int x = 0; x < kFieldSize; x += 37) {
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(lf->Img()(x, 1).c[ch], c.want.c[ch], 1e-5f) << x;
    }
  }
}

// The aperture form: the same grid (so the same influences under an
// aperture wider than every disk), and its weight enters both modes.
TEST(DemodulationAlgorithm4DDerivedTest, AnApertureWeighsTheInfluence) {
  const RawTest::FlatField& f = Flat("b");
  const DemodulationAlgorithm4DDerived plain;
  const DemodulationAlgorithm4DDerived withAperture{CircularAperture(10.0f)};
  Never never;
  auto a = OwnState(plain.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  auto b = OwnState(withAperture.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  // Its offsets come from the rules, within a rounding of the tabled 25.6.
  ASSERT_EQ(b->CombinedGain().Size(), SizeI(676, 676));
  for (int y = 0; y < 676; ++y) {
    for (int x = 0; x < 676; ++x) {
      ASSERT_NEAR(a->CombinedGain()(x, y).v, b->CombinedGain()(x, y).v, 1e-3f * a->CombinedGain()(x, y).v);
    }
  }
  for (bool mode : {true, false}) {
    auto x = RgbaLightfield(f);
    auto y = RgbaLightfield(f);
    plain.AssignInfluence(a.get(), *x, mode, nullptr, *never);
    withAperture.AssignInfluence(b.get(), *y, mode, nullptr, *never);
    for (int row = 0; row < kFieldSize; ++row) {
      for (int col = 0; col < kFieldSize; ++col) {
        for (int ch = 0; ch < 4; ++ch) {
          const float want = x->Img()(col, row).c[ch];
          ASSERT_NEAR(y->Img()(col, row).c[ch], want, 3e-3f * std::fabs(want)) << col << ", " << row;
        }
      }
    }
  }
  // A hexagonal aperture smaller than the disk: samples outside it lose all influence.
  const DemodulationAlgorithm4DDerived small{HexAperture(0.4f, 0.0f, false)};
  auto c = OwnState(small.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  auto lf = RgbaLightfield(f);
  small.AssignInfluence(c.get(), *lf, false, nullptr, *never);
  int outside = 0, inside = 0;
  for (int y = 0; y < kFieldSize; ++y) {
    for (int x = 0; x < kFieldSize; ++x) {
      const SensorAlignedLightfieldPoint q = lf->Geom().Map(Point2I(x, y), 0.0f).point.sensorAligned;
      const float w = lf->Img()(x, y).c[3];
      if (std::max(std::fabs(q.u), std::fabs(q.v)) > 0.25f) {
        outside += w == 0.0f;
      } else if (std::hypot(q.u, q.v) < 0.15f) {
        inside += w > 0.0f;
      }
    }
  }
  EXPECT_GT(outside, 1000);
  EXPECT_GT(inside, 1000);
}

TEST(DemodulationAlgorithm4DDerivedTest, DiskCentreValuesAreOnesAndForeignStatesAreRefused) {
  const RawTest::FlatField& f = Flat("r");
  const DemodulationAlgorithm4DDerived algorithm;
  Never never;
  std::unique_ptr<DemodulationState> state(algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  algorithm.ComputeDiskCenterDemodValues(state.get(), *f.metadata, nullptr, *never);
  EXPECT_EQ(algorithm.GetDiskCenterDemodValues(state.get()), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(algorithm.GetDiskCenterDemodValues(nullptr), Color4<float>(1.0f, 1.0f, 1.0f, 1.0f));

  class OtherState : public DemodulationState {
   public:
    void SetGeometryErrorState(HexLightfieldGeometry&, IThreadStatus&) const override {}
  } other;
  auto lf = Lightfield(f, f.signal);
  auto codes = Lightfield(f, f.codes);
  auto rgba = RgbaLightfield(f);
  const RawInfo& info = f.metadata->GetRawInfo();
  for (DemodulationState* bad : {static_cast<DemodulationState*>(&other), static_cast<DemodulationState*>(nullptr)}) {
    EXPECT_THROW(algorithm.PerformInitialDemodulation(bad, *lf, info, nullptr, *never), std::invalid_argument);
    EXPECT_THROW(algorithm.PerformInitialDemodulation(bad, *codes, info, nullptr, *never), std::invalid_argument);
    EXPECT_THROW(algorithm.AssignInfluence(bad, *rgba, true, nullptr, *never), std::invalid_argument);
  }
  // Nothing was changed by the refused calls.
  for (int y = 0; y < kFieldSize; ++y) ASSERT_EQ(std::memcmp(lf->Img().Row(y), f.signal.Row(y), 4 * kFieldSize), 0);

  // Deleting through the interface is safe.
  std::unique_ptr<DemodulationAlgorithm> owned = std::make_unique<DemodulationAlgorithm4DDerived>();
  owned.reset();
}

TEST(DemodulationAlgorithm4DDerivedTest, CreatingAStateStopsWhenCancelled) {
  const RawTest::FlatField& f = Flat("r");
  const DemodulationAlgorithm4DDerived algorithm;
  bool cancel = true;
  ThreadStatusBoolPtr cancelled(&cancel);
  EXPECT_THROW(delete algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, cancelled), CancelException);
  EXPECT_THROW(delete algorithm.CreateDemodulateState(*Lightfield(f, f.codes), nullptr, cancelled), CancelException);
  EXPECT_THROW(delete algorithm.CreateDemodulateState(*RgbaLightfield(f), nullptr, cancelled), CancelException);
  // The 16-bit demodulation polls the caller's status; the float one and
  // the influence do not.
  Never never;
  auto state = OwnState(algorithm.CreateDemodulateState(*Lightfield(f, f.signal), nullptr, *never));
  auto codes = Lightfield(f, f.codes);
  EXPECT_THROW(algorithm.PerformInitialDemodulation(state.get(), *codes, f.metadata->GetRawInfo(), nullptr, cancelled),
               CancelException);
}

}  // namespace
}  // namespace LFE
