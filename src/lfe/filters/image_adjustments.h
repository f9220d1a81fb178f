#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IFunction;
class IThreadStatus;

// Per-pixel adjustments of the final image: blending, tone curves,
// saturation, brightness and contrast, clamping. Each is a function object
// with its settings fixed at construction; operator() works on the calling
// thread, polls the status once per row (a cancelled call leaves dst partly
// written) and may serve several threads at once with different
// destinations. Every operation loops over the source; before anything is
// written it raises "Buffer size mismatch (0010)" when the destination (or
// another input) is smaller than the source. dst may be the source itself.
// Lab images hold L (0 to 100) in channel 0 and a, b in channels 1 and 2;
// channel 3 is never changed by the Lab forms.

// dst = w a + (1 - w) b on all four channels, w unclamped (weights outside
// [0, 1] extrapolate).
class BlendImage {
 public:
  BlendImage() = default;

  // dst may be a or b.
  void operator()(const Image<Color1<float>>& weight, const Image<Color4<float>>& a, const Image<Color4<float>>& b,
                  Image<Color4<float>>& dst, const IThreadStatus& status) const;
  // The weights first resampled from `region` of the weight image (in its
  // pixels) onto the size of a, smoothed where magnified; the weight image
  // may have any size.
  void operator()(const Image<Color1<float>>& weight, const RectangleF& region, const Image<Color4<float>>& a,
                  const Image<Color4<float>>& b, Image<Color4<float>>& dst, IThreadStatus& status) const;
};

// Maps channels through tone curves, each looked up in a table for the call:
// a curve that is already a RasterFunction is used at its own resolution,
// any other is tabulated with 4096 intervals over its domain. Holds clones of
// its curves; not copied.
class ApplyFunctionToImage {
 public:
  // The intervals of the table of a curve that is not a raster already.
  static constexpr int kCurveIntervals = 4096;

  // One curve for red, green and blue (and for L, and a single channel).
  explicit ApplyFunctionToImage(const IFunction& f);
  // One curve per channel; the single-channel and Lab forms use the red one.
  ApplyFunctionToImage(const IFunction& red, const IFunction& green, const IFunction& blue);
  ApplyFunctionToImage(const ApplyFunctionToImage&) = delete;
  ApplyFunctionToImage& operator=(const ApplyFunctionToImage&) = delete;
  virtual ~ApplyFunctionToImage();

  // Channels 0 to 2; channel 3 of dst is not written at all.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, const IThreadStatus& status) const;
  // L through the curve; a, b and channel 3 are copied.
  void operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const;

 private:
  std::unique_ptr<IFunction> function;  // the one-curve form, else null
  std::unique_ptr<IFunction> red;
  std::unique_ptr<IFunction> green;
  std::unique_ptr<IFunction> blue;
};

// Scales chroma about 0.5 by g = saturation (saturation (1 - vibrancy) c /
// sqrt(L^2 + c^2) + vibrancy), c the chroma sqrt(a^2 + b^2), g at most 2.5.
// Even the neutral setting (1, 0) lowers chroma, by c / sqrt(L^2 + c^2); a
// black pixel (L = a = b = 0) takes that ratio as 0.
class SaturateImage {
 public:
  SaturateImage(float saturation, float vibrancy);
  SaturateImage& operator=(const SaturateImage&) = default;

  void operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const;
  // Through Lab and back to RGB, in dst.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;

 protected:
  // (1 - vibrancy) x + vibrancy.
  float applyVibrancy(float x) const { return (1.0f - vibrancy) * x + vibrancy; }

 private:
  // Saturation in the hexcone HSV model, the value scaled by the vibrancy;
  // kept beside the Lab form, which the pipeline uses.
  void original_version(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;

  float saturation;
  float vibrancy;
  float valueScale;  // the vibrancy again, as the HSV form's value factor
};

// A linear curve on lightness: with brightness 0, contrast 1 is the identity,
// 0 is flat at 0.5, negative contrast inverts; |contrast| >= 2 is a
// near-vertical step of contrast's direction. The result is clamped to
// [0, 100].
class BrightnessContrastImage {
 public:
  BrightnessContrastImage(float brightness, float contrast);
  BrightnessContrastImage& operator=(const BrightnessContrastImage&) = default;

  void operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const;
  // Through Lab and back to RGB, in dst.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;

 private:
  // The Lab curve on [0, 1].
  float linearContrast(float x) const;
  // An S-curve about 0.5 of exponent `contrast` after adding the brightness.
  float sigmoidContrast(float x) const;
  // A plain curve on all four channels, unclamped.
  void OriginalSSE_Version(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                           const IThreadStatus& status) const;

  float brightness;
  float contrast;
  float slope;
  float offset;
};

// Limits every channel to its own [low, high]; a value that is not finite
// becomes 0 first.
class ClampImage {
 public:
  ClampImage(const Color4<float>& low, const Color4<float>& high);
  ClampImage(const ClampImage&) = default;
  ClampImage& operator=(const ClampImage&) = default;

  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;

 private:
  Color4<float> low;
  Color4<float> high;
};

}  // namespace LFE
