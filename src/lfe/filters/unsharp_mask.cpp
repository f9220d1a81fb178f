/*
 * Sharpens images by blurring them and adding back the difference between source and blur, scaled
 * by an amount. One class uses a single mask everywhere, with a Gaussian or an edge-preserving
 * blur; the other picks blur, amount and threshold per pixel through an index image. Each has two
 * forms. The RGBA form treats the four channels alike and uses the amount alone; the Lab form
 * changes the lightness alone and also applies the threshold. In both the blur must be complete
 * before the detail is added.
 */
#include "lfe/filters/unsharp_mask.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/filter_support.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// The extent of every blur kernel, in standard deviations.
constexpr float kExtent = 2.6f;

// A difference within the threshold counts as none; a larger one loses the
// threshold, so the result is continuous at it.
inline float SoftThreshold(float d, float threshold) {
  // With threshold 2 a difference of 1.5 gives 0, 5 gives 3 and -5 gives -3. A difference equal to
  // the threshold gives 0 by the next line.
  if (std::fabs(d) < threshold) return 0.0f;
  return d > 0.0f ? d - threshold : d + threshold;
}

// dst = src + (src - blur) x amount(x, y), the four channels of a pixel as
// one vector.
template <class Amount>
void AddDetail(const Image<Color4<float>>& src, const Image<Color4<float>>& blur, Image<Color4<float>>& dst,
               Amount amount, IThreadStatus& status) {
  for (int y = 0; y < src.Height(); ++y) {
    // Polled once per row, so a cancelled run can leave dst partly written.
    status.CheckCanceled();
    const float* in = &src.Row(y)->c[0];
    const float* b = &blur.Row(y)->c[0];
    float* out = &dst.Row(y)->c[0];
    for (int x = 0; x < src.Width(); ++x) {
      // Source and blur are both loaded before the store below, so dst may be the same image as
      // either of them.
      const __m128 s = _mm_loadu_ps(in + 4 * x);
      const __m128 detail = _mm_sub_ps(s, _mm_loadu_ps(b + 4 * x));
      // With source 0.6, blur 0.5 and amount 1.5 the result is 0.6 + 0.1 x 1.5 = 0.75. Nothing
      // limits it to 0 .. 1, and alpha is treated like the colours.
      _mm_storeu_ps(out + 4 * x, _mm_add_ps(s, _mm_mul_ps(detail, _mm_set1_ps(amount(x, y)))));
    }
  }
}

// Y' = Y + amount x soft(Y - blur) in place, with the pixel's amount and
// threshold.
template <class Mask>
void SharpenLuminance(Image<Color1<float>>& luminance, const Image<Color1<float>>& blurred, Mask mask) {
  for (int y = 0; y < luminance.Height(); ++y) {
    Color1<float>* l = luminance.Row(y);
    const Color1<float>* b = blurred.Row(y);
    for (int x = 0; x < luminance.Width(); ++x) {
      const UnsharpMask& m = mask(x, y);
      l[x].v = l[x].v + m.Amount() * SoftThreshold(l[x].v - b[x].v, m.Threshold());
    }
  }
}

// SharpenLuminance with one amount and threshold everywhere, four pixels at
// a time with the same operations: the soft threshold of both signs
// computed and the one of the difference's sign kept.
void SharpenLuminanceUniform(Image<Color1<float>>& luminance, const Image<Color1<float>>& blurred,
                             const UnsharpMask& mask) {
  const __m128 amount = _mm_set1_ps(mask.Amount());
  const __m128 threshold = _mm_set1_ps(mask.Threshold());
  // All bits but the sign: the AND with it below gives the absolute difference.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const int width = luminance.Width();
  for (int y = 0; y < luminance.Height(); ++y) {
    float* l = &luminance.Row(y)->v;
    const float* b = &blurred.Row(y)->v;
    int x = 0;
    // Stops while four whole pixels remain, so neither load nor store runs past the row. At width
    // 10 this covers 8 pixels and the loop after it the last 2.
    for (; x + 4 <= width; x += 4) {
      const __m128 v = _mm_loadu_ps(l + x);
      const __m128 d = _mm_sub_ps(v, _mm_loadu_ps(b + x));
      const __m128 within = _mm_cmplt_ps(_mm_and_ps(d, magnitude), threshold);
      const __m128 positive = _mm_cmpgt_ps(d, _mm_setzero_ps());
      // A difference of 0 takes the negative branch, as it does in SoftThreshold.
      const __m128 soft = _mm_or_ps(_mm_and_ps(positive, _mm_sub_ps(d, threshold)),
                                    _mm_andnot_ps(positive, _mm_add_ps(d, threshold)));
      // The andnot turns lanes within the threshold into 0, which leaves their lightness as it
      // was.
      _mm_storeu_ps(l + x, _mm_add_ps(v, _mm_mul_ps(amount, _mm_andnot_ps(within, soft))));
    }
    for (; x < width; ++x) l[x] = l[x] + mask.Amount() * SoftThreshold(l[x] - b[x], mask.Threshold());
  }
}

