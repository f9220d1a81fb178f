/*
 * Turns stored modulation images into a bitmap of gains, one per pixel, and applies it to light
 * fields. Creating a state runs the fit: weighted calibration frames are blended into the state's
 * bitmap, a geometry table is loaded or computed, the blend is repaired, and each pixel is
 * replaced by its channel mean divided by its value. The bitmap thus holds brightness during the
 * fit and gains afterwards, so steps that expect brightness must come before that division.
 * Demodulation multiplies an image by the gains, and the influence step divides by their square.
 * Both need a state of this algorithm with the size of the image.
 */
#include "lfe/raw/demodulation_bitmap_database.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/raw/bitmap_codec.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/compute_geometry_error_table.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/sub_aperture_image.h"

namespace LFE {

namespace {

// Rows in one unit of pool work: 600 rows make the bands 0-255, 256-511 and 512-599.
constexpr int kDatabaseBandRows = 256;
// Upper limit of a gain. With a channel mean of 500 a value of 10 just reaches it, and darker
// pixels get the same 50.
constexpr float kDatabaseMaxGain = 50.0f;
// Smallest divisor. Subtracting the black level can leave zero or negative values, which would
// give infinite or negative gains.
constexpr float kDatabaseFloor = 1e-6f;
// Multiple of the channel mean above which a blended pixel counts as an outlier: a mean of 200
// puts the limit at 700.
constexpr float kOutlierFactor = 3.5f;

DemodulationStateBitmapDatabase& OwnDatabaseState(DemodulationState* state) {
  // The cast gives null for a state of another algorithm and for a null pointer alike, so both end
  // in the exception.
  auto* own = dynamic_cast<DemodulationStateBitmapDatabase*>(state);
  if (own == nullptr) throw std::invalid_argument("not a state of the calibration-database demodulation");
  return *own;
}

template <class T>
void CheckSize(const DemodulationStateBitmapDatabase& state, const Image<T>& image) {
  // The row loops use the image's coordinates on the bitmap without a check of their own, so the
  // sizes must agree before they start.
  if (image.Size() != state.Bitmap()->Size()) {
    throw std::invalid_argument("light field of another size than its demodulation state");
  }
}

// The banded steps: bands of 256 rows on the pool, each polling the status
// the pool gives it, or inline under a status that never cancels. An empty
// image still waits on the pool.
template <class Work>
void RunBands(int height, ThreadPool* pool, Work&& work) {
  const ThreadStatusBoolPtr never(nullptr);
  if (height <= 0 && pool != nullptr) pool->WaitForAll();
  RunInBands(pool, never, height, kDatabaseBandRows, std::forward<Work>(work));
}

}  // namespace

// Reads the zoom and focus positions of the shot, which later select the stored geometry table.
// The bitmap only gets its size here; its values come from the fit or from Reset.
DemodulationStateBitmapDatabase::DemodulationStateBitmapDatabase(const SizeI& size, Metadata& metadata)
    : mosaic(metadata.GetRawInfo().colorMosaic),
      zoomStep(metadata.GetMainLensZoomPosition()),
      focusStep(metadata.GetMainLensFocusPosition()),
      exposure(metadata.GetSensorExposureDuration()),
      serialNumber(metadata.GetImageInfo().serialNumber),
      bitmap(size) {}

DemodulationStateBitmapDatabase::~DemodulationStateBitmapDatabase() = default;

void DemodulationStateBitmapDatabase::SetGeometryErrorState(HexLightfieldGeometry& geometry,
                                                            IThreadStatus& status) const {
  (void)status;
  // Passes on what the fit stored. The fit makes a table only when geometry correction is switched
  // on and there are samples to blend.
  geometry.SetGeometryErrorState(geometryTable);
}

// A gain of 1 leaves an image unchanged when it is multiplied in, and leaves influence weights
// unchanged when they are divided by its square.
void DemodulationStateBitmapDatabase::Reset() {
  for (int y = 0; y < bitmap.Height(); ++y) std::fill(bitmap.Row(y), bitmap.Row(y) + bitmap.Width(), Color1<float>(1.0f));
}

// The manager is held as a plain pointer, so it must outlive this object. The hot pixel switch is
// read once here, while the fit reads its other configuration switches anew on each run.
DemodulationAlgorithmBitmapDatabase::DemodulationAlgorithmBitmapDatabase(const CalibrationDataManager* manager)
    : manager(manager), hotPixelFlag(static_cast<bool>(GetConfiguration().ModulationHotPixels)) {}

DemodulationAlgorithmBitmapDatabase::~DemodulationAlgorithmBitmapDatabase() = default;

// Only stores the values, without a range check. They take effect in the next fit that simulates
// compression, where the codec is built from them.
void DemodulationAlgorithmBitmapDatabase::SetCodecSettings(int bitShift, int tableSampleBits, int jpegQuality,
                                                           float residualScale, bool columnInterleave,
                                                           bool rowInterleave, int columnGroups, int rowGroups) {
  codecBitShift = bitShift;
  codecTableSampleBits = tableSampleBits;
  codecJpegQuality = jpegQuality;
  codecResidualScale = residualScale;
  codecColumnInterleave = columnInterleave;
  codecRowInterleave = rowInterleave;
  codecColumnGroups = columnGroups;
  codecRowGroups = rowGroups;
}

// Shared by the three pixel types. The fit gets the size, geometry and metadata of the light field
// but not its pixels, so the type has no influence on the gains.
template <class T>
DemodulationState* DemodulationAlgorithmBitmapDatabase::CreateState(const HexLightfield<T>& lightfield,
                                                                    ThreadPool* pool, IThreadStatus& status) const {
  Metadata& metadata = lightfield.GetMetadata();
  // Held in a unique_ptr until the fit is done, so that a cancellation or an error thrown inside
  // it does not leak the state. The caller owns the released pointer.
  auto state = std::make_unique<DemodulationStateBitmapDatabase>(lightfield.Img().Size(), metadata);
  Fit(state.get(), lightfield.Geom(), metadata.GetRawInfo(), pool, status);
  return state.release();
}

DemodulationState* DemodulationAlgorithmBitmapDatabase::CreateDemodulateState(
    const HexLightfield<Color4<float>>& lightfield, ThreadPool* pool, IThreadStatus& status) const {
  return CreateState(lightfield, pool, status);
}

DemodulationState* DemodulationAlgorithmBitmapDatabase::CreateDemodulateState(
    const HexLightfield<Color1<float>>& lightfield, ThreadPool* pool, IThreadStatus& status) const {
  return CreateState(lightfield, pool, status);
}

DemodulationState* DemodulationAlgorithmBitmapDatabase::CreateDemodulateState(
    const HexLightfield<Color1<unsigned short>>& lightfield, ThreadPool* pool, IThreadStatus& status) const {
  return CreateState(lightfield, pool, status);
}

void DemodulationAlgorithmBitmapDatabase::Fit(DemodulationStateBitmapDatabase* state,
                                              const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                              ThreadPool* pool, IThreadStatus& status) const {
  std::vector<wholeImageSample> samples;
  float blackLevel = 0.0f;
  // Fills the list of calibration frames with their weights, and the black level that is later
  // subtracted from their codes.
  ComputeFitEdgeWeights(state, samples, blackLevel, status, true);
  float total = 0.0f;
  for (const wholeImageSample& s : samples) total += s.weight;
  // Scales the weights to a sum of 1, so the blend keeps the brightness of a single frame: weights
  // 1 and 3 become 0.25 and 0.75. For an empty list the quotient is infinite, but no weight is
  // there to take it.
  const float normaliser = 1.0f / total;
  for (wholeImageSample& s : samples) s.weight *= normaliser;
  status.CheckCanceled();
  if (samples.empty()) {
    // Neutral gains rather than whatever the state was created with.
    state->Reset();
    return;
  }
  if (compressionSimulation) {
    for (const wholeImageSample& s : samples) {
      // Writes the round trip into the image the manager hands out. The blend below fetches its
      // frames by the same index, so it sees the result only if it is given that same image.
      const std::shared_ptr<Image<Color1<unsigned short>>> image = manager->GetModulationImage(s.index, pool, status);
      if (image == nullptr) Throw(Msg::kInvalidCalibrationData0001);
      CompressionSimulation(*image, geometry, rawInfo, status);
    }
  }
  state->channelMeans.assign(4, 0.0f);
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  AccumulateModulationImages(state, samples, rawInfo, blackLevel, sums, pool, status);
  Image<Color1<float>>& bitmap = state->bitmap;
  // Has to run while the bitmap still holds blended brightness, because a table that is not stored
  // is computed from it.
  if (static_cast<bool>(GetConfiguration().UseGeometryCorrection)) {
    GenerateGeometryCorrectionTable(state, samples, geometry, rawInfo, &bitmap, pool, status);
  }
  std::vector<float>& mean = state->channelMeans;
  const float pixels = static_cast<float>(static_cast<double>(bitmap.Width()) * bitmap.Height());
  // Each channel covers a quarter of the pixels, hence the factor 4: in a 4 x 4 image a channel
  // sum of 800 gives 800 * 4 / 16 = 200.
  for (int c = 0; c < 4; ++c) mean[c] = static_cast<float>(sums[c] * 4.0) / pixels;
  // Channels 1 and 3 are the two greens. Unless they are kept apart they share one mean: 190 and
  // 210 both become 200.
  if (!static_cast<bool>(GetConfiguration().SeparateGreenChannels)) mean[1] = mean[3] = (mean[3] + mean[1]) * 0.5f;
  // The repairs compare pixels with the channel means, so they follow the means. The means are not
  // computed again after them.
  if (hotPixelFlag) correctAllHotPixelsInModulationImage(manager, state, &bitmap, status);
  if (outlierFlag) removeModulationImageOutliers(&bitmap, state, rawInfo, status);
  if (illuminationFlag) RemoveIlluminationVariation(state, pool, status);

  const bool byFour = bitmap.Width() % 4 == 0;
  // Rows are independent: bands of them share the pool.
  ShareWithPool(pool, status, (bitmap.Height() + kDatabaseBandRows - 1) / kDatabaseBandRows, [&](int band, const IThreadStatus&) {
    for (int y = band * kDatabaseBandRows; y < std::min(bitmap.Height(), (band + 1) * kDatabaseBandRows); ++y) {
      Color1<float>* row = bitmap.Row(y);
      // A row holds two channels that alternate with the column, so two lookups per row are enough
      // and x & 1 selects the mean.
      const int c0 = state->mosaic.BayerChannel(0, y);
      const int c1 = state->mosaic.BayerChannel(1, y);
      const float means[2] = {mean[c0], mean[c1]};
      for (int x = 0; x < bitmap.Width(); ++x) {
        float v = row[x].v;
        // Rows of a multiple of four pixels go four at a time, which raises
        // every value below the floor; others replace only what is not above 0.
        if (byFour) {
          v = std::max(v, kDatabaseFloor);
        } else if (v <= 0.0f) {
          v = kDatabaseFloor;
        }
        // A mean of 200 over a value of 100 gives a gain of 2, which lifts the pixel to the level
        // of its channel. With the limit as first argument std::min also returns it when the
        // quotient is NaN.
        row[x].v = std::min(kDatabaseMaxGain, means[x & 1] / v);
      }
    }
  });
}

// Builds the weighted average of the frames in the state's bitmap and adds each channel's total to
// sums, which the caller must have set to zero.
void DemodulationAlgorithmBitmapDatabase::AccumulateModulationImages(DemodulationStateBitmapDatabase* state,
                                                                     const std::vector<wholeImageSample>& samples,
                                                                     const RawInfo& rawInfo, float blackLevel,
                                                                     double sums[4], ThreadPool* pool,
                                                                     IThreadStatus& status) const {
  (void)rawInfo;
  Image<Color1<float>>& bitmap = state->bitmap;
  // The frames are added into the bitmap, so old contents would end up in the average.
  bitmap.Zero(status);
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  // Per-row sums, added in row order after the bands: the means do not
  // depend on how the rows were banded.
  std::vector<double> rowSums(static_cast<std::size_t>(height) * 2);
  for (const wholeImageSample& s : samples) {
    status.CheckCanceled();
    std::shared_ptr<Image<Color1<unsigned short>>> image = manager->GetModulationImage(s.index, pool, status);
    // A missing frame or one of another size cannot be blended.
    if (image == nullptr || image->Size() != bitmap.Size()) Throw(Msg::kInvalidCalibrationData0001);
    const Image<Color1<unsigned short>>& frame = *image;
    // The weights already sum to 1. A code of 1100 with a black level of 100 and a weight of 0.25
    // adds 250.
    const float w = s.weight;
    ShareWithPool(pool, status, (height + kDatabaseBandRows - 1) / kDatabaseBandRows, [&](int index, const IThreadStatus& band) {
      const int begin = index * kDatabaseBandRows;
      const int end = std::min(height, begin + kDatabaseBandRows);
      for (int y = begin; y < end; ++y) {
        band.CheckCanceled();
        const Color1<unsigned short>* in = frame.Row(y);
        Color1<float>* out = bitmap.Row(y);
        double even = 0.0;
        double odd = 0.0;
        for (int x = 0; x + 1 < width; x += 2) {
          const float a = (static_cast<float>(in[x].v) - blackLevel) * w;
          const float b = (static_cast<float>(in[x + 1].v) - blackLevel) * w;
          out[x].v += a;
          out[x + 1].v += b;
          even += a;
          odd += b;
        }
        // With an odd width the last column has an even index, so it belongs to the even sum. The
        // loop over pairs stops before it.
        if (width % 2 != 0) {
          const float a = (static_cast<float>(in[width - 1].v) - blackLevel) * w;
          out[width - 1].v += a;
          even += a;
        }
        // Each row has its own two slots and lies in one band only, so the bands need no lock. The
        // slots are overwritten for the next frame.
        rowSums[2 * static_cast<std::size_t>(y)] = even;
        rowSums[2 * static_cast<std::size_t>(y) + 1] = odd;
      }
    });
    // Runs after all bands of this frame and before the next frame reuses the slots.
    for (int y = 0; y < height; ++y) {
      sums[state->mosaic.BayerChannel(0, y)] += rowSums[2 * static_cast<std::size_t>(y)];
      sums[state->mosaic.BayerChannel(1, y)] += rowSums[2 * static_cast<std::size_t>(y) + 1];
    }
  }
}

// Selects the stored table whose frame is nearest to the shot, by zoom first, then focus, then
// longer exposure. If it is not to be used or the manager has none, the table is computed from the
// blended image.
void DemodulationAlgorithmBitmapDatabase::GenerateGeometryCorrectionTable(
    DemodulationStateBitmapDatabase* state, const std::vector<wholeImageSample>& samples,
    const HexLightfieldGeometry& geometry, const RawInfo& rawInfo, Image<Color1<float>>* image, ThreadPool* pool,
    IThreadStatus& status) const {
  (void)samples;
  const std::vector<float> focus = manager->GetModulationFocus();
  const std::vector<float> zoom = manager->GetModulationZoom();
  const std::vector<float> exposure = manager->GetModulationExposure();
  // The three lists run in parallel, so only indices that all of them have may be chosen.
  const std::size_t n = std::min({focus.size(), zoom.size(), exposure.size()});
  const float z = static_cast<float>(state->zoomStep);
  const float f = static_cast<float>(state->focusStep);
  float nearestZoom = -1.0f;
  for (std::size_t i = 0; i < zoom.size(); ++i) {
    // At equal distance the earlier entry stays: for a shot at 150, the zooms 100 and 200 give
    // 100.
    if (i == 0 || std::fabs(zoom[i] - z) < std::fabs(nearestZoom - z)) nearestZoom = zoom[i];
  }
  int chosen = -1;
  for (std::size_t i = 0; i < n; ++i) {
    // Exact comparison works here because nearestZoom is a copy of one of these very values.
    if (zoom[i] != nearestZoom) continue;
    if (chosen < 0) {
      chosen = static_cast<int>(i);
      continue;
    }
    const float d = std::fabs(focus[i] - f);
    const float best = std::fabs(focus[chosen] - f);
    // For a shot at focus 50, frames at 40 and 60 are equally near, and the one with the larger
    // exposure is taken. If that is equal too, the first one stays.
    if (d < best || (d == best && exposure[i] > exposure[chosen])) chosen = static_cast<int>(i);
  }
  std::shared_ptr<GeometryErrorTable> table;
  if (chosen >= 0 && static_cast<bool>(GetConfiguration().UseStoredGeometryTable)) {
    table = manager->GetGeometryCorrectionTable(chosen, pool, status);
    if (table != nullptr) {
      state->geometryTable = std::move(table);
      return;
    }
  }
  ComputeGeometryErrorTableHexBasis compute(static_cast<bool>(GetConfiguration().GeometryMinimalGhosting),
                                            static_cast<bool>(GetConfiguration().GeometryCubicFit));
  compute.Configure(GetConfiguration());
  // Reached when no frame was chosen, stored tables are switched off, or the manager returned
  // null.
  state->geometryTable = compute(*image, geometry, rawInfo, status, 0.05f, 0.025f, pool);
}

// Replaces each listed pixel by the average of its healthy neighbours in a diamond of radius 2,
// each scaled to the channel of the pixel. Needs the channel means, and the bitmap as brightness.
void DemodulationAlgorithmBitmapDatabase::correctAllHotPixelsInModulationImage(
    const CalibrationDataManager* manager, DemodulationStateBitmapDatabase* state, Image<Color1<float>>* bitmap,
    IThreadStatus& status) const {
  const std::vector<Point2I> hot = manager->GetHotPixelList(status);
  if (hot.empty()) return;
  Image<Color1<float>>& b = *bitmap;
  const int width = b.Width();
  const int height = b.Height();
  // Marks all hot pixels before the first repair. Marked neighbours are never read, so the result
  // depends neither on the order of the list nor on duplicates in it.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  // Listed positions outside the image mark nothing.
  for (const Point2I& p : hot) {
    if (p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) mask[static_cast<std::size_t>(p.y) * width + p.x] = 255;
  }
  static constexpr int kDiamond[12][2] = {{0, -2}, {-1, -1}, {0, -1}, {1, -1}, {-2, 0}, {-1, 0},
                                          {1, 0},  {2, 0},   {-1, 1}, {0, 1},  {1, 1},  {0, 2}};
  const std::vector<float>& mean = state->channelMeans;
  const ColorMosaic& mosaic = state->mosaic;
  for (const Point2I& p : hot) {
    // The diamond reaches two pixels, so this margin of three keeps every read inside the image.
    // Hot pixels in the margin stay as they are but are still left out as neighbours.
    if (p.x < 3 || p.x > width - 4 || p.y < 3 || p.y > height - 4) continue;
    const int c = mosaic.BayerChannel(p.x, p.y);
    float sum = 0.0f;
    int count = 0;
    for (const auto& d : kDiamond) {
      const int x = p.x + d[0];
      const int y = p.y + d[1];
      if (mask[static_cast<std::size_t>(y) * width + x] != 0) continue;
      // Brings the neighbour to the level of this pixel's channel: a value of 300 in a channel of
      // mean 200 counts as 150 for a channel of mean 100.
      sum += b(x, y).v * (mean[c] / mean[mosaic.BayerChannel(x, y)]);
      ++count;
    }
    // When all twelve neighbours are hot too, the pixel keeps its value instead of being divided
    // by zero.
    if (count > 0) b(p.x, p.y).v = sum / static_cast<float>(count);
  }
}

// Replaces pixels that are far too bright for their channel. It works in place, so a pixel further
// right or below can average values that were already replaced.
void DemodulationAlgorithmBitmapDatabase::removeModulationImageOutliers(Image<Color1<float>>* bitmap,
                                                                        DemodulationStateBitmapDatabase* state,
                                                                        const RawInfo& rawInfo,
                                                                        IThreadStatus& status) const {
  (void)rawInfo;
  (void)status;
  Image<Color1<float>>& b = *bitmap;
  float threshold[4];
  for (int c = 0; c < 4; ++c) threshold[c] = kOutlierFactor * state->channelMeans[c];
  const ColorMosaic& mosaic = state->mosaic;
  // The neighbours lie up to two pixels away, so a border of two is left untouched, and an image
  // less than five pixels wide or high is not changed at all.
  for (int y = 2; y < b.Height() - 2; ++y) {
    for (int x = 2; x < b.Width() - 2; ++x) {
      const int c = mosaic.BayerChannel(x, y);
      float& v = b(x, y).v;
      // With a channel mean of 200, a value of 900 exceeds 700 and is replaced while 650 stays.
      // Dark pixels are not handled here; the limit on the gain covers them.
      if (!(v > threshold[c])) continue;
      // The four nearest pixels of the same colour.
      if (c == 0 || c == 2) {
        v = 0.25f * (b(x - 2, y).v + b(x + 2, y).v + b(x, y - 2).v + b(x, y + 2).v);
      } else {
        v = 0.25f * (b(x - 1, y - 1).v + b(x + 1, y - 1).v + b(x - 1, y + 1).v + b(x + 1, y + 1).v);
      }
    }
  }
}

// Sends the image through compression, serialization and back, and overwrites it with the result,
// so that the fit can work on data with the losses of the codec settings.
void DemodulationAlgorithmBitmapDatabase::CompressionSimulation(Image<Color1<unsigned short>>& image,
                                                                const HexLightfieldGeometry& geometry,
                                                                const RawInfo& rawInfo, IThreadStatus& status) const {
  const BitmapCodec codec(codecBitShift, codecTableSampleBits, codecJpegQuality, codecResidualScale,
                          codecColumnInterleave, codecRowInterleave, codecColumnGroups, codecRowGroups);
  std::unique_ptr<CompressedBitmap> compressed = codec.Compress(image, geometry, rawInfo, status);
  std::unique_ptr<std::vector<char>> blob = compressed->Serialize(status);
  // Without residual streams there is no blob to round-trip: the image
  // stays as it is.
  if (blob == nullptr) return;
  std::unique_ptr<CompressedBitmap> restored = CompressedBitmap::Deserialize(*blob, status);
  std::unique_ptr<Image<Color1<unsigned short>>> decoded = BitmapCodec::Decompress(*restored, status);
  // Copies into the caller's image rather than replacing it, so other holders of that image see
  // the change as well.
  decoded->CopyTo(decoded->Rect(), image, image.Rect(), status);
}

void DemodulationAlgorithmBitmapDatabase::PerformInitialDemodulation(DemodulationState* state,
                                                                     HexLightfield<Color1<float>>& lightfield,
                                                                     const RawInfo& rawInfo, ThreadPool* pool,
                                                                     IThreadStatus& status) const {
  // State and size are checked before the first write, so a wrong state leaves the light field
  // untouched.
  DemodulationStateBitmapDatabase& own = OwnDatabaseState(state);
  CheckSize(own, lightfield.Img());
  // Done once per state, because it changes the shared bitmap. The first float light field decides
  // the compensation, and later ones reuse it. The flag is set only afterwards, so an exception
  // does not mark the state as done.
  if (compensateFlag && own.compensated == 0) {
    CompensateBitmap(lightfield.Img(), &own.bitmap, rawInfo, pool, status);
    own.compensated = 1;
  }
  RunBands(lightfield.Img().Height(), pool, [&](int begin, int end, const IThreadStatus& band) {
    DemodulationBitmapDemodulateSubset(this, own, rawInfo, lightfield, begin, end).Demodulate(band);
  });
}

// Runs in the calling thread and polls the caller's status for each row. Unlike the float version
// it does not trigger the compensation of the bitmap.
void DemodulationAlgorithmBitmapDatabase::PerformInitialDemodulation(DemodulationState* state,
                                                                     HexLightfield<Color1<unsigned short>>& lightfield,
                                                                     const RawInfo& rawInfo, ThreadPool* pool,
                                                                     IThreadStatus& status) const {
  (void)rawInfo;
  (void)pool;
  DemodulationStateBitmapDatabase& own = OwnDatabaseState(state);
  Image<Color1<unsigned short>>& image = lightfield.Img();
  CheckSize(own, image);
  const Image<Color1<float>>& bitmap = *own.Bitmap();
  for (int y = 0; y < image.Height(); ++y) {
    status.CheckCanceled();
    Color1<unsigned short>* row = image.Row(y);
    const Color1<float>* gain = bitmap.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      // Limited in float first: a product above 65535 takes the largest
      // code instead of wrapping.
      const float product = static_cast<float>(row[x].v) * gain[x].v;
      // The fraction is cut off: 101 * 1.5 = 151.5 is stored as 151, and 40000 * 2 as 65535. A
      // product that is NaN or not above 0 fails the comparison and gives 0.
      row[x].v = product > 0.0f ? static_cast<unsigned short>(std::min(product, 65535.0f)) : 0;
    }
  }
}

