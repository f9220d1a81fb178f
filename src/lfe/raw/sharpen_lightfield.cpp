/*
 * Sharpens a mosaic light field in place by pushing each sample away from the mean of its
 * same-colour neighbours. The work is split into two steps, means into a separate image and then
 * the rewrite, because each window must see unsharpened samples. Without a pool both steps run on
 * the caller's thread; with one, each step becomes a round of band tasks, and the second round
 * starts only after the first has been waited for.
 */
#include "lfe/raw/sharpen_lightfield.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

// Any radius is accepted here. A negative one makes the call return without touching the image,
// and radius 0 makes each mean the sample itself, so sharpening has no effect beyond rounding.
SharpenLightfield::SharpenLightfield(int radius, float strength) : radius(radius), strength(strength) {}

SharpenLightfield::~SharpenLightfield() = default;

void SharpenLightfield::operator()(HexLightfield<Color1<float>>& lf, const RawInfo& rawInfo,
                                   const IThreadStatus& status, ThreadPool* pool) const {
  const Image<Color1<float>>& image = lf.Img();
  const int first = radius;
  const int end = image.Height() - radius;
  // A window needs r samples on both sides, so an image of 2r or fewer rows or columns has none to
  // sharpen.
  if (radius < 0 || end <= first || image.Width() <= 2 * radius) return;
  if (pool == nullptr) {
    removeLightContaminationRegionalAverage(lf, rawInfo, first, end, status);
    return;
  }
  // Bands overlap in r rows of their windows: every band's means are taken
  // before any band writes.
  Image<Color1<float>> means(image.Width(), end - first);
  // The wait inside each round is the barrier between reading and writing. It also keeps the local
  // means image alive for as long as tasks point to it.
  for (SharpenLightfieldSlave::Stage stage : {SharpenLightfieldSlave::Stage::Means, SharpenLightfieldSlave::Stage::Apply}) {
    AddTasksThenWait(*pool, [&] {
      // For 600 rows and radius 2 the bands are [2, 258), [258, 514) and [514, 598), the same in
      // both rounds.
      for (int band = first; band < end; band += kBandRows) {
        pool->AddTask(new SharpenLightfieldSlave(this, lf, rawInfo, band, std::min(end, band + kBandRows),
                                                 LFSharpenRegionalAverage, stage, &means, first),
                      0);
      }
    });
  }
}

void SharpenLightfield::removeLightContaminationRegionalAverage(HexLightfield<Color1<float>>& lf,
                                                                const RawInfo& rawInfo, int firstRow, int endRow,
                                                                const IThreadStatus&) const {
  Image<Color1<float>>& image = lf.Img();
  // Clamping keeps every window row y - r to y + r inside the image.
  firstRow = std::max(firstRow, radius);
  endRow = std::min(endRow, image.Height() - radius);
  if (radius < 0 || endRow <= firstRow || image.Width() <= 2 * radius) return;
  Image<Color1<float>> means(image.Width(), endRow - firstRow);
  // A bad mosaic colour throws here, before the first write, so the image is then unchanged.
  regionalMeans(image, rawInfo.colorMosaic, firstRow, endRow, means, firstRow);
  applyRegionalMeans(image, firstRow, endRow, means, firstRow);
}

