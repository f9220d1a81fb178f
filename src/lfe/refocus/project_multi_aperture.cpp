/*
 * Projects a light field into several view images in one walk, by first sampling the main and view
 * apertures onto equal square grids of cells. The call operator checks and zeroes the images,
 * finds the source region that serves the views, and merges the view grids into a composite and a
 * grid of owning views. If some cell has two positive views, the overlapped walk splats a sample
 * once per matching view; otherwise the sample goes to the cell's owner. Both walks run through
 * Walk, which drops samples whose cell has no positive composite and places the rest with Landing.
 */
#include "lfe/refocus/project_multi_aperture.h"

#include <cmath>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/messages.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

using RefocusDetail::kApertureCells;

// The highest index is then 127, which an unsigned char holds. A limit above 256 would let the
// cast in computeCompositeAperture wrap and send samples to the wrong view.
constexpr int kMaxViews = 128;

// Samples an aperture over u and v from -1 to 1. The view, main and composite grids must keep this
// same rectangle and size, because one (column, row) pair indexes them all.
std::unique_ptr<ImageFunction> Raster(const IAperture& aperture) {
  return std::make_unique<ImageFunction>(aperture, SizeI(kApertureCells, kApertureCells),
                                         RectangleF(-1.0f, -1.0f, 2.0f, 2.0f));
}

// The exact projection of a disk point (i, j, u, v) at lambda, in the
// whole output's pixels: the affine map of Project with its terms joined in double,
// so that no sum drifts along the walk.
struct Landing {
  float x0, xi, xj, xu, xv;
  float y0, yi, yj, yu, yv;

  // Folds rotation, disk pitch, output scale and lambda into ten coefficients, computed in double
  // and rounded once each. With no rotation, a pitch of 10, a scale of 1 and lambda 2, xi is 10,
  // xj is 5 and xu is -20: the next disk lands 10 pixels to the right, while u = 0.5 moves the
  // landing 10 pixels to the left.
  Landing(const HexDiskArrayModel& model, const SizeI& outputSize, float lambda) {
    const double c = std::cos(static_cast<double>(model.Rotation()));
    const double s = std::sin(static_cast<double>(model.Rotation()));
    const double pw = model.DiskPitch().width;
    const double ph = model.DiskPitch().height;
    const double k = kHexK;
    const double l = lambda;
    // Converts model image pixels to output pixels. The cast keeps the division fractional: 500
    // over 1000 gives 0.5, where integers would give 0.
    const double sx = static_cast<double>(outputSize.width) / model.ImageSize().width;
    const double sy = static_cast<double>(outputSize.height) / model.ImageSize().height;
    x0 = static_cast<float>(model.OriginDisk().x * sx);
    xi = static_cast<float>(c * pw * sx);
    // One step in j moves half a pitch along the row and k pitches across it, both turned by the
    // rotation; yj is the matching y part.
    xj = static_cast<float>((0.5 * c * pw - s * ph * k) * sx);
    xu = static_cast<float>(-l * c * pw * sx);
    xv = static_cast<float>(l * s * ph * sx);
    y0 = static_cast<float>(model.OriginDisk().y * sy);
    yi = static_cast<float>(s * pw * sy);
    yj = static_cast<float>((0.5 * s * pw + c * ph * k) * sy);
    yu = static_cast<float>(-l * s * pw * sy);
    yv = static_cast<float>(-l * c * ph * sy);
  }

  void operator()(const ProjectedPoint& p, float& X, float& Y) const {
    const MicrolensArrayAlignedLightfieldPoint& m = p.point.microlensAligned;
    const auto fi = static_cast<float>(m.i);
    const auto fj = static_cast<float>(m.j);
    X = x0 + fi * xi + fj * xj + m.u * xu + m.v * xv;
    Y = y0 + fi * yi + fj * yj + m.u * yu + m.v * yv;
  }
};

}  // namespace