// Both values of mode divide by the squared gain, so that strongly brightened pixels count less.
// Mode true also limits the result to 0 from below.
void DemodulationAlgorithmBitmapDatabase::AssignInfluence(DemodulationState* state,
                                                          HexLightfield<Color4<float>>& lightfield, bool mode,
                                                          ThreadPool* pool, IThreadStatus& status) const {
  (void)status;
  DemodulationStateBitmapDatabase& own = OwnDatabaseState(state);
  CheckSize(own, lightfield.Img());
  RunBands(lightfield.Img().Height(), pool, [&](int begin, int end, const IThreadStatus& band) {
    DemodulationBitmapReweightSubset(this, own, lightfield, begin, end, mode).Reweight(band);
  });
}

// Renders the gain bitmap itself as the central sub-aperture view and keeps the mean colour of its
// middle third. The result reflects the bitmap at the time of the call, so compensating it later
// does not update the value.
void DemodulationAlgorithmBitmapDatabase::ComputeDiskCenterDemodValues(DemodulationState* state,
                                                                       const Metadata& metadata, ThreadPool* pool,
                                                                       IThreadStatus& status) const {
  (void)pool;
  DemodulationStateBitmapDatabase& own = OwnDatabaseState(state);
  // Works on a clone, so that the view with its geometry table does not have to share the caller's
  // metadata.
  std::shared_ptr<Metadata> copy(metadata.Clone());
  HexLightfield<Color1<float>> view(copy, own.bitmap);
  own.SetGeometryErrorState(view.Geom(), status);
  const CreateSubApertureImageHexRasterized<Color1<float>> creator(view);
  Image<Color4<float>> centre(view.Logic().MlaResolution());
  creator(copy->GetRawInfo(), 0.0f, 0.0f, centre, status);
  // Integer thirds: a width of 300 gives the columns 100 to 199. Leaving out the rim keeps edge
  // lenses out of the mean.
  const int x0 = centre.Width() / 3;
  const int x1 = 2 * centre.Width() / 3;
  const int y0 = centre.Height() / 3;
  const int y1 = 2 * centre.Height() / 3;
  double sums[3] = {0.0, 0.0, 0.0};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) sums[c] += centre(x, y).c[c];
    }
  }
  const int count = (x1 - x0) * (y1 - y0);
  // A centre image only one pixel wide or high has no middle third, since 2 * 1 / 3 is 0. The
  // earlier values then stay in place.
  if (count <= 0) return;
  const double inverse = 1.0 / count;
  for (int c = 0; c < 3; ++c) own.diskCenterValues.c[c] = static_cast<float>(sums[c] * inverse);
}

