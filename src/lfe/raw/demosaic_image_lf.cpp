#include "lfe/raw/demosaic_image_lf.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

const float DemosaicImageLF::kWeights[kWeightCount] = {
    0.960202f, 0.920502f, 0.881f,    0.84187f,  0.80305f,  0.76471f,  0.727012f, 0.68989f,  0.6535f,   0.617986f,
    0.583274f, 0.5495f,   0.516784f, 0.485044f, 0.45439f,  0.424918f, 0.396538f, 0.369332f, 0.34337f,  0.318554f,
    0.294944f, 0.27258f,  0.251362f, 0.231326f, 0.212486f, 0.194746f, 0.178118f, 0.1626f,   0.148096f, 0.1346f,
    0.122076f, 0.110504f, 0.099796f, 0.089932f, 0.080884f, 0.072574f, 0.064976f, 0.05806f,  0.051754f, 0.04603f,
    0.04086f,  0.03618f,  0.031964f, 0.028184f, 0.02479f,  0.021754f, 0.019052f, 0.016642f, 0.014504f, 0.012614f,
    0.010942f, 0.00947f,  0.008178f, 0.007044f, 0.006052f, 0.00519f,  0.004436f, 0.003784f, 0.00322f,  0.002732f,
    0.00231f,  0.00195f,  0.00164f,  0.001376f, 0.00001f,
};

namespace {

// The twelve neighbours of a site that carry the colours it lacks, with
// their direction weights: four at distance one, eight a knight's move away.
constexpr int kDx[12] = {-1, 0, 1, 0, -2, -1, 1, 2, 2, 1, -1, -2};
constexpr int kDy[12] = {0, -1, 0, 1, -1, -2, -2, -1, 1, 2, 2, 1};
constexpr float kDirectionWeight[12] = {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
// The diagonals: up-left, up-right, down-right, down-left.
constexpr int kDiagonalDx[4] = {-1, 1, 1, -1};
constexpr int kDiagonalDy[4] = {-1, -1, 1, 1};

// The output channel of each mosaic cell by type: even row even column, even
// row odd column, odd row even column, odd row odd column.
constexpr int kChannel[4][4] = {{0, 2, 1, 1}, {1, 1, 2, 0}, {1, 1, 0, 2}, {2, 0, 1, 1}};

inline int ChannelAt(int type, int x, int y) { return kChannel[((y & 1) << 1) | (x & 1)][type]; }

// How far the interpolation stencils reach from a site.
constexpr int kReach = 4;

// Whether the interpolation runs one site at a time only (for tests).
std::atomic<bool> scalarOnly{false};

// The interpolation is written once over a lane type: a float for one site,
// or Sites4 for four sites of one kind two columns apart (x, x + 2, x + 4,
// x + 6). Every lane goes through the same operations in the same order as a
// single site, so both forms give the same bits.
struct Sites4 {
  __m128 v;
};
inline Sites4 operator+(Sites4 a, Sites4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline Sites4 operator-(Sites4 a, Sites4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Sites4 operator*(Sites4 a, Sites4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Sites4 operator/(Sites4 a, Sites4 b) { return {_mm_div_ps(a.v, b.v)}; }

template <class V>
V Splat(float v) {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return {_mm_set1_ps(v)};
  }
}

// The raw sample at p of each site.
inline float Load(const float* p, float) { return *p; }
inline Sites4 Load(const float* p, Sites4) {
  return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0))};
}

// Channel c of the output pixel at p of each site.
inline float Channel(const Color4<float>* p, int c, float) { return p[0][c]; }
inline Sites4 Channel(const Color4<float>* p, int c, Sites4) { return {_mm_setr_ps(p[0][c], p[2][c], p[4][c], p[6][c])}; }

// Green minus red and green minus blue of the output pixel at p of each
// site. Four sites: each pixel's differences in one register, then the
// four registers transposed.
inline void GreenMinusRB(const Color4<float>* p, float& red, float& blue) {
  red = p[0][1] - p[0][0];
  blue = p[0][1] - p[0][2];
}
inline void GreenMinusRB(const Color4<float>* p, Sites4& red, Sites4& blue) {
  __m128 d[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 v = _mm_loadu_ps(&p[2 * i][0]);
    d[i] = _mm_sub_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), v);
  }
  red.v = _mm_movelh_ps(_mm_unpacklo_ps(d[0], d[1]), _mm_unpacklo_ps(d[2], d[3]));
  blue.v = _mm_movelh_ps(_mm_unpackhi_ps(d[0], d[1]), _mm_unpackhi_ps(d[2], d[3]));
}

