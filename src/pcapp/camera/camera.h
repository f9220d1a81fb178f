#pragma once

// One attached camera as the application sees it. The camera is driven by
// vendor command blocks of 16 bytes (opcode in byte 0, sub-code or object in
// byte 2, little-endian fields after), each with an optional data phase of at
// most 65536 bytes in one direction. Camera carries the whole command set
// once, over the one pure operation Transfer; a transport (WinCommCamera in
// wincommcamera.h, over the camera service's socket) supplies Transfer and
// the other pure operations. The picture index is in picture_index.h.
//
// Every operation blocks its caller until the camera has answered and raises
// CameraError on failure. A Camera has no lock: one thread at a time uses it.
// Multi-step operations stop at the first failing step and send no close.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pcapp/camera/camera_error.h"
#include "pcapp/camera/picture_index.h"

// Progress of a long transfer: the caller's value and the fraction done,
// 0 to 1, at most once per 262144 bytes.
using ProgressCallback = void (*)(void* user, float fraction);
// Called when the camera goes away, with the value given with it.
using LostCallback = void (*)(void* user);

// Listing attributes.
constexpr std::uint32_t kCameraAttributeVolumeLabel = 0x08;
constexpr std::uint32_t kCameraAttributeDirectory = 0x10;

struct DirectoryEntry {
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t attributes = 0;
  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// A file found by Camera::ListFilesRecursive.
struct CameraFile {
  std::string path;  // the camera's path, with backslashes
  std::uint32_t size = 0;
  friend bool operator==(const CameraFile&, const CameraFile&) = default;
};

// The camera's clock, in UTC.
struct CameraClock {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
  friend bool operator==(const CameraClock&, const CameraClock&) = default;
};

class Camera {
 public:
  using CommandBlock = std::array<std::uint8_t, 16>;
  enum class Direction : int { None = 0, ToCamera = 1, FromCamera = 2 };
  // The largest data phase of one command.
  static constexpr std::uint32_t kChunkSize = 65536;

  virtual ~Camera();
  virtual std::string GetVendorName() const = 0;
  virtual std::string GetProductName() const = 0;
  // Connects the transport; true when connected.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Registers the callback run once when the camera goes away.
  virtual void ListenForCameraLost(LostCallback callback, void* user) = 0;
  // True when the camera answers the ready query with a value other than 0.
  virtual bool IsReady();
  virtual bool IsLost() const = 0;
  // True when done; false when the transport is not open or the camera
  // refused (the two operations that answer a CameraError with false).
  virtual bool RemoveDirectory(const std::string& path);
  virtual bool RemoveFile(const std::string& path);
  // The picture index's entries in index order; empty, with nothing sent,
  // when the transport is not open.
  virtual std::vector<PictureEntry> GetPictureList();
  // One file of a picture (file type 1 "JPG", 2 "RAW", 3 "TXT", 4 "128").
  virtual std::vector<std::uint8_t> ReadPictureFile(const PictureEntry& entry, int fileType, ProgressCallback progress,
                                                    void* user);
  // The whole file at a camera path; empty, with nothing sent, when the
  // transport is not open. Raises "ReadFile() truncated." when the camera
  // delivers less than the size it announced.
  virtual std::vector<std::uint8_t> ReadFile(const std::string& path, ProgressCallback progress, void* user);
  // The same commands and errors, the file landing in `bytes`: what they
  // held is dropped but their memory is kept, so that a caller reading many
  // files in a row fills the same pages again.
  void ReadFileInto(const std::string& path, std::vector<std::uint8_t>& bytes, ProgressCallback progress, void* user);
  virtual void WriteFile(const std::string& path, const std::uint8_t* data, std::uint32_t length,
                         ProgressCallback progress, void* user);
  virtual void UploadFirmware(const std::uint8_t* image, std::uint32_t length, ProgressCallback progress, void* user);
  virtual void UpgradeStatus(float& progress, bool& done, bool& success);
  // The 512-byte information block (texts at 0, 256 and 384); the buffer is
  // left untouched on failure.
  virtual void CameraInformation(std::span<std::uint8_t, 512> buffer);
  // The console log's text; `flag` receives the record's flag.
  virtual std::string ConsoleLog(bool& flag);
  virtual void Reboot();
  virtual void GetClock(CameraClock& clock);
  virtual void SetClock(const CameraClock& clock);
  virtual std::vector<DirectoryEntry> ListDirectory(const std::string& path);
  // Appends every file below `path`, depth first in listing order, skipping
  // "." and ".." and volume labels.
  virtual void ListFilesRecursive(const std::string& path, std::vector<CameraFile>& files);
  virtual std::uint32_t GetDoneCmdCount();
  virtual void DeletePicture(const PictureIdentity& identity);
  virtual void SendCommandString(const std::string& text);
  // Percent.
  virtual float BatteryLevel();
  virtual bool IsCameraLinkUp() const = 0;
  virtual bool IsProductionCamera() const;
  virtual bool IsOpen() const = 0;
  // Sends one command block with its data phase and returns when the camera
  // has answered. ToCamera sends `size` bytes of `data` (which it does not
  // change); FromCamera receives at most `size` bytes into `data` and sets
  // `size` to the number received. A refused command raises the plain
  // CameraError.
  virtual void Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) = 0;
  virtual bool IsCameraSupported() const = 0;
};