// Returns what ComputeDiskCenterDemodValues last stored and computes nothing, so that method has
// to run first.
Color4<float> DemodulationAlgorithmBitmapDatabase::GetDiskCenterDemodValues(DemodulationState* state) const {
  return OwnDatabaseState(state).diskCenterValues;
}

// Holds plain pointers to its arguments, so it must not outlive them. The callers create it, run
// it and drop it inside one band.
DemodulationBitmapDemodulateSubset::DemodulationBitmapDemodulateSubset(
    const DemodulationAlgorithmBitmapDatabase* algorithm, DemodulationStateBitmapDatabase& state,
    const RawInfo& rawInfo, HexLightfield<Color1<float>>& lightfield, int firstRow, int endRow)
    : algorithm(algorithm),
      state(&state),
      lightfield(&lightfield),
      rawInfo(&rawInfo),
      firstRow(firstRow),
      endRow(endRow) {}

void DemodulationBitmapDemodulateSubset::Demodulate(const IThreadStatus& status) const {
  // The gains already hold the mosaic and the algorithm's choices.
  (void)algorithm;
  (void)rawInfo;
  Image<Color1<float>>& image = lightfield->Img();
  const Image<Color1<float>>& bitmap = *state->Bitmap();
  const int width = image.Width();
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    // Walks the row as plain floats, which works only while Color1<float> consists of its member v
    // alone.
    float* row = &image.Row(y)->v;
    const float* gain = &bitmap.Row(y)->v;
    for (int x = 0; x < width; ++x) row[x] *= gain[x];
  }
}