inline void Store(Color4<float>* p, int c, float v) { p[0][c] = v; }
inline void Store(Color4<float>* p, int c, Sites4 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v.v);
  p[0][c] = f[0];
  p[2][c] = f[1];
  p[4][c] = f[2];
  p[6][c] = f[3];
}

inline float Abs(float v) { return std::fabs(v); }
inline Sites4 Abs(Sites4 v) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), v.v)}; }

// The scale of the gradients: base / q where q > 0, else 1 (NaN too).
inline float Scale(float base, float q) { return q > 0.0f ? base / q : 1.0f; }
inline Sites4 Scale(Sites4 base, Sites4 q) {
  const __m128 positive = _mm_cmpgt_ps(q.v, _mm_setzero_ps());
  return {_mm_or_ps(_mm_and_ps(positive, _mm_div_ps(base.v, q.v)), _mm_andnot_ps(positive, _mm_set1_ps(1.0f)))};
}

// The weight of a scaled gradient: the table entry floor(min(64, max(0,
// v - 1))); NaN and negative values take entry 0, so no value outside the
// table becomes an index. (The vector max and min pick their second operand
// when the first is NaN or equal, as std::max and std::min here do.)
inline float Weight(float scaled) {
  const float v = std::min(64.0f, std::max(0.0f, scaled - 1.0f));
  return DemosaicImageLF::kWeights[static_cast<int>(v)];
}
inline Sites4 Weight(Sites4 scaled) {
  const __m128 v =
      _mm_min_ps(_mm_max_ps(_mm_sub_ps(scaled.v, _mm_set1_ps(1.0f)), _mm_setzero_ps()), _mm_set1_ps(64.0f));
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_cvttps_epi32(v));
  const float* w = DemosaicImageLF::kWeights;
  return {_mm_setr_ps(w[i[0]], w[i[1]], w[i[2]], w[i[3]])};
}

template <class V>
V Load(const float* p) {
  return Load(p, V{});
}
template <class V>
V Channel(const Color4<float>* p, int c) {
  return Channel(p, c, V{});
}

// The first column at or after `margin` whose cell is of the wanted kind
// (green or not) in row y.
inline int FirstColumn(int type, int y, int margin, bool green) {
  return (ChannelAt(type, margin, y) == 1) == green ? margin : margin + 1;
}

// The twelve direction weights of the site at p from the raw gradients.
template <class V>
[[gnu::always_inline]] inline void DirectionWeights(const float* p, std::ptrdiff_t stride, V base, V (&t)[12]) {
  V g[12];
  V q = Splat<V>(0.0f);
  const V centre = Load<V>(p);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    const std::ptrdiff_t o = kDx[i] + kDy[i] * stride;
    g[i] = Abs(Load<V>(p + o) - Load<V>(p - o)) + Abs(Load<V>(p + 2 * o) - centre);
    q = q + Splat<V>(kDirectionWeight[i]) * g[i];
  }
  const V f = Scale(base, q);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) t[i] = Weight(f * Splat<V>(kDirectionWeight[i]) * g[i]);
}

// The means over the twelve neighbours of the site at p of the n values
// that differences(i, values) gives for neighbour i, weighed by the
// direction weights.
template <class V, int n, class Differences>
[[gnu::always_inline]] inline void DirectionalMeans(const float* p, std::ptrdiff_t stride, float base,
                                                     Differences&& differences, V (&means)[n]) {
  V t[12];
  DirectionWeights(p, stride, Splat<V>(base), t);
  V sums[n];
  for (V& sum : sums) sum = Splat<V>(0.0f);
  V weights = Splat<V>(0.0f);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    V values[n];
    differences(i, values);
    for (int k = 0; k < n; ++k) sums[k] = sums[k] + t[i] * values[k];
    weights = weights + t[i];
  }
  for (int k = 0; k < n; ++k) means[k] = sums[k] / weights;
}

// One row of the sites that a step interpolates.
struct SiteRow {
  const float* raw;    // the row's samples
  Color4<float>* out;  // the row's output pixels
  int own;             // the sites' own colour channel
  int horizontal;      // the colour of their left and right neighbours
  int vertical;        // the colour of those above and below
};

// What the steps share: the strides of both images and the gradient scale's
// numerator.
struct Stencil {
  std::ptrdiff_t stride;
  std::ptrdiff_t outStride;
  float base;
};

