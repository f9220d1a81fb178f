// The processing tests run with an event loop for the queued completions
// and a log file of their own.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "util/log.h"
#include "util/util_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir logs;
  SetLogPath(logs.Path() / "log");
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
