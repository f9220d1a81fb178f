/*
 * Turns rasters into functions of a position, builds rotated separable kernels, and warps a colour
 * image by a displacement table. ImageFunction constructors all end in the one that takes a
 * raster, a domain and an optional source, and differ in whether the raster is zeroed, copied or
 * sampled. The warp works forwards: each source pixel is spread over up to four target pixels in
 * an accumulator, which is copied to the destination at the end.
 */
#include "lfe/foundation/function2d.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Clones the image and wraps the result in a new Image object. The clone arrives as the base type,
// so the reference cast restores the image type and throws std::bad_cast if it is another.
template <class T>
Image<T> DeepCopy(const Image<T>& image) {
  const std::unique_ptr<ICloneable> copy(image.Clone());
  return Image<T>(dynamic_cast<const Image<T>&>(*copy));
}

Image<Color1<float>> ZeroedRaster(const SizeI& size) {
  Image<Color1<float>> raster(size);
  ThreadStatusBoolPtr never(nullptr);
  raster.Zero(never);
  return raster;
}

}  // namespace

// The first and last samples lie on the domain's edges, so the step divides by one less than the
// sample count: 5 columns over a width of 1 are 0.25 apart.
ImageFunction::ImageFunction(const Image<Color1<float>>& raster, const RectangleF& domain, const IFunction2D* source)
    : x0(domain.StartX()),
      x1(domain.EndX()),
      dx((x1 - x0) / static_cast<float>(raster.Width() - 1)),
      y0(domain.StartY()),
      y1(domain.EndY()),
      dy((y1 - y0) / static_cast<float>(raster.Height() - 1)),
      raster(raster),
      source(source != nullptr ? source->Clone() : nullptr) {}

ImageFunction::ImageFunction(const RectangleF& domain, const SizeI& size)
    : ImageFunction(ZeroedRaster(size), domain, nullptr) {}

// The pixels are duplicated first, so later writes to the function's raster leave the caller's
// image alone. Clone relies on this.
ImageFunction::ImageFunction(const Image<Color1<float>>& image, const RectangleF& domain)
    : ImageFunction(DeepCopy(image), domain, nullptr) {}

ImageFunction::ImageFunction(const IFunction2D& f, const SizeI& size) : ImageFunction(f, size, f.DomainF()) {}

ImageFunction::ImageFunction(const IFunction2D& f, const SizeI& size, const RectangleF& domain)
    : ImageFunction(Image<Color1<float>>(size), domain, &f) {
  Sample(f);
}

ImageFunction::~ImageFunction() = default;

void ImageFunction::Sample(const IFunction2D& f) {
  // Every pixel is written, so the raster was allocated unfilled. The
  // function is pure, so rows are filled in memory order.
  for (int j = 0; j < raster.Height(); ++j) {
    // Column i lies at i * dx + x0: with x0 = -0.5 and dx = 0.25, column 3 samples x = 0.25.
    Color1<float>* row = raster.Row(j);
    const float y = static_cast<float>(j) * dy + y0;
    for (int i = 0; i < raster.Width(); ++i) row[i] = Color1<float>(f(static_cast<float>(i) * dx + x0, y));
  }
}

// Goes through the copying constructor, so the clone has pixels of its own; it carries no source
// function.
ImageFunction* ImageFunction::Clone() const { return new ImageFunction(raster, DomainF()); }

CombinedFunction2D::CombinedFunction2D(const IFunction& fx, const IFunction& fy, float angle)
    : fx(fx.Clone()), fy(fy.Clone()), angle(angle), cosAngle(std::cos(angle)), sinAngle(std::sin(angle)) {}

CombinedFunction2D::~CombinedFunction2D() = default;

float CombinedFunction2D::operator()(float x, float y) const {
  // The rotation of RotatePoint::RotateAroundOrigin, with the angle's cosine
  // and sine taken once.
  const float xr = x * cosAngle + y * sinAngle;
  const float yr = y * cosAngle - x * sinAngle;
  return (*fx)(xr) * (*fy)(yr);
}

// The bounding box of the four rotated corners of the two one-dimensional domains. A box of [-2,
// 2] by [-1, 1] turned by a quarter turn becomes about [-1, 1] by [-2, 2].
RectangleF CombinedFunction2D::DomainF() const {
  const SpanF dxs = fx->DomainF();
  const SpanF dys = fy->DomainF();
  const Point2F corners[] = {Point2F(dxs.Start(), dys.Start()), Point2F(dxs.Start(), dys.End()),
                             Point2F(dxs.End(), dys.Start()), Point2F(dxs.End(), dys.End())};
  float left = 0, top = 0, right = 0, bottom = 0;
  for (int i = 0; i < 4; ++i) {
    const Point2F p = RotatePoint::RotateAroundOrigin(corners[i], angle);
    // The first corner sets all four limits; starting from the initial zeros would stretch the box
    // to the origin when no corner reaches it.
    left = i == 0 ? p.x : std::min(left, p.x);
    right = i == 0 ? p.x : std::max(right, p.x);
    top = i == 0 ? p.y : std::min(top, p.y);
    bottom = i == 0 ? p.y : std::max(bottom, p.y);
  }
  return RectangleF(left, top, right - left, bottom - top);
}

CombinedFunction2D* CombinedFunction2D::Clone() const { return new CombinedFunction2D(*fx, *fy, angle); }

