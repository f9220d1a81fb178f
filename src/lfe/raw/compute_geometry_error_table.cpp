#include "lfe/raw/compute_geometry_error_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "lfe/foundation/matrix.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield_geometry.h"

namespace LFE {

namespace {

constexpr float kSqrt3 = 1.7320508f;
constexpr int kMaxRasterSide = 16384;
// Hex neighbours in the order every step visits them.
constexpr int kNeighbours[6][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, -1}};
// Radius of the centroid mask, in pitches.
constexpr float kMaskRadius = 0.4f;

// A float that converts to int without leaving its range (NaN fails).
bool Convertible(float v) { return v > -1.0e9f && v < 1.0e9f; }

// Q's entry of hex cell (i, j), or null outside Q.
Color4<float>* Cell(Image<Color4<float>>& grid, int x0, int y0, int i, int j) {
  const int x = i - x0;
  const int y = j - y0;
  if (x < 0 || y < 0 || x >= grid.Width() || y >= grid.Height()) return nullptr;
  return grid.Ptr(x, y);
}

// The least-squares cubic of one channel of the table, fitted on column
// and row indices centred and scaled to [-1, 1]: the same polynomial as a
// fit on the raw indices, but normal equations whose terms stay near 1,
// where raw indices up to N^3 leave single precision nothing to work with.
void FitCubic(GeometryErrorTable& table, int channel) {
  const SizeI size = table.Size();
  const int n = size.width;
  const int rows = n * size.height;
  const float centre = 0.5f * static_cast<float>(n - 1);
  const float scale = 1.0f / centre;
  const auto terms = [&](int column, int row, float* t) {
    const float x = (static_cast<float>(column) - centre) * scale;
    const float y = (static_cast<float>(row) - centre) * scale;
    const float v[10] = {x * x * x, x * x * y, x * y * y, y * y * y, x * x, x * y, y * y, x, y, 1.0f};
    std::copy(v, v + 10, t);
  };
  Matrix<float, -1, -1> a(rows, 10);
  Matrix<float, -1, -1> b(rows, 1);
  for (int row = 0; row < size.height; ++row) {
    for (int column = 0; column < n; ++column) {
      const int k = column + n * row;
      float t[10];
      terms(column, row, t);
      for (int c = 0; c < 10; ++c) a(k, c) = t[c];
      b(k, 0) = table(column, row).c[channel];
    }
  }
  const Matrix<float, -1, -1> at = a.Transpose();
  const std::vector<float> coefficients = (at * a).Solve(at * b);
  for (int row = 0; row < size.height; ++row) {
    for (int column = 0; column < n; ++column) {
      float t[10];
      terms(column, row, t);
      float value = 0.0f;
      for (int c = 0; c < 10; ++c) value += coefficients[static_cast<std::size_t>(c)] * t[c];
      table(column, row).c[channel] = value;
    }
  }
}

}  // namespace

Point2F ComputeGeometryErrorTableHexBasis::convertSquareToHex(const Point2F& p, float h) {
  return Point2F((p.x - p.y * 0.5f) * h, p.y * h);
}

Point2F ComputeGeometryErrorTableHexBasis::convertToAggregationRaster(int i, int j, float du, float dv,
                                                                      const Point2F& c, float sx, float sy,
                                                                      float su, float sv) {
  return Point2F(c.x + (static_cast<float>(i) + static_cast<float>(j) * 0.5f) * sx + du * su,
                 c.y + static_cast<float>(j) * sy + dv * sv);
}