// Sums each window in two passes, down the columns and then along the row, so the cost per sample
// grows with r instead of its square. Only columns r to width - r - 1 of the means are written,
// the same ones the rewrite reads.
void SharpenLightfield::regionalMeans(const Image<Color1<float>>& image, const ColorMosaic& mosaic, int firstRow,
                                      int endRow, Image<Color1<float>>& means, int meansTop) const {
  const int r = radius;
  const int width = image.Width();
  // Same-colour samples lie two apart: red and blue over offsets -c .. c in
  // both axes, green over -c .. c in the rows of even offset and -co .. co in
  // those of odd offset.
  const int c = r & ~1;
  // The largest odd offset within the radius, as c is the largest even one. Radius 0 gives -1,
  // which leaves the odd loops empty.
  const int co = (r & 1) != 0 ? r : r - 1;
  const float redBlueCount = static_cast<float>((c + 1) * (c + 1));
  // Equals (c + 1)² + (co + 1)². For radius 2, c is 2 and co is 1: 9 + 4 = 13 green samples,
  // against 9 for red or blue.
  const float greenCount = static_cast<float>(((2 * r + 1) * (2 * r + 1) + 1) / 2);
  // Column sums of the rows of even and of odd offset, then their sums over
  // the columns of each colour's lattice.
  std::vector<float> evenRows(static_cast<std::size_t>(width));
  std::vector<float> oddRows(static_cast<std::size_t>(width));
  std::vector<float> evenSum(static_cast<std::size_t>(width));
  std::vector<float> oddSum(static_cast<std::size_t>(width));
  float* ve = evenRows.data();
  float* vo = oddRows.data();
  float* se = evenSum.data();
  float* so = oddSum.data();
  for (int y = firstRow; y < endRow; ++y) {
    // Two look-ups describe the whole row, as the colours alternate by column parity.
    const int even = mosaic.ColorChannel(0, y);
    const int odd = mosaic.ColorChannel(1, y);
    for (int colour : {even, odd}) {
      if (colour != MosaicRed && colour != MosaicGreen && colour != MosaicBlue) Throw(Msg::kInvalidColorValue0101);
    }
    // The sums restart for every row instead of sliding down from the previous one. A row's
    // rounding therefore does not depend on where its band began, which keeps pooled and inline
    // results equal.
    std::fill(evenRows.begin(), evenRows.end(), 0.0f);
    std::fill(oddRows.begin(), oddRows.end(), 0.0f);
    for (int k = -c; k <= c; k += 2) {
      const float* row = &image.Row(y + k)->v;
      for (int x = 0; x < width; ++x) ve[x] += row[x];
    }
    for (int k = -co; k <= co; k += 2) {
      const float* row = &image.Row(y + k)->v;
      for (int x = 0; x < width; ++x) vo[x] += row[x];
    }
    std::fill(evenSum.begin(), evenSum.end(), 0.0f);
    std::fill(oddSum.begin(), oddSum.end(), 0.0f);
    for (int j = -c; j <= c; j += 2) {
      // Stopping r short of both ends keeps x + j within the row.
      for (int x = r; x < width - r; ++x) se[x] += ve[x + j];
    }
    for (int j = -co; j <= co; j += 2) {
      for (int x = r; x < width - r; ++x) so[x] += vo[x + j];
    }
    float* out = &means.Row(y - meansTop)->v;
    for (int x = r; x < width - r; ++x) {
      const int colour = (x & 1) != 0 ? odd : even;
      // Green also lies on the diagonals, at odd offsets in both axes, so it adds the second sum;
      // red and blue repeat only at even offsets.
      out[x] = colour == MosaicGreen ? (se[x] + so[x]) / greenCount : se[x] / redBlueCount;
    }
  }
}

void SharpenLightfield::applyRegionalMeans(Image<Color1<float>>& image, int firstRow, int endRow,
                                           const Image<Color1<float>>& means, int meansTop) const {
  const int r = radius;
  const float s = strength;
  for (int y = firstRow; y < endRow; ++y) {
    float* row = &image.Row(y)->v;
    const float* m = &means.Row(y - meansTop)->v;
    // With s = 0.5, a sample of 0.6 over a mean of 0.4 becomes 0.9 - 0.2 = 0.7. Nothing is
    // clamped: 0.1 over the same mean becomes -0.05.
    for (int x = r; x < image.Width() - r; ++x) row[x] = (1.0f + s) * row[x] - s * m[x];
  }
}

// Stores addresses only, so the operation, light field, raw info and means must outlive the task.
SharpenLightfieldSlave::SharpenLightfieldSlave(const SharpenLightfield* operation, HexLightfield<Color1<float>>& lf,
                                               const RawInfo& rawInfo, int firstRow, int endRow, LFSharpenLFTask task,
                                               Stage stage, Image<Color1<float>>* means, int meansTop)
    : operation(operation),
      lf(&lf),
      rawInfo(&rawInfo),
      firstRow(firstRow),
      endRow(endRow),
      task(task),
      stage(stage),
      means(means),
      meansTop(meansTop) {}

SharpenLightfieldSlave::~SharpenLightfieldSlave() = default;

void SharpenLightfieldSlave::Run(ThreadStatusBoolPtr& status) {
  if (task != LFSharpenRegionalAverage) Throw(Msg::kInvalidTaskType0102);
  // Without a shared means image the band computes its own means and rewrites itself in one go,
  // and the stage is ignored.
  if (means == nullptr) {
    operation->removeLightContaminationRegionalAverage(*lf, *rawInfo, firstRow, endRow, status);
  } else if (stage == Stage::Means) {
    operation->regionalMeans(lf->Img(), rawInfo->colorMosaic, firstRow, endRow, *means, meansTop);
  } else {
    operation->applyRegionalMeans(lf->Img(), firstRow, endRow, *means, meansTop);
  }
}

}  // namespace LFE
