#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/filter_support.h"
#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// The blur along each axis: previous cell, cell, next cell.
constexpr float kPrevious = 0.25f;
constexpr float kCentre = 0.5f;
constexpr float kNext = 0.25f;
// Added to the count before a colour cell is normalised.
constexpr float kCountBias = 0.0001f;

float GaussianStd(const IFunction& f) {
  const auto* g = dynamic_cast<const GaussianFunction*>(&f);
  if (g == nullptr) Throw(Msg::kTheSpecifiedFilterTypeIsNotSupported0089);
  const float std = g->Std();
  if (!(std > 0.0f) || !std::isfinite(std)) Throw(Msg::kTheSpecifiedFilterTypeIsNotSupported0089);
  return std;
}

// Where the steering values go: cells sigma_s pixels and sigma_r values
// apart, with value layer 1 at rangeMin.
struct GridGeometry {
  std::int64_t gh;
  std::int64_t gw;
  std::int64_t gd;
  float a;  // 1 / sigma_s
  float b;  // 1 / sigma_r
  float rangeMin;
  float rangeMax;

  // The steering value inside [rangeMin, rangeMax], NaN at rangeMin.
  float Clamp(float v) const {
    if (!(v > rangeMin)) return rangeMin;  // NaN too
    return v < rangeMax ? v : rangeMax;
  }
  // The value coordinate of a clamped value, limited to [0, gd - 1] in float
  // so that even a reversed range gives a cell of the grid.
  float Depth(float v, float offset) const {
    const float z = (Clamp(v) - rangeMin) * b + offset;
    const float top = static_cast<float>(gd - 1);
    if (!(z > 0.0f)) return 0.0f;
    return z < top ? z : top;
  }
};

// Two grids of gh x gw x gd cells of C floats (C - 1 sums and a count),
// cell (y, x, z) at ((y gw) + x) gd + z.
// gh x gw x gd x C floats; std::bad_alloc when the product overflows 64 bits
// or the block would take 2^31 bytes or more.
std::int64_t GridFloats(const GridGeometry& g, int C) {
  std::int64_t n = 0;
  if (__builtin_mul_overflow(g.gh, g.gw, &n) || __builtin_mul_overflow(n, g.gd, &n) ||
      __builtin_mul_overflow(n, std::int64_t{C}, &n)) {
    throw std::bad_alloc();
  }
  return AlignedAlloc::ByteCount(n, sizeof(float)) / static_cast<std::int64_t>(sizeof(float));
}

template <int C>
class Grids {
 public:
  explicit Grids(const GridGeometry& g)
      : g(g),
        floats(GridFloats(g, C)),
        a(static_cast<int>(floats)),
        b(static_cast<int>(floats)) {
    std::memset(a.Ptr(), 0, sizeof(float) * static_cast<size_t>(floats));
    std::memset(b.Ptr(), 0, sizeof(float) * static_cast<size_t>(floats));
  }

  float* A() { return a.Ptr(); }
  float* B() { return b.Ptr(); }
  std::ptrdiff_t Run(std::int64_t y, std::int64_t x) const { return ((y * g.gw) + x) * g.gd * C; }

  // One pass along an axis over the interior cells: out = 0.25 previous +
  // 0.5 cell + 0.25 next of `in`, `step` floats apart.
  void BlurPass(const float* in, float* out, std::ptrdiff_t step, IThreadStatus& status) const {
    const std::ptrdiff_t count = (g.gd - 2) * C;
    for (std::int64_t y = 1; y + 1 < g.gh; ++y) {
      status.CheckCanceled();
      for (std::int64_t x = 1; x + 1 < g.gw; ++x) {
        const std::ptrdiff_t first = Run(y, x) + C;
        const float* __restrict c = in + first;
        const float* __restrict p = c - step;
        const float* __restrict n = c + step;
        float* __restrict o = out + first;
        for (std::ptrdiff_t i = 0; i < count; ++i) o[i] = kPrevious * p[i] + kCentre * c[i] + kNext * n[i];
      }
    }
  }

  // Blur along y (A into B), x (B into A) and the value axis (A into B); the
  // result is in B.
  void Blur(IThreadStatus& status) {
    BlurPass(A(), B(), Run(1, 0), status);
    BlurPass(B(), A(), Run(0, 1), status);
    BlurPass(A(), B(), C, status);
  }

 private:
  GridGeometry g;
  std::int64_t floats;
  AlignedBuffer<float> a;
  AlignedBuffer<float> b;
};

// The cell index along x of every column, and the interpolation position
// along x, for one image width.
struct Columns {
  std::vector<std::int64_t> splat;
  std::vector<std::int64_t> lower;
  std::vector<float> fraction;

  Columns(int width, float a) : splat(width), lower(width), fraction(width) {
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) * a;
      splat[x] = static_cast<std::int64_t>(fx + 0.5f + 2.0f);
      const float p = fx + 2.0f;
      lower[x] = static_cast<std::int64_t>(p);
      fraction[x] = p - static_cast<float>(lower[x]);
    }
  }
};

