#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/subsampling.h"

namespace LFE {

class IAperture;
class ImageFunction;
class IThreadStatus;
template <class T>
class HexLightfield;
template <class T>
class ImageSet;

// Projects one tile of a light field at one lambda into one image per view
// in a single pass: each view has its own sub-aperture and output shift,
// and every sample goes to the view or views whose aperture holds its
// direction, inside the main aperture. Each view pixel holds the weighted
// sums of colour times the sample's weight and, in the fourth channel, the
// summed weights. A sample lands where the exact projection of its walked
// (and, with UseGeometryCorrection (21) and a table, corrected) disk point
// at lambda puts it, plus its view's shift.
//
// Calls are const and may run at once on one object with separate view
// sets; the view images belong to the caller.
class ProjectMultiAperture : public Configuration {
 public:
  // Clones the main and every view aperture, copies the shifts (pixels).
  ProjectMultiAperture(const SizeI& outputSize, const IAperture& aperture,
                       const std::vector<std::shared_ptr<IAperture>>& apertures, float lambda,
                       SubsamplingPattern pattern, const std::vector<Vector2F>& shifts);
  ProjectMultiAperture(const ProjectMultiAperture&) = delete;
  ProjectMultiAperture& operator=(const ProjectMultiAperture&) = delete;
  ~ProjectMultiAperture() override;

  // Fills the tile at output pixel (x, y), of the set's size, of every
  // view: image k is view k. "Buffer size mismatch (0008)", before anything
  // is written, for a set of more images than view apertures or shifts, of
  // more than 128 images, or whose images differ in size. An empty set
  // projects nothing. The status is polled once per source row.
  void operator()(const HexLightfield<Color4<float>>& lf, int x, int y, ImageSet<Color4<float>>& views,
                  const IThreadStatus& status) const;

  // The walk when no grid cell has two views: one splat per sample into the
  // cell's owner, weighted by the composite.
  void multipleNonOverlappedApertureProjection(const HexLightfield<Color4<float>>& lf, const RectangleI& support,
                                               const OutputRegion& tile, const ImageFunction& composite,
                                               const Image<Color1<unsigned char>>& owner,
                                               ImageSet<Color4<float>>& views, const IThreadStatus& status) const;
  // The walk when views overlap: a splat into every view whose raster is
  // positive at the cell, weighted by that raster, where the composite is
  // positive.
  void multipleOverlappedApertureProjection(const HexLightfield<Color4<float>>& lf, const RectangleI& support,
                                            const OutputRegion& tile, const ImageFunction& composite,
                                            const std::vector<std::shared_ptr<ImageFunction>>& rasters,
                                            ImageSet<Color4<float>>& views, const IThreadStatus& status) const;

 private:
  friend struct ProjectMultiApertureTestAccess;

  // Per cell: the largest view value times the main value, and the view
  // holding it (the lower view on a tie, 0 where none is positive);
  // `overlapped` tells whether any cell has two positive views.
  void computeCompositeAperture(const std::vector<std::shared_ptr<ImageFunction>>& rasters, const ImageFunction& main,
                                ImageFunction& composite, Image<Color1<unsigned char>>& owner,
                                bool& overlapped) const;

  // "Buffer size mismatch (0008)" unless the set fits the views.
  void CheckViews(const ImageSet<Color4<float>>& views) const;

  template <class Splat>
  void Walk(const HexLightfield<Color4<float>>& lf, const RectangleI& support, const OutputRegion& tile,
            const ImageFunction& composite, ImageSet<Color4<float>>& views, const IThreadStatus& status,
            Splat&& splat) const;

  SizeI outputSize;
  std::shared_ptr<IAperture> aperture;
  std::vector<std::shared_ptr<IAperture>> apertures;
  float lambda;
  SubsamplingPattern subsamplingPattern;
  std::vector<Vector2F> shifts;
};

}  // namespace LFE
