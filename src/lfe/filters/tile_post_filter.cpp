#include "lfe/filters/tile_post_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {

namespace {

constexpr int kLargestTile = 64;

// The clipped area of a node: its square intersected with the image.
struct NodeClip {
  int x0, x1, y0, y1;
  NodeClip(const QuadTreeNode& n, int w, int h)
      : x0(std::clamp(n.x, 0, w)), x1(std::clamp(n.x + n.size, 0, w)), y0(std::clamp(n.y, 0, h)),
        y1(std::clamp(n.y + n.size, 0, h)) {}
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The largest tile allowed at focus distance r: 64 from 10 on, halved at 7,
// 5, 4, 3 and 2. NaN compares false everywhere and never reaches here (the
// minimum skips it).
int LargestTileAt(float r) {
  int t = r >= 10.0f ? kLargestTile : kLargestTile / 2;
  for (float step : {7.0f, 5.0f, 4.0f, 3.0f, 2.0f}) {
    if (r < step) t /= 2;
  }
  return t;
}

// c · (1 + o · f) truncated into 0 .. 255; a NaN (from a NaN focus distance,
// or 0 times an infinite one) gives 0.
unsigned char EdgeChannel(unsigned char c, float gain) {
  const float v = static_cast<float>(c) * gain;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(v);
}

}  // namespace

QuadTreeNode* QuadTreeArena::TakeFour() {
  if (used + 4 > kBlockNodes) {
    blocks.push_back(PostFilterScratch::TakeArray<QuadTreeNode>(scratch, kBlockNodes));
    used = 0;
  }
  QuadTreeNode* four = blocks.back().get() + used;
  used += 4;
  return four;
}

void QuadTreeNode::Split(QuadTreeArena& arena) {
  const int half = size / 2;
  children = arena.TakeFour();
  const int xs[4] = {x, x + half, x, x + half};
  const int ys[4] = {y, y, y + half, y + half};
  for (int i = 0; i < 4; ++i) {
    ::new (static_cast<void*>(children + i)) QuadTreeNode();
    children[i].x = xs[i];
    children[i].y = ys[i];
    children[i].size = half;
  }
}

RegularTilePostFilter::RegularTilePostFilter(int edgeMode) : edgeMode(edgeMode) {}

void RegularTilePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                       PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  // Perspective views are tiled by their position alone: the depth map is
  // neither read nor prepared, and may be empty.
  CheckPostFilterStack(depth, positions.size(), images, false);
  PostFilterScratch scratch;
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new TilePostFilterSlave(*this, PerspectiveImage, *images[i], depth, 0.0f, positions[i].x,
                                       positions[i].y, &scratch);
      },
      [&](std::size_t i) { processEDOFImage(depth, positions[i].x, positions[i].y, *images[i], status, &scratch); });
}

void RegularTilePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                       PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  CheckPostFilterStack(depth, lambdas.size(), images, true);
  if (images.empty()) return;
  Image<Color1<float>> prepared(images.front()->Size());
  scaleDepthMap(depth, prepared, status);
  PostFilterScratch scratch;
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new TilePostFilterSlave(*this, RefocusImage, *images[i], prepared, lambdas[i], 0.0f, 0.0f, &scratch);
      },
      [&](std::size_t i) { processRefocusImage(prepared, lambdas[i], *images[i], status, &scratch); });
}

int RegularTilePostFilter::getMaximalQuadWidth(const Image<Color3<unsigned char>>& image) {
  // The grid starts kGridOffset pixels outside the image, so the root must
  // reach that much further than the larger side, or the last rows or
  // columns would lie in no tile.
  const std::int64_t reach = std::int64_t{std::max(image.Width(), image.Height())} + kGridOffset;
  std::int64_t size = 1;
  while (size < reach) size *= 2;
  return static_cast<int>(size);
}

void RegularTilePostFilter::scaleDepthMap(const Image<Color1<float>>& depth, Image<Color1<float>>& scaled,
                                          IThreadStatus& status) const {
  ScaleSignal(false)(depth, scaled, status);
  SpatiallyFilterImage(GaussianFunction(2.0f, 2.0f))(scaled, scaled, status);
}

void RegularTilePostFilter::computeFocusMap(const Image<Color1<float>>& depth, float lambda,
                                            Image<Color1<float>>& focus, IThreadStatus& status) const {
  for (int y = 0; y < focus.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(y);
    Color1<float>* f = focus.Row(y);
    for (int x = 0; x < focus.Width(); ++x) f[x].v = std::fabs(d[x].v - lambda);
  }
}

void RegularTilePostFilter::computeParallaxFocusMap(const Image<Color3<unsigned char>>& image,
                                                    const Image<Color1<float>>&, float cx, float cy,
                                                    Image<Color1<float>>& focus, IThreadStatus& status) const {
  const float sx = 1.0f / static_cast<float>(image.Width());
  const float sy = 1.0f / static_cast<float>(image.Height());
  for (int y = 0; y < focus.Height(); ++y) {
    status.CheckCanceled();
    const float dy = sy * static_cast<float>(y) - cy;
    Color1<float>* f = focus.Row(y);
    for (int x = 0; x < focus.Width(); ++x) {
      const float dx = sx * static_cast<float>(x) - cx;
      f[x].v = 14.0f * (dx * dx + dy * dy);
    }
  }
}

void RegularTilePostFilter::processRefocusImage(const Image<Color1<float>>& depth, float lambda,
                                                Image<Color3<unsigned char>>& image, IThreadStatus& status,
                                                PostFilterScratch* scratch) const {
  Image<Color1<float>> focus = PostFilterScratch::Take<Color1<float>>(scratch, image.Size());
  computeFocusMap(depth, lambda, focus, status);
  processWithFocusMap(focus, image, status, scratch);
}

