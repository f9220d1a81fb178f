/*
 * Checks the separable image filter against a plain double-precision version of its rule, against
 * OpenCV and against results worked out by hand. Random images from fixed seeds, flattened to
 * packed doubles, go through a horizontal and then a vertical reference pass, and the filter's
 * output is compared channel by channel within a tolerance. The comparisons with the reference and
 * with OpenCV run twice, on the best and on the baseline row kernels; that switch is shared by the
 * whole foundation, so it is set back afterwards. Other tests pin down border pixels, in-place
 * use, one-tap kernels, polling, the Lab path, and that a refused call leaves the destination as
 * it was.
 */
#include "lfe/foundation/spatial_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// Channel c of pixel (x, y) as a float, for every pixel type filtered here.
template <class T>
float& Channel(Image<T>& image, int x, int y, int c) {
  // Treats the row as one flat run of floats, which holds only while a pixel type consists of
  // nothing but its float channels. For Color4, pixel 2 and channel 1 is float 2 * 4 + 1 = 9 of
  // the row.
  return reinterpret_cast<float*>(image.Row(y))[x * static_cast<int>(sizeof(T) / sizeof(float)) + c];
}
template <class T>
float Channel(const Image<T>& image, int x, int y, int c) {
  return reinterpret_cast<const float*>(image.Row(y))[x * static_cast<int>(sizeof(T) / sizeof(float)) + c];
}
// Derived from the size, so a 16-byte Color4 gives 4; a pixel type with padding or a member that
// is not a float would give a wrong count.
template <class T>
constexpr int kChannels = static_cast<int>(sizeof(T) / sizeof(float));

// A different value in every channel of every pixel, on rows with spare
// pixels so that the stride is honoured.
template <class T>
Image<T> RandomImage(int width, int height, unsigned seed, int spare = 3) {
  Image<T> image(width, height, width + spare);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 2.0f);
  for (int y = 0; y < height; ++y) {
    // Runs over the spare pixels too, so a filter that read past the width would mix in random
    // values and miss the reference.
    for (int x = 0; x < width + spare; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) Channel(image, x, y, c) = value(rng);
    }
  }
  return image;
}

// One pass of the filter written plainly in double over C-channel pixels:
// along rows, or along columns when `down`. It sums the taps whose neighbour
// lies inside and divides by exactly their weights.
std::vector<double> ReferencePass(const std::vector<double>& in, int w, int h, int C, const IFunction& kernel,
                                  bool down) {
  // The span is half open: End() is one past the last tap, as the loop below relies on.
  const SpanI taps = kernel.DomainI();
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double ws = 0;
      std::vector<double> acc(C, 0.0);
      for (int k = taps.Start(); k < taps.End(); ++k) {
        const int nx = down ? x : x + k;
        const int ny = down ? y + k : y;
        // A tap outside adds neither to the sum nor to the weight, which is the whole border rule.
        // Only nx can fail in a horizontal pass and only ny in a vertical one.
        if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
        const double wk = kernel(static_cast<float>(k));
        ws += wk;
        for (int c = 0; c < C; ++c) acc[c] += wk * in[(static_cast<size_t>(ny) * w + nx) * C + c];
      }
      // Nothing guards against a zero weight sum, so a kernel used here needs weights that do not
      // cancel out at any border position. With weights 0.5, 1, 3 at taps -1, 0, 1, the first
      // column divides by 4, the last by 1.5.
      for (int c = 0; c < C; ++c) out[(static_cast<size_t>(y) * w + x) * C + c] = acc[c] / ws;
    }
  }
  return out;
}

// Copies the visible pixels without the spare ones, because ReferencePass indexes by width and not
// by stride. The result of the first pass stays in double, so no float rounding enters between the
// passes.
template <class T>
std::vector<double> Reference(const Image<T>& src, const IFunction& hk, const IFunction& vk) {
  const int w = src.Width();
  const int h = src.Height();
  constexpr int C = kChannels<T>;
  std::vector<double> pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < C; ++c) pixels.push_back(Channel(src, x, y, c));
    }
  }
  return ReferencePass(ReferencePass(pixels, w, h, C, hk, false), w, h, C, vk, true);
}

