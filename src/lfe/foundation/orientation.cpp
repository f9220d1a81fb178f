#include "lfe/foundation/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {
namespace {

bool IsValid(ImageOrientation o) { return o >= OrientationUpright && o <= OrientationRotate270; }

struct Upright {
  int turns;    // clockwise quarter turns
  bool mirror;  // left-right mirror after turning
};

Upright UprightSteps(ImageOrientation o, const char* invalid) {
  switch (o) {
    case OrientationUpright:
      return {0, false};
    case OrientationMirror:
      return {0, true};
    case OrientationRotate180:
      return {2, false};
    case OrientationRotate180Mirror:
      return {2, true};
    case OrientationRotate270Mirror:
      return {3, true};
    case OrientationRotate90:
      return {1, false};
    case OrientationRotate90Mirror:
      return {1, true};
    case OrientationRotate270:
      return {3, false};
  }
  Throw(invalid);
}

// Rebuilds a rectangle of size (w, h) from the corner p has become:
// 0 upper-left, 1 upper-right, 2 lower-right, 3 lower-left. `one` is 1 for
// pixel rectangles (p is a pixel inside) and 0 for continuous ones.
template <class R, class T>
R FromCorner(T px, T py, T w, T h, int corner, T one, const char* invalid) {
  switch (corner) {
    case 0:
      return R(px, py, w, h);
    case 1:
      return R(px - w + one, py, w, h);
    case 2:
      return R(px - w + one, py - h + one, w, h);
    case 3:
      return R(px, py - h + one, w, h);
  }
  Throw(invalid);
}

// How destination pixel (X, Y) of a reoriented image is found in the source:
// origin[Y * yStep + X * xStep], walking the source from one corner along a
// row (xStep is 1 or -1) or down a column (xStep is plus or minus the
// stride).
template <class T>
struct Walk {
  const T* origin = nullptr;
  std::ptrdiff_t xStep = 0;
  std::ptrdiff_t yStep = 0;
};

// Case: 4 for a mirror plus the clockwise quarter turns, 1 to 7.
template <class T>
Walk<T> WalkFor(const Image<T>& source, int steps) {
  const int w = source.Width();
  const int h = source.Height();
  const std::ptrdiff_t s = source.Stride();
  switch (steps) {
    case 1:  // (Y, H - 1 - X)
      return {source.Ptr(0, h - 1), -s, 1};
    case 2:  // (W - 1 - X, H - 1 - Y)
      return {source.Ptr(w - 1, h - 1), -1, -s};
    case 3:  // (W - 1 - Y, X)
      return {source.Ptr(w - 1, 0), s, -1};
    case 4:  // (W - 1 - X, Y)
      return {source.Ptr(w - 1, 0), -1, s};
    case 5:  // (W - 1 - Y, H - 1 - X)
      return {source.Ptr(w - 1, h - 1), -s, -1};
    case 6:  // (X, H - 1 - Y)
      return {source.Ptr(0, h - 1), 1, -s};
    default:  // 7: (Y, X)
      return {source.Ptr(0, 0), s, 1};
  }
}

// Whether the two images' pixel blocks overlap (compared as addresses, from
// the first pixel to one past the last).
template <class T>
bool SharePixels(const Image<T>& a, const Image<T>& b) {
  if (a.Width() <= 0 || a.Height() <= 0 || b.Width() <= 0 || b.Height() <= 0) return false;
  const auto begin = [](const Image<T>& i) { return reinterpret_cast<std::uintptr_t>(i.Row(0)); };
  const auto end = [](const Image<T>& i) { return reinterpret_cast<std::uintptr_t>(i.Row(i.Height() - 1) + i.Width()); };
  return begin(a) < end(b) && begin(b) < end(a);
}

// Square tiles of the turned cases: 8 x 8 pixels, each of its columns read
// from one source line.
constexpr int kTile = 8;

// Destination columns per block of a turned case: the block's source lines
// and destination rows (a band high) stay in the cache and the address
// translations at hand while its tiles move them.
constexpr int kBlockColumns = 64;

// One tile at destination (x, y): column i comes from the source line of
// destination column x + i, its rows in steps of yStep. Plain element moves,
// which the compiler keeps in registers (one 16-byte move per Color4 pixel).
template <class T>
void TurnTile(const Walk<T>& walk, Image<T>& out, int x, int y) {
  const T* lines[kTile];
  for (int i = 0; i < kTile; ++i) lines[i] = walk.origin + (x + i) * walk.xStep + y * walk.yStep;
  for (int j = 0; j < kTile; ++j) {
    T* row = out.Ptr(x, y + j);
    const std::ptrdiff_t along = j * walk.yStep;
    for (int i = 0; i < kTile; ++i) row[i] = lines[i][along];
  }
}

#if defined(__SSE2__)
// Four source lines of four floats each into four destination rows: the
// lines are loaded forwards (or backwards and reversed) and transposed in
// registers.
inline __m128 LoadLine4(const float* p, bool backwards) {
  if (!backwards) return _mm_loadu_ps(p);
  const __m128 v = _mm_loadu_ps(p - 3);
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

void TurnTileFloatSse2(const Walk<Color1<float>>& walk, Image<Color1<float>>& out, int x, int y) {
  const bool backwards = walk.yStep < 0;
  for (int qy = 0; qy < kTile; qy += 4) {
    for (int qx = 0; qx < kTile; qx += 4) {
      __m128 r[4];
      for (int i = 0; i < 4; ++i) {
        r[i] = LoadLine4(&(walk.origin + (x + qx + i) * walk.xStep + (y + qy) * walk.yStep)->v, backwards);
      }
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      for (int j = 0; j < 4; ++j) _mm_storeu_ps(&out.Ptr(x + qx, y + qy + j)->v, r[j]);
    }
  }
}

// The same as one 8 x 8 transpose in 256-bit registers.
__attribute__((target("avx2"))) void TurnTileFloatAvx2(const Walk<Color1<float>>& walk, Image<Color1<float>>& out,
                                                       int x, int y) {
  const bool backwards = walk.yStep < 0;
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256 r[8];
  for (int i = 0; i < 8; ++i) {
    const float* line = &(walk.origin + (x + i) * walk.xStep + y * walk.yStep)->v;
    r[i] = backwards ? _mm256_permutevar8x32_ps(_mm256_loadu_ps(line - 7), reverse) : _mm256_loadu_ps(line);
  }
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 rows[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                          _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                          _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                          _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
  for (int j = 0; j < 8; ++j) _mm256_storeu_ps(&out.Ptr(x, y + j)->v, rows[j]);
}
#endif

#if defined(__SSE2__)
// The RGBA tile with stores around the caches, for destinations too large to
// stay in them: each of its rows is two whole cache lines of the destination
// when rows start on a line.
void TurnTileRgbaStreaming(const Walk<Color4<float>>& walk, Image<Color4<float>>& out, int x, int y) {
  const Color4<float>* lines[kTile];
  for (int i = 0; i < kTile; ++i) lines[i] = walk.origin + (x + i) * walk.xStep + y * walk.yStep;
  for (int j = 0; j < kTile; ++j) {
    float* row = out.Ptr(x, y + j)->c;
    const std::ptrdiff_t along = j * walk.yStep;
    for (int i = 0; i < kTile; ++i) _mm_stream_ps(row + 4 * i, _mm_loadu_ps(lines[i][along].c));
  }
}
#endif

#if defined(__SSE2__)
// The RGBA tiles of destination rows [y0, y1) (whole tiles) and columns
// [0, width) (whole tiles) in 256-bit registers: two neighbouring pixels of
// each of two source lines make one pair of pixels in each of two
// destination rows. The turned cases walk the source lines one pixel at a
// time (yStep is 1 or -1); walking backwards the pair is loaded the other way
// round and its two rows swap.
template <bool kStream>
__attribute__((target("avx2"))) void TurnTilesRgbaAvx2(const Walk<Color4<float>>& walk, Image<Color4<float>>& out,
                                                       int y0, int y1, int width) {
  const bool backwards = walk.yStep < 0;
  for (int xb = 0; xb < width; xb += kBlockColumns) {
    const int xe = std::min(width, xb + kBlockColumns);
    for (int y = y0; y < y1; y += kTile) {
      for (int x = xb; x < xe; x += kTile) {
        const float* lines[kTile];
        for (int i = 0; i < kTile; ++i) {
          const Color4<float>* first = walk.origin + (x + i) * walk.xStep + y * walk.yStep;
          lines[i] = (backwards ? first - 1 : first)->c;
        }
        for (int j = 0; j < kTile; j += 2) {
          float* lowRow = out.Ptr(x, y + j + (backwards ? 1 : 0))->c;
          float* highRow = out.Ptr(x, y + j + (backwards ? 0 : 1))->c;
          const std::ptrdiff_t along = 4 * static_cast<std::ptrdiff_t>(j) * walk.yStep;
          for (int i = 0; i < kTile; i += 2) {
            const __m256 a = _mm256_loadu_ps(lines[i] + along);
            const __m256 b = _mm256_loadu_ps(lines[i + 1] + along);
            const __m256 low = _mm256_permute2f128_ps(a, b, 0x20);
            const __m256 high = _mm256_permute2f128_ps(a, b, 0x31);
            if constexpr (kStream) {
              _mm256_stream_ps(lowRow + 4 * i, low);
              _mm256_stream_ps(highRow + 4 * i, high);
            } else {
              _mm256_storeu_ps(lowRow + 4 * i, low);
              _mm256_storeu_ps(highRow + 4 * i, high);
            }
          }
        }
      }
    }
  }
  _mm256_zeroupper();  // the edges and the caller run SSE code
}
#endif

template <class T>
using TileFn = void (*)(const Walk<T>&, Image<T>&, int, int);

template <class T>
TileFn<T> TileKernel(bool stream) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, Color1<float>>) {
    return detail::KernelsMayUseAvx2() ? TurnTileFloatAvx2 : TurnTileFloatSse2;
  } else if constexpr (std::is_same_v<T, Color4<float>>) {
    if (stream) return TurnTileRgbaStreaming;
  }
#endif
  static_cast<void>(stream);
  return TurnTile<T>;
}

// Destination rows [y0, y1) of a turned case: whole tiles where they fit,
// block by block across the width, then single pixels along the right and
// bottom edges.
template <class T>
void TurnRows(const Walk<T>& walk, Image<T>& out, int y0, int y1, bool stream) {
  const int w = out.Width();
  const int tiledWidth = w - w % kTile;
  const int tiledEnd = y0 + (y1 - y0) / kTile * kTile;
  bool tiled = false;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, Color4<float>>) {
    if (detail::KernelsMayUseAvx2()) {
      // The wide streaming stores need rows on 32-byte boundaries (the
      // stride keeps every row where the first one is).
      if (stream && reinterpret_cast<std::uintptr_t>(out.Row(0)) % 32 == 0) {
        TurnTilesRgbaAvx2<true>(walk, out, y0, tiledEnd, tiledWidth);
      } else {
        TurnTilesRgbaAvx2<false>(walk, out, y0, tiledEnd, tiledWidth);
      }
      tiled = true;
    }
  }
#endif
  const TileFn<T> tile = TileKernel<T>(stream);
  for (int xb = 0; xb < tiledWidth && !tiled; xb += kBlockColumns) {
    const int xe = std::min(tiledWidth, xb + kBlockColumns);
    for (int y = y0; y < tiledEnd; y += kTile) {
      for (int x = xb; x < xe; x += kTile) tile(walk, out, x, y);
    }
  }
  for (int x = tiledWidth; x < w; ++x) {
    const T* line = walk.origin + x * walk.xStep;
    for (int j = y0; j < tiledEnd; ++j) out(x, j) = line[j * walk.yStep];
  }
  for (int y = tiledEnd; y < y1; ++y) {
    T* row = out.Row(y);
    const T* in = walk.origin + y * walk.yStep;
    for (int x = 0; x < w; ++x) row[x] = in[x * walk.xStep];
  }
#if defined(__SSE2__)
  if (stream) _mm_sfence();  // the band is complete for every reader
#endif
}

