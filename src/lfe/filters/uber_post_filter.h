#pragma once

#include <memory>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/function2d.h"

namespace LFE {

class IFunction;
class RasterFunction;
class TransformImageColorspace;

// One configurable creative filter: eight steps switched by flags, each
// weighted per pixel by a curve of the pixel's distance from the focal plane.
// On a refocus stack the distance is |depth - lambda| with the depth map
// scaled to the images and smoothed (sigma 15) once per stack; on a
// perspective stack, which has no focal plane, a synthetic distance grows
// from the view's centre outwards. The steps, in order: red mix, Lab
// desaturation, tone curve and brightening, blur of what is out of focus
// (plain or depth-varying), vintage grade, edge-preserving smoothing,
// vignette. Immutable; copies share the curve tables.
class UberPostFilter : public IPostFilter {
 public:
  enum Mode {
    RefocusMode = 0,   // the depth map, one lambda per image
    ParallaxMode = 1,  // synthetic distances, lambda 0
  };

  // Tabulates each curve at 4096 samples over its domain (looked up at the
  // nearest sample, held at the ends, NaN giving the first sample).
  // tintColor is kept but not used; of vignetteColor red, green and blue are
  // used. parallaxScale divides and parallaxGain scales the synthetic
  // distances (a gain of 0 or less makes them all 0).
  UberPostFilter(const IFunction& toneWeightCurve, const IFunction& toneCurve, const IFunction& focusCurve,
                 const IFunction& gradeWeightCurve, const IFunction& brightnessCurve, bool redMix, bool vintageGrade,
                 bool blurOutOfFocus, bool variableBlur, bool vignette, bool desaturate, bool toneMap, bool brighten,
                 Color4<float> tintColor, Color4<float> vignetteColor, float parallaxScale, float parallaxGain,
                 bool smooth, float smoothSpatialStd, float smoothRangeStd);
  UberPostFilter(const UberPostFilter&) = default;
  UberPostFilter& operator=(const UberPostFilter&) = default;
  ~UberPostFilter() override;

  // One task per image (inline without a pool); see IPostFilter for the
  // checks. The refocus form needs a depth map; the perspective form does not
  // read it.
  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;

  // Filters one RGBA image (0 to 1) in place. In RefocusMode `depth` has the
  // image's size ("Invalid size" otherwise); in ParallaxMode it is not read.
  // toLab converts RGB to Lab, fromLab back. Polls the status per row of
  // each step. Its work images come from `scratch` when one is given.
  void applyFilterToImage(Image<Color4<float>>& image, const Image<Color1<float>>& depth, float lambda,
                          NormPoint2F position, Mode mode, const TransformImageColorspace& toLab,
                          const TransformImageColorspace& fromLab, IThreadStatus& status,
                          PostFilterScratch* scratch = nullptr) const;
  // The same on an 8-bit image, through float RGBA (channel / 255, alpha 1)
  // and back (x 255, limited to 0 .. 255, to the nearest integer).
  void applyFilterToImage(Image<Color3<unsigned char>>& image, const Image<Color1<float>>& depth, float lambda,
                          NormPoint2F position, Mode mode, const TransformImageColorspace& toLab,
                          const TransformImageColorspace& fromLab, IThreadStatus& status,
                          PostFilterScratch* scratch = nullptr) const;

 protected:
  // Mixes `colour` into the image by f = cos(r / radius) (0 where that is not
  // above 0), r the whole-pixel distance from the view's centre: (w/2, h/2)
  // moved by half the image times the position, against the position.
  void applyVignette(Image<Color4<float>>& image, Color4<float> colour, float radius, NormPoint2F position,
                     IThreadStatus& status) const;
  // map(x, y) = curve(|depth(x, y) - lambda|) over the map's size, which must
  // not exceed the depth map's.
  void computeLambdaApplicationMap(float lambda, const Image<Color1<float>>& depth, Image<Color1<float>>& map,
                                   const IFunction& curve, IThreadStatus& status) const;

 private:
  void RunStack(const Image<Color1<float>>& depth, std::size_t count, const float* lambdas,
                const NormPoint2F* positions, Mode mode, PostFilterImages& images, IThreadStatus& status,
                ThreadPool* pool) const;

  std::shared_ptr<RasterFunction> toneWeightCurve;
  std::shared_ptr<RasterFunction> toneCurve;
  std::shared_ptr<RasterFunction> focusCurve;
  std::shared_ptr<RasterFunction> gradeWeightCurve;
  std::shared_ptr<RasterFunction> brightnessCurve;
  bool redMix;
  bool vintageGrade;
  bool blurOutOfFocus;
  bool variableBlur;
  bool vignette;
  bool desaturate;
  bool toneMap;
  bool brighten;
  Color4<float> tintColor;
  Color4<float> vignetteColor;
  float parallaxScale;
  float parallaxGain;
  bool smooth;
  float smoothSpatialStd;
  float smoothRangeStd;
};

// Filters one image of a stack on the pool. Borrows everything from the
// stack operation, which waits for it.
class UberPostFilterSlave : public Task {
 public:
  UberPostFilterSlave(const UberPostFilter& filter, Image<Color3<unsigned char>>& image,
                      const Image<Color1<float>>& depth, float lambda, NormPoint2F position, UberPostFilter::Mode mode,
                      const TransformImageColorspace& toLab, const TransformImageColorspace& fromLab,
                      PostFilterScratch* scratch = nullptr);
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const UberPostFilter& filter;
  Image<Color3<unsigned char>>& image;
  const Image<Color1<float>>& depth;
  float lambda;
  NormPoint2F position;
  UberPostFilter::Mode mode;
  const TransformImageColorspace& toLab;
  const TransformImageColorspace& fromLab;
  PostFilterScratch* scratch;
};

// The kernel family of the depth-varying blur: for a parameter p (a depth)
// and an offset o, a box of half-width c = 40 tanh(0.05 |lambda - p|), c
// limited to 1 .. radius, of weight 1 / c^2 where |o| <= c. Its domain is
// the square of side `radius` centred on 0 (parameters and offsets). Keeps
// a handle on the depth map (its pixels are shared, not copied).
class UberPostFilterOOFDepthBlurFunction : public ImageFunction {
 public:
  UberPostFilterOOFDepthBlurFunction(const Image<Color1<float>>& depth, float lambda, float radius);
  ~UberPostFilterOOFDepthBlurFunction() override;

  float operator()(float p, float o) const override;
  RectangleF DomainF() const override;
  UberPostFilterOOFDepthBlurFunction* Clone() const override;

 private:
  Image<Color1<float>> depth;
  float radius;
  float lambda;
};

// The presets offered by the manager: "Crayon" (colour only in focus),
// "Blur+" (out of focus blurred more), "Pop" (contrast in focus), "Film
// Noir" (dramatic black and white) and "8-Track" (faded, graded colours).
class DesaturateOOFPostFilterFactory : public IPostFilterFactory {
 public:
  UberPostFilter* create() override;
};
class BlurOOFPostFilterFactory : public IPostFilterFactory {
 public:
  UberPostFilter* create() override;
};
class PopPostFilterFactory : public IPostFilterFactory {
 public:
  UberPostFilter* create() override;
};
class FilmNoirPostFilterFactory : public IPostFilterFactory {
 public:
  UberPostFilter* create() override;
};
class EightTrackPostFilterFactory : public IPostFilterFactory {
 public:
  UberPostFilter* create() override;
};

}  // namespace LFE
