#pragma once

#include <algorithm>
#include <type_traits>

namespace LFE {

// Plain geometric values of the engine. None checks its arguments: a
// constructor stores exactly what it is given, a negative width included.
// Intervals and rectangles are half-open for points.

struct SizeI {
  int width = 0;
  int height = 0;

  constexpr SizeI() = default;
  constexpr SizeI(int width, int height) : width(width), height(height) {}
  constexpr int Width() const { return width; }
  constexpr int Height() const { return height; }
  friend constexpr bool operator==(const SizeI&, const SizeI&) = default;
};

struct SizeF {
  float width = 0;
  float height = 0;

  constexpr SizeF() = default;
  constexpr SizeF(float width, float height) : width(width), height(height) {}
  constexpr explicit SizeF(const SizeI& s) : width(static_cast<float>(s.width)), height(static_cast<float>(s.height)) {}
  constexpr float Width() const { return width; }
  constexpr float Height() const { return height; }
  friend constexpr bool operator==(const SizeF&, const SizeF&) = default;
};

struct Point2I {
  int x = 0;
  int y = 0;

  constexpr Point2I() = default;
  constexpr Point2I(int x, int y) : x(x), y(y) {}
  friend constexpr bool operator==(const Point2I&, const Point2I&) = default;
  // Row-by-row scan order, the ordering of sorted sets and maps of points.
  friend constexpr bool operator<(const Point2I& a, const Point2I& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
};

struct Point2F {
  float x = 0;
  float y = 0;

  constexpr Point2F(float x = 0, float y = 0) : x(x), y(y) {}
  friend constexpr bool operator==(const Point2F&, const Point2F&) = default;
};

struct Vector2F {
  float x = 0;
  float y = 0;

  constexpr Vector2F() = default;
  constexpr Vector2F(float x, float y) : x(x), y(y) {}
  friend constexpr bool operator==(const Vector2F&, const Vector2F&) = default;
};

struct Vector3F {
  float x = 0;
  float y = 0;
  float z = 0;

  constexpr Vector3F() = default;
  constexpr Vector3F(float x, float y, float z) : x(x), y(y), z(z) {}
  friend constexpr bool operator==(const Vector3F&, const Vector3F&) = default;
};

// An interval [start, start + width).
template <class T>
struct Span {
  T start = 0;
  T width = 0;

  constexpr Span() = default;
  constexpr Span(T start, T width) : start(start), width(width) {}
  constexpr T Start() const { return start; }
  constexpr T End() const { return start + width; }  // the first value after the span
  constexpr T Width() const { return width; }
  constexpr bool Contains(T v) const { return start <= v && v < start + width; }
  friend constexpr bool operator==(const Span&, const Span&) = default;
};
using SpanI = Span<int>;
using SpanF = Span<float>;

template <class T>
struct Rectangle {
  T x = 0;
  T y = 0;
  T width = 0;
  T height = 0;

