/*
 * Warps a stack of images along the slopes of a smoothed random surface, with a strength taken
 * from the depth map. A stack operation first seeds the generator, draws the surface and scales
 * the depth map on the calling thread; the per-image work then only reads these shared maps and
 * writes its own image. Perspective images share one strength map and shift the surface by view,
 * while refocus images each build a strength map from their lambda. Both end in the same warp,
 * which reads the untouched image and writes to a copy that is finally copied back.
 */
#include "lfe/filters/glass_post_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lfe/filters/gaussian_filter.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/histogram.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {

namespace {

// The displacement that the surface's slope gives at strength f, as a source
// index; -1 when it points outside 0 .. n - 1. Compared in float before the
// conversion, so NaN and huge displacements never reach it.
int SourceIndex(int at, float f, float slope, int n) {
  // At index 10 with strength 5 and slope 0.001 the displacement is 500 x 5 x 0.001 = 2.5, so s is
  // 12.5 and the source index 12.
  const float s = static_cast<float>(at) + 500.0f * f * slope;
  if (!(s > -1.0f && s < static_cast<float>(n))) return -1;
  return static_cast<int>(s);  // truncation toward zero: (-1, 0) gives 0
}

// The surface shift of a view, trunc(t · size · -1/330) with t = position ·
// reference, limited to less than one image size so that one mirroring
// keeps every index inside; NaN shifts nothing.
int SurfaceShift(float t, int size) {
  // With t = 33 and size 105, s is about -10.5 and the shift -10.
  const float s = t * static_cast<float>(size) * (-1.0f / 330.0f);
  // NaN has to leave here: clamp would pass it on, and converting NaN to int is undefined.
  // Infinities are left to the clamp.
  if (!(s == s)) return 0;
  // For size 10 the limit is 9, so index 9 shifted by 9 becomes 18 and mirrors to 20 - 18 - 1 = 1.
  // A larger shift could leave the range even after mirroring.
  const float limit = static_cast<float>(size - 1);
  return static_cast<int>(std::clamp(s, -limit, limit));
}

// Mirrors an index once into 0 .. n - 1: i < 0 gives -i, i >= n gives
// 2n - i - 1.
int Mirror(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - i - 1 : i); }

}  // namespace

std::uint32_t GlassPostFilter::SeedFor(float d0) {
  const float v = std::fabs(d0) * 100.0f + 71.0f;
  // Tested after the scaling, so a finite depth above about 3.4e36, whose product overflows, also
  // seeds 71.
  if (!std::isfinite(v)) return 71;
  // Converting a float of 2^63 or more to a 64-bit integer is undefined, hence the comparison
  // first. The saturated value has all low 32 bits set and seeds 0xFFFFFFFF.
  const std::int64_t t = v >= 0x1p63f ? INT64_MAX : static_cast<std::int64_t>(v);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
}

void GlassPostFilter::prepareStack(const Image<Color1<float>>& depth, Image<Color1<float>>& surface,
                                   Image<Color1<float>>& scaled, IThreadStatus& status) const {
  // Seeding must come directly before the drawing and on the same thread. It reads the unscaled
  // map, so the seed does not depend on the size of the images.
  SRand(SeedFor(depth(0, 0).v));
  generateGlassSurface(surface, status);
  ScaleSignal(true)(depth, scaled, status);
}

void GlassPostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                 PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, positions.size(), images, true);
  // The lines below take their size from the first image, so an empty stack ends here, after the
  // checks.
  if (images.empty()) return;
  Image<Color1<float>> surface(images.front()->Size());
  Image<Color1<float>> scaled(images.front()->Size());
  prepareStack(depth, surface, scaled, status);
  Image<Color1<float>> focus(images.front()->Size());
  // The strengths depend on the depth map alone, not on the view, so one map and one reference
  // depth serve all images.
  const float reference = generateFocusMap(scaled, focus, status);
  // The first callable wraps image i in a task, the second does the same work directly with the
  // same arguments. Tasks refer to the local maps above, so they must be finished before this
  // function returns.
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new GlassPostFilterSlave(*this, PerspectiveImage, *images[i], focus, surface, reference,
                                        positions[i].x, positions[i].y);
      },
      [&](std::size_t i) {
        processEDOFImage(focus, surface, positions[i].x, positions[i].y, reference, *images[i], status);
      });
}

void GlassPostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                 PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, lambdas.size(), images, true);
  if (images.empty()) return;
  Image<Color1<float>> surface(images.front()->Size());
  Image<Color1<float>> scaled(images.front()->Size());
  prepareStack(depth, surface, scaled, status);
  // No strength map is shared here, since the threshold follows each image's lambda;
  // processRefocusImage builds its own. The two trailing zeros fill the view, which refocus tasks
  // do not use.
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new GlassPostFilterSlave(*this, RefocusImage, *images[i], scaled, surface, lambdas[i], 0.0f, 0.0f);
      },
      [&](std::size_t i) { processRefocusImage(scaled, surface, lambdas[i], *images[i], status); });
}

void GlassPostFilter::generateGlassSurface(Image<Color1<float>>& surface, IThreadStatus& status) const {
  // Drawn on the calling thread, row by row, before any task starts: the
  // generator's state is the thread's own.
  constexpr float kInvRandMax = 1.0f / 32767.0f;
  for (int y = 0; y < surface.Height(); ++y) {
    status.CheckCanceled();
    Color1<float>* row = surface.Row(y);
    for (int x = 0; x < surface.Width(); ++x) row[x].v = static_cast<float>(Rand()) * kInvRandMax;
  }
  const int m = std::max(surface.Width(), surface.Height());
  // Blur widths scale with the longer side, so the ripples keep their proportion to the picture.
  // The switch below falls between 549 and 550 pixels: 549 x 0.0182 is 9.99, 550 x 0.0182 is
  // 10.01.
  const float fm = static_cast<float>(m);
  // From a support of ten pixels on, the recursive Gaussian costs less than
  // the separable kernel; below it the surface gets a much wider blur.
  if (fm * 0.007f * 2.6f >= 10.0f) {
    GaussianFilterImage(0.007f * fm)(surface, surface, status);
  } else {
    SpatiallyFilterImage(GaussianFunction(0.05f * fm, 2.6f))(surface, surface, status);
  }
}

void GlassPostFilter::generateFocusMap(const Image<Color1<float>>& depth, float threshold,
                                       Image<Color1<float>>& focus, IThreadStatus& status) const {
  for (int y = 0; y < focus.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(y);
    Color1<float>* f = focus.Row(y);
    // With threshold 7, depth 6.99 gives 0, depth 7 gives 5, depth 15 gives 2 x 8 + 5 = 21, and
    // from 19.5 on the strength stays at 30.
    for (int x = 0; x < focus.Width(); ++x) {
      // NaN depths and thresholds compare false: no displacement.
      f[x].v = d[x].v >= threshold ? std::min(2.0f * (d[x].v - threshold), 25.0f) + 5.0f : 0.0f;
    }
  }
}

float GlassPostFilter::generateFocusMap(const Image<Color1<float>>& depth, Image<Color1<float>>& focus,
                                        IThreadStatus& status) const {
  const int w = focus.Width();
  const int h = focus.Height();
  // The histogram drops NaN and infinite depths and those outside its bins.
  Histogram histogram(200, -30.0f, 30.0f, w * h);
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(y);
    for (int x = 0; x < w; ++x) histogram.Add(d[x].v);
  }
  // The 200 bins over 60 lambda are 0.3 wide, which limits how finely the reference is resolved.
  // All depths must be counted before it is known, so the strengths need a second pass.
  const float reference = histogram.BinValue(histogram.PercentileBin(0.25f));
  generateFocusMap(depth, reference, focus, status);
  return reference;
}

