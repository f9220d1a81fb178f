#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class WhiteBalance;
struct RawInfo;
template <class T>
class HexLightfield;

// The passes of the enhancement, one per band task. Any int is a value of
// the type; those not listed name no pass.
enum EnhanceLFTask : int {
  EnhanceLFPrepare = 0,           // multipliers, highlight colour, luminance
  EnhanceLFLocalContrast = 1,     // local contrast of the luminance
  EnhanceLFLinearExposure = 2,    // (value - black) x gain
  EnhanceLFSoftKneeExposure = 3,  // linear up to a knee, a logistic roll-off above
};

// The last colour and tone step of the raw pipeline, on a demosaiced
// four-channel light field: applies the white-balance multipliers, pulls
// near-white highlights toward the white point's colour, lifts the local
// contrast of the luminance, applies the picture's ISO digital gain,
// measures the exposure on the central sub-aperture image and stretches the
// range so that a low percentile becomes black and a high one white
// (linearly, or with a soft knee). The gain and black level it applies are
// recorded in the light field; the fourth channel is never changed.
//
// Settings from the object's own configuration (68 to 93 by position: the
// highlight scale, the ISO gain, the disk-centre white level, the gain
// rule, the measurement and its window, the smoothing and the detail
// boost). The object is only read while it runs: one object may serve
// several light fields one after another, or at once.
class EnhanceLightfield : public Configuration {
 public:
  // exposureGain is 2 raised to minus the picture's exposure biases. The
  // white balance gives the multipliers (at least three, else "Invalid color
  // value (0007)") and the clip colour; the raw description's colour matrix
  // maps camera RGB to linear sRGB and must be invertible.
  EnhanceLightfield(const WhiteBalance& whiteBalance, const RawInfo& rawInfo, float exposureGain);
  EnhanceLightfield(const EnhanceLightfield&) = default;
  EnhanceLightfield& operator=(const EnhanceLightfield&) = default;
  ~EnhanceLightfield() override;

  // Runs every pass in place over the light field's image: bands of 256 rows
  // on the pool (one wait per pass), or inline without one, with identical
  // results. Cancellation is polled once per row; after CancelException or
  // a task error the light field is partly processed.
  void operator()(HexLightfield<Color4<float>>& lightfield, ThreadPool* pool, IThreadStatus& status) const;

  // The white level B and black level of the exposure measurement on the
  // light field as it stands (after the preparation, local-contrast and ISO
  // steps in the run above).
  struct Levels {
    float black = 0;
    float white = 0;
  };
  Levels MeasureExposure(const HexLightfield<Color4<float>>& lightfield, IThreadStatus& status) const;

  const TransformImageColorspace& ColourTransform() const { return colourTransform; }
  Color4<float> WhitePointLab() const { return whitePointLab; }

  static constexpr int kBandRows = 256;
  static constexpr int kHistogramBins = 1000;

 private:
  template <class TLightfield, class TLuminance>
  friend class EnhanceLightfieldSubset;

  const RawInfo* rawInfo;  // not owned
  float exposureGain;
  // Lab of the clip colour, a and b moved by those of inverseMultiplierLab.
  Color4<float> whitePointLab;
  Color4<float> clipColour;
  alignas(16) float multipliers[4];
  Color4<float> inverseMultiplierLab;
  TransformImageColorspace colourTransform;
  float inverseHighlightScale;
};

template <class TLightfield, class TLuminance>
class EnhanceLightfieldSubset;

// One band [firstRow, endRow) of one pass. The task keeps the addresses of
// the owner, the light field and the smoothed luminance (null except for the
// local-contrast pass), which must outlive it.
template <>
class EnhanceLightfieldSubset<Color4<float>, Color1<float>> : public Task {
 public:
  EnhanceLightfieldSubset(const EnhanceLightfield* owner, HexLightfield<Color4<float>>& lightfield,
                          const Image<Color1<float>>* smoothed, float black, float gain, int firstRow, int endRow,
                          EnhanceLFTask task);

  void Run(ThreadStatusBoolPtr& status) override { Process(status); }
  // Runs the pass over the band, polling the status once per row. A task
  // outside 0 to 3 raises "Invalid task type (0000)"; so does the
  // local-contrast pass without its smoothed luminance.
  void Process(const IThreadStatus& status) const;

 private:
  void Prepare(const IThreadStatus& status) const;
  void LocalContrast(const IThreadStatus& status) const;
  void LinearExposure(const IThreadStatus& status) const;
  void SoftKneeExposure(const IThreadStatus& status) const;
  // work(row, y, width) for every row of the band, after polling the status.
  template <class RowWork>
  void ForEachRow(const IThreadStatus& status, RowWork&& work) const;

  const EnhanceLightfield* owner;
  HexLightfield<Color4<float>>* lightfield;
  const Image<Color1<float>>* smoothed;
  float black;
  float gain;
  int firstRow;
  int endRow;
  EnhanceLFTask task;
};

}  // namespace LFE