namespace {

// Adds `value` x weight to the accumulator at (x, y) when that pixel exists.
inline void Splat(Image<Color4<float>>& acc, int x, int y, const Color4<float>& value, float weight) {
  // Pixels beyond the border are dropped, not clamped, so the share of a source pixel that falls
  // outside is lost and does not pile up on the edge.
  if (x < 0 || y < 0 || x >= acc.Width() || y >= acc.Height()) return;
  acc(x, y) += value * weight;
}

}  // namespace

void WarpImageFromTable::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                    const Image<Color2<float>>& table, IThreadStatus& status) const {
  // Refused before the accumulator is allocated: its size is the source's.
  if (dst.Width() != src.Width() || dst.Height() != src.Height()) Throw(Msg::kBufferSizeMismatch0008);
  // A buffer for this call alone; callers that warp repeatedly can use the other overload and keep
  // theirs.
  Image<Color4<float>> acc(src.Width(), src.Height());
  (*this)(src, dst, table, acc, status);
}

void WarpImageFromTable::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                    const Image<Color2<float>>& table, Image<Color4<float>>& acc,
                                    IThreadStatus& status) const {
  const int w = src.Width();
  const int h = src.Height();
  // The final copy would refuse another size; refusing first saves the work.
  if (dst.Width() != w || dst.Height() != h) Throw(Msg::kBufferSizeMismatch0008);
  if (acc.Width() != w || acc.Height() != h) Throw(Msg::kBufferSizeMismatch0008);
  // An empty table has no displacement to blend: every lookup would read
  // outside it.
  if (w > 0 && h > 0 && (table.Width() <= 0 || table.Height() <= 0)) {
    throw std::invalid_argument("a warp needs a displacement table with pixels");
  }

  ThreadStatusBoolPtr never(nullptr);
  // Splats add to what is there, so a reused buffer must lose its earlier contents first.
  acc.Zero(never);

  const bool sameSize = table.Width() == w && table.Height() == h;
  // Table pixels per image pixel. For an empty source the divisor is 0, but the loops that use the
  // scales do not run then.
  const float sx = static_cast<float>(table.Width()) / static_cast<float>(w);
  const float sy = static_cast<float>(table.Height()) / static_cast<float>(h);
  const float limitX = static_cast<float>(w);
  const float limitY = static_cast<float>(h);
  for (int i = 0; i < h; ++i) {
    const Color4<float>* srcRow = src.Row(i);
    // Rows of the table to blend for a table of another size.
    const float r = sy * static_cast<float>(i);
    const int r0 = static_cast<int>(std::floor(r));
    // The last table row has no successor and is blended with itself; the two weights still add up
    // to 1.
    const int r1 = std::min(r0 + 1, table.Height() - 1);
    const float wr = static_cast<float>(r0 + 1) - r;
    for (int j = 0; j < w; ++j) {
      Color2<float> d;
      if (sameSize) {
        d = table(j, i);
      } else {
        // A table 50 wide for an image 100 wide gives sx = 0.5, so column 3 reads at c = 1.5: half
        // from table column 1, half from column 2.
        const float c = sx * static_cast<float>(j);
        const int c0 = static_cast<int>(std::floor(c));
        const int c1 = std::min(c0 + 1, table.Width() - 1);
        const float wc = static_cast<float>(c0 + 1) - c;
        for (int ch = 0; ch < 2; ++ch) {
          d[ch] = wc * wr * table(c0, r0)[ch] + wc * (1 - wr) * table(c0, r1)[ch] + (1 - wc) * wr * table(c1, r0)[ch] +
                  (1 - wc) * (1 - wr) * table(c1, r1)[ch];
        }
      }
      // The displacement is in image pixels and is added to the source position, telling where
      // this pixel goes, not where a target pixel comes from.
      const float x = static_cast<float>(j) + d[0];
      const float y = static_cast<float>(i) + d[1];
      const float fx0 = std::floor(x);
      // A floor of -1 is accepted because the right or lower neighbour, pixel 0, still receives
      // its share; Splat drops the other one.
      const float fy0 = std::floor(y);
      // Both neighbours of an axis lie outside (or the displacement is not a
      // number): nothing lands, and the integer conversion below stays in
      // range.
      if (!(fx0 >= -1.0f && fx0 < limitX && fy0 >= -1.0f && fy0 < limitY)) continue;
      const int x0 = static_cast<int>(fx0);
      const int y0 = static_cast<int>(fy0);
      // The weight of the left neighbour. For x = 10.25 it is 0.75, leaving 0.25 for column 11.
      // The four products add up to 1, but the total landing on a target pixel is not normalised:
      // it may stay 0 or collect several sources.
      const float ax = fx0 + 1 - x;
      const float ay = fy0 + 1 - y;
      const Color4<float>& p = srcRow[j];
      Splat(acc, x0, y0, p, ax * ay);
      Splat(acc, x0, y0 + 1, p, ax * (1 - ay));
      Splat(acc, x0 + 1, y0, p, (1 - ax) * ay);
      Splat(acc, x0 + 1, y0 + 1, p, (1 - ax) * (1 - ay));
    }
  }
  // The destination is written only here, after the last read of the source. The loops do not
  // consult status; only this copy receives it.
  acc.CopyTo(RectangleI(0, 0, w, h), dst, RectangleI(0, 0, dst.Width(), dst.Height()), status);
}

}  // namespace LFE
