#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/image_focus.h"

namespace LFE {

// Depth estimation by stereo matching between nine small-aperture views of a
// light field: per analysis pixel (one per disk pitch of the sensor) and per
// candidate lambda, the cost of the eight outer views, each shifted by lambda
// times its aperture offset, against the centre view; the cost volume is then
// regularised by tree-reweighted message passing into a depth map. The
// settings are copied from the default configuration at construction;
// Configure replaces the held configuration but not those copies. Const
// operations may run for several pictures at once on different objects.
class DepthMapAlgorithm : public Configuration {
 public:
  // Copies the model and the logic and keeps the address of `rawInfo`,
  // which is never read.
  DepthMapAlgorithm(const HexDiskArrayModel& model, const LightfieldLogic& logic, const RawInfo& rawInfo);
  DepthMapAlgorithm(const DepthMapAlgorithm& other);
  ~DepthMapAlgorithm() override;

  // Runs the whole estimation: nine views through the multi-aperture
  // renderer (profiles go to its noise filter), the confidence, the cost
  // volume, message passing and the refinements. A null pool runs
  // everything on the calling thread. Errors and cancellation unwind and
  // delete the partial state.
  std::unique_ptr<DepthMapState> ComputeDepthMapState(const HexLightfield<Color4<float>>& lightfield,
                                                      const INoiseProfileProvider& profiles, ThreadPool* pool,
                                                      IThreadStatus& status) const;

  // FocusDepthAtBasic refined by a sweep of small renders within 1 lambda of
  // it (steps of 0.15), at the sharpest one with a parabola through its
  // neighbours; the basic depth when refinement is off or |lambda| is not in
  // (1.5, 16).
  float FocusDepthAt(const HexLightfield<Color4<float>>& lightfield, float x, float y, const DepthMapState& state,
                     IThreadStatus& status) const;

  // The lambda under a normalised point (x, y in -0.5 .. 0.5), pushed away
  // from 0 to at least 1.5 in magnitude; positions outside the raster take
  // the nearest edge pixel. The status is not used.
  static float FocusDepthAtBasic(float x, float y, const DepthMapState& state, IThreadStatus& status);

  // A focus weight over the depth map's raster for `lambda`: 1 within 0.75 of
  // it, falling linearly to 0 at a distance of 3. Polls once per row.
  static std::unique_ptr<ImageFocus> ComputeFocusFunction(float lambda, const DepthMapState& state,
                                                          IThreadStatus& status);

  // Per analysis pixel 0.5 (flat areas) to 1 (textured areas), from the local
  // contrast of the centre view.
  std::unique_ptr<Image<Color1<float>>> ComputeImportanceMap(const DepthMapState& state,
                                                             IThreadStatus& status) const;

  // Tiles of the confidence-weighted median depth at a resolution of a
  // quarter lambda (configuration 105 tiles per side), each with its summed
  // confidence. Polls before each tile row.
  static std::unique_ptr<FocusConfidenceFunction> GetFocusConfidenceFunction(const DepthMapState& state,
                                                                             const ConfigurationParameters& parameters,
                                                                             IThreadStatus& status);

  // The state's maps. Raise "Depth map is not initialized", "Confidence map
  // is not initialized" or "Center SA image is not initialized" when the
  // state does not hold them.
  static Image<Color1<float>>& GetDepthMap(const DepthMapState& state);
  static Image<Color1<float>>& GetDepthConfidenceMap(const DepthMapState& state);
  static Image<Color4<float>>& GetCenterSubAperture(const DepthMapState& state, IThreadStatus& status);
  // A new copy of the depth map scaled so that `low` gives 0 and `high` 1;
  // both 0 take the map's smallest and largest values instead. A zero range
  // gives non-finite values.
  static std::unique_ptr<Image<Color1<float>>> GetNormalizedDepthMap(const DepthMapState& state,
                                                                     IThreadStatus& status, float low, float high);

