#pragma once

// The parts the application controller calls down into besides its own
// objects (the library, the thumbnail jobs, the player widget), each behind
// the small interface declared beside it. The program's composition
// (program.cpp) builds every one and hands them in; a test hands
// in fakes of the ones it watches. A part left out does nothing and answers
// none, false or 0. GUI thread.

#include <QtGlobal>
#include <functional>
#include <memory>

class ICameraParts;
class IExportParts;
class IPictureProcessing;
class IViewerParts;
class LFEManager;
class QObject;
class QThreadPool;

// The engine task manager, made once on the processing pool with the memory
// budget; it keeps the pool as long as it lives. Without one the controller
// has no engine.
using LfeManagerFactory = std::function<std::shared_ptr<LFEManager>(std::shared_ptr<QThreadPool> pool, qint64 budget)>;

struct ShellParts {
  std::shared_ptr<ICameraParts> cameras;
  std::shared_ptr<IExportParts> exports;
  std::shared_ptr<IPictureProcessing> processing;
  std::shared_ptr<IViewerParts> viewer;
  // Deletes the cookies of the embedded browser's profiles among the
  // descendants of the main view's root (only the program links the browser).
  std::function<void(QObject* root)> deleteWebCookies;
};
