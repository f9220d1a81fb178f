#include "lfe/raw/demosaic_image_lf.h"

#include <algorithm>
#include <cmath>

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

// The weight of a scaled gradient: the table entry floor(min(64, max(0,
// v - 1))); NaN and negative values take entry 0, so no value outside the
// table becomes an index.
inline float Weight(float scaled) {
  const float v = std::min(64.0f, std::max(0.0f, scaled - 1.0f));
  return DemosaicImageLF::kWeights[static_cast<int>(v)];
}

// The first column at or after `margin` whose cell is of the wanted kind
// (green or not) in row y.
inline int FirstColumn(int type, int y, int margin, bool green) {
  return (ChannelAt(type, margin, y) == 1) == green ? margin : margin + 1;
}

// The twelve direction weights of the site at p from the raw gradients.
inline void DirectionWeights(const float* p, std::ptrdiff_t stride, float base, float (&t)[12]) {
  float g[12];
  float q = 0.0f;
  for (int i = 0; i < 12; ++i) {
    const std::ptrdiff_t o = kDx[i] + kDy[i] * stride;
    g[i] = std::fabs(p[o] - p[-o]) + std::fabs(p[2 * o] - p[0]);
    q += kDirectionWeight[i] * g[i];
  }
  const float f = q > 0.0f ? base / q : 1.0f;
  for (int i = 0; i < 12; ++i) t[i] = Weight(f * kDirectionWeight[i] * g[i]);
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
  const int width = raw.Width();
  const std::ptrdiff_t stride = raw.Stride();
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const int x0 = FirstColumn(type, y, margin, true);
    const int horizontal = ChannelAt(type, x0 + 1, y);
    const int vertical = ChannelAt(type, x0, y + 1);
    const float* row = &raw.Row(y)->v;
    Color4<float>* o = out.Row(y);
    for (int x = x0; x < width - margin; x += 2) {
      const float* p = row + x;
      o[x][horizontal] = (p[-1] + p[1]) * 0.5f;
      o[x][vertical] = (p[-stride] + p[stride]) * 0.5f;
    }
  }
}

void DemosaicImageLF::interpolateGofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  const int width = raw.Width();
  const std::ptrdiff_t stride = raw.Stride();
  const std::ptrdiff_t outStride = out.Stride();
  const float base = 12.0f * static_cast<float>(1 << k);
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const int x0 = FirstColumn(type, y, margin, false);
    const int c = ChannelAt(type, x0, y);
    const float* row = &raw.Row(y)->v;
    Color4<float>* o = out.Row(y);
    for (int x = x0; x < width - margin; x += 2) {
      const float* p = row + x;
      float t[12];
      DirectionWeights(p, stride, base, t);
      float sum = 0.0f;
      float weights = 0.0f;
      for (int i = 0; i < 12; ++i) {
        const std::ptrdiff_t o1 = kDx[i] + kDy[i] * stride;
        const std::ptrdiff_t o2 = kDx[i] + kDy[i] * outStride;
        sum += t[i] * (p[o1] - o[x + o2][c]);
        weights += t[i];
      }
      o[x][1] = p[0] + sum / weights;
    }
  }
}

void DemosaicImageLF::interpolateRBofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                        int firstRow, int endRow, const IThreadStatus& status) const {
  const int width = raw.Width();
  const std::ptrdiff_t stride = raw.Stride();
  const std::ptrdiff_t outStride = out.Stride();
  const float base = 4.0f * static_cast<float>(1 << k);
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const int x0 = FirstColumn(type, y, margin, false);
    const int other = 2 - ChannelAt(type, x0, y);
    const float* row = &raw.Row(y)->v;
    Color4<float>* o = out.Row(y);
    for (int x = x0; x < width - margin; x += 2) {
      const float* p = row + x;
      float g[4];
      float q = 0.0f;
      for (int i = 0; i < 4; ++i) {
        const std::ptrdiff_t d = kDiagonalDx[i] + kDiagonalDy[i] * stride;
        g[i] = std::fabs(p[d] - p[-d]) + std::fabs(p[2 * d] - p[0]);
        q += g[i];
      }
      const float f = q > 0.0f ? base / q : 1.0f;
      float sum = 0.0f;
      float weights = 0.0f;
      for (int i = 0; i < 4; ++i) {
        const float t = Weight(f * g[i]);
        const std::ptrdiff_t d = kDiagonalDx[i] + kDiagonalDy[i] * stride;
        const std::ptrdiff_t e = kDiagonalDx[i] + kDiagonalDy[i] * outStride;
        sum += t * (o[x + e][1] - p[d]);
        weights += t;
      }
      o[x][other] = o[x][1] - sum / weights;
    }
  }
}

void DemosaicImageLF::interpolateRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                                       int firstRow, int endRow, const IThreadStatus& status) const {
  const int width = raw.Width();
  const std::ptrdiff_t stride = raw.Stride();
  const std::ptrdiff_t outStride = out.Stride();
  const float base = 12.0f * static_cast<float>(1 << k);
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    const int x0 = FirstColumn(type, y, margin, true);
    const float* row = &raw.Row(y)->v;
    Color4<float>* o = out.Row(y);
    for (int x = x0; x < width - margin; x += 2) {
      const float* p = row + x;
      float t[12];
      DirectionWeights(p, stride, base, t);
      float red = 0.0f;
      float blue = 0.0f;
      float weights = 0.0f;
      for (int i = 0; i < 12; ++i) {
        const Color4<float>& n = o[x + kDx[i] + kDy[i] * outStride];
        red += t[i] * (n[1] - n[0]);
        blue += t[i] * (n[1] - n[2]);
        weights += t[i];
      }
      o[x][0] = p[0] - red / weights;
      o[x][2] = p[0] - blue / weights;
    }
  }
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
