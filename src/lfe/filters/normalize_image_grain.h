#pragma once

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/image_grain_statistics.h"

namespace LFE {

class IThreadStatus;

// Evens out the grain of refocused images by adding synthetic grain to the
// lightness of a Lab image: a coarse grain splatted over 3 x 3 pixels
// (amplitude coarseMean x strength, the splat's edge neighbours getting half
// and its corners a third) and a fine grain per pixel (fineMean x strength).
// Each amplitude multiplies a triangular random number in about [-2, 2]
// drawn from the calling thread's LFE::Rand sequence, which the operation
// does not seed. With the linear flag the grain is added to linear luminance
// and converted back to L, otherwise to L directly. Runs on the calling
// thread and polls the status once per row (a cancelled call leaves dst
// partly written); holds only its two settings.
class NormalizeImageGrain : public virtual ICloneable {
 public:
  explicit NormalizeImageGrain(float strength = 1.0f, bool linear = true);
  NormalizeImageGrain(const NormalizeImageGrain&) = default;
  NormalizeImageGrain& operator=(const NormalizeImageGrain&) = default;
  ~NormalizeImageGrain() override = default;

  NormalizeImageGrain* Clone() const override;

  // The record rescaled to another reference sensitivity: the amplitudes
  // grow in proportion to it.
  ImageGrainStatistics CreateUpdatedGrainStatistics(const ImageGrainStatistics& statistics, float reference) const;

  // Measures a record from an image (its lambda `key`, its sensitivity
  // `reference`): the mean absolute and RMS differences between the working
  // signal and its 3-tap box blur, and between its 5-tap and 3-tap blurs.
  ImageGrainStatistics CalculateGrainStatistics(const LabImage& image, float reference, float key,
                                                IThreadStatus& status) const;

  // Copies src into dst with grain added to channel 0. dst may be src;
  // "Buffer size mismatch (0010)" before anything is written when it is
  // smaller.
  void operator()(const ImageGrainStatistics& statistics, const LabImage& src, LabImage& dst,
                  IThreadStatus& status) const;

 private:
  float strength;
  bool linear;
};

}  // namespace LFE