// Initial red and blue at green sites: the means of the two neighbours of
// each colour.
struct InitialRBAtGreen {
  std::ptrdiff_t stride;

  template <class V>
  [[gnu::always_inline]] void Run(const SiteRow& row, int x) const {
    const float* p = row.raw + x;
    Store(row.out + x, row.horizontal, (Load<V>(p - 1) + Load<V>(p + 1)) * Splat<V>(0.5f));
    Store(row.out + x, row.vertical, (Load<V>(p - stride) + Load<V>(p + stride)) * Splat<V>(0.5f));
  }
};

// Green at red and blue sites from the green-minus-own differences of the
// twelve green neighbours.
struct GreenAtRB : Stencil {
  template <class V>
  [[gnu::always_inline]] void Run(const SiteRow& row, int x) const {
    const float* p = row.raw + x;
    V mean[1];
    DirectionalMeans(
        p, stride, base,
        [&](int i, V (&difference)[1]) {
          difference[0] = Load<V>(p + kDx[i] + kDy[i] * stride) -
                          Channel<V>(row.out + x + kDx[i] + kDy[i] * outStride, row.own);
        },
        mean);
    Store(row.out + x, 1, Load<V>(p) + mean[0]);
  }
};

// The other of red and blue at red and blue sites from the four diagonal
// neighbours, which carry it.
struct OtherAtRB : Stencil {
  template <class V>
  [[gnu::always_inline]] void Run(const SiteRow& row, int x) const {
    const float* p = row.raw + x;
    V g[4];
    V q = Splat<V>(0.0f);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const std::ptrdiff_t d = kDiagonalDx[i] + kDiagonalDy[i] * stride;
      g[i] = Abs(Load<V>(p + d) - Load<V>(p - d)) + Abs(Load<V>(p + 2 * d) - Load<V>(p));
      q = q + g[i];
    }
    const V f = Scale(Splat<V>(base), q);
    V sum = Splat<V>(0.0f);
    V weights = Splat<V>(0.0f);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const V t = Weight(f * g[i]);
      const std::ptrdiff_t d = kDiagonalDx[i] + kDiagonalDy[i] * stride;
      const std::ptrdiff_t e = kDiagonalDx[i] + kDiagonalDy[i] * outStride;
      sum = sum + t * (Channel<V>(row.out + x + e, 1) - Load<V>(p + d));
      weights = weights + t;
    }
    Store(row.out + x, 2 - row.own, Channel<V>(row.out + x, 1) - sum / weights);
  }
};

// Red and blue at green sites from the green-minus-colour differences of the
// twelve red and blue neighbours.
struct RBAtGreen : Stencil {
  template <class V>
  [[gnu::always_inline]] void Run(const SiteRow& row, int x) const {
    const float* p = row.raw + x;
    V mean[2];
    DirectionalMeans(
        p, stride, base,
        [&](int i, V (&difference)[2]) {
          GreenMinusRB(row.out + x + kDx[i] + kDy[i] * outStride, difference[0], difference[1]);
        },
        mean);
    Store(row.out + x, 0, Load<V>(p) - mean[0]);
    Store(row.out + x, 2, Load<V>(p) - mean[1]);
  }
};

// Runs a step's kernel over the sites of one kind (green or not) of the rows
// [firstRow, endRow) and the columns [margin, width - margin), polling the
// status once per row: four sites at a time while the loads of the last one
// (which take the sample after each one they need) stay inside the row, the
// rest one by one.
template <class Kernel>
void ForEachSite(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int margin, int firstRow,
                 int endRow, bool green, const IThreadStatus& status, const Kernel& kernel) {
  const int width = raw.Width();
  const int end = width - margin;
  const bool four = !scalarOnly.load(std::memory_order_relaxed);
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const int x0 = FirstColumn(type, y, margin, green);
    const SiteRow row{&raw.Row(y)->v, out.Row(y), ChannelAt(type, x0, y), ChannelAt(type, x0 + 1, y),
                      ChannelAt(type, x0, y + 1)};
    int x = x0;
    if (four) {
      for (; x + 6 < end && x + 6 + kReach + 1 < width; x += 8) kernel.template Run<Sites4>(row, x);
    }
    for (; x < end; x += 2) kernel.template Run<float>(row, x);
  }
}

}  // namespace

DemosaicImageLF::DemosaicImageLF(const RawInfo& rawInfo) : rawInfo(rawInfo) {}