// Where the blur goes: into dst itself when dst does not overlap src (the
// detail is then added back in place, each pixel read before it is written),
// else into a temporary image of the source's size.
Image<Color4<float>> BlurTarget(const Image<Color4<float>>& src, Image<Color4<float>>& dst) {
  // The addresses are compared as integers because ordering pointers into unrelated buffers with <
  // is unspecified.
  const auto begin = [](const Image<Color4<float>>& i) { return reinterpret_cast<std::uintptr_t>(i.Row(0)); };
  const auto end = [](const Image<Color4<float>>& i) {
    return reinterpret_cast<std::uintptr_t>(i.Row(i.Height() - 1) + i.Width());
  };
  // An empty image has no last row for `end` to point at, so it is settled first.
  const bool empty = src.Width() <= 0 || src.Height() <= 0;
  // The ranges are half open, so buffers that merely touch do not overlap. Two views side by side
  // in one buffer count as overlapping, which costs a temporary image but gives the same result.
  // The returned handle shares dst's pixels.
  if (empty || end(src) <= begin(dst) || end(dst) <= begin(src)) return dst;
  return Image<Color4<float>>(src.Width(), src.Height());
}

using detail::CheckCovers;

}  // namespace

// Both kernels are built even without edge preservation, so that a null kernel can serve as the
// mark of a filter that was moved from.
UnsharpMaskImage::UnsharpMaskImage(const UnsharpMask& mask, bool edgePreserving)
    : mask(mask),
      blurStd(mask.Radius()),
      rangeStd(kRangeStd),
      edgePreserving(edgePreserving),
      blurKernel(std::make_unique<GaussianFunction>(mask.Radius(), kExtent)),
      rangeKernel(std::make_unique<GaussianFunction>(kRangeStd, kExtent)) {}

// The settings are copied and the kernels handed over. The source can still report its support
// width, but filtering with it throws.
UnsharpMaskImage::UnsharpMaskImage(UnsharpMaskImage&& other) noexcept
    : ISpatialSupport(other),
      mask(other.mask),
      blurStd(other.blurStd),
      rangeStd(other.rangeStd),
      edgePreserving(other.edgePreserving),
      blurKernel(std::move(other.blurKernel)),
      rangeKernel(std::move(other.rangeKernel)) {}

UnsharpMaskImage& UnsharpMaskImage::operator=(UnsharpMaskImage&& other) noexcept {
  if (this != &other) {
    mask = other.mask;
    blurStd = other.blurStd;
    rangeStd = other.rangeStd;
    edgePreserving = other.edgePreserving;
    blurKernel = std::move(other.blurKernel);
    rangeKernel = std::move(other.rangeKernel);
  }
  return *this;
}

UnsharpMaskImage::~UnsharpMaskImage() = default;

int UnsharpMaskImage::SupportWidth() const {
  // From the settings, which a filter moved from keeps too.
  return std::max(0, GaussianFunction(blurStd, kExtent).DomainI().Width());
}

void UnsharpMaskImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                  IThreadStatus& status) const {
  if (!blurKernel || !rangeKernel) Throw(Msg::kInvalidFilterSetting0097);
  CheckCovers(src, dst);
  Image<Color4<float>> blurred = BlurTarget(src, dst);
  if (edgePreserving) {
    // A bilateral blur also weights neighbours by their difference in value. Pixels across a
    // strong edge hardly count, so the detail stays small there and the edge gets less of a halo.
    const BilateralFilter f(*blurKernel, *rangeKernel, *blurKernel, *rangeKernel, 1);
    BilaterallyFilterImageLargeKernel(f, 0.0f, kRangeMax)(src, blurred, status);
  } else {
    // The braces are needed: with parentheses the statement would parse as the declaration of a
    // pointer named blurKernel.
    SpatiallyFilterImage{*blurKernel}(src, blurred, status);
  }
  const float amount = mask.Amount();
  AddDetail(
      src, blurred, dst, [amount](int, int) { return amount; }, status);
}