template <class T>
void ExpectNearReference(const Image<T>& got, const std::vector<double>& want, double tolerance) {
  constexpr int C = kChannels<T>;
  int failures = 0;
  for (int y = 0; y < got.Height(); ++y) {
    for (int x = 0; x < got.Width(); ++x) {
      for (int c = 0; c < C; ++c) {
        const double w = want[(static_cast<size_t>(y) * got.Width() + x) * C + c];
        // The increment sits inside the condition so that each mismatch found is counted but only
        // the first five are printed; a large image that is wrong throughout would otherwise flood
        // the log.
        if (std::fabs(Channel(got, x, y, c) - w) > tolerance && ++failures <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << Channel(got, x, y, c)
                        << " instead of " << w;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Kernels of given weights at the integers from `first`.
RasterFunctionI Weights(std::vector<float> w, int first) {
  return RasterFunctionI(w.data(), static_cast<int>(w.size()), first);
}
// The same kernel on the heap, for the factories of KernelPair, which have to return an IFunction
// pointer.
std::unique_ptr<IFunction> WeightsPtr(std::vector<float> w, int first) {
  return std::make_unique<RasterFunctionI>(w.data(), static_cast<int>(w.size()), first);
}

// Factories rather than kernels, so that one table can hold different kernel classes and each use
// gets a fresh object that it owns.
struct KernelPair {
  const char* name;
  std::function<std::unique_ptr<IFunction>()> horizontal;
  std::function<std::unique_ptr<IFunction>()> vertical;
};

// The pairs differ between the axes where possible, so that swapped axes show, and the asymmetric
// ones would also reveal mirrored taps.
std::vector<KernelPair> KernelPairs() {
  return {
      {"gaussian 1.3 both", [] { return std::make_unique<GaussianFunction>(1.3f, 2.6f); },
       [] { return std::make_unique<GaussianFunction>(1.3f, 2.6f); }},
      {"asymmetric 3 and 5 taps",
       [] {
         return WeightsPtr({0.5f, 1, 3}, -1);
       },
       [] {
         // These weights sum to 3.6 and include a negative one, so neither normalised nor purely
         // positive weights can be taken for granted.
         return WeightsPtr({0.2f, 1, 2, -0.3f, 0.7f}, -2);
       }},
      {"box 9 across, one tap down", [] { return std::make_unique<BoxFunction>(9.0f); },
       [] { return WeightsPtr({2}, 0); }},
      {"wider than the image", [] { return std::make_unique<GaussianFunction>(9.0f, 3.0f); },
       [] { return std::make_unique<TentFunction>(3.0f); }},
  };
}

template <class T>
void CheckAgainstReference(int width, int height) {
  for (const KernelPair& k : KernelPairs()) {
    SCOPED_TRACE(testing::Message() << k.name << ", " << width << " x " << height << ", "
                                    << kChannels<T> << " channels");
    const auto hk = k.horizontal();
    const auto vk = k.vertical();
    const SpatiallyFilterImage filter(*hk, *vk);
    const Image<T> src = RandomImage<T>(width, height, 11);
    Image<T> dst(width, height);
    ThreadStatusBoolPtr never(nullptr);
    filter(src, dst, never);
    // The tolerance covers the filter's float arithmetic against the reference's double, for
    // source values between -1 and 2.
    ExpectNearReference(dst, Reference(src, *hk, *vk), 2e-5);
  }
}

// Runs a check on the row kernels of this processor and on the baseline
// ones, which only processors without AVX2 would otherwise run.
void OnEveryRowKernel(const std::function<void()>& check) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline row kernels" : "best row kernels");
    detail::UseBaselineRowKernels(baseline);
    check();
  }
  // The switch outlives this function, so without this line later tests would run on the baseline
  // kernels.
  detail::UseBaselineRowKernels(false);
}

// Each pixel type has its own overload and so is checked separately. In the 1 x 1 image only tap 0
// lands inside, so its weight cancels and the pixel must come through unchanged.
TEST(SpatiallyFilterImageTest, EveryPixelFollowsTheRenormalisationRule) {
  OnEveryRowKernel([] {
    // Widths that leave vector tails, and images narrower than the kernels.
    for (SizeI size : {SizeI(37, 29), SizeI(70, 5), SizeI(3, 4), SizeI(1, 1)}) {
      CheckAgainstReference<Color1<float>>(size.width, size.height);
      CheckAgainstReference<Color2<float>>(size.width, size.height);
      CheckAgainstReference<Color4<float>>(size.width, size.height);
    }
  });
}

// OpenCV's separable filter with the same normalised taps: every output
// whose taps all lie inside the image must agree.
template <class T>
void CheckInteriorAgainstOpenCv(int cvType) {
  const int width = 83;
  const int height = 61;
  const GaussianFunction hk(2.0f, 2.6f);  // taps -5 .. 5
  const RasterFunctionI vk = Weights({0.3f, 1, 2, 1.5f, 0.1f, 0.4f, 0.05f}, -3);
  const Image<T> src = RandomImage<T>(width, height, 5, 0);
  Image<T> dst(width, height);
  ThreadStatusBoolPtr never(nullptr);
  SpatiallyFilterImage(hk, vk)(src, dst, never);

  // OpenCV applies the taps as given, without dividing by their sum. Scaling them to sum to 1
  // matches what the filter does wherever no tap falls outside.
  auto normalised = [](const IFunction& f) {
    const SpanI d = f.DomainI();
    cv::Mat k(d.Width(), 1, CV_32F);
    double sum = 0;
    for (int i = 0; i < d.Width(); ++i) sum += f(static_cast<float>(d.Start() + i));
    for (int i = 0; i < d.Width(); ++i) k.at<float>(i) = static_cast<float>(f(static_cast<float>(d.Start() + i)) / sum);
    return k;
  };
  // Wraps the pixels of src without copying them, so src must outlive cvSrc. The const_cast is
  // needed because cv::Mat takes a mutable pointer; sepFilter2D only reads its source. The step is
  // in bytes, hence the sizeof.
  const cv::Mat cvSrc(height, width, cvType, const_cast<T*>(src.Row(0)), src.Stride() * sizeof(T));
  cv::Mat cvDst;
  // An anchor of -1 means the middle tap, which matches tap 0 only because both kernels are
  // centred: -5 to 5 across and -3 to 3 down. BORDER_CONSTANT counts pixels outside as zero, so
  // the borders differ from the filter's and are not compared.
  cv::sepFilter2D(cvSrc, cvDst, CV_32F, normalised(hk), normalised(vk), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  int compared = 0;
  // The margins are the kernels' reach: 3 rows for the vertical taps and 5 columns for the
  // horizontal ones. Changing a kernel above means changing these bounds and the count below.
  for (int y = 3; y < height - 3; ++y) {
    for (int x = 5; x < width - 5; ++x) {
      for (int c = 0; c < kChannels<T>; ++c) {
        const float want = cvDst.ptr<float>(y)[x * kChannels<T> + c];
        ASSERT_NEAR(Channel(dst, x, y, c), want, 1e-5) << "pixel (" << x << ", " << y << ") channel " << c;
        ++compared;
      }
    }
  }
  // Shows that the loops really covered the interior: 73 columns times 55 rows, or 4015 pixels,
  // times the channels.
  EXPECT_EQ(compared, (width - 10) * (height - 6) * kChannels<T>);
}

TEST(SpatiallyFilterImageTest, InteriorPixelsAgreeWithOpenCv) {
  // A process-wide OpenCV setting that is not put back, so it also holds for tests that run later.
  cv::setNumThreads(1);
  OnEveryRowKernel([] {
    CheckInteriorAgainstOpenCv<Color1<float>>(CV_32FC1);
    CheckInteriorAgainstOpenCv<Color2<float>>(CV_32FC2);
    CheckInteriorAgainstOpenCv<Color4<float>>(CV_32FC4);
  });
}

TEST(SpatiallyFilterImageTest, BorderPixelsUseOnlyTheTapsInside) {
  // Taps -2 .. 2; at the left edge only taps 0, 1 and 2 reach pixels.
  const RasterFunctionI k = Weights({1, 2, 4, 3, 5}, -2);
  const RasterFunctionI one = Weights({1}, 0);
  Image<Color1<float>> src(6, 1);
  const float s[] = {1, 7, 4, -2, 3, 8};
  for (int x = 0; x < 6; ++x) src(x, 0) = Color1<float>(s[x]);
  Image<Color1<float>> dst(6, 1);
  ThreadStatusBoolPtr never(nullptr);
  SpatiallyFilterImage(k, one)(src, dst, never);
  // (4 * 1 + 3 * 7 + 5 * 4) / 12 = 3.75. A mirrored kernel would use weights 4, 2, 1 here and give
  // 22 / 7, so this pixel also fixes the direction of the taps.
  EXPECT_FLOAT_EQ(dst(0, 0).v, (4 * s[0] + 3 * s[1] + 5 * s[2]) / 12.0f);
  EXPECT_FLOAT_EQ(dst(1, 0).v, (2 * s[0] + 4 * s[1] + 3 * s[2] + 5 * s[3]) / 14.0f);
  // At the right edge taps -2, -1 and 0 remain: (-2 + 6 + 32) / 7 = 36 / 7.
  EXPECT_FLOAT_EQ(dst(5, 0).v, (1 * s[3] + 2 * s[4] + 4 * s[5]) / 7.0f);

  // Weights 0, 1, 3: dst(x) = (src(x) + 3 src(x + 1)) / 4; the last column
  // keeps only tap 0.
  SpatiallyFilterImage(Weights({0, 1, 3}, -1), one)(src, dst, never);
  // The leading zero weight keeps the tap count odd; weights 1 and 3 alone would be two taps and
  // be refused. The first pixel is (1 + 3 * 7) / 4 = 5.5.
  for (int x = 0; x < 5; ++x) EXPECT_FLOAT_EQ(dst(x, 0).v, (s[x] + 3 * s[x + 1]) / 4) << x;
  EXPECT_FLOAT_EQ(dst(5, 0).v, s[5]);
}

TEST(SpatiallyFilterImageTest, ScaledKernelsAndConstantImages) {
  const Image<Color4<float>> src = RandomImage<Color4<float>>(19, 13, 3);
  Image<Color4<float>> a(19, 13);
  Image<Color4<float>> b(19, 13);
  ThreadStatusBoolPtr never(nullptr);
  SpatiallyFilterImage(Weights({1, 2, 1}, -1))(src, a, never);
  // Five times the weights above: the weight sum of each pass grows from 4 to 20 as well, so the
  // factor cancels up to rounding.
  SpatiallyFilterImage(Weights({5, 10, 5}, -1))(src, b, never);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 19; ++x) {
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(Channel(a, x, y, c), Channel(b, x, y, c), 1e-6);
    }
  }

  Image<Color1<float>> constant(23, 17);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) constant(x, y) = Color1<float>(0.7f);
  }
  Image<Color1<float>> out(23, 17);
  // A weighted average of equal values is that value, borders included. Dividing by the full
  // weight sum would show in the top row, where the tap of weight 0.1 falls outside: 0.7 * 6 / 6.1
  // is about 0.689.
  SpatiallyFilterImage(GaussianFunction(3.0f, 3.0f), Weights({0.1f, 5, 1}, -1))(constant, out, never);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) EXPECT_NEAR(out(x, y).v, 0.7f, 1e-6) << x << ", " << y;
  }
}

