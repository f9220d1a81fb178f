// A JPEG export of 20 library pictures with stored stacks through the real
// ExportController::ExportJpeg (one JpegExporter, a class-0 image controller
// per picture loading its stacks and depth map, the files written on the
// engine manager's pool), from the call to Success, against the same work
// done plainly on one thread: each picture's stored refocus stack read with
// the stack reader, the two images around the picture's lambda cross-faded
// with a QPainter, the result compressed by TurboJPEG at the image writer's
// default quality (75, 4:2:0) and written to a file. Goal 1.3; both timed in
// the same iterations (peer.h), medians. The stacks are the engine's own
// (stored_stack_pictures.h); every picture is turned 0, as the peer does not
// turn.
//
// The machine may be shared: compare the ratio, not the times.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lfe/lfp/refocus_stack.h"
#include "pcapp/library/picture.h"
#include "pcapp/processing/export_controller.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "peer.h"
#include "stored_stack_pictures.h"
#include "task_bench_support.h"
#include "turbojpeg_peer.h"

namespace ExportBench {

namespace fs = std::filesystem;

constexpr int kPictures = 20;
constexpr int kThreads = 4;
constexpr int kSide = 1080;
// What QImage's JPEG writer uses when no quality is given.
constexpr int kWriterQuality = 75;

// The stack's two images around `lambda`, the second drawn over the first
// at its share.
QImage PlainCrossFade(const LFEIO::QRefocusStack& stack, float lambda) {
  std::vector<std::pair<float, QImage>> sorted = stack.images;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t i = 0;
  while (i < sorted.size() && sorted[i].first < lambda) ++i;
  QImage canvas(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  if (i == 0 || i == sorted.size() || sorted[i].first == lambda) {
    painter.drawImage(QRect(0, 0, kSide, kSide), sorted[std::min(i, sorted.size() - 1)].second);
  } else {
    const float d = (lambda - sorted[i - 1].first) / (sorted[i].first - sorted[i - 1].first);
    painter.drawImage(QRect(0, 0, kSide, kSide), sorted[i - 1].second);
    painter.setOpacity(d);
    painter.drawImage(QRect(0, 0, kSide, kSide), sorted[i].second);
  }
  painter.end();
  return canvas;
}

void PeerExport(const KelvoBench::StoredStackPictures& s, const fs::path& folder, const TjHandle& tj) {
  for (std::size_t i = 0; i < s.pictures.size(); ++i) {
    const PictureHandle& p = s.pictures[i];
    const auto stack = LFEIO::QRefocusStack::Load(p->GetStackPath().wstring(), -1, nullptr);
    if (!stack || stack->images.empty()) std::abort();
    const QImage image = PlainCrossFade(*stack, p->GetLambda());
    TjStream jpeg;
    TurboCompress(tj, image.constBits(), kSide, int(image.bytesPerLine()), kSide, TJPF_BGRX, kWriterQuality, jpeg);
    std::ofstream(folder / ("Peer_" + std::to_string(i) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data), std::streamsize(jpeg.size));
  }
}

void BM_JpegExport20_VsStackLoadCrossFadeTurboJpeg(benchmark::State& state) {
  KelvoBench::EnsureTaskApplication();
  KelvoBench::StoredStackPictures& s = KelvoBench::PicturesWithStoredStacks(kPictures);
  KelvoBench::BenchApplication application;
  application.manager = KelvoBench::MakeBenchManager(kThreads);
  ExportController exports(nullptr, nullptr, application.manager, application.Borrowed());
  const fs::path ours = s.folder.Path() / "export";
  const fs::path peer = s.folder.Path() / "peer";
  fs::create_directories(ours);
  fs::create_directories(peer);
  const TjHandle tj(tjInitCompress());
  int failures = 0;
  KelvoBench::Compare(
      state, 1.3,
      [&] {
        bool ended = false;
        exports.ExportJpeg(s.pictures, ours, "Pic_", nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* exporter = exports.findChild<JpegExporter*>();
        if (!exporter) std::abort();
        QObject::connect(exporter, &JpegExporter::Success, [&ended] { ended = true; });
        QObject::connect(exporter, &JpegExporter::Error, [&] {
          ++failures;
          ended = true;
        });
        KelvoBench::WaitForEventsUntil([&] { return ended; });
        // The exporter deletes itself later: gone before the next export.
        KelvoBench::WaitForEventsUntil([&] { return exports.findChild<JpegExporter*>() == nullptr; });
      },
      [&] { PeerExport(s, peer, tj); });
  if (failures != 0) state.SkipWithError("an export failed");
  state.counters["stack_images"] = double(s.stackImages);
  KelvoBench::WaitForEventsUntil([&] { return application.manager->State().tasks == 0; });
}
BENCHMARK(BM_JpegExport20_VsStackLoadCrossFadeTurboJpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace ExportBench
