#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/image_grain_statistics.h"
#include "lfe/foundation/parameter.h"

namespace LFE {

class SparseFunction;

// The working colour space of the final image pipeline's sharpening steps:
// 1 sharpens a Lab copy of the image, any other value the RGB image.
struct ColorSpace {
  std::int32_t value = 0;
  friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

// The engine's tuning: 159 positional settings, single values and lists, with
// built-in defaults only. Position (declaration order, counted from 1 in the
// comments) is a setting's only identity; other code names settings by it.
// Algorithms read a setting through its member, for example
// `float(parameters.Saturation)` or `const std::vector<BadLambda>& rows =
// parameters.BadLambdas`. Copies share the filter descriptors of the two
// descriptor lists, which are never modified.
//
// Not thread-safe for writing: reading one set from several threads is safe
// while nobody assigns to it.
class ConfigurationParameters {
  // First member: the other members register in it as they are constructed.
  ParameterList list;

 public:
  // The built-in defaults, the lists filled with their default rows.
  ConfigurationParameters();
  // Copies every setting; the copy's list holds the copy's own members.
  ConfigurationParameters(const ConfigurationParameters& other);
  // Assigns every setting in declaration order; each list keeps pointing at
  // its own set's members.
  ConfigurationParameters& operator=(const ConfigurationParameters& other) = default;
  ~ConfigurationParameters() = default;

  // True when all 159 settings match pairwise by the rules of their kinds.
  bool operator==(const ConfigurationParameters& other) const { return list == other.list; }

  // The registered settings in declaration order (159 entries).
  const ParameterList& Parameters() const { return list; }