// Destination rows [y0, y1) of the cases that read the source along its
// rows.
template <class T>
void FlipRows(const Walk<T>& walk, Image<T>& out, int y0, int y1) {
  const int w = out.Width();
  for (int y = y0; y < y1; ++y) {
    const T* in = walk.origin + y * walk.yStep;
    T* row = out.Row(y);
    if (walk.xStep == 1) {
      std::memcpy(row, in, sizeof(T) * static_cast<std::size_t>(w));
    } else {
      for (int x = 0; x < w; ++x) row[x] = in[-x];
    }
  }
}

// Fills the whole of `out` along the walk in bands of rows, polling the
// status once per band. Bands of the turned cases are whole tiles high.
template <class T>
void WalkInBands(const Walk<T>& walk, Image<T>& out, ThreadPool* pool, const IThreadStatus& status) {
  const int h = out.Height();
  if (out.Width() <= 0 || h <= 0) return;
  const bool alongRows = walk.xStep == 1 || walk.xStep == -1;
  int band = BandRowsFor(h, 2 * static_cast<std::int64_t>(sizeof(T)) * out.Width());
  if (!alongRows) band = (band + kTile - 1) / kTile * kTile;
  const bool stream = sizeof(T) * static_cast<std::size_t>(out.Width()) * static_cast<std::size_t>(h) >=
                          detail::StreamingStoreBytes() &&
                      out.Stride() % 4 == 0;
  RunInBands(pool, status, h, band, [&](int begin, int end, const IThreadStatus& s) {
    s.CheckCanceled();
    if (alongRows) {
      FlipRows(walk, out, begin, end);
    } else {
      TurnRows(walk, out, begin, end, stream);
    }
  });
}

