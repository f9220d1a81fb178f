#pragma once

#include <cmath>
#include <memory>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/lightfield_point.h"
#include "lfe/foundation/messages.h"

namespace LFE {

// The weight that a rendering gives a ray by where it crosses the main lens:
// a function of the normalised lens position (u, v), the lens centre at
// (0, 0) and the full lens spanning [-0.5, 0.5] on each axis. As a 4-D
// function it ignores the sample's position (x, y). Apertures are immutable
// (but for an image aperture's Raster) and evaluated from many threads.
class IAperture : public virtual IFunction2D, public virtual IFunction4D {
 public:
  using IFunction2D::operator();
  using IFunction2D::DomainI;
  using IFunction4D::DomainI;

  // The weight of a projected sample: that of its sensor-aligned part.
  virtual float operator()(const ProjectedPoint& p) const { return (*this)(p.point.sensorAligned); }
  // The weight of a sensor-aligned sample: the 4-D weight at (x, y, u, v).
  virtual float operator()(const SensorAlignedLightfieldPoint& p) const { return (*this)(p.x, p.y, p.u, p.v); }
  // The largest extent of the aperture as a fraction of the lens.
  virtual float MaxFractionalRadius() const = 0;
  // Same kind of aperture with the same parameters (within the engine's
  // float tolerance).
  virtual bool Equals(const IAperture& other) const = 0;

  // The 2-D weight at (u, v); x and y are ignored.
  float operator()(float x, float y, float u, float v) const override {
    (void)x;
    (void)y;
    return (*this)(u, v);
  }
  RectangleF DomainF() const override { return RectangleF::FullNormalizedRectangle(); }
  // [-0.5, 0) on every axis.
  SpanF DomainF(int axis) const override {
    (void)axis;
    return SpanF(-0.5f, 0.5f);
  }
  IAperture* Clone() const override = 0;

 protected:
  IAperture() = default;
  IAperture(const IAperture&) = default;
  IAperture& operator=(const IAperture&) = default;
};

// The hexagonal footprint of a microlens: flat sides at u' = +-size/2 and
// pointed vertices at v' = +-size/sqrt(3) in the hexagon's frame, which is
// the lens frame turned by `angle` radians. Boundary points count as inside.
// An array-aligned hexagon takes microlens-array-aligned samples, whose
// (u, v) are already in its frame (the angle is then ignored); a
// sensor-aligned one takes sensor-aligned samples. The other kind raises
// "Invalid lighfield (0121)", "Invalid lightfield (0122)" or "Invalid
// lightfield (0123)".
class HexAperture : public virtual IAperture {
 public:
  HexAperture(float size, float angle, bool arrayAligned);
  HexAperture(const HexAperture&) = default;
  HexAperture& operator=(const HexAperture&) = default;

  using IAperture::operator();

  float operator()(float u, float v) const override { return Inside(u, v); }
  float operator()(const ProjectedPoint& p) const override { return HexAperture::operator()(p.point.sensorAligned); }
  float operator()(const SensorAlignedLightfieldPoint& p) const override {
    if (arrayAligned) Throw(Msg::kInvalidLighfield0121);
    return Inside(p.u, p.v);
  }
  float operator()(const MicrolensArrayAlignedLightfieldPoint& p) const {
    if (!arrayAligned) Throw(Msg::kInvalidLightfield0122);
    return Inside(p.u, p.v);
  }
  float operator()(float x, float y, float u, float v) const override {
    (void)x;
    (void)y;
    if (arrayAligned) Throw(Msg::kInvalidLightfield0123);
    return Inside(u, v);
  }

  float MaxFractionalRadius() const override { return size; }
  bool Equals(const IAperture& other) const override;
  HexAperture* Clone() const override { return new HexAperture(*this); }

 private:
  // Once per light-field sample in every renderer: a rotation, two absolute
  // values and a few comparisons combined without branches; the central
  // rectangle alone decides most inside points.
  float Inside(float u, float v) const {
    float up = u;
    float vp = v;
    if (!arrayAligned) {
      up = u * cosAngle + v * sinAngle;
      vp = v * cosAngle - u * sinAngle;
    }
    up = std::fabs(up);
    vp = std::fabs(vp);
    const bool central = (up <= halfWidth) & (vp <= innerHalfHeight);
    const bool outside = (vp > circumradius) | (up > halfWidth) | (up * invSqrt3 + vp > circumradius);
    // Converted, not selected: a select of 1 or 0 compiles to a branch that
    // random lens positions mispredict.
    return static_cast<float>(static_cast<int>(central | !outside));
  }

