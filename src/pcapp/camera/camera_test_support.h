#pragma once

// Helpers of the camera link's tests: a Camera whose transfer is the camera
// emulator's Execute, progress recording, literal command blocks, and log
// lines read back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvoservice/emulator/camera_emulator.h"
#include "pcapp/camera/camera.h"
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

}  // namespace CameraTest
