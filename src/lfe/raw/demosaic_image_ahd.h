#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

// Adaptive homogeneity-directed demosaicing in tiles: green interpolated
// along rows and along columns, red and blue following each, both results in
// CIE L*a*b*, and every pixel takes the direction whose neighbourhood is more
// homogeneous (the mean of both on a tie). The outer band of 5 pixels gets
// the means of its 3 x 3 window. Read-only during a call apart from the
// camera-to-XYZ matrix, which every call fills first: one object serves one
// call at a time.
class DemosaicImageAHD {
 public:
  explicit DemosaicImageAHD(const RawInfo& rawInfo);

  // Float mosaic (samples clamped to [0, 1]) into red, green, blue and 1.
  // The interior runs in bands of rows, each band through all four stages in
  // strips of columns; with a pool the bands are its tasks, without one they
  // run on the calling thread. An output larger than the mosaic takes tiles of
  // 256 x 256 with a step of 250 instead. The results are the same.
  void operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out, const IThreadStatus& status,
                  ThreadPool* pool);
  // The 16-bit member in integer arithmetic, always on the calling thread.
  void operator()(const Image<Color1<unsigned short>>& raw, Image<Color3<unsigned short>>& out,
                  const IThreadStatus& status, ThreadPool* pool);

  static constexpr int colors = 3;
  static constexpr int kTile = 256;
  static constexpr int kTileStep = 250;
  static constexpr int kBorder = 5;
  static constexpr std::size_t kTileBufferBytes = 0x320000;
  static constexpr std::size_t kIntegerBufferBytes = 0x1a0000;

  // One tile's four stages; public for the tile tasks.
  void DemosaicTile(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int top, int left,
                    unsigned int filters, const IThreadStatus& status) const;

 protected:
  // The pixels at least kBorder from every edge, whole, in bands and strips.
  void interpolateInterior(const Image<Color1<float>>& raw, Image<Color4<float>>& out, unsigned int filters,
                           const IThreadStatus& status, ThreadPool* pool) const;
  void processBorder(const Image<Color1<float>>& raw, Image<Color4<float>>& out, unsigned int filters,
                     const IThreadStatus& status) const;
  unsigned int GetFilterType() const;
  void ComputeCameraToXYZTransform();
  void buildCubeRootTable(int n);
  float LookupCubeRootZeroToOne(float v) const;
  static float ApproximateCubeRoot(float v);
  static float limit(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
  static float biLimit(float x, float a, float b) { return a < b ? limit(x, a, b) : limit(x, b, a); }

 private:
  RawInfo rawInfo;
  float cameraToXYZ[3][4] = {};
  int cubeRootSize = 0;
  float cubeRootStep = 0.0f;
  std::vector<float> cubeRoot;
};

// One tile of the float DemosaicImageAHD on the pool.
class DemosaicOneTile : public Task {
 public:
  DemosaicOneTile(const DemosaicImageAHD* demosaic, const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                  int top, int left, unsigned int filters);
  ~DemosaicOneTile() override;
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const DemosaicImageAHD* demosaic;
  const Image<Color1<float>>* raw;
  Image<Color4<float>>* out;
  int top;
  int left;
  unsigned int filters;
};

namespace detail {

// For tests: true runs the float member in its tiles, as for an output larger
// than the mosaic; false (the default) in bands and strips with the widest
// row kernels the processor offers (see UseBaselineKernels). Both give the
// same result. Not to be called while a demosaic runs.
void UseTiledAHDDemosaic(bool tiled);

}  // namespace detail

// Each colour as the mean of its samples in a pixel's 3 x 3 window.
class DemosaicImageLinear {
 public:
  explicit DemosaicImageLinear(const RawInfo& rawInfo);

  // One pixel, the window mirrored at the edges (-1 reads 1, n reads n - 2);
  // green is the pixel's own sample at green sites; the fourth channel is 1.
  Color4<float> operator()(const Image<Color1<float>>& raw, int x, int y) const;
  // Every pixel as above; the status is polled once per row.
  void operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out, const IThreadStatus& status) const;
  // Integer means over the window clipped to the image.
  void operator()(const Image<Color1<unsigned short>>& raw, Image<Color3<unsigned short>>& out,
                  const IThreadStatus& status) const;

  static constexpr int colors = 3;

 private:
  RawInfo rawInfo;
};

}  // namespace LFE
