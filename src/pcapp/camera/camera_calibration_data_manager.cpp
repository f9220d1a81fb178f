#include "pcapp/camera/camera_calibration_data_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "pcapp/camera/camera_files.h"
#include "util/log.h"

namespace fs = std::filesystem;

#define CALIBRATION_LOG(...) LogPrintf(kLogError, kAppLogModule, __FILE__, __LINE__, __VA_ARGS__)

namespace {

using Image16 = LFE::Image<LFE::Color1<unsigned short>>;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Calibration items live below the camera's "C:\T..." folders.
bool IsCalibrationItem(const std::string& name, std::string_view ending) {
  return name.size() >= 4 && name.size() >= ending.size() && EqualNoCase(std::string_view(name).substr(0, 4), "C:\\T") &&
         EqualNoCase(std::string_view(name).substr(name.size() - ending.size()), ending);
}

std::uint32_t LittleEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

int LittleEndian16(const unsigned char* p) { return p[0] | p[1] << 8; }

// The table computation polls a status it may not change; it only needs
// CheckCanceled, which the caller's const status answers.
class StatusOf final : public LFE::IThreadStatus {
 public:
  explicit StatusOf(const LFE::IThreadStatus& status) : status(status) {}
  void CheckCanceled() const override { status.CheckCanceled(); }

 private:
  const LFE::IThreadStatus& status;
};

// Raw frames are unpacked a band at a time from pieces of this size, read
// into a buffer of the unpacking thread: the bytes are unpacked while they
// are still in its cache, and no buffer of the frame's size is filled first.
constexpr std::int64_t kPieceBytes = std::int64_t{256} << 10;

// The piece buffer of the calling thread, at least `bytes` long; kept for
// the thread's next piece.
unsigned char* PieceBuffer(std::size_t bytes) {
  thread_local std::vector<unsigned char> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

class FileCloser {
 public:
  explicit FileCloser(std::FILE* file) : file(file) {}
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  std::FILE* Get() const { return file; }

 private:
  std::FILE* file;
};

// Writes the bytes to a new file beside `file` and renames it into place:
// managers of the same camera may compute the same table at once, and a
// reader must find the old table or the new one, whole. Failures leave
// `file` as it was.
void WriteTableFile(const fs::path& file, const std::vector<char>& bytes) {
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool written = false;
  if (std::FILE* stream = fdopen(fd, "wb")) {
    written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0 &&
              fsync(fd) == 0;
    written = std::fclose(stream) == 0 && written;
  } else {
    close(fd);
  }
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) unlink(temporary.c_str());
}

}  // namespace

CameraCalibrationDataManager::CameraCalibrationDataManager(const std::string& folder, LFE::ThreadPool* pool)
    : basePath(folder), pool(pool) {}

CameraCalibrationDataManager::~CameraCalibrationDataManager() = default;

void CameraCalibrationDataManager::Initialize(LFE::Metadata&, const LFE::IThreadStatus& status) {
  if (basePath.empty()) {
    initialized = false;
    return;
  }
  CameraPackage package;
  try {
    package = CameraFiles(nullptr, basePath).ReadPackage("C");
  } catch (const std::exception&) {
    initialized = false;
    return;
  }
  for (const auto& [name, item] : package) {
    status.CheckCanceled();
    if (IsCalibrationItem(name, ".TXT")) {
      // The raw partner's name differs only in its extension, written in
      // capitals whatever the case of the metadata item.
      const auto raw = package.find(name.substr(0, name.size() - 4) + ".RAW");
      if (raw != package.end()) AddCalibrationFrame(item, raw->second, name);
    } else if (IsCalibrationItem(name, "HOTPIXEL.BIN")) {
      LoadHotPixelList(item);
    }
  }
  initialized = true;
}

void CameraCalibrationDataManager::AddCalibrationFrame(const Blob& txt, const Blob& raw, const std::string& txtName) {
  // A frame that cannot be read or described is left out; the others still
  // serve.
  try {
    const Bytes text = ReadBlob(*txt, 1);
    LFE::Metadata metadata(text.Text());
    const bool modulation = metadata.IsModulationFrame();
    const bool dark = metadata.IsDarkFrame();
    const bool hot = metadata.IsHotDarkFrame();
    if (hot) {
      TakeDarkFrame(txt, raw, true);
    } else if (modulation && !dark) {
      AddModulationFrame(metadata, txtName, txt, raw);
    } else if (dark && !darkFrameIsHot) {
      // Frames come in name order: a later ordinary dark frame replaces an
      // earlier one, but never a hot one.
      TakeDarkFrame(txt, raw, false);
    }
  } catch (const std::exception&) {
  }
}

