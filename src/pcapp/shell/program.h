#pragma once

// The program object: the whole composition of the program kelvo, in the
// order it starts. program.cpp says who is built with what and who talks to
// whom. The program kelvo is only RunKelvo; the acceptance test runs it in a
// child process of its own.

#include <functional>
#include <memory>

#include "pcapp/shell/shell_parts.h"

class AppController;
class ApplicationLinks;
class IViewerParts;
class PictureProcessing;
class QObject;
class ThumbnailJobManager;

class Program {
 public:
  // Builds the links, the application object on them with the program's
  // engine, and every part the application object calls down into.
  // `deleteWebCookies` forgets the embedded browser's cookies.
  Program(int& argc, char** argv, std::function<void(QObject* root)> deleteWebCookies = {});
  ~Program();

  AppController& App() { return *m_app; }

  // The single-instance rule, then the start-up phases and their event loop.
  // A session ends the process with its status once its end has run (without
  // freeing the scene); a second instance answers the status.
  int Run();

 private:
  // Declared first, so they outlive the application object: a part that
  // outlives it (a camera thread, an image controller) holds them too.
  const std::shared_ptr<ApplicationLinks> m_links;
  std::unique_ptr<AppController> m_app;
};

// The program's engine task manager: on the processing pool, calibrating
// with the package backed up from each picture's camera.
LfeManagerFactory ProgramLfeManagerFactory();
// Every part the controller calls down into, as the program has them (all
// but the browser's cookies, which only the program kelvo links), and what
// start-up builds once the library is chosen.
ShellParts MakeProgramParts(AppController& app);

// What start-up builds once the library is known (IStartUpParts), as the
// program has it: on the controller's engine manager and links, the
// controller the main view's "app" and the receiver of what the parts report;
// the jobs tell `viewer` of a processed picture, and `processing` is handed
// the library, the jobs and the view (each may be none).
class ProgramStartUp final : public IStartUpParts {
 public:
  ProgramStartUp(AppController& app, std::shared_ptr<IViewerParts> viewer,
                 std::shared_ptr<PictureProcessing> processing);
  ~ProgramStartUp() override;

  LibMgmtWindow* MakeLibrarySelection(LibMgmtView*& view) override;
  std::unique_ptr<Library> MakeLibrary(const QString& path) override;
  AppView* MakeMainView(QQmlNetworkAccessManagerFactory& network, QWidget*& player) override;
  std::shared_ptr<ThumbnailJobManager> MakeThumbnailJobs(AppView& view, Library& library) override;
  void SetContextProperties(AppView& view, Library& library, bool proMode) override;
  MainWindow* MakeMainWindow(AppView& view, bool proMode) override;
  void ConnectRoot(QObject* root, QObject* pictureView) override;

 private:
  // What the parts built here use of each other, kept by the jobs' host
  // past this object (program.cpp).
  struct Built;

  AppController& m_app;
  const std::shared_ptr<IViewerParts> m_viewer;
  const std::shared_ptr<PictureProcessing> m_processing;
  const std::shared_ptr<Built> m_built;
  QObject* m_textValidator = nullptr;
};

// The whole program: crash and allocation handlers, the program object, its
// run. What escapes ends the program through the crash handler.
int RunKelvo(int argc, char** argv, std::function<void(QObject* root)> deleteWebCookies = {});