TEST(SpatiallyFilterImageTest, FilteringInPlaceEqualsFilteringIntoAFreshImage) {
  const GaussianFunction g(1.5f, 3.0f);
  const SpatiallyFilterImage filter(g, TentFunction(5.0f));
  ThreadStatusBoolPtr never(nullptr);
  Image<Color2<float>> image = RandomImage<Color2<float>>(41, 23, 9);
  // Cloned before the in-place call, which overwrites the only other copy of the source pixels.
  const std::unique_ptr<Image<Color2<float>>> original(image.Clone());
  Image<Color2<float>> fresh(41, 23);
  filter(*original, fresh, never);
  filter(image, image, never);
  for (int y = 0; y < 23; ++y) {
    // Exact equality, since both calls must do the same arithmetic; a pass that read pixels it had
    // already overwritten would differ.
    for (int x = 0; x < 41; ++x) EXPECT_EQ(image(x, y), fresh(x, y)) << x << ", " << y;
  }
}

TEST(SpatiallyFilterImageTest, OneTapKernelsCopy) {
  // The weight of 3 must drop out, since one tap divided by its own weight leaves the pixel as it
  // is.
  const RasterFunctionI one = Weights({3}, 0);
  const SpatiallyFilterImage filter(one, BoxFunction(0.5f));  // both of one tap
  ThreadStatusBoolPtr never(nullptr);
  Image<Color1<float>> image = RandomImage<Color1<float>>(9, 7, 1);
  Image<Color1<float>> dst(9, 7);
  filter(image, dst, never);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(dst(x, y).v, image(x, y).v);
  }
  const std::unique_ptr<Image<Color1<float>>> before(image.Clone());
  filter(image, image, never);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(image(x, y).v, (*before)(x, y).v);
  }
}

