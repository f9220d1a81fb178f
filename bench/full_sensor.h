#pragma once

// The full-size picture of the raw benchmarks: metadata of a side x side
// sensor from the raw test fixtures, and the vignetted white field that the
// engine's own geometry gives it (disks of 10 pixels, 0 at 0.47 pitch).

#include <algorithm>
#include <cmath>
#include <memory>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lightfield_point.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

inline std::shared_ptr<LFE::Metadata> FullSensorMetadata(int side) {
  LFE::RawTest::Picture picture;
  picture.width = side;
  picture.height = side;
  return std::make_shared<LFE::Metadata>(
      LFE::RawTest::ToJson(LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, picture)).c_str());
}

// The white field's level at a sample of the lattice (0.05 to 0.75).
inline float VignettedWhite(const LFE::SensorAlignedLightfieldPoint& q) {
  const float r = std::min(std::hypot(q.u, q.v) / 0.47f, 1.0f);
  const float c = std::cos(1.5707964f * r);
  return 0.05f + 0.7f * c * c;
}

// Sets every pixel (x, y) of the image to pixel(x, y, q), q its sensor-aligned
// point through the geometry, in bands of 64 rows on `threads` threads.
template <class T, class Pixel>
void FillFromGeometry(LFE::Image<T>& image, const LFE::HexLightfieldGeometry& geometry, int threads, Pixel&& pixel) {
  const LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::StdThreadPool pool(threads);
  LFE::RunInBands(&pool, never, image.Height(), 64, [&](int begin, int end, const LFE::IThreadStatus&) {
    for (int y = begin; y < end; ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        image(x, y) = pixel(x, y, geometry.Map(LFE::Point2I(x, y), 0.0f).point.sensorAligned);
      }
    }
  });
}
