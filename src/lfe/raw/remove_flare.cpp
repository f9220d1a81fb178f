#include "lfe/raw/remove_flare.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/random.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

namespace {

// Rows and columns that both passes visit: the region inside the border.
struct Range {
  int x0, y0, x1, y1;  // ends exclusive
};

Range ProcessingRange(const RectangleI& region, int border, const SizeI& size) {
  Range r;
  r.y0 = std::max(region.y, border);
  r.y1 = std::min(size.height - border, region.y + region.height);
  r.x0 = std::max(region.x, border);
  r.x1 = std::min(size.width - border, region.x + region.width);
  return r;
}

// The estimate is only a reservation hint: limited in double so that no
// pitch from the metadata can make the conversion undefined or the
// reservation larger than one point per pixel.
std::size_t ReservedPoints(const HexDiskArrayModel& model) {
  const SizeI size = model.ImageSize();
  const double w = size.width;
  const double h = size.height;
  const double pixels = std::max(0.0, w) * std::max(0.0, h);
  const double rows = std::trunc(h / static_cast<double>(model.DiskPitch().height));
  const double columns = std::trunc(w / h * rows + 0.5);
  const double count = rows * columns;
  if (!(count > 0.0) || !std::isfinite(count)) return 0;
  return static_cast<std::size_t>(std::min(count, pixels));
}

// An index of 0 .. n - 1 from the engine's generator. One draw covers only
// 0 .. 32767, so a larger n combines two: otherwise the later spots (the
// lower part of the sensor in scan order) could never be drawn.
std::size_t DrawIndex(std::size_t n) {
  if (n > static_cast<std::size_t>(kRandMax) + 1) {
    const auto high = static_cast<std::size_t>(Rand());
    const auto low = static_cast<std::size_t>(Rand());
    return (high * (static_cast<std::size_t>(kRandMax) + 1) + low) % n;
  }
  return static_cast<std::size_t>(Rand()) % n;
}

}  // namespace

FlareState::FlareState(const HexDiskArrayModel& model)
    : flareMask(std::make_unique<Image<Color1<unsigned char>>>(model.ImageSize())) {
  flarePoints.reserve(ReservedPoints(model));
}

FlareState::~FlareState() = default;

RemoveFlare::RemoveFlare(float peakFactor, float minInlierFraction, float maxSquaredResidual, int iterations,
                         float flareDistance, float flareSlope)
    : peakFactor(peakFactor),
      minInlierFraction(minInlierFraction),
      maxSquaredResidual(maxSquaredResidual),
      modelTrials(iterations),
      flareDistance(flareDistance),
      flareSlope(flareSlope) {}

RemoveFlare::~RemoveFlare() = default;

std::unique_ptr<FlareState> RemoveFlare::Analyze(const HexLightfield<Color4<float>>& lf, const RectangleI& region,
                                                 IThreadStatus& status) const {
  auto state = std::make_unique<FlareState>(lf.Model());
  findFlarePoints(*state, *state->flareMask, lf, region, status);
  state->flareModel = EstimateAffineModel(state->flarePoints);
  return state;
}

void RemoveFlare::findFlarePoints(FlareState& state, Image<Color1<unsigned char>>& flareMask,
                                  const HexLightfield<Color4<float>>& lf, const RectangleI& region,
                                  IThreadStatus& status) const {
  const Image<Color4<float>>& image = lf.Img();
  const int width = image.Width();
  const int height = image.Height();
  if (flareMask.Size() != image.Size()) Throw(Msg::kBufferSizeMismatch0010);
  for (int y = 0; y < height; ++y) std::fill_n(flareMask.Row(y), width, Color1<unsigned char>(0));
  // Half the window, limited in float: the pitch comes from the metadata.
  const float half = 0.5f * lf.Model().DiskMaxPitch();
  const int b = half >= 1.0f ? static_cast<int>(std::min(half, static_cast<float>(std::max(width, height)))) : 0;
  const Range range = ProcessingRange(region, border, image.Size());
  if (range.x0 >= range.x1 || range.y0 >= range.y1) {
    for (int y = range.y0; y < range.y1; ++y) status.CheckCanceled();
    return;
  }

  // Per row: the window's column sums of each channel, then their running
  // sums along the row, so every window mean costs two look-ups.
  std::vector<float> columnSums(static_cast<std::size_t>(width) * 3);
  std::vector<double> prefix(static_cast<std::size_t>(width + 1) * 3);
  for (int y = range.y0; y < range.y1; ++y) {
    status.CheckCanceled();
    const int top = std::max(0, y - b);
    const int bottom = std::min(height - 1, y + b);
    std::fill(columnSums.begin(), columnSums.end(), 0.0f);
    for (int wy = top; wy <= bottom; ++wy) {
      const Color4<float>* row = image.Row(wy);
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) columnSums[static_cast<std::size_t>(x) * 3 + c] += row[x][c];
      }
    }
    for (int c = 0; c < 3; ++c) prefix[static_cast<std::size_t>(c)] = 0.0;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = static_cast<std::size_t>(x) * 3 + c;
        prefix[i + 3] = prefix[i] + columnSums[i];
      }
    }
    const Color4<float>* row = image.Row(y);
    const int rows = bottom - top + 1;
    for (int x = range.x0; x < range.x1;) {
      const int left = std::max(0, x - b);
      const int right = std::min(width - 1, x + b);
      const double count = static_cast<double>(rows) * (right - left + 1);
      bool spot = false;
      for (int c = 0; c < 3 && !spot; ++c) {
        const float value = row[x][c];
        // A spot is brighter than black: in an all-dark window every
        // value equals the (zero) mean.
        if (!(value > 0.0f)) continue;
        const double sum = prefix[static_cast<std::size_t>(right + 1) * 3 + c] - prefix[static_cast<std::size_t>(left) * 3 + c];
        const auto mean = static_cast<float>(sum / count);
        if (!(value >= peakFactor * mean)) continue;
        bool largest = true;
        for (int wy = top; wy <= bottom && largest; ++wy) {
          const Color4<float>* w = image.Row(wy);
          for (int wx = left; wx <= right; ++wx) {
            if (w[wx][c] > value) {
              largest = false;
              break;
            }
          }
        }
        spot = largest;
      }
      if (!spot) {
        ++x;
        continue;
      }
      state.flarePoints.push_back(lf.Geom().Map(Point2I(x, y), 0.0f));
      for (int my = std::max(0, y - 2); my <= std::min(height - 1, y + 2); ++my) {
        Color1<unsigned char>* m = flareMask.Row(my);
        for (int mx = std::max(0, x - 2); mx <= std::min(width - 1, x + 2); ++mx) m[mx] = Color1<unsigned char>(255);
      }
      // One report per spot and disk row: skip the rest of its window
      // (at least one column, so that a pitch below 2 cannot stall).
      x += std::max(b, 1);
    }
  }
}

