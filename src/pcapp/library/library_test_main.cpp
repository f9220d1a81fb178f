// The library tests run with a fresh per-user data and settings folder each,
// and a Qt application for the event loop and the message boxes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <filesystem>
#include <system_error>

#include "util/util_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  UtilTest::TempDir home;
  std::error_code error;
  setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
  fs::create_directory(home.Path() / "runtime", error);
  fs::permissions(home.Path() / "runtime", fs::perms::owner_all, error);
  setenv("XDG_RUNTIME_DIR", (home.Path() / "runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Local times and texts are checked as they look five hours behind UTC
  // (with daylight saving time), in the C locale.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  return RUN_ALL_TESTS();
}
