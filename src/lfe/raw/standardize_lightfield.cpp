/*
 * Runs the raw correction steps in a fixed order, where later steps rely on what earlier ones left
 * in the images. StandardizeRaw settles the white-balance multipliers on a temporary copy,
 * corrects the raw image in place, demosaics it into the output and finishes exposure, influence
 * and flare there. One demodulation state links these stages: it is created from the copy, then
 * used on the raw image and finally on the output. The call operator is a shorter, separate path
 * for a light field that already has colour, and it learns a new state of its own.
 */
#include "lfe/raw/standardize_lightfield.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lfe/filters/image_adjustments.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/awb.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/enhance_lightfield.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/hot_pixel_correction_image.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/offset_scale_and_clamp_raw_image.h"
#include "lfe/raw/process_raw_image.h"
#include "lfe/raw/remove_flare.h"
#include "lfe/raw/sharpen_lightfield.h"

namespace LFE {

namespace {

// The clip colour of the black-level step on the white-balance copy: far
// above any sample, so the estimate sees highlights unclipped.
constexpr float kUnclipped = 1000000.0f;

// Rows per item of the influence pass.
constexpr int kStandardizeBandRows = 128;

// Covers the half-open range from begin to end, so neighbouring bands share no row and can be
// written from different threads.
void SetInfluenceRows(Image<Color4<float>>& image, int begin, int end) {
  for (int y = begin; y < end; ++y) {
    Color4<float>* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) row[x][3] = 1.0f;
  }
}

}  // namespace

std::shared_ptr<DemodulationAlgorithm> StandardizeLightfield::ChooseAlgorithm(
    const CalibrationDataManager& manager) const {
  // The manager is asked only when the calibration bitmaps are wanted.
  if (!useBitmapDatabase || !manager.HasDemodulationData()) return std::make_shared<DemodulationAlgorithm4DDerived>();
  const ConfigurationParameters& c = GetConfiguration();
  auto algorithm = std::make_shared<DemodulationAlgorithmBitmapDatabase>(&manager);
  algorithm->SetCompressionSimulation(c.SimulateBitmapCompression);
  algorithm->SetCodecSettings(c.BitmapCodecSetting1, c.BitmapCodecSetting2, c.BitmapCodecSetting3,
                              c.BitmapCodecSetting4, c.BitmapCodecSetting5, c.BitmapCodecSetting6,
                              c.BitmapCodecSetting7, c.BitmapCodecSetting8);
  return algorithm;
}

StandardizeLightfield::StandardizeLightfield(bool demodulate, bool useBitmapDatabase)
    : demodulate(demodulate), useBitmapDatabase(useBitmapDatabase) {}

StandardizeLightfield::~StandardizeLightfield() = default;

