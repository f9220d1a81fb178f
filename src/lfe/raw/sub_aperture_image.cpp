#include "lfe/raw/sub_aperture_image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "lfe/filters/normalize_image.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

namespace {

// An index from a float of the lattice (metadata-driven), limited in float
// first so that the conversion stays defined.
int LimitedIndex(float v) {
  if (!(v > -2147483520.0f)) return -2147483520;
  if (v >= 2147483520.0f) return 2147483520;
  return static_cast<int>(v);
}

// Walks the disks of the lattice row by row and hands each one's centre and
// sample position (centre plus aperture offset, moved by the error table)
// to `visit`. Rows start m rows above disk row 0, the rows that the
// rotation tilts into the image; each row starts at its first centre with
// x in [0, dx) and takes `columns` disks. The walk stops at the first row
// whose centres all lie more than two pitches below the image: such rows,
// and every later one, can neither sample nor splat inside it. A lattice
// whose steps are not positive and finite walks nothing.
template <class Visit>
void WalkDisks(const HexDiskArrayModel& model, const SizeI& size, float u, float v, const GeometryErrorTable* table,
               int extraColumns, const IThreadStatus& status, Visit&& visit) {
  const Point2F c00 = model.DiskCenter(0, 0);
  const Point2F c01 = model.DiskCenter(0, 1);
  const Point2F c10 = model.DiskCenter(1, 0);
  const float stepX = c10.x - c00.x;
  const float stepY = c10.y - c00.y;
  const float rowStep = c01.y - c00.y;
  const float pitch = model.DiskPitch().width;
  const float s = std::sin(model.Rotation());
  const float c = std::cos(model.Rotation());
  const auto w = static_cast<float>(size.width);
  const auto h = static_cast<float>(size.height);
  if (!(stepX > 0.0f && rowStep > 0.0f && std::isfinite(stepX) && std::isfinite(stepY) && std::isfinite(rowStep))) {
    return;
  }
  const float ox = pitch * u * c + pitch * v * s;
  const float oy = pitch * v * c - pitch * u * s;
  const int m = LimitedIndex(std::floor(std::fabs(w * s) / rowStep)) + 1;
  const int columns = LimitedIndex(std::ceil(w / stepX)) + extraColumns;
  const float below = h + 2.0f * model.DiskMaxPitch();
  for (int j = -m; j < INT_MAX; ++j) {
    status.CheckCanceled();
    const Point2F p = model.DiskCenter(0, j);
    const auto i0 = static_cast<float>(-LimitedIndex(std::floor(p.x / stepX)));
    Point2F centre(p.x + i0 * stepX, p.y + i0 * stepY);
    const float lastY = centre.y + static_cast<float>(columns - 1) * stepY;
    if (!(std::min(centre.y, lastY) <= below)) break;
    for (int k = 0; k < columns; ++k) {
      Point2F sample(centre.x + ox, centre.y + oy);
      if (table != nullptr) {
        float du = 0.0f, dv = 0.0f;
        table->LookupNormalizedCoord(sample.x / w - 0.5f, sample.y / h - 0.5f, &du, &dv);
        sample.x += pitch * du * c + pitch * dv * s;
        sample.y += pitch * dv * c - pitch * du * s;
      }
      visit(centre, sample);
      centre.x += stepX;
      centre.y += stepY;
    }
  }
}

// The call's private copy of the geometry's table, when one is to be used.
std::unique_ptr<GeometryErrorTable> TableFor(const HexLightfieldGeometry& geometry,
                                             const ConfigurationParameters& parameters) {
  const std::shared_ptr<GeometryErrorTable>& table = geometry.GeometryErrorState();
  const bool use = parameters.UseGeometryCorrection;
  if (!use || table == nullptr || table->Size().width < 1) return nullptr;
  return table->Clone();
}

// The splat target: the disk centre scaled to the output, in output pixels.
BilerpCoords SplatAt(const Point2F& centre, float scaleX, float scaleY, const RectangleI& bounds) {
  return BilerpCoords(Point2F(centre.x * scaleX, centre.y * scaleY), bounds);
}

// 16-bit codes read as (code + 0.5) / 65535.
float RawValue(const Color1<unsigned short>& p) {
  return static_cast<float>(p.v) * 1.5259022e-5f + 7.629511e-6f;
}
float RawValue(const Color1<float>& p) { return p.v; }

}  // namespace

template <class T>
CreateSubApertureImageHexRasterized<T>::CreateSubApertureImageHexRasterized(const HexLightfield<T>& lightfield)
    : lightfield(lightfield) {}

template <class T>
CreateSubApertureImageHexRasterized<T>::~CreateSubApertureImageHexRasterized() = default;