std::vector<float> RemoveFlare::EstimateAffineModel(std::vector<ProjectedPoint>& points) const {
  const std::size_t n = points.size();
  if (n < 3) return {};
  std::vector<float> best;
  std::size_t bestCount = 0;
  for (int trial = 0; trial < modelTrials; ++trial) {
    const std::size_t i0 = DrawIndex(n);
    std::size_t i1 = DrawIndex(n);
    while (i1 == i0) i1 = DrawIndex(n);
    std::size_t i2 = DrawIndex(n);
    while (i2 == i0 || i2 == i1) i2 = DrawIndex(n);
    const SensorAlignedLightfieldPoint& p0 = points[i0].point.sensorAligned;
    const SensorAlignedLightfieldPoint& p1 = points[i1].point.sensorAligned;
    const SensorAlignedLightfieldPoint& p2 = points[i2].point.sensorAligned;
    // Cramer's rule on the rows (x, y, 1), in double: the disk centres are
    // normalized, so the determinant of close spots is small.
    const double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
    const double det = x0 * (y1 - y2) - y0 * (x1 - x2) + (x1 * y2 - x2 * y1);
    if (!(det != 0.0) || !std::isfinite(det)) continue;
    const auto solve = [&](double r0, double r1, double r2, float* a) {
      a[0] = static_cast<float>((r0 * (y1 - y2) - y0 * (r1 - r2) + (r1 * y2 - r2 * y1)) / det);
      a[1] = static_cast<float>((x0 * (r1 - r2) - r0 * (x1 - x2) + (x1 * r2 - x2 * r1)) / det);
      a[2] = static_cast<float>((x0 * (y1 * r2 - y2 * r1) - y0 * (x1 * r2 - x2 * r1) + r0 * (x1 * y2 - x2 * y1)) / det);
    };
    float a[6];
    solve(p0.u, p1.u, p2.u, a);
    solve(p0.v, p1.v, p2.v, a + 3);
    std::size_t count = 0;
    for (const ProjectedPoint& point : points) {
      const SensorAlignedLightfieldPoint& q = point.point.sensorAligned;
      const float du = a[0] * q.x + a[1] * q.y + a[2] - q.u;
      const float dv = a[3] * q.x + a[4] * q.y + a[5] - q.v;
      if (du * du + dv * dv < maxSquaredResidual) ++count;
    }
    if (best.empty() || count > bestCount) {
      best.assign(a, a + 6);
      bestCount = count;
    }
  }
  if (best.empty() || !(static_cast<double>(bestCount) >= static_cast<double>(minInlierFraction) * n)) return {};
  return best;
}

void RemoveFlare::Apply(HexLightfield<Color4<float>>& lf, const FlareState* state, const RectangleI& region,
                        IThreadStatus& status) const {
  if (state == nullptr || state->flareModel.size() != 6 || !state->flareMask) return;
  Image<Color4<float>>& image = lf.Img();
  const Image<Color1<unsigned char>>& mask = *state->flareMask;
  if (mask.Size() != image.Size()) Throw(Msg::kBufferSizeMismatch0010);
  const float* a = state->flareModel.data();
  const HexLightfieldGeometry& geometry = lf.Geom();
  const Range range = ProcessingRange(region, border, image.Size());
  for (int y = range.y0; y < range.y1; ++y) {
    status.CheckCanceled();
    const Color1<unsigned char>* m = mask.Row(y);
    Color4<float>* row = image.Row(y);
    for (int x = range.x0; x < range.x1; ++x) {
      if (m[x].v == 0) continue;
      const SensorAlignedLightfieldPoint q = geometry.Map(Point2I(x, y), 0.0f).point.sensorAligned;
      const float du = a[0] * q.x + a[1] * q.y + a[2] - q.u;
      const float dv = a[3] * q.x + a[4] * q.y + a[5] - q.v;
      const float d = std::sqrt(du * du + dv * dv);
      row[x] *= 1.0f / (1.0f + std::exp(-(d - flareDistance) * flareSlope));
    }
  }
}

}  // namespace LFE
