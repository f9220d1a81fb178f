// The processing tests run with an event loop for the queued completions
// and a log file of their own.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "util/log.h"
#include "util/util_test_support.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: the queued signals it hands from
// a pool thread to the event loop, under its own futex-based locks, look
// unordered to it. Likewise QImage's conversions and smooth scaling, which
// Qt spreads over threads of its own pool and joins with its own locks: the
// buffers they free look unordered with the thread that made them. So does a
// receiver's teardown of its connections, which reads a sender that a pool
// thread is about to delete, both under Qt's connection lock. Our own code
// stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "race:QObject::~QObject\n";
}
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir logs;
  SetLogPath(logs.Path() / "log");
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
