#pragma once

#include <cstdint>
#include <memory>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;
class LightfieldLambdaMap;
template <class T>
class HexLightfield;

// A W x H x P x P grid of floats: one W x H plane per aperture position
// (u, v), u varying faster than v. Counts and indices are 64-bit: W and H
// come from a depth map read from a file, P from the camera's disk pitch.
class RegularGridBuffer {
 public:
  // Cells uninitialised. Raises std::bad_alloc for a negative size or a grid that
  // cannot be held (2^31 bytes or more), before anything is allocated.
  RegularGridBuffer(int width, int height, int size);

  int Width() const { return width; }
  int Height() const { return height; }
  int Size() const { return size; }
  float* Ptr() { return buffer->Ptr(); }
  const float* Ptr() const { return buffer->Ptr(); }
  float& operator[](std::int64_t i) { return buffer->Ptr()[i]; }  // unchecked
  float operator[](std::int64_t i) const { return buffer->Ptr()[i]; }

  // x + W (y + H (u + P v)).
  static std::int64_t indexOf(int x, int y, int u, int v, int W, int H, int P) {
    return x +
           static_cast<std::int64_t>(W) * (y + static_cast<std::int64_t>(H) * (u + static_cast<std::int64_t>(P) * v));
  }
  // The same index from precomputed strides W, W H and W H P.
  static std::int64_t indexOfFast(int x, int y, int u, int v, std::int64_t strideY, std::int64_t strideU,
                                  std::int64_t strideV) {
    return x + y * strideY + u * strideU + v * strideV;
  }

 private:
  int width;
  int height;
  int size;
  std::unique_ptr<AlignedBuffer<float>> buffer;
};

// The depth map turned into a lambda per light-field pixel: every confident
// depth pixel is splatted along the rays of a P x P grid of aperture
// positions into a four-dimensional grid (picture x, y and aperture u, v),
// the smallest lambda winning a cell and taking its confidence along; then
// every light-field pixel reads the cell of its disk centre and its own
// aperture offset. Pixels whose cell no confident depth pixel reached get
// lambda 0 and confidence 0. P is the disk grid's larger pitch taken up to
// the next integer. Runs on the calling thread; copyable.
class BackProjectDepthMap {
 public:
  // useGeometryErrors: correct the light-field points by the light field's
  // geometry error table when it has one.
  explicit BackProjectDepthMap(bool useGeometryErrors);

  // Fills both maps of `result`. Raises "Invalid size" before anything is
  // written when either map of `result` differs from the light-field image's
  // size or `confidence` is smaller than `depth`; std::bad_alloc when the
  // grids cannot be held. Cancellation leaves `result` partly written.
  void operator()(const HexLightfield<Color4<float>>& lightfield, const Image<Color1<float>>& depth,
                  const Image<Color1<float>>& confidence, LightfieldLambdaMap& result, IThreadStatus& status) const;

  bool UseGeometryErrors() const { return useGeometryErrors; }

 private:
  void backProjectToRegularGrid(const HexLightfield<Color4<float>>& lightfield, const Image<Color1<float>>& depth,
                                const Image<Color1<float>>& confidence, RegularGridBuffer& lambdaGrid,
                                RegularGridBuffer& confidenceGrid, IThreadStatus& status) const;
  void resampleToLightfield(const HexLightfield<Color4<float>>& lightfield, const RegularGridBuffer& lambdaGrid,
                            const RegularGridBuffer& confidenceGrid, LightfieldLambdaMap& result,
                            IThreadStatus& status) const;

  bool useGeometryErrors;
};

}  // namespace LFE
