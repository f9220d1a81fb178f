#include "pcapp/shell/program_quit.h"

#include <unistd.h>

#include <QThreadPool>
#include <cstdio>

#include "pcapp/library/library.h"

namespace {

// The address checker's leak check runs at the process's normal end and
// reports whatever is still reachable as leaked only when the owners have had
// their chance to free it: those builds keep the full teardown.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFullTeardown = true;
#elif defined(__has_feature)
constexpr bool kFullTeardown = __has_feature(address_sanitizer);
#else
constexpr bool kFullTeardown = false;
#endif

}  // namespace

int QuitProgram(const QuitSteps& steps, int status) {
  if (steps.hideWindows) steps.hideWindows();
  if (steps.stopBackgroundWork) steps.stopBackgroundWork();
  // Folder imports write into the library until they end.
  QThreadPool::globalInstance()->waitForDone();
  if (steps.library) steps.library->Close();
  // The log writes each line as it comes and every settings store writes
  // when it goes; what stdio still buffers goes now.
  std::fflush(nullptr);
  if (kFullTeardown) return status;
  // Destroying a scene of many thousand items item by item takes most of a
  // second and writes nothing that lasts.
  ::_exit(status);
}