// A new raster holding the reoriented one.
Image<Color1<float>> Reoriented(const ReorientObject& r, const Image<Color1<float>>& raster,
                                const IThreadStatus& status) {
  Image<Color1<float>> out(r.Transform(raster.Size()));
  r.Transform(raster, out, status);
  return out;
}

}  // namespace

ReorientObject::~ReorientObject() = default;

ReorientObject* ReorientObject::Clone() const { return new ReorientObject(*this); }

std::pair<bool, int> ReorientObject::transformationSteps() const {
  if (!IsValid(from)) Throw(Msg::kInvalidOrientation0015);
  if (!IsValid(to)) Throw(Msg::kInvalidOrientation0017);
  const Upright a = UprightSteps(from, Msg::kInvalidOrientation0016);
  const Upright b = UprightSteps(to, Msg::kInvalidOrientation0018);
  // Undo a's steps, then apply b's: without a mirror the turns subtract; a
  // mirror in between reverses the sense of a's turns.
  const bool flip = a.mirror != b.mirror;
  const int turns = flip ? (8 - a.turns - b.turns) % 4 : (4 + a.turns - b.turns) % 4;
  return {flip, turns};
}

SizeI ReorientObject::Transform(SizeI size) const {
  const auto [flip, turns] = transformationSteps();
  return turns % 2 == 1 ? SizeI(size.height, size.width) : size;
}

