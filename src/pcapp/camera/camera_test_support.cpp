/*
 * Implements the camera tests' helpers: a transfer that runs against an emulator, log capture
 * through real files, writing and reading of package parts, and a queue that takes cameras from a
 * callback to a waiting test. The byte maps and the sorted names let a test compare a whole
 * package or folder in one step. BackUpAsDrive joins several pieces: it lays a folder out as a
 * drive of an emulator and has CameraFiles back it up through EmulatedCamera.
 */
#include "pcapp/camera/camera_test_support.h"

#include <algorithm>
#include <sstream>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "pcapp/camera/wincommcamera.h"
#include "util/log.h"

namespace CameraTest {

// On the way to the camera `size` is the number of bytes in `data`; on the way back it is the room
// there. For another direction Execute gets an empty span and length 0, and `size` stays as it
// was.
void EmulatedCamera::Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) {
  const bool toCamera = direction == Direction::ToCamera;
  const bool fromCamera = direction == Direction::FromCamera;
  const KelvoEmulator::CommandResult result = m_emulator.Execute(
      block, static_cast<KelvoEmulator::Direction>(direction),
      toCamera ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>(), fromCamera ? size : 0);
  // Thrown before `size` or `data` is touched, so a failed command leaves the caller's buffer
  // alone.
  if (!result.handedOver || result.status != 0) throw CameraError();
  if (fromCamera) {
    // A short reply shrinks `size`, a long one is cut to the caller's room: with 512 asked and 100
    // received, `size` becomes 100.
    size = static_cast<std::uint32_t>(std::min<std::size_t>(result.data.size(), size));
    std::copy_n(result.data.begin(), size, data);
  }
}

KelvoEmulator::BlockRecord Record(const std::string& hex, KelvoEmulator::Direction direction, std::uint32_t length) {
  KelvoEmulator::BlockRecord record;
  std::istringstream in(hex);
  std::size_t at = 0;
  // Pairs beyond the block's size are ignored. "c4 00 01" sets bytes 0 to 2 to 0xc4, 0x00 and
  // 0x01.
  for (std::string pair; in >> pair && at < record.block.size();) {
    record.block[at++] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  record.direction = direction;
  record.dataLength = length;
  return record;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CameraError& error) {
    return error.what();
  }
  return {};
}

std::vector<std::uint8_t> FixedFileCamera::ReadPictureFile(const PictureEntry&, int fileType, ProgressCallback progress,
                                                           void* user) {
  const auto found = files.find(fileType);
  if (found == files.end()) throw CameraError("ReadFile() field does not exist.");
  // Comes after the lookup, so a type without bytes reports no progress before it throws.
  if (progress != nullptr) progress(user, 0.0f);
  return found->second;
}

LogCapture::LogCapture() {
  // Folder and counter are shared by the captures of the process, so each gets a file of its own:
  // log-1.txt, then log-2.txt. A later capture takes the log over from an earlier one.
  static UtilTest::TempDir dir;
  static int count = 0;
  m_path = dir.Path() / ("log-" + std::to_string(++count) + ".txt");
  SetLogPath(m_path);
}

std::vector<UtilTest::LogLine> LogCapture::Lines(const std::string& module) const {
  std::vector<UtilTest::LogLine> lines;
  if (!std::filesystem::exists(m_path)) return lines;
  for (const std::string& text : UtilTest::SplitLines(UtilTest::ReadFile(m_path))) {
    std::optional<UtilTest::LogLine> parsed = UtilTest::ParseLogLine(text);
    // Text that does not parse as a log line is dropped without an error.
    if (parsed && parsed->module == module) lines.push_back(std::move(*parsed));
  }
  return lines;
}

std::vector<std::string> LogCapture::Messages(const std::string& module) const {
  std::vector<std::string> messages;
  for (const UtilTest::LogLine& line : Lines(module)) messages.push_back(line.message);
  return messages;
}

void WritePartWithNext(const std::filesystem::path& path, const std::vector<PartFile>& files,
                       const json::Value& nextFile) {
  LFEIO::Lfp part(path);
  auto master = std::make_unique<json::Value>(json::Value::object());
  json::Value& list = (*master)["files"] = json::Value::array();
  for (const PartFile& file : files) {
    auto blob = std::make_shared<LFEIO::LfpBlob>(0);
    blob->Write(file.bytes.data(), 1, static_cast<std::int64_t>(file.bytes.size()));
    part.AddBlob(blob);
    json::Value entry = json::Value::object();
    entry["name"] = file.name;
    // This id is the entry's only tie to its chunk, so it is taken once the bytes are written.
    entry["dataRef"] = LFEIO::ChunkIdText(blob->ComputeId());
    list.push_back(std::move(entry));
  }
  if (!nextFile.is_null()) (*master)["nextFile"] = nextFile;
  part.SetMaster(std::move(master));
  part.Commit();
}

void WritePart(const std::filesystem::path& path, const std::vector<PartFile>& files, const std::string& nextFile) {
  // A null value makes WritePartWithNext leave the key out, which differs from writing an empty
  // name.
  WritePartWithNext(path, files, nextFile.empty() ? json::Value() : json::Value(nextFile));
}

std::string ItemBytes(LFEIO::LfpBlob& item) {
  // Sized beforehand, because ReadPackageItem gets a bare pointer and no length.
  std::string bytes(static_cast<std::size_t>(item.Size()), '\0');
  ReadPackageItem(item, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

std::map<std::string, std::string> PackageBytes(const CameraPackage& package) {
  std::map<std::string, std::string> bytes;
  for (const auto& [name, item] : package) bytes[name] = ItemBytes(*item);
  return bytes;
}

std::map<std::string, std::string> TreeBytes(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders get no entry, so an empty one does not show in the map.
    if (entry.is_regular_file()) {
      tree[std::filesystem::relative(entry.path(), folder).generic_string()] = UtilTest::ReadFile(entry.path());
    }
  }
  return tree;
}

// The package name doubles as the folder below the emulator's root that plays the drive.
// EmulatedCamera keeps only a reference to the emulator, so the backup has to finish inside this
// call, while emulator and temporary folder still exist.
void BackUpAsDrive(const std::filesystem::path& tree, const std::filesystem::path& folder, const std::string& package) {
  UtilTest::TempDir drives;
  KelvoEmulator::CameraEmulator emulator(drives.Path());
  std::filesystem::copy(tree, drives.Path() / package, std::filesystem::copy_options::recursive);
  CameraFiles(std::make_shared<EmulatedCamera>(emulator), folder).BackupPackage(package, nullptr, nullptr);
}

void BackUpAsDriveC(const std::filesystem::path& tree, const std::filesystem::path& folder) {
  BackUpAsDrive(tree, folder, "C");
}

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

void AttachedCameras::Callback(std::shared_ptr<WinCommCamera> camera, void* receiver) {
  auto& self = *static_cast<AttachedCameras*>(receiver);
  {
    std::lock_guard lock(self.m_mutex);
    self.m_cameras.push_back(std::move(camera));
  }
  // Notified after the lock is released, so the woken thread need not wait for it again.
  self.m_changed.notify_all();
}

std::shared_ptr<WinCommCamera> AttachedCameras::Next(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  // The queue is looked at before any waiting: a camera that came earlier is returned at once,
  // even with a limit of zero, and a spurious wake-up does not end the wait.
  if (!m_changed.wait_for(lock, limit, [this] { return !m_cameras.empty(); })) return nullptr;
  std::shared_ptr<WinCommCamera> camera = m_cameras.front();
  m_cameras.pop_front();
  return camera;
}

}  // namespace CameraTest
