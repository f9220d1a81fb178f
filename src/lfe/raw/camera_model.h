#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/raw/sensor_model.h"

namespace LFE {

class MainLensModel;

// The hexagonal microlens array in front of the sensor. Lengths are in
// micrometres (pitch, offset), the rotation in radians; the queries answer in
// sensor pixels. Disks (the images of the microlenses) are indexed in skewed
// hexagonal coordinates: i runs along a row, j down the rows, each row shifted
// by half a column against the one above. The queries are const, check
// nothing (a zero exit pupil, pitch or pixel width gives infinities or NaN)
// and evaluate in single precision in a fixed order, so stored calibrations
// reproduce to the bit.
class HexMicrolensArrayModel : public virtual ICloneable {
 public:
  HexMicrolensArrayModel(float fNumberMicrolens, float pitch, const Vector3F& offset, float rotation,
                         const Vector2F& scale);
  HexMicrolensArrayModel(float fNumberMicrolens, float pitch, const Vector3F& offset, float rotation,
                         const Vector2F& scale, const std::vector<Point2I>& defects);
  HexMicrolensArrayModel(const HexMicrolensArrayModel&) = default;
  HexMicrolensArrayModel& operator=(const HexMicrolensArrayModel&) = default;
  ~HexMicrolensArrayModel() override;

  HexMicrolensArrayModel* Clone() const override;

  // Distance between neighbouring lens centres, micrometres.
  float Pitch() const { return pitch; }
  // x and y shift the array's centre from the sensor's centre; z is the
  // separation of array and sensor (micrometres).
  const Vector3F& Offset() const { return offset; }
  // Scale factors of the disk lattice along x (columns) and y (rows).
  const Vector2F& Scale() const { return scale; }
  float Rotation() const { return rotation; }
  float FNumberMicrolens() const { return fNumberMicrolens; }
  // Positions of defective microlenses, in the order given.
  std::vector<Point2I>& Defects() { return defects; }
  const std::vector<Point2I>& Defects() const { return defects; }
  // x0, y0, x1, y1, ... of the defects (an empty array when there are none).
  std::unique_ptr<int[]> DefectsAs2dArray() const;

  // Distance between neighbouring disk centres along x and y, in pixels.
  SizeF DiskPitch(const MainLensModel& mainLens, const SensorModel& sensor, float focalLength) const;
  // The larger component of DiskPitch (the height when they are equal).
  float DiskMaxPitch(const MainLensModel& mainLens, const SensorModel& sensor, float focalLength) const;
  // Centre of disk (i, j) in pixels. The lattice is anchored so that a disk
  // lies under the array's centre; disk (0, 0) is the one in the first
  // lattice cell at the sensor's corner.
  Point2F DiskCenter(int i, int j, const MainLensModel& mainLens, const SensorModel& sensor, float focalLength) const;
  // DiskCenter(0, 0, ...).
  Point2F OriginDisk(const MainLensModel& mainLens, const SensorModel& sensor, float focalLength) const;

 private:
  // Disk pitch on the sensor in micrometres: the chief rays come from the
  // exit pupil, so the disks are spaced wider than the lenses.
  float diskPitch(const MainLensModel& mainLens, float focalLength) const;

  float pitch;
  Vector3F offset;
  Vector2F scale;
  float rotation;
  float fNumberMicrolens;
  std::vector<Point2I> defects;
};

// The main lens, reduced to its exit pupil: a function from focal length
// (millimetres) to the distance of the exit pupil from the microlens array
// (millimetres).
class MainLensModel : public virtual ICloneable {
 public:
  // The same exit pupil at every focal length (the form picture metadata
  // gives).
  explicit MainLensModel(float exitPupilOffset);
  explicit MainLensModel(const SparseFunction& exitPupil);
  MainLensModel(const MainLensModel&) = default;
  MainLensModel& operator=(const MainLensModel&) = default;
  ~MainLensModel() override;

  MainLensModel* Clone() const override;

  // Raises what the exit-pupil function raises ("Invalid function (0100)"
  // for a function without samples, which the constructors never make).
  float ExitPupil(float focalLength) const { return exitPupil(focalLength); }

 private:
  SparseFunction exitPupil;
};

// The camera that took a picture: microlens array, main lens and sensor, each
// held by value.
class CameraModel : public virtual ICloneable {
 public:
  CameraModel(const HexMicrolensArrayModel& microlensArray, const MainLensModel& mainLens, const SensorModel& sensor);
  CameraModel(const CameraModel&) = default;
  CameraModel& operator=(const CameraModel&) = default;
  ~CameraModel() override;

  CameraModel* Clone() const override;

  const HexMicrolensArrayModel& MicrolensArray() const { return microlensArray; }
  const MainLensModel& MainLens() const { return mainLens; }
  const SensorModel& Sensor() const { return sensor; }

 private:
  HexMicrolensArrayModel microlensArray;
  MainLensModel mainLens;
  SensorModel sensor;
};

}  // namespace LFE
