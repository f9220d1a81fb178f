#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"

namespace LFE {

class CalibrationDataManager;
class DemodulationAlgorithm;
class IFunction;
class IThreadStatus;
class Metadata;
class ThreadPool;
template <class T>
class HexLightfield;

// The raw pipeline: turns a raw light field (the unpacked sensor mosaic, one
// float per pixel, 0 for code 0 and 1 for full scale) into the standardized
// four-channel light field that every renderer reads: red, green, blue and
// the demodulation influence as weight. On the way it corrects hot pixels,
// subtracts the black level and clips highlights, estimates the white
// balance on a copy, optionally removes light contamination, demodulates,
// demosaics, applies the exposure with the light-field enhancement (or a
// plain white balance) and optionally removes flare. Settings come from the
// object's own configuration, which it copies into every step it creates.
//
// Demodulation uses the camera's calibration bitmaps when the object allows
// it and the calibration holds modulation frames, and otherwise the
// four-dimensional algorithm learnt from the picture itself (the bitmap
// algorithm gets its compression simulation and codec settings from this
// object's configuration). A call keeps nothing: every temporary, the demodulation
// state and the algorithm are released on every exit, exceptions included.
// One call at a time per object and per light field.
class StandardizeLightfield : public Configuration {
 public:
  // demodulate: run the demodulation steps (state, initial demodulation,
  // disk-centre values, influence). useBitmapDatabase: prefer the
  // calibration-bitmap algorithm when the calibration has modulation data.
  StandardizeLightfield(bool demodulate, bool useBitmapDatabase);
  StandardizeLightfield(const StandardizeLightfield&) = default;
  StandardizeLightfield& operator=(const StandardizeLightfield&) = default;
  ~StandardizeLightfield() override;

  // The pipeline. `raw` is changed in place (hot pixels corrected, black
  // level subtracted, highlights clipped, light contamination removed when
  // configured, demodulated); `output` must share the picture's metadata and
  // hold an image of the raw image's size ("Buffer size mismatch (0010)"
  // otherwise, before anything is changed), whose pixels are all written.
  // The manager must not be null (std::invalid_argument); the pool may be
  // (every step then runs inline with identical results). Every step's
  // LightfieldException and CancelException pass through; the two light
  // fields are then partly processed and to be discarded.
  void StandardizeRaw(HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& output,
                      CalibrationDataManager* manager, ThreadPool* pool, IThreadStatus& status) const;

  // Re-standardizes a red-green-blue light field in place: the three curves
  // when none is null, then (when demodulating) the influence of a state
  // learnt from the light field itself as its fourth channel. The metadata
  // and the manager are not consulted.
  void operator()(HexLightfield<Color4<float>>& lightfield, Metadata& metadata, const IFunction* red,
                  const IFunction* green, const IFunction* blue, CalibrationDataManager* manager, ThreadPool* pool,
                  IThreadStatus& status) const;

  // Sets the fourth channel of every pixel to 1 and leaves the colour alone.
  void initializeInfluence(Image<Color4<float>>& image) const;

  bool Demodulate() const { return demodulate; }
  bool UseBitmapDatabase() const { return useBitmapDatabase; }

 private:
  std::shared_ptr<DemodulationAlgorithm> ChooseAlgorithm(const CalibrationDataManager& manager) const;

  bool demodulate;
  bool useBitmapDatabase;
};

}  // namespace LFE
