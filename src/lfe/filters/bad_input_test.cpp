// Every filter on tiny images and on pictures full of NaN and infinities:
// results may be NaN, but nothing may read or write outside an image or
// turn an out-of-range float into an index (the sanitizer build checks),
// no input changes and no output changes its size. From finite pictures and
// finite settings every output stays finite.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "lfe/filters/advanced_noise_filter.h"
#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/depth_aware_filter.h"
#include "lfe/filters/first_order_iir_filter.h"
#include "lfe/filters/gaussian_filter.h"
#include "lfe/filters/image_adjustments.h"
#include "lfe/filters/normalize_image.h"
#include "lfe/filters/normalize_image_grain.h"
#include "lfe/filters/pull_push_interpolate_image.h"
#include "lfe/filters/scale_image.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/filters/spatial_filter_2d.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/filters/test_images.h"
#include "lfe/filters/unsharp_mask.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
using test::kInf;

// The values a picture file may put in a map or image, cycled through the
// pixels and channels.
std::vector<float> Fill(const std::string& name) {
  // The finite set also goes above 1, since float pictures are not bound to the range 0 to 1.
  if (name == "finite") return {0.5f, 0.25f, 1.0f, 0.75f, 3.0f};
  if (name == "NaN") return {kNan};
  if (name == "+inf") return {kInf};
  if (name == "-inf") return {-kInf};
  // Any other name, such as "mixed", ends here. In a four-channel image the eight values make the
  // pixels alternate: one holds 0.5, NaN and both infinities, the next holds 1e30, -1e30, 0 and 3.
  return {0.5f, kNan, kInf, -kInf, 1e30f, -1e30f, 0.0f, 3.0f};
}

// The list must not be empty, because its size is the divisor of the remainder below. The counter
// runs on across channels, pixels and rows, so a list of five values shifts by one channel from
// each four-channel pixel to the next.
template <class T>
Image<T> Filled(SizeI size, const std::vector<float>& values) {
  Image<T> image(size.width, size.height);
  size_t k = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < test::kChannels<T>; ++c) test::Channel(image, x, y, c) = values[k++ % values.size()];
    }
  }
  return image;
}

// Cycles 0 ... entries - 1 through the pixels.
Image<Color1<unsigned short>> Cycled(SizeI size, unsigned entries) {
  // The remainder keeps every index below the number of entries, which must not be 0. Callers pass
  // the length of the kernel or mask list they hand over with it.
  Image<Color1<unsigned short>> index(size.width, size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) index(x, y).v = static_cast<unsigned short>((x + 3 * y) % entries);
  }
  return index;
}

// A kernel family over parameters 0.5 to 3 and offsets -3 to 3.
class Family : public IFunction2D {
 public:
  // A Gaussian in d whose width is p; at p = 0.5 and d = 1 it gives exp(-2), about 0.135. The
  // domain starts at p = 0.5, which keeps the divisor away from 0.
  float operator()(float p, float d) const override { return std::exp(-d * d / (2 * p * p)); }
  // The rectangle is given as origin and extent: 0.5 + 2.5 = 3 for the parameter and -3 + 6 = 3
  // for the offset.
  RectangleF DomainF() const override { return RectangleF(0.5f, -3, 2.5f, 6); }
  Family* Clone() const override { return new Family(*this); }
};

class Kernel2D : public IFunction2D {
 public:
  // Over the domain, x from -2 to 2 and y from -1 to 1, the value stays between 0.75 and 1.25. The
  // weights therefore cannot cancel to a zero sum that would spoil a finite picture.
  float operator()(float x, float y) const override { return 1.0f + 0.1f * x - 0.05f * y; }
  RectangleF DomainF() const override { return RectangleF(-2, -1, 4, 2); }
  Kernel2D* Clone() const override { return new Kernel2D(*this); }
};

using NoProfiles = NoNoiseProfiles;

