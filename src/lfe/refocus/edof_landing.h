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

// A landing whose depth is this far takes no part in the depth test.
inline constexpr float kNoDepthTest = 9999.0f;

// Whether an image of size `have` holds every pixel of size `need`.
inline bool Covers(const SizeI& have, const SizeI& need) {
  return have.width >= need.width && have.height >= need.height;
}

// The landing of a sample on the whole output at its own lambda: the disk
// centre (DiskCentreMap, as the fast projection has it) minus lambda times
// the sample's offset from the view.
struct EdofLanding {
  float cx, cy, xi, xj, yi, yj, kx, ky, offsetU, offsetV;

  EdofLanding(const HexDiskArrayModel& model, const Vector2F& ratios, const SizeI& outputSize, float shiftX,
              float shiftY, float offsetU, float offsetV)
      : offsetU(offsetU), offsetV(offsetV) {
    const DiskCentreMap centres(model, outputSize, shiftX, shiftY);
    cx = static_cast<float>(centres.originX);
    cy = static_cast<float>(centres.originY);
    xi = centres.xi;
    xj = centres.xj;
    yi = centres.yi;
    yj = centres.yj;
    const auto W = static_cast<float>(outputSize.width);
    const auto H = static_cast<float>(outputSize.height);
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
