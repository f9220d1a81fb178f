#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/demodulation.h"

namespace LFE {

class CalibrationDataManager;
class GeometryErrorTable;
class HexLightfieldGeometry;

// What the calibration-database demodulation derives for one picture: the
// picture's lens settings and camera, a gain per sensor pixel (the bitmap),
// the mean blended modulation of the four Bayer channels, the geometry
// correction table chosen or computed for the picture, and the mean gains
// at the disk centres. Written while the state is created (and by
// ComputeDiskCenterDemodValues, and the bitmap once more by the bitmap
// compensation of the first initial demodulation when that is on); read by
// every later call, from any number of threads.
class DemodulationStateBitmapDatabase : public virtual DemodulationState {
 public:
  // Reads the picture's zoom and focus steps, exposure duration, serial
  // number and colour mosaic from the metadata; the bitmap has the given
  // size and is not initialised.
  DemodulationStateBitmapDatabase(const SizeI& size, Metadata& metadata);
  DemodulationStateBitmapDatabase(const DemodulationStateBitmapDatabase&) = delete;
  DemodulationStateBitmapDatabase& operator=(const DemodulationStateBitmapDatabase&) = delete;
  ~DemodulationStateBitmapDatabase() override;

  // Hands the geometry this state's correction table (null: no correction);
  // the geometry shares it.
  void SetGeometryErrorState(HexLightfieldGeometry& geometry, IThreadStatus& status) const override;

  // The state's own gain bitmap (not a copy); the demosaic reads it.
  Image<Color1<float>>* Bitmap() { return &bitmap; }
  const Image<Color1<float>>* Bitmap() const { return &bitmap; }
  // Every gain 1.0 (neutral).
  void Reset();

  const ColorMosaic& Mosaic() const { return mosaic; }
  int ZoomStep() const { return zoomStep; }
  int FocusStep() const { return focusStep; }
  float Exposure() const { return exposure; }
  const std::string& SerialNumber() const { return serialNumber; }
  // Four entries (Bayer channels 0 .. 3) once a bitmap was fitted.
  const std::vector<float>& ChannelMeans() const { return channelMeans; }
  Color4<float> DiskCenterValues() const { return diskCenterValues; }
  const std::shared_ptr<GeometryErrorTable>& GeometryTable() const { return geometryTable; }

 private:
  friend class DemodulationAlgorithmBitmapDatabase;

  ColorMosaic mosaic;
  int zoomStep;
  int focusStep;
  float exposure;
  std::string serialNumber;
  std::vector<float> channelMeans;
  Color4<float> diskCenterValues{1.0f, 1.0f, 1.0f, 1.0f};
  // 1 once the bitmap was compensated: the compensation learns from the
  // picture against the fitted gains, so it runs at most once per state.
  int compensated = 0;
  Image<Color1<float>> bitmap;
  std::shared_ptr<GeometryErrorTable> geometryTable;
};

// Demodulation from the camera's calibration database: modulation images of
// an evenly lit scene taken at known zoom and focus motor steps and
// exposure durations, each with its black level. For the picture's own
// settings a few entries are chosen and weighted (the edge fit: the two
// nearest exposures, the zoom columns around the picture's zoom, the focus
// edges around its focus), their images less black are blended into one
// modulation estimate, hot pixels and outliers are cleaned out, and each
// pixel's gain becomes its Bayer channel's mean over its modulation, at most
// 50. Initial demodulation multiplies by the gain; influence divides by its
// square.
//
// The raw pipeline uses it instead of the self-calibrating algorithm when
// its option asks for it and the calibration reports demodulation data; it
// assigns the compression simulation flag and the codec settings from its
// own configuration after construction.
//
// Errors: "Invalid calibration data (0001)" for a missing or differently
// sized modulation image, "(0077)" for empty or unequal calibration lists
// (and for the bilinear fit with fewer than four samples), "(0078)" for the
// barycentric fit with fewer than six, "Calibration error (0076)" when no
// triangle can hold the picture's settings; what the calibration supplier
// and the geometry-table computation raise passes through; cancellation
// unwinds with CancelException. All operations are const: one object may
// serve several pictures, one call each at a time.
class DemodulationAlgorithmBitmapDatabase : public Configuration, public virtual DemodulationAlgorithm {
 public:
  // One calibration entry of a blend: its weight and its index in the
  // calibration lists.
  struct wholeImageSample {
    float weight;
    int index;
  };