template <class T>
void ExpectRefused(const SpatiallyFilterImage& filter, const char* text, SizeI dstSize = SizeI(8, 8)) {
  const Image<T> src = RandomImage<T>(8, 8, 2);
  // Filled from another seed than the source, so that both a filtered and a merely copied pixel
  // would show up as a change after the refusal.
  Image<T> dst = RandomImage<T>(dstSize.width, dstSize.height, 4);
  const std::unique_ptr<Image<T>> before(dst.Clone());
  ThreadStatusBoolPtr never(nullptr);
  ExpectEngineError([&] { filter(src, dst, never); }, text);
  for (int y = 0; y < dst.Height(); ++y) {
    for (int x = 0; x < dst.Width(); ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
  }
}

TEST(SpatiallyFilterImageTest, RefusesEvenKernelsAndSmallDestinations) {
  SparseFunction even;  // domain -1 .. 0.5: taps -1 and 0
  even.Add(-1, 1);
  even.Add(0.5f, 1);
  // Only one axis is even in each of the two filters, so a check that looked at a single kernel
  // would let one of them through.
  const SpatiallyFilterImage evenAcross(even, TentFunction(3.0f));
  const SpatiallyFilterImage evenDown(TentFunction(3.0f), Weights({1, 1, 1, 1}, -2));
  for (const SpatiallyFilterImage* f : {&evenAcross, &evenDown}) {
    ExpectRefused<Color1<float>>(*f, "Invalid filter setting (0097)");
    ExpectRefused<Color2<float>>(*f, "Invalid filter setting (0097)");
    ExpectRefused<Color4<float>>(*f, "Invalid filter setting (0096)");
  }
  // A domain from -1.5 to 1.5 has the three taps -1, 0, 1.
  EXPECT_EQ(SpatiallyFilterImage(TentFunction(3.0f)).SupportWidth(), 3);
  // The Gaussian reaches 2.6 to each side and so has the five taps -2 to 2, more than the tent's
  // three.
  EXPECT_EQ(SpatiallyFilterImage(TentFunction(3.0f), GaussianFunction(1.0f, 2.6f)).SupportWidth(), 5);

  const SpatiallyFilterImage fine(TentFunction(3.0f));
  // One case is too narrow and the next too short, so each dimension has to be checked on its own.
  ExpectRefused<Color1<float>>(fine, "Buffer size mismatch (0010)", SizeI(7, 8));
  ExpectRefused<Color4<float>>(fine, "Buffer size mismatch (0010)", SizeI(8, 3));
}

// Cancels at the n-th poll.
class CancelAt : public IThreadStatus {
 public:
  explicit CancelAt(int n) : n(n) {}
  void CheckCanceled() const override {
    // Counts before comparing, so polls includes the call that throws, and any poll after the n-th
    // throws again.
    if (++polls >= n) throw CancelException();
  }
  // Mutable because CheckCanceled is const in the interface, yet has to count.
  mutable int polls = 0;
  int n;
};

TEST(SpatiallyFilterImageTest, PollsOncePerRowOfEachPass) {
  const SpatiallyFilterImage filter(GaussianFunction(1.0f, 2.6f));
  const Image<Color4<float>> src = RandomImage<Color4<float>>(10, 6, 8);
  Image<Color4<float>> dst(10, 6);
  CancelAt counting(1000);
  filter(src, dst, counting);
  // Six rows times two passes; the width of 10 plays no part.
  EXPECT_EQ(counting.polls, 12);
  // The ninth poll falls in the third row of the second pass. The count staying at 9 shows that
  // the exception ends the call without further polls.
  CancelAt cancel(9);
  EXPECT_THROW(filter(src, dst, cancel), CancelException);
  EXPECT_EQ(cancel.polls, 9);
}

// A Lab image: L from 0 to 100, a and b and the fourth channel arbitrary.
LabImage RandomLab(int width, int height, unsigned seed) {
  Image<Color4<float>> image(width, height, width + 2);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> l(0.0f, 100.0f);
  std::uniform_real_distribution<float> ab(-80.0f, 80.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width + 2; ++x) image(x, y) = Color4<float>(l(rng), ab(rng), ab(rng), ab(rng));
  }
  return LabImage(image);
}

