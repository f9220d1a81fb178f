#pragma once

// What the benchmarks of the processing client's tasks share: the
// application their queued results need, and a generated picture's light
// field and depth as the tasks would have made them.

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <memory>

#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "util/log.h"

namespace KelvoBench {

// Runs the event loop until `done`, sleeping between events as the GUI
// thread does: every change of `done` comes with an event. A loop that only
// polls would keep a core busy and take it from the pool it measures.
template <class Done>
void WaitForEventsUntil(Done&& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A QCoreApplication with the engine's result types registered, made once.
inline void EnsureTaskApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kelvo_bench";
  static char* argv[] = {name, nullptr};
  SetLogLevel(kLogError);
  new QCoreApplication(argc, argv);
  RegisterLfeMetaTypes();
}

struct Refocusable {
  SharedMetadataPtr metadata;
  SharedRgbHexLightfieldPtr lightfield;
  SharedDepthStatePtr depth;
};

// Decoded and standardized without calibration data, its depth computed.
inline Refocusable MakeRefocusable(const LFE::RawTest::GeneratedPicture& picture) {
  LFE::StdThreadPool pool(8);
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::RawTest::PipelineFields f = LFE::RawTest::Decode(picture.raw, *picture.metadata, &pool);
  BasicCalibrationDataManager none;
  LFE::StandardizeLightfield(true, false).StandardizeRaw(*f.raw, *f.output, &none, &pool, never);
  Refocusable r;
  r.metadata = f.metadata;
  r.lightfield = SharedRgbHexLightfieldPtr(f.output.release());
  const LFE::HexDiskArrayModel model(r.metadata->GetCameraModel(), r.metadata->GetMainLensFocalLength());
  const LFE::DepthMapAlgorithm algorithm(model, r.lightfield->Logic(), r.metadata->GetRawInfo());
  SharedDepthMapStatePtr state(algorithm.ComputeDepthMapState(*r.lightfield, NoiseProfileProvider(), &pool, never));
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> copy(LFE::DepthMapAlgorithm::GetDepthMap(*state).Clone());
  r.depth = std::make_shared<DepthState>(state, copy, QImage());
  return r;
}

// The generator's picture of two planes (lambda -5 and 1) before a far one
// (4), at the given size.
inline const LFE::RawTest::GeneratedPicture& TwoPlanesPicture(int side) {
  return LFE::RawTest::Generated(side, side,
                                 {"--no-truth", "--plane=-5:rect:0.04,0.12,0.46,0.92",
                                  "--plane=1:rect:0.54,0.12,0.96,0.92", "--plane=4:full"});
}

}  // namespace KelvoBench
