#include "lfe/raw/demosaic_image_lf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/demosaic_streaming.h"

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
// The direction opposite each of the twelve.
constexpr int kOpposite[12] = {2, 3, 0, 1, 8, 9, 10, 11, 4, 5, 6, 7};
// The diagonals: up-left, up-right, down-right, down-left (opposite: two on).
constexpr int kDiagonalDx[4] = {-1, 1, 1, -1};
constexpr int kDiagonalDy[4] = {-1, -1, 1, 1};

// The output channel of each mosaic cell by type: even row even column, even
// row odd column, odd row even column, odd row odd column.
constexpr int kChannel[4][4] = {{0, 2, 1, 1}, {1, 1, 2, 0}, {1, 1, 0, 2}, {2, 0, 1, 1}};

inline int ChannelAt(int type, int x, int y) { return kChannel[((y & 1) << 1) | (x & 1)][type]; }

// The parity of the columns of row y's green sites.
inline int LFGreenParity(int type, int y) { return ChannelAt(type, 0, y) == 1 ? 0 : 1; }

// The weights of two sites side by side, for every pair of entries of the
// weight table moved up by one: entry k is the weight of index max(k - 1, 0).
// A pair is one 64-bit load, so that eight lanes take four loads instead of
// eight: on processors that bring the vector unit two loads per cycle the
// lookups are the kernels' largest load. With the table moved up, its index
// is trunc(min(max(scaled, 0), 65)), one operation fewer than
// trunc(min(max(scaled - 1, 0), 64)) of the plain table, for the same entry:
// scaled - 1 is exact for scaled in [1, 65), and below 1 (NaN included) both
// give the first weight. 35 KB, made at start-up.
constexpr int kLFShiftedCount = DemosaicImageLF::kWeightCount + 1;
struct LFWeightPairs {
  alignas(64) float entries[kLFShiftedCount * kLFShiftedCount][2];
  LFWeightPairs() {
    const auto shifted = [](int k) { return DemosaicImageLF::kWeights[std::max(k - 1, 0)]; };
    for (int a = 0; a < kLFShiftedCount; ++a) {
      for (int b = 0; b < kLFShiftedCount; ++b) {
        entries[a * kLFShiftedCount + b][0] = shifted(a);
        entries[a * kLFShiftedCount + b][1] = shifted(b);
      }
    }
  }
};
const LFWeightPairs kLFWeightPairs;

// Whether the interpolation runs one site at a time only (for tests).
std::atomic<bool> scalarOnly{false};

// The steps run on strips of this many columns, each widened by the reach of
// the steps before the last: the rows of a strip stay in the first-level
// cache while the steps pass over them.
constexpr int kLFStripColumns = 256;
// The sites of one parity in a strip's block row, and the stride of such a
// half row.
constexpr int kLFHalfUsed = kLFStripColumns / 2 + 8;
constexpr int kLFHalf = (kLFHalfUsed + 7) / 8 * 8;
// A block: raw samples and the three output channels, each as even and odd
// half rows.
constexpr int kLFBlock = 8 * kLFHalf;
// The rows a strip keeps: from the last step's reach behind to the loads two
// rows ahead of the first step, which is 12.
constexpr int kLFRingRows = 16;
// A finished row is stored in this many parts, one after each step on the
// rows after it: stores past the caches then leave the core a little at a
// time while it computes, instead of stalling it once per row.
constexpr int kLFStoreParts = 4;

// One strip of one band.
struct LFStrip {
  const float* raw;
  std::ptrdiff_t rawStride;
  Color4<float>* out;
  std::ptrdiff_t outStride;
  int width;
  int height;
  int margin;
  int type;
  int c0;  // the strip's own columns [c0, c1)
  int c1;
  int x0;  // the column of element 0 of a block's even half rows: c0 - 8
  float* ring;
  float base12;  // the gradient scales' numerators of the twelve and the four directions
  float base4;
  bool oneByOne;
  bool stream;  // finished rows bypass the caches
};

// The row work of one instruction set.
struct LFKernels {
  void (*load)(const LFStrip&, int row, int step);
  void (*step)(const LFStrip&, int step, int row, int halo);
  void (*store)(const LFStrip&, int row, int part);
  void (*storeStep)(const LFStrip&, int step, int row);
};

// The weight table's entries for every lane of a vector of indices in
// [0, 64], as each instruction set looks them up best: lane by lane where a
// gather would be slower than the loads it stands for (it is on processors
// whose microcode guards it), by two 32-entry permutes with AVX-512.
namespace baseline {
LFE_SIMD_LANES_BASELINE
#include "lfe/raw/demosaic_lanes.inc"
using WeightTable = TableLaneByLane;
#include "lfe/raw/demosaic_lf_rows.inc"
}  // namespace baseline

