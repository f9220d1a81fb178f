#include "kelvoservice/device.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvoservice/linux_devices.h"
#include "kelvoservice/service_test_support.h"
#include "platform/completion_port.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree with one sg device whose inquiry texts are given; nullptr
// leaves the file out.
void MakeDevice(const fs::path& root, const std::string& name, const char* vendor, const char* revision) {
  const fs::path folder = root / "class" / "scsi_generic" / name / "device";
  fs::create_directories(folder);
  if (vendor) ServiceTest::WriteFile(folder / "vendor", vendor);
  if (revision) ServiceTest::WriteFile(folder / "rev", revision);
  ServiceTest::WriteFile(folder / "model", "Light Field     \n");
}

TEST(CameraTestTest, VendorAndRevisionDecideAfterTrimmingWithCaseAsItStands) {
  struct Case {
    const char* vendor;
    const char* revision;
    bool camera;
  };
  const std::string longText(300, 'K');
  const Case cases[] = {
      {"Kelvo   \n", "M3Q \n", true},        // as sysfs pads them
      {"Kelvo   \n", " M3Q\n", true},        // leading space in the revision
      {"  Kelvo\n", "M3Q", true},            // leading spaces, no line end
      {"KELVO   \n", "M3Q \n", false},       // letter case differs
      {"Kelvo   \n", "m3q \n", false},
      {"Kelvo   \n", "\n", false},           // empty revision
      {"Kelvo   \n", "", false},
      {"Kelvo   \n", nullptr, false},        // no revision at all
      {nullptr, "M3Q \n", false},
      {"Kelvo\t\n", "M3Q \n", false},        // only spaces are trimmed
      {"Kelvo\n\n", "M3Q \n", false},
      {longText.c_str(), "M3Q \n", false},   // read only so far, never a match
      {"Kel\0vo", "M3Q", false},
  };
  ServiceTest::TempDir sysfs;
  Platform::CompletionPort port;
  KelvoService::LinuxDeviceBackend backend(port, sysfs.Path().string());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << index);
    const std::string name = "sg" + std::to_string(index++);
    MakeDevice(sysfs.Path(), name, c.vendor, c.revision);
    EXPECT_EQ(KelvoService::IsCameraDevice(backend, "/dev/" + name), c.camera);
  }
}

TEST(CameraTestTest, OnlySgNodeNamesAreLookedUp) {
  ServiceTest::TempDir sysfs;
  MakeDevice(sysfs.Path(), "sg1", "Kelvo   \n", "M3Q \n");
  fs::create_directories(sysfs.Path() / "class" / "scsi_generic" / "sda" / "device");
  Platform::CompletionPort port;
  KelvoService::LinuxDeviceBackend backend(port, sysfs.Path().string());
  EXPECT_TRUE(KelvoService::IsCameraDevice(backend, "/dev/sg1"));
  EXPECT_TRUE(KelvoService::IsCameraDevice(backend, "sg1"));
  for (const char* path : {"/dev/sda", "/dev/sg1/../sg1x", "/dev/../sg", "/dev/sg-1", "", "/dev/sg1 "}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(KelvoService::IsCameraDevice(backend, path));
  }
}

}  // namespace
