#pragma once

#include <cmath>
#include <memory>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// A real function of a position (x, y) that reports its domain: 2-D kernels,
// rasters treated as functions of position, apertures of the lens plane.
// Evaluation is const and may run on several threads at once.
class IFunction2D : public virtual ICloneable {
 public:
  virtual float operator()(float x, float y) const = 0;
  virtual RectangleF DomainF() const = 0;
  IFunction2D* Clone() const override = 0;

  // The integer pixels inside the closed domain, both edges included.
  RectangleI DomainI() const {
    const RectangleF d = DomainF();
    const SpanI x = IntegersIn(SpanF(d.StartX(), d.Width()));
    const SpanI y = IntegersIn(SpanF(d.StartY(), d.Height()));
    return RectangleI(x.Start(), y.Start(), x.Width(), y.Width());
  }

 protected:
  IFunction2D() = default;
  IFunction2D(const IFunction2D&) = default;
  IFunction2D& operator=(const IFunction2D&) = default;
};

// A weight of a light-field sample (x, y, u, v), with a domain per axis
// (0 to 3 for x, y, u, v).
class IFunction4D : public virtual ICloneable {
 public:
  virtual float operator()(float x, float y, float u, float v) const = 0;
  virtual SpanF DomainF(int axis) const = 0;
  IFunction4D* Clone() const override = 0;

  // The integers inside the closed domain of one axis.
  SpanI DomainI(int axis) const { return IntegersIn(DomainF(axis)); }

 protected:
  IFunction4D() = default;
  IFunction4D(const IFunction4D&) = default;
  IFunction4D& operator=(const IFunction4D&) = default;
};

// A refocus-depth (lambda) function over the normalised image, with bounds
// of the values it takes: the light-field logic sizes a projection's source
// support from the larger of their magnitudes.
class ILambdaFunction : public virtual IFunction2D {
 public:
  RectangleF DomainF() const override { return RectangleF::FullNormalizedRectangle(); }

  // The lambda at a normalised image position.
  virtual float LambdaAt(const NormPoint2F& position) const = 0;
  virtual float MinLambda() const = 0;
  virtual float MaxLambda() const = 0;

  ILambdaFunction* Clone() const override = 0;

 protected:
  ILambdaFunction() = default;
  ILambdaFunction(const ILambdaFunction&) = default;
  ILambdaFunction& operator=(const ILambdaFunction&) = default;
};

// A function backed by a single-channel float raster: pixel (i, j) is the
// sample at (x0 + i dx, y0 + j dy), the first and last pixels of a row lying
// on the domain's edges, so dx = (x1 - x0) / (width - 1) (and likewise dy);
// rasters need at least 2 x 2 pixels. The value at a point is its nearest
// pixel, 0 outside the raster. Filters and renderers read Raster() directly.
// Copied only by Clone, which copies the pixels.
class ImageFunction : public virtual IFunction2D {
 public:
  // A zeroed raster of `size` over `domain`.
  ImageFunction(const RectangleF& domain, const SizeI& size);
  // A deep copy of `image` over `domain`.
  ImageFunction(const Image<Color1<float>>& image, const RectangleF& domain);
  // f sampled at `size` points over its own domain; keeps a clone of f.
  ImageFunction(const IFunction2D& f, const SizeI& size);
  // f sampled at `size` points over `domain`; keeps a clone of f.
  ImageFunction(const IFunction2D& f, const SizeI& size, const RectangleF& domain);
  ImageFunction(const ImageFunction&) = delete;
  ImageFunction& operator=(const ImageFunction&) = delete;
  ~ImageFunction() override;

  float operator()(float x, float y) const override {
    const float i = std::floor((x - x0) / dx + 0.5f);
    const float j = std::floor((y - y0) / dy + 0.5f);
    if (!(i >= 0.0f && j >= 0.0f && i < static_cast<float>(raster.Width()) &&
          j < static_cast<float>(raster.Height()))) {
      return 0.0f;
    }
    return raster(static_cast<int>(i), static_cast<int>(j)).v;
  }
  RectangleF DomainF() const override { return RectangleF(x0, y0, x1 - x0, y1 - y0); }
  ImageFunction* Clone() const override;

  Vector2F Spacing() const { return Vector2F(dx, dy); }
  // The raster, writable although the function is const: the projection code
  // fills a zeroed function this way. Writing must not overlap evaluation.
  Image<Color1<float>>& Raster() const { return raster; }

 private:
  ImageFunction(const Image<Color1<float>>& raster, const RectangleF& domain, const IFunction2D* source);
  void Sample(const IFunction2D& f);

  float x0;
  float x1;
  float dx;
  float y0;
  float y1;
  float dy;
  mutable Image<Color1<float>> raster;
  std::unique_ptr<IFunction2D> source;  // what was rasterised; may be null
};

// fx(x') fy(y') with (x', y') the point rotated by `angle` radians: a
// separable kernel turned in the plane. Holds clones of both functions;
// copied only by Clone.
class CombinedFunction2D : public virtual IFunction2D {
 public:
  CombinedFunction2D(const IFunction& fx, const IFunction& fy, float angle);
  CombinedFunction2D(const CombinedFunction2D&) = delete;
  CombinedFunction2D& operator=(const CombinedFunction2D&) = delete;
  ~CombinedFunction2D() override;

  float operator()(float x, float y) const override;
  // The bounding box of the four rotated corners of the two domains.
  RectangleF DomainF() const override;
  CombinedFunction2D* Clone() const override;

 private:
  std::unique_ptr<IFunction> fx;
  std::unique_ptr<IFunction> fy;
  float angle;
  float cosAngle;  // of `angle`, as the point rotation computes them
  float sinAngle;
};

// A forward warp: every source pixel is splatted bilinearly, all four
// channels alike, at its position plus the displacement that the table
// gives for it (a table of another size is sampled at the scaled position;
// displacements are in source pixels either way). Splats outside the image
// are lost, overlapping ones add, and nothing is renormalised. Source and
// destination may be the same image; the destination must have the source's
// size, else "Buffer size mismatch (0008)" before anything is written; a
// table without pixels for a source with pixels raises std::invalid_argument,
// also before anything is written. Only the final copy polls the status, once
// per row.
class WarpImageFromTable : public virtual ICloneable {
 public:
  WarpImageFromTable() = default;
  WarpImageFromTable* Clone() const override { return new WarpImageFromTable(); }

  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const Image<Color2<float>>& table,
                  IThreadStatus& status) const;
  // The same, splatting into the caller's `accumulator` (of the source's
  // size, else "Buffer size mismatch (0008)" before anything is written; it
  // shares pixels with neither image, and its old pixels are cleared), so
  // that repeated warps can reuse one block.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const Image<Color2<float>>& table,
                  Image<Color4<float>>& accumulator, IThreadStatus& status) const;
};

}  // namespace LFE