  constexpr Rectangle() = default;
  constexpr Rectangle(T x, T y, T width, T height) : x(x), y(y), width(width), height(height) {}
  constexpr T StartX() const { return x; }
  constexpr T EndX() const { return x + width; }
  constexpr T Width() const { return width; }
  constexpr T StartY() const { return y; }
  constexpr T EndY() const { return y + height; }
  constexpr T Height() const { return height; }
  // Half-open: EndX and EndY lie outside.
  constexpr bool Contains(T px, T py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  // Closed: a rectangle contains itself, and an empty one on its edge.
  constexpr bool Contains(const Rectangle& o) const {
    return o.x >= x && o.y >= y && o.EndX() <= EndX() && o.EndY() <= EndY();
  }
  friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

struct RectangleI : Rectangle<int> {
  using Rectangle<int>::Rectangle;
  constexpr RectangleI() = default;

  // The smallest rectangle spanning both; an empty rectangle still widens it
  // by its position.
  constexpr RectangleI Union(const RectangleI& o) const {
    const int ux = std::min(x, o.x);
    const int uy = std::min(y, o.y);
    return RectangleI(ux, uy, std::max(EndX(), o.EndX()) - ux, std::max(EndY(), o.EndY()) - uy);
  }
};

struct RectangleF : Rectangle<float> {
  using Rectangle<float>::Rectangle;
  constexpr RectangleF() = default;
  constexpr explicit RectangleF(const RectangleI& r)
      : Rectangle<float>(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                         static_cast<float>(r.height)) {}

  // The whole output image in normalized coordinates.
  static constexpr RectangleF FullNormalizedRectangle() { return RectangleF(-0.5f, -0.5f, 1.0f, 1.0f); }
};

// The unused borders of a raw image, in pixels.
struct Margins {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;

  constexpr Margins() = default;
  constexpr Margins(int left, int right, int top, int bottom) : left(left), right(right), top(top), bottom(bottom) {}
  friend constexpr bool operator==(const Margins&, const Margins&) = default;
};

// The part of an output image that one computation produces: the whole
// image's size and the computed rectangle in that image's pixels.
struct OutputRegion {
  SizeI imageSize;
  RectangleI computed;

  constexpr OutputRegion() = default;
  constexpr explicit OutputRegion(const SizeI& size) : imageSize(size), computed(0, 0, size.width, size.height) {}
  constexpr OutputRegion(const SizeI& size, const RectangleI& rect) : imageSize(size), computed(rect) {}
  friend constexpr bool operator==(const OutputRegion&, const OutputRegion&) = default;

  // The computed rectangle in normalized coordinates: the whole image is
  // (-0.5, -0.5, 1, 1), x scaled by the width and y by the height.
  constexpr RectangleF ComputedRegionNorm() const {
    const float w = static_cast<float>(imageSize.width);
    const float h = static_cast<float>(imageSize.height);
    return RectangleF(static_cast<float>(computed.x) / w - 0.5f, static_cast<float>(computed.y) / h - 0.5f,
                      static_cast<float>(computed.width) / w, static_cast<float>(computed.height) / h);
  }

  // Grows the computed rectangle by `border` pixels on every side, clipped to
  // the image.
  constexpr OutputRegion ExtendWithBorder(int border) const {
    const int nx = computed.x - std::min(border, computed.x);
    const int ny = computed.y - std::min(border, computed.y);
    const int right = std::min(imageSize.width, computed.x + computed.width + border);
    const int bottom = std::min(imageSize.height, computed.y + computed.height + border);
    return OutputRegion(imageSize, RectangleI(nx, ny, right - nx, bottom - ny));
  }
};

// A position in normalized coordinates (image or view).
struct NormPoint2F {
  float x = 0;
  float y = 0;

  constexpr NormPoint2F() = default;
  constexpr NormPoint2F(float x, float y) : x(x), y(y) {}
  friend constexpr bool operator==(const NormPoint2F&, const NormPoint2F&) = default;

  // Pixel coordinates relative to the region's computed rectangle; no
  // half-pixel shift, so x = -0.5 is the image's left edge.
  constexpr Point2F OutputPoint(const OutputRegion& region) const {
    return Point2F((x + 0.5f) * static_cast<float>(region.imageSize.width) - static_cast<float>(region.computed.x),
                   (y + 0.5f) * static_cast<float>(region.imageSize.height) - static_cast<float>(region.computed.y));
  }
};

static_assert(std::is_trivially_copyable_v<SizeI> && sizeof(SizeI) == 8);
static_assert(std::is_trivially_copyable_v<RectangleI> && sizeof(RectangleI) == 16);
static_assert(std::is_trivially_copyable_v<RectangleF> && sizeof(RectangleF) == 16);
static_assert(std::is_trivially_copyable_v<OutputRegion> && sizeof(OutputRegion) == 24);
static_assert(std::is_trivially_copyable_v<NormPoint2F> && sizeof(NormPoint2F) == 8);

}  // namespace LFE
