#pragma once

#include <memory>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class RasterFunction;

// The creative filter that bulges the subject in focus out of each image
// like a funhouse mirror: pixels whose (smoothed) depth lies near the image's
// lambda are spread apart, by up to 20 % in each direction, while what lies
// 30 lambda or more from it keeps its scale. Each pixel is splatted
// bilinearly at its displaced position and the result normalised by the
// weights it received; pixels that no splat reaches come back black.
//
// Refocus stacks of two images or more first get filler frames, appended at
// the end (not in lambda order) with their lambdas, at the depths where the
// picture's content clusters and the stack has no image, until the stack
// holds `frameCount` images; the caller reads both vectors back. Perspective
// stacks get no filler; each view warps with the depth map tilted by its
// position, at lambda 0, so the bulge moves with the view.
//
// Move-only: a move takes the stretch profile, and a filter moved from
// raises "Invalid filter setting (0097)" when applied. Stacks are checked as
// the interface says; one task per image on the pool.
class FunhousePostFilter : public IPostFilter {
 public:
  enum FunhousePostFilterTask { RefocusImage = 0, PerspectiveImage = 1 };

  explicit FunhousePostFilter(int frameCount);
  FunhousePostFilter(FunhousePostFilter&& other) noexcept;
  FunhousePostFilter& operator=(FunhousePostFilter&& other) noexcept;
  ~FunhousePostFilter() override;

  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;

  // The warp of one RGBA image in place (its alpha is overwritten); `depth`
  // is the picture's depth map at its own size. Work images come from
  // `scratch` when one is given.
  void applyFilterToImage(const Image<Color1<float>>& depth, float lambda, Image<Color4<float>>& image,
                          IThreadStatus& status, PostFilterScratch* scratch = nullptr) const;
  // The same on an 8-bit image, through RGBA and back.
  void applyFilterToImage(const Image<Color1<float>>& depth, float lambda, Image<Color3<unsigned char>>& image,
                          IThreadStatus& status, PostFilterScratch* scratch = nullptr) const;
  // tilted = depth + 10u (2x/W - 1) + 10v (2y/W - 1), W the depth map's
  // width (also for the rows); `tilted` has the depth map's size.
  void tiltDepthMap(const Image<Color1<float>>& depth, float u, float v, Image<Color1<float>>& tilted,
                    IThreadStatus& status) const;
  // Appends filler frames, blended from the two images whose lambdas enclose
  // each new lambda, and their lambdas, as the class comment says. Frames
  // appended before a cancellation stay.
  void addFillerFrames(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                       IThreadStatus& status) const;

  int FrameCount() const { return frameCount; }
  // The stretch per pixel as a function of depth - lambda; null in a filter
  // moved from.
  const RasterFunction* StretchProfile() const { return stretchProfile.get(); }

 private:
  int frameCount;
  std::unique_ptr<RasterFunction> stretchProfile;
};

// Makes "Carnival" filters, which fill refocus stacks up to 17 frames.
class FunhousePostFilterFactory : public IPostFilterFactory {
 public:
  FunhousePostFilter* create() override { return new FunhousePostFilter(17); }
};

// The work of one stack image: kind 0 a refocus image at `lambda`, kind 1 a
// perspective image at (u, v), which tilts its own copy of the depth map;
// any other kind raises "Invalid task type". Keeps references only; the
// stack operation outlives it.
class FunhousePostFilterSlave : public Task {
 public:
  FunhousePostFilterSlave(const FunhousePostFilter& filter, int kind, Image<Color3<unsigned char>>& image,
                          const Image<Color1<float>>& depth, float lambda, float u, float v,
                          PostFilterScratch* scratch = nullptr)
      : filter(filter), kind(kind), image(image), depth(depth), lambda(lambda), u(u), v(v), scratch(scratch) {}
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const FunhousePostFilter& filter;
  int kind;
  Image<Color3<unsigned char>>& image;
  const Image<Color1<float>>& depth;
  float lambda;
  float u;
  float v;
  PostFilterScratch* scratch;
};

}  // namespace LFE