  // The manager is not owned and must outlive the algorithm. Reads the
  // hot-pixel flag from this object's configuration (ModulationHotPixels).
  explicit DemodulationAlgorithmBitmapDatabase(const CalibrationDataManager* manager);
  DemodulationAlgorithmBitmapDatabase(const DemodulationAlgorithmBitmapDatabase&) = delete;
  DemodulationAlgorithmBitmapDatabase& operator=(const DemodulationAlgorithmBitmapDatabase&) = delete;
  ~DemodulationAlgorithmBitmapDatabase() override;

  // A DemodulationStateBitmapDatabase of the light field's size, fitted to
  // the light field's metadata and geometry (the pixels are not read).
  DemodulationState* CreateDemodulateState(const HexLightfield<Color4<float>>& lightfield, ThreadPool* pool,
                                           IThreadStatus& status) const override;
  DemodulationState* CreateDemodulateState(const HexLightfield<Color1<float>>& lightfield, ThreadPool* pool,
                                           IThreadStatus& status) const override;
  DemodulationState* CreateDemodulateState(const HexLightfield<Color1<unsigned short>>& lightfield,
                                           ThreadPool* pool, IThreadStatus& status) const override;

  // Float: every pixel times the gain at its position, bands of 256 rows on
  // the pool (inline without one); with the compensation on, the state's
  // gains are first compensated by this light field, once per state. 16-bit: on the calling thread, the
  // product limited to 0 .. 65535 and truncated. The light field must have
  // the state's size (std::invalid_argument otherwise).
  void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<float>>& lightfield,
                                  const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const override;
  void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<unsigned short>>& lightfield,
                                  const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const override;
  // Divides the four channels of every sample by the square of its gain
  // (mode true also raises negative results to 0); a gain of 0 gives 0.
  void AssignInfluence(DemodulationState* state, HexLightfield<Color4<float>>& lightfield, bool mode,
                       ThreadPool* pool, IThreadStatus& status) const override;
  // The mean red, green and blue gains over the central third of the centre
  // view rendered from the gain bitmap.
  void ComputeDiskCenterDemodValues(DemodulationState* state, const Metadata& metadata, ThreadPool* pool,
                                    IThreadStatus& status) const override;
  Color4<float> GetDiskCenterDemodValues(DemodulationState* state) const override;

  // Fills the state's bitmap, means and geometry table for the geometry.
  void Fit(DemodulationStateBitmapDatabase* state, const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
           ThreadPool* pool, IThreadStatus& status) const;

  // Two optional corrections, off unless a caller turns them on (the raw
  // pipeline never does): the compensation of the gains by the picture's
  // own brightness in the first float initial demodulation of each state,
  // and the removal of each Bayer plane's slow illumination variation from
  // the blended modulation in Fit.
  void SetBitmapCompensation(bool on) { compensateFlag = on; }
  void SetIlluminationCorrection(bool on) { illuminationFlag = on; }

  // Set by the raw pipeline from its configuration (SimulateBitmapCompression
  // and BitmapCodecSetting1 .. 8).
  void SetCompressionSimulation(bool on) { compressionSimulation = on; }
  void SetCodecSettings(int bitShift, int tableSampleBits, int jpegQuality, float residualScale,
                        bool columnInterleave, bool rowInterleave, int columnGroups, int rowGroups);

 protected:
  // Sample search and weights.
  void findBilinearSamples(const std::vector<float>& values, float x, float& nearest, float& neighbour,
                           float& weightNearest, float& weightNeighbour, int& indexNearest, int& indexNeighbour,
                           IThreadStatus& status) const;
  void findEdgeSamples(const std::vector<float>& zooms, const std::vector<float>& focuses,
                       const std::vector<float>& exposures, float z, float f, int exposureIndex,
                       std::vector<wholeImageSample>& samples, IThreadStatus& status, bool edgeFlag) const;
  void ComputeFitEdgeWeights(DemodulationStateBitmapDatabase* state, std::vector<wholeImageSample>& samples,
                             float& blackLevel, IThreadStatus& status, bool edgeFlag) const;
  void ComputeFitBilinearWeights(DemodulationStateBitmapDatabase* state, std::vector<wholeImageSample>& samples,
                                 float& blackLevel, IThreadStatus& status) const;
  void ComputeFitBarycentricWeights(DemodulationStateBitmapDatabase* state,
                                    std::vector<wholeImageSample>& samples, float& blackLevel,
                                    IThreadStatus& status) const;
  void findBarycentricSamples(const std::vector<float>& zooms, const std::vector<float>& focuses,
                              const std::vector<float>& exposures, float z, float f, int exposureIndex,
                              std::vector<wholeImageSample>& samples, IThreadStatus& status) const;