int DemosaicImageLF::imageType() const {
  const int c = rawInfo.colorMosaic.ColorChannel(0, 0);
  if (c == MosaicRed) return 0;
  if (c == MosaicBlue) return 1;
  if (c != MosaicGreen) Throw(Msg::kInvalidColorValue0021);
  return rawInfo.colorMosaic.ColorChannel(1, 0) == MosaicBlue ? 2 : 3;
}

void DemosaicImageLF::fillImage(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                const IThreadStatus& status) const {
  fillRows(raw, out, type, 0, raw.Height(), status);
}

void DemosaicImageLF::fillRows(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                               int endRow, const IThreadStatus& status) const {
  // Rows are written two pixels at a time; an odd last column on its own, so
  // that a picture of odd width is not written past its rows.
  const int width = raw.Width();
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const Color1<float>* in = raw.Row(y);
    Color4<float>* o = out.Row(y);
    const int first = ChannelAt(type, 0, y);
    const int second = ChannelAt(type, 1, y);
    int x = 0;
    for (; x + 1 < width; x += 2) {
      o[x] = Color4<float>(0.0f, 0.0f, 0.0f, 1.0f);
      o[x][first] = in[x].v;
      o[x + 1] = Color4<float>(0.0f, 0.0f, 0.0f, 1.0f);
      o[x + 1][second] = in[x + 1].v;
    }
    if (x < width) {
      o[x] = Color4<float>(0.0f, 0.0f, 0.0f, 1.0f);
      o[x][first] = in[x].v;
    }
  }
}

void DemosaicImageLF::processBorder(const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                                    const IThreadStatus& status) const {
  const int width = raw.Width();
  const int height = raw.Height();
  const ColorMosaic& mosaic = rawInfo.colorMosaic;
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    const bool wholeRow = y < margin || y >= height - margin;
    for (int x = 0; x < width; ++x) {
      if (!wholeRow && x == margin) x = std::max(margin, width - margin);
      if (x >= width) break;
      float sum[3] = {0.0f, 0.0f, 0.0f};
      int count[3] = {0, 0, 0};
      for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy) {
        for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
          const int c = mosaic.ColorChannel(xx, yy);
          if (c != MosaicRed && c != MosaicGreen && c != MosaicBlue) Throw(Msg::kInvalidColorValue0011);
          sum[c] += raw(xx, yy).v;
          ++count[c];
        }
      }
      float mean[3];
      for (int c = 0; c < 3; ++c) mean[c] = count[c] > 0 ? sum[c] / static_cast<float>(count[c]) : 0.0f;
      const float green = mosaic.ColorChannel(x, y) == MosaicGreen ? raw(x, y).v : mean[1];
      out(x, y) = Color4<float>(mean[0], green, mean[2], 1.0f);
    }
  }
}

void DemosaicImageLF::initializeRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                      int firstRow, int endRow, const IThreadStatus& status) const {
  ForEachSite(raw, out, type, margin, firstRow, endRow, true, status, InitialRBAtGreen{raw.Stride()});
}

void DemosaicImageLF::interpolateGofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  ForEachSite(raw, out, type, margin, firstRow, endRow, false, status,
              GreenAtRB{{raw.Stride(), out.Stride(), 12.0f * static_cast<float>(1 << k)}});
}

void DemosaicImageLF::interpolateRBofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                        int firstRow, int endRow, const IThreadStatus& status) const {
  ForEachSite(raw, out, type, margin, firstRow, endRow, false, status,
              OtherAtRB{{raw.Stride(), out.Stride(), 4.0f * static_cast<float>(1 << k)}});
}

void DemosaicImageLF::interpolateRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  ForEachSite(raw, out, type, margin, firstRow, endRow, true, status,
              RBAtGreen{{raw.Stride(), out.Stride(), 12.0f * static_cast<float>(1 << k)}});
}

void DemosaicImageLF::medianFilterColorDifference(Image<Color4<float>>& out, const IThreadStatus& status) const {
  const int width = out.Width();
  const int height = out.Height();
  Image<Color4<float>> work(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Color4<float> p = out(x, y);
      work(x, y) = Color4<float>(p[0] - p[1], p[1], p[2] - p[1], p[3]);
    }
  }
  for (int y = margin; y < height - margin; ++y) {
    status.CheckCanceled();
    for (int x = margin; x < width - margin; ++x) {
      for (int c : {0, 2}) {
        float v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) v[n++] = work(x + dx, y + dy)[c];
        }
        std::nth_element(v, v + 4, v + 9);
        out(x, y)[c] = out(x, y)[1] + v[4];
      }
    }
  }
}

