#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

class DemodulationStateBitmapDatabase;

// The raw pipeline's default demosaicer: colour-difference interpolation of a
// float Bayer mosaic into red, green, blue and a weight of 1. Green first at
// red and blue sites, then the other of red and blue there, then red and blue
// at green sites; every estimate is a mean over twelve (or four) neighbours
// weighed by a steep curve of the gradient in each direction relative to the
// gradients around the pixel. Pixels within `margin` of an edge get the means
// of their 3 x 3 window instead. Holds only configuration and may be reused;
// read-only during a call.
class DemosaicImageLF {
 public:
  // The interpolation steps, in the order 3, 0, 1, 2.
  enum LFMosaicTask : int {
    InterpolateGofBR = 0,   // green at red and blue sites
    InterpolateRBofBR = 1,  // the other of red and blue at red and blue sites
    InterpolateRBofG = 2,   // red and blue at green sites
    InitializeRBofG = 3,    // initial red and blue at green sites
  };

  explicit DemosaicImageLF(const RawInfo& rawInfo);

  // Demosaics raw's image into out's image (same size, allocated by the
  // caller). `state` plays no part and may be null. After the border step,
  // bands of 256 interpolated rows run all four steps each, in strips of
  // columns; with a pool the bands are its tasks, without one they run on the
  // calling thread, with the same result. "Invalid color value (0021)" when
  // the mosaic's colour at (0, 0) is none of red, green, blue.
  void operator()(const HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& out,
                  DemodulationStateBitmapDatabase* state, const IThreadStatus& status, ThreadPool* pool) const;

  // The same steps on plain images for mosaic type `type` (0 R G / G B,
  // 1 B G / G R, 2 G B / R G, 3 G R / B G), on the calling thread.
  void processRaw(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
                  const IThreadStatus& status) const;

  // One interpolation step over the rows [firstRow, endRow) of an output
  // that the steps before it have completed (around those rows too), polling
  // the status once per row and strip; the four in turn on every row give
  // what operator() gives. Public for the band tasks.
  void RunStep(LFMosaicTask task, const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
               int firstRow, int endRow, const IThreadStatus& status) const;

  int Margin() const { return margin; }

  static constexpr int kBandRows = 256;
  static constexpr int kWeightCount = 65;
  static const float kWeights[kWeightCount];

 private:
  void initializeRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                       int endRow, const IThreadStatus& status) const;
  void interpolateGofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                        int endRow, const IThreadStatus& status) const;
  void interpolateRBofBR(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                         int endRow, const IThreadStatus& status) const;
  void interpolateRBofG(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                        int endRow, const IThreadStatus& status) const;
  void runStep(LFMosaicTask task, const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type,
               int firstRow, int endRow, const IThreadStatus& status) const;
  // All four steps over the rows [firstRow, endRow) after the border step:
  // every channel of their interpolated pixels.
  void interpolateRows(const Image<Color1<float>>& raw, Image<Color4<float>>& out, int type, int firstRow,
                       int endRow, const IThreadStatus& status) const;
  void processBorder(const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                     const IThreadStatus& status) const;
  int imageType() const;
  void medianFilterColorDifference(Image<Color4<float>>& out, const IThreadStatus& status) const;
  void clampImage(Image<Color4<float>>& out, const IThreadStatus& status) const;

  RawInfo rawInfo;
  int margin = 4;
  int k = 4;  // the gradient normalization uses 2^k
  bool medianFilter = false;
  bool clampNegative = false;
};

// One band of one DemosaicImageLF step on the pool.
class DemosaicLFSubset : public Task {
 public:
  DemosaicLFSubset(const DemosaicImageLF* demosaic, const HexLightfield<Color1<float>>& raw,
                   HexLightfield<Color4<float>>& out, int firstRow, int endRow, int type,
                   DemosaicImageLF::LFMosaicTask task);
  ~DemosaicLFSubset() override;

  // "Invalid task type (0022)" for a task value outside 0 to 3.
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const DemosaicImageLF* demosaic;
  const HexLightfield<Color1<float>>* raw;
  HexLightfield<Color4<float>>* out;
  int firstRow;
  int endRow;
  int type;
  DemosaicImageLF::LFMosaicTask task;
};

namespace detail {

// For tests: true interpolates one site at a time, false (the default) as
// many sites at once as the processor's vectors hold (see
// UseBaselineKernels) where the row allows. All give the same result. Not to
// be called while a demosaic runs.
void UseScalarLFDemosaic(bool scalar);

}  // namespace detail

}  // namespace LFE