SizeF ReorientObject::Transform(SizeF size) const {
  const auto [flip, turns] = transformationSteps();
  return turns % 2 == 1 ? SizeF(size.height, size.width) : size;
}

Point2I ReorientObject::Transform(SizeI imageSize, Point2I p) const {
  const auto [flip, turns] = transformationSteps();
  SizeI s = imageSize;
  if (flip) p.x = s.width - 1 - p.x;
  for (int i = 0; i < turns; ++i) {
    p = Point2I(s.height - 1 - p.y, p.x);
    s = SizeI(s.height, s.width);
  }
  return p;
}

Point2F ReorientObject::Transform(SizeI imageSize, Point2F p) const {
  const auto [flip, turns] = transformationSteps();
  SizeF s(imageSize);
  if (flip) p.x = s.width - p.x;
  for (int i = 0; i < turns; ++i) {
    p = Point2F(s.height - p.y, p.x);
    s = SizeF(s.height, s.width);
  }
  return p;
}

NormPoint2F ReorientObject::Transform(NormPoint2F p) const {
  const auto [flip, turns] = transformationSteps();
  if (flip) p.x = -p.x;
  for (int i = 0; i < turns; ++i) p = NormPoint2F(-p.y, p.x);
  return p;
}

RectangleI ReorientObject::Transform(SizeI imageSize, RectangleI r) const {
  const auto [flip, turns] = transformationSteps();
  // Follow the rectangle's first pixel and remember which corner it becomes.
  int x = r.x, y = r.y, w = r.width, h = r.height;
  SizeI s = imageSize;
  int corner = 0;
  if (flip) {
    x = s.width - 1 - x;
    corner = 1;
  }
  for (int i = 0; i < turns; ++i) {
    s = SizeI(s.height, s.width);
    std::swap(w, h);
    const int nx = s.width - 1 - y;
    y = x;
    x = nx;
    corner = (corner + 1) % 4;
  }
  return FromCorner<RectangleI>(x, y, w, h, corner, 1, Msg::kInvalidCorner0019);
}

