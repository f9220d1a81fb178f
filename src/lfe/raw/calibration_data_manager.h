#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class GeometryErrorTable;
class IThreadStatus;
class Metadata;
class ThreadPool;

// The supplier of one camera's calibration data: modulation (white-field)
// frames with their lens settings, an optional dark frame, hot pixels and
// per-frame tables of measured disk-position errors. The raw pipeline and
// the demodulation talk only to this interface. Initialize is called once,
// before anything else, with the picture's metadata; afterwards the const
// operations may run on the raw pipeline's worker thread. Unusable sources
// are reported by Initialize as LightfieldException; a frame that cannot be
// read later is a null pointer, not an exception.
class CalibrationDataManager {
 public:
  virtual ~CalibrationDataManager() = default;

  virtual void Initialize(Metadata& picture, const IThreadStatus& status) = 0;
  // True when at least one modulation frame can be delivered.
  virtual bool HasDemodulationData() const = 0;
  // One value per modulation frame, in the same order as the frame index of
  // GetModulationImage: zoom and focus motor steps, exposure duration, and
  // the black level on the 16-bit scale.
  virtual std::vector<float> GetModulationZoom() const = 0;
  virtual std::vector<float> GetModulationFocus() const = 0;
  virtual std::vector<float> GetModulationExposure() const = 0;
  virtual std::vector<float> GetModulationBlackLevel() const = 0;
  // Modulation frame `index` as a full-size 16-bit sensor image (bands on the
  // pool, cancellation through the status), or null.
  virtual std::shared_ptr<Image<Color1<unsigned short>>> GetModulationImage(int index, ThreadPool* pool,
                                                                            const IThreadStatus& status) const = 0;
  // The disk-position error table measured on modulation frame `index`, or
  // null.
  virtual std::shared_ptr<GeometryErrorTable> GetGeometryCorrectionTable(int index, ThreadPool* pool,
                                                                         const IThreadStatus& status) const = 0;
  // A full-size 16-bit dark frame, or null.
  virtual std::shared_ptr<Image<Color1<unsigned short>>> GetDarkFrame(const IThreadStatus& status) const = 0;
  // Sensor coordinates of hot pixels; empty when there are none.
  virtual std::vector<Point2I> GetHotPixelList(const IThreadStatus& status) const = 0;

 protected:
  CalibrationDataManager() = default;
  CalibrationDataManager(const CalibrationDataManager&) = default;
  CalibrationDataManager& operator=(const CalibrationDataManager&) = default;
};

}  // namespace LFE
