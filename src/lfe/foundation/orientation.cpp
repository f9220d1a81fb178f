#include "lfe/foundation/orientation.h"

#include <algorithm>
#include <cstddef>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// Destination tile of the turned image loops: 16 rows of 64 pixels.
constexpr int kTileRows = 16;
constexpr int kTileColumns = 64;

bool IsValid(ImageOrientation o) { return o >= OrientationUpright && o <= OrientationRotate270; }

struct Upright {
  int turns;    // clockwise quarter turns
  bool mirror;  // left-right mirror after turning
};

Upright UprightSteps(ImageOrientation o, const char* invalid) {
  switch (o) {
    case OrientationUpright:
      return {0, false};
    case OrientationMirror:
      return {0, true};
    case OrientationRotate180:
      return {2, false};
    case OrientationRotate180Mirror:
      return {2, true};
    case OrientationRotate270Mirror:
      return {3, true};
    case OrientationRotate90:
      return {1, false};
    case OrientationRotate90Mirror:
      return {1, true};
    case OrientationRotate270:
      return {3, false};
  }
  Throw(invalid);
}

// Rebuilds a rectangle of size (w, h) from the corner p has become:
// 0 upper-left, 1 upper-right, 2 lower-right, 3 lower-left. `one` is 1 for
// pixel rectangles (p is a pixel inside) and 0 for continuous ones.
template <class R, class T>
R FromCorner(T px, T py, T w, T h, int corner, T one, const char* invalid) {
  switch (corner) {
    case 0:
      return R(px, py, w, h);
    case 1:
      return R(px - w + one, py, w, h);
    case 2:
      return R(px - w + one, py - h + one, w, h);
    case 3:
      return R(px, py - h + one, w, h);
  }
  Throw(invalid);
}

// A new raster holding the reoriented one.
Image<Color1<float>> Reoriented(const ReorientObject& r, const Image<Color1<float>>& raster,
                                const IThreadStatus& status) {
  Image<Color1<float>> out(r.Transform(raster.Size()));
  r.Transform(raster, out, status);
  return out;
}

}  // namespace

ReorientObject::~ReorientObject() = default;

ReorientObject* ReorientObject::Clone() const { return new ReorientObject(*this); }

std::pair<bool, int> ReorientObject::transformationSteps() const {
  if (!IsValid(from)) Throw(Msg::kInvalidOrientation0015);
  if (!IsValid(to)) Throw(Msg::kInvalidOrientation0017);
  const Upright a = UprightSteps(from, Msg::kInvalidOrientation0016);
  const Upright b = UprightSteps(to, Msg::kInvalidOrientation0018);
  // Undo a's steps, then apply b's: without a mirror the turns subtract; a
  // mirror in between reverses the sense of a's turns.
  const bool flip = a.mirror != b.mirror;
  const int turns = flip ? (8 - a.turns - b.turns) % 4 : (4 + a.turns - b.turns) % 4;
  return {flip, turns};
}

SizeI ReorientObject::Transform(SizeI size) const {
  const auto [flip, turns] = transformationSteps();
  return turns % 2 == 1 ? SizeI(size.height, size.width) : size;
}

SizeF ReorientObject::Transform(SizeF size) const {
  const auto [flip, turns] = transformationSteps();
  return turns % 2 == 1 ? SizeF(size.height, size.width) : size;
}

Point2I ReorientObject::Transform(SizeI imageSize, Point2I p) const {
  const auto [flip, turns] = transformationSteps();
  SizeI s = imageSize;
  if (flip) p.x = s.width - 1 - p.x;
  for (int i = 0; i < turns; ++i) {
    p = Point2I(s.height - 1 - p.y, p.x);
    s = SizeI(s.height, s.width);
  }
  return p;
}

Point2F ReorientObject::Transform(SizeI imageSize, Point2F p) const {
  const auto [flip, turns] = transformationSteps();
  SizeF s(imageSize);
  if (flip) p.x = s.width - p.x;
  for (int i = 0; i < turns; ++i) {
    p = Point2F(s.height - p.y, p.x);
    s = SizeF(s.height, s.width);
  }
  return p;
}

NormPoint2F ReorientObject::Transform(NormPoint2F p) const {
  const auto [flip, turns] = transformationSteps();
  if (flip) p.x = -p.x;
  for (int i = 0; i < turns; ++i) p = NormPoint2F(-p.y, p.x);
  return p;
}

RectangleI ReorientObject::Transform(SizeI imageSize, RectangleI r) const {
  const auto [flip, turns] = transformationSteps();
  // Follow the rectangle's first pixel and remember which corner it becomes.
  int x = r.x, y = r.y, w = r.width, h = r.height;
  SizeI s = imageSize;
  int corner = 0;
  if (flip) {
    x = s.width - 1 - x;
    corner = 1;
  }
  for (int i = 0; i < turns; ++i) {
    s = SizeI(s.height, s.width);
    std::swap(w, h);
    const int nx = s.width - 1 - y;
    y = x;
    x = nx;
    corner = (corner + 1) % 4;
  }
  return FromCorner<RectangleI>(x, y, w, h, corner, 1, Msg::kInvalidCorner0019);
}