TEST(SpatiallyFilterImageTest, LabImagesFilterLightnessThroughLinearLuminance) {
  const TransformImageColorspace lab(TransformImageColorspace::RgbToRgb);
  const GaussianFunction g(1.2f, 2.6f);
  const SpatiallyFilterImage filter(g, TentFunction(5.0f));
  ThreadStatusBoolPtr never(nullptr);
  const LabImage src = RandomLab(23, 17, 4);
  LabImage dst(Image<Color4<float>>(23, 17));
  filter(src, dst, never);

  // The reference: luminance filtered in double, back to L through the
  // table-driven nonLinearL.
  Image<Color1<float>> luminance(23, 17);
  // Repeats the filter's own steps outside it: L* to linear luminance here, the reference passes
  // next, and nonLinearL on the result below.
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) luminance(x, y) = Color1<float>(lab.linearL(src(x, y)[0]));
  }
  const std::vector<double> want = Reference(luminance, g, TentFunction(5.0f));
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const float Y = static_cast<float>(want[static_cast<size_t>(y) * 23 + x]);
      EXPECT_NEAR(dst(x, y)[0], lab.nonLinearL(Y), 0.05f);
      // Compared exactly, as these channels are carried over and never filtered.
      for (int c = 1; c < 4; ++c) EXPECT_EQ(dst(x, y)[c], src(x, y)[c]);
    }
  }

  // In place gives the same; a constant white stays at nonLinearL(1).
  LabImage inPlace(*std::unique_ptr<Image<Color4<float>>>(src.Clone()));
  filter(inPlace, inPlace, never);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) EXPECT_EQ(inPlace(x, y), dst(x, y)) << x << ", " << y;
  }
  LabImage white(Image<Color4<float>>(9, 6));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 9; ++x) white(x, y) = Color4<float>(100, 3, -4, 0.5f);
  }
  filter(white, white, never);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Averaging keeps the constant, but the way back to L* gives 99.9988 rather than 100. The
      // tolerance is tight enough that an untouched 100 would fail.
      EXPECT_NEAR(white(x, y)[0], 99.9988f, 2e-4f);
      EXPECT_EQ(white(x, y)[1], 3.0f);
    }
  }
}

