#pragma once

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

class CameraModel;

// The lattice of microlens disks on the sensor, in pixels: disk (i, j) lies at
// origin + i × x step + j × y step, i counting along a lattice row and j the
// rows. The y step carries the half-column offset of alternate rows. All
// arithmetic is single precision; a value object.
class HexDiskArrayModel : public virtual ICloneable {
 public:
  // Measured on the camera model for one main-lens focal length
  // (millimetres): the steps are differences of its disk centres (1, 0) and
  // (0, 1) from (0, 0).
  HexDiskArrayModel(const CameraModel& camera, float focalLength);
  // The fields as given (a model restored from stored calibration data).
  HexDiskArrayModel(float fNumberMicrolens, const SizeF& diskPitch, const Point2F& originDisk,
                    const Vector2F& xDiskStep, const Vector2F& yDiskStep, float rotation, const SizeI& imageSize);
  HexDiskArrayModel(const HexDiskArrayModel&) = default;
  HexDiskArrayModel& operator=(const HexDiskArrayModel&) = default;
  ~HexDiskArrayModel() override;

  HexDiskArrayModel* Clone() const override;

  SizeI ImageSize() const { return imageSize; }
  float FNumberMicrolens() const { return fNumberMicrolens; }
  // Distance between neighbouring disk centres along x and y, pixels.
  SizeF DiskPitch() const { return diskPitch; }
  Point2F OriginDisk() const { return originDisk; }
  Vector2F XDiskStep() const { return xDiskStep; }
  Vector2F YDiskStep() const { return yDiskStep; }
  // Radians, as the metadata stores it.
  float Rotation() const { return rotation; }

  // Negative indices give disks left of or above the origin.
  Point2F DiskCenter(int i, int j) const {
    const auto fi = static_cast<float>(i);
    const auto fj = static_cast<float>(j);
    return Point2F(fi * xDiskStep.x + originDisk.x + fj * yDiskStep.x,
                   fi * xDiskStep.y + originDisk.y + fj * yDiskStep.y);
  }
  float DiskMaxPitch() const { return diskPitch.width >= diskPitch.height ? diskPitch.width : diskPitch.height; }

  // Scales pitch, origin and both steps and takes the new image size (for a
  // resized sensor image); rotation and f-number stay.
  void ResizeGeometry(float scale, const SizeI& newImageSize);

 private:
  SizeF diskPitch;
  Point2F originDisk;
  float rotation = 0;
  Vector2F xDiskStep;
  Vector2F yDiskStep;
  float fNumberMicrolens = 0;
  SizeI imageSize;
};

}  // namespace LFE