LFE_AVX2_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2
#include "lfe/raw/demosaic_lanes.inc"
// The weights of eight lanes from the pair table (kLFWeightPairs), each
// 64-bit lane of the index vector making the pair index of its two sites.
struct WeightTable {
  explicit WeightTable(const float*) {}
  Vec OfScaled(Vec scaled) const {
    const VecI clamped = Truncate(Min(Max(scaled, Splat<Vec>(0.0f)), Splat<Vec>(kLFShiftedCount - 1)));
    const __m256i index = reinterpret_cast<__m256i>(clamped);
    const __m256i pair = _mm256_add_epi64(_mm256_mul_epu32(index, _mm256_set1_epi64x(kLFShiftedCount)),
                                          _mm256_srli_epi64(index, 32));
    const __m128i low = _mm256_castsi256_si128(pair);
    const __m128i high = _mm256_extracti128_si256(pair, 1);
    auto at = [](long long k) { return kLFWeightPairs.entries[k]; };
    const __m128 lo = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                       at(_mm_cvtsi128_si64(low))))),
                                   reinterpret_cast<const __m64*>(at(_mm_extract_epi64(low, 1))));
    const __m128 hi = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                       at(_mm_cvtsi128_si64(high))))),
                                   reinterpret_cast<const __m64*>(at(_mm_extract_epi64(high, 1))));
    return reinterpret_cast<Vec>(_mm256_set_m128(hi, lo));
  }
};
#include "lfe/raw/demosaic_lf_rows.inc"
}  // namespace avx2
LFE_AVX2_END

LFE_AVX512_BEGIN
namespace avx512 {
// Sixteen lanes: the table's permutes then work on whole registers, and
// every gradient's chain of sums covers twice the sites.
LFE_SIMD_TYPES(64)
#include "lfe/raw/demosaic_lanes.inc"
struct WeightTable {
  __m512 low0, low1, high0, high1, last;
  explicit WeightTable(const float* t)
      : low0(_mm512_loadu_ps(t)),
        low1(_mm512_loadu_ps(t + 16)),
        high0(_mm512_loadu_ps(t + 32)),
        high1(_mm512_loadu_ps(t + 48)),
        last(_mm512_set1_ps(t[64])) {}
  Vec operator()(VecI i) const {
    // Each permute reads the low five bits of the index; bit 5 picks the
    // upper 32 entries, bit 6 (64 itself) the last one.
    const __m512i index = reinterpret_cast<__m512i>(i);
    const __m512 low = _mm512_permutex2var_ps(low0, index, low1);
    const __m512 high = _mm512_permutex2var_ps(high0, index, high1);
    const __m512 entry = _mm512_mask_blend_ps(_mm512_test_epi32_mask(index, _mm512_set1_epi32(32)), low, high);
    return reinterpret_cast<Vec>(
        _mm512_mask_blend_ps(_mm512_test_epi32_mask(index, _mm512_set1_epi32(64)), entry, last));
  }
};
#include "lfe/raw/demosaic_lf_rows.inc"
}  // namespace avx512
LFE_AVX2_END

// The kernels for this call; the one-by-one form runs on the baseline ones.
const LFKernels& PickLFKernels() {
  if (scalarOnly.load(std::memory_order_relaxed)) return baseline::kLFKernels;
  if (detail::KernelsMayUseAvx512()) return avx512::kLFKernels;
  if (detail::KernelsMayUseAvx2()) return avx2::kLFKernels;
  return baseline::kLFKernels;
}

// A strip's ring of row blocks, kept by each thread from one band to the next.
thread_local std::unique_ptr<AlignedBuffer<float>> t_lfRing;