bool ComputeGeometryErrorTableHexBasis::createErodedImage(const Image<Color2<float>>& raster,
                                                          Image<Color2<float>>& contrast,
                                                          IThreadStatus& status) const {
  const int w = raster.Width();
  const int h = raster.Height();
  float largest = 0.0f;
  for (int y = 0; y < h; ++y) {
    const Color2<float>* in = raster.Row(y);
    Color2<float>* out = contrast.Row(y);
    for (int x = 0; x < w; ++x) {
      float v = in[x].c[1] > 0.0f ? in[x].c[0] / in[x].c[1] : 0.0f;
      // A crafted frame's NaN or infinity carries no contrast.
      if (!std::isfinite(v)) v = 0.0f;
      out[x] = Color2<float>(v, 1.0f);
      largest = std::max(largest, v);
    }
  }
  if (!(largest > 0.0f)) {
    contrast.Zero(status);
    return false;
  }
  const float normalise = 1.0f / largest;
  for (int y = 0; y < h; ++y) {
    Color2<float>* row = contrast.Row(y);
    for (int x = 0; x < w; ++x) row[x].c[0] *= normalise;
  }
  const std::int64_t target = static_cast<std::int64_t>(static_cast<double>(w) * h * 0.99);
  const SpatiallyFilterImage box(BoxFunction(5.0f));
  for (int round = 0; round < 3; ++round) {
    status.CheckCanceled();
    std::int64_t counts[256] = {};
    for (int y = 0; y < h; ++y) {
      Color2<float>* row = contrast.Row(y);
      for (int x = 0; x < w; ++x) {
        const float square = row[x].c[0] * row[x].c[0];
        row[x].c[0] = square;
        const float bin = std::min(std::max(square * 256.0f, 0.0f), 255.0f);
        ++counts[static_cast<int>(bin)];
      }
    }
    int n = 256;
    std::int64_t sum = 0;
    for (int bin = 0; bin < 256; ++bin) {
      sum += counts[bin];
      if (sum >= target) {
        n = bin + 1;
        break;
      }
    }
    const float factor = 225.0f / static_cast<float>(n);
    for (int y = 0; y < h; ++y) {
      Color2<float>* row = contrast.Row(y);
      for (int x = 0; x < w; ++x) row[x].c[0] *= factor;
    }
    if (round < 2) box(contrast, contrast, status);
  }
  return true;
}

bool ComputeGeometryErrorTableHexBasis::calculateDiskUVOffset(int i, int j, const Point2F& q,
                                                              const Image<Color2<float>>& raster,
                                                              const Image<Color2<float>>& contrast,
                                                              const Point2F& c, float sx, float sy, float su,
                                                              float sv, float minWeight, Point2F& offset) const {
  offset = Point2F(0.0f, 0.0f);
  const Point2F nominal = convertToAggregationRaster(i, j, 0.0f, 0.0f, c, sx, sy, su, sv);
  if (!Convertible(q.x) || !Convertible(q.y)) return false;
  const int s = static_cast<int>(su);
  const int qx = static_cast<int>(q.x);
  const int qy = static_cast<int>(q.y);
  const int xBegin = qx - s, xEnd = qx + s;
  const int yBegin = qy - s, yEnd = qy + s;
  if (xBegin < 0 || yBegin < 0 || xEnd > raster.Width() || yEnd > raster.Height() || xEnd <= xBegin) return false;
  // The weight test counts every window pixel, the centroid only the mask's.
  double weight = 0.0;
  double sumE = 0.0, sumX = 0.0, sumY = 0.0;
  const float r2 = kMaskRadius * kMaskRadius;
  for (int y = yBegin; y < yEnd; ++y) {
    const Color2<float>* in = raster.Row(y);
    const Color2<float>* e = contrast.Row(y);
    const float fy = (static_cast<float>(y) + 0.5f - q.y) / sv;
    for (int x = xBegin; x < xEnd; ++x) {
      weight += in[x].c[1];
      const float fx = (static_cast<float>(x) + 0.5f - q.x) / su;
      if (fx * fx + fy * fy < r2) {
        const double v = e[x].c[0];
        sumE += v;
        sumX += (x + 0.5) * v;
        sumY += (y + 0.5) * v;
      }
    }
  }
  const double windowPixels = static_cast<double>(xEnd - xBegin) * static_cast<double>(yEnd - yBegin);
  if (!(weight / windowPixels >= minWeight)) return false;
  if (!(sumE > 0.0)) return false;
  const auto cx = static_cast<float>(sumX / sumE);
  const auto cy = static_cast<float>(sumY / sumE);
  offset = Point2F((cx - nominal.x) / su, (cy - nominal.y) / sv);
  return true;
}