void StandardizeLightfield::StandardizeRaw(HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& output,
                                           CalibrationDataManager* manager, ThreadPool* pool,
                                           IThreadStatus& status) const {
  // Has to precede ChooseAlgorithm, which receives the manager by reference.
  if (manager == nullptr) throw std::invalid_argument("the raw pipeline needs a calibration data manager");
  if (output.Img().Size() != raw.Img().Size()) Throw(Msg::kBufferSizeMismatch0010);
  const ConfigurationParameters& c = GetConfiguration();
  const std::shared_ptr<DemodulationAlgorithm> algorithm = ChooseAlgorithm(*manager);
  const RawInfo& rawInfo = raw.GetMetadata().GetRawInfo();
  Image<Color1<float>>& rawImage = raw.Img();

  status.CheckCanceled();
  // Runs before the copy is made, so the white-balance estimate and the demodulation state are
  // both built from corrected samples.
  if (c.HotPixelCorrection) {
    const HotPixelCorrectionImage hotPixels(manager, rawInfo.whiteBalance, rawInfo.colorMosaic, c.HotPixelRatio);
    hotPixels(rawImage, rawImage, status);
  }

  // Starts as the metadata's multipliers in the order red, green, blue. Fixed values or the
  // automatic estimate may replace them below, and whatever stands here after the block is what
  // the output records.
  std::vector<float> m = rawInfo.whiteBalance.Multipliers();
  const int black = rawInfo.whiteBalance.Black();
  const int rangeMax = rawInfo.whiteBalance.RangeMax();
  Color4<float> gains(1.0f, 1.0f, 1.0f, 1.0f);
  // Declared outside the block because it outlives the copy it is created from.
  std::unique_ptr<DemodulationState> state;
  {
    // The white balance is estimated on a copy, so the raw image itself is
    // corrected only once, with the final clip levels.
    // Made as Clone makes it, but written once, by the black-level step
    // itself, instead of copied and then corrected in place.
    std::shared_ptr<Metadata> copiedMetadata(raw.GetMetadata().Clone());
    const auto copy = std::make_unique<HexLightfield<Color1<float>>>(
        std::move(copiedMetadata), new Image<Color1<float>>(rawImage.Width(), rawImage.Height(), rawImage.Stride()));
    // The constructor receives just metadata and pixels, so the remaining light-field values are
    // carried over by hand. A further value that the estimate or the demodulation depends on would
    // have to be added here too.
    copy->SetLfeDigitalGain(raw.LfeDigitalGain());
    copy->SetLfeDigitalBlackLevel(raw.LfeDigitalBlackLevel());
    float red = 1.0f, green = 1.0f, blue = 1.0f;
    raw.LfeWhiteBalanceGain(red, green, blue);
    copy->SetLfeWhiteBalanceGain(red, green, blue);
    copy->SetDiskCenterDemodValues(raw.GetDiskCenterDemodValues());
    const WhiteBalance unclipped(m, Color4<float>(kUnclipped, kUnclipped, kUnclipped, 0.0f), black, rangeMax, false);
    OffsetScaleAndClampRawImage(unclipped, rawInfo.colorMosaic, 1.0f)(rawImage, copy->Img(), pool, status);

    if (demodulate) {
      // Built from the copy because the raw image still contains its black level at this point.
      state.reset(algorithm->CreateDemodulateState(*copy, pool, status));
      state->SetGeometryErrorState(output.Geom(), status);
    }
    // Fixed multipliers win when both switches are on. With both off, m keeps the metadata's
    // values.
    if (c.ManualWhiteBalance) m = {c.ManualWhiteBalanceRed, c.ManualWhiteBalanceGreen, c.ManualWhiteBalanceBlue};
    if (c.AutoWhiteBalance && !c.ManualWhiteBalance) {
      // Demodulates the copy so that the estimate works on demodulated samples. The raw image gets
      // its own pass with the same state further down.
      if (demodulate) algorithm->PerformInitialDemodulation(state.get(), *copy, rawInfo, pool, status);
      const Awb awb(c);
      if (demodulate) state->SetGeometryErrorState(copy->Geom(), status);
      awb(*copy, rawInfo, gains, m, status, pool);
    } else {
      // Clip levels are the reciprocals of the multipliers, so clipped channels meet at 1 once
      // multiplied: 1.75, 1 and 1.25 give about 0.571, 1 and 0.8, and 0.571 * 1.75 is 1 again.
      gains = Color4<float>(1.0f / m[0], 1.0f / m[1], 1.0f / m[2], 1.0f);
    }
  }

  // Serves twice: here for black level and clipping, and later for the enhancement or the plain
  // white balance, so both use the same multipliers and clip levels.
  const WhiteBalance balance(m, gains, black, rangeMax, true);
  output.SetLfeWhiteBalanceGain(m[0], m[1], m[2]);
  OffsetScaleAndClampRawImage(balance, rawInfo.colorMosaic, 1.0f)(rawImage, rawImage, pool, status);

  // The radius 2 pass works on the result of the radius 5 pass, so swapping them changes the
  // picture. Both come after clipping and before demodulation.
  if (c.LightContaminationSharpen) {
    // Both passes keep the process-wide settings, not this object's.
    SharpenLightfield(5, 0.2f)(raw, rawInfo, status, pool);
    SharpenLightfield(2, 0.2f)(raw, rawInfo, status, pool);
  }

  if (demodulate) {
    // Precedes the demosaic, which would otherwise interpolate between samples that still carry
    // the modulation.
    algorithm->PerformInitialDemodulation(state.get(), raw, rawInfo, pool, status);
    if (c.UseDiskCenterValues) {
      algorithm->ComputeDiskCenterDemodValues(state.get(), raw.GetMetadata(), pool, status);
      // With demodulation or this setting off, the output keeps the disk-centre values it arrived
      // with.
      output.SetDiskCenterDemodValues(algorithm->GetDiskCenterDemodValues(state.get()));
    }
  }

  {
    ProcessRawImage demosaic(rawInfo);
    demosaic.Configure(c);
    // The cast yields null for the state of the derived algorithm and also when no state exists,
    // so the demosaic receives a state just in the calibration-bitmap case.
    demosaic(raw, output, dynamic_cast<DemodulationStateBitmapDatabase*>(state.get()), pool, status);
  }
  {
    Image<Color4<float>>& image = output.Img();
    // The band count is rounded up and the last band cut at the image height: 600 rows give 727 /
    // 128 = 5 bands, the last covering rows 512 to 599. Without demodulation no influence is
    // assigned later, so the 1 set here is the weight.
    ShareWithPool(pool, status, (image.Height() + kStandardizeBandRows - 1) / kStandardizeBandRows, [&](int band, const IThreadStatus&) {
      SetInfluenceRows(image, band * kStandardizeBandRows, std::min(image.Height(), (band + 1) * kStandardizeBandRows));
    });
  }

  // The biases are in stops: 1 and 0.5 give a gain of 2^-1.5, about 0.354, and a sum of 0 gives 1.
  const float exposureGain = std::exp2(-(rawInfo.modulationExposureBias + rawInfo.limitExposureBias));
  if (c.UseEnhanceLightfield) {
    EnhanceLightfield enhance(balance, rawInfo, exposureGain);
    enhance.Configure(c);
    enhance(output, pool, status);
  } else {
    // The fixed gain replaces the exposure gain rather than multiplying it.
    const float gain = c.ManualLevels ? static_cast<float>(c.ManualGain) : exposureGain;
    WhiteBalanceImage whiteBalance(balance, rawInfo, gain);
    whiteBalance.Configure(c);
    whiteBalance(output.Img(), output.Img(), status);
    // WhiteBalanceImage is handed images, not the light field, so the gain and the black level are
    // recorded here. The gain multiplies the value already stored: 1 becomes 3 for a fixed gain of
    // 3.
    output.MultiplyLfeDigitalGain(gain);
    output.SetLfeDigitalBlackLevel(0.0f);
  }

  const RemoveFlare flare(c.FlareSetting1, c.FlareMinInlierFraction, c.FlareInlierThreshold, c.FlareRansacIterations,
                          c.FlareRadius, c.FlareFalloff);
  std::unique_ptr<FlareState> flareState;
  // Analysed before the influence is assigned and applied after it, so the analysis sees the
  // uniform weight of 1. The state stays null when flare removal is off, and Apply is guarded by
  // the same switch.
  if (c.FlareRemoval) flareState = flare.Analyze(output, output.Img().Rect(), status);
  if (demodulate) algorithm->AssignInfluence(state.get(), output, true, pool, status);
  if (c.FlareRemoval) flare.Apply(output, flareState.get(), output.Img().Rect(), status);
}

