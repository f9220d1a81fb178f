#pragma once

// The parts the application controller calls down into besides its own
// objects (the library, the thumbnail jobs, the player widget), each behind
// the small interface declared beside it, and what builds those objects of
// its own once the library is chosen (IStartUpParts). The program's
// composition (program.cpp) builds every one and hands them in; a test hands
// in fakes of the ones it watches. A part left out does nothing and answers
// none, false or 0. GUI thread.

#include <QtGlobal>
#include <functional>
#include <memory>

class AppView;
class FtuPictureOpener;
class ICameraParts;
class IExportParts;
class IPictureProcessing;
class IViewerParts;
class LFEManager;
class LibMgmtView;
class LibMgmtWindow;
class Library;
class MainWindow;
class QObject;
class QQmlNetworkAccessManagerFactory;
class QString;
class QThreadPool;
class QWidget;
class ThumbnailJobManager;

// The engine task manager, made once on the processing pool with the memory
// budget; it keeps the pool as long as it lives. Without one the controller
// has no engine.
using LfeManagerFactory = std::function<std::shared_ptr<LFEManager>(std::shared_ptr<QThreadPool> pool, qint64 budget)>;

// What start-up builds once the library is known, one call per step the
// controller takes in its order: the library selection (when it runs), then
// start-up part 2's library, main view with the player, thumbnail jobs,
// context properties and main window, and at each loaded root the hand-over
// of the items its QML made. The program's composition implements it
// (program.cpp), so that every part and what it is handed shows there; the
// controller owns what each call answers and takes the steps. GUI thread.
class IStartUpParts {
 public:
  virtual ~IStartUpParts() = default;

  // The library selection's view with its context properties, set in its
  // window (shown by the controller); `view` is the window's.
  virtual LibMgmtWindow* MakeLibrarySelection(LibMgmtView*& view) = 0;
  // The library at `path`, its readiness reported to the controller.
  virtual std::unique_ptr<Library> MakeLibrary(const QString& path) = 0;
  // The main view, its web requests made by `network` (which outlives it),
  // and, its child, the player widget (shown at size 0).
  virtual AppView* MakeMainView(QQmlNetworkAccessManagerFactory& network, QWidget*& player) = 0;
  // The thumbnail provider in the view's engine and the library's thumbnail
  // jobs, wired to each other and to the controller; the jobs start held.
  virtual std::shared_ptr<ThumbnailJobManager> MakeThumbnailJobs(AppView& view, Library& library) = 0;
  // What the main view's QML reads by name from its context.
  virtual void SetContextProperties(AppView& view, Library& library, bool proMode) = 0;
  // The main window with the view in it, before its scene is made.
  virtual MainWindow* MakeMainWindow(AppView& view, bool proMode) = 0;
  // Hands the items the loaded root's QML made what they call, and tells the
  // thumbnail jobs the root's picture view (`pictureView`, or none); nothing
  // else without a root.
  virtual void ConnectRoot(QObject* root, QObject* pictureView) = 0;
};

struct ShellParts {
  std::shared_ptr<IStartUpParts> startUp;
  std::shared_ptr<ICameraParts> cameras;
  std::shared_ptr<IExportParts> exports;
  std::shared_ptr<IPictureProcessing> processing;
  std::shared_ptr<IViewerParts> viewer;
  // Opens the welcome tutorial's picture for the player.
  std::shared_ptr<FtuPictureOpener> tutorialPicture;
  // Deletes the cookies of the embedded browser's profiles among the
  // descendants of the main view's root (only the program links the browser).
  std::function<void(QObject* root)> deleteWebCookies;
};
