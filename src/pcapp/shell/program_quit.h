#pragma once

// The end of the program once its event loop has returned: the program's
// own (the application controller's) and the one the launch benchmark
// measures are this one function.

#include <functional>

class Library;

// What the end stops and closes, in this order.
struct QuitSteps {
  // Takes the windows off the screen; they and their scenes stay alive.
  std::function<void()> hideWindows;
  // Ends the work that runs besides the event loop and every part whose end
  // writes something that must last (cameras' imports, the web session's
  // settings, the thumbnail jobs, processing and exports), and waits for it.
  std::function<void()> stopBackgroundWork;
  // Closed once that work has stopped; may be null.
  Library* library = nullptr;
};

// Hides the windows, stops the background work and waits for the global
// thread pool (folder imports and exports), closes the library (its queued
// jobs run, the files of the pictures deleted in the session go, even those
// an item of a scene still holds), flushes standard output and error, and
// ends the process with `status` at once: the scenes, their items and the
// rest of the objects are not destroyed one by one, and no static destructor
// runs. The crash handler stays to the end. In builds with the address
// checker the function returns `status` after the same steps instead, so
// that the caller's full teardown runs and the leak check sees every object.
int QuitProgram(const QuitSteps& steps, int status);