  // 1. Value 1 makes the final pipeline run its sharpening steps on a Lab copy of the image (converted once before the
  // first active sharpening step and back afterwards); any other value sharpens the RGB image.
  SingleValueParameter<ColorSpace> WorkingColorSpace{ColorSpace{1}, list};
  // 2. Read from the default set only: JPEG quality with which the images of a stored refocus stack are written (the
  // image writer's 0 to 100 scale); the image controller copies it into every refocus-stack and parallax-stack record
  // it creates.
  SingleValueParameter<int> StackJpegQuality{80, list};
  // 3. Quality argument of the H.264 encoder when a stored stack's images are encoded as one video block (read from
  // the default set).
  SingleValueParameter<int> StackVideoQuality{250, list};
  // 4. Read by nothing; it only holds its position.
  SingleValueParameter<float> Float004{1.0f, list};
  // 5. Strength passed to LightfieldLogic::DenoiseFilter; the bilateral denoise step runs only when the value is > 0
  // and NoiseReduction does not apply.
  SingleValueParameter<float> DenoiseStrength{0.0f, list};
  // 6. Amount passed to LightfieldLogic::SharpenFilter; the sharpening filter and the spatially varying index-table
  // filter run only when the value is > 0.
  SingleValueParameter<float> SharpenAmount{0.0f, list};
  // 7. Second argument of the brightness/contrast step (the step clamps it to [-2, 2]); the step runs when Brightness
  // differs from 0 or Contrast from 1.
  SingleValueParameter<float> Contrast{1.0f, list};
  // 8. First argument of the brightness/contrast step.
  SingleValueParameter<float> Brightness{0.0f, list};
  // 9. First argument of the saturation step; the step runs when Saturation or Vibrancy differs from 1.
  SingleValueParameter<float> Saturation{1.3f, list};
  // 10. Second argument of the saturation step.
  SingleValueParameter<float> Vibrancy{1.0f, list};
  // 11. 2 selects the sRGB gamma function, 3 the HDTV (BT.709) one; any other value applies no gamma. The gamma is the
  // last step of the final pipeline.
  SingleValueParameter<GammaFunctionType> OutputGamma{GammaFunctionType::SRGB, list};
  // 12. When set, the final pipeline converts the image to normalised Lab, applies the ToneCurve function to it and
  // converts back.
  SingleValueParameter<bool> ApplyToneCurve{true, list};
  // 13. (x, y) points of the tone curve; added in order to a sparse function that is then smoothed.
  VectorParameter<ParamSparseFunctionPair> ToneCurve{list};
  // 14. When set and a depth-edge weight image exists, the unsharp-mask result is mixed per pixel with the unsharpened
  // image by that weight; when clear, RefocusEdof drops its depth-edge image.
  SingleValueParameter<bool> DepthEdgeSharpenMask{false, list};
  // 15. When set, the artifact-removal filter of LightfieldLogic (built with BadLambdas) is applied after projection;
  // the flag is also passed to that filter as the value 1 or 0.
  SingleValueParameter<bool> ArtifactRemoval{false, list};
  // 16. When set (and a kernel exists) projection splats every sample with the separable reconstruction kernel; when
  // clear the renderers apply the reconstruction filter to the projected image instead.
  SingleValueParameter<bool> SplatProjection{false, list};
  // 17. When splatting is off, deposits each sample at its nearest output pixel; when clear the other deposit path is
  // used.
  SingleValueParameter<bool> NearestPixelProjection{false, list};
  // 18. When set, holes of the projected image are filled by LFE::PullPushInterpolateImage constructed with 4 and 1.0.
  SingleValueParameter<bool> PullPushFill{true, list};
  // 19. When set, the focus mask is smoothed before the in-focus and out-of-focus images are blended.
  SingleValueParameter<bool> SmoothFocusMask{true, list};
  // 20. When set, two SharpenLightfield passes (5, 0.2) and (2, 0.2) run on the raw light field before demodulation.
  SingleValueParameter<bool> LightContaminationSharpen{false, list};
  // 21. When set and the light field's geometry carries an error table, projections and sub-aperture rasterisation
  // correct sample positions by it, the geometry-error table is computed, and the bitmap-database fit generates the
  // geometry correction table.
  SingleValueParameter<bool> UseGeometryCorrection{true, list};
  // 22. When set, the calibration's stored geometry correction table whose modulation exposure is nearest is loaded;
  // otherwise (or when none is found) the table is computed.
  SingleValueParameter<bool> UseStoredGeometryTable{true, list};
  // 23. First argument of the LFE::ComputeGeometryErrorTableHexBasis constructor when the table is computed: enables
  // its minimal-ghosting adjustment after the disk offsets are found.
  SingleValueParameter<bool> GeometryMinimalGhosting{true, list};
  // 24. Second argument of that constructor: enables the fit of a cubic surface of the grid coordinates (ten terms:
  // x³, x²y, xy², y³, x², xy, y², x, y, 1) to the computed offsets.
  SingleValueParameter<bool> GeometryCubicFit{true, list};
  // 25. When set, the blended renderer normalises the grain of the image that its focus mask blends in: converts it to
  // Lab, takes the GrainStatistics row for its lambda, rescales it to the picture's ISO, applies the grain
  // normalisation (first setting 0.25) and converts back.
  SingleValueParameter<bool> NormalizeGrain{false, list};
  // 26. Reconstruction-filter descriptors used when the float argument that follows the lambda in
  // LFE::LightfieldLogic::ReconstructionFilter is >= 0.5.
  VectorParameter<std::shared_ptr<FilterDescriptor>> ReconstructionFiltersHigh{list};
  // 27. Reconstruction-filter descriptors used when that argument is < 0.5.
  VectorParameter<std::shared_ptr<FilterDescriptor>> ReconstructionFiltersLow{list};
  // 28. Grain statistics rows; the row whose first value is nearest the request is returned.
  VectorParameter<ImageGrainStatistics> GrainStatistics{list};
  // 29. (x, y) points of the sparse function that shapes the sharpening filter.
  VectorParameter<std::pair<float, float>> SharpenFilterCurve{list};
  // 30. Lambda ranges to avoid.
  VectorParameter<BadLambda> BadLambdas{list};
  // 31. (first, second) pairs added in order to the sparse function that gives the unsharp-mask amount from the
  // picture's gain.
  VectorParameter<ParamVsGain> UsmAmountVsGain{list};
  // 32. Unsharp-mask radius factor: LightfieldLogic::UnsharpMaskFilter multiplies it by output width / (sensor width /
  // disk pitch).
  SingleValueParameter<float> UsmRadius{0.7f, list};
  // 33. When set, the radius is multiplied by the radius-scale curve and the amount by the amount-scale curve, both
  // evaluated at the renderer's lambda.
  SingleValueParameter<bool> UsmVaryWithLambda{true, list};
  // 34. Radius-scale curve over the renderer's lambda, for the normal renderers.
  VectorParameter<ParamSparseFunctionPair> UsmRadiusScaleCurve{list};
  // 35. Amount-scale curve over the renderer's lambda, for the normal renderers.
  VectorParameter<ParamSparseFunctionPair> UsmAmountScaleCurve{list};
  // 36. Radius-scale curve over lambda for the EDOF renderer.
  VectorParameter<ParamSparseFunctionPair> EdofUsmRadiusScaleCurve{list};
  // 37. Amount-scale curve over lambda for the EDOF renderer.
  VectorParameter<ParamSparseFunctionPair> EdofUsmAmountScaleCurve{list};
  // 38. Unsharp-mask threshold.
  SingleValueParameter<float> UsmThreshold{0.001f, list};
  // 39. Bool argument of the unsharp-mask image filter: clear, the filter blurs with one Gaussian; set, it uses two
  // LFE::GaussianFunction kernels with standard deviations equal to its radius and 0.15, each with numStd 2.6.
  SingleValueParameter<bool> UsmFilterOption{false, list};
  // 40. When set (and not bypassed), the advanced noise filter runs; otherwise the bilateral denoise step may run
  // (DenoiseStrength).
  SingleValueParameter<bool> NoiseReduction{true, list};
  // 41. Third flag of the advanced noise filter: set selects profile mode (a stored noise profile through the profile
  // provider), clear the plain mode.
  SingleValueParameter<bool> NoiseFilterUseProfile{true, list};
  // 42. (first, second) pairs of the sparse function evaluated at the picture's gain; the result is the noise filter's
  // first setting.
  VectorParameter<ParamVsGain> NoiseStrengthVsGain{list};
  // 43. Second argument of LFE::AdvancedNoiseFilter::init (eight floats, then three flags).
  SingleValueParameter<float> NoiseFilterSetting2{10.0f, list};
  // 44. Third argument of the noise filter's init.
  SingleValueParameter<float> NoiseFilterSetting3{10.0f, list};
  // 45. Fourth argument.
  SingleValueParameter<float> NoiseFilterSetting4{10.0f, list};
  // 46. Fifth argument.
  SingleValueParameter<float> NoiseFilterSetting5{15.0f, list};
  // 47. Sixth argument.
  SingleValueParameter<float> NoiseFilterSetting6{10.0f, list};
  // 48. Seventh argument (in plain mode the filter scales it by clamp((gain x 25 - 75) / 675, 0, 1)).
  SingleValueParameter<float> NoiseFilterSetting7{0.0f, list};
  // 49. Eighth argument.
  SingleValueParameter<float> NoiseFilterSetting8{1.2f, list};
  // 50. Ninth argument (first flag) of the noise filter's init.
  SingleValueParameter<bool> NoiseFilterFlag1{false, list};
  // 51. Tenth argument (second flag).
  SingleValueParameter<bool> NoiseFilterFlag2{false, list};
  // 52. When set, hot-pixel correction runs on the raw image first.
  SingleValueParameter<bool> HotPixelCorrection{true, list};
  // 53. A hot-pixel candidate is replaced by the mean of the two neighbouring values it is compared with when it
  // exceeds this times that mean (float argument of LFE::HotPixelCorrectionImage).
  SingleValueParameter<float> HotPixelRatio{1.2f, list};
  // 54. Set: the light-field-aware demosaic (DemosaicImageLF); clear: the AHD demosaic.
  SingleValueParameter<bool> LightfieldDemosaic{true, list};
  // 55. When set and ManualWhiteBalance is clear, the white point comes from automatic white balance; otherwise the
  // gains are the reciprocals of the white-balance multipliers.
  SingleValueParameter<bool> AutoWhiteBalance{true, list};
  // 56. Lower luminance window of the AWB samples: reference minus this, clamped to [0.001, 0.5].
  SingleValueParameter<float> AwbLuminanceBelow{0.1f, list};
  // 57. Upper window: reference plus this, clamped to [0.001, 0.5].
  SingleValueParameter<float> AwbLuminanceAbove{0.3f, list};
  // 58. A sample counts only if its distance to the nearest white point is >= this.
  SingleValueParameter<float> AwbDistanceMin{0.0f, list};
  // 59. ... and <= this; the sample's weight is (max - distance) / (max - min).
  SingleValueParameter<float> AwbDistanceMax{8.0f, list};
  // 60. Lower bound of the second value of the colour-temperature fit for a sample to count.
  SingleValueParameter<float> AwbDeviationMin{0.0f, list};
  // 61. Upper bound of that value.
  SingleValueParameter<float> AwbDeviationMax{0.1f, list};
  // 62. First white-point gain table.
  VectorParameter<WhitePointGain> WhitePointGainsA{list};
  // 63. Second white-point gain table.
  VectorParameter<WhitePointGain> WhitePointGainsB{list};
  // 64. When set, the white-balance multipliers are replaced by ManualWhiteBalanceRed/Green/Blue.
  SingleValueParameter<bool> ManualWhiteBalance{false, list};
  // 65. Red multiplier.
  SingleValueParameter<float> ManualWhiteBalanceRed{1.0f, list};
  // 66. Green multiplier.
  SingleValueParameter<float> ManualWhiteBalanceGreen{1.0f, list};
  // 67. Blue multiplier.
  SingleValueParameter<float> ManualWhiteBalanceBlue{1.0f, list};
  // 68. Set: EnhanceLightfield finishes the standardisation; clear: WhiteBalanceImage with a single gain.
  SingleValueParameter<bool> UseEnhanceLightfield{true, list};
  // 69. Its reciprocal scales the colour-difference terms of the per-pixel enhancement.
  SingleValueParameter<float> EnhanceColorScale{0.55f, list};
  // 70. When set and the picture's ISO digital gain differs from 1, the RGB values are multiplied by it and the light
  // field's digital gain is multiplied too.
  SingleValueParameter<bool> ApplyIsoDigitalGain{true, list};
  // 71. When set, disk-centre demodulation values are computed during standardisation; for manual ISO and manual
  // exposure the white level becomes their largest value times DiskCenterWhiteScale.
  SingleValueParameter<bool> UseDiskCenterValues{true, list};
  // 72. Multiplier of that white level.
  SingleValueParameter<float> DiskCenterWhiteScale{1.0f, list};
  // 73. Set: the gain stretches the measured black-white range (capped); clear: gain = the exposure gain when
  // UseExposureGain is set, else 1.
  SingleValueParameter<bool> AutoLevelsGain{true, list};
  // 74. Makes the exposure gain handed in by standardisation the gain cap (or the gain itself).
  SingleValueParameter<bool> UseExposureGain{false, list};
  // 75. Upper limit of the level-stretching gain.
  SingleValueParameter<float> MaxLevelsGain{8.0f, list};
  // 76. Set: black and white levels are measured on the RGB values of the centre sub-aperture image; clear: the image
  // is first turned into grey luma (0.299 R + 0.587 G + 0.114 B) and the grey values are measured.
  SingleValueParameter<bool> LevelsFromColor{true, list};
  // 77. Used when LevelsSoftShoulder is clear. Set: each RGB channel becomes (value - black level) x gain; clear: only
  // the luminance is mapped that way (through Lab), keeping the colour.
  SingleValueParameter<bool> LevelsPerChannel{true, list};
  // 78. Set: each RGB channel below the knee black level + 0.5 / gain becomes (value - black level) x gain; above it,
  // (1 / (1 + exp(-(value - knee) x 4 x gain / ShoulderScale)) - 0.5) x ShoulderScale + 0.5.
  SingleValueParameter<bool> LevelsSoftShoulder{false, list};
  // 79. Size of the soft shoulder: outputs above the knee approach 0.5 + this / 2.
  SingleValueParameter<float> ShoulderScale{1.6f, list};
  // 80. Set: black level = ManualBlackLevel and gain = ManualGain (EnhanceLightfield); WhiteBalanceImage uses
  // ManualGain.
  SingleValueParameter<bool> ManualLevels{false, list};
  // 81. Manual black level.
  SingleValueParameter<float> ManualBlackLevel{0.0f, list};
  // 82. Manual gain.
  SingleValueParameter<float> ManualGain{1.0f, list};
  // 83. Fraction of samples below the measured black level.
  SingleValueParameter<float> LevelsBlackFraction{0.001f, list};
  // 84. Fraction of samples above the measured white level.
  SingleValueParameter<float> LevelsWhiteFraction{0.001f, list};
  // 85. Black level is multiplied by (1 - this).
  SingleValueParameter<float> BlackLevelReduction{0.0f, list};
  // 86. A white level w <= 1 becomes 1 - (1 - w) x (1 - this).
  SingleValueParameter<float> WhiteLevelPull{0.1f, list};
  // 87. Black level is capped at this times the white level.
  SingleValueParameter<float> MaxBlackFraction{0.1f, list};
  // 88. Horizontal centre of the measuring window (fraction of width).
  SingleValueParameter<float> LevelsWindowCenterX{0.5f, list};
  // 89. Vertical centre (fraction of height).
  SingleValueParameter<float> LevelsWindowCenterY{0.5f, list};
  // 90. Half size of the window (fraction of width and of height).
  SingleValueParameter<float> LevelsWindowHalfSize{0.4f, list};
  // 91. Coefficient b of the first-order IIR smoothing (coefficients 1 - b and -b, two passes) that separates base and
  // detail.
  SingleValueParameter<float> DetailSmoothing{0.7f, list};
  // 92. Detail is multiplied by (1 + this).
  SingleValueParameter<float> DetailBoost{0.25f, list};
  // 93. Threshold of the detail routine.
  SingleValueParameter<float> DetailThreshold{0.0f, list};
  // 94. Number of lambda clusters; the clustering starts from int(count x 1.5) candidates.
  SingleValueParameter<int> LambdaClusterCount{12, list};
  // 95. When set and the clustering found more than one but fewer than LambdaClusterCount clusters, extra lambdas are
  // inserted into wide gaps between neighbouring cluster lambdas (sorted).
  SingleValueParameter<bool> ClusterGapFill{true, list};
  // 96. A gap wider than this between neighbouring cluster lambdas receives ceil(gap / this) - 1 evenly spaced extra
  // lambdas, within the cluster count.
  SingleValueParameter<float> ClusterMaxGap{5.0f, list};
  // 97. At most this many lambdas are inserted into one gap.
  SingleValueParameter<int> ClusterMaxFillPerGap{2, list};
  // 98. Read by nothing; it only holds its position.
  SingleValueParameter<bool> Bool098{false, list};
  // 99. Read by nothing; it only holds its position.
  SingleValueParameter<float> Float099{-10.0f, list};
  // 100. Read by nothing; it only holds its position.
  SingleValueParameter<float> Float100{-2.0f, list};
  // 101. Read by nothing; it only holds its position.
  SingleValueParameter<float> Float101{0.1f, list};
  // 102. Smallest analysis lambda (lowered to the largest minus 1 when not below it).
  SingleValueParameter<float> DepthMinLambda{-20.0f, list};
  // 103. Cap of the largest analysis lambda.
  SingleValueParameter<float> DepthMaxLambda{30.0f, list};
  // 104. Step between analysis lambdas; smoothness A is divided and smoothness B multiplied by it.
  SingleValueParameter<float> DepthLambdaStep{1.0f, list};
  // 105. Window size (pixels) of the focus-confidence function.
  SingleValueParameter<int> FocusConfidenceWindow{25, list};
  // 106. Per-view difference is capped at this / DataCostScale.
  SingleValueParameter<float> DataCostTruncation{2.0f, list};
  // 107. The mean of the capped differences is multiplied by this.
  SingleValueParameter<float> DataCostScale{10.0f, list};
  // 108. Threshold fraction of the data-cost construction: a per-pixel view count above (number of views - 1) x this
  // marks the pixel.
  SingleValueParameter<float> DataCostViewFraction{0.9f, list};
  // 109. Pixels whose cost range (max - min over lambdas) is below this get all costs 0; <= 0 disables.
  SingleValueParameter<float> DataCostMinRange{0.5f, list};
  // 110. Lambda difference beyond which the smoothness cost between neighbouring pixels stops growing (stored divided
  // by DepthLambdaStep, as a number of lambda steps).
  SingleValueParameter<float> SmoothnessTruncation{6.0f, list};
  // 111. Smoothness cost per unit of lambda difference between neighbouring pixels, multiplied by the pixel's edge
  // weight (stored multiplied by DepthLambdaStep, as a cost per lambda step).
  SingleValueParameter<float> SmoothnessSlope{0.1f, list};
  // 112. When clear, every horizontal and vertical smoothness weight is 1.
  SingleValueParameter<bool> EdgeAdaptiveSmoothness{true, list};
  // 113. Where a pixel's colour difference to its horizontal (or vertical) neighbour measures more than this, that
  // direction's smoothness weight is EdgeSmoothnessWeight; otherwise it is 1.
  SingleValueParameter<float> EdgeGradientThreshold{0.2f, list};
  // 114. Smoothness weight across colour edges.
  SingleValueParameter<float> EdgeSmoothnessWeight{0.5f, list};
  // 115. Enables the extra step taken on odd iterations.
  SingleValueParameter<bool> MessagePassingOddStep{true, list};
  // 116. Number of iterations.
  SingleValueParameter<int> MessagePassingIterations{10, list};
  // 117. Median-filters the depth map.
  SingleValueParameter<bool> DepthMedianFilter{true, list};
  // 118. Set: sub-aperture images get OutputGamma 3 in the local copy; clear: 0.
  SingleValueParameter<bool> SubApertureHdtvGamma{false, list};
  // 119. Set: the local copy gets NoiseReduction true and NoiseFilterUseProfile false; clear: NoiseReduction false.
  SingleValueParameter<bool> SubApertureNoiseReduction{false, list};
  // 120. Written into the local copy's DenoiseStrength.
  SingleValueParameter<float> SubApertureDenoiseStrength{3.0f, list};
  // 121. Enables lowering of the confidence at depth edges.
  SingleValueParameter<bool> DepthEdgeConfidence{false, list};
  // 122. Factor of that step.
  SingleValueParameter<float> DepthEdgeConfidenceFactor{0.7f, list};
  // 123. Enables adjustment of the confidence by image content.
  SingleValueParameter<bool> ConfidenceFromImageContent{true, list};
  // 124. Frees the sub-aperture images before optimisation and cleans the cost volume afterwards.
  SingleValueParameter<bool> ReleaseDepthIntermediates{true, list};
  // 125. Enables the local-window refinement in LFE::DepthMapAlgorithm::FocusDepthAt (taken only when its window
  // measure is above 1.5 and below 16).
  SingleValueParameter<bool> FocusDepthRefine{true, list};
  // 126. When set, both optimisers compute the energy function after every iteration.
  SingleValueParameter<bool> DepthEnergyEachIteration{false, list};
  // 127. Enables flare removal (state measured before and applied after the final demodulation step).
  SingleValueParameter<bool> FlareRemoval{false, list};
  // 128. First argument (float) of the LFE::RemoveFlare constructor (read while the flare state is measured).
  SingleValueParameter<float> FlareSetting1{2.0f, list};
  // 129. Second argument: the affine flare model found by random sampling is accepted only when at least this fraction
  // of the measured points fit it.
  SingleValueParameter<float> FlareMinInlierFraction{0.01f, list};
  // 130. Third argument: a point fits the model when its squared residual is below this.
  SingleValueParameter<float> FlareInlierThreshold{0.00125f, list};
  // 131. Fourth argument: number of random three-point samples tried when estimating the affine flare model.
  SingleValueParameter<int> FlareRansacIterations{100, list};
  // 132. Fifth argument: distance offset of the correction weight exp(-(distance - this) x FlareFalloff).
  SingleValueParameter<float> FlareRadius{0.33f, list};
  // 133. Sixth argument: rate of that weight's decrease; the flare remover's seventh field is always 3.
  SingleValueParameter<float> FlareFalloff{25.0f, list};
  // 134. Largest analysis lambda = min(floor(lambda at infinity) + this, DepthMaxLambda).
  SingleValueParameter<float> DepthLambdaAboveInfinity{2.0f, list};
  // 135. Keeps per-pixel sample queues during EDOF projection and filters them robustly afterwards.
  SingleValueParameter<bool> RobustProjection{false, list};
  // 136. With a pool and RobustProjection, projects in 8 row bands in parallel.
  SingleValueParameter<bool> ParallelRobustProjection{false, list};
  // 137. Robust filtering applies to pixels with more than this many samples.
  SingleValueParameter<int> RobustFilterMinSamples{5, list};
  // 138. Threshold of the depth-edge map.
  SingleValueParameter<float> DepthEdgeThreshold{0.3f, list};
  // 139. Enables the occlusion test of EDOF projection.
  SingleValueParameter<bool> OcclusionTest{true, list};
  // 140. A sample is rejected when its lambda exceeds the target's depth by this or more (9999 when the test is off).
  SingleValueParameter<float> OcclusionTolerance{2.0f, list};
  // 141. Each selected modulation image is sent through compress, serialise, deserialise and decompress with the
  // bitmap codec.
  SingleValueParameter<bool> SimulateBitmapCompression{false, list};
  // 142. First argument (int) of the LFE::BitmapCodec constructor used by the compression simulation.
  SingleValueParameter<int> BitmapCodecSetting1{4, list};
  // 143. Second (int).
  SingleValueParameter<int> BitmapCodecSetting2{6, list};
  // 144. Third (int).
  SingleValueParameter<int> BitmapCodecSetting3{100, list};
  // 145. Fourth (float).
  SingleValueParameter<float> BitmapCodecSetting4{0.5f, list};
  // 146. Fifth (bool).
  SingleValueParameter<bool> BitmapCodecSetting5{true, list};
  // 147. Sixth (bool).
  SingleValueParameter<bool> BitmapCodecSetting6{true, list};
  // 148. Seventh (int).
  SingleValueParameter<int> BitmapCodecSetting7{5, list};
  // 149. Eighth (int).
  SingleValueParameter<int> BitmapCodecSetting8{4, list};
  // 150. (x, y) points of the sparse function evaluated at the largest absolute cluster lambda.
  VectorParameter<ParamSparseFunctionPair> ParallaxShiftCurve{list};
  // 151. Multiplies twice the nominal aperture fraction in the UV-extent bound.
  SingleValueParameter<float> ParallaxApertureFraction{0.5f, list};
  // 152. When set, clusters whose lambda spread is below MinLambdaSpread give quality 0 and no parallax samples.
  SingleValueParameter<bool> RequireLambdaSpread{true, list};
  // 153. Minimum lambda spread; also the curve point (spread, 0.2) of the quality curve.
  SingleValueParameter<float> MinLambdaSpread{2.0f, list};
  // 154. Sets the test-chart dynamic range at the end and skips the [0, 1] clamps, brightness/contrast, saturation and
  // gamma.
  SingleValueParameter<bool> TestChartMode{false, list};
  // 155. When set the [0, 1] clamps before and after the colour transform are skipped.
  SingleValueParameter<bool> NoClamp{false, list};
  // 156. Skips noise reduction, denoising, sharpening, the Lab conversions, brightness/contrast, saturation, the tone
  // curve and gamma.
  SingleValueParameter<bool> BypassFinalPipeline{false, list};
  // 157. Read by nothing; it only holds its position.
  SingleValueParameter<float> Float157{1.0f, list};
  // 158. When set, hot pixels of the accumulated modulation image are corrected.
  SingleValueParameter<bool> ModulationHotPixels{true, list};
  // 159. When clear, the two green disk-centre values are replaced by their mean.
  SingleValueParameter<bool> SeparateGreenChannels{false, list};
};

// The base of every configurable engine algorithm: each holds its own copy of
// the settings, taken from the process-wide default set.
class Configuration {
 public:
  // A copy of the default set.
  Configuration();
  Configuration(const Configuration& other);
  Configuration& operator=(const Configuration& other);
  virtual ~Configuration() = default;

  // Replaces this object's settings by `parameters`.
  virtual void Configure(const ConfigurationParameters& parameters);
  const ConfigurationParameters& GetConfiguration() const { return configuration; }

  // The process-wide default set: built on first use (at the latest during
  // static initialisation), never written afterwards and never destroyed, so
  // any thread may read or copy it without a lock, even while the program
  // exits.
  static const ConfigurationParameters& GetDefaultConfiguration();

  // Adds every (x, y) row to `function` in list order; does not smooth it.
  static void SetSparseFunctionFromParamPairs(SparseFunction& function,
                                              const VectorParameter<ParamSparseFunctionPair>& pairs);

 private:
  ConfigurationParameters configuration;
};

}  // namespace LFE
