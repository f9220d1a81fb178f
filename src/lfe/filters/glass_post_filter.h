#pragma once

#include <cstdint>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

// The creative filter that shows part of the scene through rippled glass:
// pixels at or beyond a threshold depth are displaced along the slopes of a
// smooth random surface (strength 5 at the threshold, growing by 2 per
// lambda up to 30), pixels below it stay sharp. Refocus stacks put the
// threshold 2 lambda past each image's lambda; perspective stacks use the
// depth below which about a quarter of the picture lies, and shift the
// surface with the view as a pane at that depth would move.
//
// The surface is drawn from the engine's generator (random.h) seeded from the
// depth map's first pixel, so the same depth map always gives the same glass,
// on any thread and any platform. The last row and column never move, and a
// displacement that points outside the image leaves its pixel as it was.
// Stacks are checked as the interface says; one task per image on the pool.
class GlassPostFilter : public IPostFilter {
 public:
  enum GlassPostFilterTask { RefocusImage = 0, PerspectiveImage = 1 };

  GlassPostFilter() = default;

  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;

  // One refocus image in place: `depth` is the depth map scaled to the
  // image, `surface` the glass surface of the image's size.
  void processRefocusImage(const Image<Color1<float>>& depth, const Image<Color1<float>>& surface, float lambda,
                           Image<Color3<unsigned char>>& image, IThreadStatus& status) const;
  // One perspective image in place: `focus` holds the displacement strength
  // per pixel, `reference` the depth of the pane.
  void processEDOFImage(const Image<Color1<float>>& focus, const Image<Color1<float>>& surface, float u, float v,
                        float reference, Image<Color3<unsigned char>>& image, IThreadStatus& status) const;

  // The seed of a depth map whose first pixel is d0: the low 32 bits of
  // trunc(|d0| · 100 + 71). A NaN or infinite d0 seeds 71; values beyond
  // the 64-bit range saturate.
  static std::uint32_t SeedFor(float d0);

 private:
  // Seeds the generator from the depth map, draws the surface and scales
  // the depth map, both to the size of the images they were made with.
  void prepareStack(const Image<Color1<float>>& depth, Image<Color1<float>>& surface, Image<Color1<float>>& scaled,
                    IThreadStatus& status) const;
  void generateGlassSurface(Image<Color1<float>>& surface, IThreadStatus& status) const;
  // Strength 0 below `threshold`, min(2 (D - threshold), 25) + 5 from it on.
  void generateFocusMap(const Image<Color1<float>>& depth, float threshold, Image<Color1<float>>& focus,
                        IThreadStatus& status) const;
  // The same with the depth below which a quarter of the pixels lie (in a
  // histogram over -30 .. 30); returns that depth.
  float generateFocusMap(const Image<Color1<float>>& depth, Image<Color1<float>>& focus, IThreadStatus& status) const;
  void warpImage(const Image<Color3<unsigned char>>& source, const Image<Color1<float>>& surface,
                 const Image<Color1<float>>& focus, Image<Color3<unsigned char>>& destination,
                 IThreadStatus& status) const;
};

// Makes "Glass" filters.
class GlassPostFilterFactory : public IPostFilterFactory {
 public:
  GlassPostFilter* create() override { return new GlassPostFilter(); }
};

// The work of one stack image: kind 0 a refocus image (`map` the prepared
// depth map, `a` the lambda), kind 1 a perspective image (`map` the focus
// map, `a` the reference depth, (u, v) the view); any other kind raises
// "Invalid task type". Keeps references only; the stack operation outlives
// it.
class GlassPostFilterSlave : public Task {
 public:
  GlassPostFilterSlave(const GlassPostFilter& filter, int kind, Image<Color3<unsigned char>>& image,
                       const Image<Color1<float>>& map, const Image<Color1<float>>& surface, float a, float u, float v)
      : filter(filter), kind(kind), image(image), map(map), surface(surface), a(a), u(u), v(v) {}
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const GlassPostFilter& filter;
  int kind;
  Image<Color3<unsigned char>>& image;
  const Image<Color1<float>>& map;
  const Image<Color1<float>>& surface;
  float a;
  float u;
  float v;
};

}  // namespace LFE
