#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/white_balance.h"

namespace LFE {

class CalibrationDataManager;
class IThreadStatus;

// Replaces the camera's hot pixels in a normalized raw mosaic by the mean of
// two same-colour neighbours along the smoother direction, where the pixel
// stands out from them or is near saturation. The pixels come from the
// calibration data's hot-pixel list or, when it has none, from its dark
// frame. Runs on the calling thread; the calibration data is only read.
class HotPixelCorrectionImage {
 public:
  // The manager is not owned: it must outlive the object and must not be
  // null when the operator runs.
  HotPixelCorrectionImage(const CalibrationDataManager* manager, const WhiteBalance& balance,
                          const ColorMosaic& mosaic, float replacementFactor);

  // Corrects the listed pixels in list order, reading the source and writing
  // only corrected pixels of the destination, which must already hold the
  // image (source and destination are usually the same, so a corrected pixel
  // serves as a neighbour of those listed after it). Points within the margin
  // of either image's edge are skipped. A mosaic colour outside red, green,
  // blue at a listed point raises "Unknown color channel value (0128)".
  void operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                  const IThreadStatus& status) const;

  static constexpr int kMargin = 3;

 private:
  // Appends the dark-frame pixels away from the margin that read more than
  // detectionFactor times the black level; polls the status once per row.
  void DetectHotPixels(const Image<Color1<unsigned short>>& darkFrame, std::vector<Point2I>& list,
                       const IThreadStatus& status) const;

  WhiteBalance balance;
  ColorMosaic mosaic;
  float detectionFactor = 3.0f;
  float replacementFactor;
  int margin = kMargin;
  const CalibrationDataManager* manager;
};

}  // namespace LFE
