#pragma once

// The program's entry: the parts of the application behind the controller's
// hooks, then the start-up phases and their event loop. The program kelvo is
// only this call; the acceptance test runs it in a child process of its own.

// Sets every hook of ShellHooks to the part of the application that serves it.
void InstallApplicationParts();

// The whole program: crash and allocation handlers, the application object,
// the single-instance rule, the start-up phases; answers the exit status.
int RunKelvo(int argc, char** argv);
