#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/demodulation.h"
#include "lfe/raw/microlens_grid.h"

namespace LFE {

class IAperture;
class IFunction;

// The gains that the four-dimensional algorithm learns from one picture:
// four square tables on its microlens grid, one gain per cell, from all
// three colour channels together (combined) and per colour channel (0 red,
// 1 green, 2 blue). Written only while the state is created; read by every
// later call, from any number of threads.
class DemodulationState4DTable : public virtual DemodulationState {
 public:
  // Four tables of (coarse x fine) columns and rows, not initialised (the
  // table computation writes every cell). The image size is not used.
  DemodulationState4DTable(int coarseCount, int fineCount, const SizeI& imageSize);
  DemodulationState4DTable(const DemodulationState4DTable&) = delete;
  DemodulationState4DTable& operator=(const DemodulationState4DTable&) = delete;
  ~DemodulationState4DTable() override;

  // Does nothing: this state knows nothing of the geometry.
  void SetGeometryErrorState(HexLightfieldGeometry& geometry, IThreadStatus& status) const override;

  Image<Color1<float>>& CombinedGain() { return combined; }
  const Image<Color1<float>>& CombinedGain() const { return combined; }
  // Colour channel 0, 1 or 2 (unchecked).
  Image<Color1<float>>& ChannelGain(int channel) { return channels[channel]; }
  const Image<Color1<float>>& ChannelGain(int channel) const { return channels[channel]; }

 private:
  Image<Color1<float>> combined;
  Image<Color1<float>> channels[3];
};

// Demodulation without calibration data: learns the microlens vignetting
// from the picture itself. For every region of the sensor it averages, over
// the microlenses nearby, how bright each position inside a disk is, per
// colour channel; the smoothed averages become gains that bring every
// position of a disk to the mean level of its neighbourhood. Influence
// weighs each sample by the inverse square of its gain.
//
// The grid: disk position s, t from -0.5 over 1.0 at 8 samples per unit,
// in-disk offset u, v from -0.59 over 1.18 at 40, two guard samples: 13 and
// 52 samples, tables of 676 x 676. Rows are walked with the geometry's
// incremental steps at lambda 0.
//
// Creating a state records the picture's colour mosaic in the algorithm,
// where the initial demodulation reads it: one object must not create
// states for two pictures at once, nor create one while another call on it
// runs. The other calls are const and may share the object.
class DemodulationAlgorithm4DDerived : public Configuration, public virtual DemodulationAlgorithm {
 public:
  DemodulationAlgorithm4DDerived();
  // The same grid; influence with mode true also weighs each sample by the
  // aperture (a copy is kept).
  explicit DemodulationAlgorithm4DDerived(const IAperture& aperture);
  DemodulationAlgorithm4DDerived(const DemodulationAlgorithm4DDerived&) = delete;
  DemodulationAlgorithm4DDerived& operator=(const DemodulationAlgorithm4DDerived&) = delete;
  ~DemodulationAlgorithm4DDerived() override;

  // A DemodulationState4DTable: a one-channel float light field through the
  // bounded gains of the first table computation, a 16-bit light field (its
  // raw values) or a four-channel one (its first three components) through
  // the unbounded second. With a pool, the accumulation over the picture
  // shares its work with the pool's threads but holds none of the pool's
  // tasks: the calling thread takes its share and waits only for work
  // already running (ShareWithPool), never on the pool; the tables are bit
  // for bit those made without a pool. The status is polled once per row on
  // the calling thread (helpers poll the pool's). Raises what the geometry raises ("Invalid lightfield (0125)"
  // for a disk array turned by 60 degrees or more).
  DemodulationState* CreateDemodulateState(const HexLightfield<Color4<float>>& lightfield, ThreadPool* pool,
                                           IThreadStatus& status) const override;
  DemodulationState* CreateDemodulateState(const HexLightfield<Color1<float>>& lightfield, ThreadPool* pool,
                                           IThreadStatus& status) const override;
  DemodulationState* CreateDemodulateState(const HexLightfield<Color1<unsigned short>>& lightfield,
                                           ThreadPool* pool, IThreadStatus& status) const override;

  // Multiplies every pixel by the gain of its cell in its colour channel's
  // table; a negative or NaN gain gives 0. Float: bands of 256 rows on the
  // pool, inline without one; the caller's status is never polled (each band
  // polls the pool's status, or none). 16-bit: on the calling thread,
  // polling the status once per row; the gain is the weighted mean of the
  // cells, and V x gain is limited to 0 .. 65535 in float and truncated
  // (NaN gives 0). The raw description is not used: the colours come from
  // the mosaic recorded when the state was created.
  void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<float>>& lightfield,
                                  const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const override;
  void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<unsigned short>>& lightfield,
                                  const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const override;
  // Influence q = 1 / P^2 of the combined gain P of each sample (0 for
  // P <= 0). Mode true multiplies all four components by q (and by the
  // aperture's weight at the sample, with an aperture); mode false sets the
  // fourth component to q (times the aperture's weight, with one). Bands of
  // 256 rows as for the float initial demodulation.
  void AssignInfluence(DemodulationState* state, HexLightfield<Color4<float>>& lightfield, bool mode,
                       ThreadPool* pool, IThreadStatus& status) const override;
  // Nothing to compute: the gains are relative to each neighbourhood.
  void ComputeDiskCenterDemodValues(DemodulationState* state, const Metadata& metadata, ThreadPool* pool,
                                    IThreadStatus& status) const override;
  // (1, 1, 1, 1).
  Color4<float> GetDiskCenterDemodValues(DemodulationState* state) const override;

