#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lfe/raw/calibration_data_manager.h"

// The calibration supplier over a folder tree: below the base folder one
// folder per camera, named by its serial number, holding the index
// "ModulationPicture.txt" (a JSON object with the string array
// "picture.frameArray" of raw file names relative to that folder, "\" or "/"
// separating subfolders, and the string "removable.serial") and per
// modulation frame a raw file and its metadata file, the raw name with its
// last ".raw" replaced by ".txt" (or ".RAW" by ".TXT"). Modulation frames
// only: no error tables, dark frame or hot pixels. Frames are read from disk
// again on every GetModulationImage; several such calls may run at once.
class BasicCalibrationDataManager : public LFE::CalibrationDataManager {
 public:
  // No base folder: no calibration.
  BasicCalibrationDataManager() = default;
  explicit BasicCalibrationDataManager(std::string baseFolder);
  BasicCalibrationDataManager(const BasicCalibrationDataManager&) = default;
  BasicCalibrationDataManager& operator=(const BasicCalibrationDataManager&) = default;
  ~BasicCalibrationDataManager() override;

  // Reads the index of the picture's camera and every frame's metadata. With
  // an empty base folder it does nothing. A serial number that cannot name a
  // folder (empty, "." or "..", or holding "/", "\" or a zero byte) raises
  // "Invalid calibration data (0001)", as does a missing frame list; an entry
  // that is absolute, climbs with "..", or lacks ".raw" and ".RAW" raises
  // "(0002)". File, JSON and metadata errors propagate; a failure leaves the
  // frames read before it listed but the supplier not loaded. Polls the
  // status once per frame.
  void Initialize(LFE::Metadata& picture, const LFE::IThreadStatus& status) override;
  bool HasDemodulationData() const override;
  std::vector<float> GetModulationZoom() const override { return zoom; }
  std::vector<float> GetModulationFocus() const override { return focus; }
  std::vector<float> GetModulationExposure() const override { return exposure; }
  std::vector<float> GetModulationBlackLevel() const override { return blackLevel; }
  // Null when not loaded, for an index outside the frames, or when a file of
  // the frame cannot be read; metadata and decoding errors propagate.
  std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> GetModulationImage(
      int index, LFE::ThreadPool* pool, const LFE::IThreadStatus& status) const override;
  std::shared_ptr<LFE::GeometryErrorTable> GetGeometryCorrectionTable(int index, LFE::ThreadPool* pool,
                                                                      const LFE::IThreadStatus& status) const override;
  std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> GetDarkFrame(
      const LFE::IThreadStatus& status) const override;
  std::vector<LFE::Point2I> GetHotPixelList(const LFE::IThreadStatus& status) const override;

 private:
  std::string baseFolder;
  bool loaded = false;
  std::vector<std::string> metadataPaths;
  std::vector<std::string> rawPaths;
  std::vector<float> zoom;
  std::vector<float> focus;
  std::vector<float> exposure;
  std::vector<float> blackLevel;
};