float* LFRing() {
  if (t_lfRing == nullptr) t_lfRing = std::make_unique<AlignedBuffer<float>>(kLFRingRows * kLFBlock);
  return t_lfRing->Ptr();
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

namespace {

LFStrip MakeStrip(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int c0, int margin, int k) {
  const float base = static_cast<float>(1 << k);
  return LFStrip{&raw.Row(0)->v,
                 raw.Stride(),
                 out.Row(0),
                 out.Stride(),
                 raw.Width(),
                 raw.Height(),
                 margin,
                 type,
                 c0,
                 std::min(c0 + kLFStripColumns, raw.Width() - margin),
                 c0 - 8,
                 LFRing(),
                 12.0f * base,
                 4.0f * base,
                 scalarOnly.load(std::memory_order_relaxed),
                 detail::DemosaicStreamsOutput(out)};
}

}  // namespace

void DemosaicImageLF::interpolateRows(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                      int firstRow, int endRow, const IThreadStatus& status) const {
  const int width = raw.Width();
  const int height = raw.Height();
  const int m = margin;
  firstRow = std::max(firstRow, m);
  endRow = std::min(endRow, height - m);
  if (firstRow >= endRow || width <= 2 * m) return;
  const LFKernels& kernels = PickLFKernels();
  // How far each step reaches beyond the rows and columns of the one after
  // it: the last one (red and blue at green sites) reads the two before it
  // two pixels away, the other of red and blue reads green one pixel away,
  // and green reads the initial red and blue two pixels away.
  const int lo3 = std::max(m, firstRow - 5), hi3 = std::min(height - m, endRow + 5);
  const int lo0 = std::max(m, firstRow - 3), hi0 = std::min(height - m, endRow + 3);
  const int lo1 = std::max(m, firstRow - 2), hi1 = std::min(height - m, endRow + 2);
  for (int c0 = m; c0 < width - m; c0 += kLFStripColumns) {
    const LFStrip s = MakeStrip(raw, out, type, c0, margin, k);
    int next = std::max(0, firstRow - 7);
    const int loadEnd = std::min(height, endRow + 7);
    // Row `lead` takes the first step; each later step runs as many rows
    // behind it as the one before reaches down, and the row the last step
    // finished before is stored a part after each step.
    for (int lead = firstRow - 5; lead < endRow + 6; ++lead) {
      status.CheckCanceled();
      for (; next <= lead + 2 && next < loadEnd; ++next) kernels.load(s, next, -1);
      const bool store = lead - 6 >= firstRow && lead - 6 < endRow;
      if (lead >= lo3 && lead < hi3) kernels.step(s, InitializeRBofG, lead, 5);
      if (store) kernels.store(s, lead - 6, 0);
      if (lead - 2 >= lo0 && lead - 2 < hi0) kernels.step(s, InterpolateGofBR, lead - 2, 3);
      if (store) kernels.store(s, lead - 6, 1);
      if (lead - 3 >= lo1 && lead - 3 < hi1) kernels.step(s, InterpolateRBofBR, lead - 3, 2);
      if (store) kernels.store(s, lead - 6, 2);
      if (lead - 5 >= firstRow && lead - 5 < endRow) kernels.step(s, InterpolateRBofG, lead - 5, 0);
      if (store) kernels.store(s, lead - 6, 3);
    }
  }
  // Rows stored past the caches are seen by other threads only after a fence.
  _mm_sfence();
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

void DemosaicImageLF::runStep(LFMosaicTask task, const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                              int type, int firstRow, int endRow, const IThreadStatus& status) const {
  const int width = raw.Width();
  const int height = raw.Height();
  const LFKernels& kernels = PickLFKernels();
  for (int c0 = margin; c0 < width - margin; c0 += kLFStripColumns) {
    const LFStrip s = MakeStrip(raw, out, type, c0, margin, k);
    int next = std::max(0, firstRow - 4);
    const int loadEnd = std::min(height, endRow + 4);
    for (int y = firstRow; y < endRow; ++y) {
      status.CheckCanceled();
      for (; next <= y + 4 && next < loadEnd; ++next) kernels.load(s, next, task);
      kernels.step(s, task, y, 0);
      kernels.storeStep(s, task, y);
    }
  }
}

void DemosaicImageLF::initializeRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                      int firstRow, int endRow, const IThreadStatus& status) const {
  runStep(InitializeRBofG, raw, out, type, firstRow, endRow, status);
}

void DemosaicImageLF::interpolateGofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  runStep(InterpolateGofBR, raw, out, type, firstRow, endRow, status);
}

void DemosaicImageLF::interpolateRBofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                        int firstRow, int endRow, const IThreadStatus& status) const {
  runStep(InterpolateRBofBR, raw, out, type, firstRow, endRow, status);
}

void DemosaicImageLF::interpolateRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  runStep(InterpolateRBofG, raw, out, type, firstRow, endRow, status);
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

void CheckSizes(const Image<Color1<float>>& raw, const Image<Color4<float>>& out) {
  if (out.Width() < raw.Width() || out.Height() < raw.Height()) Throw(Msg::kBufferSizeMismatch0010);
}

}  // namespace

void DemosaicImageLF::processRaw(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                 const IThreadStatus& status) const {
  CheckSizes(raw, out);
  if (type < 0 || type > 3) Throw(Msg::kInvalidColorValue0021);
  processBorder(raw, out, status);
  RunInBands(nullptr, status, raw.Height(), kBandRows, [&](int begin, int end, const IThreadStatus& s) {
    interpolateRows(raw, out, type, begin, end, s);
  });
}

void DemosaicImageLF::operator()(const HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& out,
                                 DemodulationStateBitmapDatabase*, const IThreadStatus& status,
                                 ThreadPool* pool) const {
  const Image<Color1<float>>& in = raw.Img();
  Image<Color4<float>>& result = out.Img();
  CheckSizes(in, result);
  const int type = imageType();
  processBorder(in, result, status);
  // Each band runs the four steps on its own rows, the rows around them that
  // it reads done again: bands need no barrier between the steps, and a
  // band's rows stay in cache from the first step to the last.
  const int height = in.Height();
  RunInBands(pool, status, std::max(0, height - 2 * margin), kBandRows,
             [&](int begin, int end, const IThreadStatus& s) {
               interpolateRows(in, result, type, margin + begin, margin + end, s);
             });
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