 protected:
  // The table computations: the first from a one-channel float light field,
  // the second from exactly one of a 16-bit or a four-channel light field.
  virtual void computeDemodulationTable(DemodulationState4DTable& state,
                                        const HexLightfield<Color1<float>>* lightfield,
                                        IThreadStatus& status) const;
  virtual void computeDemodulationTable(DemodulationState4DTable& state,
                                        const HexLightfield<Color1<unsigned short>>* raw,
                                        const HexLightfield<Color4<float>>* rgba, IThreadStatus& status) const;
  // Smooths an accumulation image of this algorithm's grid along the sensor
  // axes (FilterSensorAxes); source and destination may be the same image.
  void filterDimensions3And4(const Image<Color2<float>>& source, const IFunction& kernel,
                             Image<Color2<float>>& destination, IThreadStatus& status) const;

 private:
  friend class Demodulation4DDemodulateSubset;
  friend class Demodulation4DReweightSubset;

  MicrolensGrid Grid() const;
  // The colour channel of sensor pixel (x, y) from the recorded mosaic.
  int ChannelAt(int x, int y) const { return mosaicCache[(y & 1) + 2 * (x & 1)]; }
  // The metadata fills its caches while it builds the raw description.
  void RecordMosaic(Metadata& metadata) const;
  // Walks every pixel of an image of `size` and hands each one whose grid
  // position lies inside to splat(x, y, grid, cells, firstRow, endRow),
  // which adds it to the accumulation rows [firstRow, endRow) only. With
  // the pool of the state being created, on the pool (ShareWithPool): each
  // task owns a block of accumulation rows and walks the sensor rows whose
  // pixels reach it, so that every cell sums its samples in the order of
  // the walk on one thread, and the tables are bit for bit those of one
  // thread.
  template <class Splat>
  void Accumulate(const HexLightfieldGeometry& geometry, const SizeI& size, IThreadStatus& status,
                  Splat&& splat) const;
  void Smooth(Image<Color2<float>>& accumulator, IThreadStatus& status) const;

  int sensorAxisCount;
  int inDiskAxisCount;
  float sensorAxisMinimum;
  float sensorAxisSpan;
  // The grid steps; the walks read their inverses, the samples per unit.
  [[maybe_unused]] float sensorAxisStep;
  float sensorAxisSamplesPerUnit;
  float sensorAxisIndexOffset;
  float inDiskAxisMinimum;
  float inDiskAxisSpan;
  [[maybe_unused]] float inDiskAxisStep;
  float inDiskAxisSamplesPerUnit;
  float inDiskAxisIndexOffset;
  int guard;
  std::unique_ptr<IAperture> aperture;
  // Colour channels of the pixels with (column parity, row parity) (0, 0),
  // (0, 1), (1, 0), (1, 1); written by the table computations.
  mutable int mosaicCache[4] = {0, 0, 0, 0};
  // The pool of the state being created, for its accumulation; set only
  // while CreateDemodulateState runs (which writes the mosaic cache too).
  mutable ThreadPool* statePool = nullptr;
};

// The float initial demodulation of rows [firstRow, endRow): each pixel
// times its gain, polling the status once per row. Keeps the addresses of
// its arguments, which must outlive it.
class Demodulation4DDemodulateSubset : public Task {
 public:
  Demodulation4DDemodulateSubset(const DemodulationAlgorithm4DDerived* algorithm, DemodulationState4DTable& state,
                                 HexLightfield<Color1<float>>& lightfield, int firstRow, int endRow);

  void Run(ThreadStatusBoolPtr& status) override { Demodulate(status); }
  void Demodulate(const IThreadStatus& status) const;

 private:
  const DemodulationAlgorithm4DDerived* algorithm;
  DemodulationState4DTable& state;
  HexLightfield<Color1<float>>& lightfield;
  int firstRow;
  int endRow;
};

// The influence assignment of rows [firstRow, endRow) in the given mode.
class Demodulation4DReweightSubset : public Task {
 public:
  Demodulation4DReweightSubset(const DemodulationAlgorithm4DDerived* algorithm, DemodulationState4DTable& state,
                               HexLightfield<Color4<float>>& lightfield, int firstRow, int endRow, bool mode);

  void Run(ThreadStatusBoolPtr& status) override { Reweight(status); }
  void Reweight(const IThreadStatus& status) const;

 private:
  const DemodulationAlgorithm4DDerived* algorithm;
  DemodulationState4DTable& state;
  HexLightfield<Color4<float>>& lightfield;
  int firstRow;
  int endRow;
  bool mode;
};

}  // namespace LFE
