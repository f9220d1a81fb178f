#pragma once

#include <algorithm>
#include <cmath>

#include "lfe/foundation/geometry.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE::RefocusDetail {

// The landing of a sample on the whole output at its own lambda: the disk
// centre from the disk indices (an affine map with its terms joined in
// double, as the fast projection does, so that no float sum drifts along
// the walk) minus lambda times the sample's offset from the view.
struct EdofLanding {
  float cx, cy, xi, xj, yi, yj, kx, ky, offsetU, offsetV;

  EdofLanding(const HexDiskArrayModel& model, const Vector2F& ratios, const SizeI& outputSize, float shiftX,
              float shiftY, float offsetU, float offsetV)
      : offsetU(offsetU), offsetV(offsetV) {
    const auto W = static_cast<float>(outputSize.width);
    const auto H = static_cast<float>(outputSize.height);
    const double c = std::cos(static_cast<double>(model.Rotation()));
    const double s = std::sin(static_cast<double>(model.Rotation()));
    const double pw = model.DiskPitch().width;
    const double ph = model.DiskPitch().height * static_cast<double>(kHexK);
    const double sx = static_cast<double>(W) / model.ImageSize().width;
    const double sy = static_cast<double>(H) / model.ImageSize().height;
    cx = static_cast<float>(model.OriginDisk().x * sx + static_cast<double>(shiftX));
    cy = static_cast<float>(model.OriginDisk().y * sy + static_cast<double>(shiftY));
    xi = static_cast<float>(c * pw * sx);
    xj = static_cast<float>((0.5 * c * pw - s * ph) * sx);
    yi = static_cast<float>(s * pw * sy);
    yj = static_cast<float>((0.5 * s * pw + c * ph) * sy);
    kx = ratios.x * W;
    ky = ratios.y * H;
  }

  LFE_HOT_INLINE void operator()(const ProjectedPoint& p, float lambda, float& X, float& Y) const {
    const auto fi = static_cast<float>(p.point.microlensAligned.i);
    const auto fj = static_cast<float>(p.point.microlensAligned.j);
    X = fi * xi + fj * xj + cx - lambda * ((p.point.sensorAligned.u - offsetU) * kx);
    Y = fi * yi + fj * yj + cy - lambda * ((p.point.sensorAligned.v - offsetV) * ky);
  }
};

// The light-field rows [rowBegin, rowEnd) of the support (widened by
// supportLambda) of `reaching`, the output region whose samples can reach
// a tile; of height 0 when the band misses it.
inline RectangleI BandOfSupport(const HexLightfield<Color4<float>>& lightfield, const OutputRegion& reaching,
                                float supportLambda, int rowBegin, int rowEnd) {
  const RectangleI support = lightfield.Logic().ProjectionSourceSupportRegion(reaching, supportLambda);
  const int top = std::max(support.y, rowBegin);
  const int bottom = std::min(rowEnd, support.y + support.height);
  return RectangleI(support.x, top, support.width, std::max(bottom - top, 0));
}

}  // namespace LFE::RefocusDetail
