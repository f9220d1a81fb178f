#pragma once

// The end of the program once its event loop has returned: the program's
// own (the application controller's) and the one the launch benchmark
// measures are this one function.

#include <functional>

class Library;

// What the end stops and closes, in this order.
struct QuitSteps {
  // Ends the work that runs besides the event loop and every part whose end
  // writes something that must last (cameras' imports, the web session's
  // settings, the thumbnail jobs, processing and exports), and waits for it.
  std::function<void()> stopBackgroundWork;
  // Closed once that work has stopped; may be null.
  Library* library = nullptr;
};

// Stops the background work and waits for the global thread pool (folder
// imports and exports), closes the library (its queued jobs run, the files of
// the pictures deleted in the session go, even those something still holds),
// flushes standard output and error, and returns `status`; the caller's
// teardown follows.
int QuitProgram(const QuitSteps& steps, int status);
