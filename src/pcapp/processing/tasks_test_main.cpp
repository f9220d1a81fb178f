// The task tests: real tasks through a real manager, with an event loop for
// their queued results, a log file and a per-user data folder of their own.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "pcapp/processing/lfe_types.h"
#include "util/log.h"
#include "util/util_test_support.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: the queued signals it hands from
// a pool thread to the event loop, under its own futex-based locks, look
// unordered to it. That includes the copies of the results a task sends
// (made on the pool thread by the argument type's copy function, read and
// destroyed on the GUI thread), which Qt's event queue orders. Likewise the
// pixels of a QImage shared between threads: its count is Qt's own atomic,
// so whichever thread drops the last reference seems to free them unordered
// with the thread that made them. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "race:QtPrivate::QMetaTypeForType\n";
}
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir folder;
  SetLogPath(folder.Path() / "log");
  // The camera folders, where the calibration data of a picture's camera is
  // looked for.
  setenv("XDG_DATA_HOME", (folder.Path() / "data").c_str(), 1);
  QCoreApplication application(argc, argv);
  RegisterLfeMetaTypes();
  return RUN_ALL_TESTS();
}