void StandardizeLightfield::operator()(HexLightfield<Color4<float>>& lightfield, Metadata& metadata,
                                       const IFunction* red, const IFunction* green, const IFunction* blue,
                                       CalibrationDataManager* manager, ThreadPool* pool,
                                       IThreadStatus& status) const {
  (void)metadata;
  (void)manager;
  // One missing curve skips all three, so the channels are not curved separately.
  if (red != nullptr && green != nullptr && blue != nullptr) {
    const ApplyFunctionToImage curves(*red, *green, *blue);
    curves(lightfield.Img(), lightfield.Img(), status);
  }
  if (!demodulate) return;
  // Uses the derived algorithm whatever useBitmapDatabase says. The state is learnt after the
  // curves have run, hence from the curved values.
  const DemodulationAlgorithm4DDerived algorithm;
  const std::unique_ptr<DemodulationState> state(algorithm.CreateDemodulateState(lightfield, pool, status));
  // The state is held through its base type, so it is cast back to the table type this algorithm
  // works with. With false the colours stay as the curves left them and the fourth channel is
  // replaced.
  algorithm.AssignInfluence(dynamic_cast<DemodulationState4DTable*>(state.get()), lightfield, false, pool, status);
}

// Covers the whole image on the calling thread, without bands or cancellation; an image with no
// rows is left as it is.
void StandardizeLightfield::initializeInfluence(Image<Color4<float>>& image) const {
  SetInfluenceRows(image, 0, image.Height());
}

}  // namespace LFE
