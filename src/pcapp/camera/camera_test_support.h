#pragma once

// Helpers of the camera link's tests: a Camera whose transfer is the camera
// emulator's Execute, progress recording, literal command blocks, and log
// lines read back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/json_fwd.h"
#include "kelvoservice/emulator/camera_emulator.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_files.h"
#include "util/util_test_support.h"

namespace CameraTest {

// The shared command set straight on an emulated camera: a refused command
// or a failed hand-over raises the plain CameraError, as the service's
// transport does. IsOpen answers `open`.
class EmulatedCamera : public Camera {
 public:
  explicit EmulatedCamera(KelvoEmulator::CameraEmulator& emulator) : m_emulator(emulator) {}

  std::string GetVendorName() const override { return {}; }
  std::string GetProductName() const override { return {}; }
  bool Open() override { return open = true; }
  void Close() override { open = false; }
  void ListenForCameraLost(LostCallback, void*) override {}
  bool IsLost() const override { return false; }
  bool IsCameraLinkUp() const override { return true; }
  bool IsOpen() const override { return open; }
  void Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) override;
  bool IsCameraSupported() const override { return true; }

  bool open = true;

 private:
  KelvoEmulator::CameraEmulator& m_emulator;
};

// Collects the fractions a progress callback receives.
struct ProgressLog {
  std::vector<float> fractions;
  static void Record(void* user, float fraction) { static_cast<ProgressLog*>(user)->fractions.push_back(fraction); }
};

// A block record from a block written as hex pairs separated by spaces
// ("c4 00 01 00 00 01 00"), zeros after.
KelvoEmulator::BlockRecord Record(const std::string& hex, KelvoEmulator::Direction direction, std::uint32_t length);

// The text of a CameraError raised by `action`, or "" when none was.
std::string ErrorOf(const std::function<void()>& action);

// Sends the log to a fresh file from here on and reads back the lines of
// one module.
class LogCapture {
 public:
  LogCapture();
  std::vector<UtilTest::LogLine> Lines(const std::string& module) const;
  std::vector<std::string> Messages(const std::string& module) const;

 private:
  std::filesystem::path m_path;
};

// One camera file of a package part: its camera path and bytes.
struct PartFile {
  std::string name;
  std::string bytes;
};

// Writes a part file as a backup does: one chunk per file and the master
// {"files": [{"name", "dataRef"}...]}, then "nextFile" unless it is null.
void WritePartWithNext(const std::filesystem::path& path, const std::vector<PartFile>& files,
                       const json::Value& nextFile);
// The same with "nextFile" a name, or absent when empty.
void WritePart(const std::filesystem::path& path, const std::vector<PartFile>& files, const std::string& nextFile = {});

// The bytes of a package item, and of every item by name.
std::string ItemBytes(LFEIO::LfpBlob& item);
std::map<std::string, std::string> PackageBytes(const CameraPackage& package);

// Every regular file below a folder by its path relative to it ("T1/MOD.RAW").
std::map<std::string, std::string> TreeBytes(const std::filesystem::path& folder);

// Backs up a folder as drive C: of an emulated camera into package "C" in
// `folder`, as the camera thread backs up a camera's calibration.
void BackUpAsDriveC(const std::filesystem::path& tree, const std::filesystem::path& folder);

// A camera folder's part file names ("data.C.0", ...), sorted.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

}  // namespace CameraTest