void CameraCalibrationDataManager::TakeDarkFrame(const Blob& txt, const Blob& raw, bool hot) {
  darkFrameIsHot = darkFrameIsHot || hot;
  darkFrameMetadataBlob = txt;
  darkFrameImageBlob = raw;
}

void CameraCalibrationDataManager::AddModulationFrame(LFE::Metadata& metadata, const std::string& txtName,
                                                      const Blob& txt, const Blob& raw) {
  // Every value first, and room in every list, so that a frame failing
  // half-way grows none of the seven lists.
  const auto zoom = static_cast<float>(metadata.GetMainLensZoomPosition());
  const auto focus = static_cast<float>(metadata.GetMainLensFocusPosition());
  const float exposure = metadata.GetSensorExposureDuration();
  const auto black = static_cast<float>(metadata.GetRawInfo().whiteBalance.Black());
  std::string portable = txtName;
  std::replace(portable.begin(), portable.end(), '\\', '/');
  fs::path tableName(portable);
  tableName.replace_extension(".GCT");
  const std::size_t count = modulationZoom.size() + 1;
  modulationZoom.reserve(count);
  modulationFocus.reserve(count);
  modulationExposure.reserve(count);
  modulationBlackLevel.reserve(count);
  modulationMetadataBlobs.reserve(count);
  modulationImageBlobs.reserve(count);
  geometryTableNames.reserve(count);
  modulationZoom.push_back(zoom);
  modulationFocus.push_back(focus);
  modulationExposure.push_back(exposure);
  modulationBlackLevel.push_back(black);
  modulationMetadataBlobs.push_back(txt);
  modulationImageBlobs.push_back(raw);
  geometryTableNames.push_back(std::move(tableName));
}

void CameraCalibrationDataManager::LoadHotPixelList(const Blob& item) {
  try {
    const Bytes bytes = ReadBlob(*item, 0);
    if (bytes.size < 4) return;
    const std::uint64_t count = LittleEndian32(bytes.data.get());
    // In 64 bits: 4 + 4 N wraps in 32.
    if ((static_cast<std::uint64_t>(bytes.size) - 4) / 4 < count) return;
    std::vector<LFE::Point2I> points;
    points.reserve(static_cast<std::size_t>(count));
    const unsigned char* x = bytes.data.get() + 4;
    const unsigned char* y = x + 2 * count;
    for (std::uint64_t k = 0; k < count; ++k) points.emplace_back(LittleEndian16(x + 2 * k), LittleEndian16(y + 2 * k));
    hotPixels = std::move(points);
  } catch (const std::exception&) {
  }
}

CameraCalibrationDataManager::Bytes CameraCalibrationDataManager::ReadBlob(LFEIO::LfpBlob& blob,
                                                                          std::size_t extra) const {
  const auto size = static_cast<std::size_t>(blob.Size());
  Bytes bytes{std::unique_ptr<unsigned char[]>(new unsigned char[size + extra]), size};
  std::fill_n(bytes.data.get() + size, extra, 0);
  const std::lock_guard<std::mutex> lock(readLock);
  ReadPackageItem(blob, bytes.data.get());
  return bytes;
}

