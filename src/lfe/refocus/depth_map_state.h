#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/image_set.h"

namespace LFE {

// The record of one depth estimation over an analysis raster of width x
// height pixels: the tested lambdas (ascending), the sub-aperture positions
// and images, the data-cost volume and the results, a depth map holding one
// lambda per pixel and a confidence map (0 none, about 1 full). Every map has
// the raster's size. Which members exist depends on the constructor; the
// clean-up calls empty the image set and the cost storage without resetting
// the pointers. Written by one estimation (its band tasks write disjoint
// rows), then only read, by any number of threads. Never copied.
class DepthMapState {
 public:
  // The estimation's state: copies of both lists (lambdas must not be
  // empty), one sub-aperture image per position, a cost volume of width x
  // height x lambdas floats, the two maps and the centre and guide images,
  // all unfilled. Raises std::bad_alloc for sizes that cannot be held.
  DepthMapState(int width, int height, const std::vector<float>& lambdas, const std::vector<Vector2F>& uvCoords);
  // A state to receive a stored depth map: only the two (unfilled) maps and
  // the lambda range; no lambdas, positions, images or costs.
  DepthMapState(int width, int height, float minLambda, float maxLambda);
  // A state over a cost volume computed elsewhere, shared with the caller
  // (lambdas must not be empty): the two maps, no positions or images.
  DepthMapState(int width, int height, const std::vector<float>& lambdas, std::shared_ptr<AlignedBuffer<float>> dataCost);
  DepthMapState(const DepthMapState&) = delete;
  DepthMapState& operator=(const DepthMapState&) = delete;
  virtual ~DepthMapState();

  int Width() const { return width; }
  int Height() const { return height; }
  float MinLambda() const { return minLambda; }
  float MaxLambda() const { return maxLambda; }
  // Both give the number of lambdas (labels), not the number of sub-apertures:
  // callers size their stacks by it. The positions are getUVCoord().
  int NumAnalysisImages() const { return numLambdas; }
  int NumSubApertures() const { return numLambdas; }
  std::vector<float> getLambdas() const { return lambdas; }
  std::vector<Vector2F> getUVCoord() const { return uvCoords; }

  // Copy the pixels of `image` over the held map, which stays the same object
  // (its holders see the new values). A size other than the map's raises
  // "Buffer size mismatch (0118)" and copies nothing.
  void replaceDepthMap(const Image<Color1<float>>& image);
  void replaceConfidenceMap(const Image<Color1<float>>& image);

  // Deletes every sub-aperture image; the (empty) set remains. Nothing
  // happens for a state without a set.
  void removeSubAperture();
  // Frees the cost storage; the buffer object remains, its pointer null.
  // Nothing happens for a state without a cost volume.
  void removeTemporaryData();

  std::vector<float> lambdas;
  std::vector<Vector2F> uvCoords;  // of subApertureImages, in order; the centre (0, 0) last
  int width;
  int height;
  int numLambdas;
  float minLambda;
  float maxLambda;
  std::shared_ptr<ImageSet<Color4<float>>> subApertureImages;
  // Pixel-major: the cost of pixel (x, y) for lambda index l lies at
  // (y * width + x) * numLambdas + l.
  std::shared_ptr<AlignedBuffer<float>> dataCost;
  std::shared_ptr<Image<Color1<float>>> depthMap;
  std::shared_ptr<Image<Color1<float>>> confidenceMap;
  std::shared_ptr<Image<Color4<float>>> centerSubAperture;
  std::shared_ptr<Image<Color4<float>>> guideImage;  // steers the smoothness weights
};

}  // namespace LFE
