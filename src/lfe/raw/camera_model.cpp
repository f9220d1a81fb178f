#include "lfe/raw/camera_model.h"

#include <cmath>
#include <cstddef>

namespace LFE {

namespace {

// Row spacing over column spacing of a hexagonal lattice (sqrt(3) / 2).
constexpr float kHexRowRatio = 0.8660254f;
constexpr float kMicronsToMillimetres = 0.001f;

}  // namespace

HexMicrolensArrayModel::HexMicrolensArrayModel(float fNumberMicrolens, float pitch, const Vector3F& offset,
                                               float rotation, const Vector2F& scale)
    : pitch(pitch), offset(offset), scale(scale), rotation(rotation), fNumberMicrolens(fNumberMicrolens) {}

HexMicrolensArrayModel::HexMicrolensArrayModel(float fNumberMicrolens, float pitch, const Vector3F& offset,
                                               float rotation, const Vector2F& scale,
                                               const std::vector<Point2I>& defects)
    : pitch(pitch),
      offset(offset),
      scale(scale),
      rotation(rotation),
      fNumberMicrolens(fNumberMicrolens),
      defects(defects) {}

HexMicrolensArrayModel::~HexMicrolensArrayModel() = default;

HexMicrolensArrayModel* HexMicrolensArrayModel::Clone() const { return new HexMicrolensArrayModel(*this); }

std::unique_ptr<int[]> HexMicrolensArrayModel::DefectsAs2dArray() const {
  std::unique_ptr<int[]> out(new int[2 * defects.size()]);
  for (std::size_t k = 0; k < defects.size(); ++k) {
    out[2 * k] = defects[k].x;
    out[2 * k + 1] = defects[k].y;
  }
  return out;
}

float HexMicrolensArrayModel::diskPitch(const MainLensModel& mainLens, float focalLength) const {
  const float exitPupil = mainLens.ExitPupil(focalLength);
  return (offset.z * kMicronsToMillimetres + exitPupil) * pitch / exitPupil;
}

// The written forms below are not simplified: calibrations stored by the
// camera were computed this way in single precision, and D × scale / pw
// rounds differently.
SizeF HexMicrolensArrayModel::DiskPitch(const MainLensModel& mainLens, const SensorModel& sensor,
                                        float focalLength) const {
  const float d = diskPitch(mainLens, focalLength);
  const float pw = sensor.PixelWidthMicrons();
  const float p = d / pw;
  const float width = (p + (d * scale.x - d) / pw) / p * p;
  const float height = (kHexRowRatio * p + (d * scale.y - d) * kHexRowRatio / pw) / (kHexRowRatio * p) * p;
  return SizeF(width, height);
}

float HexMicrolensArrayModel::DiskMaxPitch(const MainLensModel& mainLens, const SensorModel& sensor,
                                           float focalLength) const {
  const SizeF p = DiskPitch(mainLens, sensor, focalLength);
  return p.height >= p.width ? p.height : p.width;
}

Point2F HexMicrolensArrayModel::DiskCenter(int i, int j, const MainLensModel& mainLens, const SensorModel& sensor,
                                           float focalLength) const {
  const float d = diskPitch(mainLens, focalLength);
  const float pw = sensor.PixelWidthMicrons();
  const SizeI size = sensor.ImageSize();
  const float dx = d * scale.x;
  const float dy = kHexRowRatio * d * scale.y;

  // The point under the array's centre, in micrometres from the sensor's
  // corner, turned into the lattice frame.
  const float cx = pw * static_cast<float>(size.width) * 0.5f + offset.x;
  const float cy = pw * static_cast<float>(size.height) * 0.5f + offset.y;
  const float cosMinus = std::cos(-rotation);
  const float sinMinus = std::sin(-rotation);
  const float rx = cosMinus * cx - sinMinus * cy;
  const float ry = cosMinus * cy + sinMinus * cx;

  // The lattice row is found from the unrotated cy while the origin is taken
  // from the rotated ry: with a rotation or a y offset the origin's y may fall
  // slightly outside [0, dy), below 0 too. Stored calibrations rest on this.
  // Row and column stay floats: their values are whole numbers, so the
  // products are those of the integer indices, and values from a corrupt
  // picture cannot overflow a conversion.
  const float row = std::floor(cy / dy);
  const float oy = (ry - row * dy) / pw;
  const float shift = std::fmod(row, 2.0f) != 0.0f ? dx * 0.5f : 0.0f;
  const float column = std::floor((rx + shift) / dx);
  const float ox = (rx + shift - column * dx) / pw;

  const float columnStep = d / pw + (d * scale.x - d) / pw;
  const float rowStep = (d / pw) * kHexRowRatio + (d * scale.y - d) * kHexRowRatio / pw;
  const auto fi = static_cast<float>(i);
  const auto fj = static_cast<float>(j);
  const float u = (fi + 0.5f * fj) * columnStep + ox;
  const float v = fj * rowStep + oy;

  const float cosPlus = std::cos(rotation);
  const float sinPlus = std::sin(rotation);
  return Point2F(cosPlus * u - sinPlus * v, sinPlus * u + cosPlus * v);
}

Point2F HexMicrolensArrayModel::OriginDisk(const MainLensModel& mainLens, const SensorModel& sensor,
                                           float focalLength) const {
  return DiskCenter(0, 0, mainLens, sensor, focalLength);
}

MainLensModel::MainLensModel(float exitPupilOffset) { exitPupil.Add(0.0f, exitPupilOffset); }

MainLensModel::MainLensModel(const SparseFunction& exitPupil) : exitPupil(exitPupil) {}

MainLensModel::~MainLensModel() = default;

MainLensModel* MainLensModel::Clone() const { return new MainLensModel(*this); }

CameraModel::CameraModel(const HexMicrolensArrayModel& microlensArray, const MainLensModel& mainLens,
                         const SensorModel& sensor)
    : microlensArray(microlensArray), mainLens(mainLens), sensor(sensor) {}

CameraModel::~CameraModel() = default;

CameraModel* CameraModel::Clone() const { return new CameraModel(*this); }

}  // namespace LFE
