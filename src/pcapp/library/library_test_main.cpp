// The library tests run with a fresh per-user data and settings folder each,
// and a Qt application for the event loop and the message boxes.

#include <gtest/gtest.h>

#include <QApplication>

#include "util/util_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  UtilTest::UseTestUserFolders(home.Path());
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  return RUN_ALL_TESTS();
}
