// The engine tasks of the processing client against the engine calls they
// make, on the synthetic camera's full-size picture (3280 x 3280, planes at
// lambda -5 and 1 before a full plane at 4; the generator takes about half a
// minute, once per run), measured in the same iterations (see peer.h):
//
// - a click's refocused image: LaunchRefocus of a blended 1080 x 1080 tile
//   from the launch to its Done slot, against RefocusBlended called alone
//   with the same arguments on one thread; goal 1.2;
// - a light-field load: LaunchLoadLightfield of the picture file to its
//   Done slot, against DecodeRaw plus StandardizeRaw called alone on the
//   same bytes with a pool of as many threads; goal 1.1.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <string>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/master_document.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/refocus_blended.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/refocus_tile.h"
#include "peer.h"
#include "task_bench_support.h"
#include "util/log.h"

namespace ProcessingTasksBench {

using namespace KelvoBench;

constexpr int kSide = 3280;
constexpr int kThreads = 4;
const LFE::SizeI kOutput(1080, 1080);

const Refocusable& FullSizeRefocusable() {
  static const Refocusable field = MakeRefocusable(TwoPlanesPicture(kSide));
  return field;
}

// Counts what reaches it.
class Receiver : public QObject {
  Q_OBJECT

 public:
  int done = 0;

  void WaitForDone(int count) {
    while (done < count) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 public slots:
  void SlotTile(QImage, SharedRefocusTilePtr) { ++done; }
  void SlotLightfield(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr) { ++done; }
  void SlotFailed() { std::abort(); }
};

std::shared_ptr<LFEManager> MakeManager() {
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(kThreads);
  return std::make_shared<LFEManager>(nullptr, pool, std::int64_t{2759196672});
}

void BM_LaunchBlendedRefocus_VsRefocusBlended(benchmark::State& state) {
  EnsureTaskApplication();
  const Refocusable& r = FullSizeRefocusable();
  const auto manager = MakeManager();
  const float lambda = 1.0f;
  Receiver receiver;
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::Image<LFE::Color4<float>> peerOutput(kOutput);
  Compare(
      state, 1.2,
      [&] {
        auto tile = std::make_shared<RefocusTile>();
        tile->priority = 200;
        tile->lambda = lambda;
        tile->outputSize = kOutput;
        tile->region = LFE::RectangleI(0, 0, kOutput.width, kOutput.height);
        tile->quality = 3;
        tile->lightfield = r.lightfield;
        tile->metadata = r.metadata;
        tile->depth = r.depth;
        const int before = receiver.done;
        manager->LaunchRefocus(tile, 2, "bench", &receiver, SLOT(SlotTile(QImage, SharedRefocusTilePtr)),
                               SLOT(SlotFailed()), 1);
        receiver.WaitForDone(before + 1);
      },
      [&] {
        const LFE::HexAperture hex(r.lightfield->Logic().NominalApertureFraction(), r.lightfield->Model().Rotation(),
                                   false);
        const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
        LFE::RefocusBlended(kOutput, aperture, lambda)(*r.lightfield, *r.depth->state, 0, 0, peerOutput,
                                                       *manager->GetNoiseProfileProvider(), never);
      });
}
BENCHMARK(BM_LaunchBlendedRefocus_VsRefocusBlended)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LaunchLoadLightfield_VsDecodeAndStandardize(benchmark::State& state) {
  EnsureTaskApplication();
  const LFE::RawTest::GeneratedPicture& picture = TwoPlanesPicture(kSide);
  const LFE::RawTest::TempFolder folder;
  auto library = std::make_unique<Library>(folder.Path());
  EventHandle story(new Event(library.get()));
  PictureHandle file(new Picture(story.get(), 1, "IMG_0001.lfp", false, 0));
  {
    std::filesystem::create_directories(file->GetLfpPath().parent_path());
    const std::string metadata = LFE::RawTest::ReadFile(picture.stem + ".json");
    auto image = std::make_shared<LFEIO::LfpBlob>(0);
    image->Write(picture.raw.data(), 1, static_cast<std::int64_t>(picture.raw.size()));
    LFEIO::Lfp lfp(file->GetLfpPath());
    LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
    lfp.Commit();
  }
  const auto manager = MakeManager();
  Receiver receiver;
  LFE::StdThreadPool pool(kThreads);
  LFE::ThreadStatusBoolPtr never(nullptr);
  Compare(
      state, 1.1,
      [&] {
        const int before = receiver.done;
        manager->LaunchLoadLightfield(
            file, &receiver, SLOT(SlotLightfield(SharedRgbHexLightfieldPtr, SharedMetadataPtr, SharedDemodStatusPtr)),
            SLOT(SlotFailed()), 1);
        receiver.WaitForDone(before + 1);
      },
      [&] {
        LFE::RawTest::PipelineFields f = LFE::RawTest::Decode(picture.raw, *picture.metadata, &pool);
        BasicCalibrationDataManager none;
        LFE::StandardizeLightfield(true, false).StandardizeRaw(*f.raw, *f.output, &none, &pool, never);
      });
  file.reset();
  story.reset();
  library.reset();
}
BENCHMARK(BM_LaunchLoadLightfield_VsDecodeAndStandardize)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace ProcessingTasksBench

#include "processing_tasks_bench.moc"