// Compares bytes, not floats: NaN is unequal to itself, so a float comparison would report a
// change in every picture that holds one. The sizes are compared first because the row comparison
// uses the width of the first image for both.
template <class T>
bool SameBits(const Image<T>& a, const Image<T>& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

template <class T>
bool AllFinite(const Image<T>& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      for (int c = 0; c < test::kChannels<T>; ++c) {
        if (!std::isfinite(test::Channel(image, x, y, c))) return false;
      }
    }
  }
  return true;
}

// Gives every case a finite start, so that an output the case does not write passes the finiteness
// check and nothing is left over from the case before.
template <class T>
void Zero(Image<T>& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      for (int c = 0; c < test::kChannels<T>; ++c) test::Channel(image, x, y, c) = 0.0f;
    }
  }
}

// Runs one operation and accepts a numbered engine error as an answer; any
// other outcome than returning or such an error fails.
void Survives(const std::function<void()>& f) {
  try {
    // An exception of another type passes through and ends the whole test as a failure, so the
    // cases after it do not run.
    f();
  } catch (const LightfieldException&) {
  }
}

// Runs every case on each pairing of five sizes with five fills, 25 pictures in all. Most cases
// have no expected values: what counts is that they return, leave the inputs alone and, for finite
// pictures and settings, give finite results.
TEST(BadInputTest, EveryFilterSurvivesTinyImagesNanAndInfinities) {
  // The sizes include a single pixel, a single column and a single row, where a kernel reaches
  // past the border on both sides at once.
  const std::vector<SizeI> sizes = {SizeI(1, 1), SizeI(1, 7), SizeI(7, 1), SizeI(2, 2), SizeI(9, 5)};
  // One ordinary rectangle, then NaN, infinite, huge, empty and negative ones. Converting a NaN or
  // out-of-range float to an integer is undefined in C++, so such a region has to be limited
  // before it becomes pixel indices.
  const std::vector<RectangleF> rectangles = {RectangleF(0, 0, 1, 1),
                                              RectangleF(kNan, 0, 2, 2),
                                              RectangleF(0, 0, kInf, kInf),
                                              RectangleF(-kInf, 0, kInf, 1),
                                              RectangleF(-1e30f, 1e30f, 1e30f, 1e30f),
                                              RectangleF(0, 0, 0, 0),
                                              RectangleF(0, 0, -5, -3),
                                              RectangleF(0.5f, 0.5f, kNan, kNan)};
  const GaussianFunction gauss(1.0f, 2.6f);
  const Kernel2D kernel2d;
  ThreadStatusBoolPtr never(nullptr);

  for (const SizeI size : sizes) {
    for (const std::string fill : {"finite", "NaN", "+inf", "-inf", "mixed"}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", " << fill);
      // Kept beyond the three pictures, because some cases below also use these values as a
      // parameter map or as grain statistics.
      const std::vector<float> values = Fill(fill);
      const Image<Color4<float>> colour = Filled<Color4<float>>(size, values);
      const Image<Color2<float>> pair = Filled<Color2<float>>(size, values);
      const Image<Color1<float>> grey = Filled<Color1<float>>(size, values);
      // The outputs are made once per picture and shared by all its cases, which is why they are
      // zeroed before each case.
      Image<Color4<float>> colourOut(size.width, size.height);
      Image<Color2<float>> pairOut(size.width, size.height);
      Image<Color1<float>> greyOut(size.width, size.height);

      // Taken before any case runs; every case is compared with these copies afterwards.
      const Image<Color4<float>> colourBefore = test::Copy(colour);
      const Image<Color2<float>> pairBefore = test::Copy(pair);
      const Image<Color1<float>> greyBefore = test::Copy(grey);

      struct Case {
        const char* name;
        // The functions capture the pictures and outputs by reference, so they may only run inside
        // this iteration of the loops.
        std::function<void()> run;
      };
      // The cases whose own settings are NaN, infinite or huge: from them a
      // finite picture may well give NaN.
      const std::set<std::string> badSettings = {"depth-aware filter", "Gaussian filter",
                                                 "first-order filter", "image scaling",
                                                 "signal scaling",     "settings computed from bad values",
                                                 "adjustments",        "noise reduction, both modes"};
      // The names are more than labels: those listed in badSettings must match exactly, or the
      // case is held to the finiteness check.
      const Case cases[] = {
          {"colour transform, every mode",
           [&] {
             for (auto mode : {TransformImageColorspace::RgbToRgb, TransformImageColorspace::RgbToLab,
                               TransformImageColorspace::LabToRgb}) {
               const TransformImageColorspace t(mode);
               // All three calls write the same output, so the check after the case sees the
               // result of the last call of the last mode.
               t(colour, colourOut, never);
               t.labToNormalizedLab(colour, colourOut, never);
               t.normalizedLabToLab(colour, colourOut, never);
             }
           }},
          {"separable filter on Lab",
           [&] {
             LabImage out(colourOut);
             SpatiallyFilterImage{gauss}(LabImage(colour), out, never);
           }},
          {"direct two-dimensional filter",
           [&] {
             const SpatiallyFilterImage2D f(kernel2d);
             f(grey, greyOut, never);
             f(pair, pairOut, never);
             f(colour, colourOut, never);
             LabImage out(colourOut);
             f(LabImage(colour), out, never);
           }},
          {"raster two-dimensional filter", [&] { SpatiallyFilterImage2DSSE{kernel2d}(colour, colourOut, never); }},
          {"depth-aware filter",
           [&] {
             for (float lambda : {kNan, kInf, -kInf, 0.5f}) {
               // The one-channel picture serves as both one-channel inputs, so its bad values
               // arrive there as well as in the colours.
               DepthAwareSpatiallyFilterImage{gauss}(colour, colourOut, grey, grey, lambda, never);
             }
           }},
          {"Gaussian filter",
           [&] {
             // Covers the values no real blur has, NaN, infinite, negative and zero, then a huge
             // one and an ordinary one.
             for (float sigma : {kNan, kInf, -3.0f, 0.0f, 1e30f, 2.0f}) {
               const GaussianFilterImage g(sigma);
               // The result is dropped; the call itself has to cope with a sigma that gives no
               // usable width.
               g.SupportWidth();
               g(grey, greyOut, never);
               g(colour, colourOut, never);
             }
           }},
          {"first-order filter",
           [&] {
             for (float a : {kNan, kInf, 0.5f}) {
               const FirstOrderIirFilterImage f(a, 2);
               f(grey, greyOut, never);
               f(pair, pairOut, never);
               f(colour, colourOut, never);
               // This form reads four channels and writes one.
               f(colour, greyOut, never);
             }
           }},
          {"image scaling",
           [&] {
             for (bool catmullRom : {true, false}) {
               const ScaleImage scale(catmullRom);
               for (const RectangleF& from : rectangles) {
                 // These sizes are independent of the picture's, so one call can shrink one axis
                 // and enlarge the other: from 9 x 5 to 3 x 11, for example.
                 for (const SizeI out : {SizeI(1, 1), SizeI(3, 11)}) {
                   // Local outputs, which the checks after the case do not see; these calls only
                   // have to survive.
                   Image<Color1<float>> g(out.width, out.height);
                   Image<Color2<float>> p(out.width, out.height);
                   Image<Color4<float>> c(out.width, out.height);
                   scale(grey, from, g, never);
                   scale(pair, from, p, never);
                   scale(colour, from, c, never);
                 }
               }
               // The form without a region writes the shared output, which keeps the picture's
               // size.
               scale(colour, colourOut, never);
             }
           }},
          {"signal scaling",
           [&] {
             for (bool smooth : {true, false}) {
               for (const RectangleF& region : rectangles) {
                 for (const SizeI out : {SizeI(1, 1), SizeI(25, 3)}) {
                   Image<Color1<float>> g(out.width, out.height);
                   ScaleSignal{smooth}(grey, region, g, never);
                 }
               }
             }
           }},
          {"separable bilateral",
           [&] {
             // Zero iterations is included because the filter then has no pass to run.
             for (int iterations : {0, 1, 2}) {
               const BilateralFilter f(gauss, GaussianFunction(0.2f, 2.6f), GaussianFunction(2.0f, 2.6f),
                                       GaussianFunction(0.1f, 2.6f), iterations);
               BilaterallyFilterImage{f}(colour, colourOut, never);
             }
           }},
          {"bilateral grid, every form",
           [&] {
             const BilateralFilter f(GaussianFunction(1.5f, 2.6f), GaussianFunction(0.1f, 2.6f), gauss, gauss, 1);
             // The range starts at 0, so a top of -1 turns it upside down.
             for (float top : {1.0f, 1.2f, -1.0f}) {
               const BilaterallyFilterImageLargeKernel grid(f, 0.0f, top);
               grid(colour, colourOut, never);
               grid(grey, greyOut, never);
               // The form with two inputs gets the same picture for both.
               grid(grey, grey, greyOut, never);
             }
           }},
          {"index table",
           [&] {
             const SpatiallyVaryingFilterImageIndexTable::KernelList kernels = {
                 std::make_shared<GaussianFunction>(gauss), std::make_shared<BoxFunction>(2.0f)};
             // The index image holds only 0 and 1, matching the two kernels above; a change to the
             // list has to change this 2 with it.
             const SpatiallyVaryingFilterImageIndexTable f(kernels, Cycled(size, 2), never);
             f(colour, colourOut, never);
             f(grey, greyOut, never);
           }},
          {"mult table",
           [&] {
             // The scale image holds the bad values too.
             const SpatiallyVaryingFilterImageMultTable f(TentFunction(4.0f), grey, never);
             f(colour, colourOut, never);
           }},
          {"dual function",
           [&] {
             // The map's size differs from most of the pictures, since it is addressed through a
             // normalised rectangle and not pixel by pixel.
             for (const SizeI mapSize : {SizeI(2, 2), SizeI(5, 3)}) {
               // Even the finite fill leaves the kernel family's domain: 0.25 lies below its
               // smallest parameter of 0.5. The other fills add NaN and infinities as parameters.
               const ImageFunction map(Filled<Color1<float>>(mapSize, values), RectangleF::FullNormalizedRectangle());
               SpatiallyVaryingFilterImageDualFn(map, Family())(colour, colourOut, never);
             }
           }},
          {"settings computed from bad values",
           [&] {
             // The last two values are finite, but their squares are not usable floats: 1e30
             // squared overflows to infinity and 1e-30 squared underflows to 0, which would then
             // be a divisor in a Gaussian.
             for (float v : {kNan, kInf, -kInf, -1.0f, 0.0f, 1e30f, 1e-30f}) {
               const UnsharpMaskImage u(UnsharpMask(v, 1.0f, v), false);
               u.SupportWidth();
               // Caught here and not in Survives, so that a refused blur does not keep the
               // bilateral filter below from being tried with the same value.
               try {
                 u(colour, colourOut, never);
               } catch (const std::bad_alloc&) {
                 // A blur of 2^31 taps and more is refused, not tabulated.
               }
               // The same function fills all four places, so each of the filter's kernels gets the
               // bad value at once.
               const GaussianFunction g(v, 2.6f);
               const BilaterallyFilterImage b(BilateralFilter(g, g, g, g, 2));
               b.SupportWidth();
               b(colour, colourOut, never);
             }
           }},
          {"unsharp masks",
           [&] {
             for (bool edgePreserving : {false, true}) {
               const UnsharpMaskImage u(UnsharpMask(1.0f, 1.5f, 0.01f), edgePreserving);
               u(colour, colourOut, never);
               LabImage out(colourOut);
               u(LabImage(colour), out, never);
             }
             // Two masks, so the index image is again made with 2 entries.
             const SpatiallyVaryingUnsharpMaskImage v(
                 {std::make_shared<UnsharpMask>(1.0f, 1.5f, 0.01f), std::make_shared<UnsharpMask>(2.0f, 0.5f, 0.0f)},
                 Cycled(size, 2), never);
             v(colour, colourOut, never);
             LabImage out(colourOut);
             v(LabImage(colour), out, never);
           }},
          {"adjustments",
           [&] {
             BlendImage()(grey, colour, colour, colourOut, never);
             for (const RectangleF& region : rectangles) BlendImage()(grey, region, colour, colour, colourOut, never);
             ApplyFunctionToImage{gauss}(colour, colourOut, never);
             ApplyFunctionToImage{gauss}(grey, greyOut, never);
             LabImage out(colourOut);
             ApplyFunctionToImage(gauss, gauss, gauss)(LabImage(colour), out, never);
             // The ordinary numbers matter too: 0 and negative amounts are valid floats outside
             // the usual use of these adjustments.
             for (float v : {kNan, kInf, -kInf, 0.0f, 2.0f, -2.0f}) {
               SaturateImage(v, v)(colour, colourOut, never);
               SaturateImage(v, 0.5f)(LabImage(colour), out, never);
               BrightnessContrastImage(v, v)(colour, colourOut, never);
               BrightnessContrastImage(0.1f, v)(LabImage(colour), out, never);
               // At v = 2 the first colour lies above the 1 of the second, and at NaN the two have
               // no order at all.
               ClampImage(Color4<float>(v), Color4<float>(1, 1))(colour, colourOut, never);
             }
           }},
          {"normalisation, pull-push and grain",
           [&] {
             NormalizeImage()(colour, colourOut, never);
             PullPushInterpolateImage(4, 1.0f)(colour, colourOut, never);
             LabImage out(colourOut);
             for (bool linear : {false, true}) {
               const NormalizeImageGrain grain(1.0f, linear);
               // The first fill value goes in as a statistic, 0.5 for the finite and mixed fills
               // and NaN or an infinity for the others. The next call repeats the work with
               // ordinary statistics, so that only the picture is bad.
               grain(ImageGrainStatistics(0, 200, values[0], 0, values[0], 0), LabImage(colour), out, never);
               grain(ImageGrainStatistics(0, 200, 0.01f, 0, 0.01f, 0), LabImage(colour), out, never);
               // The statistics returned here and by the next call are dropped; only getting
               // through the calculation counts.
               grain.CalculateGrainStatistics(LabImage(colour), 200, 0, never);
               grain.CreateUpdatedGrainStatistics(ImageGrainStatistics(0, values[0], 1, 1, 1, 1), 200);
             }
           }},
          {"noise reduction, both modes",
           [&] {
             const ConfigurationParameters parameters;
             for (bool profileMode : {false, true}) {
               // The value goes into settings 1 and 7, which set the strength in profile and plain
               // mode, and into both keys. In plain mode a NaN gain gives strength 0, but 0 x NaN
               // is still NaN, so the library does receive it. At 30 the strength is 1 and setting
               // 7 stays 30.
               for (float v : {kNan, kInf, 30.0f}) {
                 AdvancedNoiseFilter(v, 10, 6, 10, 10, 10, v, 1.2f, false, false, profileMode)(
                     colour, colourOut, parameters, v, v, NoProfiles(), never);
               }
             }
             unsigned char* profile = nullptr;
             int bytes = 0;
             // A non-zero result is accepted, since such a picture may not yield a profile. Only a
             // successful call leaves a block to release.
             if (AdvancedNoiseFilter::CreateNoiseProfile(colour, &profile, bytes, never) == 0) std::free(profile);
           }},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zero(colourOut);
        Zero(pairOut);
        Zero(greyOut);
        // An engine error ends this case only. The checks below still run, on whatever the case
        // had written by then.
        Survives(c.run);
        EXPECT_TRUE(SameBits(colour, colourBefore) && SameBits(pair, pairBefore) && SameBits(grey, greyBefore))
            << "an input changed";
        // A filter must fill the image it was given and not replace it by one of another size.
        EXPECT_EQ(colourOut.Size(), size);
        EXPECT_EQ(pairOut.Size(), size);
        EXPECT_EQ(greyOut.Size(), size);
        // Needs both a finite picture and ordinary settings. Outputs the case never touched are
        // still zero and pass.
        if (fill == "finite" && badSettings.count(c.name) == 0) {
          EXPECT_TRUE(AllFinite(colourOut) && AllFinite(pairOut) && AllFinite(greyOut)) << "an output is not finite";
        }
      }
    }
  }
}

}  // namespace
}  // namespace LFE
