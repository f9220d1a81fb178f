#pragma once

// The end of the program: the program's own (the application controller's,
// as the application is about to quit) and the one the launch benchmark
// measures are this one function. In its order:
//   1. the windows go off the screen, and other starts are no longer
//      answered (they wait for the locks instead);
//   2. the background work stops: the folder imports end after the picture
//      each is writing, the engine's tasks are cancelled, and what still
//      writes into the library is awaited;
//   3. the library closes: its queued jobs run, the files of the pictures
//      deleted in the session go, and its folder's lock is given up;
//   4. the single-instance lock is given up: a new start runs from here on,
//      and finds a library that nothing writes to any more;
//   5. what stdio holds is flushed;
//   6. the teardown: the windows and their scenes are deleted. It frees
//      memory and writes nothing that must last, so a process killed during
//      it leaves a whole library behind.

#include <functional>

class Library;

// What the end stops and closes; any step may be empty.
struct QuitSteps {
  // Hides the windows and stops answering other starts.
  std::function<void()> hideWindows;
  // Ends the work that runs besides the event loop and every part whose end
  // writes something that must last (cameras' imports, the thumbnail jobs,
  // processing and exports), and waits for it.
  std::function<void()> stopBackgroundWork;
  // Closed once that work has stopped; may be null. Its folder imports are
  // stopped before the work is awaited.
  Library* library = nullptr;
  // Gives up the single-instance lock.
  std::function<void()> releaseLocks;
  // Deletes the windows and their scenes.
  std::function<void()> teardown;
};

// Runs the steps above and returns `status`.
int QuitProgram(const QuitSteps& steps, int status);