RectangleF ReorientObject::Transform(RectangleF r) const {
  const auto [flip, turns] = transformationSteps();
  float x = r.x, y = r.y, w = r.width, h = r.height;
  int corner = 0;
  if (flip) {
    x = -x;
    corner = 1;
  }
  for (int i = 0; i < turns; ++i) {
    std::swap(w, h);
    const float nx = -y;
    y = x;
    x = nx;
    corner = (corner + 1) % 4;
  }
  return FromCorner<RectangleF>(x, y, w, h, corner, 0.0f, Msg::kInvalidCorner0020);
}

OutputRegion ReorientObject::Transform(OutputRegion region) const {
  return OutputRegion(Transform(region.imageSize), Transform(region.imageSize, region.computed));
}

template <class T>
void ReorientObject::Transform(const Image<T>& source, Image<T>& destination, const IThreadStatus& status) const {
  const auto [flip, turns] = transformationSteps();
  if (destination.Size() != Transform(source.Size())) Throw(Msg::kBufferSizeMismatch0014);
  if (!flip && turns == 0) {
    // Onto the same pixels there is nothing to copy (and a block copy onto
    // itself would be undefined).
    if (source.Row(0) == destination.Row(0) && source.Stride() == destination.Stride()) return;
    source.CopyTo(source.Rect(), destination, destination.Rect(), status);
    return;
  }

  Image<T> temporary(destination.Size());
  const int w = source.Width();
  const int h = source.Height();
  if (w > 0 && h > 0) {
    // Destination pixel (X, Y) reads origin[Y * yStep + X * xStep]: each case
    // walks the source from one corner along a row or a column.
    const std::ptrdiff_t s = source.Stride();
    const T* origin = nullptr;
    std::ptrdiff_t xStep = 0;
    std::ptrdiff_t yStep = 0;
    switch ((flip ? 4 : 0) + turns) {
      case 1:  // (Y, H - 1 - X)
        origin = source.Ptr(0, h - 1), xStep = -s, yStep = 1;
        break;
      case 2:  // (W - 1 - X, H - 1 - Y)
        origin = source.Ptr(w - 1, h - 1), xStep = -1, yStep = -s;
        break;
      case 3:  // (W - 1 - Y, X)
        origin = source.Ptr(w - 1, 0), xStep = s, yStep = -1;
        break;
      case 4:  // (W - 1 - X, Y)
        origin = source.Ptr(w - 1, 0), xStep = -1, yStep = s;
        break;
      case 5:  // (W - 1 - Y, H - 1 - X)
        origin = source.Ptr(w - 1, h - 1), xStep = -s, yStep = -1;
        break;
      case 6:  // (X, H - 1 - Y)
        origin = source.Ptr(0, h - 1), xStep = 1, yStep = -s;
        break;
      case 7:  // (Y, X)
        origin = source.Ptr(0, 0), xStep = s, yStep = 1;
        break;
    }
    // Where the source is read down its columns, tiles keep the columns'
    // cache lines in use until every pixel of them has been read.
    const int outWidth = temporary.Width();
    const int outHeight = temporary.Height();
    const bool alongRows = xStep == 1 || xStep == -1;
    const int tileHeight = alongRows ? outHeight : kTileRows;
    const int tileWidth = alongRows ? outWidth : kTileColumns;
    for (int y0 = 0; y0 < outHeight; y0 += tileHeight) {
      const int y1 = std::min(outHeight, y0 + tileHeight);
      for (int x0 = 0; x0 < outWidth; x0 += tileWidth) {
        const int x1 = std::min(outWidth, x0 + tileWidth);
        for (int y = y0; y < y1; ++y) {
          const T* in = origin + y * yStep;
          T* out = temporary.Row(y);
          for (int x = x0; x < x1; ++x) out[x] = in[x * xStep];
        }
      }
    }
  }
  temporary.CopyTo(temporary.Rect(), destination, destination.Rect(), status);
}

ImageFunction* ReorientObject::operator()(const ImageFunction& function, const IThreadStatus& status) const {
  const Image<Color1<float>> raster = Reoriented(*this, function.Raster(), status);
  return new ImageFunction(raster, Transform(function.DomainF()));
}

FocusConfidenceFunction* ReorientObject::operator()(const FocusConfidenceFunction& function,
                                                    const IThreadStatus& status) const {
  const Image<Color1<float>> lambdas = Reoriented(*this, function.LambdaRaster(), status);
  const Image<Color1<float>> confidences = Reoriented(*this, function.ConfidenceRaster(), status);
  return new FocusConfidenceFunction(lambdas, confidences);
}

template void ReorientObject::Transform(const Image<Color1<float>>&, Image<Color1<float>>&, const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color3<unsigned char>>&, Image<Color3<unsigned char>>&,
                                        const IThreadStatus&) const;
template void ReorientObject::Transform(const Image<Color4<float>>&, Image<Color4<float>>&, const IThreadStatus&) const;

}  // namespace LFE