  // The steps of Fit.
  void AccumulateModulationImages(DemodulationStateBitmapDatabase* state,
                                  const std::vector<wholeImageSample>& samples, const RawInfo& rawInfo,
                                  float blackLevel, double sums[4], ThreadPool* pool, IThreadStatus& status) const;
  void GenerateGeometryCorrectionTable(DemodulationStateBitmapDatabase* state,
                                       const std::vector<wholeImageSample>& samples,
                                       const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                       Image<Color1<float>>* image, ThreadPool* pool, IThreadStatus& status) const;
  void correctAllHotPixelsInModulationImage(const CalibrationDataManager* manager,
                                            DemodulationStateBitmapDatabase* state, Image<Color1<float>>* bitmap,
                                            IThreadStatus& status) const;
  void removeModulationImageOutliers(Image<Color1<float>>* bitmap, DemodulationStateBitmapDatabase* state,
                                     const RawInfo& rawInfo, IThreadStatus& status) const;
  // Each Bayer plane of the state's bitmap (half its width and height) less
  // its Gaussian blur of 30 plane pixels plus its mean, at least 1 / 65535:
  // the slow variation of the lighting goes, the disks' pattern stays. The
  // four planes run as tasks on the pool (inline without one).
  void RemoveIlluminationVariation(DemodulationStateBitmapDatabase* state, ThreadPool* pool,
                                   IThreadStatus& status) const;
  // Multiplies the gains by what the picture `image` (the float light
  // field, same size) tells of them under the raw info's mosaic: see
  // BitmapCompensationTables.
  void CompensateBitmap(const Image<Color1<float>>& image, Image<Color1<float>>* bitmap, const RawInfo& rawInfo,
                        ThreadPool* pool, IThreadStatus& status) const;
  // Rewrites the image in place with the losses of storing it through the
  // calibration bitmap codec under this object's codec settings.
  void CompressionSimulation(Image<Color1<unsigned short>>& image, const HexLightfieldGeometry& geometry,
                             const RawInfo& rawInfo, IThreadStatus& status) const;

 private:
  friend class DemodulationBitmapDemodulateSubset;
  friend class DemodulationBitmapReweightSubset;

  template <class T>
  DemodulationState* CreateState(const HexLightfield<T>& lightfield, ThreadPool* pool, IThreadStatus& status) const;

  const CalibrationDataManager* manager;
  bool compensateFlag = false;
  bool outlierFlag = true;
  bool hotPixelFlag;
  bool illuminationFlag = false;
  bool compressionSimulation = false;
  // The calibration bitmap codec's settings, in its order.
  int codecBitShift = 4;
  int codecTableSampleBits = 6;
  int codecJpegQuality = 100;
  float codecResidualScale = 0.5f;
  bool codecColumnInterleave = true;
  bool codecRowInterleave = true;
  int codecColumnGroups = 5;
  int codecRowGroups = 4;
};

// The float initial demodulation of rows [firstRow, endRow): each pixel
// times its gain, polling the status once per row. Keeps the addresses of
// its arguments, which must outlive it.
class DemodulationBitmapDemodulateSubset : public Task {
 public:
  DemodulationBitmapDemodulateSubset(const DemodulationAlgorithmBitmapDatabase* algorithm,
                                     DemodulationStateBitmapDatabase& state, const RawInfo& rawInfo,
                                     HexLightfield<Color1<float>>& lightfield, int firstRow, int endRow);

  void Run(ThreadStatusBoolPtr& status) override { Demodulate(status); }
  void Demodulate(const IThreadStatus& status) const;

 private:
  const DemodulationAlgorithmBitmapDatabase* algorithm;
  DemodulationStateBitmapDatabase* state;
  HexLightfield<Color1<float>>* lightfield;
  const RawInfo* rawInfo;
  int firstRow;
  int endRow;
};

// The influence assignment of rows [firstRow, endRow): every channel divided
// by the square of the pixel's gain (clamped at 0 below with the multiply
// flag).
class DemodulationBitmapReweightSubset : public Task {
 public:
  DemodulationBitmapReweightSubset(const DemodulationAlgorithmBitmapDatabase* algorithm,
                                   DemodulationStateBitmapDatabase& state, HexLightfield<Color4<float>>& lightfield,
                                   int firstRow, int endRow, bool multiply);

  void Run(ThreadStatusBoolPtr& status) override { Reweight(status); }
  void Reweight(const IThreadStatus& status) const;

 private:
  const DemodulationAlgorithmBitmapDatabase* algorithm;
  DemodulationStateBitmapDatabase* state;
  HexLightfield<Color4<float>>* lightfield;
  int firstRow;
  int endRow;
  bool multiply;
};

}  // namespace LFE