void GlassPostFilter::processRefocusImage(const Image<Color1<float>>& depth, const Image<Color1<float>>& surface,
                                          float lambda, Image<Color3<unsigned char>>& image,
                                          IThreadStatus& status) const {
  // The warp fetches pixels from other places, so it must not write into the image it reads. The
  // copy also supplies the value of each pixel that the warp leaves alone.
  Image<Color3<unsigned char>> copy(image.Width(), image.Height());
  image.CopyTo(image.Rect(), copy, copy.Rect(), status);
  Image<Color1<float>> focus(image.Width(), image.Height());
  generateFocusMap(depth, lambda + 2.0f, focus, status);
  warpImage(image, surface, focus, copy, status);
  copy.CopyTo(copy.Rect(), image, image.Rect(), status);
}

void GlassPostFilter::processEDOFImage(const Image<Color1<float>>& focus, const Image<Color1<float>>& surface,
                                       float u, float v, float reference, Image<Color3<unsigned char>>& image,
                                       IThreadStatus& status) const {
  const int w = image.Width();
  const int h = image.Height();
  Image<Color3<unsigned char>> copy(w, h);
  image.CopyTo(image.Rect(), copy, copy.Rect(), status);
  const int dy = SurfaceShift(v * reference, h);
  const int dx = SurfaceShift(u * reference, w);
  // The surface is shared by all images of the stack, so the shifted version goes into an image of
  // its own.
  Image<Color1<float>> shifted(w, h);
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    // Mirroring differs at the two ends: with h = 10, index -1 gives row 1, while index 10 gives
    // row 9, repeating the last row.
    const Color1<float>* from = surface.Row(Mirror(y + dy, h));
    Color1<float>* to = shifted.Row(y);
    for (int x = 0; x < w; ++x) to[x] = from[Mirror(x + dx, w)];
  }
  warpImage(image, shifted, focus, copy, status);
  copy.CopyTo(copy.Rect(), image, image.Rect(), status);
}

void GlassPostFilter::warpImage(const Image<Color3<unsigned char>>& source, const Image<Color1<float>>& surface,
                                const Image<Color1<float>>& focus, Image<Color3<unsigned char>>& destination,
                                IThreadStatus&) const {
  // Expects destination to hold a copy of source already, because skipped pixels are not written.
  const int w = source.Width();
  const int h = source.Height();
  // Slopes are differences to the right and lower neighbours, which the last row and column lack;
  // they keep their copied pixels. Images one pixel wide or high pass through unchanged.
  for (int y = 0; y + 1 < h; ++y) {
    const Color1<float>* s = surface.Row(y);
    const Color1<float>* below = surface.Row(y + 1);
    const Color1<float>* f = focus.Row(y);
    Color3<unsigned char>* out = destination.Row(y);
    for (int x = 0; x + 1 < w; ++x) {
      if (f[x].v == 0.0f) continue;  // maps to itself
      const int sx = SourceIndex(x, f[x].v, s[x + 1].v - s[x].v, w);
      const int sy = SourceIndex(y, f[x].v, below[x].v - s[x].v, h);
      // A pixel moves only if both indices are valid; one alone is not applied.
      if (sx >= 0 && sy >= 0) out[x] = source(sx, sy);
    }
  }
}

void GlassPostFilterSlave::Run(ThreadStatusBoolPtr& status) {
  // The kind is a plain int, so values outside the enumeration can arrive and end in the default
  // branch. The field a serves as lambda in the first case and as reference depth in the second.
  switch (kind) {
    case GlassPostFilter::RefocusImage:
      filter.processRefocusImage(map, surface, a, image, status);
      return;
    case GlassPostFilter::PerspectiveImage:
      filter.processEDOFImage(map, surface, u, v, a, image, status);
      return;
    default:
      Throw(Msg::kInvalidTaskType);
  }
}

}  // namespace LFE