void ComputeGeometryErrorTableHexBasis::calculateDiskUVOffsetsRecursive(
    int i, int j, Image<Color4<float>>& grid, int x0, int y0, const Image<Color2<float>>& raster,
    const Image<Color2<float>>& contrast, const Point2F& c, float sx, float sy, float su, float sv,
    float minWeight) const {
  // Depth first with an explicit stack: a fine cell size makes the walk as
  // deep as the grid has cells.
  struct Frame {
    int i, j, next;
  };
  const Point2F origin = convertToAggregationRaster(0, 0, 0.0f, 0.0f, c, sx, sy, su, sv);
  const auto distance = [&](int a, int b) {
    const Point2F p = convertToAggregationRaster(a, b, 0.0f, 0.0f, c, sx, sy, su, sv);
    return std::hypot(p.x - origin.x, p.y - origin.y);
  };
  const Color4<float>* start = Cell(grid, x0, y0, i, j);
  if (start == nullptr || start->c[2] < 0.0f) return;
  std::vector<Frame> stack{{i, j, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == 6) {
      stack.pop_back();
      continue;
    }
    const int k = f.next++;
    const Color4<float>& n = *Cell(grid, x0, y0, f.i, f.j);
    const float dn = distance(f.i, f.j);
    const int mi = f.i + kNeighbours[k][0];
    const int mj = f.j + kNeighbours[k][1];
    Color4<float>* m = Cell(grid, x0, y0, mi, mj);
    if (m == nullptr || m->c[2] > 0.0f) continue;
    const float dm = distance(mi, mj);
    if (!(dm >= dn && std::fabs(dm - dn) >= 0.000001f)) continue;
    const Point2F guess = convertToAggregationRaster(mi, mj, 0.0f, 0.0f, c, sx, sy, su, sv);
    const Point2F q(guess.x + n.c[0] * su, guess.y + n.c[1] * sv);
    Point2F offset;
    const bool found = calculateDiskUVOffset(mi, mj, q, raster, contrast, c, sx, sy, su, sv, minWeight, offset);
    *m = Color4<float>(offset.x, offset.y, found ? 1.0f : -1.0f, 0.0f);
    if (found) stack.push_back({mi, mj, 0});
  }
}

