#pragma once

#include <cstddef>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class TransformImageColorspace;

// The creative filter that turns every image into a drawing: dark lines
// where the image, smoothed with a Gaussian of `smoothingStd`, has edges
// (the Sobel gradient of red, green and blue together, less 0.03), on white
// in the lines-only mode, or over a soft pastel version of the image's
// colours (a bilaterally smoothed copy at a height of 200 pixels, its chroma
// scaled by `pastelSaturation` and its luma moved toward white by
// `pastelLightening`). A line's luma is 1 - `lineStrength` · edge, so the
// outermost rows and columns, which have no edge value, come out white.
//
// The depth map, the lambdas and the view positions are not read: a refocus
// and a perspective stack of the same images give the same result, and the
// depth map may be empty. Stacks are checked as the interface says; one task
// per image on the pool.
class OutlinePostFilter : public IPostFilter {
 public:
  // Note the order, which differs from the members'.
  OutlinePostFilter(float lineStrength, float smoothingStd, bool linesOnly, float pastelSaturation,
                    float pastelLightening);

  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;

  // One image in place, through RGBA and back. The flag, the depth map and
  // the lambda do not change the result; the two transformations convert
  // RGB to YUV and back. Work images come from `scratch` when one is given.
  void applyFilterToImage(bool flag, const Image<Color1<float>>& depth, float lambda,
                          Image<Color3<unsigned char>>& image, const TransformImageColorspace& toYUV,
                          const TransformImageColorspace& fromYUV, IThreadStatus& status,
                          PostFilterScratch* scratch = nullptr) const;

 private:
  void applyFilterToImage(bool flag, const Image<Color1<float>>& depth, float lambda, Image<Color4<float>>& image,
                          const TransformImageColorspace& toYUV, const TransformImageColorspace& fromYUV,
                          IThreadStatus& status, PostFilterScratch* scratch) const;
  void createPastelImage(const Image<Color4<float>>& source, const TransformImageColorspace& toYUV,
                         const TransformImageColorspace& fromYUV, Image<Color4<float>>& destination,
                         IThreadStatus& status) const;
  // Both stack operations: image i carries lambdas[i], or 0 without a
  // lambda list (a perspective stack).
  void filterStack(const Image<Color1<float>>& depth, std::size_t entries, const std::vector<float>* lambdas,
                   PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const;

  bool linesOnly;
  float smoothingStd;
  float lineStrength;
  float pastelSaturation;
  float pastelLightening;
};

// Makes "Line Art" filters: black lines on white, line strength 0.9, the
// image smoothed with a deviation of 0.7 pixels.
class OutlinePostFilterFactory : public IPostFilterFactory {
 public:
  OutlinePostFilterFactory() = default;
  OutlinePostFilter* create() override {
    return new OutlinePostFilter(lineStrength, smoothingStd, linesOnly, pastelSaturation, pastelLightening);
  }

 private:
  float lineStrength = 0.9f;
  float smoothingStd = 0.7f;
  bool linesOnly = true;
  float pastelSaturation = 0.0f;
  float pastelLightening = 0.0f;
};

// The work of one stack image. It carries the depth map and the lambda (0 for
// a perspective stack), which the filter does not read. Keeps references
// only; the stack operation outlives it.
class OutlinePostFilterSlave : public Task {
 public:
  OutlinePostFilterSlave(const TransformImageColorspace& toYUV, const TransformImageColorspace& fromYUV,
                         const OutlinePostFilter& filter, Image<Color3<unsigned char>>& image,
                         const Image<Color1<float>>& depth, float lambda, PostFilterScratch* scratch = nullptr)
      : toYUV(toYUV), fromYUV(fromYUV), filter(filter), image(image), depth(depth), lambda(lambda), scratch(scratch) {}
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const TransformImageColorspace& toYUV;
  const TransformImageColorspace& fromYUV;
  const OutlinePostFilter& filter;
  Image<Color3<unsigned char>>& image;
  const Image<Color1<float>>& depth;
  float lambda;
  PostFilterScratch* scratch;
};

}  // namespace LFE
