#pragma once

#include <cstdint>
#include <utility>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/geometry.h"

namespace LFE {

class FocusConfidenceFunction;
class ImageFunction;
class IThreadStatus;
class ThreadPool;
template <class T>
class Image;

// How a stored image is brought upright: first R clockwise quarter turns
// (x to the right, y downwards), then, where marked, a left-right mirror.
// 1 to 4, 6 and 8 mean what the EXIF orientation tag means; 5 and 7 are
// exchanged with respect to it (5 is the transverse, 7 the transpose). Any
// other value is invalid.
enum ImageOrientation : std::int32_t {
  OrientationUpright = 1,          // R 0
  OrientationMirror = 2,           // R 0, mirrored
  OrientationRotate180 = 3,        // R 2
  OrientationRotate180Mirror = 4,  // R 2, mirrored: top-bottom mirror
  OrientationRotate270Mirror = 5,  // R 3, mirrored: mirror about the anti-diagonal
  OrientationRotate90 = 6,         // R 1
  OrientationRotate90Mirror = 7,   // R 1, mirrored: mirror about the main diagonal
  OrientationRotate270 = 8,        // R 3
};

// Moves geometry from one orientation to another: one mirror (against the
// source geometry) if the two differ in mirroring, then 0 to 3 clockwise
// quarter turns, the same sequence for every kind of geometry so that all of
// it stays consistent with the pixels. The orientations are checked at every
// operation, not at construction: an invalid `from` raises
// "Invalid orientation (0015)", an invalid `to` "Invalid orientation (0017)".
// Immutable and shared by nothing, so one object may serve several threads.
class ReorientObject : public virtual ICloneable {
 public:
  ReorientObject(ImageOrientation from, ImageOrientation to) : from(from), to(to) {}
  ReorientObject(const ReorientObject&) = default;
  ReorientObject& operator=(const ReorientObject&) = default;
  ~ReorientObject() override;

  ReorientObject* Clone() const override;

  // Width and height swap when the number of turns is odd.
  SizeI Transform(SizeI size) const;
  SizeF Transform(SizeF size) const;
  // A pixel index of an image of imageSize.
  Point2I Transform(SizeI imageSize, Point2I p) const;
  // A continuous position in pixel units of an image of imageSize.
  Point2F Transform(SizeI imageSize, Point2F p) const;
  // A position in centred normalised coordinates (-0.5 to 0.5 on each axis).
  NormPoint2F Transform(NormPoint2F p) const;
  // The rectangle covering the same pixels in the reoriented image.
  RectangleI Transform(SizeI imageSize, RectangleI r) const;
  // A rectangle in centred normalised coordinates.
  RectangleF Transform(RectangleF r) const;
  // The reoriented image size with the computed rectangle mapped in the
  // original image.
  OutputRegion Transform(OutputRegion region) const;

  // Writes the reoriented source into the destination, which the caller has
  // allocated at the reoriented size; source pixel p lands on destination
  // pixel Transform(source size, p). Raises "Buffer size mismatch  (0014)"
  // for another destination size, with nothing written. The destination is
  // written directly in bands of rows, polling the status once per band
  // (bands written before a cancellation stay written); a destination that
  // shares pixels with the source gets the result assembled apart and
  // copied in at the end, polling the status per row. For Color1<float>,
  // Color3<unsigned char> and Color4<float> images.
  template <class T>
  void Transform(const Image<T>& source, Image<T>& destination, const IThreadStatus& status) const;
  // The same in bands on `pool` (each band polls the pool's status), with
  // the same result; a null pool is the form above.
  template <class T>
  void Transform(const Image<T>& source, Image<T>& destination, ThreadPool* pool, const IThreadStatus& status) const;

  // A new function on the reoriented raster over the reoriented domain
  // (mapped as a normalised rectangle), owned by the caller and independent
  // of the input.
  ImageFunction* operator()(const ImageFunction& function, const IThreadStatus& status) const;
  // A new function on the reoriented lambda and confidence rasters, owned by
  // the caller.
  FocusConfidenceFunction* operator()(const FocusConfidenceFunction& function, const IThreadStatus& status) const;

 private:
  // (mirror, clockwise quarter turns 0..3) leading from `from` to `to`.
  std::pair<bool, int> transformationSteps() const;

  ImageOrientation from;
  ImageOrientation to;
};

}  // namespace LFE