std::shared_ptr<GeometryErrorTable> ComputeGeometryErrorTableHexBasis::operator()(
    const Image<Color1<float>>& image, const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
    IThreadStatus& status, float cellSize, float sampleSize, ThreadPool* threads) const {
  if (!bool(GetConfiguration().UseGeometryCorrection)) return nullptr;
  if (!(cellSize >= 0.001f && cellSize <= 1.0f) || !(sampleSize >= 1.0f / 4096 && sampleSize <= 1.0f)) {
    throw std::invalid_argument("geometry table cell or sample size out of range");
  }
  const float h = 1.0f / cellSize;
  const float f = 1.0f / sampleSize;
  const float g = f * kSqrt3 / 2.0f;
  const float rasterWidth = std::ceil((std::ceil(h) + 4.0f) * f) + 4.0f;
  const float rasterHeight = std::ceil((std::ceil(2.0f * h / kSqrt3) + 4.0f) * g) + 4.0f;
  if (!(rasterWidth <= kMaxRasterSide && rasterHeight <= kMaxRasterSide)) {
    throw std::invalid_argument("geometry table raster too large");
  }
  const int wr = static_cast<int>(rasterWidth);
  const int hr = static_cast<int>(rasterHeight);
  const Point2F c(rasterWidth / 2.0f, rasterHeight / 2.0f);
  const float sx = f, sy = g, su = f, sv = f;

  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  Image<Color2<float>> raster(wr, hr);
  raster.Zero(status);

  // What every pixel of one disk shares: the pooling of a pixel depends on
  // its disk centre (px, py) for its hex cell, the corner weights and the
  // corners' lattice points on the raster, and only on its own offset for
  // the rest. The walk hands over the pixels of a disk one after another, so
  // that one run keeps this for the last centre seen and recomputes it only
  // when the centre's bits change. base[n] is the raster position of corner
  // n without offset: a corner's position is base + offset * scale in the
  // order convertToAggregationRaster sums, so the shortcut gives its bits.
  struct DiskCorners {
    std::uint32_t px = 0, py = 0;
    bool known = false;
    bool inside = false;  // the centre's hex position converts to int
    alignas(16) float weights[4] = {};
    alignas(16) float baseX[4] = {};
    alignas(16) float baseY[4] = {};
  };
  const auto cornersOf = [&](DiskCorners& disk, float px, float py) -> const DiskCorners& {
    const auto bx = std::bit_cast<std::uint32_t>(px);
    const auto by = std::bit_cast<std::uint32_t>(py);
    if (disk.known && disk.px == bx && disk.py == by) return disk;
    disk.known = true;
    disk.px = bx;
    disk.py = by;
    const Point2F hp = convertSquareToHex(Point2F(px, py), h);
    disk.inside = Convertible(hp.x) && Convertible(hp.y);
    if (!disk.inside) return disk;
    const int k = static_cast<int>(std::floor(hp.x));
    const int l = static_cast<int>(std::floor(hp.y));
    const HexBarycentricWeights weights(hp.x, hp.y);
    const int at[4][2] = {{k, l}, {k, l + 1}, {k + 1, l}, {k + 1, l + 1}};
    for (int n = 0; n < 4; ++n) {
      disk.weights[n] = weights[n];
      const Point2F base = convertToAggregationRaster(at[n][0], at[n][1], 0.0f, 0.0f, c, sx, sy, su, sv);
      disk.baseX[n] = base.x;
      disk.baseY[n] = base.y;
    }
    return disk;
  };

  // Pools one green pixel: its disk centre's hex cell and the three (of
  // four) corner cells around it, each drawing the pixel at its offset
  // from its own lattice point, into the raster rows [firstRow, endRow).
  // Positions a crafted geometry puts outside the raster are dropped.
  const auto pool = [&](DiskCorners& memo, float value, float px, float py, float ou, float ov, int firstRow,
                        int endRow) {
    const DiskCorners& disk = cornersOf(memo, px, py);
    if (!disk.inside) return;
    const float du = ou * su;
    const float dv = ov * sv;
    // On the pool a band sees every pixel of the sensor rows that reach it,
    // most of which land in other bands: those leave before the weights.
    // A corner writes rows floor(q.y - 0.5) and the one below, so a margin
    // of two rows around both corner rows' q.y never drops a write.
    if (firstRow > 0 || endRow < hr) {
      const float upper = disk.baseY[0] + dv;
      const float lower = disk.baseY[1] + dv;
      if ((upper + 2.0f < static_cast<float>(firstRow) && lower + 2.0f < static_cast<float>(firstRow)) ||
          (upper - 2.0f >= static_cast<float>(endRow) && lower - 2.0f >= static_cast<float>(endRow))) {
        return;
      }
    }
    // A corner's row pair goes to the raster as two four-float additions:
    // (value w, w) times the bilinear weights of its left and right pixel.
    const auto add = [&](int x, int y, const float (&top)[4], const float (&bottom)[4]) {
      if (y >= firstRow && y < endRow) {
        Color2<float>* row = raster.Ptr(x, y);
        row[0] += Color2<float>(top[0], top[1]);
        row[1] += Color2<float>(top[2], top[3]);
      }
      if (y + 1 >= firstRow && y + 1 < endRow) {
        Color2<float>* row = raster.Ptr(x, y + 1);
        row[0] += Color2<float>(bottom[0], bottom[1]);
        row[1] += Color2<float>(bottom[2], bottom[3]);
      }
    };
#if defined(__SSE2__)
    // The four corners side by side, each lane BilerpCoords' operations on
    // its corner's position and the products of the one-corner form.
    const __m128 qx = _mm_add_ps(_mm_load_ps(disk.baseX), _mm_set1_ps(du));
    const __m128 qy = _mm_add_ps(_mm_load_ps(disk.baseY), _mm_set1_ps(dv));
    const __m128 half = _mm_set1_ps(0.5f);
    const int inside = _mm_movemask_ps(_mm_and_ps(
        _mm_and_ps(_mm_cmpge_ps(qx, half), _mm_cmplt_ps(qx, _mm_set1_ps(rasterWidth - 0.5f))),
        _mm_and_ps(_mm_cmpge_ps(qy, half), _mm_cmplt_ps(qy, _mm_set1_ps(rasterHeight - 0.5f)))));
    if (inside == 0) return;
    const __m128 shiftedX = _mm_sub_ps(qx, half);
    const __m128 shiftedY = _mm_sub_ps(qy, half);
    __m128i ix = _mm_cvttps_epi32(shiftedX);
    __m128i iy = _mm_cvttps_epi32(shiftedY);
    ix = _mm_add_epi32(ix, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(ix), shiftedX)));
    iy = _mm_add_epi32(iy, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(iy), shiftedY)));
    const __m128 fx = _mm_sub_ps(qx, _mm_add_ps(_mm_cvtepi32_ps(ix), half));
    const __m128 fy = _mm_sub_ps(qy, _mm_add_ps(_mm_cvtepi32_ps(iy), half));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(one, fx);
    const __m128 gy = _mm_sub_ps(one, fy);
    const __m128 w = _mm_load_ps(disk.weights);
    const __m128 vw = _mm_mul_ps(_mm_set1_ps(value), w);
    const __m128 b0 = _mm_mul_ps(gx, gy), b1 = _mm_mul_ps(gx, fy), b2 = _mm_mul_ps(fx, gy), b3 = _mm_mul_ps(fx, fy);
    __m128 t0 = _mm_mul_ps(vw, b0), t1 = _mm_mul_ps(w, b0), t2 = _mm_mul_ps(vw, b2), t3 = _mm_mul_ps(w, b2);
    __m128 u0 = _mm_mul_ps(vw, b1), u1 = _mm_mul_ps(w, b1), u2 = _mm_mul_ps(vw, b3), u3 = _mm_mul_ps(w, b3);
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    _MM_TRANSPOSE4_PS(u0, u1, u2, u3);
    alignas(16) float top[4][4], bottom[4][4];
    alignas(16) int xs[4], ys[4];
    _mm_store_ps(top[0], t0);
    _mm_store_ps(top[1], t1);
    _mm_store_ps(top[2], t2);
    _mm_store_ps(top[3], t3);
    _mm_store_ps(bottom[0], u0);
    _mm_store_ps(bottom[1], u1);
    _mm_store_ps(bottom[2], u2);
    _mm_store_ps(bottom[3], u3);
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), iy);
    for (int n = 0; n < 4; ++n) {
      if ((inside >> n) & 1) add(xs[n], ys[n], top[n], bottom[n]);
    }
