#include "lfe/raw/bitmap_database_corrections.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "lfe/filters/gaussian_filter.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/raw/demodulation_bitmap_database.h"

namespace LFE {

namespace {

constexpr int kCorrectionBandRows = 256;
constexpr int kBlock = 8;
constexpr int kCells = BitmapCompensationTables::kCells;
// Of a Bayer block's 64 pixels, 16 are red, 32 green and 16 blue.
constexpr float kRedBlueScale = 0.0625f;
constexpr float kGreenScale = 0.03125f;
constexpr float kBrightnessToCells = 30.0f;
constexpr float kModulationToCells = 8.571428f;
constexpr float kSmallestBrightness = 1e-7f;
constexpr float kIlluminationSigma = 30.0f;
constexpr float kIlluminationFloor = 1.0f / 65535.0f;

// The filters poll a mutable status; a band's is const, and polling is all
// they do with it.
class Polling final : public IThreadStatus {
 public:
  explicit Polling(const IThreadStatus& inner) : inner(inner) {}
  void CheckCanceled() const override { inner.CheckCanceled(); }

 private:
  const IThreadStatus& inner;
};

// The two neighbouring cells of a coordinate along one axis, clamped to the
// table, and the weight of the upper one. Limited in float first: beyond -1
// or 30 both cells clamp to the same edge whatever the fraction, so the
// result is the same and the conversion stays defined.
struct AxisCells {
  int lower;
  int upper;
  float fraction;

  explicit AxisCells(float v) {
    const float limited = std::clamp(v, -1.0f, static_cast<float>(kCells));
    const float whole = std::floor(limited);
    fraction = limited - whole;
    const int i = static_cast<int>(whole);
    lower = std::clamp(i, 0, kCells - 1);
    upper = std::clamp(i + 1, 0, kCells - 1);
  }
};

// One pixel's place in its colour's table: the four cells with their
// bilinear weights, and its two ratios. `valid` is false when a ratio is
// not a finite number; such a pixel takes no part.
struct PixelCells {
  bool valid;
  float modulation;  // 1 / gain
  float brightness;  // o / d
  int cell[4];
  float weight[4];

  PixelCells(float o, float gain, float d, int colour) {
    modulation = 1.0f / gain;
    brightness = o / d;
    valid = std::isfinite(modulation) && std::isfinite(brightness);
    if (!valid) return;
    const AxisCells a(d * kBrightnessToCells);
    const AxisCells r(modulation * kModulationToCells);
    const int base = colour * kCells * kCells;
    cell[0] = base + a.lower * kCells + r.lower;
    cell[1] = base + a.upper * kCells + r.lower;
    cell[2] = base + a.lower * kCells + r.upper;
    cell[3] = base + a.upper * kCells + r.upper;
    weight[0] = (1.0f - a.fraction) * (1.0f - r.fraction);
    weight[1] = a.fraction * (1.0f - r.fraction);
    weight[2] = (1.0f - a.fraction) * r.fraction;
    weight[3] = a.fraction * r.fraction;
  }
};

// Runs visit(first row of the band, cells, gain) for every pixel of `image`
// that takes part, in bands of rows on the pool, polling once per row;
// `gains` is walked beside the image (const when measuring, written when
// applying). `blocks` holds at least one block.
template <class Gains, class Visit>
void ForEachPixel(const Image<Color1<float>>& image, Gains& gains, const Image<Color4<float>>& blocks,
                  const ColorMosaic& mosaic, ThreadPool* pool, const IThreadStatus& status, Visit&& visit) {
  const int width = image.Width();
  const int lastColumn = blocks.Width() - 1;
  const int lastRow = blocks.Height() - 1;
  RunInBands(pool, status, image.Height(), kCorrectionBandRows, [&](int begin, int end, const IThreadStatus& band) {
    for (int y = begin; y < end; ++y) {
      band.CheckCanceled();
      const Color1<float>* in = image.Row(y);
      auto* gain = gains.Row(y);
      const Color4<float>* means = blocks.Row(std::min(y / kBlock, lastRow));
      for (int x = 0; x < width; ++x) {
        const int colour = mosaic.ColorChannel(x, y);
        const PixelCells p(in[x].v, gain[x].v, means[std::min(x / kBlock, lastColumn)].c[colour], colour);
        if (p.valid) visit(begin, p, gain[x]);
      }
    }
  });
}

}  // namespace

BitmapCompensationTables::BitmapCompensationTables(const Image<Color1<float>>& image,
                                                   const Image<Color1<float>>& bitmap, const ColorMosaic& mosaic,
                                                   ThreadPool* pool, IThreadStatus& status)
    : mosaic(mosaic),
      blocks(image.Width() / kBlock, image.Height() / kBlock),
      cells(static_cast<std::size_t>(3) * kCells * kCells, Color2<float>(0.0f)) {
  if (image.Size() != bitmap.Size()) throw std::invalid_argument("gain bitmap of another size than the picture");
  const int blockColumns = blocks.Width();
  const int blockRows = blocks.Height();
  if (blockColumns == 0 || blockRows == 0) return;

  RunInBands(pool, status, blockRows, kCorrectionBandRows / kBlock, [&](int begin, int end, const IThreadStatus& band) {
    for (int j = begin; j < end; ++j) {
      Color4<float>* sums = blocks.Row(j);
      std::fill(sums, sums + blockColumns, Color4<float>(0.0f, 0.0f, 0.0f, 0.0f));
      for (int y = j * kBlock; y < (j + 1) * kBlock; ++y) {
        band.CheckCanceled();
        const Color1<float>* row = image.Row(y);
        for (int x = 0; x < blockColumns * kBlock; ++x) sums[x / kBlock].c[mosaic.ColorChannel(x, y)] += row[x].v;
      }
      for (int i = 0; i < blockColumns; ++i) {
        sums[i].c[MosaicRed] *= kRedBlueScale;
        sums[i].c[MosaicGreen] *= kGreenScale;
        sums[i].c[MosaicBlue] *= kRedBlueScale;
      }
    }
  });
  SpatiallyFilterImage(GaussianFunction(1.5f, 2.6f))(blocks, blocks, status);

  const int bands = (image.Height() + kCorrectionBandRows - 1) / kCorrectionBandRows;
  std::vector<std::vector<Color2<float>>> partial(static_cast<std::size_t>(bands),
                                                  std::vector<Color2<float>>(cells.size(), Color2<float>(0.0f)));
  ForEachPixel(image, bitmap, blocks, mosaic, pool, status, [&](int band, const PixelCells& p, const Color1<float>&) {
    std::vector<Color2<float>>& own = partial[static_cast<std::size_t>(band / kCorrectionBandRows)];
    for (int k = 0; k < 4; ++k) {
      own[static_cast<std::size_t>(p.cell[k])].c[0] += p.weight[k] * p.modulation;
      own[static_cast<std::size_t>(p.cell[k])].c[1] += p.weight[k] * p.brightness;
    }
  });
  for (const std::vector<Color2<float>>& own : partial) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
      cells[k].c[0] += own[k].c[0];
      cells[k].c[1] += own[k].c[1];
    }
  }
  for (Color2<float>& cell : cells) {
    const float divisor = std::max(cell.c[1], kSmallestBrightness);
    cell.c[0] /= divisor;
    cell.c[1] /= divisor;
  }
}

