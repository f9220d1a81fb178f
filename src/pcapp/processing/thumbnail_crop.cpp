#include "pcapp/processing/thumbnail_crop.h"

#include <cmath>

float ThumbnailOverscan(bool parallaxEnabled, float parallaxOverscan, float cameraOverscan) {
  if (parallaxEnabled) return parallaxOverscan;
  return cameraOverscan > 1.0f ? cameraOverscan : 1.0f;
}

QRect ThumbnailCrop(int width, int height, float overscan) {
  const QRect whole(0, 0, width, height);
  if (!(overscan > 1.0f) || !std::isfinite(overscan)) return whole;
  // Overscans are decimals kept in single precision: 1.05 is stored a little
  // below, and its margin on 1080 pixels would come out at 26.99997. The
  // float's error stays far below a thousandth of a pixel on any picture, so
  // a margin that close below a whole number is that number.
  const double margin = std::floor(double(width) * (double(overscan) - 1.0) * 0.5 + 1e-3);
  // Metadata can name any overscan: only a crop that keeps a pixel is one.
  if (!(width - 2 * margin >= 1.0) || !(height - 2 * margin >= 1.0)) return whole;
  const int m = static_cast<int>(margin);
  return QRect(m, m, width - 2 * m, height - 2 * m);
}

QImage CroppedThumbnail(const QImage& image, float overscan) {
  return image.copy(ThumbnailCrop(image.width(), image.height(), overscan))
      .scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation);
}
