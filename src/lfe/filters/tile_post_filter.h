#pragma once

#include <memory>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class QuadTreeArena;

// One square of the tile quadtree: its top-left corner in image pixels (it
// may lie left of or above the image), its edge length (a power of two), the
// mean colour of the image pixels it covers (0 to 255, the fourth value
// stays 0) and, unless it is a leaf, four children of half its size in the
// order top-left, top-right, bottom-left, bottom-right. The children live in
// the arena of the tree they were split in, which frees all nodes at once: a
// detailed picture splits into hundreds of thousands of squares, too many
// to allocate one by one. A square of two pixels split into one-pixel tiles
// keeps no children but the flag `pixelTiles`: such tiles are the pixels
// themselves (the mean of one value, no edge), so they change nothing and
// need no storage (they would be three quarters of a detailed tree).
struct QuadTreeNode {
  bool IsLeaf() const { return children == nullptr; }
  // Gives the node four children taken from `arena`.
  void Split(QuadTreeArena& arena);
  QuadTreeNode& Child(int i) { return children[i]; }
  const QuadTreeNode& Child(int i) const { return children[i]; }

  int x = 0;
  int y = 0;
  int size = 1;
  float red = 0;
  float green = 0;
  float blue = 0;
  float unused = 0;
  QuadTreeNode* children = nullptr;  // four, in the arena; null in a leaf
  bool pixelTiles = false;
};

// The storage of one tree's nodes, handed out four at a time from blocks
// that live as long as the arena; the blocks come from `scratch` when one is
// given, so that the trees of a stack reuse them.
class QuadTreeArena {
 public:
  explicit QuadTreeArena(PostFilterScratch* scratch = nullptr) : scratch(scratch) {}
  // Four nodes, uninitialised.
  QuadTreeNode* TakeFour();

 private:
  static constexpr int kBlockNodes = 8192;
  PostFilterScratch* scratch;
  std::vector<std::shared_ptr<QuadTreeNode>> blocks;
  int used = kBlockNodes;  // of the last block
};

// The creative filter that repaints every image of a stack as square tiles of
// flat colour, each the mean of the pixels it covers: one-pixel tiles where
// the image is in focus, up to 64-pixel tiles far from focus, on a grid that
// starts five pixels left of and above the image. Optionally each tile of
// three pixels or more gets a one-pixel edge along its top and left sides,
// darkened (mode 1) or brightened (mode 2, and any mode other than 0 or 1)
// the more the farther it lies from focus; mode 0 draws no edges.
//
// Refocus stacks: the depth map is scaled to the images' size and smoothed
// (Gaussian of deviation 2), and a pixel's distance from focus is |depth -
// lambda|. Perspective stacks: the depth map is not read; the distance grows
// with the square of the distance from a point near the centre that moves
// against the view position, so views are tiled finely near the middle.
// Stacks are checked as the interface says; one task per image on the pool.
class RegularTilePostFilter : public IPostFilter {
 public:
  enum RegularTilePostFilterTask { RefocusImage = 0, PerspectiveImage = 1 };

  explicit RegularTilePostFilter(int edgeMode);

  void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;
  void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                  IThreadStatus& status, ThreadPool* pool) const override;

  // One refocus image in place; `depth` is the prepared depth map (scaled
  // and smoothed) of the image's size. The focus map comes from `scratch`
  // when one is given (also below).
  void processRefocusImage(const Image<Color1<float>>& depth, float lambda, Image<Color3<unsigned char>>& image,
                           IThreadStatus& status, PostFilterScratch* scratch = nullptr) const;
  // One perspective image in place at view position (u, v); `depth` is not
  // read.
  void processEDOFImage(const Image<Color1<float>>& depth, float u, float v, Image<Color3<unsigned char>>& image,
                        IThreadStatus& status, PostFilterScratch* scratch = nullptr) const;

  // The edge length of the root square: the smallest power of two that
  // covers the image from the grid's origin five pixels outside it.
  static int getMaximalQuadWidth(const Image<Color3<unsigned char>>& image);

  // The offset of the tile grid: the root square starts this many pixels
  // left of and above the image.
  static constexpr int kGridOffset = 5;

 private:
  void scaleDepthMap(const Image<Color1<float>>& depth, Image<Color1<float>>& scaled, IThreadStatus& status) const;
  void computeFocusMap(const Image<Color1<float>>& depth, float lambda, Image<Color1<float>>& focus,
                       IThreadStatus& status) const;
  void computeParallaxFocusMap(const Image<Color3<unsigned char>>& image, const Image<Color1<float>>& depth,
                               float cx, float cy, Image<Color1<float>>& focus, IThreadStatus& status) const;
  void processWithFocusMap(const Image<Color1<float>>& focus, Image<Color3<unsigned char>>& image,
                           IThreadStatus& status, PostFilterScratch* scratch) const;
  void buildTree(QuadTreeNode& node, QuadTreeArena& arena, const Image<Color1<float>>& focus,
                 const Image<Color3<unsigned char>>& image, IThreadStatus& status) const;
  void drawQuadTree(const QuadTreeNode& node, const Image<Color1<float>>& focus, Image<Color3<unsigned char>>& image,
                    IThreadStatus& status) const;

  int edgeMode;
};

// Makes "Mosaic" filters with the edge mode it was given.
class RegularTilePostFilterFactory : public IPostFilterFactory {
 public:
  explicit RegularTilePostFilterFactory(int edgeMode) : edgeMode(edgeMode) {}
  RegularTilePostFilter* create() override { return new RegularTilePostFilter(edgeMode); }

 private:
  int edgeMode;
};

// The work of one stack image: kind 0 tiles a refocus image at `lambda`, kind
// 1 a perspective image at (u, v); any other kind raises "Invalid task type".
// Keeps references only; the stack operation outlives it.
class TilePostFilterSlave : public Task {
 public:
  TilePostFilterSlave(const RegularTilePostFilter& filter, int kind, Image<Color3<unsigned char>>& image,
                      const Image<Color1<float>>& depth, float lambda, float u, float v,
                      PostFilterScratch* scratch = nullptr)
      : filter(filter), kind(kind), image(image), depth(depth), lambda(lambda), u(u), v(v), scratch(scratch) {}
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const RegularTilePostFilter& filter;
  int kind;
  Image<Color3<unsigned char>>& image;
  const Image<Color1<float>>& depth;
  float lambda;
  float u;
  float v;
  PostFilterScratch* scratch;
};

}  // namespace LFE