RectangleF ReorientObject::Transform(RectangleF r) const {
  const auto [flip, turns] = transformationSteps();
  float x = r.x, y = r.y, w = r.width, h = r.height;
  int corner = 0;
  if (flip) {
    x = -x;
    corner = 1;
  }
  for (int i = 0; i < turns; ++i) {
    std::swap(w, h);
    const float nx = -y;
    y = x;
    x = nx;
    corner = (corner + 1) % 4;
  }
  return FromCorner<RectangleF>(x, y, w, h, corner, 0.0f, Msg::kInvalidCorner0020);
}

OutputRegion ReorientObject::Transform(OutputRegion region) const {
  return OutputRegion(Transform(region.imageSize), Transform(region.imageSize, region.computed));
}

template <class T>
void ReorientObject::Transform(const Image<T>& source, Image<T>& destination, const IThreadStatus& status) const {
  Transform(source, destination, nullptr, status);
}

template <class T>
void ReorientObject::Transform(const Image<T>& source, Image<T>& destination, ThreadPool* pool,
                               const IThreadStatus& status) const {
  const auto [flip, turns] = transformationSteps();
  if (destination.Size() != Transform(source.Size())) Throw(Msg::kBufferSizeMismatch0014);
  if (!flip && turns == 0) {
    // Onto the same pixels there is nothing to copy (and a block copy onto
    // itself would be undefined).
    if (source.Row(0) == destination.Row(0) && source.Stride() == destination.Stride()) return;
    source.CopyTo(source.Rect(), destination, destination.Rect(), pool, status);
    return;
  }
  const Walk<T> walk = WalkFor(source, (flip ? 4 : 0) + turns);
  if (SharePixels(source, destination)) {
    // Written directly, the destination would overwrite pixels still to be
    // read.
    Image<T> temporary(destination.Size());
    const ThreadStatusBoolPtr never(nullptr);
    WalkInBands(walk, temporary, pool, never);
    temporary.CopyTo(temporary.Rect(), destination, destination.Rect(), pool, status);
    return;
  }
  WalkInBands(walk, destination, pool, status);
}

ImageFunction* ReorientObject::operator()(const ImageFunction& function, const IThreadStatus& status) const {
  const Image<Color1<float>> raster = Reoriented(*this, function.Raster(), status);
  return new ImageFunction(raster, Transform(function.DomainF()));
}

FocusConfidenceFunction* ReorientObject::operator()(const FocusConfidenceFunction& function,
                                                    const IThreadStatus& status) const {
  const Image<Color1<float>> lambdas = Reoriented(*this, function.LambdaRaster(), status);
  const Image<Color1<float>> confidences = Reoriented(*this, function.ConfidenceRaster(), status);
  return new FocusConfidenceFunction(lambdas, confidences);
}

template void ReorientObject::Transform(const Image<Color1<float>>&, Image<Color1<float>>&, const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color3<unsigned char>>&, Image<Color3<unsigned char>>&,
                                        const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color4<float>>&, Image<Color4<float>>&, const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color1<float>>&, Image<Color1<float>>&, ThreadPool*,
                                        const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color3<unsigned char>>&, Image<Color3<unsigned char>>&, ThreadPool*,
                                        const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color4<float>>&, Image<Color4<float>>&, ThreadPool*,
                                        const IThreadStatus&) const;

}  // namespace LFE
