#pragma once

// The engine's calibration data for pictures of one camera, from the local
// copy of the camera's calibration package "C" (camera_files.h) in the
// camera's folder. Items whose names start with "C:\T" (any case) are used:
// a "….TXT" item (metadata JSON) with the item of the same name ending in
// ".RAW" (that case exactly) is a calibration frame, a "…HOTPIXEL.BIN" item
// the hot-pixel list (u32 N, N u16 x, N u16 y, little-endian). Frames are
// classified in name order: a hot dark frame becomes the dark frame; else a
// modulation frame that is not dark joins the modulation frames; else a dark
// frame becomes the dark frame unless a hot one was taken.
//
// Geometry correction tables are costly to compute, so each is kept as
// <folder>/Calibration/<frame file name>.GCT (MOD01.TXT gives MOD01.GCT):
// read when it loads, else computed from its modulation frame and written
// (through a temporary file renamed into place, so a reader never sees a
// partial table). A damaged table file is recomputed and replaced.
//
// The processing client builds one manager per picture load. Initialize
// reads the package's frame metadata and hot pixels only; raw frames are
// read when the engine asks for them. After Initialize the const operations
// may be called from any thread: the items' shared read positions and open
// counts are used under a lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/compute_geometry_error_table.h"

namespace LFE {
class GeometryErrorTable;
class IThreadStatus;
class Metadata;
class ThreadPool;
}  // namespace LFE

namespace LFEIO {
class LfpBlob;
}

class CameraCalibrationDataManager : public LFE::CalibrationDataManager {
 public:
  // The camera's folder (empty: no calibration data) and the engine pool
  // used for table computations asked for without one. No I/O.
  CameraCalibrationDataManager(const std::string& folder, LFE::ThreadPool* pool);
  ~CameraCalibrationDataManager() override;
  CameraCalibrationDataManager(const CameraCalibrationDataManager&) = delete;
  CameraCalibrationDataManager& operator=(const CameraCalibrationDataManager&) = delete;

  // Reads package "C" and fills the lists; the picture's metadata is not
  // consulted. An empty folder, or a package that is missing or damaged,
  // leaves the manager without data (not initialized). A frame whose
  // metadata cannot be read is skipped. CancelException (polled once per
  // item) passes through, leaving the manager not initialized.
  void Initialize(LFE::Metadata& picture, const LFE::IThreadStatus& status) override;
  bool HasDemodulationData() const override;
  std::vector<float> GetModulationZoom() const override;
  std::vector<float> GetModulationFocus() const override;
  std::vector<float> GetModulationExposure() const override;
  std::vector<float> GetModulationBlackLevel() const override;
  // Modulation frame `index` decoded to 16 bits; null for an index outside
  // the lists or a frame whose items can no longer be read. Metadata and
  // decoding errors and CancelException pass through.
  std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> GetModulationImage(
      int index, LFE::ThreadPool* pool, const LFE::IThreadStatus& status) const override;
  // The table of modulation frame `index`, read from its file or computed
  // (and written); null when not initialized, for an index outside the
  // lists, when geometry correction is off, or when the computation failed
  // or was cancelled (logged).
  std::shared_ptr<LFE::GeometryErrorTable> GetGeometryCorrectionTable(int index, LFE::ThreadPool* pool,
                                                                      const LFE::IThreadStatus& status) const override;
  // The dark frame decoded to 16 bits, as GetModulationImage; null when
  // there is none.
  std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> GetDarkFrame(
      const LFE::IThreadStatus& status) const override;
  std::vector<LFE::Point2I> GetHotPixelList(const LFE::IThreadStatus& status) const override;

  bool IsInitialized() const { return initialized; }
  bool DarkFrameIsHot() const { return darkFrameIsHot; }

 protected:
  // The table computation, with its configuration (the engine's defaults).
  LFE::ComputeGeometryErrorTableHexBasis geometryComputation{true, true};

 private:
  using Blob = std::shared_ptr<LFEIO::LfpBlob>;
  // An item's bytes, not cleared before they are read.
  struct Bytes {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    const char* Text() const { return reinterpret_cast<const char*>(data.get()); }
  };

  void AddCalibrationFrame(const Blob& txt, const Blob& raw, const std::string& txtName);
  void TakeDarkFrame(const Blob& txt, const Blob& raw, bool hot);
  void AddModulationFrame(LFE::Metadata& metadata, const std::string& txtName, const Blob& txt, const Blob& raw);
  void LoadHotPixelList(const Blob& item);
  std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> DecodeCalibrationFrame(
      const Blob& metadataBlob, const Blob& imageBlob, LFE::ThreadPool* pool, const LFE::IThreadStatus& status) const;
  // The whole item, with `extra` zero bytes after it (one for metadata
  // text). LFEIO::LfpError when it reads short.
  Bytes ReadBlob(LFEIO::LfpBlob& blob, std::size_t extra) const;
  // A raw item decoded as DecodeRaw decodes its bytes, with its errors;
  // LFEIO::LfpError when the item reads short.
  template <class T>
  std::unique_ptr<LFE::Image<T>> DecodeRawItem(LFE::Metadata& metadata, LFEIO::LfpBlob& item,
                                               LFE::ThreadPool* taskPool, const LFE::IThreadStatus& status) const;
  std::filesystem::path TablePath(std::size_t index) const;
  // The table file's bytes: "I/O error (0104)" when it cannot be opened,
  // "(0105)" for a size that cannot be read, "(0106)" when it reads short.
  static std::vector<char> ReadTableFile(const std::filesystem::path& file);
  std::shared_ptr<LFE::GeometryErrorTable> ComputeGeometryTable(std::size_t index, LFE::ThreadPool* pool,
                                                                const LFE::IThreadStatus& status) const;
  // ComputeGeometryTable with every failure logged and answered with null.
  std::shared_ptr<LFE::GeometryErrorTable> ComputeGeometryTableGuarded(std::size_t index, LFE::ThreadPool* pool,
                                                                       const LFE::IThreadStatus& status) const;

  std::filesystem::path basePath;
  std::vector<float> modulationZoom;
  std::vector<float> modulationFocus;
  std::vector<float> modulationExposure;
  std::vector<float> modulationBlackLevel;
  std::vector<Blob> modulationMetadataBlobs;
  std::vector<Blob> modulationImageBlobs;
  std::vector<std::filesystem::path> geometryTableNames;
  Blob darkFrameMetadataBlob;
  Blob darkFrameImageBlob;
  std::vector<LFE::Point2I> hotPixels;
  LFE::ThreadPool* pool;
  bool darkFrameIsHot = false;
  bool initialized = false;
  // Items of one part file share its open file, its count of opens and
  // their read positions.
  mutable std::mutex readLock;
};