void RegularTilePostFilter::processEDOFImage(const Image<Color1<float>>& depth, float u, float v,
                                             Image<Color3<unsigned char>>& image, IThreadStatus& status,
                                             PostFilterScratch* scratch) const {
  Image<Color1<float>> focus = PostFilterScratch::Take<Color1<float>>(scratch, image.Size());
  computeParallaxFocusMap(image, depth, 0.5f - 0.1f * u, 0.5f - 0.1f * v, focus, status);
  processWithFocusMap(focus, image, status, scratch);
}

void RegularTilePostFilter::processWithFocusMap(const Image<Color1<float>>& focus,
                                                Image<Color3<unsigned char>>& image, IThreadStatus& status,
                                                PostFilterScratch* scratch) const {
  QuadTreeArena arena(scratch);
  QuadTreeNode root;
  root.x = -kGridOffset;
  root.y = -kGridOffset;
  root.size = getMaximalQuadWidth(image);
  buildTree(root, arena, focus, image, status);
  drawQuadTree(root, focus, image, status);
}

void RegularTilePostFilter::buildTree(QuadTreeNode& node, QuadTreeArena& arena, const Image<Color1<float>>& focus,
                                      const Image<Color3<unsigned char>>& image, IThreadStatus& status) const {
  const int w = image.Width();
  const int h = image.Height();
  // Recursive over the first three children, iterative over the fourth.
  QuadTreeNode* n = &node;
  for (;;) {
    // A square wholly right of or below the image covers nothing: it stays
    // an uncoloured leaf, however large (its children would draw nothing
    // either, and splitting it would cost a tree the size of the root).
    if (n->x >= w || n->y >= h) return;
    // Polled once per square of the largest tile size and above: one
    // pixel's tile is far too little work for a poll.
    if (n->size >= kLargestTile) status.CheckCanceled();
    const NodeClip c(*n, w, h);
    bool leaf = false;
    if (n->size > kLargestTile) {
      leaf = false;
    } else if (n->size < 2) {
      leaf = true;
    } else {
      float r = 1000.0f;
      for (int y = c.y0; y < c.y1; ++y) {
        const Color1<float>* f = focus.Row(y);
        // NaN distances are skipped: `<` is false for them.
        for (int x = c.x0; x < c.x1; ++x) r = f[x].v < r ? f[x].v : r;
      }
      leaf = n->size <= LargestTileAt(r);
    }
    if (leaf) {
      float sum[3] = {0, 0, 0};
      for (int y = c.y0; y < c.y1; ++y) {
        const Color3<unsigned char>* p = image.Row(y);
        for (int x = c.x0; x < c.x1; ++x) {
          sum[0] += static_cast<float>(p[x].c[0]);
          sum[1] += static_cast<float>(p[x].c[1]);
          sum[2] += static_cast<float>(p[x].c[2]);
        }
      }
      // An empty clip (a square left of or above the image) keeps black; it
      // draws nothing. The sums are whole numbers below 2^24, exact in
      // float, and the division is exact too where the mean is whole, so a
      // flat tile keeps its colour (times a rounded reciprocal, 121 pixels
      // of 100 would give 99.99999 and truncate to 99).
      if (!c.Empty()) {
        const float count = static_cast<float>((c.x1 - c.x0) * (c.y1 - c.y0));
        n->red = sum[0] / count;
        n->green = sum[1] / count;
        n->blue = sum[2] / count;
      }
      return;
    }
    if (n->size == 2) {
      n->pixelTiles = true;
      return;
    }
    n->Split(arena);
    for (int i = 0; i < 3; ++i) buildTree(n->Child(i), arena, focus, image, status);
    n = &n->Child(3);
  }
}

void RegularTilePostFilter::drawQuadTree(const QuadTreeNode& node, const Image<Color1<float>>& focus,
                                         Image<Color3<unsigned char>>& image, IThreadStatus& status) const {
  const int w = image.Width();
  const int h = image.Height();
  if (node.x >= w || node.y >= h) return;
  if (node.size >= kLargestTile) status.CheckCanceled();
  if (!node.IsLeaf()) {
    for (int i = 0; i < 4; ++i) drawQuadTree(node.Child(i), focus, image, status);
    return;
  }
  const NodeClip c(node, w, h);
  if (c.Empty() || node.pixelTiles) return;
  // The mean lies within 0 .. 255: truncation is safe.
  const Color3<unsigned char> colour(static_cast<unsigned char>(node.red), static_cast<unsigned char>(node.green),
                                     static_cast<unsigned char>(node.blue));
  for (int y = c.y0; y < c.y1; ++y) std::fill(image.Row(y) + c.x0, image.Row(y) + c.x1, colour);
  if (edgeMode == 0 || node.size < 3) return;
  float o = std::min(0.003f * static_cast<float>(node.size), 0.05f);
  if (edgeMode == 1) o = -o;
  auto edge = [&](int x, int y) {
    Color3<unsigned char>& p = image(x, y);
    const float gain = 1.0f + o * focus(x, y).v;
    for (unsigned char& ch : p.c) ch = EdgeChannel(ch, gain);
  };
  for (int x = c.x0; x < c.x1; ++x) edge(x, c.y0);
  for (int y = c.y0 + 1; y < c.y1; ++y) edge(c.x0, y);
}

void TilePostFilterSlave::Run(ThreadStatusBoolPtr& status) {
  switch (kind) {
    case RegularTilePostFilter::RefocusImage:
      filter.processRefocusImage(depth, lambda, image, status, scratch);
      return;
    case RegularTilePostFilter::PerspectiveImage:
      filter.processEDOFImage(depth, u, v, image, status, scratch);
      return;
    default:
      Throw(Msg::kInvalidTaskType);
  }
}

}  // namespace LFE