void UnsharpMaskImage::operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const {
  if (!blurKernel || !rangeKernel) Throw(Msg::kInvalidFilterSetting0097);
  // The callback receives the lightness and sharpens it in place. The blur goes to a buffer of its
  // own, since the sharpening needs the unblurred values too.
  detail::FilterLabLightness(src, dst, status, [&](Image<Color1<float>>& luminance) {
    Image<Color1<float>> blurred = Image<Color1<float>>::Scratch(luminance.Size());
    if (edgePreserving) {
      const BilateralFilter f(*blurKernel, *rangeKernel, *blurKernel, *rangeKernel, 1);
      BilaterallyFilterImageLargeKernel(f, 0.0f, kRangeMax)(luminance, blurred, status);
    } else {
      SpatiallyFilterImage{*blurKernel}(luminance, blurred, status);
    }
    SharpenLuminanceUniform(luminance, blurred, mask);
  });
}

namespace {

std::vector<std::shared_ptr<IFunction>> KernelsFor(const std::vector<std::shared_ptr<UnsharpMask>>& masks) {
  std::vector<std::shared_ptr<IFunction>> kernels;
  kernels.reserve(masks.size());
  for (const std::shared_ptr<UnsharpMask>& m : masks) {
    // Refused at construction, because the filter calls later dereference the masks without a
    // check. Kernels keep the order of the masks, so one index value selects both.
    if (!m) Throw(Msg::kInvalidFilterSetting0097);
    kernels.push_back(std::make_shared<GaussianFunction>(m->Radius(), kExtent));
  }
  return kernels;
}

}  // namespace

// `blur` is built from the member `kernels`, so the class has to declare `kernels` before `blur`;
// members are initialised in the order of their declaration.
SpatiallyVaryingUnsharpMaskImage::SpatiallyVaryingUnsharpMaskImage(
    const std::vector<std::shared_ptr<UnsharpMask>>& masks, const Image<Color1<unsigned short>>& index,
    IThreadStatus& status)
    : masks(masks),
      kernels(KernelsFor(masks)),
      blur(std::make_unique<SpatiallyVaryingFilterImageIndexTable>(kernels, index, status)) {}

SpatiallyVaryingUnsharpMaskImage::~SpatiallyVaryingUnsharpMaskImage() = default;

int SpatiallyVaryingUnsharpMaskImage::SupportWidth() const { return blur->SupportWidth(); }

void SpatiallyVaryingUnsharpMaskImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                  IThreadStatus& status) const {
  const Image<Color1<unsigned short>>& index = blur->Index();
  // The sizes must be equal, not just large enough, since pixel (x, y) looks up its mask at index
  // (x, y).
  if (index.Width() != src.Width() || index.Height() != src.Height()) Throw(Msg::kBufferSizeMismatch0030);
  CheckCovers(src, dst);
  Image<Color4<float>> blurred = BlurTarget(src, dst);
  (*blur)(src, blurred, status);
  // The index value at the pixel chooses the amount, as it chose the kernel of the blur, so it
  // must be below the number of masks.
  AddDetail(
      src, blurred, dst, [&](int x, int y) { return masks[index(x, y).v]->Amount(); }, status);
}

void SpatiallyVaryingUnsharpMaskImage::operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const {
  // Checked before the lightness is copied, so that a refused call leaves dst
  // as it was.
  const Image<Color1<unsigned short>>& index = blur->Index();
  if (index.Width() != src.Width() || index.Height() != src.Height()) Throw(Msg::kBufferSizeMismatch0030);
  detail::FilterLabLightness(src, dst, status, [&](Image<Color1<float>>& luminance) {
    Image<Color1<float>> blurred = Image<Color1<float>>::Scratch(luminance.Size());
    (*blur)(luminance, blurred, status);
    // The explicit return type hands out a reference; without it the lambda would copy a mask for
    // each pixel.
    SharpenLuminance(luminance, blurred, [&](int x, int y) -> const UnsharpMask& { return *masks[index(x, y).v]; });
  });
}

}  // namespace LFE
