// Projection and refocus over a full-size (3280 x 3280) four-channel light
// field of the engine's standard camera model, filled with a pattern (the
// speed does not depend on the content).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/refocus/project_lightfield.h"
#include "lfe/refocus/project_multi_aperture.h"
#include "peer.h"

namespace {

constexpr int kSide = 3280;

const LFE::ThreadStatusBoolPtr kNeverCancel(nullptr);

// One light field for every benchmark of the file (172 MB).
const LFE::HexLightfield<LFE::Color4<float>>& FullSizeLightfield() {
  static const auto* lf = [] {
    LFE::RawTest::Picture picture;
    picture.width = kSide;
    picture.height = kSide;
    LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture);
    LFE::RawTest::Set(fields, "frame.metadata.devices.mla.rotation", "0.0012");
    auto metadata = std::make_shared<LFE::Metadata>(LFE::RawTest::ToJson(fields).c_str());
    auto* field = new LFE::HexLightfield<LFE::Color4<float>>(metadata);
    LFE::Image<LFE::Color4<float>>& image = field->Img();
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        image(x, y) = LFE::Color4<float>(static_cast<float>((x * 7 + y * 3) % 11) / 10.0f,
                                         static_cast<float>((x * 5 + y * 11) % 13) / 12.0f,
                                         static_cast<float>((x + y * 2) % 7) / 6.0f, 1.0f);
      }
    }
    return field;
  }();
  return *lf;
}

std::size_t LightfieldBytes(const LFE::HexLightfield<LFE::Color4<float>>& lf) {
  return static_cast<std::size_t>(lf.Img().Stride()) * lf.Img().Height() * sizeof(LFE::Color4<float>);
}

// The whole light field into a 1080 x 1080 output on one thread, against one
// thread's copy of the light field's bytes. Goal: within 4x.
void BM_ProjectLightfieldVsMemcpy(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const std::size_t bytes = LightfieldBytes(lf);
  std::vector<unsigned char> copy(bytes);
  const LFE::ProjectLightfield projection(LFE::SizeI(1080, 1080), LFE::CircularAperture(1.0f), 2.5f,
                                          LFE::SubsamplingNone, 0, 0, 0, 0, nullptr);
  LFE::Image<LFE::Color4<float>> out(1080, 1080);
  TimeAgainstPeer(
      state, 4.0, static_cast<double>(bytes), [] {}, [&] { projection(lf, 0, 0, out, kNeverCancel); },
      [&] { std::memcpy(copy.data(), lf.Img().Row(0), bytes); });
}
BENCHMARK(BM_ProjectLightfieldVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Nine sub-aperture views at the analysis size (the light field's disk grid,
// about 328 x 328) in one pass, against one single-aperture projection of
// the same light field at that size. Goal: within 1.5x.
void BM_ProjectNineViewsVsOne(benchmark::State& state) {
  const auto& lf = FullSizeLightfield();
  const LFE::SizeI size = lf.Logic().MlaResolution();
  const LFE::CircularAperture main(1.0f);
  std::vector<std::shared_ptr<LFE::IAperture>> views;
  std::vector<LFE::Vector2F> shifts;
  for (int k = 0; k < 9; ++k) {
    views.push_back(std::make_shared<LFE::ShiftedAperture>(LFE::CircularAperture(0.3f), 0.3f * (k % 3 - 1),
                                                           0.3f * (k / 3 - 1), main));
    shifts.emplace_back(0.5f * (k % 3 - 1), 0.5f * (k / 3 - 1));
  }
  const LFE::ProjectMultiAperture multi(size, main, views, 0.0f, LFE::SubsamplingNone, shifts);
  const LFE::ProjectLightfield single(size, main, 0.0f, LFE::SubsamplingNone, 0, 0, 0, 0, nullptr);
  LFE::ImageSet<LFE::Color4<float>> set(size, 9);
  LFE::Image<LFE::Color4<float>> out(size);
  TimeAgainstPeer(
      state, 1.5, [&] { multi(lf, 0, 0, set, kNeverCancel); }, [&] { single(lf, 0, 0, out, kNeverCancel); });
}
BENCHMARK(BM_ProjectNineViewsVsOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