// The trilinear weights and the first cell of the eight around a position.
struct Corner {
  std::ptrdiff_t cell;  // in floats
  float fy, fx, fz;
};

// Single-channel grid: splat (value, 1), blur, normalise, slice the value
// lane. `value` and `steer` give the pixel's value and steering value.
template <class Value, class Steer, class Write>
void FilterSingle(const GridGeometry& g, int width, int height, Value value, Steer steer, Write write,
                  IThreadStatus& status) {
  Grids<2> grids(g);
  const Columns columns(width, g.a);
  float* a = grids.A();
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const std::int64_t cy = static_cast<std::int64_t>(static_cast<float>(y) * g.a + 0.5f + 2.0f);
    for (int x = 0; x < width; ++x) {
      const std::int64_t cz = static_cast<std::int64_t>(g.Depth(steer(x, y), 1.5f));
      float* cell = a + grids.Run(cy, columns.splat[x]) + cz * 2;
      cell[0] += value(x, y);
      cell[1] += 1.0f;
    }
  }
  status.CheckCanceled();
  grids.Blur(status);
  status.CheckCanceled();
  float* b = grids.B();
  const std::int64_t cells = g.gh * g.gw * g.gd;
  for (std::int64_t i = 0; i < cells; ++i) {
    float* cell = b + 2 * i;
    if (cell[1] > 0.0f) {
      cell[0] = cell[0] / cell[1];
      cell[1] = 1.0f;
    }
  }
  status.CheckCanceled();
  const std::ptrdiff_t dz = 2;
  const std::ptrdiff_t dx = g.gd * 2;
  const std::ptrdiff_t dy = g.gw * dx;
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const float py = static_cast<float>(y) * g.a + 2.0f;
    const std::int64_t y0 = static_cast<std::int64_t>(py);
    const float fy = py - static_cast<float>(y0);
    for (int x = 0; x < width; ++x) {
      const float pz = g.Depth(steer(x, y), 1.0f);
      std::int64_t z0 = static_cast<std::int64_t>(pz);
      float fz = pz - static_cast<float>(z0);
      if (z0 > g.gd - 2) {
        z0 = g.gd - 2;
        fz = 1.0f;
      }
      const float fx = columns.fraction[x];
      const float* c = b + grids.Run(y0, columns.lower[x]) + z0 * 2;
      const float l00 = c[0] * (1 - fz) + c[dz] * fz;
      const float l01 = c[dx] * (1 - fz) + c[dx + dz] * fz;
      const float l10 = c[dy] * (1 - fz) + c[dy + dz] * fz;
      const float l11 = c[dy + dx] * (1 - fz) + c[dy + dx + dz] * fz;
      const float l0 = l00 * (1 - fx) + l01 * fx;
      const float l1 = l10 * (1 - fx) + l11 * fx;
      write(x, y, l0 * (1 - fy) + l1 * fy);
    }
  }
}

}  // namespace

BilaterallyFilterImageLargeKernel::BilaterallyFilterImageLargeKernel(const BilateralFilter& filter, float rangeMin,
                                                                     float rangeMax)
    : sigmaS(GaussianStd(filter.SpatialFilterY())),
      sigmaR(GaussianStd(filter.RangeFilterY())),
      rangeMin(rangeMin),
      rangeMax(rangeMax),
      supportWidth(std::max(0, filter.SpatialFilterY().DomainI().Width())) {
  descriptor.reset(filter.Clone());
}

BilaterallyFilterImageLargeKernel::BilaterallyFilterImageLargeKernel(BilaterallyFilterImageLargeKernel&& other) noexcept
    : ISpatialSupport(other),
      descriptor(std::move(other.descriptor)),
      sigmaS(other.sigmaS),
      sigmaR(other.sigmaR),
      rangeMin(other.rangeMin),
      rangeMax(other.rangeMax),
      supportWidth(other.supportWidth) {}

BilaterallyFilterImageLargeKernel& BilaterallyFilterImageLargeKernel::operator=(
    BilaterallyFilterImageLargeKernel&& other) noexcept {
  if (this != &other) {
    descriptor = std::move(other.descriptor);
    sigmaS = other.sigmaS;
    sigmaR = other.sigmaR;
    rangeMin = other.rangeMin;
    rangeMax = other.rangeMax;
    supportWidth = other.supportWidth;
  }
  return *this;
}

BilaterallyFilterImageLargeKernel::~BilaterallyFilterImageLargeKernel() = default;

int BilaterallyFilterImageLargeKernel::SupportWidth() const { return supportWidth; }

BilaterallyFilterImageLargeKernel::GridSize BilaterallyFilterImageLargeKernel::GridSizeFor(int width,
                                                                                         int height) const {
  const float a = 1.0f / sigmaS;
  const float b = 1.0f / sigmaR;
  return GridSize{std::int64_t{detail::TruncateToInt(static_cast<float>(height - 1) * a)} + 5,
                  std::int64_t{detail::TruncateToInt(static_cast<float>(width - 1) * a)} + 5,
                  std::int64_t{detail::TruncateToInt((rangeMax - rangeMin) * b)} + 3};
}