template <class T>
std::unique_ptr<LFE::Image<T>> CameraCalibrationDataManager::DecodeRawItem(LFE::Metadata& metadata,
                                                                           LFEIO::LfpBlob& item,
                                                                           LFE::ThreadPool* taskPool,
                                                                           const LFE::IThreadStatus& status) const {
  LFE::RawDecodeChoice choice;
  bool unpackInPieces = item.IsFileBacked();
  if (unpackInPieces) {
    try {
      choice = LFE::ChooseRawDecode(metadata, item.Size());
      // DecodeRaw makes this copy too; whatever it raises must come as it would.
      metadata.NewRaw16bpp();
    } catch (const std::exception&) {
      unpackInPieces = false;
    }
  }
  if (!unpackInPieces) {
    // The whole item first: a short read takes precedence over what the
    // decoding would raise.
    const Bytes raw = ReadBlob(item, 0);
    return LFE::DecodeRaw<T>(raw.data.get(), static_cast<std::int64_t>(raw.size), metadata, taskPool, status).first;
  }

  auto image = std::make_unique<LFE::Image<T>>(choice.size);
  {
    const std::lock_guard<std::mutex> lock(readLock);
    item.Open();
  }
  // Open and Close change the part file's shared count; the reads between
  // them need no lock, as the file stays open while this reference is held.
  struct CloseItem {
    const CameraCalibrationDataManager& self;
    LFEIO::LfpBlob& item;
    ~CloseItem() {
      const std::lock_guard<std::mutex> lock(self.readLock);
      item.Close();
    }
  } closeItem{*this, item};
  const int bandRows = static_cast<int>(std::max<std::int64_t>(1, kPieceBytes / choice.rowBytes));
  std::atomic<bool> readShort{false};
  LFE::RunInBands(taskPool, status, choice.size.height, bandRows,
                  [&](int begin, int end, const LFE::IThreadStatus& bandStatus) {
                    const std::int64_t count = std::int64_t{end - begin} * choice.rowBytes;
                    unsigned char* piece = PieceBuffer(static_cast<std::size_t>(count));
                    const std::int64_t at = item.Offset() + std::int64_t{begin} * choice.rowBytes;
                    if (item.File()->ReadAt(piece, count, at) != count) {
                      readShort = true;
                      return;
                    }
                    // The band's rows as an image of their own, so that the
                    // piece is unpacked from its first row.
                    LFE::Image<T> band(std::shared_ptr<T>(std::shared_ptr<T>(), image->Row(begin)), image->Width(),
                                       end - begin, image->Stride());
                    LFE::DecodeRawSubset<T>(piece, count, band, 0, end - begin, choice.kind).Unpack(bandStatus);
                  });
  if (readShort) throw LFEIO::LfpError(LFEIO::Msg::kErrorReadingBlob);
  return image;
}

bool CameraCalibrationDataManager::HasDemodulationData() const { return !modulationZoom.empty(); }
std::vector<float> CameraCalibrationDataManager::GetModulationZoom() const { return modulationZoom; }
std::vector<float> CameraCalibrationDataManager::GetModulationFocus() const { return modulationFocus; }
std::vector<float> CameraCalibrationDataManager::GetModulationExposure() const { return modulationExposure; }
std::vector<float> CameraCalibrationDataManager::GetModulationBlackLevel() const { return modulationBlackLevel; }
std::vector<LFE::Point2I> CameraCalibrationDataManager::GetHotPixelList(const LFE::IThreadStatus&) const {
  return hotPixels;
}

std::shared_ptr<Image16> CameraCalibrationDataManager::DecodeCalibrationFrame(const Blob& metadataBlob,
                                                                              const Blob& imageBlob,
                                                                              LFE::ThreadPool* taskPool,
                                                                              const LFE::IThreadStatus& status) const {
  if (metadataBlob == nullptr || imageBlob == nullptr) return nullptr;
  status.CheckCanceled();
  // A part file gone or cut since Initialize makes the frame unavailable,
  // which the engine expects as null; what the bytes say is its own error.
  Bytes text;
  try {
    text = ReadBlob(*metadataBlob, 1);
  } catch (const LFEIO::LfpError&) {
    return nullptr;
  }
  LFE::Metadata metadata(text.Text());
  try {
    return DecodeRawItem<LFE::Color1<unsigned short>>(metadata, *imageBlob, taskPool, status);
  } catch (const LFEIO::LfpError&) {
    return nullptr;
  }
}

std::shared_ptr<Image16> CameraCalibrationDataManager::GetModulationImage(int index, LFE::ThreadPool* taskPool,
                                                                        const LFE::IThreadStatus& status) const {
  if (index < 0 || static_cast<std::size_t>(index) >= modulationImageBlobs.size()) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  return DecodeCalibrationFrame(modulationMetadataBlobs[i], modulationImageBlobs[i], taskPool, status);
}

std::shared_ptr<Image16> CameraCalibrationDataManager::GetDarkFrame(const LFE::IThreadStatus& status) const {
  return DecodeCalibrationFrame(darkFrameMetadataBlob, darkFrameImageBlob, nullptr, status);
}

