#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lookup_table.h"
#include "lfe/foundation/matrix.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

class Histogram;
class IThreadStatus;
class ThreadPool;

// One point of the white locus and the segment from it to the next point,
// in the (red / green, blue / green) plane.
struct cctSegment {
  double red;  // the white colour at this temperature, luma 1
  double green;
  double blue;
  double redOverGreen;
  double blueOverGreen;
  double cct;  // kelvin
  double cosAngle;  // direction of the segment to the next point
  double sinAngle;
  double length;  // of that segment
  bool hasNext;   // false for the last point
};

// One temperature bin of the estimate.
struct cctValue {
  double red;  // the locus interpolated at the bin's temperature
  double green;
  double blue;
  double redOverGreen;
  double blueOverGreen;
  double meanRed;  // accumulated sample colours
  double meanGreen;
  double meanBlue;
  double cct;
  float gainRed;  // the locus gains at the bin's temperature
  float gainGreen;
  float gainBlue;
};

// The point of the locus polyline nearest to (redOverGreen, blueOverGreen),
// its temperature and its distance. The segments are searched from the
// first; the search ends at the first segment farther than the best so far.
void nearestPointOnCctCurve(double redOverGreen, double blueOverGreen, const std::vector<cctSegment>& curve,
                            double& nearestRedOverGreen, double& nearestBlueOverGreen, double& temperature,
                            double& distance);

// Automatic white balance: estimates the colour temperature of the light
// from the near-neutral samples of middle brightness of the central
// sub-aperture image, and turns it into multipliers from the output gain
// table. Reads the brightness window, the chroma and locus-distance limits
// and the two gain tables of its configuration. Runs on the calling thread,
// or shares its search with a pool; the object is read-only after
// construction.
class Awb {
 public:
  // The configuration is not owned and must outlive the object; both of its
  // gain tables need at least two rows in rising temperature.
  explicit Awb(const ConfigurationParameters& parameters);

  // The raw pipeline's entry, on a black-level-corrected raw light field: on
  // return `multipliers` holds three new multipliers and the first three
  // channels of `gains` their reciprocals (the fourth is not touched).
  void operator()(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo, Color4<float>& gains,
                  std::vector<float>& multipliers, const IThreadStatus& status) const;
  // The same with each sample's search shared with the pool (ShareWithPool:
  // none of its tasks is held); the result is that of one thread, bit for
  // bit. The pool may be null.
  void operator()(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo, Color4<float>& gains,
                  std::vector<float>& multipliers, const IThreadStatus& status, ThreadPool* pool) const;
  // The estimate on a prepared sample image (red, green, blue, luma) whose
  // mean luma is given. The incoming multipliers (at least three) set the
  // luma the new ones keep.
  void operator()(const Image<Color4<float>>& samples, float meanLuma, const RawInfo& rawInfo, Color4<float>& gains,
                  std::vector<float>& multipliers, const IThreadStatus& status) const;

  // A grey sphere lit from the upper left in `colour` (scaled so its largest
  // channel is 1) on a zero background, laid out from the image's width; only
  // rows inside the image are drawn.
  static void computeIlluminatedSphere(Color4<float> colour, Image<Color4<float>>& image,
                                       const IThreadStatus& status);

  // The locus and output tables, for inspection.
  const table<double>& LocusTable(int channel) const { return locus[channel]; }
  const table<double>& OutputTable(int channel) const { return output[channel]; }

  static constexpr int kBins = 100;
  static constexpr double kFirstCct = 2100.0;
  static constexpr double kLastCct = 10000.0;

 protected:
  static void initWhitePointGainTables(const std::vector<WhitePointGain>& rows, table<double>& red,
                                       table<double>& green, table<double>& blue);

 private:
  friend struct AwbProbe;  // the tests' view of the locus

  // The central sub-aperture image of the raw light field with luma in its
  // fourth channel; owned by the caller.
  Image<Color4<float>>* generateSamples(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo,
                                        int& count, float& meanLuma, const IThreadStatus& status) const;
  void buildCctCurve(const Matrix<float, 3, 3>& matrix, double first, double last, double points,
                     std::vector<cctSegment>& curve, const IThreadStatus& status) const;
  void createCctHistogram(const std::vector<cctSegment>& curve, Histogram& histogram, std::vector<cctValue>& values,
                          const IThreadStatus& status) const;
  // False when no sample is left to average (every accepted sample fell into
  // the first or the last bin): the estimate then applies no correction.
  void estimate(const Image<Color4<float>>& samples, float meanLuma, const RawInfo& rawInfo, Color4<float>& gains,
                std::vector<float>& multipliers, const IThreadStatus& status, ThreadPool* pool) const;
  bool findAverageCct(const Histogram& histogram, const std::vector<cctValue>& values, double& cct, double& red,
                      double& green, double& blue, double& redOverGreen, double& blueOverGreen, double& meanRed,
                      double& meanGreen, double& meanBlue, int& count, const IThreadStatus& status) const;

  const ConfigurationParameters* parameters;
  table<double> locus[3];
  table<double> output[3];
};

// Multiplies every pixel of a four-channel image by the white balance's
// multipliers times a gain (the fourth channel by 1).
class WhiteBalanceImage : public Configuration {
 public:
  WhiteBalanceImage(const WhiteBalance& balance, const RawInfo& rawInfo, float gain);
  ~WhiteBalanceImage() override;

  // Source and destination may be the same image; the destination must be at
  // least as large as the source. Polls the status once per row.
  void operator()(const Image<Color4<float>>& source, Image<Color4<float>>& destination,
                  const IThreadStatus& status) const;

  Color4<float> Factors() const { return factors; }

 private:
  RawInfo rawInfo;
  Color4<float> factors;
};

}  // namespace LFE