DemodulationBitmapReweightSubset::DemodulationBitmapReweightSubset(
    const DemodulationAlgorithmBitmapDatabase* algorithm, DemodulationStateBitmapDatabase& state,
    HexLightfield<Color4<float>>& lightfield, int firstRow, int endRow, bool multiply)
    : algorithm(algorithm),
      state(&state),
      lightfield(&lightfield),
      firstRow(firstRow),
      endRow(endRow),
      multiply(multiply) {}

// Scales the four channels, the fourth included, by 1 / gain^2 for the rows of one band.
void DemodulationBitmapReweightSubset::Reweight(const IThreadStatus& status) const {
  (void)algorithm;
  Image<Color4<float>>& image = lightfield->Img();
  const Image<Color1<float>>& bitmap = *state->Bitmap();
  const int width = image.Width();
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    Color4<float>* row = image.Row(y);
    const Color1<float>* gain = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      // A gain of 2 gives 4, so a weight of 1 becomes 0.25; the largest fitted gain of 50 divides
      // by 2500.
      const float g2 = gain[x].v * gain[x].v;
      float* c = row[x].c;
      if (g2 > 0.0f) {
        const float q = 1.0f / g2;
        if (multiply) {
          // Negative weights become 0, and so does NaN, because std::max returns its first
          // argument when the comparison fails.
          for (int k = 0; k < 4; ++k) c[k] = std::max(0.0f, c[k] * q);
        } else {
          // No lower limit in this mode: negative values keep their sign.
          for (int k = 0; k < 4; ++k) c[k] /= g2;
        }
      } else {
        // Reached for a gain of zero, one whose square underflows, or NaN. The pixel then gets no
        // influence instead of an infinite one.
        for (int k = 0; k < 4; ++k) c[k] = 0.0f;
      }
    }
  }
}

}  // namespace LFE