TEST(SpatiallyFilterImageTest, LabImagesAreCheckedBeforeAnythingIsWritten) {
  ThreadStatusBoolPtr never(nullptr);
  const LabImage src = RandomLab(8, 8, 1);
  // The filter cannot be copied or moved, so each Case has to be built in place from a temporary,
  // and the loop below must take the cases by reference.
  struct Case {
    const char* name;
    SpatiallyFilterImage filter;
    SizeI dstSize;
    const char* text;
  };
  const RasterFunctionI even = Weights({1, 1}, -1);
  const Case cases[] = {
      {"even kernel", SpatiallyFilterImage(even, TentFunction(3.0f)), SizeI(8, 8), "Invalid filter setting (0097)"},
      {"narrow destination", SpatiallyFilterImage(TentFunction(3.0f)), SizeI(7, 8), "Buffer size mismatch (0010)"},
      {"short destination", SpatiallyFilterImage(TentFunction(3.0f)), SizeI(8, 7), "Buffer size mismatch (0010)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another seed than the source's, so that copying channels 1 to 3 before the checks would be
    // noticed as well as a changed lightness.
    LabImage dst = RandomLab(c.dstSize.width, c.dstSize.height, 2);
    const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
    ExpectEngineError([&] { c.filter(src, dst, never); }, c.text);
    for (int y = 0; y < dst.Height(); ++y) {
      for (int x = 0; x < dst.Width(); ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
    }
  }
}

}  // namespace
}  // namespace LFE
