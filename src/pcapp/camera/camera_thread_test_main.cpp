// The camera thread's tests run with a fresh per-user data and settings
// folder each (the settings an INI file in it), and with the application
// object of the program, so that the camera's firmware is checked against
// the compiled table of supported versions.

#include <gtest/gtest.h>

#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/application_parts.h"
#include "util/util_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  UtilTest::UseTestUserFolders(home.Path());
  AppController application(argc, argv);
  CameraThreadTest::ApplicationVersions() = application.Links();
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  application.LoadSupportedVersions();
  return RUN_ALL_TESTS();
}