  // Regularisation. The message planes hold 4 x W x H x L floats, pixel-major
  // like the cost volume: plane 0 the messages from the pixel above, 1 from
  // the right, 2 from below, 3 from the left.

  // Message passing over the state's cost volume and guide image into its
  // depth map, on the calling thread (the pool is not used).
  void optimizeTreeRewightedMessagePassing(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;
  // One iteration each, in place; the backward form mirrors the horizontal
  // order of both sweeps.
  static void TRWMPForward(const float* dataCost, float* messages, const Image<Color1<float>>& horizontalWeights,
                           const Image<Color1<float>>& verticalWeights, float slope, float truncation,
                           DepthMapState& state, ThreadPool* pool, IThreadStatus& status);
  static void TRWMPBackward(const float* dataCost, float* messages, const Image<Color1<float>>& horizontalWeights,
                            const Image<Color1<float>>& verticalWeights, float slope, float truncation,
                            DepthMapState& state, ThreadPool* pool, IThreadStatus& status);
  // out = min(truncation, envelope(gamma belief - opposite) - m) with the
  // truncated linear envelope of slope `slope`; returns m, the smallest value
  // of gamma belief - opposite. `out` must not overlap the inputs.
  static float updateReweightedMessage(float* out, const float* opposite, const float* belief, int labels, float gamma,
                                       float slope, float truncation);
  // Per pixel the label of the smallest belief (the first on ties) as its
  // lambda into `depth` (rows of W floats). `confidence` is not written.
  static void updateDepthMapFromMessage(const float* messages, const float* dataCost, float* depth, float* confidence,
                                        DepthMapState& state, IThreadStatus& status);
  // 1, or the edge weight where the guide image's colour changes by more than
  // the edge threshold towards the right (horizontal) or lower (vertical)
  // neighbour.
  void buildEdgeAdaptiveSmoothnessCost(Image<Color1<float>>& horizontalWeights, Image<Color1<float>>& verticalWeights,
                                       DepthMapState& state, IThreadStatus& status) const;
  // The 3 x 3 median of the interior; the border is not written. Source and
  // destination may be the same image.
  void medianFilter(const Image<Color1<float>>& source, Image<Color1<float>>& destination, DepthMapState& state,
                    IThreadStatus& status) const;
  // Multiplies the four confidences around every depth step by the edge
  // confidence factor.
  void decreaseDepthEdgeConfidence(const Image<Color1<float>>& depth, Image<Color1<float>>& confidence) const;
  // Message passing, then the median in place when it is on.
  void createLambdaMapSimple(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;
  // Loopy belief propagation in bands of 200 rows, then of 200 columns, on the
  // pool; not used by the estimation.
  void optimizeBeliefPropagation(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;
  void BPM(float* messages, const Image<Color1<float>>& horizontalWeights, const Image<Color1<float>>& verticalWeights,
           DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;

  // The settings copied at construction (read by the band tasks).
  float SmoothnessSlope() const { return smoothnessSlope; }
  float SmoothnessTruncation() const { return smoothnessTruncation; }

 protected:
  // One row per disk pitch height of the sensor, the sensor's aspect.
  SizeI analysisSize() const;
  // minLambda, minLambda + step, ... up to maxLambda (accumulated in float),
  // padded with steps of 1 to a multiple of 4 entries. Raises "Setting error
  // (0045)" for a step that is not positive and finite or a list beyond 4096
  // entries.
  std::vector<float> analysisLambdas() const;
  // The eight outer positions and the centre last.
  static std::vector<Vector2F> subApertures();
  static void initializeConfidenceMap(Image<Color1<float>>& confidence);
  // The nine views into the state's image set; the centre also into the
  // centre and guide images.
  void createSubApertureImages(const HexLightfield<Color4<float>>& lightfield, DepthMapState& state,
                               const INoiseProfileProvider& profiles, ThreadPool* pool, IThreadStatus& status) const;
  void adjustConfidenceByImageContent(Image<Color1<float>>& confidence, const DepthMapState& state,
                                      IThreadStatus& status) const;
  // The cost of every pixel and lambda, in bands of 100 rows on the pool.
  void createDataCostVolumePixelWise(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;
  // Zeroes the cost vectors whose range is below the noise threshold.
  void removeNoisyDataCostEntries(DepthMapState& state, IThreadStatus& status) const;
  // Zeroes, fills and prunes the volume.
  void createDataCostVolume(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const;

 protected:
  // A raster index of a position along an axis of n pixels: truncated toward
  // zero and clamped to 0 .. n - 1, compared in float first so that NaN and
  // positions far outside (huge lambdas, damaged files) convert safely.
  static int ClampedIndex(float position, int n) {
    if (!(position > 0.0f)) return 0;
    if (position >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int>(position);
  }

 protected:
  // Sets the settings from `parameters` and the held logic (as the
  // constructor does with the default set).
  void CopySettings(const ConfigurationParameters& parameters);

 private:
  friend class DepthMapCreateDataCostSubset;

  HexDiskArrayModel diskModel;
  LightfieldLogic logic;
  [[maybe_unused]] const RawInfo* rawInfo;

 protected:
  // The settings, copied from the configuration at construction.
  float minLambda;
  float maxLambda;
  float lambdaStep;
  float costTruncation;
  float costScale;
  bool alternateSweeps;
  int iterations;
  float noiseThreshold;
  float saturationLevel;
  float smoothnessTruncation;
  float smoothnessSlope;
  bool edgeAdaptive;
  float edgeThreshold;
  float edgeWeight;
  bool applyMedian;
  bool subApertureHdtvGamma;
  bool subApertureNoiseFilter;
  float subApertureDenoiseStrength;
  bool useImportance;
  bool lowerEdgeConfidence;
  float edgeConfidenceFactor;
  bool freeTemporaries;
  bool refineFocusDepth;
};

// One band of rows of the cost volume: writes only the cost vectors of
// rows [firstRow, endRow) and reads the shared views.
class DepthMapCreateDataCostSubset : public Task {
 public:
  DepthMapCreateDataCostSubset(const DepthMapAlgorithm* algorithm, DepthMapState& state, int firstRow, int endRow)
      : algorithm(algorithm), state(&state), firstRow(firstRow), endRow(endRow) {}
  void Run(ThreadStatusBoolPtr& status) override;
  // The band's work, polling `status` before each row.
  void Fill(const IThreadStatus& status);

 private:
  const DepthMapAlgorithm* algorithm;
  DepthMapState* state;
  int firstRow;
  int endRow;
};

// One band of the alternative optimiser: rows [first, end) sending right,
// then left messages (horizontal), or columns [first, end) sending down, then
// up messages (vertical). A band writes only messages into its own rows or
// columns.
class DepthMapBPMBand : public Task {
 public:
  void Run(ThreadStatusBoolPtr& status) override { Pass(status); }
  virtual void Pass(const IThreadStatus& status) = 0;

  DepthMapBPMBand(const DepthMapAlgorithm* algorithm, DepthMapState& state, float* messages,
                  const Image<Color1<float>>& horizontalWeights, const Image<Color1<float>>& verticalWeights,
                  int first, int end)
      : algorithm(algorithm), state(&state), messages(messages), horizontalWeights(&horizontalWeights),
        verticalWeights(&verticalWeights), first(first), end(end) {}

 protected:
  const DepthMapAlgorithm* algorithm;
  DepthMapState* state;
  float* messages;
  const Image<Color1<float>>* horizontalWeights;
  const Image<Color1<float>>* verticalWeights;
  int first;
  int end;
};

class DepthMapBPMHorizontal : public DepthMapBPMBand {
 public:
  using DepthMapBPMBand::DepthMapBPMBand;
  void Pass(const IThreadStatus& status) override;
};

class DepthMapBPMVertical : public DepthMapBPMBand {
 public:
  using DepthMapBPMBand::DepthMapBPMBand;
  void Pass(const IThreadStatus& status) override;
};

}  // namespace LFE
