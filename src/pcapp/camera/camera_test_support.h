#pragma once

// Helpers of the camera link's tests: a Camera whose transfer is the camera
// emulator's Execute, progress recording, literal command blocks, and log
// lines read back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/json_fwd.h"
#include "kelvoservice/emulator/camera_emulator.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_files.h"
#include "util/util_test_support.h"

class WinCommCamera;

namespace CameraTest {

// A camera whose operations other than the command set do nothing: always
// open and linked, never lost. Transfer is left to the subclass.
class StubCamera : public Camera {
 public:
  std::string GetVendorName() const override { return {}; }
  std::string GetProductName() const override { return {}; }
  bool Open() override { return open = true; }
  void Close() override { open = false; }
  void ListenForCameraLost(LostCallback, void*) override {}
  bool IsLost() const override { return false; }
  bool IsCameraLinkUp() const override { return true; }
  bool IsOpen() const override { return open; }
  bool IsCameraSupported() const override { return true; }

  bool open = true;
};

// The shared command set straight on an emulated camera: a refused command
// or a failed hand-over raises the plain CameraError, as the service's
// transport does. IsOpen answers `open`.
class EmulatedCamera : public StubCamera {
 public:
  explicit EmulatedCamera(KelvoEmulator::CameraEmulator& emulator) : m_emulator(emulator) {}
  void Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) override;

 private:
  KelvoEmulator::CameraEmulator& m_emulator;
};

// A camera that answers only the reading of pictures' files, with the bytes
// given per file type (1 JPG, 2 RAW, 3 TXT, 4 "128"); a type without bytes
// raises CameraError("ReadFile() field does not exist."), and so does every
// other command.
class FixedFileCamera : public StubCamera {
 public:
  std::map<int, std::vector<std::uint8_t>> files;

  void Transfer(const CommandBlock&, Direction, std::uint32_t&, std::uint8_t*) override { throw CameraError(); }
  std::vector<std::uint8_t> ReadPictureFile(const PictureEntry& entry, int fileType, ProgressCallback progress,
                                            void* user) override;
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
// The same for any drive letter ("B", backed up before a full firmware burn).
void BackUpAsDrive(const std::filesystem::path& tree, const std::filesystem::path& folder, const std::string& package);

// A camera folder's part file names ("data.C.0", ...), sorted.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

// The cameras the attach listener handed over, in order: Callback is the
// listener's callback, with the object as its receiver.
class AttachedCameras {
 public:
  static void Callback(std::shared_ptr<WinCommCamera> camera, void* receiver);
  // The first camera not taken yet; null when none came within `limit`.
  std::shared_ptr<WinCommCamera> Next(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<WinCommCamera>> m_cameras;
};

}  // namespace CameraTest
