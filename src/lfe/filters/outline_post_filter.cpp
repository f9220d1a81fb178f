/*
 * Turns 8-bit images into line drawings, in place. Both stack operators end in filterStack, which
 * checks the stack, builds the two colour transformations once and runs one job per image. A job
 * converts its image to float RGBA, smooths it, measures the edges, lays a pastel version
 * underneath if wanted, writes the edges as luma and converts back. The jobs borrow the
 * transformations and the scratch from filterStack's frame, which holds because RunPostFilterTasks
 * does not return while queued tasks still run.
 */
#include "lfe/filters/outline_post_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/scale_image.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {

namespace {

// Edges weaker than this draw nothing.
constexpr float kEdgeThreshold = 0.03f;
// The pastel image's height in pixels.
constexpr int kPastelHeight = 200;

}  // namespace

OutlinePostFilter::OutlinePostFilter(float lineStrength, float smoothingStd, bool linesOnly, float pastelSaturation,
                                     float pastelLightening)
    : linesOnly(linesOnly),
      smoothingStd(smoothingStd),
      lineStrength(lineStrength),
      pastelSaturation(pastelSaturation),
      pastelLightening(pastelLightening) {}

void OutlinePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                   PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  // Only the number of positions goes on, for the length check; the null list makes every lambda
  // 0.
  filterStack(depth, positions.size(), nullptr, images, status, pool);
}

void OutlinePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                   PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  filterStack(depth, lambdas.size(), &lambdas, images, status, pool);
}

void OutlinePostFilter::filterStack(const Image<Color1<float>>& depth, std::size_t entries,
                                    const std::vector<float>* lambdas, PostFilterImages& images,
                                    IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, entries, images, false);
  const TransformImageColorspace toYUV(ColorspaceTransformation::RGBtoYUV());
  const TransformImageColorspace fromYUV(ColorspaceTransformation::YUVtoRGB());
  // The index stays in range because the check above requires at least as many entries as images.
  auto lambdaOf = [&](std::size_t i) { return lambdas != nullptr ? (*lambdas)[i] : 0.0f; };
  PostFilterScratch scratch;
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new OutlinePostFilterSlave(toYUV, fromYUV, *this, *images[i], depth, lambdaOf(i), &scratch);
      },
      [&](std::size_t i) {
        applyFilterToImage(false, depth, lambdaOf(i), *images[i], toYUV, fromYUV, status, &scratch);
      });
}

void OutlinePostFilter::applyFilterToImage(bool flag, const Image<Color1<float>>& depth, float lambda,
                                           Image<Color3<unsigned char>>& image, const TransformImageColorspace& toYUV,
                                           const TransformImageColorspace& fromYUV, IThreadStatus& status,
                                           PostFilterScratch* scratch) const {
  status.CheckCanceled();
  // The work image may be a reused block with old pixels in it, so the conversion has to fill it
  // before anything reads it.
  Image<Color4<float>> work = PostFilterScratch::Take<Color4<float>>(scratch, image.Size());
  ConvertImageColorType()(image, work, status);
  applyFilterToImage(flag, depth, lambda, work, toYUV, fromYUV, status, scratch);
  status.CheckCanceled();
  // The 8-bit image is first written here, so a cancellation at any earlier check leaves it as it
  // came.
  ConvertImageColorType()(work, image, status);
}

