// The player's tests run offscreen, with a per-user data folder of their own
// (the usage counters land there) and a widget application.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "util/log.h"
#include "util/util_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetLogPath(home.Path() / "log" / "log");
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  return RUN_ALL_TESTS();
}
