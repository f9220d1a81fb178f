#include "pcapp/shell/program_quit.h"

#include <QThreadPool>
#include <cstdio>

#include "pcapp/library/library.h"

int QuitProgram(const QuitSteps& steps, int status) {
  if (steps.hideWindows) steps.hideWindows();
  // An import that went on would hold the end for as long as its folder
  // takes; it stops after the picture it is writing.
  if (steps.library) steps.library->StopImports();
  if (steps.stopBackgroundWork) steps.stopBackgroundWork();
  // Folder imports write into the library until they end.
  QThreadPool::globalInstance()->waitForDone();
  if (steps.library) steps.library->Close();
  if (steps.releaseLocks) steps.releaseLocks();
  // The log writes each line as it comes and every settings store writes
  // when it goes; what stdio still buffers goes now.
  std::fflush(nullptr);
  if (steps.teardown) steps.teardown();
  std::fflush(nullptr);
  return status;
}