template <>
void CreateSubApertureImageHexRasterized<Color4<float>>::operator()(float u, float v, Image<Color4<float>>& out,
                                                                    const IThreadStatus& status) const {
  const Image<Color4<float>>& image = lightfield.Img();
  const SizeI size = image.Size();
  const auto w = static_cast<float>(size.width);
  const auto h = static_cast<float>(size.height);
  const RectangleI bounds = image.Rect();
  const RectangleI outBounds = out.Rect();
  const float scaleX = static_cast<float>(out.Width()) / w;
  const float scaleY = static_cast<float>(out.Height()) / h;
  const std::unique_ptr<GeometryErrorTable> table = TableFor(lightfield.Geom(), GetConfiguration());
  out.Zero(status);
  WalkDisks(lightfield.Model(), size, u, v, table.get(), 1, status, [&](const Point2F& centre, const Point2F& s) {
    if (!(s.x >= 0.0f && s.x < w && s.y >= 0.0f && s.y < h)) return;
    const BilerpCoords g(s, bounds);
    Color4<float> sample(0.0f, 0.0f, 0.0f, 0.0f);
    if (g.inside[0]) sample += image(g.x, g.y) * g.weights[0];
    if (g.inside[1]) sample += image(g.x, g.y + 1) * g.weights[1];
    if (g.inside[2]) sample += image(g.x + 1, g.y) * g.weights[2];
    if (g.inside[3]) sample += image(g.x + 1, g.y + 1) * g.weights[3];
    const BilerpCoords t = SplatAt(centre, scaleX, scaleY, outBounds);
    if (t.inside[0]) out(t.x, t.y) += sample * t.weights[0];
    if (t.inside[1]) out(t.x, t.y + 1) += sample * t.weights[1];
    if (t.inside[2]) out(t.x + 1, t.y) += sample * t.weights[2];
    if (t.inside[3]) out(t.x + 1, t.y + 1) += sample * t.weights[3];
  });
  NormalizeImage()(out, out, status);
}

namespace {

template <class T>
void RawView(const HexLightfield<T>& lightfield, const ConfigurationParameters& parameters, const RawInfo& rawInfo,
             float u, float v, Image<Color4<float>>& out, const IThreadStatus& status) {
  const Image<T>& image = lightfield.Img();
  const ColorMosaic& mosaic = rawInfo.colorMosaic;
  const SizeI size = image.Size();
  const auto w = static_cast<float>(size.width);
  const auto h = static_cast<float>(size.height);
  const RectangleI bounds = image.Rect();
  const RectangleI outBounds = out.Rect();
  const float scaleX = static_cast<float>(out.Width()) / w;
  const float scaleY = static_cast<float>(out.Height()) / h;
  const std::unique_ptr<GeometryErrorTable> table = TableFor(lightfield.Geom(), parameters);
  Image<Color4<float>> sums(out.Size());
  Image<Color4<float>> weights(out.Size());
  sums.Zero(status);
  weights.Zero(status);
  WalkDisks(lightfield.Model(), size, u, v, table.get(), 0, status, [&](const Point2F& centre, const Point2F& s) {
    if (!(s.x > 0.0f && s.x < w - 1.0f && s.y > 0.0f && s.y < h - 1.0f)) return;
    const BilerpCoords g(s, bounds);
    Color4<float> sum(0.0f, 0.0f, 0.0f, 0.0f);
    Color4<float> weight(0.0f, 0.0f, 0.0f, 0.0f);
    const int xs[4] = {g.x, g.x, g.x + 1, g.x + 1};
    const int ys[4] = {g.y, g.y + 1, g.y, g.y + 1};
    for (int n = 0; n < 4; ++n) {
      if (!g.inside[n]) continue;
      // A tile naming a colour beyond the fourth has no slot to add to.
      const auto k = static_cast<unsigned>(mosaic.ColorChannel(xs[n], ys[n]));
      if (k >= 4u) continue;
      sum[static_cast<int>(k)] += RawValue(image(xs[n], ys[n])) * g.weights[n];
      weight[static_cast<int>(k)] += g.weights[n];
    }
    const BilerpCoords t = SplatAt(centre, scaleX, scaleY, outBounds);
    const int tx[4] = {t.x, t.x, t.x + 1, t.x + 1};
    const int ty[4] = {t.y, t.y + 1, t.y, t.y + 1};
    for (int n = 0; n < 4; ++n) {
      if (!t.inside[n]) continue;
      sums(tx[n], ty[n]) += sum * t.weights[n];
      weights(tx[n], ty[n]) += weight * t.weights[n];
    }
  });
  for (int y = 0; y < out.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* sumRow = sums.Row(y);
    const Color4<float>* weightRow = weights.Row(y);
    Color4<float>* outRow = out.Row(y);
    for (int x = 0; x < out.Width(); ++x) {
      for (int k = 0; k < 4; ++k) outRow[x][k] = sumRow[x][k] / std::max(weightRow[x][k], 1e-6f);
    }
  }
}

}  // namespace

template <>
void CreateSubApertureImageHexRasterized<Color1<unsigned short>>::operator()(const RawInfo& rawInfo, float u, float v,
                                                                             Image<Color4<float>>& out,
                                                                             const IThreadStatus& status) const {
  RawView(lightfield, GetConfiguration(), rawInfo, u, v, out, status);
}

template <>
void CreateSubApertureImageHexRasterized<Color1<float>>::operator()(const RawInfo& rawInfo, float u, float v,
                                                                    Image<Color4<float>>& out,
                                                                    const IThreadStatus& status) const {
  RawView(lightfield, GetConfiguration(), rawInfo, u, v, out, status);
}

template class CreateSubApertureImageHexRasterized<Color4<float>>;
template class CreateSubApertureImageHexRasterized<Color1<unsigned short>>;
template class CreateSubApertureImageHexRasterized<Color1<float>>;

}  // namespace LFE
