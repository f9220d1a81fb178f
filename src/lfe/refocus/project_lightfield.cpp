#include "lfe/refocus/project_lightfield.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

using RefocusDetail::AddScaled;
using RefocusDetail::kApertureCells;

// The tile's region, joined by the one that the shift brings into it.
OutputRegion SourceRegion(const SizeI& outputSize, int x0, int y0, const SizeI& tile, float shiftX, float shiftY) {
  RectangleI rect(x0, y0, tile.width, tile.height);
  if (!Mathx::FloatNearEquals(shiftX, 0.0f) || !Mathx::FloatNearEquals(shiftY, 0.0f)) {
    rect = rect.Union(RefocusDetail::ShiftedSource(outputSize, rect, shiftX, shiftY));
  }
  return OutputRegion(outputSize, rect);
}

// The prefilter's separable footprint around X' (tile pixels) along one
// axis of `size` pixels: pixels trunc(max(X' + s0, 0)) up to
// trunc(min(X' + s1, size)), end exclusive; false when empty or when X' is
// not finite.
bool KernelSpan(float centre, const SpanI& domain, int size, int& first, int& stop) {
  const float lo = centre + static_cast<float>(domain.Start());
  const float hi = centre + static_cast<float>(domain.End());
  const auto limit = static_cast<float>(size);
  if (!(hi > 0.0f && lo < limit)) return false;
  first = static_cast<int>(std::max(lo, 0.0f));
  stop = static_cast<int>(std::min(hi, limit));
  return first < stop;
}

}  // namespace

ProjectLightfield::ProjectLightfield(const SizeI& outputSize, const IAperture& aperture, float lambda,
                                     SubsamplingPattern pattern, float shiftX, float shiftY, float offsetU,
                                     float offsetV, const IFunction* prefilter)
    : outputSize(outputSize),
      aperture(aperture.Clone()),
      lambda(lambda),
      subsamplingPattern(pattern),
      shiftX(shiftX),
      shiftY(shiftY),
      offsetU(offsetU),
      offsetV(offsetV),
      prefilter(prefilter != nullptr ? prefilter->Clone() : nullptr) {}

ProjectLightfield::~ProjectLightfield() = default;