fs::path CameraCalibrationDataManager::TablePath(std::size_t index) const {
  // By file name alone: tables written so far are found under that name.
  return basePath / "Calibration" / geometryTableNames[index].filename();
}

std::vector<char> CameraCalibrationDataManager::ReadTableFile(const fs::path& file) {
  // Without blocking, so that a pipe of that name cannot hang the load.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) LFE::Throw(LFE::Msg::kIoError0104);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    LFE::Throw(LFE::Msg::kIoError0104);
  }
  const FileCloser stream(fdopen(fd, "rb"));
  if (stream.Get() == nullptr) {
    close(fd);
    LFE::Throw(LFE::Msg::kIoError0104);
  }
  long size = -1;
  if (std::fseek(stream.Get(), 0, SEEK_END) == 0) size = std::ftell(stream.Get());
  // Tables are far below 2 GiB; a larger file is no table.
  if (size < 0 || size > INT_MAX || std::fseek(stream.Get(), 0, SEEK_SET) != 0) LFE::Throw(LFE::Msg::kIoError0105);
  std::vector<char> bytes(static_cast<std::size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), stream.Get()) != bytes.size()) LFE::Throw(LFE::Msg::kIoError0106);
  return bytes;
}

std::shared_ptr<LFE::GeometryErrorTable> CameraCalibrationDataManager::GetGeometryCorrectionTable(
    int index, LFE::ThreadPool* taskPool, const LFE::IThreadStatus& status) const {
  if (!initialized || index < 0 || static_cast<std::size_t>(index) >= geometryTableNames.size()) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  std::vector<char> bytes;
  try {
    bytes = ReadTableFile(TablePath(i));
  } catch (const std::exception&) {
    return ComputeGeometryTableGuarded(i, taskPool, status);
  }
  try {
    return std::shared_ptr<LFE::GeometryErrorTable>(LFE::GeometryErrorTable::Deserialize(bytes, status));
  } catch (const LFE::LightfieldException& error) {
    CALIBRATION_LOG("LightField Deserialize error %s", error.what());
  } catch (...) {
    CALIBRATION_LOG("Unknown error when producing the geometry table, try again.");
  }
  return ComputeGeometryTableGuarded(i, taskPool, status);
}

std::shared_ptr<LFE::GeometryErrorTable> CameraCalibrationDataManager::ComputeGeometryTableGuarded(
    std::size_t index, LFE::ThreadPool* taskPool, const LFE::IThreadStatus& status) const {
  try {
    return ComputeGeometryTable(index, taskPool, status);
  } catch (...) {
    CALIBRATION_LOG("Could not build the GC Table");
    return nullptr;
  }
}

std::shared_ptr<LFE::GeometryErrorTable> CameraCalibrationDataManager::ComputeGeometryTable(
    std::size_t index, LFE::ThreadPool* taskPool, const LFE::IThreadStatus& status) const {
  if (!initialized) return nullptr;
  const fs::path calibrationDir = basePath / "Calibration";
  try {
    std::error_code unreadable;
    if (!fs::exists(calibrationDir, unreadable) || unreadable) fs::create_directories(calibrationDir);
  } catch (const fs::filesystem_error& error) {
    CALIBRATION_LOG("Filesystem exception when creating the Calibration folder: %s", error.what());
    return nullptr;
  }
  if (taskPool == nullptr) taskPool = pool;
  const Bytes text = ReadBlob(*modulationMetadataBlobs[index], 1);
  auto metadata = std::make_shared<LFE::Metadata>(text.Text());
  std::unique_ptr<LFE::Image<LFE::Color1<float>>> image =
      DecodeRawItem<LFE::Color1<float>>(*metadata, *modulationImageBlobs[index], taskPool, status);
  const LFE::HexLightfield<LFE::Color1<float>> lightfield(metadata, image.release());
  StatusOf mutableStatus(status);
  std::shared_ptr<LFE::GeometryErrorTable> table = geometryComputation(
      lightfield.Img(), lightfield.Geom(), metadata->GetRawInfo(), mutableStatus, 0.05f, 0.025f);
  // Null when geometry correction is configured off: nothing to keep.
  if (table == nullptr) return nullptr;
  // The table serves even when it cannot be kept.
  try {
    if (const std::unique_ptr<std::vector<char>> bytes = table->Serialize(status)) WriteTableFile(TablePath(index), *bytes);
  } catch (const std::exception&) {
  }
  return table;
}