ProjectMultiAperture::ProjectMultiAperture(const SizeI& outputSize, const IAperture& aperture,
                                           const std::vector<std::shared_ptr<IAperture>>& apertures, float lambda,
                                           SubsamplingPattern pattern, const std::vector<Vector2F>& shifts)
    : outputSize(outputSize), aperture(aperture.Clone()), lambda(lambda), subsamplingPattern(pattern), shifts(shifts) {
  this->apertures.reserve(apertures.size());
  for (const std::shared_ptr<IAperture>& a : apertures) this->apertures.emplace_back(a->Clone());
}

ProjectMultiAperture::~ProjectMultiAperture() = default;

void ProjectMultiAperture::operator()(const HexLightfield<Color4<float>>& lf, int x, int y,
                                      ImageSet<Color4<float>>& views, const IThreadStatus& status) const {
  CheckViews(views);
  const int n = views.Count();
  if (n == 0) return;
  // The splats add to the pixels, so old contents would leak into the sums. This comes after
  // CheckViews so that a refused set keeps its contents.
  views.Zero(status);
  const int w = views.Width();
  const int h = views.Height();
  const OutputRegion tile(outputSize, RectangleI(x, y, w, h));
  RectangleI source = tile.computed;
  // One walk serves all the views, so its source must cover what each shifted view needs. A view
  // shifted by 10 fills a tile spanning 0 to 100 from landings between -10 and 90. Indexing shifts
  // up to n relies on CheckViews.
  for (int k = 0; k < n; ++k) {
    source = source.Union(RefocusDetail::ShiftedSource(outputSize, tile.computed, shifts[k].x, shifts[k].y));
  }
  const RectangleI support = lf.Logic().ProjectionSourceSupportRegion(OutputRegion(outputSize, source), lambda);

  const std::unique_ptr<ImageFunction> main = Raster(*aperture);
  std::vector<std::shared_ptr<ImageFunction>> rasters;
  rasters.reserve(n);
  // Apertures beyond the image count are left out, so they can neither own a cell nor cause an
  // overlap.
  for (int k = 0; k < n; ++k) rasters.emplace_back(Raster(*apertures[k]));
  ImageFunction composite(RectangleF(-1.0f, -1.0f, 2.0f, 2.0f), SizeI(kApertureCells, kApertureCells));
  Image<Color1<unsigned char>> owner(kApertureCells, kApertureCells);
  bool overlapped = false;
  computeCompositeAperture(rasters, *main, composite, owner, overlapped);
  if (overlapped) {
    multipleOverlappedApertureProjection(lf, support, tile, composite, rasters, views, status);
  } else {
    multipleNonOverlappedApertureProjection(lf, support, tile, composite, owner, views, status);
  }
}

void ProjectMultiAperture::CheckViews(const ImageSet<Color4<float>>& views) const {
  const int n = views.Count();
  // The owner grid holds 8-bit view indices and the loops read one aperture
  // and one shift per image.
  if (n > kMaxViews || n > static_cast<int>(apertures.size()) || n > static_cast<int>(shifts.size())) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  // Sizes must agree because the tile is built from the set's one width and height. Starting at 1
  // also keeps an empty set from being indexed.
  for (int k = 1; k < n; ++k) {
    if (views[k].Size() != views[0].Size()) Throw(Msg::kBufferSizeMismatch0008);
  }
}

void ProjectMultiAperture::computeCompositeAperture(const std::vector<std::shared_ptr<ImageFunction>>& rasters,
                                                    const ImageFunction& main, ImageFunction& composite,
                                                    Image<Color1<unsigned char>>& owner, bool& overlapped) const {
  overlapped = false;
  const Image<Color1<float>>& mainCells = main.Raster();
  Image<Color1<float>>& compositeCells = composite.Raster();
  for (int r = 0; r < kApertureCells; ++r) {
    for (int c = 0; c < kApertureCells; ++c) {
      float best = 0.0f;
      int index = 0;
      for (std::size_t k = 0; k < rasters.size(); ++k) {
        const float v = rasters[k]->Raster()(c, r).v;
        // Must run before best is updated, so that best still stands for earlier views alone;
        // after the update every positive view would overlap itself. With values 0.7 then 0.2 the
        // flag is set and the index stays 0. The main aperture plays no part in this test.
        if (v > 0.0f && best > 0.0f) overlapped = true;
        if (v > best) {
          best = v;
          index = static_cast<int>(k);
        }
      }
      compositeCells(c, r).v = best * mainCells(c, r).v;
      owner(c, r).v = static_cast<unsigned char>(index);
    }
  }
}

