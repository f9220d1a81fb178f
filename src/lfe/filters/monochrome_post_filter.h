#pragma once

#include "lfe/filters/post_filter.h"

namespace LFE {

// Turns every image of a stack grey: g = trunc(0.299 R + 0.587 G + 0.114 B)
// in all three channels. Depth map, lambdas and positions are not read; the
// work runs on the calling thread (the pool is not used), polling the status
// per row.
class MonochromePostFilter : public IPostFilter {
 public:
  MonochromePostFilter() = default;

  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
};

// Makes MonochromePostFilter objects. Not among the manager's filters.
class MonochromePostFilterFactory : public IPostFilterFactory {
 public:
  MonochromePostFilter* create() override { return new MonochromePostFilter(); }
};

}  // namespace LFE