void OutlinePostFilter::applyFilterToImage(bool, const Image<Color1<float>>&, float, Image<Color4<float>>& image,
                                           const TransformImageColorspace& toYUV,
                                           const TransformImageColorspace& fromYUV, IThreadStatus& status,
                                           PostFilterScratch* scratch) const {
  const int w = image.Width();
  const int h = image.Height();
  status.CheckCanceled();
  // Smoothing in place means that both the edges and the pastel version are made from the smoothed
  // pixels.
  SpatiallyFilterImage(GaussianFunction(smoothingStd, 2.6f))(image, image, status);

  // Sobel gradients of the three colours over each interior pixel's 3 x 3
  // neighbourhood; the outermost rows and columns keep 0.
  Image<Color1<float>> edges = PostFilterScratch::Take<Color1<float>>(scratch, image.Size());
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    Color1<float>* e = edges.Row(y);
    if (y == 0 || y == h - 1) {
      // The zeros must be written out, since a block from the scratch is uninitialised. Handling
      // these rows first also keeps the row above and the row below inside the image for the rest
      // of the loop.
      std::fill(e, e + w, Color1<float>(0.0f));
      continue;
    }
    const Color4<float>* up = image.Row(y - 1);
    const Color4<float>* mid = image.Row(y);
    const Color4<float>* down = image.Row(y + 1);
    e[0].v = 0.0f;
    for (int x = 1; x < w - 1; ++x) {
      float sum = 0.0f;
      for (int c = 0; c < 3; ++c) {
        // A vertical step from 0 to 1 in one colour gives gx = 1 + 2 + 1 = 4 and gy = 0, so the
        // edge below becomes sqrt(16) - 0.03 = 3.97.
        const float gx = (up[x + 1][c] + 2.0f * mid[x + 1][c] + down[x + 1][c]) -
                         (up[x - 1][c] + 2.0f * mid[x - 1][c] + down[x - 1][c]);
        const float gy = (down[x - 1][c] + 2.0f * down[x][c] + down[x + 1][c]) -
                         (up[x - 1][c] + 2.0f * up[x][c] + up[x + 1][c]);
        sum += gx * gx + gy * gy;
      }
      // The threshold is subtracted rather than used as a cut-off, so lines fade in from 0: a
      // gradient of 0.05 leaves an edge of 0.02, and one of 0.02 leaves none.
      e[x].v = std::max(0.0f, std::sqrt(sum) - kEdgeThreshold);
    }
    if (w > 1) e[w - 1].v = 0.0f;
  }

  if (!linesOnly) {
    status.CheckCanceled();
    // The edges have to be complete by now, because this call overwrites the smoothed image they
    // are computed from.
    createPastelImage(image, toYUV, fromYUV, image, status);
  }

  // The line's luma replaces the image's in both modes; lines alone also
  // drop the chroma, so the YUV of the pixel is not needed at all then.
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    const Color1<float>* e = edges.Row(y);
    Color4<float>* p = image.Row(y);
    for (int x = 0; x < w; ++x) {
      Color4<float> yuv;
      if (linesOnly) {
        // Zero chroma makes the line grey, and the fourth channel is carried over from the pixel.
        yuv = Color4<float>(0.0f, 0.0f, 0.0f, p[x][3]);
      } else {
        toYUV.rgbToRgb(p[x], yuv);
      }
      // With strength 0.9 an edge of 0.5 gives luma 0.55. The value is not limited here: an edge
      // of 3.97 gives about -2.57.
      yuv[0] = 1.0f - lineStrength * e[x].v;
      fromYUV.rgbToRgb(yuv, p[x]);
    }
  }
}

void OutlinePostFilter::createPastelImage(const Image<Color4<float>>& source, const TransformImageColorspace& toYUV,
                                          const TransformImageColorspace& fromYUV, Image<Color4<float>>& destination,
                                          IThreadStatus& status) const {
  // The pastel image keeps the source's aspect at a height of 200 pixels
  // (at least one column), in 64 bits: widths come from picture files.
  const std::int64_t width =
      std::max<std::int64_t>(1, std::int64_t{source.Width()} * kPastelHeight / std::max(1, source.Height()));
  // A 60 x 10 source gives 60 * 200 / 10 = 1200 columns. A 1 x 1000 source would round down to 0
  // columns and gets 1 instead. The upper limit keeps the cast to int in range.
  Image<Color4<float>> pastel(static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)), kPastelHeight);
  status.CheckCanceled();
  ScaleImage(true)(source, pastel, status);

  status.CheckCanceled();
  const GaussianFunction spatial(3.0f, 2.0f);
  const GaussianFunction range(0.1f, 2.0f);
  // The kernel is measured in pastel pixels, so it covers a fixed share of the picture's height:
  // for a source 2000 pixels high, a deviation of 3 corresponds to 30 source pixels.
  BilaterallyFilterImageLargeKernel(BilateralFilter(spatial, range, spatial, range, 1), 0.0f, 1.0f)(pastel, pastel,
                                                                                                    status);

  toYUV(pastel, pastel, status);
  for (int y = 0; y < pastel.Height(); ++y) {
    status.CheckCanceled();
    Color4<float>* p = pastel.Row(y);
    for (int x = 0; x < pastel.Width(); ++x) {
      p[x][0] += (1.0f - p[x][0]) * pastelLightening;
      // Both chroma channels take the same factor, so the hue stays: 1 keeps the colour and 0
      // leaves grey.
      p[x][1] *= pastelSaturation;
      p[x][2] *= pastelSaturation;
    }
  }
  fromYUV(pastel, pastel, status);

  status.CheckCanceled();
  // The destination may be the source itself, as it is in applyFilterToImage; that works because
  // the source is last read when the pastel image is filled.
  ScaleImage(true)(pastel, destination, status);
}

void OutlinePostFilterSlave::Run(ThreadStatusBoolPtr& status) {
  // The 8-bit image selects the public overload, which does the conversions to and from RGBA
  // itself. This is the same call that filterStack makes inline when there is no pool.
  filter.applyFilterToImage(false, depth, lambda, image, toYUV, fromYUV, status, scratch);
}

}  // namespace LFE