template <class Splat>
void ProjectMultiAperture::Walk(const HexLightfield<Color4<float>>& lf, const RectangleI& support,
                                const OutputRegion& tile, const ImageFunction& composite,
                                ImageSet<Color4<float>>& views, const IThreadStatus& status, Splat&& splat) const {
  (void)tile;  // the splats take the tile's origin
  // Repeated here because both projection methods are public and can be called without the call
  // operator. Unlike that operator, this path does not zero the images, so a direct call adds to
  // what they hold.
  CheckViews(views);
  if (views.Count() == 0) return;
  const std::vector<ProjectedPoint> deltas = lf.Geom().MapNextDeltasX(lambda);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lf, GetConfiguration());
  const Landing landing(lf.Model(), outputSize, lambda);
  const Image<Color1<float>>& cells = composite.Raster();
  const int n = views.Count();
  RefocusDetail::WalkLightfield(lf, support, deltas, lambda, correction, subsamplingPattern, status,
                                [&](const ProjectedPoint& p, const Color4<float>& c) LFE_HOT_INLINE_LAMBDA {
                                  int column, row;
                                  // The cell is looked up with the sensor-aligned direction, while
                                  // Landing reads the microlens-aligned one; the two frames are
                                  // not interchangeable.
                                  if (!RefocusDetail::ApertureCell(p.point.sensorAligned.u, p.point.sensorAligned.v,
                                                                   column, row)) {
                                    return;
                                  }
                                  const float g = cells(column, row).v;
                                  // Written as a negation so that a weight that is not a number is
                                  // dropped as well.
                                  if (!(g > 0.0f)) return;
                                  float X, Y;
                                  landing(p, X, Y);
                                  splat(column, row, g, X, Y, c, n);
                                });
}

void ProjectMultiAperture::multipleNonOverlappedApertureProjection(
    const HexLightfield<Color4<float>>& lf, const RectangleI& support, const OutputRegion& tile,
    const ImageFunction& composite, const Image<Color1<unsigned char>>& owner, ImageSet<Color4<float>>& views,
    const IThreadStatus& status) const {
  Walk(lf, support, tile, composite, views, status,
       [&](int column, int row, float g, float X, float Y, const Color4<float>& c, int n) {
         // Cells that no view covers also name view 0, but their composite is 0, so Walk has
         // already dropped their samples.
         const int k = owner(column, row).v;
         if (k >= n) return;  // a grid made for more views than the set holds
         // The weight scales the fourth channel along with the colour: (2, 2, 2, 1) at g = 0.5
         // contributes (1, 1, 1, 0.5) in total, so the summed weights stay in step with the colour
         // sums.
         RefocusDetail::SplatBilinear(views[k], tile.computed.x, tile.computed.y, X + shifts[k].x, Y + shifts[k].y,
                                      c * g);
       });
}

void ProjectMultiAperture::multipleOverlappedApertureProjection(
    const HexLightfield<Color4<float>>& lf, const RectangleI& support, const OutputRegion& tile,
    const ImageFunction& composite, const std::vector<std::shared_ptr<ImageFunction>>& rasters,
    ImageSet<Color4<float>>& views, const IThreadStatus& status) const {
  const int count = std::min(views.Count(), static_cast<int>(rasters.size()));  // CheckViews bounds both
  // The composite weight is left unnamed because here it acts just as Walk's gate; each view is
  // weighted by its own raster value instead.
  Walk(lf, support, tile, composite, views, status,
       [&](int column, int row, float, float X, float Y, const Color4<float>& c, int) {
         for (int k = 0; k < count; ++k) {
           const float v = rasters[k]->Raster()(column, row).v;
           if (v > 0.0f) {
            RefocusDetail::SplatBilinear(views[k], tile.computed.x, tile.computed.y, X + shifts[k].x,
                                         Y + shifts[k].y, c * v);
          }
         }
       });
}

}  // namespace LFE
