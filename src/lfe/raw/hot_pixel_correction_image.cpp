/*
 * Repairs hot pixels in a raw mosaic at points taken from the calibration data. The operator asks
 * the manager for the ready list first and falls back to thresholding the dark frame when that
 * list is empty; with neither, the image stays as it is. Each remaining point is then estimated
 * from its neighbours and overwritten if it stands out.
 */
#include "lfe/raw/hot_pixel_correction_image.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/calibration_data_manager.h"

namespace LFE {

HotPixelCorrectionImage::HotPixelCorrectionImage(const CalibrationDataManager* manager, const WhiteBalance& balance,
                                                 const ColorMosaic& mosaic, float replacementFactor)
    : balance(balance), mosaic(mosaic), replacementFactor(replacementFactor), manager(manager) {}

void HotPixelCorrectionImage::operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                                         const IThreadStatus& status) const {
  std::vector<Point2I> list = manager->GetHotPixelList(status);
  if (list.empty()) {
    if (std::shared_ptr<Image<Color1<unsigned short>>> frame = manager->GetDarkFrame(status)) {
      DetectHotPixels(*frame, list, status);
    }
  }
  // The calibration data may list points anywhere: only points away from the
  // margin of both images are read or written.
  const int width = std::min(source.Width(), destination.Width());
  const int height = std::min(source.Height(), destination.Height());
  for (const Point2I& p : list) {
    const int x = p.x;
    const int y = p.y;
    // The margin of 3 exceeds the reach of 2 used below, so the neighbour reads stay inside the
    // source. In an image 11 wide, x from 3 to 7 passes.
    if (y < margin || y >= height - margin || x < margin || x >= width - margin) continue;
    const int c = mosaic.ColorChannel(x, y);
    if (c != MosaicRed && c != MosaicGreen && c != MosaicBlue) Throw(Msg::kUnknownColorChannelValue0128);
    auto at = [&](int dx, int dy) { return source(x + dx, y + dy).v; };
    const float horizontal = std::fabs(at(-1, 0) - at(1, 0)) + std::fabs(at(-2, 0) - at(2, 0));
    const float vertical = std::fabs(at(0, -1) - at(0, 1)) + std::fabs(at(0, -2) - at(0, 2));
    // The distance-2 neighbours share the pixel's colour; the distance-1
    // differences only steer the direction.
    const float estimate = horizontal >= vertical ? (at(0, -2) + at(0, 2)) / 2.0f : (at(-2, 0) + at(2, 0)) / 2.0f;
    const float v = at(0, 0);
    // The negated comparison also catches NaN, which would fail a plain v > 0.99 test and stay in
    // the image.
    if (estimate * replacementFactor < v || !(v <= 0.99f)) destination(x, y).v = estimate;
  }
}

void HotPixelCorrectionImage::DetectHotPixels(const Image<Color1<unsigned short>>& darkFrame,
                                              std::vector<Point2I>& list, const IThreadStatus& status) const {
  // Compared as a 16-bit code, limited in float so the conversion stays
  // defined for any black level.
  const float limitValue = std::clamp(detectionFactor * static_cast<float>(balance.Black()), 0.0f, 65535.0f);
  const unsigned short threshold = static_cast<unsigned short>(static_cast<int>(limitValue));
  // A frame with a side of 6 or less leaves no rows or columns between the margins and lists
  // nothing.
  for (int y = margin; y < darkFrame.Height() - margin; ++y) {
    status.CheckCanceled();
    const Color1<unsigned short>* row = darkFrame.Row(y);
    for (int x = margin; x < darkFrame.Width() - margin; ++x) {
      if (row[x].v > threshold) list.emplace_back(x, y);
    }
  }
}

}  // namespace LFE