#else
    for (int n = 0; n < 4; ++n) {
      const float w = disk.weights[n];
      const Point2F q(disk.baseX[n] + du, disk.baseY[n] + dv);
      if (!(q.x >= 0.5f && q.x < rasterWidth - 0.5f && q.y >= 0.5f && q.y < rasterHeight - 0.5f)) continue;
      const BilerpCoords b(q);
      const float vw = value * w;
      const float top[4] = {vw * b.weights[0], w * b.weights[0], vw * b.weights[2], w * b.weights[2]};
      const float bottom[4] = {vw * b.weights[1], w * b.weights[1], vw * b.weights[3], w * b.weights[3]};
      add(b.x, b.y, top, bottom);
    }
#endif
  };

  // Hands every green pixel of row y to green(value, ax, ay, au, av).
  const ProjectedPoint* d = deltas.data();
  const auto walkRow = [&](int y, auto&& green) {
    const ProjectedPoint start = geometry.Map(Point2I(-1, y), 0.0f);
    float mu = start.point.microlensAligned.u;
    float mv = start.point.microlensAligned.v;
    float ax = start.projection.x, ay = start.projection.y;
    float au = start.point.sensorAligned.u, av = start.point.sensorAligned.v;
    const Color1<float>* row = image.Row(y);
    const bool isGreen[2] = {rawInfo.colorMosaic.ColorChannel(0, y) == MosaicGreen,
                             rawInfo.colorMosaic.ColorChannel(1, y) == MosaicGreen};
    for (int x = 0; x < image.Width(); ++x) {
      const float cu = mu + d[0].point.microlensAligned.u;
      const float cv = mv + d[0].point.microlensAligned.v;
      int step = 0;
      if (cu > 0.5f || std::fabs(cv) > (1.0f - cu) / kSqrt3) {
        step = cv >= cu / kSqrt3 ? 3 : (cv > -cu / kSqrt3 ? 2 : 1);
      }
      const ProjectedPoint& delta = d[step];
      ax += delta.projection.x;
      ay += delta.projection.y;
      au += delta.point.sensorAligned.u;
      av += delta.point.sensorAligned.v;
      if (step == 0) {
        mu = cu;
        mv = cv;
      } else {
        mu += delta.point.microlensAligned.u;
        mv += delta.point.microlensAligned.v;
      }
      if (isGreen[x & 1]) green(row[x].v, ax, ay, au, av);
    }
  };
  if (threads == nullptr) {
    DiskCorners memo;
    for (int y = 0; y < image.Height(); ++y) {
      status.CheckCanceled();
      walkRow(y, [&](float value, float px, float py, float ou, float ov) {
        pool(memo, value, px, py, ou, ov, 0, hr);
      });
    }
  } else {
    // On the pool each task owns a band of raster rows and pools, in walk
    // order, the pixels of the sensor rows that can reach it: every raster
    // cell then sums its pixels in the order of the one-thread walk. A
    // sensor row reaches the raster rows of its pixels' hex rows l and
    // l + 1 moved by their offsets (monotone in both), found first.
    const int height = image.Height();
    std::vector<int> reachFirst(static_cast<std::size_t>(std::max(height, 0)), hr);
    std::vector<int> reachLast(reachFirst.size(), -1);
    constexpr int kRangeRows = 64;
    ShareWithPool(threads, status, (height + kRangeRows - 1) / kRangeRows, [&](int band, const IThreadStatus& s) {
      for (int y = band * kRangeRows; y < std::min(height, (band + 1) * kRangeRows); ++y) {
        s.CheckCanceled();
        float lo = 0.0f, hi = 0.0f, offLo = 0.0f, offHi = 0.0f;
        bool any = false;
        walkRow(y, [&](float, float px, float py, float, float ov) {
          const Point2F hp = convertSquareToHex(Point2F(px, py), h);
          if (!Convertible(hp.x) || !Convertible(hp.y) || !Convertible(ov)) return;
          const float l = std::floor(hp.y);
          lo = any ? std::min(lo, l) : l;
          hi = any ? std::max(hi, l) : l;
          offLo = any ? std::min(offLo, ov) : ov;
          offHi = any ? std::max(offHi, ov) : ov;
          any = true;
        });
        if (!any) continue;
        // Two rows of margin for the rounding of the positions.
        const float first = c.y + lo * sy + offLo * sv - 2.5f;
        const float last = c.y + (hi + 1.0f) * sy + offHi * sv + 2.5f;
        reachFirst[static_cast<std::size_t>(y)] = static_cast<int>(std::clamp(first, -1.0f, rasterHeight));
        reachLast[static_cast<std::size_t>(y)] = static_cast<int>(std::clamp(last, -1.0f, rasterHeight));
      }
    });
    // A sensor row reaches some 80 raster rows (its pixels' two hex rows
    // moved by their offsets): bands of 96 walk each sensor row about twice,
    // and with the raster's empty margins about as many bands have work as
    // the pool has threads.
    constexpr int kBandRasterRows = 96;
    ShareWithPool(threads, status, (hr + kBandRasterRows - 1) / kBandRasterRows, [&](int band, const IThreadStatus& s) {
      const int firstRow = band * kBandRasterRows;
      const int endRow = std::min(hr, firstRow + kBandRasterRows);
      DiskCorners memo;
      for (int y = 0; y < height; ++y) {
        if (reachFirst[static_cast<std::size_t>(y)] >= endRow || reachLast[static_cast<std::size_t>(y)] < firstRow) {
          continue;
        }
        s.CheckCanceled();
        walkRow(y, [&](float value, float px, float py, float ou, float ov) {
          pool(memo, value, px, py, ou, ov, firstRow, endRow);
        });
      }
    });
  }

  Image<Color2<float>> contrast(wr, hr);
  const bool anyContrast = createErodedImage(raster, contrast, status);

  const int x0 = static_cast<int>(convertSquareToHex(Point2F(-0.5f, 0.5f), h).x) - 5;
  const int x1 = static_cast<int>(convertSquareToHex(Point2F(0.5f, -0.5f), h).x) + 5;
  const int y0 = static_cast<int>(convertSquareToHex(Point2F(-0.5f, -0.5f), h).y) - 5;
  const int y1 = static_cast<int>(convertSquareToHex(Point2F(0.5f, 0.5f), h).y) + 5;
  Image<Color4<float>> grid(x1 - x0, y1 - y0);
  for (int y = 0; y < grid.Height(); ++y) {
    for (int x = 0; x < grid.Width(); ++x) grid(x, y) = Color4<float>(0.0f, 0.0f, -1.0f, 0.0f);
  }
  const float minWeight = static_cast<float>(static_cast<double>(image.Width()) * image.Height() /
                                             (static_cast<double>(wr) * hr) * 0.25);
  if (anyContrast) {
    status.CheckCanceled();
    Point2F offset;
    const bool found =
        calculateDiskUVOffset(0, 0, convertToAggregationRaster(0, 0, 0.0f, 0.0f, c, sx, sy, su, sv), raster,
                              contrast, c, sx, sy, su, sv, minWeight, offset);
    *Cell(grid, x0, y0, 0, 0) = Color4<float>(offset.x, offset.y, found ? 1.0f : -1.0f, 0.0f);
    calculateDiskUVOffsetsRecursive(0, 0, grid, x0, y0, raster, contrast, c, sx, sy, su, sv, minWeight);
    if (ghostingAdjustment) {
      status.CheckCanceled();
      performMinimalGhostingAdjustment(grid, x0, y0, c, raster, sx, sy, su, sv, threads);
    }
  }

  const int n = static_cast<int>(std::ceil(h));
  auto table = std::make_shared<GeometryErrorTable>(SizeI(n, n));
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      const Point2F p((static_cast<float>(j) + 0.5f) / static_cast<float>(n) - 0.5f,
                      (static_cast<float>(k) + 0.5f) / static_cast<float>(n) - 0.5f);
      const Point2F hp = convertSquareToHex(p, h);
      const int cx = static_cast<int>(std::floor(hp.x));
      const int cy = static_cast<int>(std::floor(hp.y));
      const HexBarycentricWeights weights(hp.x, hp.y);
      const int corners[4][2] = {{cx, cy}, {cx, cy + 1}, {cx + 1, cy}, {cx + 1, cy + 1}};
      float du = 0.0f, dv = 0.0f, weight = 0.0f;
      for (int corner = 0; corner < 4; ++corner) {
        const Color4<float>* cell = Cell(grid, x0, y0, corners[corner][0], corners[corner][1]);
        if (cell == nullptr || !(cell->c[2] > 0.0f)) continue;
        du += weights[corner] * cell->c[0];
        dv += weights[corner] * cell->c[1];
        weight += weights[corner];
      }
      (*table)(j, k) = weight > 0.0f ? Color2<float>(du / weight, dv / weight) : Color2<float>(0.0f, 0.0f);
    }
  }
  // Fewer than ten entries leave the ten terms undetermined: no fit.
  if (polynomialSmoothing && n * n >= 10) {
    FitCubic(*table, 0);
    FitCubic(*table, 1);
  }
  return table;
}

}  // namespace LFE