Color2<float> BitmapCompensationTables::Cell(ColorMosaicChannel colour, int row, int column) const {
  return cells[static_cast<std::size_t>((colour * kCells + row) * kCells + column)];
}

void BitmapCompensationTables::Apply(const Image<Color1<float>>& image, Image<Color1<float>>& bitmap, ThreadPool* pool,
                                     IThreadStatus& status) const {
  if (image.Size() != bitmap.Size()) throw std::invalid_argument("gain bitmap of another size than the picture");
  if (blocks.Width() == 0 || blocks.Height() == 0) return;
  ForEachPixel(image, bitmap, blocks, mosaic, pool, status, [&](int, const PixelCells& p, Color1<float>& gain) {
    float factor = 0.0f;
    for (int k = 0; k < 4; ++k) factor += p.weight[k] * cells[static_cast<std::size_t>(p.cell[k])].c[0];
    const float corrected = gain.v * factor;
    if (std::isfinite(corrected)) gain.v = corrected;
  });
}

void DemodulationAlgorithmBitmapDatabase::CompensateBitmap(const Image<Color1<float>>& image,
                                                           Image<Color1<float>>* bitmap, const RawInfo& rawInfo,
                                                           ThreadPool* pool, IThreadStatus& status) const {
  const BitmapCompensationTables tables(image, *bitmap, rawInfo.colorMosaic, pool, status);
  tables.Apply(image, *bitmap, pool, status);
}

void DemodulationAlgorithmBitmapDatabase::RemoveIlluminationVariation(DemodulationStateBitmapDatabase* state,
                                                                      ThreadPool* pool, IThreadStatus& status) const {
  Image<Color1<float>>& bitmap = state->bitmap;
  const int width = bitmap.Width() / 2;
  const int height = bitmap.Height() / 2;
  if (width == 0 || height == 0) return;
  const GaussianFilterImage blur(kIlluminationSigma);
  // One task per Bayer plane (row parity, column parity): the planes share
  // no pixel of the bitmap.
  RunInBands(pool, status, 4, 1, [&](int begin, int end, const IThreadStatus& band) {
    Image<Color1<float>> plane(width, height);
    Image<Color1<float>> smooth(width, height);
    for (int p = begin; p < end; ++p) {
      const int dy = p / 2;
      const int dx = p % 2;
      double sum = 0.0;
      for (int j = 0; j < height; ++j) {
        band.CheckCanceled();
        const Color1<float>* in = bitmap.Row(2 * j + dy) + dx;
        Color1<float>* out = plane.Row(j);
        for (int i = 0; i < width; ++i) {
          out[i] = in[2 * i];
          sum += out[i].v;
        }
      }
      const float mean = static_cast<float>(sum / (static_cast<double>(width) * height));
      Polling polling(band);
      blur(plane, smooth, polling);
      for (int j = 0; j < height; ++j) {
        band.CheckCanceled();
        const Color1<float>* value = plane.Row(j);
        const Color1<float>* filtered = smooth.Row(j);
        Color1<float>* out = bitmap.Row(2 * j + dy) + dx;
        for (int i = 0; i < width; ++i) out[2 * i].v = std::max(value[i].v - filtered[i].v + mean, kIlluminationFloor);
      }
    }
  });
}

}  // namespace LFE
