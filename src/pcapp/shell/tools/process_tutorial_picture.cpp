// Processes the tutorial picture at build time as the program would on its
// first start: the engine manager and a background image controller compute
// the refocus stack, the depth map and the perspective views from the raw
// frame and store them beside the picture ("-stk.lfp", "-stk-lq.lfp",
// "-dm.lfp"), so that the tutorial opens sharp from its first frame and the
// program writes nothing beside itself.
//
//     process_tutorial_picture PICTURE_LFP LOG
//
// The engine's log goes to LOG (".txt" in place of its extension), never into
// the builder's own folders; only warnings and errors are printed as well.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "pcapp/library/picture.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/shell/app_sizing.h"
#include "util/log.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PICTURE_LFP LOG\n", argv[0]);
    return 2;
  }
  SetLogPath(fs::absolute(argv[2]));
  SetLogLevel(kLogWarn);
  QCoreApplication application(argc, argv);
  const fs::path file = fs::absolute(argv[1]);
  PictureHandle picture(new Picture(file));
  // Stacks of an earlier run would be read instead of made.
  for (const fs::path& stored :
       {picture->GetStackPath(), picture->GetLowQualityStackPath(), picture->GetDepthMapPath()}) {
    std::error_code ignored;
    fs::remove(stored, ignored);
  }
  picture->SetParallaxEnabled(true);

  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(QThread::idealThreadCount());
  auto manager = std::make_shared<LFEManager>(nullptr, pool, kEngineMemoryBudget);
  auto controller = std::make_unique<ImageController>(manager, picture, 0);
  bool stored = false;
  bool failed = false;
  ImageController& c = *controller;
  QObject::connect(&c, &ImageControllerSignals::StackCacheCompleted, [&](const QString&, bool parallaxAvailable) {
    // The refocus stack may be stored before the perspective views exist.
    if (parallaxAvailable)
      stored = true;
    else
      c.RequestParallax();
  });
  for (const auto failure : {&ImageControllerSignals::Error, &ImageControllerSignals::StackError}) {
    QObject::connect(&c, failure, [&] { failed = true; });
  }
  QElapsedTimer clock;
  clock.start();
  c.Reprocess();
  c.RequestParallax();
  // Done once the stacks are stored and every task (the depth map's save
  // among them) has finished.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (failed || (stored && manager->State().tasks == 0)) application.quit();
  });
  poll.start(20);
  application.exec();
  controller.reset();
  pool->waitForDone();

  bool complete = !failed;
  for (const fs::path& made :
       {picture->GetStackPath(), picture->GetLowQualityStackPath(), picture->GetDepthMapPath()}) {
    std::error_code error;
    if (fs::file_size(made, error) == 0 || error) {
      std::fprintf(stderr, "%s: %s was not made\n", argv[0], made.c_str());
      complete = false;
    }
  }
  if (!complete) return 1;
  std::printf("Processed %s in %.1f s\n", file.filename().c_str(), static_cast<double>(clock.elapsed()) / 1000.0);
  return 0;
}