void DemosaicImageLF::clampImage(Image<Color4<float>>& out, const IThreadStatus& status) const {
  for (int y = 0; y < out.Height(); ++y) {
    status.CheckCanceled();
    Color4<float>* row = out.Row(y);
    for (int x = 0; x < out.Width(); ++x) {
      for (int c = 0; c < 4; ++c) row[x][c] = std::max(0.0f, row[x][c]);
    }
  }
}

void DemosaicImageLF::RunStep(LFMosaicTask task, const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                              int firstRow, int endRow, const IThreadStatus& status) const {
  firstRow = std::max(firstRow, margin);
  endRow = std::min(endRow, raw.Height() - margin);
  switch (task) {
    case InitializeRBofG:
      return initializeRBofG(raw, out, type, firstRow, endRow, status);
    case InterpolateGofBR:
      return interpolateGofBR(raw, out, type, firstRow, endRow, status);
    case InterpolateRBofBR:
      return interpolateRBofBR(raw, out, type, firstRow, endRow, status);
    case InterpolateRBofG:
      return interpolateRBofG(raw, out, type, firstRow, endRow, status);
  }
  Throw(Msg::kInvalidTaskType0022);
}

namespace {

constexpr DemosaicImageLF::LFMosaicTask kStepOrder[4] = {
    DemosaicImageLF::InitializeRBofG, DemosaicImageLF::InterpolateGofBR, DemosaicImageLF::InterpolateRBofBR,
    DemosaicImageLF::InterpolateRBofG};

void CheckSizes(const Image<Color1<float>>& raw, const Image<Color4<float>>& out) {
  if (out.Width() < raw.Width() || out.Height() < raw.Height()) Throw(Msg::kBufferSizeMismatch0010);
}

}  // namespace

void DemosaicImageLF::processRaw(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                 const IThreadStatus& status) const {
  CheckSizes(raw, out);
  if (type < 0 || type > 3) Throw(Msg::kInvalidColorValue0021);
  fillImage(raw, out, type, status);
  processBorder(raw, out, status);
  for (LFMosaicTask task : kStepOrder) RunStep(task, raw, out, type, 0, raw.Height(), status);
}

void DemosaicImageLF::operator()(const HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& out,
                                 DemodulationStateBitmapDatabase*, const IThreadStatus& status,
                                 ThreadPool* pool) const {
  const Image<Color1<float>>& in = raw.Img();
  Image<Color4<float>>& result = out.Img();
  CheckSizes(in, result);
  const int type = imageType();
  const int height = in.Height();
  // The fill is banded too: each band writes only its own rows.
  RunInBands(pool, status, height, kBandRows, [&](int begin, int end, const IThreadStatus& s) {
    fillRows(in, result, type, begin, end, s);
  });
  processBorder(in, result, status);
  if (pool == nullptr) {
    for (LFMosaicTask task : kStepOrder) RunStep(task, in, result, type, 0, height, status);
  } else {
    // Every step reads only what the earlier steps completed: one barrier
    // between steps makes the bands independent.
    const int first = margin;
    const int end = height - margin;
    for (LFMosaicTask task : kStepOrder) {
      AddTasksThenWait(*pool, [&] {
        for (int band = first; band < end; band += kBandRows) {
          pool->AddTask(new DemosaicLFSubset(this, raw, out, band, std::min(end, band + kBandRows), type, task), 0);
        }
      });
    }
  }
  if (medianFilter) medianFilterColorDifference(result, status);
  if (clampNegative) clampImage(result, status);
}

namespace detail {

void UseScalarLFDemosaic(bool scalar) { scalarOnly.store(scalar, std::memory_order_relaxed); }

}  // namespace detail

DemosaicLFSubset::DemosaicLFSubset(const DemosaicImageLF* demosaic, const HexLightfield<Color1<float>>& raw,
                                   HexLightfield<Color4<float>>& out, int firstRow, int endRow, int type,
                                   DemosaicImageLF::LFMosaicTask task)
    : demosaic(demosaic), raw(&raw), out(&out), firstRow(firstRow), endRow(endRow), type(type), task(task) {}

DemosaicLFSubset::~DemosaicLFSubset() = default;

void DemosaicLFSubset::Run(ThreadStatusBoolPtr& status) {
  if (task < 0 || task > 3) Throw(Msg::kInvalidTaskType0022);
  demosaic->RunStep(task, raw->Img(), out->Img(), type, firstRow, endRow, status);
}

}  // namespace LFE