void ProjectLightfield::operator()(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                                   const IThreadStatus& status) const {
  out.Zero(status);
  const ConfigurationParameters& parameters = GetConfiguration();
  const OutputRegion region = SourceRegion(outputSize, x0, y0, out.Size(), shiftX, shiftY);
  const RectangleI source = lf.Logic().ProjectionSourceSupportRegion(region, lambda);
  const ImageFunction table(*aperture, SizeI(kApertureCells, kApertureCells), RectangleF(-1.0f, -1.0f, 2.0f, 2.0f));
  const Image<Color1<float>>& cells = table.Raster();
  const HexLightfieldGeometry& geometry = lf.Geom();
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  const Vector2F ratios = geometry.SensorAlignedRefocusingEquationRatios();
  const auto W = static_cast<float>(outputSize.width);
  const auto H = static_cast<float>(outputSize.height);
  // X = (x - (u - offsetU) lambda rx) W + ox with x the disk centre. The
  // centre comes from the disk indices (an affine map, its terms joined in
  // double) rather than from the walk's accumulated position, whose float
  // sums drift by a millionth of the image over a chunk.
  const float kx = lambda * ratios.x * W;
  const float ky = lambda * ratios.y * H;
  const HexDiskArrayModel& model = lf.Model();
  const double c = std::cos(static_cast<double>(model.Rotation()));
  const double s = std::sin(static_cast<double>(model.Rotation()));
  const double pw = model.DiskPitch().width;
  const double ph = model.DiskPitch().height * static_cast<double>(kHexK);
  const double sx = static_cast<double>(W) / model.ImageSize().width;
  const double sy = static_cast<double>(H) / model.ImageSize().height;
  // Positions in the whole output's pixels; the tile's origin is taken off
  // as an integer when splatting.
  const auto cx = static_cast<float>(model.OriginDisk().x * sx + static_cast<double>(shiftX) +
                                     static_cast<double>(offsetU) * kx);
  const auto cy = static_cast<float>(model.OriginDisk().y * sy + static_cast<double>(shiftY) +
                                     static_cast<double>(offsetV) * ky);
  const auto xi = static_cast<float>(c * pw * sx);
  const auto xj = static_cast<float>((0.5 * c * pw - s * ph) * sx);
  const auto yi = static_cast<float>(s * pw * sy);
  const auto yj = static_cast<float>((0.5 * s * pw + c * ph) * sy);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lf, parameters);
  const bool kernelMode = bool(parameters.SplatProjection) && prefilter != nullptr;
  const bool nearest = bool(parameters.NearestPixelProjection);

  // The aperture weight of the sample, 0 when it is dropped.
  const auto weight = [&cells](const ProjectedPoint& p) LFE_HOT_INLINE_LAMBDA {
    int column, row;
    if (!RefocusDetail::ApertureCell(p.point.sensorAligned.u, p.point.sensorAligned.v, column, row)) return 0.0f;
    return cells(column, row).v;
  };
  const auto landing = [&](const ProjectedPoint& p, float& X, float& Y) LFE_HOT_INLINE_LAMBDA {
    const auto fi = static_cast<float>(p.point.microlensAligned.i);
    const auto fj = static_cast<float>(p.point.microlensAligned.j);
    X = fi * xi + fj * xj - p.point.sensorAligned.u * kx + cx;
    Y = fi * yi + fj * yj - p.point.sensorAligned.v * ky + cy;
  };
  // The weight and landing of a sample the aperture keeps.
  const auto sample = [&](const ProjectedPoint& p, float& a, float& X, float& Y) LFE_HOT_INLINE_LAMBDA {
    a = weight(p);
    if (!(a > 0.0f)) return false;
    landing(p, X, Y);
    return true;
  };

  if (kernelMode) {
    const IFunction& f = *prefilter;
    const SpanI domain = f.DomainI();
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    float a, X, Y;
                                    if (!sample(p, a, X, Y)) return;
                                    const float gx = X - 0.5f - static_cast<float>(x0);
                                    const float gy = Y - 0.5f - static_cast<float>(y0);
                                    int i0, i1, j0, j1;
                                    if (!KernelSpan(gx, domain, out.Width(), i0, i1)) return;
                                    if (!KernelSpan(gy, domain, out.Height(), j0, j1)) return;
                                    for (int j = j0; j < j1; ++j) {
                                      const float fy = f(static_cast<float>(j) - gy);
                                      Color4<float>* row = out.Row(j);
                                      for (int i = i0; i < i1; ++i) {
                                        AddScaled(row[i], c, f(static_cast<float>(i) - gx) * fy);
                                      }
                                    }
                                  });
  } else if (nearest) {
    const auto w = static_cast<float>(out.Width());
    const auto h = static_cast<float>(out.Height());
    const auto left = static_cast<float>(x0);
    const auto top = static_cast<float>(y0);
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    float a, X, Y;
                                    if (!sample(p, a, X, Y)) return;
                                    if (!(X >= left && X < left + w && Y >= top && Y < top + h)) return;
                                    AddScaled(out(static_cast<int>(X) - x0, static_cast<int>(Y) - y0), c, a);
                                  });
  } else {
    // The walk's kept samples are gathered a batch at a time and splatted
    // together, in walk order: the stepping chain and the scattered adds
    // then each run in a loop of their own instead of competing for
    // registers in one.
    constexpr int kBatch = 256;
    struct Kept {
      const Color4<float>* c;
      float a, X, Y;
    };
    Kept batch[kBatch];
    int count = 0;
    const auto flush = [&]() LFE_HOT_INLINE_LAMBDA {
      for (int k = 0; k < count; ++k) {
        RefocusDetail::SplatBilinear(out, x0, y0, batch[k].X, batch[k].Y, *batch[k].c * batch[k].a);
      }
      count = 0;
    };
    RefocusDetail::WalkLightfield(lf, source, deltas, 0.0f, correction, subsamplingPattern, status,
                                  [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                    Kept& k = batch[count];
                                    if (!sample(p, k.a, k.X, k.Y)) return;
                                    k.c = &c;
                                    if (++count == kBatch) flush();
                                  });
    flush();
  }
}

void ProjectLightfield::ProjectGold(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                                    const IThreadStatus& status) const {
  out.Zero(status);
  const OutputRegion region(outputSize, RectangleI(x0, y0, out.Width(), out.Height()));
  const RectangleI source = lf.Logic().ProjectionSourceSupportRegion(region, lambda);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lf, GetConfiguration());
  const HexLightfieldGeometry& geometry = lf.Geom();
  const Image<Color4<float>>& image = lf.Img();
  const int x1 = std::min(source.x + source.width, image.Width());
  const int y1 = std::min(source.y + source.height, image.Height());
  for (int y = std::max(source.y, 0); y < y1; ++y) {
    status.CheckCanceled();
    for (int x = std::max(source.x, 0); x < x1; ++x) {
      LightfieldPoint p = geometry.Transform(Point2I(x, y));
      if (correction != nullptr) p = correction->CorrectLightfieldPoint(p, lf);
      const float a = (*aperture)(p.sensorAligned);
      if (!(a > 0.0f)) continue;
      const Point2F at = geometry.Project(p, lambda).OutputPoint(region);
      RefocusDetail::SplatBilinear(out, 0, 0, at.x, at.y, image(x, y) * a);
    }
  }
}

}  // namespace LFE
