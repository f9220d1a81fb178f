#pragma once

// Turns a crash of the application or of the service into a dump file and hands
// it to the crash reporter program "faultsender" in the program's own folder.
//
// Crashes caught: the signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP, and std::terminate (uncaught exceptions, pure virtual calls), which
// ends in SIGABRT. The dump (layout in util/crash_dump.h) is named
// <guid>.dmp, with the GUID as 8-4-4-4-12 lowercase hexadecimal digits, and goes
// to "<per-user data folder>/Crash Reports" for the application or to the
// temporary folder ($TMPDIR, else /tmp) for the service. The reporter is
// started detached with one argument,
//   %<flag>%<dump folder>/<guid>.dmp%<product>%<version>%
// where flag and product are 1 and Kelvo for the application, 0 and
// KelvoService for the service, and the version is "2.0.1 (130118.4280)". The
// reporter's standard streams are /dev/null and it inherits no other
// descriptor. The crash is then passed on, so the process still ends by its
// signal.
//
// The first crashing thread handles the crash; any other thread that meets one
// of these signals meanwhile (a second crash, an abort, a storm of signals sent
// from outside) waits, so a crash gives one dump, one reporter start and death
// by the first signal. Once the crash is handled every one of the six signals
// takes the default action (or, when the crash could not be handed to the
// reporter, the action in place before the handler), so none re-enters it.
//
// The signal handlers run on an alternate signal stack: the installing thread
// gets one here, and every other thread needs one of its own for a stack
// overflow to give a dump (Ground::EnsureAlternateSignalStack, which the
// thread pools call in each worker). Everything the handlers need is prepared
// at install time: at crash time they allocate nothing and take no lock, and
// they report their own failures ("No path to faultsender", "CreateProcess
// failed") as a log line on standard error and in the log file.

#include <QString>

// Installs the crash handler. Call once at start-up, before any thread starts;
// a second call replaces the settings. Failures are logged (module "crash"),
// never thrown; after a failure before the handler is in place, crashes take
// the system's default path.
void InstallCrashHandler();

// Whether this process is the service: the service's entry sets it before it
// installs the crash handler, which then uses the service's settings.
void SetRunningAsService(bool running);
bool IsRunningAsService();

// The folder of crash reports for log bundles and log uploads: a null QString,
// so that they collect none.
QString GetCrashReportsDirectory();