namespace {

GridGeometry Geometry(const BilaterallyFilterImageLargeKernel::GridSize& s, float sigmaS, float sigmaR,
                      float rangeMin, float rangeMax) {
  return GridGeometry{s.height, s.width, s.depth, 1.0f / sigmaS, 1.0f / sigmaR, rangeMin, rangeMax};
}

}  // namespace

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                                   IThreadStatus& status) const {
  (*this)(src, src, dst, status);
}

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color1<float>>& src, const Image<Color1<float>>& guide,
                                                   Image<Color1<float>>& dst, IThreadStatus& status) const {
  if (!descriptor) Throw(Msg::kInvalidFilterSetting0097);
  const int width = src.Width();
  const int height = src.Height();
  if (guide.Width() < width || guide.Height() < height || dst.Width() < width || dst.Height() < height) {
    Throw(Msg::kBufferSizeMismatch0010);
  }
  if (width <= 0 || height <= 0) return;
  const GridGeometry g = Geometry(GridSizeFor(width, height), sigmaS, sigmaR, rangeMin, rangeMax);
  // Splatting reads every pixel before slicing writes any, so src, guide and
  // dst may share their pixels.
  FilterSingle(
      g, width, height, [&](int x, int y) { return src(x, y).v; }, [&](int x, int y) { return guide(x, y).v; },
      [&](int x, int y, float v) { dst(x, y).v = v; }, status);
}

void BilaterallyFilterImageLargeKernel::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                   IThreadStatus& status) const {
  if (!descriptor) Throw(Msg::kInvalidFilterSetting0097);
  const int width = src.Width();
  const int height = src.Height();
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);
  if (width <= 0 || height <= 0) return;
  const GridGeometry g = Geometry(GridSizeFor(width, height), sigmaS, sigmaR, rangeMin, rangeMax);
  Grids<4> grids(g);  // allocated before dst is written

  const TransformImageColorspace toYuv(ColorspaceTransformation::RGBtoYUV());
  toYuv(src, dst, status);

  const Columns columns(width, g.a);
  float* a = grids.A();
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const std::int64_t cy = static_cast<std::int64_t>(static_cast<float>(y) * g.a + 0.5f + 2.0f);
    const Color4<float>* in = dst.Row(y);
    for (int x = 0; x < width; ++x) {
      const std::int64_t cz = static_cast<std::int64_t>(g.Depth(in[x][0], 1.5f));
      float* cell = a + grids.Run(cy, columns.splat[x]) + cz * 4;
      cell[0] += in[x][0];
      cell[1] += in[x][1];
      cell[2] += in[x][2];
      cell[3] += 1.0f;
    }
  }
  status.CheckCanceled();
  grids.Blur(status);
  status.CheckCanceled();
  float* b = grids.B();
  const std::int64_t cells = g.gh * g.gw * g.gd;
  for (std::int64_t i = 0; i < cells; ++i) {
    float* cell = b + 4 * i;
    const float r = 1.0f / (cell[3] + kCountBias);
    for (int c = 0; c < 4; ++c) cell[c] *= r;
  }
  status.CheckCanceled();
  const std::ptrdiff_t dz = 4;
  const std::ptrdiff_t dx = g.gd * 4;
  const std::ptrdiff_t dy = g.gw * dx;
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const float py = static_cast<float>(y) * g.a + 2.0f;
    const std::int64_t y0 = static_cast<std::int64_t>(py);
    const float fy = py - static_cast<float>(y0);
    Color4<float>* row = dst.Row(y);
    for (int x = 0; x < width; ++x) {
      const float pz = g.Depth(row[x][0], 1.0f);
      std::int64_t z0 = static_cast<std::int64_t>(pz);
      float fz = pz - static_cast<float>(z0);
      if (z0 > g.gd - 2) {
        z0 = g.gd - 2;
        fz = 1.0f;
      }
      const float fx = columns.fraction[x];
      const float* c = b + grids.Run(y0, columns.lower[x]) + z0 * 4;
      const float w000 = (1 - fy) * (1 - fx) * (1 - fz);
      const float w001 = (1 - fy) * (1 - fx) * fz;
      const float w010 = (1 - fy) * fx * (1 - fz);
      const float w011 = (1 - fy) * fx * fz;
      const float w100 = fy * (1 - fx) * (1 - fz);
      const float w101 = fy * (1 - fx) * fz;
      const float w110 = fy * fx * (1 - fz);
      const float w111 = fy * fx * fz;
      Color4<float> out;
      for (int k = 0; k < 4; ++k) {
        out[k] = c[k] * w000 + c[dz + k] * w001 + c[dx + k] * w010 + c[dx + dz + k] * w011 + c[dy + k] * w100 +
                 c[dy + dz + k] * w101 + c[dy + dx + k] * w110 + c[dy + dx + dz + k] * w111;
      }
      row[x] = out;
    }
  }

  const TransformImageColorspace toRgb(ColorspaceTransformation::YUVtoRGB());
  toRgb(dst, dst, status);
}

}  // namespace LFE
