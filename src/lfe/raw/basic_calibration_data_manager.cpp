/*
 * Serves modulation frames for one camera from a folder tree on disk. Initialize takes the serial
 * from the picture, reads that camera's index and then each listed frame's metadata, filling six
 * parallel lists where position i describes frame i. GetModulationImage later uses the stored
 * paths to read and decode a frame afresh, so it depends on a completed Initialize. The helper
 * functions turn serials and index entries into paths and raise an error for names that would lead
 * outside the camera's folder.
 */
#include "lfe/raw/basic_calibration_data_manager.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/read_whole_file.h"

namespace {

constexpr char kIndexFile[] = "ModulationPicture.txt";

// The serial comes from the picture and names a folder below the base: it
// must be one plain name.
bool IsFolderName(const std::string& serial) {
  // The explicit length 3 keeps the zero byte in the search set; without it the string would end
  // after the backslash and a serial with an embedded zero would pass.
  return !serial.empty() && serial != "." && serial != ".." &&
         serial.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// An index entry as a relative path below the serial folder; "\" separates
// folders as well as "/". Absolute entries and ".." components are refused
// with 0002: the index must not reach outside the camera's folder.
std::filesystem::path EntryPath(const std::string& entry) {
  std::string portable = entry;
  std::replace(portable.begin(), portable.end(), '\\', '/');
  const std::filesystem::path path(portable);
  // Tested after the separators are unified, so "\other.raw" has become "/other.raw" and is
  // refused as absolute.
  if (path.has_root_directory() || path.has_root_name()) LFE::Throw(LFE::Msg::kInvalidCalibrationData0002);
  for (const std::filesystem::path& part : path) {
    if (part == "..") LFE::Throw(LFE::Msg::kInvalidCalibrationData0002);
  }
  return path;
}

// The entry with its last ".raw" replaced by ".txt", else its last ".RAW" by
// ".TXT"; 0002 when it holds neither.
std::string MetadataName(const std::string& entry) {
  std::string name = entry;
  // Searching from the end changes one occurrence: "a.raw.raw" gives "a.raw.txt", not "a.txt.txt".
  std::size_t at = name.rfind(".raw");
  if (at != std::string::npos) return name.replace(at, 4, ".txt");
  at = name.rfind(".RAW");
  if (at != std::string::npos) return name.replace(at, 4, ".TXT");
  LFE::Throw(LFE::Msg::kInvalidCalibrationData0002);
}

}  // namespace

BasicCalibrationDataManager::BasicCalibrationDataManager(std::string baseFolder) : baseFolder(std::move(baseFolder)) {}

BasicCalibrationDataManager::~BasicCalibrationDataManager() = default;

void BasicCalibrationDataManager::Initialize(LFE::Metadata& picture, const LFE::IThreadStatus& status) {
  if (baseFolder.empty()) {
    loaded = false;
    return;
  }
  const std::string serial = picture.GetImageInfo().serialNumber;
  if (!IsFolderName(serial)) LFE::Throw(LFE::Msg::kInvalidCalibrationData0001);
  const std::filesystem::path cameraFolder = std::filesystem::path(baseFolder) / serial;

  std::unique_ptr<char[]> text;
  int length = 0;
  LFE::ReadWholeFile((cameraFolder / kIndexFile).c_str(), text, length);
  LFE::Json index(text.get());
  const std::optional<std::vector<std::string>> frames = index.GetStringArray("picture.frameArray", true);
  // The result is dropped on purpose; the call makes an index without this string fail with a
  // parsing error.
  index.GetString("removable.serial", true, "");
  text.reset();
  if (!frames) LFE::Throw(LFE::Msg::kInvalidCalibrationData0001);

  for (const std::string& entry : *frames) {
    // Polled before the frame is touched, so a cancellation adds no partial entry to the lists.
    status.CheckCanceled();
    const std::filesystem::path relative = EntryPath(entry);
    const std::string rawPath = (cameraFolder / relative).string();
    const std::string metadataPath = (cameraFolder / MetadataName(relative.string())).string();
    // Just the metadata is opened here. A missing raw file goes unnoticed until GetModulationImage
    // asks for that frame and returns null.
    LFE::ReadWholeFile(metadataPath.c_str(), text, length);
    LFE::Metadata frame(text.get());
    text.reset();
    // Every value of the frame first, so that the six lists always stay the
    // same length, even when a frame fails half-way.
    const auto frameZoom = static_cast<float>(frame.GetMainLensZoomPosition());
    const auto frameFocus = static_cast<float>(frame.GetMainLensFocusPosition());
    const float frameExposure = frame.GetSensorExposureDuration();
    const auto frameBlack = static_cast<float>(frame.GetRawInfo().whiteBalance.Black());
    metadataPaths.push_back(metadataPath);
    rawPaths.push_back(rawPath);
    zoom.push_back(frameZoom);
    focus.push_back(frameFocus);
    exposure.push_back(frameExposure);
    blackLevel.push_back(frameBlack);
  }
  // Reached once all entries have succeeded; an exception above skips it, which keeps a new
  // supplier unloaded even though some frames are already listed.
  loaded = true;
}

// An index with an empty frame list loads without error, so the list must be checked as well as
// the flag.
bool BasicCalibrationDataManager::HasDemodulationData() const { return loaded && !rawPaths.empty(); }

std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> BasicCalibrationDataManager::GetModulationImage(
    int index, LFE::ThreadPool* pool, const LFE::IThreadStatus& status) const {
  // The negative test comes before the cast, because -1 as std::size_t would be a huge number.
  if (!loaded || index < 0 || static_cast<std::size_t>(index) >= rawPaths.size()) return nullptr;
  const auto frame = static_cast<std::size_t>(index);
  std::unique_ptr<char[]> raw;
  std::unique_ptr<char[]> text;
  int rawLength = 0;
  int textLength = 0;
  // Any failure to read either file becomes null. Parsing and decoding stay outside the try block
  // so that damaged content still raises its own error.
  try {
    LFE::ReadWholeFile(rawPaths[frame].c_str(), raw, rawLength);
    LFE::ReadWholeFile(metadataPaths[frame].c_str(), text, textLength);
  } catch (...) {
    return nullptr;
  }
  LFE::Metadata metadata(text.get());
  auto decoded = LFE::DecodeRaw<LFE::Color1<unsigned short>>(reinterpret_cast<const unsigned char*>(raw.get()),
                                                             rawLength, metadata, pool, status);
  return std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>>(std::move(decoded.first));
}

std::shared_ptr<LFE::GeometryErrorTable> BasicCalibrationDataManager::GetGeometryCorrectionTable(
    int, LFE::ThreadPool*, const LFE::IThreadStatus&) const {
  return nullptr;
}

std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> BasicCalibrationDataManager::GetDarkFrame(
    const LFE::IThreadStatus&) const {
  return nullptr;
}

std::vector<LFE::Point2I> BasicCalibrationDataManager::GetHotPixelList(const LFE::IThreadStatus&) const { return {}; }