  float size;  // flat-to-flat width
  float innerHalfHeight;
  float apothem;
  float circumradius;
  float halfWidth;
  float invSqrt3;
  float angle;
  float sinAngle;
  float cosAngle;
  bool arrayAligned;
};

// A disc of `diameter` centred on the lens; points on the circle are outside.
class CircularAperture : public virtual IAperture {
 public:
  explicit CircularAperture(float diameter) : diameter(diameter) {}
  CircularAperture(const CircularAperture&) = default;
  CircularAperture& operator=(const CircularAperture&) = default;

  using IAperture::operator();
  float operator()(float u, float v) const override {
    const float r = diameter * 0.5f;
    return u * u + v * v < r * r ? 1.0f : 0.0f;
  }
  float MaxFractionalRadius() const override { return diameter; }
  bool Equals(const IAperture& other) const override;
  CircularAperture* Clone() const override { return new CircularAperture(*this); }

 private:
  float diameter;
};

// An aperture moved by (du, dv) and cut by a fixed bounding aperture: the
// lens window of a perspective view. Holds clones of both apertures; copied
// only by Clone.
class ShiftedAperture : public virtual IAperture {
 public:
  ShiftedAperture(const IAperture& inner, float du, float dv, const IAperture& bounding);
  ShiftedAperture(const ShiftedAperture&) = delete;
  ShiftedAperture& operator=(const ShiftedAperture&) = delete;
  ~ShiftedAperture() override;

  using IAperture::operator();
  float operator()(float u, float v) const override {
    const IFunction2D& in = *inner;
    const IFunction2D& bound = *bounding;
    return in(u - du, v - dv) * bound(u, v);
  }
  float MaxFractionalRadius() const override { return inner->MaxFractionalRadius(); }
  bool Equals(const IAperture& other) const override;
  ShiftedAperture* Clone() const override { return new ShiftedAperture(*inner, du, dv, *bounding); }

 private:
  std::unique_ptr<IAperture> inner;
  std::unique_ptr<IAperture> bounding;
  float du;
  float dv;
};

// Any aperture rasterised over its domain and looked up at the nearest
// pixel, optionally with its edges smoothed by a moving average over about
// width / smoothing pixels (renormalised at the raster's edges). Replaces an
// expensive or composite aperture by a lookup. Copied only by Clone.
class ImageAperture : public virtual IAperture {
 public:
  ImageAperture(const IAperture& aperture, const SizeI& size);
  // Takes a deep copy of `image` as its raster; the aperture is not
  // rasterised again.
  ImageAperture(const IAperture& aperture, float smoothing, const ImageFunction& image);
  // Rasterises, then smooths the edges; smoothing must be positive.
  ImageAperture(const IAperture& aperture, float smoothing, const SizeI& size);
  ImageAperture(const ImageAperture&) = delete;
  ImageAperture& operator=(const ImageAperture&) = delete;
  ~ImageAperture() override;

  using IAperture::operator();
  using IAperture::DomainF;
  float operator()(float u, float v) const override { return (*imageFn)(u, v); }
  RectangleF DomainF() const override { return imageFn->DomainF(); }
  float MaxFractionalRadius() const override { return source->MaxFractionalRadius(); }
  // The source apertures are equal and the rasters have one size; the
  // smoothing and the pixels are not compared.
  bool Equals(const IAperture& other) const override;
  ImageAperture* Clone() const override { return new ImageAperture(*source, smoothing, *imageFn); }

  const ImageFunction& ImageFn() const { return *imageFn; }
  Image<Color1<float>>& Raster() const { return imageFn->Raster(); }

 private:
  void smoothEdges();

  std::unique_ptr<IAperture> source;
  float smoothing;
  std::unique_ptr<ImageFunction> imageFn;
};

}  // namespace LFE
