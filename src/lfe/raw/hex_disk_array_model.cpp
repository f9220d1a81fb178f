/*
 * Builds, copies and rescales the linear lattice that turns a disk index into a sensor position.
 * The camera constructor measures everything at one focal length, so another focal length needs a
 * new object.
 */
#include "lfe/raw/hex_disk_array_model.h"

#include "lfe/raw/camera_model.h"

namespace LFE {

HexDiskArrayModel::HexDiskArrayModel(const CameraModel& camera, float focalLength) {
  const HexMicrolensArrayModel& array = camera.MicrolensArray();
  const MainLensModel& lens = camera.MainLens();
  const SensorModel& sensor = camera.Sensor();
  diskPitch = array.DiskPitch(lens, sensor, focalLength);
  originDisk = array.OriginDisk(lens, sensor, focalLength);
  rotation = array.Rotation();
  const Point2F c00 = array.DiskCenter(0, 0, lens, sensor, focalLength);
  const Point2F c10 = array.DiskCenter(1, 0, lens, sensor, focalLength);
  const Point2F c01 = array.DiskCenter(0, 1, lens, sensor, focalLength);
  // Subtracting the centre of disk (0, 0) leaves pure steps: centres at x 100 and 110 give an x
  // step of 10.
  xDiskStep = Vector2F(c10.x - c00.x, c10.y - c00.y);
  yDiskStep = Vector2F(c01.x - c00.x, c01.y - c00.y);
  fNumberMicrolens = array.FNumberMicrolens();
  imageSize = sensor.ImageSize();
}

HexDiskArrayModel::HexDiskArrayModel(float fNumberMicrolens, const SizeF& diskPitch, const Point2F& originDisk,
                                     const Vector2F& xDiskStep, const Vector2F& yDiskStep, float rotation,
                                     const SizeI& imageSize)
    : diskPitch(diskPitch),
      originDisk(originDisk),
      rotation(rotation),
      xDiskStep(xDiskStep),
      yDiskStep(yDiskStep),
      fNumberMicrolens(fNumberMicrolens),
      imageSize(imageSize) {}

HexDiskArrayModel::~HexDiskArrayModel() = default;

HexDiskArrayModel* HexDiskArrayModel::Clone() const { return new HexDiskArrayModel(*this); }

// DiskCenter is linear in origin and steps, so scaling them all scales each centre alike: with
// 0.5, origin x 20 and step x 10 put disk (2, 0) at 20 instead of 40. The new size is stored as
// given, not derived from the scale.
void HexDiskArrayModel::ResizeGeometry(float scale, const SizeI& newImageSize) {
  diskPitch = SizeF(diskPitch.width * scale, diskPitch.height * scale);
  originDisk = Point2F(originDisk.x * scale, originDisk.y * scale);
  xDiskStep = Vector2F(xDiskStep.x * scale, xDiskStep.y * scale);
  yDiskStep = Vector2F(yDiskStep.x * scale, yDiskStep.y * scale);
  imageSize = newImageSize;
}

}  // namespace LFE
